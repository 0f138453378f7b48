#include "logformat/date_time_normalize.h"

#include <cstring>

#include "logformat/log_format_thread_state.h"
#include "runtime/config_struct.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/string_ops_imp.h"
#include "runtime/temp_string.h"
#include "runtime/thread_struct.h"

namespace {

struct FormatText {
  const char* text;
  int code;
  bool date;
  bool time;
};

// Option texts of log_date_format and log_time_format and the codes they
// name; date: usable as a date format, time: as a time format.
constexpr FormatText kFormatTexts[] = {
    {"mm/dd/yy", kFormatMmDdYy, true, false},
    {"mm/dd/yyyy", kFormatMmDdYyyy, true, false},
    {"m/d/yyyy", kFormatMDYyyy, true, false},
    {"d/m/yyyy", kFormatDMYyyy, true, false},
    {"dd/mm/yy", kFormatDdMmYy, true, false},
    {"dd/mm/yyyy", kFormatDdMmYyyy, true, false},
    {"ddmmmyy", kFormatDdMmmYyNoSep, true, false},
    {"dd/mmm/yy", kFormatDdMmmYy, true, false},
    {"dmmmyyyy", kFormatDMmmYyyyNoSep, true, false},
    {"ddmmmyyyy", kFormatDMmmYyyyNoSep, true, false},
    {"mmm/dd/yyyy", kFormatMmmDdYyyy, true, false},
    {"dd/mmm/yyyy", kFormatDdMmmYyyy, true, false},
    {"m/d/yy", kFormatMDYy, true, false},
    {"m/d/y", kFormatMDY, true, false},
    {"d/m/yy", kFormatDMYy, true, false},
    {"d/m/y", kFormatDMY, true, false},
    {"mmdd", kFormatMmDdNoSep, true, false},
    {"mm/dd", kFormatMmDd, true, false},
    {"dd/mmm/yyyy:hh:mm:ss", kFormatCommonLog, true, true},
    {"mm/dd/yyyy:hh:mm:ss", kFormatMmDdYyyyTime, true, true},
    {"www mmm dd hh:mm:ss GMT-hh:mm yyyy", kFormatWeekdayGmt, true, true},
    {"hh:mm:ss", kFormatHhMmSs, false, true},
    {"h:mm:ss GMT", kFormatHMmSsGmt, false, true},
    {"hhmmss", kFormatHhMmSsNoSep, false, true},
    {"h:mm:ss", kFormatHMmSs, false, true},
    {"h:m:s", kFormatHMS, false, true},
    {"hhmm", kFormatHhMm, false, true},
    {"h:mm:ss AM/PM", kFormatHMmSsAmPm, false, true},
    {"h:mm AM/PM", kFormatHMmAmPm, false, true},
    {"h:mm", kFormatHMm, false, true},
    {"yyyy-mm-dd", kFormatYyyyMmDdDash, true, false},
    {"yyyy/m/d", kFormatYyyyMD, true, false},
    {"yyyy/mm/dd", kFormatYyyyMmDd, true, false},
    {"yyyymmdd", kFormatYyyyMmDdNoSep, true, false},
    {"mmm dd hh:mm:ss yyyy", kFormatMmmDdTimeYyyy, true, true},
    {"mmm dd", kFormatMmmDd, true, false},
    {"mmm/dd", kFormatMmmDd, true, false},
    {"mmm dd yyyy", kFormatMmmDdYyyySpace, true, false},
    {"yyyy/mmm/dd", kFormatYyyyMmmDd, true, false},
    {"yyyymmddhhmmss", kFormatCompact14, true, true},
    {"yymmdd-hhmmss", kFormatCompact13, true, true},
    {"seconds_since_jan1_1970", kFormatEpochSeconds, true, true},
    {"TAI64N", kFormatTai64n, true, true},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The two-digit number at i, or -1 when either character is no digit (or
// lies past the end).
int TwoDigits(std::string_view s, size_t i) {
  if (i + 1 >= s.size() || !IsDigit(s[i]) || !IsDigit(s[i + 1])) return -1;
  return (s[i] - '0') * 10 + (s[i + 1] - '0');
}

// The leading decimal number of s from i, as strtol reads it (leading white
// space and a sign allowed); false when there are no digits. Saturates.
bool LeadingNumber(std::string_view s, size_t i, int64_t& value) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size() || !IsDigit(s[i])) return false;
  int64_t number = 0;
  for (; i < s.size() && IsDigit(s[i]); i++) {
    if (number < INT64_MAX / 10 - 10) number = number * 10 + (s[i] - '0');
  }
  value = negative ? -number : number;
  return true;
}

// The month of a leading number, 0 when there is none or it is not 1..12.
int LeadingMonth(std::string_view s, size_t i) {
  int64_t m = 0;
  if (!LeadingNumber(s, i, m) || m < 1 || m > 12) return 0;
  return static_cast<int>(m);
}

// The pieces of a date before they are checked and joined.
struct DateParts {
  char day[2] = {0, 0};
  char month[3] = {0, 0, 0};
  char year[4] = {0, 0, 0, 0};
};

bool CopyChars(std::string_view s, size_t from, size_t count, char* to) {
  if (from + count > s.size()) return false;
  std::memcpy(to, s.data() + from, count);
  return true;
}

bool SetDay(std::string_view s, size_t i, DateParts& p) { return CopyChars(s, i, 2, p.day); }

// A one-digit day: "0" and the digit.
bool SetShortDay(std::string_view s, size_t i, DateParts& p) {
  p.day[0] = '0';
  return CopyChars(s, i, 1, p.day + 1);
}

bool SetMonthName(std::string_view s, size_t i, DateParts& p) {
  return CopyChars(s, i, 3, p.month);
}

bool SetMonthNumber(int m, DateParts& p) {
  if (m < 1 || m > 12) return false;
  std::memcpy(p.month, MonthAbbreviation(m), 3);
  return true;
}

bool SetYear(std::string_view s, size_t i, DateParts& p) { return CopyChars(s, i, 4, p.year); }

// A two-digit year: 80-99 are 1980-1999, 00-79 are 2000-2079.
bool SetTwoDigitYear(std::string_view s, size_t i, DateParts& p) {
  if (i + 2 > s.size()) return false;
  bool nineteen = s[i] > '7';
  p.year[0] = nineteen ? '1' : '2';
  p.year[1] = nineteen ? '9' : '0';
  p.year[2] = s[i];
  p.year[3] = s[i + 1];
  return true;
}

long DaysInMonth(int month, long year) {
  static constexpr long kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month];
}

