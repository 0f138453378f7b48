// Splitting log lines into field values: tables of (options, fields, line)
// with the exact values every field reads.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/config_struct.h"
#include "logformat/config_words_for_tests.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "logformat/log_format_thread_state.h"
#include "logformat/log_test_profile.h"
#include "logformat/parse_log_entry.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/well_known_fields.h"
#include "support/test_context.h"

namespace {

struct SplitOptions {
  const char* separator = "";
  bool brackets = false;
  bool common_log_format = false;
  bool parse_only_with_filters = false;
  const char* regexp = "";
};

// Sends the whole-line split down its SSE2 road (or back to the AVX2 road
// where the processor has one) while it lives.
class LineSplitRoad {
 public:
  explicit LineSplitRoad(bool avx2) : before_(SetLineSplitAvx2(avx2)) {}
  ~LineSplitRoad() { SetLineSplitAvx2(before_); }
  LineSplitRoad(const LineSplitRoad&) = delete;
  LineSplitRoad& operator=(const LineSplitRoad&) = delete;

 private:
  bool before_;
};

void ApplyOptions(ConfigStruct& config, const SplitOptions& o) {
  config.log_field_separator = o.separator;
  config.treat_brackets_as_quotes = o.brackets;
  config.common_log_format = o.common_log_format;
  config.parse_only_with_filters = o.parse_only_with_filters;
  config.log_file_format_regular_expression = o.regexp;
}

// The fields of an Apache combined log line, with the request split into its
// three parts and the bracketed date/time (without its zone) at (4, 1).
const std::initializer_list<TestFieldDef> kCombinedFields = {
    {"host", "host", 1, 0},     {"logname", "flat", 2, 0},
    {"user", "flat", 3, 0},     {"date/time", "date/time", 4, 1},
    {"method", "flat", 5, 1},   {"page", "page", 5, 2},
    {"protocol", "flat", 5, 3}, {"server_response", "response", 6, 0},
    {"size", "size", 7, 0},     {"referrer", "url", 8, 0},
    {"agent", "agent", 9, 0},
};

const SplitOptions kCombinedOptions = {"", true, true, false, ""};

struct Expected {
  const char* field;
  const char* value;
};

// Reads each expected field of line through a fresh entry, in the order
// given (which exercises the lazy tokenizer going forward). The date/time
// value is checked as split: its normalisation is a later step.
void ExpectFields(TestContext& c, const char* label, const char* line,
                  const std::vector<Expected>& expected) {
  ThreadStruct& ts = c.ts();
  LogEntry entry(ts, line);
  for (const Expected& e : expected) {
    long n = TestFieldNum(ts, e.field);
    std::string value;
    if (n == ts.globals->fieldNums->dateTimeLogFieldNum) {
      entry.ComputeField_E(ts, n);
      value = entry.FieldMade(n) ? entry.fieldValues[n] : kEmptyFieldValue;
    } else {
      value = entry.GetFieldByLogFieldNum_E(ts, n);
    }
    EXPECT_FALSE(ts.errorFlag) << label << ": " << ErrorStreamText(ts);
    EXPECT_EQ(value, e.value) << label << " [" << line << "] field " << e.field;
  }
}

TEST(SplitFields, CombinedLogFormat) {
  TestContext c;
  ApplyOptions(c.config(), kCombinedOptions);
  DefineTestFields(c.ts(), kCombinedFields);
  struct Case {
    const char* label;
    const char* line;
    std::vector<Expected> expected;
  };
  const Case kCases[] = {
      {"combined line",
       "127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET /apache_pb.gif HTTP/1.0\" 200 2326 "
       "\"http://www.example.com/start.html\" \"Mozilla/4.08 [en] (Win98; I ;Nav)\"",
       {{"host", "127.0.0.1"},
        {"logname", "-"},
        {"user", "frank"},
        {"date/time", "10/Oct/2000:13:55:36"},
        {"method", "GET"},
        {"page", "/apache_pb.gif"},
        {"protocol", "HTTP/1.0"},
        {"server_response", "200"},
        {"size", "2326"},
        {"referrer", "http://www.example.com/start.html"},
        {"agent", "Mozilla/4.08 [en] (Win98; I ;Nav)"}}},
      // The common-log-format rule collects the user name up to the bracket.
      {"user name with a blank",
       "host1 - John Smith [01/Feb/2003:04:05:06 +0100] \"GET /a%20b.html HTTP/1.1\" 404 - \"-\" "
       "\"-\"",
       {{"user", "John Smith"},
        {"date/time", "01/Feb/2003:04:05:06"},
        {"page", "/a b.html"},
        {"server_response", "404"},
        {"size", "-"},
        {"referrer", "-"},
        // A closing quote at the end of the line closes the field.
        {"agent", "-"}}},
      {"fields read in reverse order",
       "h - u [01/Feb/2003:04:05:06 +0100] \"POST /p HTTP/1.0\" 200 10 \"r\" \"agent x\"",
       {{"agent", "agent x"}, {"referrer", "r"}, {"protocol", "HTTP/1.0"}, {"host", "h"}}},
      {"short line",
       "h - u [01/Feb/2003:04:05:06 +0100] \"GET /\"",
       {{"page", "/"}, {"protocol", "(empty)"}, {"size", "(empty)"}, {"agent", "(empty)"}}},
  };
  for (const Case& k : kCases) ExpectFields(c, k.label, k.line, k.expected);
}

TEST(SplitFields, TokensAndQuotes) {
  struct Case {
    const char* label;
    SplitOptions options;
    const char* line;
    std::vector<Expected> expected;
  };
  const Case kCases[] = {
      {"blanks and tabs in runs", {}, "a  \t b\t\tc ", {{"f1", "a"}, {"f2", "b"}, {"f3", "c"}}},
      {"empty quotes", {}, "a \"\" c", {{"f1", "a"}, {"f2", "(empty)"}, {"f3", "c"}}},
      {"empty quotes last", {}, "a b \"\"", {{"f3", "(empty)"}}},
      // A quote inside a token outside quotes is an ordinary character.
      {"quote inside a token", {}, "xy\"z w\" v", {{"f1", "xy\"z"}, {"f2", "w\""}, {"f3", "v"}}},
      // Inside quotes, a quote not followed by a blank does not close.
      {"quote inside quotes", {}, "\"a\"b c\" d", {{"f1", "a\"b c"}, {"f2", "d"}}},
      {"single quotes", {}, "'a b' c", {{"f1", "a b"}, {"f2", "c"}}},
      {"quote left open", {}, "a \"b c", {{"f2", "b c"}, {"f3", "(empty)"}}},
      {"brackets are plain without the option",
       {},
       "[a b] c",
       {{"f1", "[a"}, {"f2", "b]"}, {"f3", "c"}}},
      {"brackets as quotes", {"", true}, "[a b] c", {{"f1", "a b"}, {"f2", "c"}}},
      {"escapes decoded", {}, "%41%2f%zz x", {{"f1", "A/%zz"}, {"f2", "x"}}},
      {"comma separator with an empty field",
       {","},
       "x,,z",
       {{"f1", "x"}, {"f2", "(empty)"}, {"f3", "z"}}},
      {"separator keeps blanks", {","}, " a b ,c", {{"f1", " a b "}, {"f2", "c"}}},
      {"trailing separator", {","}, "a,b,", {{"f2", "b"}, {"f3", "(empty)"}}},
      {"multi-character separator", {"||"}, "a|b||c", {{"f1", "a|b"}, {"f2", "c"}}},
      // With a separator quotes do not group; one pair around a field goes.
      {"separator and quotes",
       {"\t"},
       "\"x y\"\t\"a\tb\"",
       {{"f1", "x y"}, {"f2", "\"a"}, {"f3", "b\""}}},
      {"empty line", {}, "", {{"f1", "(empty)"}, {"f3", "(empty)"}}},
  };
  for (const Case& k : kCases) {
    TestContext c;
    ApplyOptions(c.config(), k.options);
    DefineTestFields(c.ts(), {{"f1", "flat", 1, 0}, {"f2", "flat", 2, 0}, {"f3", "flat", 3, 0}});
    ExpectFields(c, k.label, k.line, k.expected);
  }
}

// A quoted token split into subfields: each part ends at a blank, tab or
// line end, or at the quote's closer, whichever quote opened it.
TEST(SplitFields, QuotedSubfieldsEndAtTheirCloser) {
  struct Case {
    const char* label;
    SplitOptions options;
    const char* line;
    std::vector<Expected> expected;
  };
  const Case kCases[] = {
      {"double quotes",
       {},
       "\"GET /a HTTP/1.0\" 200",
       {{"m", "GET"}, {"p", "/a"}, {"v", "HTTP/1.0"}, {"s", "200"}}},
      {"single quotes", {}, "'GET /a' 200", {{"m", "GET"}, {"p", "/a"}, {"s", "200"}}},
      {"brackets as quotes", {"", true}, "[GET /a] 200", {{"m", "GET"}, {"p", "/a"}, {"s", "200"}}},
      // Another kind of quote inside is an ordinary character.
      {"other quotes inside",
       {"", true},
       "[GET /a'b\"c] 200",
       {{"m", "GET"}, {"p", "/a'b\"c"}, {"s", "200"}}},
      {"tab between parts", {}, "\"GET\t/a\" 200", {{"m", "GET"}, {"p", "/a"}, {"s", "200"}}},
      {"quote left open", {}, "\"GET /a", {{"m", "GET"}, {"p", "/a"}, {"s", "(empty)"}}},
  };
  for (const Case& k : kCases) {
    TestContext c;
    ApplyOptions(c.config(), k.options);
    DefineTestFields(
        c.ts(),
        {{"m", "flat", 1, 1}, {"p", "flat", 1, 2}, {"v", "flat", 1, 3}, {"s", "flat", 2, 0}});
    ExpectFields(c, k.label, k.line, k.expected);
  }
}

// A NUL inside the line's text ends the line for the tokenizer, also inside
// a quoted token (which is searched for its closer in one go).
TEST(SplitFields, NulInsideTheLineEndsIt) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"f1", "flat", 1, 0}, {"f2", "flat", 2, 0}, {"f3", "flat", 3, 0}});
  LogEntry entry(ts, "");
  for (std::string_view line :
       {std::string_view("a \"b\0c\" d", 9), std::string_view("a b\0\"c d\" e", 11)}) {
    entry.Reset(ts, line);
    EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 0), "a");
    EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 1), "b");
    EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 2), "(empty)");
    EXPECT_FALSE(ts.errorFlag);
  }
}

