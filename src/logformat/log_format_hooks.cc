/*
 * Connects the log formats to the lower layers by handing them functions to call.
 * InstallLogFormatHooks registers release functions for the log fields, the database fields and
 * the collected entries, and fills in two steps of the configuration layer. One step turns the
 * date and time format texts into codes and gives each log field its language variables; the other
 * closes gaps in both field lists.
 */
#include "logformat/log_format_hooks.h"

#include <mutex>
#include <vector>

#include "config/config_hooks.h"
#include "config/option_registry.h"
#include "logformat/database_field_info.h"
#include "logformat/date_time_normalize.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "runtime/config_struct.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

// The configuration owns its log fields. Each pointer is removed right after its object is
// deleted, and the list ends up empty, so a second call does nothing.
void ReleaseLogFields(ConfigStruct& config) {
  while (!config.logFields.empty()) {
    delete config.logFields.back();
    config.logFields.pop_back();
  }
}

void ReleaseDatabaseFields(DatabaseInfo& info) {
  for (auto it = info.databaseFields.rbegin(); it != info.databaseFields.rend(); ++it) delete *it;
  info.databaseFields.clear();
}

// The log step of the post-configuration set-up: the date and time format
// codes ("{ERROR_LOG_DATE_FORMAT}", "{ERROR_LOG_TIME_FORMAT}", PARAM1 the
// text), then the FIELD_NAME_ and FIELD_DESCRIPTION_ locals of every log
// field that has none.
void SetUpLogFields_E(ThreadStruct& ts) {
  ConfigStruct& c = *ts.config;
  sstring dateFormat = GetStringConfigVar_E(ts, "log_date_format", 0);
  sstring timeFormat = GetStringConfigVar_E(ts, "log_time_format", 0);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // A negative code means an unknown format text. The code is stored only after this test, so a
  // bad date format changes neither code, while a bad time format leaves the new date code in
  // place.
  int dateCode = DateFormatCodeFromText(dateFormat.view());
  if (dateCode < 0) {
    Raise_E(ts, "{ERROR_LOG_DATE_FORMAT}", {Literal(dateFormat)}, __FILE__, __LINE__);
    return;
  }
  c.logDateFormatCode = dateCode;
  int timeCode = TimeFormatCodeFromText(timeFormat.view());
  if (timeCode < 0) {
    Raise_E(ts, "{ERROR_LOG_TIME_FORMAT}", {Literal(timeFormat)}, __FILE__, __LINE__);
    return;
  }
  c.logTimeFormatCode = timeCode;

  // Entries are used without a null test, so the list must have no gaps here. A field "page" gets
  // FIELD_NAME_page with "page" and FIELD_DESCRIPTION_page with "{CAPITALIZE:page}"; variables
  // already defined are kept.
  for (LogFieldInfo* field : c.logFields) {
    sstring nameVariable = "FIELD_NAME_" + field->name;
    if (!VariableDefined_E(ts, nameVariable)) {
      SetLanguageModuleLocalVariable_E(ts, nameVariable, field->name);
    }
    sstring descriptionVariable = "FIELD_DESCRIPTION_" + field->name;
    if (!VariableDefined_E(ts, descriptionVariable)) {
      SetLanguageModuleLocalVariable_E(ts, descriptionVariable,
                                       "{CAPITALIZE:" + field->name + "}");
    }
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

void CloseFieldListGaps(ThreadStruct& ts) {
  CloseLogFieldListGaps(ts);
  CloseDatabaseFieldListGaps(ts);
}

}  // namespace

void InstallLogFormatHooks() {
  // The flag makes concurrent first calls wait until the hooks are in place.
  static std::once_flag installed;
  std::call_once(installed, [] {
    AddConfigStructRelease(ReleaseLogFields);
    AddDatabaseInfoRelease(ReleaseDatabaseFields);
    AddGlobalsStructRelease(DeleteCollectedLogEntries);
    ConfigLayerHooks& config = GetConfigLayerHooks();
    // These two are plain assignments that replace an earlier value, unlike the release functions
    // above, which are added.
    config.setUpLogFields_E = SetUpLogFields_E;
    config.closeFieldListGaps = CloseFieldListGaps;
  });
}
