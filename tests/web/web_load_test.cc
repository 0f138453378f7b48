// The built-in web server under load: hundreds of concurrent clients, among
// them slow trickles, oversized and malformed requests. Every bad connection
// is answered with 400, 413, 431 or 503 or closed within the request deadline
// plus 10 s; every good request is answered; the serving process survives.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_context.h"
#include "support/web_client.h"
#include "web/http_request.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sends request in pieces of chunk bytes every pauseMs, then reads until the
// server closes; the last status seen (0: closed without an answer) and how
// long the connection lasted.
struct Outcome {
  int status = 0;
  double seconds = 0;
};

Outcome Talk(int port, const std::string& request, size_t chunk, int pauseMs) {
  Outcome outcome;
  int fd = ConnectToLoopback(port);
  if (fd < 0) return outcome;
  // The deadline runs from the established connection: time the kernel
  // spends retrying a refused handshake under the storm is not the server's.
  auto start = Clock::now();
  std::string reply;
  size_t sent = 0;
  bool open = true;
  while (sent < request.size() && open) {
    size_t n = std::min(chunk, request.size() - sent);
    if (send(fd, request.data() + sent, n, MSG_NOSIGNAL) <= 0) break;
    sent += n;
    if (pauseMs > 0) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, pauseMs) > 0) {
        char buffer[4096];
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) open = false;
        else reply.append(buffer, static_cast<size_t>(got));
      }
    }
  }
  while (open) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 40000) <= 0) break;
    char buffer[65536];
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    reply.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  HttpReply parsed = WebInstallation::ParseReply(reply);
  // A "100 Continue" alone is no answer.
  outcome.status = parsed.status == 100 ? 0 : parsed.status;
  return outcome;
}

const char kNulRequest[] = "GET /picts/x.gif HTTP/1.1\r\nHost: h\0x\r\n\r\n";

TEST(WebServerLoad, BadClientsAmongGoodOnes) {
  WebInstallation web(VENDRIX_BINARY);
  WriteTestFile(web.Data("WebServerRoot/picts/x.gif"), "GIF89a;");
  web.Start({"-mnot", "32"});
  const std::string pid = ReadFile(web.Data("pid"));

  struct Kind {
    const char* name;
    std::string request;
    size_t chunk;
    int pauseMs;
    int count;
    bool good;
  };
  const std::string gif = "GET /picts/x.gif HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  const std::vector<Kind> kinds = {
      {"good gif", gif, 1 << 20, 0, 300, true},
      {"good page", "GET /?view+none HTTP/1.0\r\n\r\n", 1 << 20, 0, 20, true},
      {"slowloris", "GET /picts/x.gif HTTP/1.1\r\nHost: h\r\nX-a: " + std::string(200, 'b'), 1,
       500, 20, false},
      {"60 kB line", "GET /" + std::string(60000, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n", 1 << 20,
       0, 20, false},
      {"bad length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -5\r\n\r\n", 1 << 20, 0, 20,
       false},
      {"huge length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 999999\r\n\r\n", 1 << 20, 0,
       20, false},
      {"bad escape", "GET /?view+%G1 HTTP/1.1\r\nHost: h\r\n\r\n", 1 << 20, 0, 20, false},
      {"NUL byte", std::string(kNulRequest, sizeof kNulRequest - 1), 1 << 20, 0, 20, false},
  };
  std::mutex lock;
  std::vector<std::string> failures;
  std::vector<std::thread> clients;
  for (const Kind& kind : kinds) {
    for (int i = 0; i < kind.count; i++) {
      clients.emplace_back([&, i] {
        (void)i;
        Outcome outcome = Talk(web.port(), kind.request, kind.chunk, kind.pauseMs);
        bool ok;
        if (kind.good) {
          ok = outcome.status == 200 || outcome.status == 503;
        } else {
          ok = outcome.status == 400 || outcome.status == 413 || outcome.status == 431 ||
               outcome.status == 503 || outcome.status == 0;
          ok = ok && outcome.seconds <= kRequestSeconds + 10;
        }
        if (!ok) {
          std::lock_guard<std::mutex> hold(lock);
          failures.push_back(std::string(kind.name) + ": status " +
                             std::to_string(outcome.status) + " after " +
                             std::to_string(outcome.seconds) + " s");
        }
      });
    }
  }
  for (std::thread& client : clients) client.join();
  for (const std::string& failure : failures) ADD_FAILURE() << failure;

  // Right after the storm a request is answered at once.
  auto start = Clock::now();
  EXPECT_EQ(200, web.Get("/picts/x.gif").status);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(pid, ReadFile(web.Data("pid")));
  web.Stop();
  EXPECT_EQ(std::string::npos, ReadFile(web.Data("TaskLog")).find("RESTART_SERVER"));
}

}  // namespace
