#include "runtime/page_buffer.h"

#include <cstring>

#include "runtime/smalloc.h"
#include "runtime/thread_struct.h"

PageBuffer::PageBuffer(ThreadStruct& owner, unsigned long initialSize) : owner_(&owner) {
  if (initialSize == 0) initialSize = 1;
  text_ = static_cast<char*>(
      vendrix_malloc_E(owner, initialSize, "allocating page buffer", __FILE__, __LINE__));
  if (owner.errorFlag) {
    RegisterCatchErrorLocationF(owner, __FILE__, __LINE__);
    return;
  }
  text_[0] = '\0';
  size_ = initialSize;
}

PageBuffer::~PageBuffer() { vendrix_free(text_, __FILE__, __LINE__); }

void PageBuffer::AddText_E(std::string_view s) {
  unsigned long n = s.size();
  if (n == 0) return;
  if (length_ + n + 1 >= size_) {
    unsigned long newSize = 2 * (length_ + n + 1);
    char* bigger = static_cast<char*>(vendrix_realloc_E(
        *owner_, text_, newSize, "reallocating page buffer", __FILE__, __LINE__));
    if (!bigger) {
      RegisterCatchErrorLocationF(*owner_, __FILE__, __LINE__);
      return;
    }
    text_ = bigger;
    size_ = newSize;
  }
  std::memcpy(text_ + length_, s.data(), n);
  length_ += n;
  text_[length_] = '\0';
}

void PageBuffer::AddString_E(const char* s) {
  if (!s) return;
  AddText_E(std::string_view(s));
  if (owner_->errorFlag) {
    RegisterCatchErrorLocationF(*owner_, __FILE__, __LINE__);
    return;
  }
}

void PageBuffer::AddCharacter_E(char c) {
  AddText_E(std::string_view(&c, 1));
  if (owner_->errorFlag) {
    RegisterCatchErrorLocationF(*owner_, __FILE__, __LINE__);
    return;
  }
}
