#include "database/database_hooks.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>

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

// The run's commit syncs a staged seen-data file and its directory with the
// run's other files.
bool DeferSeenDataSync_E(ThreadStruct& ts, const sstring& path, int fd) {
  if (!DeferFileSync_E(ts, path, fd)) return false;
  const std::string text = path.str();
  const size_t slash = text.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string(".")
                                                           : text.substr(0, slash);
  if (!DeferDirectorySync(ts, directory)) {
    int directoryFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd >= 0) {
      fsync(directoryFd);
      close(directoryFd);
    }
  }
  return true;
}

// The superitem walkers follow the log fields' hierarchy dividers.
void DropSuperItemWalkers(ThreadStruct& ts) { DatabaseThread(ts).superitemsArray.clear(); }
}  // namespace

void InstallDatabaseHooks() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    SetSeenDataWritePath(StagedWritePath);
    SetSeenDataReadPath(CurrentReadPath);
    SetSeenDataDeferredSync(DeferSeenDataSync_E);
    LogFormatServices& services = GetLogFormatServices();
    services.crossReferenceGroupsText_E = CrossReferenceGroupsText_E;
    services.logFieldsChanged = DropSuperItemWalkers;
  });
}
