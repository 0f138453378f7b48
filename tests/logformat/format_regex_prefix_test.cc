// The cheaper matching of a log format expression's leading groups gives
// exactly what the library gives for the whole expression, and is used only
// for expressions where that holds.
#include "logformat/format_regex_prefix.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/regex_wrapper.h"
#include "support/test_context.h"

namespace {

constexpr size_t kPositions = 24;

// "matched" or "no match", then the "so-eo" of every position.
std::string Describe(bool matched, const RegexMatch* m) {
  if (!matched) return "no match";
  std::string out = "matched";
  for (size_t i = 0; i < kPositions; i++) {
    out += " " + std::to_string(m[i].rm_so) + "-" + std::to_string(m[i].rm_eo);
  }
  return out;
}

class FormatRegexPrefixTest : public ::testing::Test {
 protected:
  ThreadStruct& ts() { return context_.ts(); }

  // The plan's answer and the library's answer for the whole expression.
  void ExpectSameAsLibrary(const FormatRegexPrefix& plan, const char* expression,
                           const char* line) {
    CompiledRegex* whole = CompileRegex(ts(), expression, kRegexDefault);
    ASSERT_NE(whole, nullptr) << expression;
    RegexMatch expected[kPositions];
    RegexMatch actual[kPositions];
    for (size_t i = 0; i < kPositions; i++) expected[i] = actual[i] = {-7, -7};
    const bool wholeMatched = MatchRegex(ts(), *whole, line, kPositions, expected);
    const bool planMatched = plan.Match(ts(), line, kPositions, actual);
    FreeRegex(whole);
    EXPECT_EQ(Describe(planMatched, actual), Describe(wholeMatched, expected))
        << expression << "\n  on: " << line;
  }

