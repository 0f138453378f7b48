#include "logsource/http_session.h"

#include <strings.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "logsource/socket.h"
#include "runtime/output.h"
#include "runtime/thread_struct.h"

namespace {

// Request-line bytes that would end the path or the line are sent escaped.
sstring EncodePathForRequest(const sstring& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned long i = 0; i < path.length(); i++) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (c <= 0x20 || c >= 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return sstring(std::move(out));
}

}  // namespace

int HTTPStatusCode(const sstring& statusLine) {
  std::string_view line = statusLine.view();
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return -1;
  size_t start = line.find_first_not_of(' ', blank);
  if (start == std::string_view::npos) return -1;
  size_t end = line.find(' ', start);
  std::string_view token = line.substr(start, end == std::string_view::npos ? end : end - start);
  if (token.size() != 3) return -1;
  int code = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return -1;
    code = code * 10 + (c - '0');
  }
  return code;
}

HTTPSession::HTTPSession(ThreadStruct& ts, const sstring& host, const sstring& path)
    : ts_(ts), server_(host), path_(path) {
  if (!SplitHostAndPort(host, 80, host_, port_)) {
    Raise("the port after the host name is not a number from 1 to 65535", __FILE__, __LINE__);
    return;
  }
  socket_.reset(OpenSocket_E(ts, host_.c_str(), port_, false, false));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (socket_->error)
    Raise("unable to connect (" + socket_->connectError + ")", __FILE__, __LINE__);
}

HTTPSession::~HTTPSession() = default;

void HTTPSession::Raise(const sstring& reason, const char* file, unsigned long line) {
  RaiseNetworkError(ts_, "Error reading " + path_ + " from HTTP server " + server_ + ": " + reason,
                    file, line);
}

void HTTPSession::OpenFile_E(const sstring& path) {
  path_ = path;
  fileNotFound = false;
  contentLength = -1;
  received = 0;
  sstring request = "GET " + EncodePathForRequest(path) + " HTTP/1.1\r\nHost: " + host_ +
                    "\r\nConnection: close\r\n\r\n";
  if (std::ostream* os = OutputStreamWithVerbose(ts_, kOutputNetwork)) {
    WriteOutputPrefix(ts_, *os);
    *os << "Sent command: " << request << '\0' << std::flush;
  }
  socket_->WriteString_E(request);
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  unsigned long headerBytes = 0;
  bool first = true;
  for (;;) {
    sstring line = socket_->ReadLine_E(kMaxHTTPHeaderBytes);
    if (ts_.errorFlag) {
      RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
      return;
    }
    headerBytes += line.length() + 2;
    if (socket_->tooLong || headerBytes > kMaxHTTPHeaderBytes) {
      Raise("a response header longer than " + sstring(std::to_string(kMaxHTTPHeaderBytes)) +
                " bytes",
            __FILE__, __LINE__);
      return;
    }
    if (socket_->failed || socket_->timedOut || socket_->endOfFile) {
      Raise(socket_->timedOut ? sstring("the response header did not come in time")
                              : sstring("the connection ended inside the response header"),
            __FILE__, __LINE__);
      return;
    }
    if (first) {
      first = false;
      statusLine = line;
      if (HTTPStatusCode(line) != 200) {
        fileNotFound = true;
        return;
      }
      continue;
    }
    if (line.empty()) break;
    if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) {
      std::string_view value = line.view().substr(15);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      int64_t length = 0;
      bool ok = !value.empty() && value.size() <= 18;
      for (char c : value) {
        if (c < '0' || c > '9') ok = false;
        if (ok) length = length * 10 + (c - '0');
      }
      if (!ok) {
        Raise("an invalid Content-Length header: " + line.substr(0, 200), __FILE__, __LINE__);
        return;
      }
      contentLength = length;
    }
  }
  if (contentLength < 0) {
    Raise("no Content-Length in the response", __FILE__, __LINE__);
    return;
  }
}

uint64_t HTTPSession::ReadFromOpenFile_E(char* buffer, uint64_t n) {
  uint64_t count = 0;
  while (count < n && received < contentLength) {
    uint64_t want = std::min<uint64_t>(n - count, static_cast<uint64_t>(contentLength - received));
    int k = socket_->ReadData_E(buffer + count,
                                static_cast<unsigned long>(std::min<uint64_t>(want, 1u << 30)));
    if (ts_.errorFlag) {
      RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
      return 0;
    }
    if (k > 0) {
      count += static_cast<uint64_t>(k);
      received += k;
      continue;
    }
    sstring got = sstring(std::to_string(received)) + " of " +
                  sstring(std::to_string(contentLength)) + " bytes";
    if (socket_->timedOut) {
      Raise("the server sent nothing for " + sstring(std::to_string(socket_->readWaitMs / 1000)) +
                " seconds after " + got,
            __FILE__, __LINE__);
    } else {
      Raise("the connection ended after " + got, __FILE__, __LINE__);
    }
    return 0;
  }
  return count;
}

void HTTPSession::Close() {
  if (socket_) socket_->Close();
}
