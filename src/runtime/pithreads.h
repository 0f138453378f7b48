// Threads, mutexes and the process-wide locks. Every thread of the program is
// started by CreateNewThread_E; shared data is guarded by MutexLock records
// held for a scope by MutexLockHolder. With multithreading switched off no
// thread is started and the caller does the work itself.
#ifndef VENDRIX_RUNTIME_PITHREADS_H_
#define VENDRIX_RUNTIME_PITHREADS_H_

#include <pthread.h>

#include <atomic>

struct ThreadStruct;

// 1 at start; post-configuration sets it to 0 when use_multithreading is off.
extern std::atomic<int> multithreadingAvailable;

class MutexLock {
 public:
  MutexLock() = default;
  ~MutexLock() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  void Lock(ThreadStruct& ts);
  void Unlock(ThreadStruct& ts);
  // For the few places that run before any context exists (process start-up,
  // GlobalsStruct construction).
  void LockWithoutContext() { pthread_mutex_lock(&mutex_); }
  void UnlockWithoutContext() { pthread_mutex_unlock(&mutex_); }
  // The context that locked it last, null when unlocked. Informational only.
  ThreadStruct* Holder() const { return holder_.load(std::memory_order_relaxed); }

 private:
  std::atomic<ThreadStruct*> holder_{nullptr};
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

class MutexLockHolder {
 public:
  MutexLockHolder(ThreadStruct& ts, MutexLock& lock);
  virtual ~MutexLockHolder();
  MutexLockHolder(const MutexLockHolder&) = delete;
  MutexLockHolder& operator=(const MutexLockHolder&) = delete;

 private:
  ThreadStruct* ts_;
  MutexLock* lock_;
};

// Process-wide locks.
extern MutexLock regexpLock;              // every regex compile, match and free
extern MutexLock outputLock;              // one message to standard output
extern MutexLock progressLock;            // the progress display
extern MutexLock ipCacheInitLock;         // one-time IP-number cache creation
extern MutexLock languageModuleInitLock;  // one-time language module load
extern MutexLock nextThreadNumberLock;    // the thread-number counter
extern MutexLock threadListLock;          // topTS's list of contexts
extern MutexLock gd_lock;                 // all drawing with gd
extern MutexLock activeGSsLock;           // the list of live GlobalsStructs

// Starts fn(arg) on a new detached thread. Returns a handle, or null: null
// without an error when multithreading is off (the caller does the work), null
// with "{ERROR_CREATE_THREAD}" raised when the system refuses. The priority is
// accepted for the callers' sake; threads inherit the scheduling policy.
void* CreateNewThread_E(ThreadStruct& ts, void (*fn)(void*), int priority, void* arg);
void InitPIThread(void*& handle);
void FreePIThread(void* handle);
// Does nothing: threads stop through their own stop flags.
void KillPIThread(void* handle);

// All drawing with gd holds gd_lock; the thread context records how its
// thread holds it (ThreadStruct::gdLockHold), so that drawing code may nest:
// StartUsingGD takes the lock unless the thread already holds it, and
// DoneUsingGD releases it only when StartUsingGD took it.
void StartUsingGD(ThreadStruct& ts);
void DoneUsingGD(ThreadStruct& ts);

// Holds gd_lock for a scope unless the thread already holds it (an enclosing
// scope, or StartUsingGD): drawing code takes one of these, whoever called it.
class GDLockScope {
 public:
  explicit GDLockScope(ThreadStruct& ts);
  ~GDLockScope();
  GDLockScope(const GDLockScope&) = delete;
  GDLockScope& operator=(const GDLockScope&) = delete;

 private:
  ThreadStruct& ts_;
  bool took_;
};

#endif  // VENDRIX_RUNTIME_PITHREADS_H_
