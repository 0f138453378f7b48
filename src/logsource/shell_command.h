// Running a configured shell command: the text runs as `/bin/sh -c` text,
// unchanged, with its standard output on a pipe. Running the administrator's
// command is the job of the options that name one (command log sources, the
// page frame command, filter commands); values from outside never reach the
// text: they are given to the shell as positional parameters ("$@").
//
// Any thread; each call owns its child.
#ifndef VENDRIX_LOGSOURCE_SHELL_COMMAND_H_
#define VENDRIX_LOGSOURCE_SHELL_COMMAND_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "runtime/sstring.h"

struct ThreadStruct;

// Starts "/bin/sh" with the argument vector (its first word is the name the
// shell sees as its program name), its standard output going into a pipe
// whose read end (close-on-exec) is returned in outputFd. With ownGroup the
// child leads a process group of its own; with nullInput its standard input
// reads /dev/null. 0 on success, else the errno of the failure (nothing
// started, nothing open).
int StartShell(const std::vector<std::string>& arguments, bool ownGroup, bool nullInput,
               pid_t& child, int& outputFd);

// waitpid, retried after signals; -1 with errno on failure.
pid_t WaitForChild(pid_t child, int& status);

// How a reaped child ended, when not well: "exit status N" or "killed by
// signal N"; "" for exit status 0.
std::string ChildFailure(int status);

// Starts the command in a process group of its own; on success outputFd is the read end of its standard
// output (close-on-exec) and child the shell, leader of the group. On
// failure returns false with error the errno value.
bool StartShellCommand(const sstring& command, int& outputFd, pid_t& child, int& error);

// Runs the command to its end and puts its whole standard output into
// output. When it has not ended after timeoutSeconds (0: no limit) its
// process group is killed. A command that cannot be started raises
// "{ERROR_EXECUTE_COMMAND}" (PARAM1 the command); one that exits with a
// non-zero status, is killed by a signal, runs too long or whose output
// cannot be read raises failureMessage with PARAM1 the command and PARAM2
// what happened. Both parameters are literal texts.
void RunShellCommandForOutput_E(ThreadStruct& ts, const sstring& command, long timeoutSeconds,
                                const char* failureMessage, std::string& output);

#endif  // VENDRIX_LOGSOURCE_SHELL_COMMAND_H_
