// The machinery a log read shares between threads: the pool of reusable log
// entries, which every read uses, and the multi-threaded read
// (GlobalsStruct::multithreadedLogReading), its workers, the progress thread,
// the hand-over of a worker's error and the orderly stop.
//
// The multi-threaded read moves lines in blocks: the reader cuts lines into a
// block (one queue operation per block); each of the log_parsing_threads
// workers takes a whole block, gives each line the reader did not read its
// text and, where entries come back once filtered, an entry from the pool
// (LogReadPipeline::workersTakeEntries), and runs the parsing pass, the log
// filters and the host-name step over its lines; one counting thread
// takes the filtered blocks strictly in the order the reader made them and
// finishes their accepted entries (sampling, the accepted-entries file, the
// count). Entries are thus counted in log order, so item numbers, items and
// hierarchies are those of the single-threaded read. A block's entries go back
// to the pool together once it is counted. With several flushing threads a
// summing thread takes the counting thread's records of the entries it
// counted (their chains, visitor, bytes) in the same order and adds them to
// the sums of the groups, which it hands to the flushing threads.
//
// An entry held for its host name leaves its block; when its look-up ends it
// joins the counting thread's list of late entries, which are finished
// between two blocks.
//
// The state lives in GlobalsStruct::logPipeline for the length of one read;
// the pool owns every entry it ever made (allEntries), and the read owns the
// collected entries that filters accepted until they are done
// (collectedInFlight), so entries still in flight when a read fails are freed
// with it.
//
// Entries assembled from several lines: when a filter list of the profile
// holds collecting statements, the workers filter whole blocks in block
// order: a worker waits until every earlier block is filtered. The store of
// collected entries thus sees the lines of each key exactly as a single
// reader would; entries that leave the collection are counted at the place of
// the line that released them.
#ifndef VENDRIX_PROCESSING_PIPELINE_H_
#define VENDRIX_PROCESSING_PIPELINE_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/database_thread_state.h"
#include "database/itemnums.h"
#include "database/superitems.h"
#include "logformat/log_entry.h"
#include "processing/dns_lookups.h"
#include "runtime/pithreads.h"
#include "runtime/sstring.h"
#include "runtime/unset_allocator.h"

class HitAccumulator;
struct PublishedChains;
struct GlobalsStruct;
struct ThreadStruct;

// A place where a pipeline thread waits for what another hands it, under a
// mutex the caller holds; sleepers sleep on a WakeWord, so that a hand-off
// never waits for the threads it wakes. A sleep and its wake-up cost both
// threads a system call and a trip through the scheduler (dear on a virtual
// machine), and
// most hand-offs of a read come within microseconds: so a waiter first polls
// for a short, bounded while (kHandOffPollMicroseconds) before it sleeps, and
// a thread that hands something on wakes a waiter only when one sleeps.
//
// No wake-up is lost: a waiter tests its condition and counts itself
// sleeping under the mutex, and a change that may end a wait is made under
// the same mutex, where Changed tells whether to wake. Every waiter tests its
// condition again after a poll or a sleep.
class HandOffPoint {
 public:
  using Clock = std::chrono::steady_clock;

  // The caller holds the mutex and has just made a change that may end a
  // wait; whether a waiter sleeps, which the caller then wakes (Wake...) once
  // it has let the mutex go.
  [[nodiscard]] bool Changed() {
    changes_.fetch_add(1, std::memory_order_release);
    return sleepers_ != 0;
  }
  void WakeOne() { ready_.WakeOne(); }
  void WakeUpTo(size_t count) {
    ready_.WakeUpTo(static_cast<uint32_t>(std::min<size_t>(count, UINT32_MAX)));
  }
  void WakeAll() { ready_.WakeAll(); }

  // Waits until done() is true (tested with the mutex, held by hold).
  template <typename Done>
  void Wait(std::unique_lock<std::mutex>& hold, Done done) {
    Clock::time_point pollUntil{};
    while (!done()) {
      if (Poll(hold, pollUntil)) continue;
      Sleep(hold);
    }
  }
  // Waits until done() is true or deadline passes; false in the second case.
  template <typename Done>
  bool WaitUntil(std::unique_lock<std::mutex>& hold, Done done, Clock::time_point deadline) {
    Clock::time_point pollUntil{};
    while (!done()) {
      if (Poll(hold, pollUntil)) continue;
      if (!SleepUntil(hold, deadline)) return done();
    }
    return true;
  }

  // Lets the mutex go and polls for a change (Changed) until pollUntil,
  // which the first poll of a wait sets (a zero time point); holds the mutex
  // again on return. Whether something changed by then; false at once once
  // the poll time of the wait is spent, where polling is off (few cores),
  // and for most waits while polls here keep finding nothing.
  bool Poll(std::unique_lock<std::mutex>& hold, Clock::time_point& pollUntil);
  // Sleeps until woken (or spuriously); mutex held on both sides. The word
  // is read under the mutex: a wake-up after it ends the sleep at once.
  void Sleep(std::unique_lock<std::mutex>& hold) {
    (void)SleepUntil(hold, Clock::time_point::max());
  }
  // Threads asleep here (counted from the look at the word to the mutex
  // taken again after the sleep); the mutex held.
  size_t Sleepers() const { return sleepers_; }
  // As Sleep, with a deadline; false once it has passed.
  bool SleepUntil(std::unique_lock<std::mutex>& hold, Clock::time_point deadline) {
    const uint32_t seen = ready_.Value();
    sleepers_++;
    hold.unlock();
    ready_.SleepWhile(seen, deadline);
    hold.lock();
    sleepers_--;
    return deadline == Clock::time_point::max() || Clock::now() < deadline;
  }

 private:
  // Polls that found no change in a row, and waits that did not poll since
  // (Poll).
  static constexpr unsigned kMissedPollsBeforeSkipping = 4;
  static constexpr unsigned kPollOneWaitIn = 8;

  WakeWord ready_;
  std::atomic<uint64_t> changes_{0};  // bumped by every Changed
  size_t sleepers_ = 0;               // the mutex
  unsigned missedPolls_ = 0;          // the mutex
  unsigned skippedPolls_ = 0;         // the mutex
};

// The longest a waiter polls before it sleeps (HandOffPoint::Poll).
inline constexpr int kHandOffPollMicroseconds = 40;

