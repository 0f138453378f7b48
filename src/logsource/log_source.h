// LogSource: the reader of a profile's log data. Whatever the origin (local
// files, a command, standard input, several of these in turn), log processing
// sees one stream of bytes and reads it block by block with Read_E.
//
// The base class does what is common to every origin:
//  - block reading: NUL bytes become "@"; the last byte of every full read is
//    held back and delivered at the start of the next block; the same pass
//    notes where the block's first "%" is (percentInBlock) and, when asked,
//    its first carriage return (carriageReturnInBlock);
//  - seen data (seen_data.h): the first block of every file is compared with
//    the records of earlier runs, and the part already processed is skipped
//    during an update;
//  - the list of processed file names and the global date taken from a file
//    name, for the raw readers that open files.
// Concrete sources supply the raw bytes (ReadRawData_E) and the descriptions.
//
// Every raw reader ends each file (and each command or input stream) with a
// line end: when the data does not end with one, a line feed is delivered
// after it, so the last line is never lost and never runs into the next file.
// That line feed counts as part of the file for the seen-data position.
//
// A source is used by one thread at a time: the thread that reads the log.
#ifndef VENDRIX_LOGSOURCE_LOG_SOURCE_H_
#define VENDRIX_LOGSOURCE_LOG_SOURCE_H_

#include <cstdint>
#include <vector>

#include "runtime/sstring.h"

struct ThreadStruct;

// The bookkeeping of the file now being read. A multiple source passes its
// own read state to its members, so the files of all members are tracked in
// one place.
struct LogSourceReadState {
  bool firstRead = true;      // no block of the current file delivered yet
  bool checkSeenData = true;  // compare the next block with the records
  sstring checksum;           // digest of the current file's first bytes
  uint64_t checksumSize = 0;  // bytes the checksum covers
  uint64_t position = 0;      // bytes of the current file consumed
  bool skipSeenData = false;  // skip data seen before (update runs)
  // Counts the files begun through this state. Read_E compares it around a
  // raw read to tell a held byte of the previous file from the new file.
  uint64_t fileSerial = 0;
};

// Called by a raw reader when it begins a new file or stream: position 0,
// firstRead and checkSeenData set.
void BeginNewFile(LogSourceReadState& readState);

// Remembers whether the bytes of one file or stream so far end with a line
// end, so that its reader can add the missing one at its end.
class LineEndTracker {
 public:
  void Reset() {
    sawData_ = false;
    last_ = '\n';
  }
  void Note(const char* bytes, uint64_t count) {
    if (count > 0) {
      sawData_ = true;
      last_ = bytes[count - 1];
    }
  }
  // When the data seen so far does not end with a line end, writes a line
  // feed to buffer[0] and returns 1; otherwise returns 0.
  uint64_t Finish(char* buffer) {
    if (!sawData_ || last_ == '\n' || last_ == '\r') return 0;
    buffer[0] = '\n';
    last_ = '\n';
    return 1;
  }

 private:
  bool sawData_ = false;
  char last_ = '\n';
};

class LogSource {
 public:
  explicit LogSource(ThreadStruct& ts);
  virtual ~LogSource();
  LogSource(const LogSource&) = delete;
  LogSource& operator=(const LogSource&) = delete;

  // Prepares reading: lists the files, or starts the command.
  virtual void Open_E() = 0;
  // The next block of log data, at most size bytes (size at least 2). The
  // buffer must have room for size + 1 bytes; up to size + 1 may be written.
  // Returns 0 at the end of all data, or with the thread's error set.
  uint64_t Read_E(char* buffer, uint64_t size);
  // Up to size raw bytes of the current file or stream; 0 when nothing is
  // left. While `skipping` is set a reader stays within its current file.
  // Bytes of two files never come from one call.
  virtual uint64_t ReadRawData_E(LogSourceReadState& readState, char* buffer, uint64_t size) = 0;
  // Reads and discards count bytes of the current file; returns the number
  // of bytes actually skipped (fewer when the file ends first).
  virtual uint64_t SkipData_E(LogSourceReadState& readState, uint64_t count);
  // Releases files, streams or the command; a second call does nothing.
  virtual bool Close_E() = 0;
  // Fills fileNames.
  virtual void ComputeFileList_E() = 0;
  // What the whole source reads, for the log source description.
  virtual sstring GetReadingMessage_E() = 0;
  // The newest modification time of the source's files; 0 when unknown.
  virtual int64_t GetLastModificationTime_E() = 0;
  virtual sstring GetProgressBarTitle_E() = 0;
  // The name of the file whose bytes are being delivered.
  virtual sstring GetCurrentFilename() = 0;
  // Bytes the source will deliver; -1 when unknown.
  virtual double GetTotalSize_E() = 0;
  bool IsFirstRead(const LogSourceReadState& readState) const { return readState.firstRead; }
  virtual bool MoreData() { return !finished; }

