// Dates and times on log entries: a date/time taken from the line and one
// derived from date and time fields, the date offset, and the hour of day,
// day of week, week and day of year and size range read from whole lines.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "runtime/config_struct.h"
#include "logformat/date_time_normalize.h"
#include "logformat/log_entry.h"
#include "logformat/log_test_profile.h"
#include "logformat/database_field_info.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/well_known_fields.h"
#include "support/test_context.h"

namespace {

// host, date/time, page, size and the five fields derived from them.
void DefineCombinedProfile(TestContext& c) {
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"host", "host", 1, 0},
                        {"date_time", "date/time", 2, 0},
                        {"page", "page", 3, 0},
                        {"size", "size", 4, 0},
                        {"hour of day", "flat", 0, 0, 1},
                        {"day of week", "flat", 0, 0, 1},
                        {"week of year", "integer", 0, 0, 1},
                        {"day of year", "integer", 0, 0, 1},
                        {"size range", "flat", 0, 0, 3}});
  GlobalsStruct& g = c.globals();
  g.fieldNums->dateTimeLogFieldNum = 1;
  g.fieldNums->sizeLogFieldNum = 3;
  g.fieldNums->hourOfDayLogFieldNum = 4;
  g.fieldNums->dayOfWeekLogFieldNum = 5;
  g.fieldNums->weekOfYearLogFieldNum = 6;
  g.fieldNums->dayOfYearLogFieldNum = 7;
  g.fieldNums->sizeRangeLogFieldNum = 8;
  g.dateTimeIsDerived = false;
  c.config().logDateFormatCode = DateFormatCodeFromText("dd/mmm/yyyy:hh:mm:ss");
  c.config().logTimeFormatCode = TimeFormatCodeFromText("dd/mmm/yyyy:hh:mm:ss");
  c.config().date_offset = "0";
}

struct Line {
  const char* text;
  const char* dateTime;
  const char* hour;
  const char* weekday;
  const char* week;
  const char* dayOfYear;
  const char* sizeRange;
};

TEST(LogEntryDates, TableOfLines) {
  TestContext c;
  DefineCombinedProfile(c);
  ThreadStruct& ts = c.ts();
  const Line kLines[] = {
      {"h 21/Apr/1998:08:12:45 /a 4294967296", "21/Apr/1998 08:12:45", "8:00 AM - 9:00 AM",
       "Tuesday", "15", "110", "more than 1G"},
      {"h 31/Dec/2000:23:59:59 /a 9", "31/Dec/2000 23:59:59", "11:00 PM - midnight", "Sunday",
       "52", "365", "0 - 10 bytes"},
      {"h 1/Jan/2000:00:00:00 /a -", "01/Jan/2000 00:00:00", "midnight - 1:00 AM", "Saturday", "0",
       "0", "0 - 10 bytes"},
      {"h 15/Jul/2024:12:30:00 /a 1073741824", "15/Jul/2024 12:30:00", "noon - 1:00 PM", "Monday",
       "28", "196", "more than 1G"},
      {"h 15/Jul/2024:12:30:00 /a 1048575", "15/Jul/2024 12:30:00", "noon - 1:00 PM", "Monday",
       "28", "196", "100k - 1M"},
  };
  LogEntry entry(ts, "");
  for (const Line& line : kLines) {
    entry.Reset(ts, line.text);
    // The derived fields first: each fetches its source itself.
    EXPECT_STREQ(line.hour, entry.GetFieldByLogFieldNum_E(ts, 4)) << line.text;
    EXPECT_STREQ(line.weekday, entry.GetFieldByLogFieldNum_E(ts, 5)) << line.text;
    EXPECT_STREQ(line.week, entry.GetFieldByLogFieldNum_E(ts, 6)) << line.text;
    EXPECT_STREQ(line.dayOfYear, entry.GetFieldByLogFieldNum_E(ts, 7)) << line.text;
    EXPECT_STREQ(line.sizeRange, entry.GetFieldByLogFieldNum_E(ts, 8)) << line.text;
    EXPECT_STREQ(line.dateTime, entry.GetFieldByLogFieldNum_E(ts, 1)) << line.text;
    EXPECT_FALSE(entry.corruptDateTime) << line.text;
  }
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);

  entry.Reset(ts, "h 21/Apr/1998:8:12 /a 1024");
  EXPECT_STREQ("(corrupt date/time)", entry.GetFieldByLogFieldNum_E(ts, 4));
  EXPECT_STREQ("{corrupt}", entry.GetFieldByLogFieldNum_E(ts, 1));
  EXPECT_TRUE(entry.corruptDateTime);
  EXPECT_STREQ("1k - 10k", entry.GetFieldByLogFieldNum_E(ts, 8));
  // The mark belongs to the line.
  entry.Reset(ts, "h 21/Apr/1998:08:12:45 /a 1");
  EXPECT_STREQ("21/Apr/1998 08:12:45", entry.GetFieldByLogFieldNum_E(ts, 1));
  EXPECT_FALSE(entry.corruptDateTime);
  EXPECT_FALSE(ts.errorFlag);
}