// Wakes every waiter of handOff (on mutex) so that it tests its condition
// again: after a change of a condition that is not made under the mutex
// (a stop, say). Taking the mutex orders that change before the waiter's next
// test, so no wake-up is lost.
inline void WakeEveryWaiter(std::mutex& mutex, HandOffPoint& handOff) {
  {
    std::lock_guard<std::mutex> hold(mutex);
    (void)handOff.Changed();
  }
  handOff.WakeAll();
}

// One queue of pointers, first in first out, with its own mutex. No
// function holds two queue mutexes at once. A thread that finds the queue
// empty polls for the next item while fewer than kMaxPollers others do;
// the others sleep. Sleepers are woken only for the items beyond those the
// polling threads, the threads woken before and, where the takers say they
// come back (SetTakersComeBack), the takers busy with an item will take.
// The threads at work then take the next items as they finish, and the
// pushing thread seldom makes a system call. When it does, it wakes every
// sleeper its items call for in that one call: waking them one after the
// other, each by the one woken before once it has run, would leave items
// waiting a wake-up's latency (long on a busy virtual machine) per thread,
// and with them the in-order count behind them.
//
// No wake-up is lost: a woken thread (waking_) tests the queue before it
// may sleep again, every sleeper that comes back counts one wake-up as
// spent, and every item is either taken or counted against a thread that
// will come back for it: one polling, one woken, or (with takers that come
// back) one busy with an item, which comes back without waiting for
// anything but its own work.
template <typename T>
class PointerQueue {
 public:
  // Set before the first Take: whether every taker calls Take again, with
  // again true, once it is done with its item, without waiting for any
  // other thread in between.
  void SetTakersComeBack(bool comeBack) {
    std::lock_guard<std::mutex> hold(mutex_);
    takersComeBack_ = comeBack;
  }
  void Push(T* item) {
    size_t wake;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      items_.push_back(item);
      wake = handOff_.Changed() ? WakeFor(items_.size()) : 0;
    }
    if (wake != 0) handOff_.WakeUpTo(wake);
  }
  // The front item; blocks while the queue is empty. Null as soon as
  // giveUp() is true (tested under the queue's mutex; WakeAll must follow a
  // change that makes it true). again: the caller is done with the item its
  // last call returned.
  template <typename GiveUp>
  T* Take(GiveUp giveUp, bool again = false) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (again && busy_ != 0) busy_--;
    HandOffPoint::Clock::time_point pollUntil{};
    while (true) {
      if (giveUp()) return nullptr;
      if (!items_.empty()) {
        T* item = items_.front();
        items_.pop_front();
        busy_++;
        // Items left that the threads at work will not take (takers busy
        // before came back for fewer than were pushed for them, say).
        const size_t wake = WakeFor(items_.size());
        hold.unlock();
        if (wake != 0) handOff_.WakeUpTo(wake);
        return item;
      }
      if (pollers_ < kMaxPollers) {
        pollers_++;
        const bool changed = handOff_.Poll(hold, pollUntil);
        pollers_--;
        if (changed) continue;
      }
      handOff_.Sleep(hold);
      if (waking_ != 0) waking_--;
    }
  }
  // Wakes every waiter so that it tests its give-up condition again.
  void WakeAll() { WakeEveryWaiter(mutex_, handOff_); }

 private:
  // The sleepers to wake for the queue's items beyond those the threads
  // that will take them already take; counts them woken. mutex_ held.
  size_t WakeFor(size_t items) {
    const size_t takers = pollers_ + waking_ + (takersComeBack_ ? busy_ : 0);
    const size_t sleepers = handOff_.Sleepers();
    if (sleepers <= waking_ || items <= takers) return 0;
    const size_t wake = std::min(items - takers, sleepers - waking_);
    waking_ += wake;
    return wake;
  }

  std::mutex mutex_;
  HandOffPoint handOff_;  // mutex_
  std::deque<T*> items_;  // mutex_
  static constexpr size_t kMaxPollers = 2;
  size_t pollers_ = 0;           // mutex_: waiters polling
  size_t waking_ = 0;            // mutex_: sleepers woken that have not come back yet
  size_t busy_ = 0;              // mutex_: takers with an item, not back yet
  bool takersComeBack_ = false;  // mutex_
};

// A value of a CountedRecord (below) that the worker did not find: its hash
// and length, the item hash of its bytes for a walk that numbers it (none
// for a value the worker handed over before under the same memo, which the
// count has numbered by then), then its text and a NUL (padded to whole
// words), then, for a field whose walk has levels of its own, the walk the
// worker made of it (walkWords words).
struct CountedText {
  uint64_t hash;
  uint32_t length;
  uint32_t field;
  PreparedItemHash item;
  uint32_t walkWords;
  uint32_t unused;

  static size_t Words(size_t length) { return 4 + (length + 1 + 7) / 8; }
  const char* Text() const { return reinterpret_cast<const char*>(this + 1); }
  // The prepared walk of the value; null without one.
  const PreparedWalk* Walk() const {
    return walkWords == 0 ? nullptr
                          : reinterpret_cast<const PreparedWalk*>(
                                reinterpret_cast<const uint64_t*>(this) + Words(length));
  }
  const CountedText* Next() const {
    return reinterpret_cast<const CountedText*>(reinterpret_cast<const uint64_t*>(this) +
                                                Words(length) + walkWords);
  }
};
static_assert(sizeof(CountedText) == 4 * sizeof(uint64_t));

// What the count reads of one accepted entry of a block, made by the worker
// that filtered it (QueueLogEntryForDatabase). A block's records lie one
// after the other in its stream of 8-byte words (LogEntryBlock::counted),
// each written once, so that the counting thread reads a few lines in order
// instead of following pointers into entries that another core wrote; it
// reads nothing of the entry itself unless something here does not apply.
//
// The header is followed, with kChains (the values looked up in the
// counting thread's memo of generation), by the chain found for each field
// (uint32_t: ChainTable::kNone for a value not found, kChainSameAsBefore
// for one not found that repeats the value of the accepted entry before),
// then by a CountedText for each value not found and not so marked, in field
// order, each followed by a copy of its text and a NUL. Without kChains it is
// followed by the LogEntry::CountedValue of every field, which point into
// the entry (nothing, with kReleased below: the kept values serve).
//
// With kReleased the worker gave the entry back to the pool once it had made
// the block's records (the count must not look at it): the block's stream of
// kept values (LogEntryBlock::kept, from word kept on) then holds a copy of
// every value, for the count's rarer roads (a memo gone on from, a value
// read by its text).
struct CountedRecord {
  static constexpr uint8_t kChains = 1;
  static constexpr uint8_t kAbovePage = 2;       // the page was looked up above the page
  static constexpr uint8_t kFromCollection = 4;  // the entry is a collected one
  static constexpr uint8_t kReleased = 8;        // the entry is back in the pool
  static constexpr uint8_t kChangesKnown = 16;   // changed is set (below)

