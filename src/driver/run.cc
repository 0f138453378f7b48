#include "driver/run.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/check_config_error.h"
#include "config/config_hooks.h"
#include "runtime/config_struct.h"
#include "config/default_config.h"
#include "config/option_registry.h"
#include "config/post_config_copy.h"
#include "config/post_config_setup.h"
#include "config/read_command_line_config.h"
#include "config/reconfigure.h"
#include "config/resident_configs.h"
#include "config/write_config_file.h"
#include "driver/actions.h"
#include "driver/driver_util.h"
#include "driver/main_entry.h"
#include "driver/scheduler.h"
#include "driver/task_log.h"
#include "logformat/log_formats.h"
#include "logsource/host_names.h"
#include "processing/progress_page.h"
#include "report/help_pages.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/process_values.h"
#include "runtime/scan_log_info.h"
#include "runtime/thread_struct.h"
#include "runtime/web_login.h"
#include "text/language_module.h"
#include "text/template_expansion.h"
#include "web/access_log.h"
#include "web/browse_for_pathname.h"
#include "web/cgi_util.h"
#include "web/form_dispatch.h"
#include "web/password.h"
#include "web/server.h"
#include "wizard/admin_password.h"
#include "wizard/config_page.h"
#include "wizard/database_info_page.h"
#include "wizard/filter_pages.h"
#include "wizard/info_directory.h"
#include "wizard/interview.h"
#include "wizard/option_editor.h"

namespace {

// The process id file of the data directory: replaced by the decimal process
// id and a newline. A file that cannot be made is no failure of the run. It
// is not synced: after a crash it names a process that is gone, whatever it
// holds, and the run need not wait for the device before it starts.
void WriteProcessIdFile(ThreadStruct& ts) {
  sstring directory = GetVedEduvevuzAzavDirectory();
  if (!IsDirectory(ts, directory.c_str())) return;
  sstring path = directory + "pid";
  std::string text = std::to_string(static_cast<long>(getpid())) + "\n";
  AtomicFileWriter writer;
  writer.Open_E(ts, path.c_str(), ts.config->default_permissions);
  if (!ts.errorFlag) writer.Write_E(ts, text.data(), text.size());
  if (!ts.errorFlag) writer.CommitUnsynced_E(ts);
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


// The profiles a web request read must each be authorised for its user (the
// profile actually read, not config_name); without one, config_name is.
// Actions other than viewing need the administrator or a user the
// authentication command allowed for the profile.
void AuthorizeRequestProfiles_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& c = *ts.config;
  AuthenticateUser_E(ts);
  CATCH_AND_RETURN();
  std::vector<sstring> names;
  for (const auto& profile : g.requestProfiles) names.push_back(profile.name);
  if (names.empty()) names.push_back(c.configName);
  for (const sstring& name : names) {
    bool allowed = AuthenticateConfigForCurrentUser(ts, name);
    CATCH_AND_RETURN();
    if (allowed) continue;
    if (Login(ts).storedAuthenticationCommand.empty() &&
        c.configurationMode == "view_statistics") {
      SetStringConfigVar_E(ts, "interview", 0, "requireconfigpasswordc");
      SetStringConfigVar_E(ts, "interview_page", 0, "start");
      CATCH_AND_RETURN();
      CopyConfigToGlobals_E(ts);
      CATCH_AND_RETURN();
      PostConfigSetupInterviews_E(ts);
      CATCH_AND_RETURN();
      GenerateInterviewPage_E(ts);
      CATCH_AND_RETURN();
      continue;
    }
    SetLanguageModuleLiteralVariable_E(ts, "PARAM1", name);
    CATCH_AND_RETURN();
    RaisePlainError(ts, "You do not have permission to use the " + name + " configuration",
                    __FILE__, __LINE__);
    return;
  }
  const sstring& mode = c.configurationMode;
  if (!mode.empty() && mode != "view_statistics" && !Login(ts).isAdministrator) {
    for (const sstring& name : names) {
      bool listed = false;
      for (const sstring& allowed : Login(ts).authorizedProfiles)
        listed = listed || allowed == name;
      if (!listed) {
        RaisePlainError(ts, "You do not have permission to use the " + name + " configuration",
                        __FILE__, __LINE__);
        return;
      }
    }
  }
}

// A web request's configuration as the temporary profile of its login, so
// that the links of its pages can name it (none after "add log data", a view
// sent by e-mail, or the end of a viewer-password interview).
void SaveRequestTemporaryProfile_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& c = *ts.config;
  if (!GetCGIVar(ts, "cgionly_addlogfinish").empty() ||
      !GetCGIVar(ts, "cgionly_sendviewbyemail.x").empty() ||
      (c.interview_page == "done" && GetCGIVar(ts, "entered_config_password").empty())) {
    return;
  }
  if (g.tempConfigFilename.empty() && c.configName.empty()) {
    SetStringConfigVar_E(ts, "config_name", 0, "interview");
    CATCH_AND_RETURN();
    c.configName = "interview";
  }
  sstring path = GetTempConfigFilename_E(ts, GetFilenameFromPathname(ts, c.configName));
  CATCH_AND_RETURN();
  const sstring mode = c.configurationMode;
  for (auto [name, value] : {std::pair<const char*, const char*>{"configuration_mode", "vs"},
                             {"write_to_config_file", ""},
                             {"interview_page", ""},
                             {"interview", ""}}) {
    SetStringConfigVar_E(ts, name, 0, value);
    CATCH_AND_RETURN();
  }
  SetBoolConfigVar_E(ts, "force_database_reload", 0, false);
  SetBoolConfigVar_E(ts, "require_password", 0, false);
  CATCH_AND_RETURN();
  SetStringConfigVar_E(ts, "read_from_config_file", 0, path.c_str());
  CATCH_AND_RETURN();
  WriteConfigFile_E(ts, path);
  CATCH_AND_RETURN();
  SetStringConfigVar_E(ts, "configuration_mode", 0, mode.c_str());
  CATCH_AND_RETURN();
  CopyConfigToGlobals_E(ts);
  CATCH_AND_RETURN();
}

