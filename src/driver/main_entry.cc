#include "driver/main_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "runtime/config_struct.h"
#include "config/option_registry.h"
#include "config/post_config_copy.h"
#include "driver/cleanup.h"
#include "driver/driver_util.h"
#include "driver/init.h"
#include "driver/name_tables.h"
#include "driver/run.h"
#include "driver/scheduler.h"
#include "driver/smtp_mail.h"
#include "driver/subsystem_hooks.h"
#include "driver/task_log.h"
#include "runtime/error_report.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/process_setup.h"
#include "runtime/process_values.h"
#include "runtime/smalloc.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/add_to_cgi.h"
#include "text/language_module.h"
#include "web/http_request.h"
#include "wizard/info_directory.h"

namespace {

constexpr const char kDebugFile[] = "/tmp/LogAnalysisDebug.txt";
constexpr const char kQuietStop[] = "No error -- exit";

// Removes argument 1 (the later words move down).
void RemoveFirstWord(int& argc, char** argv) {
  for (int i = 1; i + 1 < argc; i++) argv[i] = argv[i + 1];
  argc--;
  argv[argc] = nullptr;
}

// The debug file is made anew and only by this process: an existing file or
// link of that name is removed first, and O_EXCL with O_NOFOLLOW refuses a
// link put in its place meanwhile. Its content may hold secrets, so only the
// owner may read it.
FILE* OpenDebugFile() {
  unlink(kDebugFile);
  int fd = open(kDebugFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::cerr << "Warning: cannot create the debug file " << kDebugFile << " ("
              << std::strerror(errno) << "); going on without it.\n";
    return nullptr;
  }
  fchmod(fd, 0600);
  FILE* file = fdopen(fd, "w");
  if (!file) {
    close(fd);
    return nullptr;
  }
  std::fputs("Log Analysis debugging output:\n", file);
  std::fflush(file);
  return file;
}

// The directory of the running executable, from the kernel rather than from
// argument 0, so that a start by a relative path or through PATH finds the
// installation beside the executable. Empty when it cannot be read.
std::string ExecutableDirectory() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  std::string full(path, static_cast<size_t>(length));
  size_t slash = full.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : full.substr(0, slash);
}

void ChangeToExecutableDirectory(const std::string& argument0) {
  std::string directory = ExecutableDirectory();
  if (directory.empty()) {
    size_t slash = argument0.rfind('/');
    if (slash == std::string::npos) return;
    directory = argument0.substr(0, slash);
  }
  // Under these profilers the program runs from the profiler's copy; its
  // data stays where it was started.
  if (directory.find("Purify") != std::string::npos ||
      directory.find("Quantify") != std::string::npos) {
    return;
  }
  if (!directory.empty() && chdir(directory.c_str()) != 0) {
    // The program then works relative to where it was started.
  }
}

const char* Environment(const char* name) { return std::getenv(name); }

void FillCGIEnvironment(GlobalsStruct& g) {
  if (const char* v = Environment("HTTP_USER_AGENT")) g.userAgent = v;
  else g.userAgent = "unknown";
  if (const char* v = Environment("HTTP_REFERER")) g.referrer = v;
  else g.referrer = "unknown";
  if (const char* v = Environment("HTTP_HOST")) g.host = v;
  if (const char* v = Environment("REMOTE_HOST")) {
    g.clientAddress = v;
  } else if (const char* addr = Environment("REMOTE_ADDR")) {
    g.clientAddress = addr;
  } else {
    g.clientAddress = "unknown";
  }
  if (const char* v = Environment("REMOTE_ADDR")) g.remoteAddress = v;
  if (const char* v = Environment("REMOTE_USER")) g.remoteUser = v;
  else g.remoteUser = "";
  if (const char* v = Environment("QUERY_STRING")) g.queryString = v;
  else g.queryString = "";
  // Present counts even when empty; the user agent and the remote address
  // are set by shells and tools too and do not count.
  const char* const kCGIVariables[] = {"HTTP_HOST",   "HTTP_REFERER", "REMOTE_HOST",
                                       "REMOTE_USER", "QUERY_STRING", "HTTP_COOKIE"};
  g.cgiMode = false;
  for (const char* name : kCGIVariables) {
    if (Environment(name)) g.cgiMode = true;
  }
}

void FillCGICookies(ThreadStruct& ts) {
  if (const char* cookies = Environment("HTTP_COOKIE")) ParseCookies_E(ts, cookies);
}

