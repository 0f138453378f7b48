// The built-in description writer and the description list: a fresh data
// directory gets every built-in file, existing entries are kept, and the
// loaded list serves detection, the sorted title list and the merge.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "config/config_text_fixture.h"
#include "logformat/log_formats.h"
#include "runtime/globals_struct.h"

namespace {

namespace fs = std::filesystem;

// Writes the built-in descriptions into a temporary data directory, changes files there, and
// checks what detection, the title list and the merge make of them. Ensure() only puts the files
// in place; detection and GetLogFileFormat_E read them, and the loaded list is held in
// logFormatInfos. Detected titles collect in the shared matchingLogFormats, which the tests
// replace with an empty vector before a new series of lines. The detection test never calls
// Ensure(), since detecting a line writes the built-in files itself.
class LogFormatsTest : public ConfigTextTest {
 protected:
  void SetUp() override {
    ConfigTextTest::SetUp();
    fs::create_directories(dataDirectory_);
  }
  // Names are appended directly, so dataDirectory_ has to end in a separator.
  std::string FormatPath(const std::string& key) { return dataDirectory_ + "LogFormats/" + key; }
  std::string WrittenText(const std::string& key) { return ReadTestFile(FormatPath(key)); }
  void Ensure() {
    EnsureLogFormatsExist_E(ts());
    // A failed ASSERT returns from this helper only; the calling test goes on with its next
    // statement.
    ASSERT_EQ(TakeError(), "");
  }
  std::vector<std::string> Detect(const std::string& line) {
    // DetectLogLineFormat adds to the vector, so a new one keeps titles of earlier lines out of
    // the result.
    globals().matchingLogFormats = std::make_unique<std::vector<sstring>>();
    DetectLogLineFormat(ts(), line.c_str());
    EXPECT_EQ(TakeError(), "");
    std::vector<std::string> titles;
    for (const sstring& t : *globals().matchingLogFormats) titles.emplace_back(t.c_str());
    return titles;
  }
};

TEST_F(LogFormatsTest, FreshDataDirectoryGetsEveryBuiltInDescriptionExpanded) {
  Ensure();
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dataDirectory_ + "LogFormats")) {
    (void)entry;
    ++files;
  }
  // An equal count means that no entry is missing and that nothing extra, such as a temporary
  // file, stays behind.
  EXPECT_EQ(files, kBuiltInLogFormatCount);
  for (unsigned long i = 0; i < kBuiltInLogFormatCount; ++i) {
    const std::string key = kBuiltInLogFormats[i].name;
    SCOPED_TRACE(key);
    const std::string text = WrittenText(key);
    // rfind with position 0 can match only at the start, so this is a "begins with" test.
    EXPECT_EQ(text.rfind("#\n# ", 0), 0u);
    EXPECT_NE(text.find("#\n# Vendrix log format description file\n#\n"), std::string::npos);
    // These three are markers of the built-in templates; one left in a written file would mean
    // that it was not expanded.
    EXPECT_EQ(text.find("{QUOTE:"), std::string::npos);
    EXPECT_EQ(text.find("_COMMENT}"), std::string::npos);
    EXPECT_EQ(text.find("_FILTER"), std::string::npos);
    EXPECT_NE(text.find("log_field_info\n  standard\n"), std::string::npos);
  }
  const std::string iis = WrittenText("IISWeb");
  EXPECT_NE(iis.find("Microsoft Internet Information (Server|Services) [4-9]"), std::string::npos);
  const std::string combined = WrittenText("ApacheCombined");
  EXPECT_EQ(combined.find("%22"), std::string::npos);
  EXPECT_NE(combined.find("log_file_format \"Apache/NCSA Combined Log Format\""),
            std::string::npos);
  // The line break and the indents are part of the searched text, so the comment must stand
  // directly above its filter.
  EXPECT_NE(combined.find("  # This filter replaces \"-\" users with \"(not authenticated)\"\n"
                          "  if_a_then_b_else_c\n"),
            std::string::npos);
}

TEST_F(LogFormatsTest, ExistingEntriesAreKeptAndDeletedFilesComeBack) {
  Ensure();
  WriteTestFile(FormatPath("CommonAccess"), "my own text");
  // An empty file still counts as existing: presence decides, not size or content.
  WriteTestFile(FormatPath("ApacheError"), "");
  const std::string original = WrittenText("IISWeb");
  fs::remove(FormatPath("IISWeb"));
  fs::remove(FormatPath("Tomcat"));
  // A directory under a built-in name also counts as an existing entry. It must be left in place
  // without an error, which Ensure() would report.
  fs::create_directory(FormatPath("Tomcat"));
  Ensure();
  EXPECT_EQ(WrittenText("CommonAccess"), "my own text");
  EXPECT_EQ(WrittenText("ApacheError"), "");
  EXPECT_EQ(WrittenText("IISWeb"), original);
  EXPECT_TRUE(fs::is_directory(FormatPath("Tomcat")));
}

TEST_F(LogFormatsTest, FolderThatCannotBeMadeIsAnError) {
  WriteTestFile(dataDirectory_ + "LogFormats", "a file, not a folder");
  // Called directly because Ensure() asserts that there is no error, and here one is expected.
  EnsureLogFormatsExist_E(ts());
  EXPECT_NE(TakeError(), "");
}

