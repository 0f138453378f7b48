#include "driver/driver_util.h"

#include "runtime/config_struct.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"

sstring ProfileDatabaseDirectory(ThreadStruct& ts) {
  sstring directory;
  if (ts.globals->databaseInfo) directory = ts.globals->databaseInfo->databaseDirectory;
  if (directory.empty()) directory = ts.config->database_directory;
  if (!directory.empty() && !directory.endsWith("/")) directory += "/";
  return directory;
}

void RaiseNotAvailable(ThreadStruct& ts, const char* what, const char* file, unsigned long line) {
  RaisePlainError(ts, sstring(what) + " is not available in this build of the program.", file,
                  line);
}
