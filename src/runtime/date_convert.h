// Dates and times. A moment is carried either as seconds since 1 January 1970
// 00:00:00 UTC (signed 64-bit) or as the 20-character date/time text
// "dd/Mmm/yyyy hh:mm:ss" in UTC, read and written by fixed positions with the
// English month abbreviations of our own table (never the locale). Interval
// texts put "_" over the parts finer than a year, month, day, hour or minute
// ("12/Jan/2001 __:__:__" is a day). No time zone or daylight saving applies.
//
// Every conversion accepts the years 1970 to 9999 and tells validity apart
// from the value. The per-line paths (DateTimeToTimeT, FormatDateTime,
// ReadDateTimeNumbers) allocate nothing. All functions may be called from any
// thread; each uses only its own thread context.
#ifndef VENDRIX_RUNTIME_DATE_CONVERT_H_
#define VENDRIX_RUNTIME_DATE_CONVERT_H_

#include <cstdint>
#include <ctime>
#include <string_view>

#include "runtime/sstring.h"

struct ThreadStruct;

inline constexpr unsigned long kDateTimeTextLength = 20;
// 31/Dec/9999 23:59:59, the last moment a date/time text can hold.
inline constexpr int64_t kLastValidTime = 253402300799;

// Nominal interval lengths (a month counts 30 days, a year 365).
inline constexpr unsigned long kSecondLength = 1;
inline constexpr unsigned long kMinuteLength = 60;
inline constexpr unsigned long kHourLength = 3600;
inline constexpr unsigned long kDayLength = 86400;
inline constexpr unsigned long kMonthLength = 2592000;
inline constexpr unsigned long kYearLength = 31536000;

// The six numbers of a date/time text.
struct DateTimeParts {
  long year = 1970;
  long month = 1;  // 1..12
  long day = 1;
  long hour = 0;
  long minute = 0;
  long second = 0;
};

// Reads a date/time text by its fixed positions. Each piece reads like
// strtol (leading blanks and a sign allowed, stops at the first non-digit, no
// digits give 0); positions past the end of a short text read as empty. A day
// of 0 and an unknown month abbreviation become 1; nothing else is checked.
// The empty text reads as 01/Jan/1970 00:00:00.
void ReadDateTimeNumbers(std::string_view text, DateTimeParts& parts);
// The same into six numbers; cannot fail (the context is for the callers'
// convention).
void GetYearMonthDayHourMinSec_E(ThreadStruct& ts, const char* dateTime, long& year, long& month,
                                 long& day, long& hour, long& minute, long& second);

// Seconds of a date/time text. False (seconds 0) when the text is empty or its
// moment lies outside 01/Jan/1970 00:00:00 .. 31/Dec/9999 23:59:59. Fields out
// of range carry over (the 32nd of January is the 1st of February).
[[nodiscard]] bool DateTimeToTimeT(std::string_view text, int64_t& seconds);
// The same, returning 0 for an invalid text; valid, when given, tells which.
int64_t DateTimeToTimeT_E(ThreadStruct& ts, const char* dateTime, bool* valid = nullptr);

// Seconds of a broken-down time taken as UTC (reads tm_year, tm_mon, tm_mday,
// tm_hour, tm_min, tm_sec; day and time carry over). 0 for a year outside
// 1970..9999, a month field outside 0..11, or a negative result.
int64_t TMToTimeT(const struct tm* t);

// Writes the date/time text of the moment into out (21 bytes with the NUL).
// Moments outside 1970..9999 are written as the nearest end of that range.
void FormatDateTime(int64_t seconds, char out[kDateTimeTextLength + 1]);
// The same text in the thread's temporary string pool; the empty text after a
// pool failure.
char* TimeTToDateTime_E(ThreadStruct& ts, int64_t seconds);

// The seconds of a TAI64N label given as its 24 hexadecimal digits without the
// "@": label - 2^62 - 10. False when a digit is not hexadecimal, fewer than 16
// digits are given, or the moment lies outside 1970..9999.
[[nodiscard]] bool TAI64NToTimeT(std::string_view label, int64_t& seconds);

// 1..12 for the exact abbreviations "Jan".."Dec" (case matters), else 0.
int MonthNum(std::string_view text);
// Nothing to do: the month table is constant.
void InitMonthNums();
// "Jan".."Dec" for 1..12; "" otherwise.
const char* MonthAbbreviation(int month);
bool IsLeapYear(long year);

// Interval texts.
// The interval text of the interval of the given nominal length that holds
// the moment; a length between two nominal lengths gives the smaller one's
// interval, one above a year the empty text. In the temporary pool.
char* TimeTToDateTimeInterval_E(ThreadStruct& ts, int64_t seconds, unsigned long length);
// The true length in seconds of the interval (leap years, month lengths).
unsigned long GetDateTimeIntervalLength(std::string_view intervalText);
// The nominal length of the next finer interval (0 for a plain date/time).
unsigned long GetSmallerDateTimeIntervalLength(std::string_view intervalText);
// How many next-finer intervals one interval holds (1 for a plain date/time).
unsigned long NumSmallerDateTimeIntervals(std::string_view intervalText);
// "month", "day", "hour", "minute", "second" or "" (not translated).
const char* GetSmallerDateTimeIntervalName(std::string_view intervalText);
// The language text for the interval's own kind ("year" ... "second").
sstring GetDateTimeIntervalName_E(ThreadStruct& ts, const char* intervalText);
// The language text for a nominal length; any other length is an internal
// error and gives the empty text.
sstring GetDateTimeIntervalNameFromDuration_E(ThreadStruct& ts, unsigned long length);

// A duration in words: long form "1 day, 1 hour, 1 minute, 1 second" from the
// PARAM_YEAR(S).. texts (empty for 0), short form from the DURATION text. A
// year counts 365 days. On a failure the error is set and the result empty.
sstring DurationFromSeconds(ThreadStruct& ts, unsigned long seconds, bool longForm);

// Weekdays: 0 = Sunday .. 6 = Saturday.
int DayOfWeekInt(long day, long month, long year);
// The weekday's name from the language texts WEEKDAY_1..WEEKDAY_7, cached in
// the thread context (the text lives as long as the context). A weekday
// outside 0..6 is taken as 0.
const char* WeekdayName_E(ThreadStruct& ts, int weekday);
const char* DayOfWeek_E(ThreadStruct& ts, long day, long month, long year);

#endif  // VENDRIX_RUNTIME_DATE_CONVERT_H_
