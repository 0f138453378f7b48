#include "logsource/shell_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/file_utilities.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

extern char** environ;

namespace {

int64_t MonotonicMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void RaiseWithCommand(ThreadStruct& ts, const char* message, const sstring& command,
                      const sstring& detail, const char* file, unsigned long line) {
  Raise_E(ts, message, {Literal(command), Literal(detail)}, file, line);
}

}  // namespace

int StartShell(const std::vector<std::string>& arguments, bool ownGroup, bool nullInput,
               pid_t& child, int& outputFd) {
  child = -1;
  outputFd = -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (nullInput)
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  std::vector<std::string> words = arguments;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  char shell[] = "/bin/sh";
  int result = posix_spawn(&child, shell, &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(fds[1]);
  if (result != 0) {
    close(fds[0]);
    child = -1;
    return result;
  }
  outputFd = fds[0];
  return 0;
}

pid_t WaitForChild(pid_t child, int& status) {
  for (;;) {
    pid_t result = waitpid(child, &status, 0);
    if (result >= 0 || errno != EINTR) return result;
  }
}

std::string ChildFailure(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "";
}

bool StartShellCommand(const sstring& command, int& outputFd, pid_t& child, int& error) {
  error = StartShell({"/bin/sh", "-c", std::string(command.view())}, true, false, child, outputFd);
  return error == 0;
}

void RunShellCommandForOutput_E(ThreadStruct& ts, const sstring& command, long timeoutSeconds,
                                const char* failureMessage, std::string& output) {
  output.clear();
  int fd = -1;
  pid_t child = -1;
  int error = 0;
  if (!StartShellCommand(command, fd, child, error)) {
    RaiseWithCommand(ts, "{ERROR_EXECUTE_COMMAND}", command, sstring(std::strerror(error)),
                     __FILE__, __LINE__);
    return;
  }
  int64_t deadline = timeoutSeconds > 0 ? MonotonicMilliseconds() + timeoutSeconds * 1000 : -1;
  sstring failure;
  char buffer[65536];
  for (;;) {
    int wait = -1;
    if (deadline >= 0) {
      int64_t left = deadline - MonotonicMilliseconds();
      if (left <= 0) {
        failure = sstring("no end after ") + sstring(std::to_string(timeoutSeconds)) + " seconds";
        break;
      }
      wait = static_cast<int>(left);
    }
    struct pollfd waitFor = {fd, POLLIN, 0};
    int ready = poll(&waitFor, 1, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = sstring(std::strerror(errno));
      break;
    }
    if (ready == 0) continue;
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = sstring(std::strerror(errno));
      break;
    }
    if (n == 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  // A command that is abandoned takes its whole group with it.
  if (!failure.empty()) kill(-child, SIGKILL);
  int status = 0;
  pid_t reaped = WaitForChild(child, status);
  if (failure.empty()) {
    failure = reaped < 0 ? sstring(std::strerror(errno)) : sstring(ChildFailure(status));
  }
  if (!failure.empty()) {
    RaiseWithCommand(ts, failureMessage, command, failure, __FILE__, __LINE__);
    return;
  }
}
