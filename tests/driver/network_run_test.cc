// The program run as a user runs it, reading its log from FTP and HTTP
// servers, looking host names up in DNS and mailing the result of its
// action, each server real and started on loopback by the test.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/program_run.h"
#include "support/test_context.h"
#include "support/test_servers.h"

namespace {

namespace fs = std::filesystem;

const std::string kProfile = std::string(VENDRIX_SOURCE_DIR) + "/examples/apache_combined.cfg";

// A copy of the program in a fresh directory, its data directory beside it.
class NetworkInstallation {
 public:
  NetworkInstallation() {
    binary_ = dir.Join("vendrix");
    fs::copy_file(VENDRIX_BINARY, binary_);
    fs::permissions(binary_, fs::perms::owner_all);
  }
  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-rfcf", kProfile});
    Child child(binary_, args, {});
    return child.Finish();
  }
  std::string Database(const std::string& name) { return dir.Join("db-" + name); }
  // The files of a database with their sizes and times; the ".new" files a
  // failed run leaves are not part of the database (the next run deletes
  // them).
  std::string DatabaseFiles(const std::string& name) {
    std::string listing;
    if (!fs::exists(Database(name))) return listing;
    for (const auto& entry : fs::recursive_directory_iterator(Database(name))) {
      if (!entry.is_regular_file() || entry.path().extension() == ".new") continue;
      listing += entry.path().string() + " " + std::to_string(entry.file_size()) + " " +
                 std::to_string(fs::last_write_time(entry).time_since_epoch().count()) + "\n";
    }
    return listing;
  }
  // Builds (or updates) database name from source; the get_hits answer.
  RunResult Build(const std::string& name, const std::string& source,
                  const char* action = "create_database", std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-lsu", source, "-dd", Database(name), "-cm", action};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }
  std::string Totals(const std::string& name) {
    RunResult r = Run({"-dd", Database(name), "-gh", "true"});
    EXPECT_EQ(0, r.status) << r.output;
    return r.output;
  }

  ScopedTempDir dir;

 private:
  std::string binary_;
};

std::string GenerateLog(int lines, const char* day) {
  std::string tool = VENDRIX_BINARY;
  tool = tool.substr(0, tool.rfind('/') + 1) + "make_combined_log";
  std::string command = tool + " " + std::to_string(lines) + " 1 " + day;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[65536];
  size_t n;
  while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  EXPECT_TRUE(pipe && pclose(pipe) == 0) << command;
  return out;
}

void WriteGzip(const std::string& path, const std::string& content) {
  gzFile file = gzopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, file);
  ASSERT_EQ(static_cast<int>(content.size()),
            gzwrite(file, content.data(), static_cast<unsigned>(content.size())));
  ASSERT_EQ(Z_OK, gzclose(file));
}

TEST(NetworkRun, FTPAndHTTPSourcesGiveTheTotalsOfTheLocalFiles) {
  NetworkInstallation install;
  std::string logs = install.dir.Join("root/logs");
  fs::create_directories(logs);
  std::string first = GenerateLog(1500, "2026-03-02");
  std::string second = GenerateLog(1200, "2026-03-05");
  WriteGzip(logs + "/access1.log.gz", first);
  WriteGzip(logs + "/access2.log.gz", second);
  WriteTestFile(install.dir.Join("root/access_log"), first + second);

  RunResult local = install.Build("local", logs + "/access*.gz");
  ASSERT_EQ(0, local.status) << local.output;
  std::string expected = install.Totals("local");
  ASSERT_NE(std::string::npos, expected.find("2700")) << expected;

  TestServer ftp;
  ASSERT_TRUE(StartFTPServer(ftp, install.dir.Join("root"), "alice", "pw"));
  std::string ftpURL = "ftp://alice:pw@127.0.0.1:" + std::to_string(ftp.port()) +
                       "/logs/access*.gz";
  RunResult r = install.Build("ftp", ftpURL);
  ASSERT_EQ(0, r.status) << r.output;
  EXPECT_EQ(expected, install.Totals("ftp"));

  TestServer http;
  ASSERT_TRUE(StartHTTPServer(http, install.dir.Join("root")));
  std::string httpURL = "http://127.0.0.1:" + std::to_string(http.port()) + "/access_log";
  r = install.Build("http", httpURL);
  ASSERT_EQ(0, r.status) << r.output;
  EXPECT_EQ(expected, install.Totals("http"));

  // Updates read only what is new: nothing, then one more file or the
  // grown file.
  r = install.Build("ftp", ftpURL, "update_database");
  ASSERT_EQ(0, r.status) << r.output;
  EXPECT_EQ(expected, install.Totals("ftp"));
  std::string third = GenerateLog(300, "2026-03-08");
  WriteGzip(logs + "/access3.log.gz", third);
  WriteTestFile(install.dir.Join("root/access_log"), first + second + third);
  r = install.Build("local", logs + "/access*.gz", "update_database");
  ASSERT_EQ(0, r.status) << r.output;
  std::string grown = install.Totals("local");
  ASSERT_NE(expected, grown);
  r = install.Build("ftp", ftpURL, "update_database");
  ASSERT_EQ(0, r.status) << r.output;
  EXPECT_EQ(grown, install.Totals("ftp"));
  r = install.Build("http", httpURL, "update_database");
  ASSERT_EQ(0, r.status) << r.output;
  EXPECT_EQ(grown, install.Totals("http"));
  EXPECT_FALSE(fs::exists(install.dir.Join("VedEduvevuzAzav/TempLogs")) &&
               !fs::is_empty(install.dir.Join("VedEduvevuzAzav/TempLogs")));
}

