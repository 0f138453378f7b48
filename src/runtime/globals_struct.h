// GlobalsStruct: the working state of one request, command-line run or
// resident profile, shared by every thread that works for it. Made from a
// ConfigStruct. Members are grouped by the subsystem that uses them; each
// shared member names the lock that guards it.
//
// Process-wide: activeGSs, every live record in order of construction
// (activeGSsLock).
#ifndef VENDRIX_RUNTIME_GLOBALS_STRUCT_H_
#define VENDRIX_RUNTIME_GLOBALS_STRUCT_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

#include "runtime/pithreads.h"
#include "runtime/sstring.h"

class ConfigStruct;
class PageBuffer;
struct ThreadStruct;

struct GlobalsStruct {
  explicit GlobalsStruct(ConfigStruct* config);
  ~GlobalsStruct();
  GlobalsStruct(const GlobalsStruct&) = delete;
  GlobalsStruct& operator=(const GlobalsStruct&) = delete;

  bool GetActivelyInUse() const { return activelyInUse.load(); }
  void SetActivelyInUse(bool inUse) { activelyInUse.store(inUse); }

  ConfigStruct* config;

  // Worker threads of one request and the hand-over of their errors.
  MutexLock workerListLock;
  std::vector<ThreadStruct*> workerContexts;  // workerListLock
  ThreadStruct* errorReceiver = nullptr;
  MutexLock workerErrorLock;
  sstring workerErrorMessage;                 // workerErrorLock
  std::atomic<bool> workerErrorPending{false};

  std::atomic<bool> activelyInUse{true};
  bool cgiMode = false;
  bool webServerMode = false;
  bool usingGraphicsLibrary = false;  // holds gd_lock through StartUsingGD
  bool livePages = true;
  bool pageStarted = false;

  // Language module local variables of this request (PARAM1.., ...).
  MutexLock localVariablesLock;
  std::map<sstring, sstring> localVariables;  // localVariablesLock

  // Output.
  std::ostream* runOutputStream;
  std::ostream* currentOutputStream;
  sstring runOutputFileName;
  PageBuffer* capturePageBuffer = nullptr;

  // Request data.
  sstring programName;
  sstring clientAddress = "local";
  sstring userAgent = "unknown";

  // Configuration text and the words of the request (configuration reader).
  std::map<sstring, sstring> notSupported;     // "$notsupported" names of the latest text
  std::vector<sstring>* detailLevels = nullptr;  // collects "$if detail_level" values when set
  int argumentCount = 0;                       // the program's arguments, the program first
  const char* const* argumentVector = nullptr;
  sstring queryString;                         // QUERY_STRING, empty when unset
  std::vector<sstring> commandWords;           // at most kMaxCommandWords; word 0 the program
  bool browserIsMSIE = false;
  bool browserIsMac = false;
  bool browserIsNetscape4 = false;
  long maxRowsRequest = 0;
  sstring changeSortRequest;
  sstring showViewElementRequest;
  sstring hideViewElementRequest;
  sstring zoomItem;
  sstring sessionPathAnchor;
  sstring cgiFormConfigText;
  sstring cgiJoinName;
  sstring cgiJoinValue;
  long cgiJoinLastPart = 0;
  long numPostedCGIVariables = 0;
  bool adminPasswordJustSet = false;
  int defaultConfigRead = 0;
  bool builtInWebServer = false;               // served by the program's own web server
  bool temporaryImagesMade = false;
  sstring pictsDirectory;
  sstring pictsURL;
  sstring serverHostName = "(uncomputed)";
};

extern std::vector<GlobalsStruct*> activeGSs;  // activeGSsLock

#endif  // VENDRIX_RUNTIME_GLOBALS_STRUCT_H_
