// Statements that reach outside the log: a command run per entry, and a filter
// server on loopback.
#include "filter/outside_statements.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filter/filter_test_util.h"
#include "runtime/output.h"
#include "runtime/process_values.h"
#include "runtime/thread_ostream.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

// Runs one statement on a fresh entry of line; the value of field read
// afterwards, or "error " and the error's text.
std::string RunOn(TestContext& c, LogFilter& filter, const char* line, const char* read) {
  ThreadStruct& ts = c.ts();
  LogEntry entry(ts, line);
  LogFilterResult r = filter.DoFilter_E(ts, entry, 0);
  if (ts.errorFlag) {
    RegisterError(ts);
    std::string message = ts.errorMessage.c_str();
    ResetErrorStream(ts);
    return "error " + message;
  }
  EXPECT_EQ(r, kFilterGoOn);
  return entry.GetFieldByLogFieldNum_E(ts, TestFieldNum(ts, read));
}

std::string RunStatement(TestContext& c, const FilterTexts& texts, const char* line,
                         const char* read) {
  std::unique_ptr<LogFilter> f(MakeFilter(texts));
  return RunOn(c, *f, line, read);
}

// Both statements read every field of the entry: five plain fields split
// from "PAGE HOST BYTES STATUS TEXT", so that no derived field joins them.
// Any recognition list a derivation reads would come from the data
// directory: a fresh one per test.
class OutsideTest : public ::testing::Test {
 protected:
  OutsideTest() {
    SetVedEduvevuzAzavDirectory(data.path() + "/");
    context = std::make_unique<TestContext>();
    DefineTestFields(context->ts(), {{"page", "flat", 1, 0},
                                     {"host", "flat", 2, 0},
                                     {"bytes", "flat", 3, 0},
                                     {"status", "flat", 4, 0},
                                     {"text", "flat", 5, 0}});
  }
  ~OutsideTest() override {
    context.reset();
    SetVedEduvevuzAzavDirectory("");
  }

  ScopedTempDir data;
  std::unique_ptr<TestContext> context;
};

