#include "logformat/rewrite_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "logformat/log_format_thread_state.h"
#include "config/read_config_file.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "support/test_context.h"

namespace {

class RewriteRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVedEduvevuzAzavDirectory(dir_.path() + "/");
    ASSERT_EQ(0, mkdir(dir_.Join("RewriteRules").c_str(), 0700));
  }
  void TearDown() override { SetVedEduvevuzAzavDirectory(""); }
  ThreadStruct& ts() { return context_.ts(); }
  // Reads rules from the file "rules" of the RewriteRules folder.
  std::unique_ptr<RewriteRules> Read(const std::string& text) {
    WriteTestFile(dir_.Join("RewriteRules/rules"), text);
    return std::make_unique<RewriteRules>(ts(), "rules");
  }
  std::string Rewrite(const RewriteRules& rules, const char* text) {
    const char* result = rules.Rewrite_E(ts(), text);
    EXPECT_FALSE(ts().errorFlag) << context_.TakeError();
    return result ? result : "(null)";
  }
  std::string TakeError() { return context_.TakeError(); }

  ScopedTempDir dir_;
  TestContext context_;
};

TEST_F(RewriteRulesTest, RulesApplyInOrderUntilALastRuleMatches) {
  auto rules = Read(
      "# Old pages moved\n"
      "RewriteRule ^/old/(.*)$ /new/$1 []\n"
      "RewriteRule ^/new/(.*)\\.htm$ /new/$1.html [L]\n"
      "RewriteRule ^/new/ /never \"\"\n");
  ASSERT_FALSE(ts().errorFlag) << TakeError();
  ASSERT_EQ(3u, rules->RuleCount());
  struct Case {
    const char* text;
    const char* result;
  };
  const Case kCases[] = {
      {"/old/a.htm", "/new/a.html"},  // the second rule works on the first's result
      {"/new/b.htm", "/new/b.html"},  // a matching [L] rule ends the list
      {"/old/c.gif", "/never"},       // a [L] rule that does not match does not
      {"/other/d.htm", "(null)"},     // no rule matches
  };
  for (const Case& c : kCases) EXPECT_EQ(c.result, Rewrite(*rules, c.text)) << c.text;
}

TEST_F(RewriteRulesTest, Templates) {
  auto rules = Read("RewriteRule \"([a-z]+)-([0-9]+)\" \"<$0|$2|$1|$9|$x|$>$\" [L]\n");
  ASSERT_FALSE(ts().errorFlag) << TakeError();
  // $0 is the whole match, a missing group is empty, "$" before a non-digit
  // or at the end stays.
  EXPECT_EQ("<abc-12|12|abc||$x|$>$", Rewrite(*rules, "xx abc-12 yy"));

  auto whole = Read("RewriteRule ^/search /search.html []\n");
  EXPECT_EQ("/search.html", Rewrite(*whole, "/search?q=1"));  // replaces the whole text

  // Text inserted from the input is never read as a reference.
  auto insert = Read("RewriteRule ^(.*)$ [$1] [L]\n");
  char input[] = "cost $1 and $2";
  EXPECT_EQ("[cost $1 and $2]", Rewrite(*insert, input));
  EXPECT_STREQ("cost $1 and $2", input);
}

TEST_F(RewriteRulesTest, Errors) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case kCases[] = {
      {"RewriteRule ^a$ b\n", "Unexpected end of file in rewrite file"},
      {"RewriteRule ^a$\n", "Unexpected end of file in rewrite file"},
      {"RewriteRule\n", "Unexpected end of file in rewrite file"},
      {"RewriteCond ^a$ b []\n", "Unknown rewrite rule type \"rules, rule 1\""},
      {"RewriteRule ^a$ b [] RewriteRule ^c$ d [R=301]\n",
       "Unknown rewrite rule options \"rules, rule 2\""},
      {"RewriteRule ^(a$ b []\n", "Invalid regular expression"},
  };
  for (const Case& c : kCases) {
    auto rules = Read(c.text);
    ASSERT_TRUE(ts().errorFlag) << c.text;
    std::string message = TakeError();
    EXPECT_NE(std::string::npos, message.find(c.message)) << c.text << " gave " << message;
  }
  // The rules before the error stay.
  auto partial = Read("RewriteRule ^a$ b [] RewriteRule ^(c d []\n");
  TakeError();
  EXPECT_EQ(1u, partial->RuleCount());

  // Names reach only the RewriteRules folder.
  RewriteRules escaped(ts(), "..");
  EXPECT_TRUE(ts().errorFlag);
  TakeError();
  RewriteRules missing(ts(), "nosuchfile");
  EXPECT_TRUE(ts().errorFlag);
  TakeError();
}

TEST_F(RewriteRulesTest, ReadsThroughTheThreadsReader) {
  // The configuration reader hands each statement to the rules being built.
  RewriteRules rules;
  LogFormatThread(ts()).rewriteRulesReader = &rules;
  std::vector<sstring> words = {"RewriteRule", "^x$", "y", "[L]"};
  RewriteRules::TokenIterator position = words.begin();
  RewriteRules::ReadRuleFromReader_E(ts(), position, words.end(), "inline");
  LogFormatThread(ts()).rewriteRulesReader = nullptr;
  ASSERT_FALSE(ts().errorFlag) << TakeError();
  EXPECT_EQ("[L]", std::string(position->c_str()));
  EXPECT_EQ("y", Rewrite(rules, "x"));
}

}  // namespace

namespace {

TEST_F(RewriteRulesTest, TheConfigurationReaderReadsRuleFiles) {
  RegisterRewriteRulesReader();
  RewriteRules rules;
  LogFormatThread(ts()).rewriteRulesReader = &rules;
  ReadConfigString_E(ts(), "RewriteRule ^/a/(.*)$ /b/$1 [L]\nRewriteRule x y \"\"\n", "inline",
                     kConfigRewriteRules);
  LogFormatThread(ts()).rewriteRulesReader = nullptr;
  ASSERT_FALSE(ts().errorFlag) << TakeError();
  EXPECT_EQ(2u, rules.RuleCount());
  EXPECT_EQ("/b/c", Rewrite(rules, "/a/c"));
}

}  // namespace
