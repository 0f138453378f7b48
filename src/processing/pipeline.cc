// The entry pool, the queues of the pipeline and its worker threads.
#include "processing/pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/config_struct.h"
#include "database/hit_buffers.h"
#include "database/itemnums.h"
#include "database/raw_sessions.h"
#include "database/write_database.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "logformat/log_entry.h"
#include "logformat/parse_log_entry.h"
#include "processing/chain_words.h"
#include "processing/hit_accumulator.h"
#include "processing/hits.h"
#include "processing/process_entry.h"
#include "processing/processing_thread_state.h"
#include "processing/progress.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/pithreads.h"
#include "runtime/process_values.h"
#include "runtime/temp_string.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"
#include "text/language_module.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Lines per block at most: large enough that queue operations cost nothing
// per line, small enough that the pool stays small.
constexpr size_t kMaxBlockLines = 512;
// The blocks that may be out at once, for each block's worth of entries in
// the pool (LogEntryPool::SetMaxBlocksOut). The count takes the blocks in
// order: while one block is late from its worker, the reader and the other
// workers go on until this many are out; each block out holds about 1 KB a
// line. With three per pool's worth instead of two a late block holds up
// the read less often (the counting thread waits about 40% less with 8
// workers); the room comes from the workers' smaller recognition memos.
constexpr size_t kBlocksOutPerPoolOfBlocks = 3;
// The fewest workers whose blocks give their entries back before they are
// counted (PlanCountedFields).
constexpr long kReleasingWorkers = 3;
// From this many workers on, the count bounds the read on logs of many new
// values, and the workers prepare the walks and item hashes of the values
// they hand over unfound (LogReadPipeline::prepareWalks).
constexpr long kWorkersThatPrepareWalks = 4;
// The C library allocator's arenas at most, and its fixed mmap threshold
// (LimitMallocFootprint).
constexpr int kMallocArenas = 4;
constexpr int kMallocMmapThreshold = 128 << 10;

void WakeAllQueues(LogReadPipeline& p) {
  p.logEntryPool.WakeAll();
  p.freshBlocks.WakeAll();
  WakeEveryWaiter(p.countMutex, p.countHandOff);
  WakeEveryWaiter(p.countMutex, p.drainHandOff);
  { std::lock_guard<std::mutex> hold(p.turnMutex); }
  p.turnChanged.notify_all();
  { std::lock_guard<std::mutex> hold(p.progressMutex); }
  p.progressWake.notify_all();
  WakeEveryWaiter(p.flushMutex, p.sumsHandOff);
  WakeEveryWaiter(p.flushMutex, p.sessionHandOff);
  WakeEveryWaiter(p.flushMutex, p.flushedHandOff);
  WakeEveryWaiter(p.recordsMutex, p.recordsHandOff);
  WakeEveryWaiter(p.recordsMutex, p.summedHandOff);
}

// Bounds what the C library's allocator holds beyond what is in use; set
// once, before the read's threads start. By default each thread that
// allocates gets an arena of its own, with its own free space and top (a
// read with 8 workers runs 17 threads): four shared arenas hold less. Blocks
// from the mmap threshold on are mapped on their own and unmapped when
// freed; the threshold is fixed, since by default it rises with each such
// block freed and the database's growing tables and lists then stay in the
// arenas' free space once they move. Together they take about 1.5 MB off
// the peak of a read with 8 workers and more with fewer, at no cost in read
// time that runs on a loaded machine could show.
void LimitMallocFootprint() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_ARENA_MAX, kMallocArenas);
    mallopt(M_MMAP_THRESHOLD, kMallocMmapThreshold);
  });
#endif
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

// A worker gives the entry of line i of the block, which the reader did not
// read, its text, and, when a log field reads the log file name, names the
// file the reader read the line from for the worker's reads of that field
// while it works on the line (ProcessingThreadState::lineFileName), as the
// reader's own source names it for the lines it reads. The field is made on
// first read, as on the single-threaded road; only an entry that may be read
// away from its worker (held for its host name) has it made here.
// fileNameRun: the block's file name run of line i - 1.
void SetLineText_E(ThreadStruct& self, LogEntryBlock& block, size_t i, size_t& fileNameRun,
                   uint8_t runFacts) {
  LogEntry& entry = *block.lines[i];
  const LogEntryBlock::LineText text = block.texts[i];
  const std::string_view line(text.start, text.length);
  // The entry reads the line in the reader's chunk, which lasts as long as
  // the entry is in the block; one held for its host name leaves the block
  // and takes a copy of its own. What the reader knows of the text holds
  // of the copy too, but only the borrowing reset takes it.
  if (self.config->look_up_ip_numbers) {
    entry.Reset(self, line);
  } else {
    entry.ResetBorrowing(self, line, text.facts | runFacts);
  }
  if (self.errorFlag) {
    RegisterCatchErrorLocationF(self, __FILE__, __LINE__);
    return;
  }
  const long fileNameField = self.globals->fieldNums->logFilenameLogFieldNum;
  if (block.fileNames.empty() || fileNameField < 0) return;
  while (fileNameRun + 1 < block.fileNames.size() && block.fileNames[fileNameRun + 1].first <= i) {
    fileNameRun++;
  }
  ProcessingThreadState& state = ProcessingThread(self);
  state.lineFileName = &block.fileNames[fileNameRun].second;
  if (self.config->look_up_ip_numbers) {
    entry.GetFieldByLogFieldNum_E(self, fileNameField);
    if (self.errorFlag) RegisterCatchErrorLocationF(self, __FILE__, __LINE__);
  }
}

// A worker gives each line of block that the reader handed on without an
// entry one from the pool; taken: scratch. The pool holds a block's worth
// for every worker as long as entries go back once filtered; should it run
// short (entries waiting with their blocks to be counted), the worker makes
// the missing ones rather than wait for blocks that may wait for its own.
void GiveEntriesToLines_E(ThreadStruct& self, LogReadPipeline& p, LogEntryBlock& block,
                          std::vector<LogEntry*>& taken) {
  const size_t want = block.linesWithoutEntry;
  taken.clear();
  p.logEntryPool.TakeUpTo(want, taken);
  size_t made = 0;
  while (taken.size() < want) {
    LogEntry* entry = MakeEntry_E(self, p);
    if (self.errorFlag) {
      RegisterCatchErrorLocationF(self, __FILE__, __LINE__);
      break;
    }
    taken.emplace_back(entry);
    made++;
  }
  if (made != 0) p.logEntryPool.NoteMade(made);
  if (self.errorFlag) return;
  for (LogEntry*& line : block.lines) {
    if (line) continue;
    line = taken.back();
    taken.pop_back();
  }
  block.linesWithoutEntry = 0;
}

// A worker: filters whole blocks (the parsing pass, the log filters, the
// host-name step of each line) and hands them to the counting thread.
void FilteringLoop(ThreadStruct& self, LogReadPipeline& p) {
  uint64_t seenGeneration = p.fieldLayoutGeneration.load();
  ProcessingThreadState& state = ProcessingThread(self);
  std::vector<LogEntry*> taken;
  bool again = false;
  while (true) {
    LogEntryBlock* block = p.freshBlocks.Take([&] { return Stopping(self, p); }, again);
    if (!block) return;
    again = true;
    FollowFieldLayout_E(self, seenGeneration);
    if (self.errorFlag) return;
    if (block->linesWithoutEntry != 0) {
      GiveEntriesToLines_E(self, p, *block, taken);
      if (self.errorFlag) return;
    }
    uint64_t sequence = block->sequence;
    if (p.orderedFilterPasses && !WaitForTurn(self, p, sequence)) return;
    state.currentBlock = block;
    {
      std::lock_guard<std::mutex> hold(p.chainsMutex);
      state.countedChains = p.publishedChains;
    }
    // The values found last point into the memo they were found in: kept
    // only while that memo is the one published (and so still alive).
    const uint64_t generation = state.countedChains ? state.countedChains->generation : 0;
    if (generation != state.foundGeneration) {
      state.foundChains.clear();
      state.foundGeneration = generation;
    }
    size_t fileNameRun = 0;
    // The settings of the split and of the date/time's short road, asked
    // once for the block (the profile stays as it is while the block is
    // filtered) and told to each line whose text is set here.
    const uint8_t runFacts = LogEntry::RunSettingsFacts(self);
    for (size_t i = 0; i < block->lines.size(); i++) {
      LogEntry* entry = block->lines[i];
      // A line the reader read has its log file name field made already.
      state.lineFileName = nullptr;
      if (block->texts[i].length != LogEntryBlock::kTextSet) {
        SetLineText_E(self, *block, i, fileNameRun, runFacts);
        if (self.errorFlag) break;
      }
      ProcessFreshLogEntry_E(self, entry);
      if (self.errorFlag) break;
    }
    state.lineFileName = nullptr;
    state.currentBlock = nullptr;
    // The memo is held for one block only: a memo the counting thread has
    // gone on from is freed at once, not kept by an idle worker.
    state.countedSlots.clear();
    state.countedChains.reset();
    if (p.orderedFilterPasses) EndTurn(p, sequence);
    if (self.errorFlag) return;
    ResetTempString(self);
    // The entries done with (dropped, or released with their records) go
    // back now, not once the block is counted: the pool bounds only the
    // lines being filtered.
    p.logEntryPool.GiveBack(block->finished);
    bool wake;
    {
      std::lock_guard<std::mutex> hold(p.countMutex);
      // The block is not counted yet, so it lies at or after the next one.
      const auto place = static_cast<size_t>(sequence - p.nextBlockToCount);
      if (p.filteredBlocks.size() <= place) p.filteredBlocks.resize(place + 1, nullptr);
      p.filteredBlocks[place] = block;
      // Only the next block to count can end the counting thread's wait: a
      // later one is not signalled, so that a polling counting thread does
      // not take the mutex again (beside the workers) for a block it cannot
      // count yet.
      wake = place == 0 && p.countHandOff.Changed();
    }
    if (wake) p.countHandOff.WakeOne();
  }
}

// Finishes the accepted entries of a block on the counting thread; every
// entry done with lands in the block's finished list.
void FinishBlock_E(ThreadStruct& self, LogEntryBlock& block) {
  ProcessingThreadState& state = ProcessingThread(self);
  state.currentBlock = &block;
  FinishAcceptedLogEntries_E(self, block);
  state.currentBlock = nullptr;
  if (self.errorFlag) RegisterCatchErrorLocationF(self, __FILE__, __LINE__);
}

// Whether every set of sums and every session buffer handed over is written.
bool AllFlushed(LogReadPipeline& p) {
  return p.sumsFlushed == p.sumsHandedOver && p.sessionBatches.empty() && !p.writingSessionBatch;
}

// Waits until the summing thread has summed every batch of records handed
// on (and handed over the sums the last one asked for); false when the read
// stops first.
bool WaitForSummedRecords(ThreadStruct& self, LogReadPipeline& p) {
  std::unique_lock<std::mutex> hold(p.recordsMutex);
  p.summedHandOff.Wait(
      hold, [&] { return p.recordBatchesSummed == p.recordBatchesHanded || Stopping(self, p); });
  return p.recordBatchesSummed == p.recordBatchesHanded;
}

// Waits until every set of sums and every session buffer handed over is
// written; false when the read stops first.
bool WaitForFlushedSums(ThreadStruct& self, LogReadPipeline& p) {
  std::unique_lock<std::mutex> hold(p.flushMutex);
  // Session buffers too few to have woken the session writer wake it now.
  if (!p.sessionBatches.empty() && p.sessionHandOff.Changed()) {
    hold.unlock();
    p.sessionHandOff.WakeOne();
    hold.lock();
  }
  p.flushedHandOff.Wait(hold, [&] { return AllFlushed(p) || Stopping(self, p); });
  return AllFlushed(p);
}

