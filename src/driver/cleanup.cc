#include "driver/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "config/post_config_setup.h"
#include "database/database_directory.h"
#include "driver/front_end_hooks.h"
#include "runtime/database_info.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/make_directory.h"
#include "runtime/output.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "web/server.h"

namespace {

constexpr int64_t kSweepInterval = 3600;

// Ends the serving process after a termination check. Flushes what was
// written and leaves without running static destructors, which other
// threads may still be using.
// Ends the serving process after a termination check: no more accepting,
// running requests cancelled and given up to 30 s, then exit status 0.
[[noreturn]] void EndServingProcess() { StopWebServerAndExit(); }

}  // namespace

bool TemporaryEntryExpired(const char* name, int64_t now, int64_t lifespan) {
  // The leading decimal digits are the creation time; a name without them
  // counts as made at time 0. An age below zero (a name from the future) is
  // kept rather than taken as a huge unsigned age.
  int64_t made = 0;
  for (const char* p = name; *p >= '0' && *p <= '9'; p++) {
    if (made > (INT64_MAX - 9) / 10) {
      made = INT64_MAX;
      break;
    }
    made = made * 10 + (*p - '0');
  }
  if (made > now) return false;
  return now - made > lifespan;
}

void SweepExpiredEntries_E(ThreadStruct& ts, const char* directory) {
  if (!directory) return;
  std::string folder = directory;
  if (folder.size() < 2) return;
  // A trailing "/" would make the kernel follow a link in the last
  // component; without it O_NOFOLLOW refuses a folder that is a link.
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.size() < 2) return;
  int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR* listing = fdopendir(dirFd);
  if (!listing) {
    close(dirFd);
    return;
  }

  int64_t now = CurrentSystemTime();
  current_time.store(now);
  int64_t lifespan = ts.config->temporary_files_lifespan;

  std::vector<std::string> expired;
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(listing);
    if (!entry) {
      if (errno != 0) {
        closedir(listing);
        Raise_E(ts, "{ERROR_READ_DIR_CONTENTS}", {Literal(sstring(folder))}, __FILE__, __LINE__);
        return;
      }
      break;
    }
    if (entry->d_name[0] == '.') continue;
    if (TemporaryEntryExpired(entry->d_name, now, lifespan)) expired.push_back(entry->d_name);
  }

  for (const std::string& name : expired) {
    struct stat st;
    if (fstatat(dirfd(listing), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      // Files and links go as themselves; a link's target is never touched.
      unlinkat(dirfd(listing), name.c_str(), 0);
      continue;
    }
    std::string path = folder + "/" + name;
    DeleteRecursively_E(ts, path.c_str(), true, false);
    // Another sweep may have removed part of it first: a lost deletion is no
    // failure of this sweep.
    if (ts.errorFlag) ResetErrorStream(ts);
  }
  closedir(listing);
}

void SweepTemporaryDirectories_E(ThreadStruct& ts) {
  sstring tempConfigs = GetVedEduvevuzAzavDirectory() + "TempConfigs";
  SweepExpiredEntries_E(ts, tempConfigs.c_str());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // Copies of compressed files that a killed download left behind.
  sstring tempLogs = GetVedEduvevuzAzavDirectory() + "TempLogs";
  SweepExpiredEntries_E(ts, tempLogs.c_str());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  PostConfigSetupDirectories_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (ts.config->serverDirectory.empty()) return;
  sstring tempImages = ts.config->serverDirectory;
  if (!tempImages.endsWith("/")) tempImages += "/";
  tempImages += "TempImages";
  SweepExpiredEntries_E(ts, tempImages.c_str());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void DoPeriodicTasks_E(ThreadStruct& ts, bool serverChecks) {
  GlobalsStruct& g = *ts.globals;
  int64_t now = CurrentSystemTime();
  current_time.store(now);
  if (g.lastTempSweep == 0 || now - g.lastTempSweep > kSweepInterval) {
    SweepTemporaryDirectories_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    g.lastTempSweep = current_time.load();
  }
  if (!serverChecks) return;

  if (IPCFileExists(ts, "Terminate")) {
    OutputMessage(ts, kOutputServerStatus,
                  "File \"Terminate\" exists in IPC; terminating server\n");
    IPCDeleteFile("Terminate");
    IPCWriteFile_E(ts, "Killed", "Killed", false, false);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    EndServingProcess();
  }

  ThreadStruct* top = topTS ? topTS : &ts;
  const sstring& master = top->config->master_process_id;
  long masterPid = master.empty() ? 0 : std::strtol(master.c_str(), nullptr, 10);
  if (masterPid > 0 && kill(static_cast<pid_t>(masterPid), 0) != 0 && errno == ESRCH) {
    OutputMessage(ts, kOutputServerStatus,
                  "Master process no longer exists; terminating server\n");
    EndServingProcess();
  }
}

void Cleanup_E(GlobalsStruct& gs) {
  ConfigStruct& c = *gs.config;
  c.statisticsFonts.reset();
  if (gs.databaseInfo && gs.databaseInfo->owner == &gs && gs.databaseInfo->databaseInitialized) {
    CleanupDatabase_E(gs);
  }
  {
    // A context of its own: states discarded by several threads at once must
    // not share one error state.
    ThreadStruct sweeper(gs, c);
    SweepTemporaryDirectories_E(sweeper);
    if (sweeper.errorFlag) ResetErrorStream(sweeper);
  }
  c.pieChartSliceColors.clear();
  CleanupGS(gs);
  if (gs.debugFile) {
    std::fclose(gs.debugFile);
    gs.debugFile = nullptr;
  }
}
