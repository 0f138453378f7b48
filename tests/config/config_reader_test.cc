// Reading configuration text into the option registry: options, directives,
// obsolete options, what each kind of text may set, includes, files and the
// built-in default profile.
#include <sys/stat.h>

#include <string>

#include "config/check_config_error.h"
#include "config/reconfigure.h"
#include "config_text_fixture.h"
#include "runtime/web_login.h"

namespace {

using ConfigReader = ConfigTextTest;

// Compares two routes to the same defaults: the fixture's registry, checked against the profile
// text, and a second context filled straight from the tables. A changed default or a value that
// does not survive being written and read back shows up as a difference.
TEST_F(ConfigReader, DefaultProfileGivesTheTableDefaults) {
  const sstring& text = BuiltInDefaultProfileText();
  EXPECT_TRUE(text.contains("view_email_subject \"{CONFIG_NAME}: {VIEW_TO_SEND_BY_EMAIL}\" \n"));
  EXPECT_TRUE(text.contains("reject_entries_before \"01/Jan/1970 00:00:00\" \n"));
  EXPECT_TRUE(text.contains("view_info standard view_end\n"));
  EXPECT_TRUE(text.contains("cross_reference_groups xref_groups_end\n"));
  EXPECT_TRUE(text.contains("\n#log_filters standard filter_end\n"));
  EXPECT_TRUE(text.contains("\nhelp f\n"));

  // The text gives the same values as the tables applied directly.
  TestContext direct;
  // The second context has a registry of its own, so neither side can pick up values from the
  // other.
  ConfigInit(direct.ts());
  ApplyBuiltInDefaults_E(direct.ts());
  ASSERT_FALSE(direct.ts().errorFlag);
  auto& mine = config().optionRegistry;
  auto& theirs = direct.config().optionRegistry;
  // An ASSERT, because the loop below uses one index for both registries and would run past the
  // end of the shorter one.
  ASSERT_EQ(theirs.size(), mine.size());
  for (size_t i = 0; i < mine.size(); i++) {
    // Options are paired by position, so both registries must list them in the same order. Once
    // names differ, comparing the values would mean nothing, hence the stop.
    ASSERT_STREQ(theirs[i]->GetName(), mine[i]->GetName());
    // Blocks are kept by the reader of their owner, not in the option.
    if (IsStructuredOptionShortcut(mine[i]->GetShortcut())) continue;
    for (unsigned long v = 0; v < mine[i]->NumVars(); v++) {
      EXPECT_EQ(theirs[i]->Var(v)->IsSet(), mine[i]->Var(v)->IsSet()) << mine[i]->GetName();
      EXPECT_STREQ(theirs[i]->Var(v)->ValueString_E(direct.ts(), false),
                   mine[i]->Var(v)->ValueString_E(ts(), false))
          << mine[i]->GetName() << " value " << v;
    }
  }
  // Twenty slice colours, each an entry of its own behind the registered one.
  int slices = 0;
  // Slice colours share one command type, so they are counted by walking the registry; IsInConfig
  // leaves out the registered entry that only describes the option.
  for (auto& option : mine) {
    if (option->GetCommandType() == kCommandTypePieChartSliceColor && option->IsInConfig()) {
      slices++;
    }
  }
  EXPECT_EQ(20, slices);
}

TEST_F(ConfigReader, UnknownOptionNamesTheWordAndTheSource) {
  // Apply returns the error text, or an empty string on success. The word is reported as typed,
  // dash included, followed by the source name given as third argument.
  EXPECT_EQ("Unknown configuration command \"-NoSuchOption\" in \"command line\".",
            Apply("en x -NoSuchOption 3", kConfigCommandLine, "command line"));
  // Options take effect one by one as they are read, and a later failure does not roll back the
  // earlier ones.
  EXPECT_EQ("x", StringOption("entry_name"));  // applied before the failure
}

// Names and shortcuts match in either case and may carry one leading dash. A second dash is not
// stripped, so "--en" is looked up as an unknown word.
TEST_F(ConfigReader, OptionsByNameShortcutCaseAndDash) {
  EXPECT_EQ("", Apply("-EN one", kConfigInternal));
  EXPECT_EQ("one", StringOption("entry_name"));
  EXPECT_EQ("", Apply("Entry_Name two dlgh 200", kConfigInternal));
  EXPECT_EQ("two", StringOption("entry_name"));
  EXPECT_EQ(200, LongOption("date_line_graph_height"));
  EXPECT_EQ("Unknown configuration command \"--en\" in \"test text\".",
            Apply("--en x", kConfigInternal));
}

// A refused value must leave the old one in place. The two kinds of message name the option
// differently: range errors use its display label, type errors its configuration name, even though
// the text used the shortcut.
TEST_F(ConfigReader, RefusedValuesKeepTheOption) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case kCases[] = {
      {"dlgh 0",
       "Value 1 of option \"Date graph height\" is 0, which is less than the minimum "
       "allowed value, 1."},
      {"cmc 13",
       "Value 1 of option \"Calendar month columns\" is 13, which is greater than the "
       "maximum allowed value, 12."},
      {"sle tall",
       "Expected Integer value for value 1 of option \"skip_log_entries\" "
       "in test text; found \"tall\" instead."},
      {"dlgh",
       "Expected Integer value for value 1 of option \"date_line_graph_height\" in "
       "test text; found (end of configuration) instead."},
  };
  // The cases share one set-up, so the checks after the loop cover them together: neither "dlgh 0"
  // nor the bare "dlgh" may move 130, and "cmc 13" may not move 4.
  for (const Case& c : kCases) {
    EXPECT_EQ(c.message, Apply(c.text, kConfigInternal)) << c.text;
  }
  EXPECT_EQ(130, LongOption("date_line_graph_height"));
  EXPECT_EQ(4, LongOption("calendar_month_columns"));
}

