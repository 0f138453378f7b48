// What a read counts into the database: the totals of the whole log, read
// back from the committed segment tables, whichever road the read took.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database/database.h"
#include "database/hit_buffers.h"
#include "database/write_database.h"
#include "database/xref_group.h"
#include "processing/read_log_fixture.h"
#include "runtime/database_info.h"
#include "runtime/pithreads.h"

namespace {

// The totals of the log: the key of the root items of group g.
HitsRecord Totals(ThreadStruct& ts, unsigned long g) {
  DatabaseInfo& info = *ts.globals->databaseInfo;
  const std::vector<long>& fields = info.xrefGroups[g]->fields;
  DBId key(fields.size());
  for (size_t i = 0; i < fields.size(); i++) {
    key.SetItem(i, info.rootItems[static_cast<size_t>(fields[i])]);
  }
  unsigned long segment = GetDBNumFromID(ts, key);
  return State(ts).segments[g][segment]->GetHits_E(ts, key);
}

TEST_F(ReadLogTest, TotalsAreTheSameOnEveryRoad) {
  // 3000 lines: every 17th is no log line, the others have size i % 1000.
  const int kLines = 3000;
  uint64_t hits = 0;
  double bytes = 0;
  for (int i = 0; i < kLines; i++) {
    if (i % 17 == 5) continue;
    hits++;
    bytes += i % 1000;
  }
  const char* kRoads[] = {
      "",
      "num_database_segments 3\n",
      "multithread_log_reading true\nlog_parsing_threads 2\nlog_filtering_threads 2\n"
      "database_feeding_threads 3\ndatabase_consolidating_threads 2\n",
      "multithread_log_reading true\nlog_entry_pool_size 1\n",
  };
  for (const char* options : kRoads) {
    SCOPED_TRACE(options);
    if (std::string(options).find("multithread") != std::string::npos &&
        !multithreadingAvailable.load()) {
      continue;
    }
    Configure(BigLog(kLines), options, false);
    ASSERT_EQ("", Create());
    EXPECT_EQ(hits, globals().logEntriesAccepted.load());
    EXPECT_EQ(static_cast<uint64_t>(kLines), globals().logLinesProcessed.load());
    for (unsigned long g = 0; g < 2; g++) {
      HitsRecord totals = Totals(ts(), g);
      ASSERT_FALSE(ts().errorFlag) << context->TakeError();
      EXPECT_EQ(hits, totals.hits) << g;
      EXPECT_EQ(hits, totals.pageViews) << g;
      EXPECT_EQ(bytes, totals.bytes) << g;
    }
  }
}

// The single-threaded read takes the profile's parsing pass as it found it
// for a run of lines: a parsing filter that rejects some of them is run for
// each line all the same, on one thread as on the pipeline.
TEST_F(ReadLogTest, ParsingFiltersRejectOnEveryRoad) {
  const int kLines = 3000;
  struct Case {
    const char* name;
    std::string options;
    bool rejectsDir1;
  };
  const Case kCases[] = {
      {"no parsing filter", "", false},
      {"parsing filter rejecting /dir1/",
       "log_parsing_filters\n  standard\n"
       "  if_a_then_b_else_c page \"\" contains value /dir1/ reject \"\" \"\" \"\" \"\" "
       "goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
       "  filter_end\n",
       true},
  };
  const char* kRoads[] = {"", "multithread_log_reading true\nlog_parsing_threads 2\n"};
  for (const Case& k : kCases) {
    uint64_t hits = 0;
    double bytes = 0;
    for (int i = 0; i < kLines; i++) {
      if (i % 17 == 5 || (k.rejectsDir1 && i % 5 == 1)) continue;
      hits++;
      bytes += i % 1000;
    }
    for (const char* road : kRoads) {
      SCOPED_TRACE(std::string(k.name) + ", " + road);
      if (road[0] && !multithreadingAvailable.load()) continue;
      Configure(BigLog(kLines), k.options + road, false);
      ASSERT_EQ("", Create());
      EXPECT_EQ(hits, globals().logEntriesAccepted.load());
      EXPECT_EQ(static_cast<uint64_t>(kLines), globals().logLinesProcessed.load());
      const HitsRecord totals = Totals(ts(), 0);
      ASSERT_FALSE(ts().errorFlag) << context->TakeError();
      EXPECT_EQ(hits, totals.hits);
      EXPECT_EQ(bytes, totals.bytes);
    }
  }
}

// Sampling of accepted entries (filter_before_skipping) keeps every third
// one in log order, on the pipeline as on one thread: the same entries
// counted, the same counters, every line processed once.
TEST_F(ReadLogTest, SampledCountsAreTheSameOnEveryRoad) {
  const int kLines = 3000;
  uint64_t hits = 0;
  double bytes = 0;
  for (int i = 0; i < kLines; i++) {
    if (i % 17 == 5) continue;
    if (hits++ % 3 == 0) bytes += i % 1000;
  }
  const uint64_t kept = (hits + 2) / 3;
  const char* kRoads[] = {
      "",
      "multithread_log_reading true\nlog_parsing_threads 3\nlog_filtering_threads 3\n",
      "multithread_log_reading true\nlog_entry_pool_size 1\n",
  };
  for (const char* options : kRoads) {
    SCOPED_TRACE(options);
    if (options[0] && !multithreadingAvailable.load()) continue;
    Configure(BigLog(kLines),
              std::string("skip_log_entries 2\nfilter_before_skipping true\n") + options, false);
    ASSERT_EQ("", Create());
    EXPECT_EQ(kept, globals().logEntriesAccepted.load());
    EXPECT_EQ(static_cast<uint64_t>(kLines), globals().logLinesProcessed.load());
    for (unsigned long g = 0; g < 2; g++) {
      HitsRecord totals = Totals(ts(), g);
      ASSERT_FALSE(ts().errorFlag) << context->TakeError();
      EXPECT_EQ(kept, totals.hits) << g;
      EXPECT_EQ(bytes, totals.bytes) << g;
    }
  }
}

// Byte counts are added as whole numbers that stop at the largest byte count
// (2^53, which the database stores exactly), so every road gives the same
// total however its sums are grouped: a size that does not fit counts as the
// largest value, and so does a sum that would pass it. Each road runs several
// times.
TEST_F(ReadLogTest, ByteTotalsAreWholeNumbersThatSaturateAlikeOnEveryRoad) {
  const uint64_t kMax = kMaxByteCount;
  struct Case {
    const char* what;
    std::string oversized;  // the size field of line 2500 of 5000
    uint64_t total;         // of the whole log
  };
  uint64_t small = 0;
  for (int i = 0; i < 5000; i++) small += i == 2500 ? 0 : static_cast<uint64_t>(i % 1000);
  const Case kCases[] = {
      {"2^64, one more than fits", "18446744073709551616", kMax},
      {"far beyond 64 bits", "99999999999999999999999999", kMax},
      {"the largest value itself", "18446744073709551615", kMax},
      {"2^63", "9223372036854775808", kMax},
      {"just below the largest value: the sum passes it", "9007199254740000", kMax},
      {"2^40: exact", "1099511627776", small + 1099511627776ull},
  };
  const char* kRoads[] = {
      "",
      "multithread_log_reading true\nlog_parsing_threads 4\nlog_filtering_threads 4\n"
      "database_feeding_threads 4\ndatabase_consolidating_threads 2\n",
  };
  for (const Case& c : kCases) {
    std::string log;
    for (int i = 0; i < 5000; i++) {
      std::string line = Line(1 + i % 28, "/p" + std::to_string(i % 31), i % 1000,
                              ("10.0.0." + std::to_string(i % 9)).c_str());
      if (i == 2500) line = line.substr(0, line.rfind(' ') + 1) + c.oversized;
      log += line + "\n";
    }
    for (const char* options : kRoads) {
      if (*options && !multithreadingAvailable.load()) continue;
      for (int repeat = 0; repeat < 3; repeat++) {
        SCOPED_TRACE(std::string(c.what) + (*options ? ", pipeline" : ", one thread"));
        Configure(log, options, false);
        ASSERT_EQ("", Create());
        for (unsigned long g = 0; g < 2; g++) {
          HitsRecord totals = Totals(ts(), g);
          ASSERT_FALSE(ts().errorFlag) << context->TakeError();
          EXPECT_EQ(5000u, totals.hits) << g;
          EXPECT_EQ(c.total, totals.bytes) << g;
        }
      }
    }
  }
}

// Write budgets far below what the buffer tables themselves take, with the
// buffers dumped every second: the read still ends with the totals of the
// log, and every dump writes a share of the budget, not a few entries, so
// the buffer files stay fewer than the entries.
TEST_F(ReadLogTest, TinyWriteBudgetsNeitherStallTheReadNorMultiplyBufferFiles) {
  if (!multithreadingAvailable.load()) GTEST_SKIP();
  const int kLines = 8000;
  uint64_t hits = 0;
  for (int i = 0; i < kLines; i++) hits += i % 17 != 5;
  Configure(BigLog(kLines),
            "multithread_log_reading true\nlog_parsing_threads 4\nlog_filtering_threads 4\n"
            "database_feeding_threads 2\ndatabase_consolidating_threads 2\n"
            "database_freshness 1\ndatabase_write_buffer_size 20k\n"
            "database_disk_write_buffer_size 200k\n",
            false);
  // A stalled read never ends: give it up long after a working one ended.
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> hold(lock);
    if (!ended.wait_for(hold, std::chrono::seconds(240), [&] { return done; })) {
      std::fprintf(stderr, "the read made no progress for 240 seconds\n");
      std::abort();
    }
  });
  std::string error = Create();
  {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
  }
  ended.notify_one();
  watchdog.join();
  ASSERT_EQ("", error);
  for (unsigned long g = 0; g < 2; g++) {
    HitsRecord totals = Totals(ts(), g);
    ASSERT_FALSE(ts().errorFlag) << context->TakeError();
    EXPECT_EQ(hits, totals.hits) << g;
  }
  DatabaseState& state = State(ts());
  MutexLockHolder hold(ts(), state.completedBufferLock);
  // One buffer file per entry or more is what dumping a few entries at a
  // time made (each dump writes a file per table).
  EXPECT_LT(state.completedBuffers, hits);
}

}  // namespace
