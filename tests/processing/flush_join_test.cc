// A flush whose keys are joined (each key added once, its counts summed and
// its visitors united) must leave the database that adding every sum's keys
// one sum at a time leaves: the same records, visitor sets and column widths.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "database/database.h"
#include "database/database_fixture.h"
#include "database/database_thread_state.h"
#include "database/hit_buffers.h"
#include "database/write_database.h"
#include "processing/flush_join.h"
#include "runtime/config_struct.h"
#include "support/database_records.h"

namespace {

// One sum of a flush: its keys (pairs of item numbers, each once) share its
// counts and visitors (ascending, each once).
struct Sum {
  std::vector<std::pair<uint32_t, uint32_t>> keys;
  uint64_t hits = 0;
  uint64_t pageViews = 0;
  uint64_t bytes = 0;
  std::vector<uint32_t> visitors;
};

struct Case {
  std::string label;
  std::vector<Sum> sums;
};

std::vector<uint32_t> Range(uint32_t first, uint32_t last) {
  std::vector<uint32_t> values;
  for (uint32_t v = first; v <= last; v++) values.push_back(v);
  return values;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"a key twice",
                   {{{{1, 1}, {2, 1}}, 1, 1, 100, {3, 5}}, {{{1, 1}, {3, 1}}, 2, 0, 50, {4, 5}}}});
  {
    // One key in every sum, with visitor sets that overlap the one before,
    // sets far from the others and runs of consecutive visitors.
    Case c{"a key many times, overlapping and disjoint visitors", {}};
    for (uint32_t i = 0; i < 40; i++) {
      Sum sum{{{7, 9}, {i + 1, 9}, {7, i + 20}}, 1 + i % 3, i % 2, 10 * i, {}};
      if (i % 4 == 0) {
        sum.visitors = Range(3 * i + 1, 3 * i + 6);
      } else if (i % 4 == 1) {
        sum.visitors = {100000 + i, 200000 + 7 * i};
      } else if (i % 4 == 2) {
        sum.visitors = Range(1, 40);
      } else {
        sum.visitors = {2 * i + 1};
      }
      c.sums.push_back(sum);
    }
    cases.push_back(c);
  }
  cases.push_back({"counts that need two bytes only when summed",
                   {{{{1, 2}, {5, 5}}, 40000, 40000, 40000, {1}},
                    {{{1, 2}, {6, 6}}, 30000, 25536, 25536, {1}},
                    {{{1, 2}}, 1, 0, 0, {2}}}});
  cases.push_back({"counts that need more than four bytes only when summed",
                   {{{{3, 4}, {8, 8}}, 3000000000u, 4294967295u, 3000000000u, {1, 2}},
                    {{{3, 4}}, 1294967296u, 1, 1294967296u, {2, 3}},
                    // Bytes summed past the largest exact count.
                    {{{9, 9}}, 0, 0, (uint64_t{1} << 52) + 5, {1}},
                    {{{9, 9}}, 0, 0, (uint64_t{1} << 52) + 7, {2}}}});
  cases.push_back({"a flush of one key", {{{{4, 2}}, 3, 2, 1000, {5, 6, 7}}}});
  {
    // Many sums over few keys, as upper levels come from many lower ones.
    Case c{"many sums over few keys", {}};
    std::mt19937 random(5);
    for (int s = 0; s < 400; s++) {
      Sum sum;
      std::set<std::pair<uint32_t, uint32_t>> keys;
      for (size_t k = 1 + random() % 8; k > 0; k--)
        keys.insert({1 + random() % 6, 1 + random() % 9});
      sum.keys.assign(keys.begin(), keys.end());
      sum.hits = 1 + random() % 4;
      sum.pageViews = random() % 2;
      sum.bytes = random() % 9000;
      std::set<uint32_t> visitors;
      for (size_t v = 1 + random() % 4; v > 0; v--) visitors.insert(1 + random() % 300);
      sum.visitors.assign(visitors.begin(), visitors.end());
      c.sums.push_back(sum);
    }
    cases.push_back(c);
  }
  {
    // More keys than the join first has room for, each twice.
    Case c{"keys that outgrow the join's first table", {}};
    Sum wide{{}, 1, 1, 7, {3, 4}};
    for (uint32_t a = 1; a <= 50; a++) {
      for (uint32_t b = 1; b <= 30; b++) wide.keys.push_back({a, b});
    }
    c.sums.push_back(wide);
    wide.visitors = {1, 4, 9};
    std::reverse(wide.keys.begin(), wide.keys.end());
    c.sums.push_back(wide);
    cases.push_back(c);
  }
  return cases;
}

