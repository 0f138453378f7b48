#include "web/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "config/post_config_setup.h"
#include "logsource/host_names.h"
#include "logsource/socket.h"
#include "runtime/error_report.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/pithreads.h"
#include "runtime/process_values.h"
#include "runtime/temp_string.h"
#include "runtime/thread_struct.h"
#include "runtime/web_login.h"
#include "text/language_module.h"
#include "text/template_expansion.h"
#include "web/http_request.h"
#include "web/password.h"
#include "web/web_services.h"

namespace {

constexpr int kBindAttempts = 10;
constexpr int kMaxFailedStarts = 20;
constexpr int kShortRunSeconds = 10;

struct QueuedConnection {
  sstring peer;
  PISocket* socket;
  std::chrono::steady_clock::time_point accepted;
};

// The connection queue of the serving process: first in, first out.
std::mutex queueLock;
std::condition_variable queueReady;
std::deque<QueuedConnection> connectionQueue;  // queueLock
bool stopping = false;                         // queueLock

std::atomic<int> listeningSocket{-1};

std::mutex activeLock;
std::set<ThreadStruct*> activeRequests;     // activeLock
std::vector<ThreadStruct*> workerContexts;  // activeLock

void LogTask(ThreadStruct& ts, const char* event, const sstring& detail = sstring()) {
  if (auto log = GetErrorReportHooks().logTask) {
    log(ts, event, "", "", "", detail, "", "");
  }
}

void PrintMessage(ThreadStruct& ts, uint32_t type, const char* text) {
  if (!OutputStreamWithVerbose(ts, type)) return;
  const char* expanded = ProcessDocPage_E(ts, text);
  if (ts.errorFlag) {
    ResetErrorStream(ts);
    return;
  }
  OutputMessage(ts, type, expanded);
}

void ReportAndClear(ThreadStruct& ts) {
  if (!ts.errorFlag) return;
  ReportError(ts);
  if (ts.errorFlag) ResetErrorStream(ts);
}

// Takes the oldest queued connection; null once the server stops.
bool TakeQueuedConnection(ThreadStruct& ts, QueuedConnection& taken) {
  std::unique_lock<std::mutex> hold(queueLock);
  queueReady.wait(hold,
                  [&] { return stopping || ts.stopRequested.load() || !connectionQueue.empty(); });
  if (stopping || ts.stopRequested.load()) return false;
  taken = connectionQueue.front();
  connectionQueue.pop_front();
  return true;
}

void IncomingConnectionThread(void* argument) {
  ThreadStruct& ts = *static_cast<ThreadStruct*>(argument);
  QueuedConnection taken;
  while (TakeQueuedConnection(ts, taken)) {
    HandleConnection_E(ts, taken.socket, taken.peer, taken.accepted);
    ReportAndClear(ts);
    ResetTempString(ts);
  }
  ts.finished.store(true);
}

// Once StopWebServerAndExit runs, the accepting thread must not return into
// the driver's normal end (exit handlers, leak checks, destructors of shared
// state) while workers still finish their requests: it waits for the stopper
// to end the process.
[[noreturn]] void AwaitStop() {
  for (;;) SleepMillis(1000);
}

void RefuseBusy(int fd) {
  static const char kReply[] =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 28\r\n"
      "Connection: close\r\nRetry-After: 5\r\n\r\nThe server is busy; retry.\r\n";
  ssize_t ignored = send(fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)ignored;
  close(fd);
}

int OpenListeningSocket_E(ThreadStruct& ts, uint16_t port) {
  GlobalsStruct& g = *ts.globals;
  sstring address = ListeningAddress_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return -1;
  }
  g.serverHostName = address;
  const sstring portText(std::to_string(port));
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
    if (fd >= 0) close(fd);
    Raise_E(ts, "{ERROR_STARTING_SERVER}", {Literal(address), portText}, __FILE__, __LINE__);
    return -1;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  for (int attempt = 1;; attempt++) {
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0) break;
    if (attempt == kBindAttempts) {
      close(fd);
      Raise_E(ts, "{ERROR_STARTING_SERVER}", {Literal(address), portText}, __FILE__, __LINE__);
      return -1;
    }
    SetLanguageModuleLiteralVariable_E(ts, "PARAM1", address);
    SetLanguageModuleLiteralVariable_E(ts, "PARAM2", portText);
    PrintMessage(ts, kOutputErrors, "{MSG_UNABLE_TO_BIND_TO_SERVER_SOCKET}\n");
    SleepMillis(1000);
  }
  // The kernel's own accept queue holds what arrives while the accepting
  // thread works; the connection queue bounds the rest.
  if (listen(fd, 128) != 0) {
    close(fd);
    Raise_E(ts, "{ERROR_STARTING_SERVER}", {Literal(address), portText}, __FILE__, __LINE__);
    return -1;
  }
  const char* host = GetFullyQualifiedHostname_E(ts, address.c_str());
  if (ts.errorFlag) ResetErrorStream(ts);
  sstring url = sstring("http://") + (host ? host : address.c_str()) + ":" + portText + "/";
  SetLanguageModuleLiteralVariable_E(ts, "SERVING_URL", url);
  if (ts.errorFlag) ResetErrorStream(ts);
  PrintMessage(ts, kOutputServerStatus, "{SERVING_MESSAGE}\n");
  IPCWriteFile_E(ts, "URL", url.c_str(), false, false);
  if (ts.errorFlag) {
    close(fd);
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return -1;
  }
  return fd;
}

