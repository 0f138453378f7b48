// The date and time fields of a LogEntry: the normalised date and time, the
// date/time field derived from the date and time fields, its clean-up with
// the date offset, and the hour of day, day of week, week and day of year
// and size range derived from it. The text work is done by
// date_time_normalize and time_fields; this file fetches the source values
// and stores the results.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/config_struct.h"
#include "logformat/date_time_normalize.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "logformat/log_format_thread_state.h"
#include "logformat/time_fields.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/string_memo.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

// "Found <field> field: <value>" on the parsing trace. Out of line: most
// runs trace nothing, which TraceFoundField_E finds without a call.
__attribute__((noinline)) void TraceFoundFieldOn_E(ThreadStruct& ts, long n, const char* value) {
  std::ostream* trace = OutputStreamWithVerbose(ts, kOutputParsing);
  if (!trace) return;
  SetLanguageModuleLiteralVariable_E(ts, "PARAM1",
                                     ts.config->logFields[static_cast<size_t>(n)]->name);
  SetLanguageModuleLiteralVariable_E(ts, "PARAM2", value);
  const char* message = ProcessDocPage_E(ts, "{MSG_FOUND_FIELD}");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  WriteOutputPrefix(ts, *trace);
  *trace << message << '\0' << std::flush;
}

inline void TraceFoundField_E(ThreadStruct& ts, long n, const char* value) {
  if (MayWantOutput(ts.config, kOutputParsing)) TraceFoundFieldOn_E(ts, n, value);
}

bool HasField(long n) { return n >= 0; }

// Where TakeNewSeconds found the seconds in the remembered texts of memo
// (which shared says were one text, so that its date and time parts are
// the same); memo null when not known. Reset whenever the memo is made
// anew.
struct SecondsNote {
  const void* memo = nullptr;
  bool shared = false;
  size_t at = 0;
};
thread_local SecondsNote secondsNote;

// Lines come in time order, many to a minute: a date and time that differ
// from the remembered ones in the seconds alone give the remembered result
// with the new seconds. Updates the memo to the new texts and returns true
// then; false (memo unchanged) for any other difference.
bool TakeNewSeconds(LogFormatThreadState::DateTimeMemo& memo, std::string_view date,
                    std::string_view time) {
  // One text read for both (the date/time field): its date part lies
  // before its seconds.
  const bool shared = date.data() == time.data() && date.size() == time.size();
  const bool noted = secondsNote.memo == &memo && secondsNote.shared == shared;
  // A text equal to the remembered one outside the seconds has them where
  // it has them.
  const size_t at = noted ? secondsNote.at
                          : TimeSecondsOffset(memo.dateCode, memo.timeCode, time, shared);
  if (at == std::string_view::npos) return false;
  const char tens = time[at];
  const char ones = time[at + 1];
  if (tens < '0' || tens > '5' || ones < '0' || ones > '9') return false;
  char* oldDate = memo.source;
  char* oldTime = memo.source + memo.dateLength;
  // The result is "dd/Mon/yyyy hh:mm:ss" and whatever the format keeps
  // after the time; its seconds are the old text's.
  char* seconds = memo.normalized + kNormalizedDateLength + 1 + 6;
  const char oldTens = oldTime[at];
  const char oldOnes = oldTime[at + 1];
  if (memo.normalized[kNormalizedDateLength] != ' ' || seconds[0] != oldTens ||
      seconds[1] != oldOnes) {
    return false;
  }
  // The new seconds in the old texts: then the texts must be equal.
  oldTime[at] = tens;
  oldTime[at + 1] = ones;
  if (shared) {
    oldDate[at] = tens;
    oldDate[at + 1] = ones;
  }
  bool same = std::memcmp(oldTime, time.data(), time.size()) == 0;
  // A noted shared memo's date part is its time part.
  if (same && !(noted && shared)) same = std::memcmp(oldDate, date.data(), date.size()) == 0;
  if (!same) {
    oldTime[at] = oldTens;
    oldTime[at + 1] = oldOnes;
    if (shared) {
      oldDate[at] = oldTens;
      oldDate[at + 1] = oldOnes;
    }
    return false;
  }
  seconds[0] = tens;
  seconds[1] = ones;
  secondsNote = SecondsNote{&memo, shared, at};
  return true;
}

