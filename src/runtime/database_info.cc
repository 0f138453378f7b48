#include "runtime/database_info.h"

#include "runtime/globals_struct.h"
#include "runtime/release_list.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"

namespace {
constinit ReleaseList<DatabaseInfo> databaseInfoReleases;
}  // namespace

void AddDatabaseInfoRelease(void (*release)(DatabaseInfo& info)) {
  databaseInfoReleases.Add(release);
}

DatabaseInfo::DatabaseInfo(GlobalsStruct* ownerRecord) : owner(ownerRecord) {}

DatabaseInfo::~DatabaseInfo() { databaseInfoReleases.RunAll(*this); }

sstring DatabaseInfo::GetInfoString_E(ThreadStruct& ts) {
  // The names are encoded so the configuration text reader, which decodes
  // "%xx" once and reads "&" with three digits as a byte, gives them back.
  std::string text = "processed_filenames \"";
  {
    MutexLockHolder hold(ts, processedFilenamesLock);
    AppendConfigEncoded(text, processedFilenames.view());
  }
  text += "\"\n";
  return sstring(std::move(text));
}

void DatabaseInfo::SetInfoParam_E(ThreadStruct& ts, const sstring& name, const sstring& value) {
  if (name != "processed_filenames") return;
  MutexLockHolder hold(ts, processedFilenamesLock);
  processedFilenames = value;
}

namespace {
// Set once by the query code; read by any thread.
std::atomic<void (*)(DatabaseInfo&)> hitsReadCacheDropper{nullptr};
}  // namespace

void SetHitsReadCacheDropper(void (*drop)(DatabaseInfo& info)) {
  hitsReadCacheDropper.store(drop);
}

void DropHitsReadCache(DatabaseInfo& info) {
  if (auto drop = hitsReadCacheDropper.load()) drop(info);
  // The session information is built from the same data.
  info.sessionInfo.reset();
  info.sessionInfoKey = sstring();
}

long NumDatabaseFields(GlobalsStruct& globals) {
  if (!globals.databaseInfo) return 0;
  return static_cast<long>(globals.databaseInfo->databaseFields.size());
}
