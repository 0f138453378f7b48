/*
 * Creates, deletes and lists directories through POSIX calls, and reports failures by raising them
 * in ts. Deletion runs from DeleteRecursively_E, which opens the top directory, into
 * DeleteContentsAt, which works relative to open descriptors and calls itself for subdirectories.
 * After a call that may raise, the caller tests ts.errorFlag, adds its own location and returns.
 * MakeTempImagesDirectories_E builds its path level by level with MakeDirectory_E and records the
 * result in the thread's globals.
 */
#include "runtime/make_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"

namespace {

// Adds a "/" only where directory lacks one: "a" and "a/" both give "a/b" for the name "b", while
// an empty directory gives "/b".
std::string JoinPath(const std::string& directory, const char* name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

struct ListedEntry {
  std::string name;
  bool isDirectory;  // a real directory, not a link to one
};

struct DirectoryCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Deletes the listed (not hidden) entries of the open directory fd, which it
// takes over and closes. path names the directory in messages.
void DeleteContentsAt(ThreadStruct& ts, int fd, const std::string& path,
                      bool refuseSubdirectories) {
  std::unique_ptr<DIR, DirectoryCloser> dir(fdopendir(fd));
  if (!dir) {
    // fdopendir takes the descriptor over only on success, so after a failure it still has to be
    // closed here.
    close(fd);
    Raise_E(ts, "{ERROR_READ_DIR_CONTENTS}", {Literal(sstring(path))}, __FILE__, __LINE__);
    return;
  }
  int dirFd = dirfd(dir.get());
  // The whole listing is gathered before the first removal, so a refused subdirectory stops the
  // call with nothing in this directory deleted, and the readdir loop does not run over entries
  // this call is removing.
  std::vector<ListedEntry> entries;
  // readdir returns null both at the end and on failure, and only errno tells them apart; it is
  // cleared here and again after the calls in the loop body that may set it.
  errno = 0;
  while (struct dirent* item = readdir(dir.get())) {
    if (item->d_name[0] == '.') continue;
    struct stat st;
    bool isDirectory = fstatat(dirFd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISDIR(st.st_mode);
    if (isDirectory && refuseSubdirectories) {
      Raise_E(ts, "{ERROR_SUBDIRECTORIES_FOUND}", {Literal(sstring(path))}, __FILE__, __LINE__);
      return;
    }
    entries.push_back({item->d_name, isDirectory});
    errno = 0;
  }
  if (errno != 0) {
    Raise_E(ts, "{ERROR_READ_DIR_CONTENTS}", {Literal(sstring(path))}, __FILE__, __LINE__);
    return;
  }

  for (const ListedEntry& entry : entries) {
    std::string childPath = JoinPath(path, entry.name.c_str());
    // Each level lengthens the path by at least two characters, so this limit also bounds the
    // recursion, which keeps one directory open per level.
    if (childPath.size() > kMaxPathLength) {
      Raise_E(ts, "{ERROR_DELETE_FILE}", {Literal(sstring(childPath))}, __FILE__, __LINE__);
      return;
    }
    if (entry.isDirectory) {
      // O_NOFOLLOW: should the entry have been replaced by a link since it was
      // listed, the open fails instead of entering the link's target.
      int childFd = openat(dirFd, entry.name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (childFd < 0) {
        Raise_E(ts, "{ERROR_READ_DIR_CONTENTS}", {Literal(sstring(childPath))}, __FILE__,
                __LINE__);
        return;
      }
      // The callee owns childFd from here and closes it on every path. A true refuseSubdirectories
      // never gets this far, since the listing loop has already returned at the first directory.
      DeleteContentsAt(ts, childFd, childPath, refuseSubdirectories);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      if (unlinkat(dirFd, entry.name.c_str(), AT_REMOVEDIR) != 0) {
        Raise_E(ts, "{ERROR_DELETE_DIRECTORY}", {Literal(sstring(childPath))}, __FILE__, __LINE__);
        return;
      }
    } else if (unlinkat(dirFd, entry.name.c_str(), 0) != 0 && errno != ENOENT) {
      // ENOENT does not come here: an entry that has already gone needs no removal.
      Raise_E(ts, "{ERROR_DELETE_FILE}", {Literal(sstring(childPath))}, __FILE__, __LINE__);
      return;
    }
  }
}

}  // namespace

int MakeDirectory_E(ThreadStruct& ts, const char* path, char reportErrors, int permissions) {
  std::string copy = path ? path : "";
  if (!copy.empty() && copy.back() == '/') copy.pop_back();
  auto fail = [&]() {
    if (reportErrors) {
      Raise_E(ts, "{ERROR_CREATE_DIRECTORY}", {Literal(AbsolutePathname(copy))}, __FILE__,
              __LINE__);
    }
    return 0;
  };
  if (copy.empty() || copy.size() > kMaxPathLength) return fail();

  struct stat st;
  // Anything already there counts as success and keeps its present mode; the chmod below applies
  // only to a directory made by this call.
  if (stat(copy.c_str(), &st) == 0) return 1;

  // mkdir can only narrow the mode (by the umask); chmod then sets it exactly.
  mode_t mode = static_cast<mode_t>(permissions) & 0777;
  // With a umask of 077, a mode of 0755 leaves mkdir with 0700, and chmod brings it back to 0755.
  if (mkdir(copy.c_str(), mode) != 0) {
    // Another thread or process may have made it between the stat and the mkdir.
    if (errno == EEXIST) return 1;
    return fail();
  }
  if (chmod(copy.c_str(), mode) != 0) return fail();
  return 1;
}

int DeleteFile_E(ThreadStruct& ts, const char* path, bool reportErrors) {
  int result = std::remove(path);
  if (result != 0 && reportErrors) {
    Raise_E(ts, "{ERROR_DELETE_FILE}", {Literal(path)}, __FILE__, __LINE__);
  }
  return result;
}

int DeleteFile_E(ThreadStruct& ts, const char* path) { return DeleteFile_E(ts, path, true); }

int DeleteDirectory_E(ThreadStruct& ts, const char* path, bool reportErrors) {
  int result = rmdir(path);
  if (result != 0 && reportErrors) {
    Raise_E(ts, "{ERROR_DELETE_DIRECTORY}", {Literal(path)}, __FILE__, __LINE__);
  }
  return result;
}

void DeleteRecursively_E(ThreadStruct& ts, const char* path, bool deletePathItself,
                         bool refuseSubdirectories) {
  // lstat, not stat: a link is looked at as itself, and a dangling link is
  // something to delete rather than nothing.
  struct stat st;
  if (!path || !path[0] || lstat(path, &st) != 0) return;
  if (deletePathItself && !S_ISDIR(st.st_mode)) {
    DeleteFile_E(ts, path, true);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // Without deletePathItself a file or a link can reach this point; O_DIRECTORY and O_NOFOLLOW
  // make the open fail, so it is reported and left in place.
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    Raise_E(ts, "{ERROR_READ_DIR_CONTENTS}", {Literal(path)}, __FILE__, __LINE__);
    return;
  }
  DeleteContentsAt(ts, fd, path, refuseSubdirectories);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (deletePathItself && rmdir(path) != 0) {
    Raise_E(ts, "{ERROR_DELETE_DIRECTORY}", {Literal(path)}, __FILE__, __LINE__);
  }
}

DIR* OpenDirectory(const char* path) { return path ? opendir(path) : nullptr; }

const char* GetNextDirectoryItem_E(ThreadStruct& ts, DIR* handle, const char* path,
                                   char fullPath) {
  while (struct dirent* item = readdir(handle)) {
    if (item->d_name[0] == '.') continue;
    if (!fullPath) return item->d_name;
    std::string joined = JoinPath(path ? path : "", item->d_name);
    // joined is destroyed on return, so the caller gets a copy from the pool.
    const char* result = CopyToTempString_E(ts, joined.c_str());
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return nullptr;
    }
    return result;
  }
  return nullptr;
}

void CloseDirectory(DIR* handle) {
  if (handle) closedir(handle);
}

// Each level needs its parent first, because MakeDirectory_E makes one directory per call. The
// globals are filled only after the token directory has been made, and imagesReady is set last: a
// failure on the way leaves it unset, so a later call starts over with a freshly read time and
// another token.
void MakeTempImagesDirectories_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& c = *ts.config;
  if (g.imagesReady) return;
  if (!g.cgiMode && !g.webServerMode && c.configurationMode != "send_view_by_email") return;
  if (c.serverDirectory.empty() || !g.livePages) return;

  int mode = static_cast<int>(c.image_directory_permissions);
  sstring tempImages = c.serverDirectory + "TempImages/";
  MakeDirectory_E(ts, tempImages.c_str(), false, mode);
  // Pages are still produced without images when the server directory cannot
  // take them.
  if (!FileExists(ts, tempImages.c_str())) return;

  int64_t now = CurrentSystemTime();
  current_time.store(now);
  // time / client / token: the sweep reads the time; the token keeps parallel
  // requests from the same address apart.
  sstring relative = sstring("TempImages/") + sstring(std::to_string(now)) + "/";
  MakeDirectory_E(ts, (c.serverDirectory + relative).c_str(), true, mode);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  relative = relative + ClientAddressForPath(g.clientAddress) + "/";
  MakeDirectory_E(ts, (c.serverDirectory + relative).c_str(), true, mode);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  relative = relative + RandomToken() + "/";
  MakeDirectory_E(ts, (c.serverDirectory + relative).c_str(), true, mode);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  g.tempImageDirectory = c.serverDirectory + relative;
  g.tempImageURL = c.serverURL + relative;
  if (c.share_bar_box_images) {
    g.sharedImageDirectory = c.serverDirectory + "SharedImages/";
    g.sharedImageURL = c.serverURL + "SharedImages/";
  } else {
    // Without sharing, both names mean the request's own directory; the MakeDirectory_E call below
    // then finds it present and changes nothing.
    g.sharedImageDirectory = g.tempImageDirectory;
    g.sharedImageURL = g.tempImageURL;
  }
  MakeDirectory_E(ts, g.sharedImageDirectory.c_str(), true, mode);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  g.imagesReady = true;
}