  uint64_t generation;    // with kChains: the memo's (PublishedChains::generation)
  uint64_t missing;       // with kChains: a bit for each field whose value was not found
  uint64_t unusable;      // with kChains: a bit for each found chain that cannot make a key
  uint64_t sameAsBefore;  // with kChains: the bits of missing marked kChainSameAsBefore
  // With kChangesKnown (the record of the accepted entry before in the block
  // has chains of the same memo): a bit for each field found in both records
  // whose chains differ.
  uint64_t changed;
  uint64_t bytes;   // the entry's byte count
  int64_t seconds;  // its date/time in seconds, when the session records read it; else 0
  uint32_t words;   // the record's length in words, the header's included
  uint16_t fields;  // chains or values
  uint8_t flags;
  int32_t filterResult;
  uint32_t kept;  // with kReleased: where its kept values begin in the block's stream

  static constexpr size_t kHeaderWords = 9;
  static size_t ChainWords(size_t fields) { return (fields + 1) / 2; }

  const uint32_t* Chains() const {
    return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint64_t*>(this) +
                                             kHeaderWords);
  }
  const LogEntry::CountedValue* Values() const {
    return reinterpret_cast<const LogEntry::CountedValue*>(
        reinterpret_cast<const uint64_t*>(this) + kHeaderWords);
  }
  // With kChains: the first CountedText (past the last when there is none).
  const CountedText* FirstText() const {
    return reinterpret_cast<const CountedText*>(reinterpret_cast<const uint64_t*>(this) +
                                                kHeaderWords + ChainWords(fields));
  }
};
static_assert(sizeof(CountedRecord) == CountedRecord::kHeaderWords * sizeof(uint64_t));

// A value of a released entry in the block's stream of kept values: the
// values of one entry, one KeptValue per field, then the texts not kept
// before in the block, each ended by a NUL and padded to whole words.
// memoText: the value's text in the counting thread's memo, which the block
// holds (LogEntryBlock::keptMemo), so that it is not copied; null for a text
// in the stream, whose word is at (its own, or one kept before with the same
// bytes).
struct KeptValue {
  const char* memoText;
  uint32_t at;
  uint32_t length;

  static constexpr size_t kWords = 2;
};
static_assert(sizeof(KeptValue) == KeptValue::kWords * sizeof(uint64_t));

// A block's stream of words: every word of a record or a kept value is
// written before it is read (a block's stream keeps what its last use wrote
// anyway), so a growth copies the words in use and no more
// (LogEntryBlock::Grow).
using WordStream = std::vector<uint64_t, UnsetAllocator<uint64_t>>;

// A piece of the log as the reader read it, which the blocks of the lines
// the reader did not read point into instead of holding copies of them. The
// reader reads into one chunk at a time; a chunk is read into again only once
// the reader has gone on from it and every block with lines in it is back.
// holders counts the reader (while it reads into the chunk) and those blocks.
// Only the reader reads or changes a chunk's holders.
struct LogTextChunk {
  std::unique_ptr<char[]> data;
  size_t capacity = 0;
  size_t holders = 0;
};

// Consecutive lines of the log on their way through the multi-threaded read.
//
// The reader sets the text of a line's entry itself only for lines it reads
// (format header and comment candidates); the text of every other line is a
// span of bytes in one of the reader's chunks, which the worker's entry reads
// where it is (or copies, for an entry that may leave the block).
struct LogEntryBlock {
  // The text of lines[i]: [start, start + length), ended by a NUL, or, with
  // length kTextSet, already in the entry. facts: what the reader knows of
  // the text (LogEntry::kLine...), which the worker's split then need not
  // find out.
  struct LineText {
    const char* start;
    size_t length;
    uint8_t facts;
  };
  static constexpr size_t kTextSet = static_cast<size_t>(-1);

  uint64_t sequence = 0;  // the reader's block number, from 0
  // The entries of its lines, in log order. A line the reader handed on
  // without one (null: see LogReadPipeline::workersTakeEntries) gets its
  // entry from the worker that filters the block; linesWithoutEntry counts
  // them.
  std::vector<LogEntry*> lines;
  size_t linesWithoutEntry = 0;
  std::vector<LineText> texts;  // the text of each line, as above
  // The chunks the texts of the lines the reader did not read lie in, in log
  // order, each counted once among its holders. The reader's alone: it lets
  // go of them once the block is back (Clear leaves them).
  std::vector<LogTextChunk*> chunks;
  // The log file each line whose text is in a chunk was read from, when a log
  // field reads it: fileNames[j] holds from line fileNames[j].first on.
  std::vector<std::pair<size_t, sstring>> fileNames;
  uint64_t fileNameSerial = 0;      // the reader's serial of fileNames.back()
  std::vector<LogEntry*> accepted;  // entries that passed the filters, in log order
  std::vector<LogEntry*> finished;  // entries done with, back to the pool with the block
  // The CountedRecord of each accepted entry: where in counted it begins
  // (kNoRecord: none), and the records, countedWords words of counted. The
  // stream keeps its room from one use of the block to the next.
  static constexpr uint32_t kNoRecord = 0xFFFFFFFFu;
  std::vector<uint32_t> countedAt;
  WordStream counted;
  size_t countedWords = 0;
  // The values of the released entries (KeptValue), keptWords words of kept;
  // the worker's note of each field's text it copied into the stream last
  // (valid while keptWords is not 0; a length of kNoKept: none yet), and the
  // counting thread's scratch for the values of one of them.
  //
  // A value that is a text of the counting thread's memo is kept as that
  // text: memo texts never move or change while the memo lives, and the
  // block holds the memo its kept values point into (keptMemo) until it is
  // counted.
  struct LastKept {
    KeptValue value;
    uint64_t hash;
  };
  static constexpr uint32_t kNoKept = 0xFFFFFFFFu;
  WordStream kept;
  size_t keptWords = 0;
  std::vector<LastKept> lastKept;
  std::shared_ptr<const PublishedChains> keptMemo;
  std::vector<LogEntry::CountedValue> keptValues;

