// The allocation wrapper for raw blocks (buffers, arrays, tables). An exhausted
// heap becomes an ordinary error of the thread context, naming the size and
// what the block was for; the first failure also releases the emergency
// reserve that main keeps. Objects made with new and sstring text do not come
// through here. Any thread may call these.
#ifndef VENDRIX_RUNTIME_SMALLOC_H_
#define VENDRIX_RUNTIME_SMALLOC_H_

struct ThreadStruct;

// Allocates size bytes (0 is taken as 1); null with the error raised in ts.
void* vendrix_malloc_E(ThreadStruct& ts, unsigned long size, const char* description,
                       const char* file, unsigned long line);
// Allocates count blocks of size bytes, every byte zero (a count or size of
// 0 is taken as 1); null with the error raised in ts. A block the C library
// maps fresh comes zeroed already, without a pass over it.
void* vendrix_calloc_E(ThreadStruct& ts, unsigned long count, unsigned long size,
                       const char* description, const char* file, unsigned long line);
// Resizes like realloc; a size of 0 frees and returns realloc's result without
// an error.
void* vendrix_realloc_E(ThreadStruct& ts, void* block, unsigned long size, const char* description,
                        const char* file, unsigned long line);
// Frees a block; null is ignored.
void vendrix_free(const void* block, const char* file, unsigned long line);

// Takes the emergency reserve of 50000 bytes (called once by main) and gives it
// back at exit.
void AllocateEmergencyReserve(ThreadStruct& ts);
void FreeEmergencyReserve(ThreadStruct& ts);
// Releases the reserve once, from whichever thread fails first. Returns true
// when it was still held.
bool ReleaseEmergencyReserve();
// Whether the reserve is still held (for diagnosis and tests).
bool EmergencyReserveHeld();

// Installs the handler that ends the process with status 255 when new fails
// after the reserve is spent (sstring and containers have no error channel).
void InstallOutOfMemoryHandler();

// The login name of the real user, or null when there is none.
const char* GetUsername();

#endif  // VENDRIX_RUNTIME_SMALLOC_H_
