// The segment tables of a profile, the run that writes them and its commit,
// and the disk access lock.
#include "database/database_thread_state.h"
#include "database/write_database.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <fstream>
#include <sstream>
#include <vector>

#include "runtime/config_struct.h"
#include "database/database_directory.h"
#include "database/database_support.h"
#include "database/hit_buffers.h"
#include "database/raw_sessions.h"
#include "runtime/database_info.h"
#include "runtime/error_state.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/pi_lock_file.h"
#include "runtime/pithreads.h"
#include "runtime/side_by_side.h"
#include "runtime/task_progress.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

#ifdef VENDRIX_TESTS
std::atomic<long> databaseCrashCountdown{0};
std::atomic<int> databaseCrashSignal{SIGKILL};

void DatabaseCrashPoint() {
  static std::once_flag fromEnvironment;
  std::call_once(fromEnvironment, [] {
    const char* text = std::getenv("VENDRIX_TEST_CRASH_AT");
    if (!text) return;
    char* end = nullptr;
    long count = std::strtol(text, &end, 10);
    if (count <= 0) return;
    databaseCrashSignal = std::strcmp(end, ":stop") == 0 ? SIGSTOP : SIGKILL;
    databaseCrashCountdown = count;
  });
  if (databaseCrashCountdown.load() > 0 && --databaseCrashCountdown == 0) {
    raise(databaseCrashSignal.load());
  }
}
#endif

namespace {

constexpr const char* kCommitName = "commit";
// Lines of the commit file: "rename NAME" (NAME.new becomes NAME), "delete
// NAME", and "end" last; NAME is relative to the database directory.
constexpr const char* kCommitRename = "rename ";
constexpr const char* kCommitDelete = "delete ";
constexpr const char* kCommitEnd = "end";


void SyncDirectory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Closes, without syncing, the descriptors of the run's unsynced files:
// the run ends without a commit, and its files go with it.
void DropUnsyncedFiles(DatabaseState& state) {
  for (auto& [name, fd] : state.unsyncedFiles) close(fd);
  state.unsyncedFiles.clear();
  for (auto& [name, fd] : state.appendedFiles) {
    if (fd >= 0) close(fd);
  }
  state.appendedFiles.clear();
  state.appendKept.clear();
}

// Descriptors a run keeps open for appending to its raw session files, each
// until the commit's sync or until another file takes its place: the files
// appended to most recently (the latest date items of a log read in order)
// keep theirs.
constexpr size_t kMaxAppendDescriptors = 16;

// Descriptors synced by one thread of a sync; more files share the work among
// threads, so that the file system can take their syncs together rather
// than one after another. A directory's sync waits for its journal entry
// alone and takes longer than starting a thread: fewer share one.
constexpr size_t kFilesPerSyncThread = 32;
constexpr size_t kDirectoriesPerSyncThread = 4;
constexpr size_t kMaxSyncThreads = 8;

// Calls sync(i) for each i below count on up to threads threads side by side
// (the caller's among them), each thread taking the next i as soon as it is
// free: a thread that starts late (the caller's own share starts after it
// made the others) takes fewer instead of ending the batch alone.
template <class Sync>
void SyncEachSideBySide(size_t count, size_t threads, const Sync& sync,
                        size_t maxThreads = kMaxSyncThreads) {
  std::atomic<size_t> next{0};
  CallSideBySide(std::min(threads, maxThreads), 1, maxThreads, [&](size_t) {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) sync(i);
  });
}

// Descriptors of replaced files closed by one thread of a commit's last
// batch: each close may wait for the device to discard the file's blocks.
// The device serves more discards at once than it serves syncs, so that the
// batch may take more threads than a sync.
constexpr size_t kClosesPerSyncThread = 16;
constexpr size_t kMaxCloseThreads = 16;

// The descriptors of the files a commit replaces or deletes, which it holds
// open until its last batch (see HeldReplacedFile); -1 for none.
struct HeldFiles {
  std::vector<int> fds;
  std::atomic<size_t> count{0};

  HeldFiles() = default;
  HeldFiles(const HeldFiles&) = delete;
  HeldFiles& operator=(const HeldFiles&) = delete;
  ~HeldFiles() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
};

// Syncs each directory (as SyncDirectory does, failures ignored) and closes
// each held descriptor, all side by side.
void SyncDirectoriesAndClose(const std::set<std::string>& directories, HeldFiles& held) {
  std::vector<const std::string*> listed;
  listed.reserve(directories.size());
  for (const std::string& directory : directories) listed.push_back(&directory);
  std::vector<int> closing;
  for (int fd : held.fds) {
    if (fd >= 0) closing.push_back(fd);
  }
  held.fds.clear();
  const size_t threads = (listed.size() + kDirectoriesPerSyncThread - 1) /
                             kDirectoriesPerSyncThread +
                         (closing.size() + kClosesPerSyncThread - 1) / kClosesPerSyncThread;
  SyncEachSideBySide(
      listed.size() + closing.size(), threads,
      [&](size_t i) {
        if (i < listed.size()) {
          SyncDirectory(*listed[i]);
        } else {
          close(closing[i - listed.size()]);
        }
      },
      kMaxCloseThreads);
}

