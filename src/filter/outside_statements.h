// The filter statements that let data from outside the log change an entry:
// "dns_lookup" turns an IP number into its host name (platform resolver),
// "set_field_from_command" runs a configured command for every entry and
// takes the first line of its output, and "set_fields_from_tcpip_server"
// exchanges one line per entry with a filter server over a connection kept
// for the whole run.
//
// The command runs as /bin/sh -c 'COMMAND "$@"' with the comma-joined field
// names and then every field value as positional parameters, so log data is
// never read as shell text.
//
// Filter server protocol (text lines ending in a line feed, D the statement's
// delimiter): once per connection the names of all log fields joined by D;
// per entry the values joined by D (a blank added when the line is 127 bytes
// long modulo 128), answered by one line of new values joined by D; at the
// end of a log read "***END***". D, carriage returns and line feeds inside
// values are sent as blanks, so that every value stays in its place. Each
// connection has its own mutex around a write and its reply, so threads that
// share it each read the answer to their own line; a reply that is not
// complete within kFilterServerReplySeconds is an error that ends the read.
#ifndef VENDRIX_FILTER_OUTSIDE_STATEMENTS_H_
#define VENDRIX_FILTER_OUTSIDE_STATEMENTS_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "filter/filter_statements.h"

class PISocket;

inline constexpr int kFilterServerReplySeconds = 10;
// The reply deadline in milliseconds: kFilterServerReplySeconds, unless a
// test shortens it.
extern std::atomic<int> filterServerReplyMilliseconds;
// A command's first output line is cut after this many bytes.
inline constexpr size_t kFilterCommandLineBytes = 999;

// The routine of a statement that reaches outside; null for any other code.
StatementRoutine FindOutsideStatementRoutine(int code);

// One open connection to a filter server, over the socket layer
// (logsource/socket.h), which bounds the connect and every write.
class FilterServerConnection {
 public:
  // Connects to host:port (a name or a dotted number) and sends the names
  // line. Null with the error raised on failure.
  static FilterServerConnection* Open_E(ThreadStruct& ts, const std::string& host, uint16_t port,
                                        const std::string& namesLine);
  ~FilterServerConnection();
  FilterServerConnection(const FilterServerConnection&) = delete;
  FilterServerConnection& operator=(const FilterServerConnection&) = delete;

  // Sends line (it ends in a line feed) and reads the reply up to its first
  // line feed; reply gets the text before it, without a carriage return
  // right before it. False with the error raised when the write fails, the
  // server closes the connection first or no line feed comes in time.
  bool Exchange_E(ThreadStruct& ts, const std::string& line, std::string& reply);
  // Sends line alone; false with the error raised.
  bool Send_E(ThreadStruct& ts, const std::string& line);

  const std::string& peer() const { return peer_; }

 private:
  FilterServerConnection(std::unique_ptr<PISocket> socket, std::string peer);
  // Sends line on behalf of ts; the caller holds lock_.
  bool SendLocked_E(ThreadStruct& ts, const std::string& line);

  std::mutex lock_;                   // one write and its reply at a time
  std::unique_ptr<PISocket> socket_;  // lock_
  std::string peer_;                  // "host:port", for messages
};

#endif  // VENDRIX_FILTER_OUTSIDE_STATEMENTS_H_
