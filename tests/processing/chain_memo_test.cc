// The per-field memo of walked values: texts that differ only in their last
// bytes, in length or by a shared prefix stay apart, and every text is found
// again after the table has grown many times.
#include "processing/hit_accumulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

uint32_t Find(const ChainMemo& memo, const std::string& text) {
  return memo.Find(text.data(), text.size(), ChainMemo::Hash(text.data(), text.size()));
}

void Insert(ChainMemo& memo, const std::string& text, uint32_t chain) {
  memo.Insert(text.data(), text.size(), ChainMemo::Hash(text.data(), text.size()), chain);
}

}  // namespace

TEST(ChainMemo, KeepsNearTextsApartAcrossGrowth) {
  ChainMemo memo;
  EXPECT_EQ(ChainMemo::kNone, Find(memo, "/"));
  // Every length from 0 to 40 around the word size, each text a prefix of the
  // next, plus texts that differ only in the last byte or in the middle.
  std::vector<std::string> texts;
  std::string grown;
  for (int n = 0; n <= 40; n++) {
    texts.push_back(grown);
    grown += static_cast<char>('a' + n % 26);
  }
  for (int i = 0; i < 2000; i++) {
    std::string path = "/dir/page" + std::to_string(i) + ".html";
    texts.push_back(path);
    path.back() = 'X';
    texts.push_back(path);
  }
  texts.push_back(std::string("a\0b", 3));
  texts.push_back(std::string("a\0c", 3));
  for (uint32_t chain = 0; chain < texts.size(); chain++) {
    ASSERT_EQ(ChainMemo::kNone, Find(memo, texts[chain])) << chain;
    Insert(memo, texts[chain], chain);
  }
  EXPECT_EQ(texts.size(), memo.Size());
  for (uint32_t chain = 0; chain < texts.size(); chain++) {
    EXPECT_EQ(chain, Find(memo, texts[chain])) << chain;
  }
  EXPECT_EQ(ChainMemo::kNone, Find(memo, "/dir/page2000.html"));
  EXPECT_EQ(ChainMemo::kNone, Find(memo, grown));
}

// A stored text is kept with its length and a NUL after it: texts of every
// length that ends a chunk of kept texts or leaves it a few bytes short, the
// empty text and one longer than any chunk come back whole, each with its
// own length, once the table has grown past them.
TEST(ChainTable, KeepsEveryTextWithItsLengthAndANul) {
  std::vector<std::string> texts = {std::string(), std::string(70000, 'L')};
  for (size_t length = 1; length <= 600; length++) {
    std::string text;
    for (size_t i = 0; i < length; i++) text += static_cast<char>('a' + (i + length) % 26);
    texts.push_back(text);
  }
  ChainTable table;
  for (uint32_t n = 0; n < texts.size(); n++) {
    const std::string& text = texts[n];
    table.Insert(text.data(), text.size(), ChainMemo::Hash(text.data(), text.size()), n, true);
  }
  const std::shared_ptr<const ChainSlots> slots = table.Slots();
  ASSERT_NE(nullptr, slots);
  for (uint32_t n = 0; n < texts.size(); n++) {
    const std::string& text = texts[n];
    const ChainTable::Slot* slot = slots->Find(text.data(), text.size(),
                                               ChainMemo::Hash(text.data(), text.size()));
    ASSERT_NE(nullptr, slot) << n;
    EXPECT_EQ(n, slot->Chain());
    ASSERT_EQ(text.size(), slot->Length()) << n;
    EXPECT_EQ(text, std::string(slot->text, slot->Length())) << n;
    EXPECT_EQ('\0', slot->text[text.size()]) << n;
  }
}

