// Filter records: compilation, the expression operators and the flow
// results of one filter.
#include "filter/log_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filter/filter_statements.h"
#include "filter/filter_test_util.h"
#include "logformat/date_time_normalize.h"
#include "runtime/process_values.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

// Compile_E checks the else-statement even for a do_b filter, which never runs it. A new record
// therefore fails until that statement is named, while its other defaults are already valid.
TEST(LogFilterCompile, DefaultRecordAndKeywords) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  LogFilter f;
  f.Compile_E(ts);
  EXPECT_STREQ(ErrorStreamText(ts), "{ERROR_UNKNOWN_FILTER_STATEMENT_TYPE}");
  EXPECT_EQ(GetLanguageModuleVariable_E(ts, "PARAM1"), "");
  EXPECT_FALSE(f.compiled);
  // The same ThreadStruct is used for the next compilation, whose success is judged by this flag.
  ResetErrorStream(ts);

  f.elseStatementType = "goto_next_filter";
  f.Compile_E(ts);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  EXPECT_TRUE(f.compiled);
  EXPECT_EQ(f.filterTypeCode, kFilterDoB);

  // "matches" reads back as its full keyword; aliases of statements work.
  std::unique_ptr<LogFilter> m(MakeFilter(Condition("page", "", "matches", "value", "gif")));
  // The aliases are put in after MakeFilter and before Compile_E, which turns the texts into the
  // codes checked below.
  m->thenStatementType = "accept";
  m->elseStatementType = "goto";
  m->elseStatementParam1 = "2";
  m->Compile_E(ts);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  EXPECT_EQ(m->expressionOperator, "matches_using_regexp");
  EXPECT_EQ(m->thenStatementCode, kStmtAcceptAsPageView);
  EXPECT_EQ(m->elseStatementCode, kStmtGotoFilterNumber);
}

// Each row breaks one rule of an otherwise complete filter, and compilation has to name that rule
// and leave the filter uncompiled.
TEST(LogFilterCompile, Errors) {
  struct Case {
    FilterTexts texts;
    const char* message;
    const char* param1;
  };
  // "none" stands for a choice not made, for the operator as for either side, and each of the
  // three has its own message.
  FilterTexts noOp = Condition("page", "", "none", "value", "x");
  FilterTexts noLeft = Condition("none", "", "equals", "value", "x");
  FilterTexts noRight = Condition("page", "", "equals", "none", "x");
  FilterTexts badType;
  badType.type = "do_c";
  FilterTexts badOp = Condition("page", "", "like", "value", "x");
  // The unclosed group here and the unclosed bracket in badParam1 show that patterns are compiled
  // with the filter, both on a side of the condition and in a statement's parameter.
  FilterTexts badRegexp = Condition("page", "", "matches_using_regexp", "value", "a(");
  FilterTexts badParam1 = Statement("copy_field_regexp", "[", "", "text", "page");
  // The second parameter must contain "////" between its two parts. ",=" lacks it, while ", ////="
  // in EveryStatementIsAvailable compiles.
  FilterTexts noQuadSlash = Statement("collect_multiple_fields_regexp_listed", "(a)(b)", ",=", "");
  const Case kCases[] = {
      {noOp, "{ERROR_NO_FILTER_OPERATOR}", nullptr},
      {noLeft, "{ERROR_NO_FILTER_LEFT_TYPE}", nullptr},
      {noRight, "{ERROR_NO_FILTER_RIGHT_TYPE}", nullptr},
      {badType, "{ERROR_UNKNOWN_FILTER_TYPE}", "do_c"},
      {badOp, "{ERROR_UNKNOWN_FILTER_OPERATOR_TYPE}", "like"},
      {badRegexp, "{ERROR_COMPILING_REGEXP}", "a("},
      {badParam1, "{ERROR_COMPILING_REGEXP}", "["},
      {noQuadSlash, "{ERROR_MISSING_QUAD_SLASH}", nullptr},
  };
  for (const Case& k : kCases) {
    TestContext c;
    ThreadStruct& ts = c.ts();
    DefineWebFields(c);
    std::unique_ptr<LogFilter> f(MakeFilter(k.texts));
    f->Compile_E(ts);
    EXPECT_STREQ(ErrorStreamText(ts), k.message) << k.texts.type << " " << k.texts.op;
    // The error has to be cleared before the page text is expanded. PARAM1 is a language variable
    // and keeps the offending text after the reset.
    ResetErrorStream(ts);
    // A null param1 marks the messages for which the row checks no parameter.
    if (k.param1) {
      EXPECT_STREQ(ProcessDocPage_E(ts, "{PARAM1}"), k.param1);
    }
    EXPECT_FALSE(f->compiled);
  }
}