// Syncs and closes the held descriptors, syncs the appended files through
// their kept descriptors (closed too) or opened by name (one never written
// is skipped) and syncs the directories (failures ignored,
// as SyncDirectory ignores them), all in one batch side by side: a sync that
// needs the journal committed shares the commit with those under way, and the
// directories do not wait for a second round of threads. A record
// descriptor (at or above 0) is synced and closed with them, its failure
// named recordPath. False, with the path, at the first failure (the held
// files in name order, then the appended ones, then the record); every
// descriptor is closed either way.
bool SyncRunFiles(const std::string& top, std::map<std::string, int>& files,
                  const std::map<std::string, int>& appended,
                  const std::set<std::string>& directories, std::string& failed, int record = -1,
                  const std::string& recordPath = {}) {
  struct ToSync {
    const std::string* name;
    int fd;  // below 0: opened by name in the batch
  };
  std::vector<ToSync> all;
  all.reserve(files.size() + appended.size());
  for (auto& [name, fd] : files) all.push_back(ToSync{&name, fd});
  for (const auto& [name, fd] : appended) all.push_back(ToSync{&name, fd});
  if (record >= 0) all.push_back(ToSync{&recordPath, record});
  std::vector<const std::string*> listed;
  listed.reserve(directories.size());
  for (const std::string& directory : directories) listed.push_back(&directory);
  // 1 synced, 2 an appended file never written; 0 failed.
  std::vector<char> synced(all.size(), 0);
  // As many threads as the files and the directories call for.
  const size_t threads = (all.size() + kFilesPerSyncThread - 1) / kFilesPerSyncThread +
                         (listed.size() + kDirectoriesPerSyncThread - 1) /
                             kDirectoriesPerSyncThread;
  SyncEachSideBySide(all.size() + listed.size(), threads, [&](size_t i) {
    if (i >= all.size()) {
      SyncDirectory(*listed[i - all.size()]);
      return;
    }
    int fd = all[i].fd;
    if (fd < 0) {
      const std::string path = top + *all[i].name + ".new";
      fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENOENT) synced[i] = 2;  // staged, never written
        return;
      }
    }
    bool ok = fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    synced[i] = ok ? 1 : 0;
  });
  bool ok = true;
  for (size_t i = 0; i < all.size() && ok; i++) {
    if (!synced[i]) {
      ok = false;
      failed = all[i].name == &recordPath ? recordPath : top + *all[i].name + ".new";
    }
  }
  files.clear();
  return ok;
}

// Descriptors a run holds for the commit's sync; past this many they are
// synced at once, so that a run never holds more.
constexpr size_t kMaxUnsyncedFiles = 256;

// The database directory and its hits directories (every subdirectory whose
// name begins with "hits_"), without a trailing "/".
std::vector<std::string> DataDirectories(ThreadStruct& ts) {
  std::string top = Info(ts).databaseDirectory.str();
  if (!top.empty() && top.back() == '/') top.pop_back();
  // The raw session files are staged like every other file of a run.
  std::vector<std::string> result{top, top + "/RawSessionData"};
  if (DIR* directory = opendir(top.c_str())) {
    while (struct dirent* item = readdir(directory)) {
      if (std::strncmp(item->d_name, "hits_", 5) != 0) continue;
      std::string path = top + "/" + item->d_name;
      // The listing tells the kind of most entries (a link is not a
      // directory); only an unknown kind needs a look at the entry itself.
      struct stat status;
      if (item->d_type == DT_DIR ||
          (item->d_type == DT_UNKNOWN && lstat(path.c_str(), &status) == 0 &&
           S_ISDIR(status.st_mode))) {
        result.push_back(path);
      }
    }
    closedir(directory);
  }
  return result;
}

bool IsBufferFileName(const char* name) {
  if (std::strncmp(name, "db", 2) != 0) return false;
  size_t digits = std::strspn(name + 2, "0123456789");
  return digits > 0 && std::strncmp(name + 2 + digits, "_buf", 4) == 0;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsRunFileName(const std::string& name) {
  return EndsWith(name, ".new") || name.find(".tmp-") != std::string::npos;
}

// Deletes buffer files everywhere, and with staged also the ".new" and
// temporary files of an unfinished run. Stops at the first file that cannot
// be deleted (a missing one is no failure) and returns false with its path.
bool RemoveRunFiles(ThreadStruct& ts, bool staged, std::string& failed) {
  for (const std::string& directory : DataDirectories(ts)) {
    DIR* listing = opendir(directory.c_str());
    if (!listing) continue;
    std::vector<std::string> doomed;
    while (struct dirent* item = readdir(listing)) {
      std::string name = item->d_name;
      if (IsBufferFileName(name.c_str()) || (staged && IsRunFileName(name)))
        doomed.push_back(name);
    }
    closedir(listing);
    for (const std::string& name : doomed) {
      std::string path = directory + "/" + name;
      if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        failed = path;
        return false;
      }
      DatabaseCrashPoint();
    }
    if (!doomed.empty()) SyncDirectory(directory);
  }
  return true;
}

void DeleteRunFiles_E(ThreadStruct& ts, bool staged) {
  std::string failed;
  if (!RemoveRunFiles(ts, staged, failed)) {
    Raise_E(ts, "{ERROR_DELETE_FILE}", {Literal(sstring(failed))}, __FILE__, __LINE__);
  }
}

// The files of the committed database that a replacing run did not write
// (names relative to the database directory), which its commit deletes.
std::vector<std::string> FilesReplacedWhole(ThreadStruct& ts,
                                            const std::set<std::string>& staged) {
  std::string top = Info(ts).databaseDirectory.str();
  std::vector<std::string> files, directories;
  ListDatabaseContents(ts, top, files, directories);
  std::vector<std::string> doomed;
  for (const std::string& path : files) {
    std::string name = path.substr(top.size());
    std::string base = name.substr(name.rfind('/') + 1);
    // The run's own files are the commit's business; the last operation is
    // written anew after the commit.
    if (staged.count(name) || IsRunFileName(base) || IsBufferFileName(base.c_str()) ||
        name == "lastoperation") {
      continue;
    }
    doomed.push_back(name);
  }
  return doomed;
}

