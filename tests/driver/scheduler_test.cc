/*
 * Checks the scheduler from matching an entry against a minute, through the schedule file and the
 * edit form, up to starting programs. The first test calls the matching function alone; the others
 * use a fixture that gives them a temporary data directory, a clock read from a file and a shell
 * script in place of the real program. The entry list is shared state, so the tests take the
 * schedule lock before they look at it or change it. A run test saves its entries, sets the clock,
 * calls the scheduler and then compares the script's record and the task log with what should have
 * started.
 */
#include "driver/scheduler.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/init.h"
#include "runtime/config_struct.h"
#include "runtime/globals_struct.h"
#include "runtime/page_buffer.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "support/installation.h"
#include "support/test_context.h"

namespace {

namespace fs = std::filesystem;

// The local time of the given minute (month 1 to 12), weekday filled in.
struct tm LocalMinute(int year, int month, int day, int hour, int minute) {
  // Out-of-range days are allowed, because mktime carries them over: day 366 of January 2024 comes
  // out as 31 December 2024. The 30 February loop relies on this to walk through a year.
  struct tm parts {};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  // A negative value lets mktime work out whether summer time applies. With the 0 left by the
  // initializer, a summer minute would come out an hour off in zones that have summer time.
  parts.tm_isdst = -1;
  time_t when = mktime(&parts);
  struct tm out {};
  localtime_r(&when, &out);
  return out;
}

// Gives seconds since the epoch for a local wall-clock minute, so a clock set from it reads 10:15
// in whatever time zone the tests run.
int64_t LocalSeconds(int year, int month, int day, int hour, int minute) {
  struct tm parts = LocalMinute(year, month, day, hour, minute);
  return static_cast<int64_t>(mktime(&parts));
}

// A field of -1 is open and fits any value. Weekdays count from 1 for Sunday to 7 for Saturday,
// and the parameters come in the order in which the schedule file stores them. Profile and action
// keep their defaults.
ScheduledItem Entry(int month, int weekday, int monthDay, int hour, int minute) {
  ScheduledItem item;
  item.month = month;
  item.weekday = weekday;
  item.monthDay = monthDay;
  item.hour = hour;
  item.minute = minute;
  return item;
}

// Every field that is set must match, and an untouched entry means 00:00 each day. Weekday numbers
// are one above tm_wday: Saturday is tm_wday 6 and must fit 7, while Sunday is 0 and must fit 1,
// which is why both ends of the week are tried.
TEST(ScheduleDue, EntriesAgainstMinutes) {
  struct Case {
    const char* what;
    ScheduledItem item;
    struct tm now;
    bool due;
  };
  // 2 March 2024 was a Saturday, 3 March a Sunday, 4 March a Monday.
  const Case kCases[] = {
      {"all open", Entry(-1, -1, -1, -1, -1), LocalMinute(2024, 7, 19, 13, 47), true},
      {"all open", Entry(-1, -1, -1, -1, -1), LocalMinute(2025, 1, 1, 0, 0), true},
      {"default at 00:00", ScheduledItem(), LocalMinute(2024, 3, 4, 0, 0), true},
      {"default at 00:01", ScheduledItem(), LocalMinute(2024, 3, 4, 0, 1), false},
      {"default at 12:00", ScheduledItem(), LocalMinute(2024, 3, 4, 12, 0), false},
      {"weekday 1 on Sunday", Entry(-1, 1, -1, -1, -1), LocalMinute(2024, 3, 3, 9, 0), true},
      {"weekday 1 on Monday", Entry(-1, 1, -1, -1, -1), LocalMinute(2024, 3, 4, 9, 0), false},
      {"weekday 1 on Saturday", Entry(-1, 1, -1, -1, -1), LocalMinute(2024, 3, 2, 9, 0), false},
      {"weekday 7 on Saturday", Entry(-1, 7, -1, -1, -1), LocalMinute(2024, 3, 2, 9, 0), true},
      {"weekday 7 on Sunday", Entry(-1, 7, -1, -1, -1), LocalMinute(2024, 3, 3, 9, 0), false},
      {"1st of the month 06:30", Entry(-1, -1, 1, 6, 30), LocalMinute(2024, 5, 1, 6, 30), true},
      {"1st of the month 06:30", Entry(-1, -1, 1, 6, 30), LocalMinute(2024, 5, 2, 6, 30), false},
      {"December only", Entry(12, -1, -1, 6, 30), LocalMinute(2024, 11, 1, 6, 30), false},
      {"December only", Entry(12, -1, -1, 6, 30), LocalMinute(2024, 12, 1, 6, 30), true},
      // Day and weekday must both fit: 3 March 2024 is a Sunday.
      {"Sunday the 3rd", Entry(-1, 1, 3, -1, 0), LocalMinute(2024, 3, 3, 5, 0), true},
      {"Monday the 3rd", Entry(-1, 2, 3, -1, 0), LocalMinute(2024, 3, 3, 5, 0), false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.due, IsScheduledItemDue(c.item, c.now)) << c.what;
  }

  // 30 February: never, in a leap year or not.
  const ScheduledItem february30 = Entry(2, -1, 30, 0, 0);
  // Hour and minute are 0 on both sides, so the date alone can rule the entry out. Days 0 to 365
  // cover the whole leap year; in 2025 the last step is already 1 January 2026.
  for (int year : {2024, 2025}) {
    for (int day = 0; day < 366; day++) {
      struct tm now = LocalMinute(year, 1, 1 + day, 0, 0);
      EXPECT_FALSE(IsScheduledItemDue(february30, now)) << year << " day " << day;
    }
  }
}

// A process state with its data directory, as a run has it.
class ScheduleFixture : public ::testing::Test {
 protected:
  ScheduleFixture() {
    // The data directory has to be set before Init_E runs. A failed start is reported with EXPECT
    // because the ASSERT macros return from the function, which a constructor does not permit.
    UseTestDataDirectory(ts(), Data(""));
    Init_E(ts());
    EXPECT_FALSE(ts().errorFlag) << context_.TakeError();
    fs::create_directories(Data("Configs"));
  }
  ~ScheduleFixture() override {
    // The environment belongs to the process, not to the fixture object, so the variable would
    // otherwise still name this test's clock file when the next test starts.
    unsetenv("VENDRIX_TEST_CLOCK_FILE");
    SetScheduledProgram("");
  }