// Every statement of the filter language compiles, in the then- and in the
// else-statement, and has something that runs it.
TEST(LogFilterCompile, EveryStatementIsAvailable) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  // Statement codes start at 1, and kNumFilterStatementSlots is the bound just past the last one.
  for (int code = 1; code < kNumFilterStatementSlots; code++) {
    // This one reads its rules file when compiled (its own tests cover it).
    if (code == kStmtRewriteFieldUsingRules) continue;
    const char* statement = filter_statement_name[code];
    FilterTexts inElse = Condition("page", "", "equals", "value", "/x");
    inElse.elseType = statement;
    // One set of parameters has to suit every statement: a pattern with two groups for those that
    // compile a regexp, "////" for the one that splits its second parameter, and an existing field
    // as the target.
    inElse.else1 = "(.*) (.*)";
    inElse.else2 = ", ////=";
    inElse.else3 = "text";
    // The first filter is a do_b with the statement as its then-part. The second has it only in
    // the else-part, so both paths of compilation are covered.
    for (const FilterTexts& t : {Statement(statement, "(.*) (.*)", ", ////=", "text"), inElse}) {
      std::unique_ptr<LogFilter> f(MakeFilter(t));
      f->Compile_E(ts);
      EXPECT_FALSE(ts.errorFlag) << statement << ": " << ErrorStreamText(ts);
      ResetErrorStream(ts);
      EXPECT_TRUE(f->compiled) << statement;
    }
    // These five only decide where the walk goes next and need no routine. Any other code without
    // one would compile and then have nothing to run it.
    bool flow = code == kStmtGotoNextFilter || code == kStmtAcceptAsPageView ||
                code == kStmtAcceptAsHit || code == kStmtReject || code == kStmtGotoFilterNumber;
    EXPECT_TRUE(flow || FindStatementRoutine(code)) << statement;
  }
}

TEST(LogFilterCompile, ValuesAreDecodedOnceIntoTheCompiledCopy) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  // %41 is "A" and %2F is "/", so the compiled value is "A/dir".
  std::unique_ptr<LogFilter> f(MakeFilter(Condition("page", "", "equals", "value", "%41%2Fdir")));
  f->Compile_E(ts);
  f->Compile_E(ts);  // a second compilation decodes the stored text again, not the result
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  // The stored text must keep its escapes, as it is the source for each later compilation.
  EXPECT_EQ(f->rightExpressionValue, "%41%2Fdir");
  EXPECT_EQ(f->RightValue(), "A/dir");
  // %25 is the percent sign itself, so one decoding gives "%41". A second one would wrongly turn
  // that into "A".
  f->rightExpressionValue = "%2541";
  f->Compile_E(ts);
  EXPECT_EQ(f->RightValue(), "%41");
}

