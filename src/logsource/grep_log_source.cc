#include "logsource/grep_log_source.h"

#include <bzlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "runtime/config_struct.h"
#include "runtime/file_utilities.h"
#include "runtime/pithreads.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/language_module.h"

namespace {

// Decompressing readers take an int count.
constexpr uint64_t kMaxChunk = 1u << 30;

bool EndsWithIgnoringCase(const sstring& text, const char* suffix) {
  unsigned long n = std::strlen(suffix);
  if (text.length() < n) return false;
  return strncasecmp(text.c_str() + text.length() - n, suffix, n) == 0;
}

const char* Bzip2ErrorText(int code) {
  switch (code) {
    case BZ_DATA_ERROR: return "data integrity error";
    case BZ_DATA_ERROR_MAGIC: return "not bzip2 data";
    case BZ_UNEXPECTED_EOF: return "unexpected end of file";
    case BZ_IO_ERROR: return "read error";
    case BZ_MEM_ERROR: return "out of memory";
    default: return "bzip2 error";
  }
}

sstring ZipErrorText(int code) {
  switch (code) {
    case UNZ_CRCERROR: return "CRC error";
    case UNZ_BADZIPFILE: return "damaged zip file";
    case UNZ_ERRNO: return "read error";
    case Z_DATA_ERROR: return "data error";
    default: return sstring("zip error ") + sstring(std::to_string(code));
  }
}

}  // namespace

GrepLogSource::GrepLogSource(ThreadStruct& ts, const sstring& directory, const sstring& pattern,
                             bool regularExpression, bool recurse, bool skipSeenData)
    : LogSource(ts), directory_(directory), recurse_(recurse) {
  readState.skipSeenData = skipSeenData;
  if (regularExpression) {
    expression_ = pattern;
  } else if (pattern.contains('*') || pattern.contains('?')) {
    expression_ = ConvertWildcardPatternToRegularExpression(pattern, true);
  } else {
    exactNameMode_ = true;
    exactName_ = pattern;
    expression_ = ".*";
  }
  int result;
  {
    MutexLockHolder hold(ts, regexpLock);
    result = regcomp(&compiled_, expression_.c_str(), REG_EXTENDED | REG_NOSUB);
  }
  if (result != 0) {
    Raise_E(ts, "{ERROR_COMPILING_REGEXP_LOGSOURCE}", {Literal(expression_)}, __FILE__, __LINE__);
    return;
  }
  compiledValid_ = true;
}

GrepLogSource::~GrepLogSource() {
  CloseCurrentFile();
  if (compiledValid_) {
    MutexLockHolder hold(*threadContext, regexpLock);
    regfree(&compiled_);
  }
}

void GrepLogSource::ComputeFileList_E() {
  ThreadStruct& ts = *threadContext;
  std::vector<std::pair<dev_t, ino_t>> directoriesOnPath;
  struct stat st;
  sstring top = StandardizePathname(ts, directory_);
  if (stat(top.c_str(), &st) == 0) directoriesOnPath.emplace_back(st.st_dev, st.st_ino);
  ListDirectory_E(top, directoriesOnPath);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (sizeUnknown_) totalSize_ = -1;
}