  ThreadStruct& ts() { return context_.ts(); }
  std::string Data(const std::string& name) const { return dir_.Join("VedEduvevuzAzav/" + name); }

  // Reloads the list and gives its file lines (errors taken into error).
  std::vector<std::string> Reload(std::string* error = nullptr) {
    // Held until the return, so that the list cannot be reloaded by another thread while its entry
    // pointers are followed.
    MutexLockHolder hold(ts(), ScheduleLock());
    ReloadScheduleIfChanged_E(ts());
    std::string message = context_.TakeError();
    // A caller that passes no string expects a clean reload, so an error then fails the test
    // instead of going unnoticed.
    if (error) *error = message;
    else EXPECT_EQ("", message);
    std::vector<std::string> lines;
    for (const ScheduledItem* item : ScheduledActions()) {
      lines.push_back(ScheduleFileLine(*item).str());
    }
    return lines;
  }

  // Replaces the list by items and writes it.
  void Save(const std::vector<ScheduledItem>& items) {
    MutexLockHolder hold(ts(), ScheduleLock());
    ReloadScheduleIfChanged_E(ts());
    // The list holds plain pointers and owns the entries: clearing it alone would leak them. The
    // new ones are copies on the heap, so the caller's items stay independent of the list.
    for (ScheduledItem* old : ScheduledActions()) delete old;
    ScheduledActions().clear();
    for (const ScheduledItem& item : items) ScheduledActions().push_back(new ScheduledItem(item));
    WriteSchedule_E(ts());
    EXPECT_EQ("", context_.TakeError());
  }

