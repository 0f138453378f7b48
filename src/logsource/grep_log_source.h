// GrepLogSource: local log files. All files of one directory whose names
// match a pattern (wildcards, a regular expression or one exact name),
// optionally with its subdirectories, read one after another as one stream.
// Files ending in ".gz", ".bz", ".bz2" or ".zip" (any case) are decompressed
// while they are read; the members of a zip file follow one another.
//
// Files are listed in the order the directory gives them; names beginning
// with "." are never listed. Recursion follows symbolic links but never
// enters a directory that is already on the current path.
//
// A read or decompression failure is an error naming the file (and the zip
// member), never the end of the data. Only one file is open at a time, and
// bytes go straight into the caller's buffer.
#ifndef VENDRIX_LOGSOURCE_GREP_LOG_SOURCE_H_
#define VENDRIX_LOGSOURCE_GREP_LOG_SOURCE_H_

#include <regex.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "logsource/log_source.h"

typedef struct gzFile_s* gzFile;

class GrepLogSource : public LogSource {
 public:
  // directory ends with "/" or is "."; pattern is a wildcard pattern ("*",
  // "?"), a regular expression (when regularExpression is set, matching any
  // part of a name) or one exact file name. A pattern that does not compile
  // raises "{ERROR_COMPILING_REGEXP_LOGSOURCE}".
  GrepLogSource(ThreadStruct& ts, const sstring& directory, const sstring& pattern,
                bool regularExpression, bool recurse, bool skipSeenData);
  ~GrepLogSource() override;

  void Open_E() override;
  uint64_t ReadRawData_E(LogSourceReadState& readState, char* buffer, uint64_t size) override;
  bool Close_E() override;
  void ComputeFileList_E() override;
  sstring GetReadingMessage_E() override;
  int64_t GetLastModificationTime_E() override;
  sstring GetProgressBarTitle_E() override;
  sstring GetCurrentFilename() override { return currentFile_; }
  double GetTotalSize_E() override;

  // The regular expression file names must match.
  const sstring& expression() const { return expression_; }

 private:
  enum class FileKind { kNone, kPlain, kGzip, kBzip2, kZip };

  void ListDirectory_E(const sstring& directory,
                       std::vector<std::pair<dev_t, ino_t>>& directoriesOnPath);
  void AddListedFile_E(const sstring& path);
  bool OpenNextFile_E(LogSourceReadState& readState);
  uint64_t ReadCurrentFile_E(char* buffer, uint64_t size);
  uint64_t ReadBzip2_E(char* buffer, uint64_t size);
  uint64_t ReadZip_E(char* buffer, uint64_t size);
  void CloseCurrentFile();
  void RaiseDecompressError(const sstring& detail, const char* file, unsigned long line);
  // Opens a zip archive; an empty file, or one whose list of members cannot
  // be found (cut short, or no zip archive), is an error saying so.
  void* OpenZipArchive_E(const sstring& path);
  // Checks the member just read to its end against its size and CRC.
  bool CheckZipMember_E();

  sstring directory_;
  sstring expression_;
  FileKind kind_ = FileKind::kNone;
  int plainFile_ = -1;
  gzFile gzipFile_ = nullptr;
  void* zipFile_ = nullptr;     // minizip unzFile
  FILE* bzip2Stream_ = nullptr;  // the file under the bzip2 reader
  void* bzip2File_ = nullptr;   // BZFILE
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
  regex_t compiled_;
  bool compiledValid_ = false;
  double totalSize_ = 0;
  int64_t currentIndex_ = -1;
  bool sizeUnknown_ = false;
  bool recurse_ = false;
  bool exactNameMode_ = false;
  sstring exactName_;
  int64_t newestModificationTime_ = 0;
  sstring currentFile_;
  bool fileEnded_ = false;  // every byte of the open file has been delivered
  LineEndTracker lineEnd_;
};

#endif  // VENDRIX_LOGSOURCE_GREP_LOG_SOURCE_H_
