// CommandLogSource: the standard output of a configured shell command (a
// log_source_url line in backquotes). Running the administrator's command is
// this source's job: the text runs as `/bin/sh -c` text, unchanged, in a
// process group of its own.
//
// The output is read to its end and the command is reaped; a command that
// exits with a non-zero status or is killed by a signal is an error naming
// the command, raised after its output was delivered. Closing the source
// before the end stops the command (the process group gets SIGTERM) and
// reaps it.
#ifndef VENDRIX_LOGSOURCE_COMMAND_LOG_SOURCE_H_
#define VENDRIX_LOGSOURCE_COMMAND_LOG_SOURCE_H_

#include <sys/types.h>

#include "logsource/log_source.h"

class CommandLogSource : public LogSource {
 public:
  CommandLogSource(ThreadStruct& ts, const sstring& command, bool skipSeenData);
  ~CommandLogSource() override;

  // Starts the command; failure raises "{ERROR_EXECUTE_COMMAND}".
  void Open_E() override;
  uint64_t ReadRawData_E(LogSourceReadState& readState, char* buffer, uint64_t size) override;
  bool Close_E() override;
  void ComputeFileList_E() override;
  sstring GetReadingMessage_E() override;
  int64_t GetLastModificationTime_E() override { return 0; }
  sstring GetProgressBarTitle_E() override;
  sstring GetCurrentFilename() override { return "command"; }
  double GetTotalSize_E() override { return -1; }

 private:
  void StopCommand();

  sstring command_;
  int pipe_ = -1;         // read end of the command's standard output
  pid_t child_ = -1;      // the shell, leader of the command's process group
  bool started_ = false;  // the first read began the stream
  bool ended_ = false;    // the output ended and the command was reaped
  LineEndTracker lineEnd_;
};

// Reads from fd until size bytes came or the input ended; retries after
// signals. Returns the count, or -1 on a read error (errno set).
int64_t ReadUntilFullOrEnd(int fd, char* buffer, uint64_t size);

#endif  // VENDRIX_LOGSOURCE_COMMAND_LOG_SOURCE_H_