  TestContext context_;
};

// Format expressions of the built-in descriptions and variations of them,
// each tried on lines that match, lines that fail in the leading part or in
// the rest, and lines where a field is empty or holds the next delimiter.
TEST_F(FormatRegexPrefixTest, MatchesAsTheWholeExpressionDoes) {
  struct Case {
    const char* expression;
    size_t leadingGroups;
    std::vector<const char*> lines;
  };
  const char* kProxy =
      "^([0-9][0-9][0-9][0-9]\\.[0-9][0-9]?\\.[0-9][0-9]?) ([0-9][0-9]?:[0-9][0-9]:[0-9][0-9]) "
      "([^ ]*) ([^ ]+) ([^ ]+) (.*) ([A-Z]+) ([0-9]+) (-?[0-9]+) (.*) ([0-9]+) "
      "([0-9][0-9][0-9]) ([^ ]*) ([^ ]*) ([^ ]*) (.*)$";
  const char* kCommaProxy =
      "^([^ ,]+), ([^,]*), (.*), ([YN]), ([0-9][0-9]?/[0-9][0-9]?/[0-9][0-9]), "
      "([0-9]+:[0-9][0-9]:[0-9][0-9]), ([^,]*), ([^,]*), ([^,]*), ([^,]*), ([^,]*), ([0-9]+), "
      "([0-9]+), ([0-9]+), ([0-9]+), ([^,]*), ([^,]*), ([^,]*), ([^ ]*), ([^,]*), ([^,]*), "
      "([0-9]+), ([^, ]*),?$";
  const Case kCases[] = {
      {kProxy,
       16,
       {"2004.3.15 9:47:10 - 192.168.0.10 http://www.example.com/  GET 11236 0  1 200 text/html  "
        "Default -",
        "2004.3.15 10:02:33 bob 192.168.0.13 http://f.example.org/v?t=12 *DENIED* Weighted "
        "phrase limit of 50 exceeded. GET 4312 175 Pornography, Gambling 1 403 text/html  "
        "Default Mozilla/5.0 (Windows NT 5.1; en-US; rv:1.7) Gecko/20040803",
        // An empty user, a date that the leading check rejects, a line that
        // ends in the leading part, a failure in the rest.
        "2004.3.16 0:00:05  10.0.0.5 http://x/ *SCANNED*  POST 2048 0  2 200 text/html a b -",
        "2004.3.150 9:47:10 - 192.168.0.10 http://www.example.com/  GET 1 0  1 200 - a b -",
        "2004.3.16 8:00:01 - 10.0.0.6", "2004.3.16 8:00:01 - 10.0.0.6 http://x/ GET x 0 1 200 a",
        "", "2004.3.16"}},
      // A literal leading text, a bracketed group closed by "]", a group with
      // a repeated element and a group that may be empty.
      {"^\\[([^]]+)\\] ([a-z]*),([0-9]{2,4}) (.*)$",
       4,
       {"[12/Mar/2004:10:00:00 +0100] get,200 rest of it", "[x] ,20 y", "[x] a,2 y", "[x]] a,20 y",
        "(x) a,20 y", "[x] a,2000 "}},
      // Comma-separated with a last group holding commas.
      {"^([IO]),([0-9/]+),([^,]*),(.*),([^,]*)$",
       5,
       {"I,3/4/2004,id,subject, with commas,last", "O,3/4/2004,,s,", "X,3/4/2004,id,s,l",
        "I,3/4/2004"}},
      // The leading part ends where a group is repeated or its delimiter is
      // optional; groups after it still line up.
      {"^([a-z]+) ([0-9]+)? ([a-z]+)$", 1, {"ab 12 cd", "ab  cd", "ab 12cd"}},
      // A group whose element takes its delimiter ends at the last
      // delimiter the rest of the expression accepts, or nowhere.
      {"^([^ ]+) ([a-z ]+) ([0-9]+)$", 3, {"a b c 12", "a  12", "a b c x", "a b 1 c 2", "a  "}},
      {"^([^ ]+) ([a-z ]+)-([0-9]+)$", 3, {"a b c-12", "a -12", "a b c-", "a b-c-1"}},
      {"^(.*) ([0-9]+)$", 2, {"a 1 b 2", "1 2 3", " 1", "x", "a 1 b"}},
      {"^(.+),(.*),([0-9]*)$", 3, {",,1", "a,b,c,2", "a,b,", "a,,b,,", ",1"}},
      // Rest of the line after the last group may be empty or absent; the
      // rest after a group that may take its delimiter stays with the library
      // when it cannot be taken apart.
      {"^([^ ]*) (.*) ([^ ]*) (x+)? ([a-z]*)$", 3, {"a b c d xx e", "a b c  e", "a b c  ", "a b"}},
      {kCommaProxy,
       22,
       {"192.168.1.20, DOMAIN\\alice, Mozilla/4.0 (compatible; MSIE 5.0; Windows NT; DigExt), Y, "
        "2/3/99, 8:15:02, W3Proxy, PROXY1, -, www.example.com, 192.0.2.80, 80, 241, 412, 5321, "
        "http, TCP, GET, http://www.example.com/, text/html, Inet, 200, 0x00000000",
        "192.168.1.20, DOMAIN\\alice, MSProxy/2.0, Y, 2/3/99, 8:15:04, W3Proxy, PROXY1, -, "
        "ftp.example.org, 198.51.100.3, 21, 3021, 120, 1048576, ftp, TCP, GET, "
        "ftp://ftp.example.org/pub/file,v2.zip, application/zip, Inet, 0, 0x00000000,",
        // An agent holding ", Y, " itself, and a line cut short.
        "10.0.0.1, -, a, Y, b, N, 1/1/00, 0:00:00, a, b, c, d, e, 1, 2, 3, 4, f, g, h, i, j, k, "
        "5, l",
        "10.0.0.1, -, a, Y, 1/1/00, 0:00:00, a, b, c, d, e, 1, 2, 3, 4, f, g, h, i, j, k, 5"}},
  };
  for (const Case& c : kCases) {
    std::unique_ptr<FormatRegexPrefix> plan = FormatRegexPrefix::Build(ts(), c.expression);
    ASSERT_NE(plan, nullptr) << c.expression;
    EXPECT_EQ(plan->LeadingGroups(), c.leadingGroups) << c.expression;
    for (const char* line : c.lines) ExpectSameAsLibrary(*plan, c.expression, line);
  }
}

// No plan where the leading part holds no group fixed by its delimiter, or
// where part of the expression would mean something else in a match that
// starts inside the line.
TEST_F(FormatRegexPrefixTest, NoPlanWhereItWouldNotHold) {
  const char* kExpressions[] = {
      "([^ ]+) (.*)$",         // not anchored
      "^([^ ]+)(.*)$",         // no delimiter after the group
      "^([a-z]+) *([0-9]+)$",  // the delimiter may repeat
      "^([^ ]+) (a|b)$",       // alternation
      "^([^ ]+) \\<(x)",       // a word operator
      "^([a-z]+) (\\1)$",      // a back reference
      "^([^ ]+) (^x)$",        // a start anchor inside
      "^([^ ]+ ) (x)$",        // the group holds its delimiter
      "^(a(b)c) (x)$",         // a group inside the leading group
      "^([^ ]+) ([a-z$",       // does not compile
  };
  for (const char* expression : kExpressions) {
    EXPECT_EQ(FormatRegexPrefix::Build(ts(), expression), nullptr) << expression;
  }
}

}  // namespace
