#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "database/database.h"
#include "database/database_directory.h"
#include "database/database_fixture.h"
#include "database/database_support.h"
#include "database/database_thread_state.h"
#include "database/hit_buffers.h"
#include "database/write_database.h"
#include "logsource/seen_data.h"
#include "runtime/globals_struct.h"
#include "runtime/integer_lists.h"
#include "runtime/pithreads.h"
#include "runtime/pi_lock_file.h"
#include "runtime/process_values.h"

namespace {

namespace fs = std::filesystem;

struct Hit {
  unsigned long a, b, hits, pageViews;
  double bytes;
  unsigned long visitor = 0;  // counted with count_visitors
};

struct Totals {
  std::map<std::pair<unsigned long, unsigned long>, std::tuple<uint64_t, uint64_t, double>> keys;
  bool operator==(const Totals& other) const { return keys == other.keys; }
};

// The files this process holds open that no longer have a name.
size_t OpenRemovedFiles() {
  size_t count = 0;
  for (const auto& item : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(item.path(), error).string();
    const std::string removed = " (deleted)";
    if (!error && target.size() > removed.size() &&
        target.compare(target.size() - removed.size(), removed.size(), removed) == 0) {
      count++;
    }
  }
  return count;
}

std::vector<Hit> MakeHits(unsigned seed, size_t count) {
  std::mt19937 random(seed);
  std::vector<Hit> hits;
  for (size_t i = 0; i < count; i++) {
    hits.push_back({1 + random() % 40, 1 + random() % 300, 1 + random() % 3, random() % 2,
                    static_cast<double>(random() % 5000)});
  }
  return hits;
}

Totals Expected(const std::vector<std::vector<Hit>>& runs) {
  Totals totals;
  for (const auto& run : runs) {
    for (const Hit& hit : run) {
      auto& [h, pv, b] = totals.keys[{hit.a, hit.b}];
      h += hit.hits;
      pv += hit.pageViews;
      b += hit.bytes;
    }
  }
  return totals;
}

// A profile with one group of two fields and three segments.
class WriteDatabaseTest : public ::testing::Test {
 protected:
  WriteDatabaseTest() {
    f.AddField("a", "flat");
    f.AddField("b", "flat");
    f.AddGroup({0, 1});
    f.info().num_database_segments = 3;
  }

  // One build or update: counts every hit, with consolidation steps between
  // hits as the reader loop does, and commits.
  void Run(const std::vector<Hit>& hits) {
    std::string error = TryRun(hits);
    ASSERT_TRUE(error.empty()) << error;
  }

  // Run, giving the first error's message instead of failing; a failed run
  // is abandoned, as the reader does. With dumpFirst the hit buffers are
  // dumped to their buffer files before the final write.
  std::string TryRun(const std::vector<Hit>& hits, bool dumpFirst = false) {
    ThreadStruct& ts = f.ts();
    BeginDatabaseRun_E(ts);
    if (!ts.errorFlag) CreateAllDatabases_E(ts);
    int64_t startTime = current_time.load();
    for (size_t i = 0; i < hits.size() && !ts.errorFlag; i++) {
      const Hit& hit = hits[i];
      current_time = startTime + static_cast<int64_t>(i / 100);  // a second per 100 lines
      MarkDBHit_E(ts, 0, 0, Key(hit), hit.hits, hit.pageViews, hit.bytes, hit.visitor, nullptr, 0);
      bool done = false;
      if (!ts.errorFlag) DoConsolidationStep_E(ts, done);
    }
    current_time = startTime;
    if (!ts.errorFlag && dumpFirst) WriteDBMemoryBuffers_E(ts);
    if (!ts.errorFlag) WriteDatabaseData_E(ts, false);
    if (!ts.errorFlag) CommitDatabase_E(ts);
    if (!ts.errorFlag) return "";
    AbandonDatabaseRun(ts);
    return f.TakeError();
  }

  // Writes a buffer file of the first group's segment whose chunk header is of
  // version 5 (no version this program reads), and registers it; its path.
  std::string RegisterDamagedBufferFile(long segment) {
    ThreadStruct& ts = f.ts();
    std::string hits = f.info().databaseDirectory.str() + "hits_xrefgroup0/";
    fs::create_directories(hits);
    std::string chunk = {static_cast<char>(2 + 5 + 12), 5, 2};
    chunk.resize(2 + 5 + 12 + 1, '\0');
    std::string path = hits + "db" + std::to_string(segment) + "_buf_thrd3_cmplt_1";
    WriteTestFile(path, chunk);
    RegisterBufferFile_E(ts, 0, segment, path, static_cast<int64_t>(chunk.size()));
    EXPECT_FALSE(ts.errorFlag) << f.TakeError();
    return path;
  }

  static DBId Key(const Hit& hit) {
    DBId key(2);
    key.SetItem(0, hit.a);
    key.SetItem(1, hit.b);
    return key;
  }

  // Loads each committed segment file of the first group and hands it to
  // visit with the file still open after its entries (its visitor lists
  // follow them).
  template <typename Visit>
  void ForEachSegment(Visit visit) {
    ThreadStruct& ts = f.ts();
    std::string hitsDirectory = f.info().databaseDirectory.str() + "hits_xrefgroup0";
    for (long s = 0; s < 3; s++) {
      std::string path = hitsDirectory + "/db" + std::to_string(s);
      FILE* file = fopen(path.c_str(), "rb");
      if (!file) continue;
      Database table(ts, s, 0, path.c_str(), false, false);
      table.LoadHeaderFromDisk_E(ts, file);
      table.LoadEntriesFromDisk_E(ts, file);
      EXPECT_FALSE(ts.errorFlag) << f.TakeError();
      visit(table, file, path);
      fclose(file);
    }
  }

  // The committed counters of every key, read from the segment files.
  Totals Read() {
    ThreadStruct& ts = f.ts();
    Totals totals;
    ForEachSegment([&](Database& table, FILE*, const std::string&) {
      for (uint64_t k = 0; k < table.numSlots; k++) {
        const unsigned char* entry = table.Slot(k);
        if (entry[0] == 0) continue;
        auto& [h, pv, b] = totals.keys[{table.GetEntryColumn_E(ts, entry, 0),
                                        table.GetEntryColumn_E(ts, entry, 1)}];
        h += table.GetEntryColumn_E(ts, entry, table.hitsColumn);
        pv += table.GetEntryColumn_E(ts, entry, table.pageViewsColumn);
        b += table.GetEntryColumnDouble_E(ts, entry, table.bytesColumn);
      }
    });
    return totals;
  }

  // Names of files a finished run must not leave behind.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(f.info().databaseDirectory.str())) {
      std::string name = item.path().filename().string();
      if (name.find("_buf") != std::string::npos || name.find(".new") != std::string::npos ||
          name.find(".tmp-") != std::string::npos || name == "commit") {
        found.push_back(name);
      }
    }
    return found;
  }

  void KillAtEveryFileOperation(bool build);

  // Points the profile at another database directory with fresh tables.
  void Reopen(const std::string& directory) {
    f.info().databaseDirectory = sstring(directory + "/");
    f.info().databaseState.reset();
    DatabaseThread(f.ts()).hitBuffers.reset();
  }

  DatabaseFixture f;
};

TEST(GetDBNumFromIDTest, FoldsItemNumbersModuloTheSegments) {
  DatabaseFixture f;
  struct Case {
    long segments;
    std::vector<unsigned long> items;
    unsigned long segment;
  } cases[] = {
      {1, {3, 5}, 0},
      {10, {3, 5}, 1},
      {10, {7}, 7},
      // 100 * 32^6 wraps past 2^32 before the modulo: (100 << 30) mod 2^32 = 0.
      {7, {100, 0, 0, 0, 0, 0, 0}, 0},
      {7, {1, 0, 0, 0, 0, 0, 0, 3}, (((1ull << 35) % (1ull << 32)) + 3) % 7},
  };
  for (const Case& c : cases) {
    f.info().num_database_segments = c.segments;
    DBId key(c.items.size());
    for (size_t i = 0; i < c.items.size(); i++) key.SetItem(i, c.items[i]);
    EXPECT_EQ(GetDBNumFromID(f.ts(), key), c.segment) << key;
  }
}

TEST_F(WriteDatabaseTest, TinyBudgetsGiveTheSameTotalsAsLargeOnes) {
  std::vector<Hit> first = MakeHits(1, 3000), second = MakeHits(2, 2000);
  Totals expected = Expected({first, second});
  for (bool multithreadNames : {false, true}) {
    for (bool tiny : {false, true}) {
      SCOPED_TRACE(std::string(tiny ? "tiny" : "large") + (multithreadNames ? " thrd" : " cmplt"));
      ScopedTempDir directory;
      Reopen(directory.path());
      f.config().multithread_log_reading = multithreadNames;
      f.info().database_write_buffer_size = tiny ? 3000 : 100e6;
      f.info().database_disk_write_buffer_size = tiny ? 2000 : 200e6;
      Run(first);
      Run(second);
      EXPECT_EQ(Read(), expected);
      EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
      // Tiny budgets merge buffer files while reading, not only in the final
      // pass (one merge per segment and run).
      if (tiny) {
        EXPECT_GT(State(f.ts()).buffersConsolidated.load(), 12u);
      }
    }
  }
  f.config().multithread_log_reading = false;
}

