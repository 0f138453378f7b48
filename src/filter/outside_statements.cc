// Filter statements that reach outside the log: a command per entry, and a
// filter server over a connection kept for the run.
#include "filter/outside_statements.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "filter/log_filter_list.h"
#include "filter/statement_support.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "logsource/dns_client.h"
#include "logsource/host_names.h"
#include "logsource/shell_command.h"
#include "logsource/socket.h"
#include "runtime/output.h"
#include "runtime/thread_struct.h"

// Runs the filter statements that ask the resolver, a shell command or a TCP/IP server for field
// values. FindOutsideStatementRoutine picks the routine for a statement code; the routine reads
// the entry's values, makes the outside call and stores the answer with SetField_E. A failure sets
// the thread's error flag and gives kFilterReject. Server connections are opened at first use, one
// for each statement of a filter, and shared by the threads: serverOpenLock_ guards the opening
// and lock_ keeps each exchange whole. This variable limits the wait for one reply.
std::atomic<int> filterServerReplyMilliseconds{kFilterServerReplySeconds * 1000};

namespace {

// Brings its own line feed, because Send_E sends the text as it is.
constexpr const char* kEndLine = "***END***\n";

// The index in this vector is the log field number. Names, values and reply pieces all follow this
// order, which is how they are matched.
const std::vector<LogFieldInfo*>& Fields(ThreadStruct& ts) { return ts.config->logFields; }

// A missing field gives an empty name and is not left out, so the names after it stay in step with
// the values.
std::string NameOf(ThreadStruct& ts, size_t field) {
  const LogFieldInfo* info = Fields(ts)[field];
  return info ? info->name.c_str() : "";
}

bool Hidden(ThreadStruct& ts, size_t field) {
  const LogFieldInfo* info = Fields(ts)[field];
  return info && FieldValueHiddenInTraces(info->name);
}

// The value of every log field of the entry, in log-field order ("(empty)"
// for a field without a value). False after an error.
bool AllFieldValues_E(ThreadStruct& ts, LogEntry& entry, std::vector<std::string>& values) {
  // After success there is exactly one value per log field, so values[i] belongs to field i.
  values.clear();
  for (size_t i = 0; i < Fields(ts).size(); i++) {
    const char* value = entry.GetFieldByLogFieldNum_E(ts, static_cast<long>(i));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
    // Makes its own copy of the text, so the list does not depend on the entry's buffers while
    // later fields are read.
    values.emplace_back(value);
  }
  return true;
}

// A name or value as a filter server gets it: the delimiter, carriage
// returns and line feeds become blanks.
std::string ForServer(std::string text, const std::string& delimiter) {
  // An empty delimiter would be found at every position without moving on, and the loop would
  // never end.
  if (!delimiter.empty()) {
    for (size_t at = 0; (at = text.find(delimiter, at)) != std::string::npos;) {
      // Puts in as many blanks as the delimiter has bytes, so the length stays the same: "a||b"
      // with "||" becomes "a", two blanks, "b".
      text.replace(at, delimiter.size(), std::string(delimiter.size(), ' '));
      at += delimiter.size();
    }
  }
  for (char& c : text) {
    // A line break inside a value would end the protocol line early and shift the replies of later
    // entries.
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// Values joined by the delimiter; with masked, secret fields show "****".
std::string Joined(ThreadStruct& ts, const std::vector<std::string>& values,
                   const std::string& delimiter, bool masked) {
  std::string line;
  for (size_t i = 0; i < values.size(); i++) {
    if (i > 0) line += delimiter;
    // A server's reply is traced before its pieces are counted, so there can be more values than
    // fields; the index test keeps Hidden within the list.
    line += masked && i < Fields(ts).size() && Hidden(ts, i) ? std::string("****") : values[i];
  }
  return line;
}

// A word as the shell would read it back, for the trace only.
std::string Quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // A single quote cannot stand inside single quotes, so the text is closed, an escaped quote
      // added and the text opened again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs the command with the names and values as positional parameters and
// gives back the first line of its output. False with the error raised.
bool RunCommand_E(ThreadStruct& ts, const std::string& command, const std::string& names,
                  const std::vector<std::string>& values, std::string& text) {
  // The second "sh" becomes $0, the names $1 and the first value $2. As "$@" hands each one on as
  // its own word, blanks and quotes in a value stay part of the value and are not read as shell
  // text.
  std::vector<std::string> argv = {"sh", "-c", command + " \"$@\"", "sh", names};
  argv.insert(argv.end(), values.begin(), values.end());
  pid_t child = -1;
  int output = -1;
  int started = StartShell(argv, false, true, child, output);
  if (started != 0) {
    Raise_E(ts, "{ERROR_EXECUTE_COMMAND}", {Literal(sstring(command.c_str()))}, __FILE__,
            __LINE__);
    return false;
  }
  // The first line (cut after kFilterCommandLineBytes), then the rest of the
  // output to its end, so that the command never blocks on a full pipe.
  text.clear();
  // Stops the collecting but not the reading.
  bool lineDone = false;
  bool anyOutput = false;
  int readError = 0;
  char buffer[4096];
  while (true) {
    ssize_t n = read(output, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      // Saved at once, because close and the wait for the child may change errno before the
      // message is made.
      readError = errno;
      break;
    }
    if (n == 0) break;
    anyOutput = true;
    for (ssize_t i = 0; i < n && !lineDone; i++) {
      // The length is tested before a byte is added, so the text never grows beyond
      // kFilterCommandLineBytes.
      if (buffer[i] == '\n' || text.size() >= kFilterCommandLineBytes) {
        lineDone = true;
      } else {
        text += buffer[i];
      }
    }
  }
  // Closed before the wait: after a read error the child may still be writing, and with the pipe
  // open it could block and the wait would not end.
  close(output);
  int status = 0;
  pid_t reaped = WaitForChild(child, status);
  // The earliest cause wins: a read error, then a failed wait, then the child's own status. An
  // empty text means success.
  std::string failure = readError    ? strerror(readError)
                        : reaped < 0 ? strerror(errno)
                                     : ChildFailure(status);
  if (!failure.empty()) {
    Raise_E(ts, "{ERROR_FILTER_COMMAND_FAILED}",
            {Literal(sstring(command.c_str())), Literal(sstring(failure.c_str()))}, __FILE__,
            __LINE__);
    return false;
  }
  // Output of a single line feed is accepted and gives an empty value; only a command that writes
  // no byte at all is an error.
  if (!anyOutput) {
    Raise_E(ts, "{ERROR_FILTER_COMMAND_NO_OUTPUT}", {Literal(sstring(command.c_str()))}, __FILE__,
            __LINE__);
    return false;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return true;
}

// "dns_lookup": an IP number (digits and dots only; the empty value counts)
// in the Param3 field becomes its host name from the platform resolver,
// when it has one and never_look_up_ip_numbers is off.
LogFilterResult DnsLookup(LogFilter& filter, ThreadStruct& ts, LogEntry& entry, bool then) {
  long field = filter.GetField1_E(ts, then);
  std::string value;
  // Skipped when the field could not be found, so the one test below covers both calls.
  if (!ts.errorFlag) ReadField_E(ts, entry, field, value);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  // Other values, such as a host name already in the field, stay as they are and the walk goes on.
  if (!IsIPNumber(value.c_str())) return kFilterGoOn;
  sstring name = NSLookup_E(ts, sstring(value.c_str()));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  return SetField_E(ts, entry, field, name.c_str());
}

// Param1 is the command and Param3 the field that takes its output. The field is looked up first,
// so a wrong field name fails before a command is started. Each entry costs one process.
LogFilterResult SetFieldFromCommand(LogFilter& filter, ThreadStruct& ts, LogEntry& entry,
                                    bool then) {
  long target = filter.GetField1_E(ts, then);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  std::string names;
  // Gives one parameter such as "a,b,c", with the names in the order in which the values follow.
  for (size_t i = 0; i < Fields(ts).size(); i++) names += (i ? "," : "") + NameOf(ts, i);
  std::vector<std::string> values;
  if (!AllFieldValues_E(ts, entry, values)) return kFilterReject;
  const std::string command = filter.Param(then, 1).c_str();
  // The quoted text is built only when it will be shown, since this runs for each entry.
  if (OutputStreamWithVerbose(ts, kOutputFiltering)) {
    std::string shown = "Running command: " + command + " " + Quoted(names);
    for (size_t i = 0; i < values.size(); i++) {
      // Masks the trace only; the command gets the real value.
      shown += " " + (Hidden(ts, i) ? std::string("****") : Quoted(values[i]));
    }
    TraceFilterText(ts, shown);
  }
  std::string text;
  if (!RunCommand_E(ts, command, names, values, text)) return kFilterReject;
  const sstring& targetName = filter.Param(then, 3);
  // The output is about to become the target's value, so it is masked by the target field's name.
  TraceFilterText(ts, "Output of command: " +
                          (FieldValueHiddenInTraces(targetName) ? std::string("****") : text));
  LogFilterResult result = SetField_E(ts, entry, target, text);
  if (ts.errorFlag) return kFilterReject;
  TraceFieldSet(ts, targetName, text);
  return result;
}

// Sends all field values as one line and sets the fields, from the first on, to the pieces of the
// reply line. Param2 is the delimiter in both directions.
LogFilterResult SetFieldsFromServer(LogFilter& filter, ThreadStruct& ts, LogEntry& entry,
                                    bool then) {
  FilterServerConnection* connection = filter.ServerConnection_E(ts, then);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  const std::string delimiter = filter.Param(then, 2).c_str();
  std::vector<std::string> values;
  if (!AllFieldValues_E(ts, entry, values)) return kFilterReject;
  // Done before joining, so the only delimiters in the line are those between fields and the
  // server can count on them.
  for (std::string& value : values) value = ForServer(value, delimiter);
  std::string line = Joined(ts, values, delimiter, false);
  // The 128-byte rule of the protocol: no line is 127 bytes long modulo 128.
  if (line.size() % 128 == 127) line += ' ';
  // Added after the length test, so the line feed is not counted there: a line of 255 bytes (127
  // modulo 128) gets a blank, becomes 256 and then gets its line feed.
  line += '\n';
  if (OutputStreamWithVerbose(ts, kOutputFiltering)) {
    TraceFilterText(
        ts, "Writing fields values to TCP/IP server: " + Joined(ts, values, delimiter, true));
  }
  std::string reply;
  if (!connection->Exchange_E(ts, line, reply)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return kFilterReject;
  }
  // Empty pieces count: "a,,b" with "," gives three, and the second field is set to an empty
  // value. An empty reply gives one empty piece, for the first field.
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t at = delimiter.empty() ? std::string::npos : reply.find(delimiter, start);
    pieces.push_back(
        reply.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + delimiter.size();
  }
  if (OutputStreamWithVerbose(ts, kOutputFiltering)) {
    TraceFilterText(
        ts, "Read field values line from TCP/IP server: " + Joined(ts, pieces, delimiter, true));
  }
  // Tested before the first field is set, so a reply with too many values leaves the entry
  // unchanged.
  if (pieces.size() > Fields(ts).size()) {
    Raise_E(ts, "{ERROR_FILTER_SERVER_TOO_MANY_VALUES}",
            {Literal(sstring(connection->peer().c_str())),
             Literal(sstring(std::to_string(pieces.size()))),
             Literal(sstring(std::to_string(Fields(ts).size())))},
            __FILE__, __LINE__);
    return kFilterReject;
  }
  // Fields beyond the last piece keep their values.
  for (size_t k = 0; k < pieces.size(); k++) {
    // Stops at the first field that is rejected; the fields set before it keep their new values.
    if (SetField_E(ts, entry, static_cast<long>(k), pieces[k]) == kFilterReject) {
      return kFilterReject;
    }
    TraceFieldSet(ts, Fields(ts)[k]->name, pieces[k]);
  }
  return kFilterGoOn;
}

sstring SecondsText(int milliseconds) {
  char text[32];
  // %g drops needless zeros: 5000 gives "5" and 1500 gives "1.5".
  std::snprintf(text, sizeof text, "%g", milliseconds / 1000.0);
  return sstring(text);
}

}  // namespace

StatementRoutine FindOutsideStatementRoutine(int code) {
  switch (code) {
    case kStmtDnsLookup: return DnsLookup;
    case kStmtSetFieldFromCommand: return SetFieldFromCommand;
    case kStmtSetFieldsFromTcpipServer: return SetFieldsFromServer;
    // Null tells the caller that the statement code is not one handled here.
    default: return nullptr;
  }
}

// Takes over the socket. The peer text is the "host:port" shown in error messages.
FilterServerConnection::FilterServerConnection(std::unique_ptr<PISocket> socket, std::string peer)
    : socket_(std::move(socket)), peer_(std::move(peer)) {}

FilterServerConnection::~FilterServerConnection() = default;

// Connects and sends the names line before anyone else can use the connection, so the server knows
// the field order before the first values arrive. The caller owns the result; it is null after an
// error.
FilterServerConnection* FilterServerConnection::Open_E(ThreadStruct& ts, const std::string& host,
                                                       uint16_t port,
                                                       const std::string& namesLine) {
  std::unique_ptr<PISocket> socket(OpenSocket_E(ts, host.c_str(), port, false, true));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  // One short line each way per entry: waiting to fill packets would only
  // delay every exchange.
  int one = 1;
  setsockopt(socket->Descriptor(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::unique_ptr<FilterServerConnection> connection(
      new FilterServerConnection(std::move(socket), host + ":" + std::to_string(port)));
  // SendLocked_E expects the lock to be held. The guard is declared after the connection, so on a
  // failed send it is released before the connection and its mutex are destroyed.
  std::lock_guard<std::mutex> hold(connection->lock_);
  if (!connection->SendLocked_E(ts, namesLine)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  return connection.release();
}

// Call only with lock_ held; the socket and its thread context are shared by the threads that use
// this connection.
bool FilterServerConnection::SendLocked_E(ThreadStruct& ts, const std::string& line) {
  // Errors of the socket go to the thread that uses it now.
  socket_->threadContext = &ts;
  socket_->WriteDataFully_E(line.data(), line.size());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  return true;
}

// For lines that get no reply; a line that is answered must go through Exchange_E, or its reply
// would be taken for the next one's.
bool FilterServerConnection::Send_E(ThreadStruct& ts, const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  bool sent = SendLocked_E(ts, line);
  if (!sent) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  return sent;
}

// Sending and reading happen under one lock, so two threads cannot receive each other's replies.
// Other threads wait here for the whole exchange.
bool FilterServerConnection::Exchange_E(ThreadStruct& ts, const std::string& line,
                                        std::string& reply) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!SendLocked_E(ts, line)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  reply.clear();
  // Read once, so the time waited and the time named in the error agree even if the setting
  // changes meanwhile.
  const int waitMilliseconds = filterServerReplyMilliseconds.load();
  // One deadline for the whole reply: a server that sends a byte now and then does not extend the
  // wait. The steady clock ignores changes of the system time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  char buffer[4096];
  size_t end;
  while ((end = reply.find('\n')) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // With less than one millisecond left the count is 0, so nothing is read and the tests below
    // decide; the loop then turns until the deadline has passed.
    int n = left.count() > 0
                ? socket_->ReadDataWithin_E(buffer, sizeof buffer, static_cast<int>(left.count()))
                : 0;
    // New data is looked at first, so a line feed that came in just before the deadline still
    // completes the reply.
    if (n > 0) {
      reply.append(buffer, static_cast<size_t>(n));
      continue;
    }
    // A result of 0 may mean an error, the end of the connection or no data yet, so these are told
    // apart in this order.
    if (socket_->failed || n < 0) {
      Raise_E(ts, "{ERROR_FILTER_SERVER_READ}",
              {Literal(sstring(peer_.c_str())), Literal(sstring(strerror(errno)))}, __FILE__,
              __LINE__);
      return false;
    }
    // Text received without its line feed is not taken as a reply, even if the server closed right
    // after it.
    if (socket_->endOfFile) {
      Raise_E(ts, "{ERROR_FILTER_SERVER_CLOSED}", {Literal(sstring(peer_.c_str()))}, __FILE__,
              __LINE__);
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      Raise_E(ts, "{ERROR_FILTER_SERVER_NO_REPLY}",
              {Literal(sstring(peer_.c_str())), Literal(SecondsText(waitMilliseconds))}, __FILE__,
              __LINE__);
      return false;
    }
  }
  // Text after the line feed belongs to no reply and is dropped.
  reply.resize(end);
  // Accepts servers that end their lines with carriage return and line feed.
  if (!reply.empty() && reply.back() == '\r') reply.pop_back();
  return true;
}

// Opens the connection when a statement first needs it and returns the same one afterwards. The
// lock is held through connecting, so threads arriving together wait and share one connection. The
// filter keeps ownership.
FilterServerConnection* LogFilter::ServerConnection_E(ThreadStruct& ts, bool then) {
  std::lock_guard<std::mutex> hold(serverOpenLock_);
  std::unique_ptr<FilterServerConnection>& slot = then ? thenServer_ : elseServer_;
  if (slot) return slot.get();
  const std::string address = Param(then, 1).c_str();
  // The first colon separates host and port; the host is the text before it.
  size_t colon = address.find(':');
  if (colon == std::string::npos) {
    Raise_E(ts, "{ERROR_FILTER_SERVER_NO_COLON}", {}, __FILE__, __LINE__);
    return nullptr;
  }
  const std::string delimiter = Param(then, 2).c_str();
  // Without a delimiter the server could not tell where one value ends and the next begins.
  if (delimiter.empty()) {
    Raise_E(ts, "{ERROR_FILTER_SERVER_NO_DELIMITER}", {}, __FILE__, __LINE__);
    return nullptr;
  }
  // The port is the number after the colon, taken as a 16-bit value.
  uint16_t port = 0;
  // Stops at the first character that is no digit, so "80x" gives 80 and no digit at all gives 0.
  // Larger numbers wrap at 65536: 65616 becomes 80.
  for (size_t i = colon + 1; i < address.size() && address[i] >= '0' && address[i] <= '9'; i++) {
    port = static_cast<uint16_t>(port * 10 + (address[i] - '0'));
  }
  std::string names;
  for (size_t i = 0; i < Fields(ts).size(); i++) {
    if (i > 0) names += delimiter;
    // Cleaned like the values, so a names line splits into as many parts as a values line.
    names += ForServer(NameOf(ts, i), delimiter);
  }
  TraceFilterText(ts, "Writing field names to TCP/IP server: " + names);
  // After a failed opening the slot stays empty, so the next call tries again.
  slot.reset(FilterServerConnection::Open_E(ts, address.substr(0, colon), port, names + "\n"));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  return slot.get();
}

// Sends the end line over connections of the log filters that were opened; a filter that never
// needed its server is skipped. The connection itself stays in its slot and lives as long as the
// filter holds it.
void LogFilter::CloseAllFilterSockets_E(ThreadStruct& ts) {
  for (LogFilter* filter : LogFilterList(ts, false)) {
    if (!filter) continue;
    FilterServerConnection* connection = nullptr;
    {
      // Held only to read the slots and released before the send, which takes the connection's own
      // lock and may wait for a running exchange.
      std::lock_guard<std::mutex> hold(filter->serverOpenLock_);
      connection = filter->thenServer_ ? filter->thenServer_.get() : filter->elseServer_.get();
    }
    if (!connection) continue;
    // The first failed send ends the walk and leaves its error to the caller.
    if (!connection->Send_E(ts, kEndLine)) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}
