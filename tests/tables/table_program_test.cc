// Tables as a user gets them from the program: the CSV export of a view on
// standard output, and a static report of table views loaded in Chromium.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/browser.h"
#include "support/report_run.h"
#include "tables/table_fixture.h"

namespace {

namespace fs = std::filesystem;

// Five pages, "/a,b.html" among them, 10240 bytes in all.
std::string FivePages() {
  // The two hits on "/a,b.html" sum to 10000 bytes, and 100 + 70 + 70 bring the total to 10240.
  // The percentages and the "9.77k" expected below depend on these sizes, so changing one byte
  // count changes several expected rows.
  return CombinedLogLine("10.0.0.1", "10/Jan/2024:10:00:00", "/a,b.html", 200, 6000) +
         CombinedLogLine("10.0.0.2", "10/Jan/2024:10:00:01", "/a,b.html", 200, 4000) +
         CombinedLogLine("10.0.0.3", "11/Jan/2024:10:00:02", "/c.html", 200, 100) +
         CombinedLogLine("10.0.0.1", "12/Jan/2024:10:00:03", "/d.html", 200, 70) +
         CombinedLogLine("10.0.0.2", "12/Jan/2024:10:00:04", "/e.html", 200, 70);
}

TEST(TableExport, ExportAllPrintsEveryRowAsCsvOnStandardOutput) {
  // The view also names row numbers, a bar column, a pie chart and remainder, averages and totals
  // rows. The expected CSV has no trace of them: only the item, hits and bandwidth columns with
  // their percentages.
  ReportRun run(
      VENDRIX_BINARY,
      ViewInfo({{"Pages", "field:page", "alphabetically",
                 "RowNumbers,HitsColumn,HitsPercentColumn,BytesColumn,BytesPercentColumn,"
                 "HitsBarColumn,HitsPieChart,RemainderRow,AveragesRow,TotalsRow,"
                 "OnlyBottomLevelItems",
                 2}}),
      "", FivePages());
  // Errors only, no progress line: standard output is the CSV alone.
  RunResult result = run.Run({"-cm", "export_view_table", "-asv", "Pages", "-iso", "exportall",
                              "-v", "e", "-upb", "false"});
  ASSERT_EQ(0, result.status) << result.output;
  // The comma in "/a,b.html" comes out as a semicolon, so it cannot split the field. Each line
  // ends with a comma and CR LF. Bandwidth shares are taken of 10240: 10000 gives 97.66%, 100
  // gives 0.98% and 70 gives 0.68%.
  EXPECT_EQ(
      "Page or directory,Hits,Hits (%),Bandwidth,Bandwidth (%),\r\n"
      "/a;b.html,2,40.00%,10000,97.66%,\r\n"
      "/c.html,1,20.00%,100,0.98%,\r\n"
      "/d.html,1,20.00%,70,0.68%,\r\n"
      "/e.html,1,20.00%,70,0.68%,\r\n"
      // Every command-line run ends its console output with a line end.
      "\n",
      result.output);
  EXPECT_EQ(std::string::npos, result.output.find('\0'));

  // Without "exportall" the export still holds every row, with short units.
  RunResult plain = run.Run({"-cm", "export_view_table", "-asv", "0", "-v", "e", "-upb", "false"});
  ASSERT_EQ(0, plain.status) << plain.output;
  // The same 10000 bytes are now shown in units of 1024: 10000 / 1024 = 9.766, printed as "9.77k".
  EXPECT_NE(std::string::npos, plain.output.find("/a;b.html,2,40.00%,9.77k,97.66%,\r\n"))
      << plain.output;
  // The rows are sorted alphabetically, so "/e.html" is the last one and would be the first to go
  // if the list were cut short.
  EXPECT_NE(std::string::npos, plain.output.find("/e.html,")) << plain.output;
}

TEST(TableReport, StaticReportOfTableViewsLinksOnlyWrittenPages) {
  const std::string views = ViewInfo({
      {"Pages", "field:page", "page_views", "(defaults)", 20, 1},
      {"Hosts", "field:hostname", "page_views", "(defaults)", 20, 1},
      {"Days", "days_of_week_computed", "chronologically", "(defaults)", 20, 1},
      {"Hours", "average_hours_of_day", "chronologically", "(defaults)", 20, 1},
      {"Search terms", "search_terms_computed", "page_views", "(defaults)", 20, 1},
      {"Referrers", "field:referrer", "page_views", "(defaults)", 20, 1},
  });
  // The added lines carry markup in a page name and a script URL as referrer; the checks on the
  // HTML below look for both in their raw form.
  std::string log = FivePages() +
                    CombinedLogLine("10.0.0.9", "12/Jan/2024:11:00:00", "/x<b>.html", 404, 10,
                                    "http://search.yahoo.com/search?p=red+car") +
                    CombinedLogLine("10.0.0.9", "12/Jan/2024:11:00:01", "/y.html", 200, 10,
                                    "javascript:alert(1)");
  ReportRun run(VENDRIX_BINARY, views, "", log);
  RunResult result = run.Generate("out");
  ASSERT_EQ(0, result.status) << result.output;
  const std::string out = run.Join("out");
  std::map<std::string, std::string> pages = ReportPages(out);
  ASSERT_GE(pages.size(), 7u);
  size_t tables = 0;
  for (const auto& [name, html] : pages) {
    // A page counts once however many tables it holds, so this is the number of pages with a
    // table, to be compared with the six views.
    if (html.find("name=cgionly_table_dbfieldnum") != std::string::npos) tables++;
    EXPECT_EQ(std::string::npos, html.find("<b>.html")) << name;
    EXPECT_EQ(std::string::npos, html.find("href=\"javascript")) << name;
    for (const std::string& target : PageReferences(html)) {
      // Only relative targets are looked up, because they are joined to the output directory as
      // they stand.
      if (target.find("://") != std::string::npos || target.starts_with("picts/")) continue;
      EXPECT_TRUE(fs::exists(out + "/" + target)) << name << " refers to " << target;
    }
  }
  EXPECT_GE(tables, 6u);

  // The skip leaves the test here, after the checks on the written files, so those still run on a
  // machine without a browser.
  if (!BrowserAvailable()) GTEST_SKIP() << "chromium, chromium-driver or python3-selenium missing";
  std::vector<std::string> urls;
  for (const auto& [name, html] : pages) urls.push_back(FileUrl(out + "/" + name));
  BrowserRun browser = LoadPagesInBrowser(urls, run.path());
  ASSERT_TRUE(browser.ok) << browser.output;
  ASSERT_EQ(urls.size(), browser.pages.size());
  for (const BrowserPage& page : browser.pages) {
    EXPECT_EQ("", page.error) << page.requested;
    for (const std::string& link : page.links) {
      if (!link.starts_with("file://")) continue;
      EXPECT_TRUE(fs::exists(link.substr(7))) << page.requested << " links " << link;
    }
  }
}

}  // namespace