  // The record of accepted[i], or null.
  const CountedRecord* RecordOf(size_t i) const {
    if (i >= countedAt.size() || countedAt[i] == kNoRecord) return nullptr;
    return reinterpret_cast<const CountedRecord*>(counted.data() + countedAt[i]);
  }
  // Room for words more words at the end of the stream (which may move).
  uint64_t* AppendCounted(size_t words) { return Append(counted, countedWords, words); }
  uint64_t* AppendKept(size_t words) { return Append(kept, keptWords, words); }
  // The counting thread: every value of the released entry of record, as
  // LogEntry::CountedValue without its hash (0; valid until the next call).
  const LogEntry::CountedValue* KeptValuesOf(const CountedRecord& record);

  void Clear() {
    lines.clear();
    linesWithoutEntry = 0;
    texts.clear();
    fileNames.clear();
    accepted.clear();
    finished.clear();
    countedAt.clear();
    countedWords = 0;
    keptWords = 0;
    keptMemo.reset();
  }

 private:
  // Inlined for the room that is there (nearly every call), the growth out
  // of line.
  [[gnu::always_inline]] static uint64_t* Append(WordStream& stream, size_t& used, size_t words) {
    if (used + words > stream.size()) Grow(stream, used, used + words);
    uint64_t* at = stream.data() + used;
    used += words;
    return at;
  }
  // Room for words words at least, of which the first used are copied.
  [[gnu::noinline]] static void Grow(WordStream& stream, size_t used, size_t words) {
    WordStream grown;
    grown.reserve(std::max(words, std::max<size_t>(2 * stream.size(), 1024)));
    grown.resize(grown.capacity());
    if (used != 0) std::memcpy(grown.data(), stream.data(), used * sizeof(uint64_t));
    stream.swap(grown);
  }
};

// The free entries of a read and, on the multi-threaded read, its spare
// blocks. Only the reader waits for entries or for room for a block, one
// wait at a time (workers that take entries take what there is); a worker
// gives the entries of a block it filtered back once it has made their
// records (those the count still reads stay with the block), and the
// counting thread gives each counted block back with the entries it held, in
// one step.
//
// Blocks stay whole: while a block the reader handed on (NoteBlockOut) is
// still out, the reader waits for a whole block's worth of entries, since
// that block brings its entries back. Once no block is out, the entries
// missing are held elsewhere (for host names) and come back one by one, so
// it takes what there is. Blocks that wait to be counted hold their lines'
// texts and records: at most maxBlocksOut are out (SetMaxBlocksOut), which
// bounds their memory once the entries come back before them. The reader polls for a while before it sleeps
// (HandOffPoint); a give-back wakes a sleeping reader only once what it
// waits for is there: one wake-up per block at most, none while the reader
// is busy or polling.
class LogEntryPool {
 public:
  void GiveBack(LogEntry* entry);
  // Gives every entry of entries back; empties entries.
  void GiveBack(std::vector<LogEntry*>& entries);
  // Takes back a block the reader handed on, with the entries in its
  // finished list; the block is cleared for its next use.
  void GiveBackBlock(LogEntryBlock& block);
  // The reader hands a block on; its entries come back with it. Only the
  // reader counts blocks out, so this takes no lock.
  void NoteBlockOut() { blocksOut_.fetch_add(1); }
  // Set before the read starts.
  void SetMaxBlocksOut(size_t blocks) { maxBlocksOut_ = std::max<size_t>(blocks, 1); }
  // The reader takes up to want entries into out: it waits for want of them
  // while fewer than maxBlocksOut blocks are out, or for any while no block
  // is out. It takes every spare block into spares
  // with them, in the same step. False (nothing taken) when giveUp() is true
  // (tested under the pool's mutex; WakeAll must follow a change that makes
  // it true), or when nothing came back for idleSeconds and the pool is
  // empty.
  template <typename GiveUp>
  bool TakeBatch(size_t want, std::vector<LogEntry*>& out, std::vector<LogEntryBlock*>& spares,
                 GiveUp giveUp, int idleSeconds) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!WaitUntilReady(want, Wait::kBatch, giveUp, idleSeconds, hold) &&
        (giveUp() || items_.empty())) {
      return false;
    }
    const size_t n = std::min(want, items_.size());
    out.insert(out.end(), items_.end() - static_cast<std::ptrdiff_t>(n), items_.end());
    items_.resize(items_.size() - n);
    spares.insert(spares.end(), spareBlocks_.begin(), spareBlocks_.end());
    spareBlocks_.clear();
    return true;
  }
  // The reader, about to open a block whose lines take no entries from it:
  // waits while maxBlocksOut blocks are out, and takes every spare block into
  // spares. A reader that has to sleep is woken once a quarter of the most
  // blocks out are back, not by each one: one wake-up for several blocks.
  // False as TakeBatch.
  template <typename GiveUp>
  bool TakeBlockRoom(std::vector<LogEntryBlock*>& spares, GiveUp giveUp, int idleSeconds) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (!WaitUntilReady(1, Wait::kRoom, giveUp, idleSeconds, hold)) return false;
    spares.insert(spares.end(), spareBlocks_.begin(), spareBlocks_.end());
    spareBlocks_.clear();
    return true;
  }
  // A worker takes up to want free entries into out without waiting (the
  // caller makes any missing ones and reports them with NoteMade).
  void TakeUpTo(size_t want, std::vector<LogEntry*>& out);
  // Entries made beyond the pool's first fill, which the drain waits for too.
  void NoteMade(size_t count);
  // A free entry, or null; never blocks.
  LogEntry* TryTake();
  // Blocks until the pool holds count entries (and those NoteMade added)
  // and every block is back, giveUp() is true or nothing came back for
  // idleSeconds; true when the count was reached.
  template <typename GiveUp>
  bool WaitForSize(size_t count, GiveUp giveUp, int idleSeconds) {
    std::unique_lock<std::mutex> hold(mutex_);
    return WaitUntilReady(count, Wait::kAllBack, giveUp, idleSeconds, hold);
  }
  // Wakes the waiting reader so that it tests its give-up condition again.
  void WakeAll();

 private:
  // What the reader waits for: count entries for a block (or any while no
  // block is out), count entries and every block back (the drain), or room
  // for one more block out.
  enum class Wait : uint8_t { kBatch, kAllBack, kRoom };
  // Whether the reader's wait is over. mutex_ held.
  bool Ready(size_t count, Wait wait) const {
    const size_t out = blocksOut_.load(std::memory_order_relaxed);
    if (wait == Wait::kAllBack) return items_.size() >= count + made_ && out == 0;
    if (wait == Wait::kRoom) return out < maxBlocksOut_;
    return (items_.size() >= count && out < maxBlocksOut_) || (out == 0 && !items_.empty());
  }
  // After a change under mutex_: whether the waiting reader can go on now.
  // The first give-back that makes it so wakes it, no later one; a reader
  // waiting for room sleeps on until a quarter of the most blocks out are
  // back. It then refills the pipeline while the count still has three
  // quarters of them to get through: woken with half of them left, it left
  // the count time for fewer than it takes the first new block to reach it
  // (the reader's wake-up, a worker's wake-up and the block's filtering).
  bool WakeDue() {
    if (wanted_ == 0 || !Ready(wanted_, wait_)) return false;
    if (wait_ == Wait::kRoom &&
        blocksOut_.load(std::memory_order_relaxed) > maxBlocksOut_ - maxBlocksOut_ / 4) {
      return false;
    }
    wanted_ = 0;
    return true;
  }
  // Makes a give-back (change, under mutex_) and wakes the reader if it can
  // go on now.
  template <typename Change>
  void GiveBackWith(Change change) {
    bool wake;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      change();
      giveBacks_++;
      wake = handOff_.Changed() && WakeDue();
    }
    if (wake) handOff_.WakeOne();
  }
  template <typename GiveUp>
  bool WaitUntilReady(size_t count, Wait wait, GiveUp& giveUp, int idleSeconds,
                      std::unique_lock<std::mutex>& hold) {
    // Idle: no give-back between two deadlines. The deadline moves only when
    // it passes, so give-backs that do not end the wait need not wake it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(idleSeconds);
    uint64_t seenGiveBacks = giveBacks_;
    HandOffPoint::Clock::time_point pollUntil{};
    while (true) {
      if (giveUp()) return false;
      if (Ready(count, wait)) return true;
      if (handOff_.Poll(hold, pollUntil)) continue;
      // Only a sleeping reader says what it waits for: a polling one sees
      // every give-back.
      wanted_ = std::max<size_t>(count, 1);
      wait_ = wait;
      const bool timedOut = !handOff_.SleepUntil(hold, deadline);
      wanted_ = 0;
      if (timedOut && !Ready(count, wait)) {
        if (giveBacks_ == seenGiveBacks) return false;
        seenGiveBacks = giveBacks_;
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(idleSeconds);
      }
    }
  }

  std::mutex mutex_;
  HandOffPoint handOff_;                     // mutex_: the reader waits here
  std::vector<LogEntry*> items_;             // mutex_
  std::vector<LogEntryBlock*> spareBlocks_;  // mutex_
  // Changed by the reader without the lock, and under it by the counting
  // thread, which gives back only blocks the reader counted out before.
  std::atomic<size_t> blocksOut_{0};
  size_t maxBlocksOut_ = std::numeric_limits<size_t>::max();
  uint64_t giveBacks_ = 0;  // mutex_
  size_t made_ = 0;         // mutex_: entries NoteMade added
  // What the sleeping reader waits for (0: it does not sleep).
  size_t wanted_ = 0;         // mutex_
  Wait wait_ = Wait::kBatch;  // mutex_
};

