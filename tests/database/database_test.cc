#include "database/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <vector>

#include "database/database_fixture.h"

namespace {

// A profile with a group of `fields` flat fields and a table in memory.
struct TableFixture {
  explicit TableFixture(unsigned long fields, bool buffer = false) {
    std::vector<long> numbers;
    for (unsigned long i = 0; i < fields; i++) {
      numbers.push_back(f.AddField(("f" + std::to_string(i)).c_str(), "flat"));
    }
    auto group = std::make_shared<XrefGroup>();
    for (long n : numbers) group->Append(n);
    f.info().xrefGroups.push_back(group);
    db = std::make_unique<Database>(f.ts(), 0, 0, f.Path("db0").c_str(), false, buffer);
    db->CreateEmptyDB_E(f.ts());
  }

  // The table's bytes and its visitor lists, to compare two roads' results.
  // A hit buffer clears only the flag byte of an empty slot (it is never
  // written out whole), so its empty slots count as zero bytes here; a
  // segment table is written out whole and is compared as it is.
  std::vector<unsigned char> TableBytes() const {
    std::vector<unsigned char> bytes(db->table, db->table + db->numSlots * db->entryLength);
    if (db->buffer) {
      for (size_t at = 0; at < bytes.size(); at += db->entryLength) {
        if (bytes[at] == 0) std::fill_n(bytes.begin() + at, db->entryLength, 0);
      }
    }
    return bytes;
  }
  std::vector<std::vector<int32_t>> Lists() const {
    std::vector<std::vector<int32_t>> all;
    for (unsigned long n = 0; n < db->visitorLists->SlotCount(); n++) {
      const int32_t* e = db->visitorLists->Entries(n);
      all.emplace_back(e, e + db->visitorLists->Length(n));
    }
    return all;
  }

  unsigned char* Entry(std::initializer_list<unsigned long> items, bool create = true) {
    DBId key(items.size());
    unsigned long i = 0;
    for (unsigned long v : items) key.SetItem(i++, v);
    unsigned char* search = db->DBIdToEntry_E(f.ts(), key);
    if (!search) return nullptr;
    return db->FindEntry_E(f.ts(), search, create);
  }

  void Add(std::initializer_list<unsigned long> items, uint64_t hits, uint64_t pageViews,
           double bytes, uint64_t visitors = 0) {
    unsigned char* entry = Entry(items);
    ASSERT_NE(nullptr, entry);
    db->AddHit_E(f.ts(), &entry, hits, pageViews, bytes, visitors);
    ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  }

  HitsRecord Hits(std::initializer_list<unsigned long> items) {
    DBId key(items.size());
    unsigned long i = 0;
    for (unsigned long v : items) key.SetItem(i++, v);
    return db->GetHits_E(f.ts(), key);
  }

  std::string Widths() {
    std::string s;
    for (unsigned char w : db->widths) s += std::to_string(w);
    return s;
  }

