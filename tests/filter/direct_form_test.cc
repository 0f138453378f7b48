// The direct form of compiled filters: the common shapes get one, and it
// gives the interpreter's result and field values on every line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filter/filter_test_util.h"

namespace {

// A condition choosing between two statements.
FilterTexts Choice(const char* field, const char* op, const char* value, const char* thenType,
                   const char* elseType) {
  FilterTexts t = Condition(field, "", op, "value", value);
  t.thenType = thenType;
  t.elseType = elseType;
  return t;
}

FilterTexts WithSet(FilterTexts t, bool then, const char* value, const char* field) {
  (then ? t.thenType : t.elseType) = "set_field";
  (then ? t.then1 : t.else1) = value;
  (then ? t.then3 : t.else3) = field;
  return t;
}

struct Outcome {
  LogFilterResult result = 0;
  std::string error;
  std::vector<std::string> fields;
};

Outcome Apply(TestContext& c, const FilterTexts& texts, const char* line, bool direct) {
  ThreadStruct& ts = c.ts();
  std::unique_ptr<LogFilter> f(MakeFilter(texts));
  f->Compile_E(ts);
  EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  LogEntry entry(ts, line);
  Outcome out;
  out.result = direct ? f->DoDirect_E(ts, entry) : f->DoFilter_E(ts, entry, 0);
  out.error = ErrorStreamText(ts);
  ResetErrorStream(ts);
  for (long n = 0; n < 5; n++) out.fields.emplace_back(entry.GetFieldByLogFieldNum_E(ts, n));
  return out;
}

TEST(FilterDirectForm, AgreesWithTheInterpreter) {
  struct Case {
    FilterTexts texts;
    bool direct;  // whether compiling gives a direct form
  };
  const Case kCases[] = {
      {Choice("page", "ends_with", ".gif", "accept_as_hit", "goto_next_filter"), true},
      {Choice("page", "ends_with", "", "accept_as_hit", "goto_next_filter"), true},
      {Choice("page", "ends_with", "(parameters)", "accept_as_hit", "reject"), true},
      {Choice("page", "ends_with", "x/img/a.gif", "accept_as_hit", "reject"), true},
      {Choice("text", "ends_with", ".GIF", "accept", "reject"),
       true},  // not a page: no suffix rule
      {Choice("page", "starts_with", "/img", "accept", "reject"), true},
      {Choice("page", "starts_with", "", "accept", "reject"), true},
      {WithSet(Choice("text", "contains", "sample-site.com/", "", "goto_next_filter"), true,
               "(internal referrer)", "text"),
       true},
      {WithSet(Choice("text", "equals", "-", "", "goto_next_filter"), true, "(no referrer)",
               "text"),
       true},
      {WithSet(Choice("text", "starts_with", "(", "goto_next_filter", ""), false, "(worm)",
               "page"),
       true},
      {Choice("text", "not_equals", "t", "accept_as_hit", "goto"), true},
      // Integer fields compare as numbers, with every ordering.
      {Choice("status", "equals", "0200", "accept", "reject"), true},
      {Choice("status", "not_equals", "404", "accept", "reject"), true},
      {Choice("status", "greater_than", "300", "accept", "reject"), true},
      {Choice("bytes", "less_than_or_equal", "7", "accept", "reject"), true},
      {Choice("bytes", "greater_than_or_equal", "12", "accept", "reject"), true},
      {Choice("bytes", "less_than", "7", "accept", "reject"), true},
      {Choice("status", "contains", "0", "accept", "reject"), true},  // text operator
      // A derived value set by one branch: the page's derived fields follow.
      {WithSet(Choice("page", "ends_with", ".html", "", "reject"), true, "/new/", "page"), true},
      {WithSet(Statement("set_field", "", "", ""), true, "renamed", "host"), true},
      {Choice("host", "equals", "h", "copy_field", "reject"), true},
      // Left to the interpreter.
      {Statement("set_field", "x", "", "entire_line"), false},
      {Statement("replace_after", "?", "(parameters)", "page"), false},
      {Choice("host", "less_than", "9.1.1.1", "accept", "reject"), false},
      {Choice("page", "matches_using_regexp", "gif", "accept", "reject"), false},
      {Choice("page", "ends_with", ".gif", "copy_field", "copy_field"), false},
      {Condition("value", "abc", "less_than", "value", "abd"), false},
      {Condition("entire_line", "", "contains", "value", "h"), false},
  };
  const char* kLines[] = {
      "/img/a.GIF h 1 200 t",
      "/a.gif?(parameters) 10.0.0.5 007 404 -",
      "/doc/x.html 9.1.1.1 - 304 www.sample-site.com/p",
      "/ h 12 200 (worm)",
      "/p",
  };
  for (const Case& k : kCases) {
    // Fill in the field parameters that MakeFilter leaves empty.
    FilterTexts texts = k.texts;
    if (std::string(texts.thenType) == "copy_field" && !*texts.then3) {
      texts.then3 = "text";
      texts.then4 = "host";
    }
    if (std::string(texts.elseType) == "copy_field" && !*texts.else3) {
      texts.else3 = "host";
      texts.else4 = "page";
    }
    if (std::string(texts.elseType) == "goto") texts.else1 = "1";
    TestContext c;
    ThreadStruct& ts = c.ts();
    DefineWebFields(c);
    std::unique_ptr<LogFilter> probe(MakeFilter(texts));
    probe->Compile_E(ts);
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    std::string name = std::string(texts.type) + " " + texts.leftType + " " + texts.op + " " +
                       texts.rightValue + " " + texts.thenType + " " + texts.elseType;
    EXPECT_EQ(probe->HasDirectForm(), k.direct) << name;
    if (!probe->HasDirectForm()) continue;
    for (const char* line : kLines) {
      Outcome interpreted = Apply(c, texts, line, false);
      Outcome direct = Apply(c, texts, line, true);
      EXPECT_EQ(direct.result, interpreted.result) << name << " on " << line;
      EXPECT_EQ(direct.error, interpreted.error) << name << " on " << line;
      EXPECT_EQ(direct.fields, interpreted.fields) << name << " on " << line;
    }
  }
}

// The direct form belongs to one compilation of the texts.
TEST(FilterDirectForm, FollowsTheTextsOfEachCompilation) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  // A reset record has none; compiling other texts chooses again.
  std::unique_ptr<LogFilter> f(
      MakeFilter(Choice("page", "ends_with", ".gif", "accept", "reject")));
  f->Compile_E(ts);
  ASSERT_TRUE(f->HasDirectForm());
  f->Reset();
  EXPECT_FALSE(f->HasDirectForm());
  f->leftExpressionType = "host";
  f->expressionOperator = "less_than";
  f->Compile_E(ts);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  EXPECT_FALSE(f->HasDirectForm());
}

}  // namespace