  // The time is passed as decimal seconds in a file that the environment variable names. Each call
  // overwrites the same file, so a test moves time forward by calling it again.
  void SetClock(int64_t seconds) {
    WriteTestFile(dir_.Join("clock"), std::to_string(seconds) + "\n");
    setenv("VENDRIX_TEST_CLOCK_FILE", dir_.Join("clock").c_str(), 1);
  }

  // The task-log lines of an event.
  std::vector<std::string> TaskLines(const std::string& event) const {
    std::vector<std::string> found;
    std::istringstream in(fs::exists(Data("TaskLog")) ? ReadTestFile(Data("TaskLog")) : "");
    for (std::string line; std::getline(in, line);) {
      // The tabs on both sides make the event match as a whole field, so a line that merely
      // mentions the word elsewhere is not counted.
      if (line.find("\t" + event + "\t") != std::string::npos) found.push_back(line);
    }
    return found;
  }

  // A stand-in for the program: records its arguments, one run a line, and
  // exits with status 3 for a profile whose name begins with "fail". With
  // holdFile it first records "start" and waits until that file exists.
  void UseRecordingProgram(const std::string& holdFile = "") {
    std::string script = "#!/bin/sh\n";
    if (!holdFile.empty()) {
      // The second argument is the profile, since the program is called with "-rfcf" and the
      // profile first. This line is written before the wait, so a test can see that a run has
      // begun while it is still held.
      script += "echo \"start $2\" >> '" + dir_.Join("calls") + "'\n";
      script += "while [ ! -e '" + holdFile + "' ]; do sleep 0.05; done\n";
    }
    // printf repeats its format for each argument, so every argument ends in a bar. A profile with
    // spaces that had been split up would show as several pieces.
    script += "printf '%s|' \"$@\" >> '" + dir_.Join("calls") + "'\n";
    script += "echo >> '" + dir_.Join("calls") + "'\n";
    // Comes after the recording, so a failing run still appears in the calls. Other profiles fall
    // through the case and exit with 0.
    script += "case \"$2\" in fail*) exit 3;; esac\n";
    WriteTestFile(dir_.Join("program"), script);
    // The script is started by its path and needs the execute bit for that.
    chmod(dir_.Join("program").c_str(), 0755);
    SetScheduledProgram(dir_.Join("program"));
  }
  std::string Calls() const {
    return fs::exists(dir_.Join("calls")) ? ReadTestFile(dir_.Join("calls")) : "";
  }

