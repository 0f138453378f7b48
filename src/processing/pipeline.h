// The machinery a log read shares between threads: the pool of reusable log
// entries, which every read uses, and the pipeline of the multi-threaded read
// (GlobalsStruct::multithreadedLogReading): first-in first-out queues between
// the reading thread and the parsing, filtering and database feeding threads,
// the progress thread, the hand-over of a worker's error and the orderly stop.
//
// Entries circulate pool -> fresh -> (parsing) -> filter -> (filtering) ->
// database -> (feeding) -> pool; a rejected entry goes back to the pool from
// the stage that rejected it. Every queue keeps log order. A thread waiting
// on a queue blocks (no polling); a stop request or a failure wakes it.
//
// The state lives in GlobalsStruct::logPipeline for the length of one read;
// the pool owns every entry it ever made (allEntries), and the read owns the
// collected entries that filters accepted until they are done
// (collectedInFlight), so entries still in flight when a read fails are freed
// with it.
//
// Entries assembled from several lines: when a filter list of the profile
// holds collecting statements, both filter passes of a line run in log-line
// order. The reader numbers every line it queues (LogEntry::lineSequence); a
// parsing thread waits until the passes of every earlier line are done, runs
// the parsing pass and the log pass of its line itself (entries accepted out
// of the collection are filtered there too) and hands the turn on. The store
// of collected entries thus sees the lines of each key exactly as a single
// reader would, whichever thread took them; counting stays parallel.
#ifndef VENDRIX_PROCESSING_PIPELINE_H_
#define VENDRIX_PROCESSING_PIPELINE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "processing/dns_lookups.h"

class LogEntry;
struct GlobalsStruct;
struct ThreadStruct;