TEST_F(OutsideTest, SetFieldFromCommandValuesReachTheCommandAsSingleArgumentsAndRunNothing) {
  TestContext& c = *context;
  ScopedTempDir dir;
  const std::string marker = dir.Join("ran");
  // Values with shell syntax in them (fields divided by tabs, so that they
  // may hold blanks): each must arrive as one argument, unchanged, and none
  // may run.
  c.config().log_field_separator = "\t";
  const std::string page = "/$(touch " + marker + ")`touch " + marker + "`'\"x\"'";
  const std::string host = "h; rm -rf x; touch " + marker;
  const std::string text = "a && touch " + marker + " | b > " + marker + " $HOME *";
  const std::string line = page + "\t" + host + "\t1\t200\t" + text;
  // The command prints how many arguments it got, then each between brackets.
  std::string got = RunStatement(
      c, Statement("set_field_from_command", "printf '%s:' \"$#\"; printf '[%s]'", "", "text"),
      line.c_str(), "text");
  EXPECT_EQ(got, "8:[page,host,bytes,status,text,visitor id,log filename][" + page + "][" + host +
                     "][1][200][" + text + "][(empty)][(empty)]");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(OutsideTest, SetFieldFromCommandFirstLineOfTheOutput) {
  TestContext& c = *context;
  struct Case {
    const char* command;
    std::string expected;
  };
  const Case kCases[] = {
      {"printf 'first\\r\\nsecond\\n'", "first"},
      {"printf 'no line end'", "no line end"},
      {"head -c 1500 /dev/zero | tr '\\0' a; echo", std::string(999, 'a')},
      // A field without a value is given as "(empty)".
      {"printf '%s' \"$7\" #", "(empty)"},
      // Output that does not end is read to its end; the first line counts.
      {"printf 'one\\n'; head -c 300000 /dev/zero #", "one"},
  };
  for (const Case& k : kCases) {
    EXPECT_EQ(RunStatement(c, Statement("set_field_from_command", k.command, "", "text"),
                           "/p h 1 200", "text"),
              k.expected)
        << k.command;
  }
}

TEST_F(OutsideTest, SetFieldFromCommandFailures) {
  TestContext& c = *context;
  struct Case {
    FilterTexts texts;
    const char* message;
  };
  const Case kCases[] = {
      {Statement("set_field_from_command", "true", "", "text"),
       "Unable to read data from output of script true"},
      {Statement("set_field_from_command", "echo partial; exit 3", "", "text"),
       "The filter command \"echo partial; exit 3\" failed (exit status 3)."},
      {Statement("set_field_from_command", "echo x", "", ""), "Unknown log field \"\" in filter"},
  };
  for (const Case& k : kCases) {
    std::string got = RunStatement(c, k.texts, "/p h 1 200 t", "text");
    EXPECT_EQ(got.rfind(std::string("error ") + k.message, 0), 0u) << got;
  }
}

// Only loopback addresses are asked, so that the test needs no network: the
// platform resolver names 127.0.0.1 from /etc/hosts.
TEST_F(OutsideTest, DnsLookupReplacesIPNumbersByNames) {
  TestContext& c = *context;
  struct Case {
    const char* host;
    bool neverLookUp;
    const char* expected;
  };
  const Case kCases[] = {
      {"127.0.0.1", false, "localhost"},
      {"127.0.0.1", true, "127.0.0.1"},
      {"localhost.example", false, "localhost.example"},  // not an IP number
      {"127.0.0.1.a", false, "127.0.0.1.a"},
  };
  for (const Case& k : kCases) {
    c.config().never_look_up_ip_numbers = k.neverLookUp;
    std::string line = std::string("/p ") + k.host + " 1 200 t";
    EXPECT_EQ(RunStatement(c, Statement("dns_lookup", "", "", "host"), line.c_str(), "host"),
              k.expected)
        << k.host;
  }
  c.config().never_look_up_ip_numbers = false;
  std::string got = RunStatement(c, Statement("dns_lookup", "", "", ""), "/p 127.0.0.1 1 200 t",
                                 "host");
  EXPECT_EQ(got.rfind("error Unknown log field", 0), 0u) << got;
}

// A filter server on a free loopback port. Each connection is served by
// answer(line) per line read; an empty answer sends nothing back, one that
// begins with "CLOSE:" closes the connection after the rest. Lines received
// are kept.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<std::string(const std::string&)> answer)
      : answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    EXPECT_EQ(listen(listener_, 8), 0);
    acceptor_ = std::thread([this] { Accept(); });
  }
  // Connections a client still holds are cut, so that no thread waits.
  ~LoopbackServer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    acceptor_.join();
    {
      std::lock_guard<std::mutex> hold(mutex_);
      for (int fd : open_) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : connections_) t.join();
  }

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }

 private:
  void Accept() {
    while (true) {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      {
        std::lock_guard<std::mutex> hold(mutex_);
        open_.push_back(fd);
      }
      connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }
  void Serve(int fd) {
    std::string pending;
    char buffer[4096];
    while (true) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      size_t end;
      bool closing = false;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        {
          std::lock_guard<std::mutex> hold(mutex_);
          lines_.push_back(line);
        }
        std::string reply = answer_(line);
        // "CLOSE:" sends what follows it, then closes the connection.
        if (reply.rfind("CLOSE:", 0) == 0) {
          send(fd, reply.data() + 6, reply.size() - 6, MSG_NOSIGNAL);
          closing = true;
          break;
        }
        // Sent in two pieces, so that the client must gather them.
        size_t half = reply.size() / 2;
        send(fd, reply.data(), half, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        send(fd, reply.data() + half, reply.size() - half, MSG_NOSIGNAL);
      }
      if (closing) break;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    open_.erase(std::find(open_.begin(), open_.end(), fd));
    close(fd);
  }

  std::function<std::string(const std::string&)> answer_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
  std::mutex mutex_;
  std::vector<std::string> lines_;  // mutex_
  std::vector<int> open_;           // mutex_
};

std::string Upper(std::string text) {
  for (char& ch : text) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  }
  return text;
}

