// Replies of line-based server protocols (FTP, SMTP): a reply is one line
// "ddd text", or several lines of which the first is "ddd-text" and the last
// "ddd text" (RFC 959, RFC 5321). The reply is read a byte at a time, so the
// bytes of a following reply stay on the connection.
//
// Every wait is bounded: a whole reply must arrive within waitSeconds, and a
// reply longer than kMaxServerReplyBytes is refused, so a server that never
// ends a reply cannot hold the caller.
#ifndef VENDRIX_LOGSOURCE_SERVER_REPLY_H_
#define VENDRIX_LOGSOURCE_SERVER_REPLY_H_

#include <initializer_list>

#include "runtime/sstring.h"

class PISocket;
struct ThreadStruct;

inline constexpr int kServerReplyWaitSeconds = 60;
inline constexpr unsigned long kMaxServerReplyBytes = 65536;

enum class ServerReplyOutcome {
  kExpected,    // the code begins with one of the accepted prefixes
  kUnexpected,  // a complete reply with another code (or no code)
  kClosed,      // the server closed the connection before the reply ended
  kTimedOut,    // no complete reply within the wait
  kFailed,      // a receive failed
  kTooLong,     // more than kMaxServerReplyBytes without the reply's end
};

// Reads one reply into reply (its lines with their line ends). The outcome
// tells whether its code begins with one of accepted.
ServerReplyOutcome ReadServerReply(PISocket& socket, std::initializer_list<const char*> accepted,
                                   sstring& reply, int waitSeconds = kServerReplyWaitSeconds);

// What went wrong, for messages: "no reply within 60 seconds", "the
// connection was closed", "unexpected reply: 530 Login incorrect." ...
sstring DescribeServerReply(ServerReplyOutcome outcome, const sstring& reply,
                            int waitSeconds = kServerReplyWaitSeconds);

// Reads one reply of a server of the given kind ("SMTP", "FTP") and checks
// its code against the prefixes (null: none). Returns the reply, or the empty
// text when it is not one of them: the socket's error flag is set and, with
// reportErrors, "{ERROR_UNEXPECTED_SERVER_RESPONSE}" (PARAM1 kind, PARAM2
// the reply) or a message naming the server and what went wrong is raised.
sstring GetResponseFromServer_E(ThreadStruct& ts, PISocket* socket, const char* serverKind,
                                bool reportErrors, const char* prefix1,
                                const char* prefix2 = nullptr, const char* prefix3 = nullptr);

#endif  // VENDRIX_LOGSOURCE_SERVER_REPLY_H_