// The counting thread: finishes the filtered blocks in the order the reader
// made them, and late entries between blocks. It sums its counts
// (hit_accumulator.h) and hands them to the flushing threads when the sums
// reach their bounds (it goes on with fresh ones) and when the reader asks
// (WaitForPipelineDrain_E, once every entry is back: it keeps its memo and
// waits until they are flushed); flushing after every block would make a key
// per line.
void CountingLoop(ThreadStruct& self, LogReadPipeline& p) {
  uint64_t seenGeneration = p.fieldLayoutGeneration.load();
  LogEntryBlock late;
  // The blocks taken in one step: every filtered block from the next one
  // on, up to the first still being filtered.
  std::vector<LogEntryBlock*> blocks;
  ProcessingThread(self).hitSumsFlushedElsewhere = true;
  while (true) {
    blocks.clear();
    bool flush = false;
    {
      std::unique_lock<std::mutex> hold(p.countMutex);
      p.countHandOff.Wait(hold, [&] {
        return Stopping(self, p) || !p.lateEntries.empty() || p.flushRequested ||
               (!p.filteredBlocks.empty() && p.filteredBlocks.front() != nullptr);
      });
      if (Stopping(self, p)) break;
      late.accepted.swap(p.lateEntries);
      while (!p.filteredBlocks.empty() && p.filteredBlocks.front() != nullptr) {
        blocks.push_back(p.filteredBlocks.front());
        p.filteredBlocks.pop_front();
        p.nextBlockToCount++;
      }
      if (blocks.empty() && late.accepted.empty()) {
        flush = p.flushRequested;
        p.flushRequested = false;
      }
    }
    if (flush) {
      std::shared_ptr<HitAccumulator> sums = ProcessingThread(self).hitAccumulator;
      if (sums && sums->pending) {
        SettleHitRuns(*sums);
        HandOverHitSums_E(self, sums, false);
        if (self.errorFlag) return;
      }
      // The summing thread sums every record handed on and hands its sums
      // over before the wait for the flushing threads.
      if (p.summingStage) {
        HandOnCountRecords(self, true);
        if (!WaitForSummedRecords(self, p)) break;
      }
      if (!WaitForFlushedSums(self, p)) break;
      bool wake;
      {
        std::lock_guard<std::mutex> hold(p.countMutex);
        p.flushesDone++;
        wake = p.drainHandOff.Changed();
      }
      if (wake) p.drainHandOff.WakeAll();
      continue;
    }
    FollowFieldLayout_E(self, seenGeneration);
    if (self.errorFlag) return;
    // The late entries first, then each block; each goes back in one step
    // once counted, so that the reader may reuse it at once.
    FinishBlock_E(self, late);
    if (self.errorFlag) return;
    p.logEntryPool.GiveBack(late.finished);
    late.Clear();
    for (LogEntryBlock* block : blocks) {
      if (Stopping(self, p)) break;
      FollowFieldLayout_E(self, seenGeneration);
      if (self.errorFlag) return;
      FinishBlock_E(self, *block);
      if (self.errorFlag) return;
      // Let go of outside the pool's lock: the last hold of a memo frees it.
      block->keptMemo.reset();
      p.logEntryPool.GiveBackBlock(*block);
    }
  }
  // The memo is of no more use once the read is over: it is freed before the
  // final write instead of with the thread's state.
  if (p.openRecordBatch) p.openRecordBatch->Clear();
  ProcessingThread(self).hitAccumulator.reset();
  {
    std::lock_guard<std::mutex> hold(p.chainsMutex);
    p.publishedChains.reset();
  }
  // The reader writes this thread's buffers once every entry is back
  // (WriteDBMemoryBuffers_E takes over the buffers of every listed thread).
}

// A flushing thread: adds its groups of the sums the counting thread hands
// over to its hit buffers, one set after the other; the last flushing thread
// done with a set releases it. The reader writes the buffers once every entry
// is back and everything handed over is written.
void FlushingLoop(ThreadStruct& self, LogReadPipeline& p) {
  uint64_t flushed = 0;  // the sets this thread has flushed
  // The thread's place among the flushing threads: the first group it was
  // started with (they start with every flushers-th group, from their own).
  size_t flusher = 0;
  if (const std::vector<char>* started = BufferedGroups(self)) {
    flusher = static_cast<size_t>(std::find(started->begin(), started->end(), 1) -
                                  started->begin());
  }
  while (true) {
    std::shared_ptr<HitAccumulator> sums;
    bool forgetMemo = false;
    std::vector<uint64_t> weights;
    {
      std::unique_lock<std::mutex> hold(p.flushMutex);
      p.sumsHandOff.Wait(hold, [&] { return Stopping(self, p) || p.sumsHandedOver > flushed; });
      if (Stopping(self, p)) return;
      // The oldest set this thread has not flushed: sets are done with in
      // the order they came, so sumsToFlush begins with set sumsFlushed + 1.
      LogReadPipeline::SumsInFlight& set =
          p.sumsToFlush[static_cast<size_t>(flushed - p.sumsFlushed)];
      sums = set.sums;
      forgetMemo = set.dropped && !set.memoTaken;
      set.memoTaken = true;
      if (flushed == 0 && p.flushingThreads > 1) {
        // The first set is weighed by whichever thread takes it first, before
        // any thread has flushed (and emptied) its groups.
        if (p.groupWeights.empty()) p.groupWeights = KeysOfSums(self, *sums);
        weights = p.groupWeights;
      }
    }
    if (!weights.empty()) {
      // Groups of unequal weight (a date by the page takes far more keys than
      // most) are shared out by weight before the thread's first key.
      KeepHitBuffersOfGroups(self,
                             GroupsOfFlushingThreadByWeight(flusher, p.flushingThreads, weights));
    }
    // Only the chains are needed from here on: the memo of a set the
    // counting thread dropped goes first, so the sets in memory take little
    // more than their sums. The other flushing threads read the chains only, which
    // stay.
    if (forgetMemo) ForgetChainMemo(*sums);
    // Its own groups only, when the groups are shared out.
    FlushAccumulatedCounts_E(self, *sums);
    if (self.errorFlag) return;
    flushed++;
    std::shared_ptr<HitAccumulator> released;
    bool wake = false;
    {
      std::lock_guard<std::mutex> hold(p.flushMutex);
      LogReadPipeline::SumsInFlight& set =
          p.sumsToFlush[static_cast<size_t>(flushed - 1 - p.sumsFlushed)];
      if (++set.flushers == p.flushingThreads) {
        // Every thread flushes the sets in order: the last one done with a
        // set is done with every set before it, so this is the oldest.
        EndFlushOfSums(*sums);
        released = std::move(set.sums);
        p.sumsToFlush.pop_front();
        p.sumsFlushed++;
        wake = p.flushedHandOff.Changed();
      }
    }
    // A set the counting thread dropped (it went on with a fresh memo) is
    // freed here, off the counting thread, by the flushing thread that lets
    // it go last.
    sums.reset();
    if (released) {
      released.reset();
      if (wake) p.flushedHandOff.WakeAll();
    }
  }
}

// The summing thread: adds the counting thread's records to the sums of the
// groups, batch after batch in the order they were made, and hands the sums
// to the flushing threads when a count ends, when they reach their bound and
// when the counting thread asks. Its sums read the chains of the batches'
// accumulators, which it keeps until the sums are handed over.
void SummingLoop(ThreadStruct& self, LogReadPipeline& p) {
  std::shared_ptr<HitAccumulator> sums;
  while (true) {
    CountRecordBatch* batch = nullptr;
    {
      std::unique_lock<std::mutex> hold(p.recordsMutex);
      p.recordsHandOff.Wait(hold, [&] { return Stopping(self, p) || !p.recordBatches.empty(); });
      if (Stopping(self, p)) return;
      batch = p.recordBatches.front();
      p.recordBatches.pop_front();
    }
    SumCountRecords_E(self, sums, *batch);
    if (self.errorFlag) return;
    // The batch lets its accumulator go here: a memo the counting thread has
    // dropped is freed off the counting thread.
    batch->Clear();
    bool wake;
    {
      std::lock_guard<std::mutex> hold(p.recordsMutex);
      p.spareRecordBatches.push_back(batch);
      p.recordBatchesSummed++;
      wake = p.summedHandOff.Changed();
    }
    if (wake) p.summedHandOff.WakeOne();
  }
}

