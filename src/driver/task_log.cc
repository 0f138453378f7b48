#include "driver/task_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "runtime/config_struct.h"
#include "config/post_config_setup.h"
#include "driver/driver_util.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/make_directory.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"

namespace {

// strftime of the local time of when; empty when the time cannot be broken
// down.
std::string FormatLocalTime(int64_t when, const char* format) {
  time_t t = static_cast<time_t>(when);
  struct tm parts;
  if (!localtime_r(&t, &parts)) return std::string();
  char text[64];
  size_t length = strftime(text, sizeof text, format, &parts);
  return std::string(text, length);
}

}  // namespace

sstring FormatTaskLogLine(ThreadStruct& ts, int64_t when, const sstring& event,
                          const sstring& action, const sstring& profile, const sstring& remoteHost,
                          const sstring& detail1, const sstring& detail2, const sstring& detail3) {
  std::string line = FormatLocalTime(when, "%Y/%m/%d\t%H:%M:%S");
  line += '\t';
  const sstring* fields[] = {&event, &action, &profile, &remoteHost, &detail1, &detail2, &detail3};
  for (const sstring* field : fields) {
    if (field->empty()) {
      line += '-';
    } else {
      line += EscapeForConfig_E(ts, *field).str();
    }
    line += '\t';
  }
  line += '\n';
  return sstring(std::move(line));
}

void LogTask_E(ThreadStruct& ts, const sstring& event, const sstring& action,
               const sstring& profile, const sstring& remoteHost, const sstring& detail1,
               const sstring& detail2, const sstring& detail3) {
  sstring line = FormatTaskLogLine(ts, CurrentSystemTime(), event, action, profile, remoteHost,
                                   detail1, detail2, detail3);
  sstring path = GetVedEduvevuzAzavDirectory() + "TaskLog";
  int fd = OpenFileWithMode_E(ts, path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                              ts.config->default_permissions);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // O_APPEND: one write call places the whole line at the end, whoever else
  // appends at the same moment.
  ssize_t written = write(fd, line.c_str(), line.length());
  bool closed = close(fd) == 0;
  if (written != static_cast<ssize_t>(line.length()) || !closed) {
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(path)}, __FILE__, __LINE__);
  }
}

void LogLastOperation_E(ThreadStruct& ts, const char* text) {
  ConfigStruct& c = *ts.config;
  PostConfigSetupDirectories_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  sstring databaseDirectory = ProfileDatabaseDirectory(ts);
  if (databaseDirectory.empty()) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  sstring databases = GetVedEduvevuzAzavDirectory() + "Databases";
  MakeDirectory_E(ts, databases.c_str(), true,
                  static_cast<int>(c.logAnalysisInfoDirectoryPermissions));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  MakeDirectory_E(ts, databaseDirectory.c_str(), true,
                  static_cast<int>(c.database_directory_permissions));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  std::string content = "<b>" + FormatLocalTime(current_time.load(), "%d/%b/%Y %H:%M:%S") +
                        ":</b> " + (text ? text : "");
  sstring path = databaseDirectory + "lastoperation";
  WriteFileAtomically_E(ts, path.c_str(), content.data(), content.size(),
                        c.database_file_permissions);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  LogTask_E(ts, "RESULT", c.configurationMode, c.configName, ts.globals->clientAddress, "", "",
            text ? text : "");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}
