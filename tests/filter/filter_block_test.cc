// Filter blocks in profiles (writing, reading, the round trip) and the
// descriptions of filters.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filter/filter_test_util.h"
#include "logformat/config_words_for_tests.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

// The tests here write filter lists as profile text, read such text back, and check the words and
// keywords that filters are turned into. ReadBlock is the way in for reading: it splits the text
// into words, runs the reader over them and returns the word the reader stopped at, or "(end)".
// Tests can therefore check the reader's position as well as the lists and the error it leaves in
// the context. Most cases build their own TestContext, so filters and pending errors do not carry
// over from one to the next.
std::string ReadBlock(ThreadStruct& ts, const std::string& text, bool parsing,
                      ConfigurationType type = kConfigIncludedProfile) {
  ConfigTokenList words;
  EXPECT_TRUE(SplitConfigWordsForTests(text, words)) << text;
  ConfigTokenIterator position = words.begin();
  GetLogFiltersFromConfig_E(ts, nullptr, position, "test.cfg", words.end(), type, parsing);
  // The word is copied into the returned string while the local word list still exists, so the
  // caller never holds a pointer into it.
  return position == words.end() ? "(end)" : position->c_str();
}

TEST(FilterBlock, WritingOneNewFilter) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  auto* f = new LogFilter();
  f->elseStatementType = "goto_next_filter";
  AddLogFilter(ts, f, false);
  // The comparison is exact, down to the space after "collapsed". A written filter is 17 words:
  // its type, five for the condition, then two statements of a type and four parameters each, and
  // last the expanded or collapsed state. Only the else type was set above, so the first
  // goto_next_filter is what an unset then type gives.
  EXPECT_EQ(
      std::string(GetAllLogFiltersAsString_E(ts, false, false).c_str()),
      "log_filters\n"
      "  standard\n"
      "  do_b \"\" \"\" \"\" \"\" \"\" goto_next_filter \"\" \"\" \"\" \"\" goto_next_filter "
      "\"\" \"\" \"\" \"\" collapsed \n"
      "  filter_end");
  // The filter was added with false and so is absent from this list; an empty list still gets its
  // opening line, layout word and filter_end.
  EXPECT_EQ(std::string(GetAllLogFiltersAsString_E(ts, true, true).c_str()),
            "lpf\n  standard\n  filter_end");
}

TEST(FilterBlock, RoundTrip) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  // Quotes, a hash, a percent code, an apostrophe and a tab must all survive quoting. The %41 has
  // to come back as those three characters, not decoded to "A".
  FilterTexts a = Condition("page", "", "matches_using_regexp", "value",
                            "a \"b\" #c %41 it's\ttab");
  a.else1 = "100%";
  FilterTexts b = Statement("convert_field_regexp", "(.*)ABC(.*)", "$2{x}[y]", "text", "page");
  b.type = "do_b_then_c";
  b.elseType = "accept_as_hit";
  AddLogFilter(ts, MakeFilter(a), false);
  AddLogFilter(ts, MakeFilter(b), false);
  // Only the second filter is expanded, so the text holds both states and a reader that ignored
  // the word would fail one of the two checks below.
  c.config().logFilters[1]->expanded = true;
  std::string text = GetAllLogFiltersAsString_E(ts, false, false).c_str();
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);

  TestContext d;
  DefineWebFields(d);
  AddLogFilter(d.ts(), MakeFilter(Statement("reject", "", "", "")), false);
  // The reader leaves its position on filter_end, not after it, and next_option stays untouched
  // for whoever reads on.
  EXPECT_EQ(ReadBlock(d.ts(), text + "\nnext_option 1", false), "filter_end");
  ASSERT_FALSE(d.ts().errorFlag) << ErrorStreamText(d.ts());
  const auto& read = d.config().logFilters;
  ASSERT_EQ(read.size(), 2u);  // the block replaced the list
  for (size_t i = 0; i < 2; i++) {
    // These 16 texts leave out the expanded state, which is a separate flag and is checked on its
    // own below.
    for (int k = 1; k <= 16; k++) {
      EXPECT_EQ(read[i]->KeyedText(k), c.config().logFilters[i]->KeyedText(k)) << i << " " << k;
    }
  }
  EXPECT_EQ(read[0]->expressionOperator, "matches_using_regexp");
  EXPECT_EQ(read[0]->rightExpressionValue, "a \"b\" #c %41 it's\ttab");
  EXPECT_FALSE(read[0]->expanded);
  EXPECT_TRUE(read[1]->expanded);
  // Written again, the text is the same.
  EXPECT_EQ(std::string(GetAllLogFiltersAsString_E(d.ts(), false, false).c_str()), text);
}

