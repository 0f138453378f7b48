#include "runtime/thread_ostream.h"

#include "runtime/pithreads.h"
#include "runtime/smalloc.h"
#include "runtime/thread_struct.h"

thread_streambuf::thread_streambuf(std::ostream& target, ThreadStruct& owner)
    : target_(&target), owner_(&owner) {}

thread_streambuf::~thread_streambuf() { vendrix_free(buffer_, __FILE__, __LINE__); }

void thread_streambuf::AllocateBuffer_E() {
  if (buffer_) return;
  buffer_ = static_cast<char*>(
      vendrix_malloc_E(*owner_, 1000, "allocating thread stream buffer", __FILE__, __LINE__));
  if (owner_->errorFlag) {
    RegisterCatchErrorLocationF(*owner_, __FILE__, __LINE__);
    return;
  }
  capacity_ = 1000;
  length_ = 0;
}

thread_streambuf::int_type thread_streambuf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  if (!buffer_) return ch;  // no buffer: the character is dropped
  if (length_ + 1 >= capacity_) {
    char* bigger = static_cast<char*>(vendrix_realloc_E(
        *owner_, buffer_, capacity_ * 2, "reallocating thread stream buffer", __FILE__, __LINE__));
    if (!bigger) {
      RegisterCatchErrorLocationF(*owner_, __FILE__, __LINE__);
      return 0;
    }
    buffer_ = bigger;
    capacity_ *= 2;
  }
  char c = traits_type::to_char_type(ch);
  buffer_[length_++] = c;
  if (c != '\0') return ch;
  // A NUL ends the message: hand it over whole.
  {
    MutexLockHolder hold(*owner_, outputLock);
    target_->write(buffer_, static_cast<std::streamsize>(length_ - 1));
    target_->flush();
  }
  length_ = 0;
  return 0;
}

std::streamsize thread_streambuf::xsputn(const char* s, std::streamsize n) {
  for (std::streamsize i = 0; i < n; i++) overflow(traits_type::to_int_type(s[i]));
  return n;
}