// The text a look-up found or a store added last answers a repeat of it
// without a hash; any other text, however near, is not taken for it.
TEST(ChainMemo, RepeatAnswersOnlyTheTextFoundOrStoredLast) {
  ChainMemo memo;
  EXPECT_EQ(ChainMemo::kNone, memo.FindRepeat("", 0));
  const std::vector<std::string> texts = {
      "", "/a", "/b", "/index.html", "/index.htm", "/dir/a-rather-long-page-name.html"};
  for (uint32_t chain = 0; chain < texts.size(); chain++) Insert(memo, texts[chain], chain);
  // The last store.
  EXPECT_EQ(5u, memo.FindRepeat(texts[5].data(), texts[5].size()));
  for (uint32_t chain = 0; chain < texts.size(); chain++) {
    const std::string& text = texts[chain];
    EXPECT_EQ(chain,
              memo.Lookup(text.data(), text.size(), ChainMemo::Hash(text.data(), text.size())));
    for (uint32_t other = 0; other < texts.size(); other++) {
      EXPECT_EQ(other == chain ? chain : ChainMemo::kNone,
                memo.FindRepeat(texts[other].data(), texts[other].size()))
          << chain << " / " << other;
    }
  }
  // A miss leaves the last text found in place; the table may grow under it.
  const std::string missing = "/missing";
  EXPECT_EQ(ChainMemo::kNone, memo.Lookup(missing.data(), missing.size(),
                                          ChainMemo::Hash(missing.data(), missing.size())));
  EXPECT_EQ(5u, memo.FindRepeat(texts[5].data(), texts[5].size()));
  for (uint32_t chain = 6; chain < 500; chain++) {
    Insert(memo, "/grown" + std::to_string(chain), chain);
  }
  EXPECT_EQ(499u, memo.FindRepeat("/grown499", 9));
  EXPECT_EQ(ChainMemo::kNone, memo.FindRepeat(texts[5].data(), texts[5].size()));
}

// The visitor numbers of a key become the ascending list of the distinct
// numbers, the way a sort and a removal of repeats make it, whether the
// numbers are few or many, from a narrow range or a wide one.
TEST(VisitorSet, IsTheSortedDistinctNumbers) {
  std::mt19937 random(11);
  auto numbers = [&](size_t count, uint32_t low, uint32_t high) {
    std::uniform_int_distribution<uint32_t> pick(low, high);
    std::vector<uint32_t> list(count);
    for (uint32_t& number : list) number = pick(random);
    return list;
  };
  // count numbers from low to high, both ends among them, many repeated.
  auto spread = [&](size_t count, uint32_t low, uint32_t high) {
    std::vector<uint32_t> list = numbers(count / 2, low, high);
    list.push_back(high);
    list.insert(list.begin() + static_cast<long>(list.size() / 3), low);
    while (list.size() < count) list.push_back(list[random() % list.size()]);
    return list;
  };
  // count numbers from low to high, both ends the last two.
  auto endsLast = [&](size_t count, uint32_t low, uint32_t high) {
    std::vector<uint32_t> list = numbers(count - 2, low + 1, high - 1);
    list.push_back(high);
    list.push_back(low);
    return list;
  };
  const std::vector<std::vector<uint32_t>> kCases = {
      {},
      {7},
      {9, 3},
      {5, 5, 5, 5},
      {4294967295u, 0, 4294967295u, 1},        // the widest range
      numbers(31, 1, 10),                      // too few for the bitmap
      numbers(32, 1, 10),                      // many repeats
      numbers(200, 100, 100 + 64 * 200),       // a range just narrow enough
      numbers(200, 100, 100 + 64 * 200 + 64),  // just too wide
      numbers(5000, 1, 2500),
      numbers(5000, 4294967295u - 300, 4294967295u),  // near the top
      numbers(1000, 0, 4294967295u),
      // Ranges of more than one word per number are marked sparsely: up to
      // 64 words per number, and at most 2^21 numbers wide.
      spread(200, 100, 100 + 64 * 200 * 10),
      spread(300, 7, 7 + 64 * 64 * 300 - 1),  // 64 words per number
      spread(300, 7, 7 + 64 * 64 * 300),      // one more: sorted
      spread(600, 5, 5 + (1u << 21) - 1),     // the widest range marked
      spread(600, 5, 5 + (1u << 21)),         // one more: sorted
      spread(500, 4294967295u - 64 * 64 * 500 + 1, 4294967295u),
      spread(40, 1000, 1000 + 64 * 40 * 3),  // three words per number
      numbers(32, 1, 10),                    // dense again after sparse
      // The range as unsigned numbers: across the top bit, and with both
      // ends past the last whole step of the range's pass.
      numbers(300, 2147483548u, 2147483748u),
      spread(300, 2147483600u, 2147483700u),
      endsLast(43, 1000, 1000 + 64 * 43 - 1),
      endsLast(45, 4294967295u - 64 * 45 + 1, 4294967295u),
      endsLast(64, 2147483640u, 2147483660u),
  };
  std::vector<uint64_t> bitmap(3, ~0ull);  // scratch left dirty by an earlier list
  for (const std::vector<uint32_t>& input : kCases) {
    std::vector<uint32_t> want = input;
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    std::vector<uint32_t> got = input;
    MakeVisitorSet(got, bitmap);
    EXPECT_EQ(want, got) << input.size();
  }
}