// A profile with one group of two fields and three segments.
class FlushJoinTest : public ::testing::Test {
 protected:
  FlushJoinTest() {
    f.AddField("a", "flat");
    f.AddField("b", "flat");
    f.AddGroup({0, 1});
    f.info().num_database_segments = 3;
  }

  // The records of the database that add(ts, key) builds in a fresh run.
  template <class Add>
  std::map<std::string, database_records::Group> BuildWith(bool countVisitors, Add&& add) {
    ScopedTempDir directory;
    f.info().databaseDirectory = sstring(directory.path() + "/");
    f.info().databaseState.reset();
    DatabaseThread(f.ts()).hitBuffers.reset();
    f.ts().databaseThread.Reset();
    f.config().count_visitors = countVisitors;
    ThreadStruct& ts = f.ts();
    BeginDatabaseRun_E(ts);
    if (!ts.errorFlag) CreateAllDatabases_E(ts);
    DBId key(2);
    if (!ts.errorFlag) add(ts, key);
    if (!ts.errorFlag) WriteDatabaseData_E(ts, false);
    if (!ts.errorFlag) CommitDatabase_E(ts);
    EXPECT_FALSE(ts.errorFlag) << f.TakeError();
    std::string error;
    auto groups = database_records::ReadGroups(directory.path(), error);
    EXPECT_TRUE(error.empty()) << error;
    f.config().count_visitors = false;
    return groups;
  }

  // The records of the database built from the sums, joined or each sum's
  // keys added in turn.
  std::map<std::string, database_records::Group> Build(const std::vector<Sum>& sums, bool joined,
                                                       bool countVisitors) {
    return BuildWith(countVisitors, [&](ThreadStruct& ts, DBId& key) {
      AddSums(ts, key, sums, joined, countVisitors);
    });
  }

  void AddSums(ThreadStruct& ts, DBId& key, const std::vector<Sum>& sums, bool joined,
               bool countVisitors) {
    FlushJoin join;
    join.Start(2);
    // Without visitors counted the sums hold none. The join reads the
    // visitors until its keys are added.
    std::vector<Sum> counted = sums;
    for (Sum& sum : counted) {
      if (!countVisitors) sum.visitors.clear();
    }
    for (const Sum& sum : counted) {
      std::vector<uint32_t> items;
      for (const auto& [a, b] : sum.keys) {
        items.push_back(a);
        items.push_back(b);
      }
      if (joined) {
        join.Add(items.data(), sum.keys.size(), sum.hits, sum.pageViews, sum.bytes,
                 sum.visitors.data(), sum.visitors.size());
      } else if (!ts.errorFlag) {
        MarkDBHitVisitorsOfKeys_E(ts, 0, key, items.data(), sum.keys.size(), sum.hits,
                                  sum.pageViews, sum.bytes, sum.visitors.data(),
                                  sum.visitors.size());
      }
    }
    if (joined) {
      join.Finish();
      if (!ts.errorFlag) {
        MarkDBHitVisitorsOfJoinedKeys_E(ts, 0, key, join.Items(), join.NumKeys(), join.Counts());
      }
    }
  }

  DatabaseFixture f;
};

TEST_F(FlushJoinTest, JoinedKeysGiveTheDatabaseOfAddingEverySum) {
  for (const Case& c : Cases()) {
    for (bool countVisitors : {true, false}) {
      SCOPED_TRACE(c.label + (countVisitors ? ", visitors counted" : ""));
      const auto expected = Build(c.sums, false, countVisitors);
      const auto joined = Build(c.sums, true, countVisitors);
      ASSERT_EQ(1u, expected.size());
      const database_records::Group& want = expected.begin()->second;
      EXPECT_FALSE(want.records.empty());
      ASSERT_EQ(1u, joined.size());
      const database_records::Group& got = joined.begin()->second;
      EXPECT_EQ(want.widths, got.widths);
      ASSERT_EQ(want.records.size(), got.records.size());
      for (size_t r = 0; r < want.records.size(); r++) {
        EXPECT_EQ(database_records::RecordText(want.records[r]),
                  database_records::RecordText(got.records[r]));
      }
    }
  }
}

