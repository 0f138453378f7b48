// Statistics tables on the pages of the example combined-log profile: the
// item rows, the remainder, averages and totals rows, the label cells and
// their notes, and the CSV export of a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "report/report_state.h"
#include "tables/table_fixture.h"

namespace {

using Texts = std::vector<std::string>;

// Feeds hand-counted hits through the whole path from log text to finished table, so the expected
// figures can be checked by arithmetic. Each test joins Hit lines into a log, passes it to
// BuildDatabase together with a ViewInfo block, and then calls Render or Export with the position
// of a view in that block. Rendered pages are cut into rows and cells, and rows are looked up by
// the start of their label; exports are compared as raw text. The database has to be built before
// the first Render or Export.
const char* const kPageColumns =
    "RowNumbers,HitsColumn,HitsPercentColumn,PageViewsColumn,PageViewsPercentColumn,BytesColumn,"
    "BytesPercentColumn,RemainderRow,AveragesRow,TotalsRow,OnlyBottomLevelItems";

// Day and second are padded to two digits, so When(10, 5) gives "10/Jan/2024:10:00:05"; month,
// hour and minute are fixed.
std::string When(int day, int second) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d/Jan/2024:10:00:%02d", day, second);
  return text;
}

// The item rows of a table: rows whose label starts with prefix.
size_t CountRows(const std::vector<HtmlRow>& rows, const std::string& prefix) {
  size_t count = 0;
  for (const HtmlRow& row : rows) {
    const HtmlCell* label = LabelCell(row);
    // LabelCell returns null for a row without a label, so the pointer is tested before its text
    // is read.
    if (label && label->text.starts_with(prefix)) count++;
  }
  return count;
}

TEST_F(CombinedTableTest, TotalsRowAddsUpTheTableWithFullPercentages) {
  // 12 page views of 3 pages, 10240 bytes.
  std::string log;
  for (int i = 0; i < 5; i++) log += Hit(When(10, i), "/a.html", 200, 1000);
  for (int i = 0; i < 4; i++) log += Hit(When(10, 10 + i), "/b.html", 200, 1000);
  // These three add 1240 bytes to 5000 and 4000, which makes 10240, exactly 10 * 1024 and hence
  // "10.00k" in the totals row.
  log += Hit(When(10, 20), "/c.html", 200, 400) + Hit(When(10, 21), "/c.html", 200, 400) +
         Hit(When(10, 22), "/c.html", 200, 440);
  BuildDatabase(log, ViewInfo({{"Pages", "field:page", "entries", kPageColumns}}));
  std::string page = Render(0);
  std::vector<HtmlRow> rows = StatisticsTableRows(page);

  HtmlRow total = RowLabelled(rows, "Total");
  ASSERT_FALSE(total.empty()) << page;
  EXPECT_EQ((Texts{"12", "100%", "12", "100%", "10.00k", "100%"}), Values(total));
  // Hits cell of the totals row: the hits colour lightened by 0.8.
  const HtmlCell* label = LabelCell(total);
  ASSERT_NE(nullptr, label);
  // The cell after the label is the hits cell. The pointer leads into total, so total has to
  // outlive it.
  EXPECT_EQ("#c1c1ff", Attribute(*(label + 1), "bgcolor"));

  // 5 of 12 hits is 41.67%; 5000 bytes is 4.88k and 48.83% of 10240.
  EXPECT_EQ((Texts{"5", "41.67%", "5", "41.67%", "4.88k", "48.83%"}),
            Values(RowLabelled(rows, "/a.html")));
  // 1240 bytes is still written in bytes although it exceeds 1024; 1240 of 10240 is 12.11%.
  EXPECT_EQ((Texts{"3", "25.00%", "3", "25.00%", "1240b", "12.11%"}),
            Values(RowLabelled(rows, "/c.html")));
  // Averages: 12 / 3 rows; no percentages.
  EXPECT_EQ((Texts{"4", "-", "4", "-", "3413b", "-"}), Values(RowLabelled(rows, "Average")));
  // Rows in the order of the sort key, numbered from 1.
  ASSERT_GE(rows.size(), 4u);
  // Item rows start at index 1, after the row at index 0. With 5, 4 and 3 hits, the "entries" key
  // puts /a.html first and /c.html third.
  EXPECT_EQ("1", rows[1][0].text);
  EXPECT_EQ("/a.html", LabelCell(rows[1])->text);
  EXPECT_EQ("/c.html", LabelCell(rows[3])->text);
}

