#include "tables/hour_string.h"

#include <cstdio>

#include "runtime/process_values.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"

const char* GetHourString_E(ThreadStruct& ts, int hour) {
  if (hour <= 0 || hour >= 24) return "midnight";
  if (hour == 12) return "noon";
  char text[16];
  std::snprintf(text, sizeof text, "%d:00 %s", hour > 12 ? hour - 12 : hour,
                hour > 12 ? "PM" : "AM");
  const char* result = CopyToTempString_E(ts, text);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return emptyString;
  }
  return result;
}