// Lines read one after the other through one entry, each with the date/time
// text of the line before or a new one: each gets its own value, also when
// the profile's formats change between two lines with the same text.
TEST(LogEntryDates, RepeatedDateTimeTextsFollowTheFormats) {
  TestContext c;
  DefineCombinedProfile(c);
  ThreadStruct& ts = c.ts();
  const int commonLog = DateFormatCodeFromText("dd/mmm/yyyy:hh:mm:ss");
  const int numericMonth = DateFormatCodeFromText("mm/dd/yyyy:hh:mm:ss");
  const struct {
    const char* line;
    int code;
    const char* dateTime;
  } kLines[] = {
      {"h 21/Apr/1998:08:12:45 /a 1", commonLog, "21/Apr/1998 08:12:45"},
      {"h 21/Apr/1998:08:12:45 /a 1", commonLog, "21/Apr/1998 08:12:45"},
      {"h 21/Apr/1998:08:12:46 /a 1", commonLog, "21/Apr/1998 08:12:46"},
      {"h 99/Apr/1998:08:12:46 /a 1", commonLog, "{corrupt}"},
      {"h 21/Apr/1998:08:12:46 /a 1", commonLog, "21/Apr/1998 08:12:46"},
      {"h 04/21/1998:08:12:46 /a 1", commonLog, "{corrupt}"},
      {"h 04/21/1998:08:12:46 /a 1", numericMonth, "21/Apr/1998 08:12:46"},
      {"h 04/21/1998:08:12:46 /a 1", numericMonth, "21/Apr/1998 08:12:46"},
      {"h 04/21/1998:08:12:46 /a 1", commonLog, "{corrupt}"},
  };
  LogEntry entry(ts, "-");
  for (const auto& l : kLines) {
    SCOPED_TRACE(l.line);
    c.config().logDateFormatCode = l.code;
    c.config().logTimeFormatCode = l.code;
    entry.Reset(ts, l.line);
    EXPECT_STREQ(l.dateTime, entry.GetFieldByLogFieldNum_E(ts, 1));
    EXPECT_EQ(l.dateTime[0] == '{', entry.corruptDateTime);
  }
  EXPECT_FALSE(ts.errorFlag);
}

// Consecutive lines whose date/time texts differ in the seconds alone take
// the result of the line before with the new seconds: every other
// difference, and seconds that are no valid seconds, must still be read in
// full.
TEST(LogEntryDates, DateTimesDifferingInTheSecondsAlone) {
  TestContext c;
  DefineCombinedProfile(c);
  ThreadStruct& ts = c.ts();
  const int commonLog = DateFormatCodeFromText("dd/mmm/yyyy:hh:mm:ss");
  const int numericMonth = DateFormatCodeFromText("mm/dd/yyyy:hh:mm:ss");
  const struct {
    const char* dateTime;
    int code;
    const char* normalized;
    const char* hour;
  } kLines[] = {
      {"21/Apr/1998:08:12:45", commonLog, "21/Apr/1998 08:12:45", "8:00 AM - 9:00 AM"},
      {"21/Apr/1998:08:12:59", commonLog, "21/Apr/1998 08:12:59", "8:00 AM - 9:00 AM"},
      {"21/Apr/1998:08:12:59", commonLog, "21/Apr/1998 08:12:59", "8:00 AM - 9:00 AM"},
      {"21/Apr/1998:08:12:60", commonLog, "{corrupt}", "(corrupt date/time)"},
      {"21/Apr/1998:08:12:00", commonLog, "21/Apr/1998 08:12:00", "8:00 AM - 9:00 AM"},
      {"21/Apr/1998:08:12:0x", commonLog, "{corrupt}", "(corrupt date/time)"},
      {"21/Apr/1998:08:12:01", commonLog, "21/Apr/1998 08:12:01", "8:00 AM - 9:00 AM"},
      {"21/Apr/1998:08:13:01", commonLog, "21/Apr/1998 08:13:01", "8:00 AM - 9:00 AM"},
      {"21/Apr/1998:09:13:02", commonLog, "21/Apr/1998 09:13:02", "9:00 AM - 10:00 AM"},
      {"22/Apr/1998:09:13:03", commonLog, "22/Apr/1998 09:13:03", "9:00 AM - 10:00 AM"},
      {"31/Apr/1998:09:13:03", commonLog, "{corrupt}", "(corrupt date/time)"},
      // A one-digit hour: the seconds stand one place earlier.
      {"22/Apr/1998:9:13:04", commonLog, "22/Apr/1998 09:13:04", "9:00 AM - 10:00 AM"},
      {"22/Apr/1998:9:13:05", commonLog, "22/Apr/1998 09:13:05", "9:00 AM - 10:00 AM"},
      {"22/Apr/1998:9:13:7", commonLog, "{corrupt}", "(corrupt date/time)"},
      {"22/Apr/1998:9:13:06", commonLog, "22/Apr/1998 09:13:06", "9:00 AM - 10:00 AM"},
      {"22/Apr/1998:9:1306", commonLog, "{corrupt}", "(corrupt date/time)"},
      // Another format reads the same characters otherwise.
      {"04/21/1998:08:12:46", numericMonth, "21/Apr/1998 08:12:46", "8:00 AM - 9:00 AM"},
      {"04/21/1998:08:12:47", numericMonth, "21/Apr/1998 08:12:47", "8:00 AM - 9:00 AM"},
      {"04/21/1998:08:12:48", commonLog, "{corrupt}", "(corrupt date/time)"},
      {"04/21/1998:08:12:49", numericMonth, "21/Apr/1998 08:12:49", "8:00 AM - 9:00 AM"},
      {"04/31/1998:08:12:49", numericMonth, "{corrupt}", "(corrupt date/time)"},
  };
  LogEntry entry(ts, "-");
  for (const auto& l : kLines) {
    SCOPED_TRACE(l.dateTime);
    c.config().logDateFormatCode = l.code;
    c.config().logTimeFormatCode = l.code;
    entry.Reset(ts, std::string("h ") + l.dateTime + " /a 1");
    EXPECT_STREQ(l.hour, entry.GetFieldByLogFieldNum_E(ts, 4));
    EXPECT_STREQ(l.normalized, entry.GetFieldByLogFieldNum_E(ts, 1));
    // The length kept with the value, whether the value was remembered,
    // took new seconds or was read anew.
    EXPECT_EQ(std::string_view(l.normalized), entry.FieldView_E(ts, 1));
    EXPECT_EQ(l.normalized[0] == '{', entry.corruptDateTime);
  }
  EXPECT_FALSE(ts.errorFlag);
}

