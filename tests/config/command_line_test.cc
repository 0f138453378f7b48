// A run's configuration end to end, in process: the built-in defaults,
// DefaultConfig in a temporary data directory, the command-line words (or a
// web request's words), the set-up steps, the self-check and the profile
// written by -wtcf.
#include <sys/stat.h>

#include <string>

#include "config_text_fixture.h"
#include "runtime/error_report.h"

namespace {

using CommandLine = ConfigTextTest;

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

TEST_F(CommandLine, WordsBecomeOneTextArgumentsStayWhole) {
  const char* argv[] = {"vendrix", "-en", "two words#x", "a+b", "", "x\\*y", "b\\s"};
  globals().argumentCount = 7;
  globals().argumentVector = argv;
  BuildCommandWords_E(ts());
  globals().argumentVector = nullptr;
  ASSERT_EQ("", TakeError());
  std::vector<std::string> words;
  for (const sstring& w : globals().commandWords) words.emplace_back(w.c_str());
  EXPECT_EQ(std::vector<std::string>(
                {"vendrix", "-en", "two%20words%23x", "a", "b", "", "x*y", "b%5cs"}),
            words);
  EXPECT_EQ("vendrix", std::string(globals().programName.c_str()));
}

TEST_F(CommandLine, TooManyWordsIsAnError) {
  std::string many;
  for (int i = 0; i < 1000; i++) many += "x+";
  globals().queryString = many.c_str();
  const char* argv[] = {"vendrix"};
  globals().argumentCount = 1;
  globals().argumentVector = argv;
  BuildCommandWords_E(ts());
  globals().argumentVector = nullptr;
  EXPECT_EQ("Too many words in the request: at most 1000 are allowed.", TakeError());
  EXPECT_EQ(1000u, globals().commandWords.size());
}

TEST_F(CommandLine, WritesTheCommentedProfileAndReadsItBack) {
  const std::string p1 = dir_.Join("p1.cfg"), p2 = dir_.Join("p2.cfg");
  ASSERT_EQ("", RunCommandLine({"-en", "two words", "-wtcf", p1}));
  std::string first = ReadTestFile(p1);
  EXPECT_EQ(0u, first.find("# Vendrix " + VersionNumber(ts()).str() +
                           " auto-generated configuration file\n"));
  EXPECT_NE(std::string::npos, first.find("\nentry_name \"two words\" \n"));
  EXPECT_EQ(std::string::npos, first.find("write_to_config_file"));

  // DefaultConfig was made on this first run, with the global options.
  std::string defaults = ReadTestFile(dataDirectory_ + "DefaultConfig");
  EXPECT_NE(std::string::npos, defaults.find("\nweb_server_port 8987 \n"));
  EXPECT_NE(std::string::npos, defaults.find("Category global_server"));
  EXPECT_EQ(std::string::npos, defaults.find("\nview_info "));

  SetUp();
  ASSERT_EQ("", RunCommandLine({"-rfcf", p1, "-wtcf", p2}));
  EXPECT_EQ(first, ReadTestFile(p2));
}

TEST_F(CommandLine, FailuresWriteNoProfile) {
  mkdir(dataDirectory_.c_str(), 0755);
  mkdir((dataDirectory_ + "Configs").c_str(), 0755);
  WriteTestFile(dataDirectory_ + "Configs/quote", "en a\n\nen \"b\nc\n");
  WriteTestFile(dataDirectory_ + "Configs/iffy", "$if log_file_format == x\nen a\n");
  const std::string out = dir_.Join("out.cfg");
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case kCases[] = {
      {{"-nosuchoption", "-wtcf", out},
       "Unknown configuration command \"-nosuchoption\" in \"command line\"."},
      // The message names the file looked for, as an absolute path.
      {{"-rfcf", "absent", "-wtcf", out},
       "Configuration file " + dataDirectory_ + "Configs/absent does not exist"},
      {{"-rfcf", "quote", "-wtcf", out}, "Unterminated quote in quote at line 3"},
      {{"-rfcf", "iffy", "-wtcf", out}, "Unexpected end of configuration in $if construct"},
      {{"-dlgh", "0", "-wtcf", out},
       "Value 1 of option \"Date graph height\" is 0, which is less than the minimum allowed "
       "value, 1."},
      // A value with no digit is not read as 0 (which is below the minimum).
      {{"-lpt", "abc", "-wtcf", out},
       "Expected Integer value for value 1 of option \"log_parsing_threads\" in command line; "
       "found \"abc\" instead."},
      {{"-pbed", "maybe", "-wtcf", out},
       "Expected Boolean value for value 1 of option \"prompt_before_erasing_database\" in "
       "command line; found \"maybe\" instead."},
      {{"-sm", "open_to_all", "-wtcf", out}, "Invalid security mode specified: open_to_all"},
      {{"-cm", "dance", "-wtcf", out}, "Unknown configuration mode: dance"},
      {{"-ldf", "hh:mm:ss", "-wtcf", out}, "Unknown log date format: hh:mm:ss"},
  };
  for (const Case& c : kCases) {
    SetUp();
    EXPECT_EQ(c.message, RunCommandLine(c.arguments)) << c.arguments[0];
    EXPECT_FALSE(Exists(out)) << c.arguments[0];
  }
}

TEST_F(CommandLine, ObsoleteOptionsAreConvertedOrSkippedSilently) {
  const std::string out = dir_.Join("out.cfg");
  ASSERT_EQ("", RunCommandLine({"-help", "t", "-show_pie_chart", "f", "-stblf", "true",
                                "-summary_button_color", "1", "2", "3", "-wtcf", out}));
  EXPECT_NE(std::string::npos, ReadTestFile(out).find("\nlog_field_separator \"\t\" \n"));
}

TEST_F(CommandLine, DefaultConfigRules) {
  mkdir(dataDirectory_.c_str(), 0755);
  // Only the old name: moved and read. A global file never leaves an action.
  WriteTestFile(dataDirectory_ + "VendrixDefaultConfig",
                "wsp 9100 cm update_database i someinterview ssd /srv/stats\n");
  ASSERT_EQ("", RunCommandLine({}));
  EXPECT_TRUE(Exists(dataDirectory_ + "DefaultConfig"));
  EXPECT_FALSE(Exists(dataDirectory_ + "VendrixDefaultConfig"));
  EXPECT_EQ(9100, LongOption("web_server_port"));
  EXPECT_EQ("", StringOption("configuration_mode"));
  EXPECT_EQ("", StringOption("interview"));
  EXPECT_EQ(1, globals().defaultConfigRead);
  EXPECT_EQ("/srv/stats", std::string(config().defaultStatisticsServerDirectory.c_str()));

  // Both names: the old one is left alone. The command line wins over the
  // global file (it is read again after it).
  WriteTestFile(dataDirectory_ + "VendrixDefaultConfig", "wsp 9200\n");
  SetUp();
  ASSERT_EQ("", RunCommandLine({"-wsp", "9300"}));
  EXPECT_EQ(9300, LongOption("web_server_port"));
  EXPECT_TRUE(Exists(dataDirectory_ + "VendrixDefaultConfig"));
}

TEST_F(CommandLine, NewDefaultConfigGetsItsMode) {
  // Made at start-up, before the words are read, with the default mode.
  ASSERT_EQ("", RunCommandLine({"-dcfp", "600"}));
  struct stat st {};
  ASSERT_EQ(0, stat((dataDirectory_ + "DefaultConfig").c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777);
  EXPECT_EQ(0600, GetPermissionsConfigVar_E(ts(), "default_configuration_file_permissions", 0));
}

class RequestWords : public ConfigTextTest {
 protected:
  void SetUp() override {
    ConfigTextTest::SetUp();
    mkdir(dataDirectory_.c_str(), 0755);
    mkdir((dataDirectory_ + "Configs").c_str(), 0755);
    WriteTestFile(dataDirectory_ + "Configs/site", "en fromsite\n");
    globals().cgiMode = true;
  }
  std::string Request(const std::string& query) {
    const char* argv[] = {"vendrix"};
    globals().argumentCount = 1;
    globals().argumentVector = argv;
    globals().queryString = query.c_str();
    CopyConfigToGlobals_E(ts());
    ReadCommandLineConfig_E(ts());
    globals().argumentVector = nullptr;
    return TakeError();
  }
};

TEST_F(RequestWords, InjectionProbesAreRefusedAndChangeNothing) {
  struct Case {
    const char* query;
    const char* message;  // the start of the message
  };
  const Case kCases[] = {
      {"view+si%22te", "A configuration name cannot contain \"\"\""},
      {"view+si%27te", "A configuration name cannot contain \"'\""},
      {"rfcf+si%22te", "A configuration name cannot contain \"\"\""},
      {"view+.hidden", "A configuration name cannot contain \".\""},
      {"view+..%2FConfigs%2Fsite", "For security reasons"},
      {"view+%2E%2E", "For security reasons"},
      {"view+a%2Fb", "For security reasons"},
      {"rfcf+%2E%2E%2Fx", "For security reasons"},
      {"rfcf+a%2Fb", "For security reasons"},
      {"lsu+command%3Arm%20-rf%20%2F", "Attempt to change a protected option (log_source_url)"},
      {"pfc+%2Fbin%2Fsh", "Attempt to change a protected option (page_frame_command)"},
      {"{config_view_statistics_password}+x", "Unknown configuration command"},
      {"en+x%20rfcf%20site", ""},  // one value, never a second option
      {"en+%7Bcommand_line_password%7D", ""},
  };
  for (const Case& c : kCases) {
    SetUp();
    std::string message = Request(c.query);
    EXPECT_EQ(0u, message.find(c.message)) << c.query << ": " << message;
    EXPECT_EQ("", StringOption("read_from_config_file")) << c.query;
    EXPECT_EQ("", StringOption("log_source_url")) << c.query;
    EXPECT_EQ("", StringOption("page_frame_command")) << c.query;
  }
  SetUp();
  EXPECT_EQ("", Request("en+x%20rfcf%20site"));
  EXPECT_EQ("x rfcf site", StringOption("entry_name"));
  SetUp();
  EXPECT_EQ("", Request("en+%7Bcommand_line_password%7D+sif+%25%32%35"));
  EXPECT_EQ("{command_line_password}", StringOption("entry_name"));  // not expanded
  EXPECT_EQ("%25", StringOption("session_information_filters"));     // decoded once only
}

TEST_F(RequestWords, ViewRequestReadsTheCheckedProfile) {
  EXPECT_EQ("", Request("view+site+item7"));
  EXPECT_EQ("fromsite", StringOption("entry_name"));
  EXPECT_EQ("site", StringOption("read_from_config_file"));
  EXPECT_EQ("view_statistics", StringOption("configuration_mode"));
  EXPECT_EQ("item7", std::string(globals().zoomItem.c_str()));
}

TEST_F(RequestWords, ViewChangeWords) {
  EXPECT_EQ("", Request("maxrows:25+cgionly_changesort_hits+addtoesp:;1-2;+en+x"));
  EXPECT_EQ(25, globals().maxRowsRequest);
  EXPECT_EQ("hits", std::string(globals().changeSortRequest.c_str()));
  EXPECT_EQ(";1-2;", StringOption("expanded_session_paths"));
  EXPECT_EQ("x", StringOption("entry_name"));
  SetUp();
  EXPECT_EQ("Invalid session path in the request", Request("addtoesp:%22%20cm%20x"));
  EXPECT_EQ("", StringOption("expanded_session_paths"));
}

TEST_F(RequestWords, FormVariables) {
  AddCGIToConfig_E(ts(), "en", "a b\"c");
  AddCGIToConfig_E(ts(), "empty", "");
  AddCGIToConfig_E(ts(), "spbc_1_of_3", "1");
  AddCGIToConfig_E(ts(), "spbc_2_of_3", "2");
  EXPECT_EQ("en a%20b%22c empty \"\" ", std::string(globals().cgiFormConfigText.c_str()));
  AddCGIToConfig_E(ts(), "spbc_3_of_3", "3");
  EXPECT_EQ("en a%20b%22c empty \"\" spbc  1 2 3 ",
            std::string(globals().cgiFormConfigText.c_str()));

  AddCGIToConfig_E(ts(), "abc_2_of_3", "9");
  EXPECT_EQ("abc_2_of_39 is out of sequence", TakeError());
  AddCGIToConfig_E(ts(), "abc_1_of_3", "9");
  AddCGIToConfig_E(ts(), "dlgtc_2_of_3", "9");
  EXPECT_EQ("Expected another value for abc; got dlgtc", TakeError());
  AddCGIToConfig_E(ts(), "bad name", "x");
  EXPECT_FALSE(TakeError().empty());

  // The form text reads back as the values posted.
  globals().cgiFormConfigText = "";
  globals().cgiJoinName = "";
  globals().cgiJoinValue = "";
  AddCGIToConfig_E(ts(), "en", "say \"hi\" %41 & #");
  EXPECT_EQ("", Apply(globals().cgiFormConfigText.c_str(), kConfigCGIForm));
  EXPECT_EQ("say \"hi\" %41 & #", StringOption("entry_name"));
}

}  // namespace
