/*
 * Raises an error on a thread's context, lets ReportError consume it, and compares what reached
 * the console stream, the three hooks and the "Errors" file in a temporary data directory. The
 * hooks are plain functions, so they record through a file-level pointer to the running fixture's
 * own record. SetUp sets that pointer before it installs the hooks, and TearDown removes the hooks
 * before it clears the pointer. The last test needs no fixture and checks the platform and version
 * texts.
 */
#include "runtime/error_report.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/process_values.h"
#include "runtime/thread_ostream.h"
#include "support/test_context.h"

namespace {

// What the hooks saw.
struct Seen {
  std::vector<std::vector<std::string>> taskLines;
  std::vector<std::string> pages;
  std::vector<std::string> mails;
  // Makes RecordTaskLine raise an error of its own, as a log that cannot be written would.
  bool failTaskLog = false;
};
// Set only between SetUp and TearDown. The recorders use it without a null check, so the hooks
// must not outlive it.
Seen* seen = nullptr;

void RecordTaskLine(ThreadStruct& ts, const sstring& event, const sstring& action,
                    const sstring& profile, const sstring& remoteHost, const sstring& detail1,
                    const sstring& detail2, const sstring& detail3) {
  // The order matters to the tests, which pick fields by position: 5 is the line number and 6 the
  // message.
  seen->taskLines.push_back({event.str(), action.str(), profile.str(), remoteHost.str(),
                             detail1.str(), detail2.str(), detail3.str()});
  // Raised after the line is stored, so the attempt is recorded even when it fails.
  if (seen->failTaskLog) RaisePlainError(ts, "task log unwritable", "tasklog.cc", 99);
}

void RecordPage(ThreadStruct&, const sstring& message, const sstring&) {
  seen->pages.push_back(message.str());
}

// Reads the message from the context, so the hook has to run before ReportError empties it.
void RecordMail(ThreadStruct& ts) { seen->mails.push_back(ts.errorMessage.str()); }

class ReportErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = &seen_;
    SetVedEduvevuzAzavDirectory(dir_.path() + "/");
    ErrorReportHooks hooks;
    hooks.logTask = RecordTaskLine;
    hooks.sendErrorPage = RecordPage;
    hooks.sendActionErrorEmail = RecordMail;
    SetErrorReportHooks(hooks);
    context_.ts().outputStreamBuffer->SetTarget(console_);
    context_.config().configurationMode = "update_database";
    context_.config().configName = "web";
  }
  void TearDown() override {
    SetErrorReportHooks(ErrorReportHooks());
    SetVedEduvevuzAzavDirectory("VedEduvevuzAzav/");
    seen = nullptr;
  }

  // Raises message at first.cc:line, caught at caller.cc:7.
  void Raise(const std::string& message, unsigned long line) {
    RaisePlainError(context_.ts(), message, "first.cc", line);
    RegisterCatchErrorLocationF(context_.ts(), "caller.cc", 7);
  }
  static std::string Trace(unsigned long line) {
    return "\n    Error occurred at: first.cc:" + std::to_string(line) +
           "\n    called from: caller.cc:7\n";
  }
  std::string ErrorsFile() { return ReadTestFile(dir_.Join("IPC/Errors")); }

  Seen seen_;
  ScopedTempDir dir_;
  TestContext context_;
  std::ostringstream console_;
};

}  // namespace

TEST_F(ReportErrorTest, TopContextWritesConsoleTaskLogAndErrorsFile) {
  ThreadStruct& ts = context_.ts();
  // Only the top context writes the "Errors" file, so the file checks below depend on this.
  ASSERT_EQ(topTS, &ts);

  Raise("First failure", 12);
  ReportError(ts);
  EXPECT_FALSE(ts.errorFlag);
  EXPECT_TRUE(ts.errorMessage.empty());
  EXPECT_EQ("First failure\n" + Trace(12) + "\n", console_.str());
  ASSERT_EQ(1u, seen_.taskLines.size());
  // The mode and profile come from the configuration made in SetUp; the file and line are those
  // where the error was raised, not where it was caught.
  EXPECT_EQ(std::vector<std::string>(
                {"ERROR", "update_database", "web", "local", "first.cc", "12", "First failure"}),
            seen_.taskLines[0]);
  std::string first = "First failure\n" + Trace(12) + "\n";
  EXPECT_EQ(first, ErrorsFile());
  EXPECT_TRUE(seen_.mails.empty());  // no actions_email_address

  // The second report has its own message and a separator in the file.
  console_.str("");
  Raise("Second failure", 34);
  ReportError(ts);
  EXPECT_EQ("Second failure\n" + Trace(34) + "\n", console_.str());
  ASSERT_EQ(2u, seen_.taskLines.size());
  EXPECT_EQ("Second failure", seen_.taskLines[1][6]);
  EXPECT_EQ("34", seen_.taskLines[1][5]);
  // The separator stands between two reports: 61 dashes and three newlines. The first report was
  // written without one.
  EXPECT_EQ(first + std::string(61, '-') + "\n\n\nSecond failure\n" + Trace(34) + "\n",
            ErrorsFile());
  EXPECT_TRUE(seen_.pages.empty());
}

