// StdinLogSource: the program's standard input, read to its end. The stream
// is never closed by the source; it never reports its end through
// `finished`, only by a read of 0.
#ifndef VENDRIX_LOGSOURCE_STDIN_LOG_SOURCE_H_
#define VENDRIX_LOGSOURCE_STDIN_LOG_SOURCE_H_

#include "logsource/log_source.h"

class StdinLogSource : public LogSource {
 public:
  StdinLogSource(ThreadStruct& ts, bool skipSeenData);

  void Open_E() override {}
  uint64_t ReadRawData_E(LogSourceReadState& readState, char* buffer, uint64_t size) override;
  bool Close_E() override {
    closed = true;
    return true;
  }
  void ComputeFileList_E() override;
  sstring GetReadingMessage_E() override;
  int64_t GetLastModificationTime_E() override { return 0; }
  sstring GetProgressBarTitle_E() override;
  sstring GetCurrentFilename() override { return "stdin"; }
  double GetTotalSize_E() override { return -1; }

 private:
  bool started_ = false;
  bool ended_ = false;
  LineEndTracker lineEnd_;
};

#endif  // VENDRIX_LOGSOURCE_STDIN_LOG_SOURCE_H_