// Joined keys' counts are taken as they are: a prepared batch they carry
// (here of other visitors) is not what their visitors are.
TEST_F(FlushJoinTest, JoinedKeysIgnoreAPreparedBatch) {
  const std::vector<uint32_t> items = {1, 1, 2, 1, 1, 2, 3, 3};
  const std::vector<uint32_t> few = {2, 5}, many = {1, 3, 4, 6, 7, 8, 9, 10, 12, 20};
  const std::vector<uint32_t> other = {30, 31, 32, 40, 41, 50, 51, 52, 53, 60, 61};
  IntegerBatch batch;
  batch.Prepare(other.data(), other.size());
  auto build = [&](const IntegerBatch* prepared) {
    return BuildWith(true, [&](ThreadStruct& ts, DBId& key) {
      // Each key twice, the second time into the lists the first made.
      for (int round = 0; round < 2 && !ts.errorFlag; round++) {
        std::vector<Database::KeyCounts> counts;
        for (size_t k = 0; k < items.size() / 2; k++) {
          const std::vector<uint32_t>& visitors = k % 2 == 0 ? many : few;
          counts.push_back({1 + k, k % 2, 10 * k, visitors.data(), visitors.size(), prepared});
        }
        MarkDBHitVisitorsOfJoinedKeys_E(ts, 0, key, items.data(), counts.size(), counts.data());
      }
    });
  };
  const auto want = build(nullptr);
  const auto got = build(&batch);
  ASSERT_EQ(1u, want.size());
  ASSERT_EQ(1u, got.size());
  const database_records::Group& a = want.begin()->second;
  const database_records::Group& b = got.begin()->second;
  ASSERT_EQ(items.size() / 2, a.records.size());
  ASSERT_EQ(a.records.size(), b.records.size());
  for (size_t r = 0; r < a.records.size(); r++) {
    EXPECT_EQ(database_records::RecordText(a.records[r]),
              database_records::RecordText(b.records[r]));
  }
}

// The same keys and sums added all at once or in parts (as a flush adds
// what it holds when the join is full and starts again): one total per key.
TEST(FlushJoin, JoinsEachKeyOnceInTheOrderOfItsFirstAdd) {
  FlushJoin join;
  join.Start(3);
  const uint32_t first[] = {1, 2, 3, 4, 5, 6};
  const uint32_t second[] = {4, 5, 6, 7, 8, 9, 1, 2, 3};
  const uint32_t visitorsA[] = {2, 4, 6};
  const uint32_t visitorsB[] = {1, 2, 3, 7};
  const uint32_t visitorsC[] = {5, 8};
  const uint32_t fourth[] = {9, 9, 9};
  join.Add(first, 2, 1, 1, 10, visitorsA, 3);
  join.Add(second, 3, 2, 0, 20, visitorsB, 4);
  join.Add(second, 1, 4, 0, 40, visitorsC, 2);
  // A key first added without visitors, then with, then without.
  join.Add(fourth, 1, 1, 0, 0, nullptr, 0);
  join.Add(fourth, 1, 1, 0, 0, visitorsC, 2);
  join.Add(fourth, 1, 1, 0, 0, nullptr, 0);
  join.Finish();
  ASSERT_EQ(4u, join.NumKeys());
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9}),
            std::vector<uint32_t>(join.Items(), join.Items() + 12));
  auto visitors = [&](size_t k) {
    const Database::KeyCounts& c = join.Counts()[k];
    return std::vector<uint32_t>(c.visitors, c.visitors + c.count);
  };
  // 1 2 3: twice; 4 5 6: three times; 7 8 9: once.
  EXPECT_EQ(3u, join.Counts()[0].hits);
  EXPECT_EQ(30u, join.Counts()[0].bytes);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 6, 7}), visitors(0));
  EXPECT_EQ(7u, join.Counts()[1].hits);
  EXPECT_EQ(1u, join.Counts()[1].pageViews);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}), visitors(1));
  EXPECT_EQ(2u, join.Counts()[2].hits);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 7}), visitors(2));
  EXPECT_EQ(3u, join.Counts()[3].hits);
  EXPECT_EQ((std::vector<uint32_t>{5, 8}), visitors(3));
  // Started again: nothing held.
  join.Start(3);
  join.Finish();
  EXPECT_EQ(0u, join.NumKeys());
}

