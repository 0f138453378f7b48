#include "web/error_page.h"

#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "runtime/web_login.h"
#include "text/add_to_cgi.h"
#include "web/password.h"

void SendErrorPage_E(ThreadStruct& ts, const sstring& message, const sstring& trace) {
  GlobalsStruct& g = *ts.globals;
  // The page goes to the client, not into a capture buffer of the request.
  PageBuffer* captured = g.capturePageBuffer;
  g.capturePageBuffer = nullptr;
  const char* escapedMessage = EscapeStringForHTML_E(ts, message.c_str());
  const char* escapedTrace = Login(ts).isAdministrator ? EscapeStringForHTML_E(ts, trace.c_str())
                                                       : "";
  if (!ts.errorFlag) StartCGIPage_E(ts);
  if (!ts.errorFlag) {
    AddToCGIPage_E(ts, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n",
                   "<html>\n");
  }
  if (!ts.errorFlag) AddToCGIPageProcessed_E(ts, "<head><title>{ERROR_TITLE}</title></head>\n");
  if (!ts.errorFlag) AddToCGIPage_E(ts, "<body bgcolor=\"#ffffff\">\n");
  // The administrator may turn the error into a bug report: the form carries
  // the message and the trace, each fully escaped.
  const bool administrator = Login(ts).isAdministrator;
  if (!ts.errorFlag && administrator) StartAuthenticatedForm_E(ts, "");
  if (!ts.errorFlag && administrator) {
    const char* fullMessage = FullyEscapeString_E(ts, message.c_str());
    const char* fullTrace = ts.errorFlag ? "" : FullyEscapeString_E(ts, trace.c_str());
    if (!ts.errorFlag) {
      AddToCGIPage_E(ts, "<input type=\"hidden\" name=\"cgionly_bugreporterror\" value=\"",
                     fullMessage, "\"><p>\n");
    }
    if (!ts.errorFlag) {
      AddToCGIPage_E(ts, "<input type=\"hidden\" name=\"cgionly_bugreporttraceback\" value=\"",
                     fullTrace, "\"><p>\n");
    }
  }
  if (!ts.errorFlag) {
    AddToCGIPage_E(ts,
                   "<table cellspacing=\"10\" cellpadding=\"10\" border=\"0\" width=\"100%\">\n");
  }
  if (!ts.errorFlag) {
    AddToCGIPageProcessed_E(ts,
                            "<tr><td bgcolor=\"#ff6060\"><font size=\"+2\"><b>{ERROR_TITLE}</b>"
                            "</font></td></tr>\n");
  }
  if (!ts.errorFlag) {
    AddToCGIPage_E(ts, "<tr><td bgcolor=#e0e0e0><br><font size=+2>", escapedMessage,
                   "</font><br><br></td></tr><p>\n");
  }
  if (!ts.errorFlag && escapedTrace[0]) {
    AddToCGIPage_E(ts, "<tr><td bgcolor=#f0f0f0><pre>", escapedTrace, "</pre></td></tr>\n");
  }
  if (!ts.errorFlag && administrator) AddToCGIPage_E(ts, "<tr><td bgcolor=#f0f0f0>\n");
  if (!ts.errorFlag && administrator) AddToCGIPageProcessed_E(ts, "{REPORT_BUG}");
  if (!ts.errorFlag && administrator) AddToCGIPage_E(ts, "</td></tr>\n");
  if (!ts.errorFlag) AddToCGIPage_E(ts, "<tr><td bgcolor=#ffffff>\n");
  if (!ts.errorFlag) AddToCGIPageProcessed_E(ts, "{ERROR_IF_CORRECTED}\n<p>");
  if (!ts.errorFlag) AddToCGIPage_E(ts, "</td></tr></table><p>\n");
  if (!ts.errorFlag && administrator) AddToCGIPage_E(ts, "</form>\n");
  if (!ts.errorFlag) AddToCGIPage_E(ts, "</body>\n", "</html>\n");
  if (!ts.errorFlag) SendCGIPage_E(ts, false);
  g.capturePageBuffer = captured;
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}
