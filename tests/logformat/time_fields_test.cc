// Time-derived values and size ranges on a table of date/time and size
// values. The day of year and week of year must not move with the host's
// time zone or daylight saving, so the table also runs under a zone with
// daylight saving, at the hour before midnight in summer.
#include "logformat/time_fields.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "runtime/thread_struct.h"
#include "support/test_context.h"

namespace {

struct TimeLine {
  const char* dateTime;
  const char* hourOfDay;
  const char* dayOfWeek;
  long dayOfYear;
  long weekOfYear;
};

const TimeLine kLines[] = {
    {"21/Apr/1998 08:12:45", "8:00 AM - 9:00 AM", "Tuesday", 110, 15},
    {"01/Jan/2000 00:00:00", "midnight - 1:00 AM", "Saturday", 0, 0},
    {"07/Jan/2000 11:30:00", "11:00 AM - noon", "Friday", 6, 0},
    {"08/Jan/2000 12:00:00", "noon - 1:00 PM", "Saturday", 7, 1},
    {"31/Dec/2000 23:59:59", "11:00 PM - midnight", "Sunday", 365, 52},
    {"31/Dec/2023 13:00:00", "1:00 PM - 2:00 PM", "Sunday", 364, 52},
    // The last hour before midnight in summer, and the night daylight saving
    // starts in the US: calendar days, whatever the host's zone.
    {"10/Mar/2024 02:30:00", "2:00 AM - 3:00 AM", "Sunday", 69, 9},
    {"15/Jul/2024 23:30:00", "11:00 PM - midnight", "Monday", 196, 28},
    {"29/Feb/2024 10:00:00", "10:00 AM - 11:00 AM", "Thursday", 59, 8},
    {"01/Mar/2023 10:00:00", "10:00 AM - 11:00 AM", "Wednesday", 59, 8},
    {"31/Dec/9999 22:00:00", "10:00 PM - 11:00 PM", "Friday", 364, 52},
};

void ExpectTimeLines(TestContext& c) {
  for (const TimeLine& line : kLines) {
    EXPECT_EQ(line.hourOfDay, HourOfDayValue_E(c.ts(), line.dateTime)) << line.dateTime;
    EXPECT_EQ(line.dayOfWeek, DayOfWeekValue_E(c.ts(), line.dateTime)) << line.dateTime;
    EXPECT_EQ(line.dayOfYear, DayOfYear(line.dateTime)) << line.dateTime;
    EXPECT_EQ(line.weekOfYear, WeekOfYear(line.dateTime)) << line.dateTime;
  }
  EXPECT_FALSE(c.ts().errorFlag);
}


TEST(TimeFields, TableOfLinesInUtc) {
  ScopedTimeZone zone("UTC0");
  TestContext c;
  ExpectTimeLines(c);
}

TEST(TimeFields, TableOfLinesUnderDaylightSaving) {
  ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
  TestContext c;
  ExpectTimeLines(c);
}

TEST(TimeFields, EveryHourHasItsLabel) {
  const char* kLabels[24] = {
      "midnight - 1:00 AM", "1:00 AM - 2:00 AM",  "2:00 AM - 3:00 AM",   "3:00 AM - 4:00 AM",
      "4:00 AM - 5:00 AM",  "5:00 AM - 6:00 AM",  "6:00 AM - 7:00 AM",   "7:00 AM - 8:00 AM",
      "8:00 AM - 9:00 AM",  "9:00 AM - 10:00 AM", "10:00 AM - 11:00 AM", "11:00 AM - noon",
      "noon - 1:00 PM",     "1:00 PM - 2:00 PM",  "2:00 PM - 3:00 PM",   "3:00 PM - 4:00 PM",
      "4:00 PM - 5:00 PM",  "5:00 PM - 6:00 PM",  "6:00 PM - 7:00 PM",   "7:00 PM - 8:00 PM",
      "8:00 PM - 9:00 PM",  "9:00 PM - 10:00 PM", "10:00 PM - 11:00 PM", "11:00 PM - midnight",
  };
  for (int hour = 0; hour < 24; hour++) {
    char label[kHourOfDayLabelSize];
    HourOfDayLabel(hour, label);
    EXPECT_STREQ(kLabels[hour], label) << hour;
  }
}

// The weekday of a text does not depend on the texts read before it: the
// same date with another time, another date, and texts too short to hold a
// whole date, in both orders.
TEST(TimeFields, DayOfWeekDoesNotDependOnTheTextBefore) {
  TestContext c;
  const std::vector<std::string> kTexts = {
      "08/Jan/2000 12:00:00", "08/Jan/2000 23:59:59", "09/Jan/2000 00:00:00",
      "08/Jan/2000",          "09/Jan/200",           "{corrupt}",
      "08/Jan/2000 12:00:00", "31/Dec/9999 22:00:00", "",
  };
  std::vector<std::string> forward;
  for (const std::string& text : kTexts)
    forward.emplace_back(DayOfWeekValue_E(c.ts(), text.c_str()));
  for (size_t i = kTexts.size(); i-- > 0;) {
    EXPECT_EQ(forward[i], DayOfWeekValue_E(c.ts(), kTexts[i].c_str())) << kTexts[i];
  }
  EXPECT_EQ("Saturday", forward[0]);
  EXPECT_EQ("Saturday", forward[1]);
  EXPECT_EQ("Sunday", forward[2]);
  EXPECT_EQ("Saturday", forward[3]);
  EXPECT_FALSE(c.ts().errorFlag);
}

TEST(TimeFields, NoHourGivesTheCorruptText) {
  TestContext c;
  for (const char* value :
       {"{corrupt}", "21/Apr/1998", "21/Apr/1998 24:00:00", "21/Apr/1998 0:12:45", ""}) {
    EXPECT_EQ("(corrupt date/time)", HourOfDayValue_E(c.ts(), value)) << value;
  }
  // The other fields take what the fixed positions give.
  EXPECT_EQ(0, DayOfYear("{corrupt}"));
  EXPECT_FALSE(c.ts().errorFlag);
}

TEST(TimeFields, SizeRanges) {
  struct Case {
    const char* size;
    const char* range;
  };
  const Case kCases[] = {
      {"", "0 - 10 bytes"},
      {"-", "0 - 10 bytes"},
      {"9", "0 - 10 bytes"},
      {"123abc", "0 - 10 bytes"},
      {"10", "10 bytes - 100 bytes"},
      {"99", "10 bytes - 100 bytes"},
      {"100", "100 bytes - 1k"},
      {"1023", "100 bytes - 1k"},
      {"1024", "1k - 10k"},
      {"10239", "1k - 10k"},
      {"10240", "10k - 100k"},
      {"102400", "100k - 1M"},
      {"1048575", "100k - 1M"},
      {"1048576", "1M - 10M"},
      {"10485760", "10M - 100M"},
      {"104857600", "100M - 1G"},
      {"1073741823", "100M - 1G"},
      {"1073741824", "more than 1G"},
      // 4 GiB and more: no wrap into the small bands.
      {"4294967295", "more than 1G"},
      {"4294967296", "more than 1G"},
      {"4294967305", "more than 1G"},
      {"18446744073709551615", "more than 1G"},
      {"99999999999999999999999", "more than 1G"},  // saturates
  };
  for (const Case& c : kCases) {
    EXPECT_STREQ(c.range, SizeRangeLabel(SizeValueBytes(c.size))) << "[" << c.size << "]";
  }
  EXPECT_EQ(4294967296u, SizeValueBytes("4294967296"));
  EXPECT_EQ(UINT64_MAX, SizeValueBytes("99999999999999999999999"));
}

}  // namespace
