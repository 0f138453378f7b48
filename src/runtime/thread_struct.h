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
// Error convention (no exceptions across our functions):
//   raise:  set PARAM1..n; *ts.errorStream << "{ERROR_NAME}"; MarkError(ts);
//           RegisterInitialErrorLocationF(ts, __FILE__, __LINE__); return.
//   catch:  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
#ifndef VENDRIX_RUNTIME_THREAD_STRUCT_H_
#define VENDRIX_RUNTIME_THREAD_STRUCT_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

#include "runtime/regex_wrapper.h"
#include "runtime/sstring.h"

struct GlobalsStruct;
class ConfigStruct;
class PageBuffer;
class PILockFile;
class PISocket;
class DBId;
struct HitBufferSet;
class SuperItems;
class RewriteRules;
struct RecognitionListReader;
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

// One page view waiting in a thread's session buffer for the raw session
// data: the date/time item that names its file (0 once the current flush has
// written it), then the record itself (the time's low 32 bits, the visitor
// and page item numbers).
struct SessionBufferElement {
  uint32_t dateItem;
  uint32_t time;
  uint32_t visitor;
  uint32_t page;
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

  // Authentication state of a web request (web front end).
  bool authenticated = false;
  std::vector<sstring> authorizedProfiles;
  bool isAdministrator = false;
  sstring userName;
  sstring password1;
  sstring password2;
  bool authInterviewFlag1 = false;
  bool authInterviewFlag2 = false;
  bool administratorPasswordChecked = false;
  // Decided by the web front end's authentication (web/password.h): the last
  // login attempt failed; the user has just logged out; the stored
  // administrator password ("$y$"/"$6$" crypt text or a legacy 32-hex digest,
  // empty when none); what authenticated the user ("admin", "viewer",
  // "command", "trusted" or empty for an anonymous viewer).
  bool authenticationFailed = false;
  bool loggedOut = false;
  sstring adminPasswordHash;
  sstring credentialKind;
  // The login token of this request's login (from the cookie, or issued by
  // this request); the anti-forgery field of its forms is derived from it.
  sstring loginToken;
  // The values authentication decides from, taken from stored state (the
  // built-in defaults and DefaultConfig) before any request word is applied.
  bool storedAuthStateTaken = false;
  sstring storedTrustedHosts;
  sstring storedAuthenticationCommand;
  sstring storedSecurityMode;

  std::map<sstring, sstring> cookies;
  sstring extraHeaderLines;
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

  // Scratch texts of the log date and time normalisation: the normalised
  // date or the shifted date/time, and the normalised time. Each is valid
  // until the thread's next normalisation.
  char dateTextBuffer[30] = {0};
  char timeTextBuffer[9] = {0};

  // Integer lists: values stored as new single entries by this thread, and
  // the scratch entries that BoolArrayToList_E reuses between calls.
  int64_t integerListInsertions = 0;
  std::vector<int32_t> subitemsScratch;

  // Log line splitting tables of this thread, built from the profile's log
  // fields by ComputeSubindexing_E (null until then). subindexMap holds the
  // log field number at (index, subindex), position
  // index + (maxLogFieldIndex + 1) * subindex, -1 for none; hasSubfields[index]
  // is 1 when that index is split into subfields.
  int* hasSubfields = nullptr;
  int* subindexMap = nullptr;
  int maxLogFieldIndex = 0;
  int maxLogFieldSubindex = 0;
  // Match positions for the log format regular expression (whole match plus
  // one per log field); grown on demand.
  RegexMatch* logFormatMatches = nullptr;
  unsigned long logFormatMatchesCount = 0;