// Whether values of the line hold %xx to decode is decided by the text up
// to its first NUL: a "%" before it is decoded wherever it stands, one after
// it is not part of the line.
TEST(SplitFields, PercentsUpToTheFirstNulAreDecoded) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"f1", "flat", 1, 0}, {"f2", "flat", 2, 0}, {"f3", "flat", 3, 0}});
  struct Case {
    std::string_view line;
    const char* values[3];
  };
  const Case kCases[] = {
      {"%41 b c", {"A", "b", "c"}},
      {"a b c%41", {"a", "b", "cA"}},
      {"a b c%", {"a", "b", "c%"}},
      {"a \"b%41\" c", {"a", "bA", "c"}},
      {std::string_view("a%41 b\0c d", 11), {"aA", "b", "(empty)"}},
      {std::string_view("a b\0c%41 d", 11), {"a", "b", "(empty)"}},
      {std::string_view("a %\0%41 d", 10), {"a", "%", "(empty)"}},
      {std::string_view("\0%41 b", 7), {"(empty)", "(empty)", "(empty)"}},
  };
  LogEntry entry(ts, "");
  for (const Case& k : kCases) {
    const std::string text(k.line);
    entry.Reset(ts, k.line);
    for (long n = 0; n < 3; n++) {
      EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, n), k.values[n]) << text << " field " << n;
    }
    // The line itself stays whole.
    EXPECT_EQ(std::string_view(entry.line, entry.lineLength), k.line);
  }
  EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
}

// A line of which the reader tells nothing is copied into the split buffer
// while its first NUL and a "%" before it are looked for, 32 or 64 bytes a
// step on the AVX2 road: a NUL or "%" at each place around those steps'
// edges, in lines of lengths around them, reads as on the plain road: up to
// the first NUL, %xx decoded when a "%" stands before it. Lines whose middle
// token is quoted (its closer past a NUL, or the NUL past it) read the same
// on both roads.
TEST(SplitFields, UnknownLinesEndAtTheirFirstNulOnEitherRoad) {
  // Three tokens that cover the line, the middle one quoted or not, then a
  // NUL or "%41" written over it at the given places.
  auto makeLine = [](size_t length, bool quoted,
                     std::initializer_list<std::pair<size_t, char>> marks) {
    std::string line(length, 'x');
    for (size_t i = 0; i < length; i++) line[i] = static_cast<char>('a' + i % 26);
    line[length / 3] = line[2 * length / 3] = ' ';
    if (quoted) line[length / 3 + 1] = line[2 * length / 3 - 1] = '"';
    for (const auto& [at, kind] : marks) {
      if (kind == '\0') {
        if (at < length) line[at] = '\0';
      } else if (at + 3 <= length) {
        line.replace(at, 3, "%41");
      }
    }
    return line;
  };
  // What the three fields of an unquoted line read: the text up to its
  // first NUL, divided at its blanks, with %41 decoded where that text holds
  // a "%".
  auto expectedOf = [](const std::string& line) {
    const std::string text = line.substr(0, line.find('\0'));
    const bool decode = text.find('%') != std::string::npos;
    std::vector<std::string> values;
    std::istringstream words(text);
    for (std::string word; std::getline(words, word, ' ');) {
      for (size_t at; decode && (at = word.find("%41")) != std::string::npos;) {
        word.replace(at, 3, "A");
      }
      values.push_back(word.empty() ? "(empty)" : word);
    }
    values.resize(3, "(empty)");
    return values;
  };
  std::vector<std::pair<std::string, bool>> lines;
  for (const size_t length : {30, 31, 32, 33, 63, 64, 65, 95, 96, 97, 130}) {
    for (const bool quoted : {false, true}) {
      lines.emplace_back(makeLine(length, quoted, {}), quoted);
      for (const size_t at : {0, 1, 30, 31, 32, 33, 62, 63, 64, 65, 96, 100, 129}) {
        if (at >= length) continue;
        lines.emplace_back(makeLine(length, quoted, {{at, '\0'}}), quoted);
        lines.emplace_back(makeLine(length, quoted, {{at, '%'}}), quoted);
        // A "%" before the NUL, and one after it.
        lines.emplace_back(makeLine(length, quoted, {{at / 2, '%'}, {at, '\0'}}), quoted);
        lines.emplace_back(makeLine(length, quoted, {{at / 2, '\0'}, {at, '%'}}), quoted);
      }
    }
  }
  std::vector<std::vector<std::string>> onPlainRoad;
  for (const bool avx2 : {false, true}) {
    const LineSplitRoad road(avx2);
    TestContext c;
    ThreadStruct& ts = c.ts();
    DefineTestFields(ts, {{"f1", "flat", 1, 0}, {"f2", "flat", 2, 0}, {"f3", "flat", 3, 0}});
    LogEntry entry(ts, "");
    for (size_t i = 0; i < lines.size(); i++) {
      const auto& [line, quoted] = lines[i];
      SCOPED_TRACE(testing::Message() << (avx2 ? "AVX2 road, " : "plain road, ") << line.size()
                                      << " bytes, NUL at " << line.find('\0') << ", % at "
                                      << line.find('%') << (quoted ? ", quoted" : ""));
      entry.Reset(ts, line);
      std::vector<std::string> values;
      for (long n = 0; n < 3; n++) values.emplace_back(entry.FieldView_E(ts, n));
      if (!quoted) {
        EXPECT_EQ(values, expectedOf(line));
      }
      if (avx2) {
        EXPECT_EQ(values, onPlainRoad[i]);
      } else {
        onPlainRoad.push_back(values);
      }
    }
    EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  }
}

TEST(SplitFields, PositionsThatGiveNoValue) {
  TestContext c;
  // Two fields at (2, 0): the later one in the list gets the token. A field
  // at index 0 is never filled from the line.
  DefineTestFields(c.ts(), {{"first", "flat", 2, 0},
                            {"second", "flat", 2, 0},
                            {"nowhere", "flat", 0, 0},
                            {"one", "flat", 1, 0}});
  ExpectFields(c, "shared position", "a b c",
               {{"one", "a"}, {"second", "b"}, {"first", "(empty)"}, {"nowhere", "(empty)"}});
}

TEST(SplitFields, FormatRegularExpression) {
  struct Case {
    const char* label;
    const char* regexp;
    const char* line;
    bool noMatch;
    std::vector<Expected> expected;
  };
  const Case kCases[] = {
      {"whole line",
       "^([^ ]+) \\[([^]]+)\\] (.*)$",
       "host [a b] rest of it",
       false,
       {{"f1", "host"}, {"f2", "a b"}, {"f3", "rest of it"}}},
      {"no match",
       "^([^ ]+) \\[([^]]+)\\] (.*)$",
       "no brackets here",
       true,
       {{"f1", "(empty)"}, {"f2", "(empty)"}, {"f3", "(empty)"}}},
      // Without ^ and $ a match of part of the line counts.
      {"unanchored",
       "([0-9]+)-([0-9]+)",
       "abc 12-34 def",
       false,
       {{"f1", "12"}, {"f2", "34"}, {"f3", "(empty)"}}},
      {"optional group not taking part",
       "^(a)(x)?(b)$",
       "ab",
       false,
       {{"f1", "a"}, {"f2", "(empty)"}, {"f3", "b"}}},
      // ".*" means no expression: fields come from their positions.
      {"dot star", ".*", "p q r", false, {{"f1", "p"}, {"f3", "r"}}},
  };
  for (const Case& k : kCases) {
    TestContext c;
    SplitOptions options;
    options.regexp = k.regexp;
    ApplyOptions(c.config(), options);
    DefineTestFields(c.ts(), {{"f1", "flat", 1, 0}, {"f2", "flat", 2, 0}, {"f3", "flat", 3, 0}});
    ExpectFields(c, k.label, k.line, k.expected);
    LogEntry entry(c.ts(), k.line);
    entry.ApplyFormatRegexp_E(c.ts());
    EXPECT_EQ(entry.formatRegexpNoMatch, k.noMatch) << k.label;
  }
}

TEST(SplitFields, BadFormatRegularExpressionIsAnError) {
  TestContext c;
  SplitOptions options;
  options.regexp = "^(unclosed$";
  ApplyOptions(c.config(), options);
  DefineTestFields(c.ts(), {{"f1", "flat", 1, 0}});
  LogEntry entry(c.ts(), "x");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(c.ts(), 0), "");
  EXPECT_TRUE(c.ts().errorFlag);
  EXPECT_STREQ(ErrorStreamText(c.ts()), "{ERROR_COMPILING_REGEXP}");
  EXPECT_EQ(c.globals().logFormatRegexp.load(), nullptr);
}

