// Field and variable statements applied to entries.
#include "filter/filter_statements.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>

#include "filter/filter_test_util.h"
#include "runtime/output.h"
#include "runtime/process_values.h"
#include "runtime/thread_ostream.h"
#include "text/language_module.h"

namespace {

// Runs one do_b statement on an entry holding line and returns the value of
// the field read afterwards ("entire_line" reads the line).
std::string RunStatement(TestContext& c, const FilterTexts& t, const char* line,
                         const char* readField) {
  // Uses the caller's context, so variables, field definitions and a raised error outlive the
  // call, while the filter and the entry are built anew each time.
  ThreadStruct& ts = c.ts();
  std::unique_ptr<LogFilter> f(MakeFilter(t));
  LogEntry entry(ts, line);
  // MakeFilter only fills in the texts, so compilation is left to DoFilter_E. Its last argument is
  // the filter's position counted from 0.
  LogFilterResult r = f->DoFilter_E(ts, entry, 0);
  // An error is returned as text and not asserted, so a caller's comparison fails with the message
  // in view. The field is not read in that case, and the error flag stays set in ts.
  if (ts.errorFlag) return std::string("error ") + ErrorStreamText(ts);
  // EXPECT is needed here because the ASSERT macros work only in functions returning void.
  EXPECT_EQ(r, kFilterGoOn) << t.thenType;
  if (std::string(readField) == "entire_line") return entry.line;
  return entry.GetFieldByLogFieldNum_E(ts, TestFieldNum(ts, readField));
}

// Each row runs one statement and compares one field afterwards. The line splits at its spaces
// into page, host, bytes, status and text, so "/p h 1 200 banana" puts "banana" into text.
TEST(FilterStatements, FieldChanges) {
  struct Case {
    FilterTexts texts;
    const char* line;
    const char* read;
    const char* expected;
  };
  // The third parameter of Statement names the field that is changed and the fourth the source:
  // concatenate with "<", ">", text and host turns "t" and "h" into "<t>h". replace_all takes
  // "xaab" through "xab" to "xb". In a regexp template $0 is the whole match and only one digit is
  // read after the dollar, so "$12" is group 1 followed by a literal 2, giving "XYZ2". A dollar
  // without a digit behind it stays as it is.
  const Case kCases[] = {
      // The replace statements.
      {Statement("replace_after", "?", "(parameters)", "text"),
       "/p h 1 200 /dir1/dir2/cgi-bin/script?param1+param2+param3", "text",
       "/dir1/dir2/cgi-bin/script?(parameters)"},
      {Statement("replace_last", "a", "X", "text"), "/p h 1 200 banana", "text", "bananX"},
      {Statement("replace_last", "bananas", "X", "text"), "/p h 1 200 banana", "text", "banana"},
      {Statement("replace_first", "a", "X", "text"), "/p h 1 200 banana", "text", "bXnana"},
      {Statement("replace_first", "q", "X", "text"), "/p h 1 200 banana", "text", "banana"},
      {Statement("replace_first", "", "X", "text"), "/p h 1 200 ab", "text", "Xab"},
      {Statement("replace_last", "", "X", "text"), "/p h 1 200 ab", "text", "abX"},
      {Statement("replace_after", "", "X", "text"), "/p h 1 200 ab", "text", "X"},
      // replace_all searches again from the beginning after each replacement,
      // or behind the inserted text when that holds the pattern.
      {Statement("replace_all", "a", "b", "text"), "/p h 1 200 banana", "text", "bbnbnb"},
      {Statement("replace_all", "ab", "b", "text"), "/p h 1 200 xaab", "text", "xb"},
      {Statement("replace_all", "a", "aa", "text"), "/p h 1 200 aXa", "text", "aaXaa"},
      {Statement("replace_all", "", "Q", "text"), "/p h 1 200 abc", "text", "abc"},
      // A replace on the whole line splits the new line again.
      {Statement("replace_first", " 200 ", " 404 ", "entire_line"), "/p h 1 200 t", "status",
       "404"},
      // Setting, copying and joining.
      {Statement("set_field", "new value", "", "text"), "/p h 1 200 t", "text", "new value"},
      {Statement("copy_field", "", "", "text", "page"), "/p h 1 200 t", "text", "/p"},
      {Statement("add_suffix_to_field", ".html", "", "page"), "/p h 1 200 t", "page", "/p.html"},
      {Statement("add_prefix_to_field", "/www", "", "page"), "/p h 1 200 t", "page", "/www/p"},
      {Statement("concatenate", "<", ">", "text", "host"), "/p h 1 200 t", "text", "<t>h"},
      {Statement("convert_to_uppercase", "", "", "text"), "/p h 1 200 ab1-\xe9z", "text",
       "AB1-\xe9Z"},
      {Statement("convert_to_lowercase", "", "", "text"), "/p h 1 200 AB1-Z", "text", "ab1-z"},
      // Regular expressions.
      {Statement("copy_field_regexp", "script\\?([a-z0-9]+)", "", "text", "page"),
       "/cgi/script?abc1+x h 1 200 t", "text", "abc1"},
      {Statement("copy_field_regexp", "script", "", "text", "page"), "/cgi/script h 1 200 t",
       "text", "(empty)"},  // no parenthesized part: the empty text
      {Statement("copy_field_regexp", "nomatch", "", "text", "page"), "/cgi/script h 1 200 t",
       "text", "t"},
      {Statement("convert_field_regexp", "(.*)ABC(.*)", "$2FGH$1", "text", "page"),
       "XYZABC123 h 1 200 t", "text", "123FGHXYZ"},
      {Statement("convert_field_regexp", "(.*)ABC(.*)", "$x$0-$", "text", "page"),
       "XYZABC123 h 1 200 t", "text", "$xXYZABC123-$"},
      {Statement("convert_field_regexp", "(.*)ABC", "[$1]", "text", "page"), "X$1ABC h 1 200 t",
       "text", "[X$1]"},  // inserted dollars stay literal
      {Statement("convert_field_regexp", "(.*)ABC(.*)", "$12", "text", "page"),
       "XYZABC123 h 1 200 t", "text", "XYZ2"},
  };
  for (const Case& k : kCases) {
    // A new context for each row keeps a failed row's error flag from spoiling the rows after it.
    TestContext c;
    DefineWebFields(c);
    EXPECT_EQ(RunStatement(c, k.texts, k.line, k.read), k.expected)
        << k.texts.thenType << " " << k.texts.then1 << " on " << k.line;
  }
}

// The conversion reads page and writes text. $2 is "123", so a page of "123" here would mean that
// the result had gone into the source field.
TEST(FilterStatements, ConvertFieldRegexpKeepsTheSource) {
  TestContext c;
  DefineWebFields(c);
  EXPECT_EQ(RunStatement(c, Statement("convert_field_regexp", "(.*)ABC(.*)", "$2", "text", "page"),
                         "XYZABC123 h 1 200 t", "page"),
            "XYZABC123");
}

TEST(FilterStatements, CaseConversionRecomputesDerivedFields) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  // "src" is field 0 and "copy" field 1, the one whose value has to be given up when field 0
  // changes.
  DefineTestFields(ts, {{"src", "flat", 1, 0}, {"copy", "flat", 0, 0, 0}});
  std::unique_ptr<LogFilter> f(MakeFilter(Statement("convert_to_uppercase", "", "", "src")));
  LogEntry entry(ts, "abc");
  // Planting a value first gives the last check its meaning: field 1 counts as made before the
  // filter runs, so only the conversion can have cleared it.
  entry.SetFieldByLogFieldNum(ts, 1, "stale");
  ASSERT_EQ(f->DoFilter_E(ts, entry, 0), kFilterGoOn) << ErrorStreamText(ts);
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 0), "ABC");
  EXPECT_FALSE(entry.FieldMade(1));  // sent back to "not produced"
}