// One counting thread adds many keys at once, holding the disk budget
// between them as a single-threaded reader's flush does: the buffer files it
// dumps are merged as they pass the budget, so they never hold more than the
// budget and one dump, and the totals are those of large budgets. A merged
// file is gone at once: no hit buffer keeps it open.
TEST_F(WriteDatabaseTest, OneThreadKeepsItsBufferFilesWithinTheDiskBudget) {
  std::vector<Hit> hits = MakeHits(5, 6000);
  Totals expected = Expected({hits});
  const double diskBudget = 2000;
  f.info().database_write_buffer_size = 3000;
  f.info().database_disk_write_buffer_size = diskBudget;
  ThreadStruct& ts = f.ts();
  BeginDatabaseRun_E(ts);
  CreateAllDatabases_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  DatabaseState& state = State(ts);
  int64_t peak = 0, largestDump = 0;
  for (const Hit& hit : hits) {
    int64_t before = state.pendingBufferBytes.load();
    uint64_t dumps = state.bufferDumps.load();
    MarkDBHit_E(ts, 0, 0, Key(hit), hit.hits, hit.pageViews, hit.bytes, 0, nullptr, 0);
    ASSERT_FALSE(ts.errorFlag) << f.TakeError();
    int64_t dumped = state.pendingBufferBytes.load();
    if (state.bufferDumps.load() == dumps + 1 && dumped > before) {
      largestDump = std::max(largestDump, dumped - before);
    }
    const uint64_t merged = state.buffersConsolidated.load();
    HoldDiskBudget_E(ts);
    ASSERT_FALSE(ts.errorFlag) << f.TakeError();
    peak = std::max(peak, state.pendingBufferBytes.load());
    ASSERT_LE(static_cast<double>(state.pendingBufferBytes.load()), DiskWriteLimit(ts));
    if (state.buffersConsolidated.load() > merged) {
      ASSERT_EQ(0u, OpenRemovedFiles());
    }
  }
  EXPECT_GT(state.buffersConsolidated.load(), 5u);
  // The limit grows with the segments: a quarter of their bytes.
  EXPECT_LE(static_cast<double>(peak),
            std::max(diskBudget, kMergeShare * static_cast<double>(state.segmentBytes.load())));
  EXPECT_LE(largestDump, 3 * diskBudget) << "a single dump larger than the disk budget";
  WriteDatabaseData_E(ts, false);
  if (!ts.errorFlag) CommitDatabase_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  EXPECT_EQ(Read(), expected);
  EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
}

// The keys of one flushed sum go to the hit buffers in one batch, with the
// disk budget held between them. Batches whose keys take the general path
// on the way (the first key makes the buffers, an item number past one byte
// widens a column, tiny budgets dump and merge between the keys of a batch)
// still give every key the counts and visitors of each batch it is in.
TEST_F(WriteDatabaseTest, KeysAddedInBatchesGetTheCountsOfEachBatch) {
  struct Batch {
    std::vector<uint32_t> items;  // pairs of item numbers
    Hit counts;
    std::vector<uint32_t> visitors;  // ascending
  };
  using Lists = std::map<std::pair<unsigned long, unsigned long>, std::set<long>>;
  std::mt19937 random(11);
  std::vector<Batch> batches;
  Totals expected;
  Lists expectedLists;
  for (int b = 0; b < 700; b++) {
    Batch batch;
    batch.counts = {0, 0, 1 + random() % 3, random() % 2, static_cast<double>(random() % 5000)};
    std::set<uint32_t> visitors;
    for (size_t v = 1 + random() % 3; v > 0; v--) visitors.insert(1 + random() % 500);
    batch.visitors.assign(visitors.begin(), visitors.end());
    // Keys of one batch differ, as the combinations of a sum's chains do.
    // Now and then a sum's chains make well over a hundred keys.
    std::set<std::pair<uint32_t, uint32_t>> keys;
    for (size_t k = b % 60 == 0 ? 120 + random() % 80 : 1 + random() % 6; k > 0; k--) {
      // Now and then an item number that needs two bytes.
      keys.insert(
          {1 + random() % 40, random() % 50 == 0 ? 300 + random() % 2000 : 1 + random() % 300});
    }
    for (const auto& [a, bItem] : keys) {
      batch.items.push_back(a);
      batch.items.push_back(bItem);
      auto& [h, pv, bytes] = expected.keys[{a, bItem}];
      h += batch.counts.hits;
      pv += batch.counts.pageViews;
      bytes += batch.counts.bytes;
      expectedLists[{a, bItem}].insert(visitors.begin(), visitors.end());
    }
    batches.push_back(batch);
  }
  // The visitor list of every key, read from the committed segment files.
  auto readLists = [&]() {
    ThreadStruct& ts = f.ts();
    Lists lists;
    ForEachSegment([&](Database& table, FILE* file, const std::string& path) {
      IntegerLists stored(ts, false);
      stored.ReadFromFile_E(ts, file, sstring(path));
      EXPECT_FALSE(ts.errorFlag) << f.TakeError();
      for (uint64_t k = 0; k < table.numSlots; k++) {
        const unsigned char* entry = table.Slot(k);
        if (entry[0] == 0) continue;
        std::set<long>& list =
            lists[{table.GetEntryColumn_E(ts, entry, 0), table.GetEntryColumn_E(ts, entry, 1)}];
        IntegerListIterator it;
        unsigned long number = table.GetEntryColumn_E(ts, entry, table.visitorListColumn);
        for (long v = stored.FirstItem(number, it); v != 0; v = stored.NextItem(it)) {
          list.insert(v);
        }
      }
    });
    return lists;
  };
  // The segment files' bytes, and the dumps and merges made on the way.
  struct Written {
    std::vector<std::string> files;
    uint64_t dumps = 0;
    uint64_t dumpedBytes = 0;
    uint64_t merged = 0;
    bool operator==(const Written&) const = default;
  };
  // pipeline: a counting thread of the pipeline, which holds the disk
  // budget after every key itself.
  for (auto [countVisitors, pipeline] :
       std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {true, true}}) {
    for (bool tiny : {false, true}) {
      Written byRoad[2];
      // The batches, then the same keys one by one with the disk budget
      // held between them: the same dumps and merges at the same keys, so
      // the same files.
      for (bool oneByOne : {false, true}) {
        SCOPED_TRACE(std::string(tiny ? "tiny" : "large") + (countVisitors ? " visitors" : "") +
                     (pipeline ? " pipeline" : "") + (oneByOne ? " one by one" : ""));
        ScopedTempDir directory;
        // Each road starts as a fresh thread: buffers sized and dumped by
        // its own counts alone.
        f.ts().databaseThread.Reset();
        f.ts().integerListInsertions = 0;
        Reopen(directory.path());
        f.config().count_visitors = countVisitors;
        f.info().database_write_buffer_size = tiny ? 3000 : 100e6;
        f.info().database_disk_write_buffer_size = tiny ? 2000 : 200e6;
        f.globals().multithreadedLogReading = pipeline;
        ThreadStruct& ts = f.ts();
        BeginDatabaseRun_E(ts);
        if (!ts.errorFlag) CreateAllDatabases_E(ts);
        DBId key(2);
        for (size_t b = 0; b < batches.size() && !ts.errorFlag; b++) {
          const Batch& batch = batches[b];
          const Hit& c = batch.counts;
          if (oneByOne) {
            for (size_t k = 0; k + 1 < batch.items.size() && !ts.errorFlag; k += 2) {
              key.SetItem(0, batch.items[k]);
              key.SetItem(1, batch.items[k + 1]);
              MarkDBHitVisitors_E(ts, 0, key, c.hits, c.pageViews, static_cast<uint64_t>(c.bytes),
                                  batch.visitors.data(), batch.visitors.size());
              if (!ts.errorFlag && OverDiskWriteLimit(ts)) HoldDiskBudget_E(ts);
            }
          } else {
            MarkDBHitVisitorsOfKeys_E(ts, 0, key, batch.items.data(), batch.items.size() / 2,
                                      c.hits, c.pageViews, static_cast<uint64_t>(c.bytes),
                                      batch.visitors.data(), batch.visitors.size());
          }
          // Only the disk budget held between the keys keeps the files in it.
          if (tiny) {
            EXPECT_LE(static_cast<double>(State(ts).pendingBufferBytes.load()),
                      DiskWriteLimit(ts));
          }
        }
        Written& written = byRoad[oneByOne ? 1 : 0];
        written.dumps = State(ts).bufferDumps.load();
        written.dumpedBytes = State(ts).bufferBytesWritten.load();
        written.merged = State(ts).buffersConsolidated.load();
        f.globals().multithreadedLogReading = false;
        if (!ts.errorFlag) WriteDatabaseData_E(ts, false);
        if (!ts.errorFlag) CommitDatabase_E(ts);
        ASSERT_FALSE(ts.errorFlag) << f.TakeError();
        EXPECT_EQ(Read(), expected);
        if (countVisitors) {
          EXPECT_EQ(readLists(), expectedLists);
        }
        if (tiny) {
          EXPECT_GT(State(ts).buffersConsolidated.load(), 5u);
        }
        ForEachSegment([&](Database&, FILE*, const std::string& path) {
          written.files.push_back(ReadTestFile(path));
        });
      }
      EXPECT_FALSE(byRoad[0].files.empty());
      EXPECT_TRUE(byRoad[0] == byRoad[1])
          << "dumps " << byRoad[0].dumps << " and " << byRoad[1].dumps << ", bytes "
          << byRoad[0].dumpedBytes << " and " << byRoad[1].dumpedBytes << ", merges "
          << byRoad[0].merged << " and " << byRoad[1].merged;
    }
  }
  f.config().count_visitors = false;
}

