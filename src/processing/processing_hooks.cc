#include "processing/processing_hooks.h"

#include <mutex>

#include "filter/log_filter.h"
#include "logformat/log_format_services.h"
#include "logsource/log_source.h"
#include "processing/process_entry.h"
#include "processing/progress.h"
#include "runtime/globals_struct.h"
#include "runtime/task_progress.h"
#include "runtime/thread_struct.h"

namespace {
// The log reader sets the source it reads before any line is parsed.
sstring CurrentLogFileName(ThreadStruct& ts) {
  LogSource* source = ts.globals->currentLogSource;
  return source ? source->GetCurrentFilename() : sstring();
}
}  // namespace

void InstallProcessingHooks() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    TaskProgressDisplay display;
    display.start = StartProgressBar;
    display.advance_E = DoAdvanceProgressBar_E;
    display.finish_E = FinishProgressBar_E;
    SetTaskProgressDisplay(display);
    GetLogFormatServices().currentLogFileName = CurrentLogFileName;
    SetCollectedEntryHandler(ProcessCollectedLogEntry_E);
  });
}