// Checks the pieces and writes "dd/Mon/yyyy". A blank as the first digit of
// the day counts as 0; the month name is taken in any letter case and
// written as "Jan".."Dec"; the day must exist in its month and the year lie
// in 1970..9999.
bool FinishDate(DateParts p, char out[kNormalizedDateLength + 1]) {
  if (p.day[0] == ' ') p.day[0] = '0';
  if (!IsDigit(p.day[0]) || !IsDigit(p.day[1])) return false;
  char month[3] = {p.month[0], p.month[1], p.month[2]};
  if (month[0] >= 'a' && month[0] <= 'z') month[0] = static_cast<char>(month[0] - 'a' + 'A');
  for (int k = 1; k < 3; k++) {
    if (month[k] >= 'A' && month[k] <= 'Z') month[k] = static_cast<char>(month[k] - 'A' + 'a');
  }
  int m = MonthNum(std::string_view(month, 3));
  if (m == 0) return false;
  long year = 0;
  for (char c : p.year) {
    if (!IsDigit(c)) return false;
    year = year * 10 + (c - '0');
  }
  long day = (p.day[0] - '0') * 10 + (p.day[1] - '0');
  if (year < 1970 || day < 1 || day > DaysInMonth(m, year)) return false;
  out[0] = p.day[0];
  out[1] = p.day[1];
  out[2] = '/';
  std::memcpy(out + 3, MonthAbbreviation(m), 3);
  out[6] = '/';
  std::memcpy(out + 7, p.year, 4);
  out[11] = '\0';
  return true;
}

// The year of a format without one (see DefaultDateYear); the day and month
// pieces must be set already.
bool SetDefaultYear(const DefaultDateYear& dy, DateParts& p) {
  if (!dy.text.empty()) return CopyChars(dy.text, 0, 4, p.year);
  char now[kDateTimeTextLength + 1];
  FormatDateTime(dy.runStartTime, now);
  std::memcpy(p.year, now + 7, 4);
  // A date more than one day after the start of the run lies in last year.
  char date[kNormalizedDateLength + 1];
  if (!FinishDate(p, date)) return true;  // rejected by the caller's check
  int64_t seconds = 0;
  if (DateTimeToTimeT(std::string_view(date), seconds) &&
      seconds > dy.runStartTime + static_cast<int64_t>(kDayLength)) {
    long year = (p.year[0] - '0') * 1000 + (p.year[1] - '0') * 100 + (p.year[2] - '0') * 10 +
                (p.year[3] - '0') - 1;
    for (int k = 3; k >= 0; k--, year /= 10) p.year[k] = static_cast<char>('0' + year % 10);
  }
  return true;
}

