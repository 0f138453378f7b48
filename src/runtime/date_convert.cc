#include "runtime/date_convert.h"

#include <cstring>
#include <string>

#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"
#include "runtime/language_services.h"

namespace {
const char* const kMonthAbbreviations[13] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1 March to the first of each month, January to December.
const int64_t kDaysFromMarch[12] = {306, 337, 0, 31, 61, 92, 122, 153, 184, 214, 245, 275};

// The character at position i, NUL past the end: short texts never read
// beyond themselves.
inline char At(std::string_view text, size_t i) { return i < text.size() ? text[i] : '\0'; }

// string_view equality without the sstring conversions that make == ambiguous.
inline bool Same(std::string_view a, std::string_view b) { return a.compare(b) == 0; }

inline bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The piece [pos, pos + n) of text read the way strtol reads it: leading
// blanks, an optional sign, then digits up to the first non-digit.
long ReadPiece(std::string_view text, size_t pos, size_t n) {
  if (pos >= text.size()) return 0;
  size_t end = pos + n < text.size() ? pos + n : text.size();
  size_t i = pos;
  while (i < end && IsAsciiSpace(text[i])) i++;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  while (i < end && text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i++] - '0');
  return negative ? -value : value;
}

// Kinds of interval texts and what each one is: a legend for the table below.
enum IntervalKind { kYear, kMonth, kDay, kHour, kMinute, kSecond };

struct IntervalInfo {
  const char* name;             // language text of the kind
  unsigned long nominalLength;  // seconds
  unsigned long smallerLength;  // nominal length of the next finer kind
  unsigned long numSmaller;     // finer intervals in one of these
  const char* smallerName;      // name of the next finer kind (not translated)
};

const IntervalInfo kIntervals[] = {
    /* kYear   */ {"year", kYearLength, kMonthLength, 12, "month"},
    /* kMonth  */ {"month", kMonthLength, kDayLength, 30, "day"},
    /* kDay    */ {"day", kDayLength, kHourLength, 24, "hour"},
    /* kHour   */ {"hour", kHourLength, kMinuteLength, 60, "minute"},
    /* kMinute */ {"minute", kMinuteLength, kSecondLength, 60, "second"},
    /* kSecond */ {"second", kSecondLength, 0, 1, ""},
};

IntervalKind KindOf(std::string_view text) {
  if (At(text, 3) == '_') return kYear;
  if (At(text, 0) == '_') return kMonth;
  if (At(text, 12) == '_') return kDay;
  if (At(text, 15) == '_') return kHour;
  if (At(text, 18) == '_') return kMinute;
  return kSecond;
}

// Year, month (1..12) and day of a count of days since 1 January 1970
// (proleptic Gregorian, eras of 400 years).
void CivilFromDays(int64_t days, long& year, long& month, long& day) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<long>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<long>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<long>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

inline void PutTwo(char* out, long v) {
  out[0] = static_cast<char>('0' + v / 10);
  out[1] = static_cast<char>('0' + v % 10);
}

// Seconds since 1970 of a broken-down UTC time (year since 1900, month
// 0..11); day and time fields carry over, and the result may be negative.
int64_t SecondsFromFields(int64_t yearSince1900, int64_t month0, int64_t day, int64_t hour,
                          int64_t minute, int64_t second) {
  // Count from 1 March so that the leap day ends the year: January and
  // February belong to the year before.
  int64_t y = yearSince1900 - (month0 < 2 ? 1 : 0);
  int64_t days = 365 * y + y / 4 - y / 100 + (y / 100 + 3) / 4 + kDaysFromMarch[month0] + day -
                 25509;
  return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

sstring DecimalText(unsigned long v) { return sstring(std::to_string(v)); }

sstring TwoDigits(unsigned long v) {
  char text[3];
  if (v > 99) return DecimalText(v);
  PutTwo(text, static_cast<long>(v));
  text[2] = '\0';
  return sstring(text);
}
}  // namespace

int MonthNum(std::string_view text) {
  if (text.size() != 3) return 0;
  // Candidates by the first letter, then one exact comparison.
  int candidates[3] = {0, 0, 0};
  switch (text[0]) {
    case 'J':
      candidates[0] = 1;
      candidates[1] = 6;
      candidates[2] = 7;
      break;
    case 'F': candidates[0] = 2; break;
    case 'M':
      candidates[0] = 3;
      candidates[1] = 5;
      break;
    case 'A':
      candidates[0] = 4;
      candidates[1] = 8;
      break;
    case 'S': candidates[0] = 9; break;
    case 'O': candidates[0] = 10; break;
    case 'N': candidates[0] = 11; break;
    case 'D': candidates[0] = 12; break;
    default: return 0;
  }
  for (int m : candidates) {
    if (m != 0 && text[1] == kMonthAbbreviations[m][1] && text[2] == kMonthAbbreviations[m][2]) {
      return m;
    }
  }
  return 0;
}

