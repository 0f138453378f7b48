#include "web/access_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "runtime/config_struct.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "text/add_to_cgi.h"
#include "web/cgi_util.h"

namespace {

std::mutex serverLogLock;
int serverLogFd = -1;       // serverLogLock; open for the life of the process
std::string serverLogPath;  // serverLogLock

void AppendEscaped(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
}

bool IsPasswordWord(std::string_view word) {
  while (!word.empty() && word.front() == '-') word.remove_prefix(1);
  return word == std::string_view("clp") || word == std::string_view("command_line_password");
}

void WriteLine_E(ThreadStruct& ts, int fd, const sstring& path, const sstring& line) {
  ssize_t written = write(fd, line.c_str(), line.length());
  if (written != static_cast<ssize_t>(line.length())) {
    Raise_E(ts, "{ERROR_WRITE_SHORT}", {Literal(path), sstring(std::to_string(line.length()))},
            __FILE__, __LINE__);
  }
}

int OpenForAppend_E(ThreadStruct& ts, const sstring& path) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                ts.config->default_permissions & 0777);
  if (fd < 0) {
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(path)}, __FILE__, __LINE__);
  }
  return fd;
}

}  // namespace

sstring MaskCommandLinePassword(const sstring& page) {
  unsigned long question = page.find('?');
  if (question == sstring::npos) return page;
  std::string out = page.substr(0, question + 1).str();
  std::string_view query = page.view().substr(question + 1);
  bool maskNext = false;
  bool first = true;
  while (true) {
    size_t plus = query.find('+');
    std::string_view word = query.substr(0, plus);
    if (!first) out += '+';
    first = false;
    // The word may be %-encoded ("%63lp"); compare its decoded form.
    std::string decoded = DecodeFormText(word).str();
    out += maskNext ? std::string("****") : std::string(word);
    maskNext = IsPasswordWord(decoded);
    if (plus == std::string_view::npos) break;
    query = query.substr(plus + 1);
  }
  return sstring(std::move(out));
}

sstring FormatAccessLogLine(const AccessLogEntry& entry) {
  time_t when = static_cast<time_t>(entry.time);
  struct tm local;
  localtime_r(&when, &local);
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  long offset = local.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char date[64];
  std::snprintf(date, sizeof date, "[%02d/%s/%04d:%02d:%02d:%02d %c%02ld%02ld]", local.tm_mday,
                kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec, sign, offset / 60, offset % 60);
  std::string line;
  AppendEscaped(line, entry.address.view());
  line += " - - ";
  line += date;
  line += " \"";
  AppendEscaped(line, entry.method.view());
  line += ' ';
  AppendEscaped(line, MaskCommandLinePassword(entry.page).view());
  line += " HTTP/1.0\" " + std::to_string(entry.status) + " " + std::to_string(entry.bytes) + " ";
  if (entry.referrer.empty()) {
    line += '-';
  } else {
    AppendEscaped(line, entry.referrer.view());
  }
  line += " \"";
  AppendEscaped(line, entry.userAgent.view());
  line += "\"\n";
  return sstring(std::move(line));
}

void WriteLogEntry_E(ThreadStruct& ts, bool serving, const AccessLogEntry& entry) {
  const sstring line = FormatAccessLogLine(entry);
  if (serving) {
    const sstring path = GetVedEduvevuzAzavDirectory() + "WebServerAccessLog";
    std::lock_guard<std::mutex> hold(serverLogLock);
    if (serverLogFd < 0 || serverLogPath != path.str()) {
      if (serverLogFd >= 0) close(serverLogFd);
      serverLogFd = OpenForAppend_E(ts, path);
      if (serverLogFd < 0) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      serverLogPath = path.str();
    }
    // O_APPEND and one write per line: lines of several workers never mix.
    WriteLine_E(ts, serverLogFd, path, line);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const sstring path = ts.config->log_to_write_pathname;
  int fd = OpenForAppend_E(ts, path);
  if (fd < 0) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  WriteLine_E(ts, fd, path, line);
  if (close(fd) != 0 && !ts.errorFlag) {
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(path)}, __FILE__, __LINE__);
  }
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void WriteServerSideIncludeEntry_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  AccessLogEntry entry;
  entry.address = g.clientAddress;
  entry.page = ts.config->write_log_entry_for_page;
  entry.referrer = g.referrer == "unknown" ? sstring() : g.referrer;
  entry.userAgent = g.userAgent;
  entry.bytes = 6;
  entry.time = CurrentSystemTime();
  WriteLogEntry_E(ts, false, entry);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  StartCGIPage_E(ts);
  if (!ts.errorFlag) AddToCGIPage_E(ts, "Logged");
  if (!ts.errorFlag) SendCGIPage_E(ts, false);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}
