// The static HTML report and the table export, run as a user runs them: the
// vendrix binary copied into a fresh directory, the example combined-log
// profile with a calendar and an overview view, and a log of seven page views
// on 1, 3 and 5 March 2024.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/browser.h"
#include "support/program_run.h"
#include "support/report_run.h"
#include "support/test_context.h"

namespace {

namespace fs = std::filesystem;

const char* const kViews =
    "view_info\n"
    "  standard\n"
    "  \"Calendar\"\n"
    "    \"inherit\"\n"
    "    collapsed\n"
    "    \"Calendar\" \"calendar\" \"inherit\" true true chronologically (defaults) 10 20 1 "
    "collapsed \n"
    "    subview_end\n"
    "  \"Overview\"\n"
    "    \"inherit\"\n"
    "    collapsed\n"
    "    \"Overview\" \"overview\" \"inherit\" true true page_views (defaults) 10 20 0 collapsed \n"
    "    subview_end\n"
    "  view_end\n";

// Seven page views on 1, 3 and 5 March 2024.
std::string SevenPageViews() {
  const char* const kHits[][3] = {{"10.0.0.1", "01/Mar/2024:10:00:00", "/a.html"},
                                  {"10.0.0.2", "01/Mar/2024:11:00:00", "/b.html"},
                                  {"10.0.0.3", "01/Mar/2024:12:00:00", "/c.html"},
                                  {"10.0.0.1", "03/Mar/2024:10:00:00", "/a.html"},
                                  {"10.0.0.2", "03/Mar/2024:11:00:00", "/b.html"},
                                  {"10.0.0.1", "05/Mar/2024:10:00:00", "/a.html"},
                                  {"10.0.0.3", "05/Mar/2024:11:00:00", "/c.html"}};
  std::string log;
  for (const auto& hit : kHits) log += CombinedLogLine(hit[0], hit[1], hit[2]);
  return log;
}

// A profile with the given views (and more profile text), its database built
// from the seven page views.
class Report : public ReportRun {
 public:
  explicit Report(const std::string& views = kViews, const std::string& more = "")
      : ReportRun(VENDRIX_BINARY, views, more, SevenPageViews()) {}
};

std::map<std::string, std::string> Pages(const std::string& directory) {
  return ReportPages(directory);
}

std::vector<std::string> References(const std::string& html) { return PageReferences(html); }

// The page whose filter summary reads the text (first match).
std::string PageWithFilter(const std::map<std::string, std::string>& pages,
                           const std::string& filter) {
  for (const auto& [name, html] : pages) {
    if (html.find(filter) != std::string::npos) return html;
  }
  return "";
}

TEST(StaticReport, WritesEveryLinkedPageOnceWithTheCalendarAndOverviewTotals) {
  Report report;
  RunResult run = report.Generate("out", {"-v", "egbs"});
  ASSERT_EQ(0, run.status) << run.output;
  std::string out = report.Join("out");

  // index.html forwards to the unfiltered calendar: view 0.
  std::string first = StaticName(UnfilteredPageText(), 0);
  std::string index = ReadTestFile(out + "/index.html");
  EXPECT_NE(std::string::npos, index.find("URL=" + first + "\"")) << index;

  std::map<std::string, std::string> pages = Pages(out);
  const std::regex kPageName("^[0-9a-f]{20}\\.html$");
  for (const auto& [name, html] : pages) {
    if (name == "index.html") continue;
    EXPECT_TRUE(std::regex_match(name, kPageName)) << name;
    for (const std::string& target : References(html)) {
      if (target.find("://") != std::string::npos) continue;
      EXPECT_TRUE(fs::exists(out + "/" + target)) << name << " refers to " << target;
    }
  }
  // Calendar, all-time overview, the year, the month, three days and the
  // week of the 3rd and 5th; each written once.
  EXPECT_EQ(9u, pages.size());
  size_t generated = 0;
  for (size_t at = 0; (at = run.output.find("Generating page", at)) != std::string::npos; at++) {
    generated++;
  }
  EXPECT_EQ(8u, generated) << run.output;

  const std::string& calendar = pages[first];
  size_t month = calendar.find("March 2024</a>");
  ASSERT_NE(std::string::npos, month) << calendar;
  std::string grid = calendar.substr(month);
  size_t dayOne = grid.find("&nbsp;<a href=");
  std::string lead = grid.substr(0, dayOne);
  size_t blanks = 0;
  for (size_t at = 0; (at = lead.find("<td></td>", at)) != std::string::npos; at++) blanks++;
  EXPECT_EQ(5u, blanks) << "1 March 2024 is a Friday";
  for (const char* linked : {">1</a>", ">3</a>", ">5</a>"}) {
    EXPECT_NE(std::string::npos, grid.find(linked)) << linked;
  }
  for (const char* plain : {"&nbsp;2&nbsp;", "&nbsp;4&nbsp;"}) {
    EXPECT_NE(std::string::npos, grid.find(plain)) << plain;
  }
  EXPECT_NE(std::string::npos, calendar.find("Show all statistics</a>"));

  std::string all = pages[StaticName(UnfilteredPageText(), 1)];
  EXPECT_EQ("7", OverviewValue(all, "Total page views"));
  EXPECT_EQ("5", OverviewValue(all, "Total days covered"));
  EXPECT_EQ("1", OverviewValue(all, "Average page views per day"));
  EXPECT_EQ("3",
            OverviewValue(PageWithFilter(pages, "during 01/Mar/2024&nbsp;"), "Total page views"));
  EXPECT_EQ("2",
            OverviewValue(PageWithFilter(pages, "during 03/Mar/2024&nbsp;"), "Total page views"));
  EXPECT_EQ("2",
            OverviewValue(PageWithFilter(pages, "during 05/Mar/2024&nbsp;"), "Total page views"));
  std::string week = PageWithFilter(pages, "during 03/Mar/2024,\n 05/Mar/2024");
  EXPECT_EQ("4", OverviewValue(week, "Total page views"));

  // A week that starts on Monday puts 1 March in the fifth column.
  RunResult monday = report.Generate("monday", {"-fdow", "2"});
  ASSERT_EQ(0, monday.status) << monday.output;
  std::string mondayGrid = ReadTestFile(report.Join("monday") + "/" + first);
  mondayGrid = mondayGrid.substr(mondayGrid.find("March 2024</a>"));
  lead = mondayGrid.substr(0, mondayGrid.find("&nbsp;<a href="));
  blanks = 0;
  for (size_t at = 0; (at = lead.find("<td></td>", at)) != std::string::npos; at++) blanks++;
  EXPECT_EQ(4u, blanks);
}

TEST(StaticReport, ChromiumLoadsEveryPageAndFindsTheForm) {
  if (!BrowserAvailable()) GTEST_SKIP() << "chromium, chromium-driver or python3-selenium missing";
  Report report;
  RunResult run = report.Generate("out");
  ASSERT_EQ(0, run.status) << run.output;
  std::string out = report.Join("out");
  std::vector<std::string> urls = {FileUrl(out + "/index.html")};
  std::map<std::string, std::string> pages = Pages(out);
  for (const auto& [name, html] : pages) {
    if (name != "index.html") urls.push_back(FileUrl(out + "/" + name));
  }
  BrowserRun browser = LoadPagesInBrowser(urls, report.path());
  ASSERT_TRUE(browser.ok) << browser.output;
  // index.html forwards to the first page.
  EXPECT_TRUE(browser.pages[0].url.ends_with(StaticName(UnfilteredPageText(), 0)))
      << browser.pages[0].url;
  for (size_t i = 1; i < browser.pages.size(); i++) {
    const BrowserPage& page = browser.pages[i];
    EXPECT_EQ("", page.error) << page.requested;
    EXPECT_EQ(std::vector<std::string>{"pageForm"}, page.forms) << page.requested;
    for (const std::string& link : page.links) {
      if (!link.starts_with("file://")) continue;
      std::string path = link.substr(7);
      EXPECT_TRUE(fs::exists(path)) << page.requested << " links " << link;
    }
    for (const BrowserImage& image : page.images) {
      EXPECT_GT(image.naturalWidth, 0) << page.requested << " image " << image.src;
    }
  }
}

TEST(StaticReport, RemovesTheFilesOfAnEarlierReportOnly) {
  Report report;
  std::string out = report.Join("out");
  fs::create_directories(out + "/picts");
  const std::vector<std::string> removed = {"0123456789abcdef0123.html",
                                            "0123456789abcdef0123-lg1.gif"};
  const std::vector<std::string> kept = {"ABCDEF0123456789abcd.html", "0123456789abcdef012.html",
                                         "0123456789abcdef0123.txt", "notes.html"};
  for (const std::string& name : removed) WriteTestFile(out + "/" + name, "old");
  for (const std::string& name : kept) WriteTestFile(out + "/" + name, "mine");
  RunResult run = report.Generate("out");
  ASSERT_EQ(0, run.status) << run.output;
  for (const std::string& name : removed) EXPECT_FALSE(fs::exists(out + "/" + name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(out + "/" + name)) << name;
  EXPECT_TRUE(fs::exists(out + "/index.html"));
}

TEST(StaticReport, AnOutputDirectoryThatCannotBeMadeFailsNamingIt) {
  Report report;
  WriteTestFile(report.Join("plain"), "a file");
  for (const std::string& directory : {report.Join("missing/out"), report.Join("plain")}) {
    RunResult run = report.Run({"-cm", "generate_html_files", "-ghtd", directory + "/"});
    EXPECT_NE(0, run.status) << directory;
    EXPECT_NE(std::string::npos, run.output.find("Unable to create directory " + directory))
        << run.output;
    EXPECT_FALSE(fs::exists(directory + "/index.html"));
  }
}

// A page that cannot be written (here a directory holds its name) ends the
// action with an error naming it and without index.html; once the obstacle
// is gone the next run writes the whole report.
TEST(StaticReport, APageThatCannotBeWrittenEndsTheRunWithoutIndex) {
  Report report;
  std::string out = report.Join("out");
  std::string blocked = out + "/" + StaticName(UnfilteredPageText(), 1);
  fs::create_directories(blocked);
  WriteTestFile(blocked + "/keep", "not empty");
  RunResult run = report.Generate("out");
  EXPECT_NE(0, run.status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find(blocked)) << run.output;
  EXPECT_FALSE(fs::exists(out + "/index.html"));

  fs::remove_all(blocked);
  run = report.Generate("out");
  ASSERT_EQ(0, run.status) << run.output;
  EXPECT_TRUE(fs::exists(out + "/index.html"));
  EXPECT_TRUE(fs::is_regular_file(blocked));
  EXPECT_EQ(9u, Pages(out).size());
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".tmp"))
        << "temporary file left: " << entry.path();
  }
}

