#include <sys/stat.h>

#include <string>
#include <vector>

#include "text/built_in_language.h"
#include "text/language_file.h"
#include "text_fixture.h"

namespace text_test {
namespace {

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

using LanguageModuleTest = TextTest;

TEST_F(LanguageModuleTest, MissingEnglishFilesAreWrittenAndReadBack) {
  EXPECT_TRUE(VariableDefined_E(ts(), "DEFAULT_ENTRY_NAME"));
  ASSERT_FALSE(ts().errorFlag) << TakeError();
  const char* const kSections[] = {"Stats", "Docs", "Options",  "Messages",
                                   "Admin", "FAQ",  "Templates"};
  for (const char* section : kSections) {
    std::string path = LanguagesDir() + "/English-" + section + "-v89";
    std::string_view builtIn = BuiltInLanguageSection(section);
    if (builtIn.empty()) {
      EXPECT_FALSE(FileExists(path)) << path;
      continue;
    }
    EXPECT_EQ(builtIn, ReadTestFile(path)) << path;
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777) << path;
  }
  struct stat st;
  ASSERT_EQ(0, stat(LanguagesDir().c_str(), &st));
  EXPECT_EQ(0750u, st.st_mode & 0777);
}

TEST_F(LanguageModuleTest, AnEditedFileChangesWhatTheProgramSays) {
  const std::string edited =
      "# edited by the administrator\n"
      "ERROR_INTERNAL_MISC \"Something broke in {PRODUCT_NAME} at {PARAM1}\"\n"
      "PRODUCT_NAME \"Log Lens\"\n";
  WriteLanguageFile("English-Messages-v89", edited);
  RaiseInternalError(ts(), "x.cc", 7);
  EXPECT_EQ("Something broke in Log Lens at x.cc:7", TakeError());
  // An existing file is read, never replaced.
  EXPECT_EQ(edited, ReadTestFile(LanguagesDir() + "/English-Messages-v89"));
  // A language file that names the product keeps its own product texts.
  EXPECT_EQ("Log Lens", GetLanguageModuleVariable_E(ts(), "product_name").str());
  EXPECT_FALSE(VariableDefined_E(ts(), "PRODUCT_URL"));
  EXPECT_FALSE(VariableDefined_E(ts(), "PRODUCT_EXECUTABLE"));
  EXPECT_EQ("6.3.11", GetLanguageModuleVariable_E(ts(), "VERSION").str());
}

TEST_F(LanguageModuleTest, WithoutALanguagesFolderTheBuiltInTextsAreUsed) {
  // A data directory that does not exist: nothing can be written.
  SetVedEduvevuzAzavDirectory(data_->path() + "/missing/");
  EXPECT_EQ("hit", GetLanguageModuleVariable_E(ts(), "DEFAULT_ENTRY_NAME").str());
  EXPECT_EQ("Vendrix", GetLanguageModuleVariable_E(ts(), "PRODUCT_NAME").str());
  EXPECT_EQ("UNIX", GetLanguageModuleVariable_E(ts(), "PLATFORM").str());
  EXPECT_FALSE(FileExists(data_->path() + "/missing"));
  EXPECT_FALSE(ts().errorFlag) << TakeError();
}

TEST_F(LanguageModuleTest, AnOlderFileOfAnotherLanguageOverlaysEnglish) {
  config().language_module_pathname = "French";
  WriteLanguageFile("French-Stats-v87", "DEFAULT_ENTRY_NAME accès\n");
  WriteLanguageFile("French-Stats-v12", "DEFAULT_ENTRY_NAME ancien\n");
  EXPECT_EQ("accès", GetLanguageModuleVariable_E(ts(), "DEFAULT_ENTRY_NAME").str());
  EXPECT_TRUE(VariableDefined_E(ts(), "PLURALIZE_RULE_1"));  // English underneath
  EXPECT_TRUE(FileExists(LanguagesDir() + "/English-Stats-v89"));
}

TEST_F(LanguageModuleTest, ACurrentFileOfAnotherLanguageReplacesEnglish) {
  config().language_module_pathname = "French";
  WriteLanguageFile("French-Stats-v89", "DEFAULT_ENTRY_NAME accès\n");
  EXPECT_EQ("accès", GetLanguageModuleVariable_E(ts(), "DEFAULT_ENTRY_NAME").str());
  EXPECT_FALSE(VariableDefined_E(ts(), "PLURALIZE_RULE_1"));
  EXPECT_EQ("PLURALIZE_RULE_1", GetLanguageModuleVariable_E(ts(), "PLURALIZE_RULE_1").str());
}

TEST_F(LanguageModuleTest, LocalsHideGlobalsForOneRequestOnly) {
  EXPECT_EQ("Foo_Bar", GetLanguageModuleVariable_E(ts(), "Foo_Bar").str());
  SetLanguageModuleLocalVariable_E(ts(), "default_entry_name", "visit");
  EXPECT_EQ("visit", GetLanguageModuleVariable_E(ts(), "DEFAULT_ENTRY_NAME").str());

  GlobalsStruct otherGlobals(&config());
  ThreadStruct other(otherGlobals, config());
  EXPECT_EQ("hit", GetLanguageModuleVariable_E(other, "DEFAULT_ENTRY_NAME").str());
  // Both requests share the one loaded module.
  EXPECT_EQ(globals().languageModule.load(), otherGlobals.languageModule.load());
}

TEST_F(LanguageModuleTest, OneLookUpAnswersAsDefinedAndGetDo) {
  SetLanguageModuleLocalVariable_E(ts(), "default_entry_name", "visit");  // hides a global
  SetLanguageModuleLocalVariable_E(ts(), "ONLY_LOCAL", "local {X}");
  SetLanguageModuleLiteralVariable_E(ts(), "LITERAL_LOCAL", "50% {off}");
  ASSERT_TRUE(SetMessageParam(ts(), "PARAM1", "from the message"));
  ASSERT_FALSE(ts().errorFlag) << TakeError();
  const char* const kNames[] = {
      "DEFAULT_ENTRY_NAME",
      "default_Entry_name",
      "ONLY_LOCAL",
      "LITERAL_LOCAL",
      "PARAM1",
      "param1",
      "PARAM2",
      "NO_SUCH_VARIABLE_ANYWHERE",
      "",
      "PRODUCT_NAME",
  };
  for (const char* name : kNames) {
    const bool defined = VariableDefined_E(ts(), name);
    std::string value = "untouched";
    EXPECT_EQ(defined, FindLanguageModuleVariable_E(ts(), name, value)) << name;
    EXPECT_EQ(defined ? GetLanguageModuleVariable_E(ts(), name).str() : "untouched", value)
        << name;
    EXPECT_FALSE(ts().errorFlag) << name << ": " << TakeError();
  }
}

TEST_F(LanguageModuleTest, TheLoadedModuleIsFrozen) {
  EnsureLanguageModuleInitialized_E(ts());
  LanguageModule* module = globals().languageModule.load();
  ASSERT_NE(nullptr, module);
  module->SetGlobalVariable_E(ts(), "DEFAULT_ENTRY_NAME", "changed");
  EXPECT_TRUE(ts().errorFlag);
  EXPECT_EQ(0u, TakeError().find("Internal error at "));
  EXPECT_EQ("hit", GetLanguageModuleVariable_E(ts(), "DEFAULT_ENTRY_NAME").str());
}

TEST_F(LanguageModuleTest, FaultyFilesAreReportedWithTheirPlace) {
  struct FileCase {
    const char* text;
    const char* message;
  };
  const FileCase kCases[] = {
      {"A 1\nB 2\nDANGLING\n",
       "Expected value for language module variable DANGLING; found end of module instead."},
      {"A 1\nB \"two\nlines\" C 3\n\nD \"never closed\nE 5\n",
       "Unterminated quote in %s at line 5"},
  };
  for (const FileCase& c : kCases) {
    ScopedTempDir dir;
    SetVedEduvevuzAzavDirectory(dir.path() + "/");
    mkdir((dir.path() + "/Languages").c_str(), 0750);
    // The last section read, so that the messages are there to report it.
    std::string path = dir.path() + "/Languages/English-Templates-v89";
    WriteTestFile(path, c.text);
    TestContext context;
    EXPECT_FALSE(VariableDefined_E(context.ts(), "A"));
    ASSERT_TRUE(context.ts().errorFlag) << c.text;
    std::string expected = c.message;
    std::string::size_type place = expected.find("%s");
    if (place != std::string::npos) expected.replace(place, 2, path);
    EXPECT_EQ(expected, context.TakeError());
  }
}

TEST(LanguageFileSyntax, WordsQuotesCommentsAndEscapes) {
  TestContext context;
  struct SyntaxCase {
    const char* text;
    std::vector<std::string> words;
  };
  const SyntaxCase kCases[] = {
      {"", {}},
      {"  \t\r\n# only a comment", {}},
      {"A 1\r\nB\t2", {"A", "1", "B", "2"}},
      {"A \"two words\" B ''", {"A", "two words", "B", ""}},
      {"A \"line one\nline 'two' # kept\"", {"A", "line one\nline 'two' # kept"}},
      {"x\"y z\"w", {"xy z", "w"}},
      {"A 1# comment\nB 2 #", {"A", "1", "B", "2"}},
      {"&065&066;C &0321", {"ABC", " 1"}},
      {"&034x &035y &000z &12", {"\"x", "#y", "&000z", "&12"}},
      {"%22q%22 %7Bb%7D 5%zz %2f%2F", {"\"q\"", "{b}", "5%zz", "//"}},
      {"back\\\"slash\"", {"back\\slash"}},
      // Runs of plain characters end at every character the splitter acts on,
      // in and out of quotes, and at the end of the text.
      {"plain", {"plain"}},
      {"a&066c \"d&069f\tg\" h&", {"aBc", "dEf\tg", "h&"}},
      {"ab'cd\"ef'gh\"i j\"", {"abcd\"ef", "ghi j"}},
      {"ab#c\rd\te'f'", {"ab", "d", "ef"}},
      {"'' \"\" x", {"", "", "x"}},
  };
  for (const SyntaxCase& c : kCases) {
    std::vector<sstring> words;
    SplitLanguageText_E(context.ts(), c.text, "test", words);
    EXPECT_FALSE(context.ts().errorFlag) << c.text << ": " << context.TakeError();
    std::vector<std::string> got;
    for (const sstring& w : words) got.push_back(w.str());
    EXPECT_EQ(c.words, got) << c.text;
  }
}

// The run scan looks at sixteen characters at once: it must stop where the
// one-character rule stops, for a stop at every place of a block and past it,
// in and out of quotes, and never read past the end it is given.
TEST(LanguageFileSyntax, PlainRunsStopWhereTheCharacterRuleStops) {
  const char kStops[] = {'&', '#', ' ', '\t', '\n', '\r', '"', '\'', 'x', '\xE9', '\0'};
  const char kQuotes[] = {0, '"', '\''};
  for (char quote : kQuotes) {
    for (char stop : kStops) {
      for (size_t at = 0; at < 40; at++) {
        std::string text(40, 'a');
        text[at] = stop;
        for (size_t from = 0; from <= at; from++) {
          for (size_t length : {at, at + 1, text.size()}) {
            const char* begin = text.data() + from;
            const char* end = text.data() + length;
            const char* expected = begin;
            while (expected < end && IsPlainInState(*expected, quote)) expected++;
            ASSERT_EQ(SkipPlainRun(begin, end, quote) - begin, expected - begin)
                << "quote " << int(quote) << " stop " << int(stop) << " at " << at << " from "
                << from << " length " << length;
          }
        }
      }
    }
  }
}

TEST(LanguageFileSyntax, LongWordsAndFailuresLeaveTheListAsItWas) {
  TestContext context;
  const std::string longName(37, 'N');
  const std::string longValue = std::string(20, 'v') + "&065" + std::string(15, 'w') + "\n" +
                                std::string(17, 'z') + "%41'q'";
  const std::string text = longName + " \"" + longValue + "\" " + longName + "#" +
                           std::string(30, 'c') + "\n'" + std::string(33, ' ') + "'";
  std::vector<sstring> words;
  SplitLanguageText_E(context.ts(), text.c_str(), "test", words);
  ASSERT_FALSE(context.ts().errorFlag) << context.TakeError();
  const std::vector<std::string> expected = {
      longName,
      std::string(20, 'v') + "A" + std::string(15, 'w') + "\n" + std::string(17, 'z') + "A'q'",
      longName, std::string(33, ' ')};
  std::vector<std::string> got;
  for (const sstring& w : words) got.push_back(w.str());
  EXPECT_EQ(expected, got);

  // An unterminated quote gives no words: those there before stay, the new
  // ones go.
  std::vector<sstring> kept = {"BEFORE"};
  SplitLanguageText_E(context.ts(), (longName + " \"" + longValue).c_str(), "test", kept);
  EXPECT_TRUE(context.ts().errorFlag);
  context.TakeError();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], "BEFORE");
}