// Tiny budgets on a database that grows through the whole run. A merge
// forced by the disk budget rewrites the whole segment, so it waits until
// the segment's pending bytes are a fair share of its file: the bytes merges
// write stay proportional to the bytes dumped (merging every few dumps into
// the whole segment made them grow with the square of the run), and the
// buffer files stay within the budget or that share of the segments' bytes.
TEST_F(WriteDatabaseTest, TinyBudgetsKeepTheWorkOfMergesProportionalToTheCounts) {
  std::mt19937 random(11);
  std::vector<Hit> hits;
  for (unsigned long i = 0; i < 60000; i++) {
    hits.push_back(
        {1 + random() % 4, 1 + i / 2, 1, random() % 2, static_cast<double>(random() % 5000)});
  }
  Totals expected = Expected({hits});
  const double diskBudget = 2000;
  f.info().database_write_buffer_size = 3000;
  f.info().database_disk_write_buffer_size = diskBudget;
  ThreadStruct& ts = f.ts();
  auto start = std::chrono::steady_clock::now();
  BeginDatabaseRun_E(ts);
  CreateAllDatabases_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  DatabaseState& state = State(ts);
  int64_t peak = 0, largestDump = 0;
  for (const Hit& hit : hits) {
    int64_t before = state.pendingBufferBytes.load();
    MarkDBHit_E(ts, 0, 0, Key(hit), hit.hits, hit.pageViews, hit.bytes, 0, nullptr, 0);
    ASSERT_FALSE(ts.errorFlag) << f.TakeError();
    largestDump = std::max(largestDump, state.pendingBufferBytes.load() - before);
    HoldDiskBudget_E(ts);
    ASSERT_FALSE(ts.errorFlag) << f.TakeError();
    peak = std::max(peak, state.pendingBufferBytes.load());
  }
  uint64_t dumped = state.bufferBytesWritten.load();
  uint64_t rewritten = state.segmentBytesWritten.load();
  EXPECT_GT(state.buffersConsolidated.load(), 20u) << "merges while counting";
  WriteDatabaseData_E(ts, false);
  if (!ts.errorFlag) CommitDatabase_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(Read(), expected);
  EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();

  int64_t segments = 0;
  for (const auto& entry :
       fs::directory_iterator(f.info().databaseDirectory.str() + "hits_xrefgroup0")) {
    if (entry.path().filename().string().find("_buf") == std::string::npos) {
      segments += static_cast<int64_t>(entry.file_size());
    }
  }
  ASSERT_GT(segments, 0);
  // Each merge writes its segment, at most four times the bytes merged,
  // once more for the new entries, and grows the table's slots.
  EXPECT_LT(rewritten, 12 * dumped)
      << "merges wrote " << rewritten << " bytes for " << dumped << " bytes of buffer files";
  EXPECT_LE(static_cast<double>(peak),
            std::max(diskBudget, kMergeShare * static_cast<double>(segments)) +
                static_cast<double>(largestDump));
  // A few seconds in a sanitizer build (merging every few dumps into the
  // whole segment wrote a hundred times the bytes dumped and took five times
  // as long); the bound leaves room for a loaded machine.
  EXPECT_LT(elapsed, std::chrono::seconds(60));
}

// The memory a counting thread shows in the progress line includes the
// visitor lists of its hit buffers, which grow with every new visitor.
TEST_F(WriteDatabaseTest, VisitorListsCountInTheMemoryInUse) {
  ThreadStruct& ts = f.ts();
  f.config().count_visitors = true;
  EXPECT_EQ(0u, TotalVisitorMemoryUsage(ts));  // no hit buffers yet
  std::vector<uint64_t> figures;
  for (unsigned long visitor = 1; visitor <= 2000; visitor++) {
    DBId key(2);
    key.SetItem(0, 1 + visitor % 3);
    key.SetItem(1, 1);
    MarkDBHit_E(ts, 0, 0, key, 1, 1, 10, visitor * 2, nullptr, 0);
    ASSERT_FALSE(ts.errorFlag) << f.TakeError();
    if (visitor % 500 == 0) figures.push_back(TotalVisitorMemoryUsage(ts));
  }
  ASSERT_EQ(4u, figures.size());
  EXPECT_GT(figures.front(), 0u);
  EXPECT_LT(figures.front(), figures.back());
  f.config().count_visitors = false;
}

// The visitors column of a merged segment holds the size of each entry's
// visitor list, its width the one the largest count needs: lists merged from
// many chunks (values above the list's and among them), and an update that
// takes one count past what two bytes hold.
TEST_F(WriteDatabaseTest, VisitorCountsAreTheSizesOfTheMergedLists) {
  f.config().count_visitors = true;
  std::map<std::pair<unsigned long, unsigned long>, std::set<long>> expected;
  auto visitorsOf = [&](std::vector<Hit> hits, unsigned seed, unsigned long from) {
    std::mt19937 random(seed);
    for (Hit& hit : hits) {
      hit.visitor = from + random() % 400;
      expected[{hit.a, hit.b}].insert(static_cast<long>(hit.visitor));
    }
    return hits;
  };
  // The counts and lists of every key, and the visitors column's width.
  auto read = [&](unsigned& width) {
    ThreadStruct& ts = f.ts();
    std::map<std::pair<unsigned long, unsigned long>, std::set<long>> lists;
    std::map<std::pair<unsigned long, unsigned long>, uint64_t> counts;
    ForEachSegment([&](Database& table, FILE* file, const std::string& path) {
      IntegerLists stored(ts, false);
      stored.ReadFromFile_E(ts, file, sstring(path));
      EXPECT_FALSE(ts.errorFlag) << f.TakeError();
      width = std::max<unsigned>(width, table.widths[table.visitorsColumn]);
      for (uint64_t k = 0; k < table.numSlots; k++) {
        const unsigned char* entry = table.Slot(k);
        if (entry[0] == 0) continue;
        std::pair<unsigned long, unsigned long> key{table.GetEntryColumn_E(ts, entry, 0),
                                                    table.GetEntryColumn_E(ts, entry, 1)};
        counts[key] = table.GetEntryColumn_E(ts, entry, table.visitorsColumn);
        IntegerListIterator it;
        unsigned long list = table.GetEntryColumn_E(ts, entry, table.visitorListColumn);
        for (long v = stored.FirstItem(list, it); v != 0; v = stored.NextItem(it)) {
          lists[key].insert(v);
        }
      }
    });
    for (auto& [key, values] : expected) {
      EXPECT_EQ(values.size(), counts[key]) << key.first << "," << key.second;
    }
    return lists;
  };
  for (bool tiny : {false, true}) {
    SCOPED_TRACE(tiny ? "tiny" : "large");
    ScopedTempDir directory;
    Reopen(directory.path());
    expected.clear();
    f.info().database_write_buffer_size = tiny ? 3000 : 100e6;
    f.info().database_disk_write_buffer_size = tiny ? 2000 : 200e6;
    Run(visitorsOf(MakeHits(4, 3000), 5, 1));
    unsigned width = 0;
    EXPECT_EQ(read(width), expected);
    EXPECT_EQ(2u, width);
    // Later visitors have higher numbers, and some are seen again; one key
    // gets more than two bytes' worth of them.
    std::vector<Hit> later = visitorsOf(MakeHits(6, 2000), 7, 300);
    for (unsigned long v = 1000; v < 1000 + 66000; v++) {
      later.push_back({1, 1, 1, 0, 1, v});
      expected[{1, 1}].insert(static_cast<long>(v));
    }
    Run(later);
    width = 0;
    EXPECT_EQ(read(width), expected);
    EXPECT_EQ(4u, width);
  }
  f.config().count_visitors = false;
}

