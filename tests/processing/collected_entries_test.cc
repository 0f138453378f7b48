// Entries written over several lines and joined by the collecting filters:
// a real Postfix log read with the built-in Postfix description counts every
// message once, on the single-threaded road and on the pipeline, however its
// lines fall to the parsing threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "config/default_config.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "driver/init.h"
#include "logformat/log_entry.h"
#include "logformat/log_formats.h"
#include "processing/database_contents.h"
#include "processing/read_log.h"
#include "runtime/output.h"
#include "runtime/pithreads.h"
#include "runtime/process_values.h"
#include "runtime/thread_ostream.h"
#include "support/test_context.h"

namespace {

const std::string kSample = std::string(VENDRIX_SOURCE_DIR) +
                            "/tests/processing/samples/postfix_mail.log";

// What the test adds to the built-in description: the year of the log's
// dates, what is counted, and the groups the checks read.
constexpr const char* kProfileTail =
    "default_log_date_year 2024\n"
    "count_hits true\n"
    "count_page_views false\n"
    "count_bandwidth true\n"
    "count_visitors false\n"
    "cross_reference_groups\n"
    "  from to status xref_group_end\n"
    "  date/time xref_group_end\n"
    "xref_groups_end\n";

constexpr const char* kFourWorkers =
    "multithread_log_reading true\nlog_parsing_threads 4\nlog_filtering_threads 4\n"
    "database_feeding_threads 4\ndatabase_consolidating_threads 2\n";

class PostfixTest : public ::testing::Test {
 protected:
  ~PostfixTest() override {
    context.reset();
    SetDefaultConfigFilename("");
  }

  ThreadStruct& ts() { return context->ts(); }

  // A fresh data directory with the built-in descriptions written out, and a
  // profile made from the Postfix description for the log.
  void Configure(const std::string& log, const std::string& extra = "") {
    run = dir.Join("run" + std::to_string(++runs));
    std::filesystem::create_directories(run);
    WriteTestFile(run + "/mail.log", log);
    context.reset();
    context = std::make_unique<TestContext>();
    UseTestDataDirectory(ts(), run + "/VedEduvevuzAzav/");
    Init_E(ts());
    ASSERT_FALSE(ts().errorFlag) << context->TakeError();
    EnsureLogFormatsExist_E(ts());
    ASSERT_FALSE(ts().errorFlag) << context->TakeError();
    std::string text = ReadTestFile(run + "/VedEduvevuzAzav/LogFormats/Postfix");
    ASSERT_FALSE(text.empty());
    text += kProfileTail;
    text += "log_source_url \"" + run + "/mail.log\"\n";
    text += "database_directory \"" + run + "/db/\"\n";
    text += extra;
    ReadConfigString_E(ts(), sstring(text), "test profile", kConfigIncludedProfile);
    ASSERT_FALSE(ts().errorFlag) << context->TakeError();
    CopyConfigToGlobals_E(ts());
    ASSERT_FALSE(ts().errorFlag) << context->TakeError();
  }

  // Builds the database; the error message (empty on success) and what the
  // read said on the console.
  std::string Create(std::string* console = nullptr) {
    std::ostringstream out;
    ts().outputStreamBuffer->SetTarget(out);
    ReadLog_E(ts(), true, false, false);
    *ts().outputStream << std::flush;
    if (console) *console = out.str();
    return context->TakeError();
  }

  // The counted messages: "from | to | status" to hits and bytes, leaves
  // only (no part at its root).
  std::map<std::string, Counters> Messages() {
    std::map<std::string, Counters> leaves;
    for (const auto& [key, counters] : GroupContents(ts(), 0)) {
      if (key.find("|  |") != std::string::npos || key.rfind(" | ") == key.size() - 3 ||
          key.rfind(" | ", 0) == 0) {
        continue;
      }
      leaves[key] = counters;
    }
    return leaves;
  }

