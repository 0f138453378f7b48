// ProcessingThreadState: what log processing keeps per thread, held by the
// thread context (ThreadStruct::processingThread) and made on the thread's
// first use. Used by the context's own thread only.
#ifndef VENDRIX_PROCESSING_PROCESSING_THREAD_STATE_H_
#define VENDRIX_PROCESSING_PROCESSING_THREAD_STATE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logformat/log_entry.h"
#include "processing/worker_hour_note.h"
#include "runtime/sstring.h"
#include "runtime/thread_struct.h"

class DBId;
class HitAccumulator;
struct ChainSlots;
struct CountedRecord;
struct PublishedChains;
struct LogEntryBlock;
struct WorkerDerivedValues;

struct ProcessingThreadState {
  // Progress display: when this thread last reported progress (seconds since
  // 1970), 0 before its first report; the throttle measures from it.
  int64_t lastThrottleTime = 0;
  // Hit marking: one key per cross-reference group, made on the thread's
  // first count and reused for every entry.
  std::vector<std::shared_ptr<DBId>> temporaryDBIds;
  // Counting once per distinct key (hit_accumulator.h); made on first count.
  std::shared_ptr<HitAccumulator> hitAccumulator;
  // The counting thread of the pipeline: a flush hands the accumulator to
  // the flushing threads, which own the hit buffers of the count, and its
  // full buffers of raw session records go to the session writer.
  bool hitSumsFlushedElsewhere = false;
  // The block of the multi-threaded read this thread is filtering or
  // counting (processing/pipeline.h); null outside one.
  LogEntryBlock* currentBlock = nullptr;
  // A worker working on a line the reader did not read: the log file the
  // line was read from, which the log file name field reads when it is made
  // (null: the file being read now).
  const sstring* lineFileName = nullptr;
  // A worker: the counting thread's memo it looks the values of the block's
  // accepted entries up in (null: none published) and the tables of it taken
  // for the block, each on its first use there (countedSlotsTaken; both held
  // for one block, so that a memo or a table the counting thread has gone on
  // from is freed), and per table the value found last (its text stays in
  // the memo) with its hash, which answers a repeat without a hash or a
  // look-up.
  std::shared_ptr<const PublishedChains> countedChains;
  std::vector<std::shared_ptr<const ChainSlots>> countedSlots;
  std::vector<char> countedSlotsTaken;
  struct FoundChain {
    const char* text = nullptr;
    size_t length = 0;
    uint64_t hash = 0;
    uint32_t chain = 0xFFFFFFFFu;  // none found yet
    bool usable = false;
  };
  std::vector<FoundChain> foundChains;
  uint64_t foundGeneration = 0;  // the memo foundChains point into
  // A worker: the counted values of the accepted entry it makes the record
  // of, and of the one before (with the chains found for it and its missing
  // bits), which it compares the values it does not find with; scratch
  // kept from entry to entry. valuesBefore holds the values of
  // beforeBlock->accepted[beforeIndex] looked up in the memo of
  // beforeGeneration (beforeBlock null: none), and whether that entry went
  // back to the pool with its values kept in the block (beforeReleased).
  std::vector<LogEntry::CountedValue> values;
  std::vector<LogEntry::CountedValue> valuesBefore;
  std::vector<uint32_t> chainsFound;
  // The database fields values, valuesBefore, chainsFound, walkAt and
  // walkWords are sized for.
  size_t recordFields = 0;
  // A worker: where the kept values of an entry that stays with its block
  // are written (as KeptValue, pipeline.h), scratch.
  std::vector<uint64_t> keptScratch;
  // A worker: the walks it prepares of the values of the record it makes
  // (walkAt[f]: where field f's walk begins in preparedWalks, walkWords[f]
  // its words, none for 0), a copy of the value it walks ending in a NUL,
  // and the fields whose walks have no levels of their own (a bit each;
  // found on their first walk).
  std::vector<uint64_t> preparedWalks;
  std::vector<uint32_t> walkAt;
  std::vector<uint32_t> walkWords;
  std::string walkedValue;
  uint64_t unpreparedFields = 0;
  const void* unpreparedOf = nullptr;  // the DatabaseInfo unpreparedFields is of
  // A worker: the values (by hash and field) it prepared walks of under the
  // memo of preparedGeneration, one a place. The count walks a value once:
  // when it comes again it is in the count's memo, and its walk is not made
  // again.
  static constexpr size_t kPreparedKeys = 256;
  std::array<uint64_t, kPreparedKeys> preparedKeys{};
  // The same for the values of fields without walks of their own, whose
  // item hashes it prepared: a value handed over again is in the count's
  // memo, and its item hash is not read.
  std::array<uint64_t, kPreparedKeys> hashedKeys{};
  uint64_t preparedGeneration = 0;
  uint64_t missingBefore = 0;
  uint64_t beforeGeneration = 0;
  const LogEntryBlock* beforeBlock = nullptr;
  size_t beforeIndex = 0;
  bool beforeReleased = false;
  // A worker: the values and chains of the derived database fields by the
  // value each derives from, which spare it the making of those fields on
  // a line whose source value it has met (pipeline.cc).
  std::shared_ptr<WorkerDerivedValues> derivedValues;
  // The counting thread: the record of the entry about to be counted, which
  // the count takes (null: none), and the accepted entry of the block
  // counted just before it (null: none, or not every entry is counted).
  const CountedRecord* countedRecord = nullptr;
  const void* countedEntryBefore = nullptr;
  // A worker: the hour of the last date/time it converted in full, which
  // gives the seconds of the lines of that hour (QueueLogEntryForDatabase).
  WorkerHourNote hourNote;
};

inline ProcessingThreadState& ProcessingThread(ThreadStruct& ts) {
  return ts.processingThread.Get();
}

#endif  // VENDRIX_PROCESSING_PROCESSING_THREAD_STATE_H_