TEST(SplitFields, ParseOnlyWithFilters) {
  TestContext c;
  SplitOptions options;
  options.parse_only_with_filters = true;
  ApplyOptions(c.config(), options);
  DefineTestFields(c.ts(), {{"f1", "flat", 1, 0}, {"f2", "flat", 2, 0}});
  // Without an expression nothing comes from the line; a filter's value does.
  LogEntry entry(c.ts(), "a b");
  entry.SetFieldByLogFieldNum(c.ts(), 1, "set by filter");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(c.ts(), 0), "(empty)");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(c.ts(), 1), "set by filter");

  // With an expression, the parsing-filter pass still applies it.
  c.config().log_file_format_regular_expression = "^([a-z]+) ([a-z]+)$";
  entry.Reset(c.ts(), "a b");
  entry.ApplyFormatRegexp_E(c.ts());
  EXPECT_FALSE(entry.formatRegexpNoMatch);
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(c.ts(), 0), "a");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(c.ts(), 1), "b");
  entry.Reset(c.ts(), "1 2");
  entry.ApplyFormatRegexp_E(c.ts());
  EXPECT_TRUE(entry.formatRegexpNoMatch);
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(c.ts(), 0), "(empty)");
}

TEST(SplitFields, FieldSetBeforeTheTokenizerKeepsItsValue) {
  TestContext c;
  DefineTestFields(c.ts(), {{"f1", "flat", 1, 0}, {"f2", "flat", 2, 0}, {"f3", "flat", 3, 0}});
  ThreadStruct& ts = c.ts();
  LogEntry entry(ts, "a b c");
  // Set before the field was ever read: post-processed on its first read.
  entry.SetFieldByLogFieldNum(ts, 1, "\"x%20y\"");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 2), "c");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 1), "x y");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 0), "a");
  // Set after the first read: kept as set.
  entry.SetFieldByLogFieldNum(ts, 0, "\"p%20q\"");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 0), "\"p%20q\"");

  // The same holds for a format regular expression.
  c.config().log_file_format_regular_expression = "^(.) (.) (.)$";
  entry.Reset(ts, "a b c");
  entry.SetFieldByLogFieldNum(ts, 0, "kept");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 1), "b");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 0), "kept");
}

// A field touched before the line is split, at any place of the entry's
// fields: one given a value keeps it, and one whose first read was marked
// already (as a collected entry's date fields are when the log date
// changes) keeps that mark with the value the split gives it, as the
// tokenizer that goes a token at a time does.
TEST(SplitFields, FieldsTouchedBeforeTheSplitAtEveryPlace) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  std::vector<TestFieldDef> defs;
  std::vector<std::string> names;
  for (long i = 1; i <= 20; i++) names.push_back("f" + std::to_string(i));
  for (long i = 1; i <= 20; i++) defs.push_back({names[i - 1].c_str(), "flat", i, 0});
  std::string line;
  for (long i = 1; i <= 20; i++) line += (i == 1 ? "" : " ") + ("v" + std::to_string(i));
  const std::string withPercent = line + "%41";
  for (const bool percent : {false, true}) {
    const std::string& text = percent ? withPercent : line;
    for (const size_t count : {7, 16, 17, 20}) {
      // DefineTestFields for the first count of the fields.
      DeleteAllLogFields(ts);
      for (size_t i = 0; i < count; i++) {
        auto* field = new LogFieldInfo(*ts.globals, *ts.config);
        field->Set(defs[i].name, defs[i].type, defs[i].index, defs[i].subindex, "/?", true, true,
                   false, false);
        AddLogField(ts, field);
      }
      SetupDerivedLogFields_E(ts);
      ComputeSubindexing_E(ts);
      ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
      for (long touched = 0; touched < static_cast<long>(count); touched++) {
        for (const bool setValue : {true, false}) {
          const std::string label = std::to_string(count) + " fields, field " +
                                    std::to_string(touched) + (setValue ? " set" : " marked") +
                                    (percent ? ", with %" : "");
          LogEntry whole(ts, text.c_str());
          LogEntry traced(ts, text.c_str());
          for (LogEntry* e : {&whole, &traced}) {
            if (setValue) {
              e->SetFieldByLogFieldNum(ts, touched, "kept");
            } else {
              e->fieldStates[touched] = LogEntry::kFieldClean;
            }
          }
          LogFormatThread(ts).splitPlanResting = 0;
          whole.ParseFieldFromLine_E(ts, 0);
          std::ostringstream traceText;
          std::ostream* const savedStream = ts.outputStream;
          const uint32_t savedMask = c.config().verboseMask;
          ts.outputStream = &traceText;
          c.config().verboseMask |= kOutputParsing;
          traced.ParseFieldFromLine_E(ts, static_cast<long>(count));
          ts.outputStream = savedStream;
          c.config().verboseMask = savedMask;
          ASSERT_FALSE(ts.errorFlag) << label << ": " << ErrorStreamText(ts);
          for (long n = 0; n < static_cast<long>(count); n++) {
            ASSERT_TRUE(whole.FieldMade(n)) << label << " field " << n;
            EXPECT_EQ(std::string(whole.fieldValues[n], whole.fieldLengths[n]),
                      std::string(traced.fieldValues[n], traced.fieldLengths[n]))
                << label << " field " << n;
            EXPECT_EQ(whole.FirstReadOf(n), traced.FirstReadOf(n)) << label << " field " << n;
          }
          if (setValue) {
            EXPECT_STREQ(whole.GetFieldByLogFieldNum_E(ts, touched), "kept") << label;
          } else {
            // Without a "%" on the line the split marks every value as one
            // that needs no clean-up.
            EXPECT_EQ(whole.FirstReadOf(static_cast<unsigned long>(touched)),
                      percent ? LogEntry::kFieldClean : LogEntry::kPlainUnread)
                << label;
          }
        }
      }
    }
  }
}

// The whole-line splitter keeps what it learned of the layout per thread: a
// change of the common-log-format rule or of the fields between two lines
// is followed on the next line.
TEST(SplitFields, LayoutChangesBetweenLinesAreFollowed) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  ApplyOptions(c.config(), kCombinedOptions);
  DefineTestFields(ts, kCombinedFields);
  const char* line =
      "h - John Smith [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"r\" \"a\"";
  ExpectFields(c, "collected", line, {{"user", "John Smith"}, {"agent", "a"}});
  c.config().common_log_format = false;
  ExpectFields(c, "not collected", line, {{"user", "John"}, {"date/time", "Smith"}});
  c.config().common_log_format = true;
  ExpectFields(c, "collected again", line, {{"user", "John Smith"}, {"page", "/p"}});
  DefineTestFields(
      ts, {{"f1", "flat", 1, 0}, {"user", "flat", 2, 0}, {"date/time", "date/time", 3, 0}});
  ExpectFields(c, "other fields", line, {{"f1", "h"}, {"user", "- John Smith"}});
}

// A log whose lines the splitter's plan does not fit (here an empty quoted
// referrer on every line) makes the plan rest; the lines keep their fields,
// and a layout made again offers the plan anew. An entry whose line before
// the plan split (leaving the tokenizer at that line's end) splits its next
// line from the first token, whether the plan rests or gives up on it.
TEST(SplitFields, APlanThatKeepsGivingUpRests) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  ApplyOptions(c.config(), kCombinedOptions);
  DefineTestFields(ts, kCombinedFields);
  const char* odd = "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"\" \"agent x\"";
  const char* usual = "h2 - u [01/Feb/2003:04:05:06 +0100] \"GET /q HTTP/1.0\" 404 7 \"r\" \"a\"";
  const long page = TestFieldNum(ts, "page");
  const long agent = TestFieldNum(ts, "agent");
  LogEntry reused(ts, usual);
  auto expectReused = [&](const char* label, const char* line, const char* pageValue,
                          const char* agentValue) {
    reused.Reset(ts, line);
    EXPECT_STREQ(reused.GetFieldByLogFieldNum_E(ts, page), pageValue) << label;
    EXPECT_STREQ(reused.GetFieldByLogFieldNum_E(ts, agent), agentValue) << label;
    EXPECT_FALSE(ts.errorFlag) << label << ": " << ErrorStreamText(ts);
  };
  expectReused("split by the plan", usual, "/q", "a");
  expectReused("given up on", odd, "/p", "agent x");
  expectReused("split by the plan again", usual, "/q", "a");
  for (uint32_t n = 0; n < LogFormatThreadState::kSplitPlanWindow; n++) {
    ExpectFields(c, "gives up", odd, {{"page", "/p"}, {"agent", "agent x"}});
  }
  EXPECT_GT(LogFormatThread(ts).splitPlanResting, 0u);
  ExpectFields(c, "while resting", usual,
               {{"user", "u"}, {"page", "/q"}, {"referrer", "r"}, {"agent", "a"}});
  expectReused("reused while resting", usual, "/q", "a");
  DefineTestFields(ts, kCombinedFields);
  EXPECT_EQ(LogFormatThread(ts).splitPlanResting, 0u);
}

// The splitter's plan marks the values that need no clean-up by the
// date/time field it was made for: with another date/time field the plan is
// made again, and the new date/time value is left to its normalisation.
TEST(SplitFields, PlanFollowsTheDateTimeField) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  ApplyOptions(c.config(), {"", true, false, false, ""});
  DefineTestFields(ts, kCombinedFields);
  const char* line = "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"r\" \"a\"";
  const long dateTime = ts.globals->fieldNums->dateTimeLogFieldNum;
  const long page = TestFieldNum(ts, "page");
  LogEntry entry(ts, line);
  entry.ParseFieldFromLine_E(ts, 0);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  EXPECT_EQ(entry.FirstReadOf(dateTime), 0);
  EXPECT_EQ(entry.FirstReadOf(page), LogEntry::kPlainUnread);
  ts.globals->fieldNums->dateTimeLogFieldNum = page;
  entry.Reset(ts, line);
  entry.ParseFieldFromLine_E(ts, 0);
  ts.globals->fieldNums->dateTimeLogFieldNum = dateTime;
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  EXPECT_EQ(entry.FirstReadOf(page), 0);
  EXPECT_EQ(entry.FirstReadOf(dateTime), LogEntry::kPlainUnread);
  EXPECT_STREQ(entry.fieldValues[page], "/p");
}