// Compares addresses, not contents. Giving the value already held keeps the ConfigCommand object,
// while a new value puts another object in its place, so a pointer obtained before reading text
// must be looked up again afterwards.
TEST_F(ConfigReader, SameValueKeepsTheEntryNewValueReplacesIt) {
  ConfigCommand* before = FindCommandFromName_E(ts(), "entry_name");
  EXPECT_EQ("", Apply("en default", kConfigInternal));
  EXPECT_EQ(before, FindCommandFromName_E(ts(), "entry_name"));
  EXPECT_EQ("", Apply("en other", kConfigInternal));
  ConfigCommand* after = FindCommandFromName_E(ts(), "entry_name");
  EXPECT_NE(before, after);
  EXPECT_TRUE(after->IsInConfig());
}

TEST_F(ConfigReader, IfDirectives) {
  struct Case {
    const char* text;
    const char* entryName;  // entry_name afterwards
    const char* error;
  };
  // In the nesting row the first condition is false, so the second $if is skipped like any other
  // word. Reading resumes after the first $endif with "en after", and the last $endif stands alone
  // and is ignored, as in the row below it.
  const Case kCases[] = {
      {"lff Apache $if log_file_format == Apache en yes $endif", "yes", ""},
      {"lff Other $if log_file_format == Apache en yes $endif", "default", ""},
      {"lff Other $if log_file_format == apache en yes $endif", "default", ""},  // case counts
      // No nesting: the skip ends at the first $endif.
      {"lff X $if log_file_format == Y $if lff == X en no $endif en after $endif", "after", ""},
      {"$endif en lone", "lone", ""},
      {"$if log_file_format != x en a $endif", "default",
       "Only == is allowed as an $if operator; found operator !="},
      {"$if no_such_option == x $endif", "default",
       "Unknown variable \"no_such_option\" in $if construct"},
      {"$if log_file_format == x en a", "default",
       "Unexpected end of configuration in $if construct"},
      {"$if log_file_format ==", "default", "Unexpected end of configuration in $if construct"},
      {"$notsupported", "default", "Unexpected end of configuration in $if construct"},
  };
  for (const Case& c : kCases) {
    // Each row needs fresh options: without this, the "yes" left by the first row would still be
    // there when the second expects "default".
    SetUp();
    EXPECT_EQ(c.error, Apply(c.text, kConfigInternal)) << c.text;
    EXPECT_EQ(c.entryName, StringOption("entry_name")) << c.text;
  }
}

TEST_F(ConfigReader, NotSupportedNamesBelongToTheLatestText) {
  // Names add up within one text, giving 2 here. The next text starts with an empty list even
  // though it has no $notsupported itself.
  EXPECT_EQ("", Apply("$notsupported visitors $notsupported sessions", kConfigLogFormat));
  EXPECT_EQ(2u, globals().notSupported.size());
  EXPECT_EQ("true", globals().notSupported["visitors"]);
  EXPECT_EQ("", Apply("en x", kConfigInternal));
  EXPECT_TRUE(globals().notSupported.empty());
}

