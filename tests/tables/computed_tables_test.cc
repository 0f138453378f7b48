// The computed tables: day of week and hour of day (plain and averaged), the
// search terms, and the individual hits view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/read_config_file.h"
#include "report/page_descriptor.h"
#include "report/report_state.h"
#include "report/subview.h"
#include "runtime/page_buffer.h"
#include "runtime/well_known_fields.h"
#include "tables/individual_hits.h"
#include "tables/table_fixture.h"
#include "text/language_module.h"

namespace {

using Texts = std::vector<std::string>;

// The labels of the item rows (rows with a row number).
Texts ItemLabels(const std::vector<HtmlRow>& rows) {
  Texts labels;
  for (const HtmlRow& row : rows) {
    if (row.empty() || row[0].attributes != " align=right") continue;
    labels.push_back(LabelCell(row)->text);
  }
  return labels;
}

std::string First(const Texts& values) { return values.empty() ? "(none)" : values[0]; }

TEST_F(CombinedTableTest, DayAndHourTablesSpreadTrafficOverWeekdaysAndHours) {
  // Wednesday 10 January at 10:xx, Wednesday 17 at 14:xx, Thursday 18 (the
  // latest day) at 09:xx.
  std::string log;
  for (int i = 0; i < 3; i++)
    log += Hit("10/Jan/2024:10:1" + std::to_string(i) + ":00", "/a.html");
  for (int i = 0; i < 4; i++)
    log += Hit("17/Jan/2024:14:2" + std::to_string(i) + ":00", "/a.html");
  for (int i = 0; i < 5; i++)
    log += Hit("18/Jan/2024:09:3" + std::to_string(i) + ":00", "/a.html");
  const char* columns = "RowNumbers,HitsColumn,TotalsRow";
  // The example profile keeps days only; hours need one level more.
  const std::string days = "\"date/time\" 0 3 false";
  ASSERT_NE(std::string::npos, profileText.find(days));
  profileText.replace(profileText.find(days), days.size(), "\"date/time\" 0 4 false");
  BuildDatabase(log, ViewInfo({
                         {"Days", "days_of_week_computed", "chronologically", columns},
                         {"Average days", "average_days_of_week", "chronologically", columns},
                         {"Hours", "hours_of_day_computed", "chronologically", columns, 30},
                         {"Average hours", "average_hours_of_day", "chronologically", columns, 30},
                     }));

  std::string dayTable = Render(0);
  std::vector<HtmlRow> rows = StatisticsTableRows(dayTable);
  EXPECT_EQ((Texts{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}),
            ItemLabels(rows))
      << dayTable;
  EXPECT_EQ("7", First(Values(RowLabelled(rows, "Wednesday"))));
  EXPECT_EQ("5", First(Values(RowLabelled(rows, "Thursday"))));
  EXPECT_EQ("0", First(Values(RowLabelled(rows, "Monday"))));
  EXPECT_EQ("12", First(Values(RowLabelled(rows, "Total"))));
  EXPECT_EQ(std::string::npos, dayTable.find("Ignoring data"));

  std::string average = Render(1);
  EXPECT_NE(std::string::npos,
            average.find("Note: Ignoring data from 18/Jan/2024 because that's the latest day in "
                         "the data, and may not be complete"))
      << average;
  rows = StatisticsTableRows(average);
  EXPECT_EQ("3", First(Values(RowLabelled(rows, "Wednesday (2)"))));
  // The latest day counts nowhere, not even as a unit of its weekday.
  EXPECT_EQ("Thursday", LabelCell(RowLabelled(rows, "Thursday"))->text);
  EXPECT_EQ("0", First(Values(RowLabelled(rows, "Thursday"))));
  EXPECT_EQ("3", First(Values(RowLabelled(rows, "Total"))));

  rows = StatisticsTableRows(Render(2));
  Texts hours = ItemLabels(rows);
  ASSERT_EQ(24u, hours.size());
  EXPECT_EQ("midnight - 1:00 AM", hours[0]);
  EXPECT_EQ("11:00 AM - noon", hours[11]);
  EXPECT_EQ("noon - 1:00 PM", hours[12]);
  EXPECT_EQ("11:00 PM - midnight", hours[23]);
  EXPECT_EQ("3", First(Values(RowLabelled(rows, "10:00 AM - 11:00 AM"))));
  EXPECT_EQ("4", First(Values(RowLabelled(rows, "2:00 PM - 3:00 PM"))));
  EXPECT_EQ("5", First(Values(RowLabelled(rows, "9:00 AM - 10:00 AM"))));

  // The averaged hours leave out the latest hour, not the latest day.
  std::string averageHours = Render(3);
  EXPECT_NE(std::string::npos, averageHours.find("Ignoring data from 18/Jan/2024 09 because "
                                                 "that's the latest hour in the data"))
      << averageHours;
  rows = StatisticsTableRows(averageHours);
  EXPECT_EQ("3", First(Values(RowLabelled(rows, "10:00 AM - 11:00 AM (1)"))));
  EXPECT_EQ("0", First(Values(RowLabelled(rows, "9:00 AM - 10:00 AM"))));
}

TEST_F(CombinedTableTest, EveryValidDayCountsWhateverItsYear) {
  // 1 January 1970 is a Thursday, 6 June 2035 a Wednesday, 31 December 2040
  // (the latest day) a Monday.
  std::string log = Hit("01/Jan/1970:10:00:00", "/a.html") +
                    Hit("06/Jun/2035:10:00:00", "/a.html") +
                    Hit("31/Dec/2040:10:00:00", "/a.html");
  BuildDatabase(log, ViewInfo({{"Average days", "average_days_of_week", "chronologically",
                                "RowNumbers,HitsColumn"}}));
  std::string page = Render(0);
  EXPECT_NE(std::string::npos, page.find("Ignoring data from 31/Dec/2040 because")) << page;
  std::vector<HtmlRow> rows = StatisticsTableRows(page);
  EXPECT_EQ("1", First(Values(RowLabelled(rows, "Thursday (1)"))));
  EXPECT_EQ("1", First(Values(RowLabelled(rows, "Wednesday (1)"))));
  EXPECT_EQ("0", First(Values(RowLabelled(rows, "Monday"))));
}

TEST_F(CombinedTableTest, DayBytesAboveFourGigabytesStayWhole) {
  // Two requests of 3 GiB each on one day: the row holds 6 GiB.
  const long threeGiB = 3L << 30;
  std::string log = Hit("10/Jan/2024:10:00:00", "/big.iso", 200, threeGiB) +
                    Hit("10/Jan/2024:11:00:00", "/big.iso", 200, threeGiB);
  BuildDatabase(log, ViewInfo({{"Days", "days_of_week_computed", "chronologically",
                                "RowNumbers,BytesColumn,TotalsRow"}}));
  std::string page = Render(0);
  std::vector<HtmlRow> rows = StatisticsTableRows(page);
  EXPECT_EQ("6.00G", First(Values(RowLabelled(rows, "Wednesday"))));
  EXPECT_EQ("6.00G", First(Values(RowLabelled(rows, "Total")))) << page;
}

TEST_F(CombinedTableTest, SearchTermsSplitPhrasesIntoWords) {
  std::string log = Hit("10/Jan/2024:10:00:00", "/a.html", 200, 100, "10.0.0.1",
                        "http://search.yahoo.com/search?p=red+car") +
                    Hit("10/Jan/2024:10:00:01", "/b.html", 200, 100, "10.0.0.2",
                        "http://search.yahoo.com/search?p=car") +
                    Hit("10/Jan/2024:10:00:02", "/c.html", 200, 100, "10.0.0.3",
                        "http://www.example.com/") +
                    Hit("10/Jan/2024:10:00:03", "/d.html", 200, 100, "10.0.0.4",
                        "http://search.yahoo.com/search?p=%3Cscript%3E");
  BuildDatabase(log, ViewInfo({{"Search terms", "search_terms_computed", "page_views",
                                "RowNumbers,PageViewsColumn,TotalsRow"}}));
  std::string page = Render(0);
  std::vector<HtmlRow> rows = StatisticsTableRows(page);
  EXPECT_EQ("2", First(Values(RowLabelled(rows, "car")))) << page;
  EXPECT_EQ("1", First(Values(RowLabelled(rows, "red"))));
  EXPECT_EQ("4", First(Values(RowLabelled(rows, "Total"))));
  EXPECT_EQ(std::string::npos, page.find("<script>"));
  EXPECT_EQ("1", First(Values(RowLabelled(rows, "&lt;script&gt;"))));
}

// A profile like the example's, but whose database keeps no date/time field.
std::string WithoutDateTimeField(std::string profile) {
  const std::string dateLine = "  \"date/time\" 0 3 false collapsed \n";
  size_t at = profile.find(dateLine);
  if (at != std::string::npos) profile.erase(at, dateLine.size());
  const std::string group = "  date/time xref_group_end\n";
  at = profile.find(group);
  if (at != std::string::npos) profile.erase(at, group.size());
  return profile;
}

TEST_F(CombinedTableTest, DayTablesWithoutDateTimeFieldExplainWhy) {
  profileText = WithoutDateTimeField(profileText);
  BuildDatabase(Hit("10/Jan/2024:10:00:00", "/a.html"),
                ViewInfo({{"Days", "average_days_of_week", "chronologically", "(defaults)"},
                          {"Hours", "hours_of_day_computed", "chronologically", "(defaults)"}}));
  ASSERT_EQ(-1, globals().fieldNums->dateTimeDBFieldNum);
  for (long view : {0L, 1L}) {
    std::string page = Render(view);
    EXPECT_EQ(std::string::npos, page.find("ERROR")) << page;
    EXPECT_NE(std::string::npos,
              page.find("The day-of-week and hour-of-day tables are not available because there "
                        "is no date/time field in your database."))
        << page;
  }
}

class IndividualHitsTest : public ReportPageTest {
 protected:
  // The view of the whole database with a row limit of 10 and the sort key.
  std::string Generate(const std::string& sortBy, bool bytes) {
    Subview& view = Current("overview");
    view.maxTableRowsOffline = 10;
    view.sortBy = sstring(sortBy);
    view.applicableElements.push_back("BytesColumn");
    if (bytes) view.visibleElements.push_back("BytesColumn");
    globals().livePages = false;
    SetupEntryName_E(ts());
    PageBuffer out(ts(), 100);
    globals().capturePageBuffer = &out;
    PageDescriptor page(ts());
    GenerateIndividualHits_E(ts(), page);
    globals().capturePageBuffer = nullptr;
    globals().livePages = true;
    if (ts().errorFlag) return "ERROR: " + context->TakeError();
    return out.GetString();
  }
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) n++;
  return n;
}

