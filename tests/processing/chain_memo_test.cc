// The per-field memo of walked values: texts that differ only in their last
// bytes, in length or by a shared prefix stay apart, and every text is found
// again after the table has grown many times.
#include "processing/hit_accumulator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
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

// A stored text matches only when every byte is equal: a difference at any
// place, for every length around the word sizes, is seen.
TEST(ChainMemo, ComparesEveryByteOfATextOfAnyLength) {
  for (size_t length = 0; length <= 40; length++) {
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
  };
  for (const Case& c : kCases) {
    HitAccumulator::LastDay last;
    EXPECT_FALSE(last.Matches(kValue));
    last.Remember(kValue, c.key, 7);
    EXPECT_EQ(c.matches, last.Matches(c.candidate)) << c.key << " / " << c.candidate;
    EXPECT_EQ(7u, last.chain);
  }
  // A '_' in the value itself is not masked by the level: it must match as it stands.
  HitAccumulator::LastDay last;
  last.Remember("05/Nov/1998:14:30:__", kDayKey, 3);
  EXPECT_TRUE(last.Matches("05/Nov/1998:09:12:__"));
  EXPECT_FALSE(last.Matches("05/Nov/1998:09:12:00"));
  // Nothing is remembered for a value or first level that is not a whole date.
  last.Remember("{corrupt}", "{corrupt}", 4);
  EXPECT_FALSE(last.Matches("{corrupt}"));
  last.Remember(kValue, "", 5);
  EXPECT_FALSE(last.Matches(kValue));
}