// Whether size bytes at a and b are equal. A date and time with its zone is
// 16 to 32 characters long: four words, the last two maybe overlapping the
// first two.
inline bool SameDateTimeText(const char* a, const char* b, size_t size) {
  if (size < 16 || size > 32) return std::memcmp(a, b, size) == 0;
  uint64_t x[4];
  uint64_t y[4];
  std::memcpy(&x[0], a, 16);
  std::memcpy(&y[0], b, 16);
  std::memcpy(&x[2], a + size - 16, 16);
  std::memcpy(&y[2], b + size - 16, 16);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) == 0;
}

// A digit pair of a minute or second ("00" to "59").
inline bool IsSixtiethPair(char tens, char ones) {
  return tens >= '0' && tens <= '5' && ones >= '0' && ones <= '9';
}

// TakeNewSeconds for a text read once for date and time whose seconds are
// noted for memo already (secondsNote), which also takes new minutes: the
// short road of every line but the first of an hour. Every format
// TimeSecondsOffset knows has the minutes three characters before the
// seconds, copied to the result as they are, like the seconds; the date is
// read from characters before them.
inline bool TakeNotedMinutesAndSeconds(LogFormatThreadState::DateTimeMemo& memo,
                                       std::string_view text) {
  const size_t at = secondsNote.at;
  const size_t m = at - 3;
  const char tens = text[at];
  const char ones = text[at + 1];
  const char minuteTens = text[m];
  const char minuteOnes = text[m + 1];
  if (!IsSixtiethPair(tens, ones) || !IsSixtiethPair(minuteTens, minuteOnes)) return false;
  char* oldDate = memo.source;
  char* oldTime = memo.source + memo.dateLength;
  // The result is "dd/Mon/yyyy hh:mm:ss" and whatever the format keeps
  // after the time; its minutes and seconds are the old text's.
  char* minutes = memo.normalized + kNormalizedDateLength + 1 + 3;
  char* seconds = minutes + 3;
  const char old[4] = {oldTime[m], oldTime[m + 1], oldTime[at], oldTime[at + 1]};
  if (memo.normalized[kNormalizedDateLength] != ' ' || minutes[0] != old[0] ||
      minutes[1] != old[1] || seconds[0] != old[2] || seconds[1] != old[3]) {
    return false;
  }
  // The new minutes and seconds in the old text: then the texts must be
  // equal.
  oldTime[m] = minuteTens;
  oldTime[m + 1] = minuteOnes;
  oldTime[at] = tens;
  oldTime[at + 1] = ones;
  if (!SameDateTimeText(oldTime, text.data(), text.size())) {
    oldTime[m] = old[0];
    oldTime[m + 1] = old[1];
    oldTime[at] = old[2];
    oldTime[at + 1] = old[3];
    return false;
  }
  oldDate[m] = minutes[0] = minuteTens;
  oldDate[m + 1] = minutes[1] = minuteOnes;
  oldDate[at] = seconds[0] = tens;
  oldDate[at + 1] = seconds[1] = ones;
  return true;
}

}  // namespace

const char* LogEntry::GetNormalizedDate_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  long source = HasField(g.fieldNums->dateLogFieldNum) ? g.fieldNums->dateLogFieldNum
                                                       : g.fieldNums->dateTimeLogFieldNum;
  const char* value = HasField(source) && static_cast<unsigned long>(source) < fieldCount
                          ? fieldValues[source]
                          : "";
  const char* date = NormalizeLogDate_E(ts, value);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  return date;
}

