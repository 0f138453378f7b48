#include "driver/periodic_thread.h"

#include "runtime/config_struct.h"
#include "config/post_config_copy.h"
#include "driver/cleanup.h"
#include "driver/init.h"
#include "driver/scheduler.h"
#include "runtime/error_report.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/pithreads.h"
#include "runtime/process_values.h"
#include "runtime/temp_string.h"
#include "runtime/thread_struct.h"

namespace {
// Marks a state whose periodic thread is being made, so that a second call
// never makes a second thread even when the first creation is still running.
char kCreating;
}  // namespace

void CreatePeriodicThread_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  if (g.periodicThread || multithreadingAvailable.load() == 0) return;
  g.periodicThread = &kCreating;

  // The thread's own context; it lives as long as the process.
  auto* config = new ConfigStruct();
  auto* globals = new GlobalsStruct(config);
  auto* own = new ThreadStruct(*globals, *config);
  auto discard = [&] {
    delete own;
    delete globals;
    delete config;
  };
  Init_E(*own);
  if (!own->errorFlag) CopyConfigToGlobals_E(*own);
  if (own->errorFlag) {
    RegisterError(*own);
    RaisePlainError(ts, own->errorMessage, __FILE__, __LINE__);
    discard();
    return;
  }
  void* handle = CreateNewThread_E(ts, PeriodicThreadMain, 0, own);
  if (ts.errorFlag || !handle) {
    discard();
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  g.periodicThread = handle;
}

void PeriodicThreadMain(void* arg) {
  ThreadStruct& ts = *static_cast<ThreadStruct*>(arg);
  for (;;) {
    current_time.store(CurrentSystemTime());
    DoPeriodicTasks_E(ts, true);
    if (ts.errorFlag) {
      ReportError(ts);
      ResetErrorStream(ts);
    }
    RunScheduledTasks_E(ts, false);
    if (ts.errorFlag) {
      ReportError(ts);
      ResetErrorStream(ts);
    }
    ResetTempString(ts);
    int64_t start = CurrentSystemTime();
    while (CurrentSystemTime() < start + 1) SleepMillis(1000);
  }
}
