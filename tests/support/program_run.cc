#include "support/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

Child::Child(const std::string& binary, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env) {
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // A group of its own: a child the test holds stopped must not share the
    // test's process group, which is orphaned when the tests run from a
    // background job whose shell has gone; the kernel sends every process
    // of an orphaned group that holds a stopped one SIGHUP when one of them
    // ends. A group whose only member's parent (the test) is in another
    // group of the same session is never orphaned.
    setpgid(0, 0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    // Start from outside the installation, as a user would.
    if (chdir("/") != 0) _exit(126);
    std::vector<std::string> envText = {"PATH=/usr/bin:/bin"};
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name))
        envText.push_back(std::string(name) + "=" + value);
    }
    for (auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = {binary};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  fd_ = fds[0];
}

bool Child::RunningAfter(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    Drain(50);
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      status_ = status;
      return false;
    }
  }
  return true;
}

bool Child::StoppedWithin(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    Drain(20);
    int status;
    pid_t got = waitpid(pid_, &status, WNOHANG | WUNTRACED);
    if (got != pid_) continue;
    if (WIFSTOPPED(status)) return true;
    reaped_ = true;
    status_ = status;
    return false;
  }
  return false;
}

RunResult Child::Finish(int timeoutSeconds) {
  RunResult result;
  result.pid = pid_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline) Drain(200);
  if (fd_ >= 0) {
    kill(pid_, SIGKILL);
    ADD_FAILURE() << "the program did not end within " << timeoutSeconds << " s";
  }
  if (!reaped_) waitpid(pid_, &status_, 0);
  if (fd_ >= 0) close(fd_);
  result.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  result.signal = WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
  result.output = output_;
  return result;
}

void Child::Drain(int ms) {
  if (fd_ < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return;
  char buffer[4096];
  ssize_t n = read(fd_, buffer, sizeof buffer);
  if (n <= 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  output_.append(buffer, static_cast<size_t>(n));
}

ProgramCopy::ProgramCopy(const std::string& program) : binary_(dir_.Join("vendrix")) {
  std::filesystem::copy_file(program, binary_);
  std::filesystem::permissions(binary_, std::filesystem::perms::owner_all);
}

RunResult ProgramCopy::Run(const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env) {
  return Child(binary_, args, env).Finish();
}
