// The short road of the date/time's normalisation: a value that differs
// from the one remembered for the line before at most in the digits of its
// minutes and seconds takes the remembered result with those digits. Used
// where a field is made (log_entry.cc), so that the road makes no call, and
// by the general normalisation (log_entry_dates.cc).

#ifndef VENDRIX_LOGFORMAT_DATE_TIME_SHORT_ROAD_H_
#define VENDRIX_LOGFORMAT_DATE_TIME_SHORT_ROAD_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "logformat/date_time_normalize.h"
#include "logformat/log_entry.h"
#include "logformat/log_format_thread_state.h"
#include "runtime/config_struct.h"
#include "runtime/globals_struct.h"
#include "runtime/string_memo.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"

namespace date_time_short_road {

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

// Whether the digit pairs of the minutes and of the seconds both read "00"
// to "59". Where words are little-endian, tested as one word of their four
// characters, tens digits in its bytes 0 and 2: each lies in '0' to '?' (its
// high half is that of '0'), and its low half plus 10 for a tens digit or 6
// for a ones digit stays below 16 (no carry into the high half: at most 5
// and 9). Fewer instructions than four pairs of compares.
inline bool AreSixtiethPairs(const char* minutes, const char* seconds) {
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t minuteDigits;
    uint16_t secondDigits;
    std::memcpy(&minuteDigits, minutes, 2);
    std::memcpy(&secondDigits, seconds, 2);
    const uint32_t word = minuteDigits | uint32_t{secondDigits} << 16;
    constexpr uint32_t kHighHalves = 0xF0F0F0F0;
    constexpr uint32_t kDigitHalves = 0x30303030;
    constexpr uint32_t kRoomAbove = 0x060A060A;
    return (word & kHighHalves) == kDigitHalves &&
           ((word + kRoomAbove) & kHighHalves) == kDigitHalves;
  }
  auto pair = [](const char* p) {
    return p[0] >= '0' && p[0] <= '5' && p[1] >= '0' && p[1] <= '9';
  };
  return pair(minutes) && pair(seconds);
}

// TakeNewSeconds for a text read once for date and time whose seconds are
// noted in memo already (with the positions it may patch), which also takes
// new minutes: the short road of every line but the first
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
  if ((differ & ~memo.secondsPatchable) != 0) return false;
  const size_t at = memo.secondsAt;
  const char* const t = text.data();
  if (!AreSixtiethPairs(t + at - 3, t + at)) return false;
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
// which a caller that has it passes in a register; it lies in the entry's
// arrays and has its value for the line (the caller has made sure).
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
  if ((!kSettingsHold && !OneFieldGivesDateTime(ts)) || memo.secondsPatchable == 0 ||
      !memo.valid || memo.dateLength != e.fieldLengths[n] ||
      memo.timeLength != e.fieldLengths[n]) {
    return false;
  }
  if ((!kSettingsHold && !MemoKeyHolds(ts, memo)) ||
      !TakeNotedMinutesAndSeconds(memo, std::string_view(e.fieldValues[n], e.fieldLengths[n]))) {
    return false;
  }
  result = std::string_view(memo.normalized, memo.normalizedLength);
  return true;
}

}  // namespace date_time_short_road

[[gnu::always_inline]] inline bool LogEntry::NormalizeDateTimeOnShortRoad_E(ThreadStruct& ts,
                                                                            long n) {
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
                         ? date_time_short_road::TakeRememberedDateTime<true>(ts, *this, i,
                                                                              remembered)
                         : date_time_short_road::DateTimeTakenAsRead(ts) &&
                               date_time_short_road::TakeRememberedDateTime<false>(ts, *this, i,
                                                                                   remembered);
  if (!taken) return false;
  // SetFieldValue_E's own road, for a value that fits the field's buffer
  // (and is never the field's own) and is copied without a call; i lies
  // below fieldCount. The value is the clean-up's result:
  // it is marked cleaned up, as the first read leaves it, with no look at
  // the state before.
  if (!ts.errorFlag && remembered.size() <= 32 && remembered.size() < fieldBufferSizes[i]) {
    char* const buffer = fieldBuffers[i];
    MoveValueBytes(buffer, remembered.data(), remembered.size());
    buffer[remembered.size()] = '\0';
    fieldValues[i] = buffer;
    fieldLengths[i] = remembered.size();
    fieldStates[i] = kMadeClean;
    return true;
  }
  return SetRememberedDateTime_E(ts, n, remembered);
}

#endif  // VENDRIX_LOGFORMAT_DATE_TIME_SHORT_ROAD_H_
