// Option form rows: the controls each row writes, the four-column section
// state machine, the log-format menu and the list of files a log source
// matches.
#include "wizard/option_rows.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/init.h"
#include "report/page_descriptor.h"
#include "runtime/config_struct.h"
#include "runtime/globals_struct.h"
#include "runtime/page_buffer.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "support/test_context.h"
#include "wizard/interview_pages.h"
#include "config/option_registry.h"
#include "logsource/log_source_info.h"

namespace {

namespace fs = std::filesystem;

class OptionRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestDataDirectory(ts(), dir_.Join("data/"));
    Init_E(ts());
    ASSERT_EQ("", context_.TakeError());
    fs::create_directories(dir_.Join("picts"));
    context_.globals().pictsDirectory = dir_.Join("picts/");
    context_.globals().pictsURL = "/picts/";
    SetStringConfigVar_E(ts(), "interview", 0, "editoptions");
    ts().config->interview = "editoptions";
  }
  void TearDown() override {
    SetVedEduvevuzAzavDirectory("");
    SetDefaultConfigFilename("");
  }
  ThreadStruct& ts() { return context_.ts(); }

  template <typename Write>
  std::string Page(Write write) {
    PageBuffer out(ts(), 100);
    context_.globals().capturePageBuffer = &out;
    write();
    context_.globals().capturePageBuffer = nullptr;
    EXPECT_EQ("", context_.TakeError());
    return out.GetString();
  }

  TestContext context_;
  ScopedTempDir dir_;
};

TEST_F(OptionRowsTest, ControlsOfEachRow) {
  PageDescriptor page(ts());
  struct Case {
    const char* what;
    std::function<void()> write;
    std::string control;  // a part of the row; empty: the row writes nothing
  };
  const Case kCases[] = {
      {"check box, hidden field first",
       [&] { AddCheckboxAnnotation_E(ts(), page, true, "ch", true); },
       "<input name=\"ch\" type=\"hidden\" value=\"f\">\n<input name=\"ch\" type=\"checkbox\" "
       "checked  value=\"t\"> "},
      {"clear check box", [&] { AddCheckboxAnnotation_E(ts(), page, true, "ch", false); },
       "type=\"checkbox\"  value=\"t\"> "},
      {"a quote, written or %-encoded, becomes an entity",
       [&] { AddStringAnnotation_E(ts(), page, "cn", "a\"b%22<c>", 2147483647, false); },
       "<input name=cn size=60 type=text value=\"a&quot;b&quot;&lt;c&gt;\">\n"},
      {"a short field keeps its maximum length",
       [&] { AddStringAnnotation_E(ts(), page, "cn", "x", 59, false); },
       "<input name=cn size=59 maxlength=59 type=text value=\"x\">"},
      {"the stored viewer password is never shown",
       [&] { AddStringAnnotation_E(ts(), page, "cvsp", "secret", 2147483647, false); },
       "<input name=cvsp size=60 type=password value=\"\">"},
      {"a pathname with its browse button",
       [&] { AddStringAnnotation_E(ts(), page, "dd", "/var/d%22b", 2147483647, true); },
       "value=\"/var/d&quot;b\"></td><td><input type=submit value=\"Browse...\" name=browsefor_dd>"},
      {"number", [&] { AddLongAnnotation_E(ts(), page, "lpt", 42); },
       "<td colspan=3><input name=lpt type=text value=42></td></tr>\n"},
      {"one byte", [&] { AddBytesAnnotation_E(ts(), page, "lpt", 1); }, "value=\"1 byte\""},
      {"permissions in octal", [&] { AddPermissionsAnnotation_E(ts(), page, "cfp", 8); },
       "name=\"cfp\" type=\"text\" value=\"010\" />"},
      {"numbered colour", [&] { AddTripleAnnotation_E(ts(), page, "pcsc", 3, 1, 2, 255); },
       "<input name=\"pcsc-3_1_of_3\" type=\"text\" size=\"3\" value=\"1\"></td><td "
       "align=\"left\"><input name=\"pcsc-3_2_of_3\" type=\"text\" size=\"3\" value=\"2\">"},
  };
  for (const Case& c : kCases) {
    context_.globals().annotationSection = 0;
    std::string html = Page(c.write);
    EXPECT_NE(std::string::npos, html.find(c.control)) << c.what << "\n" << html;
  }
  // Outside an interview only the check box shows.
  SetStringConfigVar_E(ts(), "interview", 0, "");
  ts().config->interview = "";
  for (const Case& c : kCases) {
    context_.globals().annotationSection = 0;
    std::string html = Page(c.write);
    EXPECT_EQ(std::string(c.what).find("check box") != std::string::npos, !html.empty())
        << c.what << "\n"
        << html;
  }
}