// Each segment's counter columns end as wide as its largest sums need
// (none for a column that stays zero), whether the sums grew past a width
// within one hit buffer or only across the chunks the buffers dumped: a
// merge that widens a segment for the widths of its chunks gives it no
// width its own sums do not need.
TEST_F(WriteDatabaseTest, CounterColumnsAreAsWideAsTheLargestSumsNeed) {
  std::vector<Hit> hits;
  std::mt19937 random(12);
  for (size_t i = 0; i < 3000; i++) {
    hits.push_back({1 + random() % 40, 1 + random() % 300, 1 + random() % 3, 0,
                    static_cast<double>(random() % 5000)});
  }
  // Sums past two bytes made of small hits spread over the run, and one of
  // four bytes' worth of bytes in a single hit.
  for (size_t i = 0; i < 700; i++) hits.push_back({7, 7, 100, 0, 1});
  hits.push_back({8, 8, 1, 0, 5e9});
  for (bool tiny : {false, true}) {
    SCOPED_TRACE(tiny ? "tiny" : "large");
    ScopedTempDir directory;
    Reopen(directory.path());
    f.info().database_write_buffer_size = tiny ? 3000 : 100e6;
    f.info().database_disk_write_buffer_size = tiny ? 2000 : 200e6;
    Run(hits);
    ThreadStruct& ts = f.ts();
    int segments = 0;
    ForEachSegment([&](Database& table, FILE*, const std::string&) {
      segments++;
      uint64_t mostHits = 0, mostPageViews = 0;
      double mostBytes = 0;
      for (uint64_t k = 0; k < table.numSlots; k++) {
        const unsigned char* entry = table.Slot(k);
        if (entry[0] == 0) continue;
        mostHits = std::max(mostHits, table.GetEntryColumn_E(ts, entry, table.hitsColumn));
        mostPageViews = std::max(mostPageViews,
                                 table.GetEntryColumn_E(ts, entry, table.pageViewsColumn));
        mostBytes = std::max(mostBytes,
                             table.GetEntryColumnDouble_E(ts, entry, table.bytesColumn));
      }
      // Two bytes below 65,535, four below 2^32 - 1, else a double.
      auto needed = [](double most) -> unsigned {
        return most == 0 ? 0u : most < 65535.0 ? 2u : most < 4294967295.0 ? 4u : 8u;
      };
      EXPECT_EQ(needed(static_cast<double>(mostHits)), table.widths[table.hitsColumn]);
      EXPECT_EQ(0u, table.widths[table.pageViewsColumn]);
      EXPECT_EQ(0u, mostPageViews);
      EXPECT_EQ(needed(mostBytes), table.widths[table.bytesColumn]);
    });
    EXPECT_EQ(3, segments);
    EXPECT_EQ(Read(), Expected({hits}));
  }
}

TEST_F(WriteDatabaseTest, AFailedRunLeavesTheDatabaseAsItWas) {
  std::vector<Hit> first = MakeHits(3, 500);
  Run(first);
  ThreadStruct& ts = f.ts();
  f.info().database_write_buffer_size = 2000;
  BeginDatabaseRun_E(ts);
  for (const Hit& hit : MakeHits(4, 400)) {
    DBId key(2);
    key.SetItem(0, hit.a);
    key.SetItem(1, hit.b);
    MarkDBHit_E(ts, 0, 0, key, hit.hits, hit.pageViews, hit.bytes, 0, nullptr, 0);
  }
  WriteDatabaseData_E(ts, false);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  // The run ends without its commit: its ".new" and buffer files go with it...
  AbandonDatabaseRun(ts);
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(Read(), Expected({first}));
  // ...and those a process killed before it could abandon its run leaves are
  // deleted by the next opening, never merged.
  for (const char* name : {"hits_xrefgroup0/db0.new", "hits_xrefgroup0/db2_buf_thrd3_cmplt_1"}) {
    fs::copy_file(f.info().databaseDirectory.str() + "hits_xrefgroup0/db1",
                  f.info().databaseDirectory.str() + name);
  }
  EXPECT_FALSE(Leftovers().empty());
  Reopen(f.dir.path());
  RecoverDatabase_E(f.ts());
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(Read(), Expected({first}));
}

// The commit syncs a run's files together, so the run keeps a descriptor of
// each file it wrote: one per file however often it is rewritten, and none
// once the run commits or is abandoned.
TEST_F(WriteDatabaseTest, ARunHoldsOneDescriptorPerWrittenFileUntilItEnds) {
  auto openDescriptors = [] {
    size_t count = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator("/proc/self/fd")) count++;
    return count;
  };
  std::vector<Hit> first = MakeHits(5, 500);
  Run(first);
  const size_t before = openDescriptors();
  ThreadStruct& ts = f.ts();
  // Tiny buffers: the segments are merged, and so rewritten, many times.
  f.info().database_write_buffer_size = 2000;
  BeginDatabaseRun_E(ts);
  for (const Hit& hit : MakeHits(6, 2000)) {
    MarkDBHit_E(ts, 0, 0, Key(hit), hit.hits, hit.pageViews, hit.bytes, 0, nullptr, 0);
    bool done = false;
    if (!ts.errorFlag) DoConsolidationStep_E(ts, done);
  }
  WriteDatabaseData_E(ts, false);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  size_t staged = 0;
  for (const std::string& name : Leftovers()) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0) staged++;
  }
  ASSERT_GT(staged, 0u);
  // The final pass may still hold a bounded number of the files it removed,
  // until their blocks are freed. Counted first: they only go meanwhile.
  const long removed = static_cast<long>(OpenRemovedFiles());
  EXPECT_LE(removed, 256);
  EXPECT_LE(static_cast<long>(openDescriptors()) - removed - static_cast<long>(before),
            static_cast<long>(staged));
  AbandonDatabaseRun(ts);
  EXPECT_EQ(before, openDescriptors());
  EXPECT_EQ(0u, OpenRemovedFiles());
  EXPECT_EQ(Read(), Expected({first}));

  std::vector<Hit> second = MakeHits(7, 2000);
  Run(second);
  EXPECT_EQ(before, openDescriptors());
  EXPECT_EQ(0u, OpenRemovedFiles());
  EXPECT_EQ(Read(), Expected({first, second}));
}

// The final pass removes the buffer files it merged, and the versions of
// segments it rewrote, without waiting for their blocks to be freed; the
// commit, or the end of a run that fails, frees every one: no descriptor of a
// removed file outlives the run, on one thread or on several.
TEST_F(WriteDatabaseTest, NoFileTheFinalPassRemovedStaysOpenAfterTheRun) {
  const std::vector<Hit> hits = MakeHits(41, 3000);
  f.info().database_write_buffer_size = 2000;
  f.info().database_disk_write_buffer_size = 1000000;
  f.globals().workerErrorReceiver = &f.ts();
  for (long threads : {0L, 3L}) {
    for (bool commit : {true, false}) {
      SCOPED_TRACE(std::to_string(threads) + " threads" + (commit ? ", commit" : ", abandon"));
      ScopedTempDir directory;
      Reopen(directory.path());
      f.config().multithread_log_reading = threads > 0;
      f.config().log_parsing_threads = threads;
      ThreadStruct& ts = f.ts();
      BeginDatabaseRun_E(ts);
      CreateAllDatabases_E(ts);
      for (const Hit& hit : hits) {
        MarkDBHit_E(ts, 0, 0, Key(hit), hit.hits, hit.pageViews, hit.bytes, 0, nullptr, 0);
      }
      WriteDBMemoryBuffers_E(ts);
      ASSERT_FALSE(ts.errorFlag) << f.TakeError();
      const uint64_t mergedBefore = State(ts).buffersConsolidated.load();
      WriteDatabaseData_E(ts, false);
      ASSERT_FALSE(ts.errorFlag) << f.TakeError();
      EXPECT_GT(State(ts).buffersConsolidated.load(), mergedBefore);
      if (commit) {
        CommitDatabase_E(ts);
        ASSERT_FALSE(ts.errorFlag) << f.TakeError();
        EXPECT_EQ(Read(), Expected({hits}));
      } else {
        AbandonDatabaseRun(ts);
        EXPECT_TRUE(Read().keys.empty());
      }
      EXPECT_EQ(0u, OpenRemovedFiles());
      EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
    }
  }
  f.config().log_parsing_threads = 0;
  f.config().multithread_log_reading = false;
  f.globals().workerErrorReceiver = nullptr;
}

