// Processing one log entry: filters, sampling, the accepted-entries file and
// the count.
#include "processing/process_entry.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "logformat/log_entry.h"
#include "processing/dns_lookups.h"
#include "processing/hit_accumulator.h"
#include "processing/hits.h"
#include "processing/pipeline.h"
#include "processing/processing_thread_state.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/temp_string.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

// GiveBackReaderSpareEntry where the spares have no room left: out of line,
// so that the growth of their array takes no registers in the functions that
// give an entry back for every line.
[[gnu::noinline]] void GiveBackToFullSpares(LogReadPipeline& pool, LogEntry* entry) {
  GiveBackReaderSpareEntry(pool, entry);
}

// ReturnLogEntryToPool with the single-threaded read's entry of the pool
// given back inline.
inline void GiveBackEntry(ThreadStruct& ts, LogEntry* entry) {
  GlobalsStruct& globals = *ts.globals;
  if (!entry->fromCollection && !globals.multithreadedLogReading) {
    LogReadPipeline& pool = *globals.logPipeline;
    std::vector<LogEntry*>& spares = pool.readerSpareEntries;
    if (spares.size() != spares.capacity()) [[likely]] {
      GiveBackReaderSpareEntry(pool, entry);
    } else {
      GiveBackToFullSpares(pool, entry);
    }
    return;
  }
  ReturnLogEntryToPool(ts, entry);
}

// A rejected or dropped entry: back to the pool, counted once as processed.
// Out of line: most entries are counted.
[[gnu::noinline]] void DropEntry(ThreadStruct& ts, LogEntry* entry) {
  GiveBackEntry(ts, entry);
  ts.globals->logLinesProcessed.fetch_add(1);
}

// Whether an accepted entry counts anything: a hit that is no page view is
// dropped when neither hits nor bytes are counted.
bool CountsAnything(const ConfigStruct& config, LogFilterResult result) {
  return result == kFilterAcceptPageView || config.count_hits || config.count_bandwidth;
}

// Runs the log filters over the entry. False when the entry goes no further:
// rejected or counting nothing (it is dropped), or on an error.
[[gnu::always_inline]] inline bool RunLogFilters_E(ThreadStruct& ts, LogEntry* entry,
                                                   LogFilterResult& result) {
  result = entry->Filter_E(ts, false);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  if (result == kFilterReject || !CountsAnything(*ts.config, result)) {
    DropEntry(ts, entry);
    return false;
  }
  return true;
}

// ResetTempString when the pool holds anything: most entries take nothing
// from it between two resets.
void ResetUsedTempString(ThreadStruct& ts) {
  if (ts.tempStringPoolUsed != 0 || !ts.retiredTempStringPools.empty()) ResetTempString(ts);
}

// Whether accepted entries are sampled (SampledOut_E).
bool Sampling(const ConfigStruct& config) {
  return config.filter_before_skipping && config.skip_log_entries > 0;
}

// With filter_before_skipping, only every (skip_log_entries + 1)-th accepted
// entry goes on, starting with the first. True when this entry is dropped.
bool SampledOut_E(ThreadStruct& ts, LogEntry* entry) {
  ConfigStruct& config = *ts.config;
  if (!Sampling(config)) return false;
  uint64_t seen = ts.globals->logPipeline->sampledEntries.fetch_add(1);
  uint64_t period = static_cast<uint64_t>(config.skip_log_entries) + 1;
  if (seen % period == 0) return false;
  if (OutputStreamWithVerbose(ts, kOutputFiltering)) {
    SetLanguageModuleLocalVariable_E(ts, "PARAM1", sstring(std::to_string(seen + 1)));
    SetLanguageModuleLocalVariable_E(ts, "PARAM2",
                                     sstring(std::to_string(config.skip_log_entries)));
    SetLanguageModuleLocalVariable_E(ts, "PARAM3", "");
    const char* text = ProcessDocPage_E(ts, "{MSG_SKIPPING_SLE_FILTERED_LINE}");
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return true;
    }
    OutputMessage(ts, kOutputFiltering, sstring(text) + entry->line + "\n");
  }
  return true;
}