TEST_F(ConfigReader, ObsoleteOptions) {
  // The obsolete option must consume its value: a "t" left behind would be taken for an option
  // name and fail as unknown.
  EXPECT_EQ("", Apply("help t en after", kConfigInternal));
  EXPECT_EQ("after", StringOption("entry_name"));
  // A colour option swallows exactly three words.
  EXPECT_EQ("", Apply("pie_chart_outline_color 1 2 3 en next", kConfigInternal));
  EXPECT_EQ("next", StringOption("entry_name"));
  // This one takes two words, "a" and "b", before reading goes on.
  EXPECT_EQ("", Apply("-stats_page a b en third", kConfigInternal));
  EXPECT_EQ("third", StringOption("entry_name"));

  EXPECT_EQ("", Apply("stblf true", kConfigInternal));
  EXPECT_EQ("\t", StringOption("log_field_separator"));
  EXPECT_EQ("", Apply("vbblf TRUE csblf false", kConfigInternal));
  // The tab is left from the previous text, which shows that neither "TRUE" nor "false" touched
  // the separator.
  EXPECT_EQ("\t", StringOption("log_field_separator"));  // exact "true" only
  EXPECT_EQ("", Apply("comma_space_between_log_fields true", kConfigInternal));
  EXPECT_EQ(", ", StringOption("log_field_separator"));

  // Converted to the current option, the value read as it was written.
  EXPECT_EQ("", Apply("-vid \"/data/my dir/\"", kConfigCommandLine));
  EXPECT_EQ("/data/my dir/", StringOption("log_analysis_info_directory"));
  EXPECT_EQ("", Apply("running_vendrix_url \"http://x/a b%2522\"", kConfigInternal));
  // The sequence is decoded twice on its way into the option: %2522 becomes %22, and that becomes
  // a quotation mark.
  EXPECT_EQ("http://x/a b\"", StringOption("running_statistics_url"));
  EXPECT_EQ("", Apply("rsu \"http://x/a b%2522\"", kConfigInternal));  // the same value
  EXPECT_EQ(FindCommandFromName_E(ts(), "running_statistics_url")->Var(0)->IsSet(), true);
  // A global conversion is skipped where global options may not be set.
  EXPECT_EQ("", Apply("vidp 700", kConfigIncludedProfile));
  // The skipped conversion still consumes its value, otherwise 700 would be reported as an unknown
  // option.
  EXPECT_EQ(01755, GetPermissionsConfigVar_E(ts(), "log_analysis_info_directory_permissions", 0));
  EXPECT_EQ("", Apply("vidp 700", kConfigCommandLine));
  // Permission words are read as octal: 700 gives 0700, which is 448 in decimal.
  EXPECT_EQ(0700, GetPermissionsConfigVar_E(ts(), "log_analysis_info_directory_permissions", 0));

  // Obsolete names are exact: upper case is unknown; a missing value ends
  // the text quietly.
  EXPECT_EQ("Unknown configuration command \"HELP\" in \"test text\".",
            Apply("HELP f", kConfigInternal));
  EXPECT_EQ("", Apply("en last help", kConfigInternal));
}

TEST_F(ConfigReader, GetHits) {
  EXPECT_EQ("", Apply("gh T", kConfigCommandLine));
  EXPECT_TRUE(BoolOption("get_hits"));
  EXPECT_EQ("", Apply("gh \"\"", kConfigCommandLine));
  EXPECT_FALSE(BoolOption("get_hits"));
  // The option takes either a boolean or other text. "page,5" is no boolean, so it is kept in
  // getHitsText, and get_hits is still true afterwards.
  EXPECT_EQ("", Apply("gh t gh page,5", kConfigCommandLine));
  EXPECT_TRUE(BoolOption("get_hits"));
  EXPECT_EQ("page,5", config().getHitsText);
}