// After a replacing commit: folders of the old database that are now empty
// (hits folders of groups the new layout does not have) are removed. Folders
// that still hold something stay, without a message.
void RemoveEmptiedFolders(ThreadStruct& ts) {
  std::string top = Info(ts).databaseDirectory.str();
  std::vector<std::string> files, directories;
  ListDatabaseContents(ts, top, files, directories);
  // A folder that holds a listed file is not empty: it is not tried.
  std::set<std::string> holding;
  for (const std::string& file : files) holding.insert(file.substr(0, file.rfind('/')));
  for (const std::string& directory : directories) {
    std::string bare = top;
    while (!bare.empty() && bare.back() == '/') bare.pop_back();
    if (directory == bare || directory + "/" == top || holding.count(directory)) continue;
    rmdir(directory.c_str());
  }
}

// Renames per thread of a commit: a rename waits for its directory's lock,
// which renames in other directories do not take.
constexpr size_t kRenamesPerThread = 32;

// Replaced files a commit holds open at most (see HeldReplacedFile); past
// this many a rename frees the file it replaces itself.
constexpr size_t kMaxHeldReplaced = 256;

// A descriptor (-1 when there is none, or when held already reaches its
// bound) that keeps the file at path alive once a rename or an unlink removes
// its last name: the file's blocks are then freed when the descriptor is
// closed, not inside that rename or unlink. On a file system that discards freed
// blocks at once, freeing waits for the device; inside a rename it waits
// with the directory's lock held, so that the renames of one directory would
// wait for each other's discards, where the closes run side by side.
int HeldReplacedFile(const std::string& path, HeldFiles& held) {
  if (held.count.load(std::memory_order_relaxed) >= kMaxHeldReplaced) return -1;
  const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) held.count.fetch_add(1, std::memory_order_relaxed);
  return fd;
}

}  // namespace

// Closes the descriptors handed to it one after another on a thread of its
// own, started by the first of them: each is the last hold on a removed
// file, and its close frees the file's blocks, which may wait for the device
// to discard them. At most kMaxHeldReplaced wait at once; past that the
// caller closes its own.
class RemovedFileCloser {
 public:
  RemovedFileCloser() = default;
  RemovedFileCloser(const RemovedFileCloser&) = delete;
  RemovedFileCloser& operator=(const RemovedFileCloser&) = delete;
  ~RemovedFileCloser() { Finish(); }

  // Takes fd to close; false, leaving it to the caller, when as many as the
  // bound wait already or no thread could be started.
  bool Take(int fd) {
    std::lock_guard<std::mutex> hold(lock_);
    if (waiting_.size() >= kMaxHeldReplaced) return false;
    if (!thread_.joinable()) {
      stop_ = false;
      try {
        thread_ = std::thread([this] { CloseUntilStopped(); });
      } catch (const std::system_error&) {
        return false;
      }
    }
    waiting_.push_back(fd);
    wake_.notify_one();
    return true;
  }

  // Moves the descriptors that still wait to out, for the caller to close.
  void TakeWaiting(std::vector<int>& out) {
    std::lock_guard<std::mutex> hold(lock_);
    out.insert(out.end(), waiting_.begin(), waiting_.end());
    waiting_.clear();
  }

  // Closes every descriptor taken and ends the thread.
  void Finish() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!thread_.joinable()) return;
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  void CloseUntilStopped() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return stop_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      const int fd = waiting_.back();
      waiting_.pop_back();
      hold.unlock();
      close(fd);
      hold.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<int> waiting_;
  bool stop_ = false;
  std::thread thread_;
};

namespace {

// Renames staged over final as rename does (errno set on failure), holding
// the file it replaces, if any, in fd (counted in held): a rename that would
// replace nothing is tried first, so that a new file costs no look for an old
// one.
bool RenameHoldingReplaced(const std::string& staged, const std::string& final, int& fd,
                           HeldFiles& held) {
  if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) fd = HeldReplacedFile(final, held);
  return rename(staged.c_str(), final.c_str()) == 0;
}

// Gives each staged file of names (relative to top) its final name, the
// files of each directory in turn on one thread and the directories side by
// side, the largest first: renames within a directory queue for its lock,
// and the commit's record already holds every name, so that the order
// matters neither now nor to a recovery. A file already renamed by an
// earlier, interrupted commit must be there. Adds each file's directory to
// directories, and the descriptor of each file replaced to held (see
// HeldReplacedFile), which the caller closes. False, with the error raised
// for the first failing name in the order given, when a file could not be
// renamed or is missing; the other directories' files are renamed even so.
bool RenameStagedFiles_E(ThreadStruct& ts, const std::string& top,
                         const std::vector<std::string>& names, std::set<std::string>& directories,
                         HeldFiles& held) {
  std::map<std::string, std::vector<size_t>> byDirectory;
  for (size_t i = 0; i < names.size(); i++) {
    const std::string final = top + names[i];
    byDirectory[final.substr(0, final.rfind('/'))].push_back(i);
  }
  std::vector<const std::vector<size_t>*> order;
  order.reserve(byDirectory.size());
  for (auto& [directory, files] : byDirectory) {
    directories.insert(directory);
    order.push_back(&files);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->size() > b->size(); });
  enum Outcome : char { kRenamed, kNotRenamed, kMissing };
  std::vector<char> outcome(names.size(), kRenamed);
  const size_t firstHeld = held.fds.size();
  held.fds.resize(firstHeld + names.size(), -1);
  const size_t threads = std::min(order.size(),
                                  (names.size() + kRenamesPerThread - 1) / kRenamesPerThread);
  SyncEachSideBySide(order.size(), threads, [&](size_t d) {
    for (size_t i : *order[d]) {
      const std::string final = top + names[i];
      const std::string staged = final + ".new";
      if (!RenameHoldingReplaced(staged, final, held.fds[firstHeld + i], held)) {
        struct stat status;
        if (errno != ENOENT) {
          outcome[i] = kNotRenamed;
          return;
        }
        if (stat(final.c_str(), &status) != 0) {
          outcome[i] = kMissing;
          return;
        }
      }
      DatabaseCrashPoint();
    }
  });
  for (size_t i = 0; i < names.size(); i++) {
    if (outcome[i] == kRenamed) continue;
    const sstring final(top + names[i]);
    if (outcome[i] == kNotRenamed) {
      Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(final)}, __FILE__, __LINE__);
    } else {
      RaiseDatabaseCorrupt(ts, final, __FILE__, __LINE__);
    }
    return false;
  }
  return true;
}