// A stored text matches only when every byte is equal: a difference at any
// place, for every length around the word sizes and the sixteen-byte pieces
// (up to past the longest compared in pieces), is seen.
TEST(ChainMemo, ComparesEveryByteOfATextOfAnyLength) {
  for (size_t length = 0; length <= 80; length++) {
    std::string a;
    for (size_t i = 0; i < length; i++) a += static_cast<char>('A' + i % 26);
    std::string b = a;
    EXPECT_TRUE(SameBytes(a.data(), b.data(), length)) << length;
    for (size_t i = 0; i < length; i++) {
      b[i] ^= 0x20;
      EXPECT_FALSE(SameBytes(a.data(), b.data(), length)) << length << " at " << i;
      b[i] = a[i];
    }
  }
}

// The last date/time value of a field stands for every value whose first
// visited level has the same text: only values that differ where that level
// masks, with no '_' there, may reuse its chain.
TEST(LastDay, MatchesOnlyValuesWithTheSameFirstLevel) {
  const std::string kValue = "05/Nov/1998:14:30:59";
  const std::string kDayKey = "05/Nov/1998 __:__:__";     // hour, minute, second masked
  const std::string kMinuteKey = "05/Nov/1998 14:30:__";  // second masked
  // The day masked too: masked positions among the first four characters.
  const std::string kMonthKey = "__/Nov/1998 __:__:__";
  struct Case {
    const std::string& key;
    std::string candidate;
    bool matches;
  };
  const Case kCases[] = {
      {kDayKey, "05/Nov/1998:14:30:59", true},
      {kDayKey, "05/Nov/1998:23:01:00", true},
      {kDayKey, "06/Nov/1998:14:30:59", false},  // another day
      {kDayKey, "05/Dec/1998:14:30:59", false},
      {kDayKey, "05/Nov/1999:14:30:59", false},
      {kDayKey, "05/Nov/1998 14:30:59", false},  // the separator is kept as it stands
      {kDayKey, "05/Nov/1998:14:30:5_", false},  // '_' changes the levels walked
      {kDayKey, "05/Nov/1998:__:30:59", false},
      {kDayKey, std::string("05/Nov/1998:14:30:5\0", 20), false},
      {kDayKey, "05/Nov/1998:14:30:5", false},  // too short to be walked as a date
      {kDayKey, "05/Nov/1998:14:30:590", false},
      {kMinuteKey, "05/Nov/1998:14:30:00", true},
      {kMinuteKey, "05/Nov/1998:14:31:59", false},
      {kMonthKey, "28/Nov/1998:01:02:03", true},
      {kMonthKey, "2_/Nov/1998:14:30:59", false},
      {kMonthKey, std::string("\0005/Nov/1998:14:30:59", 20), false},
      {kMonthKey, "05/Nox/1998:14:30:59", false},
  };
  for (const Case& c : kCases) {
    HitAccumulator::LastDay last;
    EXPECT_FALSE(last.Matches(kValue));
    last.Remember(kValue, c.key, 7, true);
    EXPECT_EQ(c.matches, last.Matches(c.candidate)) << c.key << " / " << c.candidate;
    EXPECT_EQ(7u, last.chain);
  }
  // A '_' in the value itself is not masked by the level: it must match as it stands.
  HitAccumulator::LastDay last;
  last.Remember("05/Nov/1998:14:30:__", kDayKey, 3, true);
  EXPECT_TRUE(last.Matches("05/Nov/1998:09:12:__"));
  EXPECT_FALSE(last.Matches("05/Nov/1998:09:12:00"));
  // Nothing is remembered for a value or first level that is not a whole date.
  last.Remember("{corrupt}", "{corrupt}", 4, true);
  EXPECT_FALSE(last.Matches("{corrupt}"));
  last.Remember(kValue, "", 5, true);
  EXPECT_FALSE(last.Matches(kValue));
}