  ScopedTempDir dir;
  std::string run;
  int runs = 0;
  std::unique_ptr<TestContext> context;
};

// A collected entry is accepted as a hit, but the log filters, which accept
// it by default, make it a page view as well.
Counters Message(uint64_t hits, double bytes) {
  Counters c;
  c.hits = hits;
  c.pageViews = hits;
  c.bytes = bytes;
  return c;
}

TEST_F(PostfixTest, EveryDeliveredMessageCountsOnceOnEveryRoad) {
  // Sender and recipient of each message; a message that was not sent counts
  // no bytes (the description's log filter). The message still queued at the
  // end of the log is not counted, but reported.
  const std::map<std::string, Counters> kExpected = {
      {"alice@example.org | bob@mail.example.com | sent", Message(1, 2345)},
      {"dave@mail.example.com | carol@example.net | sent", Message(1, 412)},
      // Two recipients: one message, with its last delivery.
      {"news@example.com | erin@mail.example.com | sent", Message(1, 15873)},
      // Deferred, then sent ten minutes later.
      {"frank@mail.example.com | grace@slow.example | sent", Message(1, 980)},
      {"heidi@example.org | nobody@mail.example.com | bounced", Message(1, 0)},
      // The bounce notice has the empty sender.
      {"(empty) | heidi@example.org | sent", Message(1, 5230)},
      // The delivery line of older Postfix versions.
      {"root@mail.example.com | root@mail.example.com | sent", Message(1, 612)},
  };
  const std::string log = ReadTestFile(kSample);
  ASSERT_FALSE(log.empty());
  for (const char* road : {"", kFourWorkers}) {
    SCOPED_TRACE(road);
    if (road[0] && !multithreadingAvailable.load()) continue;
    Configure(log, road);
    std::string console;
    ASSERT_EQ("", Create(&console));
    EXPECT_EQ(context->globals().logEntriesAccepted.load(), kExpected.size());
    EXPECT_EQ(Messages(), kExpected);
    EXPECT_NE(console.find("1 collected log entries were never completed"), std::string::npos)
        << console;
    EXPECT_EQ(CountCollectedLogEntries(ts()), 1u);
  }
}

// A generated log of many interleaved messages: lines of one message lie far
// apart, so the pipeline's parsing threads take them in any mix.
struct GeneratedLog {
  std::string text;
  std::map<std::string, Counters> expected;
  size_t uncompleted = 0;
};

GeneratedLog MakeLog(int messages) {
  std::mt19937 random(26);
  struct Message {
    std::vector<std::string> lines;
  };
  GeneratedLog log;
  std::vector<Message> all(static_cast<size_t>(messages));
  for (int i = 0; i < messages; i++) {
    char id[24];
    std::snprintf(id, sizeof id, "%05X%05X", 0xA0000 + i, 0x1F00 + i * 7);
    std::string q = std::string(": ") + id + ": ";
    std::string from = "sender" + std::to_string(i % 37) + "@example.org";
    std::string to = "user" + std::to_string(i % 53) + "@mail.example.com";
    int size = 300 + i;
    auto& lines = all[static_cast<size_t>(i)].lines;
    lines.push_back("postfix/smtpd[" + std::to_string(2000 + i % 9) + "]" + q + "client=mx" +
                    std::to_string(i % 5) + ".example.org[203.0.113." + std::to_string(i % 200) +
                    "]");
    lines.push_back("postfix/cleanup[2315]" + q + "message-id=<" + id + "@example.org>");
    lines.push_back("postfix/qmgr[1024]" + q + "from=<" + from +
                    ">, size=" + std::to_string(size) + ", nrcpt=1 (queue active)");
    std::string status = i % 41 == 3 ? "bounced" : "sent";
    if (i % 10 == 4) {
      lines.push_back("postfix/smtp[3001]" + q + "to=<" + to +
                      ">, relay=none, delay=30, delays=0.1/0/30/0, dsn=4.4.1, status=deferred "
                      "(connect to mail.example.com[192.0.2.1]:25: Connection timed out)");
    }
    lines.push_back("postfix/smtp[3002]" + q + "to=<" + to +
                    ">, relay=mx.example.com[198.51.100.7]:25, delay=1.2, "
                    "delays=0.1/0.01/0.5/0.59, dsn=2.0.0, status=" +
                    status + " (250 OK)");
    if (i % 97 == 5) {
      log.uncompleted++;  // still in the queue when the log ends
      continue;
    }
    lines.push_back("postfix/qmgr[1024]" + q + "removed");
    Counters& c = log.expected[from + " | " + to + " | " + status];
    c.hits++;
    c.pageViews++;
    c.bytes += status == "sent" ? size : 0;
  }
  // Up to 40 messages are open at once; each step writes the next line of a
  // random open message.
  std::vector<size_t> open, next(all.size(), 0);
  size_t started = 0;
  int second = 0;
  while (started < all.size() || !open.empty()) {
    while (open.size() < 40 && started < all.size()) open.push_back(started++);
    size_t pick = random() % open.size();
    size_t m = open[pick];
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "Mar %2d %02d:%02d:%02d", 1 + second / 86400,
                  second / 3600 % 24, second / 60 % 60, second % 60);
    second += 1 + static_cast<int>(random() % 3);
    log.text += std::string(stamp) + " mail " + all[m].lines[next[m]++] + "\n";
    if (next[m] == all[m].lines.size()) {
      open[pick] = open.back();
      open.pop_back();
    }
  }
  return log;
}

TEST_F(PostfixTest, LinesSpreadOverWorkersAreJoinedAsByOneReader) {
  GeneratedLog log = MakeLog(1200);
  std::map<std::string, Counters> single;
  for (const char* road : {"", kFourWorkers, kFourWorkers}) {
    SCOPED_TRACE(road);
    if (road[0] && !multithreadingAvailable.load()) continue;
    Configure(log.text, road);
    std::string console;
    ASSERT_EQ("", Create(&console));
    std::map<std::string, Counters> messages = Messages();
    EXPECT_EQ(messages, log.expected);
    EXPECT_EQ(CountCollectedLogEntries(ts()), log.uncompleted);
    EXPECT_NE(console.find(std::to_string(log.uncompleted) + " collected log entries"),
              std::string::npos)
        << console;
    if (road[0] == 0) {
      single = GroupContents(ts(), 1);
    } else {
      // The date/time group too: every level of every day and hour.
      EXPECT_EQ(GroupContents(ts(), 1), single);
    }
  }
}

}  // namespace
