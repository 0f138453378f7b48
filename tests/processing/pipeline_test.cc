// The multi-threaded read's pool of entries (how the reader waits for a
// block's worth of them), a block's streams of records and kept values, its
// hand-offs between threads (no item and no
// wake-up lost, whether the waiter polls or sleeps) and its flushing
// threads: how many there are for a number of workers, and which groups each
// flushes.
#include "processing/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The pool keeps entries by pointer only: these stand for entries and are
// never read.
std::vector<LogEntry*> Entries(size_t from, size_t count) {
  std::vector<LogEntry*> entries;
  for (size_t i = from; i < from + count; i++) {
    entries.push_back(reinterpret_cast<LogEntry*>(uintptr_t{64} * (i + 1)));
  }
  return entries;
}

std::vector<LogEntry*> Filled(LogEntryPool& pool, size_t count) {
  std::vector<LogEntry*> entries = Entries(0, count);
  std::vector<LogEntry*> given = entries;
  pool.GiveBack(given);
  EXPECT_TRUE(given.empty());
  return entries;
}

bool Never() { return false; }

// The reader on its own thread: takes up to want entries, and the spare
// blocks into spares.
std::future<std::vector<LogEntry*>> TakeLater(LogEntryPool& pool, size_t want,
                                              std::atomic<bool>& giveUp,
                                              std::vector<LogEntryBlock*>& spares,
                                              int idleSeconds = 60) {
  return std::async(std::launch::async, [&pool, want, &giveUp, &spares, idleSeconds] {
    std::vector<LogEntry*> out;
    auto given = [&] { return giveUp.load(); };
    if (!pool.TakeBatch(want, out, spares, given, idleSeconds)) out.clear();
    return out;
  });
}

bool StillWaiting(std::future<std::vector<LogEntry*>>& taken) {
  return taken.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
}