TEST_F(ReportErrorTest, NothingPendingAndQuietStopWriteNothing) {
  ThreadStruct& ts = context_.ts();
  ReportError(ts);
  // This exact text stops a run quietly: the error is cleared like any other, but no output
  // channel sees it.
  Raise("No error -- exit", 1);
  ReportError(ts);
  EXPECT_FALSE(ts.errorFlag);
  EXPECT_TRUE(ts.errorMessage.empty());
  EXPECT_STREQ("", ErrorStreamText(ts));
  EXPECT_EQ("", console_.str());
  EXPECT_TRUE(seen_.taskLines.empty());
  EXPECT_TRUE(seen_.mails.empty());
  EXPECT_FALSE(IPCFileExists(ts, "Errors"));
}

TEST_F(ReportErrorTest, TimeStampPrefixesEachPiece) {
  // Or-ed in, so the error class stays on and the trace is still printed.
  context_.config().verboseMask |= kOutputTimeStamps;
  Raise("Stamped", 5);
  ReportError(context_.ts());
  const std::string stamp = R"(\[\d\d/[A-Z][a-z]{2}/\d{4} \d\d:\d\d:\d\d\]: )";
  // Four pieces are written, each with its own stamp: the message, a newline, the trace and a last
  // newline. regex_match must cover the whole output, so an extra or unstamped piece fails.
  std::regex expected(stamp + "Stamped" + stamp + "\n" + stamp +
                      R"(\n    Error occurred at: first\.cc:5\n    called from: caller\.cc:7\n)" +
                      stamp + "\n");
  EXPECT_TRUE(std::regex_match(console_.str(), expected)) << console_.str();
}

// Verbose letters without the error class ("-v s") still show a failing
// run's message; only the trace is left out.
TEST_F(ReportErrorTest, MessageShownWhenErrorClassIsOff) {
  // Assigned, not or-ed, which turns the error class off.
  context_.config().verboseMask = kOutputStaticHtml;
  Raise("Hidden class failure", 6);
  ReportError(context_.ts());
  EXPECT_EQ("Hidden class failure\n", console_.str());
}

TEST_F(ReportErrorTest, ChoosesPageOrConsoleAndMailsOnlyForActions) {
  ThreadStruct& ts = context_.ts();
  GlobalsStruct& g = context_.globals();
  ConfigStruct& c = context_.config();
  c.actions_email_address = "admin@example.invalid";

  g.cgiMode = true;  // a CGI run: the HTML page
  Raise("Page error", 3);
  ReportError(ts);
  EXPECT_EQ(std::vector<std::string>{"Page error"}, seen_.pages);
  EXPECT_EQ("", console_.str());
  EXPECT_EQ(std::vector<std::string>{"Page error"}, seen_.mails);

  // The built-in server without a client connection: the console.
  g.webServerMode = true;
  // cgiMode is still set here, so this also shows that server mode without a client wins over the
  // CGI page.
  c.configurationMode = "view_statistics";
  Raise("Console error", 4);
  ReportError(ts);
  EXPECT_EQ(1u, seen_.pages.size());
  EXPECT_EQ("Console error\n" + Trace(4) + "\n", console_.str());
  EXPECT_EQ(1u, seen_.mails.size());  // viewing sends no mail

  // Errors of other contexts do not go to the "Errors" file.
  TestContext other;
  // The hooks are set for the whole process, so a mail sent for this context would show in seen_
  // too.
  std::ostringstream otherConsole;
  other.ts().outputStreamBuffer->SetTarget(otherConsole);
  other.config().configurationMode = "";
  RaisePlainError(other.ts(), "Worker error", "w.cc", 1);
  ReportError(other.ts());
  EXPECT_FALSE(other.ts().errorFlag);
  EXPECT_EQ(std::string::npos, ErrorsFile().find("Worker error"));
  // Only the start is compared; what follows the message is left open.
  EXPECT_EQ(0u, otherConsole.str().find("Worker error\n"));
  EXPECT_EQ(1u, seen_.mails.size());  // no action
}

TEST_F(ReportErrorTest, FailingTaskLogDoesNotStopTheReport) {
  seen_.failTaskLog = true;
  Raise("Real failure", 8);
  ReportError(context_.ts());
  EXPECT_FALSE(context_.ts().errorFlag);
  EXPECT_EQ("Real failure\n" + Trace(8) + "\n", ErrorsFile());
  EXPECT_EQ("Real failure\n" + Trace(8) + "\n", console_.str());
}

TEST(PlatformDescription, ShowsSystemDetailsOnlyWhenAsked) {
  TestContext context;
  context.config().show_full_operating_system_details_in_errors = false;
  EXPECT_EQ("UNIX/Other", PlatformDescription(context.ts()).str());
  context.config().show_full_operating_system_details_in_errors = true;
  std::string description = PlatformDescription(context.ts()).str();
  struct utsname names;
  ASSERT_EQ(0, uname(&names));
  // Only the system name and the closing parenthesis are checked, because the rest depends on the
  // machine. On Linux the text starts with "UNIX/Other (Linux ".
  EXPECT_EQ(0u, description.find(std::string("UNIX/Other (") + names.sysname + " "));
  EXPECT_EQ(')', description.back());
  EXPECT_EQ("6.3.11", VersionNumber(context.ts()).str());
}