void InitMonthNums() {}

const char* MonthAbbreviation(int month) {
  return month >= 1 && month <= 12 ? kMonthAbbreviations[month] : "";
}

bool IsLeapYear(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

namespace {
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline long TwoDigitsAt(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }
// Whether text is laid out as the canonical "dd/Mon/yyyy hh:mm:ss" (every
// date/time value of a line), with all its digits in place.
inline bool HasCanonicalDigits(std::string_view text) {
  const char* p = text.data();
  return text.size() >= 20 && IsDigit(p[0]) && IsDigit(p[1]) && IsDigit(p[7]) && IsDigit(p[8]) &&
         IsDigit(p[9]) && IsDigit(p[10]) && IsDigit(p[12]) && IsDigit(p[13]) && IsDigit(p[15]) &&
         IsDigit(p[16]) && IsDigit(p[18]) && IsDigit(p[19]);
}
}  // namespace

void ReadDateTimeNumbers(std::string_view text, DateTimeParts& parts) {
  parts = DateTimeParts();
  if (text.empty()) return;
  // The canonical layout has all its digits in place: each piece is read
  // straight, as the general reading below would read it.
  if (HasCanonicalDigits(text)) {
    const char* p = text.data();
    parts.day = TwoDigitsAt(p);
    parts.month = MonthNum(text.substr(3, 3));
    parts.year = TwoDigitsAt(p + 7) * 100 + TwoDigitsAt(p + 9);
    parts.hour = TwoDigitsAt(p + 12);
    parts.minute = TwoDigitsAt(p + 15);
    parts.second = TwoDigitsAt(p + 18);
    if (parts.day == 0) parts.day = 1;
    if (parts.month == 0) parts.month = 1;
    return;
  }
  parts.day = ReadPiece(text, 0, 2);
  parts.month = text.size() >= 6 ? MonthNum(text.substr(3, 3)) : 0;
  parts.year = ReadPiece(text, 7, 4);
  parts.hour = ReadPiece(text, 12, 2);
  parts.minute = ReadPiece(text, 15, 2);
  parts.second = ReadPiece(text, 18, 2);
  if (parts.day == 0) parts.day = 1;
  if (parts.month == 0) parts.month = 1;
}

void GetYearMonthDayHourMinSec_E(ThreadStruct&, const char* dateTime, long& year, long& month,
                                 long& day, long& hour, long& minute, long& second) {
  DateTimeParts parts;
  ReadDateTimeNumbers(dateTime ? std::string_view(dateTime) : std::string_view(), parts);
  year = parts.year;
  month = parts.month;
  day = parts.day;
  hour = parts.hour;
  minute = parts.minute;
  second = parts.second;
}

int64_t TMToTimeT(const struct tm* t) {
  if (t->tm_year < 70 || t->tm_year > 8099) return 0;
  if (t->tm_mon < 0 || t->tm_mon > 11) return 0;
  int64_t seconds = SecondsFromFields(t->tm_year, t->tm_mon, t->tm_mday, t->tm_hour, t->tm_min,
                                      t->tm_sec);
  return seconds < 0 ? 0 : seconds;
}

namespace {
// The canonical text "dd/Mon/yyyy hh:mm:ss" up to its hour, and the seconds
// of that hour's start: lines come in time order, many to an hour, so the
// thread's last hour is found by comparing 14 characters, and the minutes
// and seconds are added to it (the seconds of a time are linear in both).
constexpr size_t kHourTextLength = 14;
struct HourNote {
  char text[kHourTextLength];
  int64_t start = 0;
  bool known = false;
};
thread_local HourNote hourNote;

// DateTimeToTimeT for a text not in the noted hour: out of line, so that
// the usual road, a text in the noted hour, keeps no registers and no frame.
[[gnu::noinline]] bool DateTimeToTimeTReading(std::string_view text, bool canonicalTime,
                                              int64_t& seconds) {
  const char* p = text.data();
  DateTimeParts parts;
  ReadDateTimeNumbers(text, parts);
  if (parts.year < 1970 || parts.year > 9999) return false;
  int64_t value = SecondsFromFields(parts.year - 1900, parts.month - 1, parts.day, parts.hour,
                                    parts.minute, parts.second);
  if (value < 0 || value > kLastValidTime) return false;
  if (canonicalTime && HasCanonicalDigits(text)) {
    std::memcpy(hourNote.text, p, kHourTextLength);
    hourNote.start = value - parts.minute * 60 - parts.second;
    hourNote.known = true;
  }
  seconds = value;
  return true;
}
}  // namespace

bool DateTimeToTimeT(std::string_view text, int64_t& seconds) {
  seconds = 0;
  if (text.empty()) return false;
  const char* p = text.data();
  const bool canonicalTime = text.size() >= 20 && IsDigit(p[15]) && IsDigit(p[16]) &&
                             IsDigit(p[18]) && IsDigit(p[19]);
  if (canonicalTime && hourNote.known && std::memcmp(p, hourNote.text, kHourTextLength) == 0) {
    // The noted text read as canonical, with a valid year: so does this one.
    const int64_t value = hourNote.start + TwoDigitsAt(p + 15) * 60 + TwoDigitsAt(p + 18);
    if (value < 0 || value > kLastValidTime) return false;
    seconds = value;
    return true;
  }
  return DateTimeToTimeTReading(text, canonicalTime, seconds);
}

int64_t DateTimeToTimeT_E(ThreadStruct&, const char* dateTime, bool* valid) {
  int64_t seconds = 0;
  bool ok = DateTimeToTimeT(dateTime ? std::string_view(dateTime) : std::string_view(), seconds);
  if (valid) *valid = ok;
  return seconds;
}

void FormatDateTime(int64_t seconds, char out[kDateTimeTextLength + 1]) {
  if (seconds < 0) seconds = 0;
  if (seconds > kLastValidTime) seconds = kLastValidTime;
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  long year, month, day;
  CivilFromDays(days, year, month, day);
  PutTwo(out, day);
  out[2] = '/';
  std::memcpy(out + 3, kMonthAbbreviations[month], 3);
  out[6] = '/';
  PutTwo(out + 7, year / 100);
  PutTwo(out + 9, year % 100);
  out[11] = ' ';
  PutTwo(out + 12, static_cast<long>(rest / 3600));
  out[14] = ':';
  PutTwo(out + 15, static_cast<long>(rest % 3600 / 60));
  out[17] = ':';
  PutTwo(out + 18, static_cast<long>(rest % 60));
  out[20] = '\0';
}

char* TimeTToDateTime_E(ThreadStruct& ts, int64_t seconds) {
  char* out = GetTempString_E(ts, kDateTimeTextLength + 1);
  if (!out) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return const_cast<char*>("");
  }
  FormatDateTime(seconds, out);
  return out;
}