// A wait that should end at once: a lost wake-up would show only after the
// idle time, when the reader takes what there is.
template <typename T>
bool EndsSoon(std::future<T>& waiting) {
  return waiting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// With no block out, nothing will bring a whole block back: the reader takes
// what there is at once; otherwise exactly a block's worth.
TEST(LogEntryPool, TakesAWholeBlockOrWhatThereIsWhenNoBlockIsOut) {
  struct Case {
    size_t free;
    size_t want;
    size_t taken;
  } cases[] = {{10, 4, 4}, {4, 4, 4}, {3, 4, 3}, {1, 4, 1}};
  for (const Case& c : cases) {
    LogEntryPool pool;
    Filled(pool, c.free);
    std::vector<LogEntry*> out = {nullptr};
    std::vector<LogEntryBlock*> spares;
    ASSERT_TRUE(pool.TakeBatch(c.want, out, spares, Never, 60)) << c.free;
    EXPECT_EQ(c.taken + 1, out.size()) << c.free << " free";  // added to what out held
    EXPECT_EQ(nullptr, out[0]);
  }
}

// While a block is out the reader waits for a whole block's worth: single
// entries coming back do not end the wait, the block's entries do, and the
// block comes with them, cleared. Every entry is taken once.
TEST(LogEntryPool, WaitsForAWholeBlockWhileOneIsOut) {
  LogEntryPool pool;
  std::vector<LogEntry*> first = Filled(pool, 2);
  LogEntryBlock block;
  pool.NoteBlockOut();
  std::atomic<bool> giveUp{false};
  std::vector<LogEntryBlock*> spares;
  auto taken = TakeLater(pool, 5, giveUp, spares);
  pool.GiveBack(Entries(10, 1)[0]);
  EXPECT_TRUE(StillWaiting(taken));
  block.lines = Entries(20, 3);
  block.accepted = Entries(20, 2);
  block.finished = Entries(20, 3);
  pool.GiveBackBlock(block);
  ASSERT_TRUE(EndsSoon(taken));
  std::vector<LogEntry*> out = taken.get();
  ASSERT_EQ(5u, out.size());
  std::vector<LogEntry*> all = first;
  all.push_back(Entries(10, 1)[0]);
  for (LogEntry* e : Entries(20, 3)) all.push_back(e);
  out.push_back(pool.TryTake());
  EXPECT_EQ(nullptr, pool.TryTake());
  std::sort(all.begin(), all.end());
  std::sort(out.begin(), out.end());
  EXPECT_EQ(all, out);
  EXPECT_EQ(std::vector<LogEntryBlock*>{&block}, spares);
  EXPECT_TRUE(block.lines.empty() && block.accepted.empty() && block.finished.empty());
}

// A block's streams of words grow as records and kept values are appended:
// every word written stays as it was through each growth (which leaves the
// new room unset), and a cleared block's streams are written again from
// their start.
TEST(LogEntryBlock, StreamsKeepTheirWordsThroughGrowth) {
  LogEntryBlock block;
  auto word = [](int stream, size_t at) {
    return uint64_t{0x9E3779B97F4A7C15ull} * (at + 1) + stream;
  };
  for (int use = 0; use < 2; use++) {
    size_t counted = 0;
    size_t kept = 0;
    // Pieces of many sizes, the largest longer than a stream's first room.
    for (size_t piece = 1; counted < 20000; piece = piece * 7 % 1500 + 1) {
      uint64_t* c = block.AppendCounted(piece);
      for (size_t i = 0; i < piece; i++) c[i] = word(0, counted + i);
      counted += piece;
      uint64_t* k = block.AppendKept(piece / 2 + 1);
      for (size_t i = 0; i < piece / 2 + 1; i++) k[i] = word(1, kept + i);
      kept += piece / 2 + 1;
    }
    ASSERT_EQ(counted, block.countedWords);
    ASSERT_EQ(kept, block.keptWords);
    size_t wrong = 0;
    for (size_t at = 0; at < counted; at++) wrong += block.counted[at] != word(0, at);
    for (size_t at = 0; at < kept; at++) wrong += block.kept[at] != word(1, at);
    EXPECT_EQ(0u, wrong) << "use " << use;
    block.Clear();
    EXPECT_EQ(0u, block.countedWords);
    EXPECT_EQ(0u, block.keptWords);
  }
}

// A batch of count records holds each record's chains beside it in the
// room made when it is opened: every chain of a full batch stays as added,
// and a batch opened again for another layout is written from its start.
TEST(CountRecordBatch, RecordsKeepTheirChainsInTheRoomOfTheirBatch) {
  CountRecordBatch batch;
  auto chain = [](size_t record, size_t field) {
    return static_cast<uint32_t>(record * 131 + field * 7 + 1);
  };
  for (size_t fields : {21u, 3u, 1u}) {
    batch.Clear();
    batch.Open(fields);
    const size_t count = kCountRecordsPerBatch;
    std::vector<uint32_t> chains(fields);
    // Only the record that fills the batch says it is full.
    size_t fullAt = 0;
    for (size_t r = 0; r < count; r++) {
      for (size_t f = 0; f < fields; f++) chains[f] = chain(r, f);
      if (batch.Add(chains.data(), CountRecord{r, r * 3, static_cast<uint32_t>(r), 1})) {
        fullAt += r + 1;
      }
    }
    EXPECT_EQ(count, fullAt) << fields << " fields";
    ASSERT_EQ(count, batch.count);
    ASSERT_GE(batch.chains.size(), count * fields);
    size_t wrong = 0;
    for (size_t r = 0; r < count; r++) {
      for (size_t f = 0; f < fields; f++) wrong += batch.chains[r * fields + f] != chain(r, f);
      wrong += batch.records[r].bytes != r * 3 || batch.records[r].visitor != r;
    }
    EXPECT_EQ(0u, wrong) << fields << " fields";
  }
}

// A block may come back without its entries (held for host names): with no
// block out any more the reader goes on with what there is instead of
// waiting for entries that come back one by one.
TEST(LogEntryPool, GoesOnWithWhatThereIsOnceNoBlockIsOut) {
  LogEntryPool pool;
  Filled(pool, 2);
  LogEntryBlock block;
  pool.NoteBlockOut();
  std::atomic<bool> giveUp{false};
  std::vector<LogEntryBlock*> spares;
  auto taken = TakeLater(pool, 5, giveUp, spares);
  EXPECT_TRUE(StillWaiting(taken));
  pool.GiveBackBlock(block);
  ASSERT_TRUE(EndsSoon(taken));
  EXPECT_EQ(2u, taken.get().size());

  // An empty pool with no block out waits for the first entry back.
  auto next = TakeLater(pool, 5, giveUp, spares);
  EXPECT_TRUE(StillWaiting(next));
  pool.GiveBack(Entries(30, 1)[0]);
  ASSERT_TRUE(EndsSoon(next));
  EXPECT_EQ(Entries(30, 1), next.get());
}

// The reader gives up once told to (a stop, a failed worker), and when
// nothing came back for the idle time; an entry that did come back is taken
// rather than dropped.
TEST(LogEntryPool, GivesUpWhenToldOrWhenNothingComesBack) {
  {
    LogEntryPool pool;
    pool.NoteBlockOut();
    std::atomic<bool> giveUp{false};
    std::vector<LogEntryBlock*> spares;
    auto taken = TakeLater(pool, 4, giveUp, spares);
    EXPECT_TRUE(StillWaiting(taken));
    giveUp.store(true);
    pool.WakeAll();
    ASSERT_TRUE(EndsSoon(taken));
    EXPECT_TRUE(taken.get().empty());
  }
  for (size_t free : {0, 1}) {
    LogEntryPool pool;
    Filled(pool, free);
    pool.NoteBlockOut();
    std::atomic<bool> giveUp{false};
    std::vector<LogEntryBlock*> spares;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(free, TakeLater(pool, 4, giveUp, spares, 1).get().size());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  }
}

// The drain waits for every entry, whether or not a block is out.
TEST(LogEntryPool, WaitForSizeWaitsForTheWholeCount) {
  LogEntryPool pool;
  Filled(pool, 3);
  auto full = std::async(std::launch::async, [&] { return pool.WaitForSize(5, Never, 60); });
  EXPECT_EQ(std::future_status::timeout, full.wait_for(std::chrono::milliseconds(50)));
  pool.GiveBack(Entries(40, 1)[0]);
  EXPECT_EQ(std::future_status::timeout, full.wait_for(std::chrono::milliseconds(50)));
  pool.GiveBack(Entries(41, 1)[0]);
  ASSERT_TRUE(EndsSoon(full));
  EXPECT_TRUE(full.get());
}

// Blocks whose entries came back before them (their workers released them)
// still count as out: the reader waits while the most blocks are out, free
// entries or not, and the drain waits for every block as well as for every
// entry.
TEST(LogEntryPool, BlocksOutBoundTheReaderAndTheDrain) {
  LogEntryPool pool;
  pool.SetMaxBlocksOut(2);
  Filled(pool, 10);
  LogEntryBlock first, second;
  pool.NoteBlockOut();
  pool.NoteBlockOut();
  std::atomic<bool> giveUp{false};
  std::vector<LogEntryBlock*> spares;
  auto taken = TakeLater(pool, 4, giveUp, spares);
  EXPECT_TRUE(StillWaiting(taken));
  pool.GiveBackBlock(first);
  ASSERT_TRUE(EndsSoon(taken));
  EXPECT_EQ(4u, taken.get().size());
  EXPECT_EQ(std::vector<LogEntryBlock*>{&first}, spares);

  auto drained = std::async(std::launch::async, [&] { return pool.WaitForSize(6, Never, 60); });
  EXPECT_EQ(std::future_status::timeout, drained.wait_for(std::chrono::milliseconds(50)));
  pool.GiveBackBlock(second);
  ASSERT_TRUE(EndsSoon(drained));
  EXPECT_TRUE(drained.get());
}

// A reader whose lines take no entries waits only for room for another
// block: while the most blocks are out it waits (a sleeping one until a
// quarter of them are back, here two of eight), then takes the spare blocks.
// Workers take what entries there are without waiting, and the entries they
// make instead count for the drain.
TEST(LogEntryPool, RoomForBlocksAndEntriesTakenByWorkers) {
  LogEntryPool pool;
  pool.SetMaxBlocksOut(8);
  std::vector<LogEntryBlock> blocks(8);
  for (size_t i = 0; i < blocks.size(); i++) pool.NoteBlockOut();
  std::atomic<bool> giveUp{false};
  std::vector<LogEntryBlock*> spares;
  auto room = std::async(std::launch::async, [&] {
    return pool.TakeBlockRoom(
        spares, [&] { return giveUp.load(); }, 60);
  });
  EXPECT_EQ(std::future_status::timeout, room.wait_for(std::chrono::milliseconds(50)));
  pool.GiveBackBlock(blocks[0]);
  pool.GiveBackBlock(blocks[1]);
  ASSERT_TRUE(EndsSoon(room));
  EXPECT_TRUE(room.get());
  // Whether the reader woke at the first block back (polling) or the second
  // (sleeping, past its poll time), it took every spare block there was when
  // it went on.
  ASSERT_FALSE(spares.empty());
  EXPECT_EQ(&blocks[0], spares[0]);

  // Told to give up, it does, room or not.
  giveUp.store(true);
  EXPECT_FALSE(pool.TakeBlockRoom(
      spares, [&] { return giveUp.load(); }, 60));

  Filled(pool, 3);
  std::vector<LogEntry*> taken;
  pool.TakeUpTo(2, taken);
  EXPECT_EQ(2u, taken.size());
  pool.TakeUpTo(5, taken);
  EXPECT_EQ(3u, taken.size());
  pool.NoteMade(2);
  for (size_t i = 2; i < blocks.size(); i++) pool.GiveBackBlock(blocks[i]);
  pool.GiveBack(taken);
  // The first three and the two made: five, not three.
  auto drained = std::async(std::launch::async, [&] { return pool.WaitForSize(3, Never, 60); });
  EXPECT_EQ(std::future_status::timeout, drained.wait_for(std::chrono::milliseconds(50)));
  pool.GiveBack(Entries(50, 2)[0]);
  EXPECT_EQ(std::future_status::timeout, drained.wait_for(std::chrono::milliseconds(50)));
  pool.GiveBack(Entries(50, 2)[1]);
  ASSERT_TRUE(EndsSoon(drained));
  EXPECT_TRUE(drained.get());
}

// Pauses that straddle the poll time of a hand-off, so that a waiter finds
// the next item while it polls, just after it gave up polling, and while it
// sleeps.
void PauseOfRound(size_t round) {
  static const int kMicroseconds[] = {0, 0, 5, 0, 30, 45, 60, 0, 200, 1, 40, 90};
  const int us = kMicroseconds[round % (sizeof kMicroseconds / sizeof kMicroseconds[0])];
  if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// Several takers and one pusher: every item is taken exactly once, each
// taker sees the items in the order they were pushed, and none is left in
// the queue while the takers sleep or work (a lost wake-up would leave the
// last ones untaken until the give-up). The pusher pauses around the poll
// time, so takers find items while they poll, just after they gave up
// polling and while they sleep; takers that say they come back also work on
// their items for a while, so pushes find them busy, and the pushing thread
// leaves the items to them and to the threads they wake. Once told to give
// up, every taker ends, asleep or not.
TEST(PointerQueue, EveryItemIsTakenOnceInOrderAndTakersEndOnGiveUp) {
  constexpr size_t kItems = 6000;
  struct Case {
    const char* label;
    size_t takers;
    bool comeBack;
  };
  const Case kCases[] = {
      {"4 takers", 4, false},
      {"4 takers that come back", 4, true},
      {"1 taker that comes back", 1, true},
      {"8 takers that come back", 8, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    PointerQueue<int> queue;
    queue.SetTakersComeBack(c.comeBack);
    std::vector<int> items(kItems);
    std::atomic<bool> giveUp{false};
    std::atomic<size_t> taken{0};
    std::vector<std::future<std::vector<int*>>> takers;
    for (size_t t = 0; t < c.takers; t++) {
      takers.push_back(std::async(std::launch::async, [&, t] {
        std::vector<int*> mine;
        bool again = false;
        while (int* item = queue.Take([&] { return giveUp.load(); }, again)) {
          mine.push_back(item);
          taken.fetch_add(1);
          again = c.comeBack;
          if (c.comeBack) PauseOfRound(mine.size() * 7 + t);
        }
        return mine;
      }));
    }
    for (size_t i = 0; i < kItems; i++) {
      queue.Push(&items[i]);
      PauseOfRound(i);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (taken.load() < kItems && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(kItems, taken.load()) << "items left in the queue while its takers wait";
    // Every taker is asleep (or about to be) when told to give up.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    giveUp.store(true);
    queue.WakeAll();
    std::vector<int> seen(kItems, 0);
    for (auto& taker : takers) {
      ASSERT_TRUE(EndsSoon(taker));
      const std::vector<int*> mine = taker.get();
      EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
      for (int* item : mine) seen[static_cast<size_t>(item - items.data())]++;
    }
    EXPECT_EQ(std::vector<int>(kItems, 1), seen);
  }
}

// Takers that come back: an item pushed while every taker is busy waits for
// the first one done, but items beyond what the busy takers will take wake
// a sleeping one. Here the busy taker holds its item until the other taker
// has taken one of the two pushed after it, which needs the other taker
// woken whenever both wait in the queue: were it left asleep (or its
// wake-up lost), the busy taker would hold on until its deadline. Then
// every item is taken once, whichever taker is back first.
TEST(PointerQueue, ItemsBeyondTheBusyTakersWakeASleeper) {
  for (int round = 0; round < 200; round++) {
    SCOPED_TRACE(round);
    PointerQueue<int> queue;
    queue.SetTakersComeBack(true);
    int items[3] = {};
    std::atomic<bool> giveUp{false};
    std::atomic<int> taken{0};
    std::atomic<int> takenByOther{0};
    std::atomic<bool> holding{false};
    auto given = [&] { return giveUp.load(); };
    auto takeAll = [&](std::vector<int*>& mine, bool again, bool other) {
      while (int* item = queue.Take(given, again)) {
        mine.push_back(item);
        if (other) takenByOther.fetch_add(1);
        taken.fetch_add(1);
        again = true;
      }
    };
    auto busy = std::async(std::launch::async, [&] {
      std::vector<int*> mine = {queue.Take(given)};
      taken.fetch_add(1);
      holding.store(true);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (takenByOther.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      const bool heldUntilOtherTook = takenByOther.load() != 0;
      takeAll(mine, true, false);
      return std::make_pair(heldUntilOtherTook, mine);
    });
    queue.Push(&items[0]);
    while (!holding.load()) std::this_thread::yield();
    auto other = std::async(std::launch::async, [&] {
      std::vector<int*> mine;
      takeAll(mine, false, true);
      return mine;
    });
    // The other taker is asleep, polling or on its way to the queue.
    PauseOfRound(static_cast<size_t>(round));
    queue.Push(&items[1]);
    queue.Push(&items[2]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (taken.load() < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_EQ(3, taken.load());
    giveUp.store(true);
    queue.WakeAll();
    ASSERT_TRUE(EndsSoon(busy));
    ASSERT_TRUE(EndsSoon(other));
    auto [heldUntilOtherTook, all] = busy.get();
    EXPECT_TRUE(heldUntilOtherTook) << "a sleeper was left asleep with items for it";
    for (int* item : other.get()) all.push_back(item);
    std::sort(all.begin(), all.end());
    EXPECT_EQ((std::vector<int*>{&items[0], &items[1], &items[2]}), all);
  }
}

// Items pushed while every taker sleeps wake as many takers as there are
// items, whether the pusher or a woken taker makes the call: here each
// taker holds its item until every item is held, which a queue that woke
// too few (or lost count of those it woke) would never reach. Takers left
// without an item sleep on until the give-up. (Takers that say they come
// back may be left items: these do not come back until the others hold
// theirs.)
TEST(PointerQueue, ABurstWakesATakerForEachItem) {
  struct Case {
    const char* label;
    size_t takers;
    size_t items;
    bool apart;  // the items come with pauses between the pushes
  };
  const Case kCases[] = {
      {"4 items for 4 takers", 4, 4, false},
      {"8 items for 8 takers", 8, 8, false},
      {"3 items for 8 takers", 8, 3, false},
      {"8 items for 8 takers, pushed apart", 8, 8, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    PointerQueue<int> queue;
    std::vector<int> items(c.items);
    std::atomic<bool> giveUp{false};
    std::atomic<size_t> held{0};
    std::vector<std::future<size_t>> takers;
    for (size_t t = 0; t < c.takers; t++) {
      takers.push_back(std::async(std::launch::async, [&] {
        size_t mine = 0;
        while (queue.Take([&] { return giveUp.load(); })) {
          mine++;
          held.fetch_add(1);
          auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (held.load() < c.items && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
          }
        }
        return mine;
      }));
    }
    // Past the poll time: every taker sleeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (size_t i = 0; i < c.items; i++) {
      queue.Push(&items[i]);
      if (c.apart) PauseOfRound(4 + i);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (held.load() < c.items && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(c.items, held.load()) << "a taker was left asleep with an item for it";
    giveUp.store(true);
    queue.WakeAll();
    size_t taken = 0;
    for (auto& taker : takers) {
      ASSERT_TRUE(EndsSoon(taker));
      const size_t mine = taker.get();
      EXPECT_LE(mine, 1u) << "a taker held two items, so another slept through its own";
      taken += mine;
    }
    EXPECT_EQ(c.items, taken);
  }
}

// Two threads hand a turn back and forth through two hand-off points under
// one mutex, with pauses around the poll time: every turn arrives (a lost
// wake-up would hang the exchange).
TEST(HandOffPoint, NoTurnIsLostBetweenTwoThreads) {
  constexpr size_t kRounds = 3000;
  std::mutex mutex;
  HandOffPoint toOther;
  HandOffPoint toFirst;
  size_t turn = 0;  // mutex: even for the first thread, odd for the other
  auto play = [&](size_t parity, HandOffPoint& mine, HandOffPoint& theirs) {
    for (size_t round = parity; round < 2 * kRounds; round += 2) {
      {
        std::unique_lock<std::mutex> hold(mutex);
        mine.Wait(hold, [&] { return turn == round; });
      }
      PauseOfRound(round / 2);
      bool wake;
      {
        std::lock_guard<std::mutex> hold(mutex);
        turn++;
        wake = theirs.Changed();
      }
      if (wake) theirs.WakeOne();
    }
  };
  auto other = std::async(std::launch::async, [&] { play(1, toOther, toFirst); });
  auto first = std::async(std::launch::async, [&] { play(0, toFirst, toOther); });
  ASSERT_TRUE(EndsSoon(first));
  ASSERT_TRUE(EndsSoon(other));
  EXPECT_EQ(2 * kRounds, turn);
}

// Every group is flushed by exactly one flushing thread, whatever the number
// of workers and groups: a group no thread flushes loses its counts, one
// flushed twice counts them twice. One flushing thread keeps every group;
// more workers never get fewer flushing threads.
TEST(FlushingThreads, EveryGroupIsFlushedByExactlyOneThread) {
  for (size_t groups : {0, 1, 2, 3, 19, 64}) {
    size_t before = 1;
    for (long workers = 1; workers <= 16; workers++) {
      const std::string label = std::to_string(workers) + " workers, " + std::to_string(groups) +
                                " groups";
      const size_t flushers = FlushingThreadsFor(workers, groups);
      EXPECT_GE(flushers, before) << label;
      EXPECT_LE(flushers, std::max<size_t>(groups, 1)) << label;
      EXPECT_LE(flushers, 4u) << label;
      if (workers <= 2) {
        EXPECT_EQ(1u, flushers) << label;
      }
      before = flushers;
      std::vector<int> flushedBy(groups, 0);
      for (size_t t = 0; t < flushers; t++) {
        const std::vector<char> marked = GroupsOfFlushingThread(t, flushers, groups);
        if (flushers == 1) {
          EXPECT_TRUE(marked.empty()) << label;  // every group
          for (int& n : flushedBy) n++;
          continue;
        }
        ASSERT_EQ(groups, marked.size()) << label;
        for (size_t g = 0; g < groups; g++) flushedBy[g] += marked[g] ? 1 : 0;
      }
      for (size_t g = 0; g < groups; g++) EXPECT_EQ(1, flushedBy[g]) << label << ", group " << g;
    }
  }
  // The flush of the example profile's 19 groups is shared once four
  // workers feed the count.
  EXPECT_GT(FlushingThreadsFor(4, 19), 1u);
}

// Shared by weight, every group still goes to exactly one thread, the
// heaviest first to the least loaded (on a tie the one with fewer groups,
// then the lower thread): one group heavier than all the others together
// gets a thread of its own, and groups of no weight still go round.
TEST(FlushingThreads, GroupsSharedByWeightGoToExactlyOneThreadEach) {
  struct Case {
    std::vector<uint64_t> weights;
    size_t flushers;
    std::vector<std::vector<char>> expected;  // by thread; empty: every group
  };
  const Case kCases[] = {
      {{5, 1, 1}, 1, {{}}},
      {{100, 10, 10, 10, 10}, 2, {{1, 0, 0, 0, 0}, {0, 1, 1, 1, 1}}},
      {{10, 100, 10, 10, 10}, 2, {{0, 1, 0, 0, 0}, {1, 0, 1, 1, 1}}},
      // Ties go to the lower group first and the lower thread.
      {{3, 3, 3, 3}, 2, {{1, 0, 1, 0}, {0, 1, 0, 1}}},
      {{0, 0, 0}, 3, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      {{7, 5, 4, 3, 1}, 3, {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 1}, {0, 0, 1, 1, 0}}},
      // More threads than groups: some keep nothing.
      {{2, 1}, 3, {{1, 0}, {0, 1}, {0, 0}}},
  };
  for (const Case& c : kCases) {
    std::vector<int> flushedBy(c.weights.size(), 0);
    for (size_t t = 0; t < c.flushers; t++) {
      const std::vector<char> marked = GroupsOfFlushingThreadByWeight(t, c.flushers, c.weights);
      EXPECT_EQ(c.expected[t], marked) << c.flushers << " threads, thread " << t;
      if (marked.empty()) {
        for (int& n : flushedBy) n++;
        continue;
      }
      for (size_t g = 0; g < marked.size(); g++) flushedBy[g] += marked[g] ? 1 : 0;
    }
    for (int n : flushedBy) EXPECT_EQ(1, n);
  }
}

}  // namespace