const char* LogEntry::GetNormalizedTime_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  long source = HasField(g.fieldNums->timeLogFieldNum) ? g.fieldNums->timeLogFieldNum
                                                       : g.fieldNums->dateTimeLogFieldNum;
  const char* value = HasField(source) && static_cast<unsigned long>(source) < fieldCount
                          ? fieldValues[source]
                          : "";
  const char* time = NormalizeLogTime_E(ts, value);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  return time;
}

const char* LogEntry::GetNormalizedDateTime_E(ThreadStruct& ts) {
  return NormalizedDateTimeView_E(ts).data();
}

namespace {

// NormalizedDateTimeView_E past its short road, out of line: its copies and
// general normalisation would make every call pay for their frame.
__attribute__((noinline)) std::string_view NormalizeDateTimeFully_E(ThreadStruct& ts, LogEntry& e);

}  // namespace

std::string_view LogEntry::NormalizedDateTimeView_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  {
    // Most logs keep date and time in one field, read in one format, and
    // most lines differ from the one before in the minutes and seconds
    // alone: once the seconds of such a text are noted, a text that differs
    // at most there is taken on the short road below, without the general
    // one's copies and key tests.
    const WellKnownFieldNumbers& f = *g.fieldNums;
    const unsigned long n = static_cast<unsigned long>(f.dateTimeLogFieldNum);
    LogFormatThreadState::DateTimeMemo& memo = LogFormatThread(ts).dateTimeMemo;
    if (f.dateLogFieldNum < 0 && f.timeLogFieldNum < 0 && n < fieldCount && fieldComputed[n] &&
        secondsNote.memo == &memo && secondsNote.shared && memo.valid &&
        memo.dateLength == fieldLengths[n] && memo.timeLength == fieldLengths[n]) {
      const ConfigStruct& config = *ts.config;
      const std::string_view text(fieldValues[n], fieldLengths[n]);
      if (memo.dateCode == config.logDateFormatCode && memo.timeCode == config.logTimeFormatCode &&
          memo.runStartTime == g.runStartTime &&
          config.default_log_date_year.view().size() == memo.defaultYear.size() &&
          SameBytes(config.default_log_date_year.view().data(), memo.defaultYear.data(),
                    memo.defaultYear.size()) &&
          TakeNotedMinutesAndSeconds(memo, text)) {
        return std::string_view(memo.normalized, memo.normalizedLength);
      }
    }
  }
  return NormalizeDateTimeFully_E(ts, *this);
}

