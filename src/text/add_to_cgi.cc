#include "text/add_to_cgi.h"

#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>

#include "runtime/globals_struct.h"
#include "runtime/page_buffer.h"
#include "runtime/process_values.h"
#include "text/template_expansion.h"
#include "text/text_constants.h"
#include "text/text_services.h"

namespace {

const std::string kThousandSpaces(999, ' ');
constexpr int kFillerCopies = 20;
constexpr char kServerPushBoundary[] = "next-section";

bool ClientChunked(ThreadStruct& ts) {
  const TextServices& services = GetTextServices();
  return ts.clientSocket && services.clientChunked && services.clientChunked(ts);
}

void SetClientChunked(ThreadStruct& ts, bool chunked) {
  const TextServices& services = GetTextServices();
  if (ts.clientSocket && services.setClientChunked) services.setClientChunked(ts, chunked);
}

void WriteToClient_E(ThreadStruct& ts, const char* text, unsigned long length) {
  const TextServices& services = GetTextServices();
  if (services.writeToClient_E) services.writeToClient_E(ts, text, length);
}

}  // namespace

std::string HttpDate() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = static_cast<time_t>(CurrentSystemTime());
  struct tm tm;
  localtime_r(&now, &tm);
  long offset = tm.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char text[64];
  std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour,
                tm.tm_min, tm.tm_sec, sign, offset / 60, offset % 60);
  return text;
}

const char* const a_thousand_spaces = kThousandSpaces.c_str();

void StartCGIPage_E(ThreadStruct& ts) { StartCGIPage_E(ts, "200 OK", "text/html", -1, true); }

void StartCGIPage_E(ThreadStruct& ts, const char* status, const char* contentType, long length,
                    bool close) {
  GlobalsStruct& g = *ts.globals;
  if (!g.cgiMode || !g.livePages || g.headersDisabled) return;
  // The header itself is never chunked.
  SetClientChunked(ts, false);
  bool chunkedResponse = false;
  if (!g.pageStarted && !g.capturePageBuffer) {
    std::string header;
    if (g.webServerMode) {
      const TextServices& services = GetTextServices();
      bool http11 = ts.clientSocket && services.clientIsHttp11 && services.clientIsHttp11(ts);
      header += http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
      header += status;
      header += "\r\n";
      header += "Date: " + HttpDate() + "\r\n";
      header += std::string("Server: Vendrix/") + kVersionText + "\r\n";
      if (length != -1) header += "Content-length: " + std::to_string(length) + "\r\n";
      if (http11) {
        header += close ? "Connection: close\r\n"
                        : "Keep-Alive: timeout=15, max=100\r\nConnection: Keep-Alive\r\n";
        if (length == -1) {
          header += "Transfer-Encoding: chunked\r\n";
          chunkedResponse = true;
        }
      }
    }
    header += ts.extraHeaderLines.str();
    if (g.serverPush) {
      if (g.serverPushStart) {
        header += std::string("Content-type: Multipart/x-mixed-replace;boundary=") +
                  kServerPushBoundary + "\r\n\r\n";
        g.serverPushStart = false;
      }
      header += std::string("\r\n\r\n--") + kServerPushBoundary + "\r\n";
    }
    std::string type = contentType;
    if (type == "text/csv" || !(g.browserIsMSIE && g.webServerMode)) {
      header += "Content-type: " + type + "\r\n";
    }
    header += "\r\n";
    AddToCGIPage_E(ts, header.c_str());
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    g.pageStarted = true;
  }
  if (chunkedResponse) SetClientChunked(ts, true);
  if (g.requestMethod == "HEAD") {
    // Nothing but the header answers a HEAD request; the request ends quietly.
    RaisePlainError(ts, "No error -- exit", __FILE__, __LINE__);
  }
}

void AddToCGIPage_E(ThreadStruct& ts, const char* text) {
  if (!text || !text[0]) return;
  GlobalsStruct& g = *ts.globals;
  if (g.capturePageBuffer) {
    g.capturePageBuffer->AddString_E(text);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  unsigned long length = std::char_traits<char>::length(text);
  if (!g.webServerMode) {
    std::cout.write(text, static_cast<std::streamsize>(length));
    return;
  }
  if (ClientChunked(ts)) {
    char size[32];
    int sizeLength = std::snprintf(size, sizeof(size), "%lx\r\n", length);
    WriteToClient_E(ts, size, static_cast<unsigned long>(sizeLength));
    if (!ts.errorFlag) WriteToClient_E(ts, text, length);
    if (!ts.errorFlag) WriteToClient_E(ts, "\r\n", 2);
  } else {
    WriteToClient_E(ts, text, length);
  }
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void AddToCGIPageProcessed_E(ThreadStruct& ts, const char* text) {
  const char* expanded = ProcessDocPage_E(ts, text);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  AddToCGIPage_E(ts, expanded);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void FlushCGIPage_E(ThreadStruct& ts) {
  if (!ts.globals->cgiMode) return;
  for (int i = 0; i < kFillerCopies; i++) {
    AddToCGIPage_E(ts, a_thousand_spaces);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  AddToCGIPage_E(ts, "\n");
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void SendCGIPage_E(ThreadStruct& ts, bool pad) {
  if (ts.globals->runOutputStream) ts.globals->runOutputStream->flush();
  if (pad) {
    FlushCGIPage_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  EndCGIPage_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void EndCGIPage_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  g.pageStarted = false;
  g.pageSent = true;
  g.pagesSent++;
  if (ClientChunked(ts) && g.livePages) {
    WriteToClient_E(ts, "0\r\n", 3);
    if (!ts.errorFlag) WriteToClient_E(ts, "\r\n", 2);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  }
}

void CloseCGIPage_E(ThreadStruct&) {}
