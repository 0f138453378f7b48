#include "runtime/pithreads.h"

#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"

std::atomic<int> multithreadingAvailable{1};

MutexLock regexpLock;
MutexLock outputLock;
MutexLock progressLock;
MutexLock ipCacheInitLock;
MutexLock languageModuleInitLock;
MutexLock nextThreadNumberLock;
MutexLock threadListLock;
MutexLock gd_lock;
MutexLock activeGSsLock;

void MutexLock::Lock(ThreadStruct& ts) {
  pthread_mutex_lock(&mutex_);
  holder_.store(&ts, std::memory_order_relaxed);
}

void MutexLock::Unlock(ThreadStruct&) {
  holder_.store(nullptr, std::memory_order_relaxed);
  pthread_mutex_unlock(&mutex_);
}

MutexLockHolder::MutexLockHolder(ThreadStruct& ts, MutexLock& lock) : ts_(&ts), lock_(&lock) {
  lock_->Lock(*ts_);
}

MutexLockHolder::~MutexLockHolder() { lock_->Unlock(*ts_); }

namespace {
struct ThreadHandle {
  pthread_t id;
};

struct ThreadStartRecord {
  void (*fn)(void*);
  void* arg;
};

void* StartTrampoline(void* p) {
  ThreadStartRecord* record = static_cast<ThreadStartRecord*>(p);
  record->fn(record->arg);
  delete record;
  return nullptr;
}
}  // namespace

void InitPIThread(void*& handle) {
  if (multithreadingAvailable.load()) handle = new ThreadHandle{};
}

void FreePIThread(void* handle) {
  if (multithreadingAvailable.load()) delete static_cast<ThreadHandle*>(handle);
}

void KillPIThread(void*) {}

void* CreateNewThread_E(ThreadStruct& ts, void (*fn)(void*), int /*priority*/, void* arg) {
  if (!multithreadingAvailable.load()) return nullptr;
  void* handle = nullptr;
  InitPIThread(handle);
  ThreadStartRecord* record = new ThreadStartRecord{fn, arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&static_cast<ThreadHandle*>(handle)->id, &attr, StartTrampoline, record);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete record;
    FreePIThread(handle);
    Raise_E(ts, "{ERROR_CREATE_THREAD}", {}, __FILE__, __LINE__);
    return nullptr;
  }
  return handle;
}

void StartUsingGD(ThreadStruct& ts) {
  if (ts.gdLockHold != GDLockHold::kNone) return;
  gd_lock.Lock(ts);
  ts.gdLockHold = GDLockHold::kUntilDone;
}

void DoneUsingGD(ThreadStruct& ts) {
  if (ts.gdLockHold != GDLockHold::kUntilDone) return;
  ts.gdLockHold = GDLockHold::kNone;
  gd_lock.Unlock(ts);
}

GDLockScope::GDLockScope(ThreadStruct& ts) : ts_(ts), took_(ts.gdLockHold == GDLockHold::kNone) {
  if (!took_) return;
  gd_lock.Lock(ts_);
  ts_.gdLockHold = GDLockHold::kScope;
}

GDLockScope::~GDLockScope() {
  if (!took_) return;
  ts_.gdLockHold = GDLockHold::kNone;
  gd_lock.Unlock(ts_);
}
