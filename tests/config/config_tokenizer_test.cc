#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/read_config_file.h"
#include "support/test_context.h"
#include "text/language_module.h"

namespace {

std::vector<std::string> Split(TestContext& context, const std::string& text,
                               std::string* error = nullptr) {
  ConfigTokenList words;
  SplitConfigText_E(context.ts(), text.c_str(), "src", kConfigInternal, words);
  std::string message;
  if (context.ts().errorFlag) {
    message = ErrorStreamText(context.ts());
    context.TakeError();
  }
  if (error) *error = message;
  std::vector<std::string> out;
  for (const sstring& w : words) out.emplace_back(w.c_str());
  return out;
}

TEST(ConfigTokenizer, Cases) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  const Case kCases[] = {
      {"", {}},
      {"  \t\r\n # only a comment\n#another", {}},
      {"a \t\r\n  b", {"a", "b"}},
      {"x \"\" y ''", {"x", "", "y", ""}},
      {"x\"y z\"", {"xy z"}},      // text before a quote stays in front
      {"\"a b\"c", {"a b", "c"}},  // text after a closing quote is a new word
      {"\"it's #1\tand\nmore\"", {"it's #1\tand\nmore"}},
      {"'say \"hi\"'", {"say \"hi\""}},
      {"a#comment\nb", {"a", "b"}},
      {"a #comment", {"a"}},
      {"ends in #", {"ends", "in"}},
      {"&065", {"A"}},
      {"&066&067;x", {"BCx"}},  // the ";" after an escape is dropped
      {"&0651", {"A1"}},
      {"&000x", {"&000x"}},         // zero: an ordinary "&"
      {"a&06", {"a&06"}},           // fewer than three characters left
      {"x&9aby", {"x\ty"}},         // tab from the leading digit only
      {"a&034b c", {"a\"b", "c"}},  // no quoting effect
      {"a&035b", {"a#b"}},          // no comment
      {"a&032b", {"a b"}},          // no word break
      {"%22q%23", {"\"q#"}},
      {"50% %4 %", {"50%", "%4", "%"}},
      {"a%2Fb a%2fb", {"a/b", "a/b"}},
      {"&03741", {"A"}},            // "&037" gives "%", then "%41" decodes
      {"\"a%20b\"", {"a b"}},       // quoted words are decoded too
      {"\"a\\\" b", {"a\\", "b"}},  // no backslash escape
  };
  for (const Case& c : kCases) {
    TestContext context;
    std::string error;
    EXPECT_EQ(c.words, Split(context, c.text, &error)) << c.text;
    EXPECT_EQ("", error) << c.text;
  }
}

TEST(ConfigTokenizer, UnterminatedQuoteNamesTheLineWhereItOpened) {
  struct Case {
    std::string text;
    const char* line;
  };
  const Case kCases[] = {
      {"a\nb\nc \"open\nd\ne\nf", "3"},
      {"a\rb\rc 'x", "1"},  // carriage returns alone do not count
      {"\"", "1"},
  };
  for (const Case& c : kCases) {
    TestContext context;
    ConfigTokenList words;
    SplitConfigText_E(context.ts(), c.text.c_str(), "myprofile", kConfigIncludedProfile, words);
    ASSERT_TRUE(context.ts().errorFlag) << c.text;
    EXPECT_TRUE(words.empty());
    SetLanguageModuleLocalVariable_E(context.ts(), "ERROR_UNTERMINATED_QUOTE",
                                     "Unterminated quote in {PARAM1} at line {PARAM2}");
    EXPECT_EQ(std::string("Unterminated quote in myprofile at line ") + c.line, context.TakeError())
        << c.text;
  }
}

TEST(ConfigTokenizer, LongWordGrowsTheThreadBuffer) {
  TestContext context;
  std::string value(120000, 'v');
  std::vector<std::string> words = Split(context, "a \"" + value + "\" b");
  ASSERT_EQ(3u, words.size());
  EXPECT_EQ(value, words[1]);
  EXPECT_GE(context.ts().tokenBufferSize, 120000);
  // The grown buffer serves the next text.
  EXPECT_EQ(std::vector<std::string>({"x"}), Split(context, "x"));
}

TEST(ConfigTokenizer, WordsAroundTheBufferLimit) {
  // Unquoted and quoted runs that end just before, at and after the length
  // where the buffer must grow, and a word made of several runs.
  for (unsigned long length : {49948ul, 49949ul, 49950ul, 49951ul, 50000ul, 99950ul}) {
    TestContext context;
    const std::string value(length, 'w');
    EXPECT_EQ(std::vector<std::string>({value, "b"}), Split(context, value + " b")) << length;
    EXPECT_EQ(std::vector<std::string>({value}), Split(context, "'" + value + "'")) << length;
    const std::string half(length / 2, 'h');
    EXPECT_EQ(std::vector<std::string>({half + "&" + half + "A" + half}),
              Split(context, half + "&" + half + "&065" + half))
        << length;
  }
}

TEST(ConfigTokenizer, EqualNocase) {
  EXPECT_TRUE(EqualNocase("TrUe", "true"));
  EXPECT_FALSE(EqualNocase("tru", "true"));
  EXPECT_FALSE(EqualNocase("truee", "true"));
}

}  // namespace
