#include "processing/progress_page.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "runtime/config_struct.h"
#include "logsource/socket.h"
#include "runtime/file_utilities.h"
#include "runtime/error_state.h"
#include "runtime/globals_struct.h"
#include "runtime/page_buffer.h"
#include "runtime/pithreads.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "runtime/web_login.h"
#include "runtime/utilities.h"
#include "text/add_to_cgi.h"
#include "text/language_module.h"
#include "text/text_services.h"


namespace {

void QuietEnd(ThreadStruct& ts) {
  RaisePlainError(ts, "No error -- exit", __FILE__, __LINE__);
}

// A profile name in a link: every byte outside A-Z a-z 0-9 - . _ ~ as %XX.
std::string LinkWord(const sstring& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text.view()) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string Html(ThreadStruct& ts, const sstring& text) {
  char* escaped = EscapeStringForHTML_E(ts, text.c_str());
  return escaped ? std::string(escaped) : std::string();
}

}  // namespace

void RenderProgressPage_E(ThreadStruct& ts, GlobalsStruct& shown, bool cancellable, double value,
                          bool statusPage) {
  GlobalsStruct& g = *ts.globals;
  const double maximum = shown.progressMaximum.load();
  const double v = std::min(value, maximum);
  const bool active = shown.GetActivelyInUse();
  SetLanguageModuleLiteralVariable_E(ts, "CONFIGURATION_STATUS_CONFIGNAME", shown.config->configName);
  CATCH_AND_RETURN();
  std::string head =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html><head>\n"
      "<form action=\"" + std::string(PostExecutable(ts)) + "\" method=\"POST\">\n";
  AddToCGIPage_E(ts, head.c_str());
  CATCH_AND_RETURN();
  if (GetTextServices().addFormAuthenticationVariables_E) {
    GetTextServices().addFormAuthenticationVariables_E(ts);
    CATCH_AND_RETURN();
  }
  std::string refresh;
  std::string refreshTag;
  if (statusPage) {
    if (active) {
      refresh = g.programName.str() + "?scs+__id_" + shown.statusPageToken.str();
      refreshTag = "<meta http-equiv=\"Refresh\" content=\"" +
                   std::to_string(shown.config->progress_page_interval) + "; URL=" + refresh +
                   "\">\n";
    } else {
      refresh = g.programName.str() + "?rfcf+%22" + LinkWord(shown.config->configName) + "%22";
      refreshTag = "<meta http-equiv=\"Refresh\" content=\"0; URL=" + refresh + "\">\n";
    }
    AddToCGIPage_E(ts, refreshTag.c_str());
    CATCH_AND_RETURN();
  }
  AddToCGIPageProcessed_E(ts, "<title>{CONFIGURATION_STATUS_TITLE}");
  CATCH_AND_RETURN();
  std::string text;
  if (maximum > 0) text += ": " + std::to_string(static_cast<long>(std::trunc(v * 100 / maximum))) + "%";
  text += "</title></head><body bgcolor=\"#ffffff\">\n<table border=\"0\" width=\"100%\">\n<tr>\n"
          "<td align=\"center\">";
  AddToCGIPage_E(ts, text.c_str());
  CATCH_AND_RETURN();
  AddToCGIPageProcessed_E(ts, "<b>{PROCESSING_PLEASE_WAIT}</b><br><br>");
  CATCH_AND_RETURN();
  if (maximum > 0) {
    long w = static_cast<long>(std::trunc(std::clamp(v, 0.0, maximum) * 400 / maximum));
    std::string bar =
        "<table cellspacing=\"0\" cellpadding=\"0\" border=\"1\"><tr><td>\n"
        "<table cellspacing=\"0\" cellpadding=\"0\" border=\"0\"><tr>\n"
        "<td bgcolor=\"#404040\" width=\"" + std::to_string(w) + "\" height=\"10\"></td>"
        "<td bgcolor=\"#c0c0f0\" width=\"" + std::to_string(400 - w) + "\" height=\"10\"></td>\n"
        "</tr></table>\n</td></tr></table>\n<br>";
    AddToCGIPage_E(ts, bar.c_str());
    CATCH_AND_RETURN();
  }
  {
    MutexLockHolder hold(ts, progressLock);
    std::string task = "<small>" + Html(ts, shown.progressTitle) + "</small><br>\n";
    AddToCGIPage_E(ts, task.c_str());
  }
  CATCH_AND_RETURN();
  if (cancellable) {
    AddToCGIPageProcessed_E(ts, "<input type=\"submit\" value=\"{CANCEL_BUTTON}\" ");
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, ("name=\"cancel_id_" + shown.statusPageToken.str() + "\">\n").c_str());
    CATCH_AND_RETURN();
    if (!refresh.empty()) {
      AddToCGIPageProcessed_E(ts, "&nbsp;&nbsp;&nbsp;&nbsp;{REFRESH_LINK_START}");
      CATCH_AND_RETURN();
      AddToCGIPage_E(ts, refresh.c_str());
      CATCH_AND_RETURN();
      AddToCGIPageProcessed_E(ts, "{REFRESH_LINK_END}");
      CATCH_AND_RETURN();
    }
  }
  AddToCGIPage_E(ts, "</td>\n</tr></table><hr>\n");
  CATCH_AND_RETURN();
  if (!active) {
    AddToCGIPageProcessed_E(ts, "<center>{CONFIGURATION_IDLE}</center>\n");
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "<br>\n</form></body>\n");
  CATCH_AND_RETURN();
  if (statusPage && active) {
    AddToCGIPage_E(ts, ("<head>\n" + refreshTag + "</head>\n").c_str());
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "</html>\n");
  CATCH_AND_RETURN();
  CloseCGIPage_E(ts);
  CATCH_AND_RETURN();
  g.progressPageShown = true;
}

