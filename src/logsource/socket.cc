#include "logsource/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>

#include "logsource/host_names.h"
#include "runtime/output.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

std::atomic<int> socketReadWaitMs{10000};

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Trace(ThreadStruct& ts, const std::string& message) {
  std::ostream* os = OutputStreamWithVerbose(ts, kOutputNetwork);
  if (!os) return;
  WriteOutputPrefix(ts, *os);
  *os << message << '\n' << '\0' << std::flush;
}

// poll() for one descriptor, retried after signals; the remaining wait is
// kept. Returns the revents, 0 on time-out, -1 on failure.
int PollOne(int fd, short events, int waitMs) {
  int64_t end = NowMs() + waitMs;
  for (;;) {
    struct pollfd p = {fd, events, 0};
    int left = static_cast<int>(std::max<int64_t>(0, end - NowMs()));
    int n = poll(&p, 1, left);
    if (n > 0) return p.revents;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

void PISocket::WriteDataFully_E(const void* data, unsigned long length) {
  ThreadStruct& ts = *threadContext;
  const char* bytes = static_cast<const char*>(data);
  unsigned long done = 0;
  int64_t lastProgress = NowMs();
  while (done < length) {
    long k = WriteData_E(bytes + done, length - done);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (k < 0) {
      RaiseNetworkError(ts, "Unable to send data to " + PeerName() + ": " + std::strerror(errno),
                        __FILE__, __LINE__);
      return;
    }
    if (k > 0) {
      done += static_cast<unsigned long>(k);
      lastProgress = NowMs();
      continue;
    }
    int64_t left = lastProgress + kWriteStallSeconds * 1000 - NowMs();
    if (left <= 0) {
      RaiseNetworkError(ts,
                        "Unable to send data to " + PeerName() + ": it took nothing for " +
                            std::to_string(kWriteStallSeconds) + " seconds",
                        __FILE__, __LINE__);
      return;
    }
    WaitWritable(static_cast<int>(left));
  }
}

sstring PISocket::ReadString_E(bool wait, int waitSeconds) {
  ThreadStruct& ts = *threadContext;
  char buffer[1000];
  int64_t end = NowMs() + static_cast<int64_t>(waitSeconds) * 1000;
  for (;;) {
    int waitMs = readWaitMs;
    if (wait)
      waitMs = static_cast<int>(
          std::max<int64_t>(0, std::min<int64_t>(end - NowMs(), readWaitMs)));
    int n = ReadDataWithin_E(buffer, sizeof buffer, waitMs);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return sstring();
    }
    if (n > 0) return sstring(buffer, static_cast<unsigned long>(n));
    if (n < 0 || endOfFile) return sstring();
    if (!wait || NowMs() >= end) {
      timedOut = true;
      return sstring();
    }
  }
}

sstring PISocket::ReadLine_E(unsigned long maxLength) {
  ThreadStruct& ts = *threadContext;
  std::string line;
  for (;;) {
    char c;
    int n = ReadData_E(&c, 1);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return sstring();
    }
    if (n <= 0) return sstring(std::move(line));
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return sstring(std::move(line));
    }
    if (line.size() >= maxLength) {
      tooLong = true;
      return sstring(std::move(line));
    }
    line.push_back(c);
  }
}

sstring PISocket::PeerName() const {
  if (!host.empty()) return host + ":" + sstring(std::to_string(port));
  int fd = Descriptor();
  struct sockaddr_in address;
  socklen_t size = sizeof address;
  char text[INET_ADDRSTRLEN] = "unknown";
  if (fd >= 0 && getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
      address.sin_family == AF_INET) {
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return sstring(text) + ":" + sstring(std::to_string(ntohs(address.sin_port)));
  }
  return text;
}

