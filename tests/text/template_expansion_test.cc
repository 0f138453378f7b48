#include <string>

#include "text/template_expansion.h"
#include "text_fixture.h"

namespace text_test {
namespace {

const char kTestTexts[] = R"(## test texts
FIELD_NAME_page page
VIEW_LABEL_FOR_FIELD_page "Top {PLURALIZE:{FIELD_NAME_page}}/directories"
ALIAS "{TARGET}"
TARGET "target value"
SELF "{SELF}"
CYCLE_A "a{CYCLE_B}"
CYCLE_B "b{CYCLE_A}"
STRAY "a ] b } c"
WITH_LINK "see [docs-toc]"
DOCS_PAGE_TITLE_toc "Table of Contents"
OPTION_LABEL_cm "Action"
CATEGORY_NAME_security "Security options"
FAQ_QUESTION_printdocs "How do I print?"
FAQ_SHORT_ANSWER_printdocs "Use the print button."
FAQ_ENTRY "<b>{FAQ_QUESTION_{FAQPAGENAME}}</b> {FAQ_SHORT_ANSWER_{FAQPAGENAME}}"
DOCS_TAB toc
TESTRULE_RULE_1 "^(a+)$ -> [$1]"
TESTRULE_RULE_2 "^x(.*)$ -> $1 costs $x and $9"
TESTRULE_RULE_4 "^(.*)$ -> never"
BADRULE_RULE_1 "^z$ -> matched z"
BADRULE_RULE_2 "^(unclosed$ -> x"
NOARROW_RULE_1 "^a$ => b"
)";

class TemplateExpansionTest : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    WriteLanguageFile("English-Templates-v89", kTestTexts);
  }
};

struct Case {
  const char* text;
  const char* expected;
};

TEST_F(TemplateExpansionTest, ReferencesDirectivesAndEscapes) {
  SetupEntryName_E(ts());
  SetLanguageModuleLocalVariable_E(ts(), "FAQPAGENAME", "printdocs");
  ASSERT_FALSE(ts().errorFlag) << TakeError();
  const Case kCases[] = {
      {"", ""},
      {"plain text, no brackets", "plain text, no brackets"},
      {"{ALIAS}", "target value"},                  // a value that is itself a reference
      {"x{alias}y", "xtarget valuey"},              // names ignore case
      {"{NO_SUCH_NAME}", "NO_SUCH_NAME"},           // undefined: the name itself
      {"{configuration_mode}", "view_statistics"},  // an option by its long name
      {"{Configuration_Mode}", "view_statistics"},
      {"{cm}", "cm"},                                        // shortcuts are not looked up
      {"{command_line_password}", "command_line_password"},  // never shown
      {"{log_source_url}", ""},                              // an option without values
      {"a } b ] c", "a } b ] c"},                            // closers with nothing open
      {"{STRAY}", "a ] b } c"},
      {"%7BALIAS%7D", "{ALIAS}"},  // escaped brackets are not references
      {"100% sure, 5%z", "100% sure, 5%z"},
      {"{VIEW_LABEL_FOR_FIELD_page}", "Top pages/directories"},
      {"{CAPITALIZE:{PLURALIZE:{ENTRY_NAME}}}", "Hits"},
      {"{FAQ_QUESTION_{FAQPAGENAME}}", "How do I print?"},  // a name built from a value
      {"{QUOTE:{ALIAS}}", "{ALIAS}"},
      {"{QUOTE:%7BALIAS%7D}", "{ALIAS}"},
      {"{QUOTEVAR:ALIAS}", "{TARGET}"},
      {"{QUOTEVAR:UNDEFINED_X}", "UNDEFINED_X"},
      {"{IFEQUAL:{DOCS_TAB}:TOC:THEN:2F2F2F:ELSE:99AEC5}", "2F2F2F"},
      {"{IFEQUAL:{DOCS_TAB}:FAQ:THEN:2F2F2F:ELSE:99AEC5}", "99AEC5"},
      {"{IFEQUAL:x:X:THEN:{IFEQUAL:a:b:THEN:in:ELSE:out}:ELSE:no}", "out"},
      {"{IFDEFINED:ALIAS:yes}", "yes"},
      {"{IFDEFINED:NOPE:yes}", ""},
      {"{IFDEFINED:ALIAS:a:b}", "a"},  // a colon ends the text
      {"{IFDEFINED:ALIAS}", ""},
      {"{IMAGE:docslogo.gif:92:44}",
       "<img src=\"docslogo.gif\" width=\"92\" height=\"44\" alt=\"\">"},
      {"{IMAGE:docslogo.gif}", ""},
      {"{IMAGE:docslogo.gif:92}", ""},
      {"{FAQ:printdocs}", "<b>How do I print?</b> Use the print button."},
      {"{STARTFORM}", "<form action=\"vendrix\" method=\"POST\">\n"},
      {"{LOGFORMATS}", "<ul>\n</ul><p>\n"},
      {"{FULLLINK:?x}", "<a href=\"vendrix?x\">vendrix?x</a>"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.expected, Expand(c.text)) << c.text;
    EXPECT_FALSE(ts().errorFlag) << c.text << ": " << TakeError();
  }
  EXPECT_EQ("printdocs", GetLanguageModuleVariable_E(ts(), "FAQPAGENAME").str());
}

