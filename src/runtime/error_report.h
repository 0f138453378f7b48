// Error reports: ReportError turns the pending error of a thread context into
// the outputs the situation calls for: the task log's ERROR line, the "Errors"
// file of the data directory's IPC folder (top context only), the console text
// or the HTML error page, and the action e-mail. Also the program's version
// text and the platform description shown in bug reports.
//
// The task log, page output and e-mail belong to other subsystems; they plug
// in through ErrorReportHooks, installed once at start-up before any thread is
// started. A hook left null skips that output (the HTML page then falls back to
// the console).
//
// ReportError is called at the top of each request or thread body, by the
// thread that owns the context.
#ifndef VENDRIX_RUNTIME_ERROR_REPORT_H_
#define VENDRIX_RUNTIME_ERROR_REPORT_H_

#include "runtime/sstring.h"

struct ThreadStruct;

// Appends one line to the task log: event, action, profile, remote host and
// three details (LogTask_E of the program driver).
using TaskLogWriter = void (*)(ThreadStruct& ts, const sstring& event, const sstring& action,
                               const sstring& profile, const sstring& remoteHost,
                               const sstring& detail1, const sstring& detail2,
                               const sstring& detail3);

struct ErrorReportHooks {
  TaskLogWriter logTask = nullptr;
  // Ends a page whose response header was already written (SendCGIPage_E).
  void (*finishStartedPage)(ThreadStruct& ts) = nullptr;
  // Sends the HTML error page for the message and trace. Failures go through
  // ts; ReportError then records its location and stops.
  void (*sendErrorPage)(ThreadStruct& ts, const sstring& message, const sstring& trace) = nullptr;
  // Mails ts.errorMessage and ts.errorTrace to actions_email_address
  // (SendActionErrorEmail_E).
  void (*sendActionErrorEmail)(ThreadStruct& ts) = nullptr;
};

void SetErrorReportHooks(const ErrorReportHooks& hooks);
ErrorReportHooks GetErrorReportHooks();

// Reports the pending error, then clears the error state; does nothing when
// errorFlag is clear. The quiet stop "No error -- exit" is only cleared.
// Afterwards errorFlag is clear, errorMessage is empty and errorTrace stays.
void ReportError(ThreadStruct& ts);

// The program's version text.
sstring VersionNumber(ThreadStruct& ts);
// "UNIX/Other", followed, when the top context's option
// show_full_operating_system_details_in_errors is on, by " (" + the system's
// name, host name, release, version and machine + ")".
sstring PlatformDescription(ThreadStruct& ts);

#endif  // VENDRIX_RUNTIME_ERROR_REPORT_H_
