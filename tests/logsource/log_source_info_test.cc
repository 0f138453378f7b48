// The text of log_source_url: reading it into configured sources, writing it
// back, and the factory's reading of local paths.
#include "logsource/log_source_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "runtime/config_struct.h"
#include "logsource/grep_log_source.h"
#include "logsource/log_source_test_util.h"
#include "support/test_context.h"

namespace {

// A configuration type whose text is taken over; the types tried in EveryLineIsOneSourceInOrder
// leave the sources alone.
constexpr ConfigurationType kFromProfile = kConfigIncludedProfile;

// Puts all compared members into one string, so a single comparison covers them and a failure
// shows the whole source. Flags come last, in the fixed order R, X, E.
std::string Describe(const LogSourceInfo& info) {
  return std::string(info.type.c_str()) + "|" + info.pathname.c_str() + "|" +
         info.hostname.c_str() + "|" + info.username.c_str() + "|" + info.password.c_str() + "|" +
         info.command.c_str() + "|" + (info.recurse ? "R" : "") + (info.regexp ? "X" : "") +
         (info.expanded ? "E" : "");
}

TEST(LogSourceText, LinesBecomeSources) {
  struct Case {
    std::string line;
    std::string source;   // type|pathname|hostname|username|password|command|flags
    std::string written;  // the line written back
  };
  const Case kCases[] = {
      {"/var/log/access.log", "local|/var/log/access.log|||||", "/var/log/access.log"},
      {"/var/log,recurse/x,regexp", "local|/var/log/x|||||RX", "/var/log/x,regexp,recurse"},
      {",expanded/logs", "local|/logs|||||E", "/logs,expanded"},
      {"`zcat /logs/*.gz`", "command|||||zcat /logs/*.gz|", "`zcat /logs/*.gz`"},
      {"`", "command||||||", "``"},
      {"stdin", "stdin||||||", "stdin"},
      {"ftp://host.example/dir/access*.log", "ftp|dir/access*.log|host.example|ftp|zuvaziz@||",
       "ftp://host.example/dir/access*.log"},
      {"ftp://user:pa/ss@host.example", "ftp|logs/*|host.example|user|pa/ss||",
       "ftp://user:pa/ss@host.example/logs/*"},
      {"ftp://me@mail.example@host.example/x", "ftp|x|host.example|ftp|me@mail.example||",
       "ftp://ftp:me@mail.example@host.example/x"},
      {"ftp://h/a@b/c", "ftp|c|b|ftp|h/a||", "ftp://ftp:h/a@b/c"},
      {"http://host.example", "http|/logs/*|host.example|ftp|zuvaziz@||",
       "http://host.example/logs/*"},
      {"http://host.example:8080/a/b.log", "http|/a/b.log|host.example:8080|ftp|zuvaziz@||",
       "http://host.example:8080/a/b.log"},
  };
  for (const Case& c : kCases) {
    TestContext context;
    ThreadStruct& ts = context.ts();
    // The added carriage return and empty line must vanish: exactly one source is expected,
    // without "\r" in its last member.
    ReadLogSourcesFromText_E(ts, sstring(c.line + "\r\n\n"), kFromProfile);
    ASSERT_FALSE(ts.errorFlag) << c.line;
    ASSERT_EQ(context.config().logSources.size(), 1u) << c.line;
    EXPECT_EQ(Describe(*context.config().logSources[0]), c.source) << c.line;
    sstring written = LogSourcesAsString_E(ts);
    EXPECT_EQ(written, sstring(c.written)) << c.line;
    // What is written reads back to the same source.
    ReadLogSourcesFromText_E(ts, written, kFromProfile);
    EXPECT_EQ(Describe(*context.config().logSources[0]), c.source) << c.written;
  }
}

TEST(LogSourceText, EveryLineIsOneSourceInOrder) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  // The empty line yields no source and the carriage return after the command is dropped, so three
  // sources remain, written back with plain line feeds and none at the end.
  ReadLogSourcesFromText_E(ts, "/a\n\n`cmd`\r\nstdin", kFromProfile);
  ASSERT_EQ(context.config().logSources.size(), 3u);
  EXPECT_EQ(LogSourcesAsString_E(ts), "/a\n`cmd`\nstdin");
  // The option replaces the sources read before.
  ReadLogSourcesFromText_E(ts, "/b", kFromProfile);
  EXPECT_EQ(LogSourcesAsString_E(ts), "/b");
  // Texts of log-format descriptions, profile lists and the built-in
  // defaults leave the list alone.
  for (ConfigurationType type : {kConfigLogFormat, kConfigProfileList, kConfigBuiltInDefaults}) {
    ReadLogSourcesFromText_E(ts, "/c", type);
    EXPECT_EQ(LogSourcesAsString_E(ts), "/b");
  }
  // No usable line: one local source with an empty path.
  ReadLogSourcesFromText_E(ts, "\n\r\n", kFromProfile);
  // The list is not left empty, so code that takes the first source still finds one.
  ASSERT_EQ(context.config().logSources.size(), 1u);
  EXPECT_EQ(Describe(*context.config().logSources[0]), "local||||||");
}