TEST_F(LogFormatsTest, DetectionListAndMergeUseTheLoadedDescriptions) {
  // A folder of our own descriptions: the built-in ones are written around
  // them, so only the titles matter here.
  fs::create_directories(dataDirectory_ + "LogFormats/.hidden");
  WriteTestFile(FormatPath(".dotfile"), "log_file_format broken");
  WriteTestFile(FormatPath("ZZOne"),
                "log_file_format \"zz One\"\n"
                "log_format_autodetect_regular_expression \"^one [0-9]+$\"\n"
                "log_date_format \"yyyy-mm-dd\"\n");
  // Sets no expression: inherits the one of the file read before it.
  WriteTestFile(FormatPath("ZZTwo"), "log_file_format \"ZZ two\"\n");
  // ZZOne sets this option to "yyyy-mm-dd", so reading the descriptions could leave another value
  // in the profile.
  const std::string before = StringOption("log_date_format");

  const std::vector<std::string> found = Detect("one 42");
  // Searched for rather than compared with the whole list, because a description without an
  // expression of its own can match the same line.
  EXPECT_NE(std::find(found.begin(), found.end(), "zz One"), found.end());
  EXPECT_EQ(StringOption("log_date_format"), before) << "detection restores the profile";

  // Two lines matched by different formats: both recorded, in order, once.
  globals().matchingLogFormats = std::make_unique<std::vector<sstring>>();
  // The three calls share one vector. The third repeats the first line, so its title would be
  // counted twice if duplicates were not dropped.
  DetectLogLineFormat(
      ts(), "127.0.0.1 - - [10/Oct/2000:13:55:36 -0700] \"GET /a.gif HTTP/1.0\" 200 2326");
  DetectLogLineFormat(ts(), "one 7");
  DetectLogLineFormat(
      ts(), "127.0.0.1 - - [10/Oct/2000:13:55:36 -0700] \"GET /a.gif HTTP/1.0\" 200 2326");
  ASSERT_EQ(TakeError(), "");
  const auto& matching = *globals().matchingLogFormats;
  ASSERT_GE(matching.size(), 2u);
  EXPECT_EQ(matching[0], "Common Access Log Format");
  EXPECT_EQ(std::count(matching.begin(), matching.end(), sstring("Common Access Log Format")), 1);

  // With these arguments the call returns the titles as an HTML list; the calls below that pass
  // only ts merge the chosen description into the profile.
  const sstring list = GetLogFileFormat_E(ts(), nullptr, false, true);
  ASSERT_EQ(TakeError(), "");
  const std::string text = list.c_str();
  EXPECT_EQ(text.rfind("<ul>\n<li>", 0), 0u);
  // The closing text is 9 characters long; on a shorter list the unsigned subtraction in the next
  // check would wrap around.
  ASSERT_GT(text.size(), 9u);
  EXPECT_EQ(text.substr(text.size() - 9), "</ul><p>\n");
  // In plain byte order 'Z' (0x5A) sorts before 'z' (0x7A) and "ZZ two" would come first. Ignoring
  // case, the 'o' of "One" comes before the 't' of "two".
  EXPECT_LT(text.find("<li>zz One\n"), text.find("<li>ZZ two\n")) << "case-insensitive order";
  EXPECT_EQ(text.find(".dotfile"), std::string::npos);

  // The format is chosen by its title, not by its file name ZZOne; the merge then brings in that
  // description's date format.
  ReadConfigString_E(ts(), sstring("log_file_format \"zz One\""), "test", kConfigInternal);
  GetLogFileFormat_E(ts());
  ASSERT_EQ(TakeError(), "");
  EXPECT_EQ(StringOption("log_date_format"), "yyyy-mm-dd");

  // Sorting ignores case but the look-up does not: "ZZ ONE" differs from "zz One" only in case and
  // is still unknown.
  ReadConfigString_E(ts(), sstring("log_file_format \"ZZ ONE\""), "test", kConfigInternal);
  GetLogFileFormat_E(ts());
  EXPECT_NE(TakeError().find("Unknown log file format: \"ZZ ONE\""), std::string::npos);
}

TEST_F(LogFormatsTest, ScanErrorsNameTheFileOrExpression) {
  Ensure();
  // The group in "a(" is never closed, so the expression cannot be compiled and the scan fails at
  // this file.
  WriteTestFile(FormatPath("Bad"),
                "log_file_format Bad\nlog_format_autodetect_regular_expression \"a(\"\n");
  sstring out = GetLogFileFormat_E(ts(), nullptr, false, true);
  const std::string error = TakeError();
  EXPECT_NE(error.find("Invalid regular expression"), std::string::npos) << error;
  EXPECT_FALSE(globals().logFormatInfos) << "a failed scan keeps no list";
}

TEST_F(LogFormatsTest, VisitorInfoIsOffOnlyForIAS) {
  // Only "IAS" and "IAS Log Format", spelled exactly so, turn visitor info off in these cases;
  // another case or a trailing space makes it a different format.
  const struct {
    const char* format;
    bool supported;
  } cases[] = {{"IAS", false},
               {"IAS Log Format", false},
               {"ias", true},
               {"IAS ", true},
               {"Apache/NCSA Combined Log Format", true}};
  for (const auto& c : cases) {
    config().log_file_format = c.format;
    EXPECT_EQ(LogFormatSupportVisitorInfo(ts()), c.supported) << c.format;
  }
}

}  // namespace