// Full session buffers the counting thread may hand over before it waits
// for the flushing thread to write them, and those that wake a sleeping
// session writer (one wake-up, a system call on the counting thread, for
// several buffers).
inline constexpr size_t kMaxSessionBatches = 64;
inline constexpr size_t kSessionBatchesPerWake = 8;
static_assert(kSessionBatchesPerWake < kMaxSessionBatches);

// What the counting thread found of one entry it counts, for the summing
// thread to add to the sums of the groups (the chains of its fields are
// beside it, in CountRecordBatch::chains).
struct CountRecord {
  uint64_t unusable;  // a bit for each field whose chain cannot make a key
  uint64_t bytes;
  uint32_t visitor;    // the visitor number
  uint32_t pageViews;  // 1 for a page view, else 0
};

// Records per batch (see kMaxCountRecordBatches).
inline constexpr size_t kCountRecordsPerBatch = 2048;

// Consecutive counted entries on their way from the counting thread to the
// summing thread, in log order. All of one accumulator (source), whose chain
// numbers they hold and whose chain stores their sums read; the batch keeps
// it alive until it is summed.
struct CountRecordBatch {
  std::shared_ptr<const HitAccumulator> source;
  size_t fields = 0;  // chains per record
  size_t count = 0;   // the records added
  // Record r: records[r], its chains [r * fields, (r + 1) * fields). Room for
  // a full batch is made unset when the batch is opened; a record and its
  // chains are written there as it is added, so only the first count records
  // are ever read.
  std::vector<uint32_t, UnsetAllocator<uint32_t>> chains;
  std::vector<CountRecord, UnsetAllocator<CountRecord>> records;
  // The count ends after the batch (or the reader asked for a flush): its
  // sums go to the flushing threads.
  bool handOver = false;

  void Clear() {
    source.reset();
    count = 0;
    chains.clear();
    records.clear();
    handOver = false;
  }

  // Room for kCountRecordsPerBatch records of fields chains each.
  void Open(size_t chainsPerRecord) {
    fields = chainsPerRecord;
    chains.resize(kCountRecordsPerBatch * fields);
    records.resize(kCountRecordsPerBatch);
  }

  // Adds a record and its fields chains; true once the batch is full. The
  // batch has room: it holds fewer than kCountRecordsPerBatch records, as a
  // full batch is handed on (or, by a stopped read, emptied) before the next
  // record.
  bool Add(const uint32_t* recordChains, const CountRecord& record) {
    std::memcpy(chains.data() + count * fields, recordChains, fields * sizeof(uint32_t));
    records.data()[count] = record;
    return ++count == kCountRecordsPerBatch;
  }
};

// The batches that may wait for the summing thread before the counting
// thread waits: about 1 MB in flight for 21 fields (kCountRecordsPerBatch
// records each). The
// summing thread, which keeps up easily, sleeps between its turns: each
// turn costs a wake-up on the counting thread.
inline constexpr size_t kMaxCountRecordBatches = 4;
// Full batches that wake a sleeping summing thread: fewer than the counting
// thread may hand on before it waits, which it then never does for a
// sleeper.
inline constexpr size_t kCountRecordBatchesPerWake = 2;
static_assert(kCountRecordBatchesPerWake < kMaxCountRecordBatches);