// Values read from the line are pieces of a copy of it, ended in place and
// cleaned up in place: however the fields are read, each keeps its own text,
// the line stays whole, and values set by hand or grown by clean-up do not
// disturb their neighbours.
TEST(SplitFields, ValuesSplitInPlaceLeaveTheLineWhole) {
  struct Case {
    const char* label;
    SplitOptions options;
    const char* line;
    std::vector<long> order;
    std::vector<const char*> values;
  };
  const Case kCases[] = {
      {"quotes, escapes and brackets",
       {"", true},
       "\"\"a%20b\"\" \"c d\" [x%41 y] \"\" tail",
       {4, 2, 0, 3, 1},
       {"a b", "c d", "xA y", "(empty)", "tail"}},
      {"empty fields between separators",
       {","},
       ",x,,\"q\",",
       {3, 1, 0, 2, 4},
       {"(empty)", "x", "(empty)", "q", "(empty)"}},
      {"common log format user name",
       {"", true, true},
       "h - John  Smith [01/Feb/2003:04:05:06 +0100] \"GET /p%2Fq HTTP/1.0\"",
       {2, 4, 0, 1},
       {"h", "-", "John  Smith", "", "GET /p/q HTTP/1.0"}},
  };
  for (const Case& k : kCases) {
    TestContext c;
    ApplyOptions(c.config(), k.options);
    ThreadStruct& ts = c.ts();
    DefineTestFields(ts, {{"f1", "flat", 1, 0},
                          {"f2", "flat", 2, 0},
                          {"f3", "flat", 3, 0},
                          {"f4", "flat", 4, 0},
                          {"f5", "flat", 5, 0}});
    // The date/time position decides where the user name is collected.
    if (k.options.common_log_format) c.globals().fieldNums->dateTimeLogFieldNum = 3;
    LogEntry entry(ts, "");
    // A line before this one leaves nothing behind.
    entry.Reset(ts, "one two three four five six");
    entry.GetFieldByLogFieldNum_E(ts, 4);
    entry.Reset(ts, k.line);
    for (long n : k.order) {
      if (k.values[static_cast<size_t>(n)][0] == '\0') continue;  // not checked
      EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, n), k.values[static_cast<size_t>(n)])
          << k.label << " field " << n;
      EXPECT_FALSE(ts.errorFlag) << k.label << ": " << ErrorStreamText(ts);
    }
    for (long n : k.order) {
      if (k.values[static_cast<size_t>(n)][0] == '\0') continue;
      EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, n), k.values[static_cast<size_t>(n)])
          << k.label << " field " << n << " read again";
    }
    EXPECT_STREQ(entry.line, k.line) << k.label;
    // A value set by hand, longer than the piece it replaces, leaves the
    // next field as it was.
    entry.SetFieldByLogFieldNum(ts, 0, "a much longer value than any piece of the line");
    EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 1), k.values[1]) << k.label;
    EXPECT_STREQ(entry.line, k.line) << k.label;
  }
}

// Without a parsing trace the first read splits the whole line: the fields
// before and after the one asked for get their values in that one pass.
TEST(SplitFields, FirstReadSplitsTheWholeLine) {
  TestContext c;
  DefineTestFields(c.ts(), {{"f1", "flat", 1, 0}, {"f2", "flat", 2, 0}, {"f3", "flat", 3, 0}});
  ThreadStruct& ts = c.ts();
  LogEntry entry(ts, "a b c");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 1), "b");
  EXPECT_TRUE(entry.FieldMade(0));  // passed on the way
  EXPECT_TRUE(entry.FieldMade(2));  // split in the same pass
  EXPECT_TRUE(entry.atEndOfLine);
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 2), "c");
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 0), "a");
}

TEST(SplitFields, LongTokensGrowTheBuffers) {
  TestContext c;
  DefineTestFields(c.ts(), {{"f1", "flat", 1, 0}, {"f2", "flat", 2, 0}});
  std::string big(5000, 'x');
  std::string line = "\"" + big + " " + big + "\" tail";
  LogEntry entry(c.ts(), line.c_str());
  EXPECT_EQ(std::string(entry.GetFieldByLogFieldNum_E(c.ts(), 0)), big + " " + big);
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(c.ts(), 1), "tail");
  EXPECT_GE(entry.splitBufferSize, line.size() + 1);
}

// A fresh entry's split buffer is no larger than its line needs, the scans
// of the whole-line splitter reading ahead within its slack: lines whose
// last token (quoted, in subfields, plain, collected) runs to their end, at
// the lengths that fill the buffer exactly and one character to each side.
void ExpectLinesThatFillTheSplitBuffer() {
  TestContext c;
  ApplyOptions(c.config(), kCombinedOptions);
  DefineTestFields(c.ts(), kCombinedFields);
  ThreadStruct& ts = c.ts();
  const std::string head = "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"r\" ";
  for (const size_t length :
       {66, 67, 68, 127, 128, 129, 166, 167, 168, 255, 256, 257, 366, 367, 368}) {
    SCOPED_TRACE(length);
    const std::string agent(length - head.size() - 2, 'a');
    const std::string page(length - 44, 'p');
    const struct {
      std::string line;
      const char* field;
      std::string value;
    } kLines[] = {
        {head + "\"" + agent + "\"", "agent", agent},
        {"h - u [01/Feb/2003:04:05:06 +0100] \"GET /" + page + " H\"", "page", "/" + page},
        {head + agent + "xx", "agent", agent + "xx"},
        // Collected up to a bracket the line does not hold.
        {"h - " + std::string(length - 4, 'u'), "user", std::string(length - 4, 'u')},
    };
    for (const auto& l : kLines) {
      ASSERT_EQ(l.line.size(), length);
      LogEntry entry(ts, l.line.c_str());
      const long n = TestFieldNum(ts, l.field);
      EXPECT_EQ(entry.GetFieldByLogFieldNum_E(ts, n), l.value) << l.line;
      EXPECT_LE(entry.splitBufferSize, 2 * (length + 1 + kSplitBufferSlack));
      // A reader that knows the line holds neither a NUL nor a "%" has it
      // copied by its length alone, which gives the same value.
      LogEntry told(ts, "");
      told.ResetBorrowing(ts, l.line, LogEntry::kLineHoldsNoNul | LogEntry::kLineHoldsNoPercent);
      EXPECT_EQ(told.GetFieldByLogFieldNum_E(ts, n), l.value) << l.line << " (told)";
      EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    }
  }
}

TEST(SplitFields, LinesThatFillTheSplitBuffer) {
  for (const bool avx2 : {false, true}) {
    SCOPED_TRACE(avx2 ? "AVX2 road" : "SSE2 road");
    const LineSplitRoad road(avx2);
    ExpectLinesThatFillTheSplitBuffer();
  }
}

// What a longer line left in an entry's split buffer past the end of a
// shorter line decides nothing: the quote, bracket or closer a scan of the
// shorter line meets there, within its reach, is not taken for one of the
// line's own. The usual line is cut where a scan goes on looking for such a
// character, which the rest of the usual line holds; the cut line reads in
// the reused entry what it reads in a fresh one, on either road.
TEST(SplitFields, TextLeftPastTheLineEndDecidesNothing) {
  const std::string usual =
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"r\" \"agent x\"";
  for (const std::string cutAfter : {"\"agent", "\"r", "HTTP/1.0", "+0100", "h - u"}) {
    const std::string line = usual.substr(0, usual.find(cutAfter) + cutAfter.size());
    for (const bool avx2 : {false, true}) {
      SCOPED_TRACE(line + (avx2 ? " (AVX2 road)" : " (SSE2 road)"));
      const LineSplitRoad road(avx2);
      TestContext c;
      ApplyOptions(c.config(), kCombinedOptions);
      ThreadStruct& ts = c.ts();
      DefineTestFields(ts, kCombinedFields);
      LogEntry reused(ts, usual.c_str());
      EXPECT_STREQ(reused.GetFieldByLogFieldNum_E(ts, TestFieldNum(ts, "agent")), "agent x");
      reused.Reset(ts, line);
      LogEntry fresh(ts, line.c_str());
      const long dateTime = ts.globals->fieldNums->dateTimeLogFieldNum;
      for (const TestFieldDef& field : kCombinedFields) {
        const long n = TestFieldNum(ts, field.name);
        if (n == dateTime) continue;  // its normalisation is a later step
        // With its length: a value that ran past the end holds a NUL.
        const std::string expected(fresh.FieldView_E(ts, n));
        EXPECT_EQ(std::string(reused.FieldView_E(ts, n)), expected) << field.name;
      }
      EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    }
  }
}

TEST(SplitFields, SubindexingTables) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineTestFields(ts, {{"a", "flat", 2, 0}, {"b", "flat", 3, 2}, {"c", "flat", 3, 1}});
  EXPECT_EQ(LogFormatThread(ts).maxLogFieldIndex, 3);
  EXPECT_EQ(LogFormatThread(ts).maxLogFieldSubindex, 2);
  EXPECT_EQ(LogFormatThread(ts).subindexMap[2 + 4 * 0], 0);
  EXPECT_EQ(LogFormatThread(ts).subindexMap[3 + 4 * 2], 1);
  EXPECT_EQ(LogFormatThread(ts).subindexMap[3 + 4 * 1], 2);
  EXPECT_EQ(LogFormatThread(ts).subindexMap[1 + 4 * 0], -1);
  EXPECT_EQ(LogFormatThread(ts).hasSubfields[3], 1);
  EXPECT_EQ(LogFormatThread(ts).hasSubfields[2], 0);

  struct Bad {
    long index;
    long subindex;
    const char* error;
  };
  const Bad kBad[] = {
      {100000, 0, "{ERROR_LOG_FIELD_POSITION_RANGE}"},
      {1, -1, "{ERROR_LOG_FIELD_POSITION_RANGE}"},
      {99999, 200, "{ERROR_LOG_FIELD_MAP_TOO_LARGE}"},
  };
  for (const Bad& b : kBad) {
    ts.config->logFields[0]->index = b.index;
    ts.config->logFields[0]->subindex = b.subindex;
    ComputeSubindexing_E(ts);
    EXPECT_STREQ(ErrorStreamText(ts), b.error) << b.index << "," << b.subindex;
    EXPECT_EQ(LogFormatThread(ts).hasSubfields, nullptr);
    ResetErrorStream(ts);
  }
  // The largest allowed position on its own is fine.
  ts.config->logFields[0]->index = 99999;
  ts.config->logFields[0]->subindex = 0;
  ComputeSubindexing_E(ts);
  EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
}

