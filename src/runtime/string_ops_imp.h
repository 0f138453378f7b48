// Small operations on plain NUL-terminated texts, and the three ways of taking
// text from the calling thread's temporary string pool. Pool text stays valid
// until the thread's next ResetTempString; callers copy what they keep.
#ifndef VENDRIX_RUNTIME_STRING_OPS_IMP_H_
#define VENDRIX_RUNTIME_STRING_OPS_IMP_H_

#include <cstring>

struct ThreadStruct;

inline unsigned long TextLength(const char* s) { return s ? std::strlen(s) : 0; }

inline unsigned long FindChar(const char* s, char ch) {
  const char* p = std::strchr(s, ch);
  return p ? static_cast<unsigned long>(p - s) : static_cast<unsigned long>(-1);
}

inline bool ContainsChar(const char* s, char ch) {
  return FindChar(s, ch) != static_cast<unsigned long>(-1);
}

inline bool ContainsText(const char* s, const char* p) { return std::strstr(s, p) != nullptr; }

inline bool EndsWith(const char* s, const char* p) {
  unsigned long ls = std::strlen(s), lp = std::strlen(p);
  return lp <= ls && std::memcmp(s + ls - lp, p, lp) == 0;
}

// Index of the last occurrence of p in s; -1 when absent or p is longer than
// s; an empty p gives the length of s.
unsigned long FindLastText(const char* s, const char* p);

// Makes sure the current pool has room for n more bytes (n counts the NUL).
void MakeTempStringRoom_E(ThreadStruct& ts, unsigned long n);
// An 8-byte aligned block of n bytes in the pool, or null after a failure.
char* GetTempString_E(ThreadStruct& ts, unsigned long n);
// A copy of s in the pool, or the shared empty text after a failure.
char* CopyToTempString_E(ThreadStruct& ts, const char* s);
// Same for a text of known length that need not be NUL-terminated.
char* CopyToTempString_E(ThreadStruct& ts, const char* s, unsigned long n);
// A copy of text with every occurrence of from replaced by to, in the pool.
// An empty from gives an unchanged copy; inserted text is never searched again.
char* ReplaceAll_E(ThreadStruct& ts, const char* text, const char* from, const char* to);

#endif  // VENDRIX_RUNTIME_STRING_OPS_IMP_H_
