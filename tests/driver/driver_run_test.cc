// The real program, run as a user runs it: the vendrix binary is copied into
// a fresh directory (its installation: the data directory is made beside
// it) and started with a clean environment.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/pi_lock_file.h"
#include "support/program_run.h"
#include "support/test_context.h"

namespace {

namespace fs = std::filesystem;

// An installation: a temporary directory holding a copy of the program.
class Installation : public ProgramCopy {
 public:
  Installation() : ProgramCopy(VENDRIX_BINARY) {}
  std::vector<std::string> TaskLogLines() const {
    std::string text = ReadTestFile(Data("TaskLog"));
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size() - 1;
      lines.push_back(text.substr(start, end - start + 1));
      start = end + 1;
    }
    return lines;
  }
};

// The fields of a task log line after date and time, or nothing when the
// line is not in the layout: date TAB time TAB seven fields each followed by
// TAB, newline.
std::vector<std::string> TaskLogFields(const std::string& line) {
  static const std::regex kLayout(
      R"(^\d{4}/\d{2}/\d{2}\t\d{2}:\d{2}:\d{2}\t(([^\t\n]+\t){7})\n$)");
  std::smatch m;
  if (!std::regex_match(line, m, kLayout)) return {};
  std::vector<std::string> fields;
  std::string rest = m[1];
  size_t start = 0;
  for (size_t tab; (tab = rest.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(rest.substr(start, tab - start));
  }
  return fields;
}

TEST(DriverRun, UnknownConfigurationModeIsReportedAndLogged) {
  Installation install;
  RunResult r = install.Run({"-cn", "my profile", "-cm", "foo"});
  EXPECT_NE(0, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Unknown configuration mode: foo")) << r.output;

  std::vector<std::string> lines = install.TaskLogLines();
  ASSERT_EQ(1u, lines.size()) << ReadTestFile(install.Data("TaskLog"));
  std::vector<std::string> f = TaskLogFields(lines[0]);
  ASSERT_EQ(7u, f.size()) << lines[0];
  EXPECT_EQ("ERROR", f[0]);
  EXPECT_EQ("foo", f[1]);
  EXPECT_EQ("\"my profile\"", f[2]);
  EXPECT_EQ("unknown", f[3]);
  EXPECT_TRUE(f[4].ends_with(".cc")) << f[4];
  EXPECT_TRUE(std::regex_match(f[5], std::regex("[0-9]+"))) << f[5];
  // The message holds blanks, so it is one quoted configuration word.
  EXPECT_EQ("\"Unknown configuration mode: foo\"", f[6]);
}

// Command words are never template text: a reference in a word is shown as
// it stands, and no option value (a password included) can be read back
// through one.
TEST(DriverRun, TemplateReferencesInCommandWordsStayText) {
  Installation install;
  struct Case {
    const char* mode;
  };
  const Case kCases[] = {{"{PARAM1}"}, {"{command_line_password}"}, {"{ERROR_INTERNAL_MISC}"}};
  for (const Case& c : kCases) {
    RunResult r = install.Run({"-cn", "p", "-clp", "s3cret-word", "-cm", c.mode});
    EXPECT_NE(0, r.status) << r.output;
    EXPECT_NE(std::string::npos,
              r.output.find(std::string("Unknown configuration mode: ") + c.mode))
        << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("s3cret-word")) << r.output;
    EXPECT_EQ(std::string::npos, ReadTestFile(install.Data("TaskLog")).find("s3cret-word"));
  }
}

// Verbose letters without "e" leave out the trace, never the message.
TEST(DriverRun, FailingRunShowsItsMessageWithoutTheErrorLetter) {
  Installation install;
  RunResult r = install.Run({"-v", "s", "-cn", "p", "-cm", "foo"});
  EXPECT_NE(0, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Unknown configuration mode: foo")) << r.output;
}

TEST(DriverRun, BadVerboseLettersAreRefused) {
  struct Case {
    const char* value;
    const char* message;
  };
  const Case kCases[] = {
      {"8", "Unknown verbose option: 8 valid options are egbwfpidDslamnNto"},
      {"egbx", "Unknown verbose option: x valid options are egbwfpidDslamnNto"},
  };
  Installation install;
  for (const Case& c : kCases) {
    RunResult r = install.Run({"-v", c.value});
    EXPECT_EQ(255, r.status) << c.value << "\n" << r.output;
    EXPECT_NE(std::string::npos, r.output.find(c.message)) << c.value << "\n" << r.output;
  }
}

TEST(DriverRun, FirstRunMakesTheInstallationFilesAndLogsTheTask) {
  Installation install;
  std::string profile = install.Join("saved profile.cfg");
  RunResult r = install.Run({"-wtcf", profile});
  ASSERT_EQ(0, r.status) << r.output;

  EXPECT_TRUE(fs::is_directory(install.Data())) << r.output;
  EXPECT_TRUE(fs::is_regular_file(install.Data("DefaultConfig")));
  EXPECT_EQ(std::to_string(r.pid) + "\n", ReadTestFile(install.Data("pid")));
  std::string version = ReadTestFile(install.Data("IPC/Version"));
  EXPECT_TRUE(std::regex_match(version, std::regex("\\S+ 6\\.3\\.11\n\n"))) << version;

  // The profile was written where asked, and names itself.
  std::string saved = ReadTestFile(profile);
  EXPECT_NE(std::string::npos, saved.find("saved profile.cfg")) << saved.substr(0, 400);

  // The empty action: one task, begun and ended, by the profile's name.
  std::vector<std::string> lines = install.TaskLogLines();
  ASSERT_EQ(2u, lines.size()) << ReadTestFile(install.Data("TaskLog"));
  std::vector<std::string> begin = TaskLogFields(lines[0]);
  std::vector<std::string> end = TaskLogFields(lines[1]);
  ASSERT_EQ(7u, begin.size()) << lines[0];
  ASSERT_EQ(7u, end.size()) << lines[1];
  EXPECT_EQ("BEGIN_TASK", begin[0]);
  EXPECT_EQ("END_TASK", end[0]);
  for (auto* fields : {&begin, &end}) {
    EXPECT_EQ("-", (*fields)[1]);  // no action
    EXPECT_EQ("unknown", (*fields)[3]);
    EXPECT_EQ("-", (*fields)[4]);
    EXPECT_EQ("-", (*fields)[5]);
    EXPECT_EQ("-", (*fields)[6]);
  }
}

TEST(DriverRun, MissingPartsEndTheRunWithAnErrorNamingThem) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    const char* named;
  };
  const Case kCases[] = {
      // Viewing or updating a profile without a database builds it; a
      // profile without database fields cannot have one.
      {{"-cn", "p", "-cm", "vs"}, {}, "This configuration has no database fields"},
      // Without -cn the run's profile is "cmdlineconfig", which names a
      // database; an empty profile name names none.
      {{"-cm", "ud"}, {}, "This configuration has no database fields"},
      {{"-cn", "\"\"", "-cm", "ud"}, {}, "No database directory is known for this run"},
      // The static report and the mailed view read the database, which needs
      // database fields.
      {{"-cn", "p", "-cm", "ghf"}, {}, "This configuration has no database fields"},
      {{"-cn", "p", "-cm", "svbe"}, {}, "This configuration has no database fields"},
  };
  Installation install;
  for (const Case& c : kCases) {
    RunResult r = install.Run(c.args, c.env);
    EXPECT_EQ(255, r.status) << c.named << "\n" << r.output;
    EXPECT_NE(std::string::npos, r.output.find(c.named)) << c.named << "\n" << r.output;
  }
  // No task was completed.
  for (const std::string& line : install.TaskLogLines()) {
    EXPECT_EQ(std::string::npos, line.find("END_TASK")) << line;
  }
}