TEST(FilterStatements, MissingFieldParameterFails) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  // Each statement lacks one field name. Three of them have no target, while copy_field gets a
  // target and lacks its source, since the fourth parameter is empty by default.
  for (const char* statement : {"set_field", "replace_all", "copy_field", "concatenate"}) {
    FilterTexts t = Statement(statement, "a", "b", "");
    if (std::string(statement) == "copy_field") {
      t.then3 = "text";  // the source is missing instead
    }
    std::unique_ptr<LogFilter> f(MakeFilter(t));
    LogEntry entry(ts, "/p h 1 200 t");
    // A statement that fails makes the filter reject the entry, with the reason left in the error
    // stream.
    EXPECT_EQ(f->DoFilter_E(ts, entry, 0), kFilterReject) << statement;
    EXPECT_STREQ(ErrorStreamText(ts), "{ERROR_UNKNOWN_FILTER_FIELD_TYPE}") << statement;
    // The context is shared by the whole loop, so the flag has to be cleared before the field is
    // read and before the next statement runs.
    ResetErrorStream(ts);
    // Field 4 is text, counting from 0. It must still hold the line's value, so a failed statement
    // leaves no partial change behind.
    EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 4), "t") << statement;
  }
}

TEST(FilterStatements, RewriteFieldUsingRules) {
  ScopedTempDir dir;
  // This setting takes no ThreadStruct and so outlives the TestContext, which is why the test puts
  // it back at its end.
  SetVedEduvevuzAzavDirectory(dir.path() + "/");
  ASSERT_EQ(mkdir(dir.Join("RewriteRules").c_str(), 0700), 0);
  // The rules file has to exist before the first RunStatement, because the rules are read when the
  // filter is compiled.
  WriteTestFile(dir.Join("RewriteRules/pages"), "RewriteRule ^/old/(.*)$ /new/$1 [L]\n");
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  // The first parameter is the name of a file inside RewriteRules. For "/old/a.html" the group
  // holds "a.html", so text becomes "/new/a.html".
  FilterTexts t = Statement("rewrite_field_using_rules", "pages", "", "text", "page");
  EXPECT_EQ(RunStatement(c, t, "/old/a.html h 1 200 t", "text"), "/new/a.html");
  // No rule matches: the target keeps its value.
  EXPECT_EQ(RunStatement(c, t, "/other.html h 1 200 t", "text"), "t");

  // A rules file that cannot be read stops compilation.
  std::unique_ptr<LogFilter> f(
      MakeFilter(Statement("rewrite_field_using_rules", "missing", "", "text", "page")));
  // Compiling directly, without DoFilter_E, shows that the failure comes from compilation itself
  // and that the filter is not marked as compiled.
  f->Compile_E(ts);
  EXPECT_TRUE(ts.errorFlag);
  EXPECT_FALSE(f->compiled);
  ResetErrorStream(ts);
  SetVedEduvevuzAzavDirectory("");
}

