#include "runtime/integer_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/thread_ostream.h"
#include "support/test_context.h"
#include "text/language_module.h"

namespace {

std::vector<int32_t> EntriesOf(const IntegerLists& lists, unsigned long list) {
  const int32_t* e = lists.Entries(list);
  return e ? std::vector<int32_t>(e, e + lists.Length(list)) : std::vector<int32_t>();
}

std::vector<long> ValuesOf(const IntegerLists& lists, unsigned long list) {
  std::vector<long> values;
  IntegerListIterator it;
  for (long v = lists.FirstItem(list, it); v != 0; v = lists.NextItem(it)) values.push_back(v);
  return values;
}

std::string Param(TestContext& context, const char* name) {
  return GetLanguageModuleVariable_E(context.ts(), name).str();
}

// The version-5 image of a list set, built by hand.
struct Image {
  std::string bytes;
  void Byte(unsigned char b) { bytes += static_cast<char>(b); }
  void Word(uint32_t w) {
    for (int i = 0; i < 4; i++) bytes += static_cast<char>((w >> (8 * i)) & 0xff);
  }
};

// An image of N slots with the given lengths, capacities and entries.
std::string MakeImage(uint32_t n, const std::vector<uint32_t>& lengths,
                      const std::vector<uint32_t>& capacities,
                      const std::vector<int32_t>& entries) {
  Image image;
  image.Byte(5);
  image.Word(n);
  for (uint32_t i = 0; i < n; i++) image.Word(i < lengths.size() ? lengths[i] : 0);
  for (uint32_t i = 0; i < n; i++) image.Word(i < capacities.size() ? capacities[i] : 0);
  for (int32_t e : entries) image.Word(static_cast<uint32_t>(e));
  return image.bytes;
}

}  // namespace

TEST(IntegerLists, AddingKeepsCanonicalForm) {
  struct Case {
    std::vector<long> added;
    std::vector<int32_t> entries;
  };
  const Case kCases[] = {
      {{5, 3, 4, 10, 12, 11, 7, 8, 9, 6, 1, 2}, {-1, 12}},
      {{3, 4, 5, 9, 11, 12}, {-3, 5, 9, -11, 12}},
      {{3, 5, 6, 7, 5, 6, 7, 3, 7}, {3, -5, 7}},  // repeats change nothing
      {{1, 2, 3, 5, 6, 7, 4}, {-1, 7}},           // two runs joined by the gap value
      {{7, 3, 5}, {3, 5, 7}},
      {{2, 1}, {-1, 2}},
      {{1, 3, 2}, {-1, 3}},
      {{10, 20, 30, 21, 19}, {10, -19, 21, 30}},
      {{2147483647, 2147483646}, {-2147483646, 2147483647}},
  };
  for (const Case& c : kCases) {
    TestContext context;
    IntegerLists lists(context.ts(), false);
    for (long v : c.added) lists.AddListItem_E(context.ts(), 4, v);
    ASSERT_FALSE(context.ts().errorFlag);
    EXPECT_EQ(c.entries, EntriesOf(lists, 4)) << ::testing::PrintToString(c.added);
    std::set<long> expected(c.added.begin(), c.added.end());
    EXPECT_EQ(std::vector<long>(expected.begin(), expected.end()), ValuesOf(lists, 4));
    EXPECT_EQ(expected.size(), lists.ListLength_E(context.ts(), 4));
  }
}

// Random values in random order, compared with a std::set after every step.
TEST(IntegerLists, MatchesASetForRandomInsertions) {
  TestContext context;
  IntegerLists lists(context.ts(), false);
  std::set<long> expected;
  std::mt19937 random(12345);
  std::uniform_int_distribution<long> value(1, 300);
  for (int step = 0; step < 3000; step++) {
    long v = value(random);
    lists.AddListItem_E(context.ts(), 7, v);
    expected.insert(v);
    if (step % 97 == 0 || step == 2999) {
      ASSERT_EQ(std::vector<long>(expected.begin(), expected.end()), ValuesOf(lists, 7))
          << "step " << step;
      // Canonical: elements ascend and never touch.
      std::vector<int32_t> e = EntriesOf(lists, 7);
      long previous = -1;
      for (size_t i = 0; i < e.size(); i++) {
        long first = e[i] < 0 ? -e[i] : e[i];
        long last = e[i] < 0 ? e[++i] : e[i];
        ASSERT_GT(first, previous + 1) << "step " << step;
        previous = last;
      }
    }
  }
  EXPECT_GT(lists.Capacity(7), lists.Length(7) + 2);  // spare room for the next insertion
}

// Many lists growing side by side, some cleared and grown again, share the
// object's memory: each keeps its own values, small and large alike, and the
// memory figure is the sum of their capacities.
TEST(IntegerLists, ListsSharingMemoryKeepTheirOwnValues) {
  TestContext context;
  IntegerLists lists(context.ts(), true);
  const int64_t base = lists.MemoryUsed();
  std::map<unsigned long, std::set<long>> expected;
  std::mt19937 random(4242);
  for (int step = 0; step < 20000; step++) {
    unsigned long list = 1 + random() % 40;
    if (step % 500 == 499) {
      lists.Clear(context.ts(), list);
      expected.erase(list);
      continue;
    }
    // Sparse values, so that the lists grow past the small sizes too.
    long v = 1 + static_cast<long>(random() % (list * 400));
    lists.AddListItem_E(context.ts(), list, v);
    expected[list].insert(v);
  }
  ASSERT_FALSE(context.ts().errorFlag) << context.TakeError();
  int64_t capacities = 0;
  unsigned long largest = 0;
  for (unsigned long list = 1; list <= 40; list++) {
    largest = std::max(largest, lists.Capacity(list));
    const std::set<long>& want = expected[list];
    ASSERT_EQ(std::vector<long>(want.begin(), want.end()), ValuesOf(lists, list)) << list;
    capacities += 4 * static_cast<int64_t>(lists.Capacity(list));
  }
  EXPECT_GT(largest, 256u);
  EXPECT_EQ(base + capacities, lists.MemoryUsed());
}

TEST(IntegerLists, CountsInsertionsAndMemory) {
  TestContext context;
  IntegerLists lists(context.ts(), true);
  int64_t base = lists.MemoryUsed();
  EXPECT_EQ(static_cast<int64_t>(100 * (sizeof(int32_t*) + 3 * 4)), base);
  for (long v : {5, 7, 8, 6}) lists.AddListItem_E(context.ts(), 1, v);
  EXPECT_EQ(2, lists.InsertionCount());  // 7 and 6
  EXPECT_EQ(2, context.ts().integerListInsertions);
  EXPECT_EQ(std::vector<int32_t>({-5, 8}), EntriesOf(lists, 1));
  EXPECT_EQ(base + 10 * 4, lists.MemoryUsed());  // a new list starts with 10 entries
  lists.Clear(context.ts(), 1);
  EXPECT_EQ(base, lists.MemoryUsed());
  EXPECT_TRUE(lists.ListEmpty(context.ts(), 1));
}

// A value put between old elements joins what it touches: nothing, a single
// or a run before it, a single or a run after it, or both, at the list's start
// and in its middle. The entries must be the canonical form of the values,
// and a new single counts as an insertion unless it lengthens the run before
// it.
TEST(IntegerLists, ValuesBetweenElementsJoinTheirNeighbours) {
  const std::vector<long> old = {10, 20, 21, 22, 30, 40,  41,  50,  70,  72, 80,
                                 82, 83, 90, 91, 93, 100, 101, 103, 104, 200};
  struct Case {
    long value;
    int64_t insertions;
  };
  const Case kCases[] = {
      {1, 1},    // first, touching nothing
      {9, 1},    // first, before a single
      {15, 1},   // touching nothing
      {11, 1},   // after a single
      {23, 0},   // after a run
      {19, 1},   // before a run
      {29, 1},   // before a single
      {39, 1},   // before a run, after nothing
      {71, 1},   // between two singles
      {81, 1},   // a single before, a run after
      {92, 0},   // a run before, a single after
      {102, 0},  // between two runs
  };
  auto canonical = [](const std::set<long>& values) {
    std::vector<int32_t> entries;
    for (auto it = values.begin(); it != values.end();) {
      const long first = *it;
      long last = first;
      for (++it; it != values.end() && *it == last + 1; ++it) last = *it;
      if (last > first) entries.push_back(static_cast<int32_t>(-first));
      entries.push_back(static_cast<int32_t>(last));
    }
    return entries;
  };
  for (const Case& c : kCases) {
    TestContext context;
    IntegerLists lists(context.ts(), true);
    for (long v : old) lists.AddListItem_E(context.ts(), 3, v);
    std::set<long> expected(old.begin(), old.end());
    ASSERT_EQ(canonical(expected), EntriesOf(lists, 3));
    const int64_t before = lists.InsertionCount();
    const int64_t counted = context.ts().integerListInsertions;
    lists.AddListItem_E(context.ts(), 3, c.value);
    ASSERT_FALSE(context.ts().errorFlag);
    expected.insert(c.value);
    const std::string where = std::to_string(c.value);
    EXPECT_EQ(canonical(expected), EntriesOf(lists, 3)) << where;
    EXPECT_EQ(c.insertions, lists.InsertionCount() - before) << where;
    EXPECT_EQ(c.insertions, context.ts().integerListInsertions - counted) << where;
  }
}

TEST(IntegerLists, SlotsGrowAndListsBeyondThemAreEmpty) {
  TestContext context;
  IntegerLists lists(context.ts(), false);
  IntegerListIterator it;
  EXPECT_EQ(0, lists.FirstItem(250, it));
  EXPECT_TRUE(lists.ListEmpty(context.ts(), 250));
  EXPECT_EQ(0u, lists.ListLength_E(context.ts(), 250));
  lists.AddListItem_E(context.ts(), 250, 9);
  EXPECT_EQ(501u, lists.SlotCount());
  EXPECT_EQ(std::vector<long>{9}, ValuesOf(lists, 250));

  lists.AddListItem_E(context.ts(), 1, 0);
  EXPECT_TRUE(context.ts().errorFlag);  // values start at 1
  context.TakeError();
}

// Growing the slots keeps every list where it was, leaves the new slots
// empty, and moves the memory figure by the slots added, counted as a
// pointer and three 32-bit numbers each.
TEST(IntegerLists, GrowingSlotsKeepsListsAndCountsEachSlot) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  IntegerLists lists(ts, true);
  const int64_t kSlotBytes = 8 + 4 + 4 + 4;
  int64_t entryBytes = 0;
  unsigned long last = 0;
  for (unsigned long list : {1ul, 99ul, 100ul, 250ul, 2000ul, 70000ul}) {
    lists.AddListItem_E(ts, list, 5);
    lists.AddListItem_E(ts, list, static_cast<long>(list) + 10);
    ASSERT_FALSE(ts.errorFlag) << context.TakeError();
    entryBytes += 10 * 4;  // a new list's first room
    EXPECT_GT(lists.SlotCount(), list);
    EXPECT_EQ(static_cast<int64_t>(lists.SlotCount()) * kSlotBytes + entryBytes, lists.MemoryUsed())
        << list;
    for (unsigned long before : {1ul, 99ul, 100ul, 250ul, 2000ul}) {
      if (before > last) break;
      EXPECT_EQ(std::vector<long>({5, static_cast<long>(before) + 10}), ValuesOf(lists, before))
          << before << " after " << list;
    }
    EXPECT_TRUE(lists.ListEmpty(ts, list + 1)) << list;
    EXPECT_EQ(0u, lists.Capacity(list + 1)) << list;
    last = list;
  }
  // A cleared slot takes values again after the growth.
  lists.Clear(ts, 250);
  lists.AddListItem_E(ts, 250, 3);
  EXPECT_EQ(std::vector<long>{3}, ValuesOf(lists, 250));
}

// Objects made and dropped in turn, as every flush does, reuse the memory of
// those gone before on the same thread: a new object's lists start empty
// whatever the slots and pool blocks held, and the lists filled in it keep
// their own values. Six objects at a time fill every first slot and several
// pool chunks each, more than a thread keeps for reuse.
TEST(IntegerLists, ObjectsMadeAfterOthersWentStartEmpty) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  constexpr unsigned long kLists = 100;
  for (int round = 0; round < 4; round++) {
    std::vector<std::unique_ptr<IntegerLists>> objects;
    for (int o = 0; o < 6; o++) {
      objects.push_back(std::make_unique<IntegerLists>(ts, round % 2 == 0));
      IntegerLists& lists = *objects.back();
      ASSERT_EQ(kLists, lists.SlotCount());
      for (unsigned long list = 0; list < kLists; list++) {
        ASSERT_TRUE(lists.ListEmpty(ts, list)) << round << " " << o << " " << list;
        ASSERT_EQ(0u, lists.Capacity(list)) << round << " " << o << " " << list;
      }
      // Values spaced by two stay single elements: each list of 1 to 99 needs
      // up to 800 bytes of the pool.
      const long offset = round * 7 + o;
      for (unsigned long list = 1; list < kLists; list++) {
        for (long v = 0; v < 200; v += 2) lists.AddListItem_E(ts, list, offset + v + 1);
      }
      ASSERT_FALSE(ts.errorFlag) << context.TakeError();
    }
    // The objects go in an order other than the one they came in.
    for (size_t o : {3ul, 0ul, 5ul, 1ul, 4ul, 2ul}) {
      const long offset = round * 7 + static_cast<long>(o);
      for (unsigned long list = 1; list < kLists; list += 7) {
        ASSERT_EQ(100u, objects[o]->Length(list)) << round << " " << o << " " << list;
        EXPECT_EQ(offset + 1, objects[o]->Entries(list)[0]);
        EXPECT_EQ(offset + 199, objects[o]->Entries(list)[99]);
      }
      objects[o].reset();
    }
  }
}

// Entries arrays too large for the pool have blocks of their own, with or
// without memory counting: one cleared, one outgrown and the rest are freed
// once each when the object is emptied by a read or goes (the leak and
// double-free checks of the sanitizer build see any miss).
TEST(IntegerLists, LargeArraysAreFreedOnceEach) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  for (bool countMemory : {false, true}) {
    auto lists = std::make_unique<IntegerLists>(ts, countMemory);
    for (unsigned long list : {1ul, 2ul, 3ul}) {
      for (long v = 1; v <= 1200; v += 2) lists->AddListItem_E(ts, list, v);
      ASSERT_GT(lists->Capacity(list) * 4, 1024u) << list;
    }
    lists->Clear(ts, 2);
    for (long v = 1201; v <= 2400; v += 2) lists->AddListItem_E(ts, 3, v);  // grows again
    EXPECT_EQ(1200u, lists->Length(3));
    ScopedTempDir dir;
    const std::string path = dir.Join("lists");
    FILE* file = fopen(path.c_str(), "wb");
    lists->WriteToFile_E(ts, file, "lists");
    fclose(file);
    for (long v = 2; v <= 1600; v += 2) lists->AddListItem_E(ts, 4, v);
    file = fopen(path.c_str(), "rb");
    lists->ReadFromFile_E(ts, file, "lists");
    fclose(file);
    ASSERT_FALSE(ts.errorFlag) << context.TakeError();
    EXPECT_EQ(600u, lists->Length(1));
    EXPECT_TRUE(lists->ListEmpty(ts, 4));
    for (long v = 2; v <= 1600; v += 2) lists->AddListItem_E(ts, 4, v);
    lists.reset();
  }
}

TEST(IntegerLists, ConcatenateList) {
  TestContext context;
  IntegerLists a(context.ts(), false), b(context.ts(), false);
  for (long v : {1, 2, 3, 10}) a.AddListItem_E(context.ts(), 2, v);
  for (long v : {4, 5, 11, 20}) b.AddListItem_E(context.ts(), 6, v);
  a.ConcatenateList_E(context.ts(), 2, &b, 6);
  EXPECT_EQ(std::vector<int32_t>({-1, 5, -10, 11, 20}), EntriesOf(a, 2));
}

