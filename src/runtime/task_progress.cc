#include "runtime/task_progress.h"

#include <atomic>

namespace {
// Set once at start-up; read by any thread.
std::atomic<void (*)(ThreadStruct&, const sstring&, double)> startDisplay{nullptr};
std::atomic<void (*)(ThreadStruct&, double)> advanceDisplay{nullptr};
std::atomic<void (*)(ThreadStruct&)> finishDisplay{nullptr};
}  // namespace

void SetTaskProgressDisplay(const TaskProgressDisplay& display) {
  startDisplay.store(display.start);
  advanceDisplay.store(display.advance_E);
  finishDisplay.store(display.finish_E);
}

void StartTaskProgress(ThreadStruct& ts, const sstring& title, double maximum) {
  if (auto start = startDisplay.load()) start(ts, title, maximum);
}

void AdvanceTaskProgress_E(ThreadStruct& ts, double value) {
  if (auto advance = advanceDisplay.load()) advance(ts, value);
}

void FinishTaskProgress_E(ThreadStruct& ts) {
  if (auto finish = finishDisplay.load()) finish(ts);
}