void WriteAcceptedEntry_E(ThreadStruct& ts, LogEntry* entry) {
  GlobalsStruct& globals = *ts.globals;
  bool failed;
  {
    // One line in one piece, whichever thread writes it.
    MutexLockHolder hold(ts, globals.acceptedEntriesLock);
    failed = std::fputs(entry->line, globals.acceptedEntriesFile) < 0 ||
             std::fputc('\n', globals.acceptedEntriesFile) == EOF;
  }
  if (failed) {
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(ts.config->write_accepted_entries_to_log)},
            __FILE__, __LINE__);
    return;
  }
  ReturnLogEntryToPool(ts, entry);
}

// Counts the entry; addCounters false leaves the counters of processed and
// accepted entries to the caller (true returned when they are due).
template <bool addCounters = true>
[[gnu::always_inline]] inline bool CountEntry_E(ThreadStruct& ts, LogEntry* entry,
                                                bool giveBack = true) {
  MarkHits_E(ts, *entry, true, entry->filterResult);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  if (giveBack) GiveBackEntry(ts, entry);
  if constexpr (addCounters) {
    ts.globals->logLinesProcessed.fetch_add(1);
    ts.globals->logEntriesAccepted.fetch_add(1);
  }
  return true;
}

// The steps of one entry, inline in ProcessFreshLogEntry_E (every line of
// the log goes through it) and behind the exported functions of the same
// names below.
[[gnu::always_inline]] inline void FinishAcceptedEntry_E(ThreadStruct& ts, LogEntry* entry) {
  GlobalsStruct& globals = *ts.globals;
  if (Sampling(*ts.config)) {
    bool dropped = SampledOut_E(ts, entry);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (dropped) {
      DropEntry(ts, entry);
      return;
    }
  }
  if (globals.acceptedEntriesFile) {
    // Written instead of counted; no counter changes.
    WriteAcceptedEntry_E(ts, entry);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (!globals.addToDatabase) {
    if (!globals.scanLogInfo) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return;
    }
    RecordScannedEntry_E(ts, *entry);
    CATCH_AND_RETURN();
    DropEntry(ts, entry);
    return;
  }
  CountEntry_E(ts, entry);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// Who decides which derived fields the count makes itself: a worker of the
// pipeline, the thread's settings asked for this entry, or the settings as
// the plain road found them for its run of lines.
enum class LeftToCount { kWorker, kAsk, kCount, kNone };

// The derived fields of an accepted entry and its filter result. On one
// thread the count makes the derived fields it has seen the sources of
// itself; a worker of the pipeline leaves those whose values and chains it
// knows for their sources' values, and makes the others. False on an error.
[[gnu::always_inline]] inline bool MakeAcceptedFields_E(ThreadStruct& ts, LogEntry* entry,
                                                        LogFilterResult result, LeftToCount road) {
  if (road == LeftToCount::kCount) {
    // Asked once the plan is known, which the entry looks up once.
    entry->ProcessAfterFilteringOfPlan_E(ts, DerivedFieldsLeftToCountOfPlan);
  } else {
    uint64_t leftToCount = 0;
    switch (road) {
      case LeftToCount::kWorker: leftToCount = WorkerFieldsLeftToCount(ts, *entry); break;
      case LeftToCount::kAsk: leftToCount = DerivedFieldsLeftToCount(ts, *entry); break;
      case LeftToCount::kCount:
      case LeftToCount::kNone: break;
    }
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
    entry->ProcessAfterFiltering_E(ts, leftToCount);
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  entry->filterResult = result;
  return true;
}

[[gnu::always_inline]] inline void ProcessFilteredEntry_E(ThreadStruct& ts, LogEntry* entry,
                                                          LogFilterResult result) {
  ConfigStruct& config = *ts.config;
  GlobalsStruct& globals = *ts.globals;
  if (config.look_up_ip_numbers_before_filtering) {
    if (!RunLogFilters_E(ts, entry, result)) {
      if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (!MakeAcceptedFields_E(
          ts, entry, result,
          globals.multithreadedLogReading ? LeftToCount::kWorker : LeftToCount::kAsk)) {
    return;
  }
  if (globals.multithreadedLogReading) {
    // The rest happens on the counting thread, in log order.
    QueueLogEntryForDatabase(ts, entry);
    return;
  }
  FinishAcceptedEntry_E(ts, entry);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

[[gnu::always_inline]] inline void FilterEntry_E(ThreadStruct& ts, LogEntry* entry) {
  ConfigStruct& config = *ts.config;
  // The log filters begin with the date checks (corrupt date/time, date
  // range). With look_up_ip_numbers_before_filtering they wait until the host
  // name is known.
  LogFilterResult result = kFilterAcceptPageView;
  bool filtersLater = config.look_up_ip_numbers_before_filtering;
  if (!filtersLater) {
    if (!RunLogFilters_E(ts, entry, result)) {
      if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  // Without look-ups no entry waits for its host name.
  if (config.look_up_ip_numbers) {
    bool held = HoldForHostName_E(ts, entry, result);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (held) return;
  }
  ProcessFilteredEntry_E(ts, entry, result);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// A fresh entry's parsing pass of the log filters (for an entry taken from a
// collection, the statement that took it out has decided it) and the steps
// before filtering; false when the entry is done with: rejected and dropped,
// or an error.
[[gnu::always_inline]] inline bool PassParsingFilters_E(ThreadStruct& ts, LogEntry* entry,
                                                        LogFilterResult& result, bool collected,
                                                        bool plainParsing = false) {
  ResetUsedTempString(ts);
  if (collected) {
    result = entry->filterResult;
  } else if (plainParsing) {
    result = entry->PlainParsingPass();
  } else {
    result = entry->Filter_E(ts, true);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
  }
  entry->ProcessBeforeFiltering_E(ts);
  if (result == kFilterReject) {
    DropEntry(ts, entry);
    return false;
  }
  return true;
}

}  // namespace

void ProcessFreshLogEntry_E(ThreadStruct& ts, LogEntry* entry) {
  LogFilterResult result;
  if (!PassParsingFilters_E(ts, entry, result, entry->fromCollection)) return;
  FilterEntry_E(ts, entry);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

PlainRoad PlainLogEntryRoad(ThreadStruct& ts) {
  const ConfigStruct& config = *ts.config;
  const GlobalsStruct& globals = *ts.globals;
  if (globals.multithreadedLogReading || config.look_up_ip_numbers ||
      config.look_up_ip_numbers_before_filtering || Sampling(config) ||
      globals.acceptedEntriesFile || !globals.addToDatabase) {
    return PlainRoad::kNone;
  }
  return CountMakesDerivedFields(ts) ? PlainRoad::kCountMakesDerived : PlainRoad::kPlain;
}

bool ProcessPlainLogEntry_E(ThreadStruct& ts, LogEntry* entry, PlainRoad road, bool plainParsing) {
  LogFilterResult result;
  if (!PassParsingFilters_E(ts, entry, result, false, plainParsing)) return false;
  if (!RunLogFilters_E(ts, entry, result)) {
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  if (!MakeAcceptedFields_E(
          ts, entry, result,
          road == PlainRoad::kCountMakesDerived ? LeftToCount::kCount : LeftToCount::kNone)) {
    return false;
  }
  // A counted entry stays with the reader, which reads the next line into
  // it (or gives it back to its spares).
  if (CountEntry_E<false>(ts, entry, false)) return true;
  RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  return false;
}

void ProcessCollectedLogEntry_E(ThreadStruct& ts, LogEntry* entry) {
  if (!ts.globals->logPipeline) {
    // Filters accept collected entries only while a log is read.
    delete entry;
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  AdoptCollectedLogEntry(ts, entry);
  ProcessFreshLogEntry_E(ts, entry);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void FilterLogEntry_E(ThreadStruct& ts, LogEntry* entry) { FilterEntry_E(ts, entry); }

void ProcessFilteredLogEntry_E(ThreadStruct& ts, LogEntry* entry, LogFilterResult result) {
  ProcessFilteredEntry_E(ts, entry, result);
}

void FinishAcceptedLogEntry_E(ThreadStruct& ts, LogEntry* entry) {
  FinishAcceptedEntry_E(ts, entry);
}

namespace {

// How far ahead in the block's records the counting thread fetches them
// (some seven records), and how far ahead in its lists of entries and of
// the records' places. All were written by a worker on another core.
constexpr size_t kPrefetchRecordBytes = 1024;
constexpr size_t kPrefetchListEntries = 16;
// How many records ahead the places of the counting thread's own tables that
// a record's count reads are fetched (PrefetchCountOfRecord): the record
// itself is in the cache by then.
constexpr size_t kPrefetchCountRecords = 2;

// Fetches a block's records ahead of their count, each line of them once:
// the lines up to kPrefetchRecordBytes past the end of the record being
// counted, up to the end of the records. One comparison for most records,
// whose lines were fetched with those before.
class RecordPrefetcher {
 public:
  explicit RecordPrefetcher(const LogEntryBlock& block)
      : next_(Address(block.counted.data()) & ~uintptr_t{63}),
        end_(Address(block.counted.data() + block.countedWords)) {}

  // Fetches the lines not fetched yet up to kPrefetchRecordBytes past to.
  void FetchPast(const uint64_t* to) {
    const uintptr_t last = std::min(Address(to) + kPrefetchRecordBytes, end_);
    for (; next_ < last; next_ += 64) __builtin_prefetch(reinterpret_cast<const char*>(next_));
  }

 private:
  static uintptr_t Address(const uint64_t* at) { return reinterpret_cast<uintptr_t>(at); }

  uintptr_t next_;  // the first line not fetched
  uintptr_t end_;
};

}  // namespace

namespace {

// Where the count leaves an entry of the block once it is counted: an entry
// of the pool goes back with the block, as ReturnLogEntryToPool would give
// it, without a look at the entry; a released one went back with its record.
inline void LeaveCountedEntry(ThreadStruct& ts, ProcessingThreadState& state, LogEntry* entry,
                              const CountedRecord* record) {
  if (record && (record->flags & CountedRecord::kReleased) != 0) {
    // Nothing of it is read.
  } else if (record && (record->flags & CountedRecord::kFromCollection) == 0 &&
             state.currentBlock) {
    state.currentBlock->finished.push_back(entry);
  } else {
    ReturnLogEntryToPool(ts, entry);
  }
}

// The count of a usual block: every entry has its place among the records
// and is counted. Its own loop walks the lists by pointer and finds each
// record from its place when it is needed, and the entry counted last is
// left in the thread's state, so that few values are kept across the count
// of an entry. Gives the number of entries counted.
uint64_t CountRecordedEntries_E(ThreadStruct& ts, ProcessingThreadState& state,
                                LogEntryBlock& block) {
  LogEntry* const* at = block.accepted.data();
  LogEntry* const* const end = at + block.accepted.size();
  const uint32_t* place = block.countedAt.data();
  const uint64_t* const words = block.counted.data();
  const auto recordOf = [words](uint32_t where) -> const CountedRecord* {
    return where == LogEntryBlock::kNoRecord
               ? nullptr
               : reinterpret_cast<const CountedRecord*>(words + where);
  };
  RecordPrefetcher prefetcher(block);
  // The first records; the rest are fetched as the count goes on.
  if (block.countedWords != 0) prefetcher.FetchPast(words);
  uint64_t counted = 0;
  // A worker's mark that a value repeats the entry before refers to the
  // entry counted before in the block.
  state.countedEntryBefore = nullptr;
  for (; at != end; ++at, ++place) {
    LogEntry* entry = *at;
    const auto left = static_cast<size_t>(end - at);
    // A cache line holds eight entries of the list: the fetch at the first
    // of each reaches every line once (and each line of the places twice).
    if ((reinterpret_cast<uintptr_t>(at) & 63) == 0 && left > kPrefetchListEntries) {
      __builtin_prefetch(at + kPrefetchListEntries);
      __builtin_prefetch(place + kPrefetchListEntries);
    }
    const CountedRecord* record = recordOf(*place);
    if (record) prefetcher.FetchPast(reinterpret_cast<const uint64_t*>(record) + record->words);
    if (left > kPrefetchCountRecords) {
      // Only a record with values not found has slots to fetch.
      const CountedRecord* ahead = recordOf(place[kPrefetchCountRecords]);
      if (ahead && (ahead->missing & ~ahead->sameAsBefore) != 0) {
        PrefetchCountOfRecord(ts, *ahead);
      }
    }
    // The count takes the record (MarkHits_E); it is never left for another
    // entry.
    state.countedRecord = record;
    MarkHits_E(ts, *entry, true,
               record ? static_cast<LogFilterResult>(record->filterResult)
                      : static_cast<LogFilterResult>(entry->filterResult));
    state.countedRecord = nullptr;
    if (ts.errorFlag) break;
    state.countedEntryBefore = entry;
    LeaveCountedEntry(ts, state, entry, record);
    counted++;
    ResetUsedTempString(ts);
  }
  return counted;
}

}  // namespace

void FinishAcceptedLogEntries_E(ThreadStruct& ts, LogEntryBlock& block) {
  GlobalsStruct& globals = *ts.globals;
  const ConfigStruct& config = *ts.config;
  // Without sampling, the accepted-entries file or a scan, every entry is
  // counted (FinishAcceptedLogEntry_E would come to CountLogEntry_E).
  const bool countEach = globals.addToDatabase && !globals.acceptedEntriesFile &&
                         !Sampling(config);
  uint64_t counted = 0;
  const std::vector<LogEntry*>& entries = block.accepted;
  const size_t count = entries.size();
  // Every accepted entry of a block a worker filtered has its place among
  // the records; late entries have none.
  const bool records = block.countedAt.size() == count;
  ProcessingThreadState& state = ProcessingThread(ts);
  const CountedBlock countedBlock;
  if (records && countEach) {
    counted = CountRecordedEntries_E(ts, state, block);
  } else {
    RecordPrefetcher prefetcher(block);
    if (records && block.countedWords != 0) prefetcher.FetchPast(block.counted.data());
    // The block's lists and its records stay where they are while it is
    // counted: taken once, not read again from the block after every call.
    LogEntry* const* entryList = entries.data();
    const uint32_t* recordPlaces = records ? block.countedAt.data() : nullptr;
    const uint64_t* recordWords = block.counted.data();
    for (size_t i = 0; i < count; i++) {
      LogEntry* entry = entryList[i];
      if (i + kPrefetchListEntries < count) {
        __builtin_prefetch(&entryList[i + kPrefetchListEntries]);
        if (records) __builtin_prefetch(&recordPlaces[i + kPrefetchListEntries]);
      }
      const CountedRecord* record = nullptr;
      if (records && recordPlaces[i] != LogEntryBlock::kNoRecord) {
        record = reinterpret_cast<const CountedRecord*>(recordWords + recordPlaces[i]);
      }
      if (record) prefetcher.FetchPast(reinterpret_cast<const uint64_t*>(record) + record->words);
      state.countedRecord = record;
      if (countEach) {
        // Every entry of the block is counted in turn: a worker's mark that a
        // value repeats the entry before refers to entries[i - 1].
        state.countedEntryBefore = i > 0 ? entryList[i - 1] : nullptr;
        MarkHits_E(ts, *entry, true,
                   record ? static_cast<LogFilterResult>(record->filterResult)
                          : static_cast<LogFilterResult>(entry->filterResult));
        state.countedRecord = nullptr;
        if (ts.errorFlag) break;
        LeaveCountedEntry(ts, state, entry, record);
        counted++;
      } else {
        FinishAcceptedLogEntry_E(ts, entry);
        state.countedRecord = nullptr;
        if (ts.errorFlag) break;
      }
      ResetUsedTempString(ts);
    }
  }
  state.countedEntryBefore = nullptr;
  if (counted != 0) {
    globals.logLinesProcessed.fetch_add(counted);
    globals.logEntriesAccepted.fetch_add(counted);
  }
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void CountLogEntry_E(ThreadStruct& ts, LogEntry* entry, bool giveBack) {
  CountEntry_E(ts, entry, giveBack);
}