TEST_F(CombinedTableTest, RowsBeyondTheLimitFoldIntoOneRemainderRow) {
  // p1 to p10 with 2 hits each, p11 and p12 with 1: 22 hits.
  std::string log;
  for (int p = 1; p <= 12; p++) {
    std::string name = "/p" + std::to_string(p) + ".html";
    log += Hit(When(10, p), name);
    // The second hit falls on another day, and it lifts p1 to p10 above p11 and p12, so it is
    // certain which two pages fold.
    if (p <= 10) log += Hit(When(11, p), name);
  }
  // The final 10 is the row limit. The same block serves both databases below, so only the log
  // differs between them.
  const std::string views = ViewInfo({{"Pages", "field:page", "entries",
                                       "RowNumbers,HitsColumn,HitsPercentColumn,RemainderRow,"
                                       "TotalsRow,OnlyBottomLevelItems",
                                       10}});
  BuildDatabase(log, views);
  std::string page = Render(0);
  std::vector<HtmlRow> rows = StatisticsTableRows(page);
  EXPECT_EQ(10u, CountRows(rows, "/p")) << page;
  HtmlRow other = RowLabelled(rows, "2 other items");
  ASSERT_FALSE(other.empty()) << page;
  // Two folded pages with one hit each make 2 of 22 hits, 9.09%. The totals row still counts them.
  EXPECT_EQ((Texts{"2", "9.09%"}), Values(other));
  EXPECT_EQ((Texts{"22", "100%"}), Values(RowLabelled(rows, "Total")));
  // These counters describe the latest render, so they are read before the next one.
  EXPECT_EQ(10u, ::Report(ts()).tableRowsShown);
  EXPECT_EQ(2, ::Report(ts()).tableRowsHidden);

  // One row more than the limit is shown whole.
  std::string eleven;
  // Eleven pages against a limit of 10: folding would hide a single item behind a remainder row
  // that takes up just as much space.
  for (int p = 1; p <= 11; p++) {
    std::string name = "/p" + std::to_string(p) + ".html";
    eleven += Hit(When(10, p), name);
  }
  BuildDatabase(eleven, views);
  page = Render(0);
  rows = StatisticsTableRows(page);
  EXPECT_EQ(11u, CountRows(rows, "/p")) << page;
  EXPECT_EQ(std::string::npos, page.find("other items"));
  EXPECT_EQ(0, ::Report(ts()).tableRowsHidden);
}