std::string ReadSourceFile(const std::string& relative) {
  std::ifstream in(std::string(VENDRIX_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The field block of the built-in Apache combined description, read by the
// profile block reader, splits that description's sample lines.
TEST(SplitFields, BuiltInCombinedDescriptionSplitsItsSamples) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  std::string description = ReadSourceFile("data/log_formats/ApacheCombined");
  size_t begin = description.find("log_field_info\n");
  size_t end = description.find("field_end", begin);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // Drop the template comment lines ("{...}") that the description expands.
  std::string block;
  std::istringstream lines(description.substr(begin, end + 9 - begin));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != '{') block += line + "\n";
  }
  ConfigTokenList words;
  ASSERT_TRUE(SplitConfigWordsForTests(block, words));
  ConfigTokenIterator position = words.begin();
  GetLogFieldInfoFromConfig_E(ts, nullptr, &position, "ApacheCombined", words.end(), 2);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  ApplyOptions(c.config(), kCombinedOptions);

  std::istringstream samples(ReadSourceFile("tests/logformat/samples/ApacheCombined.log"));
  std::vector<std::string> sample;
  for (std::string line; std::getline(samples, line);) sample.push_back(line);
  // The first line is the Apache documentation's example; the next three are
  // checked here.
  ASSERT_GE(sample.size(), 4u);
  ExpectFields(c, "sample 1", sample[1].c_str(),
               {{"hostname", "192.0.2.17"},
                {"date/time", "21/Apr/2002:08:12:45"},
                {"operation", "GET"},
                {"page", "/index.html"},
                {"server response", "200"},
                {"size", "5120"},
                {"referrer", "http://www.example.com/start.html"},
                {"agent", "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"}});
  ExpectFields(
      c, "sample 2", sample[2].c_str(),
      {{"authenticated user", "bob"}, {"page", "/images/logo.gif?v=2"}, {"referrer", "-"}});
  ExpectFields(c, "sample 3", sample[3].c_str(),
               {{"page", "/search?q=log+analysis"},
                {"protocol", "HTTP/1.0"},
                {"agent", "Opera/6.01 (Windows 2000; U)  [en]"}});
}

// Several threads of one profile split lines at once: each has its own tables
// and match positions, and the shared expression is compiled once.
TEST(SplitFields, ThreadsShareTheCompiledExpression) {
  TestContext c;
  c.config().log_file_format_regular_expression = "^([a-z]+)([0-9]+)$";
  DefineTestFields(c.ts(), {{"letters", "flat", 1, 0}, {"digits", "flat", 2, 0}});
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&c, &failures, t]() {
      ThreadStruct ts(c.globals(), c.config());
      LogEntry entry(ts, "");
      for (int i = 0; i < 200; i++) {
        std::string digits = std::to_string(t * 1000 + i);
        std::string line = "abc" + digits;
        entry.Reset(ts, line.c_str());
        if (std::string(entry.GetFieldByLogFieldNum_E(ts, 1)) != digits ||
            std::string(entry.GetFieldByLogFieldNum_E(ts, 0)) != "abc") {
          failures[t]++;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; t++) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_NE(c.globals().logFormatRegexp.load(), nullptr);
}

}  // namespace