// The expansion steps from bracket to bracket over the text between: a
// reference, a link or a stray closer must be found wherever it stands in
// the search's 16-byte steps, and bytes one bit away from a bracket ('{' and
// '[' differ by 0x20) must not stop it.
TEST_F(TemplateExpansionTest, BracketsAreFoundAtEveryOffset) {
  globals().livePages = false;
  const std::string kFiller =
      "z|~;=K\x7f\xdb\xfd\xfb"
      "abcdefghijklmnopqrstuvwxyz0123456789";
  struct Piece {
    const char* text;
    const char* expanded;
  };
  const Piece kPieces[] = {
      {"{ALIAS}", "target value"},
      {"[docs-toc]", "Table of Contents"},
      {"a } b ]", "a } b ]"},
      {"{QUOTE:{ALIAS}}", "{ALIAS}"},
      {"{IFEQUAL:x:X:THEN:{ALIAS}:ELSE:no}", "target value"},
  };
  for (const Piece& piece : kPieces) {
    for (size_t before = 0; before <= 34; before++) {
      for (size_t after : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}}) {
        const std::string head = kFiller.substr(0, before);
        const std::string tail = kFiller.substr(kFiller.size() - after);
        const std::string text = head + piece.text + tail + piece.text;
        EXPECT_EQ(head + piece.expanded + tail + piece.expanded,
                  ProcessDocPage_E(ts(), text.c_str()))
            << text;
        EXPECT_FALSE(ts().errorFlag) << text << ": " << TakeError();
      }
    }
  }
  // An unclosed bracket is found at any offset too.
  for (size_t before = 0; before <= 34; before++) {
    const std::string text = kFiller.substr(0, before) + "{ALIAS" + kFiller.substr(0, 9);
    EXPECT_STREQ("", ProcessDocPage_E(ts(), text.c_str())) << text;
    EXPECT_EQ("Mismatched brackets in language module text", TakeError()) << text;
  }
}

TEST_F(TemplateExpansionTest, DecodingCanBeLeftToTheCaller) {
  EXPECT_STREQ("%7BALIAS%7D and target value",
               ProcessDocPage_E(ts(), "%7BALIAS%7D and {ALIAS}", false));
  // Two passes are not one: the decoding of the first makes real brackets.
  const char* once = ProcessDocPage_E(ts(), "{QUOTE:{ALIAS}}");
  EXPECT_STREQ("target value", ProcessDocPage_E(ts(), once));
}

