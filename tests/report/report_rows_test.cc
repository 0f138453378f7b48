// Report rows collected from a real database built from a log.
#include "report/report_rows.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "report/page_fixture.h"
#include "runtime/page_buffer.h"
#include "runtime/well_known_fields.h"

namespace {

class ReportRowsTest : public ReportPageTest {
 protected:
  struct Collected {
    std::map<std::string, uint64_t> hits;  // by item text
    SortedInfo totals;
    long omitted = 0;
    long parenthesized = 0;
  };

  Collected Collect(const PageDescriptor& page, long field) {
    Collected result;
    ReportRows rows;
    SortedInfo maxima;
    CollectReportRows_E(ts(), page, field, rows, maxima, result.omitted, result.parenthesized,
                        result.totals);
    EXPECT_FALSE(ts().errorFlag) << context->TakeError();
    for (const ReportRow& row : rows) {
      result.hits[GetItemFromNum_E(ts(), field, row.first)] = row.second.hits;
    }
    return result;
  }
};

TEST_F(ReportRowsTest, RowsAreTheItemsBelowTheLimitWithTheirCounts) {
  BuildDatabase(SmallLog());
  long page = globals().fieldNums->pageDBFieldNum;
  PageDescriptor all(ts());
  struct Case {
    bool bottomLevel;
    bool parenthesized;
    std::map<std::string, uint64_t> rows;
    long omitted;
  };
  const Case kCases[] = {
      {false, false, {{"/a/", 3}, {"/b/", 1}}, 1},
      {false, true, {{"/a/", 3}, {"/b/", 1}, {"/(nav)/", 1}}, 0},
      {true, false, {{"/a/x.html", 2}, {"/a/y.html", 1}, {"/b/z.html", 1}}, 1},
      {true, true, {{"/a/x.html", 2}, {"/a/y.html", 1}, {"/b/z.html", 1}, {"/(nav)/n.html", 1}}, 0},
  };
  for (const Case& c : kCases) {
    Subview& table = Current("field:page");
    table.SetViewElementVisibility("OnlyBottomLevelItems", c.bottomLevel);
    table.SetViewElementVisibility("ParenthesizedItems", c.parenthesized);
    Collected got = Collect(all, page);
    EXPECT_EQ(c.rows, got.hits) << c.bottomLevel << c.parenthesized;
    EXPECT_EQ(c.omitted, got.omitted);
    EXPECT_EQ(c.omitted, got.parenthesized);
    uint64_t sum = 0;
    for (const auto& [text, hits] : c.rows) sum += hits;
    EXPECT_EQ(sum, got.totals.hits);
  }

  // A page limited to a leaf shows the leaf itself.
  Current("field:page");
  PageDescriptor leaf(ts());
  leaf.SetFieldLimit(page, new FieldLimit(ts(), page, Item(page, "/a/x.html")));
  Collected one = Collect(leaf, page);
  EXPECT_EQ((std::map<std::string, uint64_t>{{"/a/x.html", 2}}), one.hits);

  // Date/time rows are whole date texts: the days of the month.
  long date = globals().fieldNums->dateTimeDBFieldNum;
  Current("field:date/time");
  PageDescriptor month(ts());
  month.SetFieldLimit(date, new FieldLimit(ts(), date, Item(date, "__/Mar/2024 __:__:__")));
  Collected days = Collect(month, date);
  EXPECT_EQ(
      (std::map<std::string, uint64_t>{{"01/Mar/2024 __:__:__", 3}, {"03/Mar/2024 __:__:__", 2}}),
      days.hits);
}

TEST_F(ReportRowsTest, ItemsWithoutACountedMeasureAreNeitherRowsNorOmitted) {
  BuildDatabase(Line(1, "/big.html", 500) + "\n" + Line(1, "/empty.html", 0) + "\n");
  config().count_hits = false;
  config().count_page_views = false;
  config().count_bandwidth = true;
  long page = globals().fieldNums->pageDBFieldNum;
  Current("field:page");
  PageDescriptor all(ts());
  Collected got = Collect(all, page);
  EXPECT_EQ((std::map<std::string, uint64_t>{{"/big.html", 1}}), got.hits);
  EXPECT_EQ(0, got.omitted);
  EXPECT_EQ(500.0, got.totals.bytes);

  SortedInfo maxima;
  ComputeColumnMaxima(ReportRows(), maxima);
  EXPECT_EQ(1u, maxima.hits);
  EXPECT_EQ(1u, maxima.pageViews);
  EXPECT_EQ(0.0, maxima.bytes);
  EXPECT_EQ(1u, maxima.visitors);
}

TEST_F(ReportRowsTest, TheDataNotAvailableBoxNamesTheFieldsToCountTogether) {
  BuildDatabase(SmallLog());
  long page = globals().fieldNums->pageDBFieldNum;
  long host = globals().fieldNums->hostDBFieldNum;
  PageDescriptor byHost(ts());
  byHost.SetFieldLimit(host, new FieldLimit(ts(), host, Item(host, "10.0.0.1")));
  // Hosts and pages are counted in different groups.
  EXPECT_EQ(-1, FindXrefGroupForPage_E(ts(), byHost, page));
  EXPECT_NE(-1, FindXrefGroupForPage_E(ts(), byHost, globals().fieldNums->responseDBFieldNum));
  PageBuffer box(ts(), 100);
  globals().capturePageBuffer = &box;
  GenerateDataNotAvailable_E(ts(), byHost, page);
  globals().capturePageBuffer = nullptr;
  ASSERT_FALSE(ts().errorFlag) << context->TakeError();
  std::string text = box.GetString();
  EXPECT_NE(std::string::npos, text.find("Data not available"));
  size_t hostAt = text.find("<li>hostname\n");
  size_t pageAt = text.find("<li>page\n");
  ASSERT_NE(std::string::npos, hostAt) << text;
  ASSERT_NE(std::string::npos, pageAt) << text;
  EXPECT_LT(hostAt, pageAt);
}

}  // namespace
