#include "tables/substring_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(MultiSubstringMatcher, AgreesWithPlainSearches) {
  // Overlapping patterns, repeats, one a suffix or prefix of another.
  const std::vector<std::string> patterns = {"arks", "Powermarks", "marks", "ark", "a",
                                             "bot",  "Bot",        "arks",  "rk",  "Googlebot"};
  std::vector<std::string_view> views(patterns.begin(), patterns.end());
  MultiSubstringMatcher matcher;
  matcher.Build(views);
  std::mt19937 random(7);
  const std::string alphabet = "arksPowemGoglbtB ";
  for (int round = 0; round < 3000; round++) {
    std::string text;
    int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; i++) text.push_back(alphabet[random() % alphabet.size()]);
    long first = -1, last = -1;
    std::vector<int32_t> expected;
    for (size_t i = 0; i < patterns.size(); i++) {
      if (text.find(patterns[i]) == std::string::npos) continue;
      if (first < 0) first = static_cast<long>(i);
      last = static_cast<long>(i);
      expected.push_back(static_cast<int32_t>(i));
    }
    EXPECT_EQ(first, matcher.FirstMatch(text)) << text;
    EXPECT_EQ(last, matcher.LastMatch(text)) << text;
    int32_t found[16];
    size_t count = matcher.CollectMatches(text, found, 16);
    ASSERT_LE(count, 16u);
    std::vector<int32_t> got(found, found + count);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(expected, got) << text;
  }
}

// A large automaton (hundreds of patterns over most byte values, as the
// spider list makes) walked over texts of every length up to 70: matches
// near the start, inside and at the very end of a text, where the walk's
// steps of four bytes hand over to single ones, must all be found.
TEST(MultiSubstringMatcher, LargeSetsAgreeWithPlainSearchesAtEveryLength) {
  std::mt19937 random(11);
  std::vector<std::string> patterns;
  for (int i = 0; i < 300; i++) {
    std::string p;
    int length = 1 + static_cast<int>(random() % 6);
    for (int j = 0; j < length; j++) p.push_back(static_cast<char>(' ' + random() % 90));
    patterns.push_back(p);
  }
  std::vector<std::string_view> views(patterns.begin(), patterns.end());
  MultiSubstringMatcher matcher;
  matcher.Build(views);
  for (int round = 0; round < 20; round++) {
    for (int length = 0; length <= 70; length++) {
      std::string text;
      for (int i = 0; i < length; i++) text.push_back(static_cast<char>(' ' + random() % 95));
      // Now and then a pattern ends exactly at the end.
      if (length > 6 && round % 3 == 0) {
        const std::string& p = patterns[random() % patterns.size()];
        text.replace(text.size() - p.size(), p.size(), p);
      }
      long first = -1, last = -1;
      size_t occurring = 0;
      for (size_t i = 0; i < patterns.size(); i++) {
        if (text.find(patterns[i]) == std::string::npos) continue;
        if (first < 0) first = static_cast<long>(i);
        last = static_cast<long>(i);
        occurring++;
      }
      EXPECT_EQ(first, matcher.FirstMatch(text)) << text;
      EXPECT_EQ(last, matcher.LastMatch(text)) << text;
      int32_t found[64];
      EXPECT_EQ(std::min<size_t>(occurring, 65), matcher.CollectMatches(text, found, 64)) << text;
    }
  }
}

// A walk that starts from the state a text before it left, where both
// begin with the same blocks, must find what a walk from the start finds:
// texts that share none, some or all of their blocks with the one before,
// that end inside the blocks it kept, that hold pattern 0 (which ends a walk
// early) before or after the shared part, longer than the blocks kept, and a
// resume handed to another automaton in between.
TEST(MultiSubstringMatcher, ResumedWalksAgreeWithWalksFromTheStart) {
  const std::vector<std::string_view> patterns = {"bot",  "Mozilla/5.0 (", "crawl", "Gecko",
                                                  "x64)", "Spider",        ")"};
  MultiSubstringMatcher matcher;
  matcher.Build(patterns);
  MultiSubstringMatcher other;
  other.Build({"Gecko", "zilla"});
  const std::string base =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/120.0.0.0 Safari/537.36";
  std::mt19937 random(3);
  MultiSubstringMatcher::Resume resume;
  for (int round = 0; round < 2000; round++) {
    std::string text = base;
    switch (random() % 6) {
      case 0:  // another ending
        text.resize(random() % (text.size() + 1));
        text += std::to_string(random());
        break;
      case 1:  // a change at any place
        text[random() % text.size()] = static_cast<char>('a' + random() % 26);
        break;
      case 2:  // pattern 0 somewhere
        text.insert(random() % text.size(), "bot");
        break;
      case 3:  // longer than the blocks kept
        text = text + std::string(600 + random() % 40, 'q') + (random() % 2 ? "crawl" : "");
        break;
      case 4:  // short
        text.resize(random() % 40);
        break;
      default:  // the same again
        break;
    }
    SCOPED_TRACE(text);
    ASSERT_EQ(matcher.FirstMatch(text), matcher.FirstMatch(text, resume));
    if (round % 97 == 0) {
      ASSERT_EQ(other.FirstMatch(text), other.FirstMatch(text, resume));
    }
  }
  // A resume made by a matcher never built is not used by a built one.
  MultiSubstringMatcher empty;
  MultiSubstringMatcher::Resume fresh;
  EXPECT_EQ(-1, empty.FirstMatch(base, fresh));
  EXPECT_EQ(1, matcher.FirstMatch(base, fresh));
}

TEST(MultiSubstringMatcher, EdgeCases) {
  MultiSubstringMatcher none;
  none.Build({});
  EXPECT_EQ(-1, none.FirstMatch("anything"));
  int32_t out[2];
  EXPECT_EQ(0u, none.CollectMatches("anything", out, 2));

  MultiSubstringMatcher withEmpty;
  withEmpty.Build({"zz", ""});
  EXPECT_EQ(1, withEmpty.FirstMatch(""));  // the empty pattern occurs everywhere
  EXPECT_EQ(0, withEmpty.FirstMatch("azz"));

  // More matches than room: the count says so.
  MultiSubstringMatcher many;
  many.Build({"a", "b", "c", "d"});
  EXPECT_GT(many.CollectMatches("abcd", out, 2), 2u);

  // Bytes above 127 are ordinary bytes.
  MultiSubstringMatcher bytes;
  bytes.Build({"\xC3\xA9t\xC3\xA9"});
  EXPECT_EQ(0, bytes.FirstMatch("un \xC3\xA9t\xC3\xA9 chaud"));
  EXPECT_EQ(-1, bytes.FirstMatch("un \xC3\xA9t\xC3 chaud"));
}

}  // namespace
