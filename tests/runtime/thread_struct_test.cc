#include "runtime/thread_struct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/file_utilities.h"
#include "runtime/smalloc.h"
#include "support/test_context.h"
#include "text/language_module.h"

namespace {
// Three levels: the innermost raises, the two above catch and pass it on.
void Level3_E(ThreadStruct& ts) {
  SetLanguageModuleLocalVariable_E(ts, "PARAM1", "demo.log");
  *ts.errorStream << "Cannot open {PARAM1}";
  MarkError(ts);
  RegisterInitialErrorLocationF(ts, "level3.cc", 30);
}
void Level2_E(ThreadStruct& ts) {
  Level3_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, "level2.cc", 20);
    return;
  }
}
void Level1_E(ThreadStruct& ts) {
  Level2_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, "level1.cc", 10);
    return;
  }
}

TEST(ErrorState, TraceThreeCallsDeep) {
  TestContext ctx;
  ThreadStruct& ts = ctx.ts();
  Level1_E(ts);
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_EQ(ts.errorTrace,
            "\n    Error occurred at: level3.cc:30\n"
            "    called from: level2.cc:20\n"
            "    called from: level1.cc:10\n");
  EXPECT_EQ(ts.errorFile, "level3.cc");
  EXPECT_EQ(30u, ts.errorLine);
  RegisterError(ts);
  EXPECT_EQ(ts.errorMessage, "Cannot open demo.log");
  EXPECT_TRUE(ts.errorFlag);

  // A new first location replaces the whole earlier trace.
  ResetErrorStream(ts);
  EXPECT_FALSE(ts.errorFlag);
  RaisePlainError(ts, "second", "other.cc", 7);
  EXPECT_EQ(ts.errorTrace, "\n    Error occurred at: other.cc:7\n");
  EXPECT_EQ(ts.errorFile, "other.cc");
}

// Two threads of one request fail at the same moment, each with its own
// message and parameters; neither sees the other's parameters, however the
// raises and the registrations interleave.
TEST(ErrorState, ThreadsOfOneRequestEachGetTheirOwnMessage) {
  TestContext ctx;
  constexpr int kRounds = 50;
  std::barrier step(2);
  std::string messages[2][kRounds];
  auto worker = [&](int which) {
    ThreadStruct ts(ctx.globals(), ctx.config());
    for (int round = 0; round < kRounds; round++) {
      step.arrive_and_wait();  // both raise together
      if (which == 0) {
        Raise_E(ts, "Cannot open {PARAM1}", {Literal("/logs/a{1}%41.log")}, "reader.cc", 1);
      } else {
        Raise_E(ts, "Disk full writing {PARAM1} after {PARAM2} bytes",
                {Literal("segment" + std::to_string(round)), round * 100}, "writer.cc", 2);
      }
      step.arrive_and_wait();  // both registered after both raised
      RegisterError(ts);
      messages[which][round] = ts.errorMessage.c_str();
      ResetErrorStream(ts);
    }
  };
  std::thread first(worker, 0);
  std::thread second(worker, 1);
  first.join();
  second.join();
  for (int round = 0; round < kRounds; round++) {
    EXPECT_EQ("Cannot open /logs/a{1}%41.log", messages[0][round]) << round;
    EXPECT_EQ("Disk full writing segment" + std::to_string(round) + " after " +
                  std::to_string(round * 100) + " bytes",
              messages[1][round])
        << round;
  }
}

// A failure while an error unwinds (a cleanup that fails too) is noted in
// the trace; the first message, its parameters and its location stay. Once
// the error is cleared, the next raise starts afresh. Locations inside the
// program are relative to the source tree.
TEST(ErrorState, FirstErrorWins) {
  TestContext ctx;
  ThreadStruct& ts = ctx.ts();
  Raise_E(ts, "Cannot read {PARAM1}", {Literal("a.log")}, "reader.cc", 10);
  RegisterCatchErrorLocationF(ts, "caller.cc", 20);
  Raise_E(ts, "Cannot delete {PARAM1}", {Literal("b.tmp")}, "cleanup.cc", 30);
  RaiseInternalError(ts, "cleanup.cc", 31);
  EXPECT_STREQ("Cannot read {PARAM1}", ErrorStreamText(ts));
  EXPECT_EQ(ts.errorTrace,
            "\n    Error occurred at: reader.cc:10\n"
            "    called from: caller.cc:20\n"
            "    also raised at: cleanup.cc:30\n"
            "    also raised at: cleanup.cc:31\n");
  EXPECT_EQ(ts.errorFile, "reader.cc");
  EXPECT_EQ(10u, ts.errorLine);
  EXPECT_EQ("Cannot read a.log", ctx.TakeError());

  RenameFile_E(ts, "/nonexistent/vendrix-a", "/nonexistent/vendrix-b");
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_EQ(ts.errorFile, "src/runtime/file_utilities.cc");
  EXPECT_NE(std::string::npos, ctx.TakeError().find("/nonexistent/vendrix-a"));
}

TEST(ErrorState, LongMessageIsCutAndTerminated) {
  TestContext ctx;
  ThreadStruct& ts = ctx.ts();
  std::string huge(20000, 'm');
  *ts.errorStream << huge;
  MarkError(ts);
  EXPECT_EQ(kErrorBufferSize - 1, std::string(ErrorStreamText(ts)).size());
  ResetErrorStream(ts);
  EXPECT_STREQ("", ErrorStreamText(ts));
  *ts.errorStream << "after reset";
  EXPECT_STREQ("after reset", ErrorStreamText(ts));
}

