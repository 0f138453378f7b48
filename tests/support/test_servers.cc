#include "support/test_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// The inodes of the TCP sockets listening on port, from /proc/net.
std::set<std::string> ListeningInodes(int port) {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const size_t colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
    }
  }
  return inodes;
}

// Whether the process pid holds a socket listening on port. A port found
// free can be taken by another test's server before the started one binds
// it: that server would answer in its place, and the started one end.
bool ListensIn(pid_t pid, int port) {
  if (!std::filesystem::exists("/proc/net/tcp")) return true;
  const std::set<std::string> inodes = ListeningInodes(port);
  std::error_code error;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code linkError;
    const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
    if (linkError || target.rfind("socket:[", 0) != 0) continue;
    if (inodes.count(target.substr(8, target.size() - 9)) != 0) return true;
  }
  return false;
}

bool BindsFree(int type, int port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

int FreePort() {
  for (int attempt = 0; attempt < 50; attempt++) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin_port);
    }
    close(fd);
    if (port > 0 && BindsFree(SOCK_DGRAM, port)) return port;
  }
  ADD_FAILURE() << "no free port";
  return 0;
}

std::string TestToolPath(const std::string& name) {
  return std::string(VENDRIX_SOURCE_DIR) + "/tests/tools/" + name;
}

bool TestServer::Start(const std::vector<std::string>& argv, int port,
                       const std::string& udpReadyFile) {
  Stop();
  port_ = port;
  pid_ = fork();
  if (pid_ == 0) {
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      ADD_FAILURE() << argv[0] << " ended at once (status " << status << ")";
      return false;
    }
    struct stat st;
    bool ready = udpReadyFile.empty() ? Accepts(port) && ListensIn(pid_, port)
                                      : stat(udpReadyFile.c_str(), &st) == 0;
    if (ready) {
      if (!udpReadyFile.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << argv[0] << " did not start listening on port " << port;
  Stop();
  return false;
}

void TestServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status;
  while (waitpid(pid_, &status, WNOHANG) != pid_) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

bool StartFTPServer(TestServer& server, const std::string& root, const std::string& user,
                    const std::string& password) {
  int port = FreePort();
  std::vector<std::string> argv = {
      kPython, "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(port), "-d", root};
  if (!user.empty()) {
    argv.insert(argv.end(), {"-u", user, "-P", password});
  }
  return server.Start(argv, port);
}

bool StartHTTPServer(TestServer& server, const std::string& root) {
  int port = FreePort();
  return server.Start({kPython, "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                       "--directory", root},
                      port);
}

bool StartSMTPRecorder(TestServer& server, const std::string& directory) {
  int port = FreePort();
  return server.Start({kPython, TestToolPath("smtp_recorder.py"), std::to_string(port), directory},
                      port);
}

bool StartDNSServer(TestServer& server, const std::string& directory,
                    const std::vector<std::pair<std::string, std::string>>& hosts) {
  std::string hostsFile = directory + "/hosts";
  {
    std::ofstream out(hostsFile);
    for (const auto& [ip, name] : hosts) out << ip << " " << name << "\n";
  }
  std::string pidFile = directory + "/dnsmasq.pid";
  unlink(pidFile.c_str());
  int port = FreePort();
  return server.Start(
      {"/usr/sbin/dnsmasq", "-k", "--conf-file=/dev/null", "--no-hosts",
       "--addn-hosts=" + hostsFile, "--listen-address=127.0.0.1", "--bind-interfaces",
       "--port=" + std::to_string(port), "--pid-file=" + pidFile, "--user=root", "--no-resolv"},
      port, pidFile);
}

bool StartFaultyServer(TestServer& server, const std::string& mode) {
  int port = FreePort();
  return server.Start({kPython, TestToolPath("faulty_servers.py"), mode, std::to_string(port)},
                      port);
}