// The variable layouts of one- or two-digit months and days ("m/d/yyyy",
// "d/m/y", ...). Sets day and month and returns where the year starts, or 0
// when the value does not fit.
size_t ReadVariableDayMonth(std::string_view s, bool monthFirst, DateParts& p) {
  if (s.size() < 5) return 0;
  size_t pos;
  int m;
  if (monthFirst) {
    if (s[1] == '/') {
      m = IsDigit(s[0]) ? s[0] - '0' : 0;
      pos = 2;
    } else {
      m = TwoDigits(s, 0);
      pos = 3;
    }
    if (s[pos + 1] == '/') {
      if (!SetShortDay(s, pos, p)) return 0;
      pos += 2;
    } else {
      if (!SetDay(s, pos, p)) return 0;
      pos += 3;
    }
  } else {
    if (s[1] == '/') {
      if (!SetShortDay(s, 0, p)) return 0;
      pos = 2;
    } else {
      if (!SetDay(s, 0, p)) return 0;
      pos = 3;
    }
    if (s[pos + 1] == '/') {
      m = IsDigit(s[pos]) ? s[pos] - '0' : 0;
      pos += 2;
    } else {
      m = TwoDigits(s, pos);
      pos += 3;
    }
  }
  if (!SetMonthNumber(m, p)) return 0;
  return pos;
}

// The year of "m/d/y" and "d/m/y": one digit is 200x, two follow the
// two-digit rule, four are taken as they stand.
bool SetShortYearRule(std::string_view s, size_t y, DateParts& p) {
  if (y > s.size()) return false;
  size_t count = s.size() - y;
  if (count == 1) {
    std::memcpy(p.year, "200", 3);
    p.year[3] = s[y];
    return true;
  }
  if (count == 2) return SetTwoDigitYear(s, y, p);
  if (count == 4) return SetYear(s, y, p);
  return false;  // three digits name no year of 1970..9999; five are too many
}

// Seconds since 1970 from the leading integer of s (a fraction is ignored);
// false without digits or outside 1970..9999.
bool ReadEpochSeconds(std::string_view s, int64_t& seconds) {
  int64_t value = 0;
  if (!LeadingNumber(s, 0, value) || value < 0 || value > kLastValidTime) return false;
  seconds = value;
  return true;
}

bool ReadTai64n(std::string_view s, int64_t& seconds) {
  if (!s.empty() && s[0] == '@') s.remove_prefix(1);
  return TAI64NToTimeT(s, seconds);
}

bool DateFromSeconds(int64_t seconds, char out[kNormalizedDateLength + 1]) {
  char text[kDateTimeTextLength + 1];
  FormatDateTime(seconds, text);
  std::memcpy(out, text, kNormalizedDateLength);
  out[kNormalizedDateLength] = '\0';
  return true;
}

