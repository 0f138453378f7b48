#include "logsource/http_log_source.h"

#include "runtime/config_struct.h"
#include "logsource/socket.h"
#include "runtime/thread_struct.h"

HTTPLogSource::HTTPLogSource(ThreadStruct& ts, const sstring& hostname, const sstring& path,
                             bool skipSeenData)
    : FileSequenceSource(ts), hostname_(hostname), path_(path) {
  readState.skipSeenData = skipSeenData;
}

HTTPLogSource::~HTTPLogSource() = default;

void HTTPLogSource::ComputeFileList_E() {
  ThreadStruct& ts = *threadContext;
  HTTPSession probe(ts, hostname_, path_);
  if (!ts.errorFlag) probe.OpenFile_E(path_);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (!probe.fileNotFound) fileNames.push_back(path_);
}

void HTTPLogSource::Open_E() {
  ThreadStruct& ts = *threadContext;
  copy_.Remove();
  session_.reset();
  fileNames.clear();
  closed = false;
  finished = false;
  fetched_ = false;
  fileOpen_ = false;
  ComputeFileList_E();
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

bool HTTPLogSource::OpenNextFile_E(LogSourceReadState& state) {
  ThreadStruct& ts = *threadContext;
  if (fetched_) {
    finished = true;
    return false;
  }
  fetched_ = true;
  unsigned long slash = path_.rfind('/');
  sstring name = slash == sstring::npos ? path_ : path_.substr(slash);
  if (ts.config->skip_processed_filenames_on_update && state.skipSeenData &&
      AlreadyProcessedFile(ts, name)) {
    finished = true;
    return false;
  }
  ProcessingFile(ts, name);
  session_ = std::make_unique<HTTPSession>(ts, hostname_, path_);
  if (!ts.errorFlag) session_->OpenFile_E(path_);
  if (!ts.errorFlag) CheckGlobalDateFilenameRegexp_E(ts, name);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  if (session_->fileNotFound) {
    RaiseNetworkError(ts,
                      "No such file " + path_ + " on HTTP server " + hostname_ + " (" +
                          session_->statusLine.substr(0, 200) + ")",
                      __FILE__, __LINE__);
    return false;
  }
  LogFileReader::Kind kind = LogFileReader::KindOfName(path_);
  if (kind != LogFileReader::Kind::kPlain) {
    Trace("Downloading compressed file " + path_ + " from HTTP server " + hostname_);
    HTTPSession* session = session_.get();
    copy_.Download_E(ts, kind, "http://" + hostname_ + path_,
                     [session](char* buffer, uint64_t size) {
                       return session->ReadFromOpenFile_E(buffer, size);
                     });
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
    session_->Close();
  }
  fileOpen_ = true;
  StartFile(state);
  return true;
}

uint64_t HTTPLogSource::ReadOpenFile_E(char* buffer, uint64_t size) {
  if (copy_.IsOpen()) return copy_.Read_E(*threadContext, buffer, size);
  return session_->ReadFromOpenFile_E(buffer, size);
}

void HTTPLogSource::EndFile_E() {
  fileOpen_ = false;
  copy_.Remove();
  session_.reset();
}

bool HTTPLogSource::Close_E() {
  if (closed) return true;
  copy_.Remove();
  session_.reset();
  fileOpen_ = false;
  closed = true;
  return true;
}