TEST(LogFilterCompile, FieldNamesResolveAndMayAddFields) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  // "referer" is neither a side keyword nor a field of the profile, so compiling the condition
  // adds it as a log field.
  std::unique_ptr<LogFilter> f(MakeFilter(Condition("referer", "", "equals", "value", "x")));
  f->thenStatementType = "set_field";
  f->thenStatementParam3 = "none";  // a field name here, not a side kind
  f->elseStatementType = "replace_all";
  f->elseStatementParam3 = "entire_line";
  // Taken before compilation, because new fields go to the end of the list and this count is the
  // number of the first one.
  const long before = static_cast<long>(c.config().logFields.size());
  f->Compile_E(ts);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  // Two fields are added, "referer" and "none". "entire_line" adds nothing, as it has a code of
  // its own in place of a field number.
  ASSERT_EQ(c.config().logFields.size(), static_cast<size_t>(before) + 2);
  EXPECT_EQ(c.config().logFields[before]->name, "referer");
  EXPECT_EQ(c.config().logFields[before + 1]->name, "none");
  EXPECT_EQ(f->leftKind, kSideLogField);
  EXPECT_EQ(f->leftField, before);
  EXPECT_EQ(f->thenField1, before + 1);
  EXPECT_EQ(f->elseField1, kFilterFieldEntireLine);
  // The fourth parameter was left empty, so there is no second field to resolve.
  EXPECT_EQ(f->thenField2, kFilterFieldNone);
}

TEST(LogFilterCompile, CopyIsCollapsedAndUncompiled) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  std::unique_ptr<LogFilter> f(MakeFilter(Condition("page", "", "contains", "value", "x y")));
  f->Compile_E(ts);
  // Set by hand, so that the copy's false cannot simply have been copied. Compiling first does the
  // same for the compiled flag.
  f->expanded = true;
  std::unique_ptr<LogFilter> copy(f->Clone());
  EXPECT_FALSE(copy->compiled);
  EXPECT_FALSE(copy->expanded);
  // The keyed texts are numbered from 1 to 16, in the order in which MakeFilter fills them.
  for (int i = 1; i <= 16; i++) EXPECT_EQ(copy->KeyedText(i), f->KeyedText(i)) << i;
}

// Leading blanks and a sign are accepted, reading stops at the first character that is no digit,
// text without digits gives 0, and a number too large is held at LONG_MAX.
TEST(ReadFilterDecimal, Cases) {
  EXPECT_EQ(ReadFilterDecimal("12abc"), 12);
  EXPECT_EQ(ReadFilterDecimal("abc"), 0);
  EXPECT_EQ(ReadFilterDecimal(" -5"), -5);
  EXPECT_EQ(ReadFilterDecimal("99999999999999999999999"), LONG_MAX);
}

// Applies a condition filter (accept as hit / reject) to a line.
LogFilterResult ApplyCondition(TestContext& c, const FilterTexts& t, const char* line) {
  // Errors are not checked here: the flag stays set in ts for the caller, as AndOrNeedBooleans
  // relies on.
  ThreadStruct& ts = c.ts();
  std::unique_ptr<LogFilter> f(MakeFilter(t));
  LogEntry entry(ts, line);
  LogFilterResult r = f->DoFilter_E(ts, entry, 0);
  return r;
}

