#include "logformat/time_fields.h"

#include <cstring>

#include "runtime/date_convert.h"
#include "runtime/string_memo.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

// The label of each hour, from midnight to 1:00 AM on: fixed texts, so a
// line's hour of day costs a table look-up rather than formatting.
constexpr std::string_view kHourLabels[24] = {
    "midnight - 1:00 AM", "1:00 AM - 2:00 AM",  "2:00 AM - 3:00 AM",   "3:00 AM - 4:00 AM",
    "4:00 AM - 5:00 AM",  "5:00 AM - 6:00 AM",  "6:00 AM - 7:00 AM",   "7:00 AM - 8:00 AM",
    "8:00 AM - 9:00 AM",  "9:00 AM - 10:00 AM", "10:00 AM - 11:00 AM", "11:00 AM - noon",
    "noon - 1:00 PM",     "1:00 PM - 2:00 PM",  "2:00 PM - 3:00 PM",   "3:00 PM - 4:00 PM",
    "4:00 PM - 5:00 PM",  "5:00 PM - 6:00 PM",  "6:00 PM - 7:00 PM",   "7:00 PM - 8:00 PM",
    "8:00 PM - 9:00 PM",  "9:00 PM - 10:00 PM", "10:00 PM - 11:00 PM", "11:00 PM - midnight",
};

struct SizeBand {
  uint64_t below;  // the band holds the counts under this bound
  const char* label;
};

constexpr uint64_t kK = 1024;
constexpr uint64_t kM = 1024 * kK;
constexpr uint64_t kG = 1024 * kM;

// The bands below 100 bytes are decimal; from there on k, M and G are powers
// of two.
constexpr SizeBand kSizeBands[] = {
    {10, "0 - 10 bytes"},  {100, "10 bytes - 100 bytes"}, {kK, "100 bytes - 1k"},
    {10 * kK, "1k - 10k"}, {100 * kK, "10k - 100k"},      {kM, "100k - 1M"},
    {10 * kM, "1M - 10M"}, {100 * kM, "10M - 100M"},      {kG, "100M - 1G"},
};

// Days before the first of each month in a common year.
constexpr long kDaysBeforeMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

}  // namespace

bool HourOfDateTime(std::string_view dateTime, int& hour) {
  if (dateTime.size() < 14) return false;
  char tens = dateTime[12];
  char ones = dateTime[13];
  if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return false;
  int h = (tens - '0') * 10 + (ones - '0');
  if (h > 23) return false;
  hour = h;
  return true;
}

void HourOfDayLabel(int hour, char out[kHourOfDayLabelSize]) {
  if (hour < 0 || hour > 23) hour = 0;
  std::memcpy(out, kHourLabels[hour].data(), kHourLabels[hour].size() + 1);
}

std::string_view HourOfDayLabel(int hour) { return kHourLabels[hour < 0 || hour > 23 ? 0 : hour]; }

std::string_view HourOfDayValue_E(ThreadStruct& ts, std::string_view dateTime) {
  int hour = 0;
  if (HourOfDateTime(dateTime, hour)) return kHourLabels[hour];
  sstring corrupt = GetLanguageModuleVariable_E(ts, "CORRUPT_DATE_TIME");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return "";
  }
  char* text = CopyToTempString_E(ts, corrupt.c_str());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return "";
  }
  return text;
}

int WeekdayOfDateTime(std::string_view dateTime) {
  // The day, month and year lie in the first 11 characters.
  constexpr size_t kDateLength = 11;
  thread_local char lastDate[kDateLength];
  thread_local int lastWeekday = -1;
  if (dateTime.size() >= kDateLength && lastWeekday >= 0 &&
      SameBytes(dateTime.data(), lastDate, kDateLength)) {
    return lastWeekday;
  }
  DateTimeParts parts;
  ReadDateTimeNumbers(dateTime, parts);
  const int weekday = DayOfWeekInt(parts.day, parts.month, parts.year);
  if (dateTime.size() >= kDateLength) {
    std::memcpy(lastDate, dateTime.data(), kDateLength);
    lastWeekday = weekday;
  }
  return weekday;
}

std::string_view DayOfWeekValue_E(ThreadStruct& ts, std::string_view dateTime) {
  const int weekday = WeekdayOfDateTime(dateTime);
  const char* name = WeekdayName_E(ts, weekday);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return "";
  }
  // The names are the thread's copies of the language texts.
  return std::string_view(name, ts.weekdayNames[weekday].length());
}

long DayOfYear(std::string_view dateTime) {
  DateTimeParts parts;
  ReadDateTimeNumbers(dateTime, parts);
  long day = kDaysBeforeMonth[parts.month] + parts.day - 1;
  if (parts.month > 2 && IsLeapYear(parts.year)) day++;
  return day;
}

long WeekOfYear(std::string_view dateTime) { return DayOfYear(dateTime) / 7; }

uint64_t SizeValueBytes(std::string_view size) {
  uint64_t bytes = 0;
  for (char c : size) {
    if (c < '0' || c > '9') return 0;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    bytes = bytes > (UINT64_MAX - digit) / 10 ? UINT64_MAX : bytes * 10 + digit;
  }
  return bytes;
}

const char* SizeRangeLabel(uint64_t bytes) {
  for (const SizeBand& band : kSizeBands) {
    if (bytes < band.below) return band.label;
  }
  return "more than 1G";
}