// Runs of lines whose date/time texts differ from the line before in the
// minutes and seconds take the result of the line before with the new
// ones; invalid minutes, and minutes that change with the hour, the date,
// the length or the format, must still be read in full.
TEST(LogEntryDates, DateTimesDifferingInTheMinutesAndSeconds) {
  TestContext c;
  DefineCombinedProfile(c);
  ThreadStruct& ts = c.ts();
  const int commonLog = DateFormatCodeFromText("dd/mmm/yyyy:hh:mm:ss");
  const int numericMonth = DateFormatCodeFromText("mm/dd/yyyy:hh:mm:ss");
  const struct {
    const char* dateTime;
    int code;
    const char* normalized;
    const char* hour;
    const char* weekday;
  } kLines[] = {
      {"21/Apr/1998:08:12:45", commonLog, "21/Apr/1998 08:12:45", "8:00 AM - 9:00 AM", "Tuesday"},
      {"21/Apr/1998:08:12:46", commonLog, "21/Apr/1998 08:12:46", "8:00 AM - 9:00 AM", "Tuesday"},
      {"21/Apr/1998:08:13:07", commonLog, "21/Apr/1998 08:13:07", "8:00 AM - 9:00 AM", "Tuesday"},
      {"21/Apr/1998:08:59:59", commonLog, "21/Apr/1998 08:59:59", "8:00 AM - 9:00 AM", "Tuesday"},
      {"21/Apr/1998:08:60:00", commonLog, "{corrupt}", "(corrupt date/time)", nullptr},
      {"21/Apr/1998:08:00:00", commonLog, "21/Apr/1998 08:00:00", "8:00 AM - 9:00 AM", "Tuesday"},
      {"21/Apr/1998:08:00:01", commonLog, "21/Apr/1998 08:00:01", "8:00 AM - 9:00 AM", "Tuesday"},
      {"21/Apr/1998:08:5x:01", commonLog, "{corrupt}", "(corrupt date/time)", nullptr},
      {"21/Apr/1998:08:02:02", commonLog, "21/Apr/1998 08:02:02", "8:00 AM - 9:00 AM", "Tuesday"},
      {"21/Apr/1998:08:02:03", commonLog, "21/Apr/1998 08:02:03", "8:00 AM - 9:00 AM", "Tuesday"},
      {"21/Apr/1998:08:0:03", commonLog, "{corrupt}", "(corrupt date/time)", nullptr},
      {"21/Apr/1998:08:03:04", commonLog, "21/Apr/1998 08:03:04", "8:00 AM - 9:00 AM", "Tuesday"},
      {"21/Apr/1998:08:03:05", commonLog, "21/Apr/1998 08:03:05", "8:00 AM - 9:00 AM", "Tuesday"},
      // The hour, the date or the separator differ as well.
      {"21/Apr/1998:09:04:05", commonLog, "21/Apr/1998 09:04:05", "9:00 AM - 10:00 AM", "Tuesday"},
      {"21/Apr/1998:09:04:06", commonLog, "21/Apr/1998 09:04:06", "9:00 AM - 10:00 AM", "Tuesday"},
      {"25/Apr/1998:09:05:06", commonLog, "25/Apr/1998 09:05:06", "9:00 AM - 10:00 AM",
       "Saturday"},
      {"25/Apr/1998:09:05:07", commonLog, "25/Apr/1998 09:05:07", "9:00 AM - 10:00 AM",
       "Saturday"},
      {"25/Apr/1998:09.06:07", commonLog, "{corrupt}", "(corrupt date/time)", nullptr},
      {"25/Apr/1998:09:06:08", commonLog, "25/Apr/1998 09:06:08", "9:00 AM - 10:00 AM",
       "Saturday"},
      {"25/Apr/1998:09:06:09", commonLog, "25/Apr/1998 09:06:09", "9:00 AM - 10:00 AM",
       "Saturday"},
      {"31/Apr/1998:09:07:09", commonLog, "{corrupt}", "(corrupt date/time)", nullptr},
      // A one-digit hour: the minutes stand one place earlier too.
      {"25/Apr/1998:9:07:10", commonLog, "25/Apr/1998 09:07:10", "9:00 AM - 10:00 AM", "Saturday"},
      {"25/Apr/1998:9:07:11", commonLog, "25/Apr/1998 09:07:11", "9:00 AM - 10:00 AM", "Saturday"},
      {"25/Apr/1998:9:48:12", commonLog, "25/Apr/1998 09:48:12", "9:00 AM - 10:00 AM", "Saturday"},
      {"25/Apr/1998:9:6:120", commonLog, "{corrupt}", "(corrupt date/time)", nullptr},
      // A zone kept after the seconds; a repeated text; a zone that changes
      // with the seconds; texts longer than 32 characters.
      {"25/Apr/1998:10:49:13-0700", commonLog, "25/Apr/1998 10:49:13-0700", "10:00 AM - 11:00 AM",
       "Saturday"},
      {"25/Apr/1998:10:49:14-0700", commonLog, "25/Apr/1998 10:49:14-0700", "10:00 AM - 11:00 AM",
       "Saturday"},
      {"25/Apr/1998:10:50:15-0700", commonLog, "25/Apr/1998 10:50:15-0700", "10:00 AM - 11:00 AM",
       "Saturday"},
      {"25/Apr/1998:10:50:15-0700", commonLog, "25/Apr/1998 10:50:15-0700", "10:00 AM - 11:00 AM",
       "Saturday"},
      {"25/Apr/1998:10:50:16-0800", commonLog, "25/Apr/1998 10:50:16-0800", "10:00 AM - 11:00 AM",
       "Saturday"},
      {"25/Apr/1998:10:50:17-0800", commonLog, "25/Apr/1998 10:50:17-0800", "10:00 AM - 11:00 AM",
       "Saturday"},
      {"25/Apr/1998:10:50:18-0800/and/a/longer/tail", commonLog,
       "25/Apr/1998 10:50:18-0800/and/a/longer/tail", "10:00 AM - 11:00 AM", "Saturday"},
      {"25/Apr/1998:10:50:19-0800/and/a/longer/tail", commonLog,
       "25/Apr/1998 10:50:19-0800/and/a/longer/tail", "10:00 AM - 11:00 AM", "Saturday"},
      {"25/Apr/1998:10:51:20-0800/and/a/longer/tail", commonLog,
       "25/Apr/1998 10:51:20-0800/and/a/longer/tail", "10:00 AM - 11:00 AM", "Saturday"},
      // Another format, and the same text read by another one.
      {"04/21/1998:08:12:46", numericMonth, "21/Apr/1998 08:12:46", "8:00 AM - 9:00 AM",
       "Tuesday"},
      {"04/21/1998:08:12:47", numericMonth, "21/Apr/1998 08:12:47", "8:00 AM - 9:00 AM",
       "Tuesday"},
      {"04/21/1998:08:33:48", numericMonth, "21/Apr/1998 08:33:48", "8:00 AM - 9:00 AM",
       "Tuesday"},
      {"04/21/1998:08:34:48", commonLog, "{corrupt}", "(corrupt date/time)", nullptr},
  };
  LogEntry entry(ts, "-");
  for (const auto& l : kLines) {
    SCOPED_TRACE(l.dateTime);
    c.config().logDateFormatCode = l.code;
    c.config().logTimeFormatCode = l.code;
    entry.Reset(ts, std::string("h ") + l.dateTime + " /a 1");
    EXPECT_STREQ(l.normalized, entry.GetFieldByLogFieldNum_E(ts, 1));
    EXPECT_EQ(std::string_view(l.normalized), entry.FieldView_E(ts, 1));
    EXPECT_STREQ(l.hour, entry.GetFieldByLogFieldNum_E(ts, 4));
    // (A corrupt date/time has a weekday of sorts.)
    if (l.weekday) {
      EXPECT_STREQ(l.weekday, entry.GetFieldByLogFieldNum_E(ts, 5));
    }
    EXPECT_EQ(l.normalized[0] == '{', entry.corruptDateTime);
  }
  EXPECT_FALSE(ts.errorFlag);
}

