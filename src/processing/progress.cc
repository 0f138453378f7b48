#include "processing/progress.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "database/database_thread_state.h"
#include "processing/processing_thread_state.h"
#include "runtime/config_struct.h"
#include "database/hit_buffers.h"
#include "processing/progress_page.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/pithreads.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"

namespace {

constexpr size_t kLineWidth = 79;
constexpr int kBarWidth = 20;

int64_t SystemNow() { return static_cast<int64_t>(::time(nullptr)); }

void SystemSleep(int64_t milliseconds) {
  timespec delay{static_cast<time_t>(milliseconds / 1000),
                 static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&delay, &delay) == -1) {
  }
}

std::atomic<int64_t (*)()> clockNow{SystemNow};
std::atomic<void (*)(int64_t)> clockSleep{SystemSleep};

// Sleeps in proportion to the time the thread worked since its last report,
// so that it keeps to max_cpu_usage_percent on average.
void Throttle(ThreadStruct& ts) {
  long percent = std::clamp<long>(ts.config->max_cpu_usage_percent, 1, 100);
  int64_t& lastThrottleTime = ProcessingThread(ts).lastThrottleTime;
  if (percent < 100 && lastThrottleTime != 0 && lastThrottleTime != current_time.load()) {
    int64_t worked = current_time.load() - lastThrottleTime;
    if (worked > 0) clockSleep.load()(worked * 1000 * (100 - percent) / percent);
    current_time.store(clockNow.load()());
  }
  lastThrottleTime = current_time.load();
}

}  // namespace

// The rendering thread counts too when it is not listed (the single-threaded
// road has no list).
double PendingDiskBytes(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  auto pending = [](const ThreadStruct& thread) {
    const DatabaseThreadState* state = thread.databaseThread.Peek();
    return state ? static_cast<double>(std::max<int64_t>(0, state->pendingBufferFileBytes.load()))
                 : 0.0;
  };
  double total = 0;
  bool listed = false;
  {
    MutexLockHolder hold(ts, g.logProcessingThreadsLock);
    for (ThreadStruct* worker : g.logProcessingThreads) {
      if (!worker) continue;
      if (worker == &ts) listed = true;
      total += pending(*worker);
    }
  }
  if (!listed) total += pending(ts);
  return total;
}

void SetProgressClock(int64_t (*now)(), void (*sleepMilliseconds)(int64_t)) {
  clockNow.store(now ? now : SystemNow);
  clockSleep.store(sleepMilliseconds ? sleepMilliseconds : SystemSleep);
}

void StartProgressBar(ThreadStruct& ts, const sstring& title, double maximum) {
  GlobalsStruct& g = *ts.globals;
  MutexLockHolder hold(ts, progressLock);
  int64_t now = current_time.load();
  g.progressStartTime = now;
  g.lastRenderTime.store(now);
  g.progressTitle = title;
  g.progressMaximum.store(maximum);
  g.progressValue.store(0);
}

