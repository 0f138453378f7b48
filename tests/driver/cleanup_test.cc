#include "driver/cleanup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "runtime/config_struct.h"
#include "driver/task_log.h"
#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "support/test_context.h"

namespace {

namespace fs = std::filesystem;

TEST(TemporaryEntryExpired, AgeAgainstLifespan) {
  struct Case {
    std::string name;
    bool expired;
  };
  const int64_t now = 1700000000;
  const Case kCases[] = {
      {std::to_string(now - 3601), true},
      {std::to_string(now - 3600), false},            // exactly the lifespan stays
      {std::to_string(now - 3601) + "-extra", true},  // leading digits only
      {"no-digits", true},                            // time 0
      {std::to_string(now + 10), false},              // from the future: kept
      {"99999999999999999999999", false},             // saturates, never wraps
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.expired, TemporaryEntryExpired(c.name.c_str(), now, 3600)) << c.name;
  }
}

class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_.config().temporary_files_lifespan = 3600;
    folder_ = dir_.Join("TempConfigs");
    fs::create_directories(folder_);
    now_ = CurrentSystemTime();
  }
  std::string Entry(int64_t age) const { return folder_ + "/" + std::to_string(now_ - age); }

  TestContext context_;
  ScopedTempDir dir_;
  std::string folder_;
  int64_t now_ = 0;
};

TEST_F(SweepTest, RemovesExpiredEntriesAndKeepsTheRest) {
  fs::create_directories(Entry(7200) + "/client/token");
  WriteTestFile(Entry(7200) + "/client/token/profile", "x");
  fs::create_directories(Entry(60));
  WriteTestFile(folder_ + "/stray-file", "x");
  WriteTestFile(folder_ + "/.hidden", "x");

  SweepExpiredEntries_E(context_.ts(), folder_.c_str());
  ASSERT_FALSE(context_.ts().errorFlag) << context_.TakeError();
  EXPECT_FALSE(fs::exists(Entry(7200)));
  EXPECT_TRUE(fs::exists(Entry(60)));
  EXPECT_FALSE(fs::exists(folder_ + "/stray-file"));
  EXPECT_TRUE(fs::exists(folder_ + "/.hidden"));
}

TEST_F(SweepTest, NeverFollowsASymbolicLink) {
  // Something precious outside the swept folder, reached by links.
  std::string outside = dir_.Join("outside");
  fs::create_directories(outside + "/sub");
  WriteTestFile(outside + "/sub/precious", "keep");

  // An expired entry that is a link to a directory: the link goes, the
  // target stays whole.
  fs::create_directory_symlink(outside, Entry(7200));
  // An expired directory holding a link: its contents go, the link's target
  // stays.
  fs::create_directories(Entry(9000));
  fs::create_directory_symlink(outside, Entry(9000) + "/inner");

  SweepExpiredEntries_E(context_.ts(), folder_.c_str());
  ASSERT_FALSE(context_.ts().errorFlag) << context_.TakeError();
  EXPECT_FALSE(fs::exists(fs::symlink_status(Entry(7200))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Entry(9000))));
  EXPECT_EQ("keep", ReadTestFile(outside + "/sub/precious"));

  // A swept folder that is itself a link is not swept at all.
  std::string linkedFolder = dir_.Join("LinkedTemp");
  std::string real = dir_.Join("real");
  fs::create_directories(real + "/100");
  fs::create_directory_symlink(real, linkedFolder);
  for (std::string path : {linkedFolder, linkedFolder + "/"}) {
    SweepExpiredEntries_E(context_.ts(), path.c_str());
    EXPECT_FALSE(context_.ts().errorFlag);
    EXPECT_TRUE(fs::exists(real + "/100")) << path;
  }
}

TEST_F(SweepTest, ShortOrMissingFoldersAreLeftAlone) {
  for (const char* folder : {"", "/", "x"}) {
    SweepExpiredEntries_E(context_.ts(), folder);
    EXPECT_FALSE(context_.ts().errorFlag) << folder;
  }
  std::string missing = dir_.Join("missing");
  SweepExpiredEntries_E(context_.ts(), missing.c_str());
  EXPECT_FALSE(context_.ts().errorFlag);
}

TEST(PeriodicTasks, TerminateFileEndsTheServingProcess) {
  ScopedTempDir dir;
  SetVedEduvevuzAzavDirectory(dir.path() + "/");
  fs::create_directories(dir.Join("IPC"));
  WriteTestFile(dir.Join("IPC/Terminate"), "");
  TestContext context;
  // The hourly sweep is not due.
  context.globals().lastTempSweep = CurrentSystemTime();
  EXPECT_EXIT(DoPeriodicTasks_E(context.ts(), true), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(dir.Join("IPC/Terminate")));
  EXPECT_EQ("Killed\n", ReadTestFile(dir.Join("IPC/Killed")));

  // Without the server checks, or without the file, the process goes on.
  DoPeriodicTasks_E(context.ts(), true);
  EXPECT_FALSE(context.ts().errorFlag);
  SetVedEduvevuzAzavDirectory("VedEduvevuzAzav/");
}

TEST(TaskLogLine, FieldsAreOneWordEach) {
  struct Case {
    std::string profile;
    std::string written;
  };
  const Case kCases[] = {
      {"", "-"},
      {"plain", "plain"},
      {"two words", "\"two words\""},
      {"a#b", "a%23b"},
      {"say \"hi\"", "\"say %22hi%22\""},
      // A line break would split the event over two lines.
      {"line\nbreak", "\"line%0Abreak\""},
      {"tab\there", "\"tab\there\""},
  };
  TestContext context;
  for (const Case& c : kCases) {
    sstring line = FormatTaskLogLine(context.ts(), 0, "BEGIN_TASK", "update_database", c.profile,
                                     "unknown", "", "", "");
    std::string text = line.c_str();
    std::string expected = "\tBEGIN_TASK\tupdate_database\t" + c.written +
                           "\tunknown\t-\t-\t-\t\n";
    ASSERT_GE(text.size(), expected.size()) << c.profile;
    EXPECT_EQ(expected, text.substr(text.size() - expected.size())) << c.profile;
    EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << c.profile;
  }
}

}  // namespace