  // Declared before the context and therefore destroyed after it, so the directory object outlives
  // the state that uses its paths.
  ScopedTempDir dir_;
  TestContext context_;
};

TEST_F(ScheduleFixture, FileLinesReadBackUnchanged) {
  EXPECT_EQ(std::vector<std::string>{}, Reload());  // no file: an empty list

  ScheduledItem plain;
  // The order in a line is profile, action, month, weekday, day of the month, hour, minute and
  // fold state. An open field is written as a star, a set one as its number.
  EXPECT_EQ("scheduled \"*\" \"update_database\" * * * 0 0 \"collapsed\"\n",
            ScheduleFileLine(plain).str());

  std::string everyByte;
  // Starts at 1, leaving out the zero byte. The counter is an int because a char could not count
  // up to 256 and the loop would not end.
  for (int c = 1; c < 256; c++) everyByte += static_cast<char>(c);
  const std::vector<std::string> kTexts = {"my p; $(touch x)", "pattern:we\"b*",
                                           "a#b %41 &123; 'q'\ttab", "line\r\nbreak", everyByte};
  std::vector<ScheduledItem> items;
  for (const std::string& text : kTexts) {
    ScheduledItem item = Entry(3, 7, 31, 23, 59);
    item.profile = text;
    item.action = "expire_database";
    item.expanded = 1;
    items.push_back(item);
  }
  Save(items);

  MutexLockHolder hold(ts(), ScheduleLock());
  ReloadScheduleIfChanged_E(ts());
  EXPECT_EQ("", context_.TakeError());
  // Stops the test on a wrong count, as the loop below would otherwise index past the end of the
  // list.
  ASSERT_EQ(kTexts.size(), ScheduledActions().size());
  for (size_t i = 0; i < kTexts.size(); i++) {
    const ScheduledItem& read = *ScheduledActions()[i];
    EXPECT_EQ(kTexts[i], read.profile.str()) << i;
    EXPECT_TRUE(read.SameTaskAs(items[i])) << i;
    EXPECT_EQ(1, read.expanded) << i;
  }
  // One line per entry: no text breaks its line.
  std::string file = ReadTestFile(Data("schedule"));
  // Two of the texts contain a newline of their own; if one were written raw, the count would
  // exceed the five entries.
  EXPECT_EQ(kTexts.size(), static_cast<size_t>(std::count(file.begin(), file.end(), '\n')));
}

TEST_F(ScheduleFixture, FaultyEntriesAreLeftOutAndNamed) {
  struct Case {
    const char* text;
    std::vector<std::string> loaded;  // profiles of the entries that load
    std::string message;              // part of the error ("" none)
  };
  // A bad field costs only its own entry: the "x" as hour drops "b", and "c" after it still loads,
  // with its words unquoted. An open quote ends with its line, so it does not swallow the entry
  // below. An empty file is a valid empty list without an error.
  const Case kCases[] = {
      {"scheduled \"a\" \"update_database\" * * * 0 0 \"collapsed\"\n"
       "scheduled \"b\" \"update_database\" * * * x 0 \"collapsed\"\n"
       "# a comment line\n"
       "scheduled c update_database 1 +2 3 4 -1 collapsed\n",
       {"a", "c"},
       "Line 2 of the schedule file"},
      {"scheduled \"a\" \"update_database\" * * * 0 0 \"collapsed\"\n"
       "scheduled \"b\" \"update_database\" * * *\n",
       {"a"},
       "ended in the middle of the scheduled task that starts on line 2"},
      {"scheduled \"a\" \"update_database\" * * * 0 0 \"collapsed\"\n"
       "scheduled \"b\n"
       "scheduled \"c\" \"update_database\" * * * 0 0 \"collapsed\"\n",
       {"a", "c"},
       "Unterminated quote"},
      {"", {}, ""},
  };
  for (const Case& c : kCases) {
    WriteTestFile(Data("schedule.tmp"), c.text);
    // The rename puts the finished file in place in one step, so a reload cannot find it half
    // written.
    fs::rename(Data("schedule.tmp"), Data("schedule"));
    std::string error;
    std::vector<std::string> lines = Reload(&error);
    std::vector<std::string> profiles;
    {
      MutexLockHolder hold(ts(), ScheduleLock());
      for (const ScheduledItem* item : ScheduledActions()) profiles.push_back(item->profile.str());
    }
    EXPECT_EQ(c.loaded, profiles) << c.text;
    if (c.message.empty()) {
      EXPECT_EQ("", error) << c.text;
    } else {
      EXPECT_NE(std::string::npos, error.find(c.message)) << c.text << "\n" << error;
      // The message must also give the full path of the schedule file, so the reader knows which
      // file to correct.
      EXPECT_NE(std::string::npos, error.find(Data("schedule"))) << error;
    }
  }
  // The hand-written entry: "+2" is 2, "-1" stands for any.
  WriteTestFile(Data("schedule.tmp"), "scheduled c update_database 1 +2 3 4 -1 expanded\n");
  fs::rename(Data("schedule.tmp"), Data("schedule"));
  EXPECT_EQ(std::vector<std::string>{"scheduled \"c\" \"update_database\" 1 2 3 4 * "
                                     "\"expanded\"\n"},
            Reload());
}

// Form labels are turned back into numbers, such as "every Saturday" into 7 and "07" into 7. The
// fields arrive one by one, and the profile menu comes before the pattern box: choosing the
// pattern label first makes the box's text count, while after "web1" the text "old*" changes
// nothing. An unknown action leaves the old one in place.
TEST_F(ScheduleFixture, SubmittedRowValuesBecomeTheEntry) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> fields;  // in the order submitted
    std::string line;                                         // the entry's file line afterwards
  };
  // Every case starts from an entry on day 5 at 01:02, profile "p",
  // update_database.
  const Case kCases[] = {
      {{{"month", "March"},
        {"weekday", "every Saturday"},
        {"monthday", "day 31 of the month"},
        {"hour", "07"},
        {"minute", "30"}},
       "\"p\" \"update_database\" 3 7 31 7 30"},
      {{{"month", "any month"},
        {"weekday", "any day"},
        {"monthday", "any day"},
        {"hour", "*"},
        {"minute", "*"}},
       "\"p\" \"update_database\" * * * * *"},
      // No label matches: month and weekday become "any", the day stays; an
      // hour or minute out of range stays.
      {{{"month", "Marchember"},
        {"weekday", "every Funday"},
        {"monthday", "day 32 of the month"},
        {"hour", "24"},
        {"minute", "60"}},
       "\"p\" \"update_database\" * * 5 1 2"},
      {{{"configname", "all configurations"},
        {"configpattern", ""},
        {"configmode", "Build Database"}},
       "\"*\" \"create_database\" * * 5 1 2"},
      {{{"configname", "configurations matching pattern:"},
        {"configpattern", "we\"b*"},
        {"configmode", "Convert 6.0/6.1 Database"}},
       "\"pattern:we%22b*\" \"convert_61_database\" * * 5 1 2"},
      // A profile chosen in the menu wins over the text left in the pattern box.
      {{{"configname", "web1"}, {"configpattern", "old*"}, {"configmode", "no such action"}},
       "\"web1\" \"update_database\" * * 5 1 2"},
  };
  for (const Case& c : kCases) {
    ScheduledItem item = Entry(-1, -1, 5, 1, 2);
    item.profile = "p";
    for (const auto& [param, value] : c.fields) item.SetTreeVariable_E(ts(), param, value, -1);
    EXPECT_EQ("", context_.TakeError());
    EXPECT_EQ("scheduled " + c.line + " \"collapsed\"\n", ScheduleFileLine(item).str());
  }
}

