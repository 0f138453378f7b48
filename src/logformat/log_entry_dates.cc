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
  // For a shared text of 16 to 32 characters whose minutes (three
  // characters before the seconds) the result holds as they stand: bit i
  // for each character i of the minutes and seconds, the characters in which
  // a new text may differ from the remembered one on the short road of
  // NormalizedDateTimeView_E (0: no short road).
  uint32_t patchable = 0;
};
thread_local SecondsNote secondsNote;

// SecondsNote::patchable for a shared text of length size with the seconds
// at at, the remembered result being normalized.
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
  secondsNote = SecondsNote{&memo, shared, at, 0};
  if (shared)
    secondsNote.patchable = PatchablePositions(time.size(), at, oldTime, memo.normalized);
  return true;
}

// The characters in which size bytes at a and b differ (16 to 32 of them):
// bit i for character i.
inline uint32_t DifferingPositions(const char* a, const char* b, size_t size) {
#if defined(__SSE2__)
  auto equal16 = [](const char* x, const char* y) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(u, v)));
  };
  const uint32_t head = ~equal16(a, b) & 0xffff;
  const uint32_t tail = ~equal16(a + size - 16, b + size - 16) & 0xffff;
  return head | (tail << (size - 16));
#else
  uint32_t differ = 0;
  for (size_t i = 0; i < size; i++) differ |= uint32_t{a[i] != b[i]} << i;
  return differ;
#endif
}

// A digit pair of a minute or second ("00" to "59").
inline bool IsSixtiethPair(char tens, char ones) {
  return tens >= '0' && tens <= '5' && ones >= '0' && ones <= '9';
}

