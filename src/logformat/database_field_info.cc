#include "logformat/database_field_info.h"

#include "config/config_struct.h"
#include "logformat/log_field_info.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"

namespace {
// The number of the log field named name in the profile's list, appending a
// new field of that name when there is none. "path" stands for "page" and
// "agent" for "browser". Names compare exactly, case included.
long LogFieldNumFromName(ThreadStruct& ts, const sstring& name) {
  const std::vector<LogFieldInfo*>& fields = ts.config->logFields;
  for (size_t i = 0; i < fields.size(); i++) {
    if (fields[i]->name == name) return static_cast<long>(i);
  }
  if (name == "path") return LogFieldNumFromName(ts, "page");
  if (name == "agent") return LogFieldNumFromName(ts, "browser");
  long num = static_cast<long>(fields.size());
  LogFieldInfo* field = new LogFieldInfo(*ts.globals, *ts.config);
  field->name = name;
  AddLogField(ts, field);
  return num;
}
}  // namespace

long DatabaseFieldInfo::GetLogFieldNum_E(ThreadStruct& ts) {
  if (logFieldNum >= 0) return logFieldNum;
  long num = LogFieldNumFromName(ts, name);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return 0; }
  logFieldNum = num;
  return num;
}

void DatabaseFieldInfo::ForceAllLogFieldNumRecompute(GlobalsStruct& globals) {
  if (!globals.databaseInfo) return;
  for (DatabaseFieldInfo* field : globals.databaseInfo->databaseFields) field->logFieldNum = -1;
}
