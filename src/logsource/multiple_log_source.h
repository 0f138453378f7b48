// MultipleLogSource: several sources read one after another as one stream
// (a profile with two or more configured log sources). The members read with
// this source's read state, so seen data and per-file positions work across
// members. Each member ends its data with a line end, so the last line of one
// never runs into the first line of the next.
//
// Listing the files asks each member for its list without opening it, so a
// command member runs once, for reading. Skipping stays within the current
// member's current file.
#ifndef VENDRIX_LOGSOURCE_MULTIPLE_LOG_SOURCE_H_
#define VENDRIX_LOGSOURCE_MULTIPLE_LOG_SOURCE_H_

#include <vector>

#include "logsource/log_source.h"

class MultipleLogSource : public LogSource {
 public:
  // Takes ownership of the members (at least one), read in their order.
  MultipleLogSource(ThreadStruct& ts, std::vector<LogSource*> members, bool skipSeenData);
  ~MultipleLogSource() override;

  void Open_E() override;
  uint64_t ReadRawData_E(LogSourceReadState& readState, char* buffer, uint64_t size) override;
  bool Close_E() override;
  void ComputeFileList_E() override;
  // The members' messages joined by "; ".
  sstring GetReadingMessage_E() override;
  int64_t GetLastModificationTime_E() override;
  sstring GetProgressBarTitle_E() override;
  sstring GetCurrentFilename() override;
  // The sum of the members' totals; -1 when one of them is unknown.
  double GetTotalSize_E() override;
  bool MoreData() override;

 private:
  std::vector<LogSource*> members_;
  LogSource* current_ = nullptr;
  size_t currentIndex_ = 0;
};

#endif  // VENDRIX_LOGSOURCE_MULTIPLE_LOG_SOURCE_H_