TEST_F(ScheduleFixture, ClosedAndOpenRows) {
  // Renders one row into a string by pointing the global capture buffer at a local one. The
  // pointer must be cleared before the lambda returns, because the buffer dies with it. The cast
  // is sound as the entries passed in are not themselves const. The 4 is the row number that ends
  // up in the form's field names.
  auto row = [&](const ScheduledItem& item) {
    PageBuffer out(ts(), 100);
    context_.globals().capturePageBuffer = &out;
    const_cast<ScheduledItem&>(item).AddAnnotation_E(ts(), "scheduledaction", 4);
    context_.globals().capturePageBuffer = nullptr;
    EXPECT_EQ("", context_.TakeError());
    return std::string(out.GetString());
  };
  ScheduledItem daily;
  EXPECT_EQ("</td><td>\n at 00:00<br>Update database for all configurations, in order\n",
            row(daily));
  ScheduledItem monthly = Entry(-1, -1, 1, 6, 30);
  monthly.profile = "<b>&";
  monthly.action = "create_database";
  EXPECT_EQ(
      "</td><td>\nday 1 of the month;  at 06:30<br>Build database for configuration "
      "\"&lt;b&gt;&amp;\"\n",
      row(monthly));
  ScheduledItem weekly = Entry(12, 2, -1, -1, 5);
  weekly.profile = "pattern:web*";
  // Not a known action, so it has to appear literally, braces included, instead of being replaced
  // by some text.
  weekly.action = "{ERROR_READ_FILE}";
  EXPECT_EQ("</td><td>\nDecember; every Monday;  at *\n:05<br>{ERROR_READ_FILE}\n", row(weekly));

  // The open row offers every value and marks the entry's own.
  WriteTestFile(Data("Configs/web1"), "");
  // This flag switches the row from a sentence to a form. The stored "pattern:web*" is then split:
  // the menu selects the pattern label and the box holds just "web*".
  weekly.expanded = 1;
  weekly.action = "expire_database";
  const std::string open = row(weekly);
  for (const char* piece :
       {"<select name=treevar_scheduledaction_month_4>", "<option selected>\nDecember</option>",
        "<option selected>\nevery Monday</option>", "<option>\nday 31 of the month</option>",
        "<option selected>*\n</option>", "<option selected>\n05</option>", "<option>\n59</option>",
        "name=\"treevar_scheduledaction_configname_4\"",
        "<option selected>configurations matching pattern:", "<option>web1",
        "name=\"treevar_scheduledaction_configpattern_4\" value=\"web*\"",
        "<select name=treevar_scheduledaction_configmode_4>",
        "<option selected>Expire Database</options>"}) {
    EXPECT_NE(std::string::npos, open.find(piece)) << piece << "\n" << open;
  }
}

