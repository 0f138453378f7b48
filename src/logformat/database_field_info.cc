#include "logformat/database_field_info.h"

#include "config/config_struct.h"
#include "config/field_lookups.h"
#include "logformat/log_field_info.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"


long DatabaseFieldInfo::GetLogFieldNum_E(ThreadStruct& ts) {
  if (logFieldNum >= 0) return logFieldNum;
  long num = GetLogFieldNumFromFieldName_E(ts, name);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return 0; }
  logFieldNum = num;
  return num;
}

void DatabaseFieldInfo::ForceAllLogFieldNumRecompute(GlobalsStruct& globals) {
  if (!globals.databaseInfo) return;
  for (DatabaseFieldInfo* field : globals.databaseInfo->databaseFields) field->logFieldNum = -1;
}
