// SubsystemState<T>: a member of a thread context (ThreadStruct) that holds
// one subsystem's state, a struct T declared in that subsystem's own header.
// The context names T only; a change to T rebuilds the code that includes
// T's header, not everything that includes thread_struct.h.
//
// The subsystem makes the state on first use (Get, which is instantiated
// where T is complete) and the state is destroyed with the context, through
// the deleter chosen when it was made. Only the context's own thread makes it;
// another thread may look at it with Peek (null until made), which is how the
// progress display reads the counters of the worker threads.
#ifndef VENDRIX_RUNTIME_SUBSYSTEM_STATE_H_
#define VENDRIX_RUNTIME_SUBSYSTEM_STATE_H_

#include <atomic>

template <class T>
class SubsystemState {
 public:
  SubsystemState() = default;
  ~SubsystemState() { Reset(); }
  SubsystemState(const SubsystemState&) = delete;
  SubsystemState& operator=(const SubsystemState&) = delete;

  // The state, made on first use by the owning thread.
  T& Get() {
    T* state = state_.load(std::memory_order_acquire);
    if (state) return *state;
    state = new T();
    destroy_ = &Destroy;
    state_.store(state, std::memory_order_release);
    return *state;
  }

  // The state when made, else null. Any thread.
  T* Peek() const { return state_.load(std::memory_order_acquire); }

  // Destroys the state; the next Get makes a fresh one. Owning thread only.
  void Reset() {
    T* state = state_.exchange(nullptr);
    if (state) destroy_(state);
  }

 private:
  static void Destroy(T* state) { delete state; }

  std::atomic<T*> state_{nullptr};
  void (*destroy_)(T*) = nullptr;
};

#endif  // VENDRIX_RUNTIME_SUBSYSTEM_STATE_H_
