#include "database/database_hooks.h"

#include <mutex>

#include "database/write_database.h"
#include "database/xref_group.h"
#include "logformat/log_format_services.h"
#include "logsource/seen_data.h"

namespace {
sstring CrossReferenceGroupsText_E(ThreadStruct& ts, bool shortForm) {
  return GetCrossReferenceGroupsAsString_E(ts, shortForm);
}
}  // namespace

void InstallDatabaseHooks() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    SetSeenDataWritePath(StagedWritePath);
    GetLogFormatServices().crossReferenceGroupsText_E = CrossReferenceGroupsText_E;
  });
}