  ThreadStruct* threadContext;
  LogSourceReadState readState;
  bool finished = false;  // the raw reader reported the end of its data
  bool skipping = false;  // set while SkipData_E reads
  bool hasHeldByte = false;
  char heldByte = 0;
  bool closed = false;
  std::vector<sstring> fileNames;  // read by the setup wizard after Open_E
  // Where the block the last Read_E returned holds its first "%": an offset
  // into it, its size when it holds none, or kPercentUnknown.
  static constexpr uint64_t kPercentUnknown = UINT64_MAX;
  uint64_t percentInBlock = kPercentUnknown;
  // Set by the reader that wants carriageReturnInBlock: where the block the
  // last Read_E returned holds its first carriage return, as percentInBlock.
  // Without it the pass looks for none (kPercentUnknown).
  bool findCarriageReturns = false;
  uint64_t carriageReturnInBlock = kPercentUnknown;

 protected:
  // One block: the held byte, then raw bytes; NULs replaced by "@".
  // Sets percentInBlock (and carriageReturnInBlock) for the block.
  uint64_t ReadBlock_E(LogSourceReadState& readState, char* buffer, uint64_t size);
  // Writes one message to the log-source output class (verbose letter l).
  void Trace(const sstring& message);

 private:
  // Compares a block that starts at block (count bytes) with the seen-data
  // records. Returns true on a match and sets skip (bytes still to skip
  // beyond the block) or keepFrom (the first unseen byte within the block).
  bool MatchSeenData(char* block, uint64_t count, uint64_t& skip, uint64_t& keepFrom);
};

// A source that delivers files one after another (local files, FTP, HTTP):
// the reading loop that ends each file with a line end, stays within the
// current file while skipping, and moves on to the next file.
class FileSequenceSource : public LogSource {
 public:
  using LogSource::LogSource;
  uint64_t ReadRawData_E(LogSourceReadState& readState, char* buffer, uint64_t size) final;

 protected:
  virtual bool FileIsOpen() const = 0;
  // The open file's next bytes; 0 at its end (or with the error set).
  virtual uint64_t ReadOpenFile_E(char* buffer, uint64_t size) = 0;
  // Closes the open file (its end was delivered).
  virtual void EndFile_E() = 0;
  // Opens the next file and calls StartFile; false at the end of the files
  // (finished set) or with the error set.
  virtual bool OpenNextFile_E(LogSourceReadState& readState) = 0;
  void StartFile(LogSourceReadState& readState) {
    BeginNewFile(readState);
    fileEnded_ = false;
    lineEnd_.Reset();
  }

 private:
  bool fileEnded_ = false;  // every byte of the open file has been delivered
  LineEndTracker lineEnd_;
};

// The profile's log source: one source per configured log source, several of
// them inside a MultipleLogSource. Owned by the caller; null with the error
// set. skipSeenData is true for update runs.
LogSource* GetLogSource_E(ThreadStruct& ts, bool skipSeenData);

// The processed-file list of the profile's database: "|!|" followed by each
// name and "|!|" (older databases use "&|&"). Double quotes of names are
// stored as "_".
bool AlreadyProcessedFile(ThreadStruct& ts, const sstring& fileName);
void ProcessingFile(ThreadStruct& ts, const sstring& fileName);

// When the profile has a compiled global_date_filename_regular_expression and
// it matches the file name, its first parenthesised part becomes the current
// global date.
void CheckGlobalDateFilenameRegexp_E(ThreadStruct& ts, const sstring& fileName);

// Where the profile's database state is kept for the log sources: the
// database directory (ending in "/") and the processed-file list.
sstring& LogSourceDatabaseDirectory(ThreadStruct& ts);
sstring& ProcessedFilenamesText(ThreadStruct& ts);

#endif  // VENDRIX_LOGSOURCE_LOG_SOURCE_H_
