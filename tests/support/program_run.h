// Running the real program in a test: started with a clean environment from
// outside its installation, its standard output and error collected until it
// ends.
#ifndef VENDRIX_TESTS_SUPPORT_PROGRAM_RUN_H_
#define VENDRIX_TESTS_SUPPORT_PROGRAM_RUN_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "support/test_context.h"

struct RunResult {
  int status = -1;     // exit status, or -1 when killed by a signal
  int signal = 0;      // the signal that ended it, 0 when it exited
  std::string output;  // standard output and standard error together
  pid_t pid = 0;
};

// A started program whose output is collected until it ends.
class Child {
 public:
  Child(const std::string& binary, const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& env);

  pid_t pid() const { return pid_; }
  // Whether the child is still running after waiting up to ms.
  bool RunningAfter(int ms);
  // Whether the child stopped (SIGSTOP) within ms; false when it ended or
  // is still running then.
  bool StoppedWithin(int ms);
  // Waits for the end (at most timeoutSeconds, then kills it and fails the
  // test). The bound only catches a hung child: sanitizer builds on a loaded
  // machine run many times slower than a release build.
  RunResult Finish(int timeoutSeconds = 300);

 private:
  void Drain(int ms);

  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::string output_;
};

// A copy of the program in a fresh directory: its installation, with the data
// directory made beside it on the first run.
class ProgramCopy {
 public:
  // program: the file copied, VENDRIX_BINARY in the test programs.
  explicit ProgramCopy(const std::string& program);
  const std::string& binary() const { return binary_; }
  // A path in the installation's directory.
  std::string Join(const std::string& name) const { return dir_.Join(name); }
  // A path in the data directory.
  std::string Data(const std::string& name = "") const {
    return dir_.Join("VedEduvevuzAzav/" + name);
  }
  // Runs the copy with these arguments and extra environment until it ends.
  RunResult Run(const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& env = {});

 private:
  ScopedTempDir dir_;
  std::string binary_;
};

#endif  // VENDRIX_TESTS_SUPPORT_PROGRAM_RUN_H_
