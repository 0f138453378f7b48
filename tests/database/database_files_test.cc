#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "database/database.h"
#include "database/database_fixture.h"
#include "database/database_thread_state.h"
#include "database/write_database.h"
#include "runtime/file_utilities.h"
#include "text/language_module.h"

namespace {

std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// The list form of an empty IntegerLists: version 5, 100 slots, 100 lengths twice.
std::string EmptyLists() { return Bytes({5}) + U32(100) + std::string(800, '\0'); }

// The (first item, hits) of every record of a buffer file, in file order;
// none when the file is missing.
using HitRecords = std::vector<std::pair<unsigned long, uint64_t>>;
HitRecords BufferFileHits(ThreadStruct& ts, const std::string& path) {
  Database layout(ts, 0, 0, "", false, false);
  HitRecords read;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return read;
  BufferFileReader reader(ts, layout, file, path, false);
  while (reader.NextChunk_E(ts)) {
    while (const unsigned char* record = reader.NextRecord_E(ts)) {
      read.emplace_back(layout.EntryToDBId(ts, record).GetItem(0),
                        layout.GetEntryColumn_E(ts, record, layout.hitsColumn));
    }
  }
  fclose(file);
  return read;
}

struct FileFixture {
  explicit FileFixture(unsigned long fields) {
    for (unsigned long i = 0; i < fields; i++)
      f.AddField(("f" + std::to_string(i)).c_str(), "flat");
    auto group = std::make_shared<XrefGroup>();
    for (unsigned long i = 0; i < fields; i++) group->Append(static_cast<long>(i));
    f.info().xrefGroups.push_back(group);
  }
  std::unique_ptr<Database> Table(bool buffer = false, const std::string& name = "db0") {
    return std::make_unique<Database>(f.ts(), 0, 0, f.Path(name).c_str(), false, buffer);
  }
  // A hit buffer made empty, as a read starts it.
  std::unique_ptr<Database> EmptyBuffer(const std::string& name) {
    auto buffer = Table(true, name);
    buffer->CreateEmptyDB_E(f.ts());
    return buffer;
  }
  static DBId Key(std::initializer_list<unsigned long> items) {
    DBId key(items.size());
    unsigned long i = 0;
    for (unsigned long v : items) key.SetItem(i++, v);
    return key;
  }
  void Add(Database& db, std::initializer_list<unsigned long> items, uint64_t hits,
           uint64_t pageViews, double bytes) {
    unsigned char* entry = db.FindEntry_E(f.ts(), db.DBIdToEntry_E(f.ts(), Key(items)), true);
    ASSERT_NE(nullptr, entry) << f.TakeError();
    db.AddHit_E(f.ts(), &entry, hits, pageViews, bytes, 0);
    ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  }
  // Merges the buffer files dumped for the first segment into it, as the
  // last consolidation does, and reads the segment back from its file, with
  // its visitor lists when `withLists`.
  void MergeAndReadBack(bool withLists, std::unique_ptr<Database>& back) {
    ThreadStruct& ts = f.ts();
    Database& segment = *State(ts).segments[0][0];
    const std::string segmentPath = segment.path.str();
    ASSERT_EQ(0, mkdir(segmentPath.substr(0, segmentPath.rfind('/')).c_str(), 0700));
    segment.mergingBufferFiles = std::move(segment.pendingBufferFiles);
    segment.pendingBufferFiles.clear();
    segment.Consolidate_E(ts, true, false);
    ASSERT_FALSE(ts.errorFlag) << f.TakeError();

    back = Table();
    FILE* file = fopen(segmentPath.c_str(), "rb");
    ASSERT_NE(nullptr, file);
    back->LoadHeaderFromDisk_E(ts, file);
    if (!ts.errorFlag) back->LoadEntriesFromDisk_E(ts, file);
    if (withLists && !ts.errorFlag) {
      back->visitorLists = std::make_unique<IntegerLists>(ts, false);
      back->visitorLists->ReadFromFile_E(ts, file, sstring(segmentPath));
    }
    fclose(file);
    ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  }
  DatabaseFixture f;
};

TEST(SegmentFile, NewTableGoldenBytesAndReadBack) {
  FileFixture x(2);
  auto db = x.Table();
  db->CreateEmptyDB_E(x.f.ts());
  db->Purge_E(x.f.ts(), true, true);
  ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();
  std::string expected = Bytes({19, 6, 2, 0, 0}) + U32(0) + U32(97) +
                         Bytes({1, 1, 0, 0, 0, 0, 0}) + std::string(97 * 3, '\0') + EmptyLists();
  EXPECT_EQ(expected, ReadTestFile(x.f.Path("db0")));
  EXPECT_FALSE(db->tableLoaded);
  EXPECT_TRUE(db->segmentFileExists);

  auto back = x.Table();
  FILE* file = fopen(x.f.Path("db0").c_str(), "rb");
  back->LoadHeaderFromDisk_E(x.f.ts(), file);
  fclose(file);
  ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();
  EXPECT_EQ(3u, back->entryLength);
  const unsigned char kOffsets[] = {1, 2, 3, 3, 3, 3, 3};
  for (int c = 0; c < 7; c++) EXPECT_EQ(kOffsets[c], back->offsets[c]);
  EXPECT_EQ(255u, back->itemMaxes[0]);
  EXPECT_EQ(0u, back->hitsMax + back->pageViewsMax + back->visitorsMax + back->visitorListMax);
  EXPECT_EQ(0.0, back->bytesMax);
}

// A table read back from its file counts at the layout the file gives it
// (wider item and counter columns than a new table's): the one-step count
// and AddHit_E add where the column readers read, for keys already there
// and new ones.
TEST(SegmentFile, ReadBackTableCountsAtTheFileLayout) {
  FileFixture x(2);
  auto db = x.Table();
  db->CreateEmptyDB_E(x.f.ts());
  x.Add(*db, {1, 300}, 70000, 2, 1e12);  // item 1 two bytes, hits four, bytes a double
  x.Add(*db, {2, 3}, 1, 0, 5);
  db->Purge_E(x.f.ts(), true, true);
  ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();

  auto back = x.Table();
  FILE* file = fopen(x.f.Path("db0").c_str(), "rb");
  ASSERT_NE(nullptr, file);
  back->LoadHeaderFromDisk_E(x.f.ts(), file);
  if (!x.f.ts().errorFlag) back->LoadEntriesFromDisk_E(x.f.ts(), file);
  fclose(file);
  ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();
  ASSERT_TRUE(back->tableLoaded);
  ASSERT_EQ(2, back->widths[1]);
  ASSERT_EQ(4, back->widths[back->hitsColumn]);
  ASSERT_EQ(8, back->widths[back->bytesColumn]);

  const uint32_t known[] = {1, 300}, fresh[] = {4, 5};
  ASSERT_TRUE(back->AddToLoadedKey_E(x.f.ts(), known, 5, 1, 100, nullptr, 0));
  ASSERT_TRUE(back->AddToLoadedKey_E(x.f.ts(), fresh, 3, 0, 9, nullptr, 0));
  x.Add(*back, {2, 3}, 2, 1, 7);
  ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();
  struct Expected {
    DBId key;
    uint64_t hits, pageViews, bytes;
  };
  const Expected expected[] = {{FileFixture::Key({1, 300}), 70005, 3, 1000000000100},
                               {FileFixture::Key({4, 5}), 3, 0, 9},
                               {FileFixture::Key({2, 3}), 3, 1, 12}};
  for (const Expected& e : expected) {
    const HitsRecord r = back->GetHits_E(x.f.ts(), e.key);
    EXPECT_EQ(e.hits, r.hits) << e.key;
    EXPECT_EQ(e.pageViews, r.pageViews) << e.key;
    EXPECT_EQ(e.bytes, r.bytes) << e.key;
  }
  EXPECT_EQ(3u, back->numEntries);
}

TEST(BufferFile, ChunkGoldenBytes) {
  FileFixture x(1);
  auto buffer = x.Table(true, "db0_buf_cmplt");
  buffer->CreateEmptyDB_E(x.f.ts());
  x.Add(*buffer, {5}, 1, 1, 100);
  buffer->DumpBufferToDisk_E(x.f.ts());
  ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();
  std::string expected = Bytes({18, 6, 1, 0, 0}) + U32(1) + U32(97) + Bytes({1, 2, 2, 0, 0, 2}) +
                         Bytes({1, 5, 100, 0, 1, 0, 1, 0}) + std::string(8, '\0');
  EXPECT_EQ(expected, ReadTestFile(x.f.Path("db0_buf_cmplt")));
  EXPECT_EQ(0u, buffer->numEntries);
  EXPECT_EQ(0u, buffer->CheckNumEntries_E(x.f.ts(), true));
}

TEST(SegmentFile, DamagedHeadersAreRefused) {
  // Two-field group: L = 19.
  std::string header = Bytes({6, 2, 0, 0}) + U32(1) + U32(2) + Bytes({1, 1, 0, 0, 0, 0, 2});
  std::string slots = Bytes({1, 3, 4, 5, 0}) + std::string(5, '\0');
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
    const char* param3;
  };
  std::string v4 = Bytes({4, 2, 0, 0}) + U32(0) + U32(2) + Bytes({1, 1, 0, 0, 0});
  const Case kCases[] = {
      // Every refusal is the corruption message naming the file.
      {"empty", "", "appears to be corrupted", nullptr},
      {"one byte long", Bytes({20}) + header + "x", "appears to be corrupted", nullptr},
      {"one byte short", Bytes({18}) + header.substr(0, 18), "appears to be corrupted", nullptr},
      {"version 5", Bytes({19, 5}) + header.substr(1), "appears to be corrupted", nullptr},
      {"three fields", Bytes({19, 6, 3}) + header.substr(2), "appears to be corrupted", nullptr},
      {"impossible width", Bytes({19}) + header.substr(0, 12) + Bytes({1, 3, 0, 0, 0, 0, 2}),
       "appears to be corrupted", nullptr},
      {"width 8 on hits", Bytes({19}) + header.substr(0, 18) + Bytes({8}),
       "appears to be corrupted", nullptr},
      {"more entries than slots", Bytes({19}) + header.substr(0, 4) + U32(3) + header.substr(8),
       "appears to be corrupted", nullptr},
      {"slot table two bytes short", Bytes({19}) + header + slots.substr(0, 8),
       "appears to be corrupted", nullptr},
      {"slot count beyond the file",
       Bytes({19}) + header.substr(0, 8) + U32(0xFFFFFFFFu) + header.substr(12),
       "appears to be corrupted", nullptr},
      {"version 4, shorter header", Bytes({17}) + v4 + std::string(6, '\0'), nullptr, nullptr},
      {"good", Bytes({19}) + header + slots + EmptyLists(), nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    FileFixture x(2);
    WriteTestFile(x.f.Path("db0"), c.bytes);
    auto db = x.Table();
    FILE* file = fopen(x.f.Path("db0").c_str(), "rb");
    db->LoadHeaderFromDisk_E(x.f.ts(), file);
    if (!x.f.ts().errorFlag) db->LoadEntriesFromDisk_E(x.f.ts(), file);
    fclose(file);
    if (c.param3) {
      EXPECT_EQ(c.param3, GetLanguageModuleVariable_E(x.f.ts(), "PARAM3").str());
    }
    std::string error = x.f.TakeError();
    if (!c.message) {
      EXPECT_EQ("", error) << c.what;
      EXPECT_TRUE(db->tableLoaded) << c.what;
      continue;
    }
    EXPECT_NE(std::string::npos, error.find(c.message)) << c.what << ": " << error;
    EXPECT_NE(std::string::npos, error.find("Damaged file: " + x.f.Path("db0"))) << c.what;
    EXPECT_FALSE(db->tableLoaded) << c.what;
  }
}

TEST(SegmentFile, VersionFourHasNoHitsOrVisitorsAndStartsEarlier) {
  FileFixture x(1);
  // L = 18; the version 4 header is 16 bytes and the slots start at 17.
  // Widths: item 1, bytes 2, page views 2, visitors (dropped).
  std::string header = Bytes({4, 1, 0, 0}) + U32(1) + U32(3) + Bytes({1, 2, 2, 9});
  std::string slots = std::string(12, '\0') +
                      Bytes({1, 5, 100, 0, 7, 0});  // item 5: slot 530 % 3 = 2
  WriteTestFile(x.f.Path("db0"), Bytes({16}) + header + slots + EmptyLists());
  auto db = x.Table();
  FILE* file = fopen(x.f.Path("db0").c_str(), "rb");
  db->LoadHeaderFromDisk_E(x.f.ts(), file);
  db->LoadEntriesFromDisk_E(x.f.ts(), file);
  fclose(file);
  ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();
  HitsRecord r = db->GetHits_E(x.f.ts(), FileFixture::Key({5}));
  EXPECT_EQ(0u, r.hits);
  EXPECT_EQ(0u, r.visitors);
  EXPECT_EQ(7u, r.pageViews);
  EXPECT_EQ(100.0, r.bytes);
}

// Keys placed in a loaded table (found there by words) are found again
// through the access chunks of its file (compared byte by byte, slot by slot):
// for keys of one byte, two or three, four to seven, eight to sixteen and
// more, in tables that grew and whose runs of used slots wrap past the end.
TEST(SegmentFile, QueriesReadThroughAccessChunks) {
  struct Shape {
    unsigned long fields;
    unsigned long range;  // items 1 to range
    int keys;
  };
  const Shape kShapes[] = {
      {2, 300, 400},     // 2 and 3 bytes (one column widens to 2)
      {1, 200, 150},     // 1 byte
      {2, 70000, 300},   // up to 8 bytes
      {3, 40, 300},      // 3 bytes
      {4, 100000, 300},  // up to 16 bytes
      {5, 3000, 300},    // 10 bytes
      {6, 100000, 300},  // up to 24 bytes
  };
  for (const Shape& shape : kShapes) {
    const std::string where = std::to_string(shape.fields) + " fields";
    FileFixture x(shape.fields);
    x.f.info().database_access_chunk_size = 8;
    std::map<std::vector<unsigned long>, uint64_t> reference;
    auto key = [&](const std::vector<unsigned long>& items) {
      DBId k(items.size());
      for (size_t i = 0; i < items.size(); i++) k.SetItem(i, items[i]);
      return k;
    };
    {
      auto db = x.Table();
      db->CreateEmptyDB_E(x.f.ts());
      std::mt19937 random(8);
      for (int i = 0; i < shape.keys; i++) {
        std::vector<unsigned long> items;
        for (unsigned long f = 0; f < shape.fields; f++) {
          items.push_back(random() % (f == 0 ? shape.range : 4) + 1);
        }
        unsigned char* entry = db->FindEntry_E(x.f.ts(), db->DBIdToEntry_E(x.f.ts(), key(items)),
                                               true);
        ASSERT_NE(nullptr, entry) << where << x.f.TakeError();
        db->AddHit_E(x.f.ts(), &entry, 1, 0, 0, 0);
        reference[items] += 1;
      }
      EXPECT_GT(db->numSlots, 97u) << where;
      db->Purge_E(x.f.ts(), true, true);
      ASSERT_FALSE(x.f.ts().errorFlag) << where << x.f.TakeError();
    }
    auto db = x.Table();  // header unknown: read on the first query
    for (auto& [items, hits] : reference) {
      ASSERT_EQ(hits, db->GetHits_E(x.f.ts(), key(items)).hits) << where << x.f.TakeError();
    }
    std::vector<unsigned long> absent(shape.fields, 1);
    absent[0] = shape.range + 1;  // within the columns when range needs their width
    EXPECT_EQ(0u, db->GetHits_E(x.f.ts(), key(absent)).hits) << where;
    absent[0] = 70000000;  // no key has it (beyond a narrow column)
    EXPECT_EQ(0u, db->GetHits_E(x.f.ts(), key(absent)).hits) << where;
    EXPECT_FALSE(db->tableLoaded) << where;
    EXPECT_FALSE(x.f.ts().errorFlag) << where;
  }
}

TEST(HitsDirectory, CurrentAndOlderForms) {
  struct Case {
    const char* field0;
    const char* existing;  // directory made first, or null
    long group;
    const char* expected;
  };
  const Case kCases[] = {
      {"page", nullptr, 0, "hits_xrefgroup0"},
      {"page", "hits_by_page", 0, "hits_by_page"},
      {"page", "hits_by_page_grp_2", 2, "hits_by_page_grp_2"},
      {"a/b:c", "hits_by_a_b_c", 0, "hits_by_a_b_c"},
      {"page", "hits_xrefgroup0", 3, "hits_xrefgroup3"},
  };
  for (const Case& c : kCases) {
    DatabaseFixture f;
    f.AddField(c.field0, "flat");
    if (c.existing) {
      ASSERT_EQ(0, mkdir(f.Path(c.existing).c_str(), 0755));
    }
    std::string dir = GetHitsDirectory_E(f.ts(), c.group);
    EXPECT_EQ(f.Path(c.expected), dir) << c.expected;
  }
}

// Random keys, counts and visitors counted in a small hit buffer that dumps
// itself many times; the chunks read back sum to what was counted.
TEST(BufferFile, ManyDumpsReadBackEqualToTheCounts) {
  FileFixture x(2);
  x.f.config().count_visitors = true;
  auto buffer = x.Table(true, "db3_buf_cmplt");
  buffer->CreateEmptyDB_E(x.f.ts());
  struct Totals {
    uint64_t hits = 0, pageViews = 0;
    double bytes = 0;
    std::set<long> visitors;
  };
  std::map<std::pair<unsigned long, unsigned long>, Totals> reference;
  std::mt19937 random(20240611);
  for (int i = 0; i < 20000; i++) {
    unsigned long a = random() % 2000 + 1, b = random() % 40 + 1;
    uint64_t hits = random() % 3 + 1, pageViews = random() % 2;
    double bytes = static_cast<double>(random() % 100000);
    long visitor = static_cast<long>(random() % 50 + 1);
    unsigned char* entry = buffer->FindEntry_E(
        x.f.ts(), buffer->DBIdToEntry_E(x.f.ts(), FileFixture::Key({a, b})), true);
    ASSERT_NE(nullptr, entry) << x.f.TakeError();
    buffer->AddHit_E(x.f.ts(), &entry, hits, pageViews, bytes, 0);
    buffer->AddHitVisitorID_E(x.f.ts(), &entry, static_cast<unsigned long>(visitor));
    ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();
    Totals& t = reference[{a, b}];
    t.hits += hits;
    t.pageViews += pageViews;
    t.bytes += bytes;
    t.visitors.insert(visitor);
  }
  buffer->DumpBufferToDisk_E(x.f.ts());
  ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();

  std::map<std::pair<unsigned long, unsigned long>, Totals> read;
  Database layout(x.f.ts(), 0, 0, "", false, false);
  FILE* file = fopen(x.f.Path("db3_buf_cmplt").c_str(), "rb");
  ASSERT_NE(nullptr, file);
  BufferFileReader reader(x.f.ts(), layout, file, x.f.Path("db3_buf_cmplt"), true);
  int chunks = 0;
  while (reader.NextChunk_E(x.f.ts())) {
    chunks++;
    while (const unsigned char* record = reader.NextRecord_E(x.f.ts())) {
      DBId& key = layout.EntryToDBId(x.f.ts(), record);
      Totals& t = read[{key.GetItem(0), key.GetItem(1)}];
      t.hits += layout.GetEntryColumn_E(x.f.ts(), record, layout.hitsColumn);
      t.pageViews += layout.GetEntryColumn_E(x.f.ts(), record, layout.pageViewsColumn);
      t.bytes += layout.GetEntryColumnDouble_E(x.f.ts(), record, layout.bytesColumn);
      unsigned long list = layout.GetEntryColumn_E(x.f.ts(), record, layout.visitorListColumn);
      IntegerListIterator it;
      for (long v = reader.chunkLists().FirstItem(list, it); v != 0;
           v = reader.chunkLists().NextItem(it)) {
        t.visitors.insert(v);
      }
    }
    ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();
  }
  fclose(file);
  ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();
  EXPECT_GT(chunks, 50);
  ASSERT_EQ(reference.size(), read.size());
  for (auto& [key, want] : reference) {
    const Totals& got = read[key];
    ASSERT_EQ(want.hits, got.hits) << key.first << "," << key.second;
    ASSERT_EQ(want.pageViews, got.pageViews);
    ASSERT_EQ(want.bytes, got.bytes);
    ASSERT_EQ(want.visitors, got.visitors);
  }
}

// The dump walks the slots from the last to the first: an entry in slot 0
// is the chunk's last record, and after the dump no slot holds an entry,
// slot 0 included, whether it held one or not.
TEST(BufferFile, SlotZeroIsDumpedLastAndLeftEmpty) {
  FileFixture x(1);
  // A key whose entry lands in slot 0 of a new table.
  unsigned long zeroKey = 0;
  for (unsigned long k = 1; k < 20000 && zeroKey == 0; k++) {
    auto probe = x.Table(true, "probe");
    probe->CreateEmptyDB_E(x.f.ts());
    unsigned char* entry = probe->FindEntry_E(
        x.f.ts(), probe->DBIdToEntry_E(x.f.ts(), FileFixture::Key({k})), true);
    ASSERT_NE(nullptr, entry) << x.f.TakeError();
    if (entry == probe->Slot(0)) zeroKey = k;
  }
  ASSERT_NE(0u, zeroKey);
  for (bool withZero : {true, false}) {
    auto buffer = x.Table(true, "db0_buf_cmplt");
    buffer->CreateEmptyDB_E(x.f.ts());
    std::set<unsigned long> keys;
    for (unsigned long k : {zeroKey + 1, zeroKey + 7, zeroKey + 40}) keys.insert(k);
    if (withZero) keys.insert(zeroKey);
    for (unsigned long k : keys) x.Add(*buffer, {k}, k, 1, 10);
    std::remove(x.f.Path("db0_buf_cmplt").c_str());
    buffer->DumpBufferToDisk_E(x.f.ts());
    ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();
    EXPECT_EQ(0u, buffer->numEntries);
    EXPECT_EQ(0u, buffer->CheckNumEntries_E(x.f.ts(), true)) << withZero;

    Database layout(x.f.ts(), 0, 0, "", false, false);
    FILE* file = fopen(x.f.Path("db0_buf_cmplt").c_str(), "rb");
    ASSERT_NE(nullptr, file);
    BufferFileReader reader(x.f.ts(), layout, file, x.f.Path("db0_buf_cmplt"), false);
    std::vector<unsigned long> order;
    while (reader.NextChunk_E(x.f.ts())) {
      while (const unsigned char* record = reader.NextRecord_E(x.f.ts())) {
        const unsigned long key = layout.EntryToDBId(x.f.ts(), record).GetItem(0);
        EXPECT_EQ(key, layout.GetEntryColumn_E(x.f.ts(), record, layout.hitsColumn));
        order.push_back(key);
      }
    }
    fclose(file);
    ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();
    EXPECT_EQ(keys, std::set<unsigned long>(order.begin(), order.end())) << withZero;
    ASSERT_EQ(keys.size(), order.size());
    if (withZero) {
      EXPECT_EQ(zeroKey, order.back());
    }
  }
}

// Each dump writes the buffer's entries from its last filled slot down to its
// first, through widenings of key and counter columns between the adds and a
// new size given to the emptied buffer between dumps; no slot stays filled.
TEST(BufferFile, DumpsTakeEveryFilledSlotFromTheLastDown) {
  FileFixture x(2);
  auto buffer = x.Table(true, "db0_buf_cmplt");
  buffer->CreateEmptyDB_E(x.f.ts());
  std::remove(x.f.Path("db0_buf_cmplt").c_str());
  std::mt19937 random(7);
  std::vector<std::pair<unsigned long, unsigned long>> want;
  for (int round = 0; round < 4; round++) {
    if (round == 1) {
      buffer->ExpandTable_E(x.f.ts(), 0, 3000);
      ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();
    }
    std::set<std::pair<unsigned long, unsigned long>> keys;
    while (keys.size() < (round == 0 ? 40u : 150u)) {
      // Later rounds bring items past one byte and hits past two bytes.
      const unsigned long a = random() % (round == 0 ? 200 : 70000) + 1;
      keys.insert({a, random() % 30 + 1});
    }
    for (const auto& [a, b] : keys) {
      x.Add(*buffer, {a, b}, round == 3 && a % 5 == 0 ? 100000 : 1, 1, 10);
    }
    ASSERT_EQ(keys.size(), buffer->numEntries);
    for (uint64_t slot = buffer->numSlots; slot-- > 0;) {
      if (buffer->Slot(slot)[0] == 0) continue;
      DBId& key = buffer->EntryToDBId(x.f.ts(), buffer->Slot(slot));
      want.push_back({key.GetItem(0), key.GetItem(1)});
    }
    buffer->DumpBufferToDisk_E(x.f.ts(), round == 3);
    ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();
    EXPECT_EQ(0u, buffer->numEntries);
    EXPECT_EQ(0u, buffer->CheckNumEntries_E(x.f.ts(), true)) << round;
  }

  Database layout(x.f.ts(), 0, 0, "", false, false);
  FILE* file = fopen(x.f.Path("db0_buf_cmplt").c_str(), "rb");
  ASSERT_NE(nullptr, file);
  BufferFileReader reader(x.f.ts(), layout, file, x.f.Path("db0_buf_cmplt"), false);
  std::vector<std::pair<unsigned long, unsigned long>> got;
  while (reader.NextChunk_E(x.f.ts())) {
    while (const unsigned char* record = reader.NextRecord_E(x.f.ts())) {
      DBId& key = layout.EntryToDBId(x.f.ts(), record);
      got.push_back({key.GetItem(0), key.GetItem(1)});
    }
  }
  fclose(file);
  ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();
  EXPECT_EQ(want, got);
}

TEST(BufferFile, TornChunksAreRefused) {
  FileFixture x(1);
  auto buffer = x.Table(true, "db0_buf_cmplt");
  buffer->CreateEmptyDB_E(x.f.ts());
  x.Add(*buffer, {5}, 1, 1, 100);
  x.Add(*buffer, {6}, 1, 1, 100);
  buffer->DumpBufferToDisk_E(x.f.ts());
  std::string whole = ReadTestFile(x.f.Path("db0_buf_cmplt"));
  const std::string kCases[] = {
      whole.substr(0, whole.size() - 3),                          // end record cut
      whole.substr(0, whole.size() - 16) + std::string(8, '\0'),  // one entry missing
  };
  for (const std::string& bytes : kCases) {
    WriteTestFile(x.f.Path("torn"), bytes);
    Database layout(x.f.ts(), 0, 0, "", false, false);
    FILE* file = fopen(x.f.Path("torn").c_str(), "rb");
    BufferFileReader reader(x.f.ts(), layout, file, x.f.Path("torn"), false);
    ASSERT_TRUE(reader.NextChunk_E(x.f.ts()));
    while (reader.NextRecord_E(x.f.ts())) {
    }
    fclose(file);
    std::string error = x.f.TakeError();
    EXPECT_NE(std::string::npos, error.find(x.f.Path("torn"))) << error;
  }
}

// A chunk of many thousand records is read in several blocks: every record
// comes back once, and a file cut inside a later block is refused.
TEST(BufferFile, LargeChunkReadsBackInBlocks) {
  FileFixture x(1);
  x.f.config().count_visitors = true;
  auto buffer = x.Table(true, "db0_buf_cmplt");
  buffer->CreateEmptyDB_E(x.f.ts());
  constexpr unsigned long kKeys = 30000;
  // Room for every key, so that they all go in one dump.
  buffer->ExpandTable_E(x.f.ts(), 0, 4 * kKeys);
  ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();
  for (unsigned long k = 1; k <= kKeys; k++) {
    unsigned char* entry = buffer->FindEntry_E(
        x.f.ts(), buffer->DBIdToEntry_E(x.f.ts(), FileFixture::Key({k})), true);
    ASSERT_NE(nullptr, entry) << x.f.TakeError();
    buffer->AddHit_E(x.f.ts(), &entry, k % 7 + 1, 0, 10, 0);
    buffer->AddHitVisitorID_E(x.f.ts(), &entry, k % 97 + 1);
  }
  ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();
  buffer->DumpBufferToDisk_E(x.f.ts());
  ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();
  std::string whole = ReadTestFile(x.f.Path("db0_buf_cmplt"));

  auto readBack = [&](const std::string& bytes, std::set<unsigned long>& keys, uint64_t& hits) {
    WriteTestFile(x.f.Path("copy"), bytes);
    Database layout(x.f.ts(), 0, 0, "", false, false);
    FILE* file = fopen(x.f.Path("copy").c_str(), "rb");
    BufferFileReader reader(x.f.ts(), layout, file, x.f.Path("copy"), true);
    while (reader.NextChunk_E(x.f.ts())) {
      EXPECT_EQ(kKeys, layout.numEntries);
      while (const unsigned char* record = reader.NextRecord_E(x.f.ts())) {
        unsigned long key = layout.EntryToDBId(x.f.ts(), record).GetItem(0);
        EXPECT_TRUE(keys.insert(key).second) << key;
        hits += layout.GetEntryColumn_E(x.f.ts(), record, layout.hitsColumn);
        unsigned long list = layout.GetEntryColumn_E(x.f.ts(), record, layout.visitorListColumn);
        IntegerListIterator it;
        EXPECT_EQ(static_cast<long>(key % 97 + 1), reader.chunkLists().FirstItem(list, it));
      }
      if (x.f.ts().errorFlag) break;
    }
    fclose(file);
  };
  std::set<unsigned long> keys;
  uint64_t hits = 0;
  readBack(whole, keys, hits);
  ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();
  EXPECT_EQ(kKeys, keys.size());
  uint64_t expected = 0;
  for (unsigned long k = 1; k <= kKeys; k++) expected += k % 7 + 1;
  EXPECT_EQ(expected, hits);

  keys.clear();
  readBack(whole.substr(0, whole.size() - whole.size() / 10), keys, hits);
  std::string error = x.f.TakeError();
  EXPECT_NE(std::string::npos, error.find(x.f.Path("copy"))) << error;
  EXPECT_LT(keys.size(), kKeys);
}

// Every dump of a buffer lands in a file listed for its segment's merge,
// with the bytes it added: a single-threaded read appends each dump to the
// buffer's own file, listed once; the multi-threaded read appends them to a
// numbered file, made under its completed name (nothing is left under the
// buffer's name), listed once while no merge has taken it.
TEST(BufferFile, DumpsAreListedWithTheBytesTheyAdded) {
  struct Case {
    bool multithreaded;
    std::string name;
    std::vector<std::string> files;  // as listed, below the fixture's directory
  };
  const Case kCases[] = {
      {false, "db0_buf_cmplt", {"db0_buf_cmplt"}},
      {true, "db0_buf_thrd3", {"db0_buf_thrd3_cmplt_1"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FileFixture x(1);
    x.f.config().multithread_log_reading = c.multithreaded;
    auto buffer = x.Table(true, c.name);
    buffer->CreateEmptyDB_E(x.f.ts());
    x.Add(*buffer, {5}, 1, 1, 100);
    buffer->DumpBufferToDisk_E(x.f.ts());
    x.Add(*buffer, {6}, 2, 0, 7);
    x.Add(*buffer, {7}, 3, 1, 9);
    buffer->DumpBufferToDisk_E(x.f.ts());
    ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();

    DatabaseState& state = State(x.f.ts());
    ASSERT_FALSE(state.segments.empty());
    const Database& segment = *state.segments[0][0];
    std::vector<std::string> listed;
    for (const sstring& path : segment.pendingBufferFiles) listed.push_back(path.str());
    std::vector<std::string> expected;
    uint64_t bytes = 0;
    for (const std::string& file : c.files) {
      expected.push_back(x.f.Path(file));
      bytes += ReadTestFile(x.f.Path(file)).size();
    }
    EXPECT_EQ(expected, listed);
    EXPECT_GT(bytes, 0u);
    EXPECT_EQ(static_cast<double>(bytes), segment.pendingBytes);
    EXPECT_EQ(static_cast<int64_t>(bytes), state.pendingBufferBytes.load());
    EXPECT_EQ(bytes, state.bufferBytesWritten.load());
    EXPECT_EQ(2u, state.bufferDumps.load());
    struct stat status;
    EXPECT_EQ(c.multithreaded, stat(x.f.Path(c.name).c_str(), &status) != 0);

    // A merge of the listed files takes their bytes off again, removes them,
    // and counts the segment file it wrote at that file's size.
    Database& merging = *state.segments[0][0];
    const std::string segmentPath = merging.path.str();
    ASSERT_EQ(0, mkdir(segmentPath.substr(0, segmentPath.rfind('/')).c_str(), 0700));
    merging.mergingBufferFiles = std::move(merging.pendingBufferFiles);
    merging.pendingBufferFiles.clear();
    merging.pendingBytes = 0;
    merging.Consolidate_E(x.f.ts(), true, false);
    ASSERT_FALSE(x.f.ts().errorFlag) << x.f.TakeError();
    EXPECT_EQ(0, state.pendingBufferBytes.load());
    EXPECT_EQ(0, DatabaseThread(x.f.ts()).pendingBufferFileBytes.load());
    EXPECT_EQ(c.files.size(), state.buffersConsolidated.load());
    for (const std::string& file : c.files) {
      EXPECT_NE(0, stat(x.f.Path(file).c_str(), &status)) << file;
    }
    const uint64_t written = ReadTestFile(segmentPath).size();
    EXPECT_GT(written, 0u);
    EXPECT_EQ(static_cast<int64_t>(written), merging.segmentBytes);
    EXPECT_EQ(written, state.segmentBytesWritten.load());
    EXPECT_EQ(static_cast<int64_t>(written), state.segmentBytes.load());
  }
}

// A merge reads each chunk's counters at the widths the chunk has them,
// wherever they lie in its records: groups of one and of two fields (the
// counters start one and two bytes later), counters of none to four bytes
// and bytes stored as a double, added to what an earlier chunk gave the
// same keys.
TEST(BufferFile, MergedCountsAreReadAtEveryCounterWidth) {
  struct Add {
    unsigned long item;
    uint64_t hits, pageViews;
    double bytes;
  };
  // The first dump's chunk has narrow counters, the second's wide ones.
  const std::vector<std::vector<Add>> dumps = {
      {{1, 1, 0, 5}, {2, 200, 1, 300}, {3, 2, 0, 0}},
      {{1, 70000, 300, 1e12}, {2, 100, 70000, 70000}, {4, 1, 1, 1}},
  };
  for (unsigned long fields : {1ul, 2ul}) {
    SCOPED_TRACE(fields);
    FileFixture x(fields);
    ThreadStruct& ts = x.f.ts();
    auto key = [&](unsigned long item) {
      return fields == 1 ? FileFixture::Key({item}) : FileFixture::Key({item, 3});
    };
    auto buffer = x.Table(true, "db0_buf_cmplt");
    buffer->CreateEmptyDB_E(ts);
    std::map<unsigned long, HitsRecord> expected;
    for (const std::vector<Add>& dump : dumps) {
      for (const Add& add : dump) {
        unsigned char* entry = buffer->FindEntry_E(ts, buffer->DBIdToEntry_E(ts, key(add.item)),
                                                   true);
        ASSERT_NE(nullptr, entry) << x.f.TakeError();
        buffer->AddHit_E(ts, &entry, add.hits, add.pageViews, add.bytes, 0);
        HitsRecord& total = expected[add.item];
        total.hits += add.hits;
        total.pageViews += add.pageViews;
        total.bytes += static_cast<uint64_t>(add.bytes);
      }
      buffer->DumpBufferToDisk_E(ts);
      ASSERT_FALSE(ts.errorFlag) << x.f.TakeError();
    }
    std::unique_ptr<Database> back;
    x.MergeAndReadBack(false, back);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(expected.size(), back->numEntries);
    for (const auto& [item, total] : expected) {
      const HitsRecord got = back->GetHits_E(ts, key(item));
      EXPECT_EQ(total.hits, got.hits) << item;
      EXPECT_EQ(total.pageViews, got.pageViews) << item;
      EXPECT_EQ(total.bytes, got.bytes) << item;
    }
  }
}

// The visitor lists of a key met in several chunks: a chunk's list joins the
// one the merge made for the key, whether its visitors lie above, among,
// beside or within those already there; the segment keeps each key's union
// and counts its visitors.
TEST(BufferFile, MergedVisitorListsAreTheUnionOfTheChunks) {
  using Visits = std::map<unsigned long, std::vector<unsigned long>>;
  const std::vector<Visits> dumps = {
      {{1, {5}}, {2, {10, 11, 12, 13}}, {3, {100}}, {4, {7, 9}}, {6, {1}}},
      {{1, {6, 7, 8}}, {2, {1, 12, 20}}, {3, {100}}, {5, {3}}, {6, {50, 51, 52}}},
      {{1, {2}}, {2, {11, 12, 13, 14, 15, 16}}, {4, {8}}, {5, {3, 4}}, {6, {60}}},
  };
  FileFixture x(1);
  ThreadStruct& ts = x.f.ts();
  x.f.config().count_visitors = true;
  auto buffer = x.Table(true, "db0_buf_cmplt");
  buffer->CreateEmptyDB_E(ts);
  std::map<unsigned long, std::set<long>> expected;
  for (const Visits& dump : dumps) {
    for (const auto& [item, visitors] : dump) {
      for (const unsigned long visitor : visitors) {
        unsigned char* entry = buffer->FindEntry_E(
            ts, buffer->DBIdToEntry_E(ts, FileFixture::Key({item})), true);
        ASSERT_NE(nullptr, entry) << x.f.TakeError();
        buffer->AddHit_E(ts, &entry, 1, 0, 0, 0);
        buffer->AddHitVisitorID_E(ts, &entry, visitor);
        ASSERT_FALSE(ts.errorFlag) << x.f.TakeError();
        expected[item].insert(static_cast<long>(visitor));
      }
    }
    buffer->DumpBufferToDisk_E(ts);
    ASSERT_FALSE(ts.errorFlag) << x.f.TakeError();
  }
  std::unique_ptr<Database> back;
  x.MergeAndReadBack(true, back);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(expected.size(), back->numEntries);
  for (const auto& [item, visitors] : expected) {
    SCOPED_TRACE(item);
    unsigned char* entry = back->FindEntry_E(ts, back->DBIdToEntry_E(ts, FileFixture::Key({item})),
                                             false);
    ASSERT_TRUE(entry != nullptr && entry[0] != 0);
    const unsigned long list = back->GetEntryColumn_E(ts, entry, back->visitorListColumn);
    std::set<long> got;
    IntegerListIterator it;
    for (long v = back->visitorLists->FirstItem(list, it); v != 0;
         v = back->visitorLists->NextItem(it)) {
      got.insert(v);
    }
    EXPECT_EQ(visitors, got);
    EXPECT_EQ(visitors.size(), back->GetHits_E(ts, FileFixture::Key({item})).visitors);
    ASSERT_FALSE(ts.errorFlag) << x.f.TakeError();
  }
}

// A single-threaded read keeps its buffer file open from one dump to the
// next. Once a merge has taken the file's chunks and removed it, the next
// dump makes the file anew rather than appending to the removed one, and
// each dump adds the bytes it wrote.
TEST(BufferFile, ADumpAfterItsFileWasMergedStartsTheFileAnew) {
  FileFixture x(1);
  ThreadStruct& ts = x.f.ts();
  const std::string path = x.f.Path("db0_buf_cmplt");
  auto buffer = x.EmptyBuffer("db0_buf_cmplt");
  x.Add(*buffer, {5}, 1, 1, 100);
  buffer->DumpBufferToDisk_E(ts);
  x.Add(*buffer, {6}, 2, 0, 7);
  buffer->DumpBufferToDisk_E(ts);
  ASSERT_FALSE(ts.errorFlag) << x.f.TakeError();
  const uint64_t twoDumps = ReadTestFile(path).size();
  ASSERT_EQ(0, unlink(path.c_str()));
  x.Add(*buffer, {7}, 3, 1, 9);
  buffer->DumpBufferToDisk_E(ts);
  ASSERT_FALSE(ts.errorFlag) << x.f.TakeError();
  const uint64_t thirdDump = ReadTestFile(path).size();
  EXPECT_EQ(twoDumps + thirdDump, State(ts).bufferBytesWritten.load());

  ASSERT_TRUE(std::filesystem::exists(path));
  const HitRecords records = BufferFileHits(ts, path);
  ASSERT_FALSE(ts.errorFlag) << x.f.TakeError();
  EXPECT_EQ((HitRecords{{7, 3}}), records);
}

// A single-threaded read's buffer file stays open between dumps, whichever
// thread makes them: the file holds every dump's records, in order, and the
// bytes counted are its size.
TEST(BufferFile, DumpsFromAnotherThreadAppendToTheSameFile) {
  FileFixture x(1);
  ThreadStruct& ts = x.f.ts();
  const std::string path = x.f.Path("db0_buf_cmplt");
  auto buffer = x.EmptyBuffer("db0_buf_cmplt");
  const unsigned long kItems[] = {5, 6, 7, 8};
  for (size_t i = 0; i < 4; i++) {
    auto dump = [&] {
      x.Add(*buffer, {kItems[i]}, i + 1, 1, 10);
      buffer->DumpBufferToDisk_E(ts);
    };
    if (i % 2 == 1) {
      std::thread other(dump);
      other.join();
    } else {
      dump();
    }
    ASSERT_FALSE(ts.errorFlag) << x.f.TakeError();
  }
  EXPECT_EQ(ReadTestFile(path).size(), State(ts).bufferBytesWritten.load());

  ASSERT_TRUE(std::filesystem::exists(path));
  const HitRecords records = BufferFileHits(ts, path);
  ASSERT_FALSE(ts.errorFlag) << x.f.TakeError();
  EXPECT_EQ((HitRecords{{5, 1}, {6, 2}, {7, 3}, {8, 4}}), records);
}

// In a multi-threaded read other threads merge while a buffer dumps. A file
// that a merge has taken is never written again: the next dump makes the next
// numbered file, and dumps go on appending to that one, the other buffers'
// files untouched. The records of each file read back are those of its own
// dumps.
TEST(BufferFile, MultiThreadedDumpsNeverAppendToAFileAMergeTook) {
  FileFixture x(1);
  ThreadStruct& ts = x.f.ts();
  x.f.config().multithread_log_reading = true;
  auto buffer = x.Table(true, "db0_buf_thrd3");
  auto other = x.Table(true, "db0_buf_thrd31");
  buffer->CreateEmptyDB_E(ts);
  other->CreateEmptyDB_E(ts);
  x.Add(*buffer, {5}, 1, 1, 100);
  buffer->DumpBufferToDisk_E(ts);
  x.Add(*other, {9}, 4, 0, 1);
  other->DumpBufferToDisk_E(ts);
  ASSERT_FALSE(ts.errorFlag) << x.f.TakeError();
  DatabaseState& state = State(ts);
  ASSERT_FALSE(state.segments.empty());
  Database& segment = *state.segments[0][0];
  const std::string first = x.f.Path("db0_buf_thrd3_cmplt_1");
  const std::string others = x.f.Path("db0_buf_thrd31_cmplt_2");
  ASSERT_EQ((std::vector<sstring>{sstring(first), sstring(others)}), segment.pendingBufferFiles);

  // A merge takes the listed files, as a scheduling step does.
  segment.mergingBufferFiles = std::move(segment.pendingBufferFiles);
  segment.pendingBufferFiles.clear();
  const std::string taken = ReadTestFile(first);
  const std::string takenOther = ReadTestFile(others);
  x.Add(*buffer, {6}, 2, 0, 7);
  buffer->DumpBufferToDisk_E(ts);
  x.Add(*buffer, {7}, 3, 1, 9);
  buffer->DumpBufferToDisk_E(ts);
  ASSERT_FALSE(ts.errorFlag) << x.f.TakeError();
  EXPECT_EQ(taken, ReadTestFile(first));
  EXPECT_EQ(takenOther, ReadTestFile(others));
  const std::string second = x.f.Path("db0_buf_thrd3_cmplt_3");
  EXPECT_EQ((std::vector<sstring>{sstring(second)}), segment.pendingBufferFiles);
  EXPECT_EQ(static_cast<double>(ReadTestFile(second).size()),
            segment.pendingBytes - static_cast<double>(taken.size()) -
                static_cast<double>(takenOther.size()));

  EXPECT_EQ((HitRecords{{5, 1}}), BufferFileHits(ts, first));
  EXPECT_EQ((HitRecords{{6, 2}, {7, 3}}), BufferFileHits(ts, second));
  ASSERT_FALSE(ts.errorFlag) << x.f.TakeError();
}

}  // namespace
