#include "driver/actions.h"

#include <string>

#include "config/config_struct.h"
#include "config/post_config_setup.h"
#include "driver/driver_util.h"
#include "driver/task_log.h"
#include "runtime/database_info.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/make_directory.h"
#include "runtime/pi_lock_file.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"

#define CATCH_AND_RETURN()                                 \
  if (ts.errorFlag) {                                      \
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);   \
    return;                                                \
  }

namespace {

// What each action needs of the parts of the system that are not in this
// build; the request stops there with an error naming it.
struct ActionNeed {
  const char* action;
  const char* missing;
};
constexpr ActionNeed kActionNeeds[] = {
    {"view_statistics", "Viewing statistics (the statistics database and report pages)"},
    {"create_database", "Building a database (create_database)"},
    {"update_database", "Updating a database (update_database)"},
    {"expire_database", "Expiring database data (expire_database)"},
    {"convert_61_database", "Converting a 6.1 database (convert_61_database)"},
    {"generate_html_files", "Generating static HTML files (generate_html_files)"},
    {"send_view_by_email", "Sending a view by email (send_view_by_email)"},
    {"export_view_table", "Exporting a view table (export_view_table)"},
};

const char* MissingPartOf(const sstring& action) {
  for (const ActionNeed& need : kActionNeeds) {
    if (action == need.action) return need.missing;
  }
  return nullptr;
}

bool DatabaseExists(ThreadStruct& ts) {
  sstring directory = ProfileDatabaseDirectory(ts);
  if (directory.empty()) return false;
  sstring config = directory + "config";
  return FileExists(ts, config.c_str());
}

// Makes the data directory's "Databases" and the database directory, then
// waits for the database's write lock.
void TakeWriteLock_E(ThreadStruct& ts) {
  ConfigStruct& c = *ts.config;
  int mode = static_cast<int>(c.database_directory_permissions);
  sstring databases = GetVedEduvevuzAzavDirectory() + "Databases";
  MakeDirectory_E(ts, databases.c_str(), true, mode);
  CATCH_AND_RETURN();
  sstring directory = ProfileDatabaseDirectory(ts);
  if (directory.empty()) {
    // Without a profile name the directory set-up names no database; the
    // databases folder itself must never be taken for one.
    RaisePlainError(ts,
                    "No database directory is known for this run: name a profile (config_name, "
                    "cn) or set database_directory.",
                    __FILE__, __LINE__);
    return;
  }
  MakeDirectory_E(ts, directory.c_str(), true, mode);
  CATCH_AND_RETURN();
  if (!ts.databaseWriteLock) ts.databaseWriteLock = new PILockFile(directory + "writeLock");
  ts.databaseWriteLock->ObtainLock_E(ts);
  CATCH_AND_RETURN();
}

}  // namespace

bool IsWritingAction(const sstring& action) {
  return action == "create_database" || action == "update_database" ||
         action == "expire_database";
}

void RunAction_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& c = *ts.config;
  sstring action = c.configurationMode;

  // The database steps run only for a request that owns its database
  // information (a request on a resident profile's database does not).
  if (g.databaseInfo && g.databaseInfo->owner == &g) {
    PostConfigSetupConfigMode_E(ts);
    CATCH_AND_RETURN();
    action = c.configurationMode;
    if (g.buildDatabase) action = "create_database";
    if (action == "update_database" || action == "view_statistics") {
      PostConfigSetupDirectories_E(ts);
      CATCH_AND_RETURN();
      if (!DatabaseExists(ts)) {
        g.buildDatabase = true;
        action = "create_database";
      }
    }
    if (g.buildDatabase || IsWritingAction(action)) {
      TakeWriteLock_E(ts);
      CATCH_AND_RETURN();
    }
  }

  if (const char* missing = MissingPartOf(action)) {
    RaiseNotAvailable(ts, missing, __FILE__, __LINE__);
    return;
  }
  if (!action.empty()) {
    // PostConfigSetupConfigMode_E admits no other action.
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }

  // The empty action answers the queries.
  if (c.print_subitems) {
    RaiseNotAvailable(ts, "Printing subitems (print_subitems)", __FILE__, __LINE__);
    return;
  }
  if (c.get_hits && NumDatabaseFields(g) > 0) {
    RaiseNotAvailable(ts, "Counting hits (get_hits)", __FILE__, __LINE__);
    return;
  }

  PostConfigSetupConfigMode_E(ts);
  CATCH_AND_RETURN();
  LogTask_E(ts, "END_TASK", c.configurationMode, c.configName, g.clientAddress, "", "", "");
  CATCH_AND_RETURN();
}
