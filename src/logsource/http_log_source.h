// HTTPLogSource: one log file on a web server, fetched with HTTPSession and
// delivered as one stream. Opening checks that the file is there (a request
// whose header is read, then the connection dropped); reading fetches it on a
// second connection. A compressed file (".gz", ".bz", ".bz2", ".zip", any
// case) is downloaded into TempLogs first (DownloadedCopy) and read from
// there.
//
// A file that is not there (any status other than 200), a broken or stalled
// transfer, or a body shorter than its Content-Length is an error naming the
// server and the file. Close_E drops the connection and deletes the local
// copy; the source may be opened again afterwards.
#ifndef VENDRIX_LOGSOURCE_HTTP_LOG_SOURCE_H_
#define VENDRIX_LOGSOURCE_HTTP_LOG_SOURCE_H_

#include <memory>

#include "logsource/downloaded_copy.h"
#include "logsource/http_session.h"
#include "logsource/log_source.h"

class HTTPLogSource : public FileSequenceSource {
 public:
  // hostname may end in ":port"; path begins with "/".
  HTTPLogSource(ThreadStruct& ts, const sstring& hostname, const sstring& path, bool skipSeenData);
  ~HTTPLogSource() override;

  void Open_E() override;
  bool Close_E() override;
  // Lists path when the server has it (status 200), else nothing.
  void ComputeFileList_E() override;
  sstring GetReadingMessage_E() override { return "Getting data by HTTP from " + hostname_; }
  int64_t GetLastModificationTime_E() override { return 0; }
  sstring GetProgressBarTitle_E() override { return GetReadingMessage_E(); }
  sstring GetCurrentFilename() override { return path_; }
  double GetTotalSize_E() override { return -1; }

 private:
  bool FileIsOpen() const override { return fileOpen_; }
  bool OpenNextFile_E(LogSourceReadState& readState) override;
  uint64_t ReadOpenFile_E(char* buffer, uint64_t size) override;
  void EndFile_E() override;

  sstring hostname_;
  sstring path_;
  bool fetched_ = false;
  bool fileOpen_ = false;
  std::unique_ptr<HTTPSession> session_;
  DownloadedCopy copy_;
};

#endif  // VENDRIX_LOGSOURCE_HTTP_LOG_SOURCE_H_