// Traces of field values hide the values of fields that hold secrets.
TEST(FilterStatements, TracesHideSecretFieldValues) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  // The two secret names carry their telling word in different case and after other text, so the
  // check cannot depend on an exact field name.
  DefineTestFields(ts, {{"page", "page", 1, 0},
                        {"session Cookie", "flat", 2, 0},
                        {"user_password", "flat", 3, 0},
                        {"text", "flat", 4, 0}});
  // Field values are traced only with this bit set. Without it the trace would lack both the plain
  // value and the mask that the rows look for.
  c.config().verboseMask |= kOutputFiltering;
  std::ostringstream trace;
  ts.outputStreamBuffer->SetTarget(trace);
  struct Case {
    FilterTexts texts;
    const char* value;  // the value set
    bool hidden;
  };
  // A value is hidden when either side is secret: the second row copies the harmless "/p", but
  // into user_password. The third sets "[s3cr3t]", so a converted value must be hidden as well.
  const Case kCases[] = {
      {Statement("copy_field", "", "", "text", "session Cookie"), "s3cr3t", true},
      {Statement("copy_field", "", "", "user_password", "page"), "/p", true},
      {Statement("convert_field_regexp", "(.*)", "[$1]", "text", "session Cookie"), "[s3cr3t]",
       true},
      {Statement("copy_field", "", "", "text", "page"), "/p", false},
  };
  for (const Case& k : kCases) {
    // Without this the mask written for the first three rows would still be there for the last
    // one, which expects none.
    trace.str("");
    std::unique_ptr<LogFilter> f(MakeFilter(k.texts));
    LogEntry entry(ts, "/p s3cr3t pw t");
    ASSERT_EQ(f->DoFilter_E(ts, entry, 0), kFilterGoOn) << ErrorStreamText(ts);
    *ts.outputStream << std::flush;
    // Read only after the flush, since the output stream may still be holding back text.
    std::string text = trace.str();
    // The two checks belong together: a hidden row needs the value gone and the mask present, an
    // open row the reverse, so an empty trace passes neither.
    EXPECT_EQ(text.find(k.value) == std::string::npos, k.hidden) << text;
    EXPECT_EQ(text.find("****") != std::string::npos, k.hidden) << text;
  }
}

TEST(FilterStatements, Variables) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  LogEntry entry(ts, "/p h 1 200 t");
  struct Step {
    FilterTexts texts;
    const char* variable;
    const char* value;
  };
  // The steps build on each other in one context, so their order matters. An unset variable counts
  // as 0, and names ignore case: 0 + 5 = 5, then 5 - 7 = -2 through "HITCOUNT". Of "12abc" only
  // the leading 12 is added to, giving 17. A sum above 2147483647 stays at that value and does not
  // wrap round.
  const Step kSteps[] = {
      {Statement("add_numerically_to_variable", "hitcount", "5", ""), "hitcount", "5"},
      {Statement("add_numerically_to_variable", "HITCOUNT", "-7", ""), "hitcount", "-2"},
      {Statement("set_variable", "mixed", "12abc", ""), "mixed", "12abc"},
      {Statement("add_numerically_to_variable", "mixed", "5", ""), "mixed", "17"},
      {Statement("set_variable", "big", "2147483647", ""), "big", "2147483647"},
      {Statement("add_numerically_to_variable", "big", "1", ""), "big", "2147483647"},
  };
  for (const Step& s : kSteps) {
    std::unique_ptr<LogFilter> f(MakeFilter(s.texts));
    EXPECT_EQ(f->DoFilter_E(ts, entry, 0), kFilterGoOn) << ErrorStreamText(ts);
    EXPECT_EQ(GetLanguageModuleVariable_E(ts, s.variable), s.value) << s.texts.thenType;
  }
  // A variable side reads what the statements left there.
  std::unique_ptr<LogFilter> f(
      MakeFilter(Condition("variable", "mixed", "equals", "value", "17")));
  // "mixed" still holds 17 from the fourth step, so the condition is true and its then-statement
  // accepts the entry as a hit.
  EXPECT_EQ(f->DoFilter_E(ts, entry, 0), kFilterAcceptHit);
}

}  // namespace
