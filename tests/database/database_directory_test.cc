// The database directory as a whole: a database built into a real temporary
// directory is read back by a fresh profile state; the "config" and "info"
// files; what an erase removes and what it leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "config/default_config.h"
#include "config/option_registry.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "database/compute_subs.h"
#include "database/database.h"
#include "database/database_directory.h"
#include "database/hit_buffers.h"
#include "database/itemnums.h"
#include "database/write_database.h"
#include "database/xref_group.h"
#include "driver/init.h"
#include "logformat/database_field_info.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/integer_lists.h"
#include "runtime/pi_lock_file.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "support/test_context.h"
#include "text/language_module.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kProfile =
    "log_field_info\n"
    "  standard\n"
    "  \"page\" \"page\" 1 0 \"/?\" true true false expanded\n"
    "  \"hostname\" \"host\" 2 0 \".\" false true false collapsed\n"
    "  field_end\n"
    "database_field_info\n"
    "  standard\n"
    "  \"page\" 0 0 false expanded\n"
    "  \"hostname\" 1 0 true collapsed\n"
    "  field_end\n"
    "cross_reference_groups\n"
    "  page hostname xref_group_end\n"
    "xref_groups_end\n";

// A profile state as a run makes it (options, defaults, the profile above),
// whose database lives in <data directory>/Databases/test/.
class Profile {
 public:
  explicit Profile(const std::string& dataDirectory) {
    UseTestDataDirectory(ts(), dataDirectory);
    Init_E(ts());
    EXPECT_FALSE(ts().errorFlag) << TakeError();
    ReadConfigString_E(ts(), kProfile, "test profile", kConfigIncludedProfile);
    EXPECT_FALSE(ts().errorFlag) << TakeError();
    config().configName = "test";
    directory = dataDirectory + "Databases/test/";
    fs::create_directories(directory);
    info().databaseDirectory = sstring(directory);
  }
  ~Profile() { SetDefaultConfigFilename(""); }

  ThreadStruct& ts() { return context.ts(); }
  ConfigStruct& config() { return context.config(); }
  DatabaseInfo& info() { return *context.globals().databaseInfo; }
  std::string TakeError() { return context.TakeError(); }

  // The group that counts the page and host fields together.
  unsigned long PageHostGroup() {
    for (size_t g = 0; g < info().xrefGroups.size(); g++) {
      if (info().xrefGroups[g]->fields == std::vector<long>{0, 1}) return g;
    }
    ADD_FAILURE() << "no page/hostname group";
    return 0;
  }

  TestContext context;
  std::string directory;
};

class DatabaseDirectoryTest : public ::testing::Test {
 protected:
  std::string DataDirectory() { return dir.Join("VedEduvevuzAzav/"); }
  ScopedTempDir dir;
};

struct PageHit {
  const char* page;
  const char* host;
  unsigned long hits;
  double bytes;
};

// Reads the database and opens a run on it with its segments made.
void BeginRun(Profile& p) {
  ThreadStruct& ts = p.ts();
  ReadDatabase_E(ts);
  ASSERT_FALSE(ts.errorFlag) << p.TakeError();
  BeginDatabaseRun_E(ts);
  ASSERT_FALSE(ts.errorFlag) << p.TakeError();
  CreateAllDatabases_E(ts);
  ASSERT_FALSE(ts.errorFlag) << p.TakeError();
}