void GrepLogSource::ListDirectory_E(const sstring& directory,
                                    std::vector<std::pair<dev_t, ino_t>>& directoriesOnPath) {
  ThreadStruct& ts = *threadContext;
  sstring base = StandardizePathname(ts, directory);
  std::vector<sstring> names;
  if (exactNameMode_) {
    struct stat st;
    if (stat((base + exactName_).c_str(), &st) == 0 || lstat((base + exactName_).c_str(), &st) == 0) {
      names.push_back(exactName_);
    }
  } else {
    DIR* listing = opendir(base.c_str());
    if (!listing) {
      Raise_E(ts, "{ERROR_READ_DIR_CONTENTS}", {Literal(directory)}, __FILE__, __LINE__);
      return;
    }
    for (;;) {
      errno = 0;
      struct dirent* entry = readdir(listing);
      if (!entry) {
        if (errno != 0) {
          closedir(listing);
          Raise_E(ts, "{ERROR_READ_DIR_CONTENTS}", {Literal(directory)}, __FILE__, __LINE__);
          return;
        }
        break;
      }
      if (entry->d_name[0] == '.') continue;
      names.emplace_back(entry->d_name);
    }
    closedir(listing);
  }

  for (const sstring& name : names) {
    sstring path = base + name;
    struct stat st;
    bool known = stat(path.c_str(), &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
      if (!recurse_) continue;
      auto id = std::make_pair(st.st_dev, st.st_ino);
      // A symbolic link back to a directory on the current path would make
      // the listing endless.
      if (std::find(directoriesOnPath.begin(), directoriesOnPath.end(), id) !=
          directoriesOnPath.end()) {
        Trace("Not listing " + path + " again: it leads back to a directory being listed");
        continue;
      }
      directoriesOnPath.push_back(id);
      ListDirectory_E(path, directoriesOnPath);
      directoriesOnPath.pop_back();
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      continue;
    }
    int match;
    {
      MutexLockHolder hold(ts, regexpLock);
      match = regexec(&compiled_, name.c_str(), 0, nullptr, 0);
    }
    if (match != 0) continue;
    fileNames.push_back(path);
    AddListedFile_E(path);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (known && st.st_mtime > newestModificationTime_) newestModificationTime_ = st.st_mtime;
  }
}

