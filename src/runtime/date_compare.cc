#include "runtime/date_compare.h"

#include <string_view>

#include "runtime/date_convert.h"
#include "runtime/thread_struct.h"

namespace {
// Negative, zero or positive as a is earlier than, equal to or later than b.
int CompareDateTimes(const char* a, const char* b) {
  DateTimeParts pa, pb;
  ReadDateTimeNumbers(a ? std::string_view(a) : std::string_view(), pa);
  ReadDateTimeNumbers(b ? std::string_view(b) : std::string_view(), pb);
  const long fa[] = {pa.year, pa.month, pa.day, pa.hour, pa.minute, pa.second};
  const long fb[] = {pb.year, pb.month, pb.day, pb.hour, pb.minute, pb.second};
  for (int i = 0; i < 6; i++) {
    if (fa[i] != fb[i]) return fa[i] < fb[i] ? -1 : 1;
  }
  return 0;
}
}  // namespace

bool DateTimeIsLater_E(ThreadStruct&, const char* a, const char* b) {
  return CompareDateTimes(a, b) > 0;
}

bool DateTimeIsEarlier_E(ThreadStruct&, const char* a, const char* b) {
  return CompareDateTimes(a, b) < 0;
}
