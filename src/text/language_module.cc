#include "text/language_module.h"

#include <cstring>
#include <map>
#include <string>

#include "runtime/globals_struct.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"

namespace {
struct BuiltInText {
  const char* name;
  const char* text;
};

const BuiltInText kBuiltInTexts[] = {
    {"PRODUCT_NAME", "Vendrix"},
    {"ERROR_OUT_OF_MEMORY2",
     "Unable to allocate {PARAM1} bytes of memory ({PARAM2}).  {PRODUCT_NAME} has run out of "
     "memory&151;please see Troubleshooting in the online documentation for suggestions on "
     "solving this problem."},
    {"ERROR_CREATE_THREAD", "Unable to create new thread"},
    {"ERROR_INTERNAL_MISC", "Internal error at {PARAM1}."},
    {"STACK_TRACE_ERROR_OCCURRED_AT", "Error occurred at: "},
    // Month and weekday names of date items and tables.
    {"MONTH_Jan", "Jan"}, {"MONTH_Feb", "Feb"}, {"MONTH_Mar", "Mar"}, {"MONTH_Apr", "Apr"},
    {"MONTH_May", "May"}, {"MONTH_Jun", "Jun"}, {"MONTH_Jul", "Jul"}, {"MONTH_Aug", "Aug"},
    {"MONTH_Sep", "Sep"}, {"MONTH_Oct", "Oct"}, {"MONTH_Nov", "Nov"}, {"MONTH_Dec", "Dec"},
    {"WEEKDAY_1", "Sunday"}, {"WEEKDAY_2", "Monday"}, {"WEEKDAY_3", "Tuesday"},
    {"WEEKDAY_4", "Wednesday"}, {"WEEKDAY_5", "Thursday"}, {"WEEKDAY_6", "Friday"},
    {"WEEKDAY_7", "Saturday"},
    // Interval names and durations.
    {"year", "year"}, {"month", "month"}, {"day", "day"},
    {"hour", "hour"}, {"minute", "minute"}, {"second", "second"},
    {"PARAM_YEAR", "{PARAM} year"}, {"PARAM_YEARS", "{PARAM} years"},
    {"PARAM_DAY", "{PARAM} day"}, {"PARAM_DAYS", "{PARAM} days"},
    {"PARAM_HOUR", "{PARAM} hour"}, {"PARAM_HOURS", "{PARAM} hours"},
    {"PARAM_MINUTE", "{PARAM} minute"}, {"PARAM_MINUTES", "{PARAM} minutes"},
    {"PARAM_SECOND", "{PARAM} second"}, {"PARAM_SECONDS", "{PARAM} seconds"},
    {"DURATION",
     "{IFEQUAL:{DURATION_YEARS}:0:THEN::ELSE:{DURATION_YEARS} years, }"
     "{IFEQUAL:{DURATION_DAYS}:0:THEN::ELSE:{DURATION_DAYS} days, }{DURATION_TIME}"},
};

sstring UpperName(const sstring& name) {
  sstring upper = name;
  upper.ConvertToUppercase();
  return upper;
}

bool LookUp(ThreadStruct& ts, const sstring& name, sstring& value) {
  sstring key = UpperName(name);
  {
    GlobalsStruct& g = *ts.globals;
    MutexLockHolder hold(ts, g.localVariablesLock);
    auto it = g.localVariables.find(key);
    if (it != g.localVariables.end()) { value = it->second; return true; }
  }
  // Names are matched without regard to case ("MONTH_Jan" is asked as such).
  for (const BuiltInText& t : kBuiltInTexts) {
    if (key == UpperName(t.name)) { value = t.text; return true; }
  }
  return false;
}

void Expand(ThreadStruct& ts, std::string_view text, std::string& out, int depth) {
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      size_t end = text.find('}', i + 1);
      if (end != std::string_view::npos) {
        sstring name(text.substr(i + 1, end - i - 1));
        sstring value;
        if (depth < 32 && LookUp(ts, name, value)) {
          Expand(ts, value.view(), out, depth + 1);
          i = end + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
}
}  // namespace

void SetLanguageModuleLocalVariable_E(ThreadStruct& ts, const sstring& name, const sstring& value) {
  GlobalsStruct& g = *ts.globals;
  MutexLockHolder hold(ts, g.localVariablesLock);
  g.localVariables[UpperName(name)] = value;
}

sstring GetLanguageModuleVariable_E(ThreadStruct& ts, const sstring& name) {
  sstring value;
  if (LookUp(ts, name, value)) return value;
  return name;
}

bool VariableDefined_E(ThreadStruct& ts, const sstring& name) {
  sstring value;
  return LookUp(ts, name, value);
}

const char* ProcessDocPage_E(ThreadStruct& ts, const char* text) {
  std::string out;
  Expand(ts, text ? text : "", out, 0);
  char* result = CopyToTempString_E(ts, out.c_str());
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return ""; }
  ConvertEscapeSequences(result);
  return result;
}

const char* ProcessDocPage_E(ThreadStruct& ts, const sstring& text) {
  return ProcessDocPage_E(ts, text.c_str());
}
