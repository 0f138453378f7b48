// Raising and catching errors. Failures travel as data in the thread context
// (ThreadStruct, thread_struct.h), never as exceptions: the failing function
// raises once, where it happens, and each caller that finds ts.errorFlag set
// adds its own location to the trace and returns at once, up to the top of
// the request or thread, where ReportError (error_report.h) shows it.
//
//   raise:  Raise_E(ts, "{ERROR_OPEN_LOG_FILE}", {Literal(path)}, __FILE__, __LINE__);
//           return;
//   catch:  Something_E(ts, ...);
//           CATCH_AND_RETURN();        // or CATCH_AND_RETURN(value)
//
// Every thread has one error record: the message reference written to its
// error stream, the parameters PARAM1, PARAM2, ... of that message, the
// location trace and the first location. The record belongs to the thread, so
// threads of one request that fail at the same time each report their own
// message. The first error is the cause: a raise while errorFlag is set adds
// a line to the trace and changes nothing else.
//
// All functions here act on the calling thread's own context, except the
// worker hand-over (HandOverWorkerError, TakeWorkerError), which goes through
// the GlobalsStruct under its workerErrorLock.
#ifndef VENDRIX_RUNTIME_ERROR_STATE_H_
#define VENDRIX_RUNTIME_ERROR_STATE_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "runtime/sstring.h"

struct ThreadStruct;

// One parameter of a raised message; the first is PARAM1. A parameter is
// template text like any text variable ("{END_OF_CONFIG}" is expanded where
// the message is made). Text from outside the program (paths, log data,
// option values, words of a request) goes in as Literal(text): it is shown
// exactly as it stands and never read as template syntax.
struct ErrorParam {
  ErrorParam(const char* text) : value(text ? text : "") {}  // NOLINT
  ErrorParam(const sstring& text) : value(text) {}           // NOLINT
  ErrorParam(const std::string& text) : value(text) {}       // NOLINT
  ErrorParam(std::string_view text) : value(text) {}         // NOLINT
  template <class Number,
            std::enable_if_t<std::is_integral_v<Number> && !std::is_same_v<Number, bool> &&
                                 !std::is_same_v<Number, char>,
                             int> = 0>
  ErrorParam(Number number) : value(std::to_string(number)) {}  // NOLINT

  sstring value;
  bool literal = false;
};

// A parameter shown exactly as text stands.
inline ErrorParam Literal(const sstring& text) {
  ErrorParam param(text);
  param.literal = true;
  return param;
}

// Raises an error in ts: reference (a message reference such as
// "{ERROR_CREATE_FILE}", or a plain message) with its parameters, at file and
// line. When an error is already pending, only a trace line is added.
void Raise_E(ThreadStruct& ts, std::string_view reference,
             std::initializer_list<ErrorParam> params, const char* file, unsigned long line);
// Raises "{ERROR_INTERNAL_MISC}" with PARAM1 = file:line.
void RaiseInternalError(ThreadStruct& ts, const char* file, unsigned long line);
// Raises a plain message (final text, not a template reference).
void RaisePlainError(ThreadStruct& ts, const sstring& message, const char* file,
                     unsigned long line);

// After a call that can fail: when the call failed, adds this place to the
// trace and returns (with the value given, if any). Uses the context ts.
#define CATCH_AND_RETURN(...)                              \
  do {                                                     \
    if (ts.errorFlag) {                                    \
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); \
      return __VA_ARGS__;                                  \
    }                                                      \
  } while (0)

// The steps of a raise, for code that builds its message piece by piece on
// ts.errorStream: MarkError, then RegisterInitialErrorLocationF.
void MarkError(ThreadStruct& ts);
// Starts the trace (replacing any earlier one) and records file and line as
// the first location.
void RegisterInitialErrorLocationF(ThreadStruct& ts, const char* file, unsigned long line);
// Appends a "called from" line to the trace.
void RegisterCatchErrorLocationF(ThreadStruct& ts, const char* file, unsigned long line);
// Makes errorMessage from the error stream (expanded as a template, with the
// thread's message parameters) or from a worker's handed-over message.
void RegisterError(ThreadStruct& ts);
// Clears the error stream and the flag; message, trace and parameters stay.
void ResetErrorStream(ThreadStruct& ts);
// The raw text written to the error stream so far.
const char* ErrorStreamText(const ThreadStruct& ts);
// The message parameters of a thread: PARAM1, PARAM2, ... of the error it
// raised last, or of the message it set them for. They belong to the thread,
// so no other thread of the request can change them between the raise and
// the message. The language module looks here before the request's locals.
// FindMessageParam gives the parameter name ("PARAM1", ..., upper case), or
// null when the thread has none of that number.
const ErrorParam* FindMessageParam(const ThreadStruct& ts, std::string_view name);
// Sets the parameter name (upper case) to the template text value and returns
// true; false, and nothing changes, when name is not a parameter name or an
// error is pending (its parameters are kept for its message).
bool SetMessageParam(ThreadStruct& ts, std::string_view name, const sstring& value);

// An error taken off one context to be raised on another as it was raised
// there: the text, trace, location and message parameters.
struct KeptError {
  bool raised = false;
  sstring text;
  sstring trace;
  sstring file;
  uint32_t line = 0;
  std::vector<ErrorParam> params;

  // Takes the pending error of from and clears it there.
  void Take(ThreadStruct& from);
  // Raises the kept error on ts, replacing whatever error ts had.
  void RaiseOn(ThreadStruct& ts) const;
};

// Work that may have to run while an error is pending (loading the language
// module to make that error's message) runs inside one of these: it starts
// with a clear error state, and at its end the pending error comes back as it
// was. A failure of the work while an error was pending only adds a trace
// line; with no error pending, the work's own failure stays.
class PendingErrorAside {
 public:
  explicit PendingErrorAside(ThreadStruct& ts);
  ~PendingErrorAside();
  PendingErrorAside(const PendingErrorAside&) = delete;
  PendingErrorAside& operator=(const PendingErrorAside&) = delete;

 private:
  ThreadStruct& ts_;
  bool pending_;
  KeptError kept_;
};

// Replaces the label of the first location line (STACK_TRACE_ERROR_OCCURRED_AT).
void SetStackTraceErrorOccurredAt(const sstring& text);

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

#endif  // VENDRIX_RUNTIME_ERROR_STATE_H_