namespace {

std::string_view NormalizeDateTimeFully_E(ThreadStruct& ts, LogEntry& e) {
  GlobalsStruct& g = *ts.globals;
  // The date/time field's own value as it stands (read in place: the
  // normalisation writes only to the thread's buffers); a separate date or
  // time field is fetched (split and cleaned up) first, and copied, since
  // fetching the other one may move its buffer.
  auto valueOf = [&](long n, std::string& copy) -> std::string_view {
    if (!HasField(n)) return std::string_view("");
    if (n == g.fieldNums->dateTimeLogFieldNum) {
      if (static_cast<unsigned long>(n) >= e.fieldCount) return std::string_view("");
      return e.fieldComputed[n] ? std::string_view(e.fieldValues[n], e.fieldLengths[n])
                                : std::string_view(e.fieldValues[n]);
    }
    copy = e.GetFieldByLogFieldNum_E(ts, n);
    return copy;
  };
  std::string dateCopy;
  std::string timeCopy;
  std::string_view date = valueOf(HasField(g.fieldNums->dateLogFieldNum)
                                      ? g.fieldNums->dateLogFieldNum
                                      : g.fieldNums->dateTimeLogFieldNum,
                                  dateCopy);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return std::string_view("");
  }
  std::string_view time = valueOf(HasField(g.fieldNums->timeLogFieldNum)
                                      ? g.fieldNums->timeLogFieldNum
                                      : g.fieldNums->dateTimeLogFieldNum,
                                  timeCopy);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return std::string_view("");
  }
  // The same texts as the last value normalised on this thread, read by the
  // same formats and default year: the same result.
  LogFormatThreadState::DateTimeMemo& memo = LogFormatThread(ts).dateTimeMemo;
  const ConfigStruct& config = *ts.config;
  std::string_view defaultYear = config.default_log_date_year.view();
  if (memo.valid && memo.dateLength == date.size() && memo.timeLength == time.size() &&
      memo.dateCode == config.logDateFormatCode && memo.timeCode == config.logTimeFormatCode &&
      memo.runStartTime == g.runStartTime && defaultYear == std::string_view(memo.defaultYear)) {
    // Once the seconds of a shared text are noted, the comparison that
    // allows new seconds covers an equal text too.
    const bool sharedNoted = secondsNote.memo == &memo && secondsNote.shared &&
                             date.data() == time.data() && date.size() == time.size();
    if (!sharedNoted && std::memcmp(memo.source, date.data(), date.size()) == 0 &&
        std::memcmp(memo.source + date.size(), time.data(), time.size()) == 0) {
      return std::string_view(memo.normalized, memo.normalizedLength);
    }
    // New seconds keep the length.
    if (TakeNewSeconds(memo, date, time)) {
      return std::string_view(memo.normalized, memo.normalizedLength);
    }
  }
  bool corrupt = false;
  bool usedCurrentLogDate = false;
  const char* joined = NormalizeDateTimeValue_E(
      ts, date, time, HasField(g.fieldNums->dateLogFieldNum), corrupt, usedCurrentLogDate);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return std::string_view("");
  }
  // A date without a value reads the log's current date, and a corrupt one
  // is retried with it: such results depend on more than the key.
  const bool dateHasValue = !date.empty() && date[0] != '{' && date[0] != '(';
  const size_t joinedLength = std::strlen(joined);
  secondsNote = SecondsNote{};
  memo.valid = dateHasValue && !corrupt && !usedCurrentLogDate &&
               date.size() + time.size() <= sizeof memo.source &&
               joinedLength < sizeof memo.normalized;
  if (memo.valid) {
    memo.dateLength = date.size();
    memo.timeLength = time.size();
    std::memcpy(memo.source, date.data(), date.size());
    std::memcpy(memo.source + date.size(), time.data(), time.size());
    std::memcpy(memo.normalized, joined, joinedLength + 1);
    memo.normalizedLength = joinedLength;
    memo.dateCode = config.logDateFormatCode;
    memo.timeCode = config.logTimeFormatCode;
    memo.runStartTime = g.runStartTime;
    if (defaultYear != std::string_view(memo.defaultYear)) memo.defaultYear.assign(defaultYear);
  }
  if (usedCurrentLogDate) {
    e.SetFieldValue_E(ts, g.fieldNums->dateLogFieldNum, g.currentLogDate.c_str());
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return std::string_view("");
    }
  }
  return std::string_view(joined, joinedLength);
}

}  // namespace