// Inside a run a database file is written straight to its ".new" name, made
// afresh each time: whatever holds that name (a version written before in the
// run, a link a failed run left) is replaced, never written through, and a
// reader of the earlier version still reads it whole. A writer abandoned
// half-way removes its ".new"; the commit makes the last version current
// with the database's mode, whatever the umask, and leaves nothing behind.
TEST_F(WriteDatabaseTest, AStagedFileIsMadeAfreshEachTimeItIsWritten) {
  Run(MakeHits(3, 100));
  ThreadStruct& ts = f.ts();
  const std::string top = f.info().databaseDirectory.str();
  const std::string path = top + "info", staged = path + ".new";
  f.config().database_file_permissions = 0640;
  auto write = [&](const std::string& text, bool commit) {
    DatabaseFileWriter writer;
    FILE* file = writer.OpenForWriting_E(ts, sstring(path));
    ASSERT_FALSE(ts.errorFlag) << f.TakeError();
    ASSERT_NE(file, nullptr);
    ASSERT_GE(fputs(text.c_str(), file), 0);
    if (commit) writer.Commit_E(ts);
    ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  };
  auto content = [](std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  BeginDatabaseRun_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  const std::string outside = f.Path("elsewhere");
  WriteTestFile(outside, "not the database's");
  fs::create_symlink(outside, staged);
  const mode_t umaskBefore = umask(077);
  write("first version", true);
  umask(umaskBefore);
  EXPECT_EQ(ReadTestFile(outside), "not the database's");
  ASSERT_FALSE(fs::is_symlink(staged));
  std::ifstream earlier(staged);
  write("second", true);
  EXPECT_EQ(content(earlier), "first version");
  EXPECT_EQ(ReadTestFile(staged), "second");
  {
    std::ifstream current(staged);
    write("abandoned", false);
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(content(current), "second");
  }
  write("third", true);
  for (const auto& item : fs::directory_iterator(top)) {
    EXPECT_EQ(item.path().filename().string().find(".tmp-"), std::string::npos) << item.path();
  }
  CommitDatabase_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  EXPECT_EQ(ReadTestFile(path), "third");
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
  f.config().database_file_permissions = 0644;
}

// The commit syncs the files a run appended to (opened by name) side by side
// with the files it wrote whole and with their directories: afterwards each
// is in place with its content, old records first, and nothing of the run is
// left open or behind.
TEST_F(WriteDatabaseTest, ACommitPutsAppendedFilesInPlaceWithTheWrittenOnes) {
  auto openDescriptors = [] {
    size_t count = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator("/proc/self/fd")) count++;
    return count;
  };
  std::vector<Hit> first = MakeHits(8, 300);
  Run(first);
  const std::string top = f.info().databaseDirectory.str();
  fs::create_directories(top + "RawSessionData");
  WriteTestFile(top + "RawSessionData/5", "old;");
  const size_t before = openDescriptors();
  ThreadStruct& ts = f.ts();
  BeginDatabaseRun_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  for (const char* name : {"RawSessionData/5", "RawSessionData/6", "RawSessionData/5"}) {
    const sstring path = StageAppendedFile_E(ts, sstring(top + name));
    ASSERT_FALSE(ts.errorFlag) << f.TakeError();
    ASSERT_EQ(path.str(), top + name + ".new");
    std::ofstream(path.str(), std::ios::app) << name << ";";
  }
  std::vector<Hit> second = MakeHits(9, 300);
  for (const Hit& hit : second) {
    MarkDBHit_E(ts, 0, 0, Key(hit), hit.hits, hit.pageViews, hit.bytes, 0, nullptr, 0);
  }
  WriteDatabaseData_E(ts, false);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  CommitDatabase_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  auto content = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(content(top + "RawSessionData/5"), "old;RawSessionData/5;RawSessionData/5;");
  EXPECT_EQ(content(top + "RawSessionData/6"), "RawSessionData/6;");
  EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
  EXPECT_EQ(before, openDescriptors());
  EXPECT_EQ(Read(), Expected({first, second}));
}

TEST_F(WriteDatabaseTest, ACommitFileIsCompletedOrRefused) {
  Run(MakeHits(5, 200));
  std::string top = f.info().databaseDirectory.str();
  // A staged segment with a commit naming it: the rename is completed.
  fs::copy_file(top + "hits_xrefgroup0/db1", top + "hits_xrefgroup0/db0.new",
                fs::copy_options::overwrite_existing);
  WriteTestFile(top + "commit", "rename hits_xrefgroup0/db0\nend\n");
  std::string staged = top + "hits_xrefgroup0/db1";
  RecoverDatabase_E(f.ts());
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  EXPECT_FALSE(fs::exists(top + "commit"));
  EXPECT_FALSE(fs::exists(top + "hits_xrefgroup0/db0.new"));
  EXPECT_EQ(fs::file_size(top + "hits_xrefgroup0/db0"), fs::file_size(staged));
  // A commit file without its end line cannot be trusted.
  for (const char* text :
       {"rename hits_xrefgroup0/db0\n", "garbage\nend\n", "rename ../../etc/passwd\nend\n"}) {
    WriteTestFile(top + "commit", text);
    RecoverDatabase_E(f.ts());
    ASSERT_TRUE(f.ts().errorFlag) << text;
    EXPECT_NE(
        f.TakeError().find("The database for the configuration " + f.config().configName.str() +
                           " appears to be corrupted; please rebuild it."),
        std::string::npos);
  }
}

