#include "runtime/process_values.h"

#include <ctime>

#include "runtime/pithreads.h"

std::atomic<int64_t> current_time{0};
sstring executableName;
const char* const emptyString = "";
int subordinate = 0;
sstring rightimage, downimage, checkimage, uncheckimage;

namespace {
MutexLock dataDirectoryLock;
sstring dataDirectory;  // dataDirectoryLock
MutexLock defaultConfigNameLock;
sstring defaultConfigName;  // defaultConfigNameLock
}  // namespace

int64_t CurrentSystemTime() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec);
}

void SetVedEduvevuzAzavDirectory(const sstring& path) {
  dataDirectoryLock.LockWithoutContext();
  dataDirectory = path;
  dataDirectoryLock.UnlockWithoutContext();
}

sstring GetVedEduvevuzAzavDirectory() {
  dataDirectoryLock.LockWithoutContext();
  if (dataDirectory.empty()) dataDirectory = "VedEduvevuzAzav/";
  sstring copy = dataDirectory;
  dataDirectoryLock.UnlockWithoutContext();
  return copy;
}

void SetDefaultConfigFilename(const sstring& name) {
  defaultConfigNameLock.LockWithoutContext();
  defaultConfigName = name;
  defaultConfigNameLock.UnlockWithoutContext();
}

sstring GetDefaultConfigFilename() {
  defaultConfigNameLock.LockWithoutContext();
  sstring copy = defaultConfigName;
  defaultConfigNameLock.UnlockWithoutContext();
  return copy;
}