// Carries out a written commit: renames, deletions, buffer files, the commit
// file. Every step may have been done before by an interrupted commit.
void CompleteCommit_E(ThreadStruct& ts, const std::vector<std::string>& names,
                      const std::vector<std::string>& deletions) {
  std::string top = Info(ts).databaseDirectory.str();
  std::set<std::string> directories;
  // The files replaced or deleted go when these are closed.
  HeldFiles held;
  if (!RenameStagedFiles_E(ts, top, names, directories, held)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  for (const std::string& name : deletions) {
    std::string path = top + name;
    held.fds.push_back(HeldReplacedFile(path, held));
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      Raise_E(ts, "{ERROR_DELETE_FILE}", {Literal(sstring(path))}, __FILE__, __LINE__);
      return;
    }
    DatabaseCrashPoint();
    directories.insert(path.substr(0, path.rfind('/')));
  }
  // The files the final pass removed whose blocks are not freed yet go with
  // the commit's own.
  State(ts).removedFileCloser->TakeWaiting(held.fds);
  SyncDirectoriesAndClose(directories, held);
  DeleteRunFiles_E(ts, true);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  std::string commit = top + kCommitName;
  if (unlink(commit.c_str()) != 0 && errno != ENOENT) {
    Raise_E(ts, "{ERROR_DELETE_FILE}", {Literal(sstring(commit))}, __FILE__, __LINE__);
    return;
  }
  SyncDirectory(top);
  DatabaseCrashPoint();
}

}  // namespace

DatabaseState::DatabaseState() : removedFileCloser(std::make_unique<RemovedFileCloser>()) {}

DatabaseState::~DatabaseState() {
  removedFileCloser->Finish();
  DropUnsyncedFiles(*this);
}

int RemoveFileFreeingLater(ThreadStruct& ts, const char* path) {
  DatabaseState* state = Info(ts).databaseState.get();
  if (!state || !state->finalWrite.load()) return unlink(path);
  const int fd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (unlink(path) != 0) {
    const int saved = errno;
    if (fd >= 0) close(fd);
    errno = saved;
    return -1;
  }
  if (fd >= 0) CloseRemovedFile(ts, fd);
  return 0;
}

void CloseRemovedFile(ThreadStruct& ts, int fd) {
  DatabaseState* state = Info(ts).databaseState.get();
  if (!state || !state->finalWrite.load() || !state->removedFileCloser->Take(fd)) close(fd);
}

DatabaseState& State(ThreadStruct& ts) {
  DatabaseInfo& info = Info(ts);
  if (!info.databaseState) info.databaseState = std::make_shared<DatabaseState>();
  return *info.databaseState;
}

sstring StagedWritePath(ThreadStruct& ts, const sstring& path) {
  bool stagedBefore = false;
  return StagedWritePath(ts, path, stagedBefore);
}

sstring StagedWritePath(ThreadStruct& ts, const sstring& path, bool& stagedBefore) {
  stagedBefore = false;
  DatabaseInfo& info = Info(ts);
  if (!info.databaseState) return path;
  DatabaseState& state = *info.databaseState;
  MutexLockHolder hold(ts, state.stagedLock);
  if (!state.runOpen) return path;
  const std::string& top = info.databaseDirectory.str();
  if (!path.startsWith(info.databaseDirectory.c_str())) return path;
  stagedBefore = !state.staged.insert(path.str().substr(top.size())).second;
  return path + ".new";
}

namespace {

// Copies source to target (created with the database permissions, replacing
// any older target); a missing source leaves no target. False, error raised
// naming the file, on any failed read, write or close.
bool CopyCommittedFile_E(ThreadStruct& ts, const std::string& source, const std::string& target) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    if (errno == ENOENT && (unlink(target.c_str()) == 0 || errno == ENOENT)) return true;
    Raise_E(ts, "{ERROR_READ_FILE}", {Literal(sstring(source))}, __FILE__, __LINE__);
    return false;
  }
  const auto mode = static_cast<mode_t>(ts.config->database_file_permissions) & 0777;
  int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0 || SetOpenFileMode(out, mode) != 0) {
    if (out >= 0) close(out);
    close(in);
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(sstring(target))}, __FILE__, __LINE__);
    return false;
  }
  char block[65536];
  for (;;) {
    ssize_t got = read(in, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(in);
      close(out);
      Raise_E(ts, "{ERROR_READ_FILE}", {Literal(sstring(source))}, __FILE__, __LINE__);
      return false;
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(out, block + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        close(in);
        close(out);
        Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(sstring(target))}, __FILE__, __LINE__);
        return false;
      }
      done += put;
    }
  }
  close(in);
  if (close(out) != 0) {
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(sstring(target))}, __FILE__, __LINE__);
    return false;
  }
  DatabaseCrashPoint();
  return true;
}

}  // namespace

