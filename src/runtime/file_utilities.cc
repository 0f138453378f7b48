#include "runtime/file_utilities.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "runtime/globals_struct.h"
#include "runtime/make_directory.h"
#include "runtime/process_values.h"
#include "runtime/side_by_side.h"
#include "runtime/thread_struct.h"

namespace {

constexpr unsigned long kCopyBlockSize = 10000;
constexpr unsigned long kMaxClientAddressLength = 249;
// A batch's syncs are shared among up to kMaxSyncThreads threads, about
// kFilesPerSyncThread each: a small file's sync is mostly a wait for the
// device, far longer than starting a thread, so that even a batch of a few
// files shares them out.
constexpr size_t kFilesPerSyncThread = 2;
constexpr size_t kMaxSyncThreads = 8;

// The directory part of a path, for the temporary file and the directory sync.
sstring DirectoryOf(const sstring& path) {
  unsigned long slash = path.rfind("/");
  if (slash == sstring::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void SyncDirectory(const sstring& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems cannot sync a directory; the rename has still happened.
  fsync(fd);
  close(fd);
}

}  // namespace

bool FileExists(ThreadStruct&, const char* path) {
  struct stat st;
  return path && path[0] && stat(path, &st) == 0;
}

bool IsDirectory(ThreadStruct&, const char* path) {
  struct stat st;
  return path && path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool ListDirectoryNames(const sstring& directory, bool regularFilesOnly,
                        std::set<std::string>& names) {
  DIR* listing = opendir(directory.c_str());
  if (!listing) return false;
  while (struct dirent* item = readdir(listing)) {
    if (item->d_name[0] == '.') continue;
    bool counts = regularFilesOnly ? item->d_type == DT_REG : item->d_type != DT_LNK;
    if (item->d_type == DT_LNK || item->d_type == DT_UNKNOWN) {
      struct stat st;
      counts = stat((directory + item->d_name).c_str(), &st) == 0 &&
               (!regularFilesOnly || S_ISREG(st.st_mode));
    }
    if (counts) names.insert(item->d_name);
  }
  closedir(listing);
  return true;
}

sstring StandardizePathname(ThreadStruct& ts, const sstring& path) {
  std::string text = path.str();
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.pop_back();
  }
  if (!text.empty() && text.back() != '/' && IsDirectory(ts, text.c_str())) text += '/';
  return sstring(std::move(text));
}

sstring GetFilenameFromPathname(ThreadStruct&, sstring path) {
  unsigned long slash = path.rfind("/");
  if (slash == sstring::npos) return path;
  return path.substr(slash + 1);
}

sstring AbsolutePathname(const sstring& path) {
  if (path.empty() || path.startsWith('/')) return path;
  std::string relative = path.str();
  while (relative.compare(0, 2, "./") == 0) relative.erase(0, 2);
  char directory[4096];
  if (!getcwd(directory, sizeof directory)) return path;
  std::string absolute = directory;
  if (absolute.empty() || absolute.back() != '/') absolute += '/';
  if (relative == ".") relative.clear();
  return sstring(absolute + relative);
}

sstring ClientAddressForPath(const sstring& address) {
  std::string safe(address.view().substr(0, kMaxClientAddressLength));
  for (char& ch : safe) {
    bool keep = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f') ||
                ch == '.' || ch == ':';
    if (!keep) ch = '_';
  }
  return sstring(std::move(safe));
}

sstring RandomToken() {
  unsigned char bytes[16];
  unsigned long got = 0;
  while (got < sizeof(bytes)) {
    ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // getrandom cannot fail on a Linux kernel that runs this program;
      // should it, there is no safe token to give.
      std::abort();
    }
    got += static_cast<unsigned long>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 0xf];
  }
  return sstring(std::move(text));
}

