// LogFileReader: one local log file read as plain bytes or decompressed:
// gzip, bzip2 (several streams one after another) or zip (every member in
// turn, each ending with a line end). The local file source reads its files
// with it, and the FTP and HTTP sources read their downloaded copies of
// compressed files with it.
//
// A read or decompression failure raises an error naming the file (by the
// name the caller gives, which need not be the local path) and, for zip, the
// member; it is never taken as the end of the data. Bytes go straight into
// the caller's buffer. One thread uses a reader at a time.
#ifndef VENDRIX_LOGSOURCE_LOG_FILE_READER_H_
#define VENDRIX_LOGSOURCE_LOG_FILE_READER_H_

#include <cstdint>
#include <cstdio>

#include "logsource/log_source.h"
#include "runtime/sstring.h"

typedef struct gzFile_s* gzFile;

class LogFileReader {
 public:
  enum class Kind { kNone, kPlain, kGzip, kBzip2, kZip };

  // The kind a file name's ending gives (any case): ".gz", ".bz" or ".bz2",
  // ".zip"; plain otherwise.
  static Kind KindOfName(const sstring& name);

  LogFileReader() = default;
  ~LogFileReader() { Close(); }
  LogFileReader(const LogFileReader&) = delete;
  LogFileReader& operator=(const LogFileReader&) = delete;

  // Opens path as kind; false when it cannot be opened (nothing raised).
  // shownName names the file in messages.
  bool Open(const sstring& path, Kind kind, const sstring& shownName);
  // Raises the error of an Open that failed, naming the file by shownName:
  // for a zip archive that is empty or whose list of members is missing (cut
  // short, or no zip archive) "{ERROR_DECOMPRESS_LOG_FILE}" saying so, else
  // "{ERROR_READ_FILE}".
  static void RaiseOpenFailure_E(ThreadStruct& ts, const sstring& path, Kind kind,
                                 const sstring& shownName);
  // Why the zip archive at path cannot be opened, or null when it can be.
  static const char* ZipOpenProblem(const sstring& path);
  // Up to size bytes; 0 at the end of the file (or with the error raised).
  uint64_t Read_E(ThreadStruct& ts, char* buffer, uint64_t size);
  void Close();
  bool IsOpen() const { return kind_ != Kind::kNone; }
  Kind kind() const { return kind_; }

 private:
  uint64_t ReadBzip2_E(ThreadStruct& ts, char* buffer, uint64_t size);
  uint64_t ReadZip_E(ThreadStruct& ts, char* buffer, uint64_t size);
  // Checks the zip member just read to its end against its size and CRC.
  bool CheckZipMember_E(ThreadStruct& ts);
  void RaiseDecompressError(ThreadStruct& ts, const sstring& detail, const char* file,
                            unsigned long line);

  Kind kind_ = Kind::kNone;
  sstring shownName_;
  int plainFile_ = -1;
  gzFile gzipFile_ = nullptr;
  void* zipFile_ = nullptr;      // minizip unzFile
  FILE* bzip2Stream_ = nullptr;  // the file under the bzip2 reader
  void* bzip2File_ = nullptr;    // BZFILE
  bool zipFirstMember_ = false;
  bool zipEnded_ = false;
  bool zipMemberOpen_ = false;
  sstring zipMemberName_;
  LineEndTracker zipMemberLineEnd_;
  // The member being read: what its entry promises and what was read of it.
  uint64_t zipMemberSize_ = 0;
  unsigned long zipMemberCrc_ = 0;
  uint64_t zipMemberRead_ = 0;
  unsigned long zipMemberReadCrc_ = 0;
  bool bzip2Ended_ = false;
  bool bzip2StreamEnded_ = false;  // one bzip2 stream ended; another may follow
};

#endif  // VENDRIX_LOGSOURCE_LOG_FILE_READER_H_