sstring StageAppendedFile_E(ThreadStruct& ts, const sstring& path) {
  DatabaseInfo& info = Info(ts);
  if (!info.databaseState) return path;
  DatabaseState& state = *info.databaseState;
  std::string name;
  bool copy = false;
  {
    MutexLockHolder hold(ts, state.stagedLock);
    if (!state.runOpen || !path.startsWith(info.databaseDirectory.c_str())) return path;
    name = path.str().substr(info.databaseDirectory.str().size());
    copy = state.staged.insert(name).second && !state.replacing;
    state.appendedFiles.emplace(name, -1);
  }
  sstring target = path + ".new";
  if (copy && !CopyCommittedFile_E(ts, path.str(), target.str())) {
    // Named again, the file is copied again.
    MutexLockHolder hold(ts, state.stagedLock);
    state.staged.erase(name);
    return path;
  }
  return target;
}

namespace {

// The final name of path when it is "<name>.new" of the database directory.
bool StagedName(const DatabaseInfo& info, const sstring& path, std::string& name) {
  const std::string& top = info.databaseDirectory.str();
  const std::string& text = path.str();
  constexpr size_t kSuffix = 4;  // ".new"
  if (text.size() <= top.size() + kSuffix || text.compare(0, top.size(), top) != 0 ||
      text.compare(text.size() - kSuffix, kSuffix, ".new") != 0) {
    return false;
  }
  name = text.substr(top.size(), text.size() - top.size() - kSuffix);
  return true;
}

}  // namespace

int TakeAppendDescriptor(ThreadStruct& ts, const sstring& path) {
  DatabaseInfo& info = Info(ts);
  if (!info.databaseState) return -1;
  DatabaseState& state = *info.databaseState;
  std::string name;
  if (!StagedName(info, path, name)) return -1;
  MutexLockHolder hold(ts, state.stagedLock);
  if (!state.runOpen) return -1;
  auto found = state.appendedFiles.find(name);
  if (found == state.appendedFiles.end() || found->second < 0) return -1;
  const int fd = found->second;
  found->second = -1;
  std::erase(state.appendKept, name);
  return fd;
}

int KeepAppendDescriptor(ThreadStruct& ts, const sstring& path, int fd, sstring& closing) {
  closing = path;
  DatabaseInfo& info = Info(ts);
  if (!info.databaseState) return fd;
  DatabaseState& state = *info.databaseState;
  std::string name;
  if (!StagedName(info, path, name)) return fd;
  MutexLockHolder hold(ts, state.stagedLock);
  if (!state.runOpen) return fd;
  auto found = state.appendedFiles.find(name);
  if (found == state.appendedFiles.end() || found->second >= 0) return fd;
  int given = -1;
  if (state.appendKept.size() >= kMaxAppendDescriptors) {
    const std::string oldest = state.appendKept.front();
    state.appendKept.erase(state.appendKept.begin());
    int& kept = state.appendedFiles[oldest];
    given = kept;
    kept = -1;
    closing = info.databaseDirectory + sstring(oldest + ".new");
  }
  found->second = fd;
  state.appendKept.push_back(name);
  return given;
}

bool DeferFileSync_E(ThreadStruct& ts, const sstring& path, int fd) {
  DatabaseInfo& info = Info(ts);
  if (!info.databaseState) return false;
  DatabaseState& state = *info.databaseState;
  std::string name;
  if (!StagedName(info, path, name)) return false;
  const std::string& top = info.databaseDirectory.str();
  // Writing the file back starts now; the commit's sync then mostly waits for
  // what is already under way, for all the run's files together. Outside the
  // lock: it may wait for the device, and threads merging side by side pass
  // here. (A file that turns out not to be the run's is synced by the caller.)
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  std::map<std::string, int> full;
  int replaced = -1;
  {
    MutexLockHolder hold(ts, state.stagedLock);
    if (!state.runOpen || !state.staged.count(name)) return false;
    auto [slot, added] = state.unsyncedFiles.emplace(name, fd);
    if (!added) {
      replaced = slot->second;
      slot->second = fd;
    }
    if (state.unsyncedFiles.size() >= kMaxUnsyncedFiles) full.swap(state.unsyncedFiles);
  }
  // The earlier version was replaced: nothing will read it again. Its
  // descriptor was the last hold on it, so that closing it frees its blocks,
  // which may wait for the device: not while the other writers wait for the
  // lock, and in a final pass not on this thread.
  if (replaced >= 0) CloseRemovedFile(ts, replaced);
  std::string failed;
  if (!full.empty() && !SyncRunFiles(top, full, {}, {}, failed)) {
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(sstring(failed))}, __FILE__, __LINE__);
  }
  return true;
}

bool DeferDirectorySync(ThreadStruct& ts, const std::string& directory) {
  DatabaseInfo& info = Info(ts);
  if (!info.databaseState) return false;
  DatabaseState& state = *info.databaseState;
  MutexLockHolder hold(ts, state.stagedLock);
  if (!state.runOpen) return false;
  state.unsyncedDirectories.insert(directory);
  return true;
}

sstring CurrentReadPath(ThreadStruct& ts, const sstring& path) {
  bool absent = false;
  return CurrentReadPath(ts, path, absent);
}

sstring CurrentReadPath(ThreadStruct& ts, const sstring& path, bool& absent) {
  absent = false;
  DatabaseInfo& info = Info(ts);
  if (!info.databaseState) return path;
  DatabaseState& state = *info.databaseState;
  MutexLockHolder hold(ts, state.stagedLock);
  const std::string& top = info.databaseDirectory.str();
  if (!state.runOpen || !path.startsWith(info.databaseDirectory.c_str())) return path;
  const bool staged = state.staged.count(path.str().substr(top.size())) != 0;
  // In a replacing run a file not written yet does not exist: its ".new"
  // name holds nothing until the run writes it.
  if (state.replacing) {
    absent = !staged;
    return path + ".new";
  }
  return staged ? path + ".new" : path;
}