TEST_F(TemplateExpansionTest, LinkMarkupFollowsTheOutput) {
  struct LinkCase {
    const char* text;
    const char* commandLine;  // live output, not a browser
    const char* browser;      // CGI request for an administrative page
    const char* staticFile;   // no live links
  };
  const LinkCase kCases[] = {
      {"[docs-toc]", "\"Table of Contents\"",
       "<a target=\"vendrix_docs\" href=\"vendrix?ho+docs-toc\">Table of Contents</a>",
       "Table of Contents"},
      {"[DOCS-toc]", "\"Table of Contents\"",
       "<a target=\"vendrix_docs\" href=\"vendrix?ho+DOCS-toc\">Table of Contents</a>",
       "Table of Contents"},
      {"[docs-nosuchpage]", "\"nosuchpage\"",
       "<a target=\"vendrix_docs\" href=\"vendrix?ho+docs-nosuchpage\">nosuchpage</a>",
       "nosuchpage"},
      {"[cm]", "\"Action\"", "<a target=\"vendrix_docs\" href=\"vendrix?ho+cm\">Action</a>",
       "Action"},
      {"[CONFIGURATION_MODE]", "\"Action\"",
       "<a target=\"vendrix_docs\" href=\"vendrix?ho+CONFIGURATION_MODE\">Action</a>", "Action"},
      {"[cat-all]", "\"All Options\"",
       "<a target=\"vendrix_docs\" href=\"vendrix?ho+cat-all\">All Options</a>", "All Options"},
      {"[cat-security]", "\"Security options\"",
       "<a target=\"vendrix_docs\" href=\"vendrix?ho+cat-security\">Security options</a>",
       "Security options"},
      {"[cat-Security]", "\"\"cat-Security\"\"",
       "<a target=\"vendrix_docs\" href=\"vendrix?ho+cat-Security\">\"cat-Security\"</a>",
       "\"cat-Security\""},
      {"[nothing known]", "\"\"nothing known\"\"",
       "<a target=\"vendrix_docs\" href=\"vendrix?ho+nothing known\">\"nothing known\"</a>",
       "\"nothing known\""},
      {"{WITH_LINK}", "see \"Table of Contents\"",
       "see <a target=\"vendrix_docs\" href=\"vendrix?ho+docs-toc\">Table of Contents</a>",
       "see Table of Contents"},
  };
  for (const LinkCase& c : kCases) {
    globals().cgiMode = false;
    globals().livePages = true;
    EXPECT_EQ(c.commandLine, Expand(c.text)) << c.text;
    globals().cgiMode = true;
    config().configurationMode = "";
    EXPECT_EQ(c.browser, Expand(c.text)) << c.text;
    // Statistics pages without documentation links quote the label.
    config().configurationMode = "view_statistics";
    config().show_docs_links_in_stats = false;
    EXPECT_EQ(c.commandLine, Expand(c.text)) << c.text;
    config().show_docs_links_in_stats = true;
    globals().livePages = false;
    EXPECT_EQ(c.staticFile, Expand(c.text)) << c.text;
    EXPECT_FALSE(ts().errorFlag) << c.text << ": " << TakeError();
  }
}

TEST_F(TemplateExpansionTest, FailuresGiveTheEmptyText) {
  struct ErrorCase {
    const char* text;
    const char* message;
  };
  const ErrorCase kCases[] = {
      {"text {open", "Mismatched brackets in language module text"},
      {"text [open", "Mismatched brackets in language module text"},
      {"{a[b}", "Mismatched brackets in language module text"},  // the name is expanded
      {"{IFEQUAL:a:b:THEN:c:ELSE}",
       "Syntax error in IFEQUAL conditional IFEQUAL:a:b:THEN:c:ELSE; expected six "
       "colon-separated parts, found 5."},
      {"{IFEQUAL:a:b:THEN:c:ELSE:d:e}",
       "Syntax error in IFEQUAL conditional IFEQUAL:a:b:THEN:c:ELSE:d:e; expected six "
       "colon-separated parts, found 7."},
  };
  for (const ErrorCase& c : kCases) {
    EXPECT_STREQ("", ProcessDocPage_E(ts(), c.text)) << c.text;
    ASSERT_TRUE(ts().errorFlag) << c.text;
    EXPECT_EQ(c.message, TakeError()) << c.text;
  }
}

TEST_F(TemplateExpansionTest, ReferenceCycleStopsWithAnErrorNamingTheVariable) {
  EXPECT_STREQ("", ProcessDocPage_E(ts(), "before {SELF} after"));
  ASSERT_TRUE(ts().errorFlag);
  std::string message = TakeError();
  EXPECT_EQ(0u, message.find("The text variable SELF refers to itself")) << message;
  EXPECT_NE(std::string::npos, message.find("more than 32 levels")) << message;

  EXPECT_STREQ("", ProcessDocPage_E(ts(), "{CYCLE_A}"));
  ASSERT_TRUE(ts().errorFlag);
  message = TakeError();
  EXPECT_TRUE(message.find("CYCLE_A") != std::string::npos ||
              message.find("CYCLE_B") != std::string::npos)
      << message;
  // The thread expands normally afterwards.
  EXPECT_EQ("target value", Expand("{ALIAS}"));
}

TEST_F(TemplateExpansionTest, OutsideTextInParametersIsNeverExpanded) {
  const char* const kOutside[] = {
      "{ALIAS}", "[cm]", "{IFEQUAL:a}", "100%25 and %7B", "{SELF}", "}{[", "{QUOTE:x}",
  };
  for (const char* outside : kOutside) {
    SetLanguageModuleLiteralVariable_E(ts(), "PARAM1", outside);
    EXPECT_EQ(std::string("<") + outside + ">", Expand("<{PARAM1}>")) << outside;
    EXPECT_FALSE(ts().errorFlag) << outside << ": " << TakeError();
  }
  // Through the error road too: the message shows the text as it stands.
  SetLanguageModuleLiteralVariable_E(ts(), "PARAM1", "{SELF}%41");
  *ts().errorStream << "{ERROR_UNKNOWN_LOG_FIELD_TYPE}";
  MarkError(ts());
  EXPECT_EQ("Unknown log field type \"{SELF}%41\".", TakeError());
}

