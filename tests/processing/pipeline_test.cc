// The flushing threads of the multi-threaded read: how many there are for a
// number of workers, and which groups each flushes.
#include "processing/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace {

// Every group is flushed by exactly one flushing thread, whatever the number
// of workers and groups: a group no thread flushes loses its counts, one
// flushed twice counts them twice. One flushing thread keeps every group;
// more workers never get fewer flushing threads.
TEST(FlushingThreads, EveryGroupIsFlushedByExactlyOneThread) {
  for (size_t groups : {0, 1, 2, 3, 19, 64}) {
    size_t before = 1;
    for (long workers = 1; workers <= 16; workers++) {
      const std::string label = std::to_string(workers) + " workers, " + std::to_string(groups) +
                                " groups";
      const size_t flushers = FlushingThreadsFor(workers, groups);
      EXPECT_GE(flushers, before) << label;
      EXPECT_LE(flushers, std::max<size_t>(groups, 1)) << label;
      EXPECT_LE(flushers, 4u) << label;
      if (workers <= 2) {
        EXPECT_EQ(1u, flushers) << label;
      }
      before = flushers;
      std::vector<int> flushedBy(groups, 0);
      for (size_t t = 0; t < flushers; t++) {
        const std::vector<char> marked = GroupsOfFlushingThread(t, flushers, groups);
        if (flushers == 1) {
          EXPECT_TRUE(marked.empty()) << label;  // every group
          for (int& n : flushedBy) n++;
          continue;
        }
        ASSERT_EQ(groups, marked.size()) << label;
        for (size_t g = 0; g < groups; g++) flushedBy[g] += marked[g] ? 1 : 0;
      }
      for (size_t g = 0; g < groups; g++) EXPECT_EQ(1, flushedBy[g]) << label << ", group " << g;
    }
  }
  // The flush of the example profile's 19 groups is shared once four
  // workers feed the count.
  EXPECT_GT(FlushingThreadsFor(4, 19), 1u);
}

}  // namespace
