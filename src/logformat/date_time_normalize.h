// Date and time normalisation: log data writes dates and times in dozens of
// shapes; everything downstream works on the canonical text
// "dd/Mon/yyyy hh:mm:ss" (21/Apr/1998 08:12:45). This file owns the table of
// date and time format codes (the texts of the options log_date_format and
// log_time_format), the normalisers that turn one raw value into the
// canonical date or time by its code, the derived date/time value built from
// a date and a time field, and the shift by date_offset.
//
// A value that does not have the shape its format requires, or that names no
// real moment of the years 1970 to 9999, becomes "{corrupt}": that is data,
// not an error. Only an unknown format code is an error.
//
// The text-level functions (NormalizeDateText, NormalizeTimeText, ...) are
// pure and allocate nothing. The ThreadStruct-level ones read the profile's
// codes and options and write their results into the calling thread's date
// and time buffers (valid until the thread's next normalisation) or its
// temporary string pool. Any thread may call them on its own context.
#ifndef VENDRIX_LOGFORMAT_DATE_TIME_NORMALIZE_H_
#define VENDRIX_LOGFORMAT_DATE_TIME_NORMALIZE_H_

#include <cstdint>
#include <string_view>

struct ThreadStruct;

// The text that stands in for a date or time that cannot be read.
inline constexpr const char* kCorruptValue = "{corrupt}";

// "dd/Mon/yyyy" and "hh:mm:ss" without their terminating NUL.
inline constexpr unsigned long kNormalizedDateLength = 11;
inline constexpr unsigned long kNormalizedTimeLength = 8;

// Format codes (DateTimeFormatCode). Codes 0-19 and 29-40 are date formats,
// 17-28, 33 and 37-40 time formats; 17, 18, 19, 33, 37, 38, 39 and 40 carry
// both and may be named by either option.
enum DateTimeFormatCode : int {
  kFormatMmDdYy = 0,           // "mm/dd/yy"
  kFormatMmDdYyyy = 1,         // "mm/dd/yyyy"
  kFormatMDYyyy = 2,           // "m/d/yyyy"
  kFormatDMYyyy = 3,           // "d/m/yyyy"
  kFormatDdMmYy = 4,           // "dd/mm/yy"
  kFormatDdMmYyyy = 5,         // "dd/mm/yyyy"
  kFormatDdMmmYyNoSep = 6,     // "ddmmmyy"
  kFormatDdMmmYy = 7,          // "dd/mmm/yy"
  kFormatDMmmYyyyNoSep = 8,    // "dmmmyyyy", "ddmmmyyyy"
  kFormatMmmDdYyyy = 9,        // "mmm/dd/yyyy"
  kFormatDdMmmYyyy = 10,       // "dd/mmm/yyyy"
  kFormatMDYy = 11,            // "m/d/yy"
  kFormatMDY = 12,             // "m/d/y"
  kFormatDMYy = 13,            // "d/m/yy"
  kFormatDMY = 14,             // "d/m/y"
  kFormatMmDdNoSep = 15,       // "mmdd"
  kFormatMmDd = 16,            // "mm/dd"
  kFormatCommonLog = 17,       // "dd/mmm/yyyy:hh:mm:ss"
  kFormatMmDdYyyyTime = 18,    // "mm/dd/yyyy:hh:mm:ss"
  kFormatWeekdayGmt = 19,      // "www mmm dd hh:mm:ss GMT-hh:mm yyyy"
  kFormatHhMmSs = 20,          // "hh:mm:ss"
  kFormatHMmSsGmt = 21,        // "h:mm:ss GMT"
  kFormatHhMmSsNoSep = 22,     // "hhmmss"
  kFormatHMmSs = 23,           // "h:mm:ss"
  kFormatHMS = 24,             // "h:m:s"
  kFormatHhMm = 25,            // "hhmm"
  kFormatHMmSsAmPm = 26,       // "h:mm:ss AM/PM"
  kFormatHMmAmPm = 27,         // "h:mm AM/PM"
  kFormatHMm = 28,             // "h:mm"
  kFormatYyyyMmDdDash = 29,    // "yyyy-mm-dd"
  kFormatYyyyMD = 30,          // "yyyy/m/d"
  kFormatYyyyMmDd = 31,        // "yyyy/mm/dd"
  kFormatYyyyMmDdNoSep = 32,   // "yyyymmdd"
  kFormatMmmDdTimeYyyy = 33,   // "mmm dd hh:mm:ss yyyy"
  kFormatMmmDd = 34,           // "mmm dd", "mmm/dd"
  kFormatMmmDdYyyySpace = 35,  // "mmm dd yyyy"
  kFormatYyyyMmmDd = 36,       // "yyyy/mmm/dd"
  kFormatCompact14 = 37,       // "yyyymmddhhmmss"
  kFormatCompact13 = 38,       // "yymmdd-hhmmss"
  kFormatEpochSeconds = 39,    // "seconds_since_jan1_1970"
  kFormatTai64n = 40,          // "TAI64N"
};

// The code of a log_date_format (log_time_format) text, compared exactly and
// case-sensitively; -1 when the text names no date (time) format.
int DateFormatCodeFromText(std::string_view text);
int TimeFormatCodeFromText(std::string_view text);

// The year that the formats without a year use: the text of
// default_log_date_year (its first four characters), or, when that is empty,
// the UTC year of runStartTime; a date that would then lie more than one day
// after runStartTime takes the year before.
struct DefaultDateYear {
  std::string_view text;
  int64_t runStartTime = 0;
};

