/*
 * Runs the escaping, wildcard, naming and splitting helpers over tables of inputs and expected
 * results. Where another parser has to understand the output, that parser is used as well: escaped
 * configuration words go back through the configuration reader, and translated wildcards are
 * compiled and matched as POSIX extended expressions. A change to one side of such a pair
 * therefore fails here even if the text looks right.
 */
#include <gtest/gtest.h>
#include <regex.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/config_text_reader_fake.h"
#include "runtime/utilities.h"
#include "support/test_context.h"

namespace {

// The byte 0xC8 has its top bit set and must give exactly two hex digits, so it may not be
// sign-extended on the way.
TEST(FullyEscapeString, EncodesEverythingButLettersAndDigits) {
  TestContext c;
  const std::pair<const char*, const char*> kCases[] = {
      {" ", "%20"}, {"aZ09", "aZ09"},       {"%22", "%2522"},  // "%" is encoded too: nothing is taken as an old escape
      {"%", "%25"}, {"a/b.c", "a%2Fb%2Ec"}, {"\xc8", "%C8"},  {"", ""},
  };
  for (const auto& [in, want] : kCases) EXPECT_STREQ(want, FullyEscapeString_E(c.ts(), in)) << in;
  EXPECT_FALSE(c.ts().errorFlag);
}

TEST(EscapeStringForHTML, EscapesAllFiveCharacters) {
  TestContext c;
  const std::pair<const char*, const char*> kCases[] = {
      {"<b>", "&lt;b&gt;"},
      {"a&b", "a&amp;b"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it&#39;s"},
      {"&lt;", "&amp;lt;"},  // applied once, to raw text
      {"plain \xc3\xa9 text", "plain \xc3\xa9 text"},
      {"", ""},
  };
  for (const auto& [in, want] : kCases) {
    EXPECT_STREQ(want, EscapeStringForHTML_E(c.ts(), in)) << in;
    EXPECT_EQ(want, EscapeForForm_E(c.ts(), in)) << in;
  }
  // A quote grows the most of the five, from one character to the six of "&quot;", so 1000 quotes
  // give 6000 and test the output's growth.
  std::string quotes(1000, '"');
  EXPECT_EQ(6000u, std::strlen(EscapeStringForHTML_E(c.ts(), quotes.c_str())));
  EXPECT_FALSE(c.ts().errorFlag);
}

// Quotes are chosen from the raw value: "line1\nline2\r" holds no blank once encoded, yet it is
// quoted. An ampersand is encoded only where digits could make it a character code: "&065;"
// becomes "&038;065;", 38 being the code of "&", while "R&D" stays.
TEST(EscapeForConfig, Cases) {
  TestContext c;
  const std::pair<const char*, const char*> kCases[] = {
      {"", "\"\""},
      {"plain", "plain"},
      {"two words", "\"two words\""},
      {"it's", "\"it's\""},
      {"tab\there", "\"tab\there\""},
      {"say \"x\"", "\"say %22x%22\""},
      {"a\"b", "a%22b"},  // no blank: no quotes
      {"#1", "%231"},
      {"100%", "100%25"},
      {"line1\nline2\r", "\"line1%0Aline2%0D\""},  // one task log event stays one line
      {"R&D", "R&D"},
      {"&065;", "&038;065;"},
  };
  for (const auto& [in, want] : kCases) EXPECT_EQ(want, EscapeForConfig_E(c.ts(), in)) << in;
}

// Every byte 1 to 255, alone, between letters and next to the characters the
// reader treats specially, reads back unchanged as one word.
TEST(EscapeForConfig, EveryByteRoundTripsThroughTheReader) {
  TestContext c;
  std::string all;
  for (int b = 1; b <= 255; b++) all += static_cast<char>(b);
  std::vector<std::string> values = {all, "", "&1", "&12;", "&0009", "%41", "%%", "x&"};
  for (int b = 1; b <= 255; b++) {
    std::string byte(1, static_cast<char>(b));
    values.push_back(byte);
    values.push_back("a" + byte + "b");
    values.push_back("&" + byte + "23");
    // Builds near-escapes: for the byte "A" this is "A%2A", which would read back as "A*" if the
    // percent sign were left alone.
    values.push_back(byte + "%2" + byte);
  }
  for (const std::string& value : values) {
    sstring word = EscapeForConfig_E(c.ts(), sstring(value));
    // The neighbours show a value that splits into two words or swallows the next one.
    std::string text = "option " + std::string(word.view()) + " next\n";
    EXPECT_EQ(std::string::npos, std::string(word.view()).find_first_of("\r\n")) << value;
    const std::vector<std::string> want = {"option", value, "next"};
    EXPECT_EQ(want, ReadConfigWordsForTest(text)) << "value bytes: " << value.size();
  }
}

bool Matches(const sstring& expression, const char* text) {
  regex_t re;
  // A pattern that does not compile is reported as a failure here, so a case expecting no match
  // cannot pass by accident. regfree is needed only after a successful regcomp.
  if (regcomp(&re, expression.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    ADD_FAILURE() << "does not compile: " << expression;
    return false;
  }
  bool match = regexec(&re, text, 0, nullptr, 0) == 0;
  regfree(&re);
  return match;
}

// The flag adds the anchors "^" and "$"; without it the expression may match anywhere in a text.
TEST(WildcardToRegularExpression, Translation) {
  EXPECT_EQ("^$", ConvertWildcardPatternToRegularExpression("", true));
  EXPECT_EQ("", ConvertWildcardPatternToRegularExpression("", false));
  EXPECT_EQ("^a.*\\.log$", ConvertWildcardPatternToRegularExpression("a*.log", true));
  EXPECT_EQ("c\\+\\+.", ConvertWildcardPatternToRegularExpression("c++?", false));
}

TEST(WildcardToRegularExpression, SpecialCharactersMatchThemselves) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // The texts that must not match are those an unescaped pattern would accept: "+" would repeat
  // the "c" in "ccc1.log", and "{2}" would accept "xx".
  const Case kCases[] = {
      {"c++*.log", "c++1.log", true},
      {"c++*.log", "ccc1.log", false},
      {"*.log", "access.log", true},
      {"*.log", "access_log", false},  // "." is literal
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a|b", "a|b", true},
      {"a|b", "a", false},
      {"x{2}", "x{2}", true},
      {"x{2}", "xx", false},
      {"(a)[b]", "(a)[b]", true},
      {"$HOME^", "$HOME^", true},
      {"C:\\logs\\*", "C:\\logs\\ex.log", true},
      {"a\\d", "a5", false},
  };
  for (const Case& k : kCases) {
    sstring re = ConvertWildcardPatternToRegularExpression(k.pattern, true);
    EXPECT_EQ(k.match, Matches(re, k.text)) << k.pattern << " -> " << re << " on " << k.text;
  }
}

TEST(SafeNames, FilenameAndIdentifier) {
  EXPECT_EQ("http___host_8080_a_b", MakeSafeFilename("http://host:8080/a/b"));
  EXPECT_EQ("_web_browser_1", MakeIdentifier("web browser#1"));
  EXPECT_EQ("_", MakeIdentifier(""));
  // 300 characters go in. The last 249 are kept and the leading underscore makes 250, so exactly
  // the 51 "a" characters fall away.
  std::string longName = std::string(51, 'a') + std::string(249, 'b');
  sstring id = MakeIdentifier(sstring(longName));
  EXPECT_EQ("_" + std::string(249, 'b'), std::string(id.view()));
  EXPECT_EQ("x y\t\"z\"", CleanUpForCommandLine("x y\t\"z\""));
}

// A text with n dividers gives n + 1 pieces, so a trailing divider adds an empty piece and an
// empty text gives one empty piece.
TEST(SplitOnDivider, Pieces) {
  struct Case {
    const char* text;
    const char* divider;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {"a,b,c", ",", {"a", "b", "c"}},
      {"a,,b", ",", {"a", "", "b"}},
      {"a,", ",", {"a", ""}},
      {"abc", ",", {"abc"}},
      {"", ",", {""}},
      {"a::b", "::", {"a", "b"}},
  };
  for (const Case& k : kCases) {
    // An entry put in beforehand shows that pieces are appended and the vector is not cleared; the
    // comparison therefore starts at index 1.
    std::vector<sstring> pieces = {"kept"};
    SplitOnDivider(pieces, k.text, k.divider);
    std::vector<std::string> got;
    for (size_t i = 1; i < pieces.size(); i++) got.emplace_back(pieces[i].view());
    EXPECT_EQ(k.want, got) << k.text;
    EXPECT_EQ("kept", pieces[0]);
  }
}

}  // namespace
