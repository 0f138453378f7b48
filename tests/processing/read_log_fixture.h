// A profile for the log reading tests: Apache/NCSA common log lines, four
// database fields in two cross-reference groups, a log file and a database in
// a fresh directory per run.
#ifndef VENDRIX_TESTS_PROCESSING_READ_LOG_FIXTURE_H_
#define VENDRIX_TESTS_PROCESSING_READ_LOG_FIXTURE_H_

#include <algorithm>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "config/default_config.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "driver/init.h"
#include "processing/read_log.h"
#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "support/installation.h"
#include "support/test_context.h"

// Apache/NCSA common lines: host, two dashes, [date/time zone], "request",
// response, size.
inline const std::string kCommonLogFields = [] {
  const std::string profile = kCommonLogProfile;
  return profile.substr(0, profile.find("database_field_info"));
}();

// The common lines into four database fields in two cross-reference groups.
inline const std::string kProfile = kCommonLogProfile;

// Database fields for counting visitors by host: the date/time field keeps
// dateLevels levels (0: every level down to seconds), and the log filter
// makes the host the visitor id.
inline std::string VisitorDatabaseFields(int dateLevels) {
  return "database_field_info\n"
         "  standard\n"
         "  date/time 0 " +
         std::to_string(dateLevels) +
         " false \"\"\n"
         "  page 0 9 false \"\"\n"
         "  hostname 0 2 false \"\"\n"
         "  \"server response\" 0 2 false \"\"\n"
         "  \"visitor id\" 0 2 false \"\"\n"
         "  field_end\n";
}
inline const std::string kVisitorIdFromHost =
    "log_filters\n"
    "  standard\n"
    "  do_b\n"
    "    \"\" \"\" \"\" \"\" \"\"\n"
    "    copy_field \"\" \"\" \"visitor id\" hostname\n"
    "    goto_next_filter \"\" \"\" \"\" \"\"\n"
    "    \"\"\n"
    "  filter_end\n"
    "count_visitors true\n";

// A profile that keeps visitor sessions: the common lines, the visitor id
// taken from the host name as the built-in host-to-visitor-id filter does it,
// ".gif" and ".css" requests accepted as hits (not page views), the date/time
// field kept down to days, and track_session_information on.
inline std::string SessionProfile() {
  return kCommonLogFields + VisitorDatabaseFields(3) +
         "cross_reference_groups\n"
         "  date/time page xref_group_end\n"
         "  hostname \"server response\" xref_group_end\n"
         "xref_groups_end\n"
         "log_filters\n"
         "  standard\n"
         "  do_b \"\" \"\" \"\" \"\" \"\" copy_field \"\" \"\" \"visitor id\" hostname goto_next_filter "
         "\"\" \"\" \"\" \"\" collapsed\n"
         "  if_a_then_b_else_c page \"\" ends_with value .gif accept_as_hit \"\" \"\" \"\" \"\" "
         "goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
         "  if_a_then_b_else_c page \"\" ends_with value .css accept_as_hit \"\" \"\" \"\" \"\" "
         "goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
         "  filter_end\n"
         "count_hits true\ncount_page_views true\ncount_visitors true\n"
         "track_session_information true\n";
}

// A common log line at a given time ("10/Jan/2024:10:00:00").
inline std::string TimedLine(const std::string& host, const std::string& when,
                             const std::string& page, int size = 100) {
  return host + " - - [" + when + " +0000] \"GET " + page + " HTTP/1.0\" 200 " +
         std::to_string(size) + "\n";
}