TEST_F(ScheduleFixture, DueEntriesStartOncePerMinuteInOrder) {
  UseRecordingProgram();
  // Created out of order on purpose: the pattern has to pick web1 and web2 and run them sorted by
  // name, while www and other do not fit "web*".
  for (const char* name : {"www", "web2", "web1", "other"}) {
    WriteTestFile(Data(std::string("Configs/") + name), "");
  }
  ScheduledItem single = Entry(-1, -1, -1, -1, -1);
  single.profile = "my p; $(touch x)";
  ScheduledItem pattern = Entry(-1, -1, -1, 10, -1);
  pattern.profile = "pattern:web*";
  pattern.action = "create_database";
  ScheduledItem failing = Entry(-1, -1, -1, -1, -1);
  failing.profile = "failing";
  ScheduledItem notDue = Entry(-1, -1, -1, 11, -1);
  notDue.profile = "later";
  // Expressions over 1000 bytes are refused: the entry runs nothing.
  ScheduledItem tooLong = Entry(-1, -1, -1, -1, -1);
  tooLong.profile = "pattern:" + sstring(std::string(1200, 'w'));
  Save({single, pattern, failing, notDue, tooLong});

  const int64_t tenFifteen = LocalSeconds(2024, 3, 3, 10, 15);
  SetClock(tenFifteen);
  // With true the call waits for the programs it starts, so their record can be read directly
  // afterwards without polling.
  RunScheduledTasks_E(ts(), true);
  EXPECT_EQ("", context_.TakeError());
  // 10:15:59 still belongs to the minute already handled; only 60 seconds more make a new one.
  SetClock(tenFifteen + 59);
  RunScheduledTasks_E(ts(), true);  // the same minute: nothing more
  EXPECT_EQ("", context_.TakeError());

  const std::string kTail = "|-v|0|-upb|f|-iso|scheduled|\n";
  const std::string once = "-rfcf|my p; $(touch x)|-cm|update_database" + kTail +
                           "-rfcf|web1|-cm|create_database" + kTail +
                           "-rfcf|web2|-cm|create_database" + kTail +
                           "-rfcf|failing|-cm|update_database" + kTail;
  EXPECT_EQ(once, Calls());
  // Had a shell expanded the profile "my p; $(touch x)", a file named x would have been left
  // behind.
  EXPECT_FALSE(fs::exists(dir_.Join("x")) || fs::exists(Data("x")));

  std::vector<std::string> runs = TaskLines("RUN_SCHEDULED_TASK");
  ASSERT_EQ(4u, runs.size());
  EXPECT_NE(std::string::npos,
            runs[0].find("\tupdate_database\t\"my p; $(touch x)\"\t-\t-\t-\t-\t"))
      << runs[0];
  // The log names the entry's own pattern, not the configuration that matched it.
  EXPECT_NE(std::string::npos, runs[1].find("\tcreate_database\tpattern:web*\t")) << runs[1];

  std::vector<std::string> errors = TaskLines("ERROR");
  // A program that fails is reported in the task log, with the entry and the exit status, and not
  // as an error of the calling thread, which was found empty above.
  ASSERT_EQ(1u, errors.size());
  EXPECT_NE(std::string::npos, errors[0].find("\tupdate_database\tfailing\t")) << errors[0];
  EXPECT_NE(std::string::npos, errors[0].find("exit status 3")) << errors[0];

  // The next minute starts them again, the failed ones included.
  SetClock(tenFifteen + 60);
  RunScheduledTasks_E(ts(), true);
  EXPECT_EQ("", context_.TakeError());
  EXPECT_EQ(once + once, Calls());
  EXPECT_EQ(8u, TaskLines("RUN_SCHEDULED_TASK").size());
  EXPECT_EQ(2u, TaskLines("ERROR").size());
}