// A table publishes the day its owner matched last for other threads: none
// before the first, the first day kept for a chain when that chain comes
// back (it matches the chain's values alike), nothing for a value that is
// not a whole date, and its usable flag as remembered.
TEST(ChainTable, PublishesTheDayMatchedLast) {
  const std::string kDayKey = "05/Nov/1998 __:__:__";
  const std::string kNextDayKey = "06/Nov/1998 __:__:__";
  ChainTable table;
  EXPECT_EQ(nullptr, table.Day());
  DayMatch day;
  day.Remember("05/Nov/1998:14:30:59", kDayKey, 0, true);
  table.PublishDay(day);
  const DayMatch* first = table.Day();
  ASSERT_NE(nullptr, first);
  EXPECT_TRUE(first->Matches("05/Nov/1998:23:01:00"));
  EXPECT_EQ(0u, first->chain);
  EXPECT_TRUE(first->usable);

  day.Remember("06/Nov/1998:00:00:01", kNextDayKey, 1, false);
  table.PublishDay(day);
  const DayMatch* second = table.Day();
  ASSERT_NE(nullptr, second);
  EXPECT_FALSE(second->Matches("05/Nov/1998:23:01:00"));
  EXPECT_TRUE(second->Matches("06/Nov/1998:12:00:00"));
  EXPECT_EQ(1u, second->chain);
  EXPECT_FALSE(second->usable);
  // The day before comes back with another value of it: the day kept first
  // is published again, unchanged, and the one published before stays.
  day.Remember("05/Nov/1998:08:00:00", kDayKey, 0, true);
  table.PublishDay(day);
  EXPECT_EQ(first, table.Day());
  EXPECT_TRUE(first->Matches("05/Nov/1998:14:30:59"));
  EXPECT_TRUE(second->Matches("06/Nov/1998:12:00:00"));
  // A value that is not a whole date publishes nothing.
  day.Remember("{corrupt}", "{corrupt}", 2, true);
  table.PublishDay(day);
  EXPECT_EQ(first, table.Day());
}

