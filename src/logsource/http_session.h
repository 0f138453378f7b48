// HTTPSession: the minimal HTTP/1.1 client that fetches one log file from a
// web server: one GET per connection. The status code (the second token of
// the status line) must be 200; the header must hold a Content-Length of
// digits only, and the body is complete only when that many bytes came.
//
// Every wait is bounded: the header must come line by line within the socket
// read wait, and the body must not stall for longer; a header longer than
// kMaxHTTPHeaderBytes is refused. Failures are raised with a message naming
// the server and the file.
//
// One thread uses a session; it owns its connection.
#ifndef VENDRIX_LOGSOURCE_HTTP_SESSION_H_
#define VENDRIX_LOGSOURCE_HTTP_SESSION_H_

#include <cstdint>
#include <memory>

#include "runtime/sstring.h"

class PISocket;
struct ThreadStruct;

inline constexpr unsigned long kMaxHTTPHeaderBytes = 65536;

class HTTPSession {
 public:
  // host may end in ":port" (80 otherwise); path names the file in messages
  // until OpenFile_E names another. Connects; the caller tests the error.
  HTTPSession(ThreadStruct& ts, const sstring& host, const sstring& path);
  ~HTTPSession();
  HTTPSession(const HTTPSession&) = delete;
  HTTPSession& operator=(const HTTPSession&) = delete;

  // Sends the request for path and reads the response header. A status
  // other than 200 sets fileNotFound (statusLine holds the line).
  void OpenFile_E(const sstring& path);
  // Up to n bytes of the body; fewer only at its end, 0 after it.
  uint64_t ReadFromOpenFile_E(char* buffer, uint64_t n);
  void Close();

  bool fileNotFound = false;
  sstring statusLine;
  int64_t contentLength = -1;
  int64_t received = 0;

 private:
  void Raise(const sstring& reason, const char* file, unsigned long line);

  ThreadStruct& ts_;
  sstring server_;
  sstring host_;
  uint16_t port_ = 80;
  sstring path_;
  std::unique_ptr<PISocket> socket_;
};

// The status code of an HTTP status line: its second blank-separated token
// when that is three digits; -1 otherwise.
int HTTPStatusCode(const sstring& statusLine);

#endif  // VENDRIX_LOGSOURCE_HTTP_SESSION_H_