// A text that differs from the remembered one in a single digit of its
// minutes or seconds is taken with the new digit only when that digit is
// one: each of the four places, with the characters around and within the
// digits, a tens digit past 5, and bytes whose low bits look like a digit's.
// Each variant follows the remembered text and reads as it reads alone.
TEST(LogEntryDates, EachNewDigitOfTheMinutesAndSecondsIsChecked) {
  const std::string remembered = "21/Apr/1998:08:12:45";
  const size_t places[] = {15, 16, 18, 19};  // tens and ones of minutes, then seconds
  const char characters[] = {'/', '0', '5', '6', '9', ':', '?', '@', 'p', '\xb5', ' '};
  auto lineOf = [](const std::string& dateTime) { return "h " + dateTime + " /a 1"; };
  struct Variant {
    std::string dateTime;
    bool digit;
    std::string alone;
  };
  // Each variant alone first: another thread's reads on the way would
  // change what the run's thread remembers.
  std::vector<Variant> variants;
  for (const size_t at : places) {
    const bool tens = at == 15 || at == 18;
    for (const char c : characters) {
      Variant v{remembered, c >= '0' && c <= (tens ? '5' : '9'), ""};
      v.dateTime[at] = c;
      TestContext alone;
      DefineCombinedProfile(alone);
      LogEntry fresh(alone.ts(), lineOf(v.dateTime).c_str());
      v.alone = fresh.GetFieldByLogFieldNum_E(alone.ts(), 1);
      EXPECT_EQ(v.alone, v.digit ? "21/Apr/1998 " + v.dateTime.substr(12) : "{corrupt}")
          << v.dateTime;
      variants.push_back(v);
    }
  }
  TestContext run;
  DefineCombinedProfile(run);
  ThreadStruct& ts = run.ts();
  LogEntry entry(ts, "-");
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.dateTime);
    // Two texts differing in the seconds alone: the second notes where
    // they stand, which opens the road of new minutes and seconds.
    entry.Reset(ts, lineOf("21/Apr/1998:08:12:44"));
    EXPECT_STREQ("21/Apr/1998 08:12:44", entry.GetFieldByLogFieldNum_E(ts, 1));
    entry.Reset(ts, lineOf(remembered));
    EXPECT_STREQ("21/Apr/1998 08:12:45", entry.GetFieldByLogFieldNum_E(ts, 1));
    entry.Reset(ts, lineOf(v.dateTime));
    EXPECT_EQ(v.alone, entry.GetFieldByLogFieldNum_E(ts, 1));
    EXPECT_EQ(!v.digit, entry.corruptDateTime);
  }
  EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
}