TEST(LogFilterEvaluate, Operators) {
  struct Case {
    const char* leftType;
    const char* leftValue;
    const char* op;
    const char* rightType;
    const char* rightValue;
    bool truth;
  };
  const Case kCases[] = {
      {"page", "", "ends_with", "value", ".GIF", true},     // letters folded
      {"page", "", "starts_with", "value", "/IMG", false},  // exact bytes
      {"page", "", "contains", "value", "", true},
      {"page", "", "starts_with", "value", "", true},
      {"page", "", "ends_with", "value", "", true},
      {"page", "", "ends_with", "value", "x/img/a.gif", false},  // longer than the text
      {"page", "", "contains", "value", "img/", true},
      {"bytes", "", "equals", "value", "007", true},  // integer field
      {"text", "", "equals", "value", "007", false},  // flat field: texts
      {"status", "", "not_equals", "value", "0200", false},
      {"status", "", "greater_than_or_equal", "value", "200", true},
      {"status", "", "less_than", "value", "200", false},
      {"host", "", "less_than", "value", "9.1.1.1", false},  // address order
      {"host", "", "greater_than", "value", "9.1.1.1", true},
      {"value", "abc", "less_than", "value", "abd", true},  // byte order
      {"value", "abd", "less_than_or_equal", "value", "abd", true},
      {"value", "ab", "greater_than", "value", "abc", false},  // prefix first
      {"page", "", "matches_using_regexp", "value", "gif", true},
      {"page", "", "matches_using_regexp", "value", "^gif", false},
      {"page", "", "matches_using_wildcards", "value", "gif", false},
      {"page", "", "matches_using_wildcards", "value", "*.gif", true},
      {"page", "", "matches_using_wildcards", "value", "*.gi", false},
      {"entire_line", "", "contains", "value", "10.0.0.5 7", true},
      {"variable", "NO_SUCH_FILTER_VARIABLE", "equals", "value", "NO_SUCH_FILTER_VARIABLE", true},
      {"regular_expression", "a.b", "equals", "value", "a.b", true},
  };
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  for (const Case& k : kCases) {
    LogFilterResult r = ApplyCondition(
        c, Condition(k.leftType, k.leftValue, k.op, k.rightType, k.rightValue),
        "/img/a.gif 10.0.0.5 7 200 7");
    // The context is shared by the rows, so the test stops at the first error and does not let the
    // flag disturb those that follow.
    ASSERT_FALSE(ts.errorFlag) << k.leftType << " " << k.op << " " << k.rightValue << ": "
                               << ErrorStreamText(ts);
    EXPECT_EQ(r, k.truth ? kFilterAcceptHit : kFilterReject)
        << k.leftType << " " << k.op << " " << k.rightValue;
  }
}

// A page whose parameters were replaced by "?(parameters)" keeps its file
// type for "ends_with"; other fields compare their whole text.
TEST(LogFilterEvaluate, PageEndsWithSetsReplacedParametersAside) {
  struct Case {
    const char* line;
    const char* field;
    const char* suffix;
    bool truth;
  };
  // For a page both forms count: "/a.gif" with the marker set aside ends with ".GIF", and the
  // whole text ends with "(parameters)". Real parameters such as "?x=1" are not set aside, and
  // neither is the marker in the text field.
  const Case kCases[] = {
      {"/a.gif?(parameters) h 1 200 t", "page", ".GIF", true},
      {"/a.gif?(parameters) h 1 200 t", "page", "(parameters)", true},
      {"/a.html?(parameters) h 1 200 t", "page", ".gif", false},
      {"/a.gif?x=1 h 1 200 t", "page", ".gif", false},
      {"/p h 1 200 /a.gif?(parameters)", "text", ".gif", false},
  };
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  for (const Case& k : kCases) {
    LogFilterResult r = ApplyCondition(c, Condition(k.field, "", "ends_with", "value", k.suffix),
                                       k.line);
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    EXPECT_EQ(r, k.truth ? kFilterAcceptHit : kFilterReject) << k.line << " " << k.suffix;
  }
}

TEST(LogFilterEvaluate, OlderThanComparesWithTheLimitOfCompilation) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"when", "date/time", 1, 0}});
  // The date and the time are both read from one combined value, so both codes come from the same
  // format text.
  c.config().logDateFormatCode = DateFormatCodeFromText("dd/mmm/yyyy:hh:mm:ss");
  c.config().logTimeFormatCode = TimeFormatCodeFromText("dd/mmm/yyyy:hh:mm:ss");
  c.config().date_offset = "0";
  // The clock is shared by the whole process, so its value is kept here and put back at the end.
  int64_t saved = current_time.load();
  // The clock has to be set before the first DoFilter_E, which compiles the filter and fixes the
  // limit from it.
  current_time = 1700000000;  // 14/Nov/2023 22:13:20
  std::unique_ptr<LogFilter> f(MakeFilter(Condition("when", "", "older_than", "value", "7")));
  LogEntry entry(ts, "x");
  // Eight days before: older; six days before: not.
  for (auto [value, expected] : {std::pair{"06/Nov/2023:22:13:20", kFilterAcceptHit},
                                 std::pair{"07/Nov/2023:22:13:20", kFilterAcceptHit},
                                 std::pair{"08/Nov/2023:22:13:20", kFilterReject}}) {
    // Only the entry is reset. The filter stays compiled, so all three dates are held against the
    // same limit.
    entry.Reset(ts, value);
    EXPECT_EQ(f->DoFilter_E(ts, entry, 0), expected) << value;
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  }
  EXPECT_EQ(f->OlderThanLimit(), 1700000000 - 7 * 86400);
  current_time = saved;
}