// Reads the date pieces of value by code into p; false when the value does
// not have the shape of the format.
bool ReadDatePieces(int code, std::string_view s, const DefaultDateYear& dy, DateParts& p) {
  const size_t L = s.size();
  switch (code) {
    case kFormatMmDdYy:
      return L == 8 && SetMonthNumber(LeadingMonth(s, 0), p) && SetDay(s, 3, p) &&
             SetTwoDigitYear(s, 6, p);
    case kFormatMmDdYyyy:
      return L == 10 && SetMonthNumber(TwoDigits(s, 0), p) && SetDay(s, 3, p) && SetYear(s, 6, p);
    case kFormatMDYyyy:
    case kFormatDMYyyy: {
      if (L < 8) return false;
      size_t y = ReadVariableDayMonth(s, code == kFormatMDYyyy, p);
      return y != 0 && SetYear(s, y, p);
    }
    case kFormatMDYy:
    case kFormatDMYy: {
      if (L < 6) return false;
      size_t y = ReadVariableDayMonth(s, code == kFormatMDYy, p);
      return y != 0 && SetTwoDigitYear(s, y, p);
    }
    case kFormatMDY:
    case kFormatDMY: {
      size_t y = ReadVariableDayMonth(s, code == kFormatMDY, p);
      return y != 0 && SetShortYearRule(s, y, p);
    }
    case kFormatDdMmYy:
      return L == 8 && SetMonthNumber(LeadingMonth(s, 3), p) && SetDay(s, 0, p) &&
             SetTwoDigitYear(s, 6, p);
    case kFormatDdMmYyyy:
      return L == 10 && SetMonthNumber(LeadingMonth(s, 3), p) && SetDay(s, 0, p) &&
             SetYear(s, 6, p);
    case kFormatDdMmmYyNoSep:
      return L == 7 && SetDay(s, 0, p) && SetMonthName(s, 2, p) && SetTwoDigitYear(s, 5, p);
    case kFormatDdMmmYy:
      return L == 9 && SetDay(s, 0, p) && SetMonthName(s, 3, p) && SetTwoDigitYear(s, 7, p);
    case kFormatDMmmYyyyNoSep:
      if (L == 9 && IsDigit(s[1]))
        return SetDay(s, 0, p) && SetMonthName(s, 2, p) && SetYear(s, 5, p);
      if (L == 8 && !IsDigit(s[1])) {
        return SetShortDay(s, 0, p) && SetMonthName(s, 1, p) && SetYear(s, 4, p);
      }
      return false;
    case kFormatMmmDdYyyy:
      return L == 11 && SetDay(s, 4, p) && SetMonthName(s, 0, p) && SetYear(s, 7, p);
    case kFormatDdMmmYyyy:
      return L == 11 && SetDay(s, 0, p) && SetMonthName(s, 3, p) && SetYear(s, 7, p);
    case kFormatMmDdNoSep:
      return L == 4 && SetMonthNumber(TwoDigits(s, 0), p) && SetDay(s, 2, p) &&
             SetDefaultYear(dy, p);
    case kFormatMmDd:
      return L == 5 && SetMonthNumber(TwoDigits(s, 0), p) && SetDay(s, 3, p) &&
             SetDefaultYear(dy, p);
    case kFormatCommonLog: {
      // The date is what stands before the first ":" (the whole value when
      // there is none), with a one-digit day given a leading 0.
      size_t colon = s.find(':');
      std::string_view date = colon == std::string_view::npos ? s : s.substr(0, colon);
      if (date.size() == 10) {
        return SetShortDay(date, 0, p) && SetMonthName(date, 2, p) && SetYear(date, 6, p);
      }
      return date.size() == 11 && SetDay(date, 0, p) && SetMonthName(date, 3, p) &&
             SetYear(date, 7, p);
    }
    case kFormatMmDdYyyyTime:
      return L == 19 && SetMonthNumber(TwoDigits(s, 0), p) && SetDay(s, 3, p) && SetYear(s, 6, p);
    case kFormatWeekdayGmt:
      return L == 34 && SetDay(s, 8, p) && SetMonthName(s, 4, p) && SetYear(s, 30, p);
    case kFormatYyyyMmDdDash:
    case kFormatYyyyMmDd:
      return L == 10 && SetMonthNumber(TwoDigits(s, 5), p) && SetDay(s, 8, p) && SetYear(s, 0, p);
    case kFormatYyyyMD: {
      if (L < 8 || L > 10) return false;
      int m;
      size_t dayStart;
      if (IsDigit(s[6])) {
        m = TwoDigits(s, 5);
        dayStart = 8;
      } else {
        m = IsDigit(s[5]) ? s[5] - '0' : 0;
        dayStart = 7;
      }
      if (dayStart >= L) return false;
      bool day = L - dayStart == 1 ? SetShortDay(s, dayStart, p) : SetDay(s, dayStart, p);
      return day && SetMonthNumber(m, p) && SetYear(s, 0, p);
    }
    case kFormatYyyyMmDdNoSep:
      return L == 8 && SetMonthNumber(TwoDigits(s, 4), p) && SetDay(s, 6, p) && SetYear(s, 0, p);
    case kFormatMmmDdTimeYyyy:
      // A time zone word may stand before the year ("PST 2002").
      return L >= 20 && SetDay(s, 4, p) && SetMonthName(s, 0, p) &&
             SetYear(s, IsDigit(s[16]) ? 16 : 20, p);
    case kFormatMmmDd:
      if (L != 5 && L != 6) return false;
      return (L == 5 ? SetShortDay(s, 4, p) : SetDay(s, 4, p)) && SetMonthName(s, 0, p) &&
             SetDefaultYear(dy, p);
    case kFormatMmmDdYyyySpace:
      return (L == 11 || L == 12) && SetDay(s, 4, p) && SetMonthName(s, 0, p) &&
             SetYear(s, s[6] == ',' ? 8 : 7, p);
    case kFormatYyyyMmmDd:
      return L == 11 && SetDay(s, 9, p) && SetMonthName(s, 5, p) && SetYear(s, 0, p);
    case kFormatCompact14:
      return L == 14 && SetMonthNumber(TwoDigits(s, 4), p) && SetDay(s, 6, p) && SetYear(s, 0, p);
    case kFormatCompact13:
      return L == 13 && SetMonthNumber(TwoDigits(s, 2), p) && SetDay(s, 4, p) &&
             SetTwoDigitYear(s, 0, p);
    default: return false;
  }
}

bool IsDateCode(int code) { return (code >= 0 && code <= 19) || (code >= 29 && code <= 40); }

bool IsTimeCode(int code) {
  return (code >= 17 && code <= 28) || code == 33 || (code >= 37 && code <= 40);
}

// Checks hh:mm:ss built in t (hours 00-23, minutes and seconds 00-59).
bool FinishTime(const char t[kNormalizedTimeLength], char out[kNormalizedTimeLength + 1]) {
  for (int k : {0, 1, 3, 4, 6, 7}) {
    if (!IsDigit(t[k])) return false;
  }
  if (t[2] != ':' || t[5] != ':') return false;
  int h = (t[0] - '0') * 10 + (t[1] - '0');
  int m = (t[3] - '0') * 10 + (t[4] - '0');
  int sec = (t[6] - '0') * 10 + (t[7] - '0');
  if (h > 23 || m > 59 || sec > 59) return false;
  std::memcpy(out, t, kNormalizedTimeLength);
  out[kNormalizedTimeLength] = '\0';
  return true;
}