void ServeSubordinate_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  LogTask(ts, "START_SERVER");
  if (ts.errorFlag) ResetErrorStream(ts);
  if (g.webServerMode) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  TakeStoredAuthState(ts);
  const uint16_t port = static_cast<uint16_t>(ts.config->web_server_port & 0xffff);
  int fd = OpenListeningSocket_E(ts, port);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  listeningSocket.store(fd);
  signal(SIGPIPE, SIG_IGN);
  g.webServerMode = true;
  if (auto periodic = GetWebServices().createPeriodicThread_E) {
    periodic(ts);
    ReportAndClear(ts);
  }
  const long workers = ts.config->maximum_number_of_threads < 1
                           ? 1
                           : ts.config->maximum_number_of_threads;
  const bool threaded = multithreadingAvailable.load() != 0;
  if (threaded) {
    for (long i = 0; i < workers; i++) {
      auto* worker = new ThreadStruct(g, *ts.config);
      {
        std::lock_guard<std::mutex> hold(activeLock);
        workerContexts.push_back(worker);
      }
      CreateNewThread_E(ts, IncomingConnectionThread, 9, worker);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
  }

  for (;;) {
    int listening = listeningSocket.load();
    if (listening < 0) AwaitStop();
    PrintMessage(ts, kOutputWebServer, "{MSG_WAITING_FOR_CONNECTION}");
    pollfd waitFor{listening, POLLIN, 0};
    int ready = poll(&waitFor, 1, 1000);
    if (ready <= 0) continue;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    int client = accept4(listening, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      if (listeningSocket.load() < 0) AwaitStop();
      SleepMillis(1000);
      continue;
    }
    char text[INET_ADDRSTRLEN] = "unknown";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    PrintMessage(ts, kOutputWebServer, "{MSG_GOT_CONNECTION}\n");
    {
      std::unique_lock<std::mutex> hold(queueLock);
      if (stopping) {
        hold.unlock();
        close(client);
        AwaitStop();
      }
      if (threaded && connectionQueue.size() >= kMaxQueuedConnections) {
        hold.unlock();
        RefuseBusy(client);
        continue;
      }
      auto* socket = new UnixSocket(ts, client);
      if (!threaded) {
        hold.unlock();
        HandleConnection_E(ts, socket, text, std::chrono::steady_clock::now());
        ReportAndClear(ts);
        continue;
      }
      connectionQueue.push_back({sstring(text), socket, std::chrono::steady_clock::now()});
    }
    queueReady.notify_one();
  }
}

std::string ExecutablePath() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  return std::string(path, static_cast<size_t>(length));
}

}  // namespace

sstring ListeningAddress_E(ThreadStruct& ts) {
  TakeStoredAuthState(ts);
  // Until an administrator password or an authentication command exists, the
  // first-use pages must not be reachable from the network.
  if (Login(ts).storedAuthenticationCommand.empty() && StoredAdminPassword().empty()) {
    return "127.0.0.1";
  }
  PostConfigSetupNetworking_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return sstring();
  }
  sstring address = ts.config->server_hostname;
  if (address.empty() || address == "(uncomputed)" || !IsIPNumber(address.c_str())) {
    const char* local = GetLocalIPNumber_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return sstring();
    }
    address = local ? local : "127.0.0.1";
  }
  return address;
}

void RegisterActiveRequest(ThreadStruct* request) {
  std::lock_guard<std::mutex> hold(activeLock);
  activeRequests.insert(request);
}

void UnregisterActiveRequest(ThreadStruct* request) {
  std::lock_guard<std::mutex> hold(activeLock);
  activeRequests.erase(request);
}

void StopWebServerAndExit() {
  {
    std::lock_guard<std::mutex> hold(queueLock);
    stopping = true;
    for (QueuedConnection& queued : connectionQueue) delete queued.socket;
    connectionQueue.clear();
  }
  queueReady.notify_all();
  int fd = listeningSocket.exchange(-1);
  if (fd >= 0) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStopWaitSeconds);
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(activeLock);
      for (ThreadStruct* request : activeRequests) request->cancelRequested.store(true);
      if (activeRequests.empty()) break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    SleepMillis(50);
  }
  std::cout.flush();
  std::fflush(nullptr);
  _exit(0);
}

void Serve_E(ThreadStruct& ts) {
  if (subordinate) {
    ServeSubordinate_E(ts);
  } else {
    RunServerMaster_E(ts);
  }
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void RunServerMaster_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  IPCDeleteFile("Terminate");
  IPCDeleteFile("Killed");
  const std::string program = ExecutablePath();
  std::vector<std::string> words = {program.empty() ? std::string(g.programName.c_str()) : program,
                                    "subordinate",
                                    "-ws",
                                    "t",
                                    "-mpi",
                                    std::to_string(static_cast<long>(getpid()))};
  for (int i = 1; i < g.argumentCount; i++) {
    words.emplace_back(g.argumentVector[i] ? g.argumentVector[i] : "");
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int failedStarts = 0;
  unsigned long delayMs = 1000;
  for (;;) {
    auto started = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    if (child > 0) {
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 130)) {
        std::exit(WEXITSTATUS(status));
      }
      if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) std::exit(2);
    }
    auto ran = std::chrono::steady_clock::now() - started;
    if (ran >= std::chrono::seconds(kShortRunSeconds)) {
      failedStarts = 0;
      delayMs = 1000;
    } else {
      failedStarts++;
    }
    PrintMessage(ts, kOutputServerStatus, "{MSG_SERVER_TERMINATED_RESTARTING}\n");
    if (failedStarts >= kMaxFailedStarts) {
      RaisePlainError(ts,
                      "The web server process failed to start " +
                          sstring(std::to_string(kMaxFailedStarts)) +
                          " times in a row; the web server is stopped.",
                      __FILE__, __LINE__);
      return;
    }
    LogTask(ts, "RESTART_SERVER");
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    SleepMillis(delayMs);
    delayMs = delayMs * 2 > 60000 ? 60000 : delayMs * 2;
  }
}
