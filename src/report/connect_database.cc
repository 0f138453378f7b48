#include "report/connect_database.h"

#include "runtime/config_struct.h"
#include "config/option_registry.h"
#include "config/post_config_setup.h"
#include "database/database.h"
#include "database/database_directory.h"
#include "database/database_support.h"
#include "database/write_database.h"
#include "logformat/log_format_string.h"
#include "report/report_hooks.h"
#include "runtime/database_info.h"
#include "runtime/erase_confirmation.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/make_directory.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

void ConnectToDatabase_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& c = *ts.config;
  PostConfigSetupDirectories_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupDatabase_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupXrefs_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupLog_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupFilters_E(ts);
  CATCH_AND_RETURN();
  ApplyProfileFormatStrings_E(ts);
  CATCH_AND_RETURN();

  DatabaseInfo& info = *g.databaseInfo;
  if (info.owner == &g || info.databaseDirectory.empty()) {
    sstring directory = c.database_directory;
    if (!directory.empty() && !directory.endsWith('/')) directory += "/";
    info.databaseDirectory = directory;
  }
  const sstring& directory = info.databaseDirectory;
  DatabaseFilesMessage(ts, "{MSG_CONNECTING_TO_DATABASE}", directory);

  if (NumDatabaseFields(g) == 0) {
    Raise_E(ts, "{ERROR_NO_DATABASE_FIELDS}", {}, __FILE__, __LINE__);
    return;
  }
  if (directory.empty()) {
    RaiseNoDatabaseDirectory(ts, __FILE__, __LINE__);
    return;
  }
  bool creating = c.configurationMode == "create_database";
  sstring bare = directory.substr(0, directory.length() - 1);
  if (FileExists(ts, bare.c_str()) && !IsDirectory(ts, bare.c_str())) {
    Raise_E(ts, creating ? "{ERROR_DATABASE_IS_FILE_CREATE}" : "{ERROR_DATABASE_IS_FILE}",
            {Literal(bare)}, __FILE__, __LINE__);
    return;
  }
  if (!info.databaseInitialized) {
    InitializeDatabase_E(ts);
    CATCH_AND_RETURN();
  }
  int mode = static_cast<int>(c.database_directory_permissions);
  sstring databases = GetVedEduvevuzAzavDirectory() + "Databases";
  MakeDirectory_E(ts, databases.c_str(), 1, mode);
  CATCH_AND_RETURN();

  if (creating) {
    sstring configFile = StandardizePathname(ts, directory) + "config";
    if (g.cgiMode && c.prompt_before_erasing_database && FileExists(ts, configFile.c_str())) {
      // A web request erases an existing database only with the one-time
      // token of the confirmation page, which this login was shown for this
      // database; anything else shows that page and erases nothing.
      auto posted = g.cgiVariables.find("cgionly_erasetoken");
      bool confirmed = posted != g.cgiVariables.end() &&
                       TakeEraseConfirmation(ts, posted->second, directory);
      if (!confirmed) {
        auto generateInterviewPage = GetReportHooks().generateInterviewPage_E;
        if (!generateInterviewPage) {
          RaiseMissingReportPart(ts, "The confirmation page of a rebuild", __FILE__, __LINE__);
          return;
        }
        SetStringConfigVar_E(ts, "interview", 0, "verifydbdelete");
        CATCH_AND_RETURN();
        SetStringConfigVar_E(ts, "interview_page", 0, "start");
        CATCH_AND_RETURN();
        c.interview = "verifydbdelete";
        c.interview_page = "start";
        generateInterviewPage(ts);
        CATCH_AND_RETURN();
        // The page ends the request; should it not, nothing is erased.
        RaiseInternalError(ts, __FILE__, __LINE__);
        return;
      }
    }
    // The database on disk stays as it is until the new one commits (the
    // build is a replacing run, write_database.h); only a directory that is
    // not one of our databases is refused now, before anything is written.
    CheckDatabaseMayBeReplaced_E(ts);
    CATCH_AND_RETURN();
    EraseMemoryDatabase_E(ts);
    CATCH_AND_RETURN();
  }

  MakeDirectory_E(ts, directory.c_str(), 1, mode);
  CATCH_AND_RETURN();
  ObtainDiskDatabaseAccess_E(ts);
  CATCH_AND_RETURN();
  sstring sessions = directory + "RawSessionData";
  MakeDirectory_E(ts, sessions.c_str(), 1, mode);
  CATCH_AND_RETURN();
  for (size_t group = 0; group < info.xrefGroups.size(); group++) {
    char* hits = GetHitsDirectory_E(ts, static_cast<long>(group));
    CATCH_AND_RETURN();
    sstring hitsDirectory(hits);
    MakeDirectory_E(ts, hitsDirectory.c_str(), 1, mode);
    CATCH_AND_RETURN();
  }
  if (!creating) {
    ReadDatabase_E(ts);
    CATCH_AND_RETURN();
  }
  info.lastConnectionTime = current_time.load();
}