TEST_F(IndividualHitsTest, ShowsTheLimitThenTheOtherAndTotalsRows) {
  // 25 combinations of a day and a page, 100 bytes each (the database keeps
  // days: page i on day 1 + i mod 3); one page holds "<" in its name.
  std::string log;
  for (int i = 0; i < 25; i++) {
    char when[64];
    std::snprintf(when, sizeof when, "10.0.0.1 - - [%02d/Mar/2024:10:%02d:00 +0000]", 1 + i % 3,
                  i);
    log += std::string(when) + " \"GET /p" + std::to_string(i) + (i == 0 ? "<i>" : "") +
           ".html HTTP/1.0\" 200 100\n";
  }
  BuildDatabase(log);
  std::string html = Generate("chronologically", true);
  EXPECT_EQ(10u, Count(html, "<tr>\n<td bgcolor=\"#f0f0f0\">")) << html;
  EXPECT_NE(std::string::npos, html.find("Other hits</td>\n<td bgcolor=\"#efefff\" "
                                         "align=\"right\">15</td><td bgcolor=\"#efffef\" "
                                         "align=\"right\">1500b</td></tr>"))
      << html;
  EXPECT_NE(std::string::npos, html.find("<b>Total</b></td>\n<td bgcolor=\"#c1c1ff\" "
                                         "align=\"right\"><b>25</b></td><td "
                                         "bgcolor=\"#c1ffc1\" align=\"right\"><b>2500b</b>"))
      << html;
  // Oldest first: the nine pages of 1 March, then the first of 2 March; the
  // label with "<" is escaped.
  EXPECT_EQ(9u, Count(html, "01/Mar/2024<br>"));
  EXPECT_EQ(1u, Count(html, "02/Mar/2024<br>"));
  EXPECT_NE(std::string::npos, html.find("/p0&lt;i&gt;.html<br>"));
  EXPECT_EQ(std::string::npos, html.find("<i>"));

  // Newest first, and no bytes column anywhere.
  std::string reverse = Generate("reverse_chronological", false);
  EXPECT_EQ(8u, Count(reverse, "03/Mar/2024<br>")) << reverse;
  EXPECT_EQ(2u, Count(reverse, "02/Mar/2024<br>"));
  EXPECT_EQ(0u, Count(reverse, "01/Mar/2024<br>"));
  EXPECT_EQ(std::string::npos, reverse.find("#efffef"));
  EXPECT_EQ(std::string::npos, reverse.find("<b>kb</b>"));
}

TEST_F(IndividualHitsTest, AllCombinationsShownLeaveNoOtherRow) {
  BuildDatabase(Line(1, "/a.html") + "\n" + Line(2, "/b.html") + "\n");
  std::string html = Generate("chronologically", true);
  EXPECT_EQ(2u, Count(html, "<tr>\n<td bgcolor=\"#f0f0f0\">")) << html;
  EXPECT_EQ(std::string::npos, html.find("Other hits"));
  EXPECT_NE(std::string::npos, html.find("<b>2</b>"));
}

TEST_F(IndividualHitsTest, WithoutDateTimeFieldShowsTheMessageOnly) {
  BuildDatabase(Line(1, "/a.html") + "\n");
  globals().fieldNums->dateTimeDBFieldNum = -1;
  EXPECT_EQ(
      "<center>The individual hits view is not available because there is no date/time "
      "field in your database.</center><p>",
      Generate("chronologically", true));
}

}  // namespace