// A valid line for day d (1-28) of March 2024, page p, size s.
inline std::string Line(int day, const std::string& page, int size = 100,
                        const char* host = "10.0.0.1") {
  char date[32];
  std::snprintf(date, sizeof date, "%02d/Mar/2024:10:00:00", day);
  return std::string(host) + " - - [" + date + " +0000] \"GET " + page + " HTTP/1.0\" 200 " +
         std::to_string(size);
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

class ReadLogTest : public ::testing::Test {
 protected:
  ~ReadLogTest() override {
    context.reset();
    SetDefaultConfigFilename("");
  }

  ThreadStruct& ts() { return context->ts(); }
  GlobalsStruct& globals() { return context->globals(); }
  ConfigStruct& config() { return context->config(); }

  // A fresh profile in a fresh directory, with the log in log.txt and the
  // given extra options.
  void Configure(const std::string& log, const std::string& extra = "", bool acceptedFile = true) {
    run = dir.Join("run" + std::to_string(++runs));
    std::filesystem::create_directories(run);
    WriteTestFile(run + "/log.txt", log);
    Reopen(extra, acceptedFile);
  }

  // The same profile and directory in a new process state, as a later run
  // of the program sees them.
  void Reopen(const std::string& extra = "", bool acceptedFile = true) {
    context.reset();
    context = std::make_unique<TestContext>();
    UseTestDataDirectory(ts(), run + "/VedEduvevuzAzav/");
    Init_E(ts());
    ASSERT_FALSE(ts().errorFlag) << context->TakeError();
    std::string text = profileText;
    text += "log_source_url \"" + run + "/log.txt\"\n";
    text += "database_directory \"" + run + "/db/\"\n";
    if (acceptedFile) text += "write_accepted_entries_to_log \"" + run + "/accepted.txt\"\n";
    text += extra;
    ReadConfigString_E(ts(), sstring(text), "test profile", kConfigIncludedProfile);
    ASSERT_FALSE(ts().errorFlag) << context->TakeError();
    CopyConfigToGlobals_E(ts());
    ASSERT_FALSE(ts().errorFlag) << context->TakeError();
  }

  // A create (or update) read; the error message, empty on success.
  std::string Create(bool updating = false) {
    ReadLog_E(ts(), true, false, updating);
    return context->TakeError();
  }

  std::vector<std::string> Accepted() { return SplitLines(ReadTestFile(run + "/accepted.txt")); }

  // Reads log single-threaded and with two pipeline workers: the same lines
  // (in any order) and the same count of lines processed.
  void ExpectPipelineReadsAsOneThread(const std::string& log) {
    Configure(log);
    ASSERT_EQ("", Create());
    std::vector<std::string> single = Accepted();
    const uint64_t processed = globals().logLinesProcessed.load();
    ASSERT_FALSE(single.empty());
    std::sort(single.begin(), single.end());
    Configure(log, "multithread_log_reading true\nlog_parsing_threads 2\n");
    ASSERT_EQ("", Create());
    std::vector<std::string> piped = Accepted();
    std::sort(piped.begin(), piped.end());
    EXPECT_EQ(single, piped);
    EXPECT_EQ(processed, globals().logLinesProcessed.load());
  }

  // The profile's fields and formats; a test may set another one before
  // Configure.
  std::string profileText = kProfile;
  ScopedTempDir dir;
  std::string run;
  int runs = 0;
  std::unique_ptr<TestContext> context;
};

// A log of many lines, some rejected, from several hosts and days.
inline std::string BigLog(int lines) {
  std::string log;
  for (int i = 0; i < lines; i++) {
    if (i % 17 == 5) {
      log += "not a log line " + std::to_string(i) + "\n";
      continue;
    }
    // Date header lines make the pipeline finish what it holds first.
    if (i % 500 == 250) log += "#Date: 2024-03-01 00:00:00\n";
    std::string host = "10.0." + std::to_string(i % 7) + "." + std::to_string(i % 3);
    log += Line(1 + i % 28, "/dir" + std::to_string(i % 5) + "/p" + std::to_string(i % 31),
                i % 1000, host.c_str()) +
           (i % 2 ? "\r\n" : "\n");
  }
  return log;
}

#endif  // VENDRIX_TESTS_PROCESSING_READ_LOG_FIXTURE_H_