enum class NormalizeResult {
  kOk,
  kCorrupt,      // the value does not fit the format or names no real moment
  kUnknownCode,  // the code names no format of this kind
};

// Writes the canonical date "dd/Mon/yyyy" of value, read by date format code,
// into out (NUL-terminated). out is unchanged unless the result is kOk.
[[nodiscard]] NormalizeResult NormalizeDateText(int code, std::string_view value,
                                                const DefaultDateYear& year,
                                                char out[kNormalizedDateLength + 1]);

// Writes the canonical time "hh:mm:ss" of value, read by time format code,
// into out (NUL-terminated). tail is set to text of value that the format
// keeps after the seconds (the " -0700" zone of the combined format 17), and
// is empty otherwise. 12 AM is hour 0, 12 PM hour 12.
[[nodiscard]] NormalizeResult NormalizeTimeText(int code, std::string_view value,
                                                char out[kNormalizedTimeLength + 1],
                                                std::string_view& tail);

// Where the seconds of a time text stand: for the time formats that read
// the time by position, the offset in value of the two characters that
// become the seconds of the normalised time (and nothing else of it);
// npos for other formats and for texts too short to hold them. With
// sharedWithDate the same text is also the date read by dateCode: npos
// unless that format reads the date from other characters than these.
size_t TimeSecondsOffset(int dateCode, int timeCode, std::string_view value, bool sharedWithDate);

// date_offset read as a decimal number of hours (its leading numeric part;
// sign and fraction allowed), in whole seconds truncated toward zero. Text
// without a number is 0; the magnitude is limited to 10^7 hours.
int64_t DateOffsetSecondsFromText(std::string_view hours);

// Shifts a canonical date/time text by offset seconds into out
// ("dd/Mon/yyyy hh:mm:ss"). timeT holds the text's seconds when not 0 and is
// computed from the text otherwise; it is updated to the shifted time. A
// shift that would leave 1970 to 9999 is not applied (the text is still
// rewritten in the canonical form). False, with out and timeT unchanged, when
// the text is no valid date/time.
[[nodiscard]] bool ShiftDateTimeText(std::string_view dateTime, int64_t offset, int64_t& timeT,
                                     char out[21]);

// ---- The profile's normalisation, on the calling thread ----

// The normalised date of a raw date value by the profile's log_date_format:
// the thread's LogFormatThreadState::dateTextBuffer, or "{corrupt}". An
// empty value, or one beginning with
// "{" or "(", is replaced first by the date the log reader last found in the
// log data (GlobalsStruct::currentLogDate) when there is one. An unknown
// code raises "{ERROR_LOG_DATE_FORMAT}" and gives "".
const char* NormalizeLogDate_E(ThreadStruct& ts, std::string_view value);

// The normalised time of a raw time value by the profile's log_time_format:
// the thread's LogFormatThreadState::timeTextBuffer, a text in the temporary
// pool when the format keeps a tail, or "{corrupt}". An unknown code raises
// "{ERROR_UNKNOWN_TIME_FORMAT}" and gives "".
const char* NormalizeLogTime_E(ThreadStruct& ts, std::string_view value);

// The date and time of a date/time field taken from the line: the date read
// from dateSource, one blank, the time read from timeSource (each the value
// of the date or time field, or of the date/time field itself when the
// profile has no such field). "{corrupt}" with corrupt set when either part
// is corrupt; a corrupt date is retried with the log's current date when
// retryWithCurrentLogDate and the log reader has one (usedCurrentLogDate is
// then set, and the caller gives the date field that value). In the
// temporary pool; "" after an error.
const char* NormalizeDateTimeValue_E(ThreadStruct& ts, std::string_view dateSource,
                                     std::string_view timeSource, bool retryWithCurrentLogDate,
                                     bool& corrupt, bool& usedCurrentLogDate);

// The value of a date/time field derived from the date and time fields:
// dateValue and timeValue are their raw values, null when the profile has no
// such field (but not both). Without a date field the date is 01/Jan of the
// default year, without a time field the time is 00:00:00. A corrupt date is
// retried with the log's current date (usedCurrentLogDate set); when it
// stays corrupt while a global date expression is in use the date becomes
// 01/Jan of the default year and the entry is kept. Otherwise a corrupt date
// or time gives "{corrupt}" with corrupt set. In the temporary pool.
const char* BuildDerivedDateTime_E(ThreadStruct& ts, const char* dateValue, const char* timeValue,
                                   bool& corrupt, bool& usedCurrentLogDate);

// The profile's date_offset in seconds.
int64_t ProfileDateOffsetSeconds(ThreadStruct& ts);
// Computes ConfigStruct::dateOffsetSeconds from date_offset. A read calls it
// before its threads start, which then only read the value; until then
// ProfileDateOffsetSeconds computes it on each call and stores nothing.
void PrepareProfileDateOffset(ThreadStruct& ts);

// Shifts a canonical date/time value by the profile's date_offset: the
// thread's LogFormatThreadState::dateTextBuffer, or dateTime itself when the
// offset is 0 or the text is no valid date/time. timeT as for ShiftDateTimeText.
const char* ApplyDateOffset(ThreadStruct& ts, const char* dateTime, int64_t& timeT);

#endif  // VENDRIX_LOGFORMAT_DATE_TIME_NORMALIZE_H_