// TakeNewSeconds for a text read once for date and time whose seconds are
// noted for memo already (secondsNote, with the positions it may patch),
// which also takes new minutes: the short road of every line but the first
// of an hour. Every format TimeSecondsOffset knows has the minutes three
// characters before the seconds, copied to the result as they are, like the
// seconds; the date is read from characters before them. The text differs
// from the remembered one at most in those four characters, each pair of
// which reads "00" to "59".
[[gnu::always_inline]] inline bool TakeNotedMinutesAndSeconds(
    LogFormatThreadState::DateTimeMemo& memo, std::string_view text) {
  const size_t size = text.size();
  char* const old = memo.source;
  const uint32_t differ = DifferingPositions(old, text.data(), size);
  if (differ == 0) return true;
  if ((differ & ~secondsNote.patchable) != 0) return false;
  const size_t at = secondsNote.at;
  const char* const t = text.data();
  if (!IsSixtiethPair(t[at], t[at + 1]) || !IsSixtiethPair(t[at - 3], t[at - 2])) return false;
  // The text is remembered twice, as date and as time; it differs from the
  // new one at most in these four characters. Each copy takes the new text
  // whole (16 to 32 bytes, as for the comparison above) in two moves of 16
  // bytes that may overlap, the words the comparison loaded: fewer
  // instructions than a move for each of the two pairs.
  char* const times = old + size;
  char head[16];
  char tail[16];
  std::memcpy(head, t, 16);
  std::memcpy(tail, t + size - 16, 16);
  std::memcpy(old, head, 16);
  std::memcpy(old + size - 16, tail, 16);
  std::memcpy(times, head, 16);
  std::memcpy(times + size - 16, tail, 16);
  // The result is "dd/Mon/yyyy hh:mm:ss" and whatever the format keeps
  // after the time; its minutes and seconds are the text's.
  char* const minutes = memo.normalized + kNormalizedDateLength + 1 + 3;
  std::memcpy(minutes, t + at - 3, 2);
  std::memcpy(minutes + 3, t + at, 2);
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

namespace {

// Neither a date field nor a time field: both numbers negative, as their
// AND is then.
[[gnu::always_inline]] inline bool OneFieldGivesDateTime(const ThreadStruct& ts) {
  const WellKnownFieldNumbers& f = *ts.globals->fieldNums;
  return (f.dateLogFieldNum & f.timeLogFieldNum) < 0;
}

// Whether the memo, holding a value, was made under the profile's formats
// and default year in this run. A default year of more than 16 characters
// (never a real one) fails, so that the short road makes no call.
[[gnu::always_inline]] inline bool MemoKeyHolds(const ThreadStruct& ts,
                                                const LogFormatThreadState::DateTimeMemo& memo) {
  const ConfigStruct& config = *ts.config;
  const std::string_view defaultYear = config.default_log_date_year.view();
  return memo.dateCode == config.logDateFormatCode && memo.timeCode == config.logTimeFormatCode &&
         memo.runStartTime == ts.globals->runStartTime &&
         defaultYear.size() == memo.defaultYear.size() && defaultYear.size() <= 16 &&
         (defaultYear.empty() ||
          SameBytesInline(defaultYear.data(), memo.defaultYear.data(), defaultYear.size()));
}

// Whether the date/time value is neither built from date and time fields
// nor shifted.
[[gnu::always_inline]] inline bool DateTimeTakenAsRead(const ThreadStruct& ts) {
  return !ts.globals->dateTimeIsDerived && ts.config->dateOffsetSeconds == 0;
}

// The short road of NormalizedDateTimeView_E. Most logs keep date and time
// in one field, read in one format, and most lines differ from the one
// before in the minutes and seconds alone: once the seconds of such a text
// are noted, a text that differs at most there is taken here, without the
// general road's copies and key tests. False when the road does not apply.
// n is the date/time field (WellKnownFieldNumbers::dateTimeLogFieldNum),
// which a caller that has it passes in a register.
//
// The memo's key holds the profile's formats and default year, and one
// field gives both date and time (neither a date field nor a time field):
// tested here unless kSettingsHold, where the entry's reader found them for
// its run (LogEntry::kLineDateSettingsHold), which no memo made in the run
// changes.
template <bool kSettingsHold>
[[gnu::always_inline]] inline bool TakeRememberedDateTime(ThreadStruct& ts, const LogEntry& e,
                                                          unsigned long n,
                                                          std::string_view& result) {
  // A thread without its state has no memo yet: the general road makes both.
  LogFormatThreadState* const state = ts.logFormat.Peek();
  if (!state) return false;
  LogFormatThreadState::DateTimeMemo& memo = state->dateTimeMemo;
  if ((!kSettingsHold && !OneFieldGivesDateTime(ts)) || n >= e.fieldCount || !e.FieldMade(n) ||
      secondsNote.memo != &memo || secondsNote.patchable == 0 || !memo.valid ||
      memo.dateLength != e.fieldLengths[n] || memo.timeLength != e.fieldLengths[n]) {
    return false;
  }
  if ((!kSettingsHold && !MemoKeyHolds(ts, memo)) ||
      !TakeNotedMinutesAndSeconds(memo, std::string_view(e.fieldValues[n], e.fieldLengths[n]))) {
    return false;
  }
  result = std::string_view(memo.normalized, memo.normalizedLength);
  return true;
}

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
  if (TakeRememberedDateTime<false>(ts, *this, dateTime, remembered)) return remembered;
  return NormalizeDateTimeFully_E(ts, *this);
}

namespace {

// The end of NormalizeDateTimeOnShortRoad_E for a value that does not fit
// the field's buffer, or after an error: out of line, so that the short
// road calls nothing and saves fewer registers.
[[gnu::noinline]] bool SetRememberedDateTime_E(ThreadStruct& ts, LogEntry& e, long n,
                                               std::string_view remembered) {
  e.SetFieldValue_E(ts, n, remembered);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  return true;
}

}  // namespace

bool LogEntry::NormalizeDateTimeOnShortRoad_E(ThreadStruct& ts, long n) {
  // What PostProcessField_E and NormalizeDateTimeField_E do for such a value
  // in one step: it has no quotes to remove and no %xx to decode, is read
  // from the line by the profile's formats, is not shifted, and its result
  // (neither empty nor corrupt) is remembered from the line before.
  // The remembered text is not empty, not quoted and holds no "%" (see
  // PatchablePositions), and the value equals it but in the digits of its
  // minutes and seconds: the value is neither.
  std::string_view remembered;
  const unsigned long i = static_cast<unsigned long>(n);
  // A line whose reader checked the settings for its run takes a road
  // without their tests; the others (the pipeline's workers, say) test
  // them as before.
  const bool taken = (lineFacts & kLineDateSettingsHold) != 0
                         ? TakeRememberedDateTime<true>(ts, *this, i, remembered)
                         : DateTimeTakenAsRead(ts) &&
                               TakeRememberedDateTime<false>(ts, *this, i, remembered);
  if (!taken) return false;
  // SetFieldValue_E's own road, for a value that fits the field's buffer
  // (and is never the field's own) and is copied without a call; the road
  // above has found i below fieldCount.
  if (!ts.errorFlag && remembered.size() <= 32 && remembered.size() < fieldBufferSizes[i]) {
    char* const buffer = fieldBuffers[i];
    MoveValueBytes(buffer, remembered.data(), remembered.size());
    buffer[remembered.size()] = '\0';
    fieldValues[i] = buffer;
    fieldLengths[i] = remembered.size();
    fieldStates[i] = MadeAnew(fieldStates[i]);
    return true;
  }
  return SetRememberedDateTime_E(ts, *this, n, remembered);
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