// The first value is the slice number and identifies the entry. The second "pcsc 3" therefore
// replaces the first, leaving 4 as its first colour value, while slice 25, beyond the twenty
// defaults, gets an entry of its own.
TEST_F(ConfigReader, PieSliceColoursOneEntryPerSlice) {
  EXPECT_EQ("", Apply("pcsc 3 1 2 3 pcsc 3 4 5 6 pcsc 25 7 8 9", kConfigInternal));
  int entriesFor3 = 0, entriesFor25 = 0;
  for (auto& option : config().optionRegistry) {
    if (option->GetCommandType() != kCommandTypePieChartSliceColor || !option->IsInConfig()) {
      continue;
    }
    if (option->Var(0)->LongValue() == 3) {
      entriesFor3++;
      EXPECT_EQ(4, option->Var(1)->LongValue());
    }
    if (option->Var(0)->LongValue() == 25) entriesFor25++;
  }
  EXPECT_EQ(1, entriesFor3);
  EXPECT_EQ(1, entriesFor25);
}

TEST_F(ConfigReader, GlobalOptionsOnlyFromTrustedText) {
  // A dropped global option raises no error; only the unchanged port shows that it had no effect.
  EXPECT_EQ("", Apply("wsp 9000", kConfigIncludedProfile));
  EXPECT_EQ(8987, LongOption("web_server_port"));
  EXPECT_EQ("", Apply("wsp 9000", kConfigCGI));  // dropped before the protection check
  EXPECT_EQ(8987, LongOption("web_server_port"));
  EXPECT_EQ("", Apply("wsp 9001", kConfigCommandLine));
  EXPECT_EQ(9001, LongOption("web_server_port"));

  // With this hook answering true, the kind of text whose port setting was dropped above may set
  // it.
  GetConfigServices().globalOptionsWaived = [](ThreadStruct&) { return true; };
  EXPECT_EQ("", Apply("wsp 9002", kConfigIncludedProfile));
  EXPECT_EQ(9002, LongOption("web_server_port"));
}

TEST_F(ConfigReader, ProtectedOptionsInRequestText) {
  struct Case {
    const char* text;
    ConfigurationType type;
    bool administrator;
    bool refused;
  };
  // The outcome depends on option, source and login together. For "asr", an administrator login
  // lifts the refusal in request words; for "pfc" it does so only in a form. Profiles and the
  // command line need no login.
  const Case kCases[] = {
      {"asr nofilters,1", kConfigCGI, false, true},
      {"asr nofilters,1", kConfigCGI, true, false},
      {"asr nofilters,1", kConfigCGIForm, false, true},
      {"asr nofilters,1", kConfigIncludedProfile, false, false},
      {"pfc /bin/date", kConfigCGI, true, true},       // a command: never from request words
      {"pfc /bin/date", kConfigCGIForm, true, false},  // an administrator's form
      {"pfc /bin/date", kConfigCommandLine, false, false},
      {"lsu \"command:rm -rf /\"", kConfigCGI, true, true},  // structured options too
      {"lf standard filter_end", kConfigCGIForm, false, true},
  };
  for (const Case& c : kCases) {
    SetUp();
    Login(ts()).isAdministrator = c.administrator;
    std::string error = Apply(c.text, c.type, "CGI command line");
    if (c.refused) {
      // Position 0 means the message starts with this text; only the start is compared because the
      // option name that follows differs between rows.
      EXPECT_EQ(0u, error.find("Attempt to change a protected option (")) << c.text << error;
    } else {
      EXPECT_EQ("", error) << c.text;
    }
  }
  // Set explicitly so that the exact message below does not depend on which row comes last in the
  // table.
  Login(ts()).isAdministrator = false;
  SetUp();
  EXPECT_EQ(
      "Attempt to change a protected option (log_source_url) from the CGI command line, "
      "in CGI command line",
      Apply("lsu x", kConfigCGI, "CGI command line"));
  EXPECT_EQ("", StringOption("log_source_url"));
}

TEST_F(ConfigReader, KeptBlocksUntilTheirOwnerRegisters) {
  EXPECT_EQ("", Apply("log_filters standard \"if x then reject\" filter_end en after",
                      kConfigIncludedProfile));
  // The block is filed under the shortcut "lf" although the text used the long name. The count is
  // asserted first because indexing a missing key would create an empty entry with no word 1 to
  // read.
  ASSERT_EQ(1u, config().keptConfigBlocks.count("lf"));
  EXPECT_EQ("if x then reject", config().keptConfigBlocks["lf"][1]);
  EXPECT_EQ("after", StringOption("entry_name"));
  // Without its end word a block is an error. The words "standard", "a" and "b" are values 1 to 3,
  // so the missing field_end is reported as value 4.
  EXPECT_EQ(
      "Expected field_end for value 4 of option \"log_field_info\" in test text; found "
      "(end of configuration) instead.",
      Apply("lfi standard a b", kConfigIncludedProfile));
}