void RecoverDatabase_E(ThreadStruct& ts) {
  std::string commit = Info(ts).databaseDirectory.str() + kCommitName;
  std::ifstream in(commit);
  if (!in) {
    struct stat status;
    if (stat(commit.c_str(), &status) == 0) {
      RaiseDatabaseCorrupt(ts, sstring(commit), __FILE__, __LINE__);
      return;
    }
    // The files of a failed run are no reader's: they go without the lock.
    DeleteRunFiles_E(ts, true);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // The renames and deletions of the interrupted commit happen only while no
  // reader opens the files.
  DiskAccessScope hold(ts, DiskAccessScope::Kind::kExclusive);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  std::vector<std::string> names, deletions;
  std::string line;
  bool ended = false;
  while (std::getline(in, line)) {
    if (line == kCommitEnd) {
      ended = true;
      break;
    }
    std::vector<std::string>* list = nullptr;
    size_t skip = 0;
    if (line.rfind(kCommitRename, 0) == 0) {
      list = &names;
      skip = std::strlen(kCommitRename);
    } else if (line.rfind(kCommitDelete, 0) == 0) {
      list = &deletions;
      skip = std::strlen(kCommitDelete);
    }
    if (!list || line.size() <= skip || line.find("..") != std::string::npos) break;
    list->push_back(line.substr(skip));
  }
  if (!ended) {
    RaiseDatabaseCorrupt(ts, sstring(commit), __FILE__, __LINE__);
    return;
  }
  CompleteCommit_E(ts, names, deletions);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void BeginDatabaseRun_E(ThreadStruct& ts, DatabaseRunKind kind) {
  RecoverDatabase_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  DatabaseState& state = State(ts);
  state.removedFileCloser->Finish();
  {
    // The run's segments start as committed; their sizes are learnt again
    // as the run merges them.
    MutexLockHolder hold(ts, state.consolidationLock);
    for (auto& group : state.segments) {
      for (auto& table : group) table->segmentBytes = 0;
    }
    state.segmentBytes = 0;
  }
  MutexLockHolder hold(ts, state.stagedLock);
  state.staged.clear();
  state.unsyncedDirectories.clear();
  DropUnsyncedFiles(state);
  state.runOpen = true;
  state.replacing = kind == DatabaseRunKind::kReplace;
}

void AbandonDatabaseRun(ThreadStruct& ts) {
  DatabaseState& state = State(ts);
  state.removedFileCloser->Finish();
  {
    MutexLockHolder hold(ts, state.stagedLock);
    state.runOpen = false;
    state.replacing = false;
    state.staged.clear();
    state.unsyncedDirectories.clear();
    DropUnsyncedFiles(state);
  }
  // What the run wrote goes now, so that nothing of it is left lying around;
  // a file that cannot be deleted now is deleted by the next opening.
  std::string failed;
  RemoveRunFiles(ts, true, failed);
}

void CommitDatabase_E(ThreadStruct& ts) {
  DatabaseState& state = State(ts);
  // Every descriptor of a removed file is closed when the commit ends,
  // whether it succeeds or fails.
  struct FinishCloses {
    DatabaseState& state;
    ~FinishCloses() { state.removedFileCloser->Finish(); }
  } finishCloses{state};
  std::vector<std::string> names;
  std::set<std::string> unsynced;
  std::map<std::string, int> unsyncedFiles;
  std::map<std::string, int> appended;
  std::vector<std::string> deletions;
  {
    MutexLockHolder hold(ts, state.stagedLock);
    names.assign(state.staged.begin(), state.staged.end());
    if (state.replacing) deletions = FilesReplacedWhole(ts, state.staged);
  }
  const bool replacing = state.replacing;
  {
    MutexLockHolder hold(ts, state.stagedLock);
    unsynced.swap(state.unsyncedDirectories);
    unsyncedFiles.swap(state.unsyncedFiles);
    appended.swap(state.appendedFiles);
    state.appendKept.clear();
    state.runOpen = false;
    state.replacing = false;
    state.staged.clear();
  }
  std::string text;
  for (const std::string& name : names) text += kCommitRename + name + "\n";
  for (const std::string& name : deletions) text += kCommitDelete + name + "\n";
  text += std::string(kCommitEnd) + "\n";
  // The record is written to its temporary file first (the run is closed: it
  // is not staged) and synced in the batch below, with the run's files (their
  // write-back started as each was written) and their directories, once each:
  // it takes its name only once they are all synced, and its own sync then
  // has nothing left to wait for.
  DatabaseFileWriter writer;
  sstring commit = Info(ts).databaseDirectory + kCommitName;
  FILE* file = writer.Open_E(ts, commit, ts.config->database_file_permissions);
  int record = -1;
  if (!ts.errorFlag) {
    if (fwrite(text.data(), 1, text.size(), file) != text.size() || fflush(file) != 0 ||
        (record = fcntl(fileno(file), F_DUPFD_CLOEXEC, 0)) < 0) {
      Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(commit)}, __FILE__, __LINE__);
    }
  }
  if (ts.errorFlag) {
    // The run ends without its commit: its files go unsynced.
    for (auto& [name, fd] : unsyncedFiles) close(fd);
    for (auto& [name, fd] : appended) {
      if (fd >= 0) close(fd);
    }
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  std::string failed;
  if (!SyncRunFiles(Info(ts).databaseDirectory.str(), unsyncedFiles, appended, unsynced, failed,
                    record, commit.str())) {
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(sstring(failed))}, __FILE__, __LINE__);
    return;
  }
  // From the record to the last rename no reader opens the database's files
  // (they hold the lock shared while they do): each finds the set of files
  // before the commit or after it. The hold ends with this function.
  DiskAccessScope hold(ts, DiskAccessScope::Kind::kExclusive);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // The record was synced in the batch: it is only renamed now.
  writer.Commit_E(ts, true);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  DatabaseCrashPoint();
  CompleteCommit_E(ts, names, deletions);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (replacing) RemoveEmptiedFolders(ts);
  // The tables now describe committed files.
  for (auto& group : state.segments) {
    for (auto& table : group) {
      if (table) table->headerCurrent = false;
    }
  }
}