TEST(DriverRun, WritingActionWaitsForTheDatabaseWriteLock) {
  Installation install;
  fs::create_directories(install.Data("Databases/p"));
  TestContext context;
  PILockFile holder(install.Data("Databases/p/writeLock"));
  holder.ObtainLock_E(context.ts());
  ASSERT_FALSE(context.ts().errorFlag);

  Child child(install.binary(), {"-cn", "p", "-cm", "ud"}, {});
  EXPECT_TRUE(child.RunningAfter(1500)) << "the update did not wait for the lock";
  holder.ReleaseLock_E(context.ts());
  RunResult r = child.Finish();

  EXPECT_EQ(255, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("This configuration has no database fields"))
      << r.output;
  std::vector<std::string> lines = install.TaskLogLines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("BEGIN_TASK", TaskLogFields(lines[0]).at(0));
  EXPECT_EQ("update_database", TaskLogFields(lines[0]).at(1));
  EXPECT_EQ("ERROR", TaskLogFields(lines[1]).at(0));
}

TEST(DriverRun, StartWordsAreTakenInOrderAndTheDebugFileIsPrivate) {
  const std::string debugPath = "/tmp/LogAnalysisDebug.txt";
  Installation install;
  // A link planted at the debug file's name must not redirect the output.
  std::string victim = install.Join("victim");
  WriteTestFile(victim, "keep");
  fs::remove(debugPath);
  fs::create_symlink(victim, debugPath);

  RunResult r = install.Run({"subordinate", "debug", "-cm", "foo"});
  EXPECT_EQ(255, r.status);
  EXPECT_NE(std::string::npos, r.output.find("Unknown configuration mode: foo")) << r.output;
  EXPECT_EQ("keep", ReadTestFile(victim));
  struct stat st;
  ASSERT_EQ(0, lstat(debugPath.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ("Log Analysis debugging output:\n", ReadTestFile(debugPath));
  fs::remove(debugPath);

  // "debug" then "subordinate": only the first word is a start word; the
  // second is read as configuration and is no option.
  r = install.Run({"debug", "subordinate"});
  EXPECT_EQ(255, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("subordinate")) << r.output;
  fs::remove(debugPath);
}

// DefaultConfig is read again between the two passes of the command-line
// words; the run's profile name survives it, whether the file was made by the
// program (which writes no profile name into it) or names a profile itself.
TEST(DriverRun, ProfileNameOfTheRunSurvivesTheDefaultConfiguration) {
  Installation install;
  std::string profile = install.Join("p.cfg");
  RunResult r = install.Run({"-wtcf", profile});
  ASSERT_EQ(0, r.status) << r.output;
  std::string defaults = ReadTestFile(install.Data("DefaultConfig"));
  EXPECT_EQ(std::string::npos, defaults.find("\nconfig_name ")) << defaults;
  // A saved profile is named by its file.
  EXPECT_NE(std::string::npos, ReadTestFile(profile).find("\nconfig_name " + profile + " \n"))
      << ReadTestFile(profile);

  for (bool namedInDefaults : {false, true}) {
    if (namedInDefaults) {
      WriteTestFile(install.Data("DefaultConfig"), defaults + "config_name installation\n");
    }
    fs::remove(install.Data("TaskLog"));
    r = install.Run({"-cm", "foo"});
    EXPECT_EQ(255, r.status) << r.output;
    std::vector<std::string> lines = install.TaskLogLines();
    ASSERT_EQ(1u, lines.size()) << namedInDefaults;
    std::vector<std::string> f = TaskLogFields(lines[0]);
    ASSERT_EQ(7u, f.size()) << lines[0];
    EXPECT_EQ("cmdlineconfig", f[2]) << namedInDefaults;
  }
}

}  // namespace