// The longest wait, in seconds, for the pipeline to give back an entry; a
// pipeline that makes no progress for this long is an error, not a hang.
inline constexpr int kPipelineIdleSeconds = 60;

struct LogReadPipeline {
  // Every entry made for the read (owned); the queues only point to them.
  std::mutex allEntriesMutex;
  std::vector<std::unique_ptr<LogEntry>> allEntries;  // allEntriesMutex
  // The pool's size: the multi-threaded read makes every entry at the start
  // of the read; the single-threaded reader makes them as it needs them, up
  // to it.
  size_t poolSize = 0;

  LogEntryPool logEntryPool;  // free entries (and the spare blocks)
  // The single-threaded read's free entries: it takes and gives back its
  // entries on one thread, one a line, so they skip the queue and its lock.
  std::vector<LogEntry*> readerSpareEntries;

  // The multi-threaded read. Every block made for the read (owned).
  std::vector<std::unique_ptr<LogEntryBlock>> allBlocks;  // allEntriesMutex
  PointerQueue<LogEntryBlock> freshBlocks;                // cut by the reader, to filter
  // Lines per block: the pool holds enough entries for every worker to have
  // a block to filter while the reader fills one, the counting thread counts
  // one and one more waits (FillLogEntryPool_E).
  size_t blockSize = 1;
  // The reader's own: the block it is filling, free entries it took from
  // the pool for it and spare blocks it took with them.
  LogEntryBlock* openBlock = nullptr;
  std::vector<LogEntry*> readerEntries;
  std::vector<LogEntryBlock*> readerSpareBlocks;
  uint64_t nextBlockSequence = 0;
  // The reader's chunks (owned), those no one holds, and the capacity of the
  // usual ones (a chunk grown for a long line is freed once let go).
  std::vector<std::unique_ptr<LogTextChunk>> allChunks;
  std::vector<LogTextChunk*> spareChunks;
  size_t chunkCapacity = 0;

  // Filtered blocks by number and late entries (held for host names), for
  // the counting thread, which counts the blocks in order.
  std::mutex countMutex;
  // countMutex: the counting thread waits here; a worker wakes it only with
  // the block it waits for, not with one it cannot count yet.
  HandOffPoint countHandOff;
  HandOffPoint drainHandOff;  // countMutex: the reader waits here for a flush
  // Filtered blocks by their place after the next block to count:
  // filteredBlocks[i] is block nextBlockToCount + i once a worker has
  // filtered it, null until then. The window grows at the back as later
  // blocks come and loses its front as the counting thread takes them, so
  // that a block costs no allocation and no search.
  std::deque<LogEntryBlock*> filteredBlocks;  // countMutex
  std::vector<LogEntry*> lateEntries;         // countMutex
  uint64_t nextBlockToCount = 0;              // countMutex
  // The reader asks the counting thread to flush its sums (the end of a
  // drain); flushesDone counts the flushes made on request.
  bool flushRequested = false;  // countMutex
  uint64_t flushesDone = 0;     // countMutex

  // The counting thread's sums on their way to the flushing threads, which
  // own the hit buffers of the count and add the sums to them while the
  // counting thread counts on. The cross-reference groups are shared out
  // among flushingThreads threads, each with the hit buffers of its own
  // groups (KeepHitBuffersOfGroups): every one flushes its groups of each set
  // handed over, in the order they were handed over. At most
  // kMaxSumsInFlight sets are out at once: another waits until every
  // flushing thread has flushed the oldest, which bounds the memory of the
  // sums. A second set lets the threads whose groups weigh less go on with
  // it while the heaviest still flushes the first, instead of every thread
  // (and the count behind them) waiting for the slowest at each set.
  std::mutex flushMutex;
  // Each kind of waiter has its own place, so that a hand-off wakes only the
  // thread it concerns: the flushing threads wait for sums, the session
  // writer for session buffers, and the threads that hand these over for
  // their end (sumsFlushed, a written session buffer).
  HandOffPoint sumsHandOff;     // flushMutex
  HandOffPoint sessionHandOff;  // flushMutex
  HandOffPoint flushedHandOff;  // flushMutex
  size_t flushingThreads = 1;   // set before the workers start
  // A set of sums handed over and not yet flushed by every flushing thread.
  struct SumsInFlight {
    std::shared_ptr<HitAccumulator> sums;
    bool dropped = false;    // the counting thread went on without their memo
    bool memoTaken = false;  // a flushing thread frees the dropped memo
    size_t flushers = 0;     // flushing threads done with the set
  };
  static constexpr size_t kMaxSumsInFlight = 2;
  // Sets sumsFlushed + 1 to sumsHandedOver, oldest first.
  std::deque<SumsInFlight> sumsToFlush;  // flushMutex
  uint64_t sumsHandedOver = 0;           // flushMutex
  uint64_t sumsFlushed = 0;              // flushMutex: sets every flushing thread is done with
  // The keys each group's first sums expand to (KeysOfSums), taken from the
  // first set handed over before any thread flushes it: the flushing
  // threads share the groups out by them (GroupsOfFlushingThreadByWeight)
  // before their first key. Empty until then.
  std::vector<uint64_t> groupWeights;  // flushMutex
  // With several flushing threads the count runs in two stages: the
  // counting thread numbers the items and finds the chains of each entry in
  // log order, and hands the entries' records in batches to the summing
  // thread, which adds them to the sums of the groups and hands those to the
  // flushing threads (summingStage, set before the workers start). Every
  // decision of the summing thread (when a set of sums is handed over)
  // follows from the records alone.
  bool summingStage = false;
  std::mutex recordsMutex;
  HandOffPoint recordsHandOff;  // recordsMutex: the summing thread waits for batches
  HandOffPoint summedHandOff;   // recordsMutex: the counting thread waits for their sums
  std::vector<std::unique_ptr<CountRecordBatch>> allRecordBatches;  // recordsMutex
  std::deque<CountRecordBatch*> recordBatches;                      // recordsMutex: to sum
  std::vector<CountRecordBatch*> spareRecordBatches;                // recordsMutex
  uint64_t recordBatchesHanded = 0;                                 // recordsMutex
  uint64_t recordBatchesSummed = 0;                                 // recordsMutex
  CountRecordBatch* openRecordBatch = nullptr;  // the counting thread's, being filled
  // The counting thread's full buffers of raw session records
  // (raw_sessions.h), which the session writer writes in the order they
  // were filled; at most kMaxSessionBatches wait.
  std::deque<std::vector<SessionBufferElement>> sessionBatches;  // flushMutex
  bool writingSessionBatch = false;                              // flushMutex
  // Buffers the session writer has written and emptied, which keep their
  // room: the counting thread fills them again instead of allocating.
  std::vector<std::vector<SessionBufferElement>> spareSessionBuffers;  // flushMutex