// Builds "hh:mm:ss" from the character positions of the hour, minute and
// second pairs; false when a pair lies past the end.
bool TimeAt(std::string_view s, size_t h, size_t m, size_t sec, char t[kNormalizedTimeLength]) {
  if (h + 2 > s.size() || m + 2 > s.size() || sec + 2 > s.size()) return false;
  t[0] = s[h];
  t[1] = s[h + 1];
  t[2] = ':';
  t[3] = s[m];
  t[4] = s[m + 1];
  t[5] = ':';
  t[6] = s[sec];
  t[7] = s[sec + 1];
  return true;
}

void PutHour(int hour, char t[kNormalizedTimeLength]) {
  t[0] = static_cast<char>('0' + hour / 10);
  t[1] = static_cast<char>('0' + hour % 10);
  t[2] = ':';
}

// The hour of the "h:mm" formats, with the AM/PM marker at markerAt applied
// when it is not npos: 12 AM is hour 0, 12 PM hour 12.
bool ReadClockHour(std::string_view s, size_t markerAt, int& hour) {
  int64_t h = 0;
  if (!LeadingNumber(s, 0, h) || h < 0 || h > 23) return false;
  if (markerAt == std::string_view::npos) {
    hour = static_cast<int>(h);
    return true;
  }
  if (markerAt >= s.size() || h > 12) return false;
  char marker = s[markerAt];
  if (marker == 'A' || marker == 'a') {
    hour = static_cast<int>(h % 12);
  } else if (marker == 'P' || marker == 'p') {
    hour = static_cast<int>(h % 12 + 12);
  } else {
    return false;
  }
  return true;
}

// Reads the time of value by code into t; tail gets the text kept after it.
bool ReadTimePieces(int code, std::string_view s, char t[kNormalizedTimeLength],
                    std::string_view& tail) {
  const size_t L = s.size();
  switch (code) {
    case kFormatCommonLog: {
      // The time is what follows the first ":"; a one-digit hour gets a
      // leading 0; text after the seconds (a zone such as "-0700") stays.
      size_t colon = s.find(':');
      if (colon == std::string_view::npos) return false;
      std::string_view time = s.substr(colon + 1);
      if (time.size() >= 2 && time[1] == ':') {
        t[0] = '0';
        if (!CopyChars(time, 0, 7, t + 1)) return false;
        tail = time.substr(7);
      } else {
        if (!CopyChars(time, 0, 8, t)) return false;
        tail = time.substr(8);
      }
      return true;
    }
    case kFormatMmDdYyyyTime: return L == 19 && TimeAt(s, 11, 14, 17, t);
    case kFormatWeekdayGmt: return L == 34 && TimeAt(s, 11, 14, 17, t);
    case kFormatHhMmSs: return L == 8 && CopyChars(s, 0, 8, t);
    case kFormatHMmSsGmt:
      if (L != 11 && L != 12) return false;
      if (s[1] == ':') {
        t[0] = '0';
        return CopyChars(s, 0, 7, t + 1);
      }
      if (!CopyChars(s, 0, 8, t)) return false;
      if (t[0] == ' ') t[0] = '0';
      return true;
    case kFormatHhMmSsNoSep: return L == 6 && TimeAt(s, 0, 2, 4, t);
    case kFormatHMmSs:
      if (L == 7) {
        t[0] = '0';
        return CopyChars(s, 0, 7, t + 1);
      }
      if (L != 8 || !CopyChars(s, 0, 8, t)) return false;
      if (t[0] == ' ') t[0] = '0';
      return true;
    case kFormatHMS: {
      if (L < 5 || L > 12) return false;
      // Hour, minute and second of one or two digits each, one separator
      // character apart.
      size_t pos = 0;
      for (int part = 0; part < 3; part++) {
        if (pos >= L) return false;
        char* to = t + 3 * part;
        if (pos + 1 < L && IsDigit(s[pos + 1])) {
          to[0] = s[pos];
          to[1] = s[pos + 1];
          pos += 2;
        } else {
          to[0] = '0';
          to[1] = s[pos];
          pos += 1;
        }
        if (part < 2) to[2] = ':';
        pos += 1;  // the separator
      }
      return true;
    }
    case kFormatHhMm:
      if (L == 4 && TimeAt(s, 0, 2, 2, t)) {
        std::memcpy(t + 6, "00", 2);
        return true;
      }
      if (L == 5 && TimeAt(s, 0, 3, 3, t)) {
        std::memcpy(t + 6, "00", 2);
        return true;
      }
      return false;
    case kFormatHMmSsAmPm:
    case kFormatHMmAmPm:
    case kFormatHMm: {
      bool seconds = code == kFormatHMmSsAmPm;
      bool marker = code != kFormatHMm;
      size_t shortest = seconds ? 10 : marker ? 7 : 4;
      if (L != shortest && L != shortest + 1) return false;
      size_t i = s[1] == ':' ? 1 : 2;
      int hour = 0;
      if (!ReadClockHour(s, marker ? i + (seconds ? 7 : 4) : std::string_view::npos, hour)) {
        return false;
      }
      PutHour(hour, t);
      if (!CopyChars(s, i + 1, 2, t + 3)) return false;
      t[5] = ':';
      if (seconds) return CopyChars(s, i + 4, 2, t + 6);
      std::memcpy(t + 6, "00", 2);
      return true;
    }
    case kFormatMmmDdTimeYyyy: return L >= 20 && TimeAt(s, 7, 10, 13, t);
    case kFormatCompact14: return L == 14 && TimeAt(s, 8, 10, 12, t);
    case kFormatCompact13: return L == 13 && TimeAt(s, 7, 9, 11, t);
    case kFormatEpochSeconds:
    case kFormatTai64n: {
      int64_t seconds = 0;
      bool ok = code == kFormatEpochSeconds ? ReadEpochSeconds(s, seconds)
                                            : ReadTai64n(s, seconds);
      if (!ok) return false;
      char text[kDateTimeTextLength + 1];
      FormatDateTime(seconds, text);
      std::memcpy(t, text + 12, kNormalizedTimeLength);
      return true;
    }
    default: return false;
  }
}

