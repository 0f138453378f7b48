// DownloadedCopy: a compressed log file fetched from an FTP or HTTP server,
// kept in a private file of the data directory's "TempLogs" folder while it
// is read through LogFileReader, and removed as soon as it is no longer read
// (or when the object goes). Names begin with the time of the download, so
// the periodic sweep of temporary folders removes copies that a killed run
// left behind.
#ifndef VENDRIX_LOGSOURCE_DOWNLOADED_COPY_H_
#define VENDRIX_LOGSOURCE_DOWNLOADED_COPY_H_

#include <cstdint>
#include <functional>

#include "logsource/log_file_reader.h"
#include "runtime/sstring.h"

struct ThreadStruct;

class DownloadedCopy {
 public:
  DownloadedCopy() = default;
  ~DownloadedCopy() { Remove(); }
  DownloadedCopy(const DownloadedCopy&) = delete;
  DownloadedCopy& operator=(const DownloadedCopy&) = delete;

  // Writes the bytes fetch delivers (it returns 0 at the end, or raises)
  // to a new local file and opens that file for reading as kind. shownName
  // names the remote file in messages.
  void Download_E(ThreadStruct& ts, LogFileReader::Kind kind, const sstring& shownName,
                  const std::function<uint64_t(char* buffer, uint64_t size)>& fetch);
  uint64_t Read_E(ThreadStruct& ts, char* buffer, uint64_t size) {
    return reader_.Read_E(ts, buffer, size);
  }
  bool IsOpen() const { return reader_.IsOpen(); }
  // Closes the reader and deletes the local file.
  void Remove();
  const sstring& path() const { return path_; }

 private:
  LogFileReader reader_;
  sstring path_;
};

#endif  // VENDRIX_LOGSOURCE_DOWNLOADED_COPY_H_
