// The own matcher of plain sequences answers as the library does: whether
// an expression matches and every position, on hand-picked texts and on
// many texts made of the expression's own characters; and it takes only
// the expressions it can answer for.
#include "runtime/regex_sequence.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The outcome of a match as text: "no", or every position "so-eo".
std::string Describe(bool matched, const regmatch_t* m, size_t count) {
  if (!matched) return "no";
  std::string out;
  for (size_t i = 0; i < count; i++) {
    out += std::to_string(m[i].rm_so) + "-" + std::to_string(m[i].rm_eo) + " ";
  }
  return out;
}

struct Compiled {
  regex_t library{};
  std::unique_ptr<RegexSequence> sequence;
  bool ok = false;
  Compiled(const char* expression, int flags) {
    ok = regcomp(&library, expression, REG_EXTENDED | flags) == 0;
    if (ok) sequence = RegexSequence::Build(expression, REG_EXTENDED | flags, library.re_nsub);
  }
  ~Compiled() {
    if (ok) regfree(&library);
  }
};

struct Decision {
  const char* expression;
  int flags;
  enum { kDeclined, kDeterministic, kSearching } taken;
};

TEST(RegexSequence, TakesOnlyPlainSequences) {
  const Decision kDecisions[] = {
      {"() src ([^ :]+):([0-9.]+)/([0-9]+) dst ([^ :]+)", 0, Decision::kDeterministic},
      {"^()([A-Z][a-z][a-z] [ 0-9][0-9]) ([0-9:]{8}) ([^ ]+) %(PIX)-([0-7])-([0-9]+): ", 0,
       Decision::kDeterministic},
      {"^([^ ]*) x{2,3}$", 0, Decision::kDeterministic},
      {"a*$", 0, Decision::kDeterministic},
      {"", 0, Decision::kDeterministic},
      {"^()", 0, Decision::kDeterministic},
      {"[[:digit:]]+\\.[[:alpha:]]?", 0, Decision::kDeterministic},
      {"deny [a-z]+ src", REG_ICASE, Decision::kDeterministic},
      // A repeated element that can take what follows it tries each length.
      {"from=.*, msgid=<?([^,>]*)>?", 0, Decision::kSearching},
      {"([A-Z][A-Z ]*[A-Z])", 0, Decision::kSearching},
      {"a{0,2}a", 0, Decision::kSearching},
      {"x[0-9]*[0-9 ]?y", 0, Decision::kSearching},
      // Declined: alternatives of the whole expression, repeated groups, anchors elsewhere, back
      // references, backslash operators, repetitions that are no interval.
      // Alternatives and optional groups are searched.
      {"(ab|cd)e", 0, Decision::kSearching},
      {"%(PIX|ASA|FWSM)-([0-7])", 0, Decision::kSearching},
      {"(ab)?c", 0, Decision::kSearching},
      {"x(,.*|)()$", 0, Decision::kSearching},
      // A repeated group of atoms that passes over the text one way only.
      {"^(,[^,]*,[^,]*)*,4136,([^,]*)", 0, Decision::kSearching},
      {"(ab)*c", 0, Decision::kSearching},
      {"x(a[0-9]+)+", 0, Decision::kSearching},
      {"a|b", 0, Decision::kDeclined},
      {"(a*)*b", 0, Decision::kDeclined},
      {"(a[0-9]*[0-9])*", 0, Decision::kDeclined},
      {"(a|b)*", 0, Decision::kDeclined},
      {"((a)b)*", 0, Decision::kDeclined},
      {"(ab){0,1}c", 0, Decision::kDeclined},
      {"(ab)??c", 0, Decision::kDeclined},
      {"(a|*b)", 0, Decision::kDeclined},
      {"a^b", 0, Decision::kDeclined},
      {"a$b", 0, Decision::kDeclined},
      {"(a$)", 0, Decision::kDeclined},
      {"(a)\\1", 0, Decision::kDeclined},
      {"\\<ab", 0, Decision::kDeclined},
      {"a\\w", 0, Decision::kDeclined},
      {"a**", 0, Decision::kDeclined},
      {"a{2", 0, Decision::kDeclined},
      {"a{3,2}", 0, Decision::kDeclined},
      {"a{1000}", 0, Decision::kDeclined},
      {"*a", 0, Decision::kDeclined},
      {"(*a)", 0, Decision::kDeclined},
  };
  for (const Decision& d : kDecisions) {
    SCOPED_TRACE(d.expression);
    Compiled compiled(d.expression, d.flags);
    if (!compiled.ok) {
      // The library refuses some of them itself.
      EXPECT_EQ(d.taken, Decision::kDeclined);
      continue;
    }
    if (d.taken == Decision::kDeclined) {
      EXPECT_EQ(compiled.sequence, nullptr);
      continue;
    }
    ASSERT_NE(compiled.sequence, nullptr);
    EXPECT_EQ(compiled.sequence->Deterministic(), d.taken == Decision::kDeterministic);
  }
}