UnixSocket::UnixSocket(ThreadStruct& ts, int descriptor) : PISocket(ts), fd_(descriptor) {
  int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

UnixSocket::UnixSocket(ThreadStruct& ts, const char* hostText, uint16_t portNumber,
                       bool isDatagram, bool reportErrors)
    : PISocket(ts) {
  EnsureNetworkingInitialized_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    open = false;
    error = true;
    return;
  }
  host = hostText;
  port = portNumber;
  datagram = isDatagram;
  std::string failure;
  const char* dotted = GetIPNumberFromHostname_E(ts, hostText);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    open = false;
    error = true;
    return;
  }
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(portNumber);
  bool created = false;
  if (inet_pton(AF_INET, dotted, &address.sin_addr) != 1) {
    connectError = "the host name does not resolve";
    failure = "Unable to open connection on port " + std::to_string(portNumber) + " of hostname " +
              hostText;
  } else {
    fd_ = socket(AF_INET, (isDatagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK,
                 0);
    if (fd_ < 0) {
      connectError = std::strerror(errno);
      failure = "Unable to create socket on port " + std::to_string(portNumber) + " of hostname " +
                hostText;
    } else {
      created = true;
      int result = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
      if (result != 0 && errno == EINPROGRESS) {
        int events = PollOne(fd_, POLLOUT, kConnectWaitSeconds * 1000);
        int code = 0;
        socklen_t size = sizeof code;
        if (events == 0) {
          code = ETIMEDOUT;
        } else if (events < 0 || getsockopt(fd_, SOL_SOCKET, SO_ERROR, &code, &size) != 0) {
          code = errno;
        }
        result = code == 0 ? 0 : -1;
        errno = code;
      }
      if (result != 0) {
        connectError = std::strerror(errno);
        failure = "Unable to open connection on port " + std::to_string(portNumber) +
                  " of hostname " + hostText;
      }
    }
  }
  if (failure.empty()) {
    Trace(ts, "Connected to " + std::string(hostText) + ":" + std::to_string(portNumber) +
                  " on socket " + std::to_string(fd_));
    return;
  }
  if (created) close(fd_);
  fd_ = -1;
  error = true;
  open = false;
  if (reportErrors)
    RaiseNetworkError(ts, sstring(failure) + " (" + connectError + ")", __FILE__, __LINE__);
}

UnixSocket::~UnixSocket() { Close(); }

int UnixSocket::ReadDataWithin_E(void* buffer, unsigned long n, int waitMs) {
  ThreadStruct& ts = *threadContext;
  if (!open || failed) return -1;
  if (endOfFile) return 0;
  int events = PollOne(fd_, POLLIN, waitMs);
  if (events == 0) {
    if (waitMs == readWaitMs && waitMs > 0) {
      timedOut = true;
      Trace(ts,
            "No data within " + std::to_string(waitMs) + " ms on socket " + std::to_string(fd_));
    }
    return 0;
  }
  if (events < 0) {
    failed = true;
    return -1;
  }
  for (;;) {
    ssize_t k = recv(fd_, buffer, n, 0);
    if (k > 0) {
      Trace(ts, "Read " + std::to_string(k) + " bytes from socket " + std::to_string(fd_));
      return static_cast<int>(k);
    }
    if (k == 0) {
      // A datagram of no bytes is no end of anything.
      if (!datagram) endOfFile = true;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    failed = true;
    return -1;
  }
}

long UnixSocket::WriteData_E(const void* data, unsigned long n) {
  if (!open) {
    errno = ENOTCONN;
    return -1;
  }
  for (;;) {
    ssize_t k = send(fd_, data, n, MSG_NOSIGNAL);
    if (k >= 0) return static_cast<long>(k);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

bool UnixSocket::WaitWritable(int waitMs) { return open && PollOne(fd_, POLLOUT, waitMs) > 0; }

bool UnixSocket::IsDataAvailable() { return open && PollOne(fd_, POLLIN, 0) > 0; }

void UnixSocket::Close() {
  if (!open) return;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  open = false;
}

PISocket* OpenSocket_E(ThreadStruct& ts, const char* host, uint16_t port, bool datagram,
                       bool reportErrors) {
  PISocket* socket = new UnixSocket(ts, host, port, datagram, reportErrors);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  return socket;
}

bool SplitHostAndPort(const sstring& text, uint16_t defaultPort, sstring& host, uint16_t& port) {
  unsigned long colon = text.find(':');
  if (colon == sstring::npos) {
    host = text;
    port = defaultPort;
    return true;
  }
  host = text.substr(0, colon);
  sstring digits = text.substr(colon + 1);
  if (digits.empty() || digits.length() > 5) return false;
  unsigned long value = 0;
  for (unsigned long i = 0; i < digits.length(); i++) {
    if (digits[i] < '0' || digits[i] > '9') return false;
    value = value * 10 + static_cast<unsigned long>(digits[i] - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

int WaitForReadableSockets(const std::vector<PISocket*>& sockets, int waitMs,
                           std::vector<char>& ready) {
  std::vector<struct pollfd> fds(sockets.size());
  for (size_t i = 0; i < sockets.size(); i++) {
    fds[i] = {sockets[i] ? sockets[i]->Descriptor() : -1, POLLIN, 0};
  }
  ready.assign(sockets.size(), 0);
  int n;
  do {
    n = poll(fds.data(), fds.size(), waitMs);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  for (size_t i = 0; i < fds.size(); i++) ready[i] = fds[i].revents != 0 ? 1 : 0;
  return n;
}

void RaiseNetworkError(ThreadStruct& ts, const sstring& text, const char* file,
                       unsigned long line) {
  // A variable of its own, so that PARAMs set while the failure unwinds
  // cannot change the message.
  SetLanguageModuleLiteralVariable_E(ts, "NETWORK_ERROR_TEXT", text);
  Raise_E(ts, "{NETWORK_ERROR_TEXT}", {}, file, line);
}