// The date/time of each line of a run, read on one entry (which remembers
// the line before), must be what an entry of a fresh thread makes of the
// line alone. Texts that hold a "%" (also one that only decoding makes)
// are decoded before they are read, however closely they follow a
// remembered text; a changed format or default year is read anew.
TEST(LogEntryDates, RunOfLinesReadsAsEachLineAlone) {
  const int commonLog = DateFormatCodeFromText("dd/mmm/yyyy:hh:mm:ss");
  const int numericMonth = DateFormatCodeFromText("mm/dd/yyyy:hh:mm:ss");
  const struct {
    const char* dateTime;
    int code;
    const char* defaultYear;
  } kLines[] = {
      {"21/Apr/1998:08:12:45", commonLog, ""},
      {"21/Apr/1998:08:12:45", commonLog, ""},
      {"21/Apr/1998:08:12:46", commonLog, ""},
      {"21/Apr/1998:08:13:46", commonLog, ""},
      {"21/Apr/1998:08:13:47", commonLog, ""},
      {"21/Apr/1998:09:00:00", commonLog, ""},
      {"22/Apr/1998:09:00:00", commonLog, ""},
      {"22/May/1998:09:00:01", commonLog, ""},
      {"31/Dec/1998:23:59:59", commonLog, ""},
      {"01/Jan/1999:00:00:00", commonLog, ""},
      {"01/Jan/1999:00:00:01", commonLog, ""},
      {"01/Jan/1999:00:0a:01", commonLog, ""},
      {"01/Jan/1999:00:00:02", commonLog, ""},
      // With a zone kept after the seconds, and without again.
      {"01/Jan/1999:00:00:03-0700", commonLog, ""},
      {"01/Jan/1999:00:00:04-0700", commonLog, ""},
      {"01/Jan/1999:00:01:04-0800", commonLog, ""},
      {"01/Jan/1999:00:01:05", commonLog, ""},
      // A "%" that decodes, and one that decoding leaves in the text: the
      // lines after it equal that text but for the seconds, and hold a %xx.
      {"01/Jan/1999:00:01:05%2D0700", commonLog, ""},
      {"01/Jan/1999:00:01:06%2D0700", commonLog, ""},
      {"01/Jan/1999:00:01:07%2541", commonLog, ""},
      {"01/Jan/1999:00:01:08%2541", commonLog, ""},
      {"01/Jan/1999:00:01:08%41", commonLog, ""},
      {"01/Jan/1999:00:01:09%41", commonLog, ""},
      {"01/Jan/1999:00:01:10", commonLog, ""},
      // Quoted in the line, after a plain text of the same characters.
      {"\"01/Jan/1999:00:01:11\"", commonLog, ""},
      {"01/Jan/1999:00:01:12", commonLog, ""},
      {"\"01/Jan/1999:00:01:13\"", commonLog, ""},
      // The default year and the format changed between lines.
      {"01/Jan/1999:00:01:14", commonLog, "2002"},
      {"01/Jan/1999:00:01:15", commonLog, "2002"},
      {"01/Jan/1999:00:01:16", commonLog, "2003"},
      {"01/Jan/1999:00:01:17", commonLog, "a default year of some length"},
      {"01/Jan/1999:00:01:18", commonLog, "a default year of some length"},
      {"01/Jan/1999:00:01:19", commonLog, ""},
      {"01/02/1999:00:01:19", numericMonth, ""},
      {"01/02/1999:00:01:20", numericMonth, ""},
      {"01/02/1999:00:01:21", commonLog, ""},
      {"01/Feb/1999:00:01:22", commonLog, ""},
  };
  // Each line alone first: the thread remembers the last text it read, so
  // that the run must not be interrupted.
  struct Read {
    std::string dateTime;
    std::string hour;
    bool corrupt;
  };
  std::vector<Read> alone;
  auto lineOf = [](const char* dateTime) { return std::string("h ") + dateTime + " /a 1"; };
  auto profileFor = [](TestContext& c, int code, const char* defaultYear) {
    c.config().logDateFormatCode = code;
    c.config().logTimeFormatCode = code;
    c.config().default_log_date_year = defaultYear;
  };
  for (const auto& l : kLines) {
    TestContext c;
    DefineCombinedProfile(c);
    profileFor(c, l.code, l.defaultYear);
    LogEntry fresh(c.ts(), lineOf(l.dateTime).c_str());
    const std::string dateTime = fresh.GetFieldByLogFieldNum_E(c.ts(), 1);
    alone.push_back({dateTime, fresh.GetFieldByLogFieldNum_E(c.ts(), 4), fresh.corruptDateTime});
    EXPECT_FALSE(c.ts().errorFlag);
  }
  // As a read prepares the profile: the offset known, so that the line's
  // date/time may take the short road. Then as the single-threaded reader
  // hands lines on: each a run of its own whose settings the reader checks
  // after the profile changed, and tells the entry.
  for (const bool told : {false, true}) {
    SCOPED_TRACE(told ? "told the run's settings" : "not told");
    TestContext run;
    DefineCombinedProfile(run);
    ThreadStruct& ts = run.ts();
    PrepareProfileDateOffset(ts);
    LogEntry entry(ts, "-");
    for (size_t i = 0; i < std::size(kLines); i++) {
      SCOPED_TRACE(kLines[i].dateTime);
      profileFor(run, kLines[i].code, kLines[i].defaultYear);
      const std::string line = lineOf(kLines[i].dateTime);
      if (told) {
        uint8_t facts = LogEntry::kLineHoldsNoNul |
                        (line.find('%') != std::string::npos ? LogEntry::kLineHoldsPercent
                                                             : LogEntry::kLineHoldsNoPercent);
        if (LogEntry::DateSettingsHold(ts)) facts |= LogEntry::kLineDateSettingsHold;
        if (LogEntry::SplitSettingsHold(ts)) facts |= LogEntry::kLineSplitSettingsHold;
        entry.ResetBorrowing(ts, line, facts);
      } else {
        entry.Reset(ts, line);
      }
      EXPECT_EQ(alone[i].dateTime, entry.GetFieldByLogFieldNum_E(ts, 1));
      EXPECT_EQ(alone[i].dateTime, entry.FieldView_E(ts, 1));
      EXPECT_EQ(alone[i].hour, entry.GetFieldByLogFieldNum_E(ts, 4));
      EXPECT_EQ(alone[i].corrupt, entry.corruptDateTime);
    }
    EXPECT_FALSE(ts.errorFlag);
  }
}