// Byte counts join as SaturatingAddBytes adds them: a sum at or past the
// largest count is that count, also when the amounts' sum would wrap in 64
// bits, and one below it is exact.
TEST(FlushJoin, SumsBytesUpToTheLargestCount) {
  constexpr uint64_t kHuge = ~uint64_t{0} - 3;
  struct Row {
    const char* label;
    std::vector<uint64_t> amounts;
    uint64_t total;
  };
  const Row rows[] = {
      {"amounts whose sum wraps", {kHuge, kHuge}, kMaxByteCount},
      {"a first amount past the largest", {kMaxByteCount + 5, 0}, kMaxByteCount},
      {"a later amount past the largest", {1, kMaxByteCount + 5}, kMaxByteCount},
      {"a sum that reaches the largest", {kMaxByteCount - 1, 1}, kMaxByteCount},
      {"a sum just below it", {kMaxByteCount - 2, 1}, kMaxByteCount - 1},
      {"small amounts", {7, 8, 9}, 24},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    for (unsigned long n : {2ul, 3ul}) {
      FlushJoin join;
      join.Start(n);
      const uint32_t items[] = {4, 5, 6};
      const uint32_t visitors[] = {1};
      for (uint64_t amount : row.amounts) join.Add(items, 1, 1, 0, amount, visitors, 1);
      join.Finish();
      ASSERT_EQ(1u, join.NumKeys());
      EXPECT_EQ(row.total, join.Counts()[0].bytes);
      EXPECT_EQ(row.amounts.size(), join.Counts()[0].hits);
    }
  }
}

// Every key's visitors come out as the union of the sets added for it,
// whatever their spread: a few numbers, many from a narrow range, many from a
// wide one, sets far apart, a key added hundreds of times.
TEST(FlushJoin, UnitesTheVisitorsOfEveryKeyAsASet) {
  struct Shape {
    const char* label;
    uint32_t adds;    // sets added for each key, at most
    uint32_t size;    // numbers in a set, at most
    uint32_t spread;  // the range the numbers are drawn from
  };
  const Shape shapes[] = {
      {"two or three small sets", 3, 4, 12},
      {"many sets from a narrow range", 60, 40, 500},
      {"many sets from a wide range", 60, 20, 5000000},
      {"up to four sets from a wide range", 4, 6, 5000000},
      {"hundreds of tiny sets", 400, 2, 300},
      {"long sets of runs", 12, 300, 2000},
  };
  std::mt19937 random(11);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.label);
    FlushJoin join;
    join.Start(2);
    std::vector<std::vector<uint32_t>> sets;
    sets.reserve(2000);
    std::map<std::pair<uint32_t, uint32_t>, std::set<uint32_t>> expected;
    std::vector<std::pair<uint32_t, uint32_t>> order;
    for (uint32_t key = 1; key <= 5; key++) {
      const uint32_t adds = 1 + static_cast<uint32_t>(random() % shape.adds);
      // Some keys' numbers lie far above the others'.
      const uint32_t base = key % 2 == 0 ? 1000000000u : 1u;
      for (uint32_t a = 0; a < adds; a++) {
        std::set<uint32_t> numbers;
        const uint32_t size = 1 + static_cast<uint32_t>(random() % shape.size);
        const uint32_t from = base + static_cast<uint32_t>(random() % shape.spread);
        for (uint32_t i = 0; i < size; i++) {
          // Runs of consecutive numbers now and then.
          if (random() % 3 == 0 && !numbers.empty()) {
            numbers.insert(*numbers.rbegin() + 1);
          } else {
            numbers.insert(base + static_cast<uint32_t>(random() % shape.spread));
          }
        }
        numbers.insert(from);
        sets.emplace_back(numbers.begin(), numbers.end());
        const uint32_t items[] = {key, 7};
        join.Add(items, 1, 1, 0, 0, sets.back().data(), sets.back().size());
        if (expected.find({key, 7}) == expected.end()) order.push_back({key, 7});
        expected[{key, 7}].insert(numbers.begin(), numbers.end());
      }
    }
    join.Finish();
    ASSERT_EQ(order.size(), join.NumKeys());
    for (size_t k = 0; k < join.NumKeys(); k++) {
      const Database::KeyCounts& c = join.Counts()[k];
      const std::set<uint32_t>& want = expected[order[k]];
      EXPECT_EQ(std::vector<uint32_t>(want.begin(), want.end()),
                std::vector<uint32_t>(c.visitors, c.visitors + c.count))
          << "key " << order[k].first;
    }
  }
}