TEST(FilterBlock, LayoutsAndErrors) {
  {
    TestContext c;
    ThreadStruct& ts = c.ts();
    AddLogFilter(ts, MakeFilter(Statement("reject", "", "", "")), false);
    // A block without filters is valid and still replaces the list: the reject filter added before
    // it is gone.
    ReadBlock(ts, "lf standard filter_end", false);
    EXPECT_FALSE(ts.errorFlag);
    EXPECT_TRUE(c.config().logFilters.empty());
  }
  // The word after lf must be a known layout or a place number from 1 up, so a stray word, 0 and
  // -3 all fail.
  for (const char* text : {"lf abc", "lf 0 standard", "lf -3 extended"}) {
    TestContext c;
    ThreadStruct& ts = c.ts();
    ReadBlock(ts, text, false);
    EXPECT_STREQ(ErrorStreamText(ts), "{ERROR_INVALID_FILTER_LAYOUT}") << text;
  }
  {
    TestContext c;
    ThreadStruct& ts = c.ts();
    // Here the place number is valid, but a numbered block must be followed by the extended
    // layout.
    ReadBlock(ts, "lf 1 basic", false);
    EXPECT_STREQ(ErrorStreamText(ts), "{ERROR_EXTENDED_FILTER_REQUIRED}");
  }
  {
    TestContext c;
    ThreadStruct& ts = c.ts();
    ReadBlock(ts, "lf standard do_b", false);  // ends before filter_end
    EXPECT_STREQ(ErrorStreamText(ts), "{ERROR_UNEXPECTED_CONFIG_TOKEN}");
  }
  {
    // Format descriptions and profile lists are read and dropped.
    TestContext c;
    ThreadStruct& ts = c.ts();
    AddLogFilter(ts, MakeFilter(Statement("reject", "", "", "")), true);
    ReadBlock(ts,
              "lpf standard do_b '' '' '' '' '' accept '' '' '' '' goto_next_filter '' '' '' '' "
              "'' filter_end",
              true, kConfigLogFormat);
    EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    ASSERT_EQ(c.config().logParsingFilters.size(), 1u);
    // The block's own filter accepts, so finding "reject" shows that the filter added beforehand
    // is the one still there.
    EXPECT_EQ(c.config().logParsingFilters[0]->thenStatementType, "reject");
  }
  {
    // Numbered blocks fill their places in any order and mark the profile.
    TestContext c;
    ThreadStruct& ts = c.ts();
    // This layout has three parameters per statement instead of four, followed by three more
    // words. The word "expanded" among them ends up both as the fourth then parameter and as the
    // flag, and the operator "matches" is stored as matches_using_regexp.
    const char* rest =
        " extended if_a_then_b_else_c page '' matches value x reject '' '' '' "
        "goto_next_filter '' '' '' ignored expanded ''";
    // Place 2 is read while the list is still empty. The second block must then add to the list
    // rather than replace it, as an unnumbered block would, or the size would not be 2.
    ReadBlock(ts, std::string("lf 2") + rest, false);
    ReadBlock(ts, std::string("lf 1") + rest, false);
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    ASSERT_EQ(c.config().logFilters.size(), 2u);
    EXPECT_TRUE(c.config().oldProfile);
    EXPECT_EQ(c.config().logFilters[0]->expressionOperator, "matches_using_regexp");
    EXPECT_EQ(c.config().logFilters[0]->thenStatementParam4, "expanded");
    EXPECT_TRUE(c.config().logFilters[0]->expanded);
  }
}

