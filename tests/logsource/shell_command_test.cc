/*
 * Runs real shell commands through RunShellCommandForOutput_E and checks both the text collected
 * and how a failure is reported. RunCommand gives every command a fresh context and turns the
 * error left on its thread struct into plain strings, so the tests only compare values. The
 * commands cover large slow output, a nonzero exit, a signal and a timeout.
 */
#include "logsource/shell_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "logsource/log_source_test_util.h"
#include "support/test_context.h"
#include "text/language_module.h"

namespace {

struct Ran {
  std::string output;
  std::string error;   // the message reference raised, empty on success
  std::string detail;  // PARAM2
};

Ran RunCommand(const std::string& command, long timeout) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  Ran ran;
  RunShellCommandForOutput_E(ts, command, timeout, "{ERROR_PAGE_FRAME_COMMAND_FAILED}",
                             ran.output);
  if (ts.errorFlag) {
    ran.error = ErrorStreamText(ts);
    // PARAM1 has to repeat the command text unchanged; checking it here covers every failing case.
    EXPECT_EQ(command, GetLanguageModuleVariable_E(ts, "PARAM1").str());
    ran.detail = GetLanguageModuleVariable_E(ts, "PARAM2").str();
    ResetErrorStream(ts);
  }
  return ran;
}

TEST(ShellCommand, ReadsTheWholeOutputAndTellsHowTheCommandEnded) {
  // More than any pipe holds at once, written slowly in pieces.
  Ran big = RunCommand("head -c 300000 /dev/zero | tr '\\0' x; printf end", 30);
  EXPECT_EQ("", big.error);
  EXPECT_EQ(std::string(300000, 'x') + "end", big.output);

  struct Case {
    const char* command;
    const char* detail;
  };
  // The second command makes the shell kill itself, since $$ is its own process id. Text printed
  // before a failure, such as "partial", is not checked.
  const Case kCases[] = {
      {"printf partial; exit 3", "exit status 3"},
      {"kill -TERM $$", "killed by signal 15"},
      {"no-such-command-anywhere 2>/dev/null", "exit status 127"},
  };
  for (const Case& c : kCases) {
    Ran ran = RunCommand(c.command, 30);
    EXPECT_EQ("{ERROR_PAGE_FRAME_COMMAND_FAILED}", ran.error) << c.command;
    EXPECT_EQ(c.detail, ran.detail) << c.command;
  }
}

TEST(ShellCommand, ACommandThatRunsTooLongIsStopped) {
  auto start = std::chrono::steady_clock::now();
  // The group goes: the sleeping grandchild too.
  Ran ran = RunCommand("sleep 30 & sleep 30", 1);
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
  EXPECT_EQ("{ERROR_PAGE_FRAME_COMMAND_FAILED}", ran.error);
  EXPECT_EQ("no end after 1 seconds", ran.detail);
  // Either sleep alone would last 30 seconds, so ending below 10 shows that neither was waited
  // for.
  EXPECT_LT(seconds, 10);
}

}  // namespace
