// The task log and the last-operation record.
//
// The task log is the file "TaskLog" of the data directory: one line per
// event (a request beginning or ending, an action's result, an error, a
// scheduled run, the web server starting), appended by every process and
// thread of the installation. A line is
//   date TAB time TAB event TAB action TAB profile TAB remote host TAB
//   detail 1 TAB detail 2 TAB detail 3 TAB newline
// with the date "%Y/%m/%d" and the time "%H:%M:%S" in local time. An empty
// field is "-"; any other field is written as one configuration word
// (EscapeForConfig_E), so a field never holds a TAB or a line end of its own
// and the log stays one line per event.
//
// The last-operation file "lastoperation" of a database directory holds one
// HTML sentence about the latest database operation of the profile.
//
// Any thread may call these; each line goes out in one write on a file opened
// for appending, so lines of concurrent writers never mix.
#ifndef VENDRIX_DRIVER_TASK_LOG_H_
#define VENDRIX_DRIVER_TASK_LOG_H_

#include <cstdint>

#include "runtime/sstring.h"

struct ThreadStruct;

// The line LogTask_E writes for an event at the local time of when (seconds
// since 1970 UTC), newline included.
sstring FormatTaskLogLine(ThreadStruct& ts, int64_t when, const sstring& event,
                          const sstring& action, const sstring& profile, const sstring& remoteHost,
                          const sstring& detail1, const sstring& detail2, const sstring& detail3);

// Appends one line for the event to the task log of the data directory. The
// file is created with the mode default_permissions. A file that cannot be
// opened, or a write or close that fails, raises "{ERROR_WRITE_FILE}" with
// PARAM1 the path; the line is never half-written by this process.
void LogTask_E(ThreadStruct& ts, const sstring& event, const sstring& action,
               const sstring& profile, const sstring& remoteHost, const sstring& detail1,
               const sstring& detail2, const sstring& detail3);

// Records text as the profile's last operation: sets up the directories,
// makes the data directory's "Databases" folder and the database directory,
// replaces the database directory's "lastoperation" by "<b>" + the local time
// of current_time ("%d/%b/%Y %H:%M:%S") + ":</b> " + text (no newline), and
// writes the RESULT line of the task log with text as detail 3. Failures of
// the directories or of the file go through ts; no RESULT line is written
// then.
void LogLastOperation_E(ThreadStruct& ts, const char* text);

#endif  // VENDRIX_DRIVER_TASK_LOG_H_
