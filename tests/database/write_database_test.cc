#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "database/database.h"
#include "database/database_fixture.h"
#include "database/hit_buffers.h"
#include "database/write_database.h"
#include "runtime/pi_lock_file.h"
#include "runtime/process_values.h"

namespace {

namespace fs = std::filesystem;

struct Hit {
  unsigned long a, b, hits, pageViews;
  double bytes;
};

struct Totals {
  std::map<std::pair<unsigned long, unsigned long>, std::tuple<uint64_t, uint64_t, double>> keys;
  bool operator==(const Totals& other) const { return keys == other.keys; }
};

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
    ThreadStruct& ts = f.ts();
    BeginDatabaseRun_E(ts);
    ASSERT_FALSE(ts.errorFlag) << f.TakeError();
    CreateAllDatabases_E(ts);
    ASSERT_FALSE(ts.errorFlag) << f.TakeError();
    int64_t startTime = current_time.load();
    for (size_t i = 0; i < hits.size(); i++) {
      const Hit& hit = hits[i];
      current_time = startTime + static_cast<int64_t>(i / 100);  // a second per 100 lines
      DBId key(2);
      key.SetItem(0, hit.a);
      key.SetItem(1, hit.b);
      MarkDBHit_E(ts, 0, GetDBNumFromID(ts, key), key, hit.hits, hit.pageViews, hit.bytes, 0,
                  nullptr, 0);
      ASSERT_FALSE(ts.errorFlag) << f.TakeError();
      bool done = false;
      DoConsolidationStep_E(ts, done);
      ASSERT_FALSE(ts.errorFlag) << f.TakeError();
    }
    current_time = startTime;
    WriteDatabaseData_E(ts, false);
    ASSERT_FALSE(ts.errorFlag) << f.TakeError();
    CommitDatabase_E(ts);
    ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  }

  // The committed counters of every key, read from the segment files.
  Totals Read() {
    ThreadStruct& ts = f.ts();
    Totals totals;
    std::string hitsDirectory = f.info().databaseDirectory.str() + "hits_xrefgroup0";
    for (long s = 0; s < 3; s++) {
      std::string path = hitsDirectory + "/db" + std::to_string(s);
      FILE* file = fopen(path.c_str(), "rb");
      if (!file) continue;
      Database table(ts, s, 0, path.c_str(), false, false);
      table.LoadHeaderFromDisk_E(ts, file);
      table.LoadEntriesFromDisk_E(ts, file);
      fclose(file);
      EXPECT_FALSE(ts.errorFlag) << f.TakeError();
      for (uint64_t k = 0; k < table.numSlots; k++) {
        const unsigned char* entry = table.Slot(k);
        if (entry[0] == 0) continue;
        auto& [h, pv, b] = totals.keys[{table.GetEntryColumn_E(ts, entry, 0),
                                        table.GetEntryColumn_E(ts, entry, 1)}];
        h += table.GetEntryColumn_E(ts, entry, table.hitsColumn);
        pv += table.GetEntryColumn_E(ts, entry, table.pageViewsColumn);
        b += table.GetEntryColumnDouble_E(ts, entry, table.bytesColumn);
      }
    }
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

  void KillAtEveryFileOperation();

  // Points the profile at another database directory with fresh tables.
  void Reopen(const std::string& directory) {
    f.info().databaseDirectory = sstring(directory + "/");
    f.info().databaseState.reset();
    f.ts().hitBuffers.reset();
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
  // The run ends without its commit: its ".new" and buffer files are there...
  AbandonDatabaseRun(ts);
  EXPECT_FALSE(Leftovers().empty());
  EXPECT_EQ(Read(), Expected({first}));
  // ...and the next opening deletes them, never merges them.
  Reopen(f.dir.path());
  RecoverDatabase_E(f.ts());
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(Read(), Expected({first}));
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
  for (const char* text : {"rename hits_xrefgroup0/db0\n", "garbage\nend\n",
                           "rename ../../etc/passwd\nend\n"}) {
    WriteTestFile(top + "commit", text);
    RecoverDatabase_E(f.ts());
    ASSERT_TRUE(f.ts().errorFlag) << text;
    EXPECT_NE(f.TakeError().find("The database for the configuration " +
                                 f.config().configName.str() +
                                 " appears to be corrupted; please rebuild it."),
              std::string::npos);
  }
}

TEST_F(WriteDatabaseTest, RescanListsCompletedBufferFilesOfKnownSegments) {
  f.info().num_database_segments = 10;
  ThreadStruct& ts = f.ts();
  CreateAllDatabases_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  std::string hits = f.info().databaseDirectory.str() + "hits_xrefgroup0/";
  fs::create_directories(hits);
  for (const char* name : {"db3_buf_thrd2_cmplt_7", "db3_buf_thrd2", "db99_buf_cmplt",
                           "db1_buf_cmplt", "dbx_buf_cmplt", ".db4_buf_cmplt", "db10"}) {
    WriteTestFile(hits + name, "12345");
  }
  State(ts).segments[0][1]->busy = true;
  State(ts).segments[0][1]->pendingBufferFiles = {"kept"};
  RescanCompletedHitsFiles_E(ts);
  ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  auto& segments = State(ts).segments[0];
  ASSERT_EQ(segments[3]->pendingBufferFiles.size(), 1u);
  EXPECT_EQ(segments[3]->pendingBufferFiles[0].str(), hits + "db3_buf_thrd2_cmplt_7");
  EXPECT_EQ(segments[3]->pendingBytes, 5);
  EXPECT_EQ(segments[1]->pendingBufferFiles, std::vector<sstring>{"kept"});
  for (long s : {0, 2, 4, 9}) EXPECT_TRUE(segments[s]->pendingBufferFiles.empty()) << s;
}

// A child process builds an update and is killed at the n-th file operation;
// the next opening must give the totals before or after the update, never
// anything else, and leave no run files behind.
TEST_F(WriteDatabaseTest, AKillAtAnyFileOperationNeverGivesWrongTotals) {
  for (bool multithreadNames : {false, true}) {
    SCOPED_TRACE(multithreadNames ? "thrd" : "cmplt");
    f.config().multithread_log_reading = multithreadNames;
    KillAtEveryFileOperation();
    if (HasFatalFailure()) break;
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

void WriteDatabaseTest::KillAtEveryFileOperation() {
  std::vector<Hit> first = MakeHits(6, 300), second = MakeHits(7, 300);
  f.info().database_write_buffer_size = 3000;
  f.info().database_disk_write_buffer_size = 1500;
  ScopedTempDir start;
  Reopen(start.path());
  Run(first);
  Totals before = Expected({first}), after = Expected({first, second});
  ASSERT_EQ(Read(), before);
  std::string original = start.path();
  int killedAt = 0, sawBefore = 0, sawAfter = 0;
  for (long n = 1; n < 2000; n++) {
    ScopedTempDir copy;
    fs::copy(original, copy.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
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
  Reopen(f.dir.path());
}

}  // namespace