// What a reader checks once for a run of lines before it tells each entry
// that the date/time's short road may take its settings as they are: the
// value read from one field, not shifted, a short default year, and a memo
// that holds a value only under the profile's formats and default year.
TEST(LogEntryDates, DateSettingsHoldOnlyWhileTheMemoFollowsTheProfile) {
  TestContext c;
  DefineCombinedProfile(c);
  ThreadStruct& ts = c.ts();
  PrepareProfileDateOffset(ts);
  ConfigStruct& config = c.config();
  GlobalsStruct& g = c.globals();
  // No memo yet: one made later is made under the settings of then.
  EXPECT_TRUE(LogEntry::DateSettingsHold(ts));
  LogEntry entry(ts, "h 21/Apr/1998:08:12:45 /a 1");
  EXPECT_STREQ("21/Apr/1998 08:12:45", entry.GetFieldByLogFieldNum_E(ts, 1));
  EXPECT_TRUE(LogEntry::DateSettingsHold(ts));
  const int numericMonth = DateFormatCodeFromText("mm/dd/yyyy:hh:mm:ss");
  const struct {
    const char* label;
    void (*change)(ConfigStruct&, GlobalsStruct&, int);
  } kChanges[] = {
      {"shifted", [](ConfigStruct& k, GlobalsStruct&, int) { k.dateOffsetSeconds = 3600; }},
      {"derived", [](ConfigStruct&, GlobalsStruct& h, int) { h.dateTimeIsDerived = true; }},
      {"date field",
       [](ConfigStruct&, GlobalsStruct& h, int) { h.fieldNums->dateLogFieldNum = 2; }},
      {"time field",
       [](ConfigStruct&, GlobalsStruct& h, int) { h.fieldNums->timeLogFieldNum = 2; }},
      {"date format",
       [](ConfigStruct& k, GlobalsStruct&, int code) { k.logDateFormatCode = code; }},
      {"time format",
       [](ConfigStruct& k, GlobalsStruct&, int code) { k.logTimeFormatCode = code; }},
      {"default year",
       [](ConfigStruct& k, GlobalsStruct&, int) { k.default_log_date_year = "2002"; }},
      {"long default year", [](ConfigStruct& k, GlobalsStruct&,
                               int) { k.default_log_date_year = "seventeen letters"; }},
  };
  const long offsetBefore = config.dateOffsetSeconds;
  const int dateCodeBefore = config.logDateFormatCode;
  const int timeCodeBefore = config.logTimeFormatCode;
  const WellKnownFieldNumbers numbersBefore = *g.fieldNums;
  for (const auto& change : kChanges) {
    SCOPED_TRACE(change.label);
    change.change(config, g, numericMonth);
    EXPECT_FALSE(LogEntry::DateSettingsHold(ts));
    config.dateOffsetSeconds = offsetBefore;
    config.logDateFormatCode = dateCodeBefore;
    config.logTimeFormatCode = timeCodeBefore;
    config.default_log_date_year = "";
    g.dateTimeIsDerived = false;
    *g.fieldNums = numbersBefore;
    EXPECT_TRUE(LogEntry::DateSettingsHold(ts));
  }
  // A memo made under a default year holds for that year alone.
  config.default_log_date_year = "2002";
  entry.Reset(ts, "h 21/Apr/1998:08:12:46 /a 1");
  EXPECT_STREQ("21/Apr/1998 08:12:46", entry.GetFieldByLogFieldNum_E(ts, 1));
  EXPECT_TRUE(LogEntry::DateSettingsHold(ts));
  config.default_log_date_year = "";
  EXPECT_FALSE(LogEntry::DateSettingsHold(ts));
  EXPECT_FALSE(ts.errorFlag);
}

