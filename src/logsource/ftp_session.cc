#include "logsource/ftp_session.h"

#include <ostream>
#include <string>

#include "logsource/socket.h"
#include "runtime/output.h"
#include "runtime/thread_struct.h"

namespace {

// Everything was checked before QUIT; its reply is not worth a long wait.
constexpr int kQuitReplyWaitSeconds = 10;

void Trace(ThreadStruct& ts, const sstring& message) {
  std::ostream* os = OutputStreamWithVerbose(ts, kOutputNetwork);
  if (!os) return;
  WriteOutputPrefix(ts, *os);
  *os << message << '\n' << '\0' << std::flush;
}

// A listed name usable as a file name, or empty.
sstring UsableListedName(const sstring& listed) {
  unsigned long slash = listed.rfind('/');
  sstring name = slash == sstring::npos ? listed : listed.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return sstring();
  for (unsigned long i = 0; i < name.length(); i++) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 32 || c == 127 || c == '\\') return sstring();
  }
  return name;
}

}  // namespace

bool ParsePassiveReply(const sstring& reply, uint16_t& port) {
  unsigned long open = reply.find('(');
  if (open == sstring::npos) return false;
  unsigned long numbers[6];
  unsigned long at = open + 1;
  for (int i = 0; i < 6; i++) {
    unsigned long value = 0;
    unsigned long digits = 0;
    while (reply[at] >= '0' && reply[at] <= '9') {
      value = value * 10 + static_cast<unsigned long>(reply[at] - '0');
      if (++digits > 3) return false;
      at++;
    }
    if (digits == 0 || value > 255) return false;
    numbers[i] = value;
    char expected = i < 5 ? ',' : ')';
    if (reply[at] != expected) return false;
    at++;
  }
  unsigned long value = numbers[4] * 256 + numbers[5];
  if (value == 0) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

FTPSession::FTPSession(ThreadStruct& ts, const sstring& host, const sstring& user,
                       const sstring& password, const sstring& what)
    : subject(what), ts_(ts), server_(host), user_(user), password_(password) {
  Connect_E();
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

FTPSession::~FTPSession() = default;

void FTPSession::Raise(const sstring& reason, const char* file, unsigned long line) {
  broken_ = true;
  RaiseNetworkError(
      ts_, "Error reading " + subject + " from FTP server " + server_ + ": " + reason, file, line);
}

void FTPSession::Send_E(const sstring& command, const char* traceText) {
  Trace(ts_, sstring("Sent command: ") + (traceText ? sstring(traceText) : command));
  control_->WriteString_E(command + "\r\n");
  if (ts_.errorFlag) RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
}

sstring FTPSession::Reply_E(std::initializer_list<const char*> accepted) {
  sstring reply;
  ServerReplyOutcome outcome = ReadServerReply(*control_, accepted, reply);
  if (outcome != ServerReplyOutcome::kExpected) {
    control_->error = true;
    Raise(DescribeServerReply(outcome, reply), __FILE__, __LINE__);
    return sstring();
  }
  return reply;
}

void FTPSession::Connect_E() {
  if (!SplitHostAndPort(server_, 21, host_, port_)) {
    Raise("the port after the host name is not a number from 1 to 65535", __FILE__, __LINE__);
    return;
  }
  if (data_) data_->Close();
  broken_ = false;
  control_.reset(OpenSocket_E(ts_, host_.c_str(), port_, false, false));
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  if (control_->error) {
    Raise("unable to connect (" + control_->connectError + ")", __FILE__, __LINE__);
    return;
  }
  Reply_E({"220"});
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  Send_E("USER " + user_);
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  sstring reply = Reply_E({"331", "230"});
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  if (reply.startsWith("331")) {
    Send_E("PASS " + password_, "PASS ********");
    if (ts_.errorFlag) {
      RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
      return;
    }
    Reply_E({"230", "202"});
    if (ts_.errorFlag) {
      RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
      return;
    }
  }
  Send_E("TYPE I");
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  Reply_E({"200"});
  if (ts_.errorFlag) RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
}

void FTPSession::ChangeToDirectory_E(const sstring& directory) {
  if (directory.empty() || directory == ".") return;
  Send_E("CWD " + directory);
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  sstring reply;
  ServerReplyOutcome outcome = ReadServerReply(*control_, {"250"}, reply);
  if (outcome == ServerReplyOutcome::kExpected) return;
  if (outcome != ServerReplyOutcome::kUnexpected || directory.startsWith('/')) {
    Raise(DescribeServerReply(outcome, reply), __FILE__, __LINE__);
    return;
  }
  Send_E("CWD /" + directory);
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  Reply_E({"250"});
  if (ts_.errorFlag) RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
}

void FTPSession::EnterPassiveMode_E() {
  if (data_) data_->Close();
  data_.reset();
  Send_E("PASV");
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  sstring reply = Reply_E({"227"});
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  uint16_t dataPort = 0;
  if (!ParsePassiveReply(reply, dataPort)) {
    sstring shown = reply;
    while (shown.endsWith('\n') || shown.endsWith('\r'))
      shown = shown.substr(0, shown.length() - 1);
    Raise("invalid passive mode reply: " + shown.substr(0, 300), __FILE__, __LINE__);
    return;
  }
  // The data connection goes to the server we are talking to, whatever
  // address the reply names.
  Trace(ts_, "Opening data connection to " + host_ + ":" + sstring(std::to_string(dataPort)));
  data_.reset(OpenSocket_E(ts_, host_.c_str(), dataPort, false, false));
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  if (data_->error) {
    Raise("unable to open the data connection (" + data_->connectError + ")", __FILE__, __LINE__);
    return;
  }
  transferComplete = false;
}

bool FTPSession::DataEnded_E() {
  if (data_->failed) {
    Raise("the data connection failed", __FILE__, __LINE__);
    return true;
  }
  if (data_->timedOut) {
    Raise("the server sent no data for " + sstring(std::to_string(data_->readWaitMs / 1000)) +
              " seconds; the transfer was abandoned",
          __FILE__, __LINE__);
    return true;
  }
  return data_->endOfFile || !data_->open;
}

void FTPSession::ReadClosingReply_E(bool wait) {
  if (transferComplete) return;
  if (!wait && !control_->IsDataAvailable()) return;
  Reply_E({"2"});
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  transferComplete = true;
}

void FTPSession::GetFileList_E(std::vector<sstring>& names) {
  EnterPassiveMode_E();
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  Send_E("NLST");
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  sstring reply = Reply_E({"125", "150", "550"});
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  if (reply.startsWith("550")) {
    data_->Close();
    return;
  }
  std::string listing;
  for (;;) {
    ReadClosingReply_E(false);
    if (ts_.errorFlag) {
      RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
      return;
    }
    if (DataEnded_E()) break;
    sstring piece = data_->ReadString_E(false);
    if (ts_.errorFlag) {
      RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
      return;
    }
    listing.append(piece.view());
    if (listing.size() > 64u * 1024u * 1024u) {
      Raise("a directory listing longer than 64 MiB", __FILE__, __LINE__);
      return;
    }
  }
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  data_->Close();
  ReadClosingReply_E(true);
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    sstring name = UsableListedName(sstring(line));
    if (name.empty()) {
      Trace(ts_, "Ignoring the listed name " + sstring(line));
      continue;
    }
    names.push_back(name);
  }
}

void FTPSession::OpenFile_E(const sstring& name) {
  if (name.empty()) {
    Raise_E(ts_, "{ERROR_NO_FTP_FILENAME_SPECIFIED}", {}, __FILE__, __LINE__);
    return;
  }
  EnterPassiveMode_E();
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  Send_E("RETR " + name);
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  sstring reply = Reply_E({"125", "150", "550"});
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  fileNotFound = reply.startsWith("550");
  foundEOF = false;
}

unsigned long FTPSession::ReadFromOpenFile_E(char* buffer, unsigned long n) {
  if (foundEOF || !data_) return 0;
  unsigned long count = 0;
  while (count < n) {
    ReadClosingReply_E(false);
    if (ts_.errorFlag) {
      RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
      return 0;
    }
    bool ended = DataEnded_E();
    if (ts_.errorFlag) {
      RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
      return 0;
    }
    if (ended) {
      // The data is complete only once the server confirms the transfer.
      ReadClosingReply_E(true);
      if (ts_.errorFlag) {
        RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
        return 0;
      }
      foundEOF = true;
      return count;
    }
    int k = data_->ReadData_E(buffer + count, n - count);
    if (ts_.errorFlag) {
      RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
      return 0;
    }
    if (k > 0) count += static_cast<unsigned long>(k);
  }
  return count;
}

void FTPSession::CloseFile_E() {
  if (data_) data_->Close();
}

void FTPSession::SendNoop_E() {
  Send_E("NOOP");
  if (ts_.errorFlag) {
    RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
    return;
  }
  Reply_E({"200"});
  if (ts_.errorFlag) RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
}

void FTPSession::Close(bool reportErrors) {
  if (data_) data_->Close();
  if (!control_ || !control_->open) return;
  // After a failure the connection is only dropped: the first error stays
  // the one reported, and a server that failed is not waited for.
  if (ts_.errorFlag || broken_) {
    control_->Close();
    return;
  }
  Send_E("QUIT");
  if (!ts_.errorFlag) {
    sstring reply;
    ServerReplyOutcome outcome = ReadServerReply(*control_, {"2", "4", "5"}, reply,
                                                 kQuitReplyWaitSeconds);
    if (outcome != ServerReplyOutcome::kExpected && reportErrors) {
      Raise(DescribeServerReply(outcome, reply), __FILE__, __LINE__);
    }
  }
  if (!reportErrors && ts_.errorFlag) ResetErrorStream(ts_);
  control_->Close();
}
