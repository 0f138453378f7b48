// Hit buffers of the counting threads and the segment tables of the profile.
#include "database/database_thread_state.h"
#include "database/hit_buffers.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "runtime/config_struct.h"
#include "database/database_add_inline.h"
#include "database/database_support.h"
#include "database/write_database.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/integer_lists.h"
#include "runtime/make_directory.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"

namespace {

long NumSegments(ThreadStruct& ts) { return std::max(1L, Info(ts).num_database_segments); }

}  // namespace

// In the pipeline the counting threads can outrun the consolidating ones,
// and a single-threaded reader adds many keys at once when it flushes its
// sums. A counting thread whose dumps left the buffer files over the disk
// budget merges segments itself, and while every segment with pending files
// is being merged by another thread, it waits for them. It stops waiting
// when a worker has failed (its segment stays claimed and is never merged)
// or when no thread is merging anything.
void HoldDiskBudget_E(ThreadStruct& ts) {
  DatabaseState& state = State(ts);
  while (static_cast<double>(state.pendingBufferBytes.load()) > DiskWriteLimit(ts)) {
    uint64_t before = state.buffersConsolidated.load();
    bool done = false;
    DoConsolidationStep_E(ts, done);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (done || ts.globals->workerErrorPending.load()) return;
    if (state.buffersConsolidated.load() != before) continue;
    bool merging = false;
    {
      MutexLockHolder hold(ts, state.consolidationLock);
      for (auto& group : state.segments) {
        for (auto& table : group) merging |= table->busy;
      }
    }
    if (!merging) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool OverDiskWriteLimit(ThreadStruct& ts) {
  // The limit is never below the configured size; under that size it need
  // not be worked out (asked after every key, so the state is read as it is
  // once it exists).
  const DatabaseInfo& info = *ts.globals->databaseInfo;
  if (info.databaseState && static_cast<double>(info.databaseState->pendingBufferBytes.load()) <=
                                info.database_disk_write_buffer_size) {
    return false;
  }
  const double pending = static_cast<double>(State(ts).pendingBufferBytes.load());
  if (pending <= info.database_disk_write_buffer_size) return false;
  return pending > DiskWriteLimit(ts);
}

namespace {

// The segment of the key of the n item numbers at items, of a profile with
// segments segments.
[[gnu::always_inline]] inline unsigned long SegmentOfItems(const uint32_t* items, unsigned long n,
                                                           unsigned long segments) {
  if (segments == 1) return 0;
  uint32_t h;
  if (n == 2) {
    // A group of two fields (most groups): the fold without its loop.
    h = items[0] * 32u + items[1];
  } else {
    h = 0;
    for (unsigned long i = 0; i < n; i++) h = h * 32u + items[i];
  }
  // In 32 bits where it can (a quicker division).
  return segments <= 0xFFFFFFFFu ? h % static_cast<uint32_t>(segments) : h % segments;
}

// The segments of numKeys keys of n item numbers each, one after the other
// at items, into segmentOf; with tables (tableCount of them), also asks for
// the lines of the slots where their adds start their searches, ahead of
// those adds: the hit buffers' slot tables are large, and most of a key's add
// otherwise waits for its slot's line. The lines are only hints: a table may
// change before the add.
[[gnu::always_inline]] inline void SegmentsOfKeys(const std::unique_ptr<Database>* tables,
                                                  size_t tableCount, const uint32_t* items,
                                                  size_t numKeys, unsigned long n,
                                                  unsigned long segments, uint32_t* segmentOf) {
  if (n == 2 && segments > 1 && segments <= 0xFFFFFFFFu) {
    // Keys of two items (most groups) in several segments: SegmentOfItems
    // and the hash below without their tests.
    const auto count = static_cast<uint32_t>(segments);
    for (size_t k = 0; k < numKeys; k++, items += 2) {
      const uint32_t a = items[0], b = items[1];
      const uint32_t segment = (a * 32u + b) % count;
      segmentOf[k] = segment;
      if (segment >= tableCount) continue;
      const Database& buffer = *tables[segment];
      const uint64_t slots = buffer.numSlots;
      if (slots == 0) continue;
      // The hash of the add (LocateLoadedKey): (2a) * b + b.
      const uint32_t h = b * (2 * a + 1);
      __builtin_prefetch(buffer.table + FirstSlotOfHash(h, slots) * buffer.entryLength);
    }
    return;
  }
  for (size_t k = 0; k < numKeys; k++, items += n) {
    const unsigned long segment = SegmentOfItems(items, n, segments);
    segmentOf[k] = static_cast<uint32_t>(segment);
    if (segment >= tableCount) continue;
    const Database& buffer = *tables[segment];
    const uint64_t slots = buffer.numSlots;
    if (slots == 0) continue;
    // The hash of the key's add (LocateLoadedKey): h = h * v + v from 1.
    uint32_t h;
    if (n == 2) {
      h = items[1] * (2 * items[0] + 1);
    } else {
      h = 1;
      for (unsigned long i = 0; i < n; i++) h = h * items[i] + items[i];
    }
    __builtin_prefetch(buffer.table + FirstSlotOfHash(h, slots) * buffer.entryLength);
  }
}

}  // namespace

unsigned long GetDBNumFromID(ThreadStruct& ts, const DBId& key) {
  // Asked for every key counted: the segment count read in place.
  const auto segments = static_cast<unsigned long>(
      std::max(1L, ts.globals->databaseInfo->num_database_segments));
  return SegmentOfItems(key.items.data(), key.NumItems(), segments);
}

void CreateAllDatabases_E(ThreadStruct& ts) {
  DatabaseState& state = State(ts);
  if (!state.segments.empty()) return;
  DatabaseInfo& info = Info(ts);
  long segments = NumSegments(ts);
  state.segments.resize(info.xrefGroups.size());
  state.stepStateChanges++;
  for (size_t g = 0; g < info.xrefGroups.size(); g++) {
    state.segments[g].resize(static_cast<size_t>(segments));
    for (long s = 0; s < segments; s++) {
      sstring hitsDirectory(GetHitsDirectory_E(ts, static_cast<long>(g)));
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      sstring path = hitsDirectory + "/db" + sstring(std::to_string(s));
      auto table = std::make_unique<Database>(ts, s, g, path.c_str(), false, false);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      state.segments[g][static_cast<size_t>(s)] = std::move(table);
    }
  }
}

void CreateHitsBuffers_E(ThreadStruct& ts) {
  DatabaseInfo& info = Info(ts);
  DatabaseThreadState& state = DatabaseThread(ts);
  const std::vector<char>& buffered = state.bufferedGroups;
  long segments = NumSegments(ts);
  auto set = std::make_shared<HitBufferSet>();
  set->tables.resize(info.xrefGroups.size());
  for (size_t g = 0; g < info.xrefGroups.size(); g++) {
    // A group another thread keeps has no tables here: nothing dumps or
    // writes it, and it takes no memory.
    if (!buffered.empty() && (g >= buffered.size() || !buffered[g])) continue;
    set->tables[g].resize(static_cast<size_t>(segments));
    for (long s = 0; s < segments; s++) {
      sstring hitsDirectory(GetHitsDirectory_E(ts, static_cast<long>(g)));
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      if (s == 0) {
        MakeDirectory_E(ts, hitsDirectory.c_str(), 1,
                        static_cast<int>(ts.config->database_directory_permissions));
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return;
        }
      }
      std::string name = hitsDirectory.str() + "/db" + std::to_string(s) + "_buf";
      if (ts.config->multithread_log_reading) {
        name += "_thrd" + std::to_string(ts.threadNumber);
      } else {
        name += "_cmplt";
      }
      auto table = std::make_unique<Database>(ts, s, g, name.c_str(), false, true);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      table->CreateEmptyDB_E(ts);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      set->tables[g][static_cast<size_t>(s)] = std::move(table);
    }
  }
  double share = info.database_write_buffer_size;
  if (ts.globals->multithreadedLogReading && ts.config->database_feeding_threads > 0) {
    share /= static_cast<double>(ts.config->database_feeding_threads);
  }
  state.bufferMemoryBudget = share * state.bufferShare * 0.5;
  state.hitBuffers = std::move(set);
}

void KeepHitBuffersOfGroups(ThreadStruct& ts, std::vector<char> groups) {
  DatabaseThreadState& state = DatabaseThread(ts);
  const size_t all = Info(ts).xrefGroups.size();
  size_t kept = 0;
  for (size_t g = 0; g < groups.size() && g < all; g++) kept += groups[g] ? 1 : 0;
  state.bufferShare = groups.empty() || all == 0
                          ? 1.0
                          : static_cast<double>(kept) / static_cast<double>(all);
  state.bufferedGroups = std::move(groups);
}

const std::vector<char>* BufferedGroups(ThreadStruct& ts) {
  // Peeked, not made: a thread without its state keeps every group.
  const DatabaseThreadState* state = ts.databaseThread.Peek();
  return state && !state->bufferedGroups.empty() ? &state->bufferedGroups : nullptr;
}

void DumpAllHitBuffers_E(ThreadStruct& ts) {
  DatabaseThreadState& state = DatabaseThread(ts);
  if (!state.hitBuffers) return;
  for (auto& group : state.hitBuffers->tables) {
    for (auto& table : group) {
      // An empty table would only add a buffer file holding nothing.
      if (table->numEntries == 0) continue;
      table->DumpBufferToDisk_E(ts, false);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
  }
  state.lastFullDumpTime = static_cast<int64_t>(time(nullptr));
}

namespace {

// After a key's counts: the dumps its lists or the memory budget call for,
// and, with holdDisk, the wait for the disk budget. freshness is the
// profile's database_freshness.
[[gnu::always_inline]] inline void AfterKeyAdded_E(ThreadStruct& ts, DatabaseThreadState& state,
                                                   Database& buffer, long freshness,
                                                   bool holdDisk) {
  if (buffer.visitorLists &&
      buffer.visitorLists->MemoryUsed() > buffer.visitorLists->DumpThreshold()) {
    buffer.DumpBufferToDisk_E(ts, false);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  bool stale = freshness != 0 && current_time.load() - state.lastFullDumpTime > freshness;
  // Over the memory budget a dump must still write a sizeable share of it:
  // the tables' own size (each keeps room for some entries, however small
  // the budget) must not make every count dump a few entries.
  bool full = static_cast<double>(state.bufferTableBytes.load(std::memory_order_relaxed)) >
                  2 * state.bufferMemoryBudget &&
              static_cast<double>(state.heldEntryBytes) > state.bufferMemoryBudget / 2;
  if (stale || full) {
    DumpAllHitBuffers_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  // Any dump above (a full table, long visitor lists, a full set) may have
  // taken the buffer files past the disk budget.
  if (holdDisk && OverDiskWriteLimit(ts)) {
    HoldDiskBudget_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

[[gnu::always_inline]] inline void AfterKeyAdded_E(ThreadStruct& ts, DatabaseThreadState& state,
                                                   Database& buffer) {
  AfterKeyAdded_E(ts, state, buffer, ts.config->database_freshness,
                  ts.globals->multithreadedLogReading);
}

// Adds one key's counts; its visitors are the visitorCount numbers at
// visitors when there are some, else visitor, else the list of visitorLists.
[[gnu::always_inline]] inline void AddKeyToHitBuffer_E(
    ThreadStruct& ts, unsigned long group, const DBId& key, unsigned long hits,
    unsigned long pageViews, uint64_t bytes, unsigned long visitor, IntegerLists* visitorLists,
    unsigned long list, const uint32_t* visitors, size_t visitorCount) {
  DatabaseThreadState& state = DatabaseThread(ts);
  if (!state.hitBuffers) {
    CreateHitsBuffers_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  HitBufferSet& set = *state.hitBuffers;
  unsigned long segment = GetDBNumFromID(ts, key);
  if (group >= set.tables.size() || segment >= set.tables[group].size()) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  Database& buffer = *set.tables[group][segment];
  const bool countVisitors = ts.config->count_visitors;
  // Most keys fit the columns as they are and find room: looked up and
  // counted in one step. The rest widen a column, or dump the table first,
  // on the way.
  if (key.count >= buffer.numFields && (visitorCount > 0 || !countVisitors)) {
    if (buffer.AddToLoadedKey_E(ts, key.items.data(), hits, pageViews, bytes, visitors,
                                countVisitors ? visitorCount : 0)) {
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      AfterKeyAdded_E(ts, state, buffer);
      if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  unsigned char* entry = key.count >= buffer.numFields
                             ? buffer.FindOrAddLoadedKey(ts, key.items.data())
                             : nullptr;
  if (!entry) {
    unsigned char* search = buffer.DBIdToEntry_E(ts, key);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (!search) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return;
    }
    entry = buffer.FindEntry_E(ts, search, true);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (!entry) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return;
    }
  }
  buffer.AddHit_E(ts, &entry, hits, pageViews, bytes, 0);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (countVisitors) {
    if (visitorCount > 0) {
      buffer.AddHitVisitorIDs_E(ts, &entry, visitors, visitorCount);
    } else if (visitor != 0) {
      buffer.AddHitVisitorID_E(ts, &entry, visitor);
    } else {
      buffer.AddHitVisitorList_E(ts, &entry, visitorLists, list);
    }
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  AfterKeyAdded_E(ts, state, buffer);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

}  // namespace

namespace {

// The keys of a batch whose slots are asked for at once, ahead of their
// adds: most batches in one go, their misses overlapping.
constexpr size_t kKeysAhead = 64;

// The limits a run of key adds compares with after each key, worked out once:
// whole byte counts compared with a limit in doubles give the same answers
// compared as whole numbers with the limit's whole part, while the limit
// lies below 2^53 (every count up to it converts exactly, and every count
// above it converts to at least 2^53).
struct WholeLimit {
  bool whole = false;
  int64_t limit = 0;
  explicit WholeLimit(double bound) {
    whole = bound >= 0 && bound < 9007199254740992.0;
    if (whole) limit = static_cast<int64_t>(bound);
  }
};

// The work of MarkDBHitVisitorsOfKeys_E and MarkDBHitVisitorsOfJoinedKeys_E.
// countsOf(k, scratch, given, oneStep) gives the counts of key k for its
// one-step add (visitors only when they are counted): the caller's own counts
// when they serve as they are, else scratch filled in, so that most keys'
// counts are not copied. It sets given to the number of visitors the caller
// gave for the key and oneStep to whether the one-step add may be tried;
// anyOneStep is false when it never may. Without kUsePrepared the counts'
// prepared batch is not read. kThreaded is the kind of read (the pipeline's,
// or the single-threaded reader's), each with its own loop.
template <bool kUsePrepared, bool kThreaded, class CountsOf>
void AddKeysToHitBufferOf_E(ThreadStruct& ts, unsigned long group, DBId& key,
                            const uint32_t* items, size_t numKeys, bool anyOneStep,
                            CountsOf&& countsOf) {
  const unsigned long n = key.count;
  DatabaseThreadState& state = DatabaseThread(ts);
  const DatabaseInfo& info = *ts.globals->databaseInfo;
  const unsigned long segments = static_cast<unsigned long>(
      std::max(1L, info.num_database_segments));
  const long freshness = ts.config->database_freshness;
  constexpr bool threaded = kThreaded;
  // AfterKeyAdded_E after every key whatever the tables hold: with a
  // freshness, the time may call for a dump.
  const bool checksAlwaysDue = freshness != 0;
  // The group's tables, once the thread has its buffers (and the table
  // budget, set with them).
  std::unique_ptr<Database>* tables = nullptr;
  size_t tableCount = 0;
  WholeLimit fullTables(0);
  // Table bytes below this are within the budget: the whole limit plus one,
  // or 0 when the limit is compared in doubles.
  uint64_t quietTableBytes = 0;
  auto takeTables = [&] {
    HitBufferSet* set = state.hitBuffers.get();
    tables = nullptr;
    tableCount = 0;
    if (anyOneStep && set && group < set->tables.size()) {
      tables = set->tables[group].data();
      tableCount = set->tables[group].size();
    }
    fullTables = WholeLimit(2 * state.bufferMemoryBudget);
    quietTableBytes = fullTables.whole ? static_cast<uint64_t>(fullTables.limit) + 1 : 0;
  };
  takeTables();
  // The segments of the next keys (a segment is a 32-bit fold modulo the
  // segment count), worked out some keys at a time with the look-ahead for
  // their slots.
  uint32_t segmentOf[kKeysAhead];
  // The disk budget (the single-threaded reader's here, the pipeline's in
  // AfterKeyAdded_E): nothing to do while the buffer files hold no more than
  // the configured size (compared in whole numbers where that gives the same
  // answer).
  const WholeLimit diskFree(info.database_disk_write_buffer_size);
  // (The state is made once, and stays: OverDiskWriteLimit makes it when
  // there is none yet.)
  const DatabaseState* dbState = threaded ? nullptr : info.databaseState.get();
  bool diskQuick = dbState && diskFree.whole;
  // The counts of a key that countsOf makes up itself.
  Database::KeyCounts scratch;
  for (size_t k = 0, ahead = 0; k < numKeys; k++, items += n, ahead--) {
    if (ahead == 0) {
      ahead = std::min(kKeysAhead, numKeys - k);
      SegmentsOfKeys(tables, tableCount, items, ahead, n, segments, segmentOf);
    }
    bool added = false;
    size_t given = 0;
    bool oneStep = false;
    const Database::KeyCounts& counts = countsOf(k, scratch, given, oneStep);
    if (tables && oneStep) {
      const unsigned long segment = segmentOf[k % kKeysAhead];
      if (segment < tableCount) {
        Database& buffer = *tables[segment];
        if (n >= buffer.numFields &&
            buffer.AddToLoadedKeyInline_E<kUsePrepared>(ts, items, counts, &state)) {
          if (ts.errorFlag) {
            RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
            return;
          }
          // AfterKeyAdded_E when it can have anything to do: always with a
          // freshness, else when the visitor lists are over their threshold
          // or the tables over their budget, or, in the pipeline (which holds
          // the disk budget after each key), when the buffer files may hold
          // more than the configured size (compared in whole numbers where
          // that gives the same answer, as OverDiskWriteLimit's first test).
          auto checksDue = [&] {
            if (checksAlwaysDue) return true;
            const IntegerLists* lists = buffer.visitorLists.get();
            if (lists && lists->MemoryUsed() > lists->DumpThreshold()) return true;
            const uint64_t tableBytes = state.bufferTableBytes.load(std::memory_order_relaxed);
            if (tableBytes >= quietTableBytes &&
                (fullTables.whole ||
                 static_cast<double>(tableBytes) > 2 * state.bufferMemoryBudget)) {
              return true;
            }
            if (!threaded) return false;
            const DatabaseState* shared = info.databaseState.get();
            return !(shared && diskFree.whole &&
                     shared->pendingBufferBytes.load() <= diskFree.limit);
          };
          if (checksDue()) {
            AfterKeyAdded_E(ts, state, buffer, freshness, threaded);
            if (ts.errorFlag) {
              RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
              return;
            }
          }
          added = true;
        }
      }
    }
    if (!added) {
      // The general path: buffers to make, a column to widen, a table to dump.
      for (unsigned long i = 0; i < n; i++) key.SetItem(i, items[i]);
      AddKeyToHitBuffer_E(ts, group, key, counts.hits, counts.pageViews, counts.bytes, 0, nullptr,
                          0, counts.visitors, given);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      takeTables();
    }
    // The multi-threaded read holds the disk budget elsewhere.
    if (diskQuick && dbState->pendingBufferBytes.load() <= diskFree.limit) continue;
    if (!threaded) {
      if (OverDiskWriteLimit(ts)) {
        HoldDiskBudget_E(ts);
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return;
        }
      }
      dbState = info.databaseState.get();
      diskQuick = dbState && diskFree.whole;
    }
  }
}

template <bool kUsePrepared, class CountsOf>
void AddKeysToHitBuffer_E(ThreadStruct& ts, unsigned long group, DBId& key, const uint32_t* items,
                          size_t numKeys, bool anyOneStep, CountsOf&& countsOf) {
  if (ts.globals->multithreadedLogReading) {
    AddKeysToHitBufferOf_E<kUsePrepared, true>(ts, group, key, items, numKeys, anyOneStep,
                                               countsOf);
  } else {
    AddKeysToHitBufferOf_E<kUsePrepared, false>(ts, group, key, items, numKeys, anyOneStep,
                                                countsOf);
  }
}

}  // namespace

void MarkDBHitVisitorsOfKeys_E(ThreadStruct& ts, unsigned long group, DBId& key,
                               const uint32_t* items, size_t numKeys, unsigned long hits,
                               unsigned long pageViews, uint64_t bytes, const uint32_t* visitors,
                               size_t visitorCount) {
  const bool countVisitors = ts.config->count_visitors;
  // What every key's look-up in AddKeyToHitBuffer_E asks before its one-step
  // add, asked once for the batch; the rest is asked key by key. The options
  // and the kind of read stay as they are for the batch.
  const bool oneStep = visitorCount > 0 || !countVisitors;
  const size_t visitorsAdded = countVisitors ? visitorCount : 0;
  // The keys share the visitors: looked at once for all of their lists.
  thread_local IntegerBatch batch;
  IntegerBatch* const prepared = &batch;
  if (visitorsAdded >= 2) prepared->Prepare(visitors, visitorsAdded);
  const Database::KeyCounts shared{hits, pageViews, bytes, visitors, visitorsAdded, nullptr};
  const Database::KeyCounts sharedPrepared{hits,     pageViews,     bytes,
                                           visitors, visitorsAdded, prepared};
  AddKeysToHitBuffer_E<true>(
      ts, group, key, items, numKeys, oneStep,
      [&](size_t, Database::KeyCounts&, size_t& given, bool& tried) -> const Database::KeyCounts& {
        given = visitorCount;
        tried = oneStep;
        // Checked key by key: anything a key's add sets off (a dump, a merge)
        // may prepare other visitors in this thread.
        if (visitorsAdded >= 2 && prepared->Values() == visitors &&
            prepared->Count() == visitorsAdded) {
          return sharedPrepared;
        }
        return shared;
      });
}

void MarkDBHitVisitorsOfJoinedKeys_E(ThreadStruct& ts, unsigned long group, DBId& key,
                                     const uint32_t* items, size_t numKeys,
                                     const Database::KeyCounts* keyCounts) {
  // Whether visitors are counted is fixed for the call: each setting has its
  // own loop.
  if (ts.config->count_visitors) {
    // The caller's counts as they are: a prepared batch is ignored.
    AddKeysToHitBuffer_E<false>(ts, group, key, items, numKeys, true,
                                [keyCounts](size_t k, Database::KeyCounts&, size_t& given,
                                            bool& tried) -> const Database::KeyCounts& {
                                  const Database::KeyCounts& counts = keyCounts[k];
                                  given = counts.count;
                                  tried = given > 0;
                                  return counts;
                                });
    return;
  }
  // Visitors not counted: every key may take the one-step add, without them.
  AddKeysToHitBuffer_E<true>(ts, group, key, items, numKeys, true,
                             [&](size_t k, Database::KeyCounts& scratch, size_t& given,
                                 bool& tried) -> const Database::KeyCounts& {
                               const Database::KeyCounts& counts = keyCounts[k];
                               given = counts.count;
                               tried = true;
                               scratch = counts;
                               scratch.prepared = nullptr;
                               scratch.count = 0;
                               return scratch;
                             });
}

void MarkDBHit_E(ThreadStruct& ts, unsigned long group, unsigned long /*segment*/, const DBId& key,
                 unsigned long hits, unsigned long pageViews, uint64_t bytes,
                 unsigned long visitor, IntegerLists* visitorLists, unsigned long list) {
  AddKeyToHitBuffer_E(ts, group, key, hits, pageViews, bytes, visitor, visitorLists, list, nullptr,
                      0);
  CATCH_AND_RETURN();
}

void MarkDBHitVisitors_E(ThreadStruct& ts, unsigned long group, const DBId& key,
                         unsigned long hits, unsigned long pageViews, uint64_t bytes,
                         const uint32_t* visitors, size_t visitorCount) {
  AddKeyToHitBuffer_E(ts, group, key, hits, pageViews, bytes, 0, nullptr, 0, visitors,
                      visitorCount);
  CATCH_AND_RETURN();
}

double GetDatabaseWriteBufferSize(ThreadStruct& ts) {
  GlobalsStruct& globals = *ts.globals;
  double total = static_cast<double>(DatabaseThread(ts).bufferTableBytes.load());
  MutexLockHolder hold(ts, globals.logProcessingThreadsLock);
  for (ThreadStruct* other : globals.logProcessingThreads) {
    const DatabaseThreadState* state = other ? other->databaseThread.Peek() : nullptr;
    if (other != &ts && state) total += static_cast<double>(state->bufferTableBytes.load());
  }
  return total;
}

uint64_t TotalVisitorMemoryUsage(ThreadStruct& ts) {
  const DatabaseThreadState* state = ts.databaseThread.Peek();
  if (!state || !state->hitBuffers) return 0;
  uint64_t total = 0;
  for (const auto& group : state->hitBuffers->tables) {
    for (const auto& table : group) {
      if (table && table->visitorLists && table->visitorLists->MemoryUsed() > 0) {
        total += static_cast<uint64_t>(table->visitorLists->MemoryUsed());
      }
    }
  }
  return total;
}

// The segment table learns of every completed buffer file as it is written,
// so scheduling never scans the hits directories. A single-threaded reader
// appends every dump of a segment to one file, listed once until merged.
void RegisterBufferFile_E(ThreadStruct& ts, unsigned long group, unsigned long segment,
                          const sstring& path, int64_t grown) {
  DatabaseState& state = State(ts);
  MutexLockHolder hold(ts, state.consolidationLock);
  if (state.segments.empty()) {
    CreateAllDatabases_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (group >= state.segments.size() || segment >= state.segments[group].size()) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  Database& table = *state.segments[group][segment];
  std::vector<sstring>& files = table.pendingBufferFiles;
  if (ts.config->multithread_log_reading ||
      std::find(files.begin(), files.end(), path) == files.end()) {
    files.push_back(path);
  }
  if (grown > 0) table.pendingBytes += static_cast<double>(grown);
}

sstring BufferDumpPath(ThreadStruct& ts, const Database& buffer) {
  if (!ts.config->multithread_log_reading) return buffer.path;
  DatabaseState& state = State(ts);
  uint64_t number;
  {
    MutexLockHolder hold(ts, state.completedBufferLock);
    number = ++state.completedBuffers;
  }
  return buffer.path + "_cmplt_" + sstring(std::to_string(number));
}

void FinishBufferDump_E(ThreadStruct& ts, Database& buffer, const sstring& dumpPath, int64_t grown,
                        bool refit) {
  DatabaseState& state = State(ts);
  DatabaseCrashPoint();
  state.bufferDumps++;
  if (grown > 0) state.bufferBytesWritten += static_cast<uint64_t>(grown);
  DatabaseThread(ts).pendingBufferFileBytes += grown;
  state.pendingBufferBytes += grown;
  state.stepStateChanges++;
  RegisterBufferFile_E(ts, buffer.group, static_cast<unsigned long>(buffer.segment), dumpPath,
                       grown);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (!refit) return;
  buffer.ResizeBufferAfterDump_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void Database::ResizeBufferAfterDump_E(ThreadStruct& ts) {
  const DatabaseThreadState& state = DatabaseThread(ts);
  if (state.bufferEntries.load() < 1000) return;
  if (numEntries != 0 || !buffer) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  double perEntry = state.bufferMemoryBudget / static_cast<double>(state.bufferEntries.load());
  uint64_t share = static_cast<uint32_t>(perEntry * static_cast<double>(createdEntries));
  share /= entryLength ? entryLength : 1;
  if (share < 100) share = 100;
  if (2 * share < numSlots || 2 * numSlots < share) {
    ExpandTable_E(ts, 0, share);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (visitorLists && ts.integerListInsertions > 0) {
    // The thread's share of the visitor memory, spread over its tables by
    // the numbers they inserted.
    double limit = static_cast<double>(visitorLists->InsertionCount()) *
                   (ts.config->maximum_visitor_memory_usage * state.bufferShare) /
                   static_cast<double>(ts.integerListInsertions);
    int64_t bytes = static_cast<int64_t>(static_cast<uint32_t>(limit));
    visitorLists->SetDumpThreshold(bytes < 10240 ? 10240 : bytes);
  }
}
