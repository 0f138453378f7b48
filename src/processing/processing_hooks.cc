#include "processing/processing_hooks.h"

#include <mutex>

#include "filter/log_filter.h"
#include "logformat/log_format_services.h"
#include "logsource/log_source.h"
#include "processing/process_entry.h"
#include "processing/processing_thread_state.h"
#include "processing/progress.h"
#include "runtime/globals_struct.h"
#include "runtime/task_progress.h"
#include "runtime/thread_struct.h"

namespace {
// The log reader sets the source it reads before any line is parsed; a
// worker of the multi-threaded read giving a line its text names the file
// the reader read the line from.
sstring CurrentLogFileName(ThreadStruct& ts) {
  if (const sstring* name = ProcessingThread(ts).lineFileName) return *name;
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
