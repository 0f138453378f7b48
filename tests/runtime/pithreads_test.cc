#include "runtime/pithreads.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/pi_lock_file.h"
#include "runtime/page_buffer.h"
#include "runtime/side_by_side.h"
#include "support/test_context.h"

namespace {
using namespace std::chrono_literals;

TEST(Threads, CreateRunsDetachedAndOffMeansNoThread) {
  TestContext ctx;
  std::atomic<int> ran{0};
  void* handle = CreateNewThread_E(
      ctx.ts(), [](void* p) { static_cast<std::atomic<int>*>(p)->store(1); }, 9, &ran);
  ASSERT_NE(nullptr, handle);
  for (int i = 0; i < 500 && !ran.load(); i++) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(1, ran.load());
  FreePIThread(handle);

  multithreadingAvailable.store(0);
  void* none = reinterpret_cast<void*>(0x1);
  InitPIThread(none);
  EXPECT_EQ(reinterpret_cast<void*>(0x1), none);  // left untouched
  EXPECT_EQ(nullptr, CreateNewThread_E(
                         ctx.ts(), [](void*) {}, 9, nullptr));
  EXPECT_FALSE(ctx.ts().errorFlag);
  multithreadingAvailable.store(1);
}

// Every index is called exactly once, on no more threads than allowed, and
// all on the caller when multithreading is off or one share suffices.
TEST(Threads, SideBySideCallsEachIndexOnceWithinTheThreadBound) {
  struct Case {
    size_t count, perThread, maxThreads;
    bool multithreading;
    size_t wantThreads;
  };
  const Case cases[] = {
      {0, 8, 8, true, 0},    {5, 8, 8, true, 1},  {9, 8, 8, true, 2},    {131, 8, 8, true, 8},
      {131, 32, 8, true, 5}, {40, 1, 3, true, 3}, {131, 8, 8, false, 1},
  };
  for (const Case& c : cases) {
    multithreadingAvailable.store(c.multithreading ? 1 : 0);
    std::vector<std::atomic<int>> calls(c.count);
    std::mutex lock;
    std::set<std::thread::id> threads;
    CallSideBySide(c.count, c.perThread, c.maxThreads, [&](size_t i) {
      calls[i].fetch_add(1);
      std::lock_guard<std::mutex> hold(lock);
      threads.insert(std::this_thread::get_id());
    });
    multithreadingAvailable.store(1);
    const std::string label = std::to_string(c.count) + " by " + std::to_string(c.perThread);
    for (size_t i = 0; i < c.count; i++) EXPECT_EQ(1, calls[i].load()) << label << " #" << i;
    EXPECT_EQ(c.wantThreads, threads.size()) << label;
    if (c.wantThreads == 1) {
      EXPECT_EQ(1u, threads.count(std::this_thread::get_id())) << label;
    }
  }
}

// Drawing code takes gd_lock whoever called it; a thread that already holds
// it (a drawing scope, or StartUsingGD until DoneUsingGD) must not wait for
// itself, and only the taker releases it.
TEST(Threads, DrawingLockNestsAndOnlyItsTakerReleasesIt) {
  TestContext ctx;
  ThreadStruct& ts = ctx.ts();
  std::atomic<bool> entered{false};
  // A second thread that takes the drawing lock and says when it has it.
  auto contender = [&entered] {
    entered = false;
    return std::thread([&entered] {
      TestContext other;
      GDLockScope scope(other.ts());
      entered = true;
    });
  };

  auto outer = std::make_unique<GDLockScope>(ts);
  {
    GDLockScope inner(ts);  // would wait for itself without the flag
    StartUsingGD(ts);       // held already: takes nothing
    DoneUsingGD(ts);        // and so releases nothing
  }
  std::thread probe = contender();
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(entered.load()) << "the outer scope lost gd_lock";
  outer.reset();
  probe.join();
  EXPECT_TRUE(entered.load());

  StartUsingGD(ts);
  { GDLockScope inside(ts); }  // a drawing scope inside a pie chart
  probe = contender();
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(entered.load()) << "a nested scope released the hold of StartUsingGD";
  DoneUsingGD(ts);
  probe.join();
  EXPECT_TRUE(entered.load());
  DoneUsingGD(ts);  // a second release does nothing
  GDLockScope again(ts);
}

TEST(Threads, HolderUnlocksOnEarlyReturn) {
  TestContext ctx;
  MutexLock lock;
  auto early = [&](bool leave) {
    MutexLockHolder hold(ctx.ts(), lock);
    EXPECT_EQ(&ctx.ts(), lock.Holder());
    if (leave) return;
  };
  early(true);
  EXPECT_EQ(nullptr, lock.Holder());
  lock.Lock(ctx.ts());  // would hang if the holder had not unlocked
  lock.Unlock(ctx.ts());
}

// A sleeper on a wake word: a change made before it sleeps ends the sleep
// at once (no wake-up lost between the look and the sleep), a deadline ends
// it, and a wake of every sleeper wakes each one.
TEST(WakeWord, ChangesDeadlinesAndWakingEverySleeper) {
  WakeWord word;
  const uint32_t seen = word.Value();
  word.WakeOne();
  auto start = std::chrono::steady_clock::now();
  word.SleepWhile(seen);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_NE(seen, word.Value());

  start = std::chrono::steady_clock::now();
  word.SleepWhile(word.Value(), start + 30ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);
  word.SleepWhile(word.Value(), start);  // a past deadline: no sleep

  constexpr int kSleepers = 4;
  std::atomic<int> asleep{0};
  std::atomic<int> woken{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> sleepers;
  for (int i = 0; i < kSleepers; i++) {
    sleepers.emplace_back([&] {
      const uint32_t mine = word.Value();
      asleep.fetch_add(1);
      while (!go.load()) word.SleepWhile(mine, std::chrono::steady_clock::now() + 10s);
      woken.fetch_add(1);
    });
  }
  while (asleep.load() < kSleepers) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);
  start = std::chrono::steady_clock::now();
  go.store(true);
  word.WakeAll();
  for (std::thread& t : sleepers) t.join();
  EXPECT_EQ(kSleepers, woken.load());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(LockFile, MissingDirectoryNamesThePath) {
  TestContext ctx;
  PILockFile lock("/nonexistent-dir-for-test/writeLock");
  lock.ObtainLock_E(ctx.ts());
  EXPECT_EQ("Can't open lock file /nonexistent-dir-for-test/writeLock (No such file or directory)",
            ctx.TakeError());
}

TEST(LockFile, TwoThreadsAreSerialised) {
  TestContext ctx;
  ScopedTempDir dir;
  std::string path = dir.Join("writeLock");
  PILockFile first(path.c_str());
  first.ObtainLock_E(ctx.ts());
  ASSERT_FALSE(ctx.ts().errorFlag);
  std::atomic<bool> secondHas{false};
  std::thread other([&] {
    ThreadStruct ts(ctx.globals(), ctx.config());
    PILockFile second(path.c_str());
    second.ObtainLock_E(ts);
    secondHas.store(true);
    second.ReleaseLock_E(ts);
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(secondHas.load()) << "a second holder in the same process got the lock";
  first.ReleaseLock_E(ctx.ts());
  other.join();
  EXPECT_TRUE(secondHas.load());
  // Obtaining again reuses the open descriptor.
  first.ObtainLock_E(ctx.ts());
  EXPECT_TRUE(first.IsOpen());
  first.ReleaseLock_E(ctx.ts());
  EXPECT_FALSE(ctx.ts().errorFlag);
}

TEST(LockFile, TwoProcessesAreSerialised) {
  TestContext ctx;
  ScopedTempDir dir;
  std::string path = dir.Join("writeLock");
  std::string marker = dir.Join("child-has-lock");
  PILockFile parentLock(path.c_str());
  parentLock.ObtainLock_E(ctx.ts());
  ASSERT_FALSE(ctx.ts().errorFlag);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child must not reuse the parent's open description: a fresh object.
    ThreadStruct& ts = ctx.ts();
    PILockFile childLock(path.c_str());
    childLock.ObtainLock_E(ts);
    FILE* f = fopen(marker.c_str(), "w");
    if (f) fclose(f);
    _exit(ts.errorFlag ? 1 : 0);
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(0, access(marker.c_str(), F_OK)) << "child got the lock while the parent held it";
  parentLock.ReleaseLock_E(ctx.ts());
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(0, access(marker.c_str(), F_OK));
}

TEST(LockFile, ReleaseWithoutOpenFails) {
  TestContext ctx;
  PILockFile lock("/tmp/never-opened");
  lock.ReleaseLock_E(ctx.ts());
  EXPECT_EQ("Can't unlock database file: Bad file descriptor", ctx.TakeError());
}

TEST(PageBuffer, GrowthRule) {
  TestContext ctx;
  struct Case {
    unsigned long append;
    unsigned long sizeAfter;
  };
  const Case kCases[] = {{0, 100}, {98, 100}, {99, 200}, {1000, 2002}};
  for (const Case& c : kCases) {
    PageBuffer buffer(ctx.ts(), 100);
    EXPECT_STREQ("", buffer.GetString());
    std::string text(c.append, 'p');
    buffer.AddString_E(text.c_str());
    EXPECT_EQ(c.sizeAfter, buffer.Size()) << c.append;
    EXPECT_EQ(text, buffer.GetString());
  }
  PageBuffer chars(ctx.ts(), 1);
  for (int i = 0; i < 1000; i++) chars.AddCharacter_E(static_cast<char>('a' + i % 26));
  EXPECT_EQ(1000u, std::string(chars.GetString()).size());
  EXPECT_FALSE(ctx.ts().errorFlag);
}
}  // namespace
