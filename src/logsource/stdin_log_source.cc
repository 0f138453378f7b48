#include "logsource/stdin_log_source.h"

#include <unistd.h>

#include "logsource/command_log_source.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

StdinLogSource::StdinLogSource(ThreadStruct& ts, bool skipSeenData) : LogSource(ts) {
  readState.skipSeenData = skipSeenData;
}

uint64_t StdinLogSource::ReadRawData_E(LogSourceReadState& state, char* buffer, uint64_t size) {
  ThreadStruct& ts = *threadContext;
  if (ended_) return 0;
  if (!started_) {
    started_ = true;
    BeginNewFile(state);
    lineEnd_.Reset();
  }
  int64_t n = ReadUntilFullOrEnd(STDIN_FILENO, buffer, size);
  if (n < 0) {
    Raise_E(ts, "{ERROR_READ_FILE}", {"standard input"}, __FILE__, __LINE__);
    return 0;
  }
  if (n > 0) {
    lineEnd_.Note(buffer, static_cast<uint64_t>(n));
    return static_cast<uint64_t>(n);
  }
  ended_ = true;
  return lineEnd_.Finish(buffer);
}

void StdinLogSource::ComputeFileList_E() {
  fileNames.push_back("(data comes from standard input stream)");
}

sstring StdinLogSource::GetReadingMessage_E() {
  ThreadStruct& ts = *threadContext;
  const char* text = ProcessDocPage_E(ts, "{MSG_READING_LOG_STDIN}");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return sstring();
  }
  return sstring(text);
}

sstring StdinLogSource::GetProgressBarTitle_E() {
  ThreadStruct& ts = *threadContext;
  const char* text = ProcessDocPage_E(ts, "{PROGRESS_BAR_READING_STDIN}");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return sstring();
  }
  return sstring(text);
}