sstring GetTempConfigFilename_E(ThreadStruct& ts, sstring name) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& c = *ts.config;
  if (!g.tempConfigFilename.empty()) return g.tempConfigFilename;

  sstring dataDirectory = GetVedEduvevuzAzavDirectory();
  MakeDirectory_E(ts, dataDirectory.c_str(), false, c.logAnalysisInfoDirectoryPermissions);

  // Each level below is made with its own mode; the last one, named by a
  // random token, belongs to this request alone and is private.
  struct Level {
    sstring component;
    mode_t mode;
  };
  const Level kLevels[] = {
      {"TempConfigs", c.temporary_config_file_permissions},
      {sstring(std::to_string(current_time.load())), c.configuration_directory_permissions},
      {ClientAddressForPath(g.clientAddress), c.configuration_directory_permissions},
      {RandomToken(), 0700},
  };
  sstring directory = dataDirectory;
  for (const Level& level : kLevels) {
    directory = directory + level.component + "/";
    MakeDirectory_E(ts, directory.c_str(), true, static_cast<int>(level.mode));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return sstring();
    }
  }
  // The file stays inside the request's own directory whatever the name:
  // only its last component is used, and a name that would name the
  // directory itself or a hidden file is replaced.
  std::string file = name.str();
  if (size_t slash = file.rfind('/'); slash != std::string::npos) file.erase(0, slash + 1);
  if (file.empty() || file[0] == '.') file = "profile";
  g.tempConfigFilename = directory + sstring(file);
  return g.tempConfigFilename;
}

bool IsOwnTemporaryProfile(ThreadStruct& ts, const sstring& path) {
  const std::string prefix = (GetVedEduvevuzAzavDirectory() + "TempConfigs/").str();
  const std::string text = path.str();
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  std::vector<std::string> parts;
  size_t start = prefix.size();
  while (true) {
    size_t slash = text.find('/', start);
    parts.push_back(
        text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.size() != 4) return false;
  auto all = [](const std::string& part, const char* allowed) {
    return !part.empty() && part.find_first_not_of(allowed) == std::string::npos;
  };
  // The file name is a profile's name: any text without control characters
  // or backslashes that does not start with a dot.
  const std::string& file = parts[3];
  if (file.empty() || file[0] == '.') return false;
  for (unsigned char c : file) {
    if (c < 0x20 || c == 0x7F || c == '\\') return false;
  }
  return all(parts[0], "0123456789") &&
         parts[1] == ClientAddressForPath(ts.globals->clientAddress).str() &&
         parts[2].size() == 32 && all(parts[2], "0123456789abcdef");
}

const char* PostExecutable(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  if (g.postExecutable.empty()) {
    sstring target = g.programName;
    if (g.webServerMode) {
      std::string text = target.str();
      for (size_t at = text.find(".exe"); at != std::string::npos; at = text.find(".exe", at)) {
        text.erase(at, 4);
      }
      target = sstring(std::move(text));
    }
    g.postExecutable = target;
  }
  return g.postExecutable.c_str();
}

int SetOpenFileMode(int fd, mode_t mode) {
  mode &= 0777;
  struct stat st;
  if (fstat(fd, &st) == 0 && (st.st_mode & 07777) == mode) return 0;
  return fchmod(fd, mode);
}

namespace {
// Opens path, creating it with exactly mode when it does not exist; an
// existing file keeps its mode. Returns -1 with errno set on failure. The loop
// covers a file removed or made by someone else between the two opens.
int OpenWithMode(const char* path, int flags, mode_t mode) {
  mode &= 0777;
  for (int attempt = 0; attempt < 5; attempt++) {
    int fd = open(path, flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      if (SetOpenFileMode(fd, mode) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
      }
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = open(path, (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  return -1;
}
}  // namespace

int OpenFileWithMode_E(ThreadStruct& ts, const char* path, int flags, mode_t mode) {
  int fd = OpenWithMode(path, flags, mode);
  if (fd < 0) {
    Raise_E(ts, "{ERROR_CREATE_FILE}",
            {Literal(AbsolutePathname(path)), Literal(std::strerror(errno))}, __FILE__, __LINE__);
  }
  return fd;
}

unsigned long WriteAllToDescriptor(int fd, const void* data, unsigned long size) {
  const char* bytes = static_cast<const char*>(data);
  unsigned long done = 0;
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<unsigned long>(n);
  }
  return done;
}

void WriteAllToDescriptor_E(ThreadStruct& ts, int fd, const void* data, unsigned long size,
                            const char* what) {
  const unsigned long done = WriteAllToDescriptor(fd, data, size);
  if (done < size) {
    Raise_E(ts, "{ERROR_FILE_WRITE_SHORT}",
            {Literal(what), sstring(std::to_string(size)), sstring(std::to_string(done))},
            __FILE__, __LINE__);
  }
}

void CloseDescriptor_E(ThreadStruct& ts, int fd, const char* what) {
  if (close(fd) != 0 && errno != EINTR) {
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(what), Literal(std::strerror(errno))}, __FILE__,
            __LINE__);
  }
}

void CloseFile_E(ThreadStruct& ts, FILE*& file, const char* what) {
  if (!file) return;
  bool failed = std::fflush(file) != 0 || std::ferror(file);
  int saved = errno;
  if (std::fclose(file) != 0 && !failed) {
    failed = true;
    saved = errno;
  }
  file = nullptr;
  if (failed) {
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(what), Literal(std::strerror(saved))}, __FILE__,
            __LINE__);
  }
}

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