void ReportProgressToWeb_E(ThreadStruct& ts, double value) {
  GlobalsStruct& g = *ts.globals;
  if (!topTS || g.statusPageToken.empty()) return;
  const bool alreadyShown = g.progressPageShown;
  PageBuffer* previous = g.capturePageBuffer;
  auto* buffer = new PageBuffer(ts, 100);
  g.capturePageBuffer = buffer;
  RenderProgressPage_E(ts, g, true, value, true);
  g.capturePageBuffer = previous;
  if (ts.errorFlag) {
    delete buffer;
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const std::string page = buffer->GetString();
  topTS->globals->RegisterStatusPageBuffer(ts, g.statusPageToken, buffer, "progress");
  CATCH_AND_RETURN();
  if (alreadyShown) return;
  // The connection of the request: the reporting thread's own, or (on the
  // multi-threaded road, where the progress thread reports) that of the
  // request's thread, which is busy reading the log meanwhile.
  PISocket* socket = ts.clientSocket;
  if (!socket) {
    MutexLockHolder hold(ts, threadListLock);
    for (ThreadStruct* thread : *topTS->threadList) {
      if (thread && thread->globals == &g && thread->clientSocket) socket = thread->clientSocket;
    }
  }
  if (!socket || !socket->open) return;
  // The first report answers the request; the task goes on without a client.
  PISocket* own = ts.clientSocket;
  ts.clientSocket = socket;
  g.capturePageBuffer = nullptr;
  StartCGIPage_E(ts);
  if (!ts.errorFlag) AddToCGIPage_E(ts, page.c_str());
  if (!ts.errorFlag) SendCGIPage_E(ts, false);
  g.capturePageBuffer = previous;
  if (ts.errorFlag) {
    // A browser that went away does not stop the task.
    ResetErrorStream(ts);
  }
  socket->Close();
  ts.clientSocket = own;
}

void CancelProcessing_E(ThreadStruct& ts, const sstring& token) {
  bool found = false;
  if (topTS && !token.empty()) {
    GlobalsStruct& top = *topTS->globals;
    sstring owner;
    bool registered = false;
    {
      MutexLockHolder hold(ts, top.statusPagesLock);
      auto it = top.statusPages.find(token);
      if (it != top.statusPages.end()) {
        registered = true;
        owner = it->second.owner;
      }
    }
    const bool allowed = registered && (Login(ts).isAdministrator || owner == Login(ts).userName);
    if (allowed) {
      WithActiveGlobalsStruct(token, [&](GlobalsStruct& target) {
        if (!target.GetActivelyInUse()) return;
        MutexLockHolder hold(ts, threadListLock);
        for (ThreadStruct* thread : *topTS->threadList) {
          if (thread && thread->globals == &target) {
            thread->cancelRequested.store(true);
            found = true;
          }
        }
      });
    }
  }
  StartCGIPage_E(ts);
  CATCH_AND_RETURN();
  std::string page =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
      "<html><head><title>Cancelled</title></head>\n<body bgcolor=\"#ffffff\">\n<center>\n";
  if (found) {
    page += "<br><br><br><font size=\"+2\">Operation Cancelled</font>\n"
            "<br><br>Please click your browser's Back button several times,\n";
  } else {
    page += "<br><br><br><font size=\"+2\">Thread Does Not Exist</font>\n"
            "<br><br>The operation you asked to cancel no longer exists.\n"
            "Please click your browser's Back button several times,\n";
  }
  page += "to go back past the progress page(s) and return\n"
          "to the page where you started this operation.</br>\n</body>\n</html>\n";
  AddToCGIPage_E(ts, page.c_str());
  CATCH_AND_RETURN();
  SendCGIPage_E(ts, false);
  CATCH_AND_RETURN();
  QuietEnd(ts);
}
