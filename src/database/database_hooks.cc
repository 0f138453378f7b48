#include "database/database_hooks.h"

#include <mutex>

#include "database/database_thread_state.h"
#include "database/superitems.h"
#include "database/write_database.h"
#include "database/xref_group.h"
#include "logformat/log_format_services.h"
#include "logsource/seen_data.h"

namespace {
sstring CrossReferenceGroupsText_E(ThreadStruct& ts, bool shortForm) {
  return GetCrossReferenceGroupsAsString_E(ts, shortForm);
}

// The superitem walkers follow the log fields' hierarchy dividers.
void DropSuperItemWalkers(ThreadStruct& ts) { DatabaseThread(ts).superitemsArray.clear(); }
}  // namespace

void InstallDatabaseHooks() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    SetSeenDataWritePath(StagedWritePath);
    SetSeenDataReadPath(CurrentReadPath);
    LogFormatServices& services = GetLogFormatServices();
    services.crossReferenceGroupsText_E = CrossReferenceGroupsText_E;
    services.logFieldsChanged = DropSuperItemWalkers;
  });
}
