#include "logsource/command_log_source.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "logsource/shell_command.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

void RaiseCommandError(ThreadStruct& ts, const char* message, const sstring& command,
                       const sstring& detail, const char* file, unsigned long line) {
  Raise_E(ts, message, {Literal(command), Literal(detail)}, file, line);
}

}  // namespace

int64_t ReadUntilFullOrEnd(int fd, char* buffer, uint64_t size) {
  uint64_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, buffer + got, std::min<uint64_t>(size - got, SSIZE_MAX));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(got);
}

CommandLogSource::CommandLogSource(ThreadStruct& ts, const sstring& command, bool skipSeenData)
    : LogSource(ts), command_(command) {
  readState.skipSeenData = skipSeenData;
}

CommandLogSource::~CommandLogSource() { StopCommand(); }

void CommandLogSource::Open_E() {
  ThreadStruct& ts = *threadContext;
  StopCommand();
  started_ = false;
  ended_ = false;
  closed = false;
  int fd = -1;
  pid_t child = -1;
  int error = 0;
  if (!StartShellCommand(command_, fd, child, error)) {
    RaiseCommandError(ts, "{ERROR_EXECUTE_COMMAND}", command_, sstring(strerror(error)), __FILE__,
                      __LINE__);
    return;
  }
  pipe_ = fd;
  child_ = child;
}

uint64_t CommandLogSource::ReadRawData_E(LogSourceReadState& state, char* buffer, uint64_t size) {
  ThreadStruct& ts = *threadContext;
  if (ended_) {
    finished = true;
    return 0;
  }
  if (pipe_ < 0) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return 0;
  }
  if (!started_) {
    started_ = true;
    BeginNewFile(state);
    lineEnd_.Reset();
  }
  int64_t n = ReadUntilFullOrEnd(pipe_, buffer, size);
  if (n < 0) {
    RaiseCommandError(ts, "{ERROR_COMMAND_FAILED}", command_, sstring(strerror(errno)), __FILE__,
                      __LINE__);
    return 0;
  }
  if (n > 0) {
    lineEnd_.Note(buffer, static_cast<uint64_t>(n));
    return static_cast<uint64_t>(n);
  }
  // The end of the output: the command has closed it, so reap it and look
  // at how it ended before the data counts as complete.
  close(pipe_);
  pipe_ = -1;
  int status = 0;
  pid_t reaped = WaitForChild(child_, status);
  child_ = -1;
  ended_ = true;
  sstring failure = reaped < 0 ? sstring(strerror(errno)) : sstring(ChildFailure(status));
  if (!failure.empty()) {
    RaiseCommandError(ts, "{ERROR_COMMAND_FAILED}", command_, failure, __FILE__, __LINE__);
    return 0;
  }
  if (uint64_t added = lineEnd_.Finish(buffer)) return added;
  finished = true;
  return 0;
}

void CommandLogSource::StopCommand() {
  if (pipe_ >= 0) close(pipe_);
  pipe_ = -1;
  if (child_ > 0) {
    // Reading stopped before the end: the output is no longer wanted.
    kill(-child_, SIGTERM);
    int status;
    WaitForChild(child_, status);
  }
  child_ = -1;
}

bool CommandLogSource::Close_E() {
  if (closed) return true;
  StopCommand();
  closed = true;
  return true;
}

void CommandLogSource::ComputeFileList_E() { fileNames.push_back("(data comes from command)"); }

sstring CommandLogSource::GetReadingMessage_E() {
  ThreadStruct& ts = *threadContext;
  SetLanguageModuleLocalVariable_E(ts, "PARAM1", command_);
  const char* text = ProcessDocPage_E(ts, "{MSG_READING_LOG_COMMAND}");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return sstring();
  }
  return sstring(text);
}

sstring CommandLogSource::GetProgressBarTitle_E() {
  ThreadStruct& ts = *threadContext;
  SetLanguageModuleLocalVariable_E(ts, "PARAM1", command_);
  const char* text = ProcessDocPage_E(ts, "{PROGRESS_BAR_READING_COMMAND}");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return sstring();
  }
  return sstring(text);
}