// Answers a values line by upper-casing the text field's value (the fifth);
// names lines and the end line get no answer.
std::string UpperCaseText(const std::string& line) {
  if (line.rfind("page", 0) == 0 || line == "***END***") return "";
  size_t start = 0;
  for (int i = 0; i < 4; i++) start = line.find('|', start) + 1;
  size_t end = line.find('|', start);
  return line.substr(0, start) + Upper(line.substr(start, end - start)) + line.substr(end) +
         "\r\n";
}

TEST_F(OutsideTest, FilterServerLineProtocol) {
  TestContext& c = *context;
  ThreadStruct& ts = c.ts();
  LoopbackServer server(UpperCaseText);
  std::unique_ptr<LogFilter> f(
      MakeFilter(Statement("set_fields_from_tcpip_server", server.Address().c_str(), "|", "")));
  AddLogFilter(ts, new LogFilter(*f), false);  // the list CloseAllFilterSockets_E walks
  LogFilter& listed = *LogFilterList(ts, false)[0];

  EXPECT_EQ(RunOn(c, listed, "/p h 1 200 abc", "text"), "ABC");
  // A value holding the delimiter, and one line of 127 bytes: the server
  // sees a blank in place of the delimiter and one blank added at the end
  // (the last value, which it sends back as it came).
  const std::string others = "/p|h|1|200||(empty)|(empty)";  // the fields besides text
  std::string text(127 - others.size(), 'x');
  text.replace(3, 1, "|");
  std::string shouted = Upper(text);
  shouted[3] = ' ';
  EXPECT_EQ(RunOn(c, listed, ("/p h 1 200 " + text).c_str(), "text"), shouted);
  LogFilter::CloseAllFilterSockets_E(ts);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  // After the end of a read the connection stays: no new names line.
  EXPECT_EQ(RunOn(c, listed, "/p h 1 200 again", "text"), "AGAIN");
  LogFilter::CloseAllFilterSockets_E(ts);

  // The end line gets no answer: wait until the server has it.
  for (int i = 0; i < 2000 && server.Lines().size() < 6; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<std::string> lines = server.Lines();
  ASSERT_EQ(lines.size(), 6u);
  // Every log field, the two the profile always has included.
  EXPECT_EQ(lines[0], "page|host|bytes|status|text|visitor id|log filename");
  EXPECT_EQ(lines[1], "/p|h|1|200|abc|(empty)|(empty)");
  EXPECT_EQ(lines[2], "/p|h|1|200|xxx " + text.substr(4) + "|(empty)|(empty) ");
  EXPECT_EQ(lines[3], "***END***");
  EXPECT_EQ(lines[4], "/p|h|1|200|again|(empty)|(empty)");
  EXPECT_EQ(lines[5], "***END***");
}

TEST_F(OutsideTest, FilterServerRepliesAndTheirFaults) {
  TestContext& c = *context;
  filterServerReplyMilliseconds = 300;
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> answer;
    const char* read;
    std::string expected;  // the field's value, or the start of the error
  };
  const Case kCases[] = {
      {"fewer values", [](const std::string& l) { return l.rfind("page", 0) ? "/new|h2\n" : ""; },
       "host", "h2"},
      {"fewer values keep the rest",
       [](const std::string& l) { return l.rfind("page", 0) ? "/new|h2\n" : ""; }, "text", "t"},
      {"too many values",
       [](const std::string& l) { return l.rfind("page", 0) ? "a|b|c|d|e|f|g|h\n" : ""; }, "text",
       "error The filter server 127.0.0.1:"},
      {"never answers", [](const std::string&) { return std::string(); }, "text",
       "error The filter server 127.0.0.1:"},
      {"closes mid-reply",
       [](const std::string& l) { return l.rfind("page", 0) ? "CLOSE:/half|h" : ""; }, "text",
       "error The filter server 127.0.0.1:"},
      {"closes at once", [](const std::string& l) { return l.rfind("page", 0) ? "CLOSE:" : ""; },
       "text", "error The filter server 127.0.0.1:"},
  };
  for (const Case& k : kCases) {
    LoopbackServer server(k.answer);
    std::unique_ptr<LogFilter> f(
        MakeFilter(Statement("set_fields_from_tcpip_server", server.Address().c_str(), "|", "")));
    auto started = std::chrono::steady_clock::now();
    std::string got = RunOn(c, *f, "/p h 1 200 t", k.read);
    EXPECT_EQ(got.rfind(k.expected, 0), 0u) << k.name << ": " << got;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << k.name;
    if (std::string(k.name) == "never answers") {
      EXPECT_NE(got.find("no complete reply line within 0.3 seconds"), std::string::npos) << got;
    }
    if (std::string(k.name).rfind("closes", 0) == 0) {
      EXPECT_NE(got.find("closed the connection"), std::string::npos) << got;
    }
  }
  filterServerReplyMilliseconds = kFilterServerReplySeconds * 1000;
}