TEST(LogEntryDates, OffsetShiftsTheDateTimeAndWhatDerivesFromIt) {
  TestContext c;
  DefineCombinedProfile(c);
  c.config().date_offset = "-8";
  ThreadStruct& ts = c.ts();
  LogEntry entry(ts, "h 21/Apr/1998:02:00:00 /a 1");
  EXPECT_STREQ("6:00 PM - 7:00 PM", entry.GetFieldByLogFieldNum_E(ts, 4));
  EXPECT_STREQ("20/Apr/1998 18:00:00", entry.GetFieldByLogFieldNum_E(ts, 1));
  EXPECT_STREQ("Monday", entry.GetFieldByLogFieldNum_E(ts, 5));
  EXPECT_EQ(893095200, entry.dateTimeTimeT);
  // A corrupt date is never shifted into a real one.
  entry.Reset(ts, "h 99/Foo/1998:02:00:00 /a 1");
  EXPECT_STREQ("{corrupt}", entry.GetFieldByLogFieldNum_E(ts, 1));
  EXPECT_TRUE(entry.corruptDateTime);
  EXPECT_FALSE(ts.errorFlag);
}

TEST(LogEntryDates, DerivedFromDateAndTimeFields) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"date", "date", 1, 0},
                        {"time", "time", 2, 0},
                        {"date/time", "date/time", 0, 0, 0, 1},
                        {"hour of day", "flat", 0, 0, 2}});
  GlobalsStruct& g = c.globals();
  g.fieldNums->dateLogFieldNum = 0;
  g.fieldNums->timeLogFieldNum = 1;
  g.fieldNums->dateTimeLogFieldNum = 2;
  g.fieldNums->hourOfDayLogFieldNum = 3;
  g.dateTimeIsDerived = true;
  c.config().logDateFormatCode = DateFormatCodeFromText("yyyy-mm-dd");
  c.config().logTimeFormatCode = TimeFormatCodeFromText("hh:mm:ss");
  c.config().date_offset = "1.5";
  LogEntry entry(ts, "1998-04-21 08:12:45");
  EXPECT_STREQ("9:00 AM - 10:00 AM", entry.GetFieldByLogFieldNum_E(ts, 3));
  EXPECT_STREQ("21/Apr/1998 09:42:45", entry.GetFieldByLogFieldNum_E(ts, 2));
  EXPECT_STREQ("21/Apr/1998", entry.GetNormalizedDate_E(ts));
  EXPECT_STREQ("08:12:45", entry.GetNormalizedTime_E(ts));
  entry.Reset(ts, "1998-4-21 08:12:45");
  EXPECT_STREQ("{corrupt}", entry.GetFieldByLogFieldNum_E(ts, 2));
  EXPECT_TRUE(entry.corruptDateTime);
  // With the date of the log's header the entry keeps its time, and the date
  // field takes that date.
  g.currentLogDate = "2002-04-21";
  entry.Reset(ts, "1998-4-21 08:12:45");
  EXPECT_STREQ("21/Apr/2002 09:42:45", entry.GetFieldByLogFieldNum_E(ts, 2));
  EXPECT_STREQ("2002-04-21", entry.GetFieldByLogFieldNum_E(ts, 0));
  EXPECT_FALSE(entry.corruptDateTime);
  EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
}

TEST(LogEntryDates, TimeWithoutDateTakesTheDefaultYear) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"time", "time", 1, 0}, {"date/time", "date/time", 0, 0, 0}});
  GlobalsStruct& g = c.globals();
  g.fieldNums->timeLogFieldNum = 0;
  g.fieldNums->dateTimeLogFieldNum = 1;
  g.dateTimeIsDerived = true;
  c.config().logDateFormatCode = DateFormatCodeFromText("mm/dd/yy");
  c.config().logTimeFormatCode = TimeFormatCodeFromText("hh:mm:ss");
  c.config().default_log_date_year = "2002";
  c.config().date_offset = "0";
  LogEntry entry(ts, "08:12:45");
  EXPECT_STREQ("01/Jan/2002 08:12:45", entry.GetFieldByLogFieldNum_E(ts, 1));
  EXPECT_FALSE(entry.corruptDateTime);
  EXPECT_FALSE(ts.errorFlag);
}