namespace {

// The thread's lock object on the "flock" file of its database. One made
// for another database (by a request before it took a resident profile's
// database description over) is made again for this one.
void MakeDiskLock(ThreadStruct& ts) {
  const sstring path = Info(ts).databaseDirectory + "flock";
  if (ts.databaseAccessLock && ts.databaseAccessLock->Path() != path) {
    delete ts.databaseAccessLock;
    ts.databaseAccessLock = nullptr;
  }
  if (!ts.databaseAccessLock) ts.databaseAccessLock = new PILockFile(path);
}

void LockDiskDatabase_E(ThreadStruct& ts, bool shared) {
  if (ts.databaseAccessHeld) {
    // A reader that goes on to write gives up its shared hold and queues as
    // a writer; converting in place could deadlock two such readers.
    if (!ts.databaseAccessShared || shared) return;
    ReleaseDiskDatabaseAccess_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  MakeDiskLock(ts);
  if (shared) {
    ts.databaseAccessLock->ObtainSharedLock_E(ts);
  } else {
    ts.databaseAccessLock->ObtainLock_E(ts);
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ts.databaseAccessHeld = true;
  ts.databaseAccessShared = shared;
}

}  // namespace

void ObtainDiskDatabaseAccess_E(ThreadStruct& ts) {
  LockDiskDatabase_E(ts, false);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void ObtainSharedDiskDatabaseAccess_E(ThreadStruct& ts) {
  LockDiskDatabase_E(ts, true);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void ReleaseDiskDatabaseAccess_E(ThreadStruct& ts) {
  if (!ts.databaseAccessLock || !ts.databaseAccessHeld) return;
  ts.databaseAccessHeld = false;
  ts.databaseAccessShared = false;
  ts.databaseAccessLock->ReleaseLock_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

bool TryObtainSharedDiskDatabaseAccess_E(ThreadStruct& ts) {
  if (ts.databaseAccessHeld) return true;
  MakeDiskLock(ts);
  const bool obtained = ts.databaseAccessLock->TryObtainSharedLock_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  if (!obtained) return false;
  ts.databaseAccessHeld = true;
  ts.databaseAccessShared = true;
  return true;
}

DiskAccessScope::DiskAccessScope(ThreadStruct& ts, Kind kind) : ts_(ts) {
  const bool shared = kind == Kind::kShared;
  if (ts.databaseAccessHeld && (!ts.databaseAccessShared || shared)) return;
  restoreShared_ = ts.databaseAccessHeld;
  LockDiskDatabase_E(ts, shared);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  taken_ = true;
}

DiskAccessScope::~DiskAccessScope() {
  if (!taken_) return;
  if (ts_.errorFlag) {
    // The error already raised is the one reported: the hold ends by closing
    // the lock's descriptor, which cannot fail.
    ts_.databaseAccessHeld = false;
    ts_.databaseAccessShared = false;
    delete ts_.databaseAccessLock;
    ts_.databaseAccessLock = nullptr;
    return;
  }
  ReleaseDiskDatabaseAccess_E(ts_);
  if (!ts_.errorFlag && restoreShared_) ObtainSharedDiskDatabaseAccess_E(ts_);
  if (ts_.errorFlag) RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
}

namespace {

// Starts writing back the files the run appends to (the raw session files),
// which take their last records when the counting threads are flushed: their
// write-back then goes on during the final write, and the commit's sync finds
// them mostly written, as it finds the files written whole. A file that
// cannot be opened is left to the commit, which reports it. A file whose
// descriptor the run keeps starts through that one.
void StartAppendedWriteBack(ThreadStruct& ts) {
  DatabaseInfo& info = Info(ts);
  if (!info.databaseState) return;
  DatabaseState& state = *info.databaseState;
  std::vector<std::string> paths;
  {
    MutexLockHolder hold(ts, state.stagedLock);
    if (!state.runOpen) return;
    paths.reserve(state.appendedFiles.size());
    for (const auto& [name, fd] : state.appendedFiles) {
      if (fd >= 0) {
        sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      } else {
        paths.push_back(info.databaseDirectory.str() + name + ".new");
      }
    }
  }
  for (const std::string& path : paths) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    close(fd);
  }
}

// Every counting thread of the read registers itself in the list (the reader
// too, on the single-threaded road); a caller that counted on its own without
// registering (a test, a tool) still has its buffers taken. The page views
// each of them still buffers go to the raw session files first, which the
// commit syncs with the run's other files.
std::vector<ThreadStruct*> CountingThreadsFlushed_E(ThreadStruct& ts) {
  std::vector<ThreadStruct*> threads;
  {
    GlobalsStruct& globals = *ts.globals;
    MutexLockHolder hold(ts, globals.logProcessingThreadsLock);
    threads = globals.logProcessingThreads;
  }
  if (std::find(threads.begin(), threads.end(), &ts) == threads.end()) threads.push_back(&ts);
  for (ThreadStruct* owner : threads) {
    FlushSessionBuffer_E(ts, *owner, true);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return {};
    }
  }
  StartAppendedWriteBack(ts);
  return threads;
}

// The hit buffers of a counting thread, taken from it (null: it has none; a
// consolidating thread never has any, and its context is only read: moving
// from an empty pointer would still write it while that thread reads it).
std::shared_ptr<HitBufferSet> TakeHitBuffers(ThreadStruct& owner) {
  DatabaseThreadState* owned = owner.databaseThread.Peek();
  if (!owned || !owned->hitBuffers) return nullptr;
  return std::move(owned->hitBuffers);
}

}  // namespace

void WriteDBMemoryBuffers_E(ThreadStruct& ts) {
  const std::vector<ThreadStruct*> threads = CountingThreadsFlushed_E(ts);
  CATCH_AND_RETURN();
  const double tablesPerThread = static_cast<double>(Info(ts).xrefGroups.size()) *
                                 static_cast<double>(Info(ts).num_database_segments);
  StartTaskProgress(ts, GetLanguageModuleVariable_E(ts, "PROGRESS_BAR_PREPARING_TO_CONSOLIDATE"),
                    tablesPerThread * static_cast<double>(threads.size()));
  double dumped = 0;
  // The counting threads have no more entries: their buffers are taken over
  // here. Dumps run on the calling context, so a failure is the caller's own
  // error; a buffer set that failed is dropped with the run.
  for (ThreadStruct* owner : threads) {
    const std::shared_ptr<HitBufferSet> buffers = TakeHitBuffers(*owner);
    if (!buffers) continue;
    for (auto& group : buffers->tables) {
      for (auto& table : group) {
        // The buffer goes right after: no need to fit it for more entries.
        table->DumpBufferToDisk_E(ts, true);
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return;
        }
        table.reset();
        AdvanceTaskProgress_E(ts, ++dumped);
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return;
        }
      }
    }
  }
  FinishTaskProgress_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  State(ts).buffersWritten = true;
  State(ts).stepStateChanges++;
}

void HoldDBMemoryBuffers_E(ThreadStruct& ts) {
  const std::vector<ThreadStruct*> threads = CountingThreadsFlushed_E(ts);
  CATCH_AND_RETURN();
  DatabaseState& state = State(ts);
  uint64_t& held = DatabaseThread(ts).heldEntryBytes;
  MutexLockHolder hold(ts, state.consolidationLock);
  if (state.heldBuffers.size() != state.segments.size()) {
    state.heldBuffers.resize(state.segments.size());
    for (size_t g = 0; g < state.segments.size(); g++) {
      state.heldBuffers[g].resize(state.segments[g].size());
    }
  }
  // Thread by thread, group by group, segment by segment: the order in which
  // WriteDBMemoryBuffers_E dumps them, which is the order the merge reads
  // the dumps back in.
  for (ThreadStruct* owner : threads) {
    const std::shared_ptr<HitBufferSet> buffers = TakeHitBuffers(*owner);
    if (!buffers) continue;
    for (auto& group : buffers->tables) {
      for (auto& table : group) {
        if (!table) continue;
        const size_t g = table->group;
        const size_t s = static_cast<size_t>(table->segment);
        if (g >= state.heldBuffers.size() || s >= state.heldBuffers[g].size()) {
          RaiseInternalError(ts, __FILE__, __LINE__);
          return;
        }
        const uint64_t entryBytes = table->numEntries * table->entryLength;
        held -= std::min(held, entryBytes);
        DatabaseState::HeldBuffers& slot = state.heldBuffers[g][s];
        slot.bytes += static_cast<double>(entryBytes);
        if (table->visitorLists)
          slot.bytes += static_cast<double>(table->visitorLists->MemoryUsed());
        slot.tables.push_back(std::move(table));
      }
    }
  }
  state.buffersWritten = true;
  state.stepStateChanges++;
}

std::vector<std::unique_ptr<Database>> TakeHeldBuffers(ThreadStruct& ts, unsigned long g,
                                                       unsigned long s) {
  DatabaseState& state = State(ts);
  MutexLockHolder hold(ts, state.consolidationLock);
  std::vector<std::unique_ptr<Database>> tables;
  if (g < state.heldBuffers.size() && s < state.heldBuffers[g].size()) {
    tables.swap(state.heldBuffers[g][s].tables);
    state.heldBuffers[g][s].bytes = 0;
  }
  return tables;
}

void DropHeldBuffers(ThreadStruct& ts) {
  DatabaseState& state = State(ts);
  std::vector<std::vector<DatabaseState::HeldBuffers>> dropped;
  {
    MutexLockHolder hold(ts, state.consolidationLock);
    dropped.swap(state.heldBuffers);
  }
}

void WriteDatabaseData_E(ThreadStruct& ts, bool rebuild) {
  CreateAllDatabases_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  DatabaseState& state = State(ts);
  // The buffers still held by the threads that counted are merged from
  // memory by the pass below; what a failure leaves of them goes with it,
  // while their owners still exist.
  struct DropAtEnd {
    ThreadStruct& ts;
    ~DropAtEnd() { DropHeldBuffers(ts); }
  } dropAtEnd{ts};
  HoldDBMemoryBuffers_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  state.rebuild = rebuild;
  state.finalWrite = true;
  state.stepStateChanges++;
  state.consolidationFinished = false;
  const char* title = ProcessDocPage_E(ts, "{PROGRESS_BAR_WRITING_DATABASE}");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  StartTaskProgress(ts, title,
                    static_cast<double>(Info(ts).xrefGroups.size()) *
                        static_cast<double>(Info(ts).num_database_segments));
  ConsolidateUntilDone_E(ts);
  if (!ts.errorFlag) FinishTaskProgress_E(ts);
  // The pass is over: every segment is free again for the next run.
  for (auto& group : state.segments) {
    for (auto& table : group) table->busy = false;
  }
  state.finalWrite = false;
  state.buffersWritten = false;
  state.stepStateChanges++;
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}
