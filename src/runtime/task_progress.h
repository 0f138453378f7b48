// Progress of long tasks reported from below the progress display. The
// display belongs to log processing (processing/progress.h); the layers below
// it (the statistics database writes, indexes, erases, expires and converts)
// report through these functions, and log processing installs its display at
// start-up (InstallProcessingHooks). Without a display nothing is shown and
// nothing is throttled.
//
// Any thread may report; the display does its own locking.
#ifndef VENDRIX_RUNTIME_TASK_PROGRESS_H_
#define VENDRIX_RUNTIME_TASK_PROGRESS_H_

#include "runtime/sstring.h"

struct ThreadStruct;

struct TaskProgressDisplay {
  // StartProgressBar, DoAdvanceProgressBar_E and FinishProgressBar_E.
  void (*start)(ThreadStruct& ts, const sstring& title, double maximum) = nullptr;
  void (*advance_E)(ThreadStruct& ts, double value) = nullptr;
  void (*finish_E)(ThreadStruct& ts) = nullptr;
};

void SetTaskProgressDisplay(const TaskProgressDisplay& display);

// Starts a task; a maximum of 0 or less means that its size is unknown.
void StartTaskProgress(ThreadStruct& ts, const sstring& title, double maximum);
// Reports how far the task has come; -1 keeps the last value.
void AdvanceTaskProgress_E(ThreadStruct& ts, double value);
// Shows the finished state.
void FinishTaskProgress_E(ThreadStruct& ts);

#endif  // VENDRIX_RUNTIME_TASK_PROGRESS_H_
