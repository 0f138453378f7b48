// PageBuffer: a growable text buffer in which a page or message is built in
// memory. Text is only appended; GetString returns the whole NUL-terminated
// text. Allocation failures go through the owner's error state. One thread at
// a time.
#ifndef VENDRIX_RUNTIME_PAGE_BUFFER_H_
#define VENDRIX_RUNTIME_PAGE_BUFFER_H_

#include <cstdint>
#include <string_view>

struct ThreadStruct;

class PageBuffer {
 public:
  PageBuffer(ThreadStruct& owner, unsigned long initialSize);
  ~PageBuffer();
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  void AddString_E(const char* s);
  void AddText_E(std::string_view s);
  void AddCharacter_E(char c);
  // The text; valid until the next append or the buffer's end.
  const char* GetString() const { return text_ ? text_ : ""; }
  unsigned long Length() const { return length_; }
  unsigned long Size() const { return size_; }

 private:
  ThreadStruct* owner_;
  char* text_ = nullptr;
  unsigned long size_ = 0;
  unsigned long length_ = 0;
};

#endif  // VENDRIX_RUNTIME_PAGE_BUFFER_H_