// The session writer: writes the session buffers the counting thread hands
// over, in the order they were filled, beside the flushing threads (they
// share no state but the disk access lock).
void SessionWritingLoop(ThreadStruct& self, LogReadPipeline& p) {
  while (true) {
    std::vector<SessionBufferElement> records;
    {
      std::unique_lock<std::mutex> hold(p.flushMutex);
      p.sessionHandOff.Wait(hold, [&] { return Stopping(self, p) || !p.sessionBatches.empty(); });
      if (Stopping(self, p)) return;
      records.swap(p.sessionBatches.front());
      p.sessionBatches.pop_front();
      p.writingSessionBatch = true;
    }
    WriteSessionRecords_E(self, records);
    if (self.errorFlag) return;
    records.clear();
    bool wake;
    {
      std::lock_guard<std::mutex> hold(p.flushMutex);
      p.writingSessionBatch = false;
      p.spareSessionBuffers.push_back(std::move(records));
      wake = p.flushedHandOff.Changed();
    }
    if (wake) p.flushedHandOff.WakeAll();
  }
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
    // About once a second; a stop wakes it at once.
    std::unique_lock<std::mutex> hold(p.progressMutex);
    p.progressWake.wait_for(hold, std::chrono::seconds(1), [&] { return Stopping(self, p); });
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

// Starts a worker; bufferedGroups (not empty) are the groups whose hit
// buffers it keeps, set before it runs.
void StartWorker_E(ThreadStruct& ts, void (*entry)(void*), std::vector<char> bufferedGroups = {}) {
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
  if (!bufferedGroups.empty()) KeepHitBuffersOfGroups(*worker, std::move(bufferedGroups));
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

const LogEntry::CountedValue* LogEntryBlock::KeptValuesOf(const CountedRecord& record) {
  const auto* heads = reinterpret_cast<const KeptValue*>(kept.data() + record.kept);
  keptValues.resize(record.fields);
  for (size_t f = 0; f < record.fields; f++) {
    const char* text = heads[f].memoText
                           ? heads[f].memoText
                           : reinterpret_cast<const char*>(kept.data() + heads[f].at);
    keptValues[f] = {text, heads[f].length, 0};
  }
  return keptValues.data();
}

void FillLogEntryPool_E(ThreadStruct& ts, size_t size) {
  LogReadPipeline& p = *ts.globals->logPipeline;
  p.poolSize = size;
  // A short single-threaded read (most use one entry) makes no more than it
  // uses: GetLogEntryFromPool makes them.
  if (!ts.globals->multithreadedLogReading) return;
  // As few blocks as keep every thread busy: one for each worker, one the
  // reader fills, one the counting thread counts and one more, which the
  // reader fills ahead while every worker is busy. Every block handed on may
  // wake a sleeping thread, so the blocks are as large as that allows.
  size_t workers = static_cast<size_t>(std::max(1L, ts.config->log_parsing_threads));
  p.blockSize = std::clamp<size_t>(size / (workers + 3), 1, kMaxBlockLines);
  // Blocks whose entries came back before them wait to be counted with their
  // texts and records only (about a quarter of an entry's memory a line):
  // a few times as many as the pool fills.
  p.logEntryPool.SetMaxBlocksOut(kBlocksOutPerPoolOfBlocks *
                                 std::max<size_t>(1, size / p.blockSize));
  std::vector<LogEntry*> made;
  for (size_t i = 0; i < size; i++) {
    LogEntry* entry = MakeEntry_E(ts, p);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    made.push_back(entry);
  }
  p.logEntryPool.GiveBack(made);
}

void ReturnLogEntryToPool(ThreadStruct& ts, LogEntry* entry) {
  LogReadPipeline& p = *ts.globals->logPipeline;
  if (entry->fromCollection) {
    // Made by a collecting filter and adopted by the read: not the pool's.
    std::lock_guard<std::mutex> hold(p.allEntriesMutex);
    p.collectedInFlight.erase(entry);
    return;
  }
  if (!ts.globals->multithreadedLogReading) {
    GiveBackReaderSpareEntry(p, entry);
    return;
  }
  if (LogEntryBlock* block = ProcessingThread(ts).currentBlock) {
    block->finished.push_back(entry);
    return;
  }
  p.logEntryPool.GiveBack(entry);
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

void LogEntryPool::GiveBack(LogEntry* entry) {
  GiveBackWith([&] { items_.push_back(entry); });
}

void LogEntryPool::GiveBack(std::vector<LogEntry*>& entries) {
  if (entries.empty()) return;
  GiveBackWith([&] { items_.insert(items_.end(), entries.begin(), entries.end()); });
  entries.clear();
}

void LogEntryPool::GiveBackBlock(LogEntryBlock& block) {
  GiveBackWith([&] {
    items_.insert(items_.end(), block.finished.begin(), block.finished.end());
    // Cleared before the reader can take it again; the lists keep their room.
    block.Clear();
    spareBlocks_.push_back(&block);
    blocksOut_--;
  });
}

void LogEntryPool::TakeUpTo(size_t want, std::vector<LogEntry*>& out) {
  std::lock_guard<std::mutex> hold(mutex_);
  const size_t n = std::min(want, items_.size());
  out.insert(out.end(), items_.end() - static_cast<std::ptrdiff_t>(n), items_.end());
  items_.resize(items_.size() - n);
}

void LogEntryPool::NoteMade(size_t count) {
  std::lock_guard<std::mutex> hold(mutex_);
  made_ += count;
}

LogEntry* LogEntryPool::TryTake() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (items_.empty()) return nullptr;
  LogEntry* entry = items_.back();
  items_.pop_back();
  return entry;
}

void LogEntryPool::WakeAll() { WakeEveryWaiter(mutex_, handOff_); }

bool HandOffPoint::Poll(std::unique_lock<std::mutex>& hold, Clock::time_point& pollUntil) {
  // With few cores a polling thread would only keep the one it waits for
  // from running.
  static const bool polling = std::thread::hardware_concurrency() >= 4;
  if (!polling) return false;
  constexpr Clock::time_point kSkipped = Clock::time_point::max();
  if (pollUntil == kSkipped) return false;
  const Clock::time_point now = Clock::now();
  if (pollUntil == Clock::time_point{}) {
    // Where polls keep coming to nothing (the other side is slow, or the
    // machine is busy and polling only takes its time) a wait polls only
    // now and then, to notice when polls pay again.
    if (missedPolls_ >= kMissedPollsBeforeSkipping && ++skippedPolls_ % kPollOneWaitIn != 0) {
      pollUntil = kSkipped;
      return false;
    }
    pollUntil = now + std::chrono::microseconds(kHandOffPollMicroseconds);
  } else if (now >= pollUntil) {
    return false;
  }
  const uint64_t seen = changes_.load(std::memory_order_acquire);
  hold.unlock();
  bool changed = false;
  do {
    for (int i = 0; i < 16 && !changed; i++) {
#if defined(__SSE2__)
      _mm_pause();
#else
      std::this_thread::yield();
#endif
      changed = changes_.load(std::memory_order_acquire) != seen;
    }
  } while (!changed && Clock::now() < pollUntil);
  hold.lock();
  // A change made after the last look but before the mutex was taken again
  // woke nobody (this thread did not sleep): it counts.
  changed = changes_.load(std::memory_order_acquire) != seen;
  missedPolls_ = changed ? 0 : missedPolls_ + 1;
  return changed;
}

namespace {

// A free entry of the single-threaded read, or null.
LogEntry* TakeReaderSpareEntry(LogReadPipeline& p) {
  LogEntry* entry = TakeLastReaderSpareEntry(p);
  return entry ? entry : p.logEntryPool.TryTake();
}

// When the reader's wait for entries or room gives up.
auto ReaderGivesUp(ThreadStruct& ts, LogReadPipeline& p) {
  return [&ts, &p] {
    return ts.stopRequested.load() || p.aborted.load() || ts.globals->workerErrorPending.load() ||
           ts.cancelRequested.load();
  };
}

// The reader's wait gave up: a worker's error or the cancel is raised in
// ts, so is a stall; a stop raises nothing.
void ReaderWaitFailed(ThreadStruct& ts, LogReadPipeline& p) {
  if (TakeWorkerError(ts) || CheckCancelled(ts)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (!ts.stopRequested.load() && !p.aborted.load()) RaiseStalled(ts);
}

// The reader lets go of the chunks of the blocks that came back, from
// readerSpareBlocks[from] on, so that the chunks no block holds any more can
// be read into again.
void ReleaseChunksOfSpareBlocks(LogReadPipeline& p, size_t from) {
  for (size_t i = from; i < p.readerSpareBlocks.size(); i++) {
    std::vector<LogTextChunk*>& chunks = p.readerSpareBlocks[i]->chunks;
    for (LogTextChunk* chunk : chunks) ReleaseLogTextChunk(p, chunk);
    chunks.clear();
  }
}

// The reader hands the block it is filling to the workers.
void HandOnOpenBlock(LogReadPipeline& p) {
  if (!p.openBlock || p.openBlock->lines.empty()) return;
  // Counted out before any worker can see it, so that it never comes back
  // before it went.
  p.logEntryPool.NoteBlockOut();
  p.freshBlocks.Push(p.openBlock);
  p.openBlock = nullptr;
}

}  // namespace

LogEntry* GetLogEntryFromPool(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  LogReadPipeline& p = *g.logPipeline;
  if (!g.multithreadedLogReading) {
    LogEntry* entry = TakeReaderSpareEntry(p);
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
      entry = TakeReaderSpareEntry(p);
    }
    if (entry) return entry;
    // Nothing came back (a pool of no entries): grow rather than wait.
    entry = MakeEntry_E(ts, p);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return entry;
  }
  if (p.readerEntries.empty()) {
    // Every entry may be in the block being filled: it goes on first.
    HandOnOpenBlock(p);
    const size_t spares = p.readerSpareBlocks.size();
    if (!p.logEntryPool.TakeBatch(p.blockSize, p.readerEntries, p.readerSpareBlocks,
                                  ReaderGivesUp(ts, p), kPipelineIdleSeconds)) {
      ReaderWaitFailed(ts, p);
      return nullptr;
    }
    ReleaseChunksOfSpareBlocks(p, spares);
  }
  LogEntry* entry = p.readerEntries.back();
  p.readerEntries.pop_back();
  return entry;
}

namespace {

// The block the reader fills, opened when there is none.
LogEntryBlock& OpenBlock(LogReadPipeline& p) {
  if (!p.openBlock) {
    if (!p.readerSpareBlocks.empty()) {
      p.openBlock = p.readerSpareBlocks.back();
      p.readerSpareBlocks.pop_back();
    } else {
      auto block = std::make_unique<LogEntryBlock>();
      p.openBlock = block.get();
      std::lock_guard<std::mutex> hold(p.allEntriesMutex);
      p.allBlocks.push_back(std::move(block));
    }
    p.openBlock->sequence = p.nextBlockSequence++;
  }
  return *p.openBlock;
}

}  // namespace

void QueueFreshLogEntry(ThreadStruct& ts, LogEntry* entry) {
  LogReadPipeline& p = *ts.globals->logPipeline;
  LogEntryBlock& block = OpenBlock(p);
  block.lines.push_back(entry);
  block.texts.push_back({nullptr, LogEntryBlock::kTextSet, 0});
  if (block.lines.size() >= p.blockSize) HandOnOpenBlock(p);
}

bool WorkersTakeEntries(ThreadStruct& ts) {
  return ts.globals->multithreadedLogReading && ts.globals->logPipeline->workersTakeEntries;
}

bool MakeRoomForFreshLine(ThreadStruct& ts) {
  LogReadPipeline& p = *ts.globals->logPipeline;
  if (p.openBlock) return true;
  const size_t spares = p.readerSpareBlocks.size();
  if (p.logEntryPool.TakeBlockRoom(p.readerSpareBlocks, ReaderGivesUp(ts, p),
                                   kPipelineIdleSeconds)) {
    ReleaseChunksOfSpareBlocks(p, spares);
    return true;
  }
  ReaderWaitFailed(ts, p);
  return false;
}

namespace {

// The block notes where its next lines, which the reader did not read, come
// from: the chunk their texts lie in and the log file they were read from.
void NoteSourceOfFreshLines(LogEntryBlock& block, LogTextChunk* chunk, const sstring* fileName,
                            uint64_t fileNameSerial) {
  if (fileName && (block.fileNames.empty() || block.fileNameSerial != fileNameSerial)) {
    block.fileNames.emplace_back(block.lines.size(), *fileName);
    block.fileNameSerial = fileNameSerial;
  }
  // The lines come in log order, so a block's lines of one chunk follow
  // each other.
  if (block.chunks.empty() || block.chunks.back() != chunk) {
    block.chunks.push_back(chunk);
    chunk->holders++;
  }
}

}  // namespace

void QueueFreshLine(ThreadStruct& ts, LogEntry* entry, std::string_view text, LogTextChunk* chunk,
                    const sstring* fileName, uint64_t fileNameSerial, uint8_t facts) {
  LogReadPipeline& p = *ts.globals->logPipeline;
  LogEntryBlock& block = OpenBlock(p);
  if (!entry) block.linesWithoutEntry++;
  NoteSourceOfFreshLines(block, chunk, fileName, fileNameSerial);
  block.texts.push_back({text.data(), text.size(), facts});
  block.lines.push_back(entry);
  if (block.lines.size() >= p.blockSize) HandOnOpenBlock(p);
}

bool QueueFreshLinesWithoutEntries(ThreadStruct& ts, const LogEntryBlock::LineText* texts,
                                   size_t count, LogTextChunk* chunk, const sstring* fileName,
                                   uint64_t fileNameSerial) {
  LogReadPipeline& p = *ts.globals->logPipeline;
  while (count > 0) {
    if (!MakeRoomForFreshLine(ts)) return false;
    LogEntryBlock& block = OpenBlock(p);
    // An open block always has room for a line: it goes on once full.
    const size_t lines = std::min(count, p.blockSize - block.lines.size());
    NoteSourceOfFreshLines(block, chunk, fileName, fileNameSerial);
    block.texts.insert(block.texts.end(), texts, texts + lines);
    block.lines.resize(block.lines.size() + lines, nullptr);
    block.linesWithoutEntry += lines;
    texts += lines;
    count -= lines;
    if (block.lines.size() >= p.blockSize) HandOnOpenBlock(p);
  }
  return true;
}

LogTextChunk* TakeLogTextChunk(LogReadPipeline& p, size_t capacity) {
  if (p.chunkCapacity == 0) p.chunkCapacity = capacity;
  LogTextChunk* chunk;
  if (capacity == p.chunkCapacity && !p.spareChunks.empty()) {
    chunk = p.spareChunks.back();
    p.spareChunks.pop_back();
  } else {
    auto made = std::make_unique<LogTextChunk>();
    made->data = std::make_unique_for_overwrite<char[]>(capacity);
    made->capacity = capacity;
    chunk = made.get();
    p.allChunks.push_back(std::move(made));
  }
  chunk->holders = 1;
  return chunk;
}

void ReleaseLogTextChunk(LogReadPipeline& p, LogTextChunk* chunk) {
  if (--chunk->holders != 0) return;
  if (chunk->capacity == p.chunkCapacity) {
    p.spareChunks.push_back(chunk);
    return;
  }
  // A chunk grown for a long line: such lines are rare, their room is not
  // kept.
  auto grown = std::find_if(p.allChunks.begin(), p.allChunks.end(),
                            [chunk](const auto& c) { return c.get() == chunk; });
  if (grown != p.allChunks.end()) p.allChunks.erase(grown);
}

// A worker's memo of the derived database fields (the file type and worm of
// a page, the domain description of a host, the description and search
// fields of a referrer, the browser, system and spider of an agent, the hour
// of day and weekday of an hour, the screen fields of a line without screen
// information), grouped by the value each derives from, as the
// single-threaded count serves them (DerivedFieldsLeftToCount): a row per
// source value holds each field's chain in the counting thread's published
// memo once a line has made the field and found it there, and each field
// keeps the value of each chain it has met. A line of a known source value
// leaves the fields unmade (the entry's deferredFields) and its record takes
// the row's chains and their values, which are those the fields would have
// had: the plan leaves a field only where its value is a function of its
// source's value alone on the line.
//
// A source that a database field counts (the page, host, referrer) is known
// by its chain in that field's published table when the table holds it (the
// record would look it up there anyway): those rows are a direct-mapped
// table by that chain. Other sources, the agent and the hour are known by
// their texts. The chains and texts are those of the memo of generation,
// which lives as long as it is the one published: rows and values are
// forgotten with it.
struct WorkerDerivedValues {
  static constexpr size_t kChainRows = 1024;
  // The look-ups of a source by its chain that decide whether it is looked
  // up so (half of them must find it).
  static constexpr uint32_t kChainTrial = 4096;
  // A memo of source texts is emptied when it would take more: room for a
  // few thousand hosts or referrers, which the rows of a worker's lines
  // meet again often enough to pay for their making.
  static constexpr size_t kMaxTextRowBytes = size_t{128} << 10;
  // The values of a field are kept for chains below this.
  static constexpr uint32_t kMaxKnownChains = uint32_t{1} << 12;
  static constexpr uint8_t kNoGroup = 0xFF;
  // The date/time's day and hour: the hour of day and weekday lie in them.
  static constexpr size_t kHourKey = 14;
  using Key = DerivedChainKey;
  // The value of a field's chain (known false: not met yet), the memo's
  // text as a released entry keeps it.
  struct Known {
    KeptValue kept{nullptr, 0, 0};
    bool usable = false;
    bool known = false;
  };
  struct Group {
    Key key = Key::kSourceChain;
    long sourceLogField = -1;
    size_t sourceField = 0;       // kSourceChain: the database field counting the source
    uint64_t logFieldMask = 0;    // the fields' log fields
    std::vector<uint8_t> fields;  // the database field of each slot
    // The bit of each slot's database field and of its log field (none for
    // a log field outside 0 to 63), for the line's served fields.
    struct SlotBits {
      uint64_t field;
      uint64_t logField;
    };
    std::vector<SlotBits> slotBits;
    // kSourceChain: kChainRows rows of the source's chain (kNone: none) and
    // the fields' chains, at the source chain's place. The fields' chains
    // of each source text of sources (rowCount rows). A chain not known yet
    // is kNone.
    std::vector<uint32_t> chainRows;
    // The look-ups by chain so far and those that found the source: a
    // source the table seldom holds when its lines are filtered is looked
    // up by its text alone.
    uint32_t chainTries = 0;
    uint32_t chainFinds = 0;
    bool byChain = true;
    ChainMemo sources;
    std::vector<uint32_t> rows;
    uint32_t rowCount = 0;
    uint32_t* row = nullptr;  // the fields' chains on the line being worked on
    // The log fields of the slots (slotBits), and, while its chains have
    // not changed, the row a line served its fields from last, its deferred
    // fields of logFieldsOfSlots and what it served and left to fill
    // (ServeLeftFields_E): a line of the same row and deferred fields
    // serves the same, with the chains and their values already in
    // servedChain and servedKept.
    uint64_t logFieldsOfSlots = 0;
    const uint32_t* servedRow = nullptr;
    uint64_t servedLeft = 0;
    uint64_t servedFields = 0;
    uint64_t servedLogFields = 0;
    uint64_t servedFill = 0;
    uint64_t servedUnusable = 0;  // the served fields whose chains cannot make a key
  };

  uint64_t planMaking = 0;
  uint64_t generation = 0;
  std::vector<long> logFields;  // the counted log fields the groups serve
  std::vector<Group> groups;
  // Per database field (below 64): its group and slot, kNoGroup for none,
  // and the values of its chains.
  uint8_t groupOf[64];
  uint8_t slotOf[64];
  // The chain of each field the line's record serves, as its row held it
  // (ServeLeftFields_E).
  uint32_t servedChain[64];
  // And its value, as the field's chain keeps it (Known::kept).
  KeptValue servedKept[64];
  // The served fields of the line whose chains cannot make a key.
  uint64_t servedUnusable = 0;
  // The counted sources (bit f for database field f) whose value on the line
  // WorkerRowOf_E found to be the value found last in the field's first
  // table, and the text it compared (sourceText[f]): the line's record takes
  // that value as found without comparing the text again.
  uint64_t sourcesFound = 0;
  const char* sourceText[64];
  std::vector<std::vector<Known>> values;
  const LogEntry* entry = nullptr;  // the line the groups' rows are of
  // The block (and its sequence number) of the line looked at last: whether
  // its lines may leave fields to their records (blockServes), and whether
  // the groups have been checked against the plan, the counted fields and
  // the memo for it (groupsChecked).
  const LogEntryBlock* block = nullptr;
  uint64_t blockSequence = 0;
  bool blockServes = false;
  bool groupsChecked = false;

  // Gives field the chain on its group's row for the line.
  void LearnChain(size_t field, uint32_t chain) {
    Group& group = groups[groupOf[field]];
    group.row[slotOf[field]] = chain;
    group.servedRow = nullptr;
  }
  void ForgetRows() {
    for (Group& group : groups) {
      group.servedRow = nullptr;
      std::fill(group.chainRows.begin(), group.chainRows.end(), ChainTable::kNone);
      std::fill(group.rows.begin(), group.rows.end(), ChainTable::kNone);
    }
    for (std::vector<Known>& known : values) known.clear();
  }
};

namespace {

// The groups of w for the counted log fields of every database field
// (logFields), under the calling thread's plan: the fields and sources the
// single-threaded count serves (MakeDerivedChains).
void MakeWorkerGroups(ThreadStruct& ts, WorkerDerivedValues& w,
                      const std::vector<long>& logFields) {
  using Key = WorkerDerivedValues::Key;
  w.groups.clear();
  w.logFields = logFields;
  w.values.assign(logFields.size(), {});
  std::fill(std::begin(w.groupOf), std::end(w.groupOf), WorkerDerivedValues::kNoGroup);
  std::fill(std::begin(w.slotOf), std::end(w.slotOf), 0);
  for (const ServedDerivedField& served : ServedDerivedFields(ts, logFields)) {
    // The worker's slot tables are by database field below 64.
    if (served.at >= 64) break;
    size_t g = 0;
    while (g < w.groups.size() && (w.groups[g].key != served.key ||
                                   w.groups[g].sourceLogField != served.sourceLogField)) {
      g++;
    }
    if (g == w.groups.size()) {
      w.groups.emplace_back();
      w.groups.back().key = served.key;
      w.groups.back().sourceLogField = served.sourceLogField;
      w.groups.back().sourceField = served.sourceAt;
    }
    WorkerDerivedValues::Group& group = w.groups[g];
    w.groupOf[served.at] = static_cast<uint8_t>(g);
    w.slotOf[served.at] = static_cast<uint8_t>(group.fields.size());
    group.fields.push_back(static_cast<uint8_t>(served.at));
    const long logField = w.logFields[served.at];
    group.slotBits.push_back(
        {uint64_t{1} << served.at, logField >= 0 && logField < 64 ? uint64_t{1} << logField : 0});
    group.logFieldsOfSlots |= group.slotBits.back().logField;
    group.logFieldMask |= uint64_t{1} << served.logField;
  }
  for (WorkerDerivedValues::Group& group : w.groups) {
    if (group.key == Key::kSourceChain) {
      group.chainRows.assign(WorkerDerivedValues::kChainRows * (1 + group.fields.size()),
                             ChainTable::kNone);
    } else if (group.key == Key::kNoScreenInfo) {
      // Every line without screen information has the same fields: one row.
      group.rows.assign(group.fields.size(), ChainTable::kNone);
      group.rowCount = 1;
    }
  }
}

// Room for the tables of the memo a worker holds for a block (fields
// database fields, chains->memos the right size), made by the first look-up
// of the block, and the values found last in each.
[[gnu::noinline]] void MakeBlockTables(ProcessingThreadState& state, size_t fields) {
  if (state.foundChains.size() != 2 * fields) state.foundChains.assign(2 * fields, {});
  if (state.countedSlots.size() != 2 * fields) {
    state.countedSlots.resize(2 * fields);
    state.countedSlotsTaken.assign(2 * fields, 0);
  }
}

// Inlined: the room is there on every entry but a block's first.
inline void TakeBlockTables(ProcessingThreadState& state, size_t fields) {
  if (state.foundChains.size() != 2 * fields || state.countedSlots.size() != 2 * fields) {
    MakeBlockTables(state, fields);
  }
}

// Takes the table of memo n of chains for the block (BlockTable).
[[gnu::noinline]] void TakeBlockTable(ProcessingThreadState& state, const PublishedChains& chains,
                                      size_t n) {
  state.countedSlotsTaken[n] = 1;
  const ChainTable& memo = *chains.memos[n];
  if (memo.ByValue()) state.countedSlots[n] = memo.Slots();
}

// The table of memo n of chains that the worker holds for the block (null
// where the memo is not by value or holds no text yet): the table in use
// when the block first looks a value up in it. Each take locks the table and
// shares its count with every other thread that holds it, on lines the
// counting thread writes: a block takes only the tables it looks values up
// in, most of them once a block. TakeBlockTables made the room. Inlined for
// the tables taken already (nearly every look-up), the take out of line.
[[gnu::always_inline]] inline const ChainSlots* BlockTable(ProcessingThreadState& state,
                                                           const PublishedChains& chains,
                                                           size_t n) {
  if (state.countedSlotsTaken[n] == 0) TakeBlockTable(state, chains, n);
  return state.countedSlots[n].get();
}

// The fields' chains of group for the entry's source value (a row made when
// the value is new to it); null when the line's value cannot key the group.
uint32_t* WorkerRowOf_E(ThreadStruct& ts, ProcessingThreadState& state,
                        WorkerDerivedValues::Group& group, LogEntry& entry) {
  using Key = WorkerDerivedValues::Key;
  const size_t width = group.fields.size();
  std::string_view key;
  uint64_t hash = 0;
  bool hashed = false;
  switch (group.key) {
    case Key::kSourceChain: {
      key = entry.FieldView_E(ts, group.sourceLogField);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return nullptr;
      }
      // The source's chain in the table its record looks it up in first:
      // the value found last there answers most lines, and the one found
      // here answers the record's look-up.
      const size_t memoNum = 2 * group.sourceField;
      ProcessingThreadState::FoundChain& last = state.foundChains[memoNum];
      if (!group.byChain) break;
      const ChainSlots* slots = BlockTable(state, *state.countedChains, memoNum);
      if (!slots) break;
      if (last.chain == ChainTable::kNone || last.length != key.size() ||
          !SameBytesInline(last.text, key.data(), key.size())) {
        hash = ChainMemo::Hash(key.data(), key.size());
        hashed = true;
        const ChainTable::Slot* slot = slots->Find(key.data(), key.size(), hash);
        if (++group.chainTries == WorkerDerivedValues::kChainTrial) {
          group.byChain = group.chainFinds >= WorkerDerivedValues::kChainTrial / 2;
        }
        // While the source is looked up by its chain, a value the table
        // does not hold yet gets no row: its next lines will find it there.
        if (!slot) return nullptr;
        group.chainFinds++;
        last = {slot->text, slot->Length(), hash, slot->Chain(), slot->Usable()};
      }
      // The source's own field is found where its record looks it up.
      if (group.sourceField < 64) {
        WorkerDerivedValues& w = *state.derivedValues;
        w.sourcesFound |= uint64_t{1} << group.sourceField;
        w.sourceText[group.sourceField] = key.data();
      }
      const uint32_t chain = last.chain;
      uint32_t* row = group.chainRows.data() +
                      (chain & (WorkerDerivedValues::kChainRows - 1)) * (1 + width);
      if (row[0] != chain) {
        row[0] = chain;
        std::fill(row + 1, row + 1 + width, ChainTable::kNone);
        group.servedRow = nullptr;
      }
      return row + 1;
    }
    case Key::kAgent:
      // The text the browser's recognition reads (LogEntry::RawAgentText_E).
      key = entry.agentDescribed ? std::string_view(entry.rawAgentBuffer, entry.rawAgentLength)
                                 : entry.FieldView_E(ts, group.sourceLogField);
      break;
    case Key::kHour:
      key = entry.FieldView_E(ts, group.sourceLogField);
      if (key.size() < WorkerDerivedValues::kHourKey) return nullptr;
      key = key.substr(0, WorkerDerivedValues::kHourKey);
      break;
    case Key::kNoScreenInfo: return entry.screenInfo ? nullptr : group.rows.data();
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  // Most lines repeat the text looked up last.
  uint32_t row = group.sources.FindRepeat(key.data(), key.size());
  if (row == ChainMemo::kNone) {
    if (!hashed) hash = ChainMemo::Hash(key.data(), key.size());
    row = group.sources.Lookup(key.data(), key.size(), hash);
    if (row == ChainMemo::kNone) {
      // The rows may move or be made again.
      group.servedRow = nullptr;
      if (group.sources.Bytes() + group.rows.capacity() * sizeof(uint32_t) >
          WorkerDerivedValues::kMaxTextRowBytes) {
        // Emptied rather than grown: a log of ever new texts would keep
        // them all.
        group.sources = ChainMemo();
        group.rows.clear();
        group.rowCount = 0;
      }
      row = group.rowCount++;
      group.sources.Insert(key.data(), key.size(), hash, row);
      group.rows.resize(static_cast<size_t>(group.rowCount) * width, ChainTable::kNone);
    }
  }
  return group.rows.data() + static_cast<size_t>(row) * width;
}

// The record's chains where chains (the memo the worker holds for the block)
// can hold the values of fields database fields.
bool RecordTakesChains(const PublishedChains* chains, size_t fields) {
  return chains && fields <= 64 && chains->memos.size() == 2 * fields;
}

// The fields an accepted entry left unmade (LogEntry::deferredFields) before
// its record is made: those whose row knows their chains stay so (bit at of
// served for database field at; servedLogFields: their log fields), the
// others are made now, as ProcessAfterFiltering_E would have made them, and
// marked in fill, for their rows to learn from the record.
void ServeLeftFields_E(ThreadStruct& ts, ProcessingThreadState& state, LogEntry& entry,
                       uint64_t& served, uint64_t& servedLogFields, uint64_t& fill) {
  // Summed in locals: stores through the references could alias the
  // groups' vectors, which would then be loaded again on every slot.
  uint64_t servedFields = 0;
  uint64_t servedLog = 0;
  uint64_t fillFields = 0;
  uint64_t servedUnusable = 0;
  WorkerDerivedValues* w = state.derivedValues.get();
  const uint64_t left = entry.deferredFields;
  if (w && w->entry == &entry) {
    uint32_t* servedChain = w->servedChain;
    KeptValue* servedKept = w->servedKept;
    const std::vector<WorkerDerivedValues::Known>* known = w->values.data();
    for (WorkerDerivedValues::Group& group : w->groups) {
      const uint32_t* row = group.row;
      if (!row) continue;
      // Most groups serve the row of the line before again.
      const uint64_t groupLeft = left & group.logFieldsOfSlots;
      if (row == group.servedRow && groupLeft == group.servedLeft) {
        servedFields |= group.servedFields;
        servedLog |= group.servedLogFields;
        fillFields |= group.servedFill;
        servedUnusable |= group.servedUnusable;
        continue;
      }
      uint64_t groupServed = 0;
      uint64_t groupServedLog = 0;
      uint64_t groupFill = 0;
      uint64_t groupUnusable = 0;
      const WorkerDerivedValues::Group::SlotBits* bits = group.slotBits.data();
      const size_t width = group.slotBits.size();
      for (size_t slot = 0; slot < width; slot++) {
        if ((left & bits[slot].logField) == 0) continue;
        const uint32_t chain = row[slot];
        if (chain != ChainTable::kNone) {
          groupServed |= bits[slot].field;
          groupServedLog |= bits[slot].logField;
          const auto f = static_cast<size_t>(__builtin_ctzll(bits[slot].field));
          const WorkerDerivedValues::Known& value = known[f][chain];
          servedChain[f] = chain;
          // A chain's value stays known while the row serves it: a value
          // learned anew makes the group's served fields again.
          servedKept[f] = value.kept;
          if (!value.usable) groupUnusable |= bits[slot].field;
        } else {
          groupFill |= bits[slot].field;
        }
      }
      group.servedRow = row;
      group.servedLeft = groupLeft;
      group.servedFields = groupServed;
      group.servedLogFields = groupServedLog;
      group.servedFill = groupFill;
      group.servedUnusable = groupUnusable;
      servedFields |= groupServed;
      servedLog |= groupServedLog;
      fillFields |= groupFill;
      servedUnusable |= groupUnusable;
    }
    w->servedUnusable = servedUnusable;
  }
  served = servedFields;
  servedLogFields = servedLog;
  fill = fillFields;
  for (uint64_t bits = left & ~servedLog; bits != 0; bits &= bits - 1) {
    entry.DeferredFieldView_E(ts, __builtin_ctzll(bits));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

// The worker's groups, taken for the block the line is of on its first line:
// whether the block's lines may leave fields to their records at all (the
// memo, the counted fields and the traces are the same for every line of a
// block), and the groups marked to be checked again (WorkerGroupsOfPlan).
[[gnu::noinline]] WorkerDerivedValues& WorkerGroupsOfBlock(ThreadStruct& ts,
                                                           ProcessingThreadState& state) {
  std::shared_ptr<WorkerDerivedValues>& slot = state.derivedValues;
  if (!slot) slot = std::make_shared<WorkerDerivedValues>();
  WorkerDerivedValues& w = *slot;
  const LogEntryBlock* block = state.currentBlock;
  w.block = block;
  w.blockSequence = block->sequence;
  w.groupsChecked = false;
  LogReadPipeline& p = *ts.globals->logPipeline;
  const size_t fields = p.countedDBLogFields.size();
  // The count reads the entry's own values when it traces them.
  const ConfigStruct* config = ts.config;
  constexpr uint32_t kTraces = kOutputHits | kOutputHitDetails;
  w.blockServes = fields != 0 && RecordTakesChains(state.countedChains.get(), fields) && config &&
                  (config->verboseMask & kTraces) == 0 && !config->allOutputToMasterConfig &&
                  !MayWantOutput(config, kOutputParsing);
  return w;
}

// Checks the groups against the plan of making, the counted fields and the
// memo, on a block's first line that may leave fields and on a line of
// another plan.
[[gnu::noinline]] void WorkerGroupsOfPlan(ThreadStruct& ts, ProcessingThreadState& state,
                                          WorkerDerivedValues& w, uint64_t making) {
  LogReadPipeline& p = *ts.globals->logPipeline;
  const PublishedChains* chains = state.countedChains.get();
  if (w.planMaking != making || w.logFields != p.countedDBLogFields) {
    MakeWorkerGroups(ts, w, p.countedDBLogFields);
    w.planMaking = making;
    w.generation = chains->generation;
  } else if (w.generation != chains->generation) {
    w.ForgetRows();
    w.generation = chains->generation;
  }
  TakeBlockTables(state, p.countedDBLogFields.size());
  w.groupsChecked = true;
}

}  // namespace

uint64_t WorkerFieldsLeftToCount(ThreadStruct& ts, LogEntry& entry) {
  ProcessingThreadState& state = ProcessingThread(ts);
  WorkerDerivedValues* derived = state.derivedValues.get();
  // No row is of this line until the groups are looked at.
  if (derived) derived->entry = nullptr;
  const LogEntryBlock* block = state.currentBlock;
  if (!block || entry.fromCollection) return 0;
  if (!derived || derived->block != block || derived->blockSequence != block->sequence) {
    derived = &WorkerGroupsOfBlock(ts, state);
  }
  WorkerDerivedValues& w = *derived;
  if (!w.blockServes) return 0;
  const uint64_t making = entry.PlanMaking(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  if (w.planMaking != making || !w.groupsChecked) WorkerGroupsOfPlan(ts, state, w, making);
  if (w.groups.empty()) return 0;
  uint64_t left = 0;
  w.sourcesFound = 0;
  for (WorkerDerivedValues::Group& group : w.groups) {
    group.row = WorkerRowOf_E(ts, state, group, entry);
    // An error leaves the group no row.
    if (group.row) {
      left |= group.logFieldMask;
    } else if (ts.errorFlag) {
      return 0;
    }
  }
  w.entry = &entry;
  return left;
}

namespace {

// Sizes the worker's scratch for the records of fields database fields, on
// its first record and when the counted fields change (out of line: the
// check is all that the usual road pays). The values of the entry before
// are of other fields, and forgotten.
[[gnu::noinline]] void SizeRecordScratch(ProcessingThreadState& state, size_t fields) {
  state.values.resize(fields);
  state.valuesBefore.resize(fields);
  state.chainsFound.resize(fields);
  state.walkAt.resize(fields);
  state.walkWords.resize(fields);
  state.beforeBlock = nullptr;
  state.recordFields = fields;
}

// A bit for each of the first fields fields (at most 64).
inline uint64_t FieldBits(size_t fields) {
  return fields >= 64 ? ~uint64_t{0} : (uint64_t{1} << fields) - 1;
}

// Whether the last eight of the length bytes (at least eight) at a and b are
// equal.
[[gnu::always_inline]] inline bool SameTailWord(const char* a, const char* b, size_t length) {
  uint64_t x;
  uint64_t y;
  std::memcpy(&x, a + length - sizeof x, sizeof x);
  std::memcpy(&y, b + length - sizeof y, sizeof y);
  return x == y;
}

// Whether the length bytes at a and b are equal (SameBytesInline), with
// the texts of 17 to 32 bytes (most pages and referrers) compared here as
// two sixteen-byte pieces that may overlap: the call a longer compare makes
// has the field loop keep its values in memory around it.
[[gnu::always_inline]] inline bool SameValueInline(const char* a, const char* b, size_t length) {
#if defined(__SSE2__)
  if (length > 16 && length <= 32) {
    auto piece = [&](size_t at) __attribute__((always_inline)) {
      return _mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at))));
    };
    return (piece(0) & piece(length - 16)) == 0xFFFF;
  }
#endif
  return SameBytesInline(a, b, length);
}

// Makes the CountedRecord of the last accepted entry of block (whose place
// in countedAt is kNoRecord until then), read once its counted fields are
// produced, in the order the count reads them: each value with its hash, and
// the chain of each value the counting thread's memo already held when the
// worker looked.
//
// The database fields of served (bit at for field at) take the values and
// chains their rows know (WorkerDerivedValues); those of fill were made for
// their rows, which learn the chains found for them. With made, every
// counted log field but those of servedLogFields is made and was read
// (LogEntry::ReadMadeFields).
[[gnu::always_inline]] inline void MakeCountedRecord_E(
    ThreadStruct& ts, ProcessingThreadState& state, LogReadPipeline& p, LogEntry& entry,
    LogEntryBlock& block, uint64_t served, uint64_t servedLogFields, uint64_t fill, bool made) {
  const size_t fields = p.countedDBLogFields.size();
  if (state.recordFields != fields) SizeRecordScratch(state, fields);
  const size_t index = block.accepted.size() - 1;
  // The accepted entry before this one in the block, whose values the count
  // resolves just before this entry's: the values this worker made of it last.
  const bool beforeKnown = state.beforeBlock == &block && state.beforeIndex + 1 == index;
  state.beforeBlock = nullptr;
  if (fields == 0) return;
  const PublishedChains* chains = state.countedChains.get();
  WorkerDerivedValues* derived = state.derivedValues.get();
  // Rows are of the line only where its block's memo takes the chains
  // (WorkerGroupsOfBlock).
  const bool rowsOfLine = derived && derived->entry == &entry;
  if (!rowsOfLine && !RecordTakesChains(chains, fields)) chains = nullptr;
  if (!chains || !rowsOfLine) {
    // The fields left unmade need their values (none are, where the worker
    // holds no memo for the block).
    for (uint64_t bits = servedLogFields; bits != 0; bits &= bits - 1) {
      entry.DeferredFieldView_E(ts, __builtin_ctzll(bits));
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
    served = 0;
    servedLogFields = 0;
    fill = 0;
    made = false;
  }
  const bool abovePage = chains && chains->pageGrouped &&
                         CountsFromAbovePage(ts, entry.filterResult);
  // The page field's values are looked up in its second table when its walk
  // starts above the page.
  const size_t abovePageField = abovePage
                                    ? static_cast<size_t>(ts.globals->fieldNums->pageDBFieldNum)
                                    : fields;
  // That field's bit, which gives each field's table as 2 * f plus its bit
  // (memo numbers), without a compare.
  const uint64_t secondTable = abovePageField < 64 ? uint64_t{1} << abovePageField : 0;
  uint64_t missing = 0;
  uint64_t unusable = 0;
  // A value of the entry before that was not found either is marked
  // kChainSameAsBefore when this entry repeats it, so that the count takes
  // the chain it has just made without reading the text. Not for the page
  // field when its walk may start above the page: the two entries may use
  // different tables.
  const LogEntry::CountedValue* before = beforeKnown && chains &&
                                                 state.beforeGeneration == chains->generation
                                             ? state.valuesBefore.data()
                                             : nullptr;
  const uint64_t missingBefore = state.missingBefore;
  const bool beforeReleased = before && state.beforeReleased;
  const size_t pageField = chains && chains->pageGrouped
                               ? static_cast<size_t>(ts.globals->fieldNums->pageDBFieldNum)
                               : fields;
  if (chains) TakeBlockTables(state, fields);
  // The arrays are read through plain pointers: every store into them would
  // otherwise make the compiler load each vector's data again.
  LogEntry::CountedValue* values = state.values.data();
  const long* logFields = p.countedDBLogFields.data();
  uint32_t* foundOut = chains ? state.chainsFound.data() : nullptr;
  ProcessingThreadState::FoundChain* found = chains ? state.foundChains.data() : nullptr;
  // First every value: those the value found last answers, and the date/time
  // of the day the count matched last, are resolved at once; the others get
  // their hash, and the first slot of each is fetched (the tables were
  // written on the counting thread's core), so that their look-ups below
  // wait for memory side by side rather than one after another.
  uint64_t toFind = 0;
  // The values whose text is the memo's own (held for the block, so they
  // stay where they are): the served fields' values (their rows keep the
  // memo's texts), and the values found, which take the memo's text rather
  // than the entry's.
  uint64_t memoTexts = served;
  // The words the values' texts not of the memo may take in the block's
  // stream of kept values (each with its NUL), summed as they come (a value
  // found in the memo after its words were counted leaves them unused).
  size_t textWords = 0;
  // An entry that may go back to the pool with its record (below) keeps the
  // memo's texts of its values as they are found, in their place in the
  // block's stream of kept values (taken back should the entry stay), so
  // that only the others are read again there; the heads of any other entry
  // go to scratch. Only these fields read a served or found value, which
  // therefore is not in values.
  const size_t keptAt = block.keptWords;
  const bool mayRelease = chains && p.releaseCountedEntries && !entry.fromCollection;
  KeptValue* memoHeads = nullptr;
  if (mayRelease) {
    memoHeads = reinterpret_cast<KeptValue*>(block.AppendKept(KeptValue::kWords * fields));
  } else if (chains) {
    if (state.keptScratch.size() < KeptValue::kWords * fields) {
      state.keptScratch.resize(KeptValue::kWords * fields);
    }
    memoHeads = reinterpret_cast<KeptValue*>(state.keptScratch.data());
  }
  // A value the memo did not hold (and not the one the entry before did not
  // find either, which the loop below marks first).
  auto notFound = [&](size_t f) {
    missing |= uint64_t{1} << f;
    foundOut[f] = ChainTable::kNone;
  };
  // The served fields take their rows' values, copied at once rather than
  // field by field (there are at most 64 where rows serve), from the first
  // served field to the last: each field not served has its chain written
  // again below, and its head too where the head is kept. The heads are
  // read only where the entry may go back to the pool (the scratch of any
  // other entry is never read).
  if (served != 0) {
    const auto first = static_cast<size_t>(__builtin_ctzll(served));
    const size_t span = static_cast<size_t>(64 - __builtin_clzll(served)) - first;
    if (mayRelease) {
      std::memcpy(memoHeads + first, derived->servedKept + first, span * sizeof(KeptValue));
    }
    std::memcpy(foundOut + first, derived->servedChain + first, span * sizeof(uint32_t));
    unusable |= derived->servedUnusable;
  }
  if (!chains) {
    for (size_t f = 0; f < fields; f++) {
      const std::string_view value = entry.FieldView_E(ts, logFields[f]);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      textWords += value.size() / sizeof(uint64_t) + 1;
      values[f] = {value.data(), value.size(), ChainMemo::Hash(value.data(), value.size())};
    }
  }
  // Where every counted field the record does not serve was read at once
  // (made), their values are read from the entry's arrays, which nothing
  // below changes.
  const char* const* madeValues = entry.fieldValues;
  const unsigned long* madeLengths = entry.fieldLengths;
  uint64_t unserved = chains ? FieldBits(fields) & ~served : 0;
  // The sources whose rows were looked up by their chains have the value
  // found last in their table already (checked by WorkerRowOf_E on the
  // text it read: a source changed since has another text or length).
  if (made) {
    for (uint64_t bits = unserved & derived->sourcesFound; bits != 0; bits &= bits - 1) {
      const auto f = static_cast<size_t>(__builtin_ctzll(bits));
      const long n = logFields[f];
      const ProcessingThreadState::FoundChain& last = found[2 * f];
      if (f == abovePageField || ((servedLogFields >> n) & 1) != 0 ||
          madeValues[n] != derived->sourceText[f] || madeLengths[n] != last.length ||
          last.chain == ChainTable::kNone) {
        continue;
      }
      memoHeads[f] = {last.text, 0, static_cast<uint32_t>(last.length)};
      memoTexts |= uint64_t{1} << f;
      foundOut[f] = last.chain;
      if (!last.usable) unusable |= uint64_t{1} << f;
      unserved &= ~(uint64_t{1} << f);
    }
  }
  // The log fields whose values are read from the entry's arrays (below 64
  // where made).
  const uint64_t madeLogFields = made ? ~servedLogFields : 0;
  for (uint64_t bits = unserved; bits != 0; bits &= bits - 1) {
    const auto f = static_cast<size_t>(__builtin_ctzll(bits));
    const long n = logFields[f];
    std::string_view value;
    if (((madeLogFields >> (n & 63)) & 1) != 0) {
      value = std::string_view(madeValues[n], madeLengths[n]);
    } else {
      value = entry.FieldView_E(ts, n);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      madeValues = entry.fieldValues;
      madeLengths = entry.fieldLengths;
    }
    const size_t memoNum = 2 * f + ((secondTable >> f) & 1);
    const ProcessingThreadState::FoundChain& last = found[memoNum];
    // Most fields hold the value of the entry before: the value found last
    // gives its hash and chain. The compare is inlined: it runs for nearly
    // every counted field of every line, and its call cost about as much as
    // the compare of a short value itself.
    if (last.chain != ChainTable::kNone && last.length == value.size() &&
        SameValueInline(last.text, value.data(), value.size())) {
      memoHeads[f] = {last.text, 0, static_cast<uint32_t>(value.size())};
      memoTexts |= uint64_t{1} << f;
      foundOut[f] = last.chain;
      if (!last.usable) unusable |= uint64_t{1} << f;
      continue;
    }
    const ChainSlots* slots = BlockTable(state, *chains, memoNum);
    if (!slots) {
      // A date/time field is remembered by day: the day the count matched
      // last answers the values of that day (nearly all), with no hash (a
      // walk by day hashes the day's text, never the value).
      const DayMatch* day = chains->memos[memoNum]->Day();
      if (day && day->Matches(value)) {
        values[f] = {value.data(), value.size(), 0};
        textWords += value.size() / sizeof(uint64_t) + 1;
        foundOut[f] = day->chain;
        if (!day->usable) unusable |= uint64_t{1} << f;
        continue;
      }
    }
    // A value that the entry before did not find either and that this entry
    // repeats is marked kChainSameAsBefore, with that value's hash and no
    // look-up: the count gives it the chain it has just found or made for the
    // entry before, which is the chain the memo holds for the value if it
    // holds it by now.
    if (before && f != pageField && ((missingBefore >> f) & 1) != 0) {
      const LogEntry::CountedValue& was = before[f];
      if (was.length == value.size() && SameBytesInline(was.text, value.data(), value.size())) {
        values[f] = {value.data(), value.size(), was.hash};
        textWords += value.size() / sizeof(uint64_t) + 1;
        missing |= uint64_t{1} << f;
        foundOut[f] = kChainSameAsBefore;
        continue;
      }
    }
    const uint64_t hash = ChainMemo::Hash(value.data(), value.size());
    values[f] = {value.data(), value.size(), hash};
    textWords += value.size() / sizeof(uint64_t) + 1;
    if (!slots) {
      notFound(f);
      continue;
    }
    __builtin_prefetch(&slots->slots[static_cast<size_t>(hash) & slots->mask]);
    toFind |= uint64_t{1} << f;
  }
  for (; toFind != 0; toFind &= toFind - 1) {
    const auto f = static_cast<size_t>(__builtin_ctzll(toFind));
    const LogEntry::CountedValue& value = values[f];
    const size_t memoNum = 2 * f + ((secondTable >> f) & 1);
    // Taken above, when the value was hashed.
    const ChainTable::Slot* slot = state.countedSlots[memoNum]->Find(value.text, value.length,
                                                                     value.hash);
    if (!slot) {
      notFound(f);
      continue;
    }
    ProcessingThreadState::FoundChain& last = found[memoNum];
    last = {slot->text, slot->Length(), value.hash, slot->Chain(), slot->Usable()};
    memoHeads[f] = {slot->text, 0, static_cast<uint32_t>(value.length)};
    memoTexts |= uint64_t{1} << f;
    foundOut[f] = last.chain;
    if (!last.usable) unusable |= uint64_t{1} << f;
  }
  // A field made for its row and found in a table by value: the value found
  // last in its table is its own, with the text the memo keeps.
  for (; fill != 0; fill &= fill - 1) {
    const auto f = static_cast<size_t>(__builtin_ctzll(fill));
    const uint32_t chain = foundOut[f];
    if (chain == ChainTable::kNone || chain == kChainSameAsBefore || f == abovePageField ||
        !BlockTable(state, *chains, 2 * f)) {
      continue;
    }
    if (chain >= WorkerDerivedValues::kMaxKnownChains) continue;
    const ProcessingThreadState::FoundChain& last = found[2 * f];
    std::vector<WorkerDerivedValues::Known>& known = derived->values[f];
    if (known.size() <= chain) known.resize(chain + 1);
    known[chain] = {{last.text, 0, static_cast<uint32_t>(last.length)}, last.usable, true};
    derived->LearnChain(f, chain);
  }
  const uint64_t bytes = GetEntryBytes_E(ts, entry);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // An entry the count reads nothing else of goes back to the pool with the
  // block, its values kept in the block's stream for the count's rarer
  // roads: a collected entry is not the pool's, and the session records
  // read the seconds of the entry when the record has none.
  // The fields left unmade are those the record serves.
  bool release = p.releaseCountedEntries && !entry.fromCollection &&
                 entry.deferredFields == servedLogFields &&
                 (!p.countedDateTimeSeconds || entry.dateTimeTimeT != 0);
  const size_t keptWords = KeptValue::kWords * fields + textWords;
  if (release) release = keptAt + keptWords <= LogEntryBlock::kNoRecord;
  // The heads taken for an entry that stays are given back.
  if (mayRelease && !release) block.keptWords = keptAt;
  // The record, in one piece at the end of the block's stream: the texts the
  // count looks up itself are copied in, so that it reads nothing else.
  // Without chains the values of a released entry are the kept ones.
  size_t words = CountedRecord::kHeaderWords;
  uint64_t texts = 0;
  // The texts whose item hashes the count may read: each value new to the
  // memo once (the count has it in its memo when it comes again).
  uint64_t hashed = 0;
  if (chains) {
    words += CountedRecord::ChainWords(fields);
    state.preparedWalks.clear();
    if (state.unpreparedOf != ts.globals->databaseInfo) {
      state.unpreparedOf = ts.globals->databaseInfo;
      state.unpreparedFields = 0;
    }
    if (state.preparedGeneration != chains->generation) {
      state.preparedGeneration = chains->generation;
      state.preparedKeys.fill(0);
      state.hashedKeys.fill(0);
    }
    // Only the words of the fields of texts are read (set below).
    for (uint64_t bits = missing; bits != 0; bits &= bits - 1) {
      const auto f = static_cast<size_t>(__builtin_ctzll(bits));
      if (foundOut[f] == kChainSameAsBefore) continue;
      texts |= uint64_t{1} << f;
      state.walkWords[f] = 0;
      words += CountedText::Words(values[f].length);
      // The count numbers most values it gets here (new ones): the levels
      // of their walks and the hashes of the levels' texts are made on this
      // thread instead of in its walk.
      if (!p.prepareWalks) continue;
      const uint64_t key = (values[f].hash ^
                            ((2 * f + (f == abovePageField ? 1 : 0)) * 0x9E3779B97F4A7C15ull)) |
                           1;
      if (((state.unpreparedFields >> f) & 1) != 0) {
        // Only the item hash of the value itself is read, once.
        uint64_t& place = state.hashedKeys[key % ProcessingThreadState::kPreparedKeys];
        if (place == key) continue;
        place = key;
        hashed |= uint64_t{1} << f;
        continue;
      }
      uint64_t& place = state.preparedKeys[key % ProcessingThreadState::kPreparedKeys];
      if (place == key) continue;
      place = key;
      hashed |= uint64_t{1} << f;
      state.walkedValue.assign(values[f].text, values[f].length);
      const size_t walkAt = state.preparedWalks.size();
      const bool prepared = PrepareWalk_E(ts, static_cast<long>(f), state.walkedValue.c_str(),
                                          values[f].length, f == abovePageField,
                                          state.preparedWalks);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      if (!prepared) {
        if (f < 64) {
          state.unpreparedFields |= uint64_t{1} << f;
          state.hashedKeys[key % ProcessingThreadState::kPreparedKeys] = key;
        }
        continue;
      }
      state.walkAt[f] = static_cast<uint32_t>(walkAt);
      state.walkWords[f] = static_cast<uint32_t>(state.preparedWalks.size() - walkAt);
      words += state.walkWords[f];
    }
  } else if (!release) {
    words += fields * (sizeof(LogEntry::CountedValue) / sizeof(uint64_t));
  }
  if (words > std::numeric_limits<uint32_t>::max() ||
      block.countedWords + words > LogEntryBlock::kNoRecord ||
      fields > std::numeric_limits<uint16_t>::max()) {
    // Values of this size are left to the count, which reads the entry; the
    // heads taken for it are given back.
    if (mayRelease) block.keptWords = keptAt;
    return;
  }
  const size_t at = block.countedWords;
  uint64_t* out = block.AppendCounted(words);
  uint8_t flags = 0;
  if (chains) flags |= CountedRecord::kChains;
  if (abovePage) flags |= CountedRecord::kAbovePage;
  if (entry.fromCollection) flags |= CountedRecord::kFromCollection;
  if (release) flags |= CountedRecord::kReleased;
  new (out) CountedRecord{chains ? chains->generation : 0,
                          missing,
                          unusable,
                          missing & ~texts,
                          0,
                          bytes,
                          p.countedDateTimeSeconds ? entry.dateTimeTimeT : 0,
                          static_cast<uint32_t>(words),
                          static_cast<uint16_t>(fields),
                          flags,
                          static_cast<int32_t>(entry.filterResult),
                          release ? static_cast<uint32_t>(keptAt) : LogEntryBlock::kNoRecord};
  if (release) {
    // The memo texts are kept as they are, the others copied; most copied
    // values are those copied last for their field in the block (a repeated
    // value the memo does not hold, or the date/time of the same second):
    // their texts are kept once.
    const bool keptBefore = keptAt != 0 && block.lastKept.size() == fields;
    if (block.lastKept.size() != fields) block.lastKept.resize(fields);
    LogEntryBlock::LastKept* last = block.lastKept.data();
    if (!keptBefore) {
      for (size_t f = 0; f < fields; f++) last[f].value.length = LogEntryBlock::kNoKept;
    }
    if (memoTexts != 0 && block.keptMemo != state.countedChains) {
      block.keptMemo = state.countedChains;
    }
    // Room for every text at once (most take none); what is left unused
    // goes back. The memo's texts are in their heads already.
    const size_t headWords = mayRelease ? KeptValue::kWords * fields : 0;
    uint64_t* stream = block.AppendKept(keptWords - headWords) - (keptAt + headWords);
    auto* heads = reinterpret_cast<KeptValue*>(stream + keptAt);
    size_t word = keptAt + KeptValue::kWords * fields;
    auto copy = [&](size_t f) __attribute__((always_inline)) {
      const LogEntry::CountedValue& value = values[f];
      // The hashes first: values that differ often share a long start
      // (agents). A date/time found by its day has no hash, and its seconds
      // change on most lines: its last eight bytes are compared first.
      if (last[f].value.length == value.length && last[f].hash == value.hash) {
        const char* lastText = reinterpret_cast<const char*>(stream + last[f].value.at);
        if ((value.hash != 0 || value.length < sizeof(uint64_t) ||
             SameTailWord(lastText, value.text, value.length)) &&
            ::SameBytes(lastText, value.text, value.length)) {
          heads[f] = last[f].value;
          return;
        }
      }
      auto* text = reinterpret_cast<char*>(stream + word);
      std::memcpy(text, value.text, value.length);
      text[value.length] = '\0';
      heads[f] = {nullptr, static_cast<uint32_t>(word), static_cast<uint32_t>(value.length)};
      last[f] = {heads[f], value.hash};
      word += value.length / sizeof(uint64_t) + 1;
    };
    if (chains) {
      // A value marked as the one of the entry before, which went back to
      // the pool too, takes the text that entry kept for the field (the one
      // kept last for it in the block, as no entry came between), with no
      // comparison.
      const uint64_t keptAsBefore = beforeReleased && keptBefore ? missing & ~texts : 0;
      for (uint64_t bits = keptAsBefore; bits != 0; bits &= bits - 1) {
        const auto f = static_cast<size_t>(__builtin_ctzll(bits));
        heads[f] = last[f].value;
      }
      // Only chains put memo texts in the heads (and then there are at most
      // 64 fields).
      for (uint64_t bits = FieldBits(fields) & ~(memoTexts | keptAsBefore); bits != 0;
           bits &= bits - 1) {
        copy(static_cast<size_t>(__builtin_ctzll(bits)));
      }
    } else {
      for (size_t f = 0; f < fields; f++) copy(f);
    }
    block.keptWords = word;
    block.finished.push_back(&entry);
  }
  uint64_t* payload = out + CountedRecord::kHeaderWords;
  if (chains) {
    // An odd number of chains leaves half a word, zeroed.
    payload[CountedRecord::ChainWords(fields) - 1] = 0;
    std::memcpy(payload, foundOut, fields * sizeof(uint32_t));
    auto* text = reinterpret_cast<char*>(payload + CountedRecord::ChainWords(fields));
    for (; texts != 0; texts &= texts - 1) {
      const auto f = static_cast<size_t>(__builtin_ctzll(texts));
      const LogEntry::CountedValue& value = values[f];
      auto* head = new (text) CountedText{value.hash,
                                          static_cast<uint32_t>(value.length),
                                          static_cast<uint32_t>(f),
                                          {},
                                          state.walkWords[f],
                                          0};
      char* bytesOut = text + sizeof(CountedText);
      std::memcpy(bytesOut, value.text, value.length);
      bytesOut[value.length] = '\0';
      if (((hashed >> f) & 1) != 0) {
        // A walk whose first level is the whole value made that level's item
        // hash from the same bytes under the same settings: it is the
        // value's.
        const auto* walk = head->walkWords != 0 ? reinterpret_cast<const PreparedWalk*>(
                                                      state.preparedWalks.data() + state.walkAt[f])
                                                : nullptr;
        head->item = walk && walk->firstIsValue
                         ? walk->First()->item
                         : PrepareItemHash(ts, static_cast<long>(f), bytesOut, value.length);
      }
      text += CountedText::Words(head->length) * sizeof(uint64_t);
      if (head->walkWords != 0) {
        std::memcpy(text, state.preparedWalks.data() + state.walkAt[f],
                    head->walkWords * sizeof(uint64_t));
        text += head->walkWords * sizeof(uint64_t);
      }
    }
    // The fields found here and in the record before whose chains differ,
    // for the count: it compares those the record before did not find.
    const CountedRecord* previous = before && index > 0 ? block.RecordOf(index - 1) : nullptr;
    if (previous && (previous->flags & CountedRecord::kChains) != 0 &&
        previous->generation == chains->generation && previous->fields == fields) {
      auto* record = reinterpret_cast<CountedRecord*>(block.counted.data() + at);
      record->changed = DifferingWords(foundOut, previous->Chains(), fields) & ~missing &
                        ~previous->missing;
      record->flags |= CountedRecord::kChangesKnown;
    }
    std::swap(state.values, state.valuesBefore);
    state.missingBefore = missing;
    state.beforeGeneration = chains->generation;
    state.beforeBlock = &block;
    state.beforeIndex = index;
    state.beforeReleased = release;
  } else if (!release) {
    std::memcpy(payload, values, fields * sizeof(LogEntry::CountedValue));
  }
  block.countedAt.back() = static_cast<uint32_t>(at);
}

// The date/time seconds of an entry not in the worker's noted hour, made in
// full, which notes their hour: out of line, so that the usual road keeps
// no frame.
[[gnu::noinline]] void WorkerDateTimeSecondsInFull_E(ThreadStruct& ts,
                                                     ProcessingThreadState& state,
                                                     LogEntry& entry) {
  const int64_t seconds = entry.GetDateTimeTimeT_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const auto n = static_cast<unsigned long>(ts.globals->fieldNums->dateTimeLogFieldNum);
  if (n < entry.fieldCount && entry.FieldMade(n) && entry.fieldValues[n]) {
    state.hourNote.Note(entry.fieldValues[n], entry.fieldLengths[n], seconds);
  }
}

// What LogEntry::GetDateTimeTimeT_E makes of an entry whose seconds are not
// made yet, the value of the date/time field of the worker's noted hour
// taken from the note.
inline void WorkerDateTimeSeconds_E(ThreadStruct& ts, ProcessingThreadState& state,
                                    LogEntry& entry) {
  // A field number below 0 becomes one past every entry's arrays.
  const auto n = static_cast<unsigned long>(ts.globals->fieldNums->dateTimeLogFieldNum);
  int64_t seconds;
  if (n < entry.fieldCount && entry.FieldMade(n) && entry.fieldValues[n] &&
      state.hourNote.Seconds(entry.fieldValues[n], entry.fieldLengths[n], seconds)) {
    entry.dateTimeTimeT = seconds;
    return;
  }
  WorkerDateTimeSecondsInFull_E(ts, state, entry);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

}  // namespace

void QueueLogEntryForDatabase(ThreadStruct& ts, LogEntry* entry) {
  LogReadPipeline& p = *ts.globals->logPipeline;
  // The thread's state is looked up once for the entry (the look-up is a
  // call).
  ProcessingThreadState& state = ProcessingThread(ts);
  if (LogEntryBlock* block = state.currentBlock) {
    // Its record, when it gets one, is made last (MakeCountedRecord_E).
    block->accepted.push_back(entry);
    block->countedAt.push_back(LogEntryBlock::kNoRecord);
    // The fields left unmade whose values this worker does not know are
    // made first.
    uint64_t served = 0;
    uint64_t servedLogFields = 0;
    uint64_t fill = 0;
    if (entry->deferredFields != 0) {
      ServeLeftFields_E(ts, state, *entry, served, servedLogFields, fill);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
    // Values that do not depend on log order are made here, in parallel, so
    // that the one counting thread finds them made. The order is the
    // count's, so every value comes out as the count would make it; a field
    // the record serves is not made. Most entries have every value made
    // already by the filters and derivations: those are read at once.
    const bool made = p.countedLogFieldsAsBits &&
                      entry->ReadMadeFields(p.countedLogFieldBits & ~servedLogFields);
    if (!made) {
      for (long n : p.countedLogFields) {
        if (n < 64 && ((servedLogFields >> n) & 1) != 0) continue;
        entry->GetFieldByLogFieldNum_E(ts, n);
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return;
        }
      }
    }
    if (p.countedDateTimeSeconds && entry->dateTimeTimeT == 0) {
      WorkerDateTimeSeconds_E(ts, state, *entry);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
    // Without the counted values the count may read any field, the log file
    // name too, which only this thread can name.
    const long fileNameField = ts.globals->fieldNums->logFilenameLogFieldNum;
    if (p.countedDBLogFields.empty() && fileNameField >= 0 && state.lineFileName) {
      entry->GetFieldByLogFieldNum_E(ts, fileNameField);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
    MakeCountedRecord_E(ts, state, p, *entry, *block, served, servedLogFields, fill, made);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // Made by the count itself.
  bool wake;
  {
    std::lock_guard<std::mutex> hold(p.countMutex);
    p.lateEntries.push_back(entry);
    wake = p.countHandOff.Changed();
  }
  if (wake) p.countHandOff.WakeOne();
}

void PlanCountedFields(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  LogReadPipeline& p = *g.logPipeline;
  const ConfigStruct& config = *ts.config;
  p.countedLogFields.clear();
  p.countedLogFieldBits = 0;
  p.countedLogFieldsAsBits = false;
  p.countedDateTimeSeconds = false;
  p.countedDBLogFields.clear();
  p.releaseCountedEntries = false;
  p.workersTakeEntries = false;
  // Only a read that counts reads these values.
  if (!g.addToDatabase || g.acceptedEntriesFile || g.scanLogInfo || !g.databaseInfo) return;
  const long logFields = static_cast<long>(config.logFields.size());
  auto add = [&](long n) {
    if (n >= 0 && n < logFields) p.countedLogFields.push_back(n);
  };
  const WellKnownFieldNumbers& known = *g.fieldNums;
  if (known.visitorIdDBFieldNum != -1) add(known.visitorIdLogFieldNum);
  // The counted values are made only when every database field reads a log
  // field that exists, and the size field exists when bandwidth is counted;
  // otherwise the count reads them (and makes a missing field or raises the
  // error of a missing size field).
  bool allFound = true;
  for (const DatabaseFieldInfo* field : g.databaseInfo->databaseFields) {
    long found = -1;
    if (!field) {
      allFound = false;
      continue;
    }
    if (field->logFieldNum >= 0) {
      found = field->logFieldNum;
    } else {
      // By name, as the count finds it; never made here.
      for (long n = 0; n < logFields; n++) {
        if (config.logFields[static_cast<size_t>(n)]->name == field->name) {
          found = n;
          break;
        }
      }
    }
    add(found);
    if (found < 0 || found >= logFields) allFound = false;
    p.countedDBLogFields.push_back(found);
  }
  if (config.count_bandwidth) {
    add(known.sizeLogFieldNum);
    if (known.sizeLogFieldNum < 0 || known.sizeLogFieldNum >= logFields) allFound = false;
  }
  if (!allFound) p.countedDBLogFields.clear();
  p.countedLogFieldsAsBits = true;
  for (long n : p.countedLogFields) {
    if (n >= 64) {
      p.countedLogFieldsAsBits = false;
      p.countedLogFieldBits = 0;
      break;
    }
    p.countedLogFieldBits |= uint64_t{1} << n;
  }
  p.countedDateTimeSeconds = config.track_session_information && known.dateTimeLogFieldNum >= 0;
  // The count reads an entry beyond its record and kept values when it
  // traces its hits, samples, or reads the visitor id or the session's page
  // from a field the record does not keep; otherwise the workers give the
  // entries back with their blocks. Not with one or two workers: they bound
  // the read, and the copies of the values would only slow them.
  const auto fields = static_cast<long>(p.countedDBLogFields.size());
  const auto counted = [&](long dbField) { return dbField >= 0 && dbField < fields; };
  constexpr uint32_t kTraces = kOutputHits | kOutputHitDetails;
  const bool visitorKept = known.visitorIdDBFieldNum == -1 ||
                           (counted(known.visitorIdDBFieldNum) &&
                            p.countedDBLogFields[static_cast<size_t>(known.visitorIdDBFieldNum)] ==
                                known.visitorIdLogFieldNum);
  const bool sessionKept = !config.track_session_information ||
                           !counted(known.dateTimeDBFieldNum) ||
                           (p.countedDateTimeSeconds && counted(known.pageDBFieldNum));
  p.releaseCountedEntries = fields != 0 && config.log_parsing_threads >= kReleasingWorkers &&
                            !(config.filter_before_skipping && config.skip_log_entries > 0) &&
                            (config.verboseMask & kTraces) == 0 &&
                            !config.allOutputToMasterConfig && visitorKept && sessionKept;
  p.workersTakeEntries = p.releaseCountedEntries && !config.look_up_ip_numbers;
}

uint64_t PublishCountedChains(ThreadStruct& ts, std::shared_ptr<PublishedChains> chains) {
  LogReadPipeline& p = *ts.globals->logPipeline;
  std::lock_guard<std::mutex> hold(p.chainsMutex);
  chains->generation = ++p.chainsGenerations;
  p.publishedChains = std::move(chains);
  return p.publishedChains->generation;
}

size_t FlushingThreadsFor(long workers, size_t groups) {
  // One flushing thread adds a line's keys with more work than the counting
  // thread counts the line: it keeps up with the count only while one or two
  // workers feed it. One group often takes much of the flush, which more
  // than a few threads cannot share.
  size_t flushers = workers <= 2 ? 1 : workers <= 5 ? 2 : workers <= 8 ? 3 : 4;
  return std::max<size_t>(1, std::min(flushers, groups));
}

std::vector<char> GroupsOfFlushingThread(size_t flusher, size_t flushers, size_t groups) {
  if (flushers <= 1) return {};
  std::vector<char> marked(groups, 0);
  for (size_t g = flusher; g < groups; g += flushers) marked[g] = 1;
  return marked;
}

std::vector<char> GroupsOfFlushingThreadByWeight(size_t flusher, size_t flushers,
                                                 const std::vector<uint64_t>& weights) {
  if (flushers <= 1) return {};
  const size_t groups = weights.size();
  std::vector<size_t> order(groups);
  for (size_t g = 0; g < groups; g++) order[g] = g;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return weights[a] > weights[b]; });
  // Each thread's weight so far and its number of groups: groups of no
  // weight (none counted in the first sums) still go round the threads.
  std::vector<std::pair<uint64_t, size_t>> load(flushers, {0, 0});
  std::vector<char> marked(groups, 0);
  for (size_t g : order) {
    const size_t lightest = static_cast<size_t>(std::min_element(load.begin(), load.end()) -
                                                load.begin());
    load[lightest].first += weights[g];
    load[lightest].second++;
    if (lightest == flusher) marked[g] = 1;
  }
  return marked;
}

void HandOverHitSums_E(ThreadStruct& ts, std::shared_ptr<HitAccumulator> sums, bool dropped) {
  LogReadPipeline& p = *ts.globals->logPipeline;
  bool wake;
  {
    std::unique_lock<std::mutex> hold(p.flushMutex);
    p.flushedHandOff.Wait(hold, [&] {
      return p.sumsHandedOver - p.sumsFlushed < LogReadPipeline::kMaxSumsInFlight ||
             Stopping(ts, p);
    });
    // A stopped read writes nothing more.
    if (Stopping(ts, p)) return;
    LogReadPipeline::SumsInFlight set;
    set.sums = std::move(sums);
    set.dropped = dropped;
    p.sumsToFlush.push_back(std::move(set));
    p.sumsHandedOver++;
    wake = p.sumsHandOff.Changed();
  }
  if (wake) p.sumsHandOff.WakeAll();
}

namespace {

// A spare batch of count records, or a new one; the caller holds
// recordsMutex.
CountRecordBatch* TakeSpareRecordBatch(LogReadPipeline& p) {
  if (p.spareRecordBatches.empty()) {
    p.allRecordBatches.push_back(std::make_unique<CountRecordBatch>());
    return p.allRecordBatches.back().get();
  }
  CountRecordBatch* batch = p.spareRecordBatches.back();
  p.spareRecordBatches.pop_back();
  return batch;
}

}  // namespace

CountRecordBatch* OpenCountRecordBatch(ThreadStruct& ts) {
  LogReadPipeline& p = *ts.globals->logPipeline;
  const std::shared_ptr<HitAccumulator>& acc = ProcessingThread(ts).hitAccumulator;
  if (p.openRecordBatch && p.openRecordBatch->source == acc) return p.openRecordBatch;
  if (p.openRecordBatch && p.openRecordBatch->count != 0) HandOnCountRecords(ts, false);
  CountRecordBatch* batch = p.openRecordBatch;
  if (!batch) {
    std::lock_guard<std::mutex> hold(p.recordsMutex);
    batch = TakeSpareRecordBatch(p);
  }
  batch->Clear();
  batch->source = acc;
  // Filled to kCountRecordsPerBatch records: room for them at once.
  batch->Open(acc->fields.size());
  p.openRecordBatch = batch;
  return batch;
}

void HandOnCountRecords(ThreadStruct& ts, bool handOver) {
  LogReadPipeline& p = *ts.globals->logPipeline;
  CountRecordBatch* batch = p.openRecordBatch;
  bool wake;
  {
    std::unique_lock<std::mutex> hold(p.recordsMutex);
    p.summedHandOff.Wait(
        hold, [&] { return p.recordBatches.size() < kMaxCountRecordBatches || Stopping(ts, p); });
    // A stopped read sums nothing more: the open batch drops its records,
    // so that it has room for those still added to it.
    if (Stopping(ts, p)) {
      if (batch) batch->count = 0;
      return;
    }
    if (!batch) {
      batch = TakeSpareRecordBatch(p);
      batch->Clear();
    }
    batch->handOver = handOver;
    p.recordBatches.push_back(batch);
    p.recordBatchesHanded++;
    // A sleeping summing thread is woken for a few full batches at once;
    // at once where the count asks for its sums (the counting thread may
    // wait for them next).
    wake = p.recordsHandOff.Changed() &&
           (handOver || p.recordBatches.size() >= kCountRecordBatchesPerWake);
  }
  p.openRecordBatch = nullptr;
  if (wake) p.recordsHandOff.WakeOne();
}

void HandOverSessionRecords(ThreadStruct& ts) {
  LogReadPipeline& p = *ts.globals->logPipeline;
  std::vector<SessionBufferElement>& buffer = DatabaseThread(ts).sessionBuffer;
  bool wake;
  {
    std::unique_lock<std::mutex> hold(p.flushMutex);
    p.flushedHandOff.Wait(
        hold, [&] { return p.sessionBatches.size() < kMaxSessionBatches || Stopping(ts, p); });
    // A stopped read writes nothing more.
    if (Stopping(ts, p)) return;
    p.sessionBatches.emplace_back();
    p.sessionBatches.back().swap(buffer);
    if (!p.spareSessionBuffers.empty()) {
      buffer.swap(p.spareSessionBuffers.back());
      p.spareSessionBuffers.pop_back();
    }
    // A sleeping session writer is woken for several buffers at once; the
    // wait for the flushes wakes it for any fewer (WaitForFlushedSums).
    wake = p.sessionHandOff.Changed() && p.sessionBatches.size() >= kSessionBatchesPerWake;
  }
  if (wake) p.sessionHandOff.WakeOne();
  // The next batch fills to the same size: room for it at once, not by
  // doubling from nothing.
  buffer.reserve(kSessionBufferLimit + 1);
}

void LogParsingThread(void* worker) { RunWorker(worker, FilteringLoop); }
void DatabaseFeedingThread(void* worker) { RunWorker(worker, CountingLoop); }
void HitFlushingThread(void* worker) { RunWorker(worker, FlushingLoop); }
void CountSummingThread(void* worker) { RunWorker(worker, SummingLoop); }
void SessionWritingThread(void* worker) { RunWorker(worker, SessionWritingLoop); }
void ProgressThread(void* worker) { RunWorker(worker, ProgressLoop); }
void DNSLookupThread(void* worker) { RunWorker(worker, DNSLoop); }

void StartPipelineThreads_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& config = *ts.config;
  g.workerErrorReceiver = &ts;
  // log_parsing_threads workers filter blocks (at least one); one thread
  // counts, so that items are numbered in log order, with several flushing
  // threads one more sums what it counts, one or more add the sums to the
  // hit buffers, each those of its own groups, and one writes
  // the raw session records. log_filtering_threads and
  // database_feeding_threads have no effect.
  struct Stage {
    long count;
    void (*entry)(void*);
    bool flushes;  // a flushing thread: the groups are shared out among the stage
  };
  const long workers = std::max(1L, config.log_parsing_threads);
  const size_t groups = g.databaseInfo ? g.databaseInfo->xrefGroups.size() : 0;
  LogReadPipeline& p = *g.logPipeline;
  LimitMallocFootprint();
  p.flushingThreads = FlushingThreadsFor(workers, groups);
  // Where several flushing threads share the groups out, the counting thread
  // no longer keeps up with the workers alone: a summing thread adds the
  // entries to the sums beside it. (With one flushing thread the sums are
  // handed over exactly where a single-threaded read flushes them.)
  p.summingStage = p.flushingThreads > 1;
  p.prepareWalks = workers >= kWorkersThatPrepareWalks;
  const Stage stages[] = {
      {workers, LogParsingThread, false},
      {1, DatabaseFeedingThread, false},
      {p.summingStage ? 1L : 0L, CountSummingThread, false},
      {static_cast<long>(p.flushingThreads), HitFlushingThread, true},
      {1, SessionWritingThread, false},
      {1, ProgressThread, false},
      {config.look_up_ip_numbers ? 1L : 0L, DNSLookupThread, false},
  };
  PlanCountedFields(ts);
  // A worker waits for nothing but its own work between two blocks unless
  // it filters in block order or waits for host names; with workers that
  // take their own entries the reader then leaves a block pushed while
  // every worker is busy to the first one done, instead of waking another.
  p.freshBlocks.SetTakersComeBack(p.workersTakeEntries && !p.orderedFilterPasses &&
                                  !config.look_up_ip_numbers);
  for (const Stage& stage : stages) {
    for (long i = 0; i < stage.count; i++) {
      StartWorker_E(ts, stage.entry,
                    stage.flushes
                        ? GroupsOfFlushingThread(static_cast<size_t>(i), p.flushingThreads, groups)
                        : std::vector<char>());
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      p.expectedWorkers++;
    }
  }
  // Consolidating threads make and list their own contexts; they end once
  // stopped (StopPipelineThreads), or once every buffer is written and
  // nothing is pending.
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

namespace {

// Asks the counting thread to add its sums to its hit buffers and waits
// until it has; false when the read stopped or nothing happened for
// kPipelineIdleSeconds.
template <typename GiveUp>
bool CountingThreadFlushed(LogReadPipeline& p, GiveUp giveUp) {
  std::unique_lock<std::mutex> hold(p.countMutex);
  uint64_t target = p.flushesDone + 1;
  p.flushRequested = true;
  if (p.countHandOff.Changed()) p.countHandOff.WakeOne();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kPipelineIdleSeconds);
  return p.drainHandOff.WaitUntil(
             hold, [&] { return p.flushesDone >= target || giveUp(); }, deadline) &&
         p.flushesDone >= target;
}

}  // namespace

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
  // The entries of lines not yet handed on, and the reader's spare ones.
  HandOnOpenBlock(p);
  p.logEntryPool.GiveBack(p.readerEntries);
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
    if (left == 0 && CountingThreadFlushed(p, giveUp)) return;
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
  for (ThreadStruct* worker : workers) {
    if (worker != &ts) worker->stopRequested.store(true);
  }
  if (p) WakeAllQueues(*p);
  WakePausedConsolidationThreads();
  // Workers end their current entry and then notice the stop; they must not
  // outlive the state they use, so there is no time limit here. Most end
  // within microseconds of the wake-up: the first looks come soon, later
  // ones (a consolidating thread ends its merge first) every 2 ms.
  auto pause = std::chrono::microseconds(20);
  for (ThreadStruct* worker : workers) {
    while (worker != &ts && !worker->finished.load()) {
      std::this_thread::sleep_for(pause);
      pause = std::min<std::chrono::microseconds>(2 * pause, std::chrono::milliseconds(2));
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