class ProfileFiles : public ConfigTextTest {
 protected:
  void SetUp() override {
    ConfigTextTest::SetUp();
    // mkdir creates one level only, so the data directory has to exist before its two
    // subdirectories.
    mkdir(dataDirectory_.c_str(), 0755);
    mkdir((dataDirectory_ + "Configs").c_str(), 0755);
    mkdir((dataDirectory_ + "Bookmarks").c_str(), 0755);
  }
  void ReadFile(const std::string& name, ConfigurationType type = kConfigIncludedProfile) {
    ReadConfigFile_E(ts(), name, type);
  }
};

TEST_F(ProfileFiles, LookupOrderAndMessages) {
  // Each file exists in one place only, so every successful read proves that its place is
  // searched. The name "my%20site" must be decoded to find the file with a blank in its name.
  WriteTestFile(dataDirectory_ + "Configs/my site", "en fromconfigs\n");
  WriteTestFile(dataDirectory_ + "Bookmarks/marked", "en frombookmarks\n");
  WriteTestFile(dir_.Join("elsewhere"), "en frompath\n");
  ReadFile("my%20site");
  EXPECT_EQ("", TakeError());
  EXPECT_EQ("fromconfigs", StringOption("entry_name"));
  ReadFile("marked");
  EXPECT_EQ("frombookmarks", StringOption("entry_name"));
  ReadFile(dir_.Join("elsewhere"));
  EXPECT_EQ("frompath", StringOption("entry_name"));
  // An empty name and "ccstartup" are accepted without an error, although no such file was
  // written.
  ReadFile("");
  ReadFile("ccstartup");
  EXPECT_EQ("", TakeError());

  ReadFile("missing");
  // The message names the file looked for, as an absolute path.
  EXPECT_EQ("Configuration file " + dataDirectory_ + "Configs/missing does not exist",
            TakeError());
  mkdir((dataDirectory_ + "Configs/adir").c_str(), 0755);
  ReadFile("adir");
  // Compares the raw message key in the error stream, before it is turned into readable text.
  EXPECT_EQ("{ERROR_CONFIG_FILE_IS_DIRECTORY}", std::string(ErrorStreamText(ts())));
  TakeError();
}

TEST_F(ProfileFiles, ErrorsNameTheProfileAndTheLine) {
  WriteTestFile(dataDirectory_ + "Configs/broken", "en a\nen b\nen 'c\nd\n");
  ReadFile("broken");
  EXPECT_EQ("Unterminated quote in broken at line 3", TakeError());
  EXPECT_EQ("default", StringOption("entry_name"));  // nothing of it applied

  // The length is given because a plain C string would end at the zero byte: 9 characters, the
  // zero, 8 more and the newline make 19. Reading stops at the zero, so "en after" has no effect.
  WriteTestFile(dataDirectory_ + "Configs/zero", std::string("en before\0en after\n", 19));
  ReadFile("zero");
  EXPECT_EQ("before", StringOption("entry_name"));
}

TEST_F(ProfileFiles, IncludesOnTheCommandLineOnly) {
  WriteTestFile(dataDirectory_ + "Configs/inc", "en included dlgh 150\n");
  // The include is read at the point where it stands: its 150 overrides the earlier 140, and "en
  // later" overrides its "included".
  EXPECT_EQ("", Apply("dlgh 140 rfcf inc en later", kConfigCommandLine));
  EXPECT_EQ("later", StringOption("entry_name"));
  EXPECT_EQ(150, LongOption("date_line_graph_height"));
  EXPECT_EQ("inc", StringOption("read_from_config_file"));

  SetUp();
  // Inside a profile the option is stored like any other, but the file it names is not read.
  EXPECT_EQ("", Apply("rfcf inc", kConfigIncludedProfile));  // no nesting
  EXPECT_EQ("default", StringOption("entry_name"));
  EXPECT_EQ("inc", StringOption("read_from_config_file"));

  EXPECT_EQ("Unexpected end of configuration", Apply("en x rfcf", kConfigCommandLine));
}

