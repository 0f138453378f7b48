#include "runtime/date_convert.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <ctime>
#include <string>

#include "runtime/date_compare.h"
#include "runtime/temp_string.h"
#include "support/test_context.h"
#include "text/language_module.h"

namespace {

TEST(DateTimeToTimeT, RoundTripsAcrossTheWholeRange) {
  struct Case {
    const char* text;
    int64_t seconds;
  };
  const Case kCases[] = {
      {"01/Jan/1970 00:00:00", 0},
      {"29/Feb/2000 00:00:00", 951782400},   // leap day of a century leap year
      {"31/Dec/2037 23:59:59", 2145916799},  // last second of the old limit
      {"19/Jan/2038 03:14:08", 2147483648},  // first second past 32 bits
      {"29/Feb/2040 12:00:00", 2214129600},
      {"15/Jul/2024 08:30:45", 1721032245},
      {"31/Dec/9999 23:59:59", 253402300799},
  };
  TestContext c;
  for (const Case& k : kCases) {
    int64_t seconds = -1;
    EXPECT_TRUE(DateTimeToTimeT(k.text, seconds)) << k.text;
    EXPECT_EQ(k.seconds, seconds) << k.text;
    bool valid = false;
    EXPECT_EQ(k.seconds, DateTimeToTimeT_E(c.ts(), k.text, &valid)) << k.text;
    EXPECT_TRUE(valid) << k.text;
    EXPECT_STREQ(k.text, TimeTToDateTime_E(c.ts(), k.seconds)) << k.seconds;
  }
  EXPECT_FALSE(c.ts().errorFlag);
}

TEST(DateTimeToTimeT, ValidityIsReportedApartFromTheValue) {
  struct Case {
    const char* text;
    bool valid;
    int64_t seconds;
  };
  const Case kCases[] = {
      {"01/Jan/1970 00:00:00", true, 0},   // 0 is a valid moment
      {"31/Dec/1969 23:59:59", false, 0},  // before 1970
      {"01/Jan/0000 00:00:00", false, 0},
      {"31/Dec/9999 23:59:60", false, 0},  // carries into the year 10000
      {"", false, 0},
      {"{corrupt}", false, 0},
      {"32/Jan/2004 00:00:00", true, 1075593600},  // carries into 1 February
      {"01/Feb/2004 00:00:00", true, 1075593600},
      {"00/Xyz/2004 10:11:12", true, 1072951872},  // day 0 and unknown month read as 1
      {"01/Jan/1970 00:00:0", true, 0},            // short: the last digit is missing
  };
  for (const Case& k : kCases) {
    int64_t seconds = -1;
    EXPECT_EQ(k.valid, DateTimeToTimeT(k.text, seconds)) << '"' << k.text << '"';
    EXPECT_EQ(k.seconds, seconds) << '"' << k.text << '"';
  }
}

// Lines come in time order, and a thread reads the seconds of a text that
// shares its hour with the text before from that one: every reading in
// the sequence must equal the reading of the text on its own, also where the
// minutes or seconds are not two digits or run past the last valid moment.
TEST(DateTimeToTimeT, TextsSharingAnHourReadAsOnTheirOwn) {
  struct Case {
    const char* text;
    bool valid;
    int64_t seconds;
  };
  const Case kCases[] = {
      {"01/Jan/2026 00:01:25", true, 1767225685},
      {"01/Jan/2026 00:01:26", true, 1767225686},
      {"01/Jan/2026 00:01:26", true, 1767225686},        // the same text again
      {"01/Jan/2026 00:01: 7", true, 1767225667},        // a blank before the digit
      {"01/Jan/2026 00:01:5x", true, 1767225665},        // the digits up to a letter
      {"01/Jan/2026 00:01:", true, 1767225660},          // no seconds
      {"01/Jan/2026 00:01:25 -0500", true, 1767225685},  // text past the seconds
      {"01/Jan/2026 00:01:99", true, 1767225759},        // carries into the next minute
      {"01/Jan/2026 00:02:00", true, 1767225720},
      {"01/Jan/2026 00:59:59", true, 1767229199},  // the hour's last second
      {"01/Jan/2026 00:99:00", true, 1767231540},  // minutes carry into the next hour
      {"01/Jan/2026 00: 9:00", true, 1767226140},  // a blank before the minute's digit
      {"01/Jan/2026 00:3x:00", true, 1767225780},  // the minute's digits up to a letter
      {"01/Jan/2026 01:00:00", true, 1767229200},
      {"01/Jan/2026 00:00:00", true, 1767225600},  // back to the hour before
      {"02/Jan/2026 00:01:25", true, 1767312085},  // another day, same time
      {"01/Jan/2026 00:01:25", true, 1767225685},
      {"31/Dec/9999 23:59:59", true, 253402300799},
      {"31/Dec/9999 23:59:60", false, 0},  // past the last valid moment
      {"31/Dec/9999 23:60:00", false, 0},
      {"31/Dec/1969 23:59:59", false, 0},
      {"31/Dec/1969 23:59:58", false, 0},
  };
  for (const Case& k : kCases) {
    int64_t seconds = -1;
    EXPECT_EQ(k.valid, DateTimeToTimeT(k.text, seconds)) << '"' << k.text << '"';
    EXPECT_EQ(k.seconds, seconds) << '"' << k.text << '"';
  }
}

// Every day from 1970 to 9999, at a varying time of day: formatting and
// reading back agree with each other and with the system's gmtime_r, and the
// weekday agrees with the system's.
TEST(DateTimeToTimeT, EveryDayFrom1970To9999AgreesWithTheSystem) {
  const int64_t lastDay = kLastValidTime / 86400;
  char text[kDateTimeTextLength + 1];
  for (int64_t day = 0; day <= lastDay; day++) {
    int64_t seconds = day * 86400 + (day * 7919) % 86400;
    FormatDateTime(seconds, text);
    int64_t back = -1;
    ASSERT_TRUE(DateTimeToTimeT(text, back)) << text;
    ASSERT_EQ(seconds, back) << text;

    time_t t = static_cast<time_t>(seconds);
    struct tm g;
    ASSERT_NE(nullptr, gmtime_r(&t, &g));
    DateTimeParts parts;
    ReadDateTimeNumbers(text, parts);
    ASSERT_EQ(g.tm_year + 1900, parts.year) << text;
    ASSERT_EQ(g.tm_mon + 1, parts.month) << text;
    ASSERT_EQ(g.tm_mday, parts.day) << text;
    ASSERT_EQ(g.tm_hour, parts.hour) << text;
    ASSERT_EQ(g.tm_min, parts.minute) << text;
    ASSERT_EQ(g.tm_sec, parts.second) << text;
    ASSERT_EQ(g.tm_wday, DayOfWeekInt(parts.day, parts.month, parts.year)) << text;
    ASSERT_EQ(seconds, TMToTimeT(&g)) << text;
  }
}

TEST(DateTimeToTimeT, MonthNamesDoNotFollowTheLocale) {
  // Whatever locale the process runs in, the text keeps the English
  // abbreviations; a locale that is not installed leaves "C" in force.
  const char* previous = setlocale(LC_TIME, nullptr);
  std::string saved = previous ? previous : "C";
  setlocale(LC_TIME, "de_DE.UTF-8");
  char text[kDateTimeTextLength + 1];
  FormatDateTime(1075593600 + 86400 * 60, text);  // 1 April 2004
  EXPECT_STREQ("01/Apr/2004 00:00:00", text);
  setlocale(LC_TIME, saved.c_str());
}

TEST(DateTimeToTimeT, OutOfRangeMomentsAreWrittenAsTheRangeEnds) {
  char text[kDateTimeTextLength + 1];
  FormatDateTime(-1, text);
  EXPECT_STREQ("01/Jan/1970 00:00:00", text);
  FormatDateTime(kLastValidTime + 1, text);
  EXPECT_STREQ("31/Dec/9999 23:59:59", text);
}

TEST(TMToTimeT, RefusesYearsAndMonthsOutsideTheRange) {
  struct tm t = {};
  t.tm_mday = 1;
  t.tm_year = 69;  // 1969
  EXPECT_EQ(0, TMToTimeT(&t));
  t.tm_year = 8100;  // 10000
  EXPECT_EQ(0, TMToTimeT(&t));
  t.tm_year = 138;  // 2038: no 32-bit limit
  EXPECT_EQ(2145916800, TMToTimeT(&t));
  t.tm_mon = 12;
  EXPECT_EQ(0, TMToTimeT(&t));
}

TEST(ReadDateTimeNumbers, ReadsFixedPositionsLikeStrtol) {
  struct Case {
    const char* text;
    DateTimeParts want;
  };
  const Case kCases[] = {
      {"", {1970, 1, 1, 0, 0, 0}},
      {"05/Mar/2004 10:20:30", {2004, 3, 5, 10, 20, 30}},
      {"05-Mar-2004T10.20.30", {2004, 3, 5, 10, 20, 30}},  // separators are not read
      {"00/mar/2004 99:00:00", {2004, 1, 1, 99, 0, 0}},    // lower-case month unknown
      {" 5/Mar/2004 1x:00:00", {2004, 3, 5, 1, 0, 0}},     // blank and trailing junk
      {"05/Mar/20", {20, 3, 5, 0, 0, 0}},                  // short text
      {"05/Ma", {0, 1, 5, 0, 0, 0}},                       // missing pieces read as empty
  };
  for (const Case& k : kCases) {
    DateTimeParts p;
    ReadDateTimeNumbers(k.text, p);
    EXPECT_EQ(k.want.year, p.year) << k.text;
    EXPECT_EQ(k.want.month, p.month) << k.text;
    EXPECT_EQ(k.want.day, p.day) << k.text;
    EXPECT_EQ(k.want.hour, p.hour) << k.text;
    EXPECT_EQ(k.want.minute, p.minute) << k.text;
    EXPECT_EQ(k.want.second, p.second) << k.text;
  }
}

TEST(MonthNum, OnlyExactAbbreviations) {
  const std::pair<const char*, int> kCases[] = {
      {"Jan", 1}, {"Feb", 2},     {"Sep", 9}, {"Dec", 12}, {"jan", 0},
      {"JAN", 0}, {"January", 0}, {"", 0},    {"Ja", 0},
  };
  for (const auto& [text, num] : kCases) EXPECT_EQ(num, MonthNum(text)) << text;
}

TEST(TAI64NToTimeT, SubtractsTheOriginAndChecksDigits) {
  struct Case {
    const char* label;
    bool valid;
    int64_t seconds;
  };
  const Case kCases[] = {
      {"400000000000000a00000000", true, 0},
      {"400000006694de3f1dcd6500", true, 1721032245},
      {"400000006694DE3F1DCD6500", true, 1721032245},  // upper-case digits
      {"400000006694de3f", true, 1721032245},          // nanoseconds left out
      {"400000000000000900000000", false, 0},          // before 1970
      {"40000000669xde3f00000000", false, 0},          // not hexadecimal
      {"400000006694de3f0000000z", false, 0},
      {"4000000066", false, 0},  // too short
  };
  for (const Case& k : kCases) {
    int64_t seconds = -1;
    EXPECT_EQ(k.valid, TAI64NToTimeT(k.label, seconds)) << k.label;
    EXPECT_EQ(k.seconds, seconds) << k.label;
  }
}

TEST(DateTimeInterval, BuildsIntervalTextsByLength) {
  TestContext c;
  const int64_t moment = 1721032245;  // 15/Jul/2024 08:30:45
  const std::pair<unsigned long, const char*> kCases[] = {
      {31536001, ""},
      {kYearLength, "__/___/2024 __:__:__"},
      {86400 * 40, "__/Jul/2024 __:__:__"},
      {kMonthLength, "__/Jul/2024 __:__:__"},
      {604800, "15/Jul/2024 __:__:__"},  // a week gives a day
      {kDayLength, "15/Jul/2024 __:__:__"},
      {kHourLength, "15/Jul/2024 08:__:__"},
      {kMinuteLength, "15/Jul/2024 08:30:__"},
      {1, "15/Jul/2024 08:30:45"},
  };
  for (const auto& [length, text] : kCases) {
    EXPECT_STREQ(text, TimeTToDateTimeInterval_E(c.ts(), moment, length)) << length;
  }
  EXPECT_FALSE(c.ts().errorFlag);
}

TEST(DateTimeInterval, TrueAndNominalLengths) {
  struct Case {
    const char* text;
    unsigned long length;
    unsigned long smaller;
    unsigned long numSmaller;
    const char* smallerName;
  };
  const Case kCases[] = {
      {"__/___/2000 __:__:__", 31622400, 2592000, 12, "month"},
      {"__/___/2004 __:__:__", 31622400, 2592000, 12, "month"},
      {"__/___/1900 __:__:__", 31536000, 2592000, 12, "month"},
      {"__/___/2001 __:__:__", 31536000, 2592000, 12, "month"},
      {"__/Feb/2004 __:__:__", 2505600, 86400, 30, "day"},
      {"__/Feb/2003 __:__:__", 2419200, 86400, 30, "day"},
      {"__/Nov/2003 __:__:__", 2592000, 86400, 30, "day"},
      {"__/Dec/2003 __:__:__", 2678400, 86400, 30, "day"},
      {"12/Jan/2001 __:__:__", 86400, 3600, 24, "hour"},
      {"12/Jan/2001 05:__:__", 3600, 60, 60, "minute"},
      {"12/Jan/2001 05:06:__", 60, 1, 60, "second"},
      {"12/Jan/2001 05:06:07", 1, 0, 1, ""},
      {"", 31536000, 0, 1, ""},
  };
  for (const Case& k : kCases) {
    EXPECT_EQ(k.length, GetDateTimeIntervalLength(k.text)) << k.text;
    EXPECT_EQ(k.smaller, GetSmallerDateTimeIntervalLength(k.text)) << k.text;
    EXPECT_EQ(k.numSmaller, NumSmallerDateTimeIntervals(k.text)) << k.text;
    EXPECT_STREQ(k.smallerName, GetSmallerDateTimeIntervalName(k.text)) << k.text;
  }
}

TEST(DateTimeInterval, NamesFromTheLanguageTexts) {
  TestContext c;
  EXPECT_EQ("year", GetDateTimeIntervalName_E(c.ts(), "__/___/2004 __:__:__"));
  EXPECT_EQ("day", GetDateTimeIntervalName_E(c.ts(), "12/Jan/2001 __:__:__"));
  EXPECT_EQ("minute", GetDateTimeIntervalNameFromDuration_E(c.ts(), 60));
  EXPECT_EQ("month", GetDateTimeIntervalNameFromDuration_E(c.ts(), 2592000));
  EXPECT_FALSE(c.ts().errorFlag);

  EXPECT_EQ("", GetDateTimeIntervalNameFromDuration_E(c.ts(), 7200));
  ASSERT_TRUE(c.ts().errorFlag);
  EXPECT_NE(std::string::npos, c.TakeError().find("Internal error"));
}

TEST(DurationFromSeconds, LongForm) {
  TestContext c;
  const std::pair<unsigned long, const char*> kCases[] = {
      {0, ""},
      {1, "1 second"},
      {90061, "1 day, 1 hour, 1 minute, 1 second"},
      {31536000, "1 year"},
      {31622400, "1 year, 1 day"},
      {2 * 31536000UL + 7200 + 120, "2 years, 2 hours, 2 minutes"},
  };
  for (const auto& [seconds, text] : kCases) {
    EXPECT_EQ(text, DurationFromSeconds(c.ts(), seconds, true)) << seconds;
  }
  EXPECT_FALSE(c.ts().errorFlag);
}

TEST(DurationFromSeconds, ShortForm) {
  TestContext c;
  // The short form's text uses the template conditionals; skip until the
  // template expansion that understands them is in place.
  if (std::string(ProcessDocPage_E(c.ts(), "{IFEQUAL:a:a:THEN:y:ELSE:n}")) != "y") {
    GTEST_SKIP() << "template conditionals not available";
  }
  EXPECT_EQ("00:00:00", DurationFromSeconds(c.ts(), 0, false));
  EXPECT_EQ("1 days, 01:01:01", DurationFromSeconds(c.ts(), 90061, false));
  EXPECT_EQ("1 years, 00:00:05", DurationFromSeconds(c.ts(), 31536005, false));
}

TEST(Weekdays, NumbersAndNames) {
  struct Case {
    long day, month, year;
    int weekday;
    const char* name;
  };
  const Case kCases[] = {
      {1, 1, 1970, 4, "Thursday"}, {29, 2, 2000, 2, "Tuesday"}, {29, 2, 2040, 3, "Wednesday"},
      {31, 12, 9999, 5, "Friday"}, {4, 1, 1970, 0, "Sunday"},   {10, 1, 1970, 6, "Saturday"},
  };
  TestContext c;
  for (const Case& k : kCases) {
    EXPECT_EQ(k.weekday, DayOfWeekInt(k.day, k.month, k.year)) << k.day << "/" << k.month;
    EXPECT_STREQ(k.name, DayOfWeek_E(c.ts(), k.day, k.month, k.year)) << k.day << "/" << k.month;
  }
  // The names are cached in the context and outlive the temporary pool.
  const char* sunday = WeekdayName_E(c.ts(), 0);
  ResetTempString(c.ts());
  EXPECT_STREQ("Sunday", sunday);
  EXPECT_STREQ("Sunday", WeekdayName_E(c.ts(), 9));  // out of range reads as Sunday
  EXPECT_FALSE(c.ts().errorFlag);
}

TEST(DateCompare, ComparesByNumbersNotLetters) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  const char* jan = "01/Jan/2004 00:00:00";
  const char* feb = "01/Feb/2004 00:00:00";
  EXPECT_TRUE(DateTimeIsLater_E(ts, feb, jan));
  EXPECT_FALSE(DateTimeIsLater_E(ts, jan, feb));
  EXPECT_TRUE(DateTimeIsEarlier_E(ts, jan, feb));
  EXPECT_FALSE(DateTimeIsLater_E(ts, jan, jan));
  EXPECT_FALSE(DateTimeIsEarlier_E(ts, jan, jan));
  EXPECT_TRUE(DateTimeIsLater_E(ts, "01/Jan/2004 00:00:01", jan));
  EXPECT_TRUE(DateTimeIsLater_E(ts, "01/Jan/2040 00:00:00", "31/Dec/2037 23:59:59"));
  EXPECT_FALSE(ts.errorFlag);
}

}  // namespace
