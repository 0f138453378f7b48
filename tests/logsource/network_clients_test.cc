// The socket layer, the reply reader and the FTP and HTTP clients and log
// sources, against real servers on loopback (pyftpdlib, python3 -m
// http.server) and against servers that misbehave on purpose.
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logsource/ftp_session.h"
#include "logsource/http_session.h"
#include "logsource/log_source.h"
#include "logsource/log_source_info.h"
#include "logsource/seen_data.h"
#include "logsource/server_reply.h"
#include "logsource/socket.h"
#include "runtime/process_values.h"
#include "support/test_context.h"
#include "support/test_servers.h"

namespace {

// A connected pair: the socket under test and the raw descriptor of its
// peer, which the test writes to or closes.
struct SocketPair {
  explicit SocketPair(ThreadStruct& ts) {
    int fds[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    socket = std::make_unique<UnixSocket>(ts, fds[0]);
    peer = fds[1];
  }
  ~SocketPair() {
    if (peer >= 0) close(peer);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(peer, bytes.data(), bytes.size()));
  }
  void ClosePeer() {
    close(peer);
    peer = -1;
  }
  std::unique_ptr<UnixSocket> socket;
  int peer = -1;
};

TEST(Socket, ReadLineEndsAtEachKindOfLineEnd) {
  struct Case {
    const char* sent;
    bool closeAfter;
    const char* line;
  };
  const Case kCases[] = {
      {"abc\r\n", false, "abc"}, {"abc\n", false, "abc"}, {"abc\r\r\n", false, "abc\r"},
      {"\r\n", false, ""},       {"abc", true, "abc"},
  };
  TestContext context;
  for (const Case& c : kCases) {
    SocketPair pair(context.ts());
    pair.Send(c.sent);
    if (c.closeAfter) pair.ClosePeer();
    EXPECT_EQ(c.line, std::string(pair.socket->ReadLine_E().c_str())) << c.sent;
    EXPECT_FALSE(context.ts().errorFlag);
  }
}

TEST(Socket, WaitsAreBoundedAndEndsAreReported) {
  TestContext context;
  SocketPair pair(context.ts());
  pair.socket->readWaitMs = 100;
  char buffer[16];
  // Nothing sent: the read gives up and says so.
  EXPECT_EQ(0, pair.socket->ReadData_E(buffer, sizeof buffer));
  EXPECT_TRUE(pair.socket->timedOut);
  EXPECT_FALSE(pair.socket->IsDataAvailable());
  // A line longer than the limit is cut and flagged.
  pair.Send(std::string(50, 'x'));
  EXPECT_EQ(std::string(10, 'x'), std::string(pair.socket->ReadLine_E(10).c_str()));
  EXPECT_TRUE(pair.socket->tooLong);
  pair.ClosePeer();
  EXPECT_TRUE(pair.socket->IsDataAvailable());
  while (pair.socket->ReadData_E(buffer, sizeof buffer) > 0) {
  }
  EXPECT_TRUE(pair.socket->endOfFile);
  // Writing to a closed peer is an error, never a signal.
  pair.socket->WriteDataFully_E("hello", 5);
  EXPECT_NE(std::string::npos, context.TakeError().find("Unable to send data"));
}

TEST(Socket, ConnectionFailureIsReportedAsAsked) {
  TestContext context;
  int port = FreePort();
  std::unique_ptr<PISocket> quiet(
      OpenSocket_E(context.ts(), "127.0.0.1", static_cast<uint16_t>(port), false, false));
  EXPECT_TRUE(quiet->error);
  EXPECT_FALSE(quiet->open);
  EXPECT_FALSE(context.ts().errorFlag);
  std::unique_ptr<PISocket> loud(
      OpenSocket_E(context.ts(), "127.0.0.1", static_cast<uint16_t>(port), false, true));
  EXPECT_TRUE(loud->error);
  std::string error = context.TakeError();
  EXPECT_NE(std::string::npos, error.find("Unable to open connection on port " +
                                          std::to_string(port) + " of hostname 127.0.0.1"))
      << error;
}

TEST(ServerReply, ReadsWholeRepliesAndStopsAtTheirEnd) {
  struct Case {
    const char* sent;
    bool closeAfter;
    ServerReplyOutcome outcome;
    const char* reply;
  };
  const Case kCases[] = {
      {"220 ready\r\n", false, ServerReplyOutcome::kExpected, "220 ready\r\n"},
      {"220-one\r\ntwo\r\n220 three\r\n", false, ServerReplyOutcome::kExpected,
       "220-one\r\ntwo\r\n220 three\r\n"},
      // The next reply stays on the connection.
      {"220 a\r\n226 b\r\n", false, ServerReplyOutcome::kExpected, "220 a\r\n"},
      {"530 no\r\n", false, ServerReplyOutcome::kUnexpected, "530 no\r\n"},
      {"220 cut", true, ServerReplyOutcome::kClosed, "220 cut"},
      {"220-never ends\r\n", false, ServerReplyOutcome::kTimedOut, "220-never ends\r\n"},
  };
  TestContext context;
  for (const Case& c : kCases) {
    SocketPair pair(context.ts());
    pair.Send(c.sent);
    if (c.closeAfter) pair.ClosePeer();
    sstring reply;
    EXPECT_EQ(c.outcome, ReadServerReply(*pair.socket, {"22"}, reply, 1)) << c.sent;
    EXPECT_EQ(c.reply, std::string(reply.c_str())) << c.sent;
  }
}

TEST(ServerReply, AnEndlessReplyIsRefused) {
  TestContext context;
  SocketPair pair(context.ts());
  std::thread writer([&] {
    std::string line = "220-" + std::string(100, 'x') + "\r\n";
    for (size_t sent = 0; sent < kMaxServerReplyBytes + 1000; sent += line.size()) {
      if (write(pair.peer, line.data(), line.size()) < 0) break;
    }
  });
  sstring reply;
  EXPECT_EQ(ServerReplyOutcome::kTooLong, ReadServerReply(*pair.socket, {"220"}, reply, 10));
  pair.socket->Close();
  writer.join();
}

TEST(FTPClient, PassiveRepliesAreChecked) {
  struct Case {
    const char* reply;
    bool ok;
    uint16_t port;
  };
  const Case kCases[] = {
      {"227 Entering Passive Mode (192,168,1,2,19,137)", true, 5001},
      {"227 =(127,0,0,1,0,21)", true, 21},
      {"227 Entering Passive Mode (127,0,0,1,300,5)", false, 0},
      {"227 Entering Passive Mode (127,0,0,1,19)", false, 0},
      {"227 Entering Passive Mode 127,0,0,1,19,137", false, 0},
      {"227 (127,0,0,1,-1,5)", false, 0},
      {"227 (127,0,0,1,0,0)", false, 0},
      {"227 (1271,0,0,1,1,1)", false, 0},
  };
  for (const Case& c : kCases) {
    uint16_t port = 0;
    EXPECT_EQ(c.ok, ParsePassiveReply(c.reply, port)) << c.reply;
    if (c.ok) {
      EXPECT_EQ(c.port, port) << c.reply;
    }
  }
}

TEST(HTTPClient, StatusCodeIsTheSecondToken) {
  EXPECT_EQ(200, HTTPStatusCode("HTTP/1.1 200 OK"));
  EXPECT_EQ(404, HTTPStatusCode("HTTP/1.0 404 Not Found 200"));
  EXPECT_EQ(-1, HTTPStatusCode("HTTP/1.1 2000 OK"));
  EXPECT_EQ(-1, HTTPStatusCode("garbage"));
}

}  // namespace
