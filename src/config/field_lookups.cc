#include "config/field_lookups.h"

#include "config/config_struct.h"
#include "logformat/log_field_info.h"
#include "runtime/thread_struct.h"

sstring GetFieldNameFromLogFieldNum(ThreadStruct& ts, long logFieldNum) {
  return ts.config->logFields[static_cast<unsigned long>(logFieldNum)]->name;
}

long GetExistingLogFieldNumFromFieldName_E(ThreadStruct& ts, const sstring& name) {
  const std::vector<LogFieldInfo*>& fields = ts.config->logFields;
  for (unsigned long i = 0; i < fields.size(); i++) {
    if (fields[i]->name == name) return static_cast<long>(i);
  }
  if (name == "path") return GetLogFieldNumFromFieldName_E(ts, "page");
  if (name == "agent") return GetLogFieldNumFromFieldName_E(ts, "browser");
  return -1;
}

long GetLogFieldNumFromFieldName_E(ThreadStruct& ts, const sstring& name) {
  long existing = GetExistingLogFieldNumFromFieldName_E(ts, name);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return -1; }
  if (existing != -1) return existing;
  long number = static_cast<long>(ts.config->logFields.size());
  auto* field = new LogFieldInfo(*ts.globals, *ts.config);
  field->name = name;
  AddLogField(ts, field);
  return number;
}

LogFieldInfo* GetLogFieldInfoFromFieldName_E(ThreadStruct& ts, const sstring& name) {
  long number = GetLogFieldNumFromFieldName_E(ts, name);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return nullptr; }
  return ts.config->logFields[static_cast<unsigned long>(number)];
}

long GetExistingLogFieldNumFromFieldType_E(ThreadStruct& ts, const sstring& type) {
  const std::vector<LogFieldInfo*>& fields = ts.config->logFields;
  for (unsigned long i = 0; i < fields.size(); i++) {
    if (fields[i]->type == type) return static_cast<long>(i);
  }
  return -1;
}