// The upper keys of a flush (a day, its month and its year with one page)
// mostly take the very same lists; keys whose lists differ only in order, in
// one list more, or in lists whose addresses add up to the same, must still
// get their own unions, and every key keeps its own counts.
TEST(FlushJoin, KeysTakingTheSameListsGetTheUnionOfTheirOwn) {
  // A list: a span of the buffer of ascending numbers, by offset and length.
  using Span = std::pair<size_t, size_t>;
  struct Shape {
    const char* label;
    std::vector<std::vector<Span>> keys;  // the lists added to each key
  };
  const Shape shapes[] = {
      {"the same two lists, and one more",
       {{{0, 10}, {5, 10}}, {{0, 10}, {5, 10}}, {{0, 10}, {5, 10}}, {{0, 10}, {5, 10}, {40, 3}}}},
      {"the same lists in another order",
       {{{0, 8}, {4, 8}, {20, 6}}, {{0, 8}, {4, 8}, {20, 6}}, {{0, 8}, {20, 6}, {4, 8}}}},
      // Lists at 0 and 30 add up to the addresses of those at 10 and 20.
      {"other lists of the same address sum",
       {{{0, 5}, {30, 5}},
        {{10, 5}, {20, 5}},
        {{0, 4}, {15, 4}, {30, 4}},
        {{5, 4}, {15, 4}, {25, 4}}}},
      {"many keys sharing many lists",
       {{{0, 3}, {2, 3}, {4, 3}, {6, 3}, {8, 3}, {10, 3}},
        {{0, 3}, {2, 3}, {4, 3}, {6, 3}, {8, 3}, {10, 3}},
        {{0, 3}, {2, 3}, {4, 3}, {6, 3}, {8, 3}},
        {{0, 3}, {2, 3}, {4, 3}, {6, 3}, {8, 3}, {10, 3}}}},
  };
  // Numbers close together (united in a bitmap) and far apart (merged).
  for (const uint32_t step : {2u, 1000003u}) {
    std::vector<uint32_t> buffer;
    for (uint32_t i = 0; i < 64; i++) buffer.push_back(1 + i * step);
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(std::string(shape.label) + ", step " + std::to_string(step));
      FlushJoin join;
      join.Start(2);
      for (uint32_t key = 0; key < shape.keys.size(); key++) {
        const uint32_t items[] = {key + 1, 1};
        for (const Span& span : shape.keys[key]) {
          join.Add(items, 1, key + 1, 0, 0, buffer.data() + span.first, span.second);
        }
      }
      join.Finish();
      ASSERT_EQ(shape.keys.size(), join.NumKeys());
      for (size_t k = 0; k < join.NumKeys(); k++) {
        std::set<uint32_t> want;
        for (const Span& span : shape.keys[k]) {
          want.insert(buffer.begin() + static_cast<long>(span.first),
                      buffer.begin() + static_cast<long>(span.first + span.second));
        }
        const Database::KeyCounts& c = join.Counts()[k];
        EXPECT_EQ((k + 1) * shape.keys[k].size(), c.hits) << "key " << k;
        EXPECT_EQ(std::vector<uint32_t>(want.begin(), want.end()),
                  std::vector<uint32_t>(c.visitors, c.visitors + c.count))
            << "key " << k;
      }
    }
  }
}