// Counts the hits with their items and hierarchy links, as the log reader
// does, and commits the run.
void Build(Profile& p, const std::vector<PageHit>& hits, const char* processed) {
  ThreadStruct& ts = p.ts();
  ASSERT_NO_FATAL_FAILURE(BeginRun(p));
  unsigned long group = p.PageHostGroup();
  for (const PageHit& hit : hits) {
    unsigned long page = GetNumFromItem_E(ts, 0, hit.page);
    unsigned long host = GetNumFromItem_E(ts, 1, hit.host);
    AddSubitem_E(ts, 0, p.info().rootItems[0], page);
    ASSERT_FALSE(ts.errorFlag) << p.TakeError();
    DBId key(2);
    key.SetItem(0, page);
    key.SetItem(1, host);
    MarkDBHit_E(ts, group, GetDBNumFromID(ts, key), key, hit.hits, 0, hit.bytes, 0, nullptr, 0);
    ASSERT_FALSE(ts.errorFlag) << p.TakeError();
  }
  p.info().processedFilenames = processed;
  WriteDatabaseData_E(ts, false);
  ASSERT_FALSE(ts.errorFlag) << p.TakeError();
  WriteDatabaseIndices_E(ts);
  ASSERT_FALSE(ts.errorFlag) << p.TakeError();
  CommitDatabase_E(ts);
  ASSERT_FALSE(ts.errorFlag) << p.TakeError();
}

HitsRecord HitsOf(Profile& p, const char* page, const char* host) {
  ThreadStruct& ts = p.ts();
  CreateAllDatabases_E(ts);
  EXPECT_FALSE(ts.errorFlag) << p.TakeError();
  DBId key(2);
  key.SetItem(0, GetNumFromItem_E(ts, 0, page));
  key.SetItem(1, GetNumFromItem_E(ts, 1, host));
  Database& table = *State(ts).segments[p.PageHostGroup()][GetDBNumFromID(ts, key)];
  FILE* file = fopen(table.path.c_str(), "rb");
  if (!file) return HitsRecord();  // a segment that never got data
  table.LoadHeaderFromDisk_E(ts, file);
  fclose(file);
  HitsRecord record = table.GetHits_E(ts, key);
  EXPECT_FALSE(ts.errorFlag) << p.TakeError();
  return record;
}

std::vector<std::string> ItemsOf(Profile& p, long field) {
  std::vector<std::string> items;
  const ItemNumberTable& table = *p.info().itemNumberTables[field];
  for (uint64_t i = 1; i <= table.itemCount; i++) items.emplace_back(table.Stored(i));
  return items;
}

std::set<std::string> Listing(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    names.insert(fs::relative(entry.path(), directory).string());
  }
  return names;
}

TEST_F(DatabaseDirectoryTest, BuiltDatabaseReadsBackInAFreshProfile) {
  const std::vector<PageHit> hits = {
      {"/a/index.html", "10.0.0.1", 2, 500},
      {"/b.html", "10.0.0.2", 1, 100},
      {"/a/index.html", "10.0.0.1", 3, 250},
  };
  std::vector<std::string> pages, hosts;
  unsigned long pageRoot = 0;
  {
    Profile built(DataDirectory());
    Build(built, hits, "|!|/logs/a%b.log|!|");
    pages = ItemsOf(built, 0);
    hosts = ItemsOf(built, 1);
    pageRoot = built.info().rootItems[0];
  }
  for (const char* left : {"config.new", "commit", "items_dbfield0.new"}) {
    EXPECT_FALSE(fs::exists(dir.Join("VedEduvevuzAzav/Databases/test/") + left)) << left;
  }

  Profile read(DataDirectory());
  ReadDatabase_E(read.ts());
  ASSERT_FALSE(read.ts().errorFlag) << read.TakeError();
  EXPECT_EQ(pages, ItemsOf(read, 0));
  EXPECT_EQ(hosts, ItemsOf(read, 1));
  EXPECT_EQ("|!|/logs/a%b.log|!|", read.info().processedFilenames);
  // The hierarchy: both pages directly below the root "/".
  EXPECT_EQ("/", std::string(read.info().itemNumberTables[0]->Stored(pageRoot)));
  EXPECT_EQ(2u, NumTrueSubitems_E(read.ts(), 0, pageRoot));

  HitsRecord a = HitsOf(read, "/a/index.html", "10.0.0.1");
  EXPECT_EQ(5u, a.hits);
  EXPECT_EQ(750.0, a.bytes);
  HitsRecord b = HitsOf(read, "/b.html", "10.0.0.2");
  EXPECT_EQ(1u, b.hits);
  EXPECT_EQ(0u, HitsOf(read, "/b.html", "10.0.0.1").hits);

  std::string modified =
      GetLanguageModuleVariable_E(read.ts(), "DB_DATA_MODIFICATION_DATETIME").str();
  EXPECT_TRUE(std::regex_match(modified, std::regex(R"(\d\d/[A-Z][a-z]{2}/\d{4} \d\d:\d\d:\d\d)")))
      << modified;
}

