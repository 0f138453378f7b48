#include "logformat/log_field_info.h"

#include "config/config_struct.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {
// Type codes are positions in this table, starting at 1.
const char* const log_field_type_name[] = {"page",     "url",      "date_time", "date",
                                           "time",     "host",     "visitorid", "response",
                                           "agent",    "size",     "integer",   "hierarchical",
                                           "flat"};
}  // namespace

LogFieldInfo::LogFieldInfo(GlobalsStruct& globals, ConfigStruct& config)
    : globals_(&globals), config_(&config) {}

void LogFieldInfo::Set(const char* n, const char* t, long idx, long subidx, const char* dividers,
                       bool leftToRight, bool leading, bool caseSens, bool exp) {
  name = n;
  sstring lower = name;
  lower.ConvertToLowercase();
  if (lower == "path") name = "page";
  type = t;
  typeCode = 0;
  index = idx;
  subindex = subidx;
  hierarchyDividers = dividers;
  leftToRightHierarchy = leftToRight;
  leadingDivider = leading;
  caseSensitive = caseSens;
  expanded = exp;
}

int LogFieldInfo::GetLogFieldType_E(ThreadStruct& ts) {
  if (typeCode != 0) return typeCode;
  sstring lower = type;
  lower.ConvertToLowercase();
  for (int i = 0; i < 13; i++) {
    if (lower == log_field_type_name[i]) {
      typeCode = i + 1;
      return typeCode;
    }
  }
  SetLanguageModuleLocalVariable_E(ts, "PARAM1", type);
  *ts.errorStream << "{ERROR_UNKNOWN_LOG_FIELD_TYPE}";
  MarkError(ts);
  RegisterInitialErrorLocationF(ts, __FILE__, __LINE__);
  return 0;
}

void AddLogField(ThreadStruct& ts, LogFieldInfo* field) { ts.config->logFields.push_back(field); }
