// Matching through the regular expression wrapper gives what the library
// itself gives, for expressions whose matches must begin with a known text
// (which the wrapper looks for first), for those that must hold known texts
// further on (a text lacking one is no match), and for those that have none.
#include "runtime/regex_wrapper.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <string>
#include <thread>
#include <vector>

#include "support/test_context.h"

namespace {

struct Outcome {
  bool matched = false;
  std::string groups;  // "so-eo" of every position, blank-separated
};

Outcome Describe(bool matched, const RegexMatch* m, size_t count) {
  Outcome out;
  out.matched = matched;
  if (!matched) return out;
  for (size_t i = 0; i < count; i++) {
    out.groups += std::to_string(m[i].rm_so) + "-" + std::to_string(m[i].rm_eo) + " ";
  }
  return out;
}

struct Case {
  const char* expression;
  const char* text;
  int options;
};

const Case kCases[] = {
    // A leading text: absent, present once, present before the real match.
    {" src=([0-9.]+):([0-9]+)", "id=firewall dst=1.2.3.4:53", kRegexDefault},
    {" src=([0-9.]+):([0-9]+)", "id=firewall src=10.0.0.5:4431:WAN dst=x", kRegexDefault},
    {" src=([0-9.]+):([0-9]+)", "a src=x b src=10.0.0.5:80", kRegexDefault},
    {"sendmail\\[[0-9]+\\]: ([A-Za-z0-9]+): to=", "mail sendmail[12]: h21A: to=<b@x>",
     kRegexDefault},
    // Escaped punctuation belongs to the text; a repeated character does not.
    {"\\(([a-z]+)\\)", "x (abc) y", kRegexDefault},
    {"ab?c", "xacx", kRegexDefault},
    {"ab*c", "xacx", kRegexDefault},
    {"ab{0,2}c", "xacx", kRegexDefault},
    {"ab+c", "xabbbc", kRegexDefault},
    {"ab+c", "xac", kRegexDefault},
    // Groups of plain text, the empty key group of the collecting
    // statements among them, belong to the text unless repeated.
    {"()(Teardown [TU][CD]P connection) [0-9]+ for ([^ :]+):",
     "x Teardown TCP connection 7 for o:", kRegexDefault},
    {"()(Teardown [TU][CD]P connection) [0-9]+", "Teardown  TCP connection 7", kRegexDefault},
    {"() src ([^ :]+):([0-9.]+)", "Deny tcp src outside:10.0.0.9/1 dst", kRegexDefault},
    {"() src ([^ :]+):([0-9.]+)", "Deny tcp src: src in:10.0.0.9", kRegexDefault},
    {"()(No translation group found) for ([a-z]+)", "No translation group found for tcp",
     kRegexDefault},
    {"(ab)(c)d", "xabcabcdx", kRegexDefault},
    {"(ab)*c", "xcx", kRegexDefault},
    {"(ab)?c", "xcx", kRegexDefault},
    {"(ab){0,1}c", "xcx", kRegexDefault},
    {"(ab)+c", "xabababcx", kRegexDefault},
    {"(a\\(b)c", "xa(bcx", kRegexDefault},
    {"(a[bc])d", "xacdx", kRegexDefault},
    {"((ab))c", "xabcx", kRegexDefault},
    // An anchor and empty groups match at the start of any text.
    {"^()", "Teardown TCP connection", kRegexDefault},
    {"^()()", "", kRegexDefault},
    {"^()$", "x", kRegexDefault},
    {"^()x", "yx", kRegexDefault},
    // None is taken: alternation, anchors, case, word operators.
    {"zz|b(c)", "abc", kRegexDefault},
    {"^ab", "xab", kRegexDefault},
    {"^ab", "abx", kRegexDefault},
    {"ABC", "xabcx", kRegexIgnoreCase},
    {"a\\<b", "a b", kRegexDefault},
    {"foo\\>", "foobar foo", kRegexDefault},
    // The end anchor and groups that take no part.
    {"=([0-9]+)$", "a=1 b=22", kRegexDefault},
    {"time=\"([0-9-]+)( [0-9:]+)?\"", "x time=\"2003-12-03\" y", kRegexDefault},
    {"x", "", kRegexDefault},
    // Texts required after the start, each after the one before: present in
    // order, out of order, overlapping, and absent.
    {"from=.*, msgid=<?([^,>]*)>?", "x from=a, size=1, msgid=<m@h>", kRegexDefault},
    {"from=.*, msgid=<?([^,>]*)>?", "x msgid=<m@h>, from=a", kRegexDefault},
    {"to=.*, relay=([^,]*), ", "to=a, relay=r, stat=Sent", kRegexDefault},
    {"to=.*, relay=([^,]*), ", "to=a, relay=r", kRegexDefault},
    {"^(,[^,]*,[^,]*)*,4136,([^,]*)", ",6,2,4136,7", kRegexDefault},
    {"^(,[^,]*,[^,]*)*,4136,([^,]*)", ",6,2,4137,7", kRegexDefault},
    {"[0-9]+abab", "1ababab", kRegexDefault},
    {"ab.ba", "xabax", kRegexDefault},
    // What a repetition, a bracket or a group holds is not required; an
    // alternation inside a group leaves the texts around it required.
    {"[a-z]+ (x|yy)? end", "abc  end", kRegexDefault},
    {"[a-z]+ (x|yy)? end", "abc x en", kRegexDefault},
    {"[]x]+ ok", "] ok", kRegexDefault},
    {"[[:digit:]]{2} ok", "12 ok", kRegexDefault},
    {"1 ab?cd", "1 acd", kRegexDefault},
    {"1 ab+?cd", "1 acd", kRegexDefault},
    {"1 ab{1,}cd", "1 abbcd", kRegexDefault},
    {"(a)x\\1yz", "axayz", kRegexDefault},
    {"(a)x\\1yz", "axbyz", kRegexDefault},
    {"1 ab|cd ef", "cd ef", kRegexDefault},
    {"1 ab|cd ef", "1 ab", kRegexDefault},
};

TEST(RegexWrapper, MatchesAsTheLibraryDoes) {
  TestContext context;
  for (const Case& k : kCases) {
    SCOPED_TRACE(std::string(k.expression) + " on " + k.text);
    CompiledRegex* wrapped = CompileRegex(context.ts(), k.expression, k.options);
    ASSERT_NE(wrapped, nullptr);
    regex_t plain;
    ASSERT_EQ(regcomp(&plain, k.expression,
                      REG_EXTENDED | ((k.options & kRegexIgnoreCase) ? REG_ICASE : 0)),
              0);
    RegexMatch got[4];
    RegexMatch want[4];
    const Outcome a = Describe(MatchRegex(context.ts(), *wrapped, k.text, 4, got), got, 4);
    const Outcome b = Describe(regexec(&plain, k.text, 4, want, 0) == 0, want, 4);
    EXPECT_EQ(a.matched, b.matched);
    EXPECT_EQ(a.groups, b.groups);
    // Without positions asked for, only the answer.
    EXPECT_EQ(MatchRegex(context.ts(), *wrapped, k.text), b.matched);
    regfree(&plain);
    FreeRegex(wrapped);
  }
}

// Expressions compiled by one thread and matched by several at once (the
// workers of a log read) give every thread the compiling thread's answers.
TEST(RegexWrapper, ThreadsMatchingOneExpressionAtOnceAgree) {
  TestContext context;
  std::vector<CompiledRegex*> wrapped;
  std::vector<Outcome> expected;
  for (const Case& k : kCases) {
    wrapped.push_back(CompileRegex(context.ts(), k.expression, k.options));
    ASSERT_NE(wrapped.back(), nullptr) << k.expression;
    RegexMatch got[4];
    expected.push_back(
        Describe(MatchRegex(context.ts(), *wrapped.back(), k.text, 4, got), got, 4));
  }
  std::vector<std::vector<std::string>> failures(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < failures.size(); t++) {
    threads.emplace_back([&, t] {
      TestContext own;
      for (int round = 0; round < 50; round++) {
        for (size_t i = 0; i < std::size(kCases); i++) {
          RegexMatch got[4];
          Outcome outcome = Describe(MatchRegex(own.ts(), *wrapped[i], kCases[i].text, 4, got),
                                     got, 4);
          if (outcome.matched != expected[i].matched || outcome.groups != expected[i].groups) {
            failures[t].push_back(std::string(kCases[i].expression) + " on " + kCases[i].text);
          }
        }
      }
    });
  }
  // The compiling thread matches at the same time.
  for (int round = 0; round < 50; round++) {
    for (size_t i = 0; i < std::size(kCases); i++) {
      EXPECT_EQ(MatchRegex(context.ts(), *wrapped[i], kCases[i].text), expected[i].matched);
    }
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& list : failures) EXPECT_TRUE(list.empty()) << list.front();
  for (CompiledRegex* regex : wrapped) FreeRegex(regex);
}

}  // namespace
