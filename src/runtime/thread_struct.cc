#include "runtime/thread_struct.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "runtime/globals_struct.h"
#include "runtime/pi_lock_file.h"
#include "runtime/pithreads.h"
#include "runtime/smalloc.h"
#include "runtime/temp_string.h"
#include "runtime/thread_ostream.h"
#include "text/language_module.h"

ThreadStruct* topTS = nullptr;

namespace {
int32_t nextThreadNumber = 0;  // nextThreadNumberLock

// The first location line's label; the language module replaces it when it
// loads (STACK_TRACE_ERROR_OCCURRED_AT).
MutexLock stackTraceTextLock;
sstring stackTraceErrorOccurredAt = "Error occurred at: ";  // stackTraceTextLock
}  // namespace

void SetStackTraceErrorOccurredAt(const sstring& text) {
  stackTraceTextLock.LockWithoutContext();
  stackTraceErrorOccurredAt = text;
  stackTraceTextLock.UnlockWithoutContext();
}

BoundedStreambuf::BoundedStreambuf(char* block, unsigned long capacity)
    : block_(block), capacity_(capacity) {
  if (block_ && capacity_ > 0) block_[0] = '\0';
}

void BoundedStreambuf::Clear() {
  length_ = 0;
  if (block_ && capacity_ > 0) block_[0] = '\0';
}

BoundedStreambuf::int_type BoundedStreambuf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  char c = traits_type::to_char_type(ch);
  xsputn(&c, 1);
  return ch;
}

std::streamsize BoundedStreambuf::xsputn(const char* s, std::streamsize n) {
  // Text beyond the capacity is dropped silently: the first 9999 bytes of a
  // message are what gets reported.
  if (!block_ || capacity_ == 0) return n;
  unsigned long room = capacity_ - 1 - length_;
  unsigned long take = std::min<unsigned long>(room, static_cast<unsigned long>(n));
  std::memcpy(block_ + length_, s, take);
  length_ += take;
  block_[length_] = '\0';
  return n;
}

ThreadStruct::ThreadStruct(GlobalsStruct& g, ConfigStruct& c) : globals(&g), config(&c) {
  if (topTS == nullptr) {
    topTS = this;
    threadList = new std::vector<ThreadStruct*>();
  } else {
    MutexLockHolder hold(*this, threadListLock);
    topTS->threadList->push_back(this);
  }

  outputStreamBuffer = new thread_streambuf(std::cout, *this);
  outputStream = new std::ostream(outputStreamBuffer);

  errorBuffer = static_cast<char*>(std::malloc(kErrorBufferSize));
  errorStreambuf = new BoundedStreambuf(errorBuffer, kErrorBufferSize);
  errorStream = new std::ostream(errorStreambuf);

  {
    MutexLockHolder hold(*this, nextThreadNumberLock);
    threadNumber = nextThreadNumber++;
  }

  // The output stream buffer was made before the error state existed; it
  // allocates its collection buffer now that failures can be reported.
  outputStreamBuffer->AllocateBuffer_E();
  if (errorFlag) RegisterCatchErrorLocationF(*this, __FILE__, __LINE__);

  InitTempString_E(*this);
  if (errorFlag) RegisterCatchErrorLocationF(*this, __FILE__, __LINE__);

  bool failedBefore = errorFlag;
  tokenBuffer = static_cast<char*>(
      vendrix_malloc_E(*this, kTokenBufferSize, "initializing token buffer", __FILE__, __LINE__));
  if (errorFlag && !failedBefore) RegisterCatchErrorLocationF(*this, __FILE__, __LINE__);
  tokenBufferSize = tokenBuffer ? static_cast<int32_t>(kTokenBufferSize) : 0;
}

