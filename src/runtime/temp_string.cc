#include "runtime/temp_string.h"

#include "runtime/smalloc.h"
#include "runtime/thread_struct.h"

namespace {
void RetireCurrentPool(ThreadStruct& ts) {
  if (ts.tempStringPool) ts.retiredTempStringPools.push_back(ts.tempStringPool);
  ts.tempStringPool = nullptr;
  ts.tempStringPoolSize = 0;
  ts.tempStringPoolUsed = 0;
}

void AllocatePool(ThreadStruct& ts, unsigned long bytes, unsigned long size,
                  const char* description) {
  char* pool = static_cast<char*>(vendrix_malloc_E(ts, bytes, description, __FILE__, __LINE__));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ts.tempStringPool = pool;
  ts.tempStringPoolSize = size;
  ts.tempStringPoolUsed = 0;
}
}  // namespace

void InitTempString_E(ThreadStruct& ts) {
  AllocatePool(ts, kTempStringPoolSize, kTempStringPoolSize, "initializing temporary string pool");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void GetAnotherTempStringPool_E(ThreadStruct& ts) {
  RetireCurrentPool(ts);
  AllocatePool(ts, kTempStringPoolSize, kTempStringPoolSize,
               "allocating another temporary sstring pool");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void GetAnotherTempStringPool_E(ThreadStruct& ts, unsigned long size) {
  RetireCurrentPool(ts);
  AllocatePool(ts, size + 1, size, "allocating another temporary sstring pool");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void ResetTempString(ThreadStruct& ts) {
  for (char* pool : ts.retiredTempStringPools) vendrix_free(pool, __FILE__, __LINE__);
  ts.retiredTempStringPools.clear();
  ts.tempStringPoolUsed = 0;
}

void CleanupTempString(ThreadStruct& ts) {
  ResetTempString(ts);
  vendrix_free(ts.tempStringPool, __FILE__, __LINE__);
  ts.tempStringPool = nullptr;
  ts.tempStringPoolSize = 0;
  ts.tempStringPoolUsed = 0;
}


TempStringMark MarkTempString(const ThreadStruct& ts) {
  TempStringMark mark;
  mark.pool = ts.tempStringPool;
  mark.poolSize = ts.tempStringPoolSize;
  mark.used = ts.tempStringPoolUsed;
  mark.retired = ts.retiredTempStringPools.size();
  return mark;
}

void ReleaseTempStringToMark(ThreadStruct& ts, const TempStringMark& mark) {
  if (ts.tempStringPool == mark.pool) {
    // Still the same pool: nothing was retired since the mark.
    if (ts.tempStringPoolUsed > mark.used) ts.tempStringPoolUsed = mark.used;
    return;
  }
  std::vector<char*>& retired = ts.retiredTempStringPools;
  // The pools were reset meanwhile: nothing of the mark is left to return to.
  if (retired.size() <= mark.retired || retired[mark.retired] != mark.pool) return;
  // The mark's pool was the first one retired after the mark; every pool
  // after it, the current one included, holds only newer texts.
  for (size_t i = mark.retired + 1; i < retired.size(); i++) {
    vendrix_free(retired[i], __FILE__, __LINE__);
  }
  vendrix_free(ts.tempStringPool, __FILE__, __LINE__);
  retired.resize(mark.retired);
  ts.tempStringPool = mark.pool;
  ts.tempStringPoolSize = mark.poolSize;
  ts.tempStringPoolUsed = mark.used;
}
