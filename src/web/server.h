// The built-in web server. The master process (no "subordinate" start word)
// runs the program again as its subordinate (fork and exec of the program
// itself, with "subordinate -ws t -mpi PID" before the master's own words)
// and starts it again when it ends abnormally, backing off from 1 s,
// doubling up to 60 s; 20 failed starts in a row end the master with an
// ERROR task-log line. A subordinate that exits with 0 (or ends by SIGINT)
// ends the master with it.
//
// The subordinate listens on web_server_port (on 127.0.0.1 while no
// administrator password and no authentication command exist; otherwise on
// the IP number of server_hostname, or the local one), writes the URL to the
// IPC file "URL", starts the periodic thread and maximum_number_of_threads
// workers (at least 1), and accepts connections into a FIFO queue. At most
// kMaxQueuedConnections wait; one more is answered 503 at once.
//
// StopWebServerAndExit ends the subordinate: no more accepting, every
// running request cancelled, up to 30 s for them to finish, exit status 0.
//
// Threads: the accepting thread, the workers (one ThreadStruct each over the
// serving state) and the periodic thread. The queue has its own lock.
#ifndef VENDRIX_WEB_SERVER_H_
#define VENDRIX_WEB_SERVER_H_

#include "runtime/sstring.h"

struct ThreadStruct;

inline constexpr unsigned long kMaxQueuedConnections = 1000;
inline constexpr int kStopWaitSeconds = 30;

// Entry of the web server: the master loop, or the subordinate's serving.
void Serve_E(ThreadStruct& ts);
void RunServerMaster_E(ThreadStruct& ts);

// The address the subordinate listens on (see above).
sstring ListeningAddress_E(ThreadStruct& ts);

// Running full requests, so that a stop can cancel them.
void RegisterActiveRequest(ThreadStruct* request);
void UnregisterActiveRequest(ThreadStruct* request);

// Ends the serving process as described above. Never returns.
[[noreturn]] void StopWebServerAndExit();

#endif  // VENDRIX_WEB_SERVER_H_