void FinishStartedPage(ThreadStruct& ts) { SendCGIPage_E(ts, false); }

// Whether the pending error is the quiet stop of a request that was answered.
bool PendingErrorIsQuiet(ThreadStruct& ts) {
  if (!ts.errorFlag) return false;
  if (ts.errorMessage.empty()) RegisterError(ts);
  return ts.errorMessage.startsWith(kQuietStop);
}

// Reports the pending error; returns the exit status it calls for.
int ReportPendingError(ThreadStruct& ts) {
  if (!ts.errorFlag) return 0;
  bool quiet = PendingErrorIsQuiet(ts);
  ReportError(ts);
  if (ts.errorFlag) {
    // The report itself failed (an e-mail, an error page): show that too.
    RegisterError(ts);
    std::cerr << ts.errorMessage << "\n";
    ResetErrorStream(ts);
    return 255;
  }
  return quiet ? 0 : 255;
}

}  // namespace

void RunProgram_E(ThreadStruct& ts, int argc, char** argv) {
  GlobalsStruct& g = *ts.globals;
  Init_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  CopyConfigToGlobals_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  SetStringConfigVar_E(ts, "config_name", 0, "cmdlineconfig");
  ts.config->configName = "cmdlineconfig";
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  VerifyInfoDirectory_E(ts, false);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  std::ostream* output = GetOutputStream_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (output) {
    if (g.runOutputStream && g.runOutputStream != &std::cout && g.runOutputStream != output) {
      delete g.runOutputStream;
    }
    g.runOutputStream = output;
  }
  g.currentOutputStream = g.runOutputStream;
  g.argumentCount = argc;
  g.argumentVector = argv;

  if (argc == 2 && std::strcmp(argv[1], "-scheduler") == 0) {
    // The due actions of this minute, one after another, in this thread.
    RunScheduledTasks_E(ts, true);
    CATCH_AND_RETURN();
    return;
  }
  StartRunning_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

int VendrixMain(int argc, char** argv) {
  // First, while this is the only thread: a run's threads then open their
  // files without waiting for the descriptor table to grow.
  ReserveDescriptorTable();
  InstallLayerHooks();
  InstallOutOfMemoryHandler();
  if (argc >= 2 && std::strcmp(argv[1], "subordinate") == 0) {
    subordinate = 1;
    RemoveFirstWord(argc, argv);
  }
  bool debugging = false;
  if (argc >= 2 && std::strcmp(argv[1], "debug") == 0) {
    RemoveFirstWord(argc, argv);
    debugging = true;
  }
  FILE* debugFile = debugging ? OpenDebugFile() : nullptr;

  std::string argument0 = argc > 0 && argv[0] ? argv[0] : "";
  std::string name = argument0.empty() ? std::string("vendrix") : argument0;
  if (argc > 0) {
    ChangeToExecutableDirectory(argument0);
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
  }
  executableName = sstring(name);

  InitializeTrueGlobals();

  SetErrorReportHooks(
      ErrorReportHooks{LogTask_E, FinishStartedPage, nullptr, SendActionErrorEmail_E});

  ConfigStruct* config = new ConfigStruct();
  GlobalsStruct* globals = new GlobalsStruct(config);
  topTS = nullptr;
  ThreadStruct* ts = new ThreadStruct(*globals, *config);
  topTS = ts;
  AllocateEmergencyReserve(*ts);
  globals->debugFile = debugFile;

  if (name.find("lmd") != std::string::npos) debugLanguageModules = true;
  globals->programName = name.empty() ? sstring("vendrix") : sstring(name);
  FillCGIEnvironment(*globals);
  FillCGICookies(*ts);

  RunProgram_E(*ts, argc, argv);
  int status = ReportPendingError(*ts);

  if (!globals->builtInWebServer && !globals->cgiMode &&
      ts->config->internal_scratch_option != "scheduled") {
    OutputMessage(*ts, kOutputAlways, "\n");
  }

  DoPeriodicTasks_E(*ts, false);
  Cleanup_E(*globals);
  if (ts->errorFlag) {
    int cleanupStatus = ReportPendingError(*ts);
    if (cleanupStatus != 0) status = cleanupStatus;
  }

  if (globals->runOutputStream) globals->runOutputStream->flush();
  std::cout.flush();
  FreeEmergencyReserve(*ts);
  delete ts;
  delete globals;
  delete config;
  return status;
}
