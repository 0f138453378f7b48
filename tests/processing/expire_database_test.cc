// Expiring old data from a built database: afterwards it holds exactly what a
// database built from the lines after the cut-off holds, and a kill at any
// file operation leaves it as before or as after.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "database/database_directory.h"
#include "database/database_thread_state.h"
#include "database/expire_database.h"
#include "database/itemnums.h"
#include "database/write_database.h"
#include "processing/database_contents.h"
#include "processing/read_log_fixture.h"
#include "runtime/well_known_fields.h"
#include "support/session_files.h"
#include "report/connect_database.h"
#include "runtime/date_convert.h"
#include "runtime/integer_lists.h"
#include "runtime/pi_lock_file.h"

namespace {

namespace fs = std::filesystem;

// Every group holds the date/time field (unless the second group is given);
// the date/time field keeps levels down to days, or every level down to
// seconds. Visitors are counted by host.
std::string Structure(bool days,
                      const char* secondGroup = "hostname date/time \"server response\"") {
  return VisitorDatabaseFields(days ? 3 : 0) +
         "cross_reference_groups\n"
         "  date/time page xref_group_end\n"
         "  " +
         secondGroup +
         " xref_group_end\n"
         "xref_groups_end\n" +
         kVisitorIdFromHost + "num_database_segments 3\n";
}

// One line: day of March 2024 and second of that day.
std::string DatedLine(int day, int second, const std::string& page, int size,
                      const std::string& host) {
  char date[40];
  std::snprintf(date, sizeof date, "%02d/Mar/2024:%02d:%02d:%02d", day, second / 3600,
                second / 60 % 60, second % 60);
  return host + " - - [" + date + " +0000] \"GET " + page + " HTTP/1.0\" " +
         (size % 7 == 0 ? "404 " : "200 ") + std::to_string(size);
}

struct DatedLog {
  std::string all;
  std::string fromCutoff;  // the lines at or after 15/Mar/2024 00:00:00
};

// Lines over 28 days, several per day at spread times, with lines right at
// midnight of the cut-off day and one second before it. Visitors (hosts)
// come back on several days.
DatedLog MakeDatedLog() {
  DatedLog log;
  for (int i = 0; i < 900; i++) {
    int day = 1 + i % 28;
    int second = (i * 7919) % 86400;
    if (i == 14 * 3) second = 0;          // 15/Mar 00:00:00
    if (i == 13 * 3 + 1) second = 86399;  // 14/Mar 23:59:59
    std::string line = DatedLine(
                           day, second,
                           "/d" + std::to_string(i % 4) + "/p" + std::to_string(i % 13) + ".html",
                           i % 997,
                           "10.1." + std::to_string(i % 5) + "." + std::to_string(i % 11)) +
                       "\n";
    log.all += line;
    if (day >= 15) log.fromCutoff += line;
  }
  return log;
}

class ExpireTest : public ReadLogTest {
 protected:
  // Connects to the database of the current run, as the program does before
  // an action.
  void Connect() {
    ConnectToDatabase_E(ts());
    ASSERT_FALSE(ts().errorFlag) << context->TakeError();
  }

  // The committed contents of both groups, read by a new process state.
  std::vector<std::map<std::string, Counters>> Contents(const std::string& extra) {
    Reopen(extra, false);
    Connect();
    return {GroupContents(ts(), 0), GroupContents(ts(), 1)};
  }