TEST_F(ProfileFiles, InfoDirectoryBeforeAnInclude) {
  std::string other = dir_.Join("other/");
  mkdir(other.c_str(), 0755);
  mkdir((other + "Configs").c_str(), 0755);
  WriteTestFile(other + "Configs/there", "en there\n");
  // The file exists only under the new directory, so it is found only if "laid" takes effect
  // before the include that follows in the same text.
  EXPECT_EQ("", Apply("laid " + other + " rfcf there", kConfigCommandLine));
  EXPECT_EQ("there", StringOption("entry_name"));
  EXPECT_EQ(sstring(other), GetVedEduvevuzAzavDirectory());
}

TEST_F(ProfileFiles, RequestIncludesAreCheckedNamesDecodedOnce) {
  WriteTestFile(dataDirectory_ + "Configs/good", "en good\n");
  struct Case {
    const char* text;
    bool refused;
  };
  // The name is judged after decoding: %2E%2E becomes ".." and a%2Fb becomes "a/b", and both are
  // refused like their plain forms.
  const Case kCases[] = {
      {"rfcf good", false},
      {"rfcf \"\\\"good\\\"\"", true},
      {"rfcf ../Configs/good", true},
      {"rfcf %2E%2E", true},
      {"rfcf a%2Fb", true},
      {"rfcf %252Fetc%252Fpasswd", false},  // decoded once: the name "%2Fetc%2Fpasswd"
  };
  for (const Case& c : kCases) {
    std::string error = Apply(c.text, kConfigCGI, "CGI command line");
    if (c.refused) {
      EXPECT_FALSE(error.empty()) << c.text;
      // A refusal must come from the check of the name itself, not from a failed search for the
      // file.
      EXPECT_EQ(std::string::npos, error.find("does not exist")) << c.text;
    } else if (std::string(c.text) != "rfcf good") {
      // Looked up as the plain name "%2Fetc%2Fpasswd" in Configs, and shown
      // as it stands.
      EXPECT_EQ("Configuration file " + dataDirectory_ + "Configs/%2Fetc%2Fpasswd does not exist",
                error);
    } else {
      EXPECT_EQ("", error);
      EXPECT_EQ("good", StringOption("entry_name"));
    }
  }
}

// The check relies on the marks each value carries, set and used. It reports a value that was set
// but never read, and one that has no value at all, and stops at the first it meets.
TEST_F(ConfigReader, SelfCheckFindsTheFirstFault) {
  // Nothing has read the defaults yet: the first saved option is reported.
  CheckConfigErrors_E(ts());
  EXPECT_EQ(0u, TakeError().find("The option log_analysis_info_directory was set in the "
                                 "configuration, but its value was never used."));
  // The copy and the set-up steps read every saved option.
  CopyConfigToGlobals_E(ts());
  ASSERT_EQ("", TakeError());
  for (auto step :
       {PostConfigSetupSecurity_E, PostConfigSetupMultithreading_E, PostConfigSetupInterviews_E,
        PostConfigSetupGraph_E, PostConfigSetupDatabase_E, PostConfigSetupConfigMode_E}) {
    step(ts());
    ASSERT_EQ("", TakeError());
  }
  ReadDatabaseInfoOptions();
  CheckConfigErrors_E(ts());
  EXPECT_EQ("", TakeError());

  // An option added without a default.
  AddConfigCommand(
      ts(), new ConfigCommand(true, false, CommandType(0), kCategoryOutput, nullptr, "new_option",
                              "nop", {new ConfigLong(1, 0, 9), new ConfigLong(1, 0, 9)}));
  // The new option was added at the end of the registry. The cast holds because both of its values
  // were created as ConfigLong just above.
  auto* first = static_cast<ConfigLong*>(config().optionRegistry.back()->Var(0));
  first->SetValue(ts(), 2);
  // Reading the value marks it used, so the first value passes both checks. The second was never
  // set, and the number given to its constructor does not count as a configured value, so the
  // missing value is what gets reported.
  first->GetValue();
  CheckConfigErrors_E(ts());
  EXPECT_EQ(
      "The option new_option has no value in the configuration.  Please give it a value "
      "in the configuration file, or delete the file so that it is rebuilt from the "
      "defaults.",
      TakeError());
}

}  // namespace
