// A pipeline worker's shortcut to the seconds of a date/time text: lines
// come in time order, many to an hour, so the worker notes the canonical
// text "dd/Mon/yyyy hh" of the last hour it converted in full and the seconds
// of that hour's start, and a text of the same hour is its start plus its
// minutes and seconds (the seconds of a time are linear in both). Every text
// the note answers converts to the same seconds in full (DateTimeToTimeT).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/date_convert.h"

struct WorkerHourNote {
  static constexpr size_t kHourTextLength = 14;
  char text[kHourTextLength] = {};
  int64_t start = 0;
  bool known = false;

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static int64_t TwoDigitsAt(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

  // The seconds of the text of length bytes (its own NUL-free length or
  // more: a NUL in the first 20 bytes leaves it unanswered) when it is of the
  // noted hour: 0 for a moment past the last valid one, as the full
  // conversion gives. False when the note does not answer it.
  bool Seconds(const char* p, size_t length, int64_t& seconds) const {
    // The noted hour holds no NUL; the bytes between the minutes and seconds
    // are checked so that the text's own length reaches 20 too.
    if (!known || length < kDateTimeTextLength || std::memcmp(p, text, kHourTextLength) != 0 ||
        p[14] == '\0' || p[17] == '\0' || !IsDigit(p[15]) || !IsDigit(p[16]) || !IsDigit(p[18]) ||
        !IsDigit(p[19])) {
      return false;
    }
    const int64_t value = start + TwoDigitsAt(p + 15) * 60 + TwoDigitsAt(p + 18);
    seconds = value < 0 || value > kLastValidTime ? 0 : value;
    return true;
  }

  // Notes the hour of a text of length bytes whose full conversion gave
  // seconds (above 0: a valid moment), when the text is laid out as the
  // canonical "dd/Mon/yyyy hh:mm:ss" with all its digits in place and no NUL
  // in its first 20 bytes; any other text leaves the note as it is.
  void Note(const char* p, size_t length, int64_t seconds) {
    if (seconds <= 0 || length < kDateTimeTextLength ||
        std::memchr(p, '\0', kDateTimeTextLength) != nullptr) {
      return;
    }
    for (size_t at : {0, 1, 7, 8, 9, 10, 12, 13, 15, 16, 18, 19}) {
      if (!IsDigit(p[at])) return;
    }
    std::memcpy(text, p, kHourTextLength);
    start = seconds - TwoDigitsAt(p + 15) * 60 - TwoDigitsAt(p + 18);
    known = true;
  }
};
