#include "logsource/server_reply.h"

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>

#include "logsource/socket.h"
#include "runtime/output.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "ddd " or "ddd" alone: the last line of a reply.
bool IsFinalLine(const std::string& line) {
  return line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
         (line.size() == 3 || line[3] == ' ');
}

// The reply shown in traces and messages: without its last line end, and
// cut short when it is long.
sstring Shown(const sstring& reply) {
  std::string text(reply.view());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.size() > 300) text = text.substr(0, 300) + "...";
  return sstring(std::move(text));
}

}  // namespace

ServerReplyOutcome ReadServerReply(PISocket& socket, std::initializer_list<const char*> accepted,
                                   sstring& reply, int waitSeconds) {
  ThreadStruct& ts = *socket.threadContext;
  std::string text;
  std::string line;
  bool multiLine = false;
  bool firstLine = true;
  int64_t end = NowMs() + static_cast<int64_t>(waitSeconds) * 1000;
  ServerReplyOutcome outcome = ServerReplyOutcome::kTimedOut;
  for (;;) {
    int64_t left = end - NowMs();
    if (left <= 0) break;
    char c;
    int n = socket.ReadDataWithin_E(&c, 1, static_cast<int>(left));
    if (n < 0) {
      outcome = ServerReplyOutcome::kFailed;
      break;
    }
    if (n == 0) {
      if (socket.endOfFile) {
        outcome = ServerReplyOutcome::kClosed;
        break;
      }
      continue;
    }
    text.push_back(c);
    if (text.size() > kMaxServerReplyBytes) {
      outcome = ServerReplyOutcome::kTooLong;
      break;
    }
    if (c != '\n') {
      line.push_back(c);
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (firstLine) {
      firstLine = false;
      multiLine = line.size() >= 4 && line[3] == '-';
    }
    bool done = !multiLine || IsFinalLine(line);
    line.clear();
    if (!done) continue;
    outcome = ServerReplyOutcome::kUnexpected;
    for (const char* prefix : accepted) {
      if (prefix && text.compare(0, std::strlen(prefix), prefix) == 0) {
        outcome = ServerReplyOutcome::kExpected;
      }
    }
    break;
  }
  reply = sstring(std::move(text));
  if (std::ostream* os = OutputStreamWithVerbose(ts, kOutputNetwork)) {
    WriteOutputPrefix(ts, *os);
    *os << "Server said: " << Shown(reply) << '\n' << '\0' << std::flush;
  }
  return outcome;
}

sstring DescribeServerReply(ServerReplyOutcome outcome, const sstring& reply, int waitSeconds) {
  switch (outcome) {
    case ServerReplyOutcome::kExpected:
    case ServerReplyOutcome::kUnexpected: return sstring("unexpected reply: ") + Shown(reply);
    case ServerReplyOutcome::kClosed:
      return reply.empty()
                 ? sstring("the server closed the connection")
                 : sstring("the server closed the connection in the middle of a reply: ") +
                       Shown(reply);
    case ServerReplyOutcome::kTimedOut:
      return sstring("no complete reply within ") + sstring(std::to_string(waitSeconds)) +
             " seconds";
    case ServerReplyOutcome::kFailed: return "the connection failed while a reply was read";
    case ServerReplyOutcome::kTooLong:
      return sstring("a reply longer than ") + sstring(std::to_string(kMaxServerReplyBytes)) +
             " bytes";
  }
  return sstring();
}

sstring GetResponseFromServer_E(ThreadStruct& ts, PISocket* socket, const char* serverKind,
                                bool reportErrors, const char* prefix1, const char* prefix2,
                                const char* prefix3) {
  sstring reply;
  ServerReplyOutcome outcome = ReadServerReply(*socket, {prefix1, prefix2, prefix3}, reply);
  if (outcome == ServerReplyOutcome::kExpected) return reply;
  socket->error = true;
  if (!reportErrors) return sstring();
  if (outcome == ServerReplyOutcome::kUnexpected) {
    Raise_E(ts, "{ERROR_UNEXPECTED_SERVER_RESPONSE}",
            {serverKind, Literal(Shown(reply) + " (" + socket->PeerName() + ")")}, __FILE__,
            __LINE__);
    return sstring();
  }
  RaiseNetworkError(ts,
                    sstring(serverKind) + " server " + socket->PeerName() + ": " +
                        DescribeServerReply(outcome, reply),
                    __FILE__, __LINE__);
  return sstring();
}
