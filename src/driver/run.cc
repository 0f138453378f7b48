#include "driver/run.h"

#include <unistd.h>

#include <string>

#include "config/check_config_error.h"
#include "config/config_hooks.h"
#include "runtime/config_struct.h"
#include "config/default_config.h"
#include "config/option_registry.h"
#include "config/post_config_copy.h"
#include "config/post_config_setup.h"
#include "config/read_command_line_config.h"
#include "config/write_config_file.h"
#include "driver/actions.h"
#include "driver/driver_util.h"
#include "driver/main_entry.h"
#include "driver/task_log.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

// The process id file of the data directory: replaced by the decimal process
// id and a newline. A file that cannot be made is no failure of the run.
void WriteProcessIdFile(ThreadStruct& ts) {
  sstring directory = GetVedEduvevuzAzavDirectory();
  if (!IsDirectory(ts, directory.c_str())) return;
  sstring path = directory + "pid";
  std::string text = std::to_string(static_cast<long>(getpid())) + "\n";
  CreateFileFromString_E(ts, path.c_str(), {text.c_str()});
  if (ts.errorFlag) ResetErrorStream(ts);
}

// Saves the whole configuration to write_to_config_file. The profile saved
// names itself as its profile and its file; interview state is not saved.
void SaveConfigurationFile_E(ThreadStruct& ts) {
  ConfigStruct& c = *ts.config;
  const sstring path = c.write_to_config_file;
  const sstring interview = c.interview;
  const sstring interviewPage = c.interview_page;
  // Typed setters, not configuration text built from the values: a path is
  // stored exactly as given, whatever bytes it holds.
  SetStringConfigVar_E(ts, "interview", 0, "");
  SetStringConfigVar_E(ts, "interview_page", 0, "");
  SetStringConfigVar_E(ts, "config_name", 0, path.c_str());
  SetStringConfigVar_E(ts, "read_from_config_file", 0, path.c_str());
  SetStringConfigVar_E(ts, "write_to_config_file", 0, "");
  CATCH_AND_RETURN();
  WriteConfigFile_E(ts, path);
  CATCH_AND_RETURN();
  SetStringConfigVar_E(ts, "interview", 0, interview.c_str());
  SetStringConfigVar_E(ts, "interview_page", 0, interviewPage.c_str());
  CATCH_AND_RETURN();
  CopyConfigToGlobals_E(ts);
  CATCH_AND_RETURN();
}

}  // namespace

void VerifyInfoDirectory_E(ThreadStruct& ts, bool interactive) {
  if (auto verify = GetConfigServices().verifyInfoDirectory) {
    verify(ts, interactive);
  } else {
    MakeInfoDirectory_E(ts, interactive);
  }
  CATCH_AND_RETURN();
}

void StartRunning_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& c = *ts.config;

  // A CGI request must be authenticated before any of its words is applied
  // or anything is written; the web front end that does that is not part of
  // this build, so such a request is refused before it can change anything.
  if (g.cgiMode) {
    RaiseNotAvailable(ts, "The web interface (CGI requests)", __FILE__, __LINE__);
    return;
  }

  // Configuration of the run.
  CopyConfigToGlobals_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupSecurity_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupNetworking_E(ts);
  CATCH_AND_RETURN();
  ReadCommandLineConfig_E(ts);
  CATCH_AND_RETURN();
  EnsureLanguageModuleInitialized_E(ts);
  CATCH_AND_RETURN();
  SetupDirectoryWords_E(ts);
  CATCH_AND_RETURN();

  if (!g.cgiMode && !g.builtInWebServer && !subordinate) {
    if (std::ostream* os = OutputStreamWithVerbose(ts, kOutputBanner)) {
      const char* banner = ProcessDocPage_E(ts, "{BANNER_MESSAGE}\n");
      CATCH_AND_RETURN();
      WriteOutputPrefix(ts, *os);
      *os << banner << '\0';
    }
  }

  const char* version = ProcessDocPage_E(ts, "{COMPLETE_VERSION}\n");
  CATCH_AND_RETURN();
  IPCWriteFile_E(ts, "Version", version, false, false);
  CATCH_AND_RETURN();

  SetLanguageModuleLiteralVariable_E(ts, "PRODUCTEXE", g.programName);
  CATCH_AND_RETURN();

  PostConfigSetupMultithreading_E(ts);
  CATCH_AND_RETURN();
  VerifyInfoDirectory_E(ts, false);
  CATCH_AND_RETURN();

  if (topTS && g.config == topTS->config && &g == topTS->globals) WriteProcessIdFile(ts);

  PostConfigSetupInterviews_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupGraph_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupDatabase_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupLog_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupFilters_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupOutput_E(ts);
  CATCH_AND_RETURN();

  // Early answers.
  if (!g.runOutputStream) {
    g.runOutputStream = GetOutputStream_E(ts);
    CATCH_AND_RETURN();
  }
  g.currentOutputStream = g.runOutputStream;

  if (!c.showConfigurationStatus.empty()) {
    RaiseNotAvailable(ts, "Showing the configuration status", __FILE__, __LINE__);
    return;
  }
  if (c.server_side_include_mode) {
    RaiseNotAvailable(ts, "Server-side include mode", __FILE__, __LINE__);
    return;
  }

  // No words at all asks for the built-in web server, as does the option
  // web_server.
  if (g.argumentCount == 1 || (c.web_server && !(topTS && topTS->globals->webServerMode))) {
    RaiseNotAvailable(ts, "The built-in web server", __FILE__, __LINE__);
    return;
  }

  if (!c.help_on.empty()) {
    RaiseNotAvailable(ts, "Help pages (help_on)", __FILE__, __LINE__);
    return;
  }

  if (!c.write_to_config_file.empty() && c.interview.empty()) {
    SaveConfigurationFile_E(ts);
    CATCH_AND_RETURN();
  }

  if (!c.interview_page.empty() || c.interview == "startup" || c.interview == "preferences") {
    RaiseNotAvailable(ts, "The setup wizard and configuration pages", __FILE__, __LINE__);
    return;
  }

  // Start of the task. Outside CGI mode the user at the command line owns
  // the installation: there is no one else to authenticate.
  CheckConfigErrors_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupConfigMode_E(ts);
  CATCH_AND_RETURN();
  LogTask_E(ts, "BEGIN_TASK", c.configurationMode, c.configName, g.clientAddress, "", "", "");
  CATCH_AND_RETURN();

  RunAction_E(ts);
  CATCH_AND_RETURN();
}