sstring YearText(ThreadStruct& ts) {
  if (!ts.config->default_log_date_year.empty()) return ts.config->default_log_date_year;
  char now[kDateTimeTextLength + 1];
  FormatDateTime(ts.globals->runStartTime, now);
  return sstring(std::string_view(now + 7, 4));
}

DefaultDateYear ProfileDefaultYear(ThreadStruct& ts) {
  DefaultDateYear dy;
  dy.text = ts.config->default_log_date_year.view();
  dy.runStartTime = ts.globals->runStartTime;
  return dy;
}

bool GlobalDateExpressionInUse(ThreadStruct& ts) {
  return !ts.config->global_date_regular_expression.empty() ||
         !ts.config->global_date_filename_regular_expression.empty();
}

bool IsNoValue(std::string_view value) {
  return value.empty() || value[0] == '{' || value[0] == '(';
}

// d, one blank and t in the temporary pool.
const char* JoinDateAndTime_E(ThreadStruct& ts, std::string_view d, std::string_view t) {
  char* joined = GetTempString_E(ts, d.size() + 1 + t.size() + 1);
  if (!joined) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return "";
  }
  std::memcpy(joined, d.data(), d.size());
  joined[d.size()] = ' ';
  std::memcpy(joined + d.size() + 1, t.data(), t.size());
  joined[d.size() + 1 + t.size()] = '\0';
  return joined;
}

}  // namespace

int DateFormatCodeFromText(std::string_view text) {
  for (const FormatText& f : kFormatTexts) {
    if (f.date && text == std::string_view(f.text)) return f.code;
  }
  return -1;
}

int TimeFormatCodeFromText(std::string_view text) {
  for (const FormatText& f : kFormatTexts) {
    if (f.time && text == std::string_view(f.text)) return f.code;
  }
  return -1;
}

NormalizeResult NormalizeDateText(int code, std::string_view value, const DefaultDateYear& year,
                                  char out[kNormalizedDateLength + 1]) {
  if (!IsDateCode(code)) return NormalizeResult::kUnknownCode;
  if (code == kFormatEpochSeconds || code == kFormatTai64n) {
    int64_t seconds = 0;
    bool ok = code == kFormatEpochSeconds ? ReadEpochSeconds(value, seconds)
                                          : ReadTai64n(value, seconds);
    if (!ok) return NormalizeResult::kCorrupt;
    DateFromSeconds(seconds, out);
    return NormalizeResult::kOk;
  }
  DateParts parts;
  if (!ReadDatePieces(code, value, year, parts)) return NormalizeResult::kCorrupt;
  return FinishDate(parts, out) ? NormalizeResult::kOk : NormalizeResult::kCorrupt;
}

NormalizeResult NormalizeTimeText(int code, std::string_view value,
                                  char out[kNormalizedTimeLength + 1], std::string_view& tail) {
  tail = std::string_view();
  if (!IsTimeCode(code)) return NormalizeResult::kUnknownCode;
  char t[kNormalizedTimeLength];
  std::string_view rest;
  if (!ReadTimePieces(code, value, t, rest) || !FinishTime(t, out)) {
    return NormalizeResult::kCorrupt;
  }
  tail = rest;
  return NormalizeResult::kOk;
}