// A thread keeps its join from flush to flush: whatever the join held
// before (a small flush, or one with so many keys that ReleaseIfLarge gives
// its memory back), the next flush's keys come out as from a new join.
TEST(FlushJoin, KeptJoinGivesWhatANewJoinGives) {
  struct Key {
    std::vector<uint32_t> items;
    uint64_t hits;
    uint64_t bytes;
    std::vector<uint32_t> visitors;
    bool operator==(const Key&) const = default;
  };
  const uint32_t visitorsA[] = {3, 9};
  const uint32_t visitorsB[] = {1, 9, 12};
  const uint32_t visitorsC[] = {2};
  // One flush of three-field keys, some added more than once.
  auto flush = [&](FlushJoin& join) {
    join.Start(3);
    const uint32_t keys[] = {1, 1, 1, 2, 1, 1, 1, 2, 1};
    join.Add(keys, 3, 1, 0, 5, visitorsA, 2);
    join.Add(keys + 3, 2, 2, 1, 7, visitorsB, 3);
    join.Add(keys, 1, 4, 0, 1, visitorsC, 1);
    join.Finish();
    std::vector<Key> out;
    for (size_t k = 0; k < join.NumKeys(); k++) {
      const Database::KeyCounts& c = join.Counts()[k];
      out.push_back(Key{std::vector<uint32_t>(join.Items() + 3 * k, join.Items() + 3 * k + 3),
                        c.hits, c.bytes, std::vector<uint32_t>(c.visitors, c.visitors + c.count)});
    }
    join.ReleaseIfLarge();
    return out;
  };
  FlushJoin fresh;
  const std::vector<Key> expected = flush(fresh);
  ASSERT_EQ(3u, expected.size());
  EXPECT_EQ((Key{{1, 1, 1}, 5, 6, {2, 3, 9}}), expected[0]);
  EXPECT_EQ((Key{{2, 1, 1}, 3, 12, {1, 3, 9, 12}}), expected[1]);
  EXPECT_EQ((Key{{1, 2, 1}, 3, 12, {1, 3, 9, 12}}), expected[2]);
  // Before: nothing, a small flush of two-field keys, or a flush of more
  // keys than a join keeps the memory of (its table grown many times).
  for (const size_t before : {size_t{0}, size_t{50}, size_t{200000}}) {
    SCOPED_TRACE(before);
    FlushJoin join;
    std::vector<uint32_t> items;
    for (uint32_t i = 0; i < before; i++) {
      items.push_back(i % 7 + 1);
      items.push_back(i / 7 + 1);
    }
    if (before > 0) {
      join.Start(2);
      for (size_t at = 0; at < items.size(); at += 2 * 1000) {
        const size_t keys = std::min<size_t>(1000, (items.size() - at) / 2);
        join.Add(items.data() + at, keys, 1, 0, 0, visitorsB, 3);
        join.Add(items.data() + at, keys, 1, 0, 0, visitorsA, 2);
        if (join.Full()) {
          join.Finish();
          join.Start(2);
        }
      }
      join.Finish();
      join.ReleaseIfLarge();
    }
    EXPECT_EQ(expected, flush(join));
    EXPECT_EQ(expected, flush(join));
  }
}

// A join kept from a flush of many short keys takes a flush of longer ones:
// room for as many keys of two numbers is not room for as many of five.
TEST(FlushJoin, KeptJoinTakesLongerKeys) {
  FlushJoin join;
  const uint32_t visitors[] = {4, 8};
  join.Start(2);
  std::vector<uint32_t> pairs;
  for (uint32_t i = 1; i <= 60; i++) {
    pairs.push_back(i);
    pairs.push_back(1);
  }
  join.Add(pairs.data(), 60, 1, 0, 0, visitors, 2);
  join.Finish();
  join.ReleaseIfLarge();
  join.Start(5);
  std::vector<uint32_t> keys;
  for (uint32_t i = 1; i <= 50; i++) keys.insert(keys.end(), {i, 2, 3, 4, i + 1});
  join.Add(keys.data(), 50, 1, 0, 3, visitors, 2);
  join.Add(keys.data(), 50, 1, 0, 3, visitors + 1, 1);
  join.Finish();
  ASSERT_EQ(50u, join.NumKeys());
  EXPECT_EQ(keys, std::vector<uint32_t>(join.Items(), join.Items() + keys.size()));
  for (size_t k = 0; k < join.NumKeys(); k++) {
    const Database::KeyCounts& c = join.Counts()[k];
    EXPECT_EQ(2u, c.hits);
    EXPECT_EQ(6u, c.bytes);
    EXPECT_EQ((std::vector<uint32_t>{4, 8}),
              std::vector<uint32_t>(c.visitors, c.visitors + c.count));
  }
}

}  // namespace

