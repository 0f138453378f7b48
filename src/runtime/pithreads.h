// Threads, mutexes and the process-wide locks. Every thread of the program is
// started by CreateNewThread_E; shared data is guarded by MutexLock records
// held for a scope by MutexLockHolder. With multithreading switched off no
// thread is started and the caller does the work itself.
#ifndef VENDRIX_RUNTIME_PITHREADS_H_
#define VENDRIX_RUNTIME_PITHREADS_H_

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

struct ThreadStruct;

// 1 at start; post-configuration sets it to 0 when use_multithreading is off.
extern std::atomic<int> multithreadingAvailable;

class MutexLock {
 public:
  MutexLock() = default;
  ~MutexLock() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  // Inline: the item lock is taken for every new value numbered, and most
  // holds of it last a few instructions.
  void Lock(ThreadStruct& ts) {
    pthread_mutex_lock(&mutex_);
    holder_.store(&ts, std::memory_order_relaxed);
  }
  void Unlock(ThreadStruct&) {
    holder_.store(nullptr, std::memory_order_relaxed);
    pthread_mutex_unlock(&mutex_);
  }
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
  MutexLockHolder(ThreadStruct& ts, MutexLock& lock) : ts_(&ts), lock_(&lock) {
    lock_->Lock(*ts_);
  }
  ~MutexLockHolder() { lock_->Unlock(*ts_); }
  MutexLockHolder(const MutexLockHolder&) = delete;
  MutexLockHolder& operator=(const MutexLockHolder&) = delete;

 private:
  ThreadStruct* ts_;
  MutexLock* lock_;
};

// A word that threads sleep on until another thread changes it (a futex
// where the system has one). Waking never blocks the waker, however many
// threads sleep or are being woken, unlike a condition variable's signal,
// which may wait for woken threads that have not run yet. The word only
// wakes: what the sleepers wait for is guarded by a mutex of the caller's.
class WakeWord {
 public:
  using Clock = std::chrono::steady_clock;
  // The word now; a sleeper reads it before it tests its condition for the
  // last time, so that a change after the test ends the sleep at once.
  uint32_t Value() const { return word_.load(std::memory_order_acquire); }
  // Sleeps while the word holds seen, until deadline at the latest
  // (Clock::time_point::max(): none); may return early.
  void SleepWhile(uint32_t seen, Clock::time_point deadline = Clock::time_point::max());
  // Changes the word and wakes one sleeper, up to count of them, or every
  // one: one system call however many wake.
  void WakeOne() { Wake(1); }
  void WakeUpTo(uint32_t count) { Wake(static_cast<int>(std::min<uint32_t>(count, INT32_MAX))); }
  void WakeAll() { Wake(-1); }

 private:
  void Wake(int count);
  std::atomic<uint32_t> word_{0};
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