TEST(StaticReport, NoViewShownOfflineWritesNothing) {
  const char* hidden =
      "view_info\n standard\n Overview inherit collapsed\n"
      "  Overview overview inherit true false page_views (defaults) 10 20 0 collapsed\n"
      "  subview_end\n view_end\n";
  Report report(hidden);
  RunResult run = report.Generate("out");
  EXPECT_NE(0, run.status);
  EXPECT_NE(std::string::npos, run.output.find("No view of this profile is shown in static pages"))
      << run.output;
  EXPECT_FALSE(fs::exists(report.Join("out/index.html")));
}

// A command-line word keeps a double quote written as backslash and quote; a
// bare one quotes, as in profile text.
std::string CommandLineWord(const std::string& text) {
  std::string word;
  for (char c : text) {
    if (c == '"') word += '\\';
    word += c;
  }
  return word;
}

TEST(StaticReport, PageFrameCommandFramesEveryPage) {
  Report report;
  // The frame's head, the statistics, its end.
  RunResult run = report.Generate(
      "out", {"-pfc", CommandLineWord("printf \"X<head>Y[[[STATISTICS]]]Z\"")});
  ASSERT_EQ(0, run.status) << run.output;
  for (const auto& [name, html] : Pages(report.Join("out"))) {
    if (name == "index.html") continue;
    EXPECT_TRUE(html.starts_with("X<script type=\"text/javascript\">")) << name;
    EXPECT_NE(std::string::npos, html.find("<head>Y")) << name;
    EXPECT_TRUE(html.ends_with("Z")) << name;
    EXPECT_EQ(std::string::npos, html.find("</body>")) << name;
    EXPECT_EQ(std::string::npos, html.find("<!DOCTYPE")) << name;
  }

  // Large output is read whole.
  std::string big(100 * 1024, 'b');
  WriteTestFile(report.Join("frame.html"), "<head>" + big + "[[[STATISTICS]]]" + big + "END");
  run = report.Generate("big", {"-pfc", "cat " + report.Join("frame.html")});
  ASSERT_EQ(0, run.status) << run.output;
  for (const auto& [name, html] : Pages(report.Join("big"))) {
    if (name == "index.html") continue;
    EXPECT_TRUE(html.ends_with(big + "END")) << name;
  }

  struct Failure {
    std::string command;
    std::string message;
  };
  const Failure kFailures[] = {
      {"printf \"<head>no token\"", "does not contain the marker"},
      {"printf \"[[[STATISTICS]]] <head>\"", "Internal error"},
      {"printf \"no head [[[STATISTICS]]]\"", "contains no <head> tag"},
      {"printf \"<head>[[[STATISTICS]]]\"; exit 1",
       "The page frame command \"printf \"<head>[[[STATISTICS]]]\"; exit 1\" failed (exit status "
       "1)"},
  };
  for (const Failure& failure : kFailures) {
    RunResult bad = report.Generate("bad", {"-pfc", CommandLineWord(failure.command)});
    EXPECT_NE(0, bad.status) << failure.command;
    EXPECT_NE(std::string::npos, bad.output.find(failure.message)) << failure.command << "\n"
                                                                   << bad.output;
    EXPECT_FALSE(fs::exists(report.Join("bad/index.html"))) << failure.command;
  }
}

