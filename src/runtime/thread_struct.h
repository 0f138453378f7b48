// ThreadStruct: the per-thread context. Every thread that runs program code
// owns exactly one, and nearly every function takes it first. It points to the
// GlobalsStruct and ConfigStruct of the request it works for and holds what
// must not be shared between threads: the error state through which failures
// travel, the thread's output stream, its temporary string pools and the
// scratch buffers of the subsystems.
//
// The first context made in the process becomes topTS; it keeps the list of
// all other live contexts (under threadListLock).
//
// Errors are raised and caught as error_state.h describes.
#ifndef VENDRIX_RUNTIME_THREAD_STRUCT_H_
#define VENDRIX_RUNTIME_THREAD_STRUCT_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

#include "runtime/error_state.h"
#include "runtime/sstring.h"
#include "runtime/subsystem_state.h"

struct GlobalsStruct;
class ConfigStruct;
class PageBuffer;
class PILockFile;
class PISocket;
struct DatabaseThreadState;
struct LogFormatThreadState;
struct ProcessingThreadState;
struct TablesThreadState;
struct WebLogin;
class thread_streambuf;

// An in-memory stream buffer over a fixed block that accepts at most
// capacity - 1 bytes; what is written beyond that is dropped. The text is kept
// NUL-terminated.
class BoundedStreambuf : public std::streambuf {
 public:
  BoundedStreambuf(char* block, unsigned long capacity);
  void Clear();
  const char* Text() const { return block_; }
  unsigned long Length() const { return length_; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  char* block_;
  unsigned long capacity_;
  unsigned long length_ = 0;
};

enum class GDLockHold : unsigned char { kNone, kScope, kUntilDone };

inline constexpr unsigned long kErrorBufferSize = 10000;
inline constexpr unsigned long kTokenBufferSize = 50000;

struct ThreadStruct {
  ThreadStruct(GlobalsStruct& globals, ConfigStruct& config);
  ~ThreadStruct();
  ThreadStruct(const ThreadStruct&) = delete;
  ThreadStruct& operator=(const ThreadStruct&) = delete;

  GlobalsStruct* globals;
  ConfigStruct* config;
  std::ostream* outputStream = nullptr;
  thread_streambuf* outputStreamBuffer = nullptr;
  PageBuffer* tableExportBuffer = nullptr;

  // Authentication state of a web request (runtime/web_login.h).
  SubsystemState<WebLogin> webLogin;

  std::map<sstring, sstring> cookies;
  sstring extraHeaderLines;
  // Set by the tree editor's form handler (wizard/tree_editor.h) for the rest
  // of the request: a tree button was pressed (an interview shows its page
  // again), and the item (and sub-item, -1 for none) it last acted on.
  bool treeButtonPressed = false;
  long treeTargetIndex = -1;
  long treeTargetSubIndex = -1;
  std::vector<ThreadStruct*>* threadList = nullptr;  // topTS only; threadListLock
  int32_t threadNumber = 0;
  sstring weekdayNames[7];
  PISocket* clientSocket = nullptr;

  // Temporary string pools.
  std::vector<char*> retiredTempStringPools;
  unsigned long tempStringPoolUsed = 0;
  unsigned long tempStringPoolSize = 0;
  char* tempStringPool = nullptr;

  PILockFile* databaseAccessLock = nullptr;
  bool databaseAccessHeld = false;
  bool databaseAccessShared = false;  // held as a reader (with databaseAccessHeld)
  PILockFile* databaseWriteLock = nullptr;

  char* tokenBuffer = nullptr;
  int32_t tokenBufferSize = 0;

  char numberBuffer[260] = {0};

  // Integer lists: values stored as new single entries by this thread, and
  // the scratch entries that BoolArrayToList_E reuses between calls.
  int64_t integerListInsertions = 0;
  std::vector<int32_t> subitemsScratch;

  // The per-thread state of the subsystems, each a struct declared in the
  // subsystem's own header and made by the subsystem on first use
  // (subsystem_state.h): log parsing (logformat/log_format_thread_state.h),
  // the statistics database (database/database_thread_state.h), log
  // processing (processing/processing_thread_state.h) and the statistics
  // tables (tables/tables_thread_state.h).
  SubsystemState<LogFormatThreadState> logFormat;
  SubsystemState<DatabaseThreadState> databaseThread;
  SubsystemState<ProcessingThreadState> processingThread;
  SubsystemState<TablesThreadState> tablesThread;

  // How this thread holds gd_lock (runtime/pithreads.h): not at all, for a
  // drawing scope (GDLockScope), or from StartUsingGD until DoneUsingGD.
  GDLockHold gdLockHold = GDLockHold::kNone;

  // Error state (error_state.h): the message reference in errorStream, the
  // flag, the registered message, the trace and the first location, and the
  // thread's message parameters (PARAM1 first), which the raise sets.
  char* errorBuffer = nullptr;
  BoundedStreambuf* errorStreambuf = nullptr;
  std::ostream* errorStream = nullptr;
  std::vector<ErrorParam> messageParams;
  bool errorFlag = false;
  sstring errorMessage;
  sstring errorTrace;
  sstring errorFile;
  uint32_t errorLine = 0;

  // Set by another thread (the controller of a worker group, or a cancel
  // request); polled by this thread, which raises its own error.
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> cancelRequested{false};
};

// The top context: the first made in the process.
extern ThreadStruct* topTS;

#endif  // VENDRIX_RUNTIME_THREAD_STRUCT_H_