// The whole-line splitter for blank-separated fields against the general
// tokenizer, which runs a token at a time while a parsing trace is written:
// every line of the table, under every combination of brackets, the
// common-log-format rule, field layout and road of the splitter's scans,
// gives each field the same raw value, the same clean-up mark and the same
// value once read.
TEST(SplitFields, WholeLineSplitterMatchesTheTracedTokenizer) {
  // The combined and common layouts are split by the unrolled token
  // sequences (with and without the rule that collects the user name), the
  // others by the plan's loop.
  struct Layout {
    const char* label;
    std::initializer_list<TestFieldDef> fields;
    bool unrolled = false;
  };
  const Layout kLayouts[] = {
      {"combined", kCombinedFields, true},
      {"common",
       {{"host", "host", 1, 0},
        {"logname", "flat", 2, 0},
        {"user", "flat", 3, 0},
        {"date/time", "date/time", 4, 1},
        {"method", "flat", 5, 1},
        {"page", "page", 5, 2},
        {"protocol", "flat", 5, 3},
        {"server_response", "response", 6, 0},
        {"size", "size", 7, 0}},
       true},
      // The combined layout with positions that no field takes: a plain
      // token, the collected user, parts of the date and of the request,
      // and a quoted token.
      {"combined with gaps",
       {{"host", "host", 1, 0},
        {"date/time", "date/time", 4, 1},
        {"zone", "flat", 4, 2},
        {"page", "page", 5, 2},
        {"size", "size", 7, 0},
        {"agent", "agent", 9, 0}},
       true},
      // The combined layout whose request has more parts in the map than
      // the usual three, with a field numbered past all of them (past the
      // first 32).
      {"combined, many request parts",
       {{"host", "host", 1, 0},     {"logname", "flat", 2, 0},
        {"user", "flat", 3, 0},     {"date/time", "date/time", 4, 1},
        {"method", "flat", 5, 1},   {"page", "page", 5, 2},
        {"protocol", "flat", 5, 3}, {"server_response", "response", 6, 0},
        {"size", "size", 7, 0},     {"referrer", "url", 8, 0},
        {"x4", "flat", 5, 4},       {"x5", "flat", 5, 5},
        {"x6", "flat", 5, 6},       {"x7", "flat", 5, 7},
        {"x8", "flat", 5, 8},       {"x9", "flat", 5, 9},
        {"x10", "flat", 5, 10},     {"x11", "flat", 5, 11},
        {"x12", "flat", 5, 12},     {"x13", "flat", 5, 13},
        {"x14", "flat", 5, 14},     {"x15", "flat", 5, 15},
        {"x16", "flat", 5, 16},     {"x17", "flat", 5, 17},
        {"x18", "flat", 5, 18},     {"x19", "flat", 5, 19},
        {"x20", "flat", 5, 20},     {"x21", "flat", 5, 21},
        {"x22", "flat", 5, 22},     {"x23", "flat", 5, 23},
        {"x24", "flat", 5, 24},     {"x25", "flat", 5, 25},
        {"x26", "flat", 5, 26},     {"x27", "flat", 5, 27},
        {"agent", "agent", 9, 0}},
       true},
      {"flat",
       {{"f1", "flat", 1, 0},
        {"f2", "flat", 2, 0},
        {"f3", "flat", 3, 0},
        {"date/time", "date/time", 4, 0},
        {"f5", "flat", 5, 0},
        {"f6", "flat", 6, 0}}},
      // The token before the date/time is split into subfields, and so is
      // the first one.
      {"subfields everywhere",
       {{"a1", "flat", 1, 1},
        {"a2", "flat", 1, 2},
        {"u1", "flat", 2, 1},
        {"u2", "flat", 2, 2},
        {"date/time", "date/time", 3, 0},
        {"r2", "flat", 4, 2},
        {"r4", "flat", 4, 4}}},
      // Between 16 and 32 fields, as in most profiles: the splitter finds
      // out in one step whether any field of the entry was touched.
      // One part each for the date and the request: the date's second part
      // has no place to go.
      {"one part each",
       {{"host", "host", 1, 0},
        {"date/time", "date/time", 4, 1},
        {"method", "flat", 5, 1},
        {"size", "size", 7, 0},
        {"agent", "agent", 9, 0}},
       true},
      {"wide",
       {{"w1", "flat", 1, 0},
        {"w2", "flat", 2, 0},
        {"w3", "flat", 3, 0},
        {"date/time", "date/time", 4, 1},
        {"w5", "flat", 5, 1},
        {"w6", "flat", 5, 2},
        {"w7", "flat", 5, 3},
        {"w8", "flat", 6, 0},
        {"w9", "flat", 7, 0},
        {"w10", "flat", 8, 0},
        {"w11", "flat", 9, 0},
        {"w12", "flat", 10, 0},
        {"w13", "flat", 11, 0},
        {"w14", "flat", 12, 0},
        {"w15", "flat", 13, 0},
        {"w16", "flat", 14, 0},
        {"w17", "flat", 15, 0},
        {"w18", "flat", 16, 0}}},
  };
  std::vector<std::string> lines = {
      "127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET /apache_pb.gif HTTP/1.0\" 200 2326 "
      "\"http://www.example.com/start.html\" \"Mozilla/4.08 [en] (Win98; I ;Nav)\"",
      "host-176-113-211-134.citynet.fr - - [01/Jan/2026:00:01:25 -0500] \"GET "
      "/downloads/team/manual-update-48.html?q=%41%2f HTTP/1.1\" 200 46715 "
      "\"https://www.google.co.uk/search?q=classic\" \"Opera/9.80 (Windows NT 6.1; U; en)\"",
      // User names: with blanks, against the bracket, none at all.
      "h - John  Smith [01/Feb/2003:04:05:06 +0100] \"GET / HTTP/1.0\" 404 -",
      "h - John[01/Feb/2003:04:05:06 +0100] \"GET / HTTP/1.0\" 404 -",
      "h -[01/Feb/2003:04:05:06 +0100] x",
      "h - \"quoted user\" [d t] r",
      // Empty, dash and nested quotes; a quote that does not close.
      "a \"\" \"-\" \"\"x\"\" \"p\"q r\" \"s\"\t'u v' w",
      "a b \"c d e",
      "a b [c d e",
      "a b c [d e] \"f",
      "\"\" \"\"",
      "\"a\"",
      "\"",
      "[",
      "[]",
      // Blanks, tabs and line ends in runs, at both ends, and nothing else.
      "  a\t\tb \n c  ",
      "",
      "   ",
      "\t",
      // Too few fields: cut in the date, in the request, after the request.
      "h - u [01/Feb/2003:04",
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p",
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\"",
      // Too many fields.
      "h - u [d t] \"GET / HTTP/1.0\" 200 1 \"r\" \"a\" extra1 extra2 \"extra 3\"",
      // Double blanks and tabs inside quoted and bracketed subfields.
      "h - u [d  t] \"GET  /a\t\tHTTP/1.0 \" 200",
      "h - u [ d t ] \" GET /a \" 200",
      // Closers inside tokens, other quotes inside quotes, a closer before a
      // tab or another character.
      "h]x - u [a]b c] \"G\"ET /a\"b\" 'x\"y' [q\"r]",
      "x\"y\" z 'a'b' [c]d] e",
      // Long tokens (several words of eight characters), bytes above 0x7f,
      // control characters, and the character that marks collecting.
      "averyveryverylonghostnameindeedandlonger.example.com - u [01/Feb/2003:04:05:06 +0100] "
      "\"GET /a/very/long/path/that/goes/on/and/on/index.html HTTP/1.0\" 200 1",
      "h\xc3\xa9llo - \xe2\x82\xac [d\x01t] \"G\rET /\x7f\x80 H\" \x01 \x02",
      std::string("a b\0c \"d e\" f", 14),
      std::string("a \"b c\0d\" e [f g] h", 19),
      // Whole lines of the usual shape but for one token, at each place of
      // the line: an empty quote, a quote closed inside a token, a run of
      // blanks inside a quote, a value starting with a double quote, a quote
      // left open, a blank after the last quote, too many parts, tabs.
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"\" \"agent x\"",
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"r\" \"agent \"x\" y\"",
      "h - u [01/Feb/2003:04:05:06  +0100] \"GET /p HTTP/1.0\" 200 1 \"r\" \"a\"",
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET  /p HTTP/1.0\" 200 1 \"r\" \"a\"",
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"\"r\"\" \"a\"",
      "h - \"u\" v [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"r\" \"a\"",
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p\"q HTTP/1.0\" 200 1 \"r\" \"a\"",
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"r\" \"a",
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"r\" \"a\" ",
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0 x y z\" 200 1 \"r\" \"a\"",
      "h\t-\tu\t[01/Feb/2003:04:05:06\t+0100]\t\"GET\t/p\tHTTP/1.0\"\t200\t1\t\"r\"\t\"a\"",
      "h - u [01/Feb/2003:04:05:06 +0100] 'GET /p HTTP/1.0' 200 1 [r] 'a b'",
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"r\" \"a\"\ttrailing",
      // What follows the closer of a quoted token: a tab, runs of blanks and
      // tabs, blanks up to the line's end, a tab at the line's end, the next
      // token at once after a single blank; and quotes escaped with a
      // backslash, which the splitter reads as ordinary quotes.
      "h - u [01/Feb/2003:04:05:06 +0100]\t\"GET /p HTTP/1.0\"\t200 1 \"r\"\t\"a\"",
      "h - u [01/Feb/2003:04:05:06 +0100]  \t \"GET /p HTTP/1.0\" \t 200 1 \"r\"   \"a\"",
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"r\" \"a\"   ",
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"r\" \"a\"\t",
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"r\" \"a\" \"",
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"r\" \"a\" [",
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"r \\\"x\\\" y\" \"a\"",
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"r\\\" \"a\\\"\"",
      "[d t]\t[e f] \"g h\"",
      // The date and the request opened by another quote than the usual
      // one, or after a run of blanks; a part of either that starts with a
      // double quote.
      "h - u \"01/Feb/2003:04:05:06 +0100\" \"GET /p HTTP/1.0\" 200 1 \"r\" \"a\"",
      "h - u [01/Feb/2003:04:05:06 +0100] [GET /p HTTP/1.0] 200 1 \"r\" \"a\"",
      "h - u  \t [01/Feb/2003:04:05:06 +0100]   \"GET /p HTTP/1.0\" 200 1 \"r\" \"a\"",
      "h - u [\"01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"r\" \"a\"",
      "h - u [01/Feb/2003:04:05:06 \"+0100] \"GET /p HTTP/1.0\" 200 1 \"r\" \"a\"",
      "h - u [01/Feb/2003:04:05:06 +0100] \"\"GET /p HTTP/1.0\" 200 1 \"r\" \"a\"",
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET \"/p HTTP/1.0\" 200 1 \"r\" \"a\"",
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p \"HTTP/1.0\" 200 1 \"r\" \"a\"",
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 'r' \"\"a\"",
  };
  // Tokens scanned a word of eight characters at a time, with a byte that
  // is a stop, or looks like one, at each place of the first three words.
  for (const char special : {' ', '\t', '\r', '\x01', '!', '\x80', '\xff', '"', ']', '['}) {
    for (size_t at = 0; at < 24; at++) {
      std::string token(26, 'x');
      token[at] = special;
      lines.push_back(token + " - " + token + " [" + token + " z] \"" + token + " " + token +
                      "\" 200 \"" + token + "\" " + token);
    }
  }
  // Tokens scanned sixteen characters a step: tokens that end just before,
  // at and just after a multiple of sixteen characters, tokens that run to
  // the end of the line (where the last step goes back over characters
  // already looked at), and lines shorter than one step; a quoted token is
  // searched for its closer thirty-two characters a step.
  for (const size_t length : {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 80}) {
    const std::string t(length, 'y');
    for (const std::string& line :
         {t, t + " " + t, "\"" + t + "\"", "\"" + t + " " + t + "\" " + t, "[" + t + "] " + t,
          "h - " + t + "[" + t + " " + t + "] \"" + t + "\"", t + "\t" + t + "\"",
          "x \"" + t + "\"" + t + "\" " + t, t + " \"" + t, t + " [" + t + "]" + t,
          // The usual shape with every part of that length: the parts of a
          // bracketed or quoted token end on each side of a 32-byte step.
          "h - u [" + t + " " + t + "] \"" + t + " " + t + " " + t + "\" 200 1 \"" + t + "\" \"" +
              t + "\"",
          "h - u [" + t + " " + t + "] \"" + t + " " + t + " " + t + "\"\t200 1 \"" + t + "\" \"" +
              t}) {
      lines.push_back(line);
    }
  }
  // The user name collected up to the date's bracket, and the quoted
  // referrer and agent searched for their closers, with a bracket, double
  // quote or blank at each place of their first three 32-byte steps.
  for (const char special : {'[', '"', ' '}) {
    for (size_t at = 0; at < 72; at++) {
      std::string token(72, 'q');
      token[at] = special;
      lines.push_back("h - " + token +
                      " [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"" + token +
                      "\" \"" + token + "\"");
    }
  }
  // Plain tokens, scanned 32 bytes a step on the AVX2 road: a control
  // character (a candidate that is no stop), a blank or a tab at each place
  // of their first three steps, in the host's and the size's places.
  for (const char special : {'\x01', '\x1f', ' ', '\t'}) {
    for (size_t at = 0; at < 72; at++) {
      std::string token(72, 'k');
      token[at] = special;
      lines.push_back(token + " - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 " +
                      token + " \"r\" \"a\"");
    }
  }
  for (const char special : {' ', '"', ']', '\x01'}) {
    for (size_t length = 1; length <= 17; length++) {
      for (size_t at = 0; at < length; at++) {
        std::string line(length, 'z');
        line[at] = special;
        lines.push_back(line);
        lines.push_back("\"" + line);
        lines.push_back("[" + line);
      }
    }
  }
  // Long lines of the usual shape, the page filling each up to its length
  // (past a thousand characters too), with a blank, a "%", a tab or another
  // quoted token among the last characters, and with the page cut into
  // short parts by blanks.
  const std::string head = "h - u [01/Feb/2003:04:05:06 +0100] \"GET /";
  const std::string rest = " HTTP/1.0\" 200 1 \"r\" \"a\"";
  for (const size_t length : {79, 128, 129, 300, 1300}) {
    const std::string page(length - head.size() - rest.size(), 'p');
    for (const char* tailEnd : {"", " x", "%41", "\t", " \"b c\""}) {
      std::string line = head + page + rest;
      const std::string end = tailEnd;
      line.replace(line.size() - end.size() - 1, end.size(), end);
      lines.push_back(line);
      // The same length with the page cut into short parts.
      std::string parted = line;
      for (size_t at = head.size() + 5; at < head.size() + page.size(); at += 7) parted[at] = ' ';
      lines.push_back(parted);
    }
  }
  // Dates of other widths (a one-digit day, a longer or no zone, a blank
  // too many), and the usual date with each of its characters, and the one
  // after its bracket, replaced by a stop, a blank, a quote or a byte that
  // only looks like a stop.
  for (const char* date :
       {"1/Feb/2003:04:05:06 +0100]", "01/Feb/2003:04:05:06 +01000]", "01/Feb/2003:04:05:06 +010]",
        "01/Feb/2003:04:05:06]", "01/Feb/2003:04:05:06  +010]", "01/Feb/2003:04:05:06 +0100 ]",
        "2003-02-01T04:05:06.123 +0100]", "\"1/Feb/2003:04:05:0\" +0100]",
        "01/Feb/2003:04:05:06 \"010\"]", "\"1/Feb/2003:04:05:06 +010\"]"}) {
    lines.push_back(std::string("h - u [") + date + " \"GET /p HTTP/1.0\" 200 1 \"r\" \"a\"");
  }
  const std::string usualDate = "01/Feb/2003:04:05:06 +0100] ";
  for (size_t at = 0; at < usualDate.size(); at++) {
    for (const char c : {' ', '\t', '\n', ']', '"', '[', '\x01', '\0', 'x'}) {
      std::string date = usualDate;
      date[at] = c;
      lines.push_back("h - u [" + date + "\"GET /p HTTP/1.0\" 200 1 \"r\" \"a\"");
    }
  }
  // Requests of other shapes than three parts divided by single blanks;
  // the usual request with pages of every length up to past 64 bytes (its
  // blanks and closer on each side of the first and second 32-byte steps),
  // followed by a blank, by the line's end, by another character, or cut
  // before its closer; and each character of the usual request, and the
  // one after its closer, replaced by a stop, a quote or a look-alike.
  const std::string dateHead = "h - u [01/Feb/2003:04:05:06 +0100] \"";
  const std::string afterRequest = "\" 200 1 \"r\" \"a\"";
  for (const char* request : {"",
                              "-",
                              "GET",
                              "GET /p",
                              "GET  /p HTTP/1.0",
                              "GET /p  HTTP/1.0",
                              "GET /p HTTP/1.0 ",
                              " GET /p HTTP/1.0",
                              "GET /p HTTP/1.0 x",
                              "GET /a\"b HTTP/1.0",
                              "GET /a%20b HTTP/1.0",
                              "GET\t/p HTTP/1.0",
                              "GET /p\tHTTP/1.0",
                              "GET /p\x01q HTTP/1.0",
                              "GET /p \"",
                              "GET /p ",
                              " /p HTTP/1.0",
                              "GET  HTTP/1.0",
                              "PROPFIND /p HTTP/1.1",
                              "G / H"}) {
    lines.push_back(dateHead + request + afterRequest);
  }
  for (size_t length = 0; length <= 72; length++) {
    const std::string request = "GET /" + std::string(length, 'p') + " HTTP/1.1";
    for (const std::string& tail : {afterRequest, std::string("\""), std::string(),
                                    std::string("\"x 200"), std::string("\"\t200 \"r\"")}) {
      lines.push_back(dateHead + request + tail);
    }
    lines.push_back(dateHead + "GET /" + std::string(length, 'p') + afterRequest);
  }
  const std::string usualRequest = "GET /p HTTP/1.0\" ";
  for (size_t at = 0; at < usualRequest.size(); at++) {
    for (const char c : {' ', '\t', '\n', '"', '%', '\x01', '\0', 'x'}) {
      std::string request = usualRequest;
      request[at] = c;
      lines.push_back(dateHead + request + "200 1 \"r\" \"a\"");
    }
  }
  // The usual line cut at each of its characters: the line's end right
  // after a token (a plain one, a closer, an opening quote), inside a
  // token or a quote, after a single blank, tab or run of blanks that
  // follows a token, and a NUL there with more text after it.
  const std::string usual =
      "h - u [01/Feb/2003:04:05:06 +0100] \"GET /p HTTP/1.0\" 200 1 \"r\" \"a b\"";
  for (size_t cut = 1; cut <= usual.size(); cut++) {
    const std::string prefix = usual.substr(0, cut);
    for (const char* tail : {"", " ", "\t", "  "}) lines.push_back(prefix + tail);
    lines.push_back(prefix + std::string(1, '\0') + " x \"y\"");
  }
  for (const Layout& layout : kLayouts) {
    // Variants 4 to 7 take the AVX2 road of the unrolled sequences where
    // the processor has one.
    for (int variant = 0; variant < 8; variant++) {
      SplitOptions options;
      options.brackets = (variant & 1) != 0;
      options.common_log_format = (variant & 2) != 0;
      const LineSplitRoad road((variant & 4) != 0);
      TestContext c;
      ThreadStruct& ts = c.ts();
      ApplyOptions(c.config(), options);
      DefineTestFields(ts, layout.fields);
      const long dateTime = ts.globals->fieldNums->dateTimeLogFieldNum;
      const long count = static_cast<long>(ts.config->logFields.size());
      std::ostringstream traceText;
      std::ostream* const savedStream = ts.outputStream;
      const uint32_t savedMask = c.config().verboseMask;
      LogEntry whole(ts, "");
      LogEntry traced(ts, "");
      LogEntry told(ts, "");
      for (const std::string& line : lines) {
        const std::string label = std::string(layout.label) + " variant " +
                                  std::to_string(variant) + " [" + line + "]";
        // Every line is offered to the splitter's plan, however many lines
        // before it gave up on the plan.
        LogFormatThread(ts).splitPlanResting = 0;
        whole.Reset(ts, line);
        whole.ParseFieldFromLine_E(ts, 0);
        ASSERT_FALSE(ts.errorFlag) << label << ": " << ErrorStreamText(ts);
        EXPECT_EQ(LogFormatThread(ts).splitPlanShape != 0, layout.unrolled) << label;
        // With the trace on, the tokenizer goes a token at a time; a field
        // number past the last runs it to the end of the line.
        traced.Reset(ts, line);
        ts.outputStream = &traceText;
        c.config().verboseMask |= kOutputParsing;
        traced.ParseFieldFromLine_E(ts, count);
        ts.outputStream = savedStream;
        c.config().verboseMask = savedMask;
        ASSERT_FALSE(ts.errorFlag) << label << ": " << ErrorStreamText(ts);
        for (long n = 0; n < count; n++) {
          ASSERT_EQ(whole.FieldMade(n), traced.FieldMade(n)) << label << " field " << n;
          if (!whole.FieldMade(n)) continue;
          EXPECT_EQ(std::string(whole.fieldValues[n], whole.fieldLengths[n]),
                    std::string(traced.fieldValues[n], traced.fieldLengths[n]))
              << label << " field " << n;
          EXPECT_EQ(whole.FirstReadOf(n), traced.FirstReadOf(n)) << label << " field " << n;
        }
        // A reader that knows the line holds no NUL, and whether it holds a
        // "%" or not, gives the same values as one that tells nothing.
        if (line.find('\0') == std::string::npos) {
          const uint8_t percent = line.find('%') == std::string::npos
                                      ? LogEntry::kLineHoldsNoPercent
                                      : LogEntry::kLineHoldsPercent;
          for (const uint8_t facts : {LogEntry::kLineHoldsNoNul,
                                      static_cast<uint8_t>(LogEntry::kLineHoldsNoNul | percent)}) {
            LogFormatThread(ts).splitPlanResting = 0;
            told.ResetBorrowing(ts, line, facts);
            told.ParseFieldFromLine_E(ts, 0);
            ASSERT_FALSE(ts.errorFlag) << label << ": " << ErrorStreamText(ts);
            for (long n = 0; n < count; n++) {
              ASSERT_EQ(whole.FieldMade(n), told.FieldMade(n)) << label << " told, field " << n;
              if (!whole.FieldMade(n)) continue;
              EXPECT_EQ(std::string(whole.fieldValues[n], whole.fieldLengths[n]),
                        std::string(told.fieldValues[n], told.fieldLengths[n]))
                  << label << " told, field " << n;
              EXPECT_EQ(whole.FirstReadOf(n), told.FirstReadOf(n))
                  << label << " told, field " << n;
            }
          }
        }
        // The fields read from the line (not those derived from them).
        for (const TestFieldDef& field : layout.fields) {
          const long n = TestFieldNum(ts, field.name);
          if (n == dateTime) continue;  // its normalisation is a later step
          EXPECT_STREQ(whole.GetFieldByLogFieldNum_E(ts, n), traced.GetFieldByLogFieldNum_E(ts, n))
              << label << " field " << n << " read";
          ASSERT_FALSE(ts.errorFlag) << label << " field " << n << ": " << ErrorStreamText(ts);
        }
        EXPECT_EQ(std::string(whole.line, whole.lineLength), line) << label;
        ASSERT_FALSE(ts.errorFlag) << label << ": " << ErrorStreamText(ts);
      }
      EXPECT_NE(traceText.str().find("Got log token: "), std::string::npos);
    }
  }
}

