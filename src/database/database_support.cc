#include "database/database_support.h"
#include "database/write_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "runtime/config_struct.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "runtime/database_info.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

void RaiseDatabaseCorrupt(ThreadStruct& ts, const sstring& path, const char* file,
                          unsigned long line) {
  Raise_E(ts, "{ERROR_DATABASE_CORRUPT}",
          {Literal(ts.config->configName), Literal(AbsolutePathname(path))}, file, line);
}

void DatabaseFilesMessage(ThreadStruct& ts, const char* reference, const sstring& param1) {
  if (!OutputStreamWithVerbose(ts, kOutputDatabaseFiles)) return;
  SetLanguageModuleLiteralVariable_E(ts, "PARAM1", param1);
  const char* text = ProcessDocPage_E(ts, reference);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  OutputMessage(ts, kOutputDatabaseFiles, text);
}

long ExpansionFactor(ThreadStruct& ts) {
  long factor = ts.config->hash_table_expansion_factor;
  return factor < 2 ? 2 : factor;
}

long SurplusFactor(ThreadStruct& ts) {
  long factor = ts.config->hash_table_surplus_factor;
  if (factor < 0) return 0;
  return factor > 9 ? 9 : factor;
}

uint64_t GrowthThresholdFor(ThreadStruct& ts, uint64_t slots) {
  return slots - (slots * static_cast<uint64_t>(SurplusFactor(ts))) / 10;
}

sstring DatabaseFieldName(ThreadStruct& ts, long field) {
  DatabaseInfo* info = ts.globals->databaseInfo;
  if (!info || field < 0 || field >= static_cast<long>(info->databaseFields.size())) {
    return sstring();
  }
  return info->databaseFields[field]->name;
}

LogFieldInfo* LogFieldOfDatabaseField_E(ThreadStruct& ts, long field) {
  DatabaseInfo* info = ts.globals->databaseInfo;
  if (!info || field < 0 || field >= static_cast<long>(info->databaseFields.size())) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return nullptr;
  }
  long logField = info->databaseFields[field]->GetLogFieldNum_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  if (logField < 0 || logField >= static_cast<long>(ts.config->logFields.size())) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return nullptr;
  }
  return ts.config->logFields[logField];
}

int64_t OpenFileSize(FILE* file) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

DatabaseFileWriter::~DatabaseFileWriter() { Abandon(); }

void DatabaseFileWriter::Abandon() {
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
  if (!tempPath_.empty()) {
    unlink(tempPath_.c_str());
    tempPath_ = sstring();
  }
}

FILE* DatabaseFileWriter::OpenForWriting_E(ThreadStruct& ts, const sstring& path) {
  FILE* file = Open_E(ts, path, ts.config->database_file_permissions);
  if (ts.errorFlag) {
    ResetErrorStream(ts);
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return nullptr;
  }
  return file;
}

namespace {

// Creates path afresh (never opening an existing file, never following a
// link) with exactly mode. An earlier file of that name, a version the run
// wrote before (rewritten) or one a failed run left, is removed first, so
// that whoever still reads it reads it whole, as after a rename over it.
// Returns -1 with errno set on failure.
int CreateFreshFile(const char* path, bool rewritten, mode_t mode) {
  if (rewritten && unlink(path) != 0 && errno != ENOENT) return -1;
  for (int attempt = 0; attempt < 3; attempt++) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
    if (fd >= 0) {
      if (SetOpenFileMode(fd, mode) == 0) return fd;
      int saved = errno;
      close(fd);
      unlink(path);
      errno = saved;
      return -1;
    }
    if (errno != EEXIST || (unlink(path) != 0 && errno != ENOENT)) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

FILE* DatabaseFileWriter::Open_E(ThreadStruct& ts, const sstring& path, mode_t mode) {
  Abandon();
  // Inside a database run every file goes to "<name>.new" until the commit.
  // That name is written directly: the commit's record makes the run's files
  // current together, and a ".new" file without a record is a failed run's
  // and deleted. Any other file is written to a temporary name first and
  // renamed over path once complete.
  bool rewritten = false;
  path_ = StagedWritePath(ts, path, rewritten);
  staged_ = !(path_ == path);
  int fd = -1;
  if (staged_) {
    fd = CreateFreshFile(path_.c_str(), rewritten, mode);
    if (fd >= 0) tempPath_ = path_;
  } else {
    std::string text = path_.str();
    size_t slash = text.rfind('/');
    std::string directory = slash == std::string::npos ? std::string(".") : text.substr(0, slash);
    std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
    std::string pattern = directory + "/." + name + ".tmp-XXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) {
      tempPath_ = sstring(pattern);
      if (SetOpenFileMode(fd, mode) != 0) {
        close(fd);
        fd = -1;
        Abandon();
      }
    }
  }
  if (fd < 0) {
    Raise_E(ts, "{ERROR_CREATE_FILE}", {Literal(AbsolutePathname(path))}, __FILE__, __LINE__);
    return nullptr;
  }
  // Nothing reads the file back through the stream: opened for writing only,
  // a seek moves the position without reading the block it lands in. The
  // stream's buffer is the writer's own, so that it needs no fstat to size
  // one.
  file_ = fdopen(fd, "wb");
  if (!file_) {
    close(fd);
    Abandon();
    Raise_E(ts, "{ERROR_CREATE_FILE}", {Literal(AbsolutePathname(path))}, __FILE__, __LINE__);
    return nullptr;
  }
  if (!buffer_) buffer_.reset(new char[kBufferBytes]);
  setvbuf(file_, buffer_.get(), _IOFBF, kBufferBytes);
  // A run that ends here leaves a staged file not yet written.
  if (staged_) DatabaseCrashPoint();
  return file_;
}

void DatabaseFileWriter::Commit_E(ThreadStruct& ts, bool synced) {
  if (!file_) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  bool ok = fflush(file_) == 0 && ferror(file_) == 0;
  // A file of an open run is synced by the run's commit, with the others:
  // a descriptor of it is kept for that. Any other file is synced now,
  // unless the caller synced it already.
  int kept = ok && staged_ ? fcntl(fileno(file_), F_DUPFD_CLOEXEC, 0) : -1;
  if (ok && kept < 0 && !synced) ok = fsync(fileno(file_)) == 0;
  if (fclose(file_) != 0) ok = false;
  file_ = nullptr;
  if (ok && !staged_ && rename(tempPath_.c_str(), path_.c_str()) != 0) ok = false;
  if (!ok) {
    if (kept >= 0) close(kept);
    Abandon();
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(path_)}, __FILE__, __LINE__);
    return;
  }
  tempPath_ = sstring();
  const bool raisedBefore = ts.errorFlag;
  if (kept >= 0 && !DeferFileSync_E(ts, path_, kept)) {
    // The run ended meanwhile: the file is synced as outside a run.
    ok = fsync(kept) == 0;
    if (close(kept) != 0) ok = false;
    if (!ok) {
      Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(path_)}, __FILE__, __LINE__);
      return;
    }
  }
  if (!raisedBefore && ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  std::string text = path_.str();
  size_t slash = text.rfind('/');
  std::string directory = slash == std::string::npos ? std::string(".") : text.substr(0, slash);
  // Inside a run the commit syncs the directory once for all its files.
  if (!DeferDirectorySync(ts, directory)) {
    int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      fsync(dirFd);
      close(dirFd);
    }
  }
  DatabaseCrashPoint();
}