// Expressions the matcher takes, with texts that reach their corners: no
// match, a later start, runs cut by a bound, empty groups and runs, bytes
// past ASCII, and the end anchor.
struct Case {
  const char* expression;
  int flags;
  std::vector<const char*> texts;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"() src ([^ :]+):([0-9.]+)/([0-9]+) dst ([^ :]+):([0-9.]+)/([0-9]+)",
       0,
       {"Deny tcp src outside:10.0.0.9/1 dst inside:10.1.1.1/80 by x", "src a:1/2 dst b:3/4",
        " src a:1/2 dst b:3/4 src c:5/6 dst d:7/8", " src :1/2 dst b:3/4", " src a:1/2 dst b:3/",
        " src a:b:1/2 dst b:3/4  src a:1/2 dst b:3/4"}},
      {"^()([A-Z][a-z][a-z] [ 0-9][0-9]) ([0-9][0-9]:[0-9][0-9]:[0-9][0-9]) ([^ ]+) "
       "%(PIX|ASA)-([0-7])-([0-9]+): ",
       0,
       {"Dec 17 08:01:02 fw %PIX-6-302013: Built", "Dec  7 08:01:02 fw %ASA-6-1: x"}},
      {"^()([A-Z][a-z][a-z] [ 0-9][0-9]) ([0-9][0-9]:[0-9][0-9]:[0-9][0-9]) ([^ ]+) "
       "%PIX-([0-7])-([0-9]+): ",
       0,
       {"Dec 17 08:01:02 fw %PIX-6-302013: Built", "Dec  7 08:01:02 fw %PIX-6-1: x",
        "Dec 17 08:01:02  %PIX-6-1: x", "Dec 17 08:01:02 fw %PIX-8-1: x",
        "dec 17 08:01:02 f %PIX-1-1: "}},
      {"()(Built UDP connection)[ 0-9]* for faddr ([0-9.]+)/([0-9]+)",
       0,
       {"x Built UDP connection 12 for faddr 1.2.3.4/53 y", "Built UDP connection for faddr 1/2",
        "Built UDP connectionfor faddr 1/2", "Built UDP connection 1 2 for faddr /2"}},
      {"time=\"([0-9-]+)( [0-9:]+)?\"", 0, {"x time=\"2003-12-03\" y", "time=\"1 2:3\""}},
      {"=([0-9]+)$", 0, {"a=1 b=22", "a=1 b=", "=", "=5"}},
      {"^([^ ]*) ([^ ]*) x{2,3}$", 0, {"a b xx", "a b xxxx", " xxx", "a  b xx", "a b x"}},
      {"a*$", 0, {"", "b", "baa", "aab"}},
      {"x*", 0, {"", "abc", "xxa"}},
      {"", 0, {"", "abc"}},
      {"()()", 0, {"", "q"}},
      {"^(a(b)(c?))(d*)$", 0, {"ab", "abc", "abcdd", "abd", "abcx"}},
      {"[[:digit:]]+\\.[[:alpha:]]?", 0, {"12.a", "x1.", "1.2", ".a", "3.\xe9"}},
      {"[^a-z]+ (\xe9+)", 0, {"AB \xe9\xe9", "\x80\xff \xe9", "ab \xe9"}},
      {"deny ([a-z]+) src", REG_ICASE, {"DENY TCP SRC", "Deny tcp src", "deny  src", "deny Tcp"}},
      {"[]x-]+ ok\\)", 0, {"]-x ok)", "- ok)", "x ok"}},
      {"from=.*, msgid=<?([^,>]*)>?",
       0,
       {"x from=a, size=1, msgid=<m@h>", "from=a, msgid=m, msgid=n",
        "from=, msgid=", "msgid=<m@h>, from=a", "from=a, msgid=<<m>>"}},
      {"to=(.*), relay=([^,]*), ", 0, {"to=a, relay=r, stat=Sent", "to=a, relay=b, relay=c, x"}},
      {"([A-Z][A-Z ]*[A-Z])$", 0, {"flags SYN ACK", "flags S", "AB CD e"}},
      {"a{0,2}a", 0, {"aaaa", "a", "ba", ""}},
      {"x[0-9]*[0-9 ]?y", 0, {"x12y", "x12 y", "x y", "xy", "x1 2y"}},
      {"(a*)(a*)", 0, {"aaa", "", "b"}},
      {"dst=([^ ]+)( src_port=([0-9]+) dst_port=([0-9]+))?",
       0,
       {"dst=1.2.3.4 src_port=1 dst_port=2 x", "dst=1.2.3.4 src_port=1", "dst=a b"}},
      {"^([0-9.]+),([^,]*),?(,.*|)()()$", 0, {"1.2,a,,6,2", "1.2,a,b", "1.2,a,", "1.2,a,,"}},
      {"flags ([A-Z][A-Z ]*[A-Z]|[A-Z]+)", 0, {"flags SYN ACK on", "flags S", "flags AB c"}},
      {"(a|ab)(c|bcd)(d*)", 0, {"abcd", "abcdd", "acd", "abd"}},
      {"x(a(b)?|c(d)|)y", 0, {"xaby", "xay", "xcdy", "xy", "xcy", "xaxaby"}},
      {"(a?)?(b|)", 0, {"ab", "b", "a", ""}},
      {"(.*)(.*)", 0, {"ab"}},
      {"([0-9]+)([0-9]{2})$", 0, {"12345", "12", "123"}},
      // Ways that tie for the longest match: the library keeps the one whose
      // earlier choices take more, the earlier alternative first.
      {"sendmail\\[[0-9]+\\]: ([A-Za-z0-9]+): from=.*, msgid=<?([^,>]*)>?",
       0,
       {"sendmail[1]: q1: from=<a@b>, size=1, msgid=<m@h>, proto=E",
        "sendmail[1]: q1: from=a, msgid=<m>, msgid=<n", "sendmail[1]: q1: from=a, msgid=>",
        "sendmail[1]: q1: from=a, msgid=<", "sendmail[1]: q1: from=a, msgid=<<m>>, x"}},
      {"to=<?([^,>]*)>?, (.*, )?delay=([0-9+:]+), (.*, )?mailer=([^,]*)",
       0,
       {"to=<b@o>, delay=00:01, xdelay=1, mailer=esmtp, pri=3",
        "to=c, ctladdr=r (0/0), delay=1, x=2, delay=3, mailer=l, mailer=m",
        "to=, delay=1, mailer="}},
      {"a?(a?)a", 0, {"aa", "a", "aaa"}},
      {"(a|ab)(bc|c)", 0, {"abc", "abbc"}},
      {"(a*)?(a)?b", 0, {"b", "ab", "aab"}},
      // Repeated groups report their last pass.
      {"^(,[^,]*,[^,]*)*,4136,([^,]*)",
       0,
       {",6,2,4136,1,7,8", ",4136,x", ",4136,1,4136,2,4136", ",1,4136,4136,5", "4136,1", ","}},
      {"(ab)*(a)?", 0, {"ababa", "abab", "", "ba"}},
      {"x(a[0-9]+)+(a)?", 0, {"xa1a23a", "xa", "xa1", "ya1xa2"}},
      {"(a.)*a$", 0, {"abaca", "aaa", "aa", "a"}},
  };
  return cases;
}