  // The log fields the count reads of every accepted entry, in the order it
  // reads them (the visitor id, each database field, the size): a worker
  // produces their values (the splitting, the derivations, the recognition
  // of agents, referrers and hosts) before it hands an entry on, so that the
  // counting thread only reads finished values. Set by the reader while no
  // entry is in flight: before the workers start and after a drained change
  // of the field layout (PlanCountedFields).
  std::vector<long> countedLogFields;
  // The same as a set (bit n for log field n), when every one is below 64
  // (countedLogFieldsAsBits): an entry whose fields are all made already
  // is read in one go.
  uint64_t countedLogFieldBits = 0;
  bool countedLogFieldsAsBits = false;
  // The entry's date/time in seconds, which the session records read.
  bool countedDateTimeSeconds = false;
  // Whether the count reads nothing of an entry with a record beyond the
  // record and its kept values (no trace, no sampling, the visitor and the
  // session page from counted fields): a worker then gives such entries back
  // to the pool with its block (CountedRecord::kReleased). Set with
  // countedDBLogFields.
  bool releaseCountedEntries = false;
  // Whether the workers make the walks and item hashes of the values they
  // hand over unfound (CountedText): with fewer workers they bound the
  // read, and the count has time for that work. Set before the workers
  // start.
  bool prepareWalks = false;
  // Whether the reader hands its quick lines on without entries: each worker
  // takes the entries of the block it filters from the pool (and makes any
  // the pool lacks), so that the pool bounds the lines being filtered, not
  // the reader, which may run ahead by up to maxBlocksOut blocks of texts.
  // Only where entries go back once filtered (releaseCountedEntries) and no
  // entry waits for its host name. Set with releaseCountedEntries.
  bool workersTakeEntries = false;
  // Per database field, the log field whose value the count reads: the
  // workers make each entry's counted values (its CountedRecord) from
  // these. Empty when some database field has no log field yet.
  std::vector<long> countedDBLogFields;
  // The counting thread's memo of chains as the workers look values up in it
  // (PublishCountedChains); a worker takes the newest at the start of each
  // block.
  std::mutex chainsMutex;
  std::shared_ptr<const PublishedChains> publishedChains;  // chainsMutex
  uint64_t chainsGenerations = 0;                          // chainsMutex

  // Raised once the read fails or is stopped: every waiter gives up.
  std::atomic<bool> aborted{false};
  // The progress thread sleeps here between its updates; the stop wakes it
  // (WakeAllQueues), so that the end of a read does not wait for its sleep.
  std::mutex progressMutex;
  std::condition_variable progressWake;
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

  // Filtering whole blocks in block order (see the top of this file), set
  // before the workers start.
  bool orderedFilterPasses = false;
  std::mutex turnMutex;
  std::condition_variable turnChanged;
  uint64_t turn = 0;  // turnMutex: the block whose filtering may run now
};

// The read's pipeline state; null outside a read.
LogReadPipeline* Pipeline(ThreadStruct& ts);

// Makes the pool: size entries with empty text, all free (the
// multi-threaded read raises size to what its blocks need). Allocation
// failures are raised in ts.
void FillLogEntryPool_E(ThreadStruct& ts, size_t size);
// Gives an entry back to the pool (both roads); a collected entry is freed.
// A thread working on a block gives it back with the block; the
// single-threaded read keeps it with its spare entries.
void ReturnLogEntryToPool(ThreadStruct& ts, LogEntry* entry);
// Takes ownership of a collected entry that a filter accepted, until it
// comes back through ReturnLogEntryToPool.
void AdoptCollectedLogEntry(ThreadStruct& ts, LogEntry* entry);
// Whether the read filters its blocks in block order.
bool OrderedFilterPasses(ThreadStruct& ts);
// A free entry. On the multi-threaded read (reader only) it takes a block's
// worth at a time (LogEntryPool::TakeBatch) and blocks until they are free;
// null when the read was stopped, or with the error raised in ts when a
// worker failed or no entry came back for kPipelineIdleSeconds. On
// the single-threaded road an empty pool (entries held by collecting
// filters) grows by one entry.
LogEntry* GetLogEntryFromPool(ThreadStruct& ts);
// The single-threaded read's round trip of an entry without a call, for
// every line: the last spare entry taken (null when there is none: then
// GetLogEntryFromPool), and an entry of the pool given back as
// ReturnLogEntryToPool would on that road.
inline LogEntry* TakeLastReaderSpareEntry(LogReadPipeline& p) {
  if (p.readerSpareEntries.empty()) return nullptr;
  LogEntry* entry = p.readerSpareEntries.back();
  p.readerSpareEntries.pop_back();
  return entry;
}
inline void GiveBackReaderSpareEntry(LogReadPipeline& p, LogEntry* entry) {
  p.readerSpareEntries.push_back(entry);
}

// The reader adds the entry of a line to the block it is filling and hands
// the block on once it is full.
void QueueFreshLogEntry(ThreadStruct& ts, LogEntry* entry);
// Whether the reader hands lines it does not read on without entries
// (LogReadPipeline::workersTakeEntries); always false on one thread.
bool WorkersTakeEntries(ThreadStruct& ts);
// The reader, before each line it hands on without an entry: when no block
// is open, waits until another may go out (LogEntryPool::TakeBlockRoom).
// False when the read was stopped, or with the error raised in ts when a
// worker failed or nothing came back for kPipelineIdleSeconds.
bool MakeRoomForFreshLine(ThreadStruct& ts);
// The reader adds a line it did not read to the block it is filling, with
// the entry the worker will give its text (null: the worker takes one), and
// hands the block on once it is full. The text lies in chunk, ended by a NUL,
// and stays there while the block holds the chunk. fileName (null when no log
// field reads it) is the log file the line was read from, fileNameSerial a
// number that changes with it. facts: what the reader knows of the text
// (LogEntryBlock::LineText::facts).
void QueueFreshLine(ThreadStruct& ts, LogEntry* entry, std::string_view text, LogTextChunk* chunk,
                    const sstring* fileName, uint64_t fileNameSerial, uint8_t facts);
