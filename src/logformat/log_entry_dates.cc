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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/config_struct.h"
#include "logformat/date_time_normalize.h"
#include "logformat/date_time_short_road.h"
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

using date_time_short_road::DateTimeTakenAsRead;
using date_time_short_road::MemoKeyHolds;
using date_time_short_road::OneFieldGivesDateTime;
using date_time_short_road::TakeRememberedDateTime;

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

// DateTimeMemo::secondsPatchable for a shared text of length size with the
// seconds at at, the remembered result being normalized.
// A text that is quoted or holds a "%" gets none: a value equal to it
// outside the patchable digits is then neither, and needs no clean-up.
uint32_t PatchablePositions(size_t size, size_t at, const char* text, const char* normalized) {
  if (size < 16 || size > 32 || at < 3 || at + 2 > size) return 0;
  if (text[0] == '"' || HoldsPercent(text, size)) return 0;
  const char* minutes = normalized + kNormalizedDateLength + 1 + 3;
  if (normalized[kNormalizedDateLength] != ' ' || minutes[0] != text[at - 3] ||
      minutes[1] != text[at - 2] || minutes[3] != text[at] || minutes[4] != text[at + 1]) {
    return 0;
  }
  return (uint32_t{3} << at) | (uint32_t{3} << (at - 3));
}

// Lines come in time order, many to a minute: a date and time that differ
// from the remembered ones in the seconds alone give the remembered result
// with the new seconds. Updates the memo to the new texts and returns true
// then; false (memo unchanged) for any other difference.
bool TakeNewSeconds(LogFormatThreadState::DateTimeMemo& memo, std::string_view date,
                    std::string_view time) {
  // One text read for both (the date/time field): its date part lies
  // before its seconds.
  const bool shared = date.data() == time.data() && date.size() == time.size();
  const bool noted = memo.secondsNoted && memo.secondsShared == shared;
  // A text equal to the remembered one outside the seconds has them where
  // it has them.
  const size_t at = noted ? memo.secondsAt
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
  memo.secondsNoted = true;
  memo.secondsShared = shared;
  memo.secondsAt = at;
  memo.secondsPatchable = shared ? PatchablePositions(time.size(), at, oldTime, memo.normalized)
                                 : 0;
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

bool LogEntry::DateSettingsHold(ThreadStruct& ts) {
  if (!DateTimeTakenAsRead(ts) || !OneFieldGivesDateTime(ts) ||
      ts.config->default_log_date_year.view().size() > 16) {
    return false;
  }
  // A thread without its state, or whose memo holds no value, makes its
  // memo under the settings it has then.
  const LogFormatThreadState* const state = ts.logFormat.Peek();
  return state == nullptr || !state->dateTimeMemo.valid || MemoKeyHolds(ts, state->dateTimeMemo);
}

std::string_view LogEntry::NormalizedDateTimeView_E(ThreadStruct& ts) {
  std::string_view remembered;
  const auto dateTime = static_cast<unsigned long>(ts.globals->fieldNums->dateTimeLogFieldNum);
  if (dateTime < fieldCount && FieldMade(dateTime) &&
      TakeRememberedDateTime<false>(ts, *this, dateTime, remembered)) {
    return remembered;
  }
  return NormalizeDateTimeFully_E(ts, *this);
}

bool LogEntry::SetRememberedDateTime_E(ThreadStruct& ts, long n, std::string_view remembered) {
  SetFieldValue_E(ts, n, remembered);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  return true;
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
      return e.FieldMade(n) ? std::string_view(e.fieldValues[n], e.fieldLengths[n])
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
    const bool sharedNoted = memo.secondsNoted && memo.secondsShared &&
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
  memo.ForgetSeconds();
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
  // Most profiles shift nothing (an offset not read yet is -1).
  if (ts.config->dateOffsetSeconds == 0) return;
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
