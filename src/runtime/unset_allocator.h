// Vectors that leave the room they grow by unset.
#ifndef VENDRIX_RUNTIME_UNSET_ALLOCATOR_H_
#define VENDRIX_RUNTIME_UNSET_ALLOCATOR_H_

#include <memory>
#include <new>
#include <utility>

// An allocator for vectors whose new room is written before it is read: a
// resize leaves the room it adds unset instead of value-initialising it, so
// growing such a vector copies the elements in use and clears nothing.
template <class T>
struct UnsetAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  // Value-initialisation (a resize) leaves an element as it is.
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

#endif  // VENDRIX_RUNTIME_UNSET_ALLOCATOR_H_