// A run that never commits leaves the committed database as it was, and the
// next reader discards the run's files.
TEST_F(DatabaseDirectoryTest, AbandonedRunIsDiscardedWhenTheDatabaseIsRead) {
  {
    Profile built(DataDirectory());
    Build(built, {{"/x.html", "1.2.3.4", 4, 40}}, "|!|first|!|");
  }
  {
    Profile failed(DataDirectory());
    ThreadStruct& ts = failed.ts();
    ReadDatabase_E(ts);
    ASSERT_FALSE(ts.errorFlag) << failed.TakeError();
    BeginDatabaseRun_E(ts);
    GetNumFromItem_E(ts, 0, "/new.html");
    failed.info().processedFilenames = "|!|first|!|second|!|";
    WriteDatabaseIndices_E(ts);
    ASSERT_FALSE(ts.errorFlag) << failed.TakeError();
    EXPECT_TRUE(fs::exists(failed.directory + "info.new"));
    // Reading again inside the open run sees the run's own files.
    ReadDatabase_E(ts);
    ASSERT_FALSE(ts.errorFlag) << failed.TakeError();
    EXPECT_TRUE(fs::exists(failed.directory + "info.new"));
    EXPECT_TRUE(ItemExists_E(ts, 0, "/new.html"));
    AbandonDatabaseRun(ts);
  }
  Profile read(DataDirectory());
  ReadDatabase_E(read.ts());
  ASSERT_FALSE(read.ts().errorFlag) << read.TakeError();
  EXPECT_EQ("|!|first|!|", read.info().processedFilenames);
  EXPECT_FALSE(ItemExists_E(read.ts(), 0, "/new.html"));
  EXPECT_EQ(4u, HitsOf(read, "/x.html", "1.2.3.4").hits);
  for (const std::string& name : Listing(read.directory)) {
    EXPECT_EQ(std::string::npos, name.find(".new")) << name;
  }
}