void DoAdvanceProgressBar_E(ThreadStruct& ts, double value) {
  GlobalsStruct& g = *ts.globals;
  current_time.store(clockNow.load()());
  Throttle(ts);
  if (value != -1) g.progressValue.store(value);
  if (g.multithreadedLogReading.load()) {
    if (g.progressThread.load() != &ts) return;
  } else {
    int64_t now = current_time.load();
    if (now - g.lastRenderTime.load() < ts.config->progress_page_interval) return;
    g.lastRenderTime.store(now);
  }
  if (!ts.config->use_progress_bar) return;
  if (g.cgiMode && g.webServerMode && multithreadingAvailable.load() != 0) {
    ReportProgressToWeb_E(ts, g.progressValue.load());
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (g.cgiMode && !g.webServerMode && g.serverPush) {
    SendServerPushProgress_E(ts, g.progressValue.load());
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  RenderProgress_E(ts, g, &ts, g.progressValue.load(), false);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void FinishProgressBar_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  if (ts.config->configurationMode == "generate_html_files" || g.cgiMode) return;
  RenderProgress_E(ts, g, &ts, g.progressMaximum.load(), false);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void RenderProgress_E(ThreadStruct& ts, GlobalsStruct& shown, ThreadStruct* cancellable,
                      double value, bool statusPage) {
  // In the built-in web server and for server-push browsers: the HTML page.
  // Any other CGI run streams one growing page.
  if (ts.globals->cgiMode) {
    if (!ts.globals->webServerMode && !ts.globals->serverPush) {
      RenderStreamedProgress_E(ts, shown, value);
    } else {
      RenderProgressPage_E(ts, shown, cancellable != nullptr && ts.globals->webServerMode, value,
                           statusPage);
    }
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (!ts.config->use_progress_bar) return;
  MutexLockHolder hold(ts, progressLock);
  double maximum = shown.progressMaximum.load();
  double shownValue = std::min(value, maximum);
  int64_t now = current_time.load();
  int64_t elapsed = std::max<int64_t>(0, now - shown.logReadStartTime.load());
  int64_t remaining = -1;
  if (maximum > 0) {
    remaining = 0;
    if (shownValue > 0) {
      int64_t taskTime = std::max<int64_t>(0, now - shown.progressStartTime);
      double total = std::trunc(static_cast<double>(taskTime) * maximum / shownValue);
      remaining = std::max<int64_t>(0, static_cast<int64_t>(total) - taskTime);
    }
  }
  // The hit buffers of every counting thread, and the visitor lists of the
  // thread that renders (the reader on the single-threaded road).
  double memory = GetDatabaseWriteBufferSize(ts) +
                  static_cast<double>(TotalVisitorMemoryUsage(ts));
  double disk = PendingDiskBytes(ts);
  sstring line = ProgressLine(ts, shown.progressTitle, shownValue, maximum,
                              shown.logLinesProcessed.load(), elapsed, remaining, memory, disk);
  OutputMessage(ts, kOutputAlways, line);
  OutputMessage(ts, kOutputAlways, "\r");
}

sstring ProgressLine(ThreadStruct& ts, const sstring& title, double value, double maximum,
                     uint64_t lines, int64_t elapsed, int64_t remaining, double memory,
                     double disk) {
  std::string line;
  line += title.empty() ? ' ' : title[0];
  line += '[';
  line.append(kBarWidth, ' ');
  line += ']';
  if (maximum > 0) {
    long percent = static_cast<long>(std::trunc(value * 100 / maximum));
    if (percent >= 0 && percent < 10) line += ' ';
    line += std::to_string(percent);
  } else {
    line += "??";
  }
  line += "% ";
  line += std::to_string(lines);
  line += "e E";
  line += DurationText(ts, static_cast<long>(elapsed)).str();
  line += " R";
  line += maximum > 0 && remaining >= 0 ? DurationText(ts, static_cast<long>(remaining)).str()
                                        : std::string("??:??:??");
  line += ' ';
  line += HitsOrBytes(ts, false, memory, false, false, true, false).str();
  line += '/';
  line += HitsOrBytes(ts, false, disk, false, false, true, false).str();
  if (line.size() < kLineWidth) line.append(kLineWidth - line.size(), ' ');
  if (maximum > 0) {
    double filled = std::clamp(value * kBarWidth / maximum, 0.0, static_cast<double>(kBarWidth));
    int whole = static_cast<int>(std::floor(filled));
    // The bar starts at the third character (after the title letter and "[").
    for (int i = 0; i < whole; i++) line[2 + static_cast<size_t>(i)] = '#';
    double fraction = filled - whole;
    if (whole < kBarWidth) {
      if (fraction > 2.0 / 3.0) {
        line[2 + static_cast<size_t>(whole)] = '=';
      } else if (fraction > 1.0 / 3.0) {
        line[2 + static_cast<size_t>(whole)] = '-';
      }
    }
  }
  return sstring(std::move(line));
}