// An accepted entry gets its hour of day and day of week as the fields' own
// derivations make them: two entries take every line, one of them
// with a parsing trace wanted (which takes the derivations' general road),
// and must end in the same state, value, length and first-read marks
// included, and read the same. The lines go from hour to hour and day to
// day and back; some have no date/time read before, a hand-set hour, or a
// date/time with no hour; the weekday names are the language's texts, plain
// or to be cleaned up on their first read.
TEST(LogEntryDates, CountedRoadStoresTheTimeFieldsAsTheirDerivationsDo) {
  TestContext c;
  DefineCombinedProfile(c);
  ThreadStruct& ts = c.ts();
  GlobalsStruct& g = c.globals();
  enum : long { kDateTime = 1, kHour = 4, kWeekday = 5 };
  for (long n : {kDateTime, kWeekday, kHour}) {
    auto* field = new DatabaseFieldInfo(ts.config->logFields[static_cast<size_t>(n)]->name);
    field->logFieldNum = n;
    g.databaseInfo->databaseFields.push_back(field);
  }
  struct Line {
    const char* text;
    bool dateTimeRead;    // read before, as the date checks of the filters do
    const char* setHour;  // set by a filter before; null: none
  };
  const Line kLines[] = {
      {"h 21/Apr/1998:08:12:45 /a 1", true, nullptr},
      {"h 21/Apr/1998:08:59:59 /a 1", true, nullptr},
      {"h 21/Apr/1998:09:00:00 /a 1", true, nullptr},
      {"h 22/Apr/1998:09:10:00 /a 1", true, nullptr},
      {"h 21/Apr/1998:08:00:00 /a 1", true, nullptr},
      {"h 21/Apr/1998:08:00:00 /a 1", false, nullptr},
      {"h 21/Apr/1998:23:30:00 /a 1", true, "set by hand"},
      {"h 21/Apr/1998:8:12 /a 1", true, nullptr},
      {"h 31/Dec/9999:23:59:59 /a 1", true, nullptr},
      {"h 01/Jan/2000:00:00:00 /a 1", false, nullptr},
  };
  const char* const kPlainNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  // Quoted, with a %xx, or both: cleaned up on their first read.
  const char* const kRawNames[7] = {"\"Sunday\"", "Mon%64ay",   "\"Tue%73day\"", "Wednesday",
                                    "Thu%72sday", "\"Friday\"", "Saturday"};
  LogEntry quiet(ts, "-");
  LogEntry traced(ts, "-");
  for (const char* const* names : {kPlainNames, kRawNames}) {
    for (int i = 0; i < 7; i++) ts.weekdayNames[i] = names[i];
    for (const Line& line : kLines) {
      SCOPED_TRACE(std::string(line.text) + (names == kRawNames ? " (raw names)" : ""));
      for (LogEntry* entry : {&quiet, &traced}) {
        if (entry == &traced) {
          c.config().verboseMask |= kOutputParsing;
        } else {
          c.config().verboseMask &= ~static_cast<uint32_t>(kOutputParsing);
        }
        entry->Reset(ts, line.text);
        if (line.dateTimeRead) entry->GetFieldByLogFieldNum_E(ts, kDateTime);
        if (line.setHour) entry->SetFieldByLogFieldNum(ts, kHour, line.setHour);
        entry->ProcessAfterFiltering_E(ts);
        ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
      }
      c.config().verboseMask &= ~static_cast<uint32_t>(kOutputParsing);
      for (long n : {kDateTime, kHour, kWeekday}) {
        SCOPED_TRACE("field " + std::to_string(n));
        ASSERT_TRUE(quiet.FieldMade(n));
        ASSERT_TRUE(traced.FieldMade(n));
        EXPECT_EQ(std::string_view(quiet.fieldValues[n], quiet.fieldLengths[n]),
                  std::string_view(traced.fieldValues[n], traced.fieldLengths[n]));
        EXPECT_EQ(quiet.FirstReadOf(n), traced.FirstReadOf(n));
      }
      for (long n : {kHour, kWeekday}) {
        EXPECT_EQ(std::string(quiet.GetFieldByLogFieldNum_E(ts, n)),
                  std::string(traced.GetFieldByLogFieldNum_E(ts, n)));
      }
    }
  }
  // The clean-up happened on the reads: the raw names read as the plain.
  quiet.Reset(ts, "h 20/Apr/1998:09:10:00 /a 1");
  quiet.GetFieldByLogFieldNum_E(ts, kDateTime);
  quiet.ProcessAfterFiltering_E(ts);
  EXPECT_STREQ(quiet.GetFieldByLogFieldNum_E(ts, kWeekday), "Monday");
  EXPECT_STREQ(quiet.GetFieldByLogFieldNum_E(ts, kHour), "9:00 AM - 10:00 AM");
  EXPECT_FALSE(ts.errorFlag);
}

}  // namespace