void AtomicFileWriter::Abandon() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!tempPath_.empty()) {
    unlink(tempPath_.c_str());
    tempPath_ = sstring();
  }
}

void AtomicFileWriter::Open_E(ThreadStruct& ts, const char* path, mode_t mode) {
  Abandon();
  path_ = path;
  sstring directory = DirectoryOf(path_);
  std::string pattern = directory.str() + "/." + GetFilenameFromPathname(ts, path_).str() +
                        ".tmp-XXXXXX";
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    Raise_E(ts, "{ERROR_CREATE_FILE}",
            {Literal(AbsolutePathname(path_)), Literal(std::strerror(errno))}, __FILE__, __LINE__);
    return;
  }
  tempPath_ = sstring(pattern);
  if (SetOpenFileMode(fd_, mode) != 0) {
    int saved = errno;
    Abandon();
    Raise_E(ts, "{ERROR_CREATE_FILE}",
            {Literal(AbsolutePathname(path_)), Literal(std::strerror(saved))}, __FILE__, __LINE__);
  }
}

void AtomicFileWriter::Write_E(ThreadStruct& ts, const void* data, unsigned long size) {
  if (fd_ < 0) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  WriteAllToDescriptor_E(ts, fd_, data, size, path_.c_str());
  if (ts.errorFlag) {
    Abandon();
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void AtomicFileWriter::Commit_E(ThreadStruct& ts) { Finish_E(ts, true); }

void AtomicFileWriter::CommitUnsynced_E(ThreadStruct& ts) { Finish_E(ts, false); }

void AtomicFileWriter::Finish_E(ThreadStruct& ts, bool durable) {
  if (fd_ < 0) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  if (durable && fsync(fd_) != 0) {
    int saved = errno;
    Abandon();
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(path_), Literal(std::strerror(saved))}, __FILE__,
            __LINE__);
    return;
  }
  int fd = fd_;
  fd_ = -1;
  CloseDescriptor_E(ts, fd, path_.c_str());
  if (ts.errorFlag) {
    Abandon();
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  RenameFile_E(ts, tempPath_.c_str(), path_.c_str());
  if (ts.errorFlag) {
    Abandon();
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  tempPath_ = sstring();
  if (durable) SyncDirectory(DirectoryOf(path_));
}

AtomicFileBatch::~AtomicFileBatch() { Abandon(); }

void AtomicFileBatch::Abandon() {
  for (Pending& file : pending_) {
    if (file.fd >= 0) close(file.fd);
    unlink(file.tempPath.c_str());
  }
  pending_.clear();
}

void AtomicFileBatch::Add_E(ThreadStruct& ts, const char* path, const void* data,
                            unsigned long size, mode_t mode) {
  if (pending_.size() >= kMaxOpen) {
    Commit_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  AtomicFileWriter writer;
  writer.Open_E(ts, path, mode);
  if (ts.errorFlag) {
    Abandon();
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // The writer hands its open temporary file over to the batch. The data is
  // written by Commit_E, on the threads that sync the files, so that the
  // writes of a batch are made side by side as their syncs are.
  const char* bytes = static_cast<const char*>(data);
  Pending file{writer.fd_, writer.path_, writer.tempPath_, std::string(bytes, bytes + size)};
  writer.fd_ = -1;
  writer.tempPath_ = sstring();
  pending_.push_back(std::move(file));
}

void AtomicFileBatch::Commit_E(ThreadStruct& ts) {
  // Each thread writes its share of the files and starts their write-back,
  // then syncs them: each sync mostly waits for the device, and waits that
  // overlap are served together. Each file records its own outcome; the
  // first file in the batch's order that failed is the one reported, a
  // short write before a failed sync.
  struct Outcome {
    unsigned long written = 0;
    int syncError = 0;
  };
  const size_t count = pending_.size();
  std::vector<Outcome> outcomes(count);
  const size_t wanted = (count + kFilesPerSyncThread - 1) / kFilesPerSyncThread;
  const size_t threads = std::max<size_t>(1, std::min(kMaxSyncThreads, wanted));
  CallSideBySide(threads, 1, threads, [&](size_t first) {
    for (size_t i = first; i < count; i += threads) {
      const Pending& file = pending_[i];
      Outcome& outcome = outcomes[i];
      outcome.written = WriteAllToDescriptor(file.fd, file.data.data(), file.data.size());
      if (outcome.written == file.data.size()) {
        sync_file_range(file.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      }
    }
    for (size_t i = first; i < count; i += threads) {
      if (outcomes[i].written != pending_[i].data.size()) continue;
      if (fsync(pending_[i].fd) != 0) outcomes[i].syncError = errno != 0 ? errno : EIO;
    }
  });
  for (size_t i = 0; i < count; ++i) {
    const Outcome& outcome = outcomes[i];
    if (outcome.written != pending_[i].data.size()) {
      sstring path = pending_[i].path;
      const unsigned long size = pending_[i].data.size();
      Abandon();
      Raise_E(
          ts, "{ERROR_FILE_WRITE_SHORT}",
          {Literal(path), sstring(std::to_string(size)), sstring(std::to_string(outcome.written))},
          __FILE__, __LINE__);
      return;
    }
    if (outcome.syncError != 0) {
      sstring path = pending_[i].path;
      Abandon();
      Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(path), Literal(std::strerror(outcome.syncError))},
              __FILE__, __LINE__);
      return;
    }
  }
  for (Pending& file : pending_) {
    int fd = file.fd;
    file.fd = -1;
    CloseDescriptor_E(ts, fd, file.path.c_str());
    if (ts.errorFlag) {
      Abandon();
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  std::vector<sstring> directories;
  for (size_t i = 0; i < pending_.size(); ++i) {
    RenameFile_E(ts, pending_[i].tempPath.c_str(), pending_[i].path.c_str());
    if (ts.errorFlag) {
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(i));
      Abandon();
      for (const sstring& directory : directories) SyncDirectory(directory);
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    sstring directory = DirectoryOf(pending_[i].path);
    bool known = false;
    for (const sstring& seen : directories) known = known || seen == directory;
    if (!known) directories.push_back(directory);
  }
  pending_.clear();
  for (const sstring& directory : directories) SyncDirectory(directory);
}

void WriteFileAtomically_E(ThreadStruct& ts, const char* path, const void* data,
                           unsigned long size, mode_t mode) {
  AtomicFileWriter writer;
  writer.Open_E(ts, path, mode);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  writer.Write_E(ts, data, size);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  writer.Commit_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void CreateFileFromString_E(ThreadStruct& ts, const char* path,
                            std::initializer_list<const char*> pieces) {
  CreateFileFromString_E(ts, path, pieces, ts.config->default_permissions);
}

void CreateFileFromString_E(ThreadStruct& ts, const char* path,
                            std::initializer_list<const char*> pieces, mode_t mode) {
  std::string text;
  for (const char* piece : pieces) {
    if (piece) text += piece;
  }
  WriteFileAtomically_E(ts, path, text.data(), text.size(), mode);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void RenameFile_E(ThreadStruct& ts, const char* from, const char* to) {
  if (rename(from, to) != 0) {
    Raise_E(ts, "{ERROR_RENAME_FILE}", {Literal(from), Literal(to), Literal(std::strerror(errno))},
            __FILE__, __LINE__);
  }
}

void CopyFile_E(ThreadStruct& ts, const sstring& from, const sstring& to, bool evenIfMissing) {
  if (!evenIfMissing && !FileExists(ts, from.c_str())) return;
  int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) {
    Raise_E(ts, "{ERROR_READ_FILE}", {Literal(from), Literal(std::strerror(errno))}, __FILE__,
            __LINE__);
    return;
  }
  AtomicFileWriter writer;
  writer.Open_E(ts, to.c_str(), ts.config->default_permissions);
  if (ts.errorFlag) {
    close(source);
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  char block[kCopyBlockSize];
  for (;;) {
    ssize_t n = read(source, block, sizeof(block));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A failed read is not the end of the file: the copy would be short.
      int saved = errno;
      close(source);
      Raise_E(ts, "{ERROR_READ_FILE}", {Literal(from), Literal(std::strerror(saved))}, __FILE__,
              __LINE__);
      return;
    }
    if (n == 0) break;
    writer.Write_E(ts, block, static_cast<unsigned long>(n));
    if (ts.errorFlag) {
      close(source);
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  close(source);
  writer.Commit_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void CopyFileWithIFStream_E(ThreadStruct& ts, const sstring& from, const sstring& to,
                            bool evenIfMissing) {
  CopyFile_E(ts, from, to, evenIfMissing);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void ReadDataFromFile_E(ThreadStruct& ts, FILE* file, void* buffer, unsigned long size,
                        const char* what) {
  unsigned long got = size == 0 ? 0 : std::fread(buffer, 1, size, file);
  if (got < size) {
    Raise_E(ts, "{ERROR_FILE_READ_SHORT}",
            {Literal(what), sstring(std::to_string(size)), sstring(std::to_string(got))}, __FILE__,
            __LINE__);
  }
}

void WriteDataToFile_E(ThreadStruct& ts, FILE* file, const void* buffer, unsigned long size,
                       const char* what) {
  unsigned long done = size == 0 ? 0 : std::fwrite(buffer, 1, size, file);
  if (done < size || std::ferror(file)) {
    Raise_E(ts, "{ERROR_FILE_WRITE_SHORT}",
            {Literal(what), sstring(std::to_string(size)), sstring(std::to_string(done))},
            __FILE__, __LINE__);
  }
}

namespace {
sstring IPCPath(const char* name) { return GetVedEduvevuzAzavDirectory() + "IPC/" + name; }
}  // namespace

bool IPCFileExists(ThreadStruct& ts, const char* name) {
  return FileExists(ts, IPCPath(name).c_str());
}

bool IPCDeleteFile(const char* name) {
  return unlink(IPCPath(name).c_str()) == 0 || errno == ENOENT;
}

void IPCWriteFile_E(ThreadStruct& ts, const char* name, const char* text, bool append,
                    bool quiet) {
  sstring directory = GetVedEduvevuzAzavDirectory() + "IPC";
  MakeDirectory_E(ts, directory.c_str(), false,
                  static_cast<int>(ts.config->logAnalysisInfoDirectoryPermissions));
  sstring path = IPCPath(name);
  // Plain system calls, so that a quiet write leaves the caller's error state
  // (and its parameters) exactly as they were.
  bool written = false;
  int fd = OpenWithMode(path.c_str(), O_WRONLY | (append ? O_APPEND : O_TRUNC),
                        ts.config->default_permissions);
  if (fd >= 0) {
    std::string line = std::string(text ? text : "") + "\n";
    unsigned long done = 0;
    while (done < line.size()) {
      ssize_t n = write(fd, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<unsigned long>(n);
    }
    written = done == line.size();
    if (close(fd) != 0 && errno != EINTR) written = false;
  }
  if (!written && !quiet) {
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(path)}, __FILE__, __LINE__);
  }
}

void SleepMillis(unsigned long milliseconds) {
  struct timespec wait;
  wait.tv_sec = static_cast<time_t>(milliseconds / 1000);
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}