TEST(NetworkRun, FailedDownloadsNameServerAndFileAndLeaveTheDatabase) {
  NetworkInstallation install;
  std::string logs = install.dir.Join("root/logs");
  fs::create_directories(logs);
  WriteTestFile(logs + "/access.log", GenerateLog(200, "2026-03-02"));
  TestServer ftp, http, cut, cutHTTP;
  ASSERT_TRUE(StartFTPServer(ftp, install.dir.Join("root"), "alice", "pw"));
  ASSERT_TRUE(StartHTTPServer(http, install.dir.Join("root")));
  ASSERT_TRUE(StartFaultyServer(cut, "ftp-cut"));
  ASSERT_TRUE(StartFaultyServer(cutHTTP, "http-cut"));
  std::string ftpServer = "127.0.0.1:" + std::to_string(ftp.port());
  std::string httpServer = "127.0.0.1:" + std::to_string(http.port());
  std::string cutServer = "127.0.0.1:" + std::to_string(cut.port());
  std::string cutHTTPServer = "127.0.0.1:" + std::to_string(cutHTTP.port());

  RunResult r = install.Build("db", "ftp://alice:pw@" + ftpServer + "/logs/access.log");
  ASSERT_EQ(0, r.status) << r.output;
  std::string totals = install.Totals("db");
  std::string files = install.DatabaseFiles("db");

  struct Case {
    std::string source;
    std::string file;
    std::string server;
  };
  const Case kCases[] = {
      {"ftp://alice:pw@" + ftpServer + "/logs/missing.log", "missing.log", ftpServer},
      {"ftp://alice:wrong@" + ftpServer + "/logs/access.log", "logs/access.log", ftpServer},
      {"ftp://u:p@" + cutServer + "/logs/access.log", "logs/access.log", cutServer},
      {"http://" + httpServer + "/logs/missing.log", "/logs/missing.log", httpServer},
      {"http://" + cutHTTPServer + "/logs/access.log", "/logs/access.log", cutHTTPServer},
  };
  for (const Case& c : kCases) {
    r = install.Build("db", c.source, "update_database");
    EXPECT_EQ(255, r.status) << c.source << "\n" << r.output;
    EXPECT_NE(std::string::npos, r.output.find(c.server)) << c.source << "\n" << r.output;
    EXPECT_NE(std::string::npos, r.output.find(c.file)) << c.source << "\n" << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("pw@")) << r.output;
    EXPECT_TRUE(files == install.DatabaseFiles("db")) << c.source << ": the database changed";
  }
  EXPECT_EQ(totals, install.Totals("db"));
  // A build from a source that fails says the same.
  r = install.Build("other", kCases[2].source);
  EXPECT_EQ(255, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find(kCases[2].server)) << r.output;
}

// Host names of the log's IP numbers: one combined-log line per address.
std::string HostLines(int first, int count) {
  std::string log;
  for (int i = first; i < first + count; i++) {
    log += "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) +
           " - - [02/Mar/2026:10:00:00 +0000] \"GET /p.html HTTP/1.1\" 200 100 \"-\" \"agent\"\n";
  }
  return log;
}