// The canonical entries of a set of values.
std::vector<int32_t> CanonicalOf(const std::set<long>& values) {
  std::vector<int32_t> entries;
  for (auto it = values.begin(); it != values.end();) {
    long first = *it, last = first;
    for (++it; it != values.end() && *it == last + 1; ++it) last = *it;
    if (last > first) entries.push_back(static_cast<int32_t>(-first));
    entries.push_back(static_cast<int32_t>(last));
  }
  return entries;
}

// Concatenating into an object that counts no memory (a table's visitor
// lists while buffer files are merged) joins the lists element by element:
// the result is the canonical union whatever the overlap, and the list takes
// further values as before. The cases put the other list's elements inside,
// around, between and next to the list's, and stretches of one side that lie
// between two elements of the other.
TEST(IntegerLists, ConcatenationWithoutMemoryCountIsTheUnion) {
  struct Case {
    std::vector<long> list, other;
    std::vector<int32_t> entries;
  };
  const Case kCases[] = {
      {{1, 3, 5, 7}, {2, 4, 6}, {-1, 7}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {3, 4}, {-1, 10}},  // inside a run
      {{4, 5}, {1, 2, 3, 4, 5, 6, 7}, {-1, 7}},             // a run around the list
      {{1, 5}, {2, 3, 4}, {-1, 5}},                         // a run bridging two singles
      {{1, 5}, {6}, {1, -5, 6}},                            // touching the last single
      {{5, 6, 7, 8}, {1, 2, 3, 4}, {-1, 8}},                // below, touching
      {{10}, {1, 2}, {-1, 2, 10}},                          // below, apart
      {{1, 3, 5, 6, 7, 8, 9, 20}, {11}, {1, 3, -5, 9, 11, 20}},
      {{1, 3, 5, 6, 7, 8, 9, 20}, {7}, {1, 3, -5, 9, 20}},  // present already
      {{1, 3, 5, 6, 7, 8, 9, 20}, {2, 7}, {-1, 3, -5, 9, 20}},
      {{1, 3, 5, 6, 9, 30}, {2, 20}, {-1, 3, -5, 6, 9, 20, 30}},
      {{1, 3, 5, 7, 9, 11, 30, 31},
       {13, 15, 17, 25, 29},
       {1, 3, 5, 7, 9, 11, 13, 15, 17, 25, -29, 31}},
      {{2, 4, 6, 8, 10, 12}, {1, 13}, {-1, 2, 4, 6, 8, 10, -12, 13}},
      {{2147483645}, {2147483646, 2147483647}, {-2147483645, 2147483647}},
      // Elements the list holds already, first: all of them, then one new
      // value inside, one touching, a run from inside past an element's end,
      // one above, one starting below a held element.
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 20}, {3, 4, 9, 20}, {-1, 9, 20}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 20}, {2, 5, 12}, {-1, 9, 12, 20}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 20}, {3, 10}, {-1, 10, 20}},
      {{1, 2, 3, 4, 5, 10}, {2, 4, 5, 6}, {-1, 6, 10}},
      // Several elements inside one run, then one touching its end, or one
      // ending at it, or one in the next element.
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 20}, {2, 4, 6, 10}, {-1, 10, 20}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 20}, {2, 4, 5, 6, 8, 9}, {-1, 9, 20}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 20, 21, 22}, {3, 5, 21, 23}, {-1, 9, -20, 23}},
      {{1, 3}, {3, 7}, {1, 3, 7}},
      {{5, 6, 7, 8}, {4, 5, 6}, {-4, 8}},
      {{1, 3, 5, 7, 9}, {1, 3, 5, 8}, {1, 3, 5, -7, 9}},
  };
  for (const Case& c : kCases) {
    TestContext context;
    IntegerLists lists(context.ts(), false), other(context.ts(), false);
    for (long v : c.list) lists.AddListItem_E(context.ts(), 3, v);
    for (long v : c.other) other.AddListItem_E(context.ts(), 8, v);
    lists.ConcatenateList_E(context.ts(), 3, &other, 8);
    ASSERT_FALSE(context.ts().errorFlag);
    EXPECT_EQ(c.entries, EntriesOf(lists, 3))
        << ::testing::PrintToString(c.list) << " + " << ::testing::PrintToString(c.other);
  }

  // Random lists of singles and runs, dense and sparse, into lists that grow
  // across rounds; after each round a value or two more, which a wrong last
  // value would make the list skip.
  TestContext context;
  IntegerLists lists(context.ts(), false), other(context.ts(), false);
  std::vector<std::set<long>> expected(6);
  std::mt19937 random(4242);
  for (int round = 0; round < 2000; round++) {
    const unsigned long list = 1 + random() % 5;
    const long range = round % 3 == 0 ? 50 : 2000;
    std::set<long> picked;
    const size_t elements = random() % (round % 10 == 0 ? 200 : 12);
    for (size_t i = 0; i < elements; i++) {
      long first = 1 + static_cast<long>(random() % range);
      long length = random() % 3 == 0 ? 1 + static_cast<long>(random() % 6) : 1;
      for (long v = first; v < first + length; v++) picked.insert(v);
    }
    other.Clear(context.ts(), 9);
    for (long v : picked) other.AddListItem_E(context.ts(), 9, v);
    lists.ConcatenateList_E(context.ts(), list, &other, 9);
    expected[list].insert(picked.begin(), picked.end());
    ASSERT_FALSE(context.ts().errorFlag);
    ASSERT_EQ(CanonicalOf(expected[list]), EntriesOf(lists, list)) << "round " << round;
    for (int extra = 0; extra < 2; extra++) {
      long v = extra == 0 && !picked.empty()
                   ? *picked.rbegin() + 1 + static_cast<long>(random() % 3)
                   : 1 + static_cast<long>(random() % range);
      lists.AddListItem_E(context.ts(), list, v);
      expected[list].insert(v);
    }
    ASSERT_EQ(CanonicalOf(expected[list]), EntriesOf(lists, list)) << "round " << round;
  }
}

// A few single values united with a list, the way a key's one or two
// visitors from another chunk join the key's list: below, before, inside,
// after and between its elements, touching singles and runs on either side
// and bridging two of them, at the largest values; several values, each
// placed after the one before changed the list, and more than are put in
// place one by one. The list has room to spare (a copy) or none (read from
// a file, each list as long as its room); either way the result is the set
// union, and the last value is the list's last: adding it again changes
// nothing. Every list also holds eight singles far from the values, which
// give its copy room for the values.
TEST(IntegerLists, AFewValuesUnitedWithAListAreTheUnion) {
  struct Case {
    std::vector<long> list, values;
    std::vector<int32_t> entries;
  };
  const Case kCases[] = {
      {{5, 6, 7}, {1}, {1, -5, 7}},          // below, apart
      {{5, 6, 7}, {4}, {-4, 7}},             // starts a run
      {{5, 9}, {4}, {-4, 5, 9}},             // before a single
      {{1, 2, 3, 10}, {4}, {-1, 4, 10}},     // ends a run
      {{1, 10}, {2}, {-1, 2, 10}},           // after a single
      {{1, 10}, {5}, {1, 5, 10}},            // between, apart
      {{1, 3, 10}, {2}, {-1, 3, 10}},        // single to single
      {{1, 3, 4, 5, 10}, {2}, {-1, 5, 10}},  // single to run
      {{1, 2, 4, 10}, {3}, {-1, 4, 10}},     // run to single
      {{1, 2, 4, 5, 10}, {3}, {-1, 5, 10}},  // run to run
      {{1, 2, 4, 5}, {3}, {-1, 5}},          // bridging the last two
      {{1, 3}, {2}, {-1, 3}},
      {{2147483645, 2147483647}, {2147483646}, {-2147483645, 2147483647}},
      {{2147483644, 2147483646, 2147483647}, {2147483645}, {-2147483644, 2147483647}},
      {{1, 3, 5, 20}, {2, 4}, {-1, 5, 20}},          // each bridging
      {{1, 20}, {3, 5}, {1, 3, 5, 20}},              // apart, one after the other
      {{2, 3, 4, 10}, {1, 5, 7}, {-1, 5, 7, 10}},    // around a run
      {{2, 3, 4, 10}, {3, 9, 11}, {-2, 4, -9, 11}},  // one held, then a run's ends
      {{1, 3, 5, 7, 9, 30}, {2, 4, 6, 8}, {-1, 9, 30}},
      {{1, 3, 5, 7, 9, 11, 30}, {2, 4, 6, 8, 10}, {-1, 11, 30}},  // more than in place
  };
  ScopedTempDir dir;
  for (const Case& c : kCases) {
    for (const bool room : {true, false}) {
      TestContext context;
      ThreadStruct& ts = context.ts();
      IntegerLists built(ts, false), lists(ts, false), few(ts, false);
      std::set<long> listed(c.list.begin(), c.list.end());
      std::vector<int32_t> far;
      for (int32_t v = 500000; v < 500016; v += 2) far.push_back(v);
      listed.insert(far.begin(), far.end());
      for (long v : listed) built.AddListItem_E(ts, 1, v);
      std::vector<int32_t> expected = c.entries;
      expected.insert(c.entries.front() < 500000 && c.entries.front() > -500000 ? expected.end()
                                                                                : expected.begin(),
                      far.begin(), far.end());
      if (room) {
        lists.ConcatenateList_E(ts, 3, &built, 1);
      } else {
        const std::string path = dir.Join("lists");
        FILE* file = fopen(path.c_str(), "wb");
        built.WriteToFile_E(ts, file, "lists");
        fclose(file);
        file = fopen(path.c_str(), "rb");
        lists.ReadFromFile_E(ts, file, "lists");
        fclose(file);
      }
      for (long v : c.values) few.AddListItem_E(ts, 2, v);
      const unsigned long target = room ? 3 : 1;
      if (room) {
        ASSERT_GE(lists.Capacity(target), lists.Length(target) + c.values.size());
      } else {
        ASSERT_EQ(lists.Capacity(target), lists.Length(target));
      }
      lists.ConcatenateList_E(ts, target, &few, 2);
      ASSERT_FALSE(ts.errorFlag) << context.TakeError();
      const std::string what = ::testing::PrintToString(c.list) + " + " +
                               ::testing::PrintToString(c.values) +
                               (room ? " with room" : " without");
      EXPECT_EQ(expected, EntriesOf(lists, target)) << what;
      lists.AddListItem_E(ts, target, c.values.back());
      EXPECT_EQ(expected, EntriesOf(lists, target)) << what;
    }
  }
}

// Pieces united one after another into a long list of singles and runs, as
// a table's list takes each buffer file's list of a key: below, above and
// inside the list, ending well before a long tail, touching its first and
// last elements, single values, the largest values. Each piece comes right
// after the list was copied whole (little room to spare) and again after
// pieces spread over the list made it grow several times, by unions into
// its own room and into new blocks; every step is checked against
// std::set_union.
TEST(IntegerLists, PiecesUnitedIntoALongListMatchSetUnion) {
  std::vector<long> longList;
  for (long v = 100; v < 5000; v += 3) {
    longList.push_back(v);
    if (v % 7 == 0) longList.push_back(v + 1);
  }
  std::vector<long> everyValue;
  for (long v = 90; v < 5020; v++) everyValue.push_back(v);
  // Singles and runs of three in turn, apart from, touching or overlapping
  // the list's own elements as the steps fall.
  std::vector<long> singlesAndRuns;
  for (long v = 90; v < 5020; v += 5) {
    singlesAndRuns.push_back(v);
    if (v % 2 == 0) singlesAndRuns.insert(singlesAndRuns.end(), {v + 2, v + 3, v + 4});
  }
  // The list's values one up: every element touches or overlaps one of the
  // other side's, singles turn into runs and runs grow.
  std::vector<long> oneUp;
  for (long v : longList) oneUp.push_back(v + 1);
  oneUp.erase(std::unique(oneUp.begin(), oneUp.end()), oneUp.end());
  std::vector<long> largest;
  for (long v = 2147483600; v <= 2147483647; v += 2) largest.push_back(v);
  largest.push_back(2147483645);
  std::sort(largest.begin(), largest.end());
  largest.erase(std::unique(largest.begin(), largest.end()), largest.end());
  const std::vector<std::vector<long>> kPieces = {
      {},
      {1},                             // below, apart
      {97, 98, 99},                    // below, touching the first element
      {100},                           // the first value, held
      {101, 102},                      // bridging the first two elements
      {200, 203, 204, 205},            // inside, ending before a long tail
      {104, 110, 111, 112, 113, 150},  // near the start only
      {2500},                          // a single value in the middle
      {4999},                          // next to the last element
      {5000, 5001, 5002},              // touching the last element
      {6000},                          // above, apart
      {2147483646, 2147483647},        // the largest values
      everyValue,                      // over the whole list and past both ends
      singlesAndRuns,                  // singles and runs in turn over the list
      oneUp,                           // next to each of the list's values
      longList,                        // the list itself, held whole
      largest,                         // singles and a run up to the largest value
  };
  for (const std::vector<long>& piece : kPieces) {
    for (const bool pieceFirst : {true, false}) {
      TestContext context;
      IntegerLists lists(context.ts(), false), other(context.ts(), false);
      std::set<long> expected;
      auto unite = [&](const std::vector<long>& values) {
        other.Clear(context.ts(), 4);
        for (long v : values) other.AddListItem_E(context.ts(), 4, v);
        lists.ConcatenateList_E(context.ts(), 2, &other, 4);
        ASSERT_FALSE(context.ts().errorFlag) << context.TakeError();
        std::set<long> united;
        std::set_union(expected.begin(), expected.end(), values.begin(), values.end(),
                       std::inserter(united, united.end()));
        expected.swap(united);
        ASSERT_EQ(CanonicalOf(expected), EntriesOf(lists, 2))
            << ::testing::PrintToString(piece) << (pieceFirst ? " first" : " last") << ", "
            << values.size() << " values from " << (values.empty() ? 0 : values[0]);
      };
      unite(longList);
      if (pieceFirst) unite(piece);
      // Pieces of thirty values between and next to the list's own, each
      // near the one before: the list outgrows its room again and again.
      for (long v = 150; v < 5000; v += 61) {
        std::vector<long> spread;
        for (long x = v + 1; x < v + 61; x += 2) spread.push_back(x);
        unite(spread);
      }
      if (!pieceFirst) unite(piece);
      // A wrong last value would make the list skip a value added after it.
      const long after = std::min(*expected.rbegin() + 2, 2147483647L);
      lists.AddListItem_E(context.ts(), 2, after);
      expected.insert(after);
      ASSERT_EQ(CanonicalOf(expected), EntriesOf(lists, 2))
          << ::testing::PrintToString(piece) << (pieceFirst ? " first" : " last");
    }
  }
}

// The first list a merge gives a new entry (an empty list of an object that
// counts no memory, in a slot beyond those it has) takes the other list's
// entries as they are, and then further values as if they had been added
// one by one: the last value is skipped, its successor joins it, a value
// below goes into place, and the room holds a long list's later values.
TEST(IntegerLists, ConcatenationIntoANewListTakesFurtherValues) {
  std::vector<long> alternating;
  for (long v = 1; v < 3000; v += 2) alternating.push_back(v);
  const std::vector<std::vector<long>> kOthers = {
      {7},
      {3, 4, 5, 6},
      {2, 4, 5, 6, 9, 20, 21},
      alternating,
  };
  for (const std::vector<long>& values : kOthers) {
    for (unsigned long list : {1ul, 40ul}) {
      TestContext context;
      IntegerLists lists(context.ts(), false), other(context.ts(), false);
      for (long v : values) other.AddListItem_E(context.ts(), 2, v);
      lists.ConcatenateList_E(context.ts(), list, &other, 2);
      ASSERT_FALSE(context.ts().errorFlag) << context.TakeError();
      std::set<long> expected(values.begin(), values.end());
      EXPECT_EQ(EntriesOf(other, 2), EntriesOf(lists, list));
      const long last = values.back();
      for (long v : {last, last + 1, values.front() - 1, last + 5, last + 6}) {
        if (v < 1) continue;
        lists.AddListItem_E(context.ts(), list, v);
        expected.insert(v);
      }
      ASSERT_FALSE(context.ts().errorFlag) << context.TakeError();
      EXPECT_EQ(CanonicalOf(expected), EntriesOf(lists, list))
          << values.size() << " values into list " << list;
    }
  }
}