void LogEntry::NormalizeDateTimeField_E(ThreadStruct& ts, long n) {
  GlobalsStruct& g = *ts.globals;
  bool derived = g.dateTimeIsDerived && n != g.fieldNums->dateLogFieldNum &&
                 n != g.fieldNums->timeLogFieldNum;
  if (!derived) {
    // A date/time taken from the line: read its date and time by the
    // profile's formats (from the date or time field when there is one).
    // The joined text lives in the pool, so the field can take it.
    const std::string_view value = NormalizedDateTimeView_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (!value.empty() && value[0] == '{') corruptDateTime = true;
    SetFieldValue_E(ts, n, value);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  // A derived value is canonical already (or "{corrupt}", with the entry
  // marked). A corrupt date/time is never shifted into a real one.
  if (corruptDateTime || fieldValues[n][0] == '{') {
    corruptDateTime = true;
    return;
  }
  const char* shifted = ApplyDateOffset(ts, fieldValues[n], dateTimeTimeT);
  if (shifted != fieldValues[n]) {
    SetFieldValue_E(ts, n, shifted);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  }
}

void LogEntry::ComputeDateTimeField_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  long n = g.fieldNums->dateTimeLogFieldNum;
  if (!HasField(g.fieldNums->dateLogFieldNum) && !HasField(g.fieldNums->timeLogFieldNum)) {
    SetFieldValue_E(ts, n, kCorruptValue);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // Copies: fetching one field may move the other's buffer.
  std::string date;
  std::string time;
  if (HasField(g.fieldNums->dateLogFieldNum)) {
    date = GetFieldByLogFieldNum_E(ts, g.fieldNums->dateLogFieldNum);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (HasField(g.fieldNums->timeLogFieldNum)) {
    time = GetFieldByLogFieldNum_E(ts, g.fieldNums->timeLogFieldNum);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  bool corrupt = false;
  bool usedCurrentLogDate = false;
  const char* value = BuildDerivedDateTime_E(
      ts, HasField(g.fieldNums->dateLogFieldNum) ? date.c_str() : nullptr,
      HasField(g.fieldNums->timeLogFieldNum) ? time.c_str() : nullptr, corrupt,
      usedCurrentLogDate);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (usedCurrentLogDate) {
    SetFieldValue_E(ts, g.fieldNums->dateLogFieldNum, g.currentLogDate.c_str());
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (corrupt) corruptDateTime = true;
  SetFieldValue_E(ts, n, value);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void LogEntry::ComputeHourOfDayField_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  std::string_view dateTime = FieldView_E(ts, g.fieldNums->dateTimeLogFieldNum);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  std::string_view value = HourOfDayValue_E(ts, dateTime);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  SetFieldValue_E(ts, g.fieldNums->hourOfDayLogFieldNum, value);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  MarkPlainIfSo(g.fieldNums->hourOfDayLogFieldNum, g.fieldNums->dateTimeLogFieldNum);
  TraceFoundField_E(ts, g.fieldNums->hourOfDayLogFieldNum, value.data());
}

void LogEntry::ComputeDayOfWeekField_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  std::string_view dateTime = FieldView_E(ts, g.fieldNums->dateTimeLogFieldNum);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  std::string_view value = DayOfWeekValue_E(ts, dateTime);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  SetFieldValue_E(ts, g.fieldNums->dayOfWeekLogFieldNum, value);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  MarkPlainIfSo(g.fieldNums->dayOfWeekLogFieldNum, g.fieldNums->dateTimeLogFieldNum);
  TraceFoundField_E(ts, g.fieldNums->dayOfWeekLogFieldNum, value.data());
}

void LogEntry::ComputeDayOrWeekOfYearField_E(ThreadStruct& ts, long n) {
  GlobalsStruct& g = *ts.globals;
  const char* dateTime = GetFieldByLogFieldNum_E(ts, g.fieldNums->dateTimeLogFieldNum);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  bool week = n == g.fieldNums->weekOfYearLogFieldNum;
  long number = week ? WeekOfYear(dateTime) : DayOfYear(dateTime);
  std::string value = std::to_string(number);
  long field = week ? g.fieldNums->weekOfYearLogFieldNum : g.fieldNums->dayOfYearLogFieldNum;
  SetFieldValue_E(ts, field, value.c_str());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  TraceFoundField_E(ts, field, value.c_str());
}

void LogEntry::ComputeSizeRangeField_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  if (!HasField(g.fieldNums->sizeLogFieldNum)) return;
  const char* size = GetFieldByLogFieldNum_E(ts, g.fieldNums->sizeLogFieldNum);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const char* value = SizeRangeLabel(SizeValueBytes(size));
  SetFieldValue_E(ts, g.fieldNums->sizeRangeLogFieldNum, value);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  TraceFoundField_E(ts, g.fieldNums->sizeRangeLogFieldNum, value);
}
