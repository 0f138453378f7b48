// Time-derived field values and size ranges: the hour of day, day of week,
// week of year and day of year of a canonical date/time text
// ("dd/Mon/yyyy hh:mm:ss"), and the size band of a byte count. Reports group
// traffic by these; a log entry derives them on first use from its date/time
// and size fields.
//
// Everything here is calendar arithmetic on the text's own numbers: the
// host's time zone and daylight saving play no part. Sizes are read in 64
// bits, saturating, so 4 GiB and more land in the top band. The functions
// are pure except where they take a ThreadStruct (language texts, the
// temporary pool) and may be called from any thread.
#ifndef VENDRIX_LOGFORMAT_TIME_FIELDS_H_
#define VENDRIX_LOGFORMAT_TIME_FIELDS_H_

#include <cstdint>
#include <string_view>

struct ThreadStruct;

// Longest hour-of-day label ("11:00 AM - noon", "10:00 PM - 11:00 PM") and
// its NUL.
inline constexpr unsigned long kHourOfDayLabelSize = 24;

// The hour at positions 12 and 13 of a date/time text; false when the text
// is shorter or they are not two digits of an hour 00 to 23.
[[nodiscard]] bool HourOfDateTime(std::string_view dateTime, int& hour);

// The label of the hour from hour to hour + 1 ("midnight - 1:00 AM",
// "11:00 AM - noon", "noon - 1:00 PM", "11:00 PM - midnight") into out.
// hour must be 0 to 23.
void HourOfDayLabel(int hour, char out[kHourOfDayLabelSize]);

// The hour-of-day value of a date/time text: its label (a constant text), or
// the text of CORRUPT_DATE_TIME (in the temporary pool) when the text holds
// no hour; "" after a failure. NUL-terminated.
std::string_view HourOfDayValue_E(ThreadStruct& ts, std::string_view dateTime);

// The label of an hour (0 to 23) as HourOfDayValue_E gives it: a constant
// text, NUL-terminated.
std::string_view HourOfDayLabel(int hour);

// The weekday name (WEEKDAY_1 "Sunday" .. WEEKDAY_7 "Saturday") of the date
// read from the text by fixed positions (a corrupt text reads as whatever
// those positions give). NUL-terminated; "" after a failure.
std::string_view DayOfWeekValue_E(ThreadStruct& ts, std::string_view dateTime);

// The weekday of that date, 0 (Sunday) to 6 (Saturday): the index of its name
// in ThreadStruct::weekdayNames. A date repeats on many lines in a row: the
// calling thread remembers its last one.
int WeekdayOfDateTime(std::string_view dateTime);

// The day of the year of the date read from the text by fixed positions,
// counted from 0 for January 1 (0 to 365); a day beyond its month carries
// into the next.
long DayOfYear(std::string_view dateTime);
// The day of the year divided by 7: January 1 to 7 are week 0, December 31
// is week 52.
long WeekOfYear(std::string_view dateTime);

// The byte count of a size value: its decimal digits read in 64 bits,
// saturating; a value holding anything but digits (also "-") counts as 0, as
// does the empty value.
uint64_t SizeValueBytes(std::string_view size);

// The size band of a byte count: "0 - 10 bytes", "10 bytes - 100 bytes",
// "100 bytes - 1k", "1k - 10k", "10k - 100k", "100k - 1M", "1M - 10M",
// "10M - 100M", "100M - 1G" or "more than 1G" (k, M and G being 1024,
// 1048576 and 1073741824 bytes).
const char* SizeRangeLabel(uint64_t bytes);

#endif  // VENDRIX_LOGFORMAT_TIME_FIELDS_H_
