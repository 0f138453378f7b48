// The comparison of two arrays of words: every length up to 64 (the blocks
// of sixteen and four and the words left over) with differences anywhere,
// words that differ only in their sign bit or their lowest bit, and the
// marker values the chains use.
#include "processing/chain_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

uint64_t DifferingWordsOneByOne(const uint32_t* a, const uint32_t* b, size_t count) {
  uint64_t bits = 0;
  for (size_t n = 0; n < count; n++) bits |= static_cast<uint64_t>(a[n] != b[n]) << n;
  return bits;
}

}  // namespace

TEST(DifferingWords, MatchesWordByWordComparisonForEveryLength) {
  std::mt19937 random(7);
  const uint32_t kWords[] = {0,           1,           0x7FFFFFFFu, 0x80000000u,
                             0xFFFFFFFEu, 0xFFFFFFFFu, 0x00010000u};
  const uint32_t kFlips[] = {1, 0x80000000u, 0x00008000u, 0xFFFFFFFFu, 0x00010000u};
  for (size_t count = 0; count <= 64; count++) {
    for (int round = 0; round < 200; round++) {
      // One word more than compared: a difference past count is not seen.
      std::vector<uint32_t> a(count + 1);
      for (uint32_t& word : a) word = kWords[random() % std::size(kWords)];
      std::vector<uint32_t> b = a;
      const int changes = round % 5 == 0 ? 0 : static_cast<int>(random() % 6) + 1;
      for (int c = 0; c < changes && count != 0; c++) {
        b[random() % count] ^= kFlips[random() % std::size(kFlips)];
      }
      if (round % 7 == 0) b[count] ^= 1;
      if (round == 1) {
        for (size_t n = 0; n < count; n++) b[n] = ~a[n];
      }
      EXPECT_EQ(DifferingWords(a.data(), b.data(), count),
                DifferingWordsOneByOne(a.data(), b.data(), count))
          << "count " << count << " round " << round;
    }
  }
}