TEST_F(OutsideTest, FilterServerAddressAndDelimiterErrors) {
  TestContext& c = *context;
  int port;
  {
    // A port nobody listens on.
    LoopbackServer closed([](const std::string&) { return std::string(); });
    port = std::stoi(closed.Address().substr(10));
  }
  struct Case {
    std::string address;
    const char* delimiter;
    std::string message;
  };
  const Case kCases[] = {
      {"localhost", "|", "No colon (:) found in host:port value"},
      {"127.0.0.1:1", "", "You must specify a delimiter"},
      {"127.0.0.1:" + std::to_string(port), "|",
       "Unable to open connection on port " + std::to_string(port) + " of hostname 127.0.0.1"},
  };
  for (const Case& k : kCases) {
    std::string got = RunStatement(
        c, Statement("set_fields_from_tcpip_server", k.address.c_str(), k.delimiter, ""),
        "/p h 1 200 t", "text");
    EXPECT_EQ(got.rfind("error " + k.message, 0), 0u) << got;
  }
}

// Threads sharing one connection each get the reply to their own line.
TEST_F(OutsideTest, FilterServerSharedConnectionAnswersEachThreadItsOwnLine) {
  TestContext& c = *context;
  LoopbackServer server(UpperCaseText);
  std::unique_ptr<LogFilter> f(
      MakeFilter(Statement("set_fields_from_tcpip_server", server.Address().c_str(), "|", "")));
  ThreadStruct& ts = c.ts();
  f->Compile_E(ts);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      ThreadStruct worker(c.globals(), c.config());
      for (int i = 0; i < 100; i++) {
        std::string text = "t" + std::to_string(t) + "e" + std::to_string(i);
        LogEntry entry(worker, ("/p h 1 200 " + text).c_str());
        if (f->DoFilter_E(worker, entry, 0) != kFilterGoOn ||
            entry.GetFieldByLogFieldNum_E(worker, 4) != Upper(text)) {
          wrong++;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(server.Lines().size(), 401u);
}

// The values of fields that hold secrets are masked in every trace.
TEST_F(OutsideTest, TracesHideSecrets) {
  TestContext& c = *context;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"page", "flat", 1, 0}, {"session cookie", "flat", 2, 0}});
  LoopbackServer server([](const std::string& l) {
    return l.rfind("page", 0) ? std::string("/q|s3cr3t\n") : std::string();
  });
  c.config().verboseMask |= kOutputFiltering;
  std::ostringstream trace;
  ts.outputStreamBuffer->SetTarget(trace);
  const std::string address = server.Address();
  for (const FilterTexts& texts :
       {Statement("set_fields_from_tcpip_server", address.c_str(), "|", ""),
        Statement("set_field_from_command", "printf '%s' \"$3\" #", "", "session cookie")}) {
    trace.str("");
    std::string got = RunStatement(c, texts, "/p s3cr3t", "session cookie");
    EXPECT_EQ(got, "s3cr3t");
    *ts.outputStream << std::flush;
    EXPECT_EQ(trace.str().find("s3cr3t"), std::string::npos) << trace.str();
    EXPECT_NE(trace.str().find("****"), std::string::npos) << trace.str();
  }
}

}  // namespace
