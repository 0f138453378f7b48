// FTP and HTTP log sources against real servers on loopback, and the errors
// they give when a server misbehaves: every failure names the server and the
// file and ends the read, never passing for the end of the data.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logsource/log_source.h"
#include "logsource/log_source_info.h"
#include "logsource/seen_data.h"
#include "logsource/socket.h"
#include "logsource/log_source_test_util.h"
#include "runtime/process_values.h"
#include "support/test_context.h"
#include "support/test_servers.h"

namespace {

namespace fs = std::filesystem;

std::string Lines(const char* prefix, int count) {
  std::string text;
  for (int i = 0; i < count; i++)
    text += std::string(prefix) + " line " + std::to_string(i) + "\n";
  return text;
}

// A data directory (for TempLogs) and a served directory.
class NetworkSourceTest : public ::testing::Test {
 protected:
  NetworkSourceTest() {
    SetVedEduvevuzAzavDirectory(sstring(dir.Join("data/")));
    fs::create_directories(dir.Join("data"));
    fs::create_directories(dir.Join("root/logs"));
  }
  ~NetworkSourceTest() override { socketReadWaitMs.store(10000); }

  // Reads the configured sources to their end; error gets the message.
  std::string Read(const std::string& sources, std::string& error, bool update = false) {
    ThreadStruct& ts = context.ts();
    ReadLogSourcesFromText_E(ts, sstring(sources), kConfigCommandLine);
    std::string data;
    if (!ts.errorFlag) {
      LogSource* source = GetLogSource_E(ts, update);
      if (source) {
        source->Open_E();
        std::string buffer(65537, '\0');
        while (!ts.errorFlag) {
          uint64_t n = source->Read_E(buffer.data(), 65536);
          if (n == 0) break;
          data.append(buffer.data(), n);
        }
        bool failed = ts.errorFlag;
        error = context.TakeError();
        source->Close_E();
        delete source;
        if (!failed) RebuildSeenInfo_E(ts);
      }
    }
    if (ts.errorFlag) error = context.TakeError();
    return data;
  }

  std::vector<std::string> TempLogs() {
    std::vector<std::string> names;
    if (!fs::exists(dir.Join("data/TempLogs"))) return names;
    for (const auto& entry : fs::directory_iterator(dir.Join("data/TempLogs"))) {
      names.push_back(entry.path().filename());
    }
    return names;
  }