TEST(LogFilterEvaluate, AndOrNeedBooleans) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  // The result is ignored, since only the error counts: a page text and the value "x" are no
  // booleans that "and" could join.
  ApplyCondition(c, Condition("page", "", "and", "value", "x"), "/a h 1 200 t");
  EXPECT_STREQ(ErrorStreamText(ts), "{ERROR_BOOLEAN_OPERATION_NONBOOLEAN_VALUES}");
}

TEST(LogFilterEvaluate, FlowResults) {
  struct Case {
    const char* type;
    const char* thenType;
    const char* then1;
    const char* elseType;
    LogFilterResult result;
  };
  // A goto gives the target's position counted from 0, so "3" becomes 2, while "0" and "x", which
  // reads as 0, both become -1. In do_b_then_c an accepting B settles the result and C has no say,
  // but after a goto or an ordinary statement in B the result is that of C.
  const Case kCases[] = {
      {"do_b", "accept_as_page_view", "", "reject", kFilterAcceptPageView},
      {"do_b", "accept", "", "reject", kFilterAcceptPageView},
      {"do_b", "accept_as_hit", "", "reject", kFilterAcceptHit},
      {"do_b", "reject", "", "accept", kFilterReject},
      {"do_b", "goto_next_filter", "", "reject", kFilterGoOn},
      {"do_b", "goto_filter_number", "3", "reject", 2},
      {"do_b", "goto", "0", "reject", -1},
      {"do_b", "goto", "x", "reject", -1},
      {"do_b_then_c", "goto_filter_number", "5", "accept_as_hit", kFilterAcceptHit},
      {"do_b_then_c", "goto_filter_number", "5", "goto_next_filter", kFilterGoOn},
      {"do_b_then_c", "accept_as_hit", "", "reject", kFilterAcceptHit},
      {"do_b_then_c", "set_variable", "V", "reject", kFilterReject},
  };
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  for (const Case& k : kCases) {
    FilterTexts t;
    t.type = k.type;
    t.thenType = k.thenType;
    t.then1 = k.then1;
    t.elseType = k.elseType;
    std::unique_ptr<LogFilter> f(MakeFilter(t));
    LogEntry entry(ts, "/a h 1 200 t");
    EXPECT_EQ(f->DoFilter_E(ts, entry, 0), k.result) << k.type << " " << k.thenType;
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  }
  // The if/then/else filter runs B when A holds, C otherwise.
  FilterTexts t = Condition("text", "", "equals", "value", "t");
  // Condition sets the else-statement to "reject". Going on instead gives the two branches results
  // that cannot be confused with a failed filter, which also rejects.
  t.elseType = "goto_next_filter";
  EXPECT_EQ(ApplyCondition(c, t, "/a h 1 200 t"), kFilterAcceptHit);
  EXPECT_EQ(ApplyCondition(c, t, "/a h 1 200 u"), kFilterGoOn);
}

TEST(LogFilterEvaluate, TraceShowsTheFilterNumber) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  c.config().verboseMask |= kOutputFiltering;
  std::unique_ptr<LogFilter> f(MakeFilter(Statement("reject", "", "", "")));
  LogEntry entry(ts, "/a h 1 200 t");
  // The position 2 counts from 0, while the number shown to the user counts from 1 and is
  // therefore 3.
  EXPECT_EQ(f->DoFilter_E(ts, entry, 2), kFilterReject);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  EXPECT_EQ(GetLanguageModuleVariable_E(ts, "THIS_FILTER_NUMBER"), "3");
}

}  // namespace
