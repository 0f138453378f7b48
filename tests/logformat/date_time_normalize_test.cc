// Date and time normalisation: every format code on a table of values, run
// once in UTC and once in a zone with daylight saving (the results must not
// depend on the host's zone); the default year, the date offset, and the
// profile-level normalisers with the log's current date.
#include "logformat/date_time_normalize.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "runtime/config_struct.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "support/test_context.h"

namespace {

// Doubles as a table marker and as the literal text that the profile-level normalisers return for
// an unreadable value, so it must keep matching what they write.
constexpr const char* kCorrupt = "{corrupt}";

// One row feeds two checks: its conversion in both zones, and the coverage test, which needs each
// format code to appear in this table or in the one for times. Removing the last row of a format
// therefore breaks the coverage test.
struct DateCase {
  const char* format;  // log_date_format text
  const char* value;
  // Two-digit years turn at 80: the rows expect 79 to give 2079 and 80 to give 1980. Keep both
  // sides of that boundary when rows are changed.
  const char* date;  // expected, or kCorrupt
};

// default_log_date_year is "2002" for these.
const DateCase kDateCases[] = {
    {"mm/dd/yy", "04/21/00", "21/Apr/2000"},
    {"mm/dd/yy", "12/31/79", "31/Dec/2079"},
    {"mm/dd/yy", "01/01/80", "01/Jan/1980"},
    {"mm/dd/yy", "00/12/99", kCorrupt},           // month 0
    {"mm/dd/yy", "4/21/00", kCorrupt},            // 7 characters
    {"mm/dd/yy", "02/29/00", "29/Feb/2000"},      // leap year
    {"mm/dd/yy", "02/29/01", kCorrupt},           // no such day
    {"mm/dd/yyyy", "04-21-2000", "21/Apr/2000"},  // any separator at fixed places
    {"mm/dd/yyyy", "13/01/2000", kCorrupt},
    {"mm/dd/yyyy", "1/1/2000", kCorrupt},
    {"mm/dd/yyyy", "04/21/1969", kCorrupt},  // before 1970
    {"m/d/yyyy", "4/5/1998", "05/Apr/1998"},
    {"m/d/yyyy", "12/25/1998", "25/Dec/1998"},
    {"m/d/yyyy", "4-5-1998", kCorrupt},  // a one-digit part needs "/"
    {"d/m/yyyy", "5/4/1998", "05/Apr/1998"},
    {"d/m/yyyy", "25/12/1998", "25/Dec/1998"},
    {"dd/mm/yy", "21/04/00", "21/Apr/2000"},
    {"dd/mm/yyyy", "21/04/2000", "21/Apr/2000"},
    {"dd/mm/yyyy", "21/13/2000", kCorrupt},
    {"ddmmmyy", "21Apr00", "21/Apr/2000"},
    {"dd/mmm/yy", "21/Apr/98", "21/Apr/1998"},
    {"dmmmyyyy", "4Dec1998", "04/Dec/1998"},
    {"ddmmmyyyy", "21Apr2000", "21/Apr/2000"},
    {"mmm/dd/yyyy", "APR/21/2000", "21/Apr/2000"},  // month names in any case
    {"dd/mmm/yyyy", "21/APR/2000", "21/Apr/2000"},
    {"dd/mmm/yyyy", "21/Foo/2000", kCorrupt},
    {"dd/mmm/yyyy", "xx/Apr/2000", kCorrupt},
    {"m/d/yy", "4/21/00", "21/Apr/2000"},
    {"m/d/y", "4/21/0", "21/Apr/2000"},
    {"m/d/y", "12/4/98", "04/Dec/1998"},
    {"m/d/y", "11/23/2002", "23/Nov/2002"},
    {"m/d/y", "11/23/20020", kCorrupt},
    {"d/m/yy", "21/4/00", "21/Apr/2000"},
    {"d/m/y", "4/12/98", "04/Dec/1998"},
    {"mmdd", "0421", "21/Apr/2002"},
    {"mm/dd", "04/21", "21/Apr/2002"},
    {"mm/dd", "13/21", kCorrupt},
    {"dd/mmm/yyyy:hh:mm:ss", "21/Apr/1998:08:12:45 -0700", "21/Apr/1998"},
    {"dd/mmm/yyyy:hh:mm:ss", "1/Apr/1998:18:12:45", "01/Apr/1998"},  // split at the first ":"
    {"dd/mmm/yyyy:hh:mm:ss", "1/Apr/1998", "01/Apr/1998"},
    {"dd/mmm/yyyy:hh:mm:ss", "21/Apr/1998", "21/Apr/1998"},
    {"dd/mmm/yyyy:hh:mm:ss", "21/Apr/19", kCorrupt},
    {"mm/dd/yyyy:hh:mm:ss", "04/21/1998:08:12:45", "21/Apr/1998"},
    {"www mmm dd hh:mm:ss GMT-hh:mm yyyy", "Tue Apr 21 08:12:45 GMT-07:00 1998", "21/Apr/1998"},
    {"yyyy-mm-dd", "2002-04-21", "21/Apr/2002"},
    {"yyyy-mm-dd", "2002-00-21", kCorrupt},
    {"yyyy/m/d", "1998/4/5", "05/Apr/1998"},
    {"yyyy/m/d", "1998/12/25", "25/Dec/1998"},
    {"yyyy/m/d", "1998/4/25", "25/Apr/1998"},
    {"yyyy/mm/dd", "1998/12/25", "25/Dec/1998"},
    {"yyyymmdd", "19981225", "25/Dec/1998"},
    {"mmm dd hh:mm:ss yyyy", "Apr 21 08:12:45 1998", "21/Apr/1998"},
    {"mmm dd hh:mm:ss yyyy", "Apr 03 15:57:15 PST 2002", "03/Apr/2002"},
    {"mmm dd hh:mm:ss yyyy", "Apr  3 15:57:15 2002", "03/Apr/2002"},
    {"mmm dd", "Apr 21", "21/Apr/2002"},
    {"mmm dd", "Apr 5", "05/Apr/2002"},
    {"mmm/dd", "Apr/21", "21/Apr/2002"},
    {"mmm dd yyyy", "Apr 21 1998", "21/Apr/1998"},
    {"mmm dd yyyy", "Apr 21, 1998", "21/Apr/1998"},
    {"yyyy/mmm/dd", "1998/Apr/21", "21/Apr/1998"},
    {"yyyymmddhhmmss", "19980421081245", "21/Apr/1998"},
    {"yymmdd-hhmmss", "980421-081245", "21/Apr/1998"},
    {"seconds_since_jan1_1970", "887395356.086578", "13/Feb/1998"},
    {"seconds_since_jan1_1970", "0", "01/Jan/1970"},
    {"seconds_since_jan1_1970", "253402300799", "31/Dec/9999"},
    {"seconds_since_jan1_1970", "253402300800", kCorrupt},
    {"seconds_since_jan1_1970", "-5", kCorrupt},
    {"seconds_since_jan1_1970", "abc", kCorrupt},
    {"TAI64N", "@4000000037c219bf2ef02e94", "24/Aug/1999"},
    {"TAI64N", "@40000000zzzzzzzz", kCorrupt},
    {"mm/dd/yy", "", kCorrupt},
};

// The expected text is the normalised time followed by whatever tail the normaliser hands back, so
// a row without a zone also checks that the tail is empty.
struct TimeCase {
  const char* format;  // log_time_format text
  const char* value;
  const char* time;  // expected, or kCorrupt
};

// The epoch row can be checked by hand: 887395356 is 10270 whole days of 86400 seconds plus 67356
// seconds, which is 18:42:36, and the fraction is dropped. In the TAI64N row the hex digits
// 37c219bf are 935467455, and the expected time is ten seconds earlier than that count read as UTC
// would give.
const TimeCase kTimeCases[] = {
    {"dd/mmm/yyyy:hh:mm:ss", "21/Apr/1998:08:12:45 -0700", "08:12:45 -0700"},  // zone stays
    {"dd/mmm/yyyy:hh:mm:ss", "21/Apr/1998:08:12:45", "08:12:45"},
    {"dd/mmm/yyyy:hh:mm:ss", "21/Apr/1998:8:12:45", "08:12:45"},
    {"dd/mmm/yyyy:hh:mm:ss", "1/Apr/1998:18:12:45", "18:12:45"},
    {"dd/mmm/yyyy:hh:mm:ss", "1/Apr/1998", kCorrupt},
    {"mm/dd/yyyy:hh:mm:ss", "04/21/1998:08:12:45", "08:12:45"},
    {"www mmm dd hh:mm:ss GMT-hh:mm yyyy", "Tue Apr 21 08:12:45 GMT-07:00 1998", "08:12:45"},
    {"hh:mm:ss", "08:12:45", "08:12:45"},
    {"hh:mm:ss", "24:00:00", kCorrupt},
    {"hh:mm:ss", "08:60:00", kCorrupt},
    {"hh:mm:ss", "8:12:45", kCorrupt},
    {"h:mm:ss GMT", "9:32:45 GMT", "09:32:45"},
    {"h:mm:ss GMT", "09:32:45 GMT", "09:32:45"},
    {"hhmmss", "081245", "08:12:45"},
    {"h:mm:ss", "9:32:45", "09:32:45"},
    {"h:mm:ss", " 9:32:45", "09:32:45"},
    {"h:mm:ss", "19:32:45", "19:32:45"},
    {"h:m:s", "1:5:9", "01:05:09"},
    {"h:m:s", "12:8:15", "12:08:15"},
    {"h:m:s", "12:08:15", "12:08:15"},
    {"hhmm", "1804", "18:04:00"},
    {"hhmm", "18:04", "18:04:00"},
    {"h:mm:ss AM/PM", "9:32:45 AM", "09:32:45"},
    {"h:mm:ss AM/PM", "9:32:45 PM", "21:32:45"},
    {"h:mm:ss AM/PM", "12:34:22 PM", "12:34:22"},  // noon hour
    {"h:mm:ss AM/PM", "12:05:00 AM", "00:05:00"},  // midnight hour
    {"h:mm:ss AM/PM", "9:32:45 XM", kCorrupt},
    {"h:mm AM/PM", "9:32 PM", "21:32:00"},
    {"h:mm AM/PM", "12:05 AM", "00:05:00"},
    {"h:mm AM/PM", "11:59 pm", "23:59:00"},
    {"h:mm", "9:32", "09:32:00"},
    {"h:mm", "13:45", "13:45:00"},
    {"mmm dd hh:mm:ss yyyy", "Apr 21 08:12:45 1998", "08:12:45"},
    {"mmm dd hh:mm:ss yyyy", "Apr 03 15:57:15 PST 2002", "15:57:15"},
    {"yyyymmddhhmmss", "19980421081245", "08:12:45"},
    {"yymmdd-hhmmss", "980421-081245", "08:12:45"},
    {"seconds_since_jan1_1970", "887395356.086578", "18:42:36"},
    {"seconds_since_jan1_1970", "0", "00:00:00"},  // a valid moment, not corrupt
    {"seconds_since_jan1_1970", "", kCorrupt},
    {"TAI64N", "@4000000037c219bf2ef02e94", "04:04:05"},
    {"hh:mm:ss", "", kCorrupt},
};

// Turns each outcome into a text, so that one string comparison covers them all. A missing code or
// an unknown one gives a text that no row expects, and the failure message then shows which of the
// two it was.
std::string Date(const char* format, const char* value, DefaultDateYear year) {
  int code = DateFormatCodeFromText(format);
  if (code < 0) return std::string("no code for ") + format;
  // The extra element is for the terminating zero, which the conversion to a string below relies
  // on.
  char out[kNormalizedDateLength + 1] = {0};
  NormalizeResult result = NormalizeDateText(code, value, year, out);
  // Kept apart from a corrupt value: otherwise a format that the normaliser does not handle at all
  // would pass each row that expects corruption.
  if (result == NormalizeResult::kUnknownCode) return "unknown";
  return result == NormalizeResult::kOk ? std::string(out) : std::string(kCorrupt);
}

// Works like the date helper, but needs no default year and also collects the text left over after
// the time.
std::string Time(const char* format, const char* value) {
  int code = TimeFormatCodeFromText(format);
  if (code < 0) return std::string("no code for ") + format;
  char out[kNormalizedTimeLength + 1] = {0};
  std::string_view tail;
  NormalizeResult result = NormalizeTimeText(code, value, out, tail);
  if (result == NormalizeResult::kUnknownCode) return "unknown";
  // The tail carries its own leading blank, as in " -0700", so the two parts are joined without a
  // separator. Both are copied into the returned string, since the buffer ends with this function.
  return result == NormalizeResult::kOk ? std::string(out) + std::string(tail)
                                        : std::string(kCorrupt);
}

// Relies on the caller to have set the time zone first, as nothing in here sets one. The failure
// messages carry format and value because all the rows share one source line.
void ExpectAllCases() {
  // The second member is the moment the run started. Zero will do here, because a default year
  // that is set is used as given and the moment is not needed to work one out.
  DefaultDateYear year{"2002", 0};
  for (const DateCase& c : kDateCases) {
    EXPECT_EQ(c.date, Date(c.format, c.value, year)) << c.format << " [" << c.value << "]";
  }
  for (const TimeCase& c : kTimeCases) {
    EXPECT_EQ(c.time, Time(c.format, c.value)) << c.format << " [" << c.value << "]";
  }
}


TEST(DateTimeNormalize, EveryFormatCodeInUtc) {
  // Must be constructed before the cases run and stay alive until they are done, hence a named
  // local and not a temporary.
  ScopedTimeZone zone("UTC0");
  ExpectAllCases();
}

TEST(DateTimeNormalize, EveryFormatCodeUnderDaylightSaving) {
  // US Eastern rules, written out so that no zone files are needed.
  ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
  // A conversion that used local time would show up here: 887395356 would read 13:42:36 instead of
  // 18:42:36, and 0 would fall on 31 December 1969.
  ExpectAllCases();
}

TEST(DateTimeNormalize, EveryCodeHasAnOptionText) {
  // Each code of the table of formats is reachable from its option text,
  // and a date-only text is no time format (and the other way round).
  for (int code = 0; code <= 40; code++) {
    // A code may belong to a date format, a time format or both, so both tables are searched. A
    // text without a code gives -1, which cannot match since codes start at 0. A new code above 40
    // needs the loop bound raised as well as a row in a table.
    bool found = false;
    for (const DateCase& c : kDateCases) found = found || DateFormatCodeFromText(c.format) == code;
    for (const TimeCase& c : kTimeCases) found = found || TimeFormatCodeFromText(c.format) == code;
    EXPECT_TRUE(found) << "code " << code << " is not covered";
  }
  // A text that is valid for one kind is still refused by the other lookup, so a caller must test
  // for a negative code before using it.
  EXPECT_EQ(-1, TimeFormatCodeFromText("mm/dd/yy"));
  EXPECT_EQ(-1, DateFormatCodeFromText("hh:mm:ss"));
  EXPECT_EQ(-1, DateFormatCodeFromText("MM/DD/YY"));  // exact comparison
  // A combined format has the same code in both lookups, because date and time are read from one
  // field.
  EXPECT_EQ(17, DateFormatCodeFromText("dd/mmm/yyyy:hh:mm:ss"));
  EXPECT_EQ(17, TimeFormatCodeFromText("dd/mmm/yyyy:hh:mm:ss"));
  // Used for both calls below. It is sized for a date such as 21/Apr/2000, 11 characters, which
  // also leaves room for a time of 8.
  char out[kNormalizedDateLength + 1];
  std::string_view tail;
  // Code 20 is a time-only format and code 0 a date-only one. Each is a real code given to the
  // wrong normaliser, which must answer that it does not know it and not call the value corrupt.
  EXPECT_EQ(NormalizeResult::kUnknownCode, NormalizeDateText(20, "08:12:45", {}, out));
  EXPECT_EQ(NormalizeResult::kUnknownCode, NormalizeTimeText(0, "04/21/00", out, tail));
}

TEST(DateTimeNormalize, CurrentYearWhenNoDefaultYearIsSet) {
  // The run started at 15/Jun/2024 12:00:00 UTC. A date without a year more
  // than one day later than that belongs to last year.
  DefaultDateYear year{"", 1718452800};
  // Counted from noon on 15 June, the start of 16 June is 12 hours ahead and stays in 2024, while
  // the start of 17 June is 36 hours ahead and moves back to 2023.
  EXPECT_EQ("21/Apr/2024", Date("mm/dd", "04/21", year));
  EXPECT_EQ("16/Jun/2024", Date("mm/dd", "06/16", year));
  EXPECT_EQ("17/Jun/2023", Date("mm/dd", "06/17", year));
  EXPECT_EQ("25/Dec/2023", Date("mmm dd", "Dec 25", year));
  // An explicit year is kept as given, however odd.
  EXPECT_EQ("25/Dec/2030", Date("mmm dd", "Dec 25", DefaultDateYear{"2030", 1718452800}));
  // The two-digit rule of the yy formats does not extend to the default year: "02" makes the date
  // corrupt and is not read as 2002.
  EXPECT_EQ(kCorrupt, Date("mmm dd", "Dec 25", DefaultDateYear{"02", 1718452800}));
}

// The offset given for a time text points at the two characters that
// become the seconds: other seconds there change the normalised time in its
// seconds alone, and a date read from the same text not at all.
TEST(DateTimeNormalize, SecondsOffsetPointsAtTheSeconds) {
  // The two formats are looked up separately. A row marked as shared says that date and time come
  // from the same text, which restricts when an offset may be given, since changing the seconds
  // must then leave the date alone.
  const struct {
    const char* dateFormat;
    const char* timeFormat;
    const char* text;
    bool shared;
    // Whether an offset is expected at all. Where it is not, the function must return npos, and
    // the rest of the loop is skipped.
    bool found;
  } kCases[] = {
      {"dd/mmm/yyyy:hh:mm:ss", "dd/mmm/yyyy:hh:mm:ss", "21/Apr/1998:08:12:45", true, true},
      {"dd/mmm/yyyy:hh:mm:ss", "dd/mmm/yyyy:hh:mm:ss", "21/Apr/1998:8:12:45 -0700", true, true},
      {"dd/mmm/yyyy:hh:mm:ss", "dd/mmm/yyyy:hh:mm:ss", "1/Apr/1998:23:12:45", true, true},
      {"mm/dd/yyyy:hh:mm:ss", "mm/dd/yyyy:hh:mm:ss", "04/21/1998:08:12:45", true, true},
      {"yyyy-mm-dd", "hh:mm:ss", "08:12:45", false, true},
      {"yyyy-mm-dd", "h:mm:ss", "8:12:45", false, true},
      {"yyyy-mm-dd", "h:mm:ss", " 8:12:45", false, true},
      // A date format that may read any character of a shared text.
      {"yyyy-mm-dd", "hh:mm:ss", "08:12:45", true, false},
      {"mm/dd/yyyy:hh:mm:ss", "dd/mmm/yyyy:hh:mm:ss", "04/21/1998:08:12:45", true, false},
      // Formats that read the seconds otherwise, and texts too short.
      {"yyyy-mm-dd", "hhmmss", "081245", false, false},
      {"yyyy-mm-dd", "h:mm:ss AM/PM", "8:12:45 AM", false, false},
      {"dd/mmm/yyyy:hh:mm:ss", "dd/mmm/yyyy:hh:mm:ss", "21/Apr/1998", true, false},
      {"dd/mmm/yyyy:hh:mm:ss", "dd/mmm/yyyy:hh:mm:ss", "21/Apr/1998:8:12:4", true, false},
      {"yyyy-mm-dd", "hh:mm:ss", "08:12:4", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const int dateCode = DateFormatCodeFromText(c.dateFormat);
    const int timeCode = TimeFormatCodeFromText(c.timeFormat);
    // A misspelt format in the table would give -1, so the row stops here before a meaningless
    // code is passed on.
    ASSERT_GE(dateCode, 0);
    ASSERT_GE(timeCode, 0);
    const std::string text = c.text;
    // The offset counts from the start of the whole text, date included. In "21/Apr/1998:08:12:45"
    // it is 18, with a one-digit day or hour it is 17, and in " 8:12:45" the leading blank counts
    // too, giving 6.
    const size_t at = TimeSecondsOffset(dateCode, timeCode, text, c.shared);
    ASSERT_EQ(c.found, at != std::string_view::npos);
    // Needed before the writes below, since npos is no valid index.
    if (!c.found) continue;
    std::string other = text;
    // The replacement 37 differs from the 45 of the rows that get here in both digits, so an
    // offset that is wrong by one place is noticed. It is also below 60, so the changed text
    // remains a valid time.
    other[at] = '3';
    other[at + 1] = '7';
    char time[kNormalizedTimeLength + 1];
    char otherTime[kNormalizedTimeLength + 1];
    std::string_view tail;
    std::string_view otherTail;
    ASSERT_EQ(NormalizeResult::kOk, NormalizeTimeText(timeCode, text, time, tail));
    ASSERT_EQ(NormalizeResult::kOk, NormalizeTimeText(timeCode, other, otherTime, otherTail));
    // In the normalised form the seconds start at position 6, after two digits and a colon for the
    // hour and the same for the minute.
    EXPECT_EQ(text.substr(at, 2), std::string(time + 6, 2));
    EXPECT_EQ(std::string(time, 6) + "37", std::string(otherTime));
    // The tails come from two different strings and are compared by content. A zone such as "
    // -0700" must come through the replacement unchanged.
    EXPECT_EQ(tail, otherTail);
    // In the other rows the date format does not fit this text, so there is no date to compare.
    if (c.shared) {
      char date[kNormalizedDateLength + 1];
      char otherDate[kNormalizedDateLength + 1];
      // An empty default year is enough, because the shared formats that reach this point carry
      // their own year.
      ASSERT_EQ(NormalizeResult::kOk, NormalizeDateText(dateCode, text, DefaultDateYear(), date));
      ASSERT_EQ(NormalizeResult::kOk,
                NormalizeDateText(dateCode, other, DefaultDateYear(), otherDate));
      EXPECT_STREQ(date, otherDate);
    }
  }
}

// The text counts hours and may have a sign and a fraction: 1.5 times 3600 gives 5400. Reading
// stops at the first character that does not fit, so "2hours" is 2, and a text without a number
// gives 0. A fraction of a second is lost: 0.0001 hours is 0.36 seconds and gives 0.
TEST(DateTimeNormalize, DateOffsetText) {
  struct Case {
    const char* text;
    int64_t seconds;
  };
  const Case kCases[] = {{"0", 0},        {"", 0},          {"abc", 0},
                         {"-8", -28800},  {"+2", 7200},     {"1.5", 5400},
                         {"-0.5", -1800}, {"2hours", 7200}, {"0.0001", 0}};
  for (const Case& c : kCases) {
    EXPECT_EQ(c.seconds, DateOffsetSecondsFromText(c.text)) << c.text;
  }
}

// The offset is in seconds here, already converted from the hours of the option. A shift that
// would leave the supported range still counts as success and returns the original text, whereas a
// text that is no date and time returns false.
TEST(DateTimeNormalize, ShiftByOffset) {
  struct Case {
    const char* text;
    int64_t offset;
    const char* shifted;  // null: not a date/time
  };
  const Case kCases[] = {
      {"21/Apr/1998 02:00:00", -8 * 3600, "20/Apr/1998 18:00:00"},
      {"21/Apr/1998 02:00:00", 5400, "21/Apr/1998 03:30:00"},
      {"21/Apr/1998 02:00:00", -1800, "21/Apr/1998 01:30:00"},
      {"31/Dec/1999 23:30:00", 3600, "01/Jan/2000 00:30:00"},
      // To or before the start of 1970, or past 9999: left unshifted.
      {"01/Jan/1970 01:00:00", -3600, "01/Jan/1970 01:00:00"},
      {"01/Jan/1970 01:00:00", -7200, "01/Jan/1970 01:00:00"},
      {"31/Dec/9999 23:00:00", 7200, "31/Dec/9999 23:00:00"},
      // The zone a combined format kept is dropped by the rewrite.
      {"21/Apr/1998 08:12:45 -0700", 3600, "21/Apr/1998 09:12:45"},
      {"{corrupt}", 3600, nullptr},
  };
  for (const Case& c : kCases) {
    // Room for 20 characters, the length of "21/Apr/1998 02:00:00", and the terminating zero. A
    // kept zone would not fit, but the rewrite drops it.
    char out[21] = {0};
    int64_t timeT = 0;
    bool ok = ShiftDateTimeText(c.text, c.offset, timeT, out);
    EXPECT_EQ(c.shifted != nullptr, ok) << c.text;
    // If only one of the two holds, the mismatch has been reported just above and there is no pair
    // of texts to compare.
    if (ok && c.shifted) {
      EXPECT_STREQ(c.shifted, out) << c.text;
    }
  }
}

// Googletest builds a new fixture for each test, so the configuration, the log's current date and
// the date remembered by the thread do not carry over from one test to the next.
class ProfileDates : public ::testing::Test {
 protected:
  // Also resets the default year to 2002 on each call, so a test that wants another year must set
  // it afterwards. A text without a code is stored as -1 unchecked.
  void SetFormats(const char* date, const char* time) {
    c_.config().logDateFormatCode = DateFormatCodeFromText(date);
    c_.config().logTimeFormatCode = TimeFormatCodeFromText(time);
    c_.config().default_log_date_year = "2002";
  }
  ThreadStruct& ts() { return c_.ts(); }
  TestContext c_;
};

TEST_F(ProfileDates, EmptyDateTakesTheLogsCurrentDate) {
  SetFormats("yyyy-mm-dd", "hh:mm:ss");
  // Without a current date in the log there is nothing to put in place of the empty value. The
  // same empty text is asked for again after the date is set, so this first answer must not be
  // remembered.
  EXPECT_STREQ(kCorrupt, NormalizeLogDate_E(ts(), ""));
  // Held as written in the log, not normalised: it goes through the profile's date format like any
  // other value.
  c_.globals().currentLogDate = "2002-04-21";
  EXPECT_STREQ("21/Apr/2002", NormalizeLogDate_E(ts(), ""));
  // The placeholder for an empty field counts as an absent date, just like the empty text.
  EXPECT_STREQ("21/Apr/2002", NormalizeLogDate_E(ts(), "(empty)"));
  EXPECT_STREQ("22/Apr/2002", NormalizeLogDate_E(ts(), "2002-04-22"));
  // Only an absent date is replaced: a wrong one stays corrupt here.
  EXPECT_STREQ(kCorrupt, NormalizeLogDate_E(ts(), "2002-4-22"));
  EXPECT_FALSE(ts().errorFlag);
}

// The thread remembers the last date it read: a value read after it must
// give its own date whenever it, the format or the default year differs.
TEST_F(ProfileDates, ConsecutiveValuesGiveTheirOwnDates) {
  SetFormats("dd/mmm/yyyy:hh:mm:ss", "dd/mmm/yyyy:hh:mm:ss");
  // The order of the rows is the test: each value is close to the one before it. They share a date
  // with another time, drop the first digit of the day, lose the colon, cut the year short, or
  // repeat a failure.
  const struct {
    const char* value;
    const char* date;
  } kValues[] = {
      {"21/Apr/1998:08:12:45", "21/Apr/1998"},
      {"21/Apr/1998:23:59:59", "21/Apr/1998"},
      {"22/Apr/1998:00:00:00", "22/Apr/1998"},
      {"2/Apr/1998:00:00:00", "02/Apr/1998"},
      {"22/Apr/1998", "22/Apr/1998"},
      {"22/Apr/1998:", "22/Apr/1998"},
      {"22/Apr/199:", kCorrupt},
      {"22/Apr/1998:01:00:00", "22/Apr/1998"},
      {"31/Apr/1998:01:00:00", kCorrupt},
      {"31/Apr/1998:01:00:00", kCorrupt},
  };
  // All the calls go through the same thread structure, since a new one would have no remembered
  // date to get wrong.
  for (const auto& v : kValues) EXPECT_STREQ(v.date, NormalizeLogDate_E(ts(), v.value)) << v.value;

  // The same text read by another format, or with another default year.
  SetFormats("mm/dd", "hh:mm:ss");
  EXPECT_STREQ("21/Apr/2002", NormalizeLogDate_E(ts(), "04/21"));
  // The code is changed directly and the text stays the same, so only a comparison of formats can
  // tell this call from the previous one.
  c_.config().logDateFormatCode = DateFormatCodeFromText("mmm dd");
  EXPECT_STREQ(kCorrupt, NormalizeLogDate_E(ts(), "04/21"));
  c_.config().logDateFormatCode = DateFormatCodeFromText("mm/dd");
  EXPECT_STREQ("21/Apr/2002", NormalizeLogDate_E(ts(), "04/21"));
  c_.config().default_log_date_year = "2003";
  EXPECT_STREQ("21/Apr/2003", NormalizeLogDate_E(ts(), "04/21"));
  EXPECT_FALSE(ts().errorFlag);
}

TEST_F(ProfileDates, UnknownCodesAreErrors) {
  // The texts are swapped on purpose and give -1. The codes are then set by hand, since the
  // lookups would not return a code of the other kind.
  SetFormats("hh:mm:ss", "mm/dd/yy");
  c_.config().logDateFormatCode = 20;
  c_.config().logTimeFormatCode = 0;
  // An unknown code is a fault of the profile: it gives an empty text and raises the error flag.
  // An unreadable value gives the corrupt marker and leaves the flag alone.
  EXPECT_STREQ("", NormalizeLogDate_E(ts(), "08:12:45"));
  EXPECT_TRUE(ts().errorFlag);
  EXPECT_NE(std::string::npos, c_.TakeError().find("Unknown log date format"));
  EXPECT_STREQ("", NormalizeLogTime_E(ts(), "04/21/00"));
  EXPECT_TRUE(ts().errorFlag);
  EXPECT_NE(std::string::npos, c_.TakeError().find("Unknown time format"));
}

TEST_F(ProfileDates, CombinedFieldGivesDateAndTime) {
  SetFormats("dd/mmm/yyyy:hh:mm:ss", "dd/mmm/yyyy:hh:mm:ss");
  // Both flags start with the opposite of what is expected, so the test fails if the function
  // leaves them unwritten.
  bool corrupt = true;
  bool used = true;
  // The same field serves as date and as time, so it is passed twice.
  const char* value = "21/Apr/1998:08:12:45 -0700";
  EXPECT_STREQ("21/Apr/1998 08:12:45 -0700",
               NormalizeDateTimeValue_E(ts(), value, value, false, corrupt, used));
  EXPECT_FALSE(corrupt);
  EXPECT_FALSE(used);
  // The date part is readable, but the time part "8:1" is not, and one unreadable part makes the
  // whole value corrupt.
  EXPECT_STREQ(kCorrupt, NormalizeDateTimeValue_E(ts(), "21/Apr/1998:8:1", "21/Apr/1998:8:1",
                                                  false, corrupt, used));
  EXPECT_TRUE(corrupt);
  EXPECT_FALSE(ts().errorFlag);
}

// A part that the profile lacks is filled in: the date with 1 January of the default year, the
// time with midnight. A part that is there but unreadable is not filled in and makes the result
// corrupt.
TEST_F(ProfileDates, DerivedDateTime) {
  SetFormats("mm/dd/yy", "hh:mm:ss");
  struct Case {
    const char* date;  // null: the profile has no date field
    const char* time;  // null: no time field
    bool globalDateExpression;
    const char* value;
    bool corrupt;
  };
  const Case kCases[] = {
      {"04/21/98", "08:12:45", false, "21/Apr/1998 08:12:45", false},
      {nullptr, "08:12:45", false, "01/Jan/2002 08:12:45", false},
      {"04/21/98", nullptr, false, "21/Apr/1998 00:00:00", false},
      {"4/21/98", "08:12:45", false, kCorrupt, true},
      {"04/21/98", "8:12", false, kCorrupt, true},
      {"{corrupt}", "08:12:45", false, kCorrupt, true},
      // Before the first global date was found the entry keeps a date.
      {"(empty)", "08:12:45", true, "01/Jan/2002 08:12:45", false},
  };
  for (const Case& c : kCases) {
    // Set for each row, and cleared where it is not wanted, because the rows share one
    // configuration.
    c_.config().global_date_regular_expression = c.globalDateExpression ? "Date: (.*)" : "";
    bool corrupt = !c.corrupt;
    bool used = true;
    EXPECT_STREQ(c.value, BuildDerivedDateTime_E(ts(), c.date, c.time, corrupt, used))
        << (c.date ? c.date : "-") << " " << (c.time ? c.time : "-");
    EXPECT_EQ(c.corrupt, corrupt) << (c.date ? c.date : "-");
    EXPECT_FALSE(used);
  }
  bool corrupt = false;
  bool used = false;
  // With neither part there is nothing to build on, so the two fill-in values are not combined
  // into a made-up moment.
  EXPECT_STREQ(kCorrupt, BuildDerivedDateTime_E(ts(), nullptr, nullptr, corrupt, used));
  // A corrupt date is retried with the log's current date.
  c_.config().global_date_regular_expression = "";
  c_.globals().currentLogDate = "05/01/02";
  // "5/1/02" has too few characters for mm/dd/yy, so the log's date is read in its place and the
  // last flag reports the substitution. The date normaliser on its own would have left the value
  // corrupt.
  EXPECT_STREQ("01/May/2002 08:12:45",
               BuildDerivedDateTime_E(ts(), "5/1/02", "08:12:45", corrupt, used));
  EXPECT_TRUE(used);
  EXPECT_FALSE(corrupt);
  EXPECT_FALSE(ts().errorFlag);
}

TEST_F(ProfileDates, OffsetNeverRescuesACorruptDate) {
  c_.config().date_offset = "-8";
  int64_t timeT = 0;
  // Eight hours before 02:00 is 18:00 on the previous day. The offset has not been prepared yet,
  // so this also shows that it is worked out from the option text when needed.
  EXPECT_STREQ("20/Apr/1998 18:00:00", ApplyDateOffset(ts(), "21/Apr/1998 02:00:00", timeT));
  // Using the offset stores nothing (threads share the profile); a read
  // prepares it before its threads start.
  EXPECT_EQ(-1, c_.config().dateOffsetSeconds);
  PrepareProfileDateOffset(ts());
  EXPECT_EQ(-28800, c_.config().dateOffsetSeconds);
  // Cleared first, so that the zero expected below shows that a corrupt date leaves the moment
  // unwritten.
  timeT = 0;
  EXPECT_STREQ(kCorrupt, ApplyDateOffset(ts(), kCorrupt, timeT));
  EXPECT_EQ(0, timeT);
  // A zero offset leaves the text alone.
  TestContext other;
  other.config().date_offset = "0";
  const char* text = "21/Apr/1998 02:00:00";
  // Compares pointers, not characters: the caller gets its own text back and no copy.
  EXPECT_EQ(text, ApplyDateOffset(other.ts(), text, timeT));
}

}  // namespace
