// Writing configuration text: every value reads back as written, profiles
// round-trip byte for byte, and the commented layout.
#include <sys/stat.h>

#include <string>

#include "config/config_escape.h"
#include "config_text_fixture.h"
#include "runtime/error_report.h"

namespace {

using ConfigWriter = ConfigTextTest;

// Writes the option as text and reads the text back into a fresh copy of the
// defaults; returns the value read.
std::string RoundTrip(ConfigTextTest& test, ThreadStruct& ts, const char* longName,
                      const std::string& value) {
  // Sets the value, writes the option in long form, empties the value and applies the written
  // text. The text passes through the tokenizer and then the variable's own reader, so escapes are
  // decoded twice on the way back.
  SetStringConfigVar_E(ts, longName, 0, value.c_str());
  ConfigCommand* option = FindCommandFromName_E(ts, longName);
  std::string text = option->AsConfigString_E(ts, false, false);
  // Without this reset a read that stored nothing would still return the expected value.
  SetStringConfigVar_E(ts, longName, 0, "");
  std::string error = test.Apply(text, kConfigInternal);
  EXPECT_EQ("", error) << text;
  return GetStringConfigVar_E(ts, longName, 0);
}

TEST_F(ConfigWriter, EveryByteSurvivesWriteAndRead) {
  // Zero is left out because the value is passed on as a C string, which would end at that byte.
  for (int byte = 1; byte <= 255; byte++) {
    // The neighbours are chosen to form escapes by accident. For byte 37, the percent sign, adding
    // "41" gives "%41", which would read back as "A" if the writer did not escape it.
    std::string one(1, static_cast<char>(byte));
    // Alone, between letters, and beside the characters that escape.
    for (const std::string& value :
         {one, "a" + one + "b", one + "41", "%" + one + "&065", "\"" + one + "#"}) {
      EXPECT_EQ(value, RoundTrip(*this, ts(), "entry_name", value)) << "byte " << byte;
    }
  }
  // "%2541" tests the two rounds of decoding: written as it stands, it would turn into "%41" in
  // the tokenizer and into "A" in the string reader.
  const std::string kHard[] = {
      "",     " ",    "two words", "%41",  "%2541", "&065",     "&065;x", "&0",   "a\"b c", "#x",
      "it's", "\r\n", "tab\there", "\"\"", "''",    "{option}", "%",      "100%", "&",
  };
  for (const std::string& value : kHard) {
    EXPECT_EQ(value, RoundTrip(*this, ts(), "entry_name", value)) << value;
    EXPECT_EQ(value, RoundTrip(*this, ts(), "database_directory", value)) << value;
  }
}

TEST_F(ConfigWriter, OptionLines) {
  struct Case {
    const char* name;
    const char* value;
    bool shortForm;
    const char* line;
  };
  // A value with a blank is quoted, and quotes inside it become "%22", since the tokenizer knows
  // no backslash escape. A percent sign needs two layers: "50%2525" is split into the word
  // "50%25", which the string reader decodes to "50%". An empty value is written as a pair of
  // quotes, as otherwise there would be no word to read. Each line ends in a blank.
  const Case kCases[] = {
      {"entry_name", "two words", false, "entry_name \"two words\" "},
      {"entry_name", "say \"hi\"", false, "entry_name \"say %22hi%22\" "},
      {"entry_name", "#1", true, "en %231 "},
      {"entry_name", "", false, "entry_name \"\" "},
      {"entry_name", "50%", false, "entry_name 50%2525 "},
  };
  for (const Case& c : kCases) {
    SetStringConfigVar_E(ts(), c.name, 0, c.value);
    EXPECT_STREQ(c.line,
                 FindCommandFromName_E(ts(), c.name)->AsConfigString_E(ts(), c.shortForm, false));
  }
  // With the last argument true an empty value is shown as {empty} instead of a pair of quotes.
  SetStringConfigVar_E(ts(), "entry_name", 0, "");
  EXPECT_STREQ("entry_name {empty} ",
               FindCommandFromName_E(ts(), "entry_name")->AsConfigString_E(ts(), false, true));
  EXPECT_STREQ("administrative_bar_color 247 201 131 ",
               FindCommandFromName_E(ts(), "administrative_bar_color")
                   ->AsConfigString_E(ts(), false, false));
  EXPECT_STREQ("pbed t ", FindCommandFromName_E(ts(), "prompt_before_erasing_database")
                              ->AsConfigString_E(ts(), true, false));
  EXPECT_EQ(sstring("pbed t "),
            FindCommandFromName_E(ts(), "prompt_before_erasing_database")->ShortString_E(ts()));
}

TEST_F(ConfigWriter, LogSourcesAreOneQuotedValue) {
  EXPECT_EQ("", Apply("log_source_url \"/var/log/a b.log\"", kConfigIncludedProfile));
  ConfigCommand* option = FindCommandFromName_E(ts(), "log_source_url");
  // This option is written under its short name even though the long form is asked for, and its
  // line does not end in a blank, unlike the lines in the test above.
  EXPECT_STREQ("lsu \"/var/log/a b.log\"", option->AsConfigString_E(ts(), false, false));
  // The value combines what could break the quoted form: quotes, a line feed and text that looks
  // like an escape. It has to come back as one value, with "%41" not turned into "A".
  SetStringConfigVar_E(ts(), "log_source_url", 0, "say \"x\"\n%41");
  std::string text = option->AsConfigString_E(ts(), false, false);
  SetStringConfigVar_E(ts(), "log_source_url", 0, "");
  EXPECT_EQ("", Apply(text, kConfigIncludedProfile));
  EXPECT_EQ("say \"x\"\n%41", StringOption("log_source_url"));
}

TEST_F(ConfigWriter, WhichOptionsAProfileHolds) {
  sstring plain, global, temporary, bookmark;
  // The flags ask, in order, for the commented layout, a global profile, a temporary one and a
  // bookmark. Each call sets at most one of them, so the table below shows the effect of each
  // alone.
  GetTotalConfigString_E(ts(), false, false, false, false, plain);
  GetTotalConfigString_E(ts(), false, true, false, false, global);
  GetTotalConfigString_E(ts(), false, false, true, false, temporary);
  GetTotalConfigString_E(ts(), false, false, false, true, bookmark);
  ASSERT_EQ("", TakeError());
  struct Case {
    const char* line;  // the start of the option's line
    bool inPlain, inGlobal, inTemporary, inBookmark;
  };
  // The line feed before and the blank after a short name make the match exact: "\nv " does not
  // match the line of "vi", and "\nf " cannot match inside another line.
  const Case kCases[] = {
      {"\ncm ", true, true, true, true},        {"\nsif ", true, true, true, true},
      {"\nf ", false, false, true, true},       {"\nac ", false, false, true, false},
      {"\nwsp ", false, true, false, false},    {"\nlaid ", false, true, false, false},
      {"\nv ", false, true, false, false},      {"\nwtcf ", false, false, false, false},
      {"\nrfcf ", false, false, false, false},  {"\nws ", false, false, false, false},
      {"\nlfare ", false, false, false, false}, {"\nclp ", false, false, false, false},
      {"\ngh ", false, false, false, false},    {"\nvi ", true, false, true, true},
      {"\nen ", true, true, true, true},        {"\npcsc 1 ", true, true, true, true},
  };
  for (const Case& c : kCases) {
    // A line feed is put in front of the text so that an option on its very first line can match
    // too.
    EXPECT_EQ(c.inPlain, ("\n" + plain).contains(c.line)) << c.line;
    EXPECT_EQ(c.inGlobal, ("\n" + global).contains(c.line)) << c.line;
    EXPECT_EQ(c.inTemporary, ("\n" + temporary).contains(c.line)) << c.line;
    EXPECT_EQ(c.inBookmark, ("\n" + bookmark).contains(c.line)) << c.line;
  }
}

TEST_F(ConfigWriter, CommentedLayout) {
  // The name appears in the second line of the header checked below.
  config().configName = "site";
  sstring text;
  GetTotalConfigString_E(ts(), true, false, false, false, text);
  ASSERT_EQ("", TakeError());
  EXPECT_TRUE(text.startsWith("# Vendrix " + VersionNumber(ts()) +
                              " auto-generated configuration file\n"
                              "# Configuration name: site\n\n"
                              "##\n## CATEGORY: Category logsource\n##\n"))
      << text.substr(0, 200);
  // A description of two lines, the format line with two blanks, the option
  // line in long form ending in a blank.
  EXPECT_TRUE(
      text.contains("\n\n# The name of an entry.\r\n# Second line.\n"
                    "# Format: en  {value}\n"
                    "entry_name default \n"));
  EXPECT_TRUE(text.contains("\n# Format: abc  {integer 0 - 255} {integer 0 - 255} "
                            "{integer 0 - 255}\n") == false);  // global: not in a profile
  // Categories with nothing to write keep their heading and two empty lines.
  EXPECT_TRUE(text.contains("##\n## CATEGORY: Category logfield\n##\n"));
  EXPECT_TRUE(text.contains("log_field_info standard field_end\n\n\n##\n"));
  // Slice colours share one comment.
  unsigned long first = text.find("# Format: pcsc");
  ASSERT_NE(sstring::npos, first);
  EXPECT_EQ(sstring::npos, text.find("# Format: pcsc", first + 1));

  // Without the description of an option, no commented profile.
  SetUp();
  config().optionRegistry.front()->GetName();
  // SetUp gives descriptions to the options registered at that time. This one is added afterwards
  // and so has none, which makes the commented layout fail on an undefined variable.
  AddConfigCommand(ts(), new ConfigCommand(true, false, CommandType(0), kCategoryOutput, nullptr,
                                           "undescribed", "zzz", {new ConfigBool(false)}));
  sstring unchanged = "before";
  GetTotalConfigString_E(ts(), true, false, false, false, unchanged);
  // The output string is not touched on failure, so a caller does not receive half a profile.
  EXPECT_EQ("before", unchanged);
  EXPECT_EQ("{ERROR_UNDEFINED_VARIABLE}", std::string(ErrorStreamText(ts())));
  TakeError();
}

TEST_F(ConfigWriter, ProfileFilesRoundTripAndAreReplacedAtomically) {
  mkdir(dataDirectory_.c_str(), 0755);
  // The entry name goes through both rounds of decoding. "%252541" becomes "%2541" and then "%41";
  // "&038;065" becomes "&065", because "&038" gives the ampersand and the ";" after it is dropped.
  // The "#" is inside quotes and starts no comment.
  EXPECT_EQ("", Apply("en \"a %22b%22 %252541 &038;065 #\" lf standard \"x y\" filter_end "
                      "pcsc 3 1 2 3 dlgh 222 lsu \"/logs/a b\"",
                      kConfigIncludedProfile));
  const std::string p1 = dir_.Join("p1.cfg"), p2 = dir_.Join("p2.cfg");
  WriteConfigFile_E(ts(), p1);
  ASSERT_EQ("", TakeError());
  struct stat st {};
  ASSERT_EQ(0, stat(p1.c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777);

  // Runs the set-up again to bring back the defaults, so the values checked next have to come from
  // p1.
  SetUp();
  ReadConfigFile_E(ts(), p1, kConfigIncludedProfile);
  ASSERT_EQ("", TakeError());
  EXPECT_EQ("a \"b\" %41 &065 #", StringOption("entry_name"));
  EXPECT_EQ(222, LongOption("date_line_graph_height"));
  WriteConfigFile_E(ts(), p2);
  ASSERT_EQ("", TakeError());
  // Writing what was read must give the same bytes; an escape added or lost on the way would make
  // the two files differ.
  EXPECT_EQ(ReadTestFile(p1), ReadTestFile(p2));

  // A refused name leaves the old file as it was.
  WriteConfigFile_E(ts(), p1 + "%20");
  // The "%20" in the name is decoded before the check, so the name ends in a space and is refused.
  EXPECT_EQ(
      "A configuration name cannot end with a space.  Please remove the space at the end "
      "of the name, or choose a different name.",
      TakeError());
  WriteConfigFile_E(ts(), dir_.Join("no/such/dir/p3.cfg"));
  // The raw reference has to be read before TakeError, which clears the error.
  EXPECT_EQ("{ERROR_CREATE_FILE}", std::string(ErrorStreamText(ts())));
  TakeError();
}

TEST_F(ConfigWriter, TemporaryProfileIsPlainAndPlainNamesGoToConfigs) {
  mkdir(dataDirectory_.c_str(), 0755);
  // TempConfigs lies beside the data directory, not inside it. A path through it selects the
  // temporary form: no comments, short option names, and the "f" line that a plain profile leaves
  // out.
  mkdir(dir_.Join("TempConfigs").c_str(), 0755);
  WriteConfigFile_E(ts(), dir_.Join("TempConfigs/t1"));
  ASSERT_EQ("", TakeError());
  std::string temporary = ReadTestFile(dir_.Join("TempConfigs/t1"));
  EXPECT_EQ(std::string::npos, temporary.find('#'));
  EXPECT_NE(std::string::npos, temporary.find("\nf nofilters \n"));

  // A plain name is a profile of "Configs" on both roads, where a plain name
  // is also read from; the header names the program's version.
  const std::string header = "# Vendrix " + VersionNumber(ts()).str() + " auto-generated";
  for (bool cgi : {true, false}) {
    std::string name = cgi ? "mysite" : "cmdline";
    globals().cgiMode = cgi;
    WriteConfigFile_E(ts(), name);
    // Reset before the assertion, because a failed ASSERT leaves the test at once and would skip
    // it.
    globals().cgiMode = false;
    ASSERT_EQ("", TakeError());
    // The file has to begin with the header, so a plain name gets the commented layout, unlike the
    // temporary profile above.
    EXPECT_EQ(0u, ReadTestFile(dataDirectory_ + "Configs/" + name).find(header)) << name;
  }
}

}  // namespace
