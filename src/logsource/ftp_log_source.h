// FTPFileLogSource: the log files of one directory on an FTP server whose
// names match a pattern (wildcards, a regular expression or one exact name),
// delivered one after another as one stream. Plain files are streamed from
// the data connection; compressed files (".gz", ".bz", ".bz2", ".zip", any
// case) are downloaded into TempLogs first (DownloadedCopy) and read from
// there, and the session logs out and in again after each.
//
// Every failure (connection, log-in, listing, a listed file that cannot be
// retrieved, a stalled or cut transfer) is an error naming the server and the
// file; it ends the read. Close_E logs out and deletes the local copy; the
// source may be opened again afterwards (a member of a multiple source).
#ifndef VENDRIX_LOGSOURCE_FTP_LOG_SOURCE_H_
#define VENDRIX_LOGSOURCE_FTP_LOG_SOURCE_H_

#include <regex.h>

#include <memory>

#include "logsource/downloaded_copy.h"
#include "logsource/ftp_session.h"
#include "logsource/log_source.h"

class FTPFileLogSource : public FileSequenceSource {
 public:
  // hostname may end in ":port". directory is the directory on the server
  // ("." for the login directory); pattern as for local files. A pattern
  // that does not compile raises "{ERROR_COMPILING_REGEXP_LOGSOURCE}".
  FTPFileLogSource(ThreadStruct& ts, const sstring& hostname, const sstring& username,
                   const sstring& password, const sstring& directory, const sstring& pattern,
                   bool regularExpression, bool skipSeenData);
  ~FTPFileLogSource() override;

  // Logs in, changes directory and lists the matching files; none matching
  // is an error naming the server, directory and pattern.
  void Open_E() override;
  bool Close_E() override;
  // Lists the directory (logging in first when no session is open).
  void ComputeFileList_E() override;
  sstring GetReadingMessage_E() override { return "Getting data by FTP from " + hostname_; }
  int64_t GetLastModificationTime_E() override { return 0; }
  sstring GetProgressBarTitle_E() override { return GetReadingMessage_E(); }
  sstring GetCurrentFilename() override { return currentFile_; }
  double GetTotalSize_E() override { return -1; }

 private:
  bool FileIsOpen() const override { return fileOpen_; }
  bool OpenNextFile_E(LogSourceReadState& readState) override;
  uint64_t ReadOpenFile_E(char* buffer, uint64_t size) override;
  void EndFile_E() override;
  bool StartSession_E();
  // The path on the server of a listed name, for messages.
  sstring ServerPath(const sstring& name) const;

  sstring hostname_;
  sstring username_;
  sstring password_;
  sstring directory_;
  sstring pattern_;
  bool exactNameMode_ = false;
  regex_t compiled_;
  bool compiledValid_ = false;
  std::unique_ptr<FTPSession> session_;
  int64_t currentIndex_ = -1;
  sstring currentFile_;
  bool fileOpen_ = false;
  DownloadedCopy copy_;
};

#endif  // VENDRIX_LOGSOURCE_FTP_LOG_SOURCE_H_