// The lines of a hierarchy listing without the item numbers, sorted: with
// live look-ups the answers can come back in any order, and an item is
// numbered when its entry goes on, so only the items and their places in the
// hierarchy are the same from run to run.
std::vector<std::string> ItemsWithoutNumbers(const std::string& listing) {
  std::string bare = std::regex_replace(listing, std::regex(" \\([0-9]+\\)"), "");
  std::vector<std::string> lines;
  std::string header;
  size_t start = 0;
  while (start < bare.size()) {
    size_t end = bare.find('\n', start);
    if (end == std::string::npos) end = bare.size();
    std::string line = bare.substr(start, end - start);
    start = end + 1;
    // An indented line is an item of the listing above it.
    bool item = !line.empty() && line[0] == ' ';
    if (!item) header = line;
    lines.push_back(item ? header + line : line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(NetworkRun, LookedUpHostNamesSurviveAStoppedDNSServer) {
  NetworkInstallation install;
  std::string log = HostLines(1, 40) + HostLines(1, 40);
  WriteTestFile(install.dir.Join("access_log"), log);
  std::vector<std::pair<std::string, std::string>> hosts;
  // The host field keeps two levels of a name: ".siteN.test" shows that
  // address N got its own name.
  for (int i = 1; i <= 40; i += 2) {
    hosts.push_back({"10.0.0." + std::to_string(i), "www.site" + std::to_string(i) + ".test"});
  }
  TestServer dns;
  ASSERT_TRUE(StartDNSServer(dns, install.dir.path(), hosts));
  std::vector<std::string> lookups = {"-luin", "true", "-ds",
                                      "127.0.0.1:" + std::to_string(dns.port())};
  // On one thread; on the pipeline; and on the pipeline with the filters
  // after the look-ups and a pool of a few entries, where entries held for
  // their names keep blocks from bringing all their entries back.
  const std::pair<const char*, std::vector<std::string>> kRoads[] = {
      {"false", {"-mlr", "false"}},
      {"true", {"-mlr", "true"}},
      {"before", {"-mlr", "true", "-lpt", "2", "-leps", "20", "-luinbf", "true"}},
  };
  for (const auto& [threads, options] : kRoads) {
    std::vector<std::string> extra = lookups;
    extra.insert(extra.end(), options.begin(), options.end());
    RunResult r = install.Build(threads, install.dir.Join("access_log"), "create_database", extra);
    ASSERT_EQ(0, r.status) << r.output;
    RunResult items = install.Run({"-dd", install.Database(threads), "-ps", "true", "hostname"});
    ASSERT_EQ(0, items.status) << items.output;
    for (int i = 1; i <= 40; i++) {
      std::string name = "\".site" + std::to_string(i) + ".test\"";
      EXPECT_EQ(i % 2 == 1, items.output.find(name) != std::string::npos)
          << threads << " " << name << items.output;
    }
    // The addresses without a name stay numbers.
    EXPECT_NE(std::string::npos, items.output.find("\"10.0.\"")) << items.output;
  }
  EXPECT_TRUE(fs::exists(install.dir.Join("VedEduvevuzAzav/IPNumberCache")));

  dns.Stop();
  RunResult r = install.Build("cached", install.dir.Join("access_log"), "create_database",
                              lookups);
  ASSERT_EQ(0, r.status) << r.output;
  RunResult items = install.Run({"-dd", install.Database("cached"), "-ps", "true", "hostname"});
  RunResult first = install.Run({"-dd", install.Database("false"), "-ps", "true", "hostname"});
  ASSERT_EQ(0, items.status) << items.output;
  EXPECT_EQ(ItemsWithoutNumbers(first.output), ItemsWithoutNumbers(items.output));
}

TEST(NetworkRun, ActionsMailTheirResultOnceAndReportADeadServer) {
  NetworkInstallation install;
  WriteTestFile(install.dir.Join("access_log"), GenerateLog(100, "2026-03-02"));
  std::string mails = install.dir.Join("mails");
  fs::create_directories(mails);
  TestServer smtp;
  ASSERT_TRUE(StartSMTPRecorder(smtp, mails));
  std::vector<std::string> mail = {"-aea", "admin@example.test, ops@example.test",
                                   "-ra",  "vendrix@example.test",
                                   "-ssh", "127.0.0.1:" + std::to_string(smtp.port())};
  RunResult r = install.Build("db", install.dir.Join("access_log"), "create_database", mail);
  ASSERT_EQ(0, r.status) << r.output;
  auto failedStart = std::chrono::steady_clock::now();
  r = install.Build("db", install.dir.Join("missing_log"), "update_database", mail);
  auto failedRun = std::chrono::steady_clock::now() - failedStart;
  ASSERT_EQ(255, r.status) << r.output;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(fs::exists(mails + "/1.eml"));
  ASSERT_TRUE(fs::exists(mails + "/2.eml"));
  EXPECT_FALSE(fs::exists(mails + "/3.eml"));
  std::string result = ReadTestFile(mails + "/1.eml");
  EXPECT_NE(std::string::npos,
            result.find("X-Envelope: vendrix@example.test -> admin@example.test,ops@example.test"))
      << result;
  EXPECT_NE(std::string::npos, result.find("Build database for apache_combined")) << result;
  std::string failure = ReadTestFile(mails + "/2.eml");
  EXPECT_NE(std::string::npos, failure.find("ERROR: Update database")) << failure;
  EXPECT_NE(std::string::npos, failure.find("missing_log")) << failure;

  smtp.Stop();
  auto start = std::chrono::steady_clock::now();
  r = install.Build("db", install.dir.Join("access_log"), "update_database", mail);
  // A dead server refuses the connection at once: the run may take as long as
  // the failed run above (which mailed its error), but never the 30 s connect
  // bound or the 60 s reply wait on top of it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, failedRun + std::chrono::seconds(25));
  EXPECT_EQ(255, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Unable to connect to the SMTP server 127.0.0.1:"))
      << r.output;
}

}  // namespace