TEST(ExportViewTable, RefusesViewsThatDoNotExist) {
  Report report;
  struct Case {
    const char* view;
    const char* message;
  };
  const Case kCases[] = {
      {"99", "The view number specified (99) is greater than the number of views (2)"},
      {"2", "The view number specified (2) is greater than the number of views (2)"},
      {"No such view", "Unknown view: \"No such view\""},
      {"-1", "The view number specified (-1)"},
  };
  for (const Case& c : kCases) {
    RunResult run = report.Run({"-cm", "export_view_table", "-asv", c.view});
    EXPECT_NE(0, run.status) << c.view;
    EXPECT_NE(std::string::npos, run.output.find(c.message)) << c.view << "\n" << run.output;
  }
  // A view by name in any letter case, and by number.
  for (const char* view : {"CALENDAR", "1"}) {
    RunResult run = report.Run({"-cm", "export_view_table", "-asv", view});
    EXPECT_EQ(0, run.status) << view << "\n" << run.output;
  }
}

TEST(StaticReport, NamesAndFiltersNeverBecomeMarkup) {
  const char* views =
      "view_info\n standard\n \"<b>x</b>\" inherit collapsed\n"
      "  \"<i>s</i>\" overview inherit true true page_views (defaults) 10 20 0 collapsed\n"
      "  subview_end\n"
      " \"Second\" inherit collapsed\n"
      "  \"a\" overview inherit true true page_views (defaults) 10 20 0 collapsed\n"
      "  \"b\" overview inherit true true page_views (defaults) 10 20 0 collapsed\n"
      "  subview_end\n view_end\n"
      "filters \"matches:page:x%22><b>y\"\n"
      "config_name \"<b>p</b>\"\n"
      "database_directory db/\n";
  Report report(views);
  RunResult run = report.Generate("out");
  ASSERT_EQ(0, run.status) << run.output;
  std::map<std::string, std::string> pages = Pages(report.Join("out"));
  ASSERT_GE(pages.size(), 2u);
  for (const auto& [name, html] : pages) {
    for (const char* raw : {"<b>x", "<b>y", "<b>p", "<i>s"}) {
      EXPECT_EQ(std::string::npos, html.find(raw)) << name << " holds " << raw;
    }
  }
  std::string anyPage;
  for (const auto& [name, html] : pages) {
    if (name != "index.html") anyPage += html;
  }
  EXPECT_NE(std::string::npos, anyPage.find("&lt;b&gt;x&lt;/b&gt;"));
  EXPECT_NE(std::string::npos, anyPage.find("x&quot;&gt;&lt;b&gt;y"));
  EXPECT_NE(std::string::npos, anyPage.find("&lt;b&gt;p&lt;/b&gt;"));
}