TEST_F(OptionRowsTest, SectionsOpenAndCloseTables) {
  context_.globals().annotationSection = 7;
  std::string html = Page([&] {
    SwitchAnnotationSection_E(ts(), 0);  // opens a plain table
    SwitchAnnotationSection_E(ts(), 5);  // colour heading in the same table
    SwitchAnnotationSection_E(ts(), 5);  // nothing
    SwitchAnnotationSection_E(ts(), 0);  // plain rows stay in the colour table
    SwitchAnnotationSection_E(ts(), 6);  // vector heading, same table
    SwitchAnnotationSection_E(ts(), 7);  // closes it once
    SwitchAnnotationSection_E(ts(), 4);  // nothing open, nothing written
  });
  EXPECT_EQ(
      "<table border=0>\n"
      "<tr><td></td><td align=left><b>Red</b></td><td align=left><b>Green</b></td>"
      "<td align=left><b>Blue</b></td><td></td></tr>\n"
      "<tr><td></td><td align=left><b>X</b></td><td align=left><b>Y</b></td>"
      "<td align=left><b>Z</b></td><td></td></tr>\n"
      "</table>\n",
      html);
  EXPECT_EQ(4, context_.globals().annotationSection);
}

TEST_F(OptionRowsTest, FormatMenuShowsDetectedFormatsInOrder) {
  PageDescriptor page(ts());
  context_.globals().matchingLogFormats = std::make_unique<std::vector<sstring>>(
      std::vector<sstring>{"Zeta <b>", "Alpha"});
  std::string html = Page([&] { AddLogFileFormatAnnotation_E(ts(), page); });
  EXPECT_NE(
      std::string::npos,
      html.find(": <select name=lff>\n<option>Zeta &lt;b&gt;\n<option>Alpha\n</select><p>\n"))
      << html;
  context_.globals().matchingLogFormats.reset();
  html = Page([&] { AddLogFileFormatAnnotation_E(ts(), page); });
  EXPECT_NE(std::string::npos, html.find("<option>Apache/NCSA Combined Log Format\n"))
      << html.substr(0, 2000);
}

TEST_F(OptionRowsTest, MatchingFilesOfTheLogSource) {
  fs::create_directories(dir_.Join("logs"));
  WriteTestFile(dir_.Join("logs/access_log"), "x\n");
  WriteTestFile(dir_.Join("logs/error_log"), "x\n");
  ReadLogSourcesFromText_E(ts(), dir_.Join("logs") + "/access*", kConfigIncludedProfile);
  ASSERT_EQ("", context_.TakeError());
  EXPECT_EQ("", Page([&] { AddLogSourceExtras_E(ts()); }));
  context_.globals().cgiVariables["showmatches"] = "Show Matching Files";
  std::string html = Page([&] { AddLogSourceExtras_E(ts()); });
  EXPECT_NE(std::string::npos, html.find("<ul>" + dir_.Join("logs/access_log") + "<br></ul>"))
      << html;
  EXPECT_EQ(std::string::npos, html.find("error_log"));
  ReadLogSourcesFromText_E(ts(), dir_.Join("logs") + "/none*", kConfigIncludedProfile);
  html = Page([&] { AddLogSourceExtras_E(ts()); });
  EXPECT_NE(std::string::npos, html.find("No files match")) << html;
}

}  // namespace

namespace {

// The format page of the wizard after a detection: the matching formats
// only, or, with none, every format and the two custom-format rows.
TEST_F(OptionRowsTest, FormatPageAfterDetection) {
  PageDescriptor page(ts());
  context_.globals().matchingLogFormats = std::make_unique<std::vector<sstring>>(
      std::vector<sstring>{"Second", "First"});
  std::string html = Page([&] { InterviewPage_lff(ts(), page); });
  EXPECT_NE(std::string::npos,
            html.find("<select name=lff>\n<option>Second\n<option>First\n</select>"))
      << html;
  EXPECT_EQ(std::string::npos, html.find("name=lfds"));
  EXPECT_EQ(nullptr, context_.globals().matchingLogFormats);

  context_.globals().matchingLogFormats = std::make_unique<std::vector<sstring>>();
  html = Page([&] { InterviewPage_lff(ts(), page); });
  EXPECT_NE(std::string::npos, html.find("<option>Apache/NCSA Combined Log Format\n")) << html;
  EXPECT_NE(std::string::npos, html.find("<input name=lfds size=60 type=text")) << html;
  EXPECT_NE(std::string::npos, html.find("<input name=alfds size=60 type=text")) << html;

  // Without a detection the page is an internal error.
  PageBuffer out(ts(), 100);
  context_.globals().capturePageBuffer = &out;
  InterviewPage_lff(ts(), page);
  context_.globals().capturePageBuffer = nullptr;
  EXPECT_NE(std::string::npos, context_.TakeError().find("Internal error"));
}

}  // namespace