TEST(ErrorState, OutOfMemoryNamesSizeAndPurpose) {
  TestContext ctx;
  ThreadStruct& ts = ctx.ts();
  AllocateEmergencyReserve(ts);
  ASSERT_TRUE(EmergencyReserveHeld());
  // Larger than any machine can give; the allocator returns null.
  void* block = vendrix_malloc_E(ts, 1ul << 60, "creating the superitems array", __FILE__,
                                 __LINE__);
  EXPECT_EQ(nullptr, block);
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_FALSE(EmergencyReserveHeld());
  EXPECT_EQ(GetLanguageModuleVariable_E(ts, "PARAM1"), std::to_string(1ul << 60).c_str());
  EXPECT_EQ(GetLanguageModuleVariable_E(ts, "PARAM2"), "creating the superitems array");
  std::string message = ctx.TakeError();
  EXPECT_NE(std::string::npos, message.find("Unable to allocate 1152921504606846976 bytes"));

  void* one = vendrix_malloc_E(ts, 0, "zero", __FILE__, __LINE__);
  EXPECT_NE(nullptr, one);
  vendrix_free(one, __FILE__, __LINE__);
  vendrix_free(nullptr, __FILE__, __LINE__);
  vendrix_realloc_E(ts, vendrix_malloc_E(ts, 8, "x", __FILE__, __LINE__), 0, "x", __FILE__,
                    __LINE__);
  EXPECT_FALSE(ts.errorFlag);
}

TEST(ErrorState, ClearedAllocationIsZeroOrAnError) {
  TestContext ctx;
  ThreadStruct& ts = ctx.ts();
  // A block the allocator had handed out and taken back comes cleared.
  constexpr unsigned long kBytes = 4096;
  auto* dirty = static_cast<unsigned char*>(vendrix_malloc_E(ts, kBytes, "x", __FILE__, __LINE__));
  ASSERT_NE(nullptr, dirty);
  std::memset(dirty, 0xa5, kBytes);
  vendrix_free(dirty, __FILE__, __LINE__);
  auto* block = static_cast<unsigned char*>(
      vendrix_calloc_E(ts, kBytes / 16, 16, "x", __FILE__, __LINE__));
  ASSERT_NE(nullptr, block);
  EXPECT_TRUE(std::all_of(block, block + kBytes, [](unsigned char b) { return b == 0; }));
  vendrix_free(block, __FILE__, __LINE__);
  void* one = vendrix_calloc_E(ts, 0, 0, "zero", __FILE__, __LINE__);
  EXPECT_NE(nullptr, one);
  vendrix_free(one, __FILE__, __LINE__);
  EXPECT_FALSE(ts.errorFlag);

  AllocateEmergencyReserve(ts);
  void* huge = vendrix_calloc_E(ts, 1ul << 30, 1ul << 30, "expanding database entries table",
                                __FILE__, __LINE__);
  EXPECT_EQ(nullptr, huge);
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_FALSE(EmergencyReserveHeld());
  EXPECT_EQ(GetLanguageModuleVariable_E(ts, "PARAM1"), std::to_string(1ul << 60).c_str());
  EXPECT_EQ(GetLanguageModuleVariable_E(ts, "PARAM2"), "expanding database entries table");
  ctx.TakeError();
}

TEST(ErrorState, WorkerErrorReachesTheReceiver) {
  TestContext ctx;
  ThreadStruct& main = ctx.ts();
  ctx.globals().workerErrorReceiver = &main;
  std::thread worker([&] {
    ThreadStruct ts(ctx.globals(), ctx.config());
    RaisePlainError(ts, "disk full while writing segment 3", __FILE__, __LINE__);
    HandOverWorkerError(ts);
  });
  worker.join();
  EXPECT_FALSE(main.errorFlag);  // nobody wrote this thread's error state
  EXPECT_TRUE(TakeWorkerError(main));
  ASSERT_TRUE(main.errorFlag);
  RegisterError(main);
  EXPECT_EQ(main.errorMessage, "disk full while writing segment 3");
  ResetErrorStream(main);
  EXPECT_FALSE(TakeWorkerError(main));
}

TEST(ThreadContext, TopContextAndThreadList) {
  TestContext top;  // the first live context becomes the top one
  ASSERT_EQ(&top.ts(), topTS);
  ASSERT_NE(nullptr, topTS->threadList);
  size_t before = topTS->threadList->size();
  auto* a = new ThreadStruct(top.globals(), top.config());
  auto* b = new ThreadStruct(top.globals(), top.config());
  auto* c = new ThreadStruct(top.globals(), top.config());
  EXPECT_GT(b->threadNumber, a->threadNumber);
  delete b;
  std::vector<ThreadStruct*> expected = {a, c};
  std::vector<ThreadStruct*> tail(topTS->threadList->end() - 2, topTS->threadList->end());
  EXPECT_EQ(expected, tail);  // order of the others kept
  delete a;
  delete c;
  EXPECT_EQ(before, topTS->threadList->size());

  // Contexts made and destroyed at once by many threads.
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&] {
      for (int j = 0; j < 50; j++) {
        ThreadStruct ts(top.globals(), top.config());
        EXPECT_FALSE(ts.errorFlag);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(before, topTS->threadList->size());
}

TEST(ThreadContext, CancelIsRaisedByTheTargetItself) {
  TestContext ctx;
  ThreadStruct& ts = ctx.ts();
  EXPECT_FALSE(CheckCancelled(ts));
  ts.cancelRequested.store(true);
  EXPECT_TRUE(CheckCancelled(ts));
  EXPECT_EQ("Cancelled thread", ctx.TakeError());
}
}  // namespace
