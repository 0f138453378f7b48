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

  // File utilities and per-request directories.
  sstring tempConfigFilename;   // the request's temporary profile path, once made
  sstring postExecutable;       // cached target of the program's own forms
  sstring tempImageDirectory;   // this request's image directory and its URL
  sstring tempImageURL;
  sstring sharedImageDirectory; // shared bar and box images, or the above
  sstring sharedImageURL;
  bool imagesReady = false;     // the image directories above exist
  bool dynamicLinks = true;     // pages link to live views (off for static output)
};

extern std::vector<GlobalsStruct*> activeGSs;  // activeGSsLock

#endif  // VENDRIX_RUNTIME_GLOBALS_STRUCT_H_