// Texts of up to 14 bytes drawn from the expression's own characters and a
// few others, so that partial and repeated matches are frequent.
std::vector<std::string> RandomTexts(const std::string& expression, size_t count) {
  std::set<char> pool(expression.begin(), expression.end());
  for (char c : std::string(" a0:/.,Zx\xe9")) pool.insert(c);
  const std::vector<char> alphabet(pool.begin(), pool.end());
  std::mt19937 random(static_cast<unsigned>(std::hash<std::string>()(expression)));
  std::vector<std::string> texts;
  for (size_t i = 0; i < count; i++) {
    std::string text;
    const size_t length = random() % 15;
    for (size_t j = 0; j < length; j++) text += alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  return texts;
}

TEST(RegexSequence, MatchesAsTheLibraryDoes) {
  size_t answered = 0;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.expression);
    Compiled compiled(c.expression, c.flags);
    ASSERT_TRUE(compiled.ok);
    ASSERT_NE(compiled.sequence, nullptr);
    std::vector<std::string> texts(c.texts.begin(), c.texts.end());
    for (const std::string& text : RandomTexts(c.expression, 3000)) texts.push_back(text);
    const size_t count = compiled.library.re_nsub + 3;
    for (const std::string& text : texts) {
      SCOPED_TRACE("on \"" + text + "\"");
      std::vector<regmatch_t> got(count, regmatch_t{-7, -7}), want(count, regmatch_t{-7, -7});
      const RegexSequence::Result result = compiled.sequence->Match(text.c_str(), "", count,
                                                                    got.data());
      if (result == RegexSequence::kUndecided) continue;
      answered++;
      const bool matched = regexec(&compiled.library, text.c_str(), count, want.data(), 0) == 0;
      ASSERT_EQ(Describe(result == RegexSequence::kMatch, got.data(), count),
                Describe(matched, want.data(), count));
      // Only the answer, positions untouched.
      std::vector<regmatch_t> none(1, regmatch_t{-7, -7});
      EXPECT_EQ(compiled.sequence->Match(text.c_str(), "", 0, none.data()), result);
      EXPECT_EQ(none[0].rm_so, -7);
    }
  }
  EXPECT_GT(answered, 50000u);
}