bool TAI64NToTimeT(std::string_view label, int64_t& seconds) {
  seconds = 0;
  if (label.size() < 16) return false;
  size_t digits = label.size() < 24 ? label.size() : 24;
  uint64_t value = 0;
  for (size_t i = 0; i < digits; i++) {
    char c = label[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // The first 16 digits are the seconds label; the rest are nanoseconds,
    // checked but not used.
    if (i < 16) value = value * 16 + static_cast<uint64_t>(d);
  }
  // The label counts TAI seconds from 2^62 before 1970; TAI ran 10 seconds
  // ahead of UTC at the start of 1972.
  const uint64_t kOrigin = (uint64_t{1} << 62) + 10;
  if (value < kOrigin) return false;
  uint64_t since = value - kOrigin;
  if (since > static_cast<uint64_t>(kLastValidTime)) return false;
  seconds = static_cast<int64_t>(since);
  return true;
}

char* TimeTToDateTimeInterval_E(ThreadStruct& ts, int64_t seconds, unsigned long length) {
  if (length > kYearLength) {
    char* empty = CopyToTempString_E(ts, "");
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return empty;
  }
  char* text = TimeTToDateTime_E(ts, seconds);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return text;
  }
  auto blank = [text](int from, int to) {
    for (int i = from; i <= to; i++) text[i] = '_';
  };
  if (length == kYearLength) blank(3, 5);
  if (length >= kMonthLength) blank(0, 1);
  if (length >= kDayLength) blank(12, 13);
  if (length >= kHourLength) blank(15, 16);
  if (length >= kMinuteLength) blank(18, 19);
  return text;
}