// New lists made as copies take their blocks from the object's pool, from
// blocks that lists cleared before gave back, and, past the pooled sizes,
// blocks of their own: lists of one to a few hundred entries copied, every
// other one cleared, and copies made again into fresh lists; every list
// keeps its own entries, and a copy still takes further values in place.
TEST(IntegerLists, CopiesIntoNewListsKeepTheirEntriesAsBlocksAreReused) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  IntegerLists lists(ts, false), others(ts, false);
  std::vector<std::vector<int32_t>> expected(1);
  const std::vector<unsigned long> kLengths = {1, 2, 3, 4, 5, 6, 7, 8, 9, 30, 200, 300};
  for (unsigned long i = 0; i < kLengths.size(); i++) {
    // Singles two apart, with a run of two now and then.
    for (unsigned long k = 0, v = 1 + i; k < kLengths[i]; k++, v += 3) {
      others.AddListItem_E(ts, i + 1, static_cast<long>(v));
      if (k % 4 == 3) others.AddListItem_E(ts, i + 1, static_cast<long>(v + 1));
    }
  }
  auto copyAll = [&] {
    for (unsigned long i = 0; i < kLengths.size(); i++) {
      const unsigned long list = expected.size();
      lists.ConcatenateList_E(ts, list, &others, i + 1);
      ASSERT_FALSE(ts.errorFlag) << context.TakeError();
      expected.push_back(EntriesOf(others, i + 1));
    }
  };
  copyAll();
  for (unsigned long list = 1; list < expected.size(); list += 2) {
    lists.Clear(ts, list);
    expected[list].clear();
  }
  copyAll();
  for (unsigned long list = 1; list < expected.size(); list++) {
    EXPECT_EQ(expected[list], EntriesOf(lists, list)) << "list " << list;
  }
  const unsigned long last = expected.size() - 1;
  const long above = expected[last].back() + 2;
  lists.AddListItem_E(ts, last, above);
  expected[last].push_back(static_cast<int32_t>(above));
  EXPECT_EQ(expected[last], EntriesOf(lists, last));
}

// Lists taken over from a counting object whose pools were adopted (a hit
// buffer merged into a segment table) outlive that object: pooled and large
// blocks alike keep their entries, grow, unite and are released by the
// taker; the giver's other lists are freed with it. A sanitizer build sees a
// block freed twice, read after its free, or left behind.
TEST(IntegerLists, ListsTakenOverOutliveTheirGiver) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  IntegerLists taker(ts, false);
  std::vector<std::vector<int32_t>> expected(1);
  // One round leaves the taken lists as they came, the other adds to them
  // and clears some before the taker goes.
  for (bool changeAfter : {false, true}) {
    auto giver = std::make_unique<IntegerLists>(ts, true);
    // Lengths on both sides of the pooled block sizes; odd lists are taken,
    // even ones stay with the giver.
    const std::vector<long> kValues = {1, 3, 8, 40, 300, 700, 1500, 2};
    for (unsigned long i = 0; i < kValues.size(); i++) {
      for (long k = 0; k < kValues[i]; k++) giver->AddListItem_E(ts, i + 1, 3 * k + 1);
    }
    ASSERT_TRUE(taker.AdoptPoolsOf(*giver));
    const int64_t givenBefore = giver->MemoryUsed();
    for (unsigned long i = 0; i < kValues.size(); i += 2) {
      const unsigned long list = expected.size();
      ASSERT_TRUE(taker.CanStartListAsCopy(list, giver.get(), i + 1)) << list;
      expected.push_back(EntriesOf(*giver, i + 1));
      taker.TakeListFrom(list, *giver, i + 1);
      EXPECT_EQ(0u, giver->Length(i + 1));
      EXPECT_EQ(expected.back(), EntriesOf(taker, list)) << list;
    }
    EXPECT_LT(giver->MemoryUsed(), givenBefore);
    // The lists left with the giver still read as they were.
    EXPECT_EQ(kValues[1], static_cast<long>(ValuesOf(*giver, 2).size()));
    giver.reset();
    if (changeAfter) {
      for (unsigned long list = 5; list < expected.size(); list++) {
        // A value above every other, then a stretch that joins elements.
        taker.AddListItem_E(ts, list, 10000);
        IntegerLists more(ts, false);
        for (long v = 2; v <= 200; v += 3) more.AddListItem_E(ts, 1, v);
        taker.ConcatenateList_E(ts, list, &more, 1);
        ASSERT_FALSE(ts.errorFlag) << context.TakeError();
        std::set<long> values;
        for (int32_t e : expected[list]) values.insert(e);  // singles only
        for (long v = 2; v <= 200; v += 3) values.insert(v);
        values.insert(10000);
        const std::vector<long> got = ValuesOf(taker, list);
        EXPECT_EQ(std::vector<long>(values.begin(), values.end()), got) << list;
      }
      taker.Clear(ts, 6);
      EXPECT_TRUE(taker.ListEmpty(ts, 6));
    }
  }
  // The first round's lists, their giver long gone.
  for (unsigned long list = 1; list < 5; list++) {
    EXPECT_EQ(expected[list], EntriesOf(taker, list)) << list;
  }
}

TEST(IntegerLists, PoolsAreAdoptedOnlyWhereListsCanBeTaken) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  IntegerLists counting(ts, true), plain(ts, false), giver(ts, true);
  giver.AddListItem_E(ts, 1, 5);
  EXPECT_FALSE(counting.AdoptPoolsOf(giver));
  EXPECT_FALSE(plain.AdoptPoolsOf(plain));
  // Lists read from a file share one block, which is not the taker's to
  // release.
  ScopedTempDir dir;
  const std::string path = dir.Join("lists");
  FILE* file = fopen(path.c_str(), "wb");
  giver.WriteToFile_E(ts, file, "lists");
  fclose(file);
  IntegerLists read(ts, false);
  file = fopen(path.c_str(), "rb");
  read.ReadFromFile_E(ts, file, "lists");
  fclose(file);
  ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  EXPECT_FALSE(plain.AdoptPoolsOf(read));
  EXPECT_TRUE(plain.AdoptPoolsOf(giver));
}

// A long list of singles and short runs united with a few values spread over
// it (a key's visitors from a later buffer file): the long stretches between
// them are copied as they stand, and the values at their edges must still
// join the elements they touch. Each round picks a shape: values equal to,
// next to or between old elements, runs bridging several old elements, and
// values below the first or above the last element; either side may be the
// long one.
TEST(IntegerLists, LongListsUniteWithSparseOnes) {
  TestContext context;
  std::mt19937 random(777);
  for (int round = 0; round < 400; round++) {
    IntegerLists lists(context.ts(), false), other(context.ts(), false);
    std::set<long> longSide, shortSide;
    // Every third value, with a short run now and then, from a random start.
    const long base = 1 + static_cast<long>(random() % 50);
    const long span = 300 + static_cast<long>(random() % 6000);
    for (long v = base; v < base + span; v += 3) {
      longSide.insert(v);
      if (random() % 7 == 0) longSide.insert(v + 1);
    }
    const size_t picks = 1 + random() % (round % 4 == 0 ? 60 : 6);
    for (size_t i = 0; i < picks; i++) {
      const long at = base - 5 + static_cast<long>(random() % (span + 10));
      switch (random() % 5) {
        case 0: shortSide.insert(std::max(1L, at)); break;                      // anywhere
        case 1: shortSide.insert(std::max(1L, at - at % 3 + base % 3)); break;  // on an old one
        case 2: shortSide.insert(std::max(1L, at - at % 3 + base % 3 + 1)); break;  // touching
        case 3:  // a run over several old elements
          for (long v = std::max(1L, at); v < at + 2 + static_cast<long>(random() % 12); v++)
            shortSide.insert(v);
          break;
        default: shortSide.insert(base + span + 1 + static_cast<long>(random() % 4)); break;
      }
    }
    const bool longFirst = round % 3 != 2;
    const std::set<long>& mine = longFirst ? longSide : shortSide;
    const std::set<long>& theirs = longFirst ? shortSide : longSide;
    for (long v : mine) lists.AddListItem_E(context.ts(), 2, v);
    for (long v : theirs) other.AddListItem_E(context.ts(), 5, v);
    lists.ConcatenateList_E(context.ts(), 2, &other, 5);
    ASSERT_FALSE(context.ts().errorFlag);
    std::set<long> expected = longSide;
    expected.insert(shortSide.begin(), shortSide.end());
    ASSERT_EQ(CanonicalOf(expected), EntriesOf(lists, 2)) << "round " << round;
    // The last value is the other list's greatest: adding it again changes
    // nothing, and one past the end still lands.
    lists.AddListItem_E(context.ts(), 2, *expected.rbegin() + 2);
    expected.insert(*expected.rbegin() + 2);
    ASSERT_EQ(CanonicalOf(expected), EntriesOf(lists, 2)) << "round " << round;
  }
}

// Two lists of about the same density, one a few times denser than the
// other, united either way round: the stretches of one side between the
// other's elements are a few entries long, around the length scanned entry
// by entry before galloping, and the runs that end such a stretch, or reach
// past it, must neither be split nor lost.
TEST(IntegerLists, UnionOfInterleavedListsKeepsEveryStretch) {
  TestContext context;
  std::mt19937 random(2718);
  for (const long sparseness : {1L, 2L, 3L, 5L, 8L, 9L, 12L, 20L, 40L}) {
    for (int round = 0; round < 40; round++) {
      IntegerLists lists(context.ts(), false), other(context.ts(), false);
      std::set<long> dense, sparse;
      // Elements one to three values long, two to four values apart.
      for (long v = 1 + static_cast<long>(random() % 5); v < 4000;) {
        const long length = 1 + static_cast<long>(random() % 3);
        for (long x = v; x < v + length; x++) dense.insert(x);
        v += length + 1 + static_cast<long>(random() % 3);
      }
      for (long v = 1; v < 4100; v++) {
        if (random() % static_cast<unsigned long>(3 * sparseness) != 0) continue;
        sparse.insert(v);
        if (random() % 4 == 0) sparse.insert(v + 1);
      }
      const bool denseFirst = round % 2 == 0;
      for (long v : denseFirst ? dense : sparse) lists.AddListItem_E(context.ts(), 2, v);
      for (long v : denseFirst ? sparse : dense) other.AddListItem_E(context.ts(), 5, v);
      lists.ConcatenateList_E(context.ts(), 2, &other, 5);
      ASSERT_FALSE(context.ts().errorFlag);
      std::set<long> expected = dense;
      expected.insert(sparse.begin(), sparse.end());
      ASSERT_EQ(CanonicalOf(expected), EntriesOf(lists, 2))
          << "one in " << 3 * sparseness << ", round " << round;
    }
  }
}

// Adding an ascending batch leaves exactly what adding the values one by one
// leaves: the entries, the room kept, the memory and insertion counts that
// decide when a table dumps its lists. Concatenating a list (which reserves
// room for all of it first) gives the same entries and insertion counts.
TEST(IntegerLists, BatchesMatchAddingOneByOne) {
  TestContext one, batch;
  IntegerLists single(one.ts(), true), batched(batch.ts(), true);
  IntegerLists singleJoined(one.ts(), true), joined(batch.ts(), true);
  IntegerLists source(batch.ts(), false);
  std::mt19937 random(2024);
  for (int round = 0; round < 400; round++) {
    unsigned long list = 1 + random() % 5;
    // Dense and sparse batches over a small range, so that values land
    // inside runs, next to them and between them.
    long range = round % 3 == 0 ? 60 : 400;
    std::set<long> picked;
    size_t wanted = 1 + random() % (round % 7 == 0 ? 50 : 6);
    while (picked.size() < wanted) picked.insert(1 + static_cast<long>(random() % range));
    std::vector<uint32_t> values(picked.begin(), picked.end());
    if (round % 50 == 25) {
      // A list rebuilt from flags: its capacity is not one single additions
      // reach, and its last value is its greatest.
      bool flags[402] = {false};
      for (int i = 0; i < 30; i++) flags[1 + random() % range] = true;
      single.BoolArrayToList_E(one.ts(), list, flags, 400);
      batched.BoolArrayToList_E(batch.ts(), list, flags, 400);
      singleJoined.BoolArrayToList_E(one.ts(), list, flags, 400);
      joined.BoolArrayToList_E(batch.ts(), list, flags, 400);
      const int32_t* e = single.Entries(list);
      if (e && single.Length(list) > 0) values.insert(values.begin(), e[single.Length(list) - 1]);
      std::sort(values.begin(), values.end());
      values.erase(std::unique(values.begin(), values.end()), values.end());
    }
    // Now and then a batch out of order from its middle on: it must leave
    // what single additions leave too.
    std::vector<uint32_t> order = values;
    if (round % 11 == 5 && order.size() >= 4) std::swap(order[order.size() / 2], order.back());
    for (uint32_t v : order) single.AddListItem_E(one.ts(), list, v);
    batched.AddListItems_E(batch.ts(), list, order.data(), order.size());
    for (uint32_t v : values) singleJoined.AddListItem_E(one.ts(), list, v);
    source.Clear(batch.ts(), 9);
    for (uint32_t v : values) source.AddListItem_E(batch.ts(), 9, v);
    joined.ConcatenateList_E(batch.ts(), list, &source, 9);
    ASSERT_FALSE(one.ts().errorFlag);
    ASSERT_FALSE(batch.ts().errorFlag);
    ASSERT_EQ(EntriesOf(single, list), EntriesOf(batched, list)) << "round " << round;
    ASSERT_EQ(single.Capacity(list), batched.Capacity(list)) << "round " << round;
    ASSERT_EQ(single.MemoryUsed(), batched.MemoryUsed()) << "round " << round;
    ASSERT_EQ(single.InsertionCount(), batched.InsertionCount()) << "round " << round;
    ASSERT_EQ(EntriesOf(single, list), EntriesOf(joined, list)) << "round " << round;
    ASSERT_EQ(singleJoined.InsertionCount(), joined.InsertionCount()) << "round " << round;
    ASSERT_EQ(one.ts().integerListInsertions, batch.ts().integerListInsertions);
  }
  // A batch starting with the list's last value skips it as a single add does.
  uint32_t again[] = {7, 8};
  single.AddListItem_E(one.ts(), 12, 7);
  batched.AddListItem_E(batch.ts(), 12, 7);
  single.AddListItem_E(one.ts(), 12, 7);
  single.AddListItem_E(one.ts(), 12, 8);
  batched.AddListItems_E(batch.ts(), 12, again, 2);
  EXPECT_EQ(EntriesOf(single, 12), EntriesOf(batched, 12));
  EXPECT_EQ(single.MemoryUsed(), batched.MemoryUsed());
}

