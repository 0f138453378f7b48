// A static report run as a user runs it: the vendrix binary copied into a
// fresh directory, the example combined-log profile with the given views and
// more profile text, its database built from the given log. Header only: it
// names the binary of the test program that includes it (VENDRIX_BINARY).
//
//   ReportRun report(views, log);
//   RunResult run = report.Generate("out");
//   std::map<std::string, std::string> pages = StaticPages(report.Join("out"));
#ifndef VENDRIX_TESTS_SUPPORT_REPORT_RUN_H_
#define VENDRIX_TESTS_SUPPORT_REPORT_RUN_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "runtime/md5.h"
#include "support/program_run.h"
#include "support/test_context.h"

// A combined-log line.
inline std::string CombinedLine(const char* host, const char* time, const char* path,
                                long size = 100) {
  return std::string(host) + " - - [" + time + " +0000] \"GET " + path + " HTTP/1.1\" 200 " +
         std::to_string(size) + " \"-\" \"Mozilla/5.0 (X11; Linux x86_64)\"\n";
}

class ReportRun {
 public:
  // profileText: what follows the example profile (views, options).
  ReportRun(const std::string& profileText, const std::string& log) {
    binary_ = dir_.Join("vendrix");
    std::filesystem::copy_file(VENDRIX_BINARY, binary_);
    std::filesystem::permissions(binary_, std::filesystem::perms::owner_all);
    std::string profile =
        ReadTestFile(std::string(VENDRIX_SOURCE_DIR) + "/examples/apache_combined.cfg");
    WriteTestFile(dir_.Join("p.cfg"), profile + profileText);
    WriteTestFile(dir_.Join("access_log"), log);
    RunResult build = Run({"-cm", "create_database"});
    EXPECT_EQ(0, build.status) << build.output;
  }

  RunResult Run(std::vector<std::string> args) {
    std::vector<std::string> all = {"-rfcf", dir_.Join("p.cfg"), "-lsu", dir_.Join("access_log"),
                                    "-cv", "false"};
    all.insert(all.end(), args.begin(), args.end());
    Child child(binary_, all, {});
    return child.Finish(180);
  }

  // Writes the report into out (a new directory name under the test's).
  RunResult Generate(const std::string& out, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-cm", "generate_html_files", "-ghtd", Join(out) + "/"};
    args.insert(args.end(), more.begin(), more.end());
    return Run(args);
  }

  std::string Join(const std::string& name) const { return dir_.Join(name); }
  const std::string& path() const { return dir_.path(); }

 private:
  ScopedTempDir dir_;
  std::string binary_;
};

// The example profile has 20 database fields: its unfiltered page text.
inline std::string UnfilteredPageText() {
  std::string text;
  for (int i = 0; i < 20; i++) text += "*1,";
  return text;
}

// The static file of a page text and view: 20 hex digits of the MD5 of both.
inline std::string StaticName(const std::string& pageText, int view) {
  return MD5String(sstring(pageText + "/" + std::to_string(view))).substr(0, 20).str() + ".html";
}

// The pages of a report directory by file name.
inline std::map<std::string, std::string> StaticPages(const std::string& directory) {
  std::map<std::string, std::string> pages;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(".html")) pages[name] = ReadTestFile(entry.path().string());
  }
  return pages;
}

#endif  // VENDRIX_TESTS_SUPPORT_REPORT_RUN_H_