TEST_F(CombinedTableTest, LabelsAreEscapedWrappedAndAnnotated) {
  // 1 + 94 + 5 characters, which wrap into lines of 40, 40 and 20.
  const std::string longPage = "/" + std::string(94, 'a') + ".html";  // 100 characters
  std::string log = Hit(When(10, 1), longPage) + Hit(When(10, 2), "/x<b>y.html") +
                    Hit(When(10, 3), "/missing.html", 404) + Hit(When(10, 4), "/odd.html", 299) +
                    Hit(When(10, 5), "/de.html", 200, 100, "a.example.de") +
                    Hit(When(10, 6), "/js.html", 200, 100, "10.0.0.1", "javascript:alert(1)") +
                    Hit(When(10, 7), "/web.html", 200, 100, "10.0.0.1",
                        "http://www.example.com/from.html");
  // Whole host names (the example profile keeps two levels of them).
  const std::string twoLevels = "\"hostname\" 0 2 false";
  // Without this check a missing setting would give npos to replace, which throws instead of
  // reporting a clear failure.
  ASSERT_NE(std::string::npos, profileText.find(twoLevels));
  profileText.replace(profileText.find(twoLevels), twoLevels.size(), "\"hostname\" 0 0 false");
  // The order of these entries fixes the numbers passed to Render below: 0 Pages, 1 Responses, 2
  // Hosts, 3 Referrers.
  BuildDatabase(log,
                ViewInfo({
                    {"Pages", "field:page", "entries", "HitsColumn,OnlyBottomLevelItems"},
                    {"Responses", "field:server response", "entries", "HitsColumn"},
                    {"Hosts", "field:hostname", "entries",
                     "HitsColumn,DomainDescriptions,OnlyBottomLevelItems"},
                    {"Referrers", "field:referrer", "entries", "HitsColumn,OnlyBottomLevelItems"},
                }));

  std::string pages = Render(0);
  // The closing font tag directly after the last 20 characters shows that neither another break
  // nor an ellipsis follows.
  EXPECT_NE(std::string::npos,
            pages.find(longPage.substr(0, 40) + "<br>\n" + longPage.substr(40, 40) + "<br>\n" +
                       longPage.substr(80) + "</font>"))
      << pages;
  EXPECT_NE(std::string::npos, pages.find("/x&lt;b&gt;y.html"));
  EXPECT_EQ(std::string::npos, pages.find("<b>y"));

  std::vector<HtmlRow> responses = StatisticsTableRows(Render(1));
  // The row is a temporary that lives until the end of the statement, long enough for the pointer
  // from LabelCell to be read.
  EXPECT_EQ("404 (Not Found)", LabelCell(RowLabelled(responses, "404"))->text);
  EXPECT_EQ("299 (Unknown response)", LabelCell(RowLabelled(responses, "299"))->text);
  EXPECT_EQ("200 (Successful Transfer)", LabelCell(RowLabelled(responses, "200"))->text);

  std::string hostPage = Render(2);
  std::vector<HtmlRow> hosts = StatisticsTableRows(hostPage);
  HtmlRow german = RowLabelled(hosts, "a.example.de");
  ASSERT_FALSE(german.empty()) << hostPage;
  EXPECT_EQ("a.example.de (Germany)", LabelCell(german)->text);

  std::string referrers = Render(3);
  std::vector<HtmlRow> rows = StatisticsTableRows(referrers);
  HtmlRow script = RowLabelled(rows, "javascript:alert(1)");
  ASSERT_FALSE(script.empty()) << referrers;
  // The address is still shown as label text but gets no link; the next check extends this to the
  // whole page.
  EXPECT_EQ(std::string::npos, LabelCell(script)->html.find("href")) << LabelCell(script)->html;
  EXPECT_EQ(std::string::npos, referrers.find("href=\"javascript"));
  HtmlRow web = RowLabelled(rows, "http://www.example.com/from.html");
  ASSERT_FALSE(web.empty()) << referrers;
  EXPECT_NE(std::string::npos,
            LabelCell(web)->html.find(
                "<a href=\"http://www.example.com/from.html\" target=\"vendrix_go\">"))
      << LabelCell(web)->html;
}

TEST_F(CombinedTableTest, ExportWritesHeadingAndEveryRowAsPlainCsv) {
  std::string log = Hit(When(10, 1), "/a,b.html", 200, 10000) + Hit(When(10, 2), "/c.html") +
                    Hit(When(10, 3), "/d.html") + Hit(When(10, 4), "/e<x>.html", 200, 140);
  // The limit of 2 is below the 4 pages logged, so the two exports differ. Row numbers, the bar
  // column and the summary rows are requested to show that the CSV leaves them out.
  BuildDatabase(log, ViewInfo({{"Pages", "field:page", "alphabetically",
                                "RowNumbers,HitsColumn,HitsPercentColumn,BytesColumn,"
                                "HitsBarColumn,TotalsRow,RemainderRow,AveragesRow,"
                                "OnlyBottomLevelItems",
                                2}}));
  std::string all = Export(0, "exportall");
  // A comma inside a label becomes a semicolon, because a bare comma separates fields. Byte counts
  // stay plain numbers, markup is not escaped, and each line ends with a comma before its CRLF.
  EXPECT_EQ(
      "Page or directory,Hits,Hits (%),Bandwidth,\r\n"
      "/a;b.html,1,25.00%,10000,\r\n"
      "/c.html,1,25.00%,100,\r\n"
      "/d.html,1,25.00%,100,\r\n"
      "/e<x>.html,1,25.00%,140,\r\n",
      all);
  // The visible export keeps the row limit, and its summary rows stay out.
  std::string visible = Export(0, "exportvisible", "generate_html_files");
  // Three line ends: the heading and two item rows. The other two pages are dropped without a
  // remainder row.
  EXPECT_EQ(3u, std::count(visible.begin(), visible.end(), '\n')) << visible;
  EXPECT_EQ(std::string::npos, visible.find("other items"));
  EXPECT_EQ(std::string::npos, visible.find("Total"));
}

}  // namespace