// A few values given to a new list at once (a new key's visitors in a flush)
// leave what adding them one by one leaves: entries, room, memory, insertion
// counts and the last value (which decides what a later batch starting with
// it skips); values that are not valid and ascending, and lists that cannot
// start with the first value, take the general way to the same end.
TEST(IntegerLists, FewValuesIntoANewListMatchAddingOneByOne) {
  struct Case {
    const char* label;
    unsigned long list;
    std::vector<uint32_t> values;
  };
  const Case cases[] = {
      {"two singles", 3, {3, 9}},
      {"a run of two", 3, {4, 5}},
      {"one run", 3, {4, 5, 6, 7}},
      {"singles and runs, as many as go one by one", 3, {1, 2, 4, 5, 7, 9, 10, 11}},
      {"a single after a run, then a run", 3, {1, 2, 3, 8, 10, 11}},
      {"the largest values", 3, {2147483645u, 2147483647u}},
      {"the largest values as a run", 3, {2147483646u, 2147483647u}},
      {"descending", 3, {9, 4}},
      {"a repeat", 3, {6, 6, 7}},
      {"a value past the largest", 3, {5, 2147483648u}},
      {"zero first", 3, {0, 4}},
      {"a list beyond the slots", kInitialIntegerListSlots + 40, {2, 3, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestContext one, batch;
    IntegerLists single(one.ts(), true), batched(batch.ts(), true);
    const std::vector<uint32_t>& values = c.values;
    // One by one up to the first value refused, as a batch stops there.
    for (uint32_t v : values) {
      single.AddListItem_E(one.ts(), c.list, v);
      if (one.ts().errorFlag) break;
    }
    batched.AddListItems_E(batch.ts(), c.list, values.data(), values.size());
    EXPECT_EQ(one.ts().errorFlag, batch.ts().errorFlag);
    one.ts().errorFlag = batch.ts().errorFlag = false;
    // A later batch, too long to go one by one, from the greatest value
    // held on: it skips that value only where it is the last one added.
    std::vector<uint32_t> later;
    const std::vector<int32_t> held = EntriesOf(single, c.list);
    if (!held.empty() && held.back() < 2147483600) {
      for (int32_t v = held.back(); v < held.back() + 12; v++) {
        later.push_back(static_cast<uint32_t>(v));
      }
    }
    for (uint32_t v : later) single.AddListItem_E(one.ts(), c.list, v);
    batched.AddListItems_E(batch.ts(), c.list, later.data(), later.size());
    ASSERT_FALSE(one.ts().errorFlag);
    ASSERT_FALSE(batch.ts().errorFlag);
    EXPECT_EQ(EntriesOf(single, c.list), EntriesOf(batched, c.list));
    EXPECT_EQ(single.Capacity(c.list), batched.Capacity(c.list));
    EXPECT_EQ(single.MemoryUsed(), batched.MemoryUsed());
    EXPECT_EQ(single.InsertionCount(), batched.InsertionCount());
    EXPECT_EQ(one.ts().integerListInsertions, batch.ts().integerListInsertions);
  }
}

// Long batches (as a key's visitors in a flush) of runs and gaps in every
// mix, from all singles to one long run, falling between the old elements of
// lists with elements close together, far apart or none, and past their end:
// the steps that take many values at once start and stop at any place of a
// run, next to old elements and with singles an old element follows. Each
// batch must leave what single additions leave.
TEST(IntegerLists, LongBatchesOfRunsAndGapsMatchAddingOneByOne) {
  struct Old {
    const char* label;
    uint32_t every;  // an old element every so many values (0: none)
    uint32_t width;  // its values
  };
  const Old olds[] = {{"empty", 0, 0},
                      {"singles far apart", 97, 1},
                      {"runs far apart", 131, 3},
                      {"singles close together", 7, 1},
                      {"runs close together", 9, 2}};
  // The chance in eight that a value follows the one before it.
  const unsigned follows[] = {0, 2, 5, 7, 8};
  std::mt19937 random(3);
  for (const Old& old : olds) {
    for (const unsigned follow : follows) {
      SCOPED_TRACE(std::string(old.label) + ", follows " + std::to_string(follow) + "/8");
      TestContext one, batch;
      IntegerLists single(one.ts(), true), batched(batch.ts(), true);
      for (uint32_t v = 1; old.every > 0 && v < 3000; v += old.every) {
        for (uint32_t w = 0; w < old.width; w++) {
          single.AddListItem_E(one.ts(), 2, v + w);
          batched.AddListItem_E(batch.ts(), 2, v + w);
        }
      }
      for (int round = 0; round < 40; round++) {
        std::vector<uint32_t> values;
        uint32_t v = 1 + static_cast<uint32_t>(random() % 3500);
        const size_t count = 8 + random() % 200;
        for (size_t i = 0; i < count; i++) {
          values.push_back(v);
          v += random() % 8 < follow ? 1 : 2 + static_cast<uint32_t>(random() % (i % 2 ? 3 : 40));
        }
        for (uint32_t value : values) single.AddListItem_E(one.ts(), 2, value);
        batched.AddListItems_E(batch.ts(), 2, values.data(), values.size());
        // The last value is the batch's: a repeat of it adds nothing.
        single.AddListItem_E(one.ts(), 2, values.back());
        batched.AddListItem_E(batch.ts(), 2, values.back());
        ASSERT_FALSE(one.ts().errorFlag);
        ASSERT_FALSE(batch.ts().errorFlag);
        ASSERT_EQ(EntriesOf(single, 2), EntriesOf(batched, 2)) << "round " << round;
        ASSERT_EQ(single.Capacity(2), batched.Capacity(2)) << "round " << round;
        ASSERT_EQ(single.MemoryUsed(), batched.MemoryUsed()) << "round " << round;
        ASSERT_EQ(single.InsertionCount(), batched.InsertionCount()) << "round " << round;
        ASSERT_EQ(one.ts().integerListInsertions, batch.ts().integerListInsertions);
      }
    }
  }
}

// Single values, mostly past the list's greatest value as visitor numbers
// come: each step's entries, insertion count and room, from an empty list
// through a new single, a single becoming a run, a run lengthened, a repeat,
// a value below, and the additions that fill the room and make the list grow
// (capacity 0 -> 10 -> 30).
TEST(IntegerLists, SingleValuesAtTheEnd) {
  struct Step {
    uint32_t value;
    std::vector<int32_t> entries;
    int64_t insertions;
    unsigned long capacity;
  };
  const std::vector<Step> steps = {
      {5, {5}, 0, 10},
      {7, {5, 7}, 1, 10},
      {8, {5, -7, 8}, 1, 10},
      {9, {5, -7, 9}, 1, 10},
      {9, {5, -7, 9}, 1, 10},
      {20, {5, -7, 9, 20}, 2, 10},
      {3, {3, 5, -7, 9, 20}, 3, 10},
      {21, {3, 5, -7, 9, -20, 21}, 3, 10},
      {30, {3, 5, -7, 9, -20, 21, 30}, 4, 10},
      {40, {3, 5, -7, 9, -20, 21, 30, 40}, 5, 10},
      {50, {3, 5, -7, 9, -20, 21, 30, 40, 50}, 6, 30},
      {51, {3, 5, -7, 9, -20, 21, 30, 40, -50, 51}, 6, 30},
  };
  TestContext context;
  IntegerLists lists(context.ts(), true);
  const int64_t memoryBefore = lists.MemoryUsed();
  for (size_t s = 0; s < steps.size(); s++) {
    lists.AddListItem_E(context.ts(), 4, steps[s].value);
    ASSERT_FALSE(context.ts().errorFlag);
    EXPECT_EQ(steps[s].entries, EntriesOf(lists, 4)) << "step " << s;
    EXPECT_EQ(steps[s].insertions, lists.InsertionCount()) << "step " << s;
    EXPECT_EQ(steps[s].capacity, lists.Capacity(4)) << "step " << s;
    EXPECT_EQ(static_cast<int64_t>(4 * steps[s].capacity), lists.MemoryUsed() - memoryBefore)
        << "step " << s;
  }
  EXPECT_EQ(lists.InsertionCount(), context.ts().integerListInsertions);
}

// A single value takes a quick way when the list has room (a new greatest
// value, the next one after it, a value the list holds, one inserted below
// the greatest): each must leave what the general insertion leaves (the
// pair v, v goes value by value through it), for values next to runs and
// singles on either side, inside runs, joining two elements, and lists that
// are full, empty or new.
TEST(IntegerLists, SingleValuesMatchTheGeneralInsertion) {
  TestContext context;
  IntegerLists quick(context.ts(), true), general(context.ts(), true);
  std::mt19937 random(77);
  for (int step = 0; step < 20000; step++) {
    const unsigned long list = random() % 7;
    // Values from a narrow range, so that they touch, join and repeat; now
    // and then a list with a wider range.
    uint32_t value = 1 + random() % (list == 6 ? 5000 : 60);
    if (random() % 3 == 0) {
      const std::vector<int32_t> entries = EntriesOf(general, list);
      if (!entries.empty()) {
        // Next to an element already there (or inside a run).
        const int32_t at = entries[random() % entries.size()];
        const int64_t near = (at < 0 ? -int64_t{at} : at) + static_cast<int>(random() % 5) - 2;
        if (near >= 1) value = static_cast<uint32_t>(near);
      }
    }
    quick.AddListItem_E(context.ts(), list, value);
    const uint32_t pair[] = {value, value};
    general.AddListItems_E(context.ts(), list, pair, 2);
    ASSERT_FALSE(context.ts().errorFlag) << context.TakeError();
    ASSERT_EQ(EntriesOf(general, list), EntriesOf(quick, list)) << "step " << step;
    ASSERT_EQ(general.Capacity(list), quick.Capacity(list)) << "step " << step;
    ASSERT_EQ(general.InsertionCount(), quick.InsertionCount()) << "step " << step;
    ASSERT_EQ(general.MemoryUsed(), quick.MemoryUsed()) << "step " << step;
    // Now and then a narrow list starts again empty, keeping no last value.
    if (list != 6 && random() % 500 == 0) {
      quick.Clear(context.ts(), list);
      general.Clear(context.ts(), list);
    }
  }
  // The wide list grew long, with most values inserted below its greatest.
  EXPECT_GT(quick.ListLength_E(context.ts(), 6), 1000u);
}

// The place of a value below the greatest is found by halving: for lists
// whose lengths lie at and around powers of two, every value from below the
// first entry to the greatest (held as a single, a run's start, end or
// inside, absent, touching either side) must leave what the general
// insertion leaves.
TEST(IntegerLists, SingleValuesAtEveryPlaceOfListsAroundPowersOfTwo) {
  TestContext context;
  for (const unsigned long length :
       {1ul,  2ul,  3ul,  4ul,  5ul,  7ul,  8ul,  9ul,   15ul,  16ul,
        17ul, 31ul, 32ul, 33ul, 63ul, 64ul, 65ul, 127ul, 128ul, 129ul}) {
    // Singles five apart, every third element a run of three: length
    // entries exactly.
    std::vector<long> values;
    unsigned long entries = 0;
    for (long at = 3; entries < length; at += 5) {
      const bool run = entries % 3 == 2 && entries + 2 <= length;
      values.push_back(at);
      if (run) {
        values.push_back(at + 1);
        values.push_back(at + 2);
        at += 2;
      }
      entries += run ? 2 : 1;
    }
    const long greatest = values.back();
    for (long v = 1; v <= greatest; v++) {
      IntegerLists quick(context.ts(), true), general(context.ts(), true);
      for (long x : values) {
        quick.AddListItem_E(context.ts(), 1, x);
        general.AddListItem_E(context.ts(), 1, x);
      }
      ASSERT_EQ(length, quick.Length(1));
      // A last value other than v, so that neither call stops at a repeat.
      quick.AddListItem_E(context.ts(), 1, values[0]);
      general.AddListItem_E(context.ts(), 1, values[0]);
      if (v == values[0]) {
        quick.AddListItem_E(context.ts(), 1, greatest);
        general.AddListItem_E(context.ts(), 1, greatest);
      }
      quick.AddListItem_E(context.ts(), 1, v);
      const uint32_t pair[] = {static_cast<uint32_t>(v), static_cast<uint32_t>(v)};
      general.AddListItems_E(context.ts(), 1, pair, 2);
      ASSERT_FALSE(context.ts().errorFlag) << context.TakeError();
      ASSERT_EQ(EntriesOf(general, 1), EntriesOf(quick, 1)) << length << " value " << v;
      ASSERT_EQ(general.InsertionCount(), quick.InsertionCount()) << length << " value " << v;
      ASSERT_EQ(general.Capacity(1), quick.Capacity(1)) << length << " value " << v;
    }
  }
}

// Visitor lists mostly grow upwards: a batch reaches past the list's
// greatest value, inside its last run, next to it and well above it, with
// stretches of consecutive values that become runs. Each batch must leave
// what single additions leave (entries, capacity, memory, insertions).
TEST(IntegerLists, UpwardBatchesMatchAddingOneByOne) {
  TestContext one, batch;
  IntegerLists single(one.ts(), true), batched(batch.ts(), true);
  // Fixed batches on list 1, each after the one before.
  const std::vector<std::vector<uint32_t>> fixed = {
      {5, 6},                // a run into an empty list
      {7, 9, 10, 11, 20},    // lengthens the run, then a gap, a run, a single
      {20, 21, 22},          // a repeat of the last value, then lengthens a single
      {3, 6, 12, 23, 24},    // below, inside a run, between, lengthening the end
      {26, 27, 29, 31, 32},  // singles and runs above everything
      {1, 2, 33, 34, 35, 36, 37, 38, 39, 40},
  };
  // Then batches on lists 2 to 4 whose window moves up, so that some start
  // inside the list and leave it, others start above it.
  std::mt19937 random(77);
  std::vector<std::pair<unsigned long, std::vector<uint32_t>>> batches;
  for (const auto& values : fixed) batches.emplace_back(1, values);
  uint32_t base[5] = {0, 0, 1, 1, 1};
  for (int round = 0; round < 300; round++) {
    unsigned long list = 2 + random() % 3;
    uint32_t low = base[list] > 10 ? base[list] - static_cast<uint32_t>(random() % 10) : 1;
    std::set<uint32_t> picked;
    size_t wanted = 2 + random() % 12;
    uint32_t span = round % 4 == 0 ? 14 : 40;  // room for every wanted value
    while (picked.size() < wanted) picked.insert(low + static_cast<uint32_t>(random() % span));
    base[list] = *picked.rbegin();
    batches.emplace_back(list, std::vector<uint32_t>(picked.begin(), picked.end()));
  }
  for (size_t b = 0; b < batches.size(); b++) {
    const auto& [list, values] = batches[b];
    for (uint32_t v : values) single.AddListItem_E(one.ts(), list, v);
    batched.AddListItems_E(batch.ts(), list, values.data(), values.size());
    ASSERT_FALSE(one.ts().errorFlag);
    ASSERT_FALSE(batch.ts().errorFlag);
    ASSERT_EQ(EntriesOf(single, list), EntriesOf(batched, list)) << "batch " << b;
    ASSERT_EQ(single.Capacity(list), batched.Capacity(list)) << "batch " << b;
    ASSERT_EQ(single.MemoryUsed(), batched.MemoryUsed()) << "batch " << b;
    ASSERT_EQ(single.InsertionCount(), batched.InsertionCount()) << "batch " << b;
  }
  EXPECT_EQ(std::vector<int32_t>({-1, 3, -5, 7, -9, 12, -20, 24, -26, 27, 29, -31, 40}),
            EntriesOf(batched, 1));
  // After a batch the next single addition sees the same last value.
  single.AddListItem_E(one.ts(), 1, 40);
  batched.AddListItem_E(batch.ts(), 1, 40);
  single.AddListItem_E(one.ts(), 1, 42);
  batched.AddListItem_E(batch.ts(), 1, 42);
  EXPECT_EQ(EntriesOf(single, 1), EntriesOf(batched, 1));
  EXPECT_EQ(single.InsertionCount(), batched.InsertionCount());
}

// Batch values that fall between old elements: singles lengthened with an
// old element after them (an insertion, as a single addition counts it) or
// as the list's last element (none), new singles, values that reach an old
// element from below and join it, values inside old runs. Each case must
// leave the entries, room, memory and insertion count of single additions.
TEST(IntegerLists, BatchesBetweenOldElementsMatchAddingOneByOne) {
  struct Case {
    std::vector<uint32_t> old;
    std::vector<uint32_t> batch;
    std::vector<int32_t> entries;
  };
  const std::vector<Case> cases = {
      {{10, 20, 30}, {11, 21, 31}, {-10, 11, -20, 21, -30, 31}},
      {{10, 20, 21, 22, 23, 24, 25, 40},
       {12, 13, 14, 26, 27, 30, 41, 42, 50},
       {10, -12, 14, -20, 27, 30, -40, 42, 50}},
      {{10, 20}, {15, 16, 17, 18, 19}, {10, -15, 20}},
      {{10, 20}, {12, 14, 16, 18, 19}, {10, 12, 14, 16, -18, 20}},
      {{}, {1, 2, 3, 5, 7, 8}, {-1, 3, 5, -7, 8}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {2, 5, 9, 12}, {-1, 10, 12}},
      {{5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25},
       {1, 2, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26},
       {-1, 2, -5, 26}},
  };
  for (size_t c = 0; c < cases.size(); c++) {
    TestContext one, batch;
    IntegerLists single(one.ts(), true), batched(batch.ts(), true);
    for (uint32_t v : cases[c].old) {
      single.AddListItem_E(one.ts(), 3, v);
      batched.AddListItem_E(batch.ts(), 3, v);
    }
    std::vector<uint32_t> values = cases[c].batch;
    for (uint32_t v : values) single.AddListItem_E(one.ts(), 3, v);
    batched.AddListItems_E(batch.ts(), 3, values.data(), values.size());
    ASSERT_FALSE(one.ts().errorFlag);
    ASSERT_FALSE(batch.ts().errorFlag);
    EXPECT_EQ(cases[c].entries, EntriesOf(batched, 3)) << "case " << c;
    EXPECT_EQ(EntriesOf(single, 3), EntriesOf(batched, 3)) << "case " << c;
    EXPECT_EQ(single.Capacity(3), batched.Capacity(3)) << "case " << c;
    EXPECT_EQ(single.MemoryUsed(), batched.MemoryUsed()) << "case " << c;
    EXPECT_EQ(single.InsertionCount(), batched.InsertionCount()) << "case " << c;
  }
}

// The keys of a sum's upper levels take one batch after the other into
// lists that are often alike. Each list must leave what single additions
// leave, whether it is like the list before (in the same object or another)
// or differs from it only in its room, its last value or one entry, and when
// the batch's memory is filled anew with other values.
TEST(IntegerLists, OneBatchIntoListsLikeTheOneBeforeMatchesAddingOneByOne) {
  const std::vector<uint32_t> old = {10, 20, 21, 22, 23, 24, 25, 40, 60};
  for (bool counting : {true, false}) {
    TestContext one, batch;
    IntegerLists single(one.ts(), counting), singleOther(one.ts(), counting);
    IntegerLists batched(batch.ts(), counting), other(batch.ts(), counting);
    auto both = [&](bool inOther, unsigned long list, auto&& make) {
      make(inOther ? singleOther : single, one.ts(), list);
      make(inOther ? other : batched, batch.ts(), list);
    };
    auto oldList = [&](IntegerLists& lists, ThreadStruct& ts, unsigned long list) {
      for (uint32_t v : old) lists.AddListItem_E(ts, list, v);
    };
    std::vector<uint32_t> values = {5, 12, 13, 26, 27, 30, 41, 50, 61, 62, 80};
    struct Step {
      const char* label;
      bool inOther;
      std::function<void(IntegerLists&, ThreadStruct&, unsigned long)> make;
    };
    const std::vector<Step> steps = {
        {"first", false, oldList},
        {"alike", false, oldList},
        {"alike in another object", true, oldList},
        {"another last value", false,
         [&](IntegerLists& lists, ThreadStruct& ts, unsigned long list) {
           oldList(lists, ts, list);
           lists.AddListItem_E(ts, list, 20);
         }},
        {"one entry more", false,
         [&](IntegerLists& lists, ThreadStruct& ts, unsigned long list) {
           oldList(lists, ts, list);
           lists.AddListItem_E(ts, list, 70);
         }},
        {"other room", false,
         [&](IntegerLists& lists, ThreadStruct& ts, unsigned long list) {
           bool flags[102] = {false};
           for (uint32_t v : old) flags[v] = true;
           lists.BoolArrayToList_E(ts, list, flags, 100);
         }},
        {"alike again", false, oldList},
        {"empty", false, [](IntegerLists&, ThreadStruct&, unsigned long) {}},
        {"empty again", false, [](IntegerLists&, ThreadStruct&, unsigned long) {}},
    };
    unsigned long list = 1;
    for (const Step& step : steps) {
      for (bool refilled : {false, true}) {
        // The batch's memory refilled: one value moved, the count the same.
        if (refilled) values[5] = values[5] == 30 ? 31 : 30;
        both(step.inOther, list, step.make);
        for (uint32_t v : values)
          (step.inOther ? singleOther : single).AddListItem_E(one.ts(), list, v);
        (step.inOther ? other : batched)
            .AddListItems_E(batch.ts(), list, values.data(), values.size());
        ASSERT_FALSE(one.ts().errorFlag);
        ASSERT_FALSE(batch.ts().errorFlag);
        const IntegerLists& expected = step.inOther ? singleOther : single;
        const IntegerLists& got = step.inOther ? other : batched;
        EXPECT_EQ(EntriesOf(expected, list), EntriesOf(got, list))
            << step.label << " " << refilled;
        EXPECT_EQ(expected.Capacity(list), got.Capacity(list)) << step.label << " " << refilled;
        list++;
      }
    }
    EXPECT_EQ(single.MemoryUsed(), batched.MemoryUsed());
    EXPECT_EQ(singleOther.MemoryUsed(), other.MemoryUsed());
    EXPECT_EQ(single.InsertionCount(), batched.InsertionCount());
    EXPECT_EQ(singleOther.InsertionCount(), other.InsertionCount());
    EXPECT_EQ(one.ts().integerListInsertions, batch.ts().integerListInsertions);
  }
}

// A long list (a coarse key's visitors) takes a batch whose first values it
// holds already: singles, runs' first and last values, values inside runs.
// Those change nothing but the last value and the room asked for, which
// alone can make a full list grow. The old entries between new values make
// stretches of every length, with runs that start at the end of one stretch
// and end beyond it. Each batch must leave what single additions leave.
TEST(IntegerLists, LongListsTakeBatchesAsSingleAdditionsDo) {
  // Old values: singles 2, 4, ..., 98, runs 120-125 and 130-131, singles
  // 140, 150, ..., 300.
  std::vector<uint32_t> old;
  for (uint32_t v = 2; v <= 98; v += 2) old.push_back(v);
  for (uint32_t v : {120, 121, 122, 123, 124, 125, 130, 131}) old.push_back(v);
  for (uint32_t v = 140; v <= 300; v += 10) old.push_back(v);
  const std::vector<std::vector<uint32_t>> batches = {
      {2, 4, 6},                           // held: nothing changes
      {2, 122, 125, 300},                  // held: single, inside a run, run ends
      {2, 120, 131, 133, 400},             // held, then new past a run and at the end
      {4, 8, 9, 11, 90, 126, 129, 301},    // held, then stretches of 1 to 40 entries
      {3, 5, 7, 119, 132, 139, 141, 299},  // joins on both sides of old elements
      {1, 99, 100, 101, 102, 127, 128, 302, 303, 304},
  };
  for (bool rebuilt : {false, true}) {
    for (size_t b = 0; b < batches.size(); b++) {
      TestContext one, batch;
      IntegerLists single(one.ts(), true), batched(batch.ts(), true);
      if (rebuilt) {
        bool flags[402] = {false};
        for (uint32_t v : old) flags[v] = true;
        single.BoolArrayToList_E(one.ts(), 6, flags, 400);
        batched.BoolArrayToList_E(batch.ts(), 6, flags, 400);
      } else {
        for (uint32_t v : old) {
          single.AddListItem_E(one.ts(), 6, v);
          batched.AddListItem_E(batch.ts(), 6, v);
        }
      }
      const std::vector<uint32_t>& values = batches[b];
      for (uint32_t v : values) single.AddListItem_E(one.ts(), 6, v);
      batched.AddListItems_E(batch.ts(), 6, values.data(), values.size());
      // The last value is the batch's last: a repeat of it adds nothing and
      // asks for no room.
      single.AddListItem_E(one.ts(), 6, values.back());
      batched.AddListItem_E(batch.ts(), 6, values.back());
      ASSERT_FALSE(one.ts().errorFlag);
      ASSERT_FALSE(batch.ts().errorFlag);
      const std::string where = "batch " + std::to_string(b) + (rebuilt ? " rebuilt" : "");
      EXPECT_EQ(EntriesOf(single, 6), EntriesOf(batched, 6)) << where;
      EXPECT_EQ(single.Capacity(6), batched.Capacity(6)) << where;
      EXPECT_EQ(single.MemoryUsed(), batched.MemoryUsed()) << where;
      EXPECT_EQ(single.InsertionCount(), batched.InsertionCount()) << where;
      if (b == 0) {
        std::vector<long> expected(old.begin(), old.end());
        EXPECT_EQ(expected, ValuesOf(batched, 6)) << where;
      }
    }
  }
  // Eight singles fill a list of ten entries as far as single additions
  // go; two values it holds ask for room for eleven, and it grows.
  TestContext context;
  IntegerLists lists(context.ts(), true);
  for (uint32_t v = 2; v <= 16; v += 2) lists.AddListItem_E(context.ts(), 1, v);
  ASSERT_EQ(10u, lists.Capacity(1));
  const int64_t memoryBefore = lists.MemoryUsed();
  const uint32_t held[] = {2, 4};
  lists.AddListItems_E(context.ts(), 1, held, 2);
  ASSERT_FALSE(context.ts().errorFlag);
  EXPECT_EQ(30u, lists.Capacity(1));
  EXPECT_EQ(memoryBefore + 80, lists.MemoryUsed());
  EXPECT_EQ(std::vector<int32_t>({2, 4, 6, 8, 10, 12, 14, 16}), EntriesOf(lists, 1));
}

// A prepared batch goes to many lists in turn, as a sum's visitors go to each
// key it counts for: lists that end below the batch, touch its first value,
// hold its first values in their last run, hold all of it, or are empty.
// Each list must end as single additions leave it (entries, room, memory,
// insertions and the last value a repeat is checked against).
TEST(IntegerLists, PreparedBatchesMatchAddingOneByOne) {
  IntegerBatch shape;
  const uint32_t runs[] = {3, 4, 5, 7, 9, 10};
  shape.Prepare(runs, 6);
  ASSERT_TRUE(shape.Ascending());
  EXPECT_EQ(std::vector<int32_t>({-3, 5, 7, -9, 10}), shape.Entries());
  EXPECT_EQ(std::vector<uint32_t>({0, 0, 0, 1, 2, 2}), shape.ElementOf());
  EXPECT_EQ(std::vector<uint32_t>({0, 2, 3, 5}), shape.ElementStarts());
  const uint32_t descending[] = {4, 3};
  shape.Prepare(descending, 2);
  EXPECT_FALSE(shape.Ascending());

  std::vector<std::vector<uint32_t>> batches = {
      {20, 21, 22, 25, 27, 28, 40},
      {20, 21},
      {20, 22},
      {5, 6, 7, 8, 9, 10, 30, 31, 32, 33},
      {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23},
      {4, 3, 9},  // out of order: added value by value
  };
  // A few values are added one by one; the same beginnings with more values
  // after them take the pass over the list.
  for (size_t b = 0, hand = batches.size(); b < hand; b++) {
    std::vector<uint32_t> longer = batches[b];
    for (uint32_t v = 200; longer.size() < 12; v += 2) longer.push_back(v);
    batches.push_back(longer);
  }
  const std::vector<std::vector<uint32_t>> olds = {
      {},
      {19},                  // the batch's first value lengthens a single
      {17, 18, 19},          // ... or a run
      {5, 10, 15},           // well below
      {20},                  // the batch starts with the last value added
      {2, 21},               // a held value, then new ones
      {19, 20, 21, 22, 23},  // the last run holds its first values
      {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
       21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40},
      {1, 3, 5, 7, 9, 11, 13, 15, 17, 50},
  };
  std::mt19937 random(5);
  for (size_t b = 0; b < batches.size() + 40; b++) {
    std::vector<uint32_t> values;
    if (b < batches.size()) {
      values = batches[b];
    } else {
      std::set<uint32_t> picked;
      const size_t wanted = 2 + random() % 30;
      while (picked.size() < wanted) picked.insert(1 + static_cast<uint32_t>(random() % 80));
      values.assign(picked.begin(), picked.end());
    }
    IntegerBatch prepared;
    prepared.Prepare(values.data(), values.size());
    TestContext one, batch;
    IntegerLists single(one.ts(), true), batched(batch.ts(), true);
    for (size_t o = 0; o < olds.size() + 20; o++) {
      const unsigned long list = 1 + o;
      std::vector<uint32_t> old;
      if (o < olds.size()) {
        old = olds[o];
      } else {
        for (uint32_t v = 1 + static_cast<uint32_t>(random() % 60); v < 90; v += 1 + random() % 4)
          old.push_back(v);
      }
      for (uint32_t v : old) {
        single.AddListItem_E(one.ts(), list, v);
        batched.AddListItem_E(batch.ts(), list, v);
      }
      for (uint32_t v : values) single.AddListItem_E(one.ts(), list, v);
      batched.AddListItems_E(batch.ts(), list, prepared);
      // A repeat of the last value adds nothing in both.
      single.AddListItem_E(one.ts(), list, values.back());
      batched.AddListItem_E(batch.ts(), list, values.back());
      ASSERT_FALSE(one.ts().errorFlag);
      ASSERT_FALSE(batch.ts().errorFlag);
      const std::string where = "batch " + std::to_string(b) + " list " + std::to_string(o);
      ASSERT_EQ(EntriesOf(single, list), EntriesOf(batched, list)) << where;
      ASSERT_EQ(single.Capacity(list), batched.Capacity(list)) << where;
      ASSERT_EQ(single.MemoryUsed(), batched.MemoryUsed()) << where;
      ASSERT_EQ(single.InsertionCount(), batched.InsertionCount()) << where;
    }
    EXPECT_EQ(one.ts().integerListInsertions, batch.ts().integerListInsertions);
  }
}

// One batch object prepares the numbers of every sum in turn: whatever it
// held before, longer or shorter, in order or not, it describes the new
// numbers as a fresh one does.
TEST(IntegerLists, ReusedBatchDescribesEachNewBatch) {
  std::mt19937 random(17);
  std::vector<std::vector<uint32_t>> batches = {
      {}, {5}, {1, 2}, {1, 3}, {4, 3}, {2147483646u, 2147483647u}, {0, 4}, {3, 3},
  };
  for (size_t length : {40, 3, 200, 1, 64, 2, 120}) {
    std::set<uint32_t> picked;
    while (picked.size() < length) picked.insert(1 + static_cast<uint32_t>(random() % 300));
    batches.emplace_back(picked.begin(), picked.end());
    std::vector<uint32_t> shuffled(picked.begin(), picked.end());
    std::reverse(shuffled.begin(), shuffled.end());
    if (length > 1) batches.push_back(shuffled);
  }
  IntegerBatch reused;
  for (const std::vector<uint32_t>& values : batches) {
    IntegerBatch fresh;
    fresh.Prepare(values.data(), values.size());
    reused.Prepare(values.data(), values.size());
    const std::string where = std::to_string(values.size()) + " numbers";
    EXPECT_EQ(fresh.Ascending(), reused.Ascending()) << where;
    EXPECT_EQ(fresh.Count(), reused.Count()) << where;
    if (!fresh.Ascending()) continue;
    EXPECT_EQ(fresh.Entries(), reused.Entries()) << where;
    EXPECT_EQ(fresh.ElementOf(), reused.ElementOf()) << where;
    EXPECT_EQ(fresh.ElementStarts(), reused.ElementStarts()) << where;
    // The list form holds exactly the numbers, each element once.
    TestContext context;
    IntegerLists lists(context.ts(), true);
    lists.AddListItems_E(context.ts(), 1, reused);
    ASSERT_FALSE(context.ts().errorFlag) << where;
    EXPECT_EQ(std::vector<long>(values.begin(), values.end()), ValuesOf(lists, 1)) << where;
    EXPECT_EQ(reused.Entries().size(), reused.ElementStarts().back()) << where;
  }
}

// The values a batch holds already are found wherever they lie from the one
// before: the next entry, a few entries on, past the first eight, close to
// the end of the list, inside a run that starts among the next entries and
// ends past them. Each batch then adds new values in the middle and at the
// end, and must leave what single additions leave.
TEST(IntegerLists, HeldValuesAtAnyDistanceMatchAddingOneByOne) {
  // Singles 2, 4, ..., 40, the run 50-60, singles 62, 64, ..., 80.
  std::vector<uint32_t> old;
  for (uint32_t v = 2; v <= 40; v += 2) old.push_back(v);
  for (uint32_t v = 50; v <= 60; v++) old.push_back(v);
  for (uint32_t v = 62; v <= 80; v += 2) old.push_back(v);
  for (uint32_t gap = 1; gap <= 12; gap++) {
    for (uint32_t from : {2u, 30u, 54u, 70u}) {
      std::set<uint32_t> picked;
      for (uint32_t v = from; v <= 80; v += 2 * gap) picked.insert(v);
      picked.insert(45);
      picked.insert(81 + gap);
      const std::vector<uint32_t> values(picked.begin(), picked.end());
      IntegerBatch prepared;
      prepared.Prepare(values.data(), values.size());
      TestContext one, raw, batch;
      IntegerLists single(one.ts(), true), unprepared(raw.ts(), true), batched(batch.ts(), true);
      for (uint32_t v : old) {
        single.AddListItem_E(one.ts(), 4, v);
        unprepared.AddListItem_E(raw.ts(), 4, v);
        batched.AddListItem_E(batch.ts(), 4, v);
      }
      for (uint32_t v : values) single.AddListItem_E(one.ts(), 4, v);
      unprepared.AddListItems_E(raw.ts(), 4, values.data(), values.size());
      batched.AddListItems_E(batch.ts(), 4, prepared);
      ASSERT_FALSE(one.ts().errorFlag || raw.ts().errorFlag || batch.ts().errorFlag);
      const std::string where = "gap " + std::to_string(gap) + " from " + std::to_string(from);
      for (const IntegerLists* lists : {&unprepared, &batched}) {
        EXPECT_EQ(EntriesOf(single, 4), EntriesOf(*lists, 4)) << where;
        EXPECT_EQ(single.Capacity(4), lists->Capacity(4)) << where;
        EXPECT_EQ(single.MemoryUsed(), lists->MemoryUsed()) << where;
        EXPECT_EQ(single.InsertionCount(), lists->InsertionCount()) << where;
      }
    }
  }
}

// Batches whose leading values a run of the list holds, stretches of 1 to 9
// of them, then nothing more, a value that lengthens the run or the single
// after it, one apart from both, or one the single holds: the merge starts
// at the element the first value it lacks touches. Each leaves what single
// additions leave, and the union of the values.
TEST(IntegerLists, HeldStretchesOfAnyLengthMatchAddingOneByOne) {
  std::vector<uint32_t> old;
  for (uint32_t v = 100; v <= 200; v++) old.push_back(v);
  old.push_back(210);
  for (uint32_t held = 1; held <= 9; held++) {
    for (uint32_t from : {100u, 150u, 200u - held + 1}) {
      for (uint32_t after : {0u, 201u, 202u, 205u, 210u, 211u}) {
        std::vector<uint32_t> values;
        for (uint32_t v = from; v < from + held; v++) values.push_back(v);
        if (after != 0) values.push_back(after);
        IntegerBatch prepared;
        prepared.Prepare(values.data(), values.size());
        TestContext one, raw, batch;
        IntegerLists single(one.ts(), true), unprepared(raw.ts(), true), batched(batch.ts(), true);
        for (uint32_t v : old) {
          single.AddListItem_E(one.ts(), 2, v);
          unprepared.AddListItem_E(raw.ts(), 2, v);
          batched.AddListItem_E(batch.ts(), 2, v);
        }
        for (uint32_t v : values) single.AddListItem_E(one.ts(), 2, v);
        unprepared.AddListItems_E(raw.ts(), 2, values.data(), values.size());
        batched.AddListItems_E(batch.ts(), 2, prepared);
        ASSERT_FALSE(one.ts().errorFlag || raw.ts().errorFlag || batch.ts().errorFlag);
        std::vector<long> united;
        std::set_union(old.begin(), old.end(), values.begin(), values.end(),
                       std::back_inserter(united));
        const std::string where = "held " + std::to_string(held) + " from " +
                                  std::to_string(from) + " then " + std::to_string(after);
        for (const IntegerLists* lists : {&unprepared, &batched}) {
          EXPECT_EQ(united, ValuesOf(*lists, 2)) << where;
          EXPECT_EQ(EntriesOf(single, 2), EntriesOf(*lists, 2)) << where;
          EXPECT_EQ(single.Capacity(2), lists->Capacity(2)) << where;
          EXPECT_EQ(single.InsertionCount(), lists->InsertionCount()) << where;
        }
      }
    }
  }
}

// Concatenating reserves room for the whole other list and then adds its
// values one by one: the entries and insertion counts are those of single
// additions, the capacity the larger of their room and the reserve. Lists
// start from what single additions, a file read (capacity equal to length)
// and a rebuild from flags (last value its greatest) leave.
TEST(IntegerLists, ConcatenationMatchesSingleAdditionsWithRoomReserved) {
  std::mt19937 random(77);
  auto grownTo = [](uint64_t capacity, bool none, uint64_t need) {
    while (none || capacity < need) {
      capacity = 2 * capacity + 10;
      none = false;
    }
    return capacity;
  };
  for (int round = 0; round < 300; round++) {
    TestContext one, joined;
    IntegerLists single(one.ts(), true), target(joined.ts(), true);
    IntegerLists source(joined.ts(), false);
    long range = round % 2 == 0 ? 40 : 300;
    // Every fourth round starts from an empty list.
    int history = round % 4 == 3 ? 0 : static_cast<int>(random() % 30);
    std::vector<long> before;
    for (int i = 0; i < history; i++) before.push_back(1 + static_cast<long>(random() % range));
    if (round % 5 == 1) {
      bool flags[302] = {false};
      for (long v : before) flags[v] = true;
      single.BoolArrayToList_E(one.ts(), 3, flags, 300);
      target.BoolArrayToList_E(joined.ts(), 3, flags, 300);
    } else {
      for (long v : before) {
        single.AddListItem_E(one.ts(), 3, v);
        target.AddListItem_E(joined.ts(), 3, v);
      }
    }
    // Runs and singles, sometimes starting with the list's last value.
    std::set<long> picked;
    size_t wanted = random() % 12;
    if (!before.empty() && round % 4 == 0) picked.insert(before.back());
    // Every sixth round the values lie above the list's greatest, from the
    // value that touches it on: most of them are appended as they stand.
    const long floor = round % 6 == 2 && !before.empty()
                           ? *std::max_element(before.begin(), before.end()) +
                                 static_cast<long>(random() % 3)
                           : 0;
    while (picked.size() < wanted) {
      long first = 1 + floor + static_cast<long>(random() % range);
      for (long v = first; v < first + 1 + static_cast<long>(random() % 4); v++) picked.insert(v);
    }
    for (long v : picked) source.AddListItem_E(joined.ts(), 5, v);
    uint64_t capacityBefore = target.Capacity(3);
    bool none = target.Entries(3) == nullptr;
    int64_t memoryBefore = target.MemoryUsed();
    uint64_t reserve = target.Length(3) + source.Length(5) + 2;
    int64_t singleInsertionsBefore = single.InsertionCount();
    int64_t joinedInsertionsBefore = target.InsertionCount();
    for (long v : picked) single.AddListItem_E(one.ts(), 3, v);
    target.ConcatenateList_E(joined.ts(), 3, &source, 5);
    ASSERT_FALSE(one.ts().errorFlag);
    ASSERT_FALSE(joined.ts().errorFlag);
    ASSERT_EQ(EntriesOf(single, 3), EntriesOf(target, 3)) << "round " << round;
    ASSERT_EQ(single.InsertionCount() - singleInsertionsBefore,
              target.InsertionCount() - joinedInsertionsBefore)
        << "round " << round;
    uint64_t expected = std::max<uint64_t>(single.Capacity(3),
                                           grownTo(capacityBefore, none, reserve));
    ASSERT_EQ(expected, target.Capacity(3)) << "round " << round;
    ASSERT_EQ(memoryBefore + 4 * static_cast<int64_t>(expected - capacityBefore),
              target.MemoryUsed())
        << "round " << round;
  }
  // A list concatenated with itself keeps its values.
  TestContext context;
  IntegerLists lists(context.ts(), false);
  for (long v : {4, 5, 6, 9}) lists.AddListItem_E(context.ts(), 2, v);
  lists.ConcatenateList_E(context.ts(), 2, &lists, 2);
  EXPECT_EQ(std::vector<int32_t>({-4, 6, 9}), EntriesOf(lists, 2));
}

// A batch that goes on past the list's greatest value (a flush's returning
// visitors, then its new ones): the values above the list are written on the
// end after the ones below it are merged. The part below holds none, a few or
// many values, held or not; a run may reach from below into the part above;
// the part above is long or short, of runs and gaps, so that the eight-value
// steps stop at any place. A part above out of order still leaves what
// single additions leave.
TEST(IntegerLists, BatchesGoingOnPastTheListMatchAddingOneByOne) {
  // The old list: singles 10, 20, ..., 200, and the run 300-305.
  std::vector<uint32_t> old;
  for (uint32_t v = 10; v <= 200; v += 10) old.push_back(v);
  for (uint32_t v = 300; v <= 305; v++) old.push_back(v);
  struct Case {
    const char* label;
    std::vector<uint32_t> below;  // values up to 306
    uint32_t above;               // values from 307 on
    unsigned follow;              // the chance in eight that one follows the last
    bool swapped;                 // two values above swapped
  };
  const std::vector<Case> cases = {
      {"above only, gap", {}, 40, 3, false},
      {"above only, touching the end", {306}, 40, 8, false},
      {"one held below", {20}, 16, 4, false},
      {"a few below, three above", {5, 20, 21, 150, 303}, 3, 4, false},
      {"a few below, four above", {5, 20, 21, 150, 303}, 4, 0, false},
      {"a few below, some above", {5, 20, 21, 150, 303}, 15, 4, false},
      {"many below, all singles above", {1, 2, 3, 11, 19, 21, 45, 46, 47, 99, 301}, 17, 0, false},
      {"many below, one run above", {1, 2, 3, 11, 19, 21, 45, 46, 47, 99, 301}, 64, 8, false},
      {"a run from below into above", {198, 199, 302, 303, 304, 305, 306}, 23, 6, false},
      {"a run from below, long above", {190, 195, 306}, 25, 5, false},
      {"above out of order", {5, 6}, 30, 3, true},
  };
  std::mt19937 random(41);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (int round = 0; round < 8; round++) {
      TestContext one, batch;
      IntegerLists single(one.ts(), true), batched(batch.ts(), true);
      for (uint32_t v : old) {
        single.AddListItem_E(one.ts(), 4, v);
        batched.AddListItem_E(batch.ts(), 4, v);
      }
      std::vector<uint32_t> values = c.below;
      // A run from below goes on into the values above.
      uint32_t v = !values.empty() && values.back() == 306 ? 307 : 308 + round;
      for (uint32_t i = 0; i < c.above; i++) {
        values.push_back(v);
        v += random() % 8 < c.follow ? 1 : 2 + static_cast<uint32_t>(random() % 5);
      }
      if (c.swapped) std::swap(values[values.size() - 3], values[values.size() - 9]);
      for (uint32_t value : values) single.AddListItem_E(one.ts(), 4, value);
      batched.AddListItems_E(batch.ts(), 4, values.data(), values.size());
      ASSERT_FALSE(one.ts().errorFlag);
      ASSERT_FALSE(batch.ts().errorFlag);
      ASSERT_EQ(EntriesOf(single, 4), EntriesOf(batched, 4)) << "round " << round;
      ASSERT_EQ(single.Capacity(4), batched.Capacity(4)) << "round " << round;
      ASSERT_EQ(single.MemoryUsed(), batched.MemoryUsed()) << "round " << round;
      ASSERT_EQ(single.InsertionCount(), batched.InsertionCount()) << "round " << round;
      ASSERT_EQ(one.ts().integerListInsertions, batch.ts().integerListInsertions);
      // The last value is the batch's last: a repeat of it adds nothing.
      single.AddListItem_E(one.ts(), 4, values.back());
      batched.AddListItem_E(batch.ts(), 4, values.back());
      ASSERT_EQ(single.InsertionCount(), batched.InsertionCount()) << "round " << round;
    }
  }
  // A value beyond the largest among the values appended is refused.
  TestContext context;
  IntegerLists lists(context.ts(), true);
  std::vector<uint32_t> wrong;
  for (uint32_t v = 1; v <= 30; v++) wrong.push_back(2 * v);
  wrong[20] = 2147483648u;
  lists.AddListItems_E(context.ts(), 2, wrong.data(), wrong.size());
  EXPECT_TRUE(context.ts().errorFlag);
}

// A flush adds one set of visitors to the lists of several keys in a row (a
// day, its month and its year), and then other sets, some in the very memory
// of the ones before. Each list must take the values its batch holds at the
// time it is added, as single additions would.
TEST(IntegerLists, OneBatchAddedToListAfterListMatchesAddingOneByOne) {
  std::vector<uint32_t> spread, shifted, runs, shortSet, unordered;
  for (uint32_t v = 1; v <= 40; v++) spread.push_back(3 * v + v % 2);
  // As many values as spread, others.
  for (uint32_t v : spread) shifted.push_back(v + 1000);
  for (uint32_t v = 100; v < 160; v++) {
    if (v % 7 != 0) runs.push_back(v);
  }
  for (uint32_t v = 1; v <= 12; v++) shortSet.push_back(5 * v);
  unordered = spread;
  std::swap(unordered[10], unordered[30]);
  // The memory every batch is added from: refilled before each add.
  std::vector<uint32_t> memory(64);
  struct Add {
    const std::vector<uint32_t>* values;
    unsigned long list;
  };
  struct Case {
    const char* label;
    std::vector<uint32_t> old;  // the values of list 1 before the adds
    std::vector<Add> adds;
  };
  const std::vector<Case> cases = {
      {"one set to fresh lists", {}, {{&spread, 2}, {&spread, 3}, {&spread, 4}}},
      {"other sets in the same memory",
       {},
       {{&spread, 2}, {&shifted, 3}, {&spread, 4}, {&runs, 5}, {&runs, 6}}},
      {"a short set between", {}, {{&runs, 2}, {&shortSet, 3}, {&runs, 4}}},
      {"a set out of order, twice", {}, {{&unordered, 2}, {&unordered, 3}, {&spread, 4}}},
      {"a list holding values below and above",
       {2, 50, 300},
       {{&spread, 2}, {&spread, 1}, {&spread, 3}, {&runs, 1}, {&runs, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestContext one, batch;
    IntegerLists single(one.ts(), true), batched(batch.ts(), true);
    for (uint32_t v : c.old) {
      single.AddListItem_E(one.ts(), 1, v);
      batched.AddListItem_E(batch.ts(), 1, v);
    }
    for (const Add& add : c.adds) {
      std::fill(memory.begin(), memory.end(), 0);
      std::copy(add.values->begin(), add.values->end(), memory.begin());
      for (uint32_t v : *add.values) single.AddListItem_E(one.ts(), add.list, v);
      batched.AddListItems_E(batch.ts(), add.list, memory.data(), add.values->size());
      ASSERT_FALSE(one.ts().errorFlag);
      ASSERT_FALSE(batch.ts().errorFlag);
    }
    for (unsigned long list = 1; list <= 6; list++) {
      EXPECT_EQ(EntriesOf(single, list), EntriesOf(batched, list)) << "list " << list;
      EXPECT_EQ(single.Capacity(list), batched.Capacity(list)) << "list " << list;
    }
    EXPECT_EQ(single.MemoryUsed(), batched.MemoryUsed());
    EXPECT_EQ(single.InsertionCount(), batched.InsertionCount());
  }
}

TEST(IntegerLists, BatchValuesOutOfOrderOrOutOfRange) {
  TestContext context;
  IntegerLists lists(context.ts(), false);
  // Not ascending: still a set union.
  uint32_t mixed[] = {30, 10, 11, 40, 12, 9};
  lists.AddListItems_E(context.ts(), 3, mixed, 6);
  EXPECT_EQ(std::vector<int32_t>({-9, 12, 30, 40}), EntriesOf(lists, 3));
  uint32_t largest[] = {41, 2147483647u};
  lists.AddListItems_E(context.ts(), 3, largest, 2);
  ASSERT_FALSE(context.ts().errorFlag);
  EXPECT_EQ(std::vector<int32_t>({-9, 12, 30, -40, 41, 2147483647}), EntriesOf(lists, 3));
  // Zero or a value beyond the largest is refused, wherever it stands.
  for (std::vector<uint32_t> wrong : {std::vector<uint32_t>{5, 0},
                                      {0, 5},
                                      {5, 2147483648u},
                                      {2147483648u, 2147483649u},
                                      {2147483648u, 5},
                                      {1, 2, 3, 4, 5, 4294967295u, 7, 8, 9, 10}}) {
    lists.AddListItems_E(context.ts(), 3, wrong.data(), wrong.size());
    EXPECT_TRUE(context.ts().errorFlag);
    context.TakeError();
  }
}

TEST(IntegerLists, FlagArrays) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  IntegerLists lists(ts, false);
  bool flags[12] = {false};
  for (int v : {2, 3, 4, 7}) flags[v] = true;
  lists.AddListItem_E(ts, 3, 9);  // replaced below; its last value must not linger
  lists.BoolArrayToList_E(ts, 3, flags, 10);
  EXPECT_EQ(std::vector<int32_t>({-2, 4, 7}), EntriesOf(lists, 3));
  lists.AddListItem_E(ts, 3, 9);
  EXPECT_EQ(std::vector<int32_t>({-2, 4, 7, 9}), EntriesOf(lists, 3));

  // Recursive: 1 -> 2 -> {5, 6}, and 8 without subitems.
  IntegerLists tree(ts, false);
  tree.AddListItem_E(ts, 1, 2);
  tree.AddListItem_E(ts, 1, 8);
  tree.AddListItem_E(ts, 2, 5);
  tree.AddListItem_E(ts, 2, 6);
  bool out[52] = {false};
  std::fill(out, out + 12, true);  // flags 0 to count + 1 get cleared
  tree.ListToBoolArray_E(ts, 1, out, 10, true, true);
  ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  for (int v = 0; v < 52; v++) EXPECT_EQ(v == 5 || v == 6 || v == 8, out[v]) << v;
  tree.ListToBoolArray_E(ts, 1, out, 10, false, true);
  for (int v = 0; v < 52; v++) EXPECT_EQ(v == 2 || v == 8, out[v]) << v;

  tree.ListToBoolArray_E(ts, 1, nullptr, 10, false, true);
  EXPECT_STREQ("{ERROR_INTERNAL_MISC}", ErrorStreamText(ts));
  context.TakeError();

  // A value beyond the flag array, and a cycle, are damage, not a crash.
  tree.AddListItem_E(ts, 1, 40);
  tree.ListToBoolArray_E(ts, 1, out, 10, false, true);
  EXPECT_STREQ("{ERROR_LIST_DAMAGED}", ErrorStreamText(ts));
  context.TakeError();
  tree.AddListItem_E(ts, 6, 1);
  tree.ListToBoolArray_E(ts, 2, out, 50, true, true);
  EXPECT_STREQ("{ERROR_LIST_DAMAGED}", ErrorStreamText(ts));
  EXPECT_EQ("the hierarchy has a cycle", Param(context, "PARAM2"));
  context.TakeError();
}

class IntegerListFile : public ::testing::Test {
 protected:
  // Writes the object to a file and returns the bytes written.
  std::string Write(IntegerLists& lists) {
    std::string path = dir_.Join("lists");
    FILE* file = fopen(path.c_str(), "wb");
    lists.WriteToFile_E(context_.ts(), file, "lists");
    fclose(file);
    return ReadTestFile(path);
  }
  // Reads bytes into lists; true when no error was raised.
  bool Read(const std::string& bytes, IntegerLists& lists) {
    std::string path = dir_.Join("image");
    WriteTestFile(path, bytes);
    FILE* file = fopen(path.c_str(), "rb");
    lists.ReadFromFile_E(context_.ts(), file, sstring(path));
    fclose(file);
    return !context_.ts().errorFlag;
  }

  TestContext context_;
  ScopedTempDir dir_;
};

TEST_F(IntegerListFile, ImageIsByteExactAndReadsBack) {
  ThreadStruct& ts = context_.ts();
  IntegerLists empty(ts, false);
  std::string emptyImage = Write(empty);
  ASSERT_EQ(805u, emptyImage.size());
  EXPECT_EQ(MakeImage(100, {}, {}, {}), emptyImage);

  IntegerLists lists(ts, false);
  for (long v = 1; v <= 12; v++) lists.AddListItem_E(ts, 3, v);
  lists.AddListItem_E(ts, 5, 7);
  lists.AddListItem_E(ts, 5, 9);
  std::string image = Write(lists);
  std::vector<uint32_t> lengths = {0, 0, 0, 2, 0, 2};
  EXPECT_EQ(MakeImage(100, lengths, lengths, {-1, 12, 7, 9}), image);

  IntegerLists back(ts, false);
  back.AddListItem_E(ts, 60, 1);  // replaced by the read
  ASSERT_TRUE(Read(image, back)) << context_.TakeError();
  EXPECT_EQ(100u, back.SlotCount());
  EXPECT_EQ(5u, back.HighestListRead());
  EXPECT_EQ(std::vector<int32_t>({-1, 12}), EntriesOf(back, 3));
  EXPECT_EQ(std::vector<int32_t>({7, 9}), EntriesOf(back, 5));
  EXPECT_TRUE(back.ListEmpty(ts, 60));
  EXPECT_EQ(2u, back.Capacity(3));  // capacity is the length read
  back.AddListItem_E(ts, 5, 20);    // a full list grows
  EXPECT_EQ(std::vector<int32_t>({7, 9, 20}), EntriesOf(back, 5));
  back.AddListItem_E(ts, 3, 13);
  EXPECT_EQ(std::vector<int32_t>({-1, 13}), EntriesOf(back, 3));
}

// Lists read from a file count their bytes as lists allocated one by one
// would: growing, clearing and reading again move the figure by exactly the
// capacities involved, and an emptied object holds nothing.
TEST_F(IntegerListFile, ReadListsCountTheirMemory) {
  ThreadStruct& ts = context_.ts();
  std::string image = MakeImage(4, {0, 3, 0, 1}, {0, 3, 0, 1}, {-1, 5, 9, 7});
  IntegerLists lists(ts, true);
  ASSERT_TRUE(Read(image, lists)) << context_.TakeError();
  const int64_t slots = 4 * (8 + 4 + 4 + 4);
  EXPECT_EQ(slots + 4 * 4, lists.MemoryUsed());
  lists.AddListItem_E(ts, 3, 20);  // grows out of the block read: 2 * 1 + 10 entries
  EXPECT_EQ(slots + 4 * 3 + 4 * 12, lists.MemoryUsed());
  EXPECT_EQ(std::vector<long>({7, 20}), ValuesOf(lists, 3));
  lists.Clear(ts, 1);
  EXPECT_EQ(slots + 4 * 12, lists.MemoryUsed());
  lists.AddListItem_E(ts, 1, 2);
  EXPECT_EQ(std::vector<long>{2}, ValuesOf(lists, 1));
  ASSERT_TRUE(Read(image, lists)) << context_.TakeError();
  EXPECT_EQ(slots + 4 * 4, lists.MemoryUsed());
  EXPECT_EQ(std::vector<long>({1, 2, 3, 4, 5, 9}), ValuesOf(lists, 1));
}

TEST_F(IntegerListFile, ListsBetweenOtherData) {
  ThreadStruct& ts = context_.ts();
  IntegerLists lists(ts, false);
  lists.AddListItem_E(ts, 2, 42);
  std::string image = "HEAD" + Write(lists) + "TAIL";
  std::string path = dir_.Join("mixed");
  WriteTestFile(path, image);
  FILE* file = fopen(path.c_str(), "rb");
  fseek(file, 4, SEEK_SET);
  IntegerLists back(ts, false);
  back.ReadFromFile_E(ts, file, "mixed");
  ASSERT_FALSE(ts.errorFlag) << context_.TakeError();
  char tail[5] = {0};
  EXPECT_EQ(4u, fread(tail, 1, 4, file));
  EXPECT_STREQ("TAIL", tail);
  fclose(file);
  EXPECT_EQ(std::vector<long>{42}, ValuesOf(back, 2));
}

TEST_F(IntegerListFile, DamagedImagesAreRefused) {
  std::string goodImage = MakeImage(3, {0, 2, 1}, {0, 2, 1}, {-1, 12, 7});
  struct Case {
    const char* what;
    std::string bytes;
    std::string reference;  // the raw error text
    std::string param2;     // "" when not checked
  };
  const Case kCases[] = {
      {"empty file", "", "Failed to read list from file; unexpected end of file", ""},
      {"version 4", std::string("\x04", 1) + goodImage.substr(1), "{ERROR_DATABASE_VERSION}", "5"},
      {"ends inside N", std::string("\x05\x03\x00", 3), "{ERROR_DATABASE_READ_SHORT}", "4"},
      {"ends inside the lengths", goodImage.substr(0, 5 + 6), "{ERROR_DATABASE_READ_SHORT}", "12"},
      {"ends inside the capacities", goodImage.substr(0, 5 + 14), "{ERROR_DATABASE_READ_SHORT}",
       "12"},
      {"huge N", MakeImage(0, {}, {}, {}).substr(0, 1) + std::string("\xff\xff\xff\xff", 4),
       "{ERROR_DATABASE_READ_SHORT}", "17179869180"},
      {"ends inside the entries", goodImage.substr(0, goodImage.size() - 2),
       "{ERROR_DATABASE_READ_SHORT}", "4"},
      {"ends inside a later list's entries",
       MakeImage(3, {2, 0, 3}, {2, 0, 3}, {-2, 4, 7, 9, 11}).substr(0, 5 + 24 + 4 * 3 + 2),
       "{ERROR_DATABASE_READ_SHORT}", "12"},
      {"huge length", MakeImage(2, {0, 0x40000000}, {0, 0x40000000}, {1, 2}),
       "{ERROR_DATABASE_READ_SHORT}", "4294967296"},
      {"capacity below length", MakeImage(2, {0, 2}, {0, 1}, {3, 5}), "{ERROR_LIST_DAMAGED}", ""},
      {"run start without end", MakeImage(1, {1}, {1}, {-5}), "{ERROR_LIST_DAMAGED}", ""},
      {"descending", MakeImage(1, {2}, {2}, {5, 3}), "{ERROR_LIST_DAMAGED}", ""},
      {"touching singles", MakeImage(1, {2}, {2}, {3, 4}), "{ERROR_LIST_DAMAGED}", ""},
      {"empty run", MakeImage(1, {2}, {2}, {-4, 4}), "{ERROR_LIST_DAMAGED}", ""},
      {"zero entry", MakeImage(1, {1}, {1}, {0}), "{ERROR_LIST_DAMAGED}", ""},
      {"two run starts", MakeImage(1, {3}, {3}, {-3, -5, 9}), "{ERROR_LIST_DAMAGED}", ""},
      {"run touching the next single", MakeImage(1, {3}, {3}, {-3, 6, 7}), "{ERROR_LIST_DAMAGED}",
       ""},
      {"single touching the next run", MakeImage(1, {3}, {3}, {2, -3, 5}), "{ERROR_LIST_DAMAGED}",
       ""},
      {"ends with a run start", MakeImage(1, {2}, {2}, {5, -7}), "{ERROR_LIST_DAMAGED}", ""},
      {"run of one", MakeImage(1, {3}, {3}, {1, -3, 3}), "{ERROR_LIST_DAMAGED}", ""},
      {"run end touching the next run", MakeImage(1, {4}, {4}, {-2, 4, -5, 9}),
       "{ERROR_LIST_DAMAGED}", ""},
      {"damage in a later list", MakeImage(2, {2, 3}, {2, 3}, {-2, 4, 7, 9, 8}),
       "{ERROR_LIST_DAMAGED}", ""},
      {"most negative entry", MakeImage(1, {2}, {2}, {INT32_MIN, 5}), "{ERROR_LIST_DAMAGED}", ""},
      {"largest value after the most negative", MakeImage(1, {3}, {3}, {1, INT32_MIN, INT32_MAX}),
       "{ERROR_LIST_DAMAGED}", ""},
  };
  for (const Case& c : kCases) {
    IntegerLists lists(context_.ts(), true);
    lists.AddListItem_E(context_.ts(), 1, 3);
    EXPECT_FALSE(Read(c.bytes, lists)) << c.what;
    EXPECT_EQ(c.reference, ErrorStreamText(context_.ts())) << c.what;
    if (!c.param2.empty()) {
      EXPECT_EQ(c.param2, Param(context_, "PARAM2")) << c.what;
    }
    context_.TakeError();
    // Emptied, and usable again.
    EXPECT_TRUE(lists.ListEmpty(context_.ts(), 1)) << c.what;
    EXPECT_EQ(0, lists.MemoryUsed()) << c.what;
    lists.AddListItem_E(context_.ts(), 1, 4);
    EXPECT_EQ(std::vector<long>{4}, ValuesOf(lists, 1)) << c.what;
    EXPECT_TRUE(Read(goodImage, lists)) << c.what << ": " << context_.TakeError();
  }
}

// Elements as close as the canonical form lets them be are read as they are:
// a run of two, a run's end two below the next element, a single two below a
// run's start, the smallest and the largest values.
TEST_F(IntegerListFile, TightestCanonicalListsAreAccepted) {
  const std::vector<std::vector<int32_t>> kLists = {
      {1},
      {INT32_MAX},
      {-1, 2},
      {-1, 2, 4, -6, 7, 9},
      {1, -3, 4, -6, 8},
      {-2147483646, INT32_MAX},
      {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33},
  };
  for (const std::vector<int32_t>& entries : kLists) {
    const uint32_t length = static_cast<uint32_t>(entries.size());
    IntegerLists lists(context_.ts(), false);
    ASSERT_TRUE(Read(MakeImage(2, {0, length}, {0, length}, entries), lists))
        << entries.front() << ": " << context_.TakeError();
    EXPECT_EQ(entries, EntriesOf(lists, 1));
  }
}

namespace {

// The canonical form checked element by element, as its definition reads:
// each element a single above zero or a run -f, l with l > f, each one at
// least two above the end of the one before.
bool CanonicalByElements(const std::vector<int32_t>& e) {
  int64_t before = INT64_MIN;
  for (size_t i = 0; i < e.size();) {
    int64_t first = e[i], last = e[i];
    if (e[i] == 0 || e[i] == INT32_MIN) return false;
    if (e[i] < 0) {
      if (i + 1 == e.size() || e[i + 1] <= 0 || e[i + 1] <= -int64_t{e[i]}) return false;
      first = -int64_t{e[i]};
      last = e[i + 1];
      i += 2;
    } else {
      i += 1;
    }
    if (before != INT64_MIN && first < before + 2) return false;
    before = last;
  }
  return true;
}

}  // namespace

// Lists of every length up to 40 entries (the check goes over several
// entries a step, with a last step that ends with the last pair), with one
// entry damaged at every place in six ways: each is refused exactly when the
// element by element definition refuses it. The list follows one that ends
// above its first value, which must not count as a pair.
TEST_F(IntegerListFile, DamageAtEveryPlaceOfListsOfEveryLength) {
  std::mt19937 random(11);
  for (size_t length = 1; length <= 40; length++) {
    std::vector<int32_t> entries;
    int32_t value = 1 + static_cast<int32_t>(random() % 3);
    while (entries.size() < length) {
      if (entries.size() + 2 <= length && random() % 2 == 0) {
        const int32_t last = value + 1 + static_cast<int32_t>(random() % 4);
        entries.push_back(-value);
        entries.push_back(last);
        value = last + 2 + static_cast<int32_t>(random() % 3);
      } else {
        entries.push_back(value);
        value += 2 + static_cast<int32_t>(random() % 3);
      }
    }
    ASSERT_TRUE(CanonicalByElements(entries)) << length;
    const std::vector<int32_t> before = {-1000, 2000};
    auto readsBack = [&](const std::vector<int32_t>& list) {
      std::vector<int32_t> all = before;
      all.insert(all.end(), list.begin(), list.end());
      const uint32_t n = static_cast<uint32_t>(list.size());
      IntegerLists lists(context_.ts(), true);
      const bool read = Read(MakeImage(3, {0, 2, n}, {0, 2, n}, all), lists);
      if (read) {
        EXPECT_EQ(list, EntriesOf(lists, 2));
      } else {
        EXPECT_STREQ("{ERROR_LIST_DAMAGED}", ErrorStreamText(context_.ts()));
        EXPECT_EQ("list 2 is not in sorted run form", Param(context_, "PARAM2"));
        context_.TakeError();
        EXPECT_EQ(0, lists.MemoryUsed());
      }
      return read;
    };
    EXPECT_TRUE(readsBack(entries)) << length;
    for (size_t place = 0; place < length; place++) {
      const int32_t kept = entries[place];
      const int32_t kDamage[] = {0, -kept, kept + 1, kept - 1, INT32_MIN, INT32_MAX};
      for (int32_t damage : kDamage) {
        std::vector<int32_t> damaged = entries;
        damaged[place] = damage;
        EXPECT_EQ(CanonicalByElements(damaged), readsBack(damaged))
            << "length " << length << ", entry " << place << " set to " << damage;
      }
    }
  }
}

// Slot counts past the parts the lengths are read in (16,384 a part): lists
// on either side of a part's edge read back with their memory counted, the
// first list whose capacity is short is the one refused wherever it lies,
// and a stream that cannot be measured (a pipe) and ends inside a later
// part of the lengths leaves the object empty and usable.
TEST_F(IntegerListFile, SlotCountsPastOnePartOfLengths) {
  ThreadStruct& ts = context_.ts();
  const std::vector<unsigned long> kLists = {1, 16383, 16384, 16385, 32768, 40000};
  IntegerLists lists(ts, true);
  for (unsigned long list : kLists) {
    lists.AddListItem_E(ts, list, static_cast<long>(list));
    lists.AddListItem_E(ts, list, static_cast<long>(list) + 1);
  }
  ASSERT_FALSE(ts.errorFlag) << context_.TakeError();
  const uint32_t n = static_cast<uint32_t>(lists.SlotCount());
  ASSERT_GT(n, 40000u);
  const std::string image = Write(lists);

  std::vector<uint32_t> lengths(n, 0);
  std::vector<int32_t> entries;
  for (unsigned long list : kLists) {
    lengths[list] = 2;
    entries.push_back(-static_cast<int32_t>(list));
    entries.push_back(static_cast<int32_t>(list) + 1);
  }
  EXPECT_EQ(MakeImage(n, lengths, lengths, entries), image);

  IntegerLists back(ts, true);
  ASSERT_TRUE(Read(image, back)) << context_.TakeError();
  EXPECT_EQ(n, back.SlotCount());
  EXPECT_EQ(40000u, back.HighestListRead());
  EXPECT_EQ(static_cast<int64_t>(n) * (8 + 4 + 4 + 4) + 4 * static_cast<int64_t>(entries.size()),
            back.MemoryUsed());
  for (unsigned long list : kLists) {
    EXPECT_EQ(std::vector<long>({static_cast<long>(list), static_cast<long>(list) + 1}),
              ValuesOf(back, list))
        << list;
    EXPECT_EQ(2u, back.Capacity(list)) << list;
  }
  EXPECT_TRUE(back.ListEmpty(ts, 16386));
  back.AddListItem_E(ts, 16384, 7);  // a list read grows out of the block read
  EXPECT_EQ(std::vector<int32_t>({7, -16384, 16385}), EntriesOf(back, 16384));

  // Capacities below their lengths in two later parts: the first is named.
  std::vector<uint32_t> capacities = lengths;
  capacities[32768] = 1;
  capacities[40000] = 0;
  IntegerLists damaged(ts, true);
  EXPECT_FALSE(Read(MakeImage(n, lengths, capacities, entries), damaged));
  EXPECT_STREQ("{ERROR_LIST_DAMAGED}", ErrorStreamText(ts));
  EXPECT_EQ("list 32768 is longer than its capacity", Param(context_, "PARAM2"));
  context_.TakeError();
  EXPECT_EQ(0, damaged.MemoryUsed());

  // Through a pipe: the whole image reads; one cut in the second part of the
  // lengths, or in the capacities, is refused.
  auto readPiped = [&](const std::string& bytes, IntegerLists& into) {
    std::string path = dir_.Join("piped");
    WriteTestFile(path, bytes);
    FILE* pipe = popen(("cat '" + path + "'").c_str(), "r");
    into.ReadFromFile_E(ts, pipe, "piped");
    pclose(pipe);
    return !ts.errorFlag;
  };
  IntegerLists piped(ts, true);
  ASSERT_TRUE(readPiped(image, piped)) << context_.TakeError();
  EXPECT_EQ(std::vector<long>({40000, 40001}), ValuesOf(piped, 40000));
  for (size_t cut : {size_t{5 + 4 * 20000}, size_t{5 + 4 * (size_t{n} + 20000)}}) {
    EXPECT_FALSE(readPiped(image.substr(0, cut), piped)) << cut;
    EXPECT_STREQ("{ERROR_DATABASE_READ_SHORT}", ErrorStreamText(ts)) << cut;
    context_.TakeError();
    EXPECT_EQ(0, piped.MemoryUsed()) << cut;
    EXPECT_TRUE(piped.ListEmpty(ts, 1)) << cut;
    piped.AddListItem_E(ts, 1, 3);
    EXPECT_EQ(std::vector<long>{3}, ValuesOf(piped, 1)) << cut;
  }
}

TEST_F(IntegerListFile, ShortWriteIsAnError) {
  FILE* full = fopen("/dev/full", "w");
  if (!full) GTEST_SKIP() << "no /dev/full";
  setvbuf(full, nullptr, _IONBF, 0);
  IntegerLists lists(context_.ts(), false);
  lists.WriteToFile_E(context_.ts(), full, "visitors");
  fclose(full);
  ASSERT_TRUE(context_.ts().errorFlag);
  EXPECT_STREQ("{ERROR_WRITE_SHORT}", ErrorStreamText(context_.ts()));
  EXPECT_EQ("visitors", Param(context_, "PARAM1"));
  EXPECT_EQ("1", Param(context_, "PARAM2"));
  context_.TakeError();
}

namespace {

// The hierarchy listing of print_subitems: a heading, then each list with
// values as "Sub<field>s of" its item and one line per value in ascending
// order; the visitor-id field lists every item instead.
TEST(IntegerLists, PrintAsSubitemsLayout) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  IntegerLists lists(ts, false);
  lists.AddListItem_E(ts, 1, 4);
  lists.AddListItem_E(ts, 1, 2);
  lists.AddListItem_E(ts, 1, 3);  // 2 to 4 are one run
  lists.AddListItem_E(ts, 2, 5);
  ASSERT_FALSE(ts.errorFlag);
  auto text = [](ThreadStruct&, unsigned long item) {
    const char* kItems[] = {"", "/", "/a/", "/b.html", "/c.html", "/a/d.html"};
    return sstring(kItems[item]);
  };
  struct Case {
    bool flat;
    const char* expected;
  };
  const Case kCases[] = {
      {false,
       "The subpages hierarchy:\n\n"
       "Subpages of \"/\" (1):\n"
       "  \"/a/\" (2)\n"
       "  \"/b.html\" (3)\n"
       "  \"/c.html\" (4)\n"
       "\n"
       "Subpages of \"/a/\" (2):\n"
       "  \"/a/d.html\" (5)\n"
       "\n"},
      {true,
       "The subpages hierarchy:\n\n"
       "  \"/\" (1)\n"
       "  \"/a/\" (2)\n"
       "  \"/b.html\" (3)\n"
       "  \"/c.html\" (4)\n"
       "  \"/a/d.html\" (5)\n"},
  };
  for (const Case& c : kCases) {
    std::ostringstream target;
    ts.outputStreamBuffer->SetTarget(target);
    lists.PrintAsSubitems_E(ts, "page", 5, c.flat, text);
    ASSERT_FALSE(ts.errorFlag);
    EXPECT_EQ(c.expected, target.str()) << c.flat;
  }
}

}  // namespace

// A slot room hint makes the slots' growths cheaper and nothing else: lists
// numbered one after another (as a merge numbers them), a jump far past the
// room, a read that replaces the slots and growth after it give the same
// slot counts, memory figures, empty slots and file image as without one.
TEST_F(IntegerListFile, SlotRoomHintChangesNoCountOrImage) {
  ThreadStruct& ts = context_.ts();
  for (bool countMemory : {false, true}) {
    for (unsigned long hint : {0ul, 150ul, 5000ul, 100000ul}) {
      const std::string where = "hint " + std::to_string(hint) +
                                (countMemory ? " counted" : " not counted");
      IntegerLists plain(ts, countMemory);
      IntegerLists hinted(ts, countMemory);
      hinted.SetSlotRoomHint(hint);
      auto same = [&](unsigned long list) {
        EXPECT_EQ(plain.SlotCount(), hinted.SlotCount()) << where << " at " << list;
        EXPECT_EQ(plain.MemoryUsed(), hinted.MemoryUsed()) << where << " at " << list;
        // The slots past the list, up to the last, are empty.
        for (unsigned long next : {list + 1, hinted.SlotCount() - 1}) {
          if (next <= list || next >= hinted.SlotCount()) continue;
          EXPECT_TRUE(hinted.ListEmpty(ts, next)) << where << " at " << next;
          EXPECT_EQ(0u, hinted.Capacity(next)) << where << " at " << next;
        }
      };
      for (unsigned long list = 1; list <= 3300; list++) {
        for (IntegerLists* lists : {&plain, &hinted}) {
          lists->AddListItem_E(ts, list, static_cast<long>(list % 7) + 1);
          lists->AddListItem_E(ts, list, static_cast<long>(list) + 20);
        }
        ASSERT_FALSE(ts.errorFlag) << where << ": " << context_.TakeError();
        if (list % 97 == 0 || list + 1 == plain.SlotCount()) same(list);
        if (list == 1700) hinted.SetSlotRoomHint(0);
      }
      for (IntegerLists* lists : {&plain, &hinted}) lists->AddListItem_E(ts, 20000, 4);
      same(20000);
      const std::string image = Write(plain);
      EXPECT_EQ(image, Write(hinted)) << where;
      EXPECT_EQ(std::vector<long>({static_cast<long>(1234 % 7) + 1, 1254}), ValuesOf(hinted, 1234))
          << where;

      // Read back, the slots are the file's; a hint then grows them as before.
      ASSERT_TRUE(Read(image, hinted)) << context_.TakeError();
      ASSERT_TRUE(Read(image, plain)) << context_.TakeError();
      hinted.SetSlotRoomHint(hint);
      const unsigned long read = plain.SlotCount();
      for (unsigned long list = read - 2; list <= read + 5; list++) {
        for (IntegerLists* lists : {&plain, &hinted}) lists->AddListItem_E(ts, list, 2);
        same(list);
      }
      EXPECT_EQ(Write(plain), Write(hinted)) << where;
    }
  }
}

// The image holds every list's entries whichever slots near the end of the
// slots hold lists (the last slots with nothing are passed over four at a
// time, and single ones below that).
// Entries are gathered a block at a time: single-entry lists mixed with
// longer ones fill blocks to every boundary, and the image holds each list's
// entries in list order whichever kind ends a block.
TEST_F(IntegerListFile, SingleAndLongerListsAcrossBlocks) {
  ThreadStruct& ts = context_.ts();
  IntegerLists lists(ts, false);
  const unsigned long kLists = 40000;
  std::vector<uint32_t> lengths(1, 0);
  std::vector<int32_t> entries;
  for (unsigned long list = 1; list <= kLists; list++) {
    const auto v = static_cast<long>(3 * list);
    lists.AddListItem_E(ts, list, v);
    if (list % 7 == 0) {
      // Three entries: a run and a single.
      lists.AddListItem_E(ts, list, v + 1);
      lists.AddListItem_E(ts, list, v + 3);
      entries.insert(entries.end(), {-static_cast<int32_t>(v), static_cast<int32_t>(v + 1),
                                     static_cast<int32_t>(v + 3)});
      lengths.push_back(3);
    } else if (list % 5000 == 0) {
      // Longer than a block: written on its own.
      for (long k = 1; k <= 20000; k++) lists.AddListItem_E(ts, list, v + 2 * k);
      for (long k = 0; k <= 20000; k++) entries.push_back(static_cast<int32_t>(v + 2 * k));
      lengths.push_back(20001);
    } else {
      entries.push_back(static_cast<int32_t>(v));
      lengths.push_back(1);
    }
  }
  ASSERT_FALSE(ts.errorFlag) << context_.TakeError();
  const auto n = static_cast<uint32_t>(lists.SlotCount());
  lengths.resize(n, 0);
  const std::string image = Write(lists);
  EXPECT_EQ(MakeImage(n, lengths, lengths, entries), image);

  IntegerLists back(ts, false);
  ASSERT_TRUE(Read(image, back)) << context_.TakeError();
  for (unsigned long list : {1ul, 7ul, 5000ul, 16384ul, 16385ul, 39998ul, 40000ul}) {
    EXPECT_EQ(EntriesOf(lists, list), EntriesOf(back, list)) << list;
  }
}

TEST_F(IntegerListFile, ListsInTheLastSlotsAreWritten) {
  ThreadStruct& ts = context_.ts();
  const std::vector<std::vector<unsigned long>> kCases = {
      {}, {1}, {99}, {98}, {97}, {96}, {95}, {94}, {1, 99}, {3, 96, 97}, {0, 50}};
  for (const std::vector<unsigned long>& used : kCases) {
    IntegerLists lists(ts, false);
    ASSERT_EQ(100u, lists.SlotCount());
    std::vector<uint32_t> lengths;
    std::vector<int32_t> entries;
    for (unsigned long list : used) {
      lists.AddListItem_E(ts, list, static_cast<long>(list) + 1);
      if (lengths.size() <= list) lengths.resize(list + 1, 0);
      lengths[list] = 1;
      entries.push_back(static_cast<int32_t>(list) + 1);
    }
    ASSERT_FALSE(ts.errorFlag) << context_.TakeError();
    std::string where;
    for (unsigned long list : used) where += " " + std::to_string(list);
    EXPECT_EQ(MakeImage(100, lengths, lengths, entries), Write(lists)) << "lists" << where;
  }
}