ThreadStruct::~ThreadStruct() {
  if (databaseWriteLock) {
    databaseWriteLock->ReleaseLock_E(*this);
    delete databaseWriteLock;
    databaseWriteLock = nullptr;
  }
  delete databaseAccessLock;
  databaseAccessLock = nullptr;

  if (topTS != this) {
    MutexLockHolder hold(*this, threadListLock);
    auto& list = *topTS->threadList;
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end()) list.erase(it);
  } else {
    // The top context ends with the process; in tests it may be destroyed,
    // and the next context made becomes the new top.
    delete threadList;
    threadList = nullptr;
    topTS = nullptr;
  }

  CleanupTempString(*this);
  vendrix_free(tokenBuffer, __FILE__, __LINE__);
  vendrix_free(hasSubfields, __FILE__, __LINE__);
  vendrix_free(subindexMap, __FILE__, __LINE__);
  vendrix_free(logFormatMatches, __FILE__, __LINE__);
  delete errorStream;
  delete errorStreambuf;
  std::free(errorBuffer);
  delete outputStream;
  delete outputStreamBuffer;
}

void MarkError(ThreadStruct& ts) { ts.errorFlag = true; }

void RegisterInitialErrorLocationF(ThreadStruct& ts, const char* file, unsigned long line) {
  stackTraceTextLock.LockWithoutContext();
  sstring label = stackTraceErrorOccurredAt;
  stackTraceTextLock.UnlockWithoutContext();
  // The label normally ends in ": " already; add the separator only when not.
  if (!label.endsWith(":") && !label.endsWith(": ")) label += ": ";
  std::string trace = "\n    ";
  trace += label.view();
  trace += file;
  trace += ":";
  trace += std::to_string(line);
  trace += "\n";
  ts.errorTrace = sstring(std::move(trace));
  ts.errorFile = file;
  ts.errorLine = static_cast<uint32_t>(line);
}

void RegisterCatchErrorLocationF(ThreadStruct& ts, const char* file, unsigned long line) {
  std::string add = "    called from: ";
  add += file;
  add += ":";
  add += std::to_string(line);
  add += "\n";
  ts.errorTrace.Append(add);
}

const char* ErrorStreamText(const ThreadStruct& ts) { return ts.errorStreambuf->Text(); }

void RegisterError(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  if (g.workerErrorReceiver == &ts) {
    MutexLockHolder hold(ts, g.workerErrorLock);
    if (!g.workerErrorMessage.empty()) {
      ts.errorMessage = g.workerErrorMessage;
      g.workerErrorMessage = "";
      g.workerErrorPending.store(false);
      return;
    }
  }
  sstring raw = ErrorStreamText(ts);
  ts.errorMessage = raw;
  ts.errorFlag = false;
  const char* expanded = ProcessDocPage_E(ts, raw.c_str());
  if (!ts.errorFlag && expanded && expanded[0]) ts.errorMessage = expanded;
  ts.errorFlag = true;
}

void ResetErrorStream(ThreadStruct& ts) {
  ts.errorStream->clear();
  ts.errorStreambuf->Clear();
  ts.errorFlag = false;
}

void RaisePlainError(ThreadStruct& ts, const sstring& message, const char* file,
                     unsigned long line) {
  *ts.errorStream << message;
  MarkError(ts);
  RegisterInitialErrorLocationF(ts, file, line);
}

void RaiseInternalError(ThreadStruct& ts, const char* file, unsigned long line) {
  std::string where = std::string(file) + ":" + std::to_string(line);
  SetLanguageModuleLocalVariable_E(ts, "PARAM1", sstring(where));
  *ts.errorStream << "{ERROR_INTERNAL_MISC}";
  MarkError(ts);
  RegisterInitialErrorLocationF(ts, file, line);
}

void HandOverWorkerError(ThreadStruct& worker) {
  GlobalsStruct& g = *worker.globals;
  RegisterError(worker);
  {
    MutexLockHolder hold(worker, g.workerErrorLock);
    if (g.workerErrorMessage.empty()) g.workerErrorMessage = worker.errorMessage;
  }
  g.workerErrorPending.store(true);
}

bool TakeWorkerError(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  if (g.workerErrorReceiver != &ts || !g.workerErrorPending.load()) return false;
  if (!ts.errorFlag) {
    MarkError(ts);
    RegisterInitialErrorLocationF(ts, __FILE__, __LINE__);
  }
  return true;
}

bool CheckCancelled(ThreadStruct& ts) {
  if (!ts.cancelRequested.load()) return false;
  if (!ts.errorFlag) RaisePlainError(ts, "Cancelled thread", __FILE__, __LINE__);
  return true;
}
