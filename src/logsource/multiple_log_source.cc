#include "logsource/multiple_log_source.h"

#include <algorithm>

#include "runtime/thread_struct.h"

MultipleLogSource::MultipleLogSource(ThreadStruct& ts, std::vector<LogSource*> members,
                                     bool skipSeenData)
    : LogSource(ts), members_(std::move(members)) {
  readState.skipSeenData = skipSeenData;
  current_ = members_.empty() ? nullptr : members_[0];
}

MultipleLogSource::~MultipleLogSource() {
  for (LogSource* member : members_) delete member;
}

void MultipleLogSource::Open_E() {
  ThreadStruct& ts = *threadContext;
  currentIndex_ = 0;
  current_ = members_.empty() ? nullptr : members_[0];
  closed = false;
  fileNames.clear();
  ComputeFileList_E();
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (!current_) return;
  current_->Open_E();
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

uint64_t MultipleLogSource::ReadRawData_E(LogSourceReadState& state, char* buffer, uint64_t size) {
  ThreadStruct& ts = *threadContext;
  for (;;) {
    if (currentIndex_ >= members_.size()) return 0;
    current_->skipping = skipping;
    uint64_t n = current_->ReadRawData_E(state, buffer, size);
    current_->skipping = false;
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
    if (n > 0) return n;
    // A skip never passes into the next member.
    if (skipping) return 0;
    current_->Close_E();
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
    currentIndex_++;
    if (currentIndex_ >= members_.size()) return 0;
    current_ = members_[currentIndex_];
    current_->Open_E();
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
  }
}

bool MultipleLogSource::Close_E() {
  if (closed) return true;
  for (LogSource* member : members_) member->Close_E();
  closed = true;
  return true;
}

void MultipleLogSource::ComputeFileList_E() {
  ThreadStruct& ts = *threadContext;
  for (LogSource* member : members_) {
    member->fileNames.clear();
    member->ComputeFileList_E();
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    fileNames.insert(fileNames.end(), member->fileNames.begin(), member->fileNames.end());
  }
}

sstring MultipleLogSource::GetReadingMessage_E() {
  ThreadStruct& ts = *threadContext;
  sstring text;
  for (size_t i = 0; i < members_.size(); ++i) {
    sstring message = members_[i]->GetReadingMessage_E();
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return sstring();
    }
    if (i > 0) text += "; ";
    text += message;
  }
  return text;
}

int64_t MultipleLogSource::GetLastModificationTime_E() {
  ThreadStruct& ts = *threadContext;
  int64_t newest = 0;
  for (LogSource* member : members_) {
    int64_t time = member->GetLastModificationTime_E();
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
    newest = std::max(newest, time);
  }
  return newest;
}

sstring MultipleLogSource::GetProgressBarTitle_E() {
  return current_ ? current_->GetProgressBarTitle_E() : sstring();
}

sstring MultipleLogSource::GetCurrentFilename() {
  return current_ ? current_->GetCurrentFilename() : sstring();
}

double MultipleLogSource::GetTotalSize_E() {
  ThreadStruct& ts = *threadContext;
  double total = 0;
  for (LogSource* member : members_) {
    double size = member->GetTotalSize_E();
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
    if (size == -1) return -1;
    total += size;
  }
  return total;
}

bool MultipleLogSource::MoreData() {
  for (LogSource* member : members_) {
    if (member->MoreData()) return true;
  }
  return false;
}
