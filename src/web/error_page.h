// The HTML error page of a web request (CGI run or built-in server): the
// message, HTML-escaped, in the program's error layout. Installed as the
// error report's page hook (runtime/error_report.h).
#ifndef VENDRIX_WEB_ERROR_PAGE_H_
#define VENDRIX_WEB_ERROR_PAGE_H_

#include "runtime/sstring.h"

struct ThreadStruct;

// Writes the error page for message (final text, never expanded again).
// The trace is shown only to the administrator. Failures go through ts.
void SendErrorPage_E(ThreadStruct& ts, const sstring& message, const sstring& trace);

#endif  // VENDRIX_WEB_ERROR_PAGE_H_
