// Progress of long tasks (reading a log, writing the database, building
// indices, erasing): a task is started with its title and size, advanced, and
// finished. On the command line the display is one console line redrawn in
// place; it is written only while use_progress_bar is on, as a message of the
// always-shown class. In the built-in web server the display is an HTML page
// (progress_page.h); a CGI run under another web server streams one growing
// page, or pushes whole pages to a browser that takes server push.
//
// The progress state lives in the profile's GlobalsStruct. Any thread may
// advance the value; rendering holds progressLock. Each report also throttles
// the calling thread to max_cpu_usage_percent of the processor.
#ifndef VENDRIX_PROCESSING_PROGRESS_H_
#define VENDRIX_PROCESSING_PROGRESS_H_

#include <cstdint>

#include "runtime/sstring.h"

struct GlobalsStruct;
struct ThreadStruct;

// Starts a task; a maximum of 0 or less means that its size is unknown.
void StartProgressBar(ThreadStruct& ts, const sstring& title, double maximum);
// Reports how far the task has come; -1 keeps the last value. Renders at most
// once per progress_page_interval seconds; while a log is read by the
// multi-threaded pipeline only the profile's progress thread renders.
void DoAdvanceProgressBar_E(ThreadStruct& ts, double value);
// Shows the finished state (the value at the maximum); no line end follows.
void FinishProgressBar_E(ThreadStruct& ts);

// Renders the display of the profile state shown at value. cancellable (the
// thread a cancel button stops, or null) and statusPage (the refresh tags of
// a stored status page) belong to the web page.
void RenderProgress_E(ThreadStruct& ts, GlobalsStruct& shown, ThreadStruct* cancellable,
                      double value, bool statusPage);

// The console line of the display: 79 columns or more, without the "\r".
// elapsed and remaining are seconds; remaining < 0 when unknown.
sstring ProgressLine(ThreadStruct& ts, const sstring& title, double value, double maximum,
                     uint64_t lines, int64_t elapsed, int64_t remaining, double memory,
                     double disk);

// Bytes of buffer files written and not yet merged, of every log-processing
// thread of the rendering thread's profile.
double PendingDiskBytes(ThreadStruct& ts);

// The clock and the sleep the display uses; tests replace them. Null
// restores the system clock (seconds since 1970) and nanosleep.
void SetProgressClock(int64_t (*now)(), void (*sleepMilliseconds)(int64_t));

#endif  // VENDRIX_PROCESSING_PROGRESS_H_
