#include "logformat/field_lookups.h"

#include "runtime/config_struct.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"

sstring GetFieldNameFromLogFieldNum(ThreadStruct& ts, long logFieldNum) {
  return ts.config->logFields[static_cast<unsigned long>(logFieldNum)]->name;
}

long GetExistingLogFieldNumFromFieldName_E(ThreadStruct& ts, const sstring& name) {
  const std::vector<LogFieldInfo*>& fields = ts.config->logFields;
  for (unsigned long i = 0; i < fields.size(); i++) {
    // A profile of numbered fields leaves empty places until it is read.
    if (fields[i] && fields[i]->name == name) return static_cast<long>(i);
  }
  if (name == "path") return GetLogFieldNumFromFieldName_E(ts, "page");
  if (name == "agent") return GetLogFieldNumFromFieldName_E(ts, "browser");
  return -1;
}

long GetLogFieldNumFromFieldName_E(ThreadStruct& ts, const sstring& name) {
  long existing = GetExistingLogFieldNumFromFieldName_E(ts, name);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return -1;
  }
  if (existing != -1) return existing;
  long number = static_cast<long>(ts.config->logFields.size());
  auto* field = new LogFieldInfo(*ts.globals, *ts.config);
  field->name = name;
  AddLogField(ts, field);
  return number;
}

LogFieldInfo* GetLogFieldInfoFromFieldName_E(ThreadStruct& ts, const sstring& name) {
  long number = GetLogFieldNumFromFieldName_E(ts, name);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  return ts.config->logFields[static_cast<unsigned long>(number)];
}

long GetExistingLogFieldNumFromFieldType_E(ThreadStruct& ts, const sstring& type) {
  const std::vector<LogFieldInfo*>& fields = ts.config->logFields;
  for (unsigned long i = 0; i < fields.size(); i++) {
    if (fields[i]->type == type) return static_cast<long>(i);
  }
  return -1;
}

sstring GetFieldNameFromDBFieldNum_E(ThreadStruct& ts, long dbFieldNum) {
  if (dbFieldNum < 0) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return sstring();
  }
  return ts.globals->databaseInfo->databaseFields[static_cast<unsigned long>(dbFieldNum)]->name;
}

long GetDBFieldNumFromFieldName_E(ThreadStruct& ts, const sstring& name) {
  long count = NumDatabaseFields(*ts.globals);
  for (long i = 0; i < count; i++) {
    sstring fieldName = GetFieldNameFromDBFieldNum_E(ts, i);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return -1;
    }
    if (fieldName == name) return i;
  }
  // Only "path" has a database alias; "agent" does not stand for "browser".
  if (name == "path") return GetDBFieldNumFromFieldName_E(ts, "page");
  return -1;
}

LogFieldInfo* GetLogFieldInfoFromDBFieldNum_E(ThreadStruct& ts, long dbFieldNum) {
  DatabaseFieldInfo* dbField =
      ts.globals->databaseInfo->databaseFields[static_cast<unsigned long>(dbFieldNum)];
  long logFieldNum = dbField->GetLogFieldNum_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  const std::vector<LogFieldInfo*>& fields = ts.config->logFields;
  if (static_cast<unsigned long>(logFieldNum) >= fields.size()) return nullptr;
  return fields[static_cast<unsigned long>(logFieldNum)];
}
