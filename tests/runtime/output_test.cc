#include "runtime/output.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "runtime/process_values.h"
#include "runtime/thread_ostream.h"
#include "support/test_context.h"

namespace {
TEST(Verbosity, LettersAndLevels) {
  struct Case {
    const char* text;
    uint32_t mask;
  };
  const Case kCases[] = {
      {"egb", kOutputErrors | kOutputBanner | kOutputServerStatus},
      {"3", kOutputErrors | kOutputBanner | kOutputServerStatus | kOutputParsing | kOutputHits},
      {"3x", kOutputErrors | kOutputBanner | kOutputServerStatus | kOutputParsing | kOutputHits},
      {"0", kOutputErrors},
      {"", 0},
      {"eo", kOutputErrors | kOutputTimeStamps},
      {"DN", kOutputHitDetails | kOutputDnsDetails},
  };
  for (const Case& c : kCases) {
    uint32_t mask = 0;
    char bad = 0;
    EXPECT_TRUE(VerboseTextToMask(c.text, mask, bad)) << c.text;
    EXPECT_EQ(c.mask, mask) << c.text;
  }
  uint32_t mask = 0;
  char bad = 0;
  EXPECT_FALSE(VerboseTextToMask("egz", mask, bad));
  EXPECT_EQ('z', bad);
}

TEST(Verbosity, StreamOnlyForEnabledClasses) {
  TestContext ctx;
  ThreadStruct& ts = ctx.ts();
  ctx.config().verboseMask = kOutputErrors | kOutputBanner | kOutputServerStatus;
  EXPECT_NE(nullptr, OutputStreamWithVerbose(ts, kOutputErrors));
  EXPECT_NE(nullptr, OutputStreamWithVerbose(ts, kOutputBanner));
  EXPECT_NE(nullptr, OutputStreamWithVerbose(ts, kOutputServerStatus));
  EXPECT_NE(nullptr, OutputStreamWithVerbose(ts, kOutputAlways));
  EXPECT_EQ(nullptr, OutputStreamWithVerbose(ts, kOutputParsing));

  // A request profile with an empty mask sees the top profile's classes when
  // all_output_to_master_config is on.
  ConfigStruct requestConfig;
  requestConfig.verboseMask = 0;
  GlobalsStruct requestGlobals(&requestConfig);
  ThreadStruct request(requestGlobals, requestConfig);
  uint32_t topMask = topTS->config->verboseMask;
  topTS->config->verboseMask = kOutputHits;
  EXPECT_EQ(nullptr, OutputStreamWithVerbose(request, kOutputHits));
  requestConfig.allOutputToMasterConfig = true;
  EXPECT_NE(nullptr, OutputStreamWithVerbose(request, kOutputHits));
  topTS->config->verboseMask = topMask;
}

TEST(ThreadOutput, MessagesArriveWholeAndOnlyAtTheirNul) {
  TestContext ctx;
  ThreadStruct& ts = ctx.ts();
  std::ostringstream target;
  ts.outputStreamBuffer->SetTarget(target);
  std::string big(5000, 'q');
  *ts.outputStream << big << "\n" << '\0' << std::flush;
  EXPECT_EQ(big + "\n", target.str());
  *ts.outputStream << "pending" << std::flush;
  EXPECT_EQ(big + "\n", target.str());  // nothing without the NUL
  *ts.outputStream << " line\n" << '\0' << std::flush;
  EXPECT_EQ(big + "\npending line\n", target.str());
}

TEST(ThreadOutput, TwoThreadsNeverSplitAMessage) {
  TestContext ctx;
  std::ostringstream target;
  auto writer = [&](char letter) {
    ThreadStruct ts(ctx.globals(), ctx.config());
    ts.outputStreamBuffer->SetTarget(target);
    std::string line(3000, letter);
    for (int i = 0; i < 200; i++) *ts.outputStream << line << "\n" << '\0' << std::flush;
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  std::istringstream lines(target.str());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ASSERT_EQ(3000u, line.size());
    ASSERT_EQ(std::string::npos, line.find(line[0] == 'a' ? 'b' : 'a')) << "interleaved";
    count++;
  }
  EXPECT_EQ(400, count);
}

TEST(ThreadOutput, CgiRunOutputGoesToTheProfileFile) {
  TestContext ctx;
  ScopedTempDir dir;
  SetVedEduvevuzAzavDirectory(sstring(dir.path().c_str()) + "/");
  ctx.globals().cgiMode = true;
  ctx.config().configName = "demo";
  ctx.config().showConfigurationStatus = "1";
  std::string name = dir.path() + "/Output/Output-demo-status";
  std::ostream* os = GetOutputStream_E(ctx.ts());
  ASSERT_NE(nullptr, os);
  EXPECT_EQ(name, ctx.globals().runOutputFileName.c_str());
  *os << "status" << std::flush;
  EXPECT_EQ("status", ReadTestFile(name));
  delete os;
  ctx.globals().cgiMode = false;
  EXPECT_EQ(&std::cout, GetOutputStream_E(ctx.ts()));
  SetVedEduvevuzAzavDirectory("");
}
}  // namespace