// The writer of a final pass holds the disk access lock for the threads
// merging beside it: an index write in the pass must leave that hold in
// place, and release only a hold it took itself.
TEST_F(DatabaseDirectoryTest, IndexWriteKeepsTheDiskLockItFinds) {
  Profile p(DataDirectory());
  ThreadStruct& ts = p.ts();
  ASSERT_NO_FATAL_FAILURE(BeginRun(p));
  PILockFile other(p.info().databaseDirectory + "flock");

  ObtainDiskDatabaseAccess_E(ts);
  WriteDatabaseIndices_E(ts);
  ASSERT_FALSE(ts.errorFlag) << p.TakeError();
  EXPECT_TRUE(ts.databaseAccessHeld);
  // Another holder (as another process would be) is still kept out.
  const bool otherGotIt = other.TryObtainLock_E(ts);
  if (otherGotIt) other.ReleaseLock_E(ts);
  EXPECT_FALSE(otherGotIt);

  ReleaseDiskDatabaseAccess_E(ts);
  WriteDatabaseIndices_E(ts);
  ASSERT_FALSE(ts.errorFlag) << p.TakeError();
  EXPECT_FALSE(ts.databaseAccessHeld);
  EXPECT_TRUE(other.TryObtainLock_E(ts));
  other.ReleaseLock_E(ts);
  CommitDatabase_E(ts);
  ASSERT_FALSE(ts.errorFlag) << p.TakeError();
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A multi-threaded read writes the item and hierarchy files side by side:
// they hold the bytes the single-threaded read writes one after another.
TEST_F(DatabaseDirectoryTest, IndexFilesAreTheSameWrittenSideBySide) {
  const std::vector<PageHit> hits = {
      {"/a/index.html", "10.0.0.1", 2, 500},
      {"/a/b/c.html", "10.0.0.2", 1, 100},
      {"/d.html", "10.0.0.3", 3, 250},
  };
  std::map<std::string, std::string> files[2];
  for (int threaded = 0; threaded < 2; threaded++) {
    ScopedTempDir own;
    Profile p(own.Join("VedEduvevuzAzav/"));
    p.config().multithread_log_reading = threaded == 1;
    p.config().log_parsing_threads = 4;
    Build(p, hits, "|!|a.log|!|");
    for (const std::string& name : Listing(p.directory)) {
      if (name.rfind("items_dbfield", 0) == 0 || name.rfind("hierarchy_dbfield", 0) == 0) {
        files[threaded][name] = FileBytes(p.directory + name);
      }
    }
  }
  EXPECT_EQ(4u, files[0].size());
  EXPECT_EQ(files[0], files[1]);
}

// Whether written in turn or side by side, a failed index file stops the
// write with the error of the first failing file in field order, the items
// file of a field before its hierarchy, however the files were shared out.
TEST_F(DatabaseDirectoryTest, FirstFailingIndexFileIsTheOneNamed) {
  struct Case {
    std::vector<const char*> blocked;  // staged names made unwritable
    const char* named;
    const char* notNamed;
  };
  const Case cases[] = {
      {{"hierarchy_dbfield0.new", "items_dbfield1.new"}, "hierarchy_dbfield0", "items_dbfield1"},
      {{"items_dbfield1.new", "hierarchy_dbfield1.new"}, "items_dbfield1", "hierarchy_dbfield1"},
      {{"hierarchy_dbfield1.new"}, "hierarchy_dbfield1", "items_dbfield"},
  };
  for (bool threaded : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(threaded ? "side by side, " : "in turn, ") + c.named);
      ScopedTempDir own;
      Profile p(own.Join("VedEduvevuzAzav/"));
      p.config().multithread_log_reading = threaded;
      p.config().log_parsing_threads = 4;
      ThreadStruct& ts = p.ts();
      ReadDatabase_E(ts);
      ASSERT_FALSE(ts.errorFlag) << p.TakeError();
      BeginDatabaseRun_E(ts);
      ASSERT_FALSE(ts.errorFlag) << p.TakeError();
      GetNumFromItem_E(ts, 0, "/x.html");
      GetNumFromItem_E(ts, 1, "10.0.0.1");
      ASSERT_FALSE(ts.errorFlag) << p.TakeError();
      // A directory in the way of the rename fails the file's write.
      for (const char* name : c.blocked) fs::create_directories(p.directory + name);
      WriteDatabaseIndices_E(ts);
      ASSERT_TRUE(ts.errorFlag);
      const std::string error = p.TakeError();
      EXPECT_NE(std::string::npos, error.find(c.named)) << error;
      EXPECT_EQ(std::string::npos, error.find(c.notNamed)) << error;
      // The failure leaves the caller able to go on: the locks are free.
      EXPECT_TRUE(ItemExists_E(ts, 0, "/x.html"));
      AbandonDatabaseRun(ts);
    }
  }
}

