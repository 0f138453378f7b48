#include "runtime/error_report.h"

#include <sys/utsname.h>

#include <iostream>
#include <string>

#include "runtime/config_struct.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/pithreads.h"
#include "runtime/thread_struct.h"

namespace {

MutexLock hooksLock;
ErrorReportHooks installedHooks;  // hooksLock

constexpr const char* kQuietStop = "No error -- exit";
constexpr unsigned long kMaxPlatformDetails = 998;

// The error state that ReportError reports. Hooks that fail overwrite the
// context's trace and location with their own; the report goes on with this.
struct PendingError {
  sstring message;
  sstring trace;
  sstring file;
  uint32_t line;
};

void Restore(ThreadStruct& ts, const PendingError& error) {
  ts.errorFlag = false;
  ts.errorMessage = error.message;
  ts.errorTrace = error.trace;
  ts.errorFile = error.file;
  ts.errorLine = error.line;
}

// Appends the report to the IPC file "Errors": a separator before every
// report but the first, the message, then the trace (which begins and ends
// with a newline of its own). Failures are ignored.
void AppendToErrorsFile(ThreadStruct& ts, const PendingError& error) {
  std::string text;
  if (IPCFileExists(ts, "Errors")) text = std::string(61, '-') + "\n\n\n";
  text += error.message.str() + "\n" + error.trace.str();
  IPCWriteFile_E(ts, "Errors", text.c_str(), true, true);
}

void WriteToConsole(ThreadStruct& ts, const PendingError& error) {
  if (std::ostream* os = OutputStreamWithVerbose(ts, kOutputErrors)) {
    // Four messages, each with its own time prefix: message, newline, trace,
    // newline. The message was expanded when it was registered; it is not
    // expanded again, so text from outside that it quotes stays as it is.
    const sstring* pieces[] = {&error.message, nullptr, &error.trace, nullptr};
    for (const sstring* piece : pieces) {
      WriteOutputPrefix(ts, *os);
      if (piece) *os << *piece;
      else *os << "\n";
      *os << '\0';
    }
    os->flush();
  } else if (std::ostream* always = OutputStreamWithVerbose(ts, kOutputAlways)) {
    // Verbose letters without the error class still show the message of a
    // failing run; only its trace is left out.
    WriteOutputPrefix(ts, *always);
    *always << error.message << '\0';
    WriteOutputPrefix(ts, *always);
    *always << "\n" << '\0';
    always->flush();
  }
  if (!ts.globals->runOutputStream) std::cerr << error.message << "\n";
}

}  // namespace

void SetErrorReportHooks(const ErrorReportHooks& hooks) {
  hooksLock.LockWithoutContext();
  installedHooks = hooks;
  hooksLock.UnlockWithoutContext();
}

ErrorReportHooks GetErrorReportHooks() {
  hooksLock.LockWithoutContext();
  ErrorReportHooks hooks = installedHooks;
  hooksLock.UnlockWithoutContext();
  return hooks;
}

void ReportError(ThreadStruct& ts) {
  if (!ts.errorFlag) return;
  if (ts.errorMessage.empty()) RegisterError(ts);
  if (ts.errorMessage.startsWith(kQuietStop)) {
    ResetErrorStream(ts);
    ts.errorMessage = "";
    return;
  }
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& c = *ts.config;
  ErrorReportHooks hooks = GetErrorReportHooks();
  const PendingError error{ts.errorMessage, ts.errorTrace, ts.errorFile, ts.errorLine};
  ts.errorFlag = false;

  // A failure of the task log is not reported: the error being reported
  // matters more.
  if (hooks.logTask) {
    hooks.logTask(ts, "ERROR", c.configurationMode, c.configName, g.clientAddress, error.file,
                  sstring(std::to_string(error.line)), error.message);
    Restore(ts, error);
  }

  if (&ts == topTS) AppendToErrorsFile(ts, error);

  if (g.pageStarted && hooks.finishStartedPage) {
    hooks.finishStartedPage(ts);
    Restore(ts, error);
  }

  ResetErrorStream(ts);

  bool htmlPage = g.cgiMode && (!g.webServerMode || ts.clientSocket != nullptr);
  if (htmlPage && hooks.sendErrorPage) {
    hooks.sendErrorPage(ts, error.message, error.trace);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  } else {
    WriteToConsole(ts, error);
  }

  if (!c.configurationMode.empty() && c.configurationMode != "view_statistics" &&
      !c.actions_email_address.empty() && hooks.sendActionErrorEmail) {
    hooks.sendActionErrorEmail(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }

  if (g.runOutputStream) g.runOutputStream->flush();
  ts.errorMessage = "";
}

sstring VersionNumber(ThreadStruct&) { return "6.3.11"; }

sstring PlatformDescription(ThreadStruct& ts) {
  sstring description = "UNIX/Other";
  ThreadStruct* top = topTS ? topTS : &ts;
  if (!top->config || !top->config->show_full_operating_system_details_in_errors) {
    return description;
  }
  std::string details;
  struct utsname names;
  if (uname(&names) == 0) {
    details = std::string(names.sysname) + " " + names.nodename + " " + names.release + " " +
              names.version + " " + names.machine;
    if (details.size() > kMaxPlatformDetails) details.resize(kMaxPlatformDetails);
  }
  return description + " (" + sstring(details) + ")";
}