// One queue of entries, first in first out, with its own mutex. No function
// holds two queue mutexes at once.
class LogEntryQueue {
 public:
  void Push(LogEntry* entry);
  // The front entry; blocks while the queue is empty. Null as soon as
  // giveUp() is true (tested under the queue's mutex; WakeAll must follow a
  // change that makes it true).
  template <typename GiveUp>
  LogEntry* Take(GiveUp giveUp) {
    std::unique_lock<std::mutex> hold(mutex_);
    while (true) {
      if (giveUp()) return nullptr;
      if (!entries_.empty()) {
        LogEntry* entry = entries_.front();
        entries_.pop_front();
        return entry;
      }
      ready_.wait(hold);
    }
  }
  // As Take, but gives up (null) also when no entry came for seconds.
  template <typename GiveUp>
  LogEntry* TakeWithin(GiveUp giveUp, int seconds) {
    std::unique_lock<std::mutex> hold(mutex_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (true) {
      if (giveUp()) return nullptr;
      if (!entries_.empty()) {
        LogEntry* entry = entries_.front();
        entries_.pop_front();
        return entry;
      }
      if (ready_.wait_until(hold, deadline) == std::cv_status::timeout && entries_.empty()) {
        return nullptr;
      }
    }
  }
  // The front entry, or null when the queue is empty; never blocks.
  LogEntry* TryTake();
  size_t Size();
  // Wakes every waiter so that it tests its give-up condition again.
  void WakeAll();
  // Blocks until the queue holds count entries, giveUp() is true or no entry
  // arrived for idleSeconds; true when the count was reached.
  template <typename GiveUp>
  bool WaitForSize(size_t count, GiveUp giveUp, int idleSeconds) {
    std::unique_lock<std::mutex> hold(mutex_);
    size_t lastSize = entries_.size();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(idleSeconds);
    while (entries_.size() < count) {
      if (giveUp()) return false;
      if (ready_.wait_until(hold, deadline) == std::cv_status::timeout) {
        if (entries_.size() == lastSize) return entries_.size() >= count;
      }
      if (entries_.size() != lastSize) {
        lastSize = entries_.size();
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(idleSeconds);
      }
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<LogEntry*> entries_;  // mutex_
};

// The longest wait, in seconds, for the pipeline to give back an entry; a
// pipeline that makes no progress for this long is an error, not a hang.
inline constexpr int kPipelineIdleSeconds = 60;

struct LogReadPipeline {
  // Every entry made for the read (owned); the queues only point to them.
  std::mutex allEntriesMutex;
  std::vector<std::unique_ptr<LogEntry>> allEntries;  // allEntriesMutex
  // The pool's size: the pipeline makes every entry at the start of the
  // read; the single-threaded reader makes them as it needs them, up to it.
  size_t poolSize = 0;

  LogEntryQueue logEntryPool;          // free entries
  LogEntryQueue freshLogEntries;       // lines cut by the reader, to parse
  LogEntryQueue logEntriesToFilter;    // parsed entries, to filter
  LogEntryQueue logEntriesToDatabase;  // accepted entries, to count

  // Raised once the read fails or is stopped: every waiter gives up.
  std::atomic<bool> aborted{false};
  // Counts changes of the log field layout (format header lines); a worker
  // rebuilds its line splitting tables when it sees a new value.
  std::atomic<uint64_t> fieldLayoutGeneration{0};
  // Accepted entries seen by the sampling of filter_before_skipping.
  std::atomic<uint64_t> sampledEntries{0};
  // Host-name look-ups of the read (look_up_ip_numbers).
  DNSLookupState dnsLookups;
  // Worker threads started for the read (the reader waits until every one
  // has listed itself before it stops them).
  size_t expectedWorkers = 0;

  // Collected entries accepted by filters and not yet done (owned).
  std::unordered_map<LogEntry*, std::unique_ptr<LogEntry>> collectedInFlight;  // allEntriesMutex

  // Filter passes in log-line order (see the top of this file), set before
  // the workers start. nextLineSequence is the reader's own.
  bool orderedFilterPasses = false;
  uint64_t nextLineSequence = 0;
  std::mutex turnMutex;
  std::condition_variable turnChanged;
  uint64_t turn = 0;  // turnMutex: the line whose passes may run now
};

// The read's pipeline state; null outside a read.
LogReadPipeline* Pipeline(ThreadStruct& ts);

// Makes the pool: size entries with empty text, all free. Allocation
// failures are raised in ts.
void FillLogEntryPool_E(ThreadStruct& ts, size_t size);
// Gives an entry back to the pool (both roads); a collected entry is freed.
void ReturnLogEntryToPool(ThreadStruct& ts, LogEntry* entry);
// Takes ownership of a collected entry that a filter accepted, until it
// comes back through ReturnLogEntryToPool.
void AdoptCollectedLogEntry(ThreadStruct& ts, LogEntry* entry);
// Whether the read runs its filter passes in log-line order.
bool OrderedFilterPasses(ThreadStruct& ts);
// A free entry. On the pipeline it blocks until one is free; null when the
// read was stopped, or with the error raised in ts when a worker failed or no
// entry came back for kPipelineIdleSeconds. On the single-threaded road an
// empty pool (entries held by collecting filters) grows by one entry.
LogEntry* GetLogEntryFromPool(ThreadStruct& ts);

void QueueFreshLogEntry(ThreadStruct& ts, LogEntry* entry);
void QueueLogEntryForFiltering(ThreadStruct& ts, LogEntry* entry);
void QueueLogEntryForDatabase(ThreadStruct& ts, LogEntry* entry);

// Starts the workers of the pipeline on behalf of the reading thread ts
// (which becomes the error receiver): the parsing, filtering and database
// feeding threads (at least one of each), the progress thread, the DNS
// thread when look_up_ip_numbers is on, and the
// database_consolidating_threads consolidating threads.
void StartPipelineThreads_E(ThreadStruct& ts);
// Waits until every entry is back in the pool and every accepted collected
// entry is done. Raises an error in ts when a worker failed, or when the
// pipeline made no progress for kPipelineIdleSeconds.
void WaitForPipelineDrain_E(ThreadStruct& ts);
// Tells every worker to stop, wakes every queue and returns once all have
// finished. Safe to call when no worker was started.
void StopPipelineThreads(ThreadStruct& ts);
// Deletes the contexts of finished workers of an earlier read.
void ForgetFinishedWorkers(ThreadStruct& ts);

// The thread entries (argument: the reader's ThreadStruct*).
void LogParsingThread(void* readerThreadStruct);
void LogFilteringThread(void* readerThreadStruct);
void DatabaseFeedingThread(void* readerThreadStruct);
void ProgressThread(void* readerThreadStruct);
// Drives the host-name look-ups (processing/dns_lookups.h) until stopped.
void DNSLookupThread(void* readerThreadStruct);

// Rebuilds the calling worker's line splitting tables when the log field
// layout changed since it last looked.
void FollowFieldLayout_E(ThreadStruct& ts, uint64_t& seenGeneration);

#endif  // VENDRIX_PROCESSING_PIPELINE_H_