TEST_F(ScheduleFixture, RunningEntryNeverStartsTwiceAlsoAcrossAReload) {
  const std::string release = dir_.Join("release");
  UseRecordingProgram(release);
  ScheduledItem held = Entry(-1, -1, -1, -1, -1);
  held.profile = "held";
  Save({held});

  // Takes the lock anew for each look and releases it on return, so that waiting for a run to end
  // does not itself block the list.
  auto anyRunning = [&] {
    MutexLockHolder hold(ts(), ScheduleLock());
    for (const ScheduledItem* item : ScheduledActions()) {
      if (item->IsRunning()) return true;
    }
    return false;
  };
  // Polls for up to 600 times 50 ms, about 30 seconds, and asks once more at the end for the
  // result. A condition must therefore stay true once it has been met.
  auto waitFor = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 600 && !done(); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  };
  auto starts = [&](const std::string& profile) {
    const std::string calls = Calls();
    size_t count = 0;
    // The newline in the search text keeps a profile from matching a longer name that begins with
    // it.
    for (size_t at = calls.find("start " + profile + "\n"); at != std::string::npos;
         at = calls.find("start " + profile + "\n", at + 1)) {
      count++;
    }
    return count;
  };

  int64_t minute = LocalSeconds(2024, 3, 3, 10, 15);
  SetClock(minute);
  // Must be false here: the program is held until the release file exists, and that is written
  // only further down, so a waiting call would not return.
  RunScheduledTasks_E(ts(), false);
  EXPECT_EQ("", context_.TakeError());
  ASSERT_TRUE(waitFor([&] { return starts("held") == 1; })) << Calls();

  // Covers 10:16, 10:17 and 10:18 while "held" is still running. The new file is put in before
  // 10:17, so "other" starts then, and at 10:18 both are running and nothing may start. The
  // reloaded entry for "held" has to be recognized as the one in progress.
  for (int i = 1; i <= 3; i++) {
    if (i == 2) {
      // The schedule is written anew, with one more entry: a new list.
      ScheduledItem other = held;
      other.profile = "other";
      WriteTestFile(Data("schedule.new"),
                    (ScheduleFileLine(held) + ScheduleFileLine(other)).str());
      fs::rename(Data("schedule.new"), Data("schedule"));
    }
    SetClock(minute += 60);
    RunScheduledTasks_E(ts(), false);
    EXPECT_EQ("", context_.TakeError());
  }
  // The start line is written by a separate process, so it is waited for before the counts are
  // compared.
  ASSERT_TRUE(waitFor([&] { return starts("other") == 1; })) << Calls();
  EXPECT_EQ(1u, starts("held")) << Calls();
  EXPECT_EQ(2u, TaskLines("RUN_SCHEDULED_TASK").size());  // held, then other
  EXPECT_TRUE(anyRunning());

  // Lets both held programs go on. The file stays, so later runs find it at once and finish
  // without a pause.
  WriteTestFile(release, "");
  // Both must have ended before the clock moves on, or the next minute would skip "held" once
  // more.
  ASSERT_TRUE(waitFor([&] { return !anyRunning(); })) << Calls();
  SetClock(minute += 60);
  RunScheduledTasks_E(ts(), false);
  EXPECT_EQ("", context_.TakeError());
  // Also waits for the end of the runs, so no program is still writing into the directory when the
  // fixture is taken down.
  ASSERT_TRUE(waitFor([&] { return starts("held") == 2 && !anyRunning(); })) << Calls();
}

}  // namespace