TEST_F(LanguageModuleTest, ConditionalBlocksFollowOptionValues) {
  WriteLanguageFile("English-Templates-v89",
                    "$if configuration_mode == view_statistics\n"
                    "  SHOWN yes\n"
                    "$endif\n"
                    "$if configuration_mode == update_database\n"
                    "  HIDDEN yes\n"
                    "$endif\n"
                    "$notsupported SOMETHING\n"
                    "AFTER yes\n");
  EXPECT_TRUE(VariableDefined_E(ts(), "SHOWN"));
  EXPECT_FALSE(VariableDefined_E(ts(), "HIDDEN"));
  EXPECT_TRUE(VariableDefined_E(ts(), "AFTER"));
  EXPECT_FALSE(ts().errorFlag) << TakeError();
}

TEST_F(LanguageModuleTest, DirectoryWordAndEntryName) {
  struct AgentCase {
    const char* agent;
    const char* word;
  };
  const AgentCase kAgents[] = {
      {"Mozilla/5.0 (Windows NT 10.0)", "folder"},
      {"Mozilla/4.0 (MacOS)", "folder"},
      {"", "directory"},
      {"curl/8.0", "directory"},
  };
  for (const AgentCase& c : kAgents) {
    globals().userAgent = c.agent;
    SetupDirectoryWords_E(ts());
    EXPECT_EQ(c.word, GetLanguageModuleVariable_E(ts(), "DIRECTORY_WORD").str()) << c.agent;
  }
  const char* const kDefaults[] = {"hit", "default"};
  for (const char* value : kDefaults) {
    config().entry_name = value;
    SetupEntryName_E(ts());
    EXPECT_EQ("{DEFAULT_ENTRY_NAME}", GetLanguageModuleVariable_E(ts(), "ENTRY_NAME").str());
    EXPECT_EQ("hit", Expand("{ENTRY_NAME}"));
  }
  config().entry_name = "{visit}";
  SetupEntryName_E(ts());
  EXPECT_EQ("{visit}", Expand("{ENTRY_NAME}"));
  EXPECT_FALSE(ts().errorFlag) << TakeError();
}

}  // namespace
}  // namespace text_test