bool IsDatabaseAction(const sstring& action) {
  return action == "create_database" || action == "update_database" ||
         action == "convert_61_database" || action == "expire_database" ||
         action == "generate_html_files";
}

}  // namespace

void StartRunning_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& c = *ts.config;

  // Configuration of the run. Authentication decides from stored state: the
  // values it needs are taken before any request word is applied.
  CopyConfigToGlobals_E(ts);
  CATCH_AND_RETURN();
  if (g.cgiMode) TakeStoredAuthState(ts);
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
  RequireDataDirectory_E(ts);
  CATCH_AND_RETURN();

  if (topTS && g.config == topTS->config && &g == topTS->globals) WriteProcessIdFile(ts);
  // The built-in log format descriptions are files of the data directory, as
  // the language files are: a fresh data directory gets the whole set, so a
  // profile can be made from one of them by name ("-rfcf
  // VedEduvevuzAzav/LogFormats/KEY"). Files that exist are left as they are.
  EnsureLogFormatsExist_E(ts);
  CATCH_AND_RETURN();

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

  // Early answers. A web request is authenticated first, server-side include
  // mode included; then its submitted form is dispatched.
  if (g.cgiMode) {
    AuthenticateUser_E(ts);
    CATCH_AND_RETURN();
    if (!c.server_side_include_mode) {
      HandleCGIFormSubmission_E(ts);
      CATCH_AND_RETURN();
    }
  }
  if (!g.runOutputStream) {
    g.runOutputStream = GetOutputStream_E(ts);
    CATCH_AND_RETURN();
  }
  g.currentOutputStream = g.runOutputStream;

  if (!c.showConfigurationStatus.empty()) {
    // A resident profile's status is shown only to a user allowed that
    // profile; to anyone else it is not resident.
    const sstring shown = c.showConfigurationStatus;
    if (g.cgiMode && !shown.startsWith("__id_")) {
      bool allowed = AuthenticateConfigForCurrentUser(ts, shown);
      CATCH_AND_RETURN();
      if (!allowed) {
        Raise_E(ts, "{ERROR_CONFIG_NOT_RESIDENT}", {Literal(shown)}, __FILE__, __LINE__);
        return;
      }
    }
    ShowConfigurationStatus_E(ts);
    CATCH_AND_RETURN();
    if (g.progressPageShown) return;
  }
  if (c.server_side_include_mode) {
    if (!g.cgiMode) {
      RaiseNotAvailable(ts, "Server-side include mode outside a CGI run", __FILE__, __LINE__);
      return;
    }
    WriteServerSideIncludeEntry_E(ts);
    CATCH_AND_RETURN();
    RaisePlainError(ts, "No error -- exit", __FILE__, __LINE__);
    return;
  }

  // No words at all asks for the built-in web server, as does the option
  // web_server; a web request never starts one.
  if (!g.cgiMode) {
    if (g.argumentCount == 1 && !c.web_server) {
      SetBoolConfigVar_E(ts, "web_server", 0, true);
      CATCH_AND_RETURN();
      c.web_server = true;
      if (c.server_hostname.empty()) {
        const char* local = GetLocalIPNumber_E(ts);
        CATCH_AND_RETURN();
        SetStringConfigVar_E(ts, "server_hostname", 0, local ? local : "127.0.0.1");
        CATCH_AND_RETURN();
        c.server_hostname = local ? local : "127.0.0.1";
      }
    }
    if (c.web_server && !(topTS && topTS->globals->webServerMode)) {
      Serve_E(ts);
      CATCH_AND_RETURN();
      return;
    }
  }

  if (!c.help_on.empty()) {
    ShowHelpOn_E(ts, c.help_on);
    CATCH_AND_RETURN();
    // On the command line the help is the whole run.
    if (!g.cgiMode) return;
  }

  if (!c.write_to_config_file.empty() &&
      (c.interview.empty() ||
       (c.interview_page == "configname" && !GetCGIVar(ts, "next").empty())) &&
      GetCGIVar(ts, "recompute").empty()) {
    if (g.cgiMode) {
      // From a request only the administrator saves, and only a checked
      // profile name inside "Configs".
      bool administrator = AuthenticateAdministrator_E(ts);
      CATCH_AND_RETURN();
      if (!administrator) return;
      ValidateProfileName_E(ts, c.write_to_config_file);
      CATCH_AND_RETURN();
    }
    SaveConfigurationFile_E(ts);
    CATCH_AND_RETURN();
  }

  if (g.cgiMode && !g.browseForOption.empty()) {
    BrowseForPathname_E(ts);
    CATCH_AND_RETURN();
  }

  if (g.cgiMode && AdminPasswordChangeRequested(ts)) {
    ChangeAdminPassword_E(ts);
    CATCH_AND_RETURN();
    return;
  }

  if (g.cgiMode && (!GetCGIVar(ts, "cgionly_editFilters").empty() ||
                    !GetCGIVar(ts, "cgionly_editSessionFilters").empty())) {
    // The filter pages list the items of the database: the user must be
    // allowed the profile the request read (its password page otherwise),
    // judged for the action the profile names ("vs" is viewing).
    sstring mode = GetStringConfigVar_E(ts, "configuration_mode", 0);
    CATCH_AND_RETURN();
    if (!mode.empty()) {
      PostConfigSetupConfigMode_E(ts);
      CATCH_AND_RETURN();
    }
    AuthorizeRequestProfiles_E(ts);
    CATCH_AND_RETURN();
    if (!GetCGIVar(ts, "cgionly_editFilters").empty()) {
      GenerateEditLimitsPage_E(ts);
    } else {
      GenerateEditSessionFiltersPage_E(ts);
    }
    CATCH_AND_RETURN();
  }

  if (!c.interview_page.empty()) {
    if (c.interview_page == "configpage") {
      GenerateMainConfigPage_E(ts);
      CATCH_AND_RETURN();
    }
    if (c.interview_page == "databaseinfo") {
      std::unique_ptr<ScanLogInfo> scan;
      if (g.scanLogRequested) scan = std::make_unique<ScanLogInfo>();
      GenerateDatabaseInfoPage_E(ts, scan.get());
      CATCH_AND_RETURN();
      // With a caller's capturing buffer the page is left there.
      return;
    }
    if (c.interview_page == "editoptions" || c.interview_page == "preferences" ||
        c.interview_page == "defaultconfig") {
      GenerateConfigOptionsPage_E(ts, c.interview_page == "preferences",
                                  c.interview_page == "defaultconfig");
      CATCH_AND_RETURN();
      return;
    }
    if (c.interview_page == "scheduling") {
      MutexLockHolder hold(ts, ScheduleLock());
      GenerateSchedulingPage_E(ts);
      CATCH_AND_RETURN();
    }
    if (!g.cgiMode) {
      RaiseNotAvailable(ts, "The setup wizard outside the web interface", __FILE__, __LINE__);
      return;
    }
    PostConfigSetupInterviews_E(ts);
    CATCH_AND_RETURN();
    GenerateInterviewPage_E(ts);
    CATCH_AND_RETURN();
  }
  if (c.interview == "startup" || c.interview == "preferences") {
    if (auto menu = GetConfigServices().mainMenu) {
      menu(ts, false);
      CATCH_AND_RETURN();
    } else {
      RaiseNotAvailable(ts, "The administrative menu", __FILE__, __LINE__);
      return;
    }
  }

  // Start of the task. Outside CGI mode the user at the command line owns
  // the installation: there is no one else to authenticate.
  CheckConfigErrors_E(ts);
  CATCH_AND_RETURN();
  if (g.cgiMode) {
    AuthorizeRequestProfiles_E(ts);
    CATCH_AND_RETURN();
  }
  PostConfigSetupConfigMode_E(ts);
  CATCH_AND_RETURN();
  LogTask_E(ts, "BEGIN_TASK", c.configurationMode, c.configName, g.clientAddress, "", "", "");
  CATCH_AND_RETURN();
  UsingConfiguration_E(ts);
  CATCH_AND_RETURN();
  if (g.cgiMode) {
    SaveRequestTemporaryProfile_E(ts);
    CATCH_AND_RETURN();
  }

  const sstring action = c.configurationMode;
  RunAction_E(ts);
  CATCH_AND_RETURN();

  // After a database action of a web request, the profile page shows its
  // result (or, once a progress page was streamed, becomes its status page).
  if (g.cgiMode && IsDatabaseAction(action)) {
    SetStringConfigVar_E(ts, "configuration_mode", 0, "view_statistics");
    CATCH_AND_RETURN();
    SetStringConfigVar_E(ts, "show_configuration_status", 0, "");
    CATCH_AND_RETURN();
    CopyConfigToGlobals_E(ts);
    CATCH_AND_RETURN();
    GenerateMainConfigPage_E(ts);
    CATCH_AND_RETURN();
  }
}
