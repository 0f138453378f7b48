// The entry pool, the queues of the pipeline and its worker threads.
#include "processing/pipeline.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "runtime/config_struct.h"
#include "database/write_database.h"
#include "logformat/log_entry.h"
#include "logformat/parse_log_entry.h"
#include "processing/hit_accumulator.h"
#include "processing/process_entry.h"
#include "processing/progress.h"
#include "runtime/globals_struct.h"
#include "runtime/pithreads.h"
#include "runtime/process_values.h"
#include "runtime/temp_string.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

void LogEntryQueue::Push(LogEntry* entry) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    entries_.push_back(entry);
  }
  ready_.notify_all();
}

LogEntry* LogEntryQueue::TryTake() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (entries_.empty()) return nullptr;
  LogEntry* entry = entries_.front();
  entries_.pop_front();
  return entry;
}

size_t LogEntryQueue::Size() {
  std::lock_guard<std::mutex> hold(mutex_);
  return entries_.size();
}

void LogEntryQueue::WakeAll() {
  // Taking the mutex orders the waker's flag change before the waiter's next
  // test of its condition, so no wake-up is lost.
  { std::lock_guard<std::mutex> hold(mutex_); }
  ready_.notify_all();
}

namespace {

void WakeAllQueues(LogReadPipeline& p) {
  p.logEntryPool.WakeAll();
  p.freshLogEntries.WakeAll();
  p.logEntriesToFilter.WakeAll();
  p.logEntriesToDatabase.WakeAll();
  { std::lock_guard<std::mutex> hold(p.turnMutex); }
  p.turnChanged.notify_all();
}

LogEntry* MakeEntry_E(ThreadStruct& ts, LogReadPipeline& p) {
  auto entry = std::make_unique<LogEntry>(ts, "");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  LogEntry* raw = entry.get();
  std::lock_guard<std::mutex> hold(p.allEntriesMutex);
  p.allEntries.push_back(std::move(entry));
  return raw;
}

void RaiseStalled(ThreadStruct& ts) {
  Raise_E(ts, "{ERROR_LOG_PIPELINE_STALLED}", {sstring(std::to_string(kPipelineIdleSeconds))},
          __FILE__, __LINE__);
}

// What every worker does around its loop: a failure that was not caused by
// the stop goes to the reader, and every queue is woken so that the reader
// and the other workers notice at once.
void RunWorker(void* workerThreadStruct, void (*loop)(ThreadStruct&, LogReadPipeline&)) {
  ThreadStruct& self = *static_cast<ThreadStruct*>(workerThreadStruct);
  // The pipeline outlives every worker: StopPipelineThreads waits for them.
  LogReadPipeline& p = *self.globals->logPipeline;
  loop(self, p);
  if (self.errorFlag && !self.stopRequested.load()) {
    HandOverWorkerError(self);
    p.aborted.store(true);
    WakeAllQueues(p);
  }
  // The last touch of shared state: after this the reader may delete self.
  self.finished.store(true);
}

bool Stopping(ThreadStruct& self, LogReadPipeline& p) {
  return self.stopRequested.load() || p.aborted.load();
}

// Waits until the passes of every line before sequence are done; false when
// the read stops first.
bool WaitForTurn(ThreadStruct& self, LogReadPipeline& p, uint64_t sequence) {
  std::unique_lock<std::mutex> hold(p.turnMutex);
  p.turnChanged.wait(hold, [&] { return p.turn == sequence || Stopping(self, p); });
  return p.turn == sequence;
}

void EndTurn(LogReadPipeline& p, uint64_t sequence) {
  {
    std::lock_guard<std::mutex> hold(p.turnMutex);
    p.turn = sequence + 1;
  }
  p.turnChanged.notify_all();
}

void ParsingLoop(ThreadStruct& self, LogReadPipeline& p) {
  uint64_t seenGeneration = p.fieldLayoutGeneration.load();
  while (true) {
    LogEntry* entry = p.freshLogEntries.Take([&] { return Stopping(self, p); });
    if (!entry) return;
    FollowFieldLayout_E(self, seenGeneration);
    if (self.errorFlag) return;
    if (!p.orderedFilterPasses) {
      ProcessFreshLogEntry_E(self, entry);
      if (self.errorFlag) return;
      continue;
    }
    // The entry may be back in the pool and reused once it is processed.
    uint64_t sequence = entry->lineSequence;
    if (!WaitForTurn(self, p, sequence)) return;
    ProcessFreshLogEntry_E(self, entry);
    EndTurn(p, sequence);
    if (self.errorFlag) return;
  }
}

void FilteringLoop(ThreadStruct& self, LogReadPipeline& p) {
  uint64_t seenGeneration = p.fieldLayoutGeneration.load();
  while (true) {
    LogEntry* entry = p.logEntriesToFilter.Take([&] { return Stopping(self, p); });
    if (!entry) return;
    FollowFieldLayout_E(self, seenGeneration);
    if (self.errorFlag) return;
    FilterLogEntry_E(self, entry);
    if (self.errorFlag) return;
    ResetTempString(self);
  }
}

void FeedingLoop(ThreadStruct& self, LogReadPipeline& p) {
  uint64_t seenGeneration = p.fieldLayoutGeneration.load();
  // The thread sums its counts (hit_accumulator.h) and adds them to its hit
  // buffers whenever its queue runs empty. The last entry counted stays out
  // of the pool until then, so the reader's drain, which waits for every
  // entry, cannot end before the sums are in the buffers it takes over.
  LogEntry* held = nullptr;
  auto giveBackHeld = [&] {
    if (held) ReturnLogEntryToPool(self, held);
    held = nullptr;
  };
  while (true) {
    LogEntry* entry = p.logEntriesToDatabase.TryTake();
    if (!entry) {
      FlushHitAccumulator_E(self);
      if (self.errorFlag) return;
      giveBackHeld();
      entry = p.logEntriesToDatabase.Take([&] { return Stopping(self, p); });
      if (!entry) break;
    }
    FollowFieldLayout_E(self, seenGeneration);
    if (self.errorFlag) return;
    CountLogEntry_E(self, entry, false);
    if (self.errorFlag) return;
    giveBackHeld();
    held = entry;
    ResetTempString(self);
  }
  giveBackHeld();
  // The reader writes this thread's buffers once every entry is back
  // (WriteDBMemoryBuffers_E takes over the buffers of every listed thread).
}

void ProgressLoop(ThreadStruct& self, LogReadPipeline& p) {
  GlobalsStruct& g = *self.globals;
  g.progressThread.store(&self);
  int64_t lastUpdate = 0;
  while (!Stopping(self, p)) {
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    current_time.store(now);
    if (now - lastUpdate >= self.config->progress_page_interval) {
      DoAdvanceProgressBar_E(self, g.logBytesProcessed.load() / 1000);
      if (self.errorFlag) break;
      lastUpdate = now;
    }
    // About once a second, but a stop is noticed within a few milliseconds.
    for (int i = 0; i < 50 && !Stopping(self, p); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  g.progressThread.store(nullptr);
}

void DNSLoop(ThreadStruct& self, LogReadPipeline& p) {
  while (!Stopping(self, p)) {
    WaitForDNSWork(self, 100);
    StepDNSLookups_E(self, 10);
    if (self.errorFlag) return;
    ResetTempString(self);
  }
}

void StartWorker_E(ThreadStruct& ts, void (*entry)(void*)) {
  GlobalsStruct& g = *ts.globals;
  // The worker's context is made and listed here, before the thread runs, so
  // that a stop never misses a worker that has not got going yet.
  auto* worker = new ThreadStruct(g, *ts.config);
  if (worker->errorFlag) {
    RegisterError(*worker);
    RaisePlainError(ts, worker->errorMessage, __FILE__, __LINE__);
    delete worker;
    return;
  }
  {
    MutexLockHolder hold(ts, g.logProcessingThreadsLock);
    g.logProcessingThreads.push_back(worker);
  }
  void* handle = CreateNewThread_E(ts, entry, 9, worker);
  if (ts.errorFlag || !handle) {
    // Never started: it counts as finished so that the stop does not wait.
    worker->finished.store(true);
    if (!ts.errorFlag) RaiseInternalError(ts, __FILE__, __LINE__);
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  FreePIThread(handle);
}

}  // namespace

LogReadPipeline* Pipeline(ThreadStruct& ts) { return ts.globals->logPipeline.get(); }

void FillLogEntryPool_E(ThreadStruct& ts, size_t size) {
  LogReadPipeline& p = *ts.globals->logPipeline;
  p.poolSize = size;
  // A short single-threaded read (most use one entry) makes no more than it
  // uses: GetLogEntryFromPool makes them.
  if (!ts.globals->multithreadedLogReading) return;
  for (size_t i = 0; i < size; i++) {
    LogEntry* entry = MakeEntry_E(ts, p);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    ReturnLogEntryToPool(ts, entry);
  }
}

void ReturnLogEntryToPool(ThreadStruct& ts, LogEntry* entry) {
  LogReadPipeline& p = *ts.globals->logPipeline;
  if (entry->fromCollection) {
    // Made by a collecting filter and adopted by the read: not the pool's.
    std::lock_guard<std::mutex> hold(p.allEntriesMutex);
    p.collectedInFlight.erase(entry);
    return;
  }
  p.logEntryPool.Push(entry);
}

void AdoptCollectedLogEntry(ThreadStruct& ts, LogEntry* entry) {
  LogReadPipeline& p = *ts.globals->logPipeline;
  std::lock_guard<std::mutex> hold(p.allEntriesMutex);
  p.collectedInFlight.emplace(entry, std::unique_ptr<LogEntry>(entry));
}

bool OrderedFilterPasses(ThreadStruct& ts) {
  LogReadPipeline* p = ts.globals->logPipeline.get();
  return p && p->orderedFilterPasses;
}

LogEntry* GetLogEntryFromPool(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  LogReadPipeline& p = *g.logPipeline;
  if (!g.multithreadedLogReading) {
    LogEntry* entry = p.logEntryPool.TryTake();
    if (entry) return entry;
    size_t made;
    {
      std::lock_guard<std::mutex> hold(p.allEntriesMutex);
      made = p.allEntries.size();
    }
    if (made < p.poolSize) {
      entry = MakeEntry_E(ts, p);
      if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return entry;
    }
    // Entries held for host names come back as their look-ups finish.
    while (!entry && DNSLookupsOutstanding(ts)) {
      StepDNSLookups_E(ts, 20);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return nullptr;
      }
      entry = p.logEntryPool.TryTake();
    }
    if (entry) return entry;
    // Nothing came back (a pool of no entries): grow rather than wait.
    entry = MakeEntry_E(ts, p);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return entry;
  }
  auto giveUp = [&] {
    return ts.stopRequested.load() || p.aborted.load() || g.workerErrorPending.load() ||
           ts.cancelRequested.load();
  };
  LogEntry* entry = p.logEntryPool.TakeWithin(giveUp, kPipelineIdleSeconds);
  if (entry) return entry;
  if (TakeWorkerError(ts) || CheckCancelled(ts)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  if (!ts.stopRequested.load() && !p.aborted.load()) RaiseStalled(ts);
  return nullptr;
}

void QueueFreshLogEntry(ThreadStruct& ts, LogEntry* entry) {
  LogReadPipeline& p = *ts.globals->logPipeline;
  entry->lineSequence = p.nextLineSequence++;
  p.freshLogEntries.Push(entry);
}

void QueueLogEntryForFiltering(ThreadStruct& ts, LogEntry* entry) {
  ts.globals->logPipeline->logEntriesToFilter.Push(entry);
}

void QueueLogEntryForDatabase(ThreadStruct& ts, LogEntry* entry) {
  ts.globals->logPipeline->logEntriesToDatabase.Push(entry);
}

void LogParsingThread(void* worker) { RunWorker(worker, ParsingLoop); }
void LogFilteringThread(void* worker) { RunWorker(worker, FilteringLoop); }
void DatabaseFeedingThread(void* worker) { RunWorker(worker, FeedingLoop); }
void ProgressThread(void* worker) { RunWorker(worker, ProgressLoop); }
void DNSLookupThread(void* worker) { RunWorker(worker, DNSLoop); }

void StartPipelineThreads_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& config = *ts.config;
  g.workerErrorReceiver = &ts;
  // A stage without a thread would let entries pile up for ever: every
  // stage gets at least one.
  struct Stage {
    long count;
    void (*entry)(void*);
  };
  const Stage stages[] = {
      {std::max(1L, config.log_parsing_threads), LogParsingThread},
      {std::max(1L, config.log_filtering_threads), LogFilteringThread},
      {std::max(1L, config.database_feeding_threads), DatabaseFeedingThread},
      {1, ProgressThread},
      {config.look_up_ip_numbers ? 1L : 0L, DNSLookupThread},
  };
  LogReadPipeline& p = *g.logPipeline;
  for (const Stage& stage : stages) {
    for (long i = 0; i < stage.count; i++) {
      StartWorker_E(ts, stage.entry);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      p.expectedWorkers++;
    }
  }
  // Consolidating threads make and list their own contexts; they end once
  // every buffer is written and nothing is pending.
  for (long i = 0; i < config.database_consolidating_threads; i++) {
    void* handle = CreateNewThread_E(ts, ConsolidationThread, 9, &ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (handle) {
      FreePIThread(handle);
      p.expectedWorkers++;
    }
  }
}

void WaitForPipelineDrain_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  LogReadPipeline& p = *g.logPipeline;
  auto giveUp = [&] {
    return p.aborted.load() || g.workerErrorPending.load() || ts.cancelRequested.load();
  };
  auto inFlight = [&] {
    std::lock_guard<std::mutex> hold(p.allEntriesMutex);
    return p.collectedInFlight.size();
  };
  if (p.logEntryPool.WaitForSize(p.poolSize, giveUp, kPipelineIdleSeconds)) {
    // Accepted collected entries are not the pool's: wait until they are
    // done too, with the same bound on a pipeline that makes no progress.
    size_t left = inFlight();
    auto idleUntil = std::chrono::steady_clock::now() + std::chrono::seconds(kPipelineIdleSeconds);
    while (left != 0 && !giveUp() && std::chrono::steady_clock::now() < idleUntil) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      size_t now = inFlight();
      if (now != left) {
        left = now;
        idleUntil = std::chrono::steady_clock::now() + std::chrono::seconds(kPipelineIdleSeconds);
      }
    }
    if (left == 0) return;
  }
  if (TakeWorkerError(ts) || CheckCancelled(ts)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  RaiseStalled(ts);
}

void StopPipelineThreads(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  LogReadPipeline* p = g.logPipeline.get();
  std::vector<ThreadStruct*> workers;
  while (true) {
    {
      MutexLockHolder hold(ts, g.logProcessingThreadsLock);
      workers = g.logProcessingThreads;
    }
    // A consolidating thread lists itself once it runs; wait for every one.
    if (!p || workers.size() >= p->expectedWorkers) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (p && p->aborted.load()) {
    // Consolidating threads end only once the buffers count as written.
    State(ts).buffersWritten.store(true);
  }
  for (ThreadStruct* worker : workers) {
    if (worker != &ts) worker->stopRequested.store(true);
  }
  if (p) WakeAllQueues(*p);
  // Workers end their current entry and then notice the stop; they must not
  // outlive the state they use, so there is no time limit here.
  for (ThreadStruct* worker : workers) {
    while (worker != &ts && !worker->finished.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

void ForgetFinishedWorkers(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  std::vector<ThreadStruct*> gone;
  {
    MutexLockHolder hold(ts, g.logProcessingThreadsLock);
    auto& list = g.logProcessingThreads;
    for (auto it = list.begin(); it != list.end();) {
      if (*it == &ts) {
        it = list.erase(it);
      } else if ((*it)->finished.load()) {
        gone.push_back(*it);
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (ThreadStruct* worker : gone) delete worker;
}

void FollowFieldLayout_E(ThreadStruct& ts, uint64_t& seenGeneration) {
  uint64_t now = ts.globals->logPipeline->fieldLayoutGeneration.load();
  if (now == seenGeneration) return;
  seenGeneration = now;
  ComputeSubindexing_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}