  // The texts of the page items listed right below the page root.
  std::vector<std::string> TopPages() {
    const long page = 1;
    DatabaseInfo& info = *globals().databaseInfo;
    const IntegerLists& lists = *info.subitems[page];
    std::vector<std::string> texts;
    IntegerListIterator at;
    for (long item = lists.FirstItem(info.rootItems[page], at); item > 0;
         item = lists.NextItem(at)) {
      texts.push_back(GetItemFromNum_E(ts(), page, static_cast<unsigned long>(item)));
    }
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  // Points this process state at the database in directory (the first
  // opening completes or discards what a killed run left there) and gives
  // its committed contents.
  std::vector<std::map<std::string, Counters>> ConnectedContents(const std::string& directory) {
    ReleaseDiskDatabaseAccess_E(ts());
    delete ts().databaseAccessLock;
    ts().databaseAccessLock = nullptr;
    CleanupDatabase_E(globals());
    globals().databaseInfo->databaseState.reset();
    DatabaseThread(ts()).hitBuffers.reset();
    config().database_directory = sstring(directory + "/");
    Connect();
    return {GroupContents(ts(), 0), GroupContents(ts(), 1)};
  }

  // Expires the current run's database; the error, empty on success.
  std::string Expire(const std::string& extra, const std::string& cutoff) {
    Reopen(extra + "expire_database_data \"" + cutoff + "\"\n", false);
    Connect();
    ExpireDatabaseData_E(ts());
    return context->TakeError();
  }
};

TEST_F(ExpireTest, LeavesWhatTheLinesFromTheCutOffOnWouldBuild) {
  DatedLog log = MakeDatedLog();
  for (bool days : {true, false}) {
    SCOPED_TRACE(days ? "days" : "seconds");
    const std::string structure = Structure(days);
    Configure(log.fromCutoff, structure, false);
    ASSERT_EQ("", Create());
    std::vector<std::map<std::string, Counters>> expected = Contents(structure);
    // The totals over both roots: the visitors of aggregated entries are
    // the union of their leaves' visitor lists.
    ASSERT_EQ(expected[0].begin()->first, " | /");
    EXPECT_EQ(expected[0].begin()->second.visitors, 55u);

    Configure(log.all, structure, false);
    ASSERT_EQ("", Create());
    std::vector<std::map<std::string, Counters>> before = Contents(structure);
    ASSERT_NE(before, expected);
    ASSERT_EQ("", Expire(structure, "15/Mar/2024 00:00:00"));
    EXPECT_EQ(Contents(structure), expected);
    // Pages of expired days only are no longer in the page hierarchy.
    EXPECT_EQ("", Expire(structure, "15/Mar/2024"));  // the same cut-off again
    EXPECT_EQ(Contents(structure), expected);
  }
}

TEST_F(ExpireTest, ExpiredItemsLeaveTheHierarchy) {
  // Day 1 has a page of its own; once day 1 has expired, its directory is
  // gone from the page hierarchy, and its items keep their numbers.
  const std::string structure = Structure(true);
  std::string log = DatedLine(1, 100, "/old/a.html", 10, "10.0.0.1") + "\n" +
                    DatedLine(2, 100, "/new/b.html", 20, "10.0.0.2") + "\n";
  Configure(log, structure, false);
  ASSERT_EQ("", Create());
  Reopen(structure, false);
  Connect();
  const long page = 1;
  unsigned long old = GetNumFromItem_E(ts(), page, "/old/");
  ASSERT_EQ(TopPages(), (std::vector<std::string>{"/new/", "/old/"}));
  ASSERT_EQ("", Expire(structure, "02/Mar/2024"));
  Reopen(structure, false);
  Connect();
  EXPECT_EQ(TopPages(), (std::vector<std::string>{"/new/"}));
  EXPECT_EQ(GetNumFromItem_E(ts(), page, "/old/"), old);
  std::vector<std::map<std::string, Counters>> after = Contents(structure);
  for (const auto& [key, counters] : after[0]) {
    EXPECT_EQ(key.find("/old/"), std::string::npos) << key;
  }
}

TEST_F(ExpireTest, RefusalsChangeNothing) {
  const std::string structure = Structure(true);
  Configure(MakeDatedLog().all, structure, false);
  ASSERT_EQ("", Create());
  std::vector<std::map<std::string, Counters>> before = Contents(structure);
  struct Case {
    std::string extra;
    std::string cutoff;
    std::string message;
  };
  const Case kCases[] = {
      {structure, "1/Mar/2024", "The value \"1/Mar/2024\" of the option expire_database_data"},
      {structure, "31/Feb/2024", "The value \"31/Feb/2024\""},
      {structure, "15/Mar/2024 24:00:00", "The value \"15/Mar/2024 24:00:00\""},
      {structure, "ten", "The value \"ten\""},
      {structure, "-3", "The value \"-3\""},
  };
  for (const Case& k : kCases) {
    std::string error = Expire(k.extra, k.cutoff);
    EXPECT_EQ(error.rfind(k.message, 0), 0u) << error;
    EXPECT_EQ(Contents(structure), before) << k.cutoff;
  }
  // A database with a group that lacks the date/time field.
  const std::string noDate = Structure(true, "hostname \"server response\"");
  Configure(MakeDatedLog().all, noDate, false);
  ASSERT_EQ("", Create());
  before = Contents(noDate);
  std::string error = Expire(noDate, "15/Mar/2024");
  EXPECT_EQ(error.rfind("Data cannot be expired from this database", 0), 0u) << error;
  EXPECT_EQ(Contents(noDate), before);
}

// A kill at every file operation of an expiry: afterwards the database, as
// the next opening finds it, holds the totals before or after the expiry.
TEST_F(ExpireTest, AKillAtAnyFileOperationLeavesBeforeOrAfter) {
  const std::string structure = Structure(true);
  std::string log;
  for (int i = 0; i < 60; i++) {
    log += DatedLine(1 + i % 28, i * 1000, "/d" + std::to_string(i % 3) + "/p.html", i,
                     "10.0.0." + std::to_string(i % 4)) +
           "\n";
  }
  Configure(log, structure, false);
  ASSERT_EQ("", Create());
  const std::string built = dir.Join("built");
  fs::copy(run + "/db", built, fs::copy_options::recursive);
  Reopen(structure + "expire_database_data 15/Mar/2024\n", false);
  Connect();
  std::vector<std::map<std::string, Counters>> before = {GroupContents(ts(), 0),
                                                         GroupContents(ts(), 1)};
  ExpireDatabaseData_E(ts());
  ASSERT_FALSE(ts().errorFlag) << context->TakeError();
  std::vector<std::map<std::string, Counters>> after = ConnectedContents(run + "/db");
  ASSERT_NE(before, after);

  int sawBefore = 0, sawAfter = 0;
  bool finished = false;
  for (long n = 1; n < 2000 && !finished; n++) {
    // A copy of the built database for each kill, opened by this process
    // state; the child expires it, killed at file operation n.
    const std::string copy = dir.Join("kill" + std::to_string(n));
    fs::copy(built, copy, fs::copy_options::recursive);
    ConnectedContents(copy);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      databaseCrashCountdown = n;
      ExpireDatabaseData_E(ts());
      _exit(ts().errorFlag ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << n;
    std::vector<std::map<std::string, Counters>> now = ConnectedContents(copy);
    ASSERT_TRUE(now == before || now == after) << "killed at file operation " << n;
    (now == before ? sawBefore : sawAfter)++;
    finished = !killed;
    if (finished) {
      EXPECT_EQ(now, after);
    }
    fs::remove_all(copy);
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(sawBefore, 10);
  EXPECT_GT(sawAfter, 0);
}

TEST(ExpiryCutoff, Cases) {
  // 31 May 2024 15:00:00 UTC.
  int64_t now = 0;
  ASSERT_TRUE(DateTimeToTimeT("31/May/2024 15:00:00", now));
  struct Case {
    const char* text;
    bool valid;
    const char* cutoff;
  };
  const Case kCases[] = {
      {"30", true, "01/May/2024 00:00:00"},
      {"0", true, "31/May/2024 00:00:00"},
      {" 1 ", true, "30/May/2024 00:00:00"},
      {"12/Jan/2001 00:00:00", true, "12/Jan/2001 00:00:00"},
      {"12/Jan/2001", true, "12/Jan/2001 00:00:00"},
      {"12/Jan/2001:10:11:12", true, "12/Jan/2001 10:11:12"},
      {"29/Feb/2024", true, "29/Feb/2024 00:00:00"},
      {"99999999", true, "01/Jan/1970 00:00:00"},
      {"1/Jan/2001", false, ""},
      {"29/Feb/2023", false, ""},
      {"12/jan/2001", false, ""},
      {"12/Jan/1969", false, ""},
      {"12/Jan/2001 12:60:00", false, ""},
      {"12/Jan/2001 12:00", false, ""},
      {"", false, ""},
      {"3 days", false, ""},
      {"+3", false, ""},
  };
  for (const Case& k : kCases) {
    int64_t cutoff = -1;
    EXPECT_EQ(ExpiryCutoff(sstring(k.text), now, cutoff), k.valid) << k.text;
    if (!k.valid) continue;
    char text[kDateTimeTextLength + 1];
    FormatDateTime(cutoff, text);
    EXPECT_STREQ(text, k.cutoff) << k.text;
  }
}

TEST(DateTimeItemExpired, AUnitExpiresWhenItHasEndedByTheCutOff) {
  int64_t cutoff = 0;
  ASSERT_TRUE(DateTimeToTimeT("01/May/2024 00:00:00", cutoff));
  struct Case {
    const char* item;
    bool expired;
  };
  const Case kCases[] = {
      {"30/Apr/2024 23:59:59", true},
      {"01/May/2024 00:00:00", false},  // its second ends after the cut-off
      {"30/Apr/2024 __:__:__", true},
      {"01/May/2024 __:__:__", false},
      {"30/Apr/2024 23:__:__", true},
      {"__/Apr/2024 __:__:__", true},
      {"__/May/2024 __:__:__", false},
      {"__/___/2024 __:__:__", false},
      {"__/___/2023 __:__:__", true},
      {"{corrupt}", true},
      {"", true},
  };
  for (const Case& k : kCases) EXPECT_EQ(DateTimeItemExpired(k.item, cutoff), k.expired) << k.item;
}

}  // namespace

// Expiry deletes the raw session files of the expired days and keeps the
// others whole.
TEST_F(ExpireTest, RemovesTheRawSessionFilesOfExpiredDays) {
  const std::string structure = Structure(true) + "track_session_information true\n";
  Configure(MakeDatedLog().all, structure, false);
  ASSERT_EQ("", Create());
  const std::string database = run + "/db";
  std::map<std::string, SessionFile> files = SessionFiles(database);
  ASSERT_EQ(28u, files.size());
  ASSERT_EQ("", Expire(structure, "15/Mar/2024 00:00:00"));
  std::map<std::string, SessionFile> kept = SessionFiles(database);
  EXPECT_EQ(14u, kept.size());
  for (const auto& [name, file] : kept) {
    std::string day = GetItemFromNum_E(ts(), globals().fieldNums->dateTimeDBFieldNum,
                                       std::stoul(name));
    EXPECT_GE(day.substr(0, 2), "15") << day;
    EXPECT_EQ(files[name].records, file.records) << day;
  }
}