// One thread reads line after line while the settings the splitter looked
// at for the line before change between them: each line gives every field
// what a fresh thread under the new settings gives it (same value, same
// clean-up mark, same value once read).
TEST(SplitFields, SettingsChangedBetweenLinesAreFollowed) {
  const std::initializer_list<TestFieldDef> kCommonFields = {
      {"host", "host", 1, 0}, {"logname", "flat", 2, 0},
      {"user", "flat", 3, 0}, {"date/time", "date/time", 4, 1},
      {"page", "page", 5, 2}, {"server_response", "response", 6, 0},
      {"size", "size", 7, 0}};
  const std::initializer_list<TestFieldDef> kFlatFields = {{"f1", "flat", 1, 0},
                                                           {"f2", "flat", 2, 0},
                                                           {"date/time", "date/time", 3, 0},
                                                           {"f4", "flat", 4, 0},
                                                           {"f5", "flat", 5, 0}};
  const char* const kUsual =
      "h - John Smith [01/Feb/2003:04:05:06 +0100] \"GET /p%41 HTTP/1.0\" 200 1 \"r\" \"a b\"";
  const char* const kPlain =
      "h2 - u [01/Feb/2003:04:05:06 +0100] \"GET /q HTTP/1.0\" 404 7 \"-\" \"agent\"";
  const char* const kEmptyReferrer =
      "h3 - u [01/Feb/2003:04:05:06 +0100] \"GET /r HTTP/1.0\" 200 2 \"\" \"x\"";
  const char* const kCommas = "a,b c,[d e],\"f g\",h";
  const char* const kRegexp =
      "^(\\S+) (\\S+) (\\S+) \\[(\\S+) [^]]*\\] \"(\\S+) (\\S+) (\\S+)\" (\\S+) (\\S+) \"(.*)\" "
      "\"(.*)\"$";
  struct Step {
    const char* label;
    SplitOptions options;
    const std::initializer_list<TestFieldDef>* fields;
    const char* line;
    bool trace = false;
    bool avx2 = true;
    // The date/time field number given to the page field (as a profile
    // whose date/time field is another one).
    bool dateTimeOnPage = false;
  };
  const SplitOptions kNoCollect = {"", true, false, false, ""};
  const SplitOptions kNoBrackets = {"", false, true, false, ""};
  const SplitOptions kCommaSeparated = {",", true, true, false, ""};
  const SplitOptions kWithRegexp = {"", true, true, false, kRegexp};
  const SplitOptions kOnlyWithFilters = {"", true, true, true, ""};
  const Step kSteps[] = {
      {"usual", kCombinedOptions, &kCombinedFields, kUsual},
      {"usual again", kCombinedOptions, &kCombinedFields, kPlain},
      {"plan gives up", kCombinedOptions, &kCombinedFields, kEmptyReferrer},
      {"user not collected", kNoCollect, &kCombinedFields, kUsual},
      {"user collected again", kCombinedOptions, &kCombinedFields, kUsual},
      {"brackets not quotes", kNoBrackets, &kCombinedFields, kUsual},
      {"brackets again", kCombinedOptions, &kCombinedFields, kPlain},
      {"comma separator", kCommaSeparated, &kCombinedFields, kCommas},
      {"blanks again", kCombinedOptions, &kCombinedFields, kUsual},
      {"format expression", kWithRegexp, &kCombinedFields, kUsual},
      {"positions again", kCombinedOptions, &kCombinedFields, kPlain},
      {"only with filters", kOnlyWithFilters, &kCombinedFields, kUsual},
      {"parsed again", kCombinedOptions, &kCombinedFields, kUsual},
      {"traced", kCombinedOptions, &kCombinedFields, kUsual, true},
      {"not traced", kCombinedOptions, &kCombinedFields, kPlain},
      {"other road", kCombinedOptions, &kCombinedFields, kUsual, false, false},
      {"first road again", kCombinedOptions, &kCombinedFields, kPlain},
      {"date/time elsewhere", kCombinedOptions, &kCombinedFields, kPlain, false, true, true},
      {"date/time back", kCombinedOptions, &kCombinedFields, kPlain},
      {"common layout", kCombinedOptions, &kCommonFields, kUsual},
      {"common layout again", kCombinedOptions, &kCommonFields, kPlain},
      {"flat layout", kCombinedOptions, &kFlatFields, kUsual},
      {"combined layout again", kCombinedOptions, &kCombinedFields, kUsual},
  };
  TestContext c;
  ThreadStruct& ts = c.ts();
  ApplyOptions(c.config(), kCombinedOptions);
  DefineTestFields(ts, kCombinedFields);
  LogEntry reused(ts, "");
  const std::initializer_list<TestFieldDef>* fieldsNow = &kCombinedFields;
  const long dateTimeBefore = ts.globals->fieldNums->dateTimeLogFieldNum;
  std::ostringstream traceText;
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.label);
    const LineSplitRoad road(step.avx2);
    if (step.fields != fieldsNow) {
      DefineTestFields(ts, *step.fields);
      fieldsNow = step.fields;
    }
    ApplyOptions(c.config(), step.options);
    const long dateTime = ts.globals->fieldNums->dateTimeLogFieldNum;
    if (step.dateTimeOnPage) {
      ts.globals->fieldNums->dateTimeLogFieldNum = TestFieldNum(ts, "page");
    }
    // The same settings on a thread that has split nothing yet.
    TestContext fresh;
    ThreadStruct& fts = fresh.ts();
    ApplyOptions(fresh.config(), step.options);
    DefineTestFields(fts, *step.fields);
    if (step.dateTimeOnPage) {
      fts.globals->fieldNums->dateTimeLogFieldNum = TestFieldNum(fts, "page");
    }
    LogEntry expected(fts, step.line);
    expected.ParseFieldFromLine_E(fts, 0);
    ASSERT_FALSE(fts.errorFlag) << ErrorStreamText(fts);

    std::ostream* const savedStream = ts.outputStream;
    const uint32_t savedMask = c.config().verboseMask;
    if (step.trace) {
      ts.outputStream = &traceText;
      c.config().verboseMask |= kOutputParsing;
    }
    reused.Reset(ts, step.line);
    reused.ParseFieldFromLine_E(ts, static_cast<long>(ts.config->logFields.size()));
    ts.outputStream = savedStream;
    c.config().verboseMask = savedMask;
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    LogEntry first(ts, step.line);
    first.ParseFieldFromLine_E(ts, 0);
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);

    const long count = static_cast<long>(ts.config->logFields.size());
    ASSERT_EQ(count, static_cast<long>(fts.config->logFields.size()));
    for (const LogEntry* entry : {&reused, &first}) {
      for (long n = 0; n < count; n++) {
        ASSERT_EQ(entry->FieldMade(n), expected.FieldMade(n)) << "field " << n;
        if (!expected.FieldMade(n)) continue;
        EXPECT_EQ(std::string(entry->fieldValues[n], entry->fieldLengths[n]),
                  std::string(expected.fieldValues[n], expected.fieldLengths[n]))
            << "field " << n;
        EXPECT_EQ(entry->FirstReadOf(n), expected.FirstReadOf(n)) << "field " << n;
      }
    }
    for (const TestFieldDef& field : *step.fields) {
      const long n = TestFieldNum(ts, field.name);
      if (n == ts.globals->fieldNums->dateTimeLogFieldNum) continue;
      EXPECT_STREQ(first.GetFieldByLogFieldNum_E(ts, n), expected.GetFieldByLogFieldNum_E(fts, n))
          << "field " << field.name;
    }
    ts.globals->fieldNums->dateTimeLogFieldNum = dateTime;
  }
  EXPECT_EQ(ts.globals->fieldNums->dateTimeLogFieldNum, dateTimeBefore);
  EXPECT_NE(traceText.str().find("Got log token: "), std::string::npos);
}