// The reader hands on count lines it did not read, texts[0, count) in log
// order, all in chunk and from one log file, without entries (see
// WorkersTakeEntries): as count calls of QueueFreshLine with a null entry,
// each after MakeRoomForFreshLine. False as MakeRoomForFreshLine, with the
// lines from the first without room left out.
bool QueueFreshLinesWithoutEntries(ThreadStruct& ts, const LogEntryBlock::LineText* texts,
                                   size_t count, LogTextChunk* chunk, const sstring* fileName,
                                   uint64_t fileNameSerial);
// The reader: a chunk of capacity bytes to read into, held by the reader (a
// spare one when one of that capacity is free). Allocation failures throw,
// as for the reader's other buffers.
LogTextChunk* TakeLogTextChunk(LogReadPipeline& p, size_t capacity);
// The reader lets go of a chunk it held; the chunk is read into again once
// no block holds it either.
void ReleaseLogTextChunk(LogReadPipeline& p, LogTextChunk* chunk);
// An entry that passed the filters (its result in filterResult) goes to the
// counting thread: with the block being filtered, or, outside a block (an
// entry whose host-name look-up ended), as a late entry. A worker first
// produces the values of the counted log fields (countedLogFields); a
// failure there is raised in ts (the entry is in the block all the same).
void QueueLogEntryForDatabase(ThreadStruct& ts, LogEntry* entry);
// A worker filtering a block, before the entry's derived fields are made
// (LogEntry::ProcessAfterFiltering_E): the log fields (bit n for field n) it
// may leave unmade, those of the derived database fields whose values it
// found, with their chains in the counting thread's published memo, on an
// earlier line with the same source value (the page, host, referrer, agent,
// hour or absence of screen information). QueueLogEntryForDatabase then
// puts those values and chains in the entry's record, and makes the fields
// left whose values it does not know. 0 outside a block, without a memo, or
// where the count reads the entry's own values.
uint64_t WorkerFieldsLeftToCount(ThreadStruct& ts, LogEntry& entry);
// Sets countedLogFields from the profile's database fields and well-known
// field numbers. Only log fields that exist are listed (the count makes any
// other when it first reads it). Called by the reader while no entry is in
// flight.
void PlanCountedFields(ThreadStruct& ts);
// The counting thread publishes the memo of a fresh accumulator to the
// workers; returns the accumulator's generation (never 0).
uint64_t PublishCountedChains(ThreadStruct& ts, std::shared_ptr<PublishedChains> chains);

// Starts the workers of the multi-threaded read on behalf of the reading
// thread ts (which becomes the error receiver): log_parsing_threads
// filtering workers (at least one), the counting thread, its flushing
// threads (FlushingThreadsFor), the progress thread, the DNS thread when
// look_up_ip_numbers is on, and the database_consolidating_threads
// consolidating threads.
void StartPipelineThreads_E(ThreadStruct& ts);
// Hands on the block being filled, then waits until every entry is back in
// the pool and every accepted collected entry is done. Raises an error in ts
// when a worker failed, or when the read made no progress for
// kPipelineIdleSeconds.
void WaitForPipelineDrain_E(ThreadStruct& ts);
// Tells every worker to stop, wakes every queue and returns once all have
// finished. Safe to call when no worker was started.
void StopPipelineThreads(ThreadStruct& ts);
// Deletes the contexts of finished workers of an earlier read.
void ForgetFinishedWorkers(ThreadStruct& ts);

// The number of flushing threads of a read with workers filtering workers:
// one while a single flushing thread keeps up with the count, more (at most
// four, and at most one per group) as more workers feed the counting thread.
size_t FlushingThreadsFor(long workers, size_t groups);
// The groups flushing thread flusher of flushers flushes (and keeps the hit
// buffers of), marked as KeepHitBuffersOfGroups takes them; empty (every
// group) for a single flushing thread. The groups go round the threads in
// turn, so each thread's share is fixed by the profile alone.
std::vector<char> GroupsOfFlushingThread(size_t flusher, size_t flushers, size_t groups);
// The groups flushing thread flusher of flushers flushes once the weight
// of every group is known (the keys its first sums expand to): the heaviest
// group first, each to the thread with the least weight so far (on a tie
// the one with fewer groups, then the lower), so that the threads' shares
// are as even as whole groups allow; a function of the weights alone.
// Marked as GroupsOfFlushingThread marks them.
std::vector<char> GroupsOfFlushingThreadByWeight(size_t flusher, size_t flushers,
                                                 const std::vector<uint64_t>& weights);

// The counting thread hands a set of sums to the flushing threads once fewer
// than kMaxSumsInFlight sets handed over before are out, the oldest waiting
// to be flushed by all of them (the read's sums go through each flushing
// thread in the order they were made). dropped: the
// counting thread goes on with a fresh accumulator, so the first flushing
// thread to take the set may free its memo before it flushes. Nothing is
// handed over once the read stops.
void HandOverHitSums_E(ThreadStruct& ts, std::shared_ptr<HitAccumulator> sums, bool dropped);

// The counting thread's batch of records for its accumulator
// (ProcessingThreadState::hitAccumulator): the open one, or a new one once
// the open one belongs to another accumulator (which is handed on first).
CountRecordBatch* OpenCountRecordBatch(ThreadStruct& ts);
// The counting thread hands its open batch (an empty one when it has none)
// to the summing thread; handOver: the sums go to the flushing threads after
// it. It waits while kMaxCountRecordBatches are waiting; nothing is handed
// over once the read stops.
void HandOnCountRecords(ThreadStruct& ts, bool handOver);

// The counting thread hands its full buffer of raw session records to the
// session writer and goes on with an empty one; it waits while
// kMaxSessionBatches are waiting. Nothing is handed over once the read stops.
void HandOverSessionRecords(ThreadStruct& ts);

// The thread entries (argument: the worker's own ThreadStruct*).
void LogParsingThread(void* worker);
void DatabaseFeedingThread(void* worker);
void HitFlushingThread(void* worker);
void CountSummingThread(void* worker);
void SessionWritingThread(void* worker);
void ProgressThread(void* worker);
// Drives the host-name look-ups (processing/dns_lookups.h) until stopped.
void DNSLookupThread(void* worker);

// Rebuilds the calling worker's line splitting tables when the log field
// layout changed since it last looked.
void FollowFieldLayout_E(ThreadStruct& ts, uint64_t& seenGeneration);

#endif  // VENDRIX_PROCESSING_PIPELINE_H_
