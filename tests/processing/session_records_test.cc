// The raw session records a build or update writes: decoded here with zlib
// alone, member by member, and compared with the page views of the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "database/database_thread_state.h"
#include "database/itemnums.h"
#include "database/raw_sessions.h"
#include "processing/read_log_fixture.h"
#include "runtime/date_convert.h"
#include "runtime/well_known_fields.h"
#include "support/session_files.h"

namespace {

namespace fs = std::filesystem;

using Record = SessionRecord;

int64_t Seconds(const char* dateTime) {
  int64_t seconds = 0;
  EXPECT_TRUE(DateTimeToTimeT(dateTime, seconds)) << dateTime;
  return seconds;
}

class SessionRecordsTest : public ReadLogTest {
 protected:
  SessionRecordsTest() { profileText = SessionProfile(); }

  std::string Database() const { return run + "/db"; }

  // A record as texts: time, visitor id, page; and the day of its file.
  using Readable = std::tuple<std::string, int64_t, std::string, std::string>;
  std::multiset<Readable> ReadableRecords() {
    std::multiset<Readable> all;
    const GlobalsStruct& g = globals();
    for (const auto& [name, file] : SessionFiles(Database())) {
      EXPECT_TRUE(file.whole) << name;
      std::string day = GetItemFromNum_E(ts(), g.fieldNums->dateTimeDBFieldNum, std::stoul(name));
      for (const Record& r : file.records) {
        all.emplace(day.substr(0, 11), r[0],
                    GetItemFromNum_E(ts(), g.fieldNums->visitorIdDBFieldNum, r[1]),
                    GetItemFromNum_E(ts(), g.fieldNums->pageDBFieldNum, r[2]));
      }
    }
    EXPECT_FALSE(ts().errorFlag) << context->TakeError();
    return all;
  }
};

// Page views of three days from two hosts, and hits that are no page views.
std::string ThreeDayLog() {
  return TimedLine("1.1.1.1", "10/Jan/2024:10:00:00", "/home.html") +
         TimedLine("1.1.1.1", "10/Jan/2024:10:00:01", "/logo.gif") +
         TimedLine("2.2.2.2", "10/Jan/2024:23:59:59", "/news.html") +
         TimedLine("1.1.1.1", "11/Jan/2024:00:00:00", "/news.html") +
         TimedLine("2.2.2.2", "12/Jan/2024:08:30:00", "/home.html") +
         TimedLine("2.2.2.2", "12/Jan/2024:08:30:05", "/style.css");
}

TEST_F(SessionRecordsTest, BuildKeepsEveryPageViewInTheFileOfItsDay) {
  Configure(ThreeDayLog(), "", false);
  ASSERT_EQ("", Create());
  std::map<std::string, SessionFile> files = SessionFiles(Database());
  ASSERT_EQ(3u, files.size());
  // One forced flush at the end: one member per day.
  for (const auto& [name, file] : files) EXPECT_EQ(1, file.members) << name;
  std::multiset<Readable> expected = {
      {"10/Jan/2024", Seconds("10/Jan/2024 10:00:00"), "1.1.1.1", "/home.html"},
      {"10/Jan/2024", Seconds("10/Jan/2024 23:59:59"), "2.2.2.2", "/news.html"},
      {"11/Jan/2024", Seconds("11/Jan/2024 00:00:00"), "1.1.1.1", "/news.html"},
      {"12/Jan/2024", Seconds("12/Jan/2024 08:30:00"), "2.2.2.2", "/home.html"},
  };
  EXPECT_EQ(expected, ReadableRecords());
}

TEST_F(SessionRecordsTest, NoRecordsWithoutTheOptionOrTheVisitorIdField) {
  struct Case {
    const char* name;
    std::string profile;
  };
  const std::string withoutVisitorField =
      kCommonLogFields +
      "database_field_info\n  standard\n  date/time 0 3 false \"\"\n  page 0 9 false \"\"\n"
      "  hostname 0 2 false \"\"\n  field_end\n"
      "cross_reference_groups\n  date/time page xref_group_end\nxref_groups_end\n"
      "track_session_information true\n";
  for (const Case& c : {Case{"option off", SessionProfile() + "track_session_information false\n"},
                        Case{"no visitor id field", withoutVisitorField}}) {
    profileText = c.profile;
    Configure(ThreeDayLog(), "", false);
    ASSERT_EQ("", Create()) << c.name;
    EXPECT_TRUE(SessionFiles(Database()).empty()) << c.name;
  }
}

// Many page views over several days from many hosts: each road flushes
// during the read and at its end.
std::string ManyPageViews() {
  std::string log;
  for (int i = 0; i < 2600; i++) {
    char when[40];
    std::snprintf(when, sizeof when, "%02d/Jan/2024:%02d:%02d:%02d", 1 + i % 5, i % 24, i % 60,
                  (i * 7) % 60);
    log += TimedLine("10.0." + std::to_string(i % 9) + "." + std::to_string(i % 13), when,
                     "/p" + std::to_string(i % 37) + (i % 10 == 3 ? ".gif" : ".html"));
  }
  return log;
}

TEST_F(SessionRecordsTest, BothRoadsWriteTheSameRecords) {
  Configure(ManyPageViews(), "multithread_log_reading false\n", false);
  ASSERT_EQ("", Create());
  std::multiset<Readable> single = ReadableRecords();
  EXPECT_EQ(2600u - 260u, single.size());
  bool flushedDuringTheRead = false;
  for (const auto& [name, file] : SessionFiles(Database())) {
    if (file.members > 1) flushedDuringTheRead = true;
  }
  EXPECT_TRUE(flushedDuringTheRead);

  Configure(ManyPageViews(), "multithread_log_reading true\ndatabase_feeding_threads 3\n", false);
  ASSERT_EQ("", Create());
  EXPECT_EQ(single, ReadableRecords());
}

// The thread's buffer and its flush, on a built database outside a run.
TEST_F(SessionRecordsTest, FiveHundredBufferedThenTheNextFlushesAllOneMemberPerDay) {
  Configure(ThreeDayLog(), "", false);
  ASSERT_EQ("", Create());
  const std::string directory = Database() + "/RawSessionData/";
  for (const char* name : {"9001", "9002", "9003"}) fs::remove(directory + name);
  DatabaseThread(ts()).sessionBuffer.clear();

  // A forced flush of nothing opens nothing.
  FlushSessionBuffer_E(ts(), ts(), true);
  ASSERT_FALSE(ts().errorFlag) << context->TakeError();
  for (uint32_t i = 0; i < 500; i++) {
    AddToSessionBuffer_E(ts(), 1000 + i, 2 + i % 3, 7, 9001 + i % 3);
    ASSERT_FALSE(ts().errorFlag) << context->TakeError();
  }
  EXPECT_EQ(500u, DatabaseThread(ts()).sessionBuffer.size());
  for (const char* name : {"9001", "9002", "9003"}) EXPECT_FALSE(fs::exists(directory + name));

  AddToSessionBuffer_E(ts(), 1500, 4, 8, 9003);
  ASSERT_FALSE(ts().errorFlag) << context->TakeError();
  EXPECT_TRUE(DatabaseThread(ts()).sessionBuffer.empty());
  std::map<std::string, SessionFile> files = SessionFiles(Database());
  size_t total = 0;
  for (const char* name : {"9001", "9002", "9003"}) {
    const SessionFile& file = files[name];
    EXPECT_EQ(1, file.members) << name;
    // In the order counted.
    EXPECT_TRUE(std::is_sorted(file.records.begin(), file.records.end())) << name;
    total += file.records.size();
  }
  EXPECT_EQ(501u, total);
  EXPECT_EQ((Record{1500, 4, 8}), files["9003"].records.back());

  // A second flush into the same file adds a member; read back through the
  // program's reader the file is one sequence.
  AddToSessionBuffer_E(ts(), 2000, 5, 9, 9001);
  FlushSessionBuffer_E(ts(), ts(), true);
  ASSERT_FALSE(ts().errorFlag) << context->TakeError();
  EXPECT_EQ(2, DecodeSessionFile(directory + "9001").members);
  std::vector<RawSessionRecord> read;
  EXPECT_TRUE(ReadRawSessionFile_E(ts(), 9001, 0, [&read](const RawSessionRecord& r) {
    read.push_back(r);
    return true;
  }));
  ASSERT_EQ(168u, read.size());
  EXPECT_EQ(2000, read.back().time);
  EXPECT_EQ(5u, read.back().visitor);

  // Without the directory the flush fails naming the file; the records stay.
  fs::remove_all(directory);
  AddToSessionBuffer_E(ts(), 3000, 2, 7, 9002);
  FlushSessionBuffer_E(ts(), ts(), true);
  std::string error = context->TakeError();
  EXPECT_NE(std::string::npos, error.find("RawSessionData/9002")) << error;
  EXPECT_EQ(1u, DatabaseThread(ts()).sessionBuffer.size());
  DatabaseThread(ts()).sessionBuffer.clear();
}

}  // namespace
