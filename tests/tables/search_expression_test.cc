#include "tables/search_expression.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <string>
#include <vector>

#include "support/test_context.h"
#include "tables/built_in_lists.h"
#include "config/read_config_file.h"

namespace {

// What a POSIX extended search gives for the first group, the reference the
// direct matcher must agree with.
bool RegexPhrase(const regex_t& regex, const std::string& text, std::string& phrase) {
  regmatch_t m[2];
  bool matched = regexec(&regex, text.c_str(), 2, m, 0) == 0;
  phrase.clear();
  if (matched && regex.re_nsub > 0 && m[1].rm_so >= 0) {
    phrase = text.substr(static_cast<size_t>(m[1].rm_so),
                         static_cast<size_t>(m[1].rm_eo - m[1].rm_so));
  }
  return matched;
}

TEST(SearchExpression, AgreesWithTheRegularExpressionOnEveryBuiltInRow) {
  TestContext context;
  ConfigTokenList words;
  std::string text(BuiltInListText("SearchEngines"));
  SplitConfigText_E(context.ts(), text.c_str(), "SearchEngines", kConfigSearchEngines, words);
  ASSERT_FALSE(context.ts().errorFlag);
  ASSERT_EQ(56u * 3, words.size());

  // Referrers that probe the corners: repeated keys, keys inside values,
  // "?" inside values, keys before the host, cached pages with and without
  // their parts, hosts repeated in the query.
  const std::vector<std::string> tails = {
      "/search?q=red+car",
      "/search?hl=en&q=a&q=b",
      "/search?q=a?q=b",
      "/search?q=a?q=",
      "/search?x=1&q=a&y=2&q=&z=3",
      "/search?aq=1&q=z",
      "/search?q=cache:Ab12:www.x.com/+blue+sky&hl=en",
      "/search?q=cache:Ab12:www.x.com/&q=cache:Cd:y.com/+z",
      "/search?q=cache:nocolon+x",
      "/search?q=cache:a:b&c+d",
      "/?p=yahoo&query=lycos&s=x&general=g&searchText=t&search=e&MT=m&Keywords=k&qt=i"
      "&keyword=s&ask=j&qr=n&searchfor=w&key=l&words=al&eingabe=sp&su=ch",
      "/results?lk=webcrawler&s=dogs",
      "/results?s=cats&lk=webcrawler",
      "/x?q=tulipsbrand=infospace",
      "/results.aspx?q=msn&MT=mt",
      "",
      "?q=nopath",
  };
  const std::vector<std::string> hosts = {"www.google.com",
                                          "www.google.co.uk",
                                          "search.yahoo.com",
                                          "search.msn.co.uk",
                                          "search.msn.com",
                                          "search.go.com",
                                          "www.webcrawler.com",
                                          "suche.t-online.de",
                                          "www.hotbot.com",
                                          "search.infospace.com",
                                          "web.de",
                                          "www.search.ch"};
  int compared = 0;
  for (size_t i = 0; i + 2 < words.size(); i += 3) {
    const std::string expression = words[i + 2].c_str();
    SearchExpression matcher;
    ASSERT_TRUE(matcher.Compile(context.ts(), expression.c_str())) << expression;
    regex_t regex;
    ASSERT_EQ(0, regcomp(&regex, expression.c_str(), REG_EXTENDED)) << expression;
    for (const std::string& host : hosts) {
      for (const std::string& tail : tails) {
        for (const std::string& prefix :
             {std::string("http://"), std::string("http://a.b/r?u=http://")}) {
          std::string text = prefix + host + tail;
          std::string expected;
          bool want = RegexPhrase(regex, text, expected);
          std::string_view phrase;
          EXPECT_EQ(want, matcher.Match(context.ts(), text.c_str(), phrase))
              << expression << " on " << text;
          if (want) {
            EXPECT_EQ(expected, std::string(phrase)) << expression << " on " << text;
          }
          compared++;
        }
      }
    }
    regfree(&regex);
  }
  EXPECT_GT(compared, 10000);
}

TEST(SearchExpression, InvalidExpressionsAreRefused) {
  TestContext context;
  SearchExpression matcher;
  EXPECT_FALSE(matcher.Compile(context.ts(), "google\\.com/(unclosed"));
  EXPECT_FALSE(matcher.Compile(context.ts(), "[z-a]"));
  EXPECT_FALSE(context.ts().errorFlag);
  EXPECT_TRUE(matcher.Compile(context.ts(), "a\\.b/.*[&?]q=([^&]*)"));
  EXPECT_FALSE(matcher.UsesRegex());
  EXPECT_TRUE(matcher.Compile(context.ts(), "a\\.b/.*[&?]q=([^&]+)"));
  EXPECT_TRUE(matcher.UsesRegex());
}

}  // namespace
