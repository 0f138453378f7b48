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
#include <string>
#include <utility>
#include <vector>

#include "logsource/log_file_reader.h"
#include "logsource/log_source.h"

class GrepLogSource : public FileSequenceSource {
 public:
  // directory ends with "/" or is "."; pattern is a wildcard pattern ("*",
  // "?"), a regular expression (when regularExpression is set, matching any
  // part of a name) or one exact file name. A pattern that does not compile
  // raises "{ERROR_COMPILING_REGEXP_LOGSOURCE}".
  GrepLogSource(ThreadStruct& ts, const sstring& directory, const sstring& pattern,
                bool regularExpression, bool recurse, bool skipSeenData);
  ~GrepLogSource() override;

  void Open_E() override;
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
  void ListDirectory_E(const sstring& directory,
                       std::vector<std::pair<dev_t, ino_t>>& directoriesOnPath);
  void AddListedFile_E(const sstring& path);
  bool FileIsOpen() const override { return reader_.IsOpen(); }
  uint64_t ReadOpenFile_E(char* buffer, uint64_t size) override {
    return reader_.Read_E(*threadContext, buffer, size);
  }
  void EndFile_E() override { reader_.Close(); }
  bool OpenNextFile_E(LogSourceReadState& readState) override;

  sstring directory_;
  sstring expression_;
  LogFileReader reader_;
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
};

#endif  // VENDRIX_LOGSOURCE_GREP_LOG_SOURCE_H_
