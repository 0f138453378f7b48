// Command output, standard input and several sources read in sequence.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "runtime/config_struct.h"
#include "logsource/command_log_source.h"
#include "logsource/log_source_test_util.h"
#include "logsource/multiple_log_source.h"
#include "logsource/stdin_log_source.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "support/test_context.h"

namespace {

// Keeps the configured path up to its last slash, so "/b/bin/x" gives "/b/bin/log_source_dump".
// With no slash, npos + 1 wraps to 0 and the bare tool name is left for the shell to find.
std::string ToolPath() {
  std::string binary = VENDRIX_BINARY;
  return binary.substr(0, binary.rfind('/') + 1) + "log_source_dump";
}

// Runs the dump tool with the given words, feeding input to its standard
// input; returns its standard output and exit status.
std::string RunTool(const std::string& arguments, const std::string& input, int& status,
                    const ScopedTempDir& scratch) {
  // The file names are the same for each run, so a later run in the same directory replaces the
  // input and the redirections truncate the old output. The errors file stays behind for the
  // caller to read.
  WriteTestFile(scratch.Join("input"), input);
  // The arguments go to the shell as they stand, so words with spaces or backquotes must bring
  // their own quotes.
  std::string command = ToolPath() + " " + arguments + " < " + scratch.Join("input") + " > " +
                        scratch.Join("output") + " 2> " + scratch.Join("errors");
  int raw = std::system(command.c_str());
  // Exit codes are never negative, so -1 can only mean that the shell did not exit normally.
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return ReadTestFile(scratch.Join("output"));
}

TEST(CommandSource, DeliversTheOutputAndEndsItsLastLine) {
  struct Case {
    std::string command;
    std::string data;
  };
  const Case kCases[] = {
      {"printf 'one\\ntwo\\n'", "one\ntwo\n"},
      {"printf 'one\\ntwo'", "one\ntwo\n"},  // the last line has no line end
      {"true", ""},
      {"seq 1 30000",
       [] {
         std::string s;
         // The numbers come to 168894 bytes, more than two of the larger blocks, so this case
         // cannot be delivered in a single read.
         for (int i = 1; i <= 30000; ++i) s += std::to_string(i) + "\n";
         return s;
       }()},
  };
  for (const Case& c : kCases) {
    // Three bytes is less than "one" with its line end, so at this size even the shortest printf
    // lines do not fit in one block.
    for (uint64_t blockSize : {uint64_t{65536}, uint64_t{3}}) {
      TestContext context;
      // The backquotes mark the configured source as a command instead of a file name.
      DrainResult result = ReadConfiguredSources(context, "`" + c.command + "`", blockSize);
      EXPECT_EQ(result.error, "") << c.command;
      EXPECT_EQ(result.data, c.data) << c.command << " block size " << blockSize;
    }
  }
}

TEST(CommandSource, FailureIsAnErrorNamingTheCommand) {
  struct Case {
    std::string command;
    std::string detail;
  };
  const Case kCases[] = {
      {"echo partial; exit 3", "exit status 3"},
      {"no-such-command-anywhere", "exit status 127"},
      {"kill -9 $$", "killed by signal 9"},
  };
  for (const Case& c : kCases) {
    TestContext context;
    DrainResult result = ReadConfiguredSources(context, "`" + c.command + "`");
    EXPECT_EQ(result.error, "{ERROR_COMMAND_FAILED}") << c.command;
    // The command is reported without the backquotes it was configured with.
    EXPECT_EQ(result.param1, c.command);
    EXPECT_EQ(result.param2, c.detail) << c.command;
  }
}

TEST(CommandSource, ClosingEarlyStopsTheCommand) {
  TestContext context;
  CommandLogSource source(context.ts(), "yes log line", false);
  source.Open_E();
  ASSERT_FALSE(context.ts().errorFlag);
  char buffer[101];
  // Each line is 9 bytes with its line end, so 11 whole lines make 99 and a twelfth would not fit
  // in 100: the read stops at a line end.
  ASSERT_EQ(source.Read_E(buffer, 100), 99u);
  auto start = std::chrono::steady_clock::now();
  // The command never ends by itself, so a close that waited for its normal end would hang. Being
  // stopped this way must not be reported as a command failure either.
  source.Close_E();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(context.ts().errorFlag);
}

TEST(CommandSource, ReadingBeforeOpeningIsAnInternalError) {
  TestContext context;
  CommandLogSource source(context.ts(), "true", false);
  char buffer[11];
  EXPECT_EQ(source.Read_E(buffer, 10), 0u);
  DrainResult result;
  // The return value is just 0; the misuse shows in the thread's error, which is moved into the
  // result to be compared.
  TakeErrorInto(context, result);
  EXPECT_EQ(result.error, "{ERROR_INTERNAL_MISC}");
}

TEST(StdinSource, DeliversEverythingUntilItsEnd) {
  ScopedTempDir scratch;
  int status = -1;
  // The tool runs as its own process, so its standard input can be a file while the test's own
  // stays untouched.
  EXPECT_EQ(RunTool("stdin", "a\nb\nlast", status, scratch), "a\nb\nlast\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RunTool("--block-size 2 stdin", "ab\ncd", status, scratch), "ab\ncd\n");
  EXPECT_EQ(RunTool("stdin", "", status, scratch), "");
  EXPECT_EQ(status, 0);

  TestContext context;
  // This source is never opened: its size and name must be available without reading, and -1
  // stands for a size that cannot be known ahead.
  StdinLogSource source(context.ts(), false);
  EXPECT_EQ(source.GetTotalSize_E(), -1);
  EXPECT_EQ(source.GetCurrentFilename(), "stdin");
}

TEST(StdinSource, NulBytesFromTheInputBecomeAtSigns) {
  ScopedTempDir scratch;
  int status = -1;
  // The explicit length of 4 is needed, because a string built from the literal alone would end at
  // the NUL.
  EXPECT_EQ(RunTool("stdin", std::string("x\0y\n", 4), status, scratch), "x@y\n");
}

TEST(DumpTool, ReportsErrorsWithTheirParameters) {
  ScopedTempDir scratch;
  int status = -1;
  // The single quotes keep the outer shell from running the backquoted command itself, so the tool
  // receives the backquotes and treats the word as a command source.
  RunTool("'`echo data; exit 2`'", "", status, scratch);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(ReadTestFile(scratch.Join("errors")),
            "error: {ERROR_COMMAND_FAILED} PARAM1=<echo data; exit 2> PARAM2=<exit status 2>\n");
}

TEST(MultipleSource, ReadsTheSourcesInTurnWithoutMergingLines) {
  ScopedTempDir logs;
  WriteTestFile(logs.Join("first.log"), "f1\nf2");  // no final line end
  WriteGzipFile(logs.Join("second.log.gz"), "s1\n");
  // Sources are separated by line ends. The first file is listed twice and must be read twice, and
  // it and the command both lack a final line end, so without an added one "f2" and "s1" would run
  // together.
  const std::string sources = logs.Join("first.log") + "\n" + logs.Join("second.log.gz") +
                              "\n`printf 'c1\\nc2'`\n" + logs.Join("first.log");
  for (uint64_t blockSize : {uint64_t{65536}, uint64_t{4}, uint64_t{2}}) {
    TestContext context;
    DrainResult result = ReadConfiguredSources(context, sources, blockSize);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.data, "f1\nf2\ns1\nc1\nc2\nf1\nf2\n") << "block size " << blockSize;
  }
}

TEST(MultipleSource, DescribesItsMembers) {
  ScopedTempDir logs;
  WriteTestFile(logs.Join("a.log"), "12345\n");
  WriteTestFile(logs.Join("b.log"), "123\n");
  TestContext context;
  ReadLogSourcesFromText_E(context.ts(), sstring(logs.Join("a.log") + "\n" + logs.Join("b.log")),
                           kConfigCommandLine);
  LogSource* twoFiles = GetLogSource_E(context.ts(), false);
  ASSERT_NE(twoFiles, nullptr);
  // The total is the sum of the members, 6 + 4 bytes with their line ends.
  EXPECT_EQ(twoFiles->GetTotalSize_E(), 10);
  // A short local message makes the result easy to compare whole: each member fills in its own
  // file name, without the directory, and the parts are joined with "; ".
  SetLanguageModuleLocalVariable_E(context.ts(), "MSG_READING_LOG_FILE", "file {PARAM2}");
  EXPECT_EQ(twoFiles->GetReadingMessage_E(), "file a.log; file b.log");
  twoFiles->Open_E();
  ASSERT_EQ(twoFiles->fileNames.size(), 2u);
  EXPECT_EQ(twoFiles->fileNames[1], logs.Join("b.log"));
  // The source returned by GetLogSource_E belongs to the caller, who has to delete it.
  delete twoFiles;

  ReadLogSourcesFromText_E(context.ts(), sstring(logs.Join("a.log") + "\n`true`"),
                           kConfigCommandLine);
  LogSource* withCommand = GetLogSource_E(context.ts(), false);
  ASSERT_NE(withCommand, nullptr);
  // One member of unknown size makes the whole total unknown; the 6 bytes of the file are not
  // reported alone.
  EXPECT_EQ(withCommand->GetTotalSize_E(), -1);
  delete withCommand;
}

TEST(MultipleSource, SeenDataWorksAcrossMembers) {
  ScopedTempDir logs;
  ScopedTempDir database;
  WriteTestFile(logs.Join("a.log"), "a1\n");
  WriteTestFile(logs.Join("b.log"), "b1\n");
  const std::string sources = logs.Join("a.log") + "\n`printf 'cmd\\n'`\n" + logs.Join("b.log");
  {
    // This context ends before the files grow, so the second run can learn what was already read
    // only from the shared database directory.
    TestContext context;
    context.globals().databaseInfo->databaseDirectory = sstring(database.path() + "/");
    EXPECT_EQ(ReadConfiguredSources(context, sources).data, "a1\ncmd\nb1\n");
  }
  // The old line stays at the start of each file, so only the added second line counts as new.
  WriteTestFile(logs.Join("a.log"), "a1\na2\n");
  WriteTestFile(logs.Join("b.log"), "b1\nb2\n");
  TestContext context;
  context.globals().databaseInfo->databaseDirectory = sstring(database.path() + "/");
  // The command's output is the same as before, so it is skipped too.
  EXPECT_EQ(ReadConfiguredSources(context, sources, 65536, true).data, "a2\nb2\n");
}

}  // namespace
