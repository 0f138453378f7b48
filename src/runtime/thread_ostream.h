// thread_streambuf: each thread's output collector. It has no put area, so
// every character reaches overflow; characters are collected until a NUL,
// which hands the whole message to the target stream under outputLock. So a
// message of one thread is never split by another thread's output.
#ifndef VENDRIX_RUNTIME_THREAD_OSTREAM_H_
#define VENDRIX_RUNTIME_THREAD_OSTREAM_H_

#include <ostream>
#include <streambuf>

struct ThreadStruct;

class thread_streambuf : public std::streambuf {
 public:
  thread_streambuf(std::ostream& target, ThreadStruct& owner);
  ~thread_streambuf() override;
  // Allocates the 1000-byte collection buffer through the owner's allocation
  // wrapper (done once the owner's error state exists).
  void AllocateBuffer_E();
  void SetTarget(std::ostream& target) { target_ = &target; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  std::ostream* target_;
  ThreadStruct* owner_;
  char* buffer_ = nullptr;
  unsigned long capacity_ = 0;
  unsigned long length_ = 0;
};

#endif  // VENDRIX_RUNTIME_THREAD_OSTREAM_H_
