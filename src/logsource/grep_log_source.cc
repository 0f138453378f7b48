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

bool EndsWithIgnoringCase(const sstring& text, const char* suffix) {
  unsigned long n = std::strlen(suffix);
  if (text.length() < n) return false;
  return strncasecmp(text.c_str() + text.length() - n, suffix, n) == 0;
}

}  // namespace

GrepLogSource::GrepLogSource(ThreadStruct& ts, const sstring& directory, const sstring& pattern,
                             bool regularExpression, bool recurse, bool skipSeenData)
    : FileSequenceSource(ts), directory_(directory), recurse_(recurse) {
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
  reader_.Close();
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
    if (stat((base + exactName_).c_str(), &st) == 0 ||
        lstat((base + exactName_).c_str(), &st) == 0) {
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
      LogFileReader::RaiseOpenFailure_E(ts, path, LogFileReader::Kind::kZip,
                                        AbsolutePathname(path));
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
    Raise_E(ts, "{ERROR_LOG_FILE_DOES_NOT_EXIST}",
            {Literal(AbsolutePathname(StandardizePathname(ts, directory_) + exactName_))},
            __FILE__, __LINE__);
    return;
  }
  reader_.Close();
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

    LogFileReader::Kind kind = LogFileReader::KindOfName(path);
    static const char* const kOpening[] = {"", "Opening file ", "Opening gzip file ",
                                           "Opening bzip file ", "Opening zip file "};
    Trace(kOpening[static_cast<int>(kind)] + path + " for reading");
    const sstring shown = AbsolutePathname(path);
    bool opened = reader_.Open(path, kind, shown);
    if (!opened) {
      LogFileReader::RaiseOpenFailure_E(ts, path, kind, shown);
      return false;
    }
    CheckGlobalDateFilenameRegexp_E(ts, path);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
    StartFile(state);
    return true;
  }
}

bool GrepLogSource::Close_E() {
  if (closed) return true;
  reader_.Close();
  closed = true;
  return true;
}

sstring GrepLogSource::GetReadingMessage_E() {
  ThreadStruct& ts = *threadContext;
  SetLanguageModuleLocalVariable_E(ts, "PARAM1", directory_);
  SetLanguageModuleLocalVariable_E(ts, "PARAM2", exactNameMode_ ? exactName_ : expression_);
  const char* text = ProcessDocPage_E(
      ts, exactNameMode_ ? "{MSG_READING_LOG_FILE}" : "{MSG_READING_LOG_REGEXP}");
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
