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
