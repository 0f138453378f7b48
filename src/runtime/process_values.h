// Values that belong to the process as a whole: the data directory path, the
// name of the global default configuration file, the program's notion of now,
// the executable name, the shared empty text, the interface image names and
// whether the process is the web server's subordinate.
// The two paths are read and written under their own locks and handed out as
// copies.
#ifndef VENDRIX_RUNTIME_PROCESS_VALUES_H_
#define VENDRIX_RUNTIME_PROCESS_VALUES_H_

#include <atomic>
#include <cstdint>

#include "runtime/sstring.h"

// Seconds since 1970 UTC; set from the system clock when a GlobalsStruct is
// made and every second by the periodic thread.
extern std::atomic<int64_t> current_time;
int64_t CurrentSystemTime();

extern sstring executableName;
extern const char* const emptyString;
extern sstring rightimage, downimage, checkimage, uncheckimage;

// 1 when the process was started as the web server's subordinate process
// (first argument word "subordinate"); set by main before any thread starts.
extern int subordinate;

// The data directory, ending in "/". A fresh process answers
// "VedEduvevuzAzav/" (relative to the working directory) and keeps it.
void SetVedEduvevuzAzavDirectory(const sstring& path);
sstring GetVedEduvevuzAzavDirectory();
void SetDefaultConfigFilename(const sstring& name);
sstring GetDefaultConfigFilename();

#endif  // VENDRIX_RUNTIME_PROCESS_VALUES_H_
