#include "logsource/ftp_log_source.h"

#include "runtime/config_struct.h"
#include "logsource/socket.h"
#include "runtime/pithreads.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/language_module.h"

FTPFileLogSource::FTPFileLogSource(ThreadStruct& ts, const sstring& hostname,
                                   const sstring& username, const sstring& password,
                                   const sstring& directory, const sstring& pattern,
                                   bool regularExpression, bool skipSeenData)
    : FileSequenceSource(ts),
      hostname_(hostname),
      username_(username),
      password_(password),
      directory_(directory),
      pattern_(pattern) {
  readState.skipSeenData = skipSeenData;
  sstring expression;
  if (regularExpression) {
    expression = pattern;
  } else if (pattern.contains('*') || pattern.contains('?')) {
    expression = ConvertWildcardPatternToRegularExpression(pattern, true);
  } else {
    exactNameMode_ = true;
    expression = ".";
  }
  int result;
  {
    MutexLockHolder hold(ts, regexpLock);
    result = regcomp(&compiled_, expression.c_str(), REG_EXTENDED | REG_NOSUB);
  }
  if (result != 0) {
    Raise_E(ts, "{ERROR_COMPILING_REGEXP_LOGSOURCE}", {Literal(expression)}, __FILE__, __LINE__);
    return;
  }
  compiledValid_ = true;
}

FTPFileLogSource::~FTPFileLogSource() {
  if (compiledValid_) {
    MutexLockHolder hold(*threadContext, regexpLock);
    regfree(&compiled_);
  }
}

sstring FTPFileLogSource::ServerPath(const sstring& name) const {
  if (directory_.empty() || directory_ == ".") return name;
  return directory_ + "/" + name;
}

bool FTPFileLogSource::StartSession_E() {
  ThreadStruct& ts = *threadContext;
  session_.reset();
  session_ = std::make_unique<FTPSession>(ts, hostname_, username_, password_,
                                          ServerPath(pattern_));
  if (!ts.errorFlag) session_->ChangeToDirectory_E(directory_);
  if (ts.errorFlag) {
    session_.reset();
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  return true;
}

void FTPFileLogSource::ComputeFileList_E() {
  ThreadStruct& ts = *threadContext;
  if (!session_ && !StartSession_E()) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  session_->subject = ServerPath(pattern_);
  std::vector<sstring> listed;
  session_->GetFileList_E(listed);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  for (const sstring& name : listed) {
    bool match;
    if (exactNameMode_) {
      match = name == pattern_;
    } else {
      MutexLockHolder hold(ts, regexpLock);
      match = regexec(&compiled_, name.c_str(), 0, nullptr, 0) == 0;
    }
    if (match) fileNames.push_back(name);
  }
}

void FTPFileLogSource::Open_E() {
  ThreadStruct& ts = *threadContext;
  copy_.Remove();
  fileNames.clear();
  closed = false;
  finished = false;
  fileOpen_ = false;
  currentIndex_ = -1;
  currentFile_ = sstring();
  if (!StartSession_E()) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ComputeFileList_E();
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (fileNames.empty()) {
    // The directory is named with its server, so the message says where the
    // pattern was looked for.
    Raise_E(ts, "{ERROR_NO_MATCHING_REGEXP_FILES}",
            {Literal(directory_ + " on FTP server " + hostname_), Literal(pattern_)}, __FILE__,
            __LINE__);
  }
}

bool FTPFileLogSource::OpenNextFile_E(LogSourceReadState& state) {
  ThreadStruct& ts = *threadContext;
  for (;;) {
    currentIndex_++;
    if (currentIndex_ >= static_cast<int64_t>(fileNames.size())) {
      finished = true;
      return false;
    }
    currentFile_ = fileNames[static_cast<size_t>(currentIndex_)];
    if (ts.config->skip_processed_filenames_on_update && state.skipSeenData &&
        AlreadyProcessedFile(ts, currentFile_)) {
      continue;
    }
    ProcessingFile(ts, currentFile_);
    if (!session_ && !StartSession_E()) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
    sstring shown = ServerPath(currentFile_);
    session_->subject = shown;
    Trace("Getting " + shown + " from FTP server " + hostname_);
    session_->OpenFile_E(currentFile_);
    if (!ts.errorFlag) CheckGlobalDateFilenameRegexp_E(ts, currentFile_);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
    if (session_->fileNotFound) {
      // Listed a moment ago, refused now: the data would be lost silently.
      RaiseNetworkError(ts,
                        "Error reading " + shown + " from FTP server " + hostname_ +
                            ": the server refused to send the file",
                        __FILE__, __LINE__);
      return false;
    }
    LogFileReader::Kind kind = LogFileReader::KindOfName(currentFile_);
    if (kind != LogFileReader::Kind::kPlain) {
      Trace("Downloading compressed file " + shown + " from FTP server " + hostname_);
      FTPSession* session = session_.get();
      copy_.Download_E(ts, kind, "ftp://" + hostname_ + "/" + shown,
                       [session](char* buffer, uint64_t size) {
                         return static_cast<uint64_t>(session->ReadFromOpenFile_E(buffer, size));
                       });
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return false;
      }
      session_->CloseFile_E();
    }
    fileOpen_ = true;
    StartFile(state);
    return true;
  }
}

uint64_t FTPFileLogSource::ReadOpenFile_E(char* buffer, uint64_t size) {
  if (copy_.IsOpen()) return copy_.Read_E(*threadContext, buffer, size);
  return session_->ReadFromOpenFile_E(buffer, size);
}

void FTPFileLogSource::EndFile_E() {
  ThreadStruct& ts = *threadContext;
  fileOpen_ = false;
  if (copy_.IsOpen()) {
    copy_.Remove();
    // The control connection sat idle while the copy was read; a fresh
    // log-in does not depend on the server's idle time-out.
    session_->Close(false);
    session_.reset();
    return;
  }
  session_->CloseFile_E();
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

bool FTPFileLogSource::Close_E() {
  if (closed) return true;
  copy_.Remove();
  fileOpen_ = false;
  if (session_) {
    // Every byte was checked when it came; the reply to QUIT changes nothing.
    session_->Close(false);
    session_.reset();
  }
  closed = true;
  return true;
}