  ScopedTempDir dir;
  TestContext context;
};

TEST_F(NetworkSourceTest, FTPDeliversEveryMatchingFileAndDownloadsCompressedOnes) {
  std::string a = Lines("a", 3000);
  std::string b = Lines("b", 50);
  WriteTestFile(dir.Join("root/logs/access1.log"), a);
  WriteGzipFile(dir.Join("root/logs/access2.log.GZ"), b);
  WriteBzip2File(dir.Join("root/logs/access3.log.bz2"), "no final line end");
  WriteTestFile(dir.Join("root/logs/other.log"), "not matched\n");
  TestServer ftp;
  ASSERT_TRUE(StartFTPServer(ftp, dir.Join("root"), "alice", "s3cret"));
  std::string url = "ftp://alice:s3cret@127.0.0.1:" + std::to_string(ftp.port()) + "/logs/access*";
  std::string error;
  std::string data = Read(url, error);
  ASSERT_EQ("", error);
  EXPECT_EQ(SortedLines(a + b + "no final line end\n"), SortedLines(data));
  EXPECT_TRUE(TempLogs().empty()) << "local copies are removed";

  // The same files again, as an update: nothing is new.
  data = Read(url, error, true);
  EXPECT_EQ("", error);
  EXPECT_EQ("", data);
}

TEST_F(NetworkSourceTest, FTPFailuresNameTheServerAndTheFile) {
  WriteTestFile(dir.Join("root/logs/access.log"), Lines("a", 10));
  TestServer ftp;
  ASSERT_TRUE(StartFTPServer(ftp, dir.Join("root"), "alice", "s3cret"));
  std::string server = "127.0.0.1:" + std::to_string(ftp.port());
  struct Case {
    std::string url;
    std::vector<std::string> expected;
  };
  const Case kCases[] = {
      {"ftp://alice:wrong@" + server + "/logs/access.log", {server, "logs/access.log", "530"}},
      {"ftp://alice:s3cret@" + server + "/logs/missing*.log",
       {"logs on FTP server " + server, "missing*.log"}},
      {"ftp://alice:s3cret@" + server + "/nowhere/access.log", {server, "nowhere", "550"}},
  };
  for (const Case& c : kCases) {
    std::string error;
    Read(c.url, error);
    for (const std::string& part : c.expected) {
      EXPECT_NE(std::string::npos, error.find(part)) << c.url << "\n" << error;
    }
    EXPECT_EQ(std::string::npos, error.find("s3cret")) << error;
  }
}

TEST_F(NetworkSourceTest, HTTPDeliversTheFileAndChecksItIsThere) {
  std::string a = Lines("a", 5000);
  WriteTestFile(dir.Join("root/access_log"), a);
  WriteZipFile(dir.Join("root/logs.zip"), {{"one", "first\n"}, {"two", "second"}});
  TestServer http;
  ASSERT_TRUE(StartHTTPServer(http, dir.Join("root")));
  std::string server = "127.0.0.1:" + std::to_string(http.port());
  std::string error;
  EXPECT_EQ(a, Read("http://" + server + "/access_log", error));
  EXPECT_EQ("", error);
  EXPECT_EQ("first\nsecond\n", Read("http://" + server + "/logs.zip", error));
  EXPECT_EQ("", error);
  EXPECT_TRUE(TempLogs().empty());
  Read("http://" + server + "/missing_log", error);
  EXPECT_NE(std::string::npos, error.find("No such file /missing_log on HTTP server " + server))
      << error;
}

TEST_F(NetworkSourceTest, MisbehavingHTTPServersGiveErrors) {
  socketReadWaitMs.store(1000);
  struct Case {
    const char* mode;
    const char* expected;
  };
  const Case kCases[] = {
      {"http-404", "No such file /log on HTTP server"},
      {"http-status-in-text", "No such file /log on HTTP server"},
      {"http-no-length", "no Content-Length"},
      {"http-bad-length", "invalid Content-Length"},
      {"http-cut", "the connection ended after 2"},
      {"http-stall", "sent nothing for 1 seconds after 200 of 100000 bytes"},
      {"http-endless-header", "a response header longer than"},
  };
  for (const Case& c : kCases) {
    TestServer server;
    ASSERT_TRUE(StartFaultyServer(server, c.mode));
    std::string name = "127.0.0.1:" + std::to_string(server.port());
    std::string error;
    Read("http://" + name + "/log", error);
    EXPECT_NE(std::string::npos, error.find(c.expected)) << c.mode << "\n" << error;
    EXPECT_NE(std::string::npos, error.find(name)) << c.mode << "\n" << error;
  }
}

TEST_F(NetworkSourceTest, MisbehavingFTPServersGiveErrors) {
  socketReadWaitMs.store(1000);
  struct Case {
    const char* mode;
    const char* expected;
  };
  const Case kCases[] = {
      {"ftp-cut", "426 Connection closed"},
      {"ftp-stall", "sent no data for 1 seconds"},
      {"ftp-bad-pasv", "invalid passive mode reply: 227 Entering Passive Mode (127,0,0,1,300,"},
      {"ftp-endless-reply", "a reply longer than"},
  };
  for (const Case& c : kCases) {
    TestServer server;
    ASSERT_TRUE(StartFaultyServer(server, c.mode));
    std::string name = "127.0.0.1:" + std::to_string(server.port());
    std::string error;
    Read("ftp://u:p@" + name + "/logs/access.log", error);
    EXPECT_NE(std::string::npos, error.find(c.expected)) << c.mode << "\n" << error;
    EXPECT_NE(std::string::npos, error.find("FTP server " + name)) << c.mode << "\n" << error;
    EXPECT_NE(std::string::npos, error.find("logs/access.log")) << c.mode << "\n" << error;
  }
}

}  // namespace