TEST(LogSourceText, UnknownSchemeStopsTheReading) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  // Schemes are compared case-sensitively, so "FTP" is unknown. Reading ends at that line: "/a" is
  // already in the list and "/b" is not reached.
  ReadLogSourcesFromText_E(ts, "/a\nFTP://host/x\n/b", kFromProfile);
  DrainResult result;
  TakeErrorInto(context, result);
  EXPECT_EQ(result.error, "Unknown protocol in URL: {PARAM1}");
  EXPECT_EQ(result.param1, "FTP://host/x");
  ASSERT_EQ(context.config().logSources.size(), 1u);  // the source before it stays
  EXPECT_EQ(context.config().logSources[0]->pathname, "/a");
}

TEST(LogSourceText, ReplaceAllChangesEveryText) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ReadLogSourcesFromText_E(ts, "/logs/site1/*\n`cat /logs/site1/x`\nftp://site1:site1@h/site1",
                           kFromProfile);
  // The text is replaced in the path, the command, the user name and the password alike, and at
  // each place it occurs, as the ftp source shows with three of them.
  ReplaceAllInLogSources_E(ts, "site1", "site2");
  ASSERT_FALSE(ts.errorFlag);
  EXPECT_EQ(LogSourcesAsString_E(ts),
            "/logs/site2/*\n`cat /logs/site2/x`\nftp://site2:site2@h/site2");
}

TEST(LogSourceText, TreeEditorSetsMembers) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  LogSourceInfo info;
  info.password = "secret";
  // The type is set through its translated label, so the label has to exist before
  // SetTreeVariable_E can turn "Command" back into "command".
  SetLanguageModuleLocalVariable_E(ts, "LOG_SOURCE_TYPE_command", "Command");
  info.SetTreeVariable_E(ts, "type", "Command", 0);
  info.SetTreeVariable_E(ts, "command", "zcat x.gz", 0);
  // An empty password leaves the stored one in place, so "secret" is still there at the end.
  // Likewise an unknown type label, set last, keeps the type "command".
  info.SetTreeVariable_E(ts, "password", "", 0);
  info.SetTreeVariable_E(ts, "recurse", "true", 0);
  info.SetTreeVariable_E(ts, "type", "No such label", 0);
  EXPECT_EQ(Describe(info), "command||||secret|zcat x.gz|R");
  // The caller owns the clone, hence the unique_ptr.
  std::unique_ptr<LogSourceInfo> copy(info.Clone());
  EXPECT_EQ(Describe(*copy), Describe(info));
}

TEST(LogSourceFactory, SplitsALocalPathIntoDirectoryAndPattern) {
  ScopedTempDir dir;
  ASSERT_EQ(mkdir(dir.Join("logs").c_str(), 0755), 0);
  WriteTestFile(dir.Join("logs/a.log"), "a\n");
  struct Case {
    std::string path;
    std::string expression;
    std::string data;
  };
  // Wildcards turn into an anchored expression: "*.log" becomes "^.*\.log$", with the dot escaped.
  // A directory counts as "*". For an exact name the expression is just ".*", so it does not do
  // the selecting, yet only that file is read.
  const Case kCases[] = {
      {dir.Join("logs"), "^.*$", "a\n"},  // a directory gets its "/"
      {dir.Join("logs/"), "^.*$", "a\n"},
      {dir.Join("logs/*.log"), "^.*\\.log$", "a\n"},
      {dir.Join("logs/a.log"), ".*", "a\n"},  // one exact name
  };
  for (const Case& c : kCases) {
    TestContext context;
    ReadLogSourcesFromText_E(context.ts(), sstring(c.path), kFromProfile);
    LogSourceInfo& info = *context.config().logSources[0];
    std::unique_ptr<LogSource> source(info.GetLogSource_E(context.ts(), false));
    ASSERT_NE(source, nullptr) << c.path;
    // The cast holds because a local path gives a GrepLogSource; the expression is read before
    // draining.
    EXPECT_EQ(static_cast<GrepLogSource*>(source.get())->expression(), c.expression) << c.path;
    EXPECT_EQ(DrainSource(context, *source, 65536).data, c.data) << c.path;
  }
}

}  // namespace