unsigned long GetDateTimeIntervalLength(std::string_view text) {
  if (text.empty()) return kYearLength;
  IntervalKind kind = KindOf(text);
  bool leap = IsLeapYear(ReadPiece(text, 7, 4));
  if (kind == kYear) return leap ? 31622400 : kYearLength;
  if (kind != kMonth) return kIntervals[kind].nominalLength;
  std::string_view month = text.size() >= 6 ? text.substr(3, 3) : std::string_view();
  if (Same(month, "Sep") || Same(month, "Apr") || Same(month, "Jun") || Same(month, "Nov")) {
    return 2592000;
  }
  if (Same(month, "Feb")) return leap ? 2505600 : 2419200;
  return 2678400;
}

unsigned long GetSmallerDateTimeIntervalLength(std::string_view text) {
  return kIntervals[KindOf(text)].smallerLength;
}

unsigned long NumSmallerDateTimeIntervals(std::string_view text) {
  return kIntervals[KindOf(text)].numSmaller;
}

const char* GetSmallerDateTimeIntervalName(std::string_view text) {
  return kIntervals[KindOf(text)].smallerName;
}

sstring GetDateTimeIntervalName_E(ThreadStruct& ts, const char* intervalText) {
  std::string_view text = intervalText ? std::string_view(intervalText) : std::string_view();
  sstring name = LanguageVariable_E(ts, kIntervals[KindOf(text)].name);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return sstring();
  }
  return name;
}

sstring GetDateTimeIntervalNameFromDuration_E(ThreadStruct& ts, unsigned long length) {
  for (const IntervalInfo& info : kIntervals) {
    if (info.nominalLength != length) continue;
    sstring name = LanguageVariable_E(ts, info.name);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return sstring();
    }
    return name;
  }
  RaiseInternalError(ts, __FILE__, __LINE__);
  return sstring();
}

sstring DurationFromSeconds(ThreadStruct& ts, unsigned long seconds, bool longForm) {
  unsigned long years = seconds / kYearLength;
  unsigned long days = seconds % kYearLength / kDayLength;
  unsigned long rest = seconds % kDayLength;
  unsigned long hours = rest / 3600;
  unsigned long minutes = rest % 3600 / 60;
  unsigned long secs = rest % 60;

  if (!longForm) {
    SetLanguageLocalVariable_E(ts, "DURATION_YEARS", DecimalText(years));
    SetLanguageLocalVariable_E(ts, "DURATION_DAYS", DecimalText(days));
    SetLanguageLocalVariable_E(
        ts, "DURATION_TIME", TwoDigits(hours) + ":" + TwoDigits(minutes) + ":" + TwoDigits(secs));
    const char* text = ExpandLanguageText_E(ts, "{DURATION}");
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return sstring();
    }
    return sstring(text);
  }

  struct Piece {
    unsigned long count;
    const char* one;
    const char* many;
  };
  const Piece pieces[] = {
      {years, "{PARAM_YEAR}", "{PARAM_YEARS}"},    {days, "{PARAM_DAY}", "{PARAM_DAYS}"},
      {hours, "{PARAM_HOUR}", "{PARAM_HOURS}"},    {minutes, "{PARAM_MINUTE}", "{PARAM_MINUTES}"},
      {secs, "{PARAM_SECOND}", "{PARAM_SECONDS}"},
  };
  std::string result;
  for (const Piece& piece : pieces) {
    if (piece.count == 0) continue;
    SetLanguageLocalVariable_E(ts, "PARAM", DecimalText(piece.count));
    const char* text = ExpandLanguageText_E(ts, piece.count == 1 ? piece.one : piece.many);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return sstring();
    }
    if (!result.empty()) result += ", ";
    result += text;
  }
  return sstring(std::move(result));
}

int DayOfWeekInt(long day, long month, long year) {
  long a = (14 - month) / 12;
  long y = year - a;
  long m = month + 12 * a - 2;
  long weekday = (day + y + y / 4 - y / 100 + y / 400 + (31 * m) / 12) % 7;
  return static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
}

const char* WeekdayName_E(ThreadStruct& ts, int weekday) {
  if (weekday < 0 || weekday > 6) weekday = 0;
  if (ts.weekdayNames[0].empty()) {
    for (int n = 1; n <= 7; n++) {
      sstring name = LanguageVariable_E(ts, "WEEKDAY_" + DecimalText(n));
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return "";
      }
      ts.weekdayNames[n - 1] = name;
    }
  }
  return ts.weekdayNames[weekday].c_str();
}

const char* DayOfWeek_E(ThreadStruct& ts, long day, long month, long year) {
  const char* name = WeekdayName_E(ts, DayOfWeekInt(day, month, year));
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  return name;
}