namespace {

// The pairs of a grid as AddPairGrid takes them: the first chain's numbers
// turning fastest.
std::vector<uint32_t> PairsOfGrid(const std::vector<uint32_t>& first,
                                  const std::vector<uint32_t>& second) {
  std::vector<uint32_t> items;
  for (const uint32_t b : second) {
    for (const uint32_t a : first) items.insert(items.end(), {a, b});
  }
  return items;
}

}  // namespace

// Pairs made from two chains as they are added join as the same pairs laid
// out one after the other: the same keys in the same order, counts and
// visitor sets, with chains that overlap, an empty chain, adds without
// visitors and enough keys to grow the join's table.
TEST(FlushJoin, GridOfPairsJoinsAsThePairsLaidOut) {
  struct Grid {
    std::vector<uint32_t> first;
    std::vector<uint32_t> second;
    uint64_t hits;
    uint64_t pageViews;
    uint64_t bytes;
    std::vector<uint32_t> visitors;
  };
  std::vector<uint32_t> wide;
  for (uint32_t i = 1; i <= 700; i++) wide.push_back(3 * i);
  const std::vector<Grid> grids = {
      {{5, 9, 2}, {1, 4}, 1, 1, 100, {2, 6}},
      {{9, 2}, {4, 1, 7}, 2, 0, 50, {1, 6, 8}},
      {{5}, {}, 9, 9, 9, {3}},
      {{5, 2}, {7}, 1, 0, 0, {}},
      {wide, {1, 2}, 1, 0, 10, {4}},
      {{9, 3, 6}, {2, 4}, 3, 1, kMaxByteCount, {6, 7}},
  };
  FlushJoin grid, laidOut;
  grid.Start(2);
  laidOut.Start(2);
  for (const Grid& g : grids) {
    const std::vector<uint32_t> items = PairsOfGrid(g.first, g.second);
    const uint32_t* visitors = g.visitors.empty() ? nullptr : g.visitors.data();
    grid.AddPairGrid(g.first.data(), g.first.data() + g.first.size(), g.second.data(),
                     g.second.data() + g.second.size(), g.hits, g.pageViews, g.bytes, visitors,
                     g.visitors.size());
    laidOut.Add(items.data(), items.size() / 2, g.hits, g.pageViews, g.bytes, visitors,
                g.visitors.size());
  }
  grid.Finish();
  laidOut.Finish();
  ASSERT_EQ(laidOut.NumKeys(), grid.NumKeys());
  ASSERT_GT(grid.NumKeys(), 1400u);
  EXPECT_EQ(std::vector<uint32_t>(laidOut.Items(), laidOut.Items() + 2 * laidOut.NumKeys()),
            std::vector<uint32_t>(grid.Items(), grid.Items() + 2 * grid.NumKeys()));
  for (size_t k = 0; k < grid.NumKeys(); k++) {
    SCOPED_TRACE(k);
    const Database::KeyCounts& a = grid.Counts()[k];
    const Database::KeyCounts& b = laidOut.Counts()[k];
    EXPECT_EQ(b.hits, a.hits);
    EXPECT_EQ(b.pageViews, a.pageViews);
    EXPECT_EQ(b.bytes, a.bytes);
    EXPECT_EQ(std::vector<uint32_t>(b.visitors, b.visitors + b.count),
              std::vector<uint32_t>(a.visitors, a.visitors + a.count));
  }
  // The key (9, 4): in the first two grids and the last.
  const uint32_t* items = grid.Items();
  size_t at = 0;
  while (at < grid.NumKeys() && !(items[2 * at] == 9 && items[2 * at + 1] == 4)) at++;
  ASSERT_LT(at, grid.NumKeys());
  EXPECT_EQ(6u, grid.Counts()[at].hits);
  EXPECT_EQ(kMaxByteCount, grid.Counts()[at].bytes);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 6, 7, 8}),
            std::vector<uint32_t>(grid.Counts()[at].visitors,
                                  grid.Counts()[at].visitors + grid.Counts()[at].count));
}
