#include "wizard/info_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/option_registry.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/make_directory.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "runtime/error_state.h"

namespace {

constexpr const char kDataDirectory[] = "VedEduvevuzAzav";
constexpr const char kFormerName[] = "VendrixInfo";
constexpr const char kLocationFile[] = "VedEduvevuzAzavDirLoc";
constexpr const char kSystemLocationFile[] = "/etc/vendrix/VedEduvevuzAzavDirLoc";
constexpr const char kSystemDataDirectory[] = "/etc/vendrix/VedEduvevuzAzav";
// Made and removed again to learn whether the directory takes new files.
constexpr const char kProbeName[] = ".vendrix_write_probe";
constexpr size_t kLocationFileLimit = 999;

bool Exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

GlobalsStruct& TopGlobals(ThreadStruct& ts) { return topTS ? *topTS->globals : *ts.globals; }

// The data directory is kept as an absolute path, so that every file named
// in it (in messages too) is named in full.
void Settle(ThreadStruct& ts, const sstring& directory, bool verified) {
  SetVedEduvevuzAzavDirectory(directory);
  SetDefaultConfigFilename(directory + "DefaultConfig");
  if (verified) TopGlobals(ts).infoDirectoryVerified = true;
}

// Whether a new file can be made in the directory. A probe file left by
// someone else is neither opened nor removed, and the directory counts as
// writable.
bool TakesNewFiles(const std::string& directory) {
  std::string probe = directory + "/" + kProbeName;
  if (Exists(probe)) return true;
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

// The path held by a location file, with a final "/"; false when the file
// cannot be opened.
bool ReadLocationFile(ThreadStruct& ts, const char* path, sstring& directory) {
  FILE* file = std::fopen(path, "r");
  if (!file) return false;
  char text[kLocationFileLimit + 1];
  size_t got = std::fread(text, 1, kLocationFileLimit, file);
  std::fclose(file);
  text[got] = '\0';
  directory = StandardizePathname(ts, sstring(text));
  if (!directory.empty() && !directory.endsWith('/')) directory += "/";
  return !directory.empty();
}

int DataDirectoryPermissions(ThreadStruct& ts) {
  long mode = GetPermissionsConfigVar_E(ts, "log_analysis_info_directory_permissions", 0);
  if (ts.errorFlag) {
    ResetErrorStream(ts);
    return 0755;
  }
  return static_cast<int>(mode);
}

}  // namespace

void VerifyInfoDirectory_E(ThreadStruct& ts, bool runInterview) {
  GlobalsStruct& top = TopGlobals(ts);
  if (top.infoDirectoryVerified) return;

  if (!Exists(kDataDirectory) && Exists(kFormerName) && rename(kFormerName, kDataDirectory) != 0) {
    RaisePlainError(ts,
                    "Unable to rename the data directory " + AbsolutePathname(kFormerName) +
                        " to " + AbsolutePathname(kDataDirectory) + ": " + std::strerror(errno),
                    __FILE__, __LINE__);
    return;
  }

  if (Exists(kDataDirectory)) {
    if (!TakesNewFiles(kDataDirectory)) ts.globals->infoDirectoryReadOnly = true;
    if (!ts.globals->infoDirectoryReadOnly) {
      Settle(ts, AbsolutePathname(StandardizePathname(ts, kDataDirectory)), true);
      return;
    }
  }

  sstring located;
  if (ReadLocationFile(ts, kLocationFile, located) ||
      ReadLocationFile(ts, kSystemLocationFile, located)) {
    located = AbsolutePathname(located);
    Settle(ts, located, true);
    // A directory that cannot be made is reported by the first file
    // operation in it.
    MakeDirectory_E(ts, located.c_str(), false, DataDirectoryPermissions(ts));
    return;
  }

  if (Exists(kSystemDataDirectory)) {
    Settle(ts, StandardizePathname(ts, kSystemDataDirectory), true);
    return;
  }

  const sstring beside = AbsolutePathname(sstring(kDataDirectory) + "/");
  SetVedEduvevuzAzavDirectory(beside);
  if (!ts.globals->infoDirectoryReadOnly &&
      MakeDirectory_E(ts, beside.c_str(), false, DataDirectoryPermissions(ts)) &&
      Exists(beside.str())) {
    // Settled by the next call, which finds the directory.
    SetDefaultConfigFilename(beside + "DefaultConfig");
    return;
  }
  if (runInterview && ts.globals->cgiMode) {
    StartDataDirectoryInterview_E(ts);
    CATCH_AND_RETURN();
  }
}

void RequireDataDirectory_E(ThreadStruct& ts) {
  sstring directory = GetVedEduvevuzAzavDirectory();
  struct stat status;
  if (stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return;
  RaisePlainError(
      ts,
      "The data directory " + AbsolutePathname(directory) +
          " does not exist and could not be made.  Name a data directory the program may write "
          "to with -laid DIRECTORY at the start of the command line, or put its path into the "
          "file " +
          AbsolutePathname(kLocationFile) + " or " + kSystemLocationFile + ".",
      __FILE__, __LINE__);
}
