#include "support/web_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/process_values.h"
#include "support/test_servers.h"
#include "web/password.h"

namespace fs = std::filesystem;

WebInstallation::WebInstallation(const std::string& binary) {
  binary_ = dir_.Join("vendrix");
  fs::copy_file(binary, binary_);
  fs::permissions(binary_, fs::perms::owner_all);
  fs::create_directories(dir_.Join("VedEduvevuzAzav/Configs"));
  fs::create_directories(dir_.Join("VedEduvevuzAzav/WebServerRoot/picts"));
  port_ = FreePort();
}

WebInstallation::~WebInstallation() {
  if (child_) Stop();
}

void WebInstallation::Start(const std::vector<std::string>& extra,
                            const std::vector<std::pair<std::string, std::string>>& env) {
  fs::remove(Data("IPC/URL"));
  std::vector<std::string> args = {"-ws",   "t", "-sh", "127.0.0.1", "-wsp", std::to_string(port_),
                                   "-mnot", "8"};
  args.insert(args.end(), extra.begin(), extra.end());
  child_ = std::make_unique<Child>(binary_, args, env);
  for (int i = 0; i < 1200 && !fs::exists(Data("IPC/URL")); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(Data("IPC/URL"))) << "the server did not start";
  // The URL file is written once the socket listens.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

RunResult WebInstallation::Stop() {
  if (!child_) return RunResult();
  std::ofstream(Data("IPC/Terminate")) << "stop\n";
  RunResult result = child_->Finish();
  child_.reset();
  return result;
}

void WebInstallation::SetAdminPassword(const std::string& password) {
  TestContext context;
  std::string hash = HashPassword_E(context.ts(), password).str();
  std::ofstream(Data("AdminPassword")) << hash;
}

void WebInstallation::AddProfile(const std::string& name, const std::string& extra) {
  std::ifstream in(std::string(VENDRIX_SOURCE_DIR) + "/examples/apache_combined.cfg");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  WriteTestFile(Data("Configs/" + name), text + "\n" + extra + "\n");
}

int ConnectToLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string WebInstallation::Exchange(const std::string& request, int waitMs) const {
  int fd = ConnectToLoopback(port_);
  if (fd < 0) return std::string();
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string reply;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) break;
    char buffer[65536];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

HttpReply WebInstallation::ParseReply(const std::string& raw) {
  HttpReply reply;
  size_t start = 0;
  for (;;) {
    size_t end = raw.find("\r\n\r\n", start);
    size_t endLf = raw.find("\n\n", start);
    size_t headEnd;
    size_t skip;
    if (end != std::string::npos && (endLf == std::string::npos || end < endLf)) {
      headEnd = end;
      skip = 4;
    } else if (endLf != std::string::npos) {
      headEnd = endLf;
      skip = 2;
    } else {
      reply.head = raw.substr(start);
      return reply;
    }
    reply.head = raw.substr(start, headEnd + skip - start);
    reply.body = raw.substr(headEnd + skip);
    if (reply.head.size() > 9) reply.status = std::atoi(reply.head.c_str() + 9);
    if (reply.status != 100) return reply;
    start = headEnd + skip;
  }
}

HttpReply WebInstallation::Get(const std::string& path, const std::string& headLines) const {
  return ParseReply(
      Exchange("GET " + path + " HTTP/1.0\r\nUser-Agent: webtest\r\n" + headLines + "\r\n"));
}

HttpReply WebInstallation::Post(const std::string& path, const std::string& body,
                                const std::string& headLines) const {
  return ParseReply(Exchange("POST " + path + " HTTP/1.0\r\nUser-Agent: webtest\r\n" + headLines +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                             body));
}

std::string WebInstallation::Curl(std::vector<std::string> args) const {
  std::string url = "http://127.0.0.1:" + std::to_string(port_);
  for (std::string& arg : args) {
    if (arg.rfind("URL", 0) == 0) arg = url + arg.substr(3);
  }
  args.insert(args.begin(), {"-s", "--max-time", "20"});
  Child curl("/usr/bin/curl", args, {});
  return curl.Finish().output;
}

std::string WebInstallation::CookieOf(const HttpReply& reply, const std::string& name) {
  std::string key = "Set-Cookie: " + name + "=";
  size_t at = reply.head.find(key);
  if (at == std::string::npos) return std::string();
  at += key.size();
  return reply.head.substr(at, reply.head.find(';', at) - at);
}

std::string WebInstallation::FieldOf(const std::string& page, const std::string& name) {
  std::string key = "name=\"" + name + "\" value=\"";
  size_t at = page.find(key);
  if (at == std::string::npos) return std::string();
  at += key.size();
  return page.substr(at, page.find('"', at) - at);
}

AdminLogin LogInAsAdministrator(const WebInstallation& web, const std::string& password) {
  AdminLogin login;
  login.reply = web.Post("/?mainmenu",
                         "cgionly_authentication_username=default_admin&"
                         "cgionly_authentication_password=" +
                             password);
  login.cookie = "Cookie: authusername=default_admin; authpassword=" +
                 WebInstallation::CookieOf(login.reply, "authpassword") + "\r\n";
  login.token = WebInstallation::FieldOf(login.reply.body, "cgionly_formtoken");
  return login;
}

void WebInstallation::LogIn(const std::string& password, std::string& cookie,
                            std::string& formToken) const {
  AdminLogin login = LogInAsAdministrator(*this, password);
  cookie = login.cookie;
  formToken = login.token;
}