  // Statistics database scratch state of this thread: one superitem walker per
  // database field (made on first use), the key that EntryToDBId fills, the
  // temporary subitem flag buffers (index = depth or buffer number) with their
  // sizes in entries, and the tallies of this thread's hit buffers (read by
  // other threads as estimates).
  std::vector<std::shared_ptr<SuperItems>> superitemsArray;
  std::shared_ptr<DBId> scratchDBId;
  std::vector<std::unique_ptr<bool[]>> tempSubitemsBuffers;
  std::vector<unsigned long> tempSubitemsBufferSizes;
  std::atomic<uint64_t> bufferTableBytes{0};
  std::atomic<uint64_t> bufferEntries{0};
  // This thread's hit buffers (null until its first count), its memory budget
  // for them, when it last dumped them all, the bytes of buffer files it wrote
  // minus those it merged, and seconds it spent consolidating.
  std::shared_ptr<HitBufferSet> hitBuffers;
  // The page views this thread counted and has not yet written to the raw
  // session data (database/raw_sessions.h).
  std::vector<SessionBufferElement> sessionBuffer;
  double bufferMemoryBudget = 0;
  int64_t lastFullDumpTime = 0;
  std::atomic<int64_t> pendingBufferFileBytes{0};
  std::atomic<uint64_t> consolidationSeconds{0};
  // Progress display: when this thread last reported progress (seconds since
  // 1970), 0 before its first report; the throttle measures from it.
  int64_t lastThrottleTime = 0;
  // Hit marking: one key per cross-reference group, made on the thread's
  // first count and reused for every entry.
  std::vector<std::shared_ptr<DBId>> temporaryDBIds;

  // Readers that a configuration text being read by this thread fills: the
  // recognition list (search engines, spiders, worms) and the rewrite rules.
  // Not owned; null outside such a read.
  RecognitionListReader* recognitionListReader = nullptr;
  RewriteRules* rewriteRulesReader = nullptr;
  // Per-thread copies of the NO_REFERRER and NOT_AN_URL texts, filled on
  // first use by the referrer description.
  sstring noReferrerText;
  sstring notAURLText;

  // How this thread holds gd_lock (runtime/pithreads.h): not at all, for a
  // drawing scope (GDLockScope), or from StartUsingGD until DoneUsingGD.
  GDLockHold gdLockHold = GDLockHold::kNone;

  // Error state.
  char* errorBuffer = nullptr;
  BoundedStreambuf* errorStreambuf = nullptr;
  std::ostream* errorStream = nullptr;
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

void MarkError(ThreadStruct& ts);
void RegisterInitialErrorLocationF(ThreadStruct& ts, const char* file, unsigned long line);
void RegisterCatchErrorLocationF(ThreadStruct& ts, const char* file, unsigned long line);
// Makes errorMessage from the error stream (expanded as a template) or from a
// worker's handed-over message.
void RegisterError(ThreadStruct& ts);
// Clears the error stream and the flag; message and trace stay.
void ResetErrorStream(ThreadStruct& ts);
// The raw text written to the error stream so far.
const char* ErrorStreamText(const ThreadStruct& ts);

// Replaces the label of the first location line (STACK_TRACE_ERROR_OCCURRED_AT).
void SetStackTraceErrorOccurredAt(const sstring& text);

// Raises a plain message (already final text, not a template reference).
void RaisePlainError(ThreadStruct& ts, const sstring& message, const char* file, unsigned long line);
// Raises "{ERROR_INTERNAL_MISC}" with PARAM1 = file:line.
void RaiseInternalError(ThreadStruct& ts, const char* file, unsigned long line);

// A worker thread whose body ended with an error hands it to the request's
// error receiver. The receiver picks it up with TakeWorkerError when it polls;
// no thread writes another thread's error state.
void HandOverWorkerError(ThreadStruct& worker);
// Called by the receiving thread: when a worker error is waiting, marks it as
// this thread's own pending error and returns true.
bool TakeWorkerError(ThreadStruct& ts);
// Called by a thread that polls for cancellation: when a cancel was requested,
// raises "Cancelled thread" in its own context and returns true.
bool CheckCancelled(ThreadStruct& ts);


#endif  // VENDRIX_RUNTIME_THREAD_STRUCT_H_
