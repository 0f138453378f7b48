#include <cstring>

#include "runtime/process_values.h"
#include "runtime/string_ops_imp.h"
#include "runtime/temp_string.h"
#include "runtime/thread_struct.h"

unsigned long FindLastText(const char* s, const char* p) {
  unsigned long ls = std::strlen(s), lp = std::strlen(p);
  if (lp > ls) return static_cast<unsigned long>(-1);
  if (lp == 0) return ls;
  for (unsigned long i = ls - lp + 1; i-- > 0;) {
    if (std::memcmp(s + i, p, lp) == 0) return i;
  }
  return static_cast<unsigned long>(-1);
}

void MakeTempStringRoom_E(ThreadStruct& ts, unsigned long n) {
  if (ts.tempStringPool && ts.tempStringPoolSize >= ts.tempStringPoolUsed + n + 1) return;
  if (n + 1 > kTempStringPoolSize) {
    GetAnotherTempStringPool_E(ts, n);
  } else {
    GetAnotherTempStringPool_E(ts);
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

char* GetTempString_E(ThreadStruct& ts, unsigned long n) {
  MakeTempStringRoom_E(ts, n + 8);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  uintptr_t base = reinterpret_cast<uintptr_t>(ts.tempStringPool);
  uintptr_t at = (base + ts.tempStringPoolUsed + 7) & ~static_cast<uintptr_t>(7);
  unsigned long offset = static_cast<unsigned long>(at - base);
  ts.tempStringPoolUsed = offset + n + 1;
  return ts.tempStringPool + offset;
}

char* CopyToTempString_E(ThreadStruct& ts, const char* s, unsigned long len) {
  unsigned long n = len + 1;
  MakeTempStringRoom_E(ts, n);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return const_cast<char*>(emptyString);
  }
  char* out = ts.tempStringPool + ts.tempStringPoolUsed;
  std::memcpy(out, s, len);
  out[len] = '\0';
  ts.tempStringPoolUsed += n;
  return out;
}

char* CopyToTempString_E(ThreadStruct& ts, const char* s) {
  if (!s) s = "";
  return CopyToTempString_E(ts, s, std::strlen(s));
}

char* ReplaceAll_E(ThreadStruct& ts, const char* text, const char* from, const char* to) {
  unsigned long t = std::strlen(text), f = std::strlen(from), r = std::strlen(to);
  unsigned long capacity = r + 2 * t + 2;
  char* out = GetTempString_E(ts, capacity);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return const_cast<char*>(emptyString);
  }
  unsigned long written = 0;
  unsigned long pos = 0;
  while (pos < t) {
    if (capacity < written + r + 2) {
      char* bigger = GetTempString_E(ts, capacity * 2);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return const_cast<char*>(emptyString);
      }
      std::memcpy(bigger, out, written);
      out = bigger;
      capacity *= 2;
    }
    if (f > 0 && std::strncmp(text + pos, from, f) == 0) {
      std::memcpy(out + written, to, r);
      written += r;
      pos += f;
    } else {
      out[written++] = text[pos++];
    }
  }
  out[written] = '\0';
  return out;
}