// While another writer holds "writeLock", the files of its run are its own.
TEST_F(DatabaseDirectoryTest, ReaderLeavesTheFilesOfAnActiveWriterAlone) {
  {
    Profile built(DataDirectory());
    Build(built, {{"/x.html", "1.2.3.4", 4, 40}}, "");
  }
  Profile p(DataDirectory());
  auto writer = std::make_unique<PILockFile>(sstring(p.directory + "writeLock"));
  writer->ObtainLock_E(p.ts());
  ASSERT_FALSE(p.ts().errorFlag) << p.TakeError();
  WriteTestFile(p.directory + "config.new", "being written");
  ReadDatabase_E(p.ts());
  ASSERT_FALSE(p.ts().errorFlag) << p.TakeError();
  EXPECT_TRUE(fs::exists(p.directory + "config.new"));

  writer.reset();
  Profile after(DataDirectory());
  ReadDatabase_E(after.ts());
  ASSERT_FALSE(after.ts().errorFlag) << after.TakeError();
  EXPECT_FALSE(fs::exists(p.directory + "config.new"));
}

TEST_F(DatabaseDirectoryTest, NewDatabaseGetsItsConfigAndReadsNothing) {
  Profile p(DataDirectory());
  ReadDatabase_E(p.ts());
  ASSERT_FALSE(p.ts().errorFlag) << p.TakeError();
  EXPECT_TRUE(fs::exists(p.directory + "config"));
  EXPECT_FALSE(fs::exists(p.directory + "items_dbfield0"));
  EXPECT_EQ("", GetLanguageModuleVariable_E(p.ts(), "DB_DATA_MODIFICATION_DATETIME").str());
}

TEST_F(DatabaseDirectoryTest, ConfigHoldsTheLayoutOptionsInRegistryOrder) {
  Profile p(DataDirectory());
  for (const char* option : {"count_hits", "count_bandwidth", "count_visitors"}) {
    SetBoolConfigVar_E(p.ts(), option, 0, false);
  }
  SetBoolConfigVar_E(p.ts(), "count_page_views", 0, true);
  SetLongConfigVar_E(p.ts(), "num_database_segments", 0, 7);
  ASSERT_FALSE(p.ts().errorFlag) << p.TakeError();
  WriteDatabaseConfig_E(p.ts());
  ASSERT_FALSE(p.ts().errorFlag) << p.TakeError();
  EXPECT_EQ(
      "sle 0 \n"
      "lfi\n"
      "  standard\n"
      "  \"page\" \"page\" 1 0 \"/?\" t t f expanded \n"
      "  \"hostname\" \"host\" 2 0 \".\" f t f collapsed \n"
      "  field_end\n"
      "dwbs 10M \n"
      "nds 7 \n"
      "ch f \n"
      "cpv t \n"
      "cb f \n"
      "cv f \n"
      "dfi\n"
      "  standard\n"
      "  \"page\" 0 0 f expanded \n"
      "  \"hostname\" 1 0 t collapsed \n"
      "  field_end\n"
      "cross_reference_groups\n"
      "  page hostname xref_group_end\n"
      "xref_groups_end\n",
      ReadTestFile(p.directory + "config"));
}

TEST_F(DatabaseDirectoryTest, DatabaseConfigWinsOverTheProfile) {
  {
    Profile first(DataDirectory());
    SetLongConfigVar_E(first.ts(), "num_database_segments", 0, 5);
    // As the program does once its options are read: writing the database
    // never copies them.
    CopyConfigToGlobals_E(first.ts());
    Build(first, {{"/x.html", "1.2.3.4", 4, 40}}, "");
  }
  Profile later(DataDirectory());
  SetLongConfigVar_E(later.ts(), "num_database_segments", 0, 10);
  CreateAllDatabases_E(later.ts());  // tables made for the profile's 10 segments
  ReadDatabase_E(later.ts());
  ASSERT_FALSE(later.ts().errorFlag) << later.TakeError();
  EXPECT_EQ(5, later.info().num_database_segments);
  EXPECT_EQ(5, GetLongConfigVar_E(later.ts(), "num_database_segments", 0));
  // Reading the database's field list drops the tables made for the profile;
  // they are made again for the database's own layout.
  CreateAllDatabases_E(later.ts());
  ASSERT_FALSE(later.ts().errorFlag) << later.TakeError();
  ASSERT_FALSE(State(later.ts()).segments.empty());
  EXPECT_EQ(5u, State(later.ts()).segments[0].size());
  EXPECT_EQ(4u, HitsOf(later, "/x.html", "1.2.3.4").hits);
}