// What a reader checks once for a run of lines before it tells each entry
// that the split of a fresh line may take its settings as they are
// (LogEntry::kLineSplitSettingsHold): a plan made on this thread for the
// profile's date/time field and collected index, and none of the settings
// that send a line down the general road. An entry told so splits as one
// that is not.
TEST(SplitFields, SplitSettingsHoldOnlyForThePlanTheyWereMadeFor) {
  const std::string kUsual =
      "h - John Smith [01/Feb/2003:04:05:06 +0100] \"GET /p%41 HTTP/1.0\" 200 1 \"r\" \"a b\"";
  TestContext c;
  ThreadStruct& ts = c.ts();
  ApplyOptions(c.config(), kCombinedOptions);
  DefineTestFields(ts, kCombinedFields);
  EXPECT_FALSE(LogEntry::SplitSettingsHold(ts)) << "no plan yet";
  LogEntry expected(ts, kUsual.c_str());
  expected.ParseFieldFromLine_E(ts, 0);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  EXPECT_TRUE(LogEntry::SplitSettingsHold(ts));

  struct Change {
    const char* label;
    SplitOptions options;
    bool trace;
    bool dateTimeOnPage;
  };
  const Change kChanges[] = {
      {"comma separator", {",", true, true, false, ""}, false, false},
      {"brackets not quotes", {"", false, true, false, ""}, false, false},
      {"user not collected", {"", true, false, false, ""}, false, false},
      {"format expression", {"", true, true, false, "^(.*)$"}, false, false},
      {"only with filters", {"", true, true, true, ""}, false, false},
      {"traced", kCombinedOptions, true, false},
      {"date/time elsewhere", kCombinedOptions, false, true},
  };
  const long dateTime = ts.globals->fieldNums->dateTimeLogFieldNum;
  const uint32_t mask = c.config().verboseMask;
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.label);
    ApplyOptions(c.config(), change.options);
    if (change.trace) c.config().verboseMask |= kOutputParsing;
    if (change.dateTimeOnPage) {
      ts.globals->fieldNums->dateTimeLogFieldNum = TestFieldNum(ts, "page");
    }
    EXPECT_FALSE(LogEntry::SplitSettingsHold(ts));
    ApplyOptions(c.config(), kCombinedOptions);
    c.config().verboseMask = mask;
    ts.globals->fieldNums->dateTimeLogFieldNum = dateTime;
    EXPECT_TRUE(LogEntry::SplitSettingsHold(ts));
  }

  LogEntry told(ts, "");
  told.ResetBorrowing(
      ts, kUsual,
      LogEntry::kLineHoldsNoNul | LogEntry::kLineHoldsPercent | LogEntry::kLineSplitSettingsHold);
  told.ParseFieldFromLine_E(ts, 0);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  for (const TestFieldDef& field : kCombinedFields) {
    const long n = TestFieldNum(ts, field.name);
    ASSERT_EQ(told.FieldMade(n), expected.FieldMade(n)) << field.name;
    if (n == dateTime) continue;
    EXPECT_STREQ(told.GetFieldByLogFieldNum_E(ts, n), expected.GetFieldByLogFieldNum_E(ts, n))
        << field.name;
  }
}
