// HTTP requests of the built-in web server: one connection's requests are
// read, GIF files and progress pages are answered by the worker itself, and
// every other request runs in a fresh ConfigStruct, GlobalsStruct and
// ThreadStruct as a CGI request does (StartRunning_E), followed by one
// access-log line.
//
// Bounds (every one answered, never waited out):
//  - a request (head and body) holds at most kMaxRequestBytes bytes: a longer
//    head gets 431, a Content-Length beyond the room left 413, then the
//    connection closes;
//  - a Content-Length that is not a plain decimal number, a request line
//    without method, path and "HTTP/" protocol, a NUL or bare control byte in
//    the head, or a bad %-escape in the path gets 400 and the connection
//    closes;
//  - the next request must begin within kIdleSeconds, and once its first byte
//    came the whole request must arrive within kRequestSeconds; otherwise, or
//    when the peer closes, the connection is closed without an answer.
// Surplus bytes after a request begin the next one.
//
// Threads: each worker handles its connection on its own thread. GIF files,
// progress pages and the fixed replies are written straight to the socket, so
// no response state of the shared serving GlobalsStruct is touched.
#ifndef VENDRIX_WEB_HTTP_REQUEST_H_
#define VENDRIX_WEB_HTTP_REQUEST_H_

#include <chrono>
#include <string>

#include "runtime/sstring.h"

struct ThreadStruct;
class PISocket;

inline constexpr unsigned long kMaxRequestBytes = 49999;
inline constexpr int kIdleSeconds = 15;
inline constexpr int kRequestSeconds = 15;

struct HttpRequest {
  sstring header;  // from the request line to the CR that begins the blank line
  sstring body;
  sstring method;
  sstring path;
  sstring protocol;
};

enum class RequestRead {
  kComplete,  // request holds a whole request
  kClosed,    // nothing to answer: the peer closed, a deadline passed, a read failed
  kAnswered,  // a fixed error reply was sent; close the connection
};

// Reads the next request of the connection. pending holds bytes received
// beyond the previous request and keeps those beyond this one. The idle wait
// counts from since: when the connection was accepted (firstRequest; the
// whole first request must arrive within kRequestSeconds of it, time in the
// queue included) or when the previous answer ended.
RequestRead ReadHTTPRequest_E(ThreadStruct& ts, PISocket& socket, std::string& pending,
                              HttpRequest& request, std::chrono::steady_clock::time_point since,
                              bool firstRequest);

// The fixed reply to an HTTP/1.1 request without a Host header (the
// connection stays open).
const std::string& MissingHostReply();

// Splits the request line and takes User-Agent and the cookies of the head
// into the request's state. A request line without two blanks raises
// "{ERROR_INVALID_HTTP_HEADER}".
void ParseHTTPRequestHeaders_E(ThreadStruct& ts, const sstring& header, HttpRequest& request);
// Splits a Cookie header at "; " into name=value pairs (a later pair of a
// name replaces an earlier one; a piece without "=" is skipped).
void ParseCookies_E(ThreadStruct& ts, const sstring& text);

// Answers a GIF request from the data directory's "WebServerRoot"; false when
// the request is not one (then nothing was written).
bool ServeGIFFile_E(ThreadStruct& ts, PISocket& socket, const HttpRequest& request);
// Answers a progress-page request ("scs+__id_TOKEN"); false when it is not one.
bool ServeProgressPage_E(ThreadStruct& ts, PISocket& socket, const HttpRequest& request);

// Handles one accepted connection to its end and deletes the socket. peer is
// the client's IP number, accepted when the connection was accepted. ts is
// the worker's context.
void HandleConnection_E(ThreadStruct& ts, PISocket* socket, const sstring& peer,
                        std::chrono::steady_clock::time_point accepted);

// The web server's services for page output (the client connection of the
// request's thread) and error pages; installed once at start-up.
void InstallWebPageOutput();

#endif  // VENDRIX_WEB_HTTP_REQUEST_H_