// Other threads take the table in use and look texts up in it while the owner
// adds to it and grows it many times: a text is either not there yet or there
// with its own chain and flag, never another's, and every text is there once
// the adding is done.
TEST(ChainTable, LooksUpWhileTheOwnerAdds) {
  constexpr uint32_t kTexts = 20000;
  std::vector<std::string> texts;
  for (uint32_t n = 0; n < kTexts; n++) {
    texts.push_back(n % 7 == 0 ? std::string(n % 100, 'x') + std::to_string(n)
                               : "/dir" + std::to_string(n % 13) + "/page" + std::to_string(n));
  }
  auto table = std::make_shared<ChainTable>();
  std::atomic<uint32_t> added{0};
  std::atomic<bool> wrong{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; r++) {
    readers.emplace_back([&, r] {
      std::mt19937 random(static_cast<unsigned>(r));
      std::uniform_int_distribution<uint32_t> pick(0, kTexts - 1);
      while (added.load() < kTexts) {
        const uint32_t n = pick(random);
        const bool addedBefore = n < added.load();
        const std::string& text = texts[n];
        const std::shared_ptr<const ChainSlots> slots = table->Slots();
        const ChainTable::Slot* slot = slots
                                           ? slots->Find(text.data(), text.size(),
                                                         ChainMemo::Hash(text.data(), text.size()))
                                           : nullptr;
        if (slot ? slot->Chain() != n || slot->Usable() != (n % 3 != 0) ||
                       std::string(slot->text, slot->Length()) != text
                 : addedBefore) {
          wrong.store(true);
        }
      }
    });
  }
  for (uint32_t n = 0; n < kTexts; n++) {
    const std::string& text = texts[n];
    table->Insert(text.data(), text.size(), ChainMemo::Hash(text.data(), text.size()), n,
                  n % 3 != 0);
    added.store(n + 1);
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_FALSE(wrong.load());
  for (uint32_t n = 0; n < kTexts; n++) {
    const std::string& text = texts[n];
    EXPECT_EQ(n, table->Find(text.data(), text.size(), ChainMemo::Hash(text.data(), text.size())));
  }
}

// A table's slot array outlives its table for the next table of its size
// (the memo made again after it was forgotten): each new memo starts with no
// text of the one before, and a table another thread still holds, grown out
// of since, keeps its texts and chains while later memos grow through the
// same sizes.
TEST(ChainTable, SlotsOfATableGoneServeTheNextOneEmpty) {
  constexpr uint32_t kTexts = 9000;  // past the sizes whose arrays are kept
  constexpr uint32_t kHeldAt = 3000;
  auto textOf = [](int round, uint32_t n) {
    // The same texts in every round but for a few, each under another chain:
    // a chain left over from the round before would be wrong.
    return "/r" + std::to_string(n % 10 == 0 ? round : 0) + "/page" + std::to_string(n);
  };
  auto chainOf = [](int round, uint32_t n) { return n + 100000 * static_cast<uint32_t>(round); };
  auto hashOf = [](const std::string& t) { return ChainMemo::Hash(t.data(), t.size()); };
  // The memo of the held table lives on: its texts are its own.
  ChainMemo heldMemo;
  std::shared_ptr<const ChainSlots> held;
  for (int round = 0; round < 4; round++) {
    ChainMemo memo;
    for (uint32_t n = 0; n < kTexts; n++) {
      const std::string t = textOf(round, n);
      ASSERT_EQ(ChainMemo::kNone, memo.Find(t.data(), t.size(), hashOf(t))) << round << " " << n;
      memo.Insert(t.data(), t.size(), hashOf(t), chainOf(round, n));
      if (round == 1 && n + 1 == kHeldAt) held = memo.Shared()->Slots();
    }
    for (uint32_t n = 0; n < kTexts; n++) {
      const std::string t = textOf(round, n);
      ASSERT_EQ(chainOf(round, n), memo.Find(t.data(), t.size(), hashOf(t))) << round << " " << n;
    }
    if (round == 1) heldMemo = std::move(memo);
  }
  for (uint32_t n = 0; n < kHeldAt; n++) {
    const std::string t = textOf(1, n);
    const ChainTable::Slot* slot = held->Find(t.data(), t.size(), hashOf(t));
    ASSERT_NE(nullptr, slot) << n;
    EXPECT_EQ(chainOf(1, n), slot->Chain());
  }
}

// Other threads match values against the day the owner publishes while it
// publishes the days of a log running over many days and back: a day read
// is whole, matches the values of its own day only and gives that day's
// chain and flag.
TEST(ChainTable, PublishesDaysWhileOthersMatch) {
  constexpr uint32_t kDays = 28;
  auto value = [](uint32_t day, uint32_t hour) {
    char text[32];
    std::snprintf(text, sizeof text, "%02u/Feb/2026:%02u:00:00", day + 1, hour);
    return std::string(text);
  };
  auto key = [](uint32_t day) {
    char text[32];
    std::snprintf(text, sizeof text, "%02u/Feb/2026 __:__:__", day + 1);
    return std::string(text);
  };
  ChainTable table;
  std::atomic<bool> done{false};
  std::atomic<bool> wrong{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; r++) {
    readers.emplace_back([&, r] {
      std::mt19937 random(static_cast<unsigned>(r));
      std::uniform_int_distribution<uint32_t> pick(0, kDays - 1);
      while (!done.load()) {
        const DayMatch* day = table.Day();
        if (!day) continue;
        const uint32_t other = pick(random);
        const bool matches = day->Matches(value(other, other % 24));
        if (matches != (other == day->chain) || day->usable != (day->chain % 3 != 0)) {
          wrong.store(true);
        }
      }
    });
  }
  DayMatch day;
  for (uint32_t round = 0; round < 200; round++) {
    const uint32_t d = round % kDays;
    day.Remember(value(d, round % 24), key(d), d, d % 3 != 0);
    table.PublishDay(day);
  }
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_FALSE(wrong.load());
}

// Chains of every length (none, one level, a few either side of the ones
// copied without a call, longer than a block of items) are read back as
// stored, across many blocks of chains; a chain read once stays where it
// was while more are added, and another thread reads the chains stored
// before it started while the owner adds more.
TEST(ChainStore, ChainsStayWhereTheyAreWhileMoreAreAdded) {
  auto levels = [](uint32_t chain) -> std::vector<uint32_t> {
    const size_t length = chain == 3000 ? 20000 : chain % 13;
    std::vector<uint32_t> items(length);
    for (size_t i = 0; i < length; i++) items[i] = chain * 31 + static_cast<uint32_t>(i);
    return items;
  };
  auto same = [&](const ChainStore& store, uint32_t chain) {
    const auto [first, last] = store.Get(chain);
    return std::vector<uint32_t>(first, last) == levels(chain);
  };
  ChainStore store;
  constexpr uint32_t kBefore = 5000;
  constexpr uint32_t kChains = 70000;
  std::vector<const uint32_t*> firsts;
  for (uint32_t chain = 0; chain < kBefore; chain++) {
    const std::vector<uint32_t> items = levels(chain);
    ASSERT_EQ(chain, store.Add(items.data(), items.size()));
    firsts.push_back(store.Get(chain).first);
  }
  std::atomic<bool> wrong{false};
  std::thread reader([&] {
    for (int round = 0; round < 3; round++) {
      for (uint32_t chain = 0; chain < kBefore; chain++) {
        if (!same(store, chain)) wrong.store(true);
      }
    }
  });
  for (uint32_t chain = kBefore; chain < kChains; chain++) {
    const std::vector<uint32_t> items = levels(chain);
    ASSERT_EQ(chain, store.Add(items.data(), items.size()));
  }
  reader.join();
  EXPECT_FALSE(wrong.load());
  EXPECT_EQ(kChains, store.Size());
  for (uint32_t chain = 0; chain < kChains; chain++) {
    ASSERT_TRUE(same(store, chain)) << chain;
    if (chain < kBefore) {
      ASSERT_EQ(firsts[chain], store.Get(chain).first) << chain;
    }
  }
}
