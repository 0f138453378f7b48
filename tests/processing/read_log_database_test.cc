// What a read counts into the database: the totals of the whole log, read
// back from the committed segment tables, whichever road the read took.
#include <gtest/gtest.h>

#include <string>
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

}  // namespace