void GrepLogSource::AddListedFile_E(const sstring& path) {
  ThreadStruct& ts = *threadContext;
  struct stat st;
  double size = stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
  if (EndsWithIgnoringCase(path, ".gz")) {
    sizeUnknown_ = true;
    totalSize_ += size;
  } else if (EndsWithIgnoringCase(path, ".bz") || EndsWithIgnoringCase(path, ".bz2")) {
    sizeUnknown_ = true;
  } else if (EndsWithIgnoringCase(path, ".zip")) {
    unzFile zip = unzOpen64(path.c_str());
    if (!zip) {
      Raise_E(ts, "{ERROR_READ_FILE}", {Literal(path)}, __FILE__, __LINE__);
      return;
    }
    unz_global_info64 info;
    int result = unzGetGlobalInfo64(zip, &info);
    if (result == UNZ_OK && info.number_entry > 0) {
      for (result = unzGoToFirstFile(zip); result == UNZ_OK; result = unzGoToNextFile(zip)) {
        unz_file_info64 member;
        if (unzGetCurrentFileInfo64(zip, &member, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
          break;
        }
        totalSize_ += static_cast<double>(member.uncompressed_size);
      }
    }
    unzClose(zip);
  } else {
    totalSize_ += size;
  }
}

void GrepLogSource::Open_E() {
  ThreadStruct& ts = *threadContext;
  fileNames.clear();
  totalSize_ = 0;
  ComputeFileList_E();
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (exactNameMode_ && fileNames.empty()) {
    Raise_E(ts, "{ERROR_LOG_FILE_DOES_NOT_EXIST}", {StandardizePathname(ts, directory_) + exactName_}, __FILE__, __LINE__);
    return;
  }
  CloseCurrentFile();
  currentIndex_ = -1;
  closed = false;
}

bool GrepLogSource::OpenNextFile_E(LogSourceReadState& state) {
  ThreadStruct& ts = *threadContext;
  for (;;) {
    currentIndex_++;
    if (currentIndex_ >= static_cast<int64_t>(fileNames.size())) {
      finished = true;
      return false;
    }
    currentFile_ = fileNames[static_cast<size_t>(currentIndex_)];
    const sstring& path = currentFile_;
    if (ts.config->skip_processed_filenames_on_update && state.skipSeenData &&
        AlreadyProcessedFile(ts, path)) {
      continue;
    }
    ProcessingFile(ts, path);
    if (IsDirectory(ts, path.c_str())) {
      Raise_E(ts, "{ERROR_LOG_FILE_IS_DIRECTORY}", {Literal(path)}, __FILE__, __LINE__);
      return false;
    }
    Trace(GetProgressBarTitle_E());

    bool opened;
    if (EndsWithIgnoringCase(path, ".gz")) {
      Trace("Opening gzip file " + path + " for reading");
      gzipFile_ = gzopen(path.c_str(), "rbe");
      if (gzipFile_) gzbuffer(gzipFile_, 128 * 1024);
      opened = gzipFile_ != nullptr;
      kind_ = FileKind::kGzip;
    } else if (EndsWithIgnoringCase(path, ".bz") || EndsWithIgnoringCase(path, ".bz2")) {
      Trace("Opening bzip file " + path + " for reading");
      bzip2Stream_ = fopen(path.c_str(), "rbe");
      int error = BZ_OK;
      if (bzip2Stream_) {
        bzip2File_ = BZ2_bzReadOpen(&error, bzip2Stream_, 0, 0, nullptr, 0);
        if (error != BZ_OK) bzip2File_ = nullptr;
      }
      opened = bzip2File_ != nullptr;
      bzip2Ended_ = false;
      bzip2StreamEnded_ = false;
      kind_ = FileKind::kBzip2;
    } else if (EndsWithIgnoringCase(path, ".zip")) {
      zipFile_ = unzOpen64(path.c_str());
      opened = zipFile_ != nullptr;
      zipFirstMember_ = true;
      zipEnded_ = false;
      zipMemberOpen_ = false;
      kind_ = FileKind::kZip;
    } else {
      Trace("Opening file " + path + " for reading");
      plainFile_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      opened = plainFile_ >= 0;
      kind_ = FileKind::kPlain;
    }
    if (!opened) {
      CloseCurrentFile();
      Raise_E(ts, "{ERROR_READ_FILE}", {Literal(path)}, __FILE__, __LINE__);
      return false;
    }
    CheckGlobalDateFilenameRegexp_E(ts, path);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
    BeginNewFile(state);
    fileEnded_ = false;
    lineEnd_.Reset();
    return true;
  }
}

uint64_t GrepLogSource::ReadRawData_E(LogSourceReadState& state, char* buffer, uint64_t size) {
  ThreadStruct& ts = *threadContext;
  for (;;) {
    if (kind_ != FileKind::kNone) {
      if (!fileEnded_) {
        uint64_t n = ReadCurrentFile_E(buffer, size);
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return 0;
        }
        if (n > 0) {
          lineEnd_.Note(buffer, n);
          return n;
        }
        fileEnded_ = true;
        n = lineEnd_.Finish(buffer);
        if (n > 0) return n;
      }
      // A skip stays within its file.
      if (skipping) return 0;
      CloseCurrentFile();
    }
    if (skipping) return 0;
    if (!OpenNextFile_E(state)) {
      if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
  }
}

uint64_t GrepLogSource::ReadCurrentFile_E(char* buffer, uint64_t size) {
  ThreadStruct& ts = *threadContext;
  switch (kind_) {
    case FileKind::kPlain: {
      for (;;) {
        ssize_t n = read(plainFile_, buffer, std::min<uint64_t>(size, SSIZE_MAX));
        if (n >= 0) return static_cast<uint64_t>(n);
        if (errno == EINTR) continue;
        Raise_E(ts, "{ERROR_READ_FILE}", {Literal(currentFile_)}, __FILE__, __LINE__);
        return 0;
      }
    }
    case FileKind::kGzip: {
      int n = gzread(gzipFile_, buffer, static_cast<unsigned>(std::min(size, kMaxChunk)));
      int code = Z_OK;
      const char* message = gzerror(gzipFile_, &code);
      // A truncated file ends a read with Z_BUF_ERROR rather than -1.
      if (n < 0 || (n == 0 && code != Z_OK)) {
        RaiseDecompressError(message ? message : "gzip error", __FILE__, __LINE__);
        return 0;
      }
      return static_cast<uint64_t>(n);
    }
    case FileKind::kBzip2:
      return ReadBzip2_E(buffer, size);
    case FileKind::kZip:
      return ReadZip_E(buffer, size);
    case FileKind::kNone:
      break;
  }
  return 0;
}

uint64_t GrepLogSource::ReadBzip2_E(char* buffer, uint64_t size) {
  for (;;) {
    if (bzip2Ended_) return 0;
    if (bzip2StreamEnded_) {
      // bzip2 files may hold several streams one after another (parallel
      // compressors write them so); each is read in turn.
      int error = BZ_OK;
      void* unused = nullptr;
      int unusedCount = 0;
      BZ2_bzReadGetUnused(&error, bzip2File_, &unused, &unusedCount);
      std::string rest(static_cast<const char*>(unused), error == BZ_OK ? unusedCount : 0);
      BZ2_bzReadClose(&error, bzip2File_);
      bzip2File_ = nullptr;
      bzip2StreamEnded_ = false;
      if (rest.empty()) {
        int c = fgetc(bzip2Stream_);
        if (c == EOF) {
          if (ferror(bzip2Stream_)) {
            RaiseDecompressError("read error", __FILE__, __LINE__);
            return 0;
          }
          bzip2Ended_ = true;
          return 0;
        }
        ungetc(c, bzip2Stream_);
      }
      bzip2File_ = BZ2_bzReadOpen(&error, bzip2Stream_, 0, 0, rest.empty() ? nullptr : rest.data(),
                                  static_cast<int>(rest.size()));
      if (error != BZ_OK) {
        bzip2File_ = nullptr;
        RaiseDecompressError(Bzip2ErrorText(error), __FILE__, __LINE__);
        return 0;
      }
    }
    int error = BZ_OK;
    int n = BZ2_bzRead(&error, bzip2File_, buffer, static_cast<int>(std::min(size, kMaxChunk)));
    if (error == BZ_OK) {
      if (n > 0) return static_cast<uint64_t>(n);
      continue;
    }
    if (error == BZ_STREAM_END) {
      bzip2StreamEnded_ = true;
      if (n > 0) return static_cast<uint64_t>(n);
      continue;
    }
    RaiseDecompressError(Bzip2ErrorText(error), __FILE__, __LINE__);
    return 0;
  }
}

uint64_t GrepLogSource::ReadZip_E(char* buffer, uint64_t size) {
  unzFile zip = static_cast<unzFile>(zipFile_);
  for (;;) {
    if (zipEnded_) return 0;
    if (!zipMemberOpen_) {
      int result;
      if (zipFirstMember_) {
        zipFirstMember_ = false;
        unz_global_info64 info;
        if (unzGetGlobalInfo64(zip, &info) != UNZ_OK) {
          RaiseDecompressError("cannot read the list of members", __FILE__, __LINE__);
          return 0;
        }
        if (info.number_entry == 0) {
          zipEnded_ = true;
          return 0;
        }
        result = unzGoToFirstFile(zip);
      } else {
        result = unzGoToNextFile(zip);
      }
      if (result == UNZ_END_OF_LIST_OF_FILE) {
        zipEnded_ = true;
        return 0;
      }
      char name[1024] = {0};
      unz_file_info64 member;
      if (result != UNZ_OK ||
          unzGetCurrentFileInfo64(zip, &member, name, sizeof name - 1, nullptr, 0, nullptr, 0) !=
              UNZ_OK) {
        RaiseDecompressError("cannot read the list of members", __FILE__, __LINE__);
        return 0;
      }
      zipMemberName_ = name;
      result = unzOpenCurrentFile(zip);
      if (result != UNZ_OK) {
        RaiseDecompressError("member " + zipMemberName_ + ": " + ZipErrorText(result), __FILE__,
                             __LINE__);
        return 0;
      }
      zipMemberOpen_ = true;
      zipMemberLineEnd_.Reset();
    }
    int n = unzReadCurrentFile(zip, buffer, static_cast<unsigned>(std::min(size, kMaxChunk)));
    if (n < 0) {
      RaiseDecompressError("member " + zipMemberName_ + ": " + ZipErrorText(n), __FILE__, __LINE__);
      return 0;
    }
    if (n > 0) {
      zipMemberLineEnd_.Note(buffer, static_cast<uint64_t>(n));
      return static_cast<uint64_t>(n);
    }
    int result = unzCloseCurrentFile(zip);
    zipMemberOpen_ = false;
    if (result != UNZ_OK) {
      RaiseDecompressError("member " + zipMemberName_ + ": " + ZipErrorText(result), __FILE__,
                           __LINE__);
      return 0;
    }
    // Each member is a log of its own: its last line ends before the next.
    if (uint64_t added = zipMemberLineEnd_.Finish(buffer)) return added;
  }
}

void GrepLogSource::RaiseDecompressError(const sstring& detail, const char* file,
                                         unsigned long line) {
  ThreadStruct& ts = *threadContext;
  Raise_E(ts, "{ERROR_DECOMPRESS_LOG_FILE}", {currentFile_, detail}, file, line);
}

void GrepLogSource::CloseCurrentFile() {
  if (plainFile_ >= 0) close(plainFile_);
  plainFile_ = -1;
  if (gzipFile_) gzclose_r(gzipFile_);
  gzipFile_ = nullptr;
  if (bzip2File_) {
    int error;
    BZ2_bzReadClose(&error, bzip2File_);
  }
  bzip2File_ = nullptr;
  if (bzip2Stream_) fclose(bzip2Stream_);
  bzip2Stream_ = nullptr;
  if (zipFile_) {
    unzFile zip = static_cast<unzFile>(zipFile_);
    if (zipMemberOpen_) unzCloseCurrentFile(zip);
    unzClose(zip);
  }
  zipFile_ = nullptr;
  zipMemberOpen_ = false;
  kind_ = FileKind::kNone;
}

bool GrepLogSource::Close_E() {
  if (closed) return true;
  CloseCurrentFile();
  closed = true;
  return true;
}

sstring GrepLogSource::GetReadingMessage_E() {
  ThreadStruct& ts = *threadContext;
  SetLanguageModuleLocalVariable_E(ts, "PARAM1", directory_);
  SetLanguageModuleLocalVariable_E(ts, "PARAM2", exactNameMode_ ? exactName_ : expression_);
  const char* text =
      ProcessDocPage_E(ts, exactNameMode_ ? "{MSG_READING_LOG_FILE}" : "{MSG_READING_LOG_REGEXP}");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return sstring();
  }
  return sstring(text);
}

sstring GrepLogSource::GetProgressBarTitle_E() {
  ThreadStruct& ts = *threadContext;
  SetLanguageModuleLocalVariable_E(ts, "PARAM1", currentFile_);
  const char* text = ProcessDocPage_E(ts, "{PROGRESS_BAR_READING_LOG_FILE}");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return sstring();
  }
  return sstring(text);
}

double GrepLogSource::GetTotalSize_E() {
  ThreadStruct& ts = *threadContext;
  if (totalSize_ != 0) return totalSize_;
  ComputeFileList_E();
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  return sizeUnknown_ ? -1 : totalSize_;
}

int64_t GrepLogSource::GetLastModificationTime_E() {
  ThreadStruct& ts = *threadContext;
  if (!compiledValid_) {
    Raise_E(ts, "{ERROR_COMPILING_REGEXP_LOGSOURCE}", {Literal(expression_)}, __FILE__, __LINE__);
    return 0;
  }
  fileNames.clear();
  totalSize_ = 0;
  newestModificationTime_ = 0;
  ComputeFileList_E();
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  return newestModificationTime_;
}
