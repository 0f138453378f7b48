#include "driver/name_tables.h"

#include <array>
#include <cstring>
#include <vector>

#include "runtime/process_values.h"

std::map<sstring, InterviewPageFunction>* interview_page_functions = nullptr;
std::map<sstring, std::vector<sstring>>* interviews = nullptr;
bool interviewsInitialized = false;

long FindNameTableCode(const char* const* table, long count, const char* keyword) {
  for (long code = 0; code < count; code++) {
    if (table[code] && std::strcmp(table[code], keyword) == 0) return code;
  }
  return -1;
}

void InitializeTrueGlobals() {
  interviewsInitialized = false;
  delete interview_page_functions;
  delete interviews;
  interview_page_functions = new std::map<sstring, InterviewPageFunction>();
  interviews = new std::map<sstring, std::vector<sstring>>();
  rightimage = "right.gif";
  downimage = "down.gif";
  checkimage = "check.gif";
  uncheckimage = "uncheck.gif";
}