size_t TimeSecondsOffset(int dateCode, int timeCode, std::string_view value, bool sharedWithDate) {
  constexpr size_t kNone = std::string_view::npos;
  // Both formats that hold a date and a time read the date from characters
  // before the time: before the first ":", or the first ten.
  if (sharedWithDate && (dateCode != timeCode ||
                         (dateCode != kFormatCommonLog && dateCode != kFormatMmDdYyyyTime))) {
    return kNone;
  }
  const size_t L = value.size();
  switch (timeCode) {
    case kFormatCommonLog: {
      // As ReadTimePieces: "h:mm:ss" or "hh:mm:ss" after the first ":".
      size_t colon = value.find(':');
      if (colon == kNone) return kNone;
      size_t time = colon + 1;
      bool shortHour = time + 1 < L && value[time + 1] == ':';
      size_t at = time + (shortHour ? 5 : 6);
      return at + 2 <= L ? at : kNone;
    }
    case kFormatMmDdYyyyTime: return L == 19 ? 17 : kNone;
    case kFormatHhMmSs: return L == 8 ? 6 : kNone;
    case kFormatHMmSs: return L == 7 ? 5 : L == 8 ? 6 : kNone;
    default: return kNone;
  }
}

int64_t DateOffsetSecondsFromText(std::string_view hours) {
  size_t i = 0;
  while (i < hours.size() && (hours[i] == ' ' || hours[i] == '\t')) i++;
  bool negative = false;
  if (i < hours.size() && (hours[i] == '+' || hours[i] == '-')) negative = hours[i++] == '-';
  constexpr int64_t kMaxHours = 10000000;
  int64_t whole = 0;
  for (; i < hours.size() && IsDigit(hours[i]); i++) {
    whole = whole * 10 + (hours[i] - '0');
    if (whole > kMaxHours) whole = kMaxHours;
  }
  // The fraction in seconds: at most nine digits count (a nanosecond of an
  // hour is far below one second).
  int64_t fraction = 0;
  int64_t scale = 1;
  if (i < hours.size() && hours[i] == '.') {
    for (i++; i < hours.size() && IsDigit(hours[i]); i++) {
      if (scale < 1000000000) {
        fraction = fraction * 10 + (hours[i] - '0');
        scale *= 10;
      }
    }
  }
  int64_t seconds = whole * 3600 + fraction * 3600 / scale;
  return negative ? -seconds : seconds;
}

bool ShiftDateTimeText(std::string_view dateTime, int64_t offset, int64_t& timeT, char out[21]) {
  int64_t seconds = timeT;
  if (seconds == 0 && !DateTimeToTimeT(dateTime, seconds)) return false;
  // A shift that would reach the start of 1970 or pass the end of 9999 is
  // not applied.
  if (-offset < seconds && seconds + offset <= kLastValidTime) seconds += offset;
  FormatDateTime(seconds, out);
  timeT = seconds;
  return true;
}

const char* NormalizeLogDate_E(ThreadStruct& ts, std::string_view value) {
  if (IsNoValue(value) && !ts.globals->currentLogDate.empty()) {
    value = ts.globals->currentLogDate.view();
  }
  LogFormatThreadState& state = LogFormatThread(ts);
  char* buffer = state.dateTextBuffer;
  const int code = ts.config->logDateFormatCode;
  const DefaultDateYear year = ProfileDefaultYear(ts);
  // The part of the value the date is read from: the common log format
  // reads it from what stands before the first ":" alone (the ":" is kept
  // in the key, so a value without one differs from a value with one).
  std::string_view key = value;
  if (code == kFormatCommonLog) {
    size_t colon = value.find(':');
    if (colon != std::string_view::npos) key = value.substr(0, colon + 1);
  }
  LogFormatThreadState::DateMemo& memo = state.dateMemo;
  if (memo.valid && memo.code == code && memo.keyLength == key.size() &&
      std::memcmp(memo.key, key.data(), key.size()) == 0 &&
      memo.runStartTime == year.runStartTime && year.text == std::string_view(memo.defaultYear)) {
    std::memcpy(buffer, memo.date, kNormalizedDateLength + 1);
    return buffer;
  }
  NormalizeResult result = NormalizeDateText(code, value, year, buffer);
  memo.valid = result == NormalizeResult::kOk && key.size() <= sizeof memo.key;
  if (memo.valid) {
    memo.code = code;
    memo.runStartTime = year.runStartTime;
    if (year.text != std::string_view(memo.defaultYear)) memo.defaultYear.assign(year.text);
    memo.keyLength = key.size();
    std::memcpy(memo.key, key.data(), key.size());
    std::memcpy(memo.date, buffer, kNormalizedDateLength + 1);
  }
  if (result == NormalizeResult::kOk) return buffer;
  if (result == NormalizeResult::kCorrupt) return kCorruptValue;
  Raise_E(ts, "{ERROR_LOG_DATE_FORMAT}", {}, __FILE__, __LINE__);
  return "";
}

