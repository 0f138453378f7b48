// A build with every stage of the read on several threads, started as a user
// starts one, against the same log read entry by entry: the totals agree,
// with the indices rewritten every second and write budgets far below what
// the buffer tables themselves take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/installation.h"

namespace {

TEST(ThreadedBuild, EveryStageOnThreadsCountsWhatOneThreadCounts) {
  Installation install;
  std::string log;
  for (int i = 0; i < 20000; i++) {
    log += CommonLogLine(1 + i % 28,
                         "/d" + std::to_string(i % 37) + "/p" + std::to_string(i % 501), i % 5000,
                         "10.0." + std::to_string(i % 7) + "." + std::to_string(i % 200));
  }
  WriteTestFile(install.Join("access_log"), log);
  WriteTestFile(install.Join("p.cfg"), kCommonLogProfile);
  auto words = [&](const std::string& database, std::vector<std::string> more) {
    std::vector<std::string> args = {
        "-rfcf", install.Join("p.cfg"),      "-cn", "p",
        "-lsu",  install.Join("access_log"), "-dd", install.Join(database)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  RunResult single = install.Run(words("single", {"-cm", "create_database", "-mlr", "false"}));
  ASSERT_EQ(0, single.status) << single.output;
  // A stalled read ends only when the run is given up (minutes); this one
  // takes seconds.
  RunResult threaded = install.Run(
      words("threaded", {"-cm", "create_database", "-mlr", "true", "-lpt", "4", "-lft", "4",
                         "-dft", "2", "-dct", "2", "-df", "1", "-dwbs", "50k", "-ddwbs", "600k"}));
  ASSERT_EQ(0, threaded.status) << threaded.output;
  std::string expected = TotalsOf(install.Run(words("single", {"-gh", "true"})).output);
  ASSERT_NE(std::string::npos, expected.find("hits: 20000")) << expected;
  EXPECT_EQ(expected, TotalsOf(install.Run(words("threaded", {"-gh", "true"})).output));
}

}  // namespace