TEST(FilterBlock, ReplaceAllInFilters) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  FilterTexts t = Condition("page", "", "contains", "value", "/PLACEHOLDER/");
  t.then1 = "PLACEHOLDER-x";
  AddLogFilter(ts, MakeFilter(t), false);
  // Replacement works inside a text, not just on whole values: "/PLACEHOLDER/" becomes "/branch7/"
  // with its slashes kept, and statement parameters are covered as well as the condition's value.
  ReplaceAllInFilters_E(ts, "PLACEHOLDER", "branch7", false);
  ASSERT_FALSE(ts.errorFlag);
  LogFilter& f = *c.config().logFilters[0];
  EXPECT_EQ(f.rightExpressionValue, "/branch7/");
  EXPECT_EQ(f.thenStatementParam1, "branch7-x");
  EXPECT_EQ(f.expressionOperator, "contains");
}

TEST(FilterDescription, WordsForm) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  // The profile's log set-up names every field that has no display name.
  SetLanguageModuleLocalVariable_E(ts, "FIELD_NAME_text", "text");
  FilterTexts gif = Condition("page", "", "ends_with", "value", ".gif");
  gif.elseType = "goto_next_filter";
  FilterTexts reject = Statement("reject", "", "", "");
  FilterTexts twoSteps = Statement("set_field", "%41{x}", "", "text");
  // In a do_b_then_c filter the else slot holds the second step, which is why its accept_as_hit is
  // described below with "then" and not "otherwise".
  twoSteps.type = "do_b_then_c";
  twoSteps.elseType = "accept_as_hit";
  struct Case {
    FilterTexts texts;
    const char* words;
  };
  const Case kCases[] = {
      {gif,
       "if the page field ends with \".gif\"<br>\n"
       "    then accept this log entry as a hit (and stop filtering)<br>\n"
       "    otherwise continue on to the next filter"},
      {reject, "   reject this log entry (and stop filtering)"},
      {twoSteps,
       "   set the text field to \"A{x}\"<br>\n"
       "    then accept this log entry as a hit (and stop filtering)"},
  };
  for (const Case& k : kCases) {
    // This filter is not added to a list, so the test has to own and free it.
    std::unique_ptr<LogFilter> f(MakeFilter(k.texts));
    EXPECT_EQ(std::string(f->GetFilterDescription_E(ts, false).c_str()), k.words);
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  }
  // Describing names the side's field, adding it when missing.
  std::unique_ptr<LogFilter> f(MakeFilter(Condition("referer", "", "equals", "value", "x")));
  f->GetFilterDescription_E(ts, false);
  EXPECT_EQ(c.config().logFields.back()->name, "referer");
}

TEST(FilterDescription, LabelsBecomeKeywords) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  LogFilter f;
  f.type = "Do B; then do C";
  EXPECT_TRUE(f.TranslateLabelsToNames_E(ts));
  EXPECT_EQ(f.type, "do_b_then_c");

  LogFilter r;
  r.thenStatementType = "reject";
  // A true result does not mean that something was changed: "reject" is already a keyword and
  // stays as it is.
  EXPECT_TRUE(r.TranslateLabelsToNames_E(ts));
  EXPECT_EQ(r.thenStatementType, "reject");

  LogFilter p;
  p.thenStatementType = "goto_next_filter";
  p.leftExpressionType = "path";
  // False is returned even though the side's type has been changed from "path" to "page", so a
  // caller cannot take false to mean that the filter was left alone.
  EXPECT_FALSE(p.TranslateLabelsToNames_E(ts));
  EXPECT_EQ(p.leftExpressionType, "page");
}

}  // namespace