// The view_info block of a written profile.
std::string ViewBlock(const std::string& profile) {
  size_t start = profile.find("\nview_info\n");
  size_t end = profile.find("  view_end", start);
  if (start == std::string::npos || end == std::string::npos) return "(no block)";
  return profile.substr(start + 1, end + 10 - start - 1);
}

TEST(Profiles, KeepTheirViewsThroughAWriteAndARead) {
  Report report;
  RunResult first = report.Run({"-wtcf", report.Join("a.cfg")});
  ASSERT_EQ(0, first.status) << first.output;
  std::string block = ViewBlock(ReadTestFile(report.Join("a.cfg")));
  EXPECT_EQ(
      "view_info\n"
      "  standard\n"
      "  \"Calendar\"\n"
      "    \"inherit\"\n"
      "    collapsed\n"
      "    \"Calendar\" \"calendar\" \"inherit\" true true chronologically "
      "ViewSidebar,Instructions,Hints,FieldLimits,ShowHideMenus,InfoBar 10 20 1 "
      "collapsed \n"
      "    subview_end\n",
      block.substr(0, block.find("  \"Overview\"")));
  std::vector<std::string> args = {"-rfcf", report.Join("a.cfg"), "-wtcf", report.Join("b.cfg")};
  Child child(report.Join("vendrix"), args, {});
  RunResult second = child.Finish(180);
  ASSERT_EQ(0, second.status) << second.output;
  EXPECT_EQ(block, ViewBlock(ReadTestFile(report.Join("b.cfg"))));
}

}  // namespace
