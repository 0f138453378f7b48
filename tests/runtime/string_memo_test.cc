// The text hash and the memo built on it: every byte of a text counts in its
// hash, whichever of the hash's reads (whole words, the overlapping last word,
// the short forms) covers it, and the memo finds each text it holds among
// texts that differ from it in one byte only.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "runtime/string_memo.h"

namespace {

// Lengths on both sides of each of the hash's reads.
const size_t kLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 24, 25, 40, 63, 64, 65};

std::string Text(size_t length) {
  std::string text;
  for (size_t i = 0; i < length; i++) text.push_back(static_cast<char>('a' + (i * 7) % 26));
  return text;
}

TEST(HashText64, EveryByteCounts) {
  for (size_t length : kLengths) {
    const std::string text = Text(length);
    const uint64_t hash = HashText64(text);
    for (size_t at = 0; at < length; at++) {
      std::string changed = text;
      changed[at] = static_cast<char>(changed[at] ^ 0x01);
      EXPECT_NE(HashText64(changed), hash) << "length " << length << " byte " << at;
    }
    // A text and its prefixes differ by their length alone.
    EXPECT_NE(HashText64(std::string_view(text).substr(0, length - 1)), hash) << length;
  }
  EXPECT_NE(HashText64(""), HashText64(std::string_view("\0", 1)));
}

TEST(StringMemo, FindsEachTextAmongNeighbours) {
  StringMemo<size_t> memo;
  std::vector<std::string> texts;
  for (size_t length : kLengths) {
    const std::string text = Text(length);
    texts.push_back(text);
    // Neighbours that differ in the last byte, the first, and one in the
    // middle: the overlapping reads cover the last bytes twice.
    for (size_t at : {length - 1, size_t{0}, length / 2}) {
      std::string neighbour = text;
      neighbour[at] = static_cast<char>(neighbour[at] ^ 0x20);
      texts.push_back(neighbour);
    }
  }
  std::vector<std::string> stored;
  for (const std::string& text : texts) {
    if (memo.Find(text)) continue;  // a one-byte text's neighbours coincide
    memo.Insert(text, stored.size());
    stored.push_back(text);
  }
  for (size_t i = 0; i < stored.size(); i++) {
    const size_t* found = memo.Find(stored[i]);
    ASSERT_NE(found, nullptr) << stored[i];
    EXPECT_EQ(*found, i) << stored[i];
    EXPECT_EQ(memo.Find(stored[i] + "\x01"), nullptr) << stored[i];
  }
  EXPECT_EQ(memo.Find(""), nullptr);
}

}  // namespace