  DatabaseFixture f;
  std::unique_ptr<Database> db;
};

TEST(DBIdTest, StreamFormAndComparison) {
  DBId key(3);
  key.SetItem(0, 12);
  key.SetItem(1, 3);
  key.SetItem(2, 1);
  std::ostringstream os;
  os << key << DBId(0);
  EXPECT_EQ("|12, 3, 1|||", os.str());
  DBId two(2), three(3);
  two.SetItem(0, 4);
  three.SetItem(0, 4);
  EXPECT_TRUE(two == three);
  EXPECT_FALSE(three == two);  // the shorter key cannot hold the third number
  three.SetItem(1, 9);
  EXPECT_FALSE(two == three);
}

TEST(DatabaseEntries, NewTableAndTheWorkedExample) {
  TableFixture three(3);
  EXPECT_EQ(4u, three.db->entryLength);
  unsigned char* entry = three.Entry({1, 2, 3});
  ASSERT_NE(nullptr, entry);
  HitsRecord zero = three.Hits({1, 2, 3});
  EXPECT_EQ(0u, zero.hits + zero.pageViews + zero.visitors);

  TableFixture t(2);
  EXPECT_EQ(3u, t.db->entryLength);
  t.Add({1, 2}, 1, 1, 5000);
  EXPECT_EQ(9u, t.db->entryLength);
  EXPECT_EQ("1122002", t.Widths());
  const unsigned char kOffsets[] = {1, 2, 3, 5, 7, 7, 7};
  for (int c = 0; c < 7; c++) EXPECT_EQ(kOffsets[c], t.db->offsets[c]) << c;
  HitsRecord r = t.Hits({1, 2});
  EXPECT_EQ(1u, r.hits);
  EXPECT_EQ(1u, r.pageViews);
  EXPECT_EQ(5000.0, r.bytes);
}

TEST(DatabaseEntries, ItemColumnsWiden) {
  struct Case {
    unsigned long first, second;
    std::string widths;
  };
  const Case kCases[] = {
      {255, 255, "1"}, {256, 256, "2"}, {65535, 65535, "4"}, {300, 65535, "2"}, {300, 65534, "2"},
  };
  for (const Case& c : kCases) {
    TableFixture t(1);
    t.Add({c.first}, 1, 0, 0);
    t.Add({c.second}, 1, 0, 0);
    EXPECT_EQ(c.widths, t.Widths().substr(0, 1)) << c.first << " then " << c.second;
    EXPECT_EQ(c.first == c.second ? 2u : 1u, t.Hits({c.first}).hits);
  }
}

TEST(DatabaseEntries, CounterColumnsWidenAndSaturate) {
  TableFixture t(1);
  t.Add({1}, 1, 0, 0);
  EXPECT_EQ("100002", t.Widths());
  TableFixture direct(1);
  direct.Add({1}, 65535, 0, 0);  // a width-0 column receiving 65535 goes to 4 bytes
  EXPECT_EQ("100004", direct.Widths());
  t.Add({1}, 65534, 0, 0);  // 65535 fits the 2-byte column
  EXPECT_EQ("100002", t.Widths());
  t.Add({2}, 0, 0, 5000.9);
  EXPECT_EQ(5000.0, t.Hits({2}).bytes);
  t.Add({2}, 0, 0, 4294967295.0);
  EXPECT_EQ('8', t.Widths()[1]);
  t.Add({2}, 0, 0, 10);
  EXPECT_EQ(5000ull + 4294967295ull + 10ull, t.Hits({2}).bytes);
  // A four-byte bytes column holds 4294967295 at most; one more takes a double.
  TableFixture edge(1);
  edge.Add({5}, 0, 0, 70000);
  edge.Add({5}, 0, 0, 4294967295.0 - 70000);
  EXPECT_EQ('4', edge.Widths()[1]);
  EXPECT_EQ(4294967295ull, edge.Hits({5}).bytes);
  edge.Add({5}, 0, 0, 1);
  EXPECT_EQ('8', edge.Widths()[1]);
  EXPECT_EQ(4294967296ull, edge.Hits({5}).bytes);
  // Counters that pass 2^32 stop at the widest column's maximum.
  t.Add({1}, 4294967295ull, 0, 0);
  EXPECT_EQ(4294967295ull, t.Hits({1}).hits);
  t.Add({3}, 1ull << 40, 1ull << 33, 0, 7);
  HitsRecord big = t.Hits({3});
  EXPECT_EQ(4294967295ull, big.hits);
  EXPECT_EQ(4294967295ull, big.pageViews);
  EXPECT_EQ(7u, big.visitors);
  // Counters that fit added together with one that must widen: each is added
  // once, whichever column widens.
  TableFixture mixed(1);
  mixed.Add({4}, 1, 1, 10, 1);
  const std::string before = mixed.Widths();
  mixed.Add({4}, 2, 3, 5000000, 1);  // bytes widen
  mixed.Add({4}, 70000, 4, 6, 1);    // hits widen
  mixed.Add({4}, 5, 6, 7, 70000);    // visitors widen
  EXPECT_NE(before, mixed.Widths());
  HitsRecord sums = mixed.Hits({4});
  EXPECT_EQ(1u + 2 + 70000 + 5, sums.hits);
  EXPECT_EQ(1u + 3 + 4 + 6, sums.pageViews);
  EXPECT_EQ(10u + 5000000 + 6 + 7, sums.bytes);
  EXPECT_EQ(1u + 1 + 1 + 70000, sums.visitors);
}

TEST(DatabaseTable, StartSlotAndWrap) {
  TableFixture t(2);
  unsigned char* entry = t.Entry({5, 7});
  EXPECT_EQ(t.db->Slot(7), entry);  // h = 77; 53 * 77 = 4081; 4081 mod 97 = 7
  // A key whose start slot is the last one goes on at slot 0 when it collides:
  // search keys (1, v) until one starts at slot 96.
  for (unsigned long v = 1; v < 100000; v++) {
    uint32_t h = 1;
    for (uint32_t x : {1u, static_cast<uint32_t>(v)}) h = h * x + x;
    if (static_cast<uint32_t>(53u * h) % 97 != 96) continue;
    unsigned char* first = t.Entry({1, v});
    EXPECT_EQ(t.db->Slot(96), first);
    for (unsigned long w = v + 1; w < 200000; w++) {
      uint32_t g = 1;
      for (uint32_t x : {1u, static_cast<uint32_t>(w)}) g = g * x + x;
      if (static_cast<uint32_t>(53u * g) % 97 != 96) continue;
      EXPECT_EQ(t.db->Slot(0), t.Entry({1, w}));
      break;
    }
    break;
  }
}

TEST(DatabaseTable, GrowsPastItsThreshold) {
  TableFixture t(1);
  EXPECT_EQ(88u, t.db->growthThreshold);
  for (unsigned long i = 1; i <= 89; i++) t.Add({i}, 1, 0, 0);
  EXPECT_EQ(97u, t.db->numSlots);
  t.Add({1}, 1, 0, 0);  // an existing key also makes room first
  EXPECT_EQ(194u, t.db->numSlots);
  EXPECT_EQ(175u, t.db->growthThreshold);
  for (unsigned long i = 90; i <= 176; i++) t.Add({i}, 1, 0, 0);
  t.Add({500}, 1, 0, 0);
  EXPECT_EQ(388u, t.db->numSlots);
  EXPECT_EQ(350u, t.db->growthThreshold);
  EXPECT_EQ(2u, t.Hits({1}).hits);

  TableFixture full(1);
  full.f.config().hash_table_surplus_factor = 0;
  full.db->CreateEmptyDB_E(full.f.ts());
  EXPECT_EQ(97u, full.db->growthThreshold);
  for (unsigned long i = 1; i <= 97; i++) full.Add({i}, 1, 0, 0);
  EXPECT_EQ(97u, full.db->numSlots);
  full.Add({98}, 1, 0, 0);
  EXPECT_EQ(194u, full.db->numSlots);
}

TEST(DatabaseTable, ResizingKeepsEveryCountedEntry) {
  TableFixture t(2);
  std::mt19937 random(15);
  std::map<std::pair<unsigned long, unsigned long>, uint64_t> reference;
  for (int i = 0; i < 3000; i++) {
    unsigned long a = random() % 70000 + 1, b = random() % 300 + 1;
    uint64_t hits = random() % 3;  // some entries stay all zero
    t.Add({a, b}, 0, 0, 0);
    if (hits) t.Add({a, b}, hits, 0, 0);
    reference[{a, b}] += hits;
  }
  size_t counted = 0;
  for (auto& [key, hits] : reference) counted += hits != 0;
  t.db->ExpandTable_E(t.f.ts(), 1, 0);  // drops the all-zero entries
  EXPECT_EQ(counted, t.db->numEntries);
  uint64_t slots = t.db->numSlots;
  t.db->ExpandTable_E(t.f.ts(), 2, 0);
  t.db->ExpandTable_E(t.f.ts(), -2, 0);
  EXPECT_EQ(slots, t.db->numSlots);
  t.db->ExpandTable_E(t.f.ts(), 0, counted * 2);
  ASSERT_FALSE(t.f.ts().errorFlag) << t.f.TakeError();
  EXPECT_EQ(counted * 2, t.db->numSlots);
  EXPECT_EQ(counted, t.db->CheckNumEntries_E(t.f.ts(), true));
  for (auto& [key, hits] : reference) {
    ASSERT_EQ(hits, t.Hits({key.first, key.second}).hits) << key.first << "," << key.second;
  }
  uint64_t bytes = t.db->numSlots * t.db->entryLength;
  EXPECT_EQ(bytes, t.f.info().tableBytes.load());
  t.db->ClearEntries();
  EXPECT_EQ(0u, t.db->CheckNumEntries_E(t.f.ts(), true));
}

// An expansion of a table whose columns all have in-place widths puts each
// kept entry where a lookup with create puts it in an empty table of the new
// size, taking the old slots in order: the bytes written for the segment
// depend on it.
TEST(DatabaseTable, ExpandingPlacesEntriesAsLookupsWould) {
  struct Case {
    const char* name;
    unsigned long fields;
    unsigned long itemLimit;  // key values below it: the key columns' widths
    double bytes;             // past 32 bits: the bytes column holds doubles
    bool exactFit;            // as many slots as kept entries: probes wrap
  };
  const Case cases[] = {
      {"one-byte keys", 2, 250, 0, false},      {"two-byte keys", 2, 60000, 0, false},
      {"four-byte keys", 2, 9000000, 0, false}, {"one field", 1, 60000, 0, false},
      {"three fields", 3, 250, 0, false},       {"bytes as doubles", 2, 60000, 5e9, false},
      {"every slot filled", 2, 250, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fill = [&](TableFixture& t) {
      std::mt19937 random(7);
      for (int i = 0; i < 400; i++) {
        std::vector<unsigned long> key;
        for (unsigned long k = 0; k < c.fields; k++)
          key.push_back(random() % (c.itemLimit - 1) + 1);
        DBId id(c.fields);
        for (unsigned long k = 0; k < c.fields; k++) id.SetItem(k, key[k]);
        unsigned char* search = t.db->DBIdToEntry_E(t.f.ts(), id);
        ASSERT_NE(nullptr, search);
        unsigned char* entry = t.db->FindEntry_E(t.f.ts(), search, true);
        ASSERT_NE(nullptr, entry);
        // One entry in five keeps all-zero counters: the expansion drops it.
        if (i % 5 == 0) continue;
        t.db->AddHit_E(t.f.ts(), &entry, 1 + i % 3, i % 2, 100.0 * i + c.bytes, 0);
        ASSERT_FALSE(t.f.ts().errorFlag) << t.f.TakeError();
      }
    };
    TableFixture t(c.fields), reference(c.fields);
    fill(t);
    fill(reference);
    for (unsigned long column = 0; column < t.db->widths.size(); column++) {
      const unsigned w = t.db->widths[column];
      ASSERT_TRUE(w <= 2 || w == 4 || (w == 8 && column == t.db->bytesColumn)) << column;
    }
    EXPECT_EQ(c.bytes != 0, t.db->widths[t.db->bytesColumn] == 8);
    const unsigned long length = t.db->entryLength;
    const std::vector<unsigned char> old(t.db->table, t.db->table + t.db->numSlots * length);
    // Every entry given a hit has a hit count; the others are all zero.
    auto keeps = [&](const unsigned char* entry) {
      return entry[0] != 0 && t.db->GetEntryColumn_E(t.f.ts(), entry, t.db->hitsColumn) != 0;
    };
    uint64_t kept = 0;
    for (size_t at = 0; at < old.size(); at += length) kept += keeps(&old[at]);
    const uint64_t slots = c.exactFit ? kept : t.db->numSlots * 2 + 1;

    t.db->ExpandTable_E(t.f.ts(), 0, slots);
    ASSERT_FALSE(t.f.ts().errorFlag) << t.f.TakeError();
    ASSERT_EQ(kept, t.db->numEntries);

    // The reference: emptied, sized, then each kept entry looked up with
    // create and copied in, old slot by old slot.
    reference.f.config().hash_table_surplus_factor = 0;
    reference.db->ClearEntries();
    reference.db->ExpandTable_E(reference.f.ts(), 0, slots);
    for (size_t at = 0; at < old.size(); at += length) {
      if (!keeps(&old[at])) continue;
      unsigned char* entry = reference.db->FindEntry_E(reference.f.ts(), &old[at], true);
      ASSERT_NE(nullptr, entry);
      std::memcpy(entry, &old[at], length);
    }
    ASSERT_FALSE(reference.f.ts().errorFlag) << reference.f.TakeError();
    ASSERT_EQ(slots, reference.db->numSlots);
    EXPECT_EQ(0, std::memcmp(reference.db->table, t.db->table, slots * length));
    if (c.exactFit) {
      // Nothing left over: one more entry than slots is an internal error.
      EXPECT_EQ(kept, t.db->CheckNumEntries_E(t.f.ts(), true));
    }
  }
}

// Every table a resize or a widening makes starts empty: in a segment table
// (written out whole) each slot without an entry is all zero bytes, in a hit
// buffer its flag is. Growing, shrinking and sizing tables with entries that
// collide, an emptied buffer given a new size, and each widening; the kept
// entries keep their counts.
TEST(DatabaseTable, ResizedAndWidenedTablesStartEmpty) {
  enum Step { kGrow, kShrink, kToSize, kEmptiedToSize, kWidenItem, kWidenHits, kBytesToDouble };
  const Step steps[] = {kGrow,      kShrink,    kToSize,       kEmptiedToSize,
                        kWidenItem, kWidenHits, kBytesToDouble};
  for (bool buffer : {false, true}) {
    for (Step step : steps) {
      const std::string where = std::string(buffer ? "buffer" : "segment") + " step " +
                                std::to_string(step);
      TableFixture t(2, buffer);
      Database& db = *t.db;
      ThreadStruct& ts = t.f.ts();
      // A segment table grows past several sizes as the keys come (a
      // buffer would be written out instead: it takes fewer); keys sharing
      // their first item make runs of taken slots that the probes walk.
      std::map<std::pair<unsigned long, unsigned long>, uint64_t> counted;
      const unsigned long keys = buffer ? 40 : 400;
      for (unsigned long i = 1; i <= keys; i++) {
        const unsigned long a = i % 7 + 1, b = (i * 97) % 60000 + 1;
        t.Add({a, b}, i % 3 + 1, 0, 10.0);
        counted[{a, b}] += i % 3 + 1;
      }
      if (!buffer) {
        ASSERT_GT(db.numSlots, 97u * 4) << where;
      }
      switch (step) {
        case kGrow: db.ExpandTable_E(ts, 3, 0); break;
        case kShrink:
          db.ExpandTable_E(ts, 4, 0);
          db.ExpandTable_E(ts, -2, 0);
          break;
        case kToSize: db.ExpandTable_E(ts, 0, 5000); break;
        case kEmptiedToSize:
          db.ClearEntries();
          counted.clear();
          db.ExpandTable_E(ts, 0, 5000);
          break;
        case kWidenItem: db.WidenItemColumn_E(ts, 0, 70000); break;
        case kWidenHits:
          db.WidenCounterColumn_E(ts, static_cast<long>(db.hitsColumn), 70000);
          break;
        case kBytesToDouble:
          db.WidenCounterColumn_E(ts, static_cast<long>(db.bytesColumn), 5e9);
          break;
      }
      ASSERT_FALSE(ts.errorFlag) << where << ": " << t.f.TakeError();
      const std::vector<unsigned char> zeros(db.entryLength, 0);
      uint64_t used = 0;
      for (uint64_t k = 0; k < db.numSlots; k++) {
        const unsigned char* entry = db.Slot(k);
        if (entry[0] != 0) {
          used++;
        } else if (!buffer) {
          ASSERT_EQ(0, std::memcmp(entry, zeros.data(), zeros.size())) << where << " slot " << k;
        }
      }
      EXPECT_EQ(counted.size(), used) << where;
      EXPECT_EQ(counted.size(), db.numEntries) << where;
      for (const auto& [key, hits] : counted) {
        ASSERT_EQ(hits, t.Hits({key.first, key.second}).hits) << where;
      }
    }
  }
}

TEST(DatabaseTable, WideningKeepsEveryValue) {
  TableFixture t(2);
  for (unsigned long i = 1; i <= 60; i++) t.Add({i, 200 - i}, i, i % 2, static_cast<double>(i));
  t.Add({70000, 1}, 1, 0, 0);  // item column 0 straight to 4 bytes
  EXPECT_EQ("4122002", t.Widths());
  for (unsigned long i = 1; i <= 60; i++) {
    HitsRecord r = t.Hits({i, 200 - i});
    ASSERT_EQ(i, r.hits);
    ASSERT_EQ(i % 2, r.pageViews);
    ASSERT_EQ(static_cast<double>(i), r.bytes);
  }
}

// A widening copies each used entry into the same slot of the wider table,
// whichever slots are used: none, only the first or the last (the slots the
// copy's walk starts and ends at), both, every third, a run up to the end,
// every slot; for a segment table (its empty slots all zero) and a hit
// buffer (its empty slots marked empty), widening a key column, a counter,
// and the bytes to doubles.
TEST(DatabaseTable, WideningKeepsEachEntryInItsSlot) {
  const uint64_t slots = 97;  // a new table's
  struct Pattern {
    const char* name;
    bool (*used)(uint64_t slot);
  };
  const Pattern patterns[] = {
      {"none", [](uint64_t) { return false; }},
      {"first", [](uint64_t k) { return k == 0; }},
      {"last", [](uint64_t k) { return k == slots - 1; }},
      {"first and last", [](uint64_t k) { return k == 0 || k == slots - 1; }},
      {"every third", [](uint64_t k) { return k % 3 == 1; }},
      {"run to the end", [](uint64_t k) { return k >= slots - 6; }},
      {"every slot", [](uint64_t) { return true; }},
  };
  enum Widening { kItem, kHits, kBytesToDouble };
  for (bool buffer : {false, true}) {
    for (Widening widening : {kItem, kHits, kBytesToDouble}) {
      for (const Pattern& p : patterns) {
        const std::string where = std::string(p.name) + (buffer ? " buffer" : " segment") +
                                  " widening " + std::to_string(widening);
        TableFixture t(2, buffer);
        Database& db = *t.db;
        ThreadStruct& ts = t.f.ts();
        // One counted key gives the counter columns their widths; its entry,
        // with other items and hits, is then laid into the chosen slots.
        t.Add({1, 2}, 1, 1, 100);
        ASSERT_EQ(slots, db.numSlots);
        std::vector<unsigned char> model;
        for (uint64_t k = 0; k < slots; k++) {
          if (db.Slot(k)[0] != 0) model.assign(db.Slot(k), db.Slot(k) + db.entryLength);
        }
        const std::string before = t.Widths();
        std::memset(db.table, 0, slots * db.entryLength);
        db.numEntries = 0;
        db.ForgetFilledSlots();
        for (uint64_t k = 0; k < slots; k++) {
          if (!p.used(k)) continue;
          unsigned char* entry = db.Slot(k);
          std::memcpy(entry, model.data(), model.size());
          entry[db.offsets[0]] = static_cast<unsigned char>(k + 1);
          entry[db.offsets[db.hitsColumn]] = static_cast<unsigned char>(k + 5);
          db.numEntries++;
        }
        switch (widening) {
          case kItem: db.WidenItemColumn_E(ts, 0, 300); break;
          case kHits: db.WidenCounterColumn_E(ts, static_cast<long>(db.hitsColumn), 70000); break;
          case kBytesToDouble:
            db.WidenCounterColumn_E(ts, static_cast<long>(db.bytesColumn), 5e9);
            break;
        }
        ASSERT_FALSE(ts.errorFlag) << where << ": " << t.f.TakeError();
        ASSERT_EQ(slots, db.numSlots) << where;
        EXPECT_NE(before, t.Widths()) << where;
        for (uint64_t k = 0; k < slots; k++) {
          const unsigned char* entry = db.Slot(k);
          ASSERT_EQ(p.used(k), entry[0] != 0) << where << " slot " << k;
          if (!p.used(k)) {
            if (!buffer) {
              const std::vector<unsigned char> zeros(db.entryLength, 0);
              ASSERT_EQ(0, std::memcmp(entry, zeros.data(), zeros.size())) << where << " " << k;
            }
            continue;
          }
          EXPECT_EQ(k + 1, db.GetEntryColumn_E(ts, entry, 0)) << where << " slot " << k;
          EXPECT_EQ(2u, db.GetEntryColumn_E(ts, entry, 1)) << where << " slot " << k;
          EXPECT_EQ(k + 5, db.GetEntryColumn_E(ts, entry, db.hitsColumn)) << where << " " << k;
          EXPECT_EQ(1u, db.GetEntryColumn_E(ts, entry, db.pageViewsColumn)) << where << " " << k;
          EXPECT_EQ(100.0, db.GetEntryColumnDouble_E(ts, entry, db.bytesColumn)) << where;
          EXPECT_EQ(0u, db.GetEntryColumn_E(ts, entry, db.visitorsColumn)) << where << " " << k;
        }
        EXPECT_EQ(db.numEntries, db.CheckNumEntries_E(ts, true)) << where;
        ASSERT_FALSE(ts.errorFlag) << where << ": " << t.f.TakeError();
      }
    }
  }
}

TEST(DatabaseTable, VisitorListsAndLookupsWithoutCreate) {
  TableFixture t(1);
  unsigned char* a = t.Entry({1});
  t.db->AddHitVisitorID_E(t.f.ts(), &a, 10);
  unsigned char* b = t.Entry({2});
  t.db->AddHitVisitorID_E(t.f.ts(), &b, 10);
  a = t.Entry({1});
  t.db->AddHitVisitorID_E(t.f.ts(), &a, 11);
  EXPECT_EQ(1u, t.db->GetEntryColumn_E(t.f.ts(), t.Entry({1}), t.db->visitorListColumn));
  EXPECT_EQ(2u, t.db->GetEntryColumn_E(t.f.ts(), t.Entry({2}), t.db->visitorListColumn));
  EXPECT_EQ(2u, t.db->visitorLists->ListLength_E(t.f.ts(), 1));
  // Absent keys: an empty slot or null, and zero counters; a present key
  // found with create keeps its counters.
  unsigned char* absent = t.Entry({3}, false);
  EXPECT_TRUE(absent == nullptr || absent[0] == 0);
  t.Add({4}, 3, 0, 0);
  t.Entry({4});
  EXPECT_EQ(3u, t.Hits({4}).hits);
  t.Add({4}, 0, 0, 0);
  EXPECT_EQ(3u, t.Hits({4}).hits);
  DBId& first = t.db->EntryToDBId(t.f.ts(), t.Entry({1}));
  DBId& second = t.db->EntryToDBId(t.f.ts(), t.Entry({2}));
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(2u, first.GetItem(0));
}

// The one-step key look-up leaves the table exactly as the general one does,
// and declines (table untouched) where the general one would widen an item
// column or grow the table first: for keys of every length its probe
// compares differently (one byte, two, three, four to seven, eight to
// sixteen, and more), with repeats, collisions and runs of used slots.
TEST(DatabaseTable, OneStepLookupMatchesTheGeneralOne) {
  struct Shape {
    unsigned long fields;
    unsigned long range;      // most items: 1 to range
    unsigned long wideRange;  // one item in fifty: 1 to wideRange
  };
  const Shape kShapes[] = {
      {1, 200, 300},        // 1 and 2 bytes
      {2, 40, 400},         // 2, 3 and 4 bytes
      {3, 40, 100000},      // 3 to 12 bytes
      {2, 300, 100000},     // 4 to 8 bytes
      {4, 100000, 100000},  // up to 16 bytes
      {5, 3000, 100000},    // 10 to 20 bytes
      {7, 3, 300},          // 7 to 14 bytes
  };
  for (const Shape& shape : kShapes) {
    const std::string where = std::to_string(shape.fields) + " fields";
    TableFixture general(shape.fields), direct(shape.fields);
    std::mt19937 random(24);
    int declined = 0;
    for (int i = 0; i < 2000; i++) {
      // Mostly repeats of a few keys, now and then items that need wider columns.
      DBId key(shape.fields);
      for (unsigned long f = 0; f < shape.fields; f++) {
        unsigned long item = random() % shape.range + 1;
        if (random() % 50 == 0) item = random() % shape.wideRange + 1;
        key.SetItem(f, item);
      }
      uint64_t entries = direct.db->numEntries;
      std::string widths = direct.Widths();
      std::vector<unsigned char> before = direct.TableBytes();
      unsigned char* entry = direct.db->FindOrAddLoadedKey(direct.f.ts(), key.items.data());
      if (!entry) {
        declined++;
        ASSERT_EQ(entries, direct.db->numEntries) << where;
        ASSERT_EQ(widths, direct.Widths()) << where;
        ASSERT_EQ(before, direct.TableBytes()) << where;
        unsigned char* search = direct.db->DBIdToEntry_E(direct.f.ts(), key);
        ASSERT_NE(nullptr, search) << where;
        entry = direct.db->FindEntry_E(direct.f.ts(), search, true);
      }
      ASSERT_NE(nullptr, entry) << where;
      direct.db->AddHit_E(direct.f.ts(), &entry, 1, 0, 0, 0);
      unsigned char* search = general.db->DBIdToEntry_E(general.f.ts(), key);
      ASSERT_NE(nullptr, search) << where;
      unsigned char* expected = general.db->FindEntry_E(general.f.ts(), search, true);
      ASSERT_NE(nullptr, expected) << where;
      general.db->AddHit_E(general.f.ts(), &expected, 1, 0, 0, 0);
      ASSERT_EQ(general.db->numEntries, direct.db->numEntries) << where << " key " << i;
      ASSERT_EQ(general.Widths(), direct.Widths()) << where << " key " << i;
      ASSERT_EQ(general.TableBytes(), direct.TableBytes()) << where << " key " << i;
    }
    EXPECT_FALSE(direct.f.ts().errorFlag) << direct.f.TakeError();
    EXPECT_GT(declined, 0) << where;
    EXPECT_GT(direct.db->numSlots, 97u) << where;
  }
}

// A key of two items is hashed by its column widths: at every pair of widths
// (1, 2 or 4 bytes each) the general look-up finds each key where the
// one-step look-up, which hashes the item numbers, has put it.
TEST(DatabaseTable, TwoItemKeysAtEveryPairOfWidths) {
  auto itemOfWidth = [](unsigned width) -> unsigned long {
    return width == 1 ? 200 : width == 2 ? 60000 : 4000000;
  };
  for (unsigned first : {1u, 2u, 4u}) {
    for (unsigned second : {1u, 2u, 4u}) {
      const std::string where = std::to_string(first) + std::to_string(second);
      TableFixture t(2);
      ASSERT_NE(nullptr, t.Entry({itemOfWidth(first), itemOfWidth(second)})) << where;
      ASSERT_EQ(first, t.db->widths[0]) << where;
      ASSERT_EQ(second, t.db->widths[1]) << where;
      std::mt19937 random(first * 10 + second);
      for (int i = 0; i < 40; i++) {
        DBId key(2);
        key.SetItem(0, random() % itemOfWidth(first) + 1);
        key.SetItem(1, random() % itemOfWidth(second) + 1);
        unsigned char* placed = t.db->FindOrAddLoadedKey(t.f.ts(), key.items.data());
        ASSERT_NE(nullptr, placed) << where;
        unsigned char* search = t.db->DBIdToEntry_E(t.f.ts(), key);
        ASSERT_NE(nullptr, search) << where;
        EXPECT_EQ(placed, t.db->FindEntry_E(t.f.ts(), search, false)) << where << " " << key;
      }
      EXPECT_FALSE(t.f.ts().errorFlag) << t.f.TakeError();
    }
  }
}

// A search for a key of two items (nearly every record of a merge) starts at
// the slot its hash gives and takes the first slot that holds the key or is
// empty, wrapping at the end. At every pair of widths, in a segment table and
// in a hit buffer, keys made until the table is full sit where that walk
// puts them, with zero counters, and are counted once; they are found there
// again, and an absent key gives the empty slot its walk reaches. A key that
// finds every slot of a segment table taken makes the table grow first.
TEST(DatabaseTable, TwoItemKeysTakeTheSlotOfTheirWalk) {
  auto itemOfWidth = [](unsigned width) -> unsigned long {
    return width == 1 ? 200 : width == 2 ? 60000 : 4000000;
  };
  for (bool buffer : {false, true}) {
    for (unsigned first : {1u, 2u, 4u}) {
      for (unsigned second : {1u, 2u, 4u}) {
        const std::string where = std::string(buffer ? "buffer " : "segment ") +
                                  std::to_string(first) + std::to_string(second);
        TableFixture t(2, buffer);
        t.f.config().hash_table_surplus_factor = 0;
        t.db->CreateEmptyDB_E(t.f.ts());
        // The first key sets the widths; every other item stays within them.
        const unsigned long firstTop = itemOfWidth(first), secondTop = itemOfWidth(second);
        t.Add({firstTop, secondTop}, 1, 0, 0);
        ASSERT_EQ(first, t.db->widths[0]) << where;
        ASSERT_EQ(second, t.db->widths[1]) << where;
        const uint64_t slots = t.db->numSlots;
        ASSERT_EQ(slots, t.db->growthThreshold) << where;
        // Empty slots may hold the bytes of earlier entries (a dumped hit
        // buffer clears only their flag bytes): a new entry must not keep them.
        for (uint64_t s = 0; s < slots; s++) {
          unsigned char* slot = t.db->Slot(s);
          if (slot[0] == 0) std::fill_n(slot + 1, t.db->entryLength - 1, 0xA5);
        }
        std::map<std::pair<unsigned long, unsigned long>, uint64_t> slotOf;
        slotOf[{firstTop, secondTop}] = 0;
        for (uint64_t s = 0; s < slots; s++) {
          if (t.db->Slot(s)[0] != 0) slotOf[{firstTop, secondTop}] = s;
        }
        // The walk of key (a, b) through the slots as they are now.
        auto walk = [&](unsigned long a, unsigned long b) {
          const uint32_t h = static_cast<uint32_t>(b) * (2 * static_cast<uint32_t>(a) + 1);
          uint64_t s = (53u * h) % static_cast<uint32_t>(slots);
          for (uint64_t probes = 0; probes < slots; probes++, s = s + 1 == slots ? 0 : s + 1) {
            const unsigned char* entry = t.db->Slot(s);
            if (entry[0] == 0) return s;
            const DBId& held = t.db->EntryToDBId(t.f.ts(), entry);
            if (held.GetItem(0) == a && held.GetItem(1) == b) return s;
          }
          return slots;
        };
        std::mt19937 random(first * 10 + second + (buffer ? 100 : 0));
        while (t.db->numEntries < slots) {
          const unsigned long a = random() % firstTop + 1, b = random() % secondTop + 1;
          const uint64_t expected = walk(a, b);
          ASSERT_LT(expected, slots) << where;
          const bool fresh = t.db->Slot(expected)[0] == 0;
          const uint64_t entries = t.db->numEntries, created = t.db->createdEntries;
          unsigned char* entry = t.Entry({a, b});
          ASSERT_EQ(t.db->Slot(expected), entry) << where << " " << a << ", " << b;
          EXPECT_EQ(entries + (fresh ? 1 : 0), t.db->numEntries) << where;
          EXPECT_EQ(created + (fresh && buffer ? 1 : 0), t.db->createdEntries) << where;
          if (fresh) {
            const HitsRecord zero = t.Hits({a, b});
            EXPECT_EQ(0u, zero.hits + zero.pageViews + zero.bytes + zero.visitors) << where;
            EXPECT_EQ(0u, t.db->GetEntryColumn_E(t.f.ts(), entry, t.db->visitorListColumn));
            slotOf[{a, b}] = expected;
          }
          t.db->AddHit_E(t.f.ts(), &entry, 1, 0, 0, 0);
          // An absent key: its walk ends at an empty slot, left empty.
          const unsigned long c = firstTop, d = random() % (secondTop - 1) + 1;
          if (slotOf.count({c, d}) == 0 && t.db->numEntries < slots) {
            const uint64_t empty = walk(c, d);
            EXPECT_EQ(t.db->Slot(empty), t.Entry({c, d}, false)) << where;
            EXPECT_EQ(0, t.db->Slot(empty)[0]) << where;
          }
        }
        for (const auto& [key, s] : slotOf) {
          ASSERT_EQ(t.db->Slot(s), t.Entry({key.first, key.second}, false)) << where;
        }
        // Every slot taken: a new key makes a segment table grow first.
        if (!buffer) {
          unsigned long a = 1, b = 1;
          while (slotOf.count({a, b}) != 0) b++;
          unsigned char* entry = t.Entry({a, b});
          ASSERT_NE(nullptr, entry) << where;
          EXPECT_EQ(1, entry[0]) << where;
          EXPECT_GT(t.db->numSlots, slots) << where;
          EXPECT_EQ(slots + 1, t.db->numEntries) << where;
        }
        EXPECT_FALSE(t.f.ts().errorFlag) << t.f.TakeError();
      }
    }
  }
}

// The one-step look-up lays out a key of two items as one word: at every
// pair of widths, items whose high bytes are set (up to each column's
// greatest item, whose top byte lands last in an eight-byte key) make the
// same new entries in the same slots as the general look-up, and are found
// again by both.
TEST(DatabaseTable, TwoItemKeysWithHighBytesAsTheGeneralLookup) {
  auto itemOfWidth = [](unsigned width) -> unsigned long {
    return width == 1 ? 200 : width == 2 ? 60000 : 4000000000ul;
  };
  for (unsigned first : {1u, 2u, 4u}) {
    for (unsigned second : {1u, 2u, 4u}) {
      const std::string where = std::to_string(first) + std::to_string(second);
      TableFixture general(2), direct(2);
      for (TableFixture* t : {&general, &direct}) {
        ASSERT_NE(nullptr, t->Entry({itemOfWidth(first), itemOfWidth(second)})) << where;
        ASSERT_EQ(first, t->db->widths[0]) << where;
        ASSERT_EQ(second, t->db->widths[1]) << where;
      }
      const uint64_t firstMax = direct.db->itemMaxes[0], secondMax = direct.db->itemMaxes[1];
      // Items at and next to each column's greatest, with every byte set in
      // turn, and small ones.
      std::vector<uint64_t> firstItems{1, firstMax, firstMax - 1, (firstMax >> 1) + 1};
      std::vector<uint64_t> secondItems{1, secondMax, secondMax - 1, (secondMax >> 1) + 1};
      for (unsigned byte = 0; byte < 4; byte++) {
        const uint64_t value = uint64_t{0x81} << (8 * byte);
        if (value <= firstMax) firstItems.push_back(value);
        if (value <= secondMax) secondItems.push_back(value);
      }
      for (int round = 0; round < 2; round++) {
        for (uint64_t a : firstItems) {
          for (uint64_t b : secondItems) {
            DBId key(2);
            key.SetItem(0, a);
            key.SetItem(1, b);
            unsigned char* placed = direct.db->FindOrAddLoadedKey(direct.f.ts(), key.items.data());
            // Declined only where the table must grow first.
            if (!placed) placed = direct.Entry({a, b});
            ASSERT_NE(nullptr, placed) << where << " " << key;
            ASSERT_NE(nullptr, general.Entry({a, b})) << where << " " << key;
            ASSERT_EQ(general.TableBytes(), direct.TableBytes()) << where << " " << key;
            unsigned char* search = direct.db->DBIdToEntry_E(direct.f.ts(), key);
            ASSERT_NE(nullptr, search) << where;
            EXPECT_EQ(placed, direct.db->FindEntry_E(direct.f.ts(), search, false))
                << where << " " << key;
          }
        }
      }
      EXPECT_EQ(general.db->numEntries, direct.db->numEntries) << where;
      EXPECT_FALSE(direct.f.ts().errorFlag) << direct.f.TakeError();
      EXPECT_FALSE(general.f.ts().errorFlag) << general.f.TakeError();
    }
  }
}

// Counting a key in one step (AddToLoadedKey_E, its visitors now and then
// prepared as a batch) leaves the table, its widths and its visitor lists
// exactly as the separate look-up, AddHit_E and AddHitVisitorIDs_E do, also
// when a counter or the list-number column must widen on the way; where it
// declines, the table is untouched.
TEST(DatabaseTable, OneStepCountMatchesTheSeparateSteps) {
  TableFixture general(2), direct(2);
  std::mt19937 random(31);
  int declined = 0;
  for (int i = 0; i < 1500; i++) {
    unsigned long a = random() % 30 + 1, b = random() % 400 + 1;
    if (random() % 60 == 0) b = random() % 100000 + 1;
    uint64_t hits = 1 + random() % 3, pageViews = random() % 2;
    uint64_t bytes = random() % 5 == 0 ? 0 : random() % 2000;
    // Now and then sums that need wider counter columns.
    if (random() % 100 == 0) hits = 70000 + random() % 10;
    if (random() % 100 == 0) bytes = uint64_t{1} << 40;
    std::vector<uint32_t> visitors;
    for (uint32_t v = 1 + random() % 50, n = random() % 6; n > 0; n--) {
      visitors.push_back(v);
      v += 1 + random() % 4;
    }
    DBId key(2);
    key.SetItem(0, a);
    key.SetItem(1, b);
    uint64_t entries = direct.db->numEntries;
    std::string widths = direct.Widths();
    std::vector<unsigned char> before = direct.TableBytes();
    IntegerBatch batch;
    batch.Prepare(visitors.data(), visitors.size());
    const IntegerBatch* prepared = i % 2 == 0 ? &batch : nullptr;
    if (!direct.db->AddToLoadedKey_E(direct.f.ts(), key.items.data(), hits, pageViews, bytes,
                                     visitors.data(), visitors.size(), prepared)) {
      declined++;
      ASSERT_EQ(entries, direct.db->numEntries);
      ASSERT_EQ(widths, direct.Widths());
      ASSERT_EQ(before, direct.TableBytes());
      unsigned char* entry = direct.Entry({a, b});
      ASSERT_NE(nullptr, entry);
      direct.db->AddHit_E(direct.f.ts(), &entry, hits, pageViews, bytes, 0);
      direct.db->AddHitVisitorIDs_E(direct.f.ts(), &entry, visitors.data(), visitors.size());
    }
    ASSERT_FALSE(direct.f.ts().errorFlag) << direct.f.TakeError();
    unsigned char* entry = general.Entry({a, b});
    ASSERT_NE(nullptr, entry);
    general.db->AddHit_E(general.f.ts(), &entry, hits, pageViews, bytes, 0);
    general.db->AddHitVisitorIDs_E(general.f.ts(), &entry, visitors.data(), visitors.size());
    ASSERT_FALSE(general.f.ts().errorFlag) << general.f.TakeError();
    ASSERT_EQ(general.Widths(), direct.Widths()) << i;
    ASSERT_EQ(general.TableBytes(), direct.TableBytes()) << i;
  }
  EXPECT_EQ(general.Lists(), direct.Lists());
  EXPECT_EQ(general.db->visitorLists->InsertionCount(), direct.db->visitorLists->InsertionCount());
  EXPECT_EQ(general.db->visitorLists->MemoryUsed(), direct.db->visitorLists->MemoryUsed());
  EXPECT_GT(declined, 0);
  // Counters and the list numbers went past one byte on the way.
  EXPECT_GT(direct.db->widths[direct.db->hitsColumn], 1);
  EXPECT_GT(direct.db->widths[direct.db->visitorListColumn], 1);
}

// A merge hands each key the visitor list of a buffer file's record: a key
// without a list yet is numbered and given a copy of it at once. Both tables
// must end alike whether the lists come whole or value by value: the list
// numbers stored in the entries (past 100 slots, where the lists' slots grow,
// and past 65535, where the list column widens), every list's entries, and
// the next number; keys that come again, records with empty lists and lists
// of runs and singles among them.
TEST(DatabaseTable, ListsOfNewEntriesMatchTheirValuesOneByOne) {
  TableFixture whole(2), general(2);
  DatabaseFixture source;
  IntegerLists records(source.ts(), false);
  std::mt19937 random(99);
  for (unsigned long i = 1; i <= 730; i++) {
    // The list numbers just below the largest a two-byte column holds.
    if (i == 701) whole.db->nextVisitorList = general.db->nextVisitorList = 65520;
    // Mostly new keys, one in six a key seen before.
    const unsigned long a = random() % 6 == 0 ? 1 + random() % 5 : 10 + i, b = 1 + i % 7;
    std::vector<uint32_t> values;
    if (i % 23 != 0) {
      for (uint32_t v = 1 + random() % 40, n = 1 + random() % 12; n > 0; n--) {
        values.push_back(v);
        v += random() % 3 == 0 ? 1 : 2 + random() % 9;
      }
    }
    for (uint32_t v : values) records.AddListItem_E(source.ts(), i, v);
    ASSERT_FALSE(source.ts().errorFlag) << source.TakeError();
    unsigned char* entry = whole.Entry({a, b});
    ASSERT_NE(nullptr, entry);
    whole.db->AddHit_E(whole.f.ts(), &entry, 1, 0, 0, 0);
    whole.db->AddHitVisitorList_E(whole.f.ts(), &entry, &records, i);
    ASSERT_FALSE(whole.f.ts().errorFlag) << whole.f.TakeError();
    entry = general.Entry({a, b});
    ASSERT_NE(nullptr, entry);
    general.db->AddHit_E(general.f.ts(), &entry, 1, 0, 0, 0);
    if (values.empty()) {
      general.db->AddHitVisitorList_E(general.f.ts(), &entry, &records, i);
    } else {
      general.db->AddHitVisitorIDs_E(general.f.ts(), &entry, values.data(), values.size());
    }
    ASSERT_FALSE(general.f.ts().errorFlag) << general.f.TakeError();
    ASSERT_EQ(general.Widths(), whole.Widths()) << i;
    ASSERT_EQ(general.TableBytes(), whole.TableBytes()) << i;
    ASSERT_EQ(general.db->nextVisitorList, whole.db->nextVisitorList) << i;
  }
  EXPECT_EQ(general.Lists(), whole.Lists());
  EXPECT_GT(whole.db->nextVisitorList, 65536u);
  EXPECT_EQ(4, whole.db->widths[whole.db->visitorListColumn]);
}

// A key's single visitor (most keys of a flush) gives an entry without a
// list its number and list at once: the tables must end as those given the
// visitor the general way, in a hit buffer (memory and insertions counted)
// and in a segment table, past 100 list slots, where the slots grow, and
// past 65535, where the list column widens; keys that come again, with the
// same visitor or another, among them.
TEST(DatabaseTable, SingleVisitorsOfNewEntriesMatchTheGeneralWay) {
  for (const bool buffer : {true, false}) {
    TableFixture quick(2, buffer), general(2, buffer);
    std::mt19937 random(5);
    for (unsigned long i = 1; i <= 730; i++) {
      if (i == 701) quick.db->nextVisitorList = general.db->nextVisitorList = 65520;
      const unsigned long a = random() % 6 == 0 ? 1 + random() % 5 : 10 + i, b = 1 + i % 7;
      const uint32_t visitor = 1 + random() % 40;
      DBId key(2);
      key.SetItem(0, a);
      key.SetItem(1, b);
      if (!quick.db->AddToLoadedKey_E(quick.f.ts(), key.items.data(), 1, 0, 0, &visitor, 1)) {
        unsigned char* entry = quick.Entry({a, b});
        ASSERT_NE(nullptr, entry);
        quick.db->AddHit_E(quick.f.ts(), &entry, 1, 0, 0, 0);
        quick.db->AddHitVisitorIDs_E(quick.f.ts(), &entry, &visitor, 1);
      }
      ASSERT_FALSE(quick.f.ts().errorFlag) << quick.f.TakeError();
      unsigned char* entry = general.Entry({a, b});
      ASSERT_NE(nullptr, entry);
      general.db->AddHit_E(general.f.ts(), &entry, 1, 0, 0, 0);
      general.db->AddHitVisitorID_E(general.f.ts(), &entry, visitor);
      ASSERT_FALSE(general.f.ts().errorFlag) << general.f.TakeError();
      ASSERT_EQ(general.Widths(), quick.Widths()) << i;
      ASSERT_EQ(general.TableBytes(), quick.TableBytes()) << i;
      ASSERT_EQ(general.db->nextVisitorList, quick.db->nextVisitorList) << i;
    }
    const IntegerLists& lists = *quick.db->visitorLists;
    const IntegerLists& expected = *general.db->visitorLists;
    ASSERT_EQ(expected.SlotCount(), lists.SlotCount());
    for (unsigned long n = 0; n < lists.SlotCount(); n++) {
      ASSERT_EQ(expected.Length(n), lists.Length(n)) << n;
      ASSERT_EQ(expected.Capacity(n), lists.Capacity(n)) << n;
      for (unsigned long j = 0; j < lists.Length(n); j++) {
        ASSERT_EQ(expected.Entries(n)[j], lists.Entries(n)[j]) << n;
      }
    }
    EXPECT_EQ(expected.MemoryUsed(), lists.MemoryUsed());
    EXPECT_EQ(expected.InsertionCount(), lists.InsertionCount());
    EXPECT_EQ(4, quick.db->widths[quick.db->visitorListColumn]);
  }
}

// The one-step count reads and stores the hits, page-view and bytes columns
// at every width they take (2 or 4 bytes; bytes also 8, a double): sums
// that fill a column to its maximum, and the one more that widens it, leave
// the table as the separate steps do.
TEST(DatabaseTable, OneStepCountAtEveryCounterWidth) {
  // An amount that leaves a counter column at the given width.
  auto widening = [](unsigned width) -> uint64_t {
    return width == 2 ? 1 : width == 4 ? 70000 : uint64_t{1} << 40;
  };
  for (unsigned hitsWidth : {2u, 4u}) {
    for (unsigned pageViewsWidth : {2u, 4u}) {
      for (unsigned bytesWidth : {2u, 4u, 8u}) {
        TableFixture general(2), direct(2);
        const uint32_t visitor = 5;
        for (TableFixture* t : {&general, &direct}) {
          t->Add({1, 1}, widening(hitsWidth), widening(pageViewsWidth),
                 static_cast<double>(widening(bytesWidth)));
        }
        const std::string where = std::to_string(hitsWidth) + std::to_string(pageViewsWidth) +
                                  std::to_string(bytesWidth);
        ASSERT_EQ(hitsWidth, direct.db->widths[direct.db->hitsColumn]) << where;
        ASSERT_EQ(pageViewsWidth, direct.db->widths[direct.db->pageViewsColumn]) << where;
        ASSERT_EQ(bytesWidth, direct.db->widths[direct.db->bytesColumn]) << where;
        // A new key filled to every maximum, then one more of each alone
        // (each widens its column), then one of all three.
        const Database& d = *direct.db;
        const uint64_t bytesFill = bytesWidth == 8 ? uint64_t{1} << 41
                                                   : static_cast<uint64_t>(d.bytesMax);
        struct Sum {
          uint64_t hits, pageViews, bytes;
        };
        const Sum sums[] = {{d.hitsMax - 1, d.pageViewsMax - 1, bytesFill - 1},
                            {1, 1, 1},
                            {1, 0, 0},
                            {0, 1, 0},
                            {0, 0, 1},
                            {1, 1, 1},
                            {0, 0, 0}};
        for (const Sum& sum : sums) {
          const uint32_t items[] = {2, 3};
          if (!direct.db->AddToLoadedKey_E(direct.f.ts(), items, sum.hits, sum.pageViews,
                                           sum.bytes, &visitor, 1)) {
            unsigned char* entry = direct.Entry({2, 3});
            ASSERT_NE(nullptr, entry);
            direct.db->AddHit_E(direct.f.ts(), &entry, sum.hits, sum.pageViews, sum.bytes, 0);
            direct.db->AddHitVisitorIDs_E(direct.f.ts(), &entry, &visitor, 1);
          }
          unsigned char* entry = general.Entry({2, 3});
          ASSERT_NE(nullptr, entry);
          general.db->AddHit_E(general.f.ts(), &entry, sum.hits, sum.pageViews, sum.bytes, 0);
          general.db->AddHitVisitorIDs_E(general.f.ts(), &entry, &visitor, 1);
          ASSERT_FALSE(direct.f.ts().errorFlag) << direct.f.TakeError();
          ASSERT_FALSE(general.f.ts().errorFlag) << general.f.TakeError();
          ASSERT_EQ(general.Widths(), direct.Widths()) << where;
          ASSERT_EQ(general.TableBytes(), direct.TableBytes())
              << where << " after " << sum.hits << " " << sum.pageViews << " " << sum.bytes;
        }
        const HitsRecord r = direct.Hits({2, 3});
        EXPECT_EQ(general.Hits({2, 3}).hits, r.hits) << where;
        EXPECT_EQ(general.Hits({2, 3}).bytes, r.bytes) << where;
      }
    }
  }
}

// A new table's first key widens several counter columns at once (one
// rebuild, in the one-step count and in AddHit_E): the widths, offsets,
// maxima and every byte of the table match the widenings one column at a
// time, for a segment table and a hit buffer, with used entries in other
// slots already.
TEST(DatabaseTable, FirstCountsWidenSeveralColumnsAsOneByOne) {
  struct Case {
    uint64_t hits, pageViews, bytes;
    size_t visitors;
  };
  const Case cases[] = {
      {1, 1, 5000, 1},                      // hits, page views, bytes and the list number
      {70000, 0, 1, 2},                     // hits straight to 4 bytes
      {1, 0, uint64_t{1} << 40, 0},         // bytes to a double, no list
      {0, 0, 7, 3},                         // bytes and the list number
      {70000, 70000, uint64_t{1} << 40, 0}  // every counter to its widest at once
  };
  for (bool buffer : {false, true}) {
    for (const Case& c : cases) {
      TableFixture stepwise(2, buffer), general(2, buffer), direct(2, buffer);
      // Entries with zero counters in other slots, to be carried over.
      for (unsigned long item = 1; item <= 5; item++) {
        for (TableFixture* t : {&stepwise, &general, &direct}) {
          ASSERT_NE(nullptr, t->Entry({item, 9}));
        }
      }
      const uint32_t visitors[] = {3, 4, 9};
      const uint32_t items[] = {7, 8};
      ASSERT_TRUE(direct.db->AddToLoadedKey_E(direct.f.ts(), items, c.hits, c.pageViews, c.bytes,
                                              visitors, c.visitors));
      unsigned char* entry = general.Entry({7, 8});
      ASSERT_NE(nullptr, entry);
      general.db->AddHit_E(general.f.ts(), &entry, c.hits, c.pageViews, c.bytes, 0);
      general.db->AddHitVisitorIDs_E(general.f.ts(), &entry, visitors, c.visitors);
      // The reference: each counter column widened on its own, in the order
      // the counters are added, for its sum on the new entry.
      ASSERT_NE(nullptr, stepwise.Entry({7, 8}));
      Database& s = *stepwise.db;
      if (c.hits > s.hitsMax) {
        s.WidenCounterColumn_E(stepwise.f.ts(), static_cast<long>(s.hitsColumn),
                               static_cast<double>(c.hits));
      }
      if (c.pageViews > s.pageViewsMax) {
        s.WidenCounterColumn_E(stepwise.f.ts(), static_cast<long>(s.pageViewsColumn),
                               static_cast<double>(c.pageViews));
      }
      if (static_cast<double>(c.bytes) > s.bytesMax) {
        s.WidenCounterColumn_E(stepwise.f.ts(), static_cast<long>(s.bytesColumn),
                               static_cast<double>(c.bytes));
      }
      entry = stepwise.Entry({7, 8});
      ASSERT_NE(nullptr, entry);
      s.AddHit_E(stepwise.f.ts(), &entry, c.hits, c.pageViews, c.bytes, 0);
      s.AddHitVisitorIDs_E(stepwise.f.ts(), &entry, visitors, c.visitors);
      for (TableFixture* t : {&stepwise, &general, &direct}) {
        ASSERT_FALSE(t->f.ts().errorFlag) << t->f.TakeError();
      }
      for (TableFixture* t : {&general, &direct}) {
        const std::string where = std::string(t == &direct ? "one step" : "AddHit_E") + ", hits " +
                                  std::to_string(c.hits) + (buffer ? ", buffer" : "");
        EXPECT_EQ(stepwise.Widths(), t->Widths()) << where;
        EXPECT_EQ(s.offsets, t->db->offsets) << where;
        EXPECT_EQ(s.hitsMax, t->db->hitsMax) << where;
        EXPECT_EQ(s.pageViewsMax, t->db->pageViewsMax) << where;
        EXPECT_EQ(s.visitorListMax, t->db->visitorListMax) << where;
        EXPECT_EQ(s.bytesMax, t->db->bytesMax) << where;
        ASSERT_EQ(s.entryLength, t->db->entryLength) << where;
        for (uint64_t slot = 0; slot < s.numSlots; slot++) {
          const unsigned char* want = s.Slot(slot);
          const unsigned char* got = t->db->Slot(slot);
          // A buffer's empty slots hold only their flag byte.
          const size_t bytes = want[0] == 0 && buffer && slot > 0 ? 1 : s.entryLength;
          ASSERT_EQ(0, std::memcmp(want, got, bytes)) << where << " slot " << slot;
        }
        HitsRecord r = t->Hits({7, 8});
        EXPECT_EQ(c.hits, r.hits) << where;
        EXPECT_EQ(c.pageViews, r.pageViews) << where;
        EXPECT_EQ(c.bytes, r.bytes) << where;
      }
    }
  }
}

// Sums at a counter column's largest value and one past it, on new keys
// (their columns known to hold zero) and on held ones, in a segment table and
// a hit buffer: whether the one-step count takes them or leaves them to the
// widening steps, every key reads back its totals, and a column that must
// widen does. (AddHit_E sums in place as the one-step count does, so the
// totals are checked as numbers read back.) The table's first counts give
// hits and page views two bytes and the bytes four or eight.
TEST(DatabaseTable, OneStepSumsAtTheColumnsLimitsReadBackTheirTotals) {
  struct Add {
    unsigned long item;
    uint64_t hits, pageViews, bytes;
  };
  const uint64_t kFourBytes = 4294967295;
  const std::vector<std::vector<Add>> cases = {
      {{1, 300, 300, 70000}, {2, 65535, 65535, kFourBytes}, {3, 65536, 1, 1}, {4, 1, 65536, 1}},
      {{1, 300, 300, 70000}, {2, 1, 1, kFourBytes + 1}},
      {{1, 300, 300, 70000}, {1, 65535 - 300, 0, 0}, {1, 1, 0, 0}},
      {{1, 300, 300, 70000}, {1, 0, 65535 - 300, 0}, {1, 0, 1, 0}},
      {{1, 300, 300, 70000}, {1, 0, 0, kFourBytes - 70000}, {1, 0, 0, 1}},
      {{1, 300, 300, uint64_t{1} << 40}, {2, 5, 5, uint64_t{1} << 40}, {3, 65536, 0, 7}},
  };
  for (bool buffer : {false, true}) {
    for (size_t c = 0; c < cases.size(); c++) {
      TableFixture t(2, buffer);
      std::map<unsigned long, HitsRecord> totals;
      for (const Add& add : cases[c]) {
        const uint32_t items[] = {static_cast<uint32_t>(add.item), 5};
        if (!t.db->AddToLoadedKey_E(t.f.ts(), items, add.hits, add.pageViews, add.bytes, nullptr,
                                    0)) {
          unsigned char* entry = t.Entry({add.item, 5});
          ASSERT_NE(nullptr, entry);
          t.db->AddHit_E(t.f.ts(), &entry, add.hits, add.pageViews, add.bytes, 0);
        }
        ASSERT_FALSE(t.f.ts().errorFlag) << t.f.TakeError();
        HitsRecord& total = totals[add.item];
        total.hits += add.hits;
        total.pageViews += add.pageViews;
        total.bytes += add.bytes;
        for (const auto& [item, expected] : totals) {
          DBId key(2);
          key.SetItem(0, item);
          key.SetItem(1, 5);
          const HitsRecord got = t.db->GetHits_E(t.f.ts(), key);
          ASSERT_FALSE(t.f.ts().errorFlag) << t.f.TakeError();
          const std::string where = std::to_string(c) + " " + std::to_string(item);
          EXPECT_EQ(expected.hits, got.hits) << where;
          EXPECT_EQ(expected.pageViews, got.pageViews) << where;
          EXPECT_EQ(expected.bytes, got.bytes) << where;
        }
      }
    }
  }
}

// The visitors column made two bytes wide while the table is empty and
// given its width by the counts at the end leaves the table (widths,
// offsets, maximum, every byte) that the column widened from none for the
// counts leaves: with no count at all, small counts, counts just below the
// two-byte limit, at it and past it, in a table that grew in between.
TEST(DatabaseTable, VisitorCountsGiveTheWidthAWideningFromNoneGives) {
  struct Case {
    const char* what;
    std::vector<size_t> visitors;  // of the keys {1, 3}, {2, 3}, ...; 0: no list
  };
  const Case cases[] = {
      {"no visitors", {0, 0, 0}},
      {"small counts", {1, 3, 0, 2}},
      {"below the two-byte limit", {65534, 1}},
      {"at the limit", {65535}},
      {"past it", {1, 70000}},
      // List numbers of two and of four bytes.
      {"300 lists", std::vector<size_t>(300, 2)},
      {"70,000 lists", std::vector<size_t>(70000, 1)},
  };
  for (const Case& c : cases) {
    TableFixture general(2), early(2);
    early.db->WidenCounterColumn_E(early.f.ts(), static_cast<long>(early.db->visitorsColumn), 1.0);
    ASSERT_EQ(2, early.db->widths[early.db->visitorsColumn]);
    for (TableFixture* t : {&general, &early}) {
      // Enough keys for the table to grow past its first size.
      const unsigned long keys = std::max<unsigned long>(150, c.visitors.size());
      for (unsigned long item = 1; item <= keys; item++) {
        t->Add({item, 3}, item, item % 2, 10.0 * static_cast<double>(item));
      }
      for (size_t k = 0; k < c.visitors.size(); k++) {
        if (c.visitors[k] == 0) continue;
        std::vector<uint32_t> ids(c.visitors[k]);
        std::iota(ids.begin(), ids.end(), static_cast<uint32_t>(1 + k));
        unsigned char* entry = t->Entry({k + 1, 3});
        t->db->AddHitVisitorIDs_E(t->f.ts(), &entry, ids.data(), ids.size());
        ASSERT_FALSE(t->f.ts().errorFlag) << t->f.TakeError();
      }
    }
    ASSERT_GT(general.db->numSlots, 97u);
    general.db->SetVisitorCountsFromLists_E(general.f.ts());
    early.db->SetVisitorCountsFromLists_E(early.f.ts(), true);
    ASSERT_FALSE(general.f.ts().errorFlag) << general.f.TakeError();
    ASSERT_FALSE(early.f.ts().errorFlag) << early.f.TakeError();
    EXPECT_EQ(general.Widths(), early.Widths()) << c.what;
    EXPECT_EQ(general.db->offsets, early.db->offsets) << c.what;
    EXPECT_EQ(general.db->visitorsMax, early.db->visitorsMax) << c.what;
    ASSERT_EQ(general.db->entryLength, early.db->entryLength) << c.what;
    ASSERT_EQ(general.db->numSlots, early.db->numSlots) << c.what;
    EXPECT_EQ(0, std::memcmp(general.db->Slot(0), early.db->Slot(0),
                             general.db->numSlots * general.db->entryLength))
        << c.what;
    for (size_t k = 0; k < c.visitors.size(); k++) {
      EXPECT_EQ(c.visitors[k], early.Hits({k + 1, 3}).visitors) << c.what << " key " << k + 1;
    }
  }
}

// A visitor count is the number of values of the entry's list, runs counted
// in full: lists of every length up to 40 entries (the count goes over several
// entries a step, with a last step that must not count a pair twice) of
// singles and runs, at small values and at the largest ones.
TEST(DatabaseTable, VisitorCountsCountEveryValueOfListsOfEveryLength) {
  TableFixture t(2);
  std::mt19937 random(5);
  std::map<unsigned long, size_t> expected;
  for (unsigned long length = 1; length <= 40; length++) {
    for (const uint32_t base : {1u, 2147483647u - 1000u}) {
      std::vector<uint32_t> ids;
      size_t entries = 0;
      uint32_t value = base;
      while (entries < length) {
        const uint32_t run = entries + 2 <= length && random() % 2 == 0 ? 2 + random() % 4 : 1;
        for (uint32_t v = 0; v < run; v++) ids.push_back(value + v);
        entries += run > 1 ? 2 : 1;
        value += run + 1 + random() % 3;
      }
      const unsigned long key = 2 * length + (base == 1 ? 0 : 1);
      t.Add({key, 3}, 1, 0, 10.0);
      unsigned char* entry = t.Entry({key, 3});
      t.db->AddHitVisitorIDs_E(t.f.ts(), &entry, ids.data(), ids.size());
      ASSERT_FALSE(t.f.ts().errorFlag) << t.f.TakeError();
      expected[key] = ids.size();
    }
  }
  t.db->SetVisitorCountsFromLists_E(t.f.ts());
  ASSERT_FALSE(t.f.ts().errorFlag) << t.f.TakeError();
  for (const auto& [key, count] : expected) {
    EXPECT_EQ(count, t.Hits({key, 3}).visitors) << "key " << key;
  }
}

}  // namespace
