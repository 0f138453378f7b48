// Sockets: every network connection of the program goes through PISocket and
// its one implementation UnixSocket, over BSD sockets (IPv4, TCP or UDP). The
// FTP, HTTP and DNS clients and outgoing mail open client connections with
// OpenSocket_E; the built-in web server wraps each accepted connection with
// the descriptor constructor and writes its pages through it.
//
// Every wait is bounded and uses poll() (no descriptor-number limit):
//  - a connect waits at most kConnectWaitSeconds;
//  - one receive waits at most readWaitMs (socketReadWaitMs when the socket
//    is made) and then reports that nothing came, setting timedOut;
//  - a complete write gives up, with an error, when the peer takes nothing
//    for kWriteStallSeconds, or when a send fails.
// Sends never raise SIGPIPE. A receive that fails sets `failed` and returns
// -1; callers never take -1 as a byte count or as the end of the data.
//
// The socket also carries three flags of the HTTP connection it serves
// (HTTP/1.1 request, chunked response, close after the response), set and
// read by the web server and the page output.
//
// A socket is used by one thread at a time and holds no lock. The caller of
// OpenSocket_E owns the socket; deleting it closes the descriptor when it is
// still open.
#ifndef VENDRIX_LOGSOURCE_SOCKET_H_
#define VENDRIX_LOGSOURCE_SOCKET_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "runtime/sstring.h"

struct ThreadStruct;

inline constexpr int kConnectWaitSeconds = 30;
inline constexpr int kWriteStallSeconds = 31;
// The wait of one receive, in milliseconds, for sockets made from now on
// (10 s; tests shorten it).
extern std::atomic<int> socketReadWaitMs;

class PISocket {
 public:
  explicit PISocket(ThreadStruct& ts) : threadContext(&ts) {}
  virtual ~PISocket() = default;
  PISocket(const PISocket&) = delete;
  PISocket& operator=(const PISocket&) = delete;

  // One receive of at most n bytes after waiting up to readWaitMs: the byte
  // count; 0 when nothing came in time (timedOut set) or the peer closed
  // (endOfFile set); -1 when the receive failed (failed set).
  int ReadData_E(void* buffer, unsigned long n) { return ReadDataWithin_E(buffer, n, readWaitMs); }
  // The same with an explicit wait (0: only what is there now). A wait that
  // ends without data does not set timedOut.
  virtual int ReadDataWithin_E(void* buffer, unsigned long n, int waitMs) = 0;
  // Sends up to n bytes without waiting: the count sent, 0 when the peer
  // takes nothing now, -1 when the send failed.
  virtual long WriteData_E(const void* data, unsigned long n) = 0;
  // Waits up to waitMs until a send can make progress.
  virtual bool WaitWritable(int waitMs) = 0;
  // Whether a receive would find data (or the end) now; never waits.
  virtual bool IsDataAvailable() = 0;
  virtual void Close() = 0;
  // The descriptor, for callers that wait on many sockets at once; -1 when
  // closed.
  virtual int Descriptor() const = 0;

  // Sends all length bytes. A send failure, or kWriteStallSeconds without
  // progress, raises an error naming the peer; the rest is not sent.
  void WriteDataFully_E(const void* data, unsigned long length);
  void WriteString_E(const sstring& text) { WriteDataFully_E(text.c_str(), text.length()); }

  // The bytes of one receive (at most 1000). With wait, empty receives are
  // repeated until bytes come, the peer closes, a receive fails or
  // waitSeconds pass (then timedOut is set); without, one receive of
  // readWaitMs. Empty when nothing came.
  sstring ReadString_E(bool wait, int waitSeconds = 60);
  // One line without its line end (LF, or CR LF), read a byte at a time:
  // ends at the line end, when the peer closes, a receive fails or times
  // out, or when maxLength bytes came without a line end (tooLong set).
  sstring ReadLine_E(unsigned long maxLength = 65536);

  // "host:port" for messages; the peer address for an accepted connection.
  sstring PeerName() const;

  ThreadStruct* threadContext;
  sstring host;  // as given to OpenSocket_E; empty when accepted
  uint16_t port = 0;
  bool datagram = false;
  bool open = true;
  bool isHttp11 = false;
  bool chunked = false;
  bool closeAfterResponse = false;
  bool timedOut = false;   // a receive waited readWaitMs without data
  bool error = false;      // no connection, or an unexpected server reply
  bool endOfFile = false;  // the peer closed the connection
  bool failed = false;     // a receive failed
  bool tooLong = false;    // ReadLine_E met no line end within its limit
  int readWaitMs = socketReadWaitMs.load();
  sstring connectError;  // why the connection could not be made
};

class UnixSocket : public PISocket {
 public:
  // Wraps an accepted, connected descriptor (made non-blocking here).
  UnixSocket(ThreadStruct& ts, int descriptor);
  // Resolves host (a name or a dotted IPv4 number) and connects within
  // kConnectWaitSeconds. A failure sets error, clears open and fills
  // connectError; with reportErrors it also raises "Unable to open
  // connection on port P of hostname H" (or "Unable to create socket ...").
  UnixSocket(ThreadStruct& ts, const char* host, uint16_t port, bool datagram, bool reportErrors);
  ~UnixSocket() override;

  int ReadDataWithin_E(void* buffer, unsigned long n, int waitMs) override;
  long WriteData_E(const void* data, unsigned long n) override;
  bool WaitWritable(int waitMs) override;
  bool IsDataAvailable() override;
  void Close() override;
  int Descriptor() const override { return open ? fd_ : -1; }

 private:
  int fd_ = -1;
};

// A connected client socket (never null): after a failure it has error set;
// with reportErrors the thread's error is raised too.
PISocket* OpenSocket_E(ThreadStruct& ts, const char* host, uint16_t port, bool datagram,
                       bool reportErrors);

// Splits "host:port" (port after the first colon, decimal); the port is
// defaultPort without a colon. False when the port is not a number from 1 to
// 65535.
[[nodiscard]] bool SplitHostAndPort(const sstring& text, uint16_t defaultPort, sstring& host,
                                    uint16_t& port);

// Raises text (final, possibly holding outside text such as a server's
// reply) as the thread's error; it is shown exactly as given.
void RaiseNetworkError(ThreadStruct& ts, const sstring& text, const char* file,
                       unsigned long line);

// Waits up to waitMs until one of the open sockets has data (or its end);
// ready[i] tells which. Returns the number ready (0 on time-out).
int WaitForReadableSockets(const std::vector<PISocket*>& sockets, int waitMs,
                           std::vector<char>& ready);

#endif  // VENDRIX_LOGSOURCE_SOCKET_H_
