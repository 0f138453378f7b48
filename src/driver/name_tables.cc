#include "driver/name_tables.h"

#include <array>
#include <cstring>
#include <vector>

#include "runtime/process_values.h"

long FindNameTableCode(const char* const* table, long count, const char* keyword) {
  for (long code = 0; code < count; code++) {
    if (table[code] && std::strcmp(table[code], keyword) == 0) return code;
  }
  return -1;
}

void InitializeTrueGlobals() {
  rightimage = "right.gif";
  downimage = "down.gif";
  checkimage = "check.gif";
  uncheckimage = "uncheck.gif";
}
