#include "runtime/thread_struct.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "runtime/globals_struct.h"
#include "runtime/language_services.h"
#include "runtime/pi_lock_file.h"
#include "runtime/pithreads.h"
#include "runtime/smalloc.h"
#include "runtime/temp_string.h"
#include "runtime/thread_ostream.h"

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
  delete errorStream;
  delete errorStreambuf;
  std::free(errorBuffer);
  delete outputStream;
  delete outputStreamBuffer;
}

void MarkError(ThreadStruct& ts) { ts.errorFlag = true; }

namespace {
void AppendTraceLine(ThreadStruct& ts, const char* label, const char* file, unsigned long line) {
  std::string add = label;
  add += file;
  add += ":";
  add += std::to_string(line);
  add += "\n";
  ts.errorTrace.Append(add);
}
}  // namespace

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
  AppendTraceLine(ts, "    called from: ", file, line);
}

void Raise_E(ThreadStruct& ts, std::string_view reference,
             std::initializer_list<ErrorParam> params, const char* file, unsigned long line) {
  if (ts.errorFlag) {
    // The first error is the cause; a failure while it is handled only
    // notes where it happened.
    AppendTraceLine(ts, "    also raised at: ", file, line);
    return;
  }
  ts.messageParams.assign(params.begin(), params.end());
  *ts.errorStream << reference;
  MarkError(ts);
  RegisterInitialErrorLocationF(ts, file, line);
}

void RaisePlainError(ThreadStruct& ts, const sstring& message, const char* file,
                     unsigned long line) {
  // A message that holds template syntax (often a path or a name it quotes)
  // goes in as a literal parameter, so that it is shown as it stands.
  if (message.view().find_first_of("{}[]%") != std::string_view::npos) {
    Raise_E(ts, "{PARAM1}", {Literal(message)}, file, line);
    return;
  }
  Raise_E(ts, message.view(), {}, file, line);
}

void RaiseInternalError(ThreadStruct& ts, const char* file, unsigned long line) {
  std::string where = std::string(file) + ":" + std::to_string(line);
  Raise_E(ts, "{ERROR_INTERNAL_MISC}", {where}, file, line);
}

namespace {
// The number n of a name "PARAMn" (n from 1), or 0.
size_t ParamNumber(std::string_view name) {
  if (name.size() < 6 || name.size() > 9 || name.compare(0, 5, "PARAM") != 0) return 0;
  size_t number = 0;
  for (char c : name.substr(5)) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<size_t>(c - '0');
  }
  return number;
}
}  // namespace

const ErrorParam* FindMessageParam(const ThreadStruct& ts, std::string_view name) {
  size_t number = ParamNumber(name);
  if (number == 0 || number > ts.messageParams.size()) return nullptr;
  return &ts.messageParams[number - 1];
}

bool SetMessageParam(ThreadStruct& ts, std::string_view name, const sstring& value) {
  size_t number = ParamNumber(name);
  if (number == 0 || ts.errorFlag) return false;
  if (ts.messageParams.size() < number) ts.messageParams.resize(number, ErrorParam(""));
  ts.messageParams[number - 1] = ErrorParam(value);
  return true;
}

void KeptError::Take(ThreadStruct& from) {
  raised = true;
  text = ErrorStreamText(from);
  trace = from.errorTrace;
  file = from.errorFile;
  line = from.errorLine;
  params = from.messageParams;
  ResetErrorStream(from);
}

void KeptError::RaiseOn(ThreadStruct& ts) const {
  ResetErrorStream(ts);
  ts.messageParams = params;
  *ts.errorStream << text;
  MarkError(ts);
  ts.errorTrace = trace;
  ts.errorFile = file;
  ts.errorLine = line;
}

PendingErrorAside::PendingErrorAside(ThreadStruct& ts) : ts_(ts), pending_(ts.errorFlag) {
  if (pending_) kept_.Take(ts);
}

PendingErrorAside::~PendingErrorAside() {
  if (!pending_) return;
  bool failed = ts_.errorFlag;
  kept_.RaiseOn(ts_);
  if (failed) AppendTraceLine(ts_, "    also raised at: ", __FILE__, __LINE__);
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
  // The expansion runs with the flag clear; a failure inside it must not
  // replace the error being registered, so the record is put back after.
  std::vector<ErrorParam> params = ts.messageParams;
  sstring trace = ts.errorTrace;
  sstring file = ts.errorFile;
  uint32_t line = ts.errorLine;
  ts.errorFlag = false;
  const char* expanded = ExpandLanguageText_E(ts, raw.c_str());
  if (ts.errorFlag) {
    ts.errorStreambuf->Clear();
    *ts.errorStream << raw;
  } else if (expanded && expanded[0]) {
    ts.errorMessage = expanded;
  }
  ts.messageParams = std::move(params);
  ts.errorTrace = trace;
  ts.errorFile = file;
  ts.errorLine = line;
  ts.errorFlag = true;
}

void ResetErrorStream(ThreadStruct& ts) {
  ts.errorStream->clear();
  ts.errorStreambuf->Clear();
  ts.errorFlag = false;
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