const char* NormalizeLogTime_E(ThreadStruct& ts, std::string_view value) {
  std::string_view tail;
  char* buffer = LogFormatThread(ts).timeTextBuffer;
  NormalizeResult result = NormalizeTimeText(ts.config->logTimeFormatCode, value, buffer, tail);
  if (result == NormalizeResult::kCorrupt) return kCorruptValue;
  if (result == NormalizeResult::kUnknownCode) {
    Raise_E(ts, "{ERROR_UNKNOWN_TIME_FORMAT}", {}, __FILE__, __LINE__);
    return "";
  }
  if (tail.empty()) return buffer;
  char* text = GetTempString_E(ts, kNormalizedTimeLength + tail.size() + 1);
  if (!text) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return "";
  }
  std::memcpy(text, buffer, kNormalizedTimeLength);
  std::memcpy(text + kNormalizedTimeLength, tail.data(), tail.size());
  text[kNormalizedTimeLength + tail.size()] = '\0';
  return text;
}

const char* NormalizeDateTimeValue_E(ThreadStruct& ts, std::string_view dateSource,
                                     std::string_view timeSource, bool retryWithCurrentLogDate,
                                     bool& corrupt, bool& usedCurrentLogDate) {
  corrupt = false;
  usedCurrentLogDate = false;
  const char* d = NormalizeLogDate_E(ts, dateSource);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return "";
  }
  if (d[0] == '{' && retryWithCurrentLogDate && !ts.globals->currentLogDate.empty()) {
    usedCurrentLogDate = true;
    d = NormalizeLogDate_E(ts, ts.globals->currentLogDate.view());
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return "";
    }
  }
  // The date lives in the thread's date buffer, which the time does not
  // touch.
  const char* t = NormalizeLogTime_E(ts, timeSource);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return "";
  }
  if (d[0] == '{' || t[0] == '{') {
    corrupt = true;
    return kCorruptValue;
  }
  const char* joined = JoinDateAndTime_E(ts, d, t);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  return joined;
}

const char* BuildDerivedDateTime_E(ThreadStruct& ts, const char* dateValue, const char* timeValue,
                                   bool& corrupt, bool& usedCurrentLogDate) {
  corrupt = false;
  usedCurrentLogDate = false;
  if (!dateValue && !timeValue) return kCorruptValue;
  sstring firstOfYear = "01/Jan/" + YearText(ts);
  sstring d;
  if (!dateValue) {
    d = firstOfYear;
  } else {
    const char* normalized = NormalizeLogDate_E(ts, dateValue);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return "";
    }
    if (normalized[0] == '{' && !ts.globals->currentLogDate.empty()) {
      usedCurrentLogDate = true;
      normalized = NormalizeLogDate_E(ts, ts.globals->currentLogDate.view());
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return "";
      }
    }
    d = normalized;
  }
  if (IsNoValue(d.view())) {
    // Entries read before the first global date was found keep a date.
    if (GlobalDateExpressionInUse(ts)) {
      d = firstOfYear;
    } else {
      corrupt = true;
    }
  }
  // The default year must itself make a real date.
  char check[kNormalizedDateLength + 1];
  if (!corrupt && NormalizeDateText(kFormatDdMmmYyyy, d.view(), DefaultDateYear(), check) !=
                      NormalizeResult::kOk) {
    corrupt = true;
  }
  const char* t = "00:00:00";
  if (timeValue) {
    t = NormalizeLogTime_E(ts, timeValue);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return "";
    }
    if (IsNoValue(t)) corrupt = true;
  }
  if (corrupt) return kCorruptValue;
  const char* joined = JoinDateAndTime_E(ts, d.view(), t);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  return joined;
}

int64_t ProfileDateOffsetSeconds(ThreadStruct& ts) {
  const ConfigStruct& c = *ts.config;
  if (c.dateOffsetSeconds == -1) return DateOffsetSecondsFromText(c.date_offset.view());
  return c.dateOffsetSeconds;
}

void PrepareProfileDateOffset(ThreadStruct& ts) {
  ConfigStruct& c = *ts.config;
  c.dateOffsetSeconds = DateOffsetSecondsFromText(c.date_offset.view());
}

const char* ApplyDateOffset(ThreadStruct& ts, const char* dateTime, int64_t& timeT) {
  int64_t offset = ProfileDateOffsetSeconds(ts);
  if (offset == 0) return dateTime;
  char* buffer = LogFormatThread(ts).dateTextBuffer;
  if (!ShiftDateTimeText(dateTime, offset, timeT, buffer)) return dateTime;
  return buffer;
}
