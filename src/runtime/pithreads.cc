#include "runtime/pithreads.h"

#include <climits>
#include <thread>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#endif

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

#if defined(__linux__)
// The futex calls take the word's address as a plain 32-bit word.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);
#endif

void WakeWord::SleepWhile(uint32_t seen, Clock::time_point deadline) {
#if defined(__linux__)
  // FUTEX_WAIT returns at once when the word no longer holds seen, so a
  // change between the caller's look and the sleep is not missed.
  timespec relative{};
  timespec* timeout = nullptr;
  if (deadline != Clock::time_point::max()) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    relative.tv_sec = static_cast<time_t>(ns / 1000000000);
    relative.tv_nsec = static_cast<long>(ns % 1000000000);
    timeout = &relative;
  }
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, seen, timeout,
          nullptr, 0);
#else
  // Without a futex: short naps until the word changes.
  while (word_.load(std::memory_order_acquire) == seen && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
#endif
}

void WakeWord::Wake(int count) {
  word_.fetch_add(1, std::memory_order_release);
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAKE_PRIVATE,
          count < 0 ? INT_MAX : count, nullptr, nullptr, 0);
#else
  (void)count;
#endif
}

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