TEST_F(TemplateExpansionTest, PluralAndCapitalRules) {
  struct RuleCase {
    const char* kind;
    const char* word;
    const char* expected;
  };
  const RuleCase kCases[] = {
      {"PLURALIZE", "city", "cities"},
      {"PLURALIZE", "day", "days"},
      {"PLURALIZE", "bus", "busses"},
      {"PLURALIZE", "hits", "hits"},
      {"PLURALIZE", "visitor", "visitors"},
      {"PLURALIZE", "", "s"},
      {"CAPITALIZE", "visitors", "Visitors"},
      {"CAPITALIZE", "zone", "Zone"},
      {"CAPITALIZE", "Visitors", "Visitors"},
      {"CAPITALIZE", "1st", "1st"},
      {"CAPITALIZE", "", ""},
      {"NORULES", "anything", "anything"},  // no rule 1: unchanged
      {"TESTRULE", "aa", "[aa]"},
      {"TESTRULE", "x$1y", "$1y costs $x and "},  // "$" of the word stays; $9 is empty
      {"TESTRULE", "other", "other"},             // rule 3 is missing, so rule 4 is never tried
      {"BADRULE", "z", "matched z"},              // the bad expression is never reached
  };
  for (const RuleCase& c : kCases) {
    EXPECT_EQ(c.expected, ApplyLanguageRules_E(ts(), c.kind, c.word)) << c.kind << " " << c.word;
    EXPECT_FALSE(ts().errorFlag) << c.word << ": " << TakeError();
  }
  EXPECT_EQ("", ApplyLanguageRules_E(ts(), "BADRULE", "y"));
  EXPECT_EQ("Invalid regular expression in BADRULE rules", TakeError());
  EXPECT_EQ("", ApplyLanguageRules_E(ts(), "NOARROW", "a"));
  EXPECT_EQ("No -> found in NOARROW_RULE_1", TakeError());
}

TEST(SplitDirectiveArguments, ColonsInsideBracketsDoNotSplit) {
  TestContext context;
  struct SplitCase {
    const char* text;
    std::vector<std::string> pieces;
    bool ok;
  };
  const SplitCase kCases[] = {
      {"a:b:c", {"a", "b", "c"}, true},
      {"", {""}, true},
      {"a:{X:Y}:c:", {"a", "{X:Y}", "c", ""}, true},
      {"a:[b:c]", {"a", "[b", "c]"}, true},
      {"a:{b:c", {"a", "{b:c"}, false},
  };
  for (const SplitCase& c : kCases) {
    std::vector<std::string> pieces;
    SplitDirectiveArguments_E(context.ts(), pieces, c.text);
    EXPECT_EQ(c.pieces, pieces) << c.text;
    EXPECT_EQ(!c.ok, context.ts().errorFlag) << c.text;
    ResetErrorStream(context.ts());
  }
}

TEST(TemplateEscaping, FullAndLiteralForms) {
  const Case kFull[] = {
      {"{A} %", "%7B%41%7D%20%25"},
      {"{x%41%1", "%7B%78%41%25%31"},  // "%" and two characters kept
      {"", ""},
      {"%", "%25"},
      {"%4", "%25%34"},    // too short to keep
      {"%41", "%41"},      // "%" and two characters kept
      {"a%zz", "%61%zz"},  // kept whether or not they are hexadecimal
      {"\xff\x80\x01", "%FF%80%01"},
  };
  for (const Case& c : kFull) EXPECT_EQ(c.expected, FullyEscapeString(c.text)) << c.text;
  const std::string longText(1000, '}');
  std::string longEscaped;
  for (int i = 0; i < 1000; i++) longEscaped += "%7D";
  EXPECT_EQ(longEscaped, FullyEscapeString(longText));
  EXPECT_EQ("a%7Bb%7Dc%5Bd%5D%25e", LiteralTemplateText("a{b}c[d]%e").str());
  EXPECT_EQ("plain words", LiteralTemplateText("plain words").str());
}

}  // namespace
}  // namespace text_test
