/*
 * Reads HTTP requests from one client connection after another and answers each with an image, a
 * progress page or a full run of the program. HandleConnection_E loops over ReadHTTPRequest_E,
 * which cuts one request at a time out of the shared pending buffer, then offers it to
 * ServeGIFFile_E and ServeProgressPage_E; what both decline goes to RunWebRequest. The two short
 * roads use the worker's own ThreadStruct, while a full run builds a fresh configuration, globals
 * and thread state and passes them on at its end. Page output of a full run reaches the socket
 * through the hooks set by InstallWebPageOutput, and is tallied on the way for the access log.
 */
#include "web/http_request.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "config/post_config_copy.h"
#include "config/resident_configs.h"
#include "logsource/socket.h"
#include "runtime/error_report.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/process_values.h"
#include "runtime/smalloc.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "runtime/web_login.h"
#include "text/add_to_cgi.h"
#include "text/language_module.h"
#include "text/template_expansion.h"
#include "text/text_services.h"
#include "web/access_log.h"
#include "web/cgi_util.h"
#include "web/error_page.h"
#include "web/password.h"
#include "web/server.h"
#include "web/web_services.h"

namespace {

using Clock = std::chrono::steady_clock;

// Prefix of the error text that marks a deliberate end of a request. RunWebRequest clears such an
// error instead of reporting it.
constexpr const char kQuietStop[] = "No error -- exit";

// What was written to the client for the current full request: the status
// of its head and the bytes after the head. One per worker thread.
struct ResponseTally {
  bool headSeen = false;
  std::string head;
  int status = 0;
  uint64_t bytes = 0;
};
// Set only while RunWebRequest runs. It points at a local of that function, so it must be null
// again before the function returns.
thread_local ResponseTally* responseTally = nullptr;

// Collects output until the blank line that ends the head, however the writes are split, and
// afterwards only adds lengths. For "HTTP/1.1 200 OK", a blank line and "abc" in one write, end is
// 15 and the size 22, so bytes becomes 22 - 19 = 3 and status 200.
void CountResponseBytes(const char* text, unsigned long length) {
  ResponseTally* tally = responseTally;
  if (!tally) return;
  if (tally->headSeen) {
    tally->bytes += length;
    return;
  }
  tally->head.append(text, length);
  size_t end = tally->head.find("\r\n\r\n");
  if (end == std::string::npos) return;
  tally->headSeen = true;
  tally->bytes += tally->head.size() - (end + 4);
  if (tally->head.compare(0, 5, "HTTP/") == 0) {
    size_t blank = tally->head.find(' ');
    if (blank != std::string::npos) tally->status = std::atoi(tally->head.c_str() + blank + 1);
  } else {
    // Output whose head has no status line is recorded as a success.
    tally->status = 200;
  }
}

// Without a client socket the text is dropped and no error is raised. The bytes are counted before
// the write, so a write that fails is still in the tally.
void WriteToClient_E(ThreadStruct& ts, const char* text, unsigned long length) {
  if (!ts.clientSocket) return;
  CountResponseBytes(text, length);
  ts.clientSocket->WriteDataFully_E(text, length);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}
bool ClientIsHttp11(ThreadStruct& ts) { return ts.clientSocket && ts.clientSocket->isHttp11; }
bool ClientChunked(ThreadStruct& ts) { return ts.clientSocket && ts.clientSocket->chunked; }
void SetClientChunked(ThreadStruct& ts, bool chunked) {
  if (ts.clientSocket) ts.clientSocket->chunked = chunked;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A reply of our own, written whole; a connection that fails meanwhile is
// just closed.
void SendReply(ThreadStruct& ts, PISocket& socket, const std::string& reply) {
  // Goes straight to the socket and not through WriteToClient_E, so these replies never enter a
  // ResponseTally.
  socket.WriteDataFully_E(reply.data(), reply.size());
  if (ts.errorFlag) ResetErrorStream(ts);
}

std::string SimpleReply(const char* status, const char* title, const char* text) {
  std::string body = std::string(
                         "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n") +
                     "<html><head><title>" + title +
                     "</title></head><body bgcolor=\"#ffffff\">\n" + "<h2>" + title + "</h2>\n" +
                     text + "\n</body></html>\n";
  return std::string("HTTP/1.1 ") + status +
         "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The result kAnswered makes HandleConnection_E leave its loop, so nothing after a malformed
// request is read from that connection.
RequestRead AnswerBadRequest(ThreadStruct& ts, PISocket& socket, const char* why) {
  SendReply(ts, socket, SimpleReply("400 Bad Request", "Bad Request", why));
  return RequestRead::kAnswered;
}

// Milliseconds left until deadline (at least 0).
int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Appends one receive to pending. False when the connection is done: the
// peer closed, the receive failed, or deadline passed without data. Past the
// deadline only bytes already received are taken, so a request that arrived
// whole while its connection waited in a busy queue is still answered.
bool ReceiveMore(PISocket& socket, std::string& pending, Clock::time_point deadline) {
  char buffer[16384];
  for (;;) {
    int waitMs = MillisecondsLeft(deadline);
    // With waitMs at 0 this still tries one receive, which is how data that has already arrived
    // gets picked up after the deadline.
    int got = socket.ReadDataWithin_E(buffer, sizeof buffer, waitMs);
    if (got > 0) {
      pending.append(buffer, static_cast<size_t>(got));
      return true;
    }
    // A receive that returned nothing, without an end or a failure, is retried with the time that
    // is left; the loop ends at the latest when that time is 0.
    if (got < 0 || socket.endOfFile || socket.failed || waitMs == 0) return false;
  }
}

bool HeadHasBadBytes(std::string_view head) {
  // The byte must be unsigned: as a signed char, values from 0x80 up would be negative, compare
  // below 0x20 and be refused.
  for (unsigned char c : head) {
    if (c == 0 || (c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

bool PathHasBadEscape(std::string_view path) {
  for (size_t i = 0; i < path.size(); i++) {
    if (path[i] != '%') continue;
    // Both hex digits must lie inside the path. In "/a%4" the percent sign is at 2 and the size is
    // 4, so 2 + 2 >= 4 refuses it.
    if (i + 2 >= path.size()) return true;
    if (HexValue(path[i + 1]) < 0 || HexValue(path[i + 2]) < 0) return true;
    i += 2;
  }
  return false;
}

// The Content-Length of the head: -1 when absent, -2 when malformed.
long ContentLength(std::string_view head) {
  long found = -1;
  // The leading line break ties the match to the start of a header line, so the same words inside
  // another header's value do not count.
  for (const char* name : {"\r\nContent-Length: ", "\r\nContent-length: "}) {
    size_t at = 0;
    while ((at = head.find(name, at)) != std::string_view::npos) {
      at += std::strlen(name);
      size_t end = head.find('\r', at);
      std::string_view value = head.substr(at, end - at);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
      }
      // At most nine digits means at most 999999999, which fits a 32-bit long, so the sum below
      // cannot overflow.
      if (value.empty() || value.size() > 9) return -2;
      long number = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return -2;
        number = number * 10 + (c - '0');
      }
      // A repeated header is accepted when the values agree; 5 and then 7 makes the length
      // malformed, as the end of the body would be ambiguous.
      if (found >= 0 && found != number) return -2;
      found = number;
    }
  }
  return found;
}

// A negative length leaves out the Content-length line. The close flag matters only for HTTP/1.1,
// since an HTTP/1.0 head gets no connection line at all.
std::string ResponseHead(const PISocket& socket, const char* status, const char* type, long length,
                         bool close) {
  std::string head = socket.isHttp11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  head += status;
  head += "\r\nDate: " + HttpDate() + "\r\nServer: Vendrix\r\n";
  if (length >= 0) head += "Content-length: " + std::to_string(length) + "\r\n";
  if (socket.isHttp11) {
    head += close ? "Connection: close\r\n"
                  : "Keep-Alive: timeout=15, max=100\r\nConnection: Keep-Alive\r\n";
  }
  head += std::string("Content-type: ") + type + "\r\n\r\n";
  return head;
}

// The request-state road of one full request.
struct RequestContext {
  // The three pointers are allocated in RunWebRequest and not deleted by this struct; the run ends
  // by passing ts to DoneUsingConfiguration.
  ConfigStruct* config;
  GlobalsStruct* globals;
  ThreadStruct* ts;
  std::vector<std::string> argumentTexts;
  std::vector<const char*> arguments;
};

// Copies the parsed request into the globals, lays out the query as program arguments and starts
// the driver. The context must outlive the run, because argumentVector points into it.
void DispatchWebRequest_E(ThreadStruct& ts, HttpRequest& request, RequestContext& context) {
  GlobalsStruct& g = *ts.globals;
  ParseHTTPRequestHeaders_E(ts, request.header, request);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  g.httpMethod = request.method;
  g.requestMethod = request.method;
  g.requestPath = request.path;
  g.protocol = request.protocol;
  if (request.method == "POST") {
    // The form is the line that ends with the body's last line feed (the
    // whole body when it has none).
    std::string body = request.body.str();
    size_t last = body.rfind('\n');
    if (last != std::string::npos) {
      // Finds the line feed before the last one. For "x\na=1\n" last is 5 and the earlier one is
      // at 1, so start becomes 2 and the form is "a=1". If the only line feed is at 0, the search
      // finds that same one, and the start >= last test turns it into 0.
      size_t start = body.rfind('\n', last == 0 ? 0 : last - 1);
      start = start == std::string::npos || start >= last ? 0 : start + 1;
      body = body.substr(start, last - start);
    }
    while (!body.empty() && (body.front() == '\r' || body.front() == '\n')) body.erase(0, 1);
    if (!body.empty() && body.back() == '\r') body.pop_back();
    ParseCGIPostArgs_E(ts, body);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  sstring executable = GetLanguageModuleVariable_E(ts, "PRODUCT_EXECUTABLE");
  // A missing product name does not stop the request; the run goes on with whatever text was
  // returned.
  if (ts.errorFlag) ResetErrorStream(ts);
  context.argumentTexts.push_back(executable.str());
  // The text after the question mark becomes the second argument: "/x?a=1" yields "a=1" and a
  // count of 2. Without a question mark there is only the executable name.
  unsigned long question = request.path.find('?');
  if (question != sstring::npos)
    context.argumentTexts.push_back(request.path.substr(question + 1).str());
  // Pointers are taken only once all texts are in place, because adding another string could move
  // the earlier ones and leave their pointers dangling.
  for (const std::string& text : context.argumentTexts) context.arguments.push_back(text.c_str());
  // The closing null follows the argv convention and is not part of argumentCount.
  context.arguments.push_back(nullptr);
  g.argumentCount = static_cast<int>(context.argumentTexts.size());
  g.argumentVector = context.arguments.data();
  g.cgiMode = true;
  g.numPostedCGIVariables = static_cast<long>(g.cgiVariables.size());
  auto startRunning = GetWebServices().startRunning_E;
  if (!startRunning) {
    RaisePlainError(ts, "The request driver is not available.", __FILE__, __LINE__);
    return;
  }
  startRunning(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// Runs one full request in a state of its own and logs it.
void RunWebRequest(ThreadStruct& worker, PISocket& socket, HttpRequest& request,
                   const sstring& peer) {
  // An error in init or in the configuration copy skips the dispatch but still passes through the
  // reporting, logging and cleanup below, so those steps must not assume that the request was
  // parsed.
  RequestContext context;
  context.config = new ConfigStruct();
  context.globals = new GlobalsStruct(context.config);
  context.ts = new ThreadStruct(*context.globals, *context.config);
  ThreadStruct& ts = *context.ts;
  GlobalsStruct& g = *context.globals;
  ResponseTally tally;
  responseTally = &tally;
  RegisterActiveRequest(&ts);

  auto init = GetWebServices().init_E;
  if (init) init(ts);
  g.webServerMode = true;
  g.builtInWebServer = true;
  g.cgiMode = true;
  g.clientAddress = peer;
  g.referrer = "";
  if (topTS) g.serverHostName = topTS->globals->serverHostName;
  // From here on WriteToClient_E has somewhere to write, so errors raised in the setup steps below
  // can still reach the client.
  ts.clientSocket = &socket;
  if (!ts.errorFlag) CopyConfigToGlobals_E(ts);
  if (!ts.errorFlag) {
    ts.config->verboseMask = worker.config->verboseMask;
    TakeStoredAuthState(ts);
    DispatchWebRequest_E(ts, request, context);
  }
  if (ts.errorFlag) {
    // The message is read only after RegisterError, here and again for a failed log entry below.
    RegisterError(ts);
    if (ts.errorMessage.startsWith(kQuietStop)) {
      ResetErrorStream(ts);
    } else {
      ReportError(ts);
      // Reporting can fail too, for example when the client has gone; that second error is dropped
      // so that the log entry is still written.
      if (ts.errorFlag) ResetErrorStream(ts);
    }
  } else if (!tally.headSeen && socket.open) {
    // Every full request gets a page; a road that wrote none is reported.
    RaisePlainError(ts, "This request has no page to show in this build of the program.", __FILE__,
                    __LINE__);
    RegisterError(ts);
    ReportError(ts);
    if (ts.errorFlag) ResetErrorStream(ts);
  }

  AccessLogEntry entry;
  entry.address = peer;
  // Method and path are filled by the header parsing in the dispatch. When setup failed earlier
  // they are empty, and the entry is logged as GET.
  entry.method = request.method.empty() ? sstring("GET") : request.method;
  entry.page = request.path;
  entry.userAgent = g.userAgent == "unknown" ? sstring() : g.userAgent;
  // A status of 0 means that no complete response head was counted; such a request is logged as
  // 200.
  entry.status = tally.status ? tally.status : 200;
  entry.bytes = tally.bytes;
  entry.time = CurrentSystemTime();
  WriteLogEntry_E(ts, true, entry);
  if (ts.errorFlag) {
    RegisterError(ts);
    // A log failure is shown on the worker's output, since the client's response is already
    // finished.
    OutputMessage(worker, kOutputErrors, ts.errorMessage + "\n");
    ResetErrorStream(ts);
  }
  responseTally = nullptr;
  // The state leaves the list of active requests before it is given up, so that other threads can
  // no longer find it there.
  UnregisterActiveRequest(&ts);
  // The socket belongs to HandleConnection_E and must outlive this state, so the link is cut
  // first.
  ts.clientSocket = nullptr;
  ThreadStruct* done = context.ts;
  DoneUsingConfiguration(done);
}

}  // namespace

// Built on the first call and then shared; C++ runs the initializer of a local static once even
// when several threads arrive together.
const std::string& MissingHostReply() {
  static const std::string reply = [] {
    const char* const kBody[] = {
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n",
        "<html><body bgcolor=\"#ffffff\">\n", "<h2>No Host: header received</h2>\n",
        "HTTP 1.1 requests must include the Host: header.\n", "</body></html>\n"};
    std::string body;
    for (const char* line : kBody) body += line;
    return "HTTP/1.1 400 Bad Request\nContent-type: text/html\nContent-Length: " +
           std::to_string(body.size()) + "\n\n" + body;
  }();
  return reply;
}

// Reads until one whole request is in pending, checks it and moves it into request. Only header
// and body are set here; method, path and protocol stay empty until ParseHTTPRequestHeaders_E
// runs. Bytes beyond the request remain in pending for the next call.
RequestRead ReadHTTPRequest_E(ThreadStruct& ts, PISocket& socket, std::string& pending,
                              HttpRequest& request, Clock::time_point since, bool firstRequest) {
  request = HttpRequest();
  // The idle wait applies only to an empty buffer. A client that sent two requests at once has the
  // second already in pending.
  if (pending.empty() &&
      !ReceiveMore(socket, pending, since + std::chrono::seconds(kIdleSeconds))) {
    return RequestRead::kClosed;
  }
  // A connection's first request must be complete within kRequestSeconds of
  // its acceptance, time in the queue included; a later one within
  // kRequestSeconds of its first byte.
  const Clock::time_point deadline = (firstRequest ? since : Clock::now()) +
                                     std::chrono::seconds(kRequestSeconds);
  bool lineChecked = false;
  size_t headEnd = std::string::npos;
  for (;;) {
    // Blank lines before a request are skipped.
    size_t skip = 0;
    // Also keeps leading blank lines from being taken for the end of an empty head by the search
    // below. A lone CR is left until its line feed arrives.
    while (skip + 1 < pending.size() && pending[skip] == '\r' && pending[skip + 1] == '\n') {
      skip += 2;
    }
    if (skip) pending.erase(0, skip);
    // The request line is examined once, as soon as its line feed is there, so that the interim
    // reply goes out once per request even if the rest arrives in many pieces.
    if (!lineChecked) {
      size_t lineEnd = pending.find('\n');
      if (lineEnd != std::string::npos) {
        lineChecked = true;
        std::string_view line(pending.data(), lineEnd);
        if (line.find("HTTP/1.1") != std::string_view::npos) {
          socket.isHttp11 = true;
          // Every HTTP/1.1 request is told at once to go on sending.
          SendReply(ts, socket, "HTTP/1.1 100 Continue\r\n\r\n");
        }
      }
    }
    headEnd = pending.find("\r\n\r\n");
    if (headEnd != std::string::npos && headEnd + 4 <= kMaxRequestBytes) break;
    // Covers both ways to be too long: the blank line lies beyond the limit, or the limit is
    // passed with no blank line yet. A large pending with a short head is fine, as the rest may be
    // the body.
    if (pending.size() > kMaxRequestBytes || headEnd != std::string::npos) {
      SendReply(ts, socket,
                SimpleReply("431 Request Header Fields Too Large", "Request Header Too Large",
                            "The request head is longer than 49999 bytes."));
      return RequestRead::kAnswered;
    }
    if (!ReceiveMore(socket, pending, deadline)) return RequestRead::kClosed;
  }
  // The two extra bytes keep the line break of the last header, so each value ends at a CR. The
  // view points into pending and must not be used after the next receive.
  std::string_view head(pending.data(), headEnd + 2);
  if (HeadHasBadBytes(head)) {
    return AnswerBadRequest(ts, socket, "The request head holds a NUL or control byte.");
  }
  long length = ContentLength(head);
  if (length == -2) {
    return AnswerBadRequest(ts, socket, "The Content-Length header is not a decimal number.");
  }
  if (length < 0) length = 0;
  size_t bodyStart = headEnd + 4;
  // The limit holds for head and body together and is checked before the body is read, so an
  // oversized body is refused without being buffered.
  if (bodyStart + static_cast<size_t>(length) > kMaxRequestBytes) {
    SendReply(ts, socket,
              SimpleReply("413 Payload Too Large", "Request Too Large",
                          "The request is longer than 49999 bytes."));
    return RequestRead::kAnswered;
  }
  while (pending.size() < bodyStart + static_cast<size_t>(length)) {
    if (!ReceiveMore(socket, pending, deadline)) return RequestRead::kClosed;
  }
  // The head text runs to the CR that begins the blank line.
  request.header = sstring(pending.substr(0, headEnd + 1));
  request.body = sstring(pending.substr(bodyStart, static_cast<size_t>(length)));
  // Removes exactly this request; what a client sent ahead stays as the start of the next one.
  pending.erase(0, bodyStart + static_cast<size_t>(length));

  std::string_view line = request.header.view();
  line = line.substr(0, line.find('\r'));
  size_t first = line.find(' ');
  size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  // Exactly two single blanks are allowed. In "GET /a HTTP/1.1" they are at 3 and 6 and the
  // version starts at 7; a doubled blank gives second == first + 1 and is refused.
  if (first == 0 || second == std::string_view::npos || second == first + 1 ||
      !line.substr(second + 1).starts_with("HTTP/") ||
      line.find(' ', second + 1) != std::string_view::npos) {
    return AnswerBadRequest(ts, socket, "The request line is not METHOD PATH HTTP/x.y.");
  }
  std::string_view path = line.substr(first + 1, second - first - 1);
  if (path.empty() || path.front() != '/' || PathHasBadEscape(path)) {
    return AnswerBadRequest(ts, socket, "The request path is not a valid path.");
  }
  return RequestRead::kComplete;
}

// Splits at "; " and then at the first equals sign, so a value may itself contain one. Pieces
// without an equals sign are skipped and a repeated name keeps its last value. Earlier cookies are
// not cleared; that is up to the caller.
void ParseCookies_E(ThreadStruct& ts, const sstring& text) {
  std::string_view rest = text.view();
  while (!rest.empty()) {
    size_t end = rest.find("; ");
    std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    size_t equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    ts.cookies[sstring(piece.substr(0, equals))] = sstring(piece.substr(equals + 1));
  }
}

void ParseHTTPRequestHeaders_E(ThreadStruct& ts, const sstring& header, HttpRequest& request) {
  std::string text = header.str();
  // ReadHTTPRequest_E ends the header text at a CR, which is turned into the line feed the loop
  // needs to see the last line. Text that ends in neither would lose its last character.
  if (!text.empty() && text.back() != '\n') text.back() = '\n';
  size_t start = 0;
  bool firstLine = true;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (firstLine) {
      firstLine = false;
      size_t a = line.find(' ');
      size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
      // One test covers a missing first or second blank, because b takes over npos from a.
      if (b == std::string::npos) {
        *ts.errorStream << "{ERROR_INVALID_HTTP_HEADER}";
        MarkError(ts);
        RegisterInitialErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      request.method = line.substr(0, a);
      request.path = line.substr(a + 1, b - a - 1);
      request.protocol = line.substr(b + 1);
      continue;
    }
    size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 2);
    if (name == "User-Agent") ts.globals->userAgent = value;
    if (name == "Cookie") ParseCookies_E(ts, value);
  }
}

// Returns false, with nothing sent, when the request is not a GET or HEAD for a path ending in
// ".gif", so that the caller can try the next road. True means it was dealt with, by an error
// reply or a closed connection too. "/a.gif?x" does not end in ".gif" and is declined.
bool ServeGIFFile_E(ThreadStruct& ts, PISocket& socket, const HttpRequest& request) {
  std::string_view line = request.header.view();
  line = line.substr(0, line.find('\r'));
  bool head;
  if (line.starts_with("GET ")) {
    head = false;
    line.remove_prefix(4);
  } else if (line.starts_with("HEAD ")) {
    head = true;
    line.remove_prefix(5);
  } else {
    return false;
  }
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return false;
  std::string path(line.substr(0, blank));
  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".gif") != 0) return false;

  const std::string root = (GetVedEduvevuzAzavDirectory() + "WebServerRoot").str();
  bool found = path.size() < 10000 && path.front() == '/';
  // No ".." segment, and the file as resolved must lie under WebServerRoot
  // (a symbolic link may not lead out of it).
  if (found &&
      (path.find("/../") != std::string::npos || path.compare(path.size() - 3, 3, "/..") == 0)) {
    found = false;
  }
  std::string resolvedFile;
  struct stat status {};
  if (found) {
    char rootBuffer[PATH_MAX], fileBuffer[PATH_MAX];
    std::string file = root + path;
    // realpath fails for a file that does not exist, so a missing image becomes a 404 here.
    if (!realpath(root.c_str(), rootBuffer) || !realpath(file.c_str(), fileBuffer)) {
      found = false;
    } else {
      // The added slash makes the prefix test stop at a directory boundary; without it a sibling
      // such as "WebServerRoot2" would match as well.
      std::string resolvedRoot = std::string(rootBuffer) + "/";
      resolvedFile = fileBuffer;
      // stat also supplies the size used for the reply. A directory whose name ends in ".gif"
      // fails the regular-file test and gets the 404.
      found = resolvedFile.compare(0, resolvedRoot.size(), resolvedRoot) == 0 &&
              stat(resolvedFile.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    }
  }
  if (!found) {
    socket.closeAfterResponse = true;
    std::string body =
        "<HTML><HEAD>\n<TITLE>404 Not Found</TITLE>\n</HEAD><BODY>\n<H1>Not Found</H1>\n"
        "The requested URL ";
    // The path comes from the client and is shown inside the page, so it is escaped first; if that
    // fails, the page goes out without it.
    const char* shown = EscapeStringForHTML_E(ts, path.c_str());
    if (ts.errorFlag) {
      ResetErrorStream(ts);
      shown = "";
    }
    body += shown;
    body += " was not found on this server.<P>\n</BODY></HTML>\n";
    std::string reply = ResponseHead(socket, "404 Not Found", "text/html",
                                     static_cast<long>(body.size()), true);
    // A HEAD reply announces the length of the body but leaves the body out.
    if (!head) reply += body;
    SendReply(ts, socket, reply);
    return true;
  }
  FILE* file = std::fopen(resolvedFile.c_str(), "rb");
  if (!file) {
    socket.closeAfterResponse = true;
    SendReply(ts, socket,
              SimpleReply("500 Internal Server Error", "Internal Server Error",
                          "The image could not be read."));
    return true;
  }
  const long size = static_cast<long>(status.st_size);
  std::string reply = ResponseHead(socket, "200 OK", "image/gif", size, socket.closeAfterResponse);
  if (!head) {
    size_t at = reply.size();
    // The image is read directly behind the head in the same string, so nothing has been sent yet
    // if the read comes up short.
    reply.resize(at + static_cast<size_t>(size));
    size_t got = std::fread(reply.data() + at, 1, static_cast<size_t>(size), file);
    if (got != static_cast<size_t>(size)) {
      // The file shrank: what was announced cannot be sent.
      std::fclose(file);
      socket.closeAfterResponse = true;
      socket.Close();
      return true;
    }
  }
  std::fclose(file);
  SendReply(ts, socket, reply);
  return true;
}

bool ServeProgressPage_E(ThreadStruct& ts, PISocket& socket, const HttpRequest& request) {
  std::string_view line = request.header.view();
  line = line.substr(0, line.find('\r'));
  if (!line.starts_with("GET")) return false;
  size_t at = line.find("scs+__id_");
  if (at == std::string_view::npos) return false;
  // Skips the nine characters of the marker and takes the hex digits after it: "scs+__id_3fa2+x"
  // gives the token "3fa2".
  std::string_view rest = line.substr(at + 9);
  size_t end = 0;
  while (end < rest.size() && HexValue(rest[end]) >= 0) end++;
  sstring token(rest.substr(0, end));

  // The status page answers only the login that made it, or the
  // administrator.
  HttpRequest parsed;
  // The worker's ThreadStruct serves many requests, so cookies and login of an earlier one must be
  // wiped before this request's own are judged.
  ts.cookies.clear();
  ParseHTTPRequestHeaders_E(ts, request.header, parsed);
  if (ts.errorFlag) ResetErrorStream(ts);
  Login(ts).userName = "";
  Login(ts).isAdministrator = false;
  auto user = ts.cookies.find("authusername");
  auto password = ts.cookies.find("authpassword");
  // Both cookies must be present and the token must verify for that user name; otherwise the
  // request goes on as an anonymous one.
  if (user != ts.cookies.end() && password != ts.cookies.end()) {
    sstring scope;
    if (VerifyLoginToken(ts, password->second, 'a', user->second, StoredAdminPassword(),
                         CurrentSystemTime(), scope)) {
      Login(ts).userName = user->second;
      Login(ts).isAdministrator = true;
    }
  }
  sstring title;
  char* copy = nullptr;
  if (topTS && !token.empty()) {
    // The returned text is a separate allocation, released with vendrix_free below; null leads to
    // the not-found page.
    copy = topTS->globals->GetStatusPageBufferString_E(ts, token, title);
    if (ts.errorFlag) ResetErrorStream(ts);
  }
  // The switch for advanced progress information takes effect only when a page was handed out for
  // this token. The page was copied before the change, so it still shows the earlier setting.
  if (copy && (line.find("sapi+t") != std::string_view::npos ||
               line.find("sapi+f") != std::string_view::npos)) {
    bool on = line.find("sapi+t") != std::string_view::npos;
    WithActiveGlobalsStruct(
        token, [on](GlobalsStruct& g) { g.config->show_advanced_progress_info = on; });
  }
  std::string page;
  if (copy) {
    page = copy;
    vendrix_free(copy, __FILE__, __LINE__);
  } else {
    const char* text = ProcessDocPage_E(
        ts,
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html><head><title>"
        "{PROGRESS_PAGE_NOT_FOUND_TITLE}</title></head><head><body bgcolor=\"#ffffff\"><pp>"
        "<center><font size=+2>{PROGRESS_PAGE_NOT_FOUND_TITLE}</font><p>"
        "{PROGRESS_PAGE_NOT_FOUND_TEXT}</body></html>");
    if (ts.errorFlag) {
      ResetErrorStream(ts);
      text = "Progress page not found";
    }
    page = text;
  }
  SendReply(
      ts, socket,
      ResponseHead(socket, "200 OK", "text/html", static_cast<long>(page.size()), false) + page);
  return true;
}

// Takes ownership of the socket and deletes it on return. The loop serves requests until one is
// not read completely, the socket closes, or the connection is not to be kept.
void HandleConnection_E(ThreadStruct& ts, PISocket* socket, const sstring& peer,
                        Clock::time_point accepted) {
  std::unique_ptr<PISocket> owned(socket);
  std::string pending;
  Clock::time_point since = accepted;
  for (;;) {
    HttpRequest request;
    // since still equals accepted only in the first round, and that selects the deadline counted
    // from acceptance. Each later round sets since anew.
    RequestRead read = ReadHTTPRequest_E(ts, *socket, pending, request, since, since == accepted);
    if (read != RequestRead::kComplete) break;
    const std::string_view head = request.header.view();
    if (socket->isHttp11) {
      if (head.find("Host: ") == std::string_view::npos) {
        SendReply(ts, *socket, MissingHostReply());
        if (!socket->open) break;
        since = Clock::now();
        // The request was read completely, so the buffer stands at the next one and the connection
        // can go on.
        continue;
      }
      // An HTTP/1.1 connection is kept only if the client asks for it in its head; without such a
      // header it closes after this answer.
      socket->closeAfterResponse = !(head.find("Connection: ") != std::string_view::npos &&
                                     (head.find("Keep-Alive") != std::string_view::npos ||
                                      head.find("keep-alive") != std::string_view::npos));
    }
    if (head.find("Connection: close") != std::string_view::npos) {
      socket->closeAfterResponse = true;
    }
    if (head.find("Opera") != std::string_view::npos) socket->closeAfterResponse = true;
    // The flag lives on the socket, so the setting of an earlier response must not carry over to
    // this one.
    socket->chunked = false;
    if (!ServeGIFFile_E(ts, *socket, request) && !ServeProgressPage_E(ts, *socket, request)) {
      RunWebRequest(ts, *socket, request, peer);
      // A full run always ends the connection; only images and progress pages can be followed by
      // another request.
      socket->closeAfterResponse = true;
    }
    // The worker's state is used again for the next request, which must not start with an error
    // left over from this one.
    if (ts.errorFlag) ResetErrorStream(ts);
    if (!socket->open || !socket->isHttp11 || socket->closeAfterResponse) break;
    since = Clock::now();
  }
  if (socket->open) socket->Close();
  OutputMessage(ts, kOutputWebServer, "Done handling connection.\n");
}

// Starts from the services and hooks already installed and replaces only the ones named here, so
// entries set by others survive. Page text then goes through WriteToClient_E and is counted.
void InstallWebPageOutput() {
  TextServices services = GetTextServices();
  services.writeToClient_E = WriteToClient_E;
  services.clientIsHttp11 = ClientIsHttp11;
  services.clientChunked = ClientChunked;
  services.setClientChunked = SetClientChunked;
  services.addFormAuthenticationVariables_E = AddFormAuthenticationVariables_E;
  InstallTextServices(services);
  ErrorReportHooks hooks = GetErrorReportHooks();
  hooks.sendErrorPage = SendErrorPage_E;
  SetErrorReportHooks(hooks);
}
