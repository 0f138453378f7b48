// Running the real program in a test: started with a clean environment from
// outside its installation, its standard output and error collected until it
// ends.
#ifndef VENDRIX_TESTS_SUPPORT_PROGRAM_RUN_H_
#define VENDRIX_TESTS_SUPPORT_PROGRAM_RUN_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

struct RunResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;   // the signal that ended it, 0 when it exited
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
  // Waits for the end (at most 60 s, then kills it and fails the test).
  RunResult Finish();

 private:
  void Drain(int ms);

  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::string output_;
};

#endif  // VENDRIX_TESTS_SUPPORT_PROGRAM_RUN_H_
