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
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  ts.tempStringPool = pool;
  ts.tempStringPoolSize = size;
  ts.tempStringPoolUsed = 0;
}
}  // namespace

void InitTempString_E(ThreadStruct& ts) {
  AllocatePool(ts, kTempStringPoolSize, kTempStringPoolSize, "initializing temporary string pool");
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
}

void GetAnotherTempStringPool_E(ThreadStruct& ts) {
  RetireCurrentPool(ts);
  AllocatePool(ts, kTempStringPoolSize, kTempStringPoolSize,
               "allocating another temporary sstring pool");
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
}

void GetAnotherTempStringPool_E(ThreadStruct& ts, unsigned long size) {
  RetireCurrentPool(ts);
  AllocatePool(ts, size + 1, size, "allocating another temporary sstring pool");
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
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