TEST_F(DatabaseDirectoryTest, InfoFileKeepsProcessedNamesExactly) {
  Profile p(DataDirectory());
  const std::string names = "|!|/logs/100%25 & more/a&065;b.log|!|/x y.log|!|";
  p.info().processedFilenames = names;
  WriteDatabaseInfoFile_E(p.ts());
  ASSERT_FALSE(p.ts().errorFlag) << p.TakeError();
  p.info().processedFilenames = "";
  ReadDatabaseInfoFile_E(p.ts());
  ASSERT_FALSE(p.ts().errorFlag) << p.TakeError();
  EXPECT_EQ(names, p.info().processedFilenames);

  // Older files name other values, which are ignored.
  WriteTestFile(p.directory + "info",
                "all_hosts_are_fully_qualified \"true\"\nprocessed_filenames \"|!|old|!|\"\n");
  ReadDatabaseInfoFile_E(p.ts());
  ASSERT_FALSE(p.ts().errorFlag) << p.TakeError();
  EXPECT_EQ("|!|old|!|", p.info().processedFilenames);
}

TEST_F(DatabaseDirectoryTest, InitializeGivesEveryFieldItsRootAndCleanupForgetsIt) {
  Profile p(DataDirectory());
  InitializeDatabase_E(p.ts());
  ASSERT_FALSE(p.ts().errorFlag) << p.TakeError();
  ASSERT_EQ(2u, p.info().rootItems.size());
  EXPECT_EQ(1u, p.info().rootItems[0]);
  EXPECT_EQ("/", std::string(p.info().itemNumberTables[0]->Stored(1)));
  EXPECT_EQ(1u, p.info().rootItems[1]);
  EXPECT_STREQ("", GetItemFromNum_E(p.ts(), 1, 1));

  GetNumFromItem_E(p.ts(), 0, "/later.html");
  CleanupDatabase_E(*p.ts().globals);
  EXPECT_FALSE(p.info().databaseInitialized);
  EXPECT_TRUE(p.info().itemNumberTables.empty());
  InitializeDatabase_E(p.ts());
  ASSERT_FALSE(p.ts().errorFlag) << p.TakeError();
  EXPECT_EQ(1u, p.info().itemNumberTables[0]->itemCount);
}

// ---- Erasing ----

class EraseTest : public DatabaseDirectoryTest {
 protected:
  void SetUp() override {
    profile = std::make_unique<Profile>(DataDirectory());
    base = profile->directory;
  }
  void Make(const std::string& name) {
    if (name.back() == '/') {
      fs::create_directories(base + name);
    } else {
      fs::create_directories(fs::path(base + name).parent_path());
      WriteTestFile(base + name, "x");
    }
  }
  std::unique_ptr<Profile> profile;
  std::string base;
};

TEST_F(EraseTest, RemovesTheDatabaseFilesAndLeavesEverythingElse) {
  profile->config().entry_name = "default";
  for (const char* name : {"config",
                           "info",
                           "seendata",
                           "lastoperation",
                           "items_dbfield0",
                           "hierarchy_dbfield1",
                           "flock",
                           "writeLock",
                           "notes.txt",
                           "hits_xrefgroup0/db0",
                           "hits_xrefgroup0/db1_buf_cmplt",
                           "hits_xrefgroup1/db0",
                           "hits_xrefgroup1/readme",
                           "default_hits/db3",
                           "SessionsCache/1/SessionsInfo",
                           "SessionsCache/1/page",
                           "SessionsCache/2/",
                           "RawSessionData/12345",
                           "RawSessionData/0",
                           "RawSessionData/abc",
                           "other/db0"}) {
    Make(name);
  }
  EraseDiskDatabase_E(profile->ts());
  ASSERT_FALSE(profile->ts().errorFlag) << profile->TakeError();
  EXPECT_EQ((std::set<std::string>{"flock", "writeLock", "notes.txt", "hits_xrefgroup1",
                                   "hits_xrefgroup1/readme", "RawSessionData", "RawSessionData/0",
                                   "RawSessionData/abc", "other", "other/db0"}),
            Listing(base));
}

