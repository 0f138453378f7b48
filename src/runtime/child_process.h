// Child processes started with an argument vector (never a command string
// that a shell would split): a shell running a configured command, its
// standard output read through a pipe, and the reaping of the child with the
// way it ended.
//
// Any thread may start and reap its own children.
#ifndef VENDRIX_RUNTIME_CHILD_PROCESS_H_
#define VENDRIX_RUNTIME_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

// Starts "/bin/sh" with the argument vector (its first word is the program
// name the shell sees), its standard output going into a pipe whose read end
// (close-on-exec) is returned in output. With ownGroup the child leads a
// process group of its own; with nullInput its standard input reads
// /dev/null. 0 on success, else the errno of the failure (nothing started,
// nothing open).
int StartShell(const std::vector<std::string>& arguments, bool ownGroup, bool nullInput,
               pid_t& child, int& output);

// waitpid, retried after signals; -1 with errno on failure.
pid_t WaitForChild(pid_t child, int& status);

// How a reaped child ended, when not well: "exit status N" or "killed by
// signal N"; "" for exit status 0.
std::string ChildFailure(int status);

#endif  // VENDRIX_RUNTIME_CHILD_PROCESS_H_
