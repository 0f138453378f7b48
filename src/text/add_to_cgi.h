// Page output: every page is written as StartCGIPage_E (the response header,
// once per page), AddToCGIPage_E for each piece, SendCGIPage_E, then
// CloseCGIPage_E. The same calls write to the request's capture buffer
// (GlobalsStruct::capturePageBuffer: no header at all), to standard output
// (command line and CGI under another web server) or to the client connection
// of the built-in web server, plain or chunked. Header lines end in CR LF.
//
// Page output belongs to one request and is written by the thread serving it.
#ifndef VENDRIX_TEXT_ADD_TO_CGI_H_
#define VENDRIX_TEXT_ADD_TO_CGI_H_

#include <string>

#include "runtime/sstring.h"
#include "runtime/thread_struct.h"

// The Date header value of every response: "%a, %d %b %Y %H:%M:%S %z" in
// local time, with the English names whatever the locale.
std::string HttpDate();

// 999 blanks, the filler that FlushCGIPage_E writes 20 times.
extern const char* const a_thousand_spaces;

// "200 OK", "text/html", no length, close.
void StartCGIPage_E(ThreadStruct& ts);
// Writes the response header of the current page once. status is code and
// reason ("404 Not Found"); length -1 gives no Content-length; close asks an
// HTTP/1.1 client to close after this response. A HEAD request is ended here
// with the quiet "No error -- exit".
void StartCGIPage_E(ThreadStruct& ts, const char* status, const char* contentType, long length,
                    bool close);

// Appends text to the current page; an empty text writes nothing (so no empty
// chunk ends a chunked response).
void AddToCGIPage_E(ThreadStruct& ts, const char* text);
// Appends the texts in order, stopping at the first failure.
template <typename... More>
void AddToCGIPage_E(ThreadStruct& ts, const char* first, const char* second, More... more) {
  AddToCGIPage_E(ts, first);
  if (ts.errorFlag) return;
  AddToCGIPage_E(ts, second, more...);
}
// Expands text as a template (text/template_expansion.h) and appends it.
void AddToCGIPageProcessed_E(ThreadStruct& ts, const char* text);
inline void AddToCGIPageProcessed_E(ThreadStruct& ts, const sstring& text) {
  AddToCGIPageProcessed_E(ts, text.c_str());
}

// In a CGI run or web request: 19,980 blanks and a line end, so that browsers
// and proxies that hold back short output show what came before.
void FlushCGIPage_E(ThreadStruct& ts);
// Ends a page: flushes the run's output stream, pads when asked, then
// EndCGIPage_E.
void SendCGIPage_E(ThreadStruct& ts, bool pad);
// Marks the page sent and counts it; ends a chunked response with its last
// chunk.
void EndCGIPage_E(ThreadStruct& ts);
// No effect; called after SendCGIPage_E.
void CloseCGIPage_E(ThreadStruct& ts);

#endif  // VENDRIX_TEXT_ADD_TO_CGI_H_
