// Real servers for the network tests, started on 127.0.0.1 on free ports and
// stopped (and reaped) when the object goes: an FTP server (pyftpdlib), an
// HTTP server (python3 -m http.server), a recording SMTP server (aiosmtpd),
// a DNS server (dnsmasq answering PTR records from a hosts file) and the
// misbehaving servers of tests/tools/faulty_servers.py.
#ifndef VENDRIX_TESTS_SUPPORT_TEST_SERVERS_H_
#define VENDRIX_TESTS_SUPPORT_TEST_SERVERS_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// A port nobody listens on at the moment of the call (TCP and UDP).
int FreePort();

class TestServer {
 public:
  TestServer() = default;
  ~TestServer() { Stop(); }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Starts the program (argument vector, program first) and waits up to
  // 20 s until it accepts TCP connections on port (udpReadyFile: until that
  // file exists instead). False, with a test failure, when it does not.
  bool Start(const std::vector<std::string>& argv, int port, const std::string& udpReadyFile = "");
  void Stop();
  int port() const { return port_; }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The Debian interpreter, which has the server modules.
inline constexpr const char* kPython = "/usr/bin/python3";
// tests/tools/NAME in the source tree.
std::string TestToolPath(const std::string& name);

// root is served at "/"; with a user, only that user (and password) logs in.
bool StartFTPServer(TestServer& server, const std::string& root, const std::string& user,
                    const std::string& password);
bool StartHTTPServer(TestServer& server, const std::string& root);
// Messages go to directory, one file each (tests/tools/smtp_recorder.py).
bool StartSMTPRecorder(TestServer& server, const std::string& directory);
// hosts: "IP name" lines; directory holds the hosts and pid files.
bool StartDNSServer(TestServer& server, const std::string& directory,
                    const std::vector<std::pair<std::string, std::string>>& hosts);
bool StartFaultyServer(TestServer& server, const std::string& mode);

#endif  // VENDRIX_TESTS_SUPPORT_TEST_SERVERS_H_
