// FTPSession: the FTP client (RFC 959) with which the FTP log source lists a
// directory and downloads log files: log-in, binary type, passive mode only,
// name listing, change of directory, retrieval of one file at a time, log-out.
//
// Every wait is bounded: each reply must come within kServerReplyWaitSeconds,
// and a data connection that delivers nothing for the socket read wait (10 s)
// is an error, never the end of the data. A transfer is complete only when
// the data connection has closed and the closing reply (a 2xx code) came.
// The data connection goes to the address of the control connection; only
// the port is taken from the passive-mode reply.
//
// Every failure is raised in the thread context with a message that names
// the server and the file or directory being worked on (`subject`). The
// password never appears in traces or messages.
//
// A session is used by one thread and owns both its connections.
#ifndef VENDRIX_LOGSOURCE_FTP_SESSION_H_
#define VENDRIX_LOGSOURCE_FTP_SESSION_H_

#include <initializer_list>
#include <memory>
#include <vector>

#include "logsource/server_reply.h"
#include "runtime/sstring.h"

class PISocket;
struct ThreadStruct;

class FTPSession {
 public:
  // Stores the values and logs in (Connect_E); the caller tests the error.
  // host may end in ":port" (21 otherwise).
  FTPSession(ThreadStruct& ts, const sstring& host, const sstring& user, const sstring& password,
             const sstring& subject);
  ~FTPSession();
  FTPSession(const FTPSession&) = delete;
  FTPSession& operator=(const FTPSession&) = delete;

  // Opens the control connection and logs in (a 230 reply to USER means no
  // password is needed).
  void Connect_E();
  // CWD directory, then "CWD /" + directory when the first is refused.
  // Nothing is sent for "" or ".".
  void ChangeToDirectory_E(const sstring& directory);
  // NLST of the current directory: appends the base name of every listed
  // name. Names that are empty, "." or "..", or hold "\" or control bytes,
  // are left out. A "550 " reply is an empty listing.
  void GetFileList_E(std::vector<sstring>& names);
  // PASV and RETR; a 550 reply sets fileNotFound (no error).
  void OpenFile_E(const sstring& name);
  // Up to n bytes of the open file; fewer only at its end, 0 after it.
  unsigned long ReadFromOpenFile_E(char* buffer, unsigned long n);
  // Closes the data connection.
  void CloseFile_E();
  void SendNoop_E();
  // QUIT and close. Without reportErrors every failure is ignored.
  void Close(bool reportErrors);

  // What messages name as being read (a file or a directory on the server).
  sstring subject;
  bool fileNotFound = false;
  bool foundEOF = false;
  bool transferComplete = false;

 private:
  void Send_E(const sstring& command, const char* traceText = nullptr);
  // Reads a reply and raises an error unless its code begins with one of
  // accepted.
  sstring Reply_E(std::initializer_list<const char*> accepted);
  void EnterPassiveMode_E();
  void Raise(const sstring& reason, const char* file, unsigned long line);
  // Whether the data connection has ended; raises when it stalled or failed.
  bool DataEnded_E();
  void ReadClosingReply_E(bool wait);

  ThreadStruct& ts_;
  sstring server_;  // as configured, for messages
  sstring host_;
  uint16_t port_ = 21;
  sstring user_;
  sstring password_;
  std::unique_ptr<PISocket> control_;
  std::unique_ptr<PISocket> data_;
  bool broken_ = false;  // a failure was raised: QUIT is not sent
};

// Parses the address part of a passive-mode reply: six decimal numbers from
// 0 to 255 in parentheses, separated by commas. port is the fifth times 256
// plus the sixth; it must not be 0. False for anything else.
[[nodiscard]] bool ParsePassiveReply(const sstring& reply, uint16_t& port);

#endif  // VENDRIX_LOGSOURCE_FTP_SESSION_H_
