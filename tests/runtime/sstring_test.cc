#include "runtime/sstring.h"

#include <gtest/gtest.h>

#include <map>

#include "runtime/string_ops_imp.h"
#include "support/test_context.h"

namespace {
constexpr unsigned long kNone = sstring::npos;

TEST(Sstring, SearchCases) {
  struct Case {
    const char* text;
    const char* pattern;
    unsigned long find;
    unsigned long rfind;
  };
  const Case kCases[] = {
      {"", "", 0, 0},         {"", "a", kNone, kNone},       {"abc", "", 0, 3},
      {"abcabc", "bc", 1, 4}, {"abc", "abcd", kNone, kNone},  // pattern longer than the text
      {"aaa", "aa", 0, 1},    {"x\xe9y", "\xe9", 1, 1},       // bytes above 127 are ordinary bytes
  };
  for (const Case& c : kCases) {
    sstring s(c.text);
    EXPECT_EQ(c.find, s.find(c.pattern)) << c.text << " / " << c.pattern;
    EXPECT_EQ(c.rfind, s.rfind(c.pattern)) << c.text << " / " << c.pattern;
  }
  sstring s("hello");
  EXPECT_EQ(5u, s.find('\0'));  // the NUL is found at the length
  EXPECT_EQ(kNone, s.find('z'));
  EXPECT_EQ(3u, s.find('l', 3));
  EXPECT_EQ(kNone, s.rfind("h", kNone));  // a start of -1 finds nothing
  EXPECT_EQ(0u, s.rfind("h", 0));
  EXPECT_EQ(3u, s.rfind("l", 10));  // start clamped to the end
}

TEST(Sstring, PrefixSuffixAndCase) {
  sstring empty;
  EXPECT_STREQ("", empty.c_str());
  EXPECT_TRUE(empty.startsWith(""));
  EXPECT_TRUE(empty.endsWith(""));
  EXPECT_FALSE(empty.endsWith('x'));
  EXPECT_TRUE(empty.startsWith('\0'));
  sstring s("Log.GZ");
  EXPECT_TRUE(s.endsWith(".GZ"));
  EXPECT_FALSE(s.endsWith("xLog.GZ"));
  s.ConvertToLowercase();
  EXPECT_EQ(s, "log.gz");
  sstring accented("\xc9t\xe9");
  accented.ConvertToUppercase();
  EXPECT_EQ(accented, "\xc9T\xe9");  // only ASCII letters change
}

TEST(Sstring, StripQuotesAndEscapes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case kStrip[] = {
      {"\"abc\"", "abc"}, {"\"'\"", ""}, {"\"abc'", "abc"},
      {"a\"b", "a\"b"},   {"", ""},      {"'\"x\"'", "x"},
  };
  for (const Case& c : kStrip) {
    sstring s(c.in);
    s.StripQuotes();
    EXPECT_EQ(s, c.out) << c.in;
  }
  const Case kDecode[] = {
      {"%22", "\""},
      {"%23", "#"},
      {"%5c%27", "\\'"},
      {"100%", "100%"},
      {"a+b", "a+b"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      // Runs of text between escapes move down; a decoded '%' starts no
      // escape of its own.
      {"a%41bc%4%42d%", "aAbc%4Bd%"},
      {"%%41", "%A"},
      {"%2541", "%41"},
      {"x%41%42%43yz", "xABCyz"},
      // Long runs between escapes and after the last one move in one piece.
      {"%41abcdefghijklmnopqrstuv%42wxyz0123456789", "AabcdefghijklmnopqrstuvBwxyz0123456789"},
      {"a%2bcdefghijklmnop%qrstuvwxyz%4", "a+cdefghijklmnop%qrstuvwxyz%4"},
  };
  for (const Case& c : kDecode) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%s", c.in);
    ConvertEscapeSequences(buffer);
    EXPECT_STREQ(c.out, buffer) << c.in;
  }
  sstring q("say \"hi\"");
  q.EscapeDoubleQuotes();
  EXPECT_EQ(q, "say %22hi%22");
}

TEST(Sstring, ConcatenationAssignmentAndOrder) {
  sstring a("ab");
  EXPECT_EQ(a + '\0', "ab");
  EXPECT_EQ(a + "cd", "abcd");
  sstring b = a;
  b += "x";
  EXPECT_EQ(a, "ab");
  EXPECT_EQ(b, "abx");
  sstring self("self");
  self = self;
  EXPECT_EQ(self, "self");
  sstring tail("abcdef");
  tail = tail.c_str() + 3;  // a text pointing into its own block
  EXPECT_EQ(tail, "def");
  EXPECT_TRUE(sstring("Z") < sstring("a"));
  EXPECT_FALSE(sstring("ab") > sstring("abc"));
  EXPECT_FALSE(sstring("ab") > sstring("ab"));
  EXPECT_TRUE(sstring("\xe9") > sstring("z"));  // unsigned byte order
  std::map<sstring, int> ordered{{"b", 1}, {"B", 2}, {"a", 3}};
  EXPECT_EQ(ordered.begin()->first, "B");
  EXPECT_EQ(sstring("abcdef").substr(2, 3), "cde");
  EXPECT_EQ(sstring("abc").substr(3), "");
}

TEST(Sstring, ReplaceAll) {
  TestContext ctx;
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* out;
  };
  const Case kCases[] = {
      {"aaa", "aa", "b", "ba"},     // matches do not overlap
      {"a-a", "a", "aa", "aa-aa"},  // inserted text is not searched again
      {"abc", "", "x", "abc"},      // an empty search text changes nothing
      {"", "a", "b", ""},          {"xyxyxy", "xy", "", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_STREQ(c.out, ReplaceAll_E(ctx.ts(), c.text, c.from, c.to)) << c.text;
  }
  // Growth past the first buffer: every byte becomes a long text.
  std::string many(1000, 'a');
  std::string expected;
  for (int i = 0; i < 1000; i++) expected += "0123456789";
  EXPECT_EQ(expected, ReplaceAll_E(ctx.ts(), many.c_str(), "a", "0123456789"));
  sstring s("it\\'s %41");
  s.ConvertEscapeSequencesS_E(ctx.ts());
  EXPECT_EQ(s, "it's A");
  EXPECT_FALSE(ctx.ts().errorFlag);
}
}  // namespace
