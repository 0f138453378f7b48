// Date and time normalisation: one value read with every date and time
// format code, and the date shift of a normalised date/time text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "logformat/date_time_normalize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view value(reinterpret_cast<const char*>(data), size);
  const DefaultDateYear years[] = {{"", 1700000000}, {"2002", 0}, {"x", -1}};
  for (const DefaultDateYear& year : years) {
    for (int code = -1; code <= kFormatTai64n + 1; code++) {
      char date[kNormalizedDateLength + 1];
      char time[kNormalizedTimeLength + 1];
      std::string_view tail;
      (void)NormalizeDateText(code, value, year, date);
      (void)NormalizeTimeText(code, value, time, tail);
    }
  }
  for (int64_t offset : {int64_t{0}, int64_t{-3600}, int64_t{86400 * 400}}) {
    int64_t seconds = 0;
    char shifted[21];
    (void)ShiftDateTimeText(value, offset, seconds, shifted);
  }
  return 0;
}
