// Temporary string pools: per-thread arenas from which functions that return
// plain text take their results. Strings are never freed one by one; the owner
// of a loop calls ResetTempString where no pool text is alive any more. Pools
// belong to one thread and need no lock; pool text never crosses threads.
#ifndef VENDRIX_RUNTIME_TEMP_STRING_H_
#define VENDRIX_RUNTIME_TEMP_STRING_H_

struct ThreadStruct;

inline constexpr unsigned long kTempStringPoolSize = 100000;

// Allocates the first 100000-byte pool of a new context.
void InitTempString_E(ThreadStruct& ts);
// Retires the current pool and starts a fresh 100000-byte one.
void GetAnotherTempStringPool_E(ThreadStruct& ts);
// Retires the current pool and starts a dedicated pool for one string of size
// bytes (size + 1 bytes are allocated).
void GetAnotherTempStringPool_E(ThreadStruct& ts, unsigned long size);
// Frees the retired pools; the current pool is reused from its start.
void ResetTempString(ThreadStruct& ts);
// Frees every pool (at the destruction of the context).
void CleanupTempString(ThreadStruct& ts);

// A position in the thread's pools. Releasing to it frees only what was taken
// after it, so texts taken before (table row labels, say) stay valid while a
// loop frees its own scratch texts.
struct TempStringMark {
  char* pool = nullptr;
  unsigned long poolSize = 0;
  unsigned long used = 0;
  unsigned long retired = 0;
};
TempStringMark MarkTempString(const ThreadStruct& ts);
void ReleaseTempStringToMark(ThreadStruct& ts, const TempStringMark& mark);

#endif  // VENDRIX_RUNTIME_TEMP_STRING_H_
