// A copy of the program in a fresh directory serving its web interface on a
// free loopback port, and the clients that talk to it: raw HTTP over a
// socket, and curl.
#ifndef VENDRIX_TESTS_SUPPORT_WEB_CLIENT_H_
#define VENDRIX_TESTS_SUPPORT_WEB_CLIENT_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/program_run.h"
#include "support/test_context.h"

// One HTTP response as received: status line, head and body.
struct HttpReply {
  int status = 0;
  std::string head;  // up to and with the blank line
  std::string body;
  bool Has(const std::string& text) const {
    return head.find(text) != std::string::npos || body.find(text) != std::string::npos;
  }
};

// A TCP connection to 127.0.0.1:port; -1 when refused.
int ConnectToLoopback(int port);

class WebInstallation {
 public:
  // binary: the program to copy (VENDRIX_BINARY of the test).
  explicit WebInstallation(const std::string& binary);
  ~WebInstallation();

  const std::string& binary() const { return binary_; }
  std::string Data(const std::string& name) const { return dir_.Join("VedEduvevuzAzav/" + name); }
  int port() const { return port_; }

  // Starts the master with extra words and extra environment; waits for the
  // IPC file "URL".
  void Start(const std::vector<std::string>& extra = {},
             const std::vector<std::pair<std::string, std::string>>& env = {});
  // Touches IPC/Terminate and waits for the master to end; its output.
  RunResult Stop();
  bool running() const { return child_ != nullptr; }

  // Writes the administrator password file directly (as a crypt string).
  void SetAdminPassword(const std::string& password);
  // A profile in Configs: the example profile plus extra option lines.
  void AddProfile(const std::string& name, const std::string& extra);

  // Sends raw bytes on a new connection and reads until the server closes
  // or waitMs pass without data (generous: a loaded machine under the
  // sanitizers answers slowly, and every reply tested ends its connection).
  std::string Exchange(const std::string& request, int waitMs = 30000) const;
  // A GET or POST with the given extra head lines, HTTP/1.0.
  HttpReply Get(const std::string& path, const std::string& headLines = "") const;
  HttpReply Post(const std::string& path, const std::string& body,
                 const std::string& headLines = "") const;
  // Runs curl with args (the URL prefix "URL" in an argument is replaced by
  // the server's address); its output.
  std::string Curl(std::vector<std::string> args) const;
  // The Set-Cookie value of name in a reply ("" when none).
  static std::string CookieOf(const HttpReply& reply, const std::string& name);
  // The value of the hidden field name in a page ("" when none).
  static std::string FieldOf(const std::string& page, const std::string& name);
  // The last reply of a raw exchange (a "100 Continue" before it is skipped).
  static HttpReply ParseReply(const std::string& raw);
  // Logs in as the administrator with password: the Cookie head line (with
  // its CR LF) and the anti-forgery field of the login's forms.
  void LogIn(const std::string& password, std::string& cookie, std::string& formToken) const;

 private:
  ScopedTempDir dir_;
  std::string binary_;
  int port_ = 0;
  std::unique_ptr<Child> child_;
};

// A login through the login form of "/?mainmenu": the cookie head line for
// later requests, the anti-forgery field of the page it answered with, and
// that reply. A refused password leaves the token empty.
struct AdminLogin {
  std::string cookie;
  std::string token;
  HttpReply reply;
};
AdminLogin LogInAsAdministrator(const WebInstallation& web, const std::string& password);

#endif  // VENDRIX_TESTS_SUPPORT_WEB_CLIENT_H_