TEST_F(EraseTest, MarkedDirectoryAnywhereIsErasedWhole) {
  ReadDatabase_E(profile->ts());  // a new database: config and the marker
  ASSERT_FALSE(profile->ts().errorFlag) << profile->TakeError();
  std::string elsewhere = dir.Join("elsewhere/");
  fs::create_directories(elsewhere);
  fs::rename(base, elsewhere + "db");
  base = elsewhere + "db/";
  profile->info().databaseDirectory = sstring(base);
  Make("items_dbfield0");
  EraseDiskDatabase_E(profile->ts());
  ASSERT_FALSE(profile->ts().errorFlag) << profile->TakeError();
  EXPECT_FALSE(fs::exists(base));
}

TEST_F(EraseTest, RefusesAForeignDirectoryHoldingAConfigFile) {
  base = dir.Join("project/");
  profile->info().databaseDirectory = sstring(base);
  Make("config");
  Make("items_dbfield0");
  EraseDiskDatabase_E(profile->ts());
  EXPECT_TRUE(profile->ts().errorFlag);
  EXPECT_NE(std::string::npos, profile->TakeError().find(base));
  EXPECT_EQ((std::set<std::string>{"config", "items_dbfield0"}), Listing(base));
}

TEST_F(EraseTest, NeverFollowsALinkOrMatchesAnEmptyEntryName) {
  profile->config().entry_name = "";
  std::string outside = dir.Join("outside/");
  fs::create_directories(outside + "inner");
  WriteTestFile(outside + "db0", "keep");
  WriteTestFile(outside + "inner/page", "keep");
  Make("config");
  Make("anything/db0");
  fs::create_directory_symlink(outside, base + "hits_xrefgroup0");
  fs::create_directories(base + "SessionsCache");
  fs::create_directory_symlink(outside + "inner", base + "SessionsCache/1");
  EraseDiskDatabase_E(profile->ts());
  ASSERT_FALSE(profile->ts().errorFlag) << profile->TakeError();
  EXPECT_TRUE(fs::exists(outside + "db0"));
  EXPECT_TRUE(fs::exists(outside + "inner/page"));
  EXPECT_TRUE(fs::exists(base + "anything/db0"));
  EXPECT_FALSE(fs::exists(base + "config"));
}

TEST_F(EraseTest, MissingDirectoryIsNoError) {
  profile->info().databaseDirectory = sstring(dir.Join("nothing/here/"));
  EraseDiskDatabase_E(profile->ts());
  EXPECT_FALSE(profile->ts().errorFlag) << profile->TakeError();
}

TEST_F(EraseTest, EraseMemoryDatabaseGivesEmptyTables) {
  ThreadStruct& ts = profile->ts();
  EraseMemoryDatabase_E(ts);  // no tables yet: nothing to replace
  EXPECT_TRUE(State(ts).segments.empty());
  CreateAllDatabases_E(ts);
  ASSERT_FALSE(ts.errorFlag) << profile->TakeError();
  State(ts).segments[0][0]->busy = true;  // tells the old table from a new one
  EraseMemoryDatabase_E(ts);
  ASSERT_FALSE(ts.errorFlag) << profile->TakeError();
  ASSERT_EQ(profile->info().xrefGroups.size(), State(ts).segments.size());
  EXPECT_FALSE(State(ts).segments[0][0]->busy);
}

}  // namespace