// The renames of a commit go directory by directory side by side: every
// directory's files are renamed, and a failure is reported for the first
// failing name of the commit, whichever directory finishes first.
TEST_F(WriteDatabaseTest, ACommitRenamesEachDirectorysFilesAndNamesTheFirstFailure) {
  Run(MakeHits(5, 200));
  std::string top = f.info().databaseDirectory.str();
  const std::vector<std::string> names = {"hits_xrefgroup0/db0", "hits_xrefgroup0/db1",
                                          "hits_xrefgroup0/db2", "items_dbfield0",
                                          "items_dbfield1",      "RawSessionData/3"};
  auto stage = [&] {
    std::string text;
    for (const std::string& name : names) {
      WriteTestFile(top + name + ".new", "staged " + name);
      text += "rename " + name + "\n";
    }
    WriteTestFile(top + "commit", text + "end\n");
  };
  auto content = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The files a commit replaces are held open until its end: none of them
  // may stay open, whether the commit succeeds or fails. A descriptor of a
  // file whose last name is gone reads as "<path> (deleted)".
  auto replacedStillOpen = [&] {
    size_t count = 0;
    for (const auto& item : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string target = fs::read_symlink(item.path(), error).string();
      if (!error && target.rfind(top, 0) == 0 && target.find(" (deleted)") != std::string::npos)
        count++;
    }
    return count;
  };
  fs::create_directories(top + "RawSessionData");
  stage();
  // Two rounds: the second replaces every file the first put in place.
  for (int round = 0; round < 2; round++) {
    if (round == 1) stage();
    RecoverDatabase_E(f.ts());
    ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
    for (const std::string& name : names) {
      EXPECT_EQ(content(top + name), "staged " + name);
      EXPECT_FALSE(fs::exists(top + name + ".new")) << name;
    }
    EXPECT_FALSE(fs::exists(top + "commit"));
    EXPECT_EQ(replacedStillOpen(), 0u);
  }

  // A final name taken by a directory that holds a file cannot be renamed
  // over: with two such names the first in the commit is the one reported,
  // and the files of the other directories are renamed all the same.
  stage();
  for (const std::string blocked : {"items_dbfield1", "hits_xrefgroup0/db1"}) {
    fs::remove(top + blocked);
    fs::create_directories(top + blocked);
    WriteTestFile(top + blocked + "/inside", "x");
  }
  RecoverDatabase_E(f.ts());
  ASSERT_TRUE(f.ts().errorFlag);
  EXPECT_NE(f.TakeError().find("Unable to write file " + top + "hits_xrefgroup0/db1"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(top + "commit"));
  EXPECT_EQ(replacedStillOpen(), 0u);
  EXPECT_EQ(content(top + "RawSessionData/3"), "staged RawSessionData/3");
  EXPECT_EQ(content(top + "items_dbfield0"), "staged items_dbfield0");
  EXPECT_EQ(content(top + "hits_xrefgroup0/db0"), "staged hits_xrefgroup0/db0");

  // A name neither staged nor in place is a damaged database.
  for (const std::string blocked : {"items_dbfield1", "hits_xrefgroup0/db1"}) {
    fs::remove_all(top + blocked);
    fs::remove(top + blocked + ".new");
  }
  RecoverDatabase_E(f.ts());
  ASSERT_TRUE(f.ts().errorFlag);
  EXPECT_NE(f.TakeError().find("appears to be corrupted"), std::string::npos);
  fs::remove(top + "commit");
}

TEST_F(WriteDatabaseTest, CompletedBufferFilesAreListedWithTheirSegment) {
  f.info().num_database_segments = 10;
  ThreadStruct& ts = f.ts();
  CreateAllDatabases_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  auto& segments = State(ts).segments[0];
  // One reader appends every dump of a segment to one file: listed once.
  f.config().multithread_log_reading = false;
  RegisterBufferFile_E(ts, 0, 3, "db3_buf_cmplt", 5);
  RegisterBufferFile_E(ts, 0, 3, "db3_buf_cmplt", 7);
  // Threads complete a file of their own per dump.
  f.config().multithread_log_reading = true;
  RegisterBufferFile_E(ts, 0, 1, "db1_buf_thrd2_cmplt_1", 4);
  RegisterBufferFile_E(ts, 0, 1, "db1_buf_thrd2_cmplt_2", 4);
  f.config().multithread_log_reading = false;
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  EXPECT_EQ(segments[3]->pendingBufferFiles, std::vector<sstring>{"db3_buf_cmplt"});
  EXPECT_EQ(segments[3]->pendingBytes, 12);
  EXPECT_EQ(segments[1]->pendingBufferFiles,
            (std::vector<sstring>{"db1_buf_thrd2_cmplt_1", "db1_buf_thrd2_cmplt_2"}));
  for (long s : {0, 2, 4, 9}) EXPECT_TRUE(segments[s]->pendingBufferFiles.empty()) << s;
  RegisterBufferFile_E(ts, 0, 10, "db10_buf_cmplt", 1);
  EXPECT_TRUE(ts.errorFlag);
  f.TakeError();
}

// A child process builds an update and is killed at the n-th file operation;
// the next opening must give the totals before or after the update, never
// anything else, and leave no run files behind.
TEST_F(WriteDatabaseTest, AKillAtAnyFileOperationNeverGivesWrongTotals) {
  for (bool build : {true, false}) {
    for (bool multithreadNames : {false, true}) {
      SCOPED_TRACE(std::string(build ? "build" : "update") +
                   (multithreadNames ? " thrd" : " cmplt"));
      f.config().multithread_log_reading = multithreadNames;
      KillAtEveryFileOperation(build);
      if (HasFatalFailure()) break;
    }
  }
  f.config().multithread_log_reading = false;
}

TEST_F(WriteDatabaseTest, DiskAccessLockIsHeldOnceAndReleasedOnce) {
  ThreadStruct& ts = f.ts();
  ObtainDiskDatabaseAccess_E(ts);
  ObtainDiskDatabaseAccess_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  EXPECT_TRUE(ts.databaseAccessHeld);
  // Another holder (as another process would be) is kept out meanwhile.
  PILockFile other(f.info().databaseDirectory + "flock");
  EXPECT_FALSE(other.TryObtainLock_E(ts));
  ReleaseDiskDatabaseAccess_E(ts);
  EXPECT_FALSE(ts.databaseAccessHeld);
  EXPECT_TRUE(other.TryObtainLock_E(ts));
  other.ReleaseLock_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
}

// A counting thread of the pipeline holds the disk budget after each key of
// a batch, also when only another thread's dumps took the buffer files past
// it: its own tables are within their budget and its lists short, so the
// look at the budget is all there is to do after its keys.
TEST_F(WriteDatabaseTest, ABatchInThePipelineHoldsTheDiskBudgetOthersPassed) {
  std::vector<Hit> hits = MakeHits(31, 3000);
  const Hit first{2, 7, 1, 1, 10}, added{5, 9, 2, 0, 20};
  std::vector<Hit> all = hits;
  all.insert(all.end(), {first, added});
  const Totals expected = Expected({all});
  ScopedTempDir directory;
  Reopen(directory.path());
  ThreadStruct& reader = f.ts();
  GlobalsStruct& globals = f.globals();
  f.config().multithread_log_reading = true;
  f.info().database_write_buffer_size = 100e6;
  f.info().database_disk_write_buffer_size = 2000;
  globals.multithreadedLogReading = true;
  BeginDatabaseRun_E(reader);
  CreateAllDatabases_E(reader);
  ASSERT_FALSE(reader.errorFlag) << f.TakeError();
  DatabaseState& state = State(reader);
  auto other = std::make_unique<ThreadStruct>(globals, f.config());
  {
    MutexLockHolder hold(reader, globals.logProcessingThreadsLock);
    globals.logProcessingThreads.push_back(other.get());
  }
  // The other thread's first key makes its buffers (the general path).
  MarkDBHit_E(*other, 0, 0, Key(first), first.hits, first.pageViews, first.bytes, 0, nullptr, 0);
  ASSERT_FALSE(other->errorFlag) << other->errorMessage.c_str();
  // One thread counts and dumps everything it holds at once, past the
  // budget; the other then adds a batch.
  for (const Hit& hit : hits) {
    MarkDBHit_E(reader, 0, 0, Key(hit), hit.hits, hit.pageViews, hit.bytes, 0, nullptr, 0);
    ASSERT_FALSE(reader.errorFlag) << f.TakeError();
  }
  DumpAllHitBuffers_E(reader);
  ASSERT_FALSE(reader.errorFlag) << f.TakeError();
  ASSERT_GT(static_cast<double>(state.pendingBufferBytes.load()), DiskWriteLimit(reader));
  const uint64_t merged = state.buffersConsolidated.load();
  DBId key(2);
  const uint32_t items[] = {static_cast<uint32_t>(added.a), static_cast<uint32_t>(added.b)};
  MarkDBHitVisitorsOfKeys_E(*other, 0, key, items, 1, added.hits, added.pageViews,
                            static_cast<uint64_t>(added.bytes), nullptr, 0);
  ASSERT_FALSE(other->errorFlag) << other->errorMessage.c_str();
  EXPECT_LE(static_cast<double>(state.pendingBufferBytes.load()), DiskWriteLimit(reader));
  EXPECT_GT(state.buffersConsolidated.load(), merged);
  WriteDatabaseData_E(reader, false);
  if (!reader.errorFlag) CommitDatabase_E(reader);
  ASSERT_FALSE(reader.errorFlag) << f.TakeError();
  EXPECT_EQ(Read(), expected);
  {
    MutexLockHolder hold(reader, globals.logProcessingThreadsLock);
    globals.logProcessingThreads.clear();
  }
  globals.multithreadedLogReading = false;
  f.config().multithread_log_reading = false;
}

// The pipeline: counting threads fill their own hit buffers while
// consolidating threads merge what they dump; the reader then writes every
// thread's buffers and runs the final pass. Tiny budgets force many dumps and
// merges during the read; the totals must match one thread's, and the buffer
// files waiting to be merged must stay near the disk budget.
TEST_F(WriteDatabaseTest, CountingAndConsolidatingThreadsGiveTheTotalsOfOneThread) {
  constexpr int kCounters = 3;
  std::vector<std::vector<Hit>> parts;
  for (int t = 0; t < kCounters; t++) parts.push_back(MakeHits(20 + t, 2500));
  Totals expected = Expected(parts);
  // stopFirst: the read stops its consolidating threads before it writes the
  // buffers, so they end with buffer files still waiting, which the final
  // pass merges.
  for (auto [consolidators, stopFirst] :
       std::vector<std::pair<int, bool>>{{1, false}, {2, false}, {2, true}}) {
    SCOPED_TRACE(std::to_string(consolidators) + " consolidating threads" +
                 (stopFirst ? ", stopped first" : ""));
    ScopedTempDir directory;
    Reopen(directory.path());
    ThreadStruct& reader = f.ts();
    GlobalsStruct& globals = f.globals();
    f.config().multithread_log_reading = true;
    f.config().database_feeding_threads = kCounters;
    f.info().database_write_buffer_size = 24000;
    const double diskBudget = 8000;
    f.info().database_disk_write_buffer_size = diskBudget;
    globals.multithreadedLogReading = true;
    globals.workerErrorReceiver = &reader;
    BeginDatabaseRun_E(reader);
    CreateAllDatabases_E(reader);
    ASSERT_FALSE(reader.errorFlag) << f.TakeError();
    DatabaseState& state = State(reader);

    for (int c = 0; c < consolidators; c++) {
      void* handle = CreateNewThread_E(reader, ConsolidationThread, 9, &reader);
      ASSERT_NE(handle, nullptr);
      FreePIThread(handle);
    }
    std::atomic<bool> counting{true};
    std::atomic<int64_t> peakPending{0};
    std::thread watcher([&] {
      while (counting) {
        int64_t now = state.pendingBufferBytes.load();
        if (now > peakPending) peakPending = now;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    std::vector<std::unique_ptr<ThreadStruct>> counters;
    std::vector<std::string> errors(kCounters);
    for (int t = 0; t < kCounters; t++) {
      counters.push_back(std::make_unique<ThreadStruct>(globals, f.config()));
      MutexLockHolder hold(reader, globals.logProcessingThreadsLock);
      globals.logProcessingThreads.push_back(counters.back().get());
    }
    std::vector<std::thread> running;
    for (int t = 0; t < kCounters; t++) {
      running.emplace_back([&, t] {
        ThreadStruct& ts = *counters[static_cast<size_t>(t)];
        for (const Hit& hit : parts[static_cast<size_t>(t)]) {
          MarkDBHit_E(ts, 0, 0, Key(hit), hit.hits, hit.pageViews, hit.bytes, hit.visitor, nullptr,
                      0);
          if (ts.errorFlag) {
            RegisterError(ts);
            errors[static_cast<size_t>(t)] = ts.errorMessage.c_str();
            break;
          }
        }
      });
    }
    for (std::thread& thread : running) thread.join();
    counting = false;
    watcher.join();
    for (const std::string& error : errors) ASSERT_TRUE(error.empty()) << error;
    // The counting threads still hold their last buffers.
    for (auto& counter : counters) EXPECT_TRUE(DatabaseThread(*counter).hitBuffers != nullptr);
    uint64_t mergedWhileCounting = state.buffersConsolidated.load();

    std::vector<ThreadStruct*> workers;
    // The consolidating threads, once all of them have listed themselves
    // and, when stop is set, been told to stop; waits until they finish.
    auto waitForConsolidators = [&](bool stop) {
      for (int wait = 0; wait < 3000; wait++) {
        workers.clear();
        {
          MutexLockHolder hold(reader, globals.logProcessingThreadsLock);
          for (ThreadStruct* other : globals.logProcessingThreads) {
            bool isCounter = false;
            for (auto& counter : counters) isCounter |= counter.get() == other;
            if (!isCounter) workers.push_back(other);
          }
        }
        const bool listed = workers.size() == static_cast<size_t>(consolidators);
        bool allFinished = listed;
        for (ThreadStruct* worker : workers) {
          if (listed && stop) worker->stopRequested.store(true);
          allFinished &= worker->finished.load();
        }
        if (allFinished) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    if (stopFirst) {
      waitForConsolidators(true);
      WriteDBMemoryBuffers_E(reader);
    } else {
      // Writing every buffer lets the consolidating threads finish.
      WriteDBMemoryBuffers_E(reader);
      waitForConsolidators(false);
    }
    ASSERT_FALSE(reader.errorFlag) << f.TakeError();
    ASSERT_EQ(workers.size(), static_cast<size_t>(consolidators));
    for (ThreadStruct* worker : workers) ASSERT_TRUE(worker->finished.load());
    EXPECT_FALSE(globals.workerErrorPending.load());
    if (stopFirst) {
      // The final pass has buffer files to merge.
      EXPECT_GT(state.pendingBufferBytes.load(), 0);
    } else {
      EXPECT_TRUE(state.consolidationFinished.load());
    }

    WriteDatabaseData_E(reader, false);
    ASSERT_FALSE(reader.errorFlag) << f.TakeError();
    CommitDatabase_E(reader);
    ASSERT_FALSE(reader.errorFlag) << f.TakeError();
    EXPECT_EQ(Read(), expected);
    EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
    EXPECT_GT(mergedWhileCounting, 10u);
    // Each counting thread may add one dump of its whole memory share past the
    // budget before it merges a segment itself.
    EXPECT_LT(static_cast<double>(peakPending.load()), diskBudget + kCounters * 24000.0 / kCounters)
        << "peak " << peakPending.load() << ", merged " << state.buffersConsolidated.load();

    {
      MutexLockHolder hold(reader, globals.logProcessingThreadsLock);
      globals.logProcessingThreads.clear();
    }
    for (ThreadStruct* worker : workers) delete worker;
    globals.workerErrorReceiver = nullptr;
    globals.multithreadedLogReading = false;
  }
  f.config().multithread_log_reading = false;
}

// A consolidating thread whose merge fails ends and hands its error, naming
// the file, to the reader; it still marks itself finished.
TEST_F(WriteDatabaseTest, AConsolidatingThreadHandsItsErrorToTheReader) {
  ThreadStruct& reader = f.ts();
  GlobalsStruct& globals = f.globals();
  CreateAllDatabases_E(reader);
  ASSERT_FALSE(reader.errorFlag) << f.TakeError();
  const std::string damaged = RegisterDamagedBufferFile(1);
  ASSERT_FALSE(reader.errorFlag);
  globals.workerErrorReceiver = &reader;
  State(reader).buffersWritten = true;
  void* handle = CreateNewThread_E(reader, ConsolidationThread, 9, &reader);
  ASSERT_NE(handle, nullptr);
  FreePIThread(handle);
  ThreadStruct* worker = nullptr;
  for (int wait = 0; wait < 3000 && !(worker && worker->finished.load()); wait++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    MutexLockHolder hold(reader, globals.logProcessingThreadsLock);
    if (!globals.logProcessingThreads.empty()) worker = globals.logProcessingThreads.back();
  }
  ASSERT_TRUE(worker && worker->finished.load());
  ASSERT_TRUE(TakeWorkerError(reader));
  std::string message = f.TakeError();
  EXPECT_NE(message.find("appears to be corrupted; please rebuild it.  Damaged file: " + damaged),
            std::string::npos)
      << message;
  EXPECT_FALSE(worker->databaseAccessHeld);
  // The file was not merged away.
  EXPECT_TRUE(fs::exists(damaged));
  {
    MutexLockHolder hold(reader, globals.logProcessingThreadsLock);
    globals.logProcessingThreads.clear();
  }
  delete worker;
  globals.workerErrorReceiver = nullptr;
}

// The final pass of a multi-threaded read shares the segments among as many
// threads as the read had parsing threads. Each segment is still merged from
// the same buffer files in the same order, so the files are those that one
// thread writes, byte for byte.
TEST_F(WriteDatabaseTest, AFinalPassSharedByThreadsWritesTheFilesOfOneThread) {
  const std::vector<Hit> hits = MakeHits(31, 4000);
  f.info().database_write_buffer_size = 3000;
  f.info().database_disk_write_buffer_size = 1000000;
  f.config().multithread_log_reading = true;
  f.globals().workerErrorReceiver = &f.ts();
  std::map<long, std::vector<std::string>> segmentFiles;
  for (long threads : {1L, 3L}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ScopedTempDir directory;
    Reopen(directory.path());
    f.config().log_parsing_threads = threads;
    Run(hits);
    EXPECT_FALSE(f.ts().databaseAccessHeld);
    EXPECT_EQ(Read(), Expected({hits}));
    EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
    for (long s = 0; s < 3; s++) {
      segmentFiles[threads].push_back(
          ReadTestFile(directory.path() + "/hits_xrefgroup0/db" + std::to_string(s)));
    }
  }
  for (size_t s = 0; s < 3; s++) {
    EXPECT_FALSE(segmentFiles[1][s].empty()) << "segment " << s;
    EXPECT_TRUE(segmentFiles[1][s] == segmentFiles[3][s]) << "segment " << s;
  }
  f.config().log_parsing_threads = 0;
  f.config().multithread_log_reading = false;
  f.globals().workerErrorReceiver = nullptr;
}

// The final write merges the hit buffers still in memory as the chunks their
// dumps would have been: the segment files are those, byte for byte, that
// dumping the buffers first and reading them back gives (the order of the
// records decides the slots and the numbering of the visitor lists).
TEST_F(WriteDatabaseTest, HeldHitBuffersGiveTheSegmentFilesOfDumpedOnes) {
  struct Case {
    const char* name;
    double writeBuffer;  // tiny: chunks dumped during the read come first
    bool visitors;
  };
  for (const Case& c : {Case{"large, visitors", 100e6, true}, Case{"tiny, visitors", 3000, true},
                        Case{"tiny", 3000, false}}) {
    SCOPED_TRACE(c.name);
    f.config().count_visitors = c.visitors;
    f.info().database_write_buffer_size = c.writeBuffer;
    std::vector<Hit> hits = MakeHits(12, 3000);
    std::mt19937 random(13);
    for (Hit& hit : hits) hit.visitor = c.visitors ? 1 + random() % 500 : 0;
    std::vector<std::string> files[2];
    for (bool dumpFirst : {false, true}) {
      ScopedTempDir directory;
      Reopen(directory.path());
      // Both runs size their buffers from the same start: the sizes learnt
      // by a thread's earlier dumps decide where its chunks end.
      f.ts().databaseThread.Reset();
      ASSERT_EQ(TryRun(hits, dumpFirst), "");
      EXPECT_EQ(Read(), Expected({hits}));
      EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
      for (long s = 0; s < 3; s++) {
        files[dumpFirst].push_back(
            ReadTestFile(directory.path() + "/hits_xrefgroup0/db" + std::to_string(s)));
      }
    }
    for (size_t s = 0; s < 3; s++) {
      EXPECT_FALSE(files[0][s].empty()) << "segment " << s;
      EXPECT_TRUE(files[0][s] == files[1][s]) << "segment " << s;
    }
  }
  f.config().count_visitors = false;
}

// A thread of a shared final pass whose merge fails stops the pass: the
// writer reports the error, naming the damaged file, and holds no lock after.
TEST_F(WriteDatabaseTest, AFailedMergeInASharedFinalPassIsTheWritersError) {
  ThreadStruct& reader = f.ts();
  GlobalsStruct& globals = f.globals();
  f.config().multithread_log_reading = true;
  f.config().log_parsing_threads = 3;
  globals.workerErrorReceiver = &reader;
  BeginDatabaseRun_E(reader);
  CreateAllDatabases_E(reader);
  ASSERT_FALSE(reader.errorFlag) << f.TakeError();
  // The last segment is damaged: whichever thread takes it fails.
  const std::string damaged = RegisterDamagedBufferFile(2);
  ASSERT_FALSE(reader.errorFlag);
  WriteDatabaseData_E(reader, false);
  ASSERT_TRUE(reader.errorFlag);
  std::string message = f.TakeError();
  EXPECT_NE(message.find("Damaged file: " + damaged), std::string::npos) << message;
  EXPECT_FALSE(reader.databaseAccessHeld);
  EXPECT_FALSE(globals.workerErrorPending.load());
  EXPECT_TRUE(fs::exists(damaged));
  AbandonDatabaseRun(reader);
  f.config().log_parsing_threads = 0;
  f.config().multithread_log_reading = false;
  globals.workerErrorReceiver = nullptr;
}

// The disk fills up while an update consolidates (a file size limit in a
// child process): the update fails with an error naming the file it could
// not write, and the database is as before and takes the update again later.
TEST_F(WriteDatabaseTest, AFullDiskDuringConsolidationIsAnErrorNamingTheFile) {
  std::vector<Hit> first = MakeHits(8, 3000), second = MakeHits(9, 3000);
  f.info().database_write_buffer_size = 3000;
  f.info().database_disk_write_buffer_size = 2000;
  Run(first);
  std::string top = f.info().databaseDirectory.str();
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeEnds[0]);
    signal(SIGXFSZ, SIG_IGN);
    // Buffer files stay below this; the segment files of the update do not.
    struct rlimit limit = {12000, 12000};
    setrlimit(RLIMIT_FSIZE, &limit);
    Reopen(f.dir.path());
    std::string error = TryRun(second);
    ssize_t written = write(pipeEnds[1], error.data(), error.size());
    _exit(written == static_cast<ssize_t>(error.size()) ? 0 : 1);
  }
  close(pipeEnds[1]);
  std::string error;
  char block[4096];
  ssize_t n;
  while ((n = read(pipeEnds[0], block, sizeof block)) > 0)
    error.append(block, static_cast<size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_FALSE(error.empty()) << "the update did not fail";
  EXPECT_NE(error.find("Unable to write"), std::string::npos) << error;
  // The segment file being written by the merge, not a buffer file.
  size_t named = error.find(top + "hits_xrefgroup0/db");
  ASSERT_NE(named, std::string::npos) << error;
  EXPECT_EQ(error.find("_buf", named), std::string::npos) << error;

  Reopen(f.dir.path());
  RecoverDatabase_E(f.ts());
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
  EXPECT_EQ(Read(), Expected({first}));
  Run(second);
  EXPECT_EQ(Read(), Expected({first, second}));
}

// The seen-data record of a run becomes current only with the run's counts.
TEST_F(WriteDatabaseTest, SeenDataIsPublishedByTheCommit) {
  ThreadStruct& ts = f.ts();
  std::string path = f.info().databaseDirectory.str() + "seendata";
  UpdateSeenInfo(ts, sstring("0123456789abcdef0123456789abcdef"), 100, 100);
  RebuildSeenInfo_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  std::string committed = ReadTestFile(path);
  BeginDatabaseRun_E(ts);
  UpdateSeenInfo(ts, sstring("0123456789abcdef0123456789abcdef"), 100, 250);
  RebuildSeenInfo_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  EXPECT_EQ(ReadTestFile(path), committed);
  AbandonDatabaseRun(ts);
  RecoverDatabase_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  EXPECT_EQ(ReadTestFile(path), committed);
  EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();

  BeginDatabaseRun_E(ts);
  RebuildSeenInfo_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  CommitDatabase_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  EXPECT_NE(ReadTestFile(path).find("\n250\n"), std::string::npos) << ReadTestFile(path);
}

// The per-line step's memo says nothing is due only while the full check
// agrees: through dumps that pass a small disk budget and the merges they
// force, the final write's flags and the segments dropped.
TEST_F(WriteDatabaseTest, ConsolidationStepMemoFollowsEveryChange) {
  f.info().database_write_buffer_size = 3000;
  f.info().database_disk_write_buffer_size = 4000;
  ThreadStruct& ts = f.ts();
  BeginDatabaseRun_E(ts);
  CreateAllDatabases_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  DatabaseState& state = State(ts);
  ConsolidationStepMemo memo;
  size_t known = 0, checked = 0;
  for (const Hit& hit : MakeHits(8, 4000)) {
    MarkDBHit_E(ts, 0, 0, Key(hit), hit.hits, hit.pageViews, hit.bytes, 0, nullptr, 0);
    ASSERT_FALSE(ts.errorFlag) << f.TakeError();
    if (memo.NothingDue()) {
      ASSERT_TRUE(NoConsolidationStepDue(ts)) << "pending " << state.pendingBufferBytes.load();
      known++;
      continue;
    }
    checked++;
    bool done = false;
    memo.CheckAndStep_E(ts, done);
    ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  }
  // Both roads were taken, and the budget forced merges.
  EXPECT_GT(known, 0u);
  EXPECT_GT(checked, 1u);
  EXPECT_GT(state.buffersConsolidated.load(), 0u);

  // A budget no buffer file reaches: the memo is told, as the reader's is
  // after a header line that may change the configuration.
  f.info().database_disk_write_buffer_size = 200e6;
  memo.Forget();
  bool done = false;
  memo.CheckAndStep_E(ts, done);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  ASSERT_TRUE(memo.NothingDue());
  HoldDBMemoryBuffers_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  EXPECT_FALSE(memo.NothingDue()) << "held buffers";
  EXPECT_FALSE(NoConsolidationStepDue(ts));
  DropHeldBuffers(ts);
  state.buffersWritten = false;
  state.stepStateChanges++;
  memo.CheckAndStep_E(ts, done);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  ASSERT_TRUE(memo.NothingDue());
  CleanupDatabase_E(*ts.globals);
  EXPECT_FALSE(memo.NothingDue()) << "segments dropped";
  EXPECT_FALSE(NoConsolidationStepDue(ts));
  AbandonDatabaseRun(ts);
}

// With database_freshness set, a segment not merged for longer than that is
// taken before one with more pending bytes.
TEST_F(WriteDatabaseTest, FreshnessTakesTheStaleSegmentFirst) {
  ThreadStruct& ts = f.ts();
  f.Init();
  f.config().database_freshness = 60;
  CreateAllDatabases_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  // Segment 0 gets far more hits than segment 1.
  for (const Hit& hit : MakeHits(11, 600)) {
    DBId key = Key(hit);
    unsigned long segment = GetDBNumFromID(ts, key);
    if (segment == 2 || (segment == 1 && hit.a % 4 != 0)) continue;
    MarkDBHit_E(ts, 0, 0, key, hit.hits, hit.pageViews, hit.bytes, 0, nullptr, 0);
    ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  }
  DumpAllHitBuffers_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  std::string hits = f.info().databaseDirectory.str() + "hits_xrefgroup0/";
  ASSERT_GT(fs::file_size(hits + "db0_buf_cmplt"), fs::file_size(hits + "db1_buf_cmplt"));
  int64_t now = current_time.load();
  DatabaseState& state = State(ts);
  state.segments[0][0]->lastConsolidationTime = now - 10;
  state.segments[0][1]->lastConsolidationTime = now - 61;
  state.segments[0][2]->lastConsolidationTime = now;
  state.indexWriteTime = now;
  state.nextStepTime = 0;
  bool done = false;
  DoConsolidationStep_E(ts, done);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  EXPECT_FALSE(done);
  EXPECT_TRUE(fs::exists(hits + "db0_buf_cmplt"));
  EXPECT_FALSE(fs::exists(hits + "db1_buf_cmplt"));
  EXPECT_TRUE(fs::exists(hits + "db1"));
  EXPECT_EQ(state.segments[0][1]->lastConsolidationTime, now);
  f.config().database_freshness = 0;
}

// What another holder of the lock file (another process, or another thread
// with its own descriptor) could take now.
bool OthersCouldLock(const std::string& path, short type) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  struct flock probe = {};
  probe.l_type = type;
  probe.l_whence = SEEK_SET;
  bool free = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK;
  close(fd);
  return free;
}

TEST_F(WriteDatabaseTest, SharedHoldersExcludeOnlyWriters) {
  ThreadStruct& ts = f.ts();
  std::string flock = f.info().databaseDirectory.str() + "flock";
  ObtainSharedDiskDatabaseAccess_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  EXPECT_TRUE(OthersCouldLock(flock, F_RDLCK));
  EXPECT_FALSE(OthersCouldLock(flock, F_WRLCK));
  // A reader turning writer holds it alone; asking again as a reader keeps that.
  ObtainDiskDatabaseAccess_E(ts);
  ObtainSharedDiskDatabaseAccess_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  EXPECT_FALSE(OthersCouldLock(flock, F_RDLCK));
  ReleaseDiskDatabaseAccess_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  EXPECT_FALSE(ts.databaseAccessHeld);
  EXPECT_TRUE(OthersCouldLock(flock, F_WRLCK));
}

void WriteDatabaseTest::KillAtEveryFileOperation(bool build) {
  std::vector<Hit> first = MakeHits(6, 300), second = MakeHits(7, 300);
  f.info().database_write_buffer_size = 3000;
  f.info().database_disk_write_buffer_size = 1500;
  ScopedTempDir start;
  Reopen(start.path());
  // A build starts from an empty database directory.
  if (build) first.clear();
  if (!first.empty()) Run(first);
  Totals before = Expected({first}), after = Expected({first, second});
  ASSERT_EQ(Read(), before);
  std::string original = start.path();
  int killedAt = 0, sawBefore = 0, sawAfter = 0;
  for (long n = 1; n < 2000; n++) {
    ScopedTempDir copy;
    fs::copy(original, copy.path(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    Reopen(copy.path());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      databaseCrashCountdown = n;
      Run(second);
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << n;
    Reopen(copy.path());
    RecoverDatabase_E(f.ts());
    ASSERT_FALSE(f.ts().errorFlag) << n << ": " << f.TakeError();
    EXPECT_TRUE(Leftovers().empty()) << n << ": " << Leftovers().front();
    Totals now = Read();
    ASSERT_TRUE(now == before || now == after) << "killed at file operation " << n;
    (now == before ? sawBefore : sawAfter)++;
    if (!killed) {
      EXPECT_EQ(now, after);
      killedAt = static_cast<int>(n);
      break;
    }
  }
  EXPECT_GT(killedAt, 10);  // the update really was interrupted at many points
  EXPECT_GT(sawBefore, 0);
  EXPECT_GT(sawAfter, 0);
  EXPECT_FALSE(Totals{} == after);
  Reopen(f.dir.path());
}

}  // namespace
