// The web access log: one line per page request in the combined-log layout,
// so that the program can analyse its own use.
//
//   ADDRESS - - [DD/Mon/YYYY:HH:MM:SS +ZZZZ] "METHOD PAGE HTTP/1.0" STATUS BYTES REFERRER "AGENT"
//
// The time is local time with its real zone offset; METHOD, STATUS and BYTES
// are those of the response (BYTES: what followed the response head). The
// word after "clp" (the viewer password given in a URL) is written as "****".
// The referrer is "-" when empty and is not quoted. A '"', '\' or control
// byte in the page, referrer or agent is written as \xHH, so that every line
// reads back as one entry.
//
// The built-in web server logs every full request (not GIF files or progress
// pages) to "WebServerAccessLog" in the data directory, opened once per
// process and appended to by all workers, each line in one write. Server-side
// include mode logs write_log_entry_for_page to log_to_write_pathname.
#ifndef VENDRIX_WEB_ACCESS_LOG_H_
#define VENDRIX_WEB_ACCESS_LOG_H_

#include <cstdint>

#include "runtime/sstring.h"

struct ThreadStruct;

struct AccessLogEntry {
  sstring address;
  sstring method = "GET";
  sstring page;
  sstring referrer;
  sstring userAgent;
  int status = 200;
  uint64_t bytes = 0;
  int64_t time = 0;  // seconds since 1970 UTC
};

// The line for entry, ending in a line feed.
sstring FormatAccessLogLine(const AccessLogEntry& entry);
// The page with the word after every "clp" (or "command_line_password") word
// of its query replaced by "****".
sstring MaskCommandLinePassword(const sstring& page);

// Appends entry's line: serving true, to the server's "WebServerAccessLog";
// false, to log_to_write_pathname. Errors: "{ERROR_WRITE_FILE}" (PARAM1 the
// path) when it cannot be opened, "{ERROR_WRITE_SHORT}" (PARAM1 path, PARAM2
// the line's length) on a short write.
void WriteLogEntry_E(ThreadStruct& ts, bool serving, const AccessLogEntry& entry);

// Server-side include mode: logs write_log_entry_for_page for the request and
// answers "Logged".
void WriteServerSideIncludeEntry_E(ThreadStruct& ts);

#endif  // VENDRIX_WEB_ACCESS_LOG_H_
