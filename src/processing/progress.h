// Progress of long tasks (reading a log, writing the database, building
// indices, erasing): a task is started with its title and size, advanced, and
// finished. On the command line the display is one console line redrawn in
// place.
#ifndef VENDRIX_PROCESSING_PROGRESS_H_
#define VENDRIX_PROCESSING_PROGRESS_H_

#include "runtime/sstring.h"

struct GlobalsStruct;
struct ThreadStruct;

// Starts a task; a maximum of 0 or less means that its size is unknown.
void StartProgressBar(ThreadStruct& ts, const sstring& title, double maximum);
// Reports how far the task has come; -1 keeps the last value.
void DoAdvanceProgressBar_E(ThreadStruct& ts, double value);
// Shows the finished state.
void FinishProgressBar_E(ThreadStruct& ts);

#endif  // VENDRIX_PROCESSING_PROGRESS_H_