// A text every match begins with narrows the starts tried, not the answer.
TEST(RegexSequence, StartsOnlyAtTheGivenPrefix) {
  Compiled compiled("src=([0-9]+) ", 0);
  ASSERT_NE(compiled.sequence, nullptr);
  regmatch_t m[2];
  ASSERT_EQ(compiled.sequence->Match("src=x src=12 src=3 ", "src=", 2, m), RegexSequence::kMatch);
  EXPECT_EQ(m[0].rm_so, 6);
  EXPECT_EQ(m[1].rm_so, 10);
  EXPECT_EQ(m[1].rm_eo, 12);
  EXPECT_EQ(compiled.sequence->Match("src=x src=", "src=", 2, m), RegexSequence::kNoMatch);
}

// Where the search runs long, the answer is left to the library.
TEST(RegexSequence, LeavesLongSearchesToTheLibrary) {
  regmatch_t m[3];
  Compiled slow("a*a*a*a*a*a*b", 0);
  ASSERT_NE(slow.sequence, nullptr);
  const std::string text(200, 'a');
  EXPECT_EQ(slow.sequence->Match(text.c_str(), "", 1, m), RegexSequence::kUndecided);
  Compiled passes("(a)*b", 0);
  ASSERT_NE(passes.sequence, nullptr);
  const std::string many(2000, 'a');
  EXPECT_EQ(passes.sequence->Match(many.c_str(), "", 2, m), RegexSequence::kUndecided);
}

// Small expressions drawn at random from what the matcher takes (atoms of a
// two-letter alphabet and their repetitions, groups with alternatives,
// optional and repeated groups, anchors), on every text of up to six
// letters: ties between ways of taking the text are everywhere, and every
// answer given must be the library's.
std::string RandomExpression(std::mt19937& random) {
  static const char* const kAtoms[] = {"a", "b", "[ab]", "[^a]", "."};
  static const char* const kRepeats[] = {"", "", "*", "+", "?", "{0,2}", "{1,2}"};
  auto atom = [&]() { return std::string(kAtoms[random() % 5]) + kRepeats[random() % 7]; };
  std::string expression = random() % 4 == 0 ? "^" : "";
  const size_t parts = 1 + random() % 4;
  for (size_t i = 0; i < parts; i++) {
    switch (random() % 4) {
      case 0:
      case 1: expression += atom(); break;
      case 2: {
        // A group of alternatives, maybe optional.
        expression += "(" + atom() + (random() % 2 ? atom() : "");
        if (random() % 2) expression += "|" + (random() % 3 ? atom() : "");
        expression += random() % 3 == 0 ? ")?" : ")";
        break;
      }
      default:
        // A group of atoms, repeated.
        expression += "(" + atom() + (random() % 2 ? atom() : "") + (random() % 2 ? ")*" : ")+");
        break;
    }
  }
  if (random() % 4 == 0) expression += "$";
  return expression;
}

TEST(RegexSequence, RandomExpressionsMatchAsTheLibraryDoes) {
  std::vector<std::string> texts{""};
  for (size_t begin = 0; texts[begin].size() < 6;) {
    const size_t end = texts.size();
    for (size_t i = begin; i < end; i++) {
      texts.push_back(texts[i] + "a");
      texts.push_back(texts[i] + "b");
    }
    begin = end;
  }
  std::mt19937 random(20261217);
  size_t taken = 0, answered = 0;
  for (int round = 0; round < 3000; round++) {
    const std::string expression = RandomExpression(random);
    SCOPED_TRACE(expression);
    Compiled compiled(expression.c_str(), 0);
    if (!compiled.ok || !compiled.sequence) continue;
    taken++;
    const size_t count = compiled.library.re_nsub + 1;
    std::vector<regmatch_t> got(count), want(count);
    for (const std::string& text : texts) {
      const RegexSequence::Result result = compiled.sequence->Match(text.c_str(), "", count,
                                                                    got.data());
      if (result == RegexSequence::kUndecided) continue;
      answered++;
      const bool matched = regexec(&compiled.library, text.c_str(), count, want.data(), 0) == 0;
      ASSERT_EQ(Describe(result == RegexSequence::kMatch, got.data(), count),
                Describe(matched, want.data(), count))
          << "on \"" << text << "\"";
    }
  }
  EXPECT_GT(taken, 1500u);
  EXPECT_GT(answered, 100000u);
}

}  // namespace
