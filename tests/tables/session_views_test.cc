// The session views on a database built in this process from a few hand-made
// visits: the paths through the site, the sessions summary, the session
// tables, the memory limit and the session filters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/post_config_setup.h"
#include "database/itemnums.h"
#include "runtime/database_info.h"
#include "runtime/page_buffer.h"
#include "report/page_descriptor.h"
#include "report/report_state.h"
#include "tables/session_info.h"
#include "tables/session_views.h"
#include "tables/table_fixture.h"
#include "runtime/well_known_fields.h"

namespace {

const std::vector<ViewSpec> kSessionViews = {
    {"Paths", "session_paths"},
    {"Summary", "sessions_summary"},
    {"Entry", "entry_pages", "visitors"},
    {"Time", "time_per_page", "entries"},
};
constexpr long kPathsView = 0;
constexpr long kSummaryView = 1;
constexpr long kTimeView = 3;

// Four visitors: /home then /news 60 s later, /home then /shop, /home alone,
// /faq alone. Then 5.5.5.5 at 10:00:00, 10:30:00 and 11:00:01 (the last one
// more than the 1800 s timeout after the one before) and 6.6.6.6 at noon,
// all on 10/Jan/2024; 6.6.6.6 asks for a page whose name holds markup.
std::string PathsLog() {
  return TimedLine("1.1.1.1", "09/Jan/2024:10:00:00", "/home.html") +
         TimedLine("1.1.1.1", "09/Jan/2024:10:01:00", "/news.html") +
         TimedLine("2.2.2.2", "09/Jan/2024:10:00:00", "/home.html") +
         TimedLine("2.2.2.2", "09/Jan/2024:10:02:00", "/shop.html") +
         TimedLine("3.3.3.3", "09/Jan/2024:11:00:00", "/home.html") +
         TimedLine("4.4.4.4", "09/Jan/2024:12:00:00", "/faq.html");
}
std::string SummaryLog() {
  return TimedLine("5.5.5.5", "10/Jan/2024:10:00:00", "/a.html") +
         TimedLine("5.5.5.5", "10/Jan/2024:10:30:00", "/b.html") +
         TimedLine("5.5.5.5", "10/Jan/2024:11:00:01", "/a.html") +
         TimedLine("6.6.6.6", "10/Jan/2024:12:00:00", "/a%3Cb%3E.html");
}

// The page with its date/time limit on one day ("09/Jan/2024").
std::string DayPage(ThreadStruct& ts, unsigned long dayItem) {
  PageDescriptor page(ts);
  page.SetFieldLimit(
      ts.globals->fieldNums->dateTimeDBFieldNum,
      new FieldLimit(ts, static_cast<unsigned long>(ts.globals->fieldNums->dateTimeDBFieldNum),
                     dayItem));
  return page.AsString_E().str();
}

class SessionViewsTest : public ReportPageTest {
 protected:
  SessionViewsTest() { profileText = SessionProfile(); }

  void SetUp() override {
    BuildDatabase(PathsLog() + SummaryLog());
    Apply(ViewInfo(kSessionViews));
  }

  // The page of view limited to one day, as plain text (or the error).
  std::string DayView(long view, const char* day) {
    ApplyDay(day);
    std::string page = Render(view);
    return page.starts_with("ERROR") ? page : table_html::PlainText(page);
  }
  void ApplyDay(const char* day) {
    const long field = globals().fieldNums->dateTimeDBFieldNum;
    unsigned long item = Item(field, (std::string(day) + " __:__:__").c_str());
    Apply("filters \"" + DayPage(ts(), item) + "\"\n");
    PostConfigSetupPages_E(ts());
    ASSERT_FALSE(ts().errorFlag) << context->TakeError();
  }
};

TEST_F(SessionViewsTest, PathsCountWhereVisitorsEnteredAndWentNext) {
  std::string text = DayView(kPathsView, "09/Jan/2024");
  EXPECT_NE(std::string::npos, text.find("4 visitors entered the site")) << text;
  EXPECT_NE(std::string::npos, text.find("3 (75.00%) entered at /home.html")) << text;
  EXPECT_NE(std::string::npos, text.find("1 (25.00%) entered at /faq.html")) << text;
  EXPECT_EQ(std::string::npos, text.find("then visited")) << text;

  // Expanded below /home.html by its key.
  const unsigned long home = Item(globals().fieldNums->pageDBFieldNum, "/home.html");
  Apply("expanded_session_paths \";" + std::to_string(home) + ";\"\n");
  text = DayView(kPathsView, "09/Jan/2024");
  for (const char* row :
       {"1 (33.33%) then visited /news.html", "1 (33.33%) then visited /shop.html",
        "1 (33.33%) then exited the site"}) {
    EXPECT_NE(std::string::npos, text.find(row)) << row << "\n" << text;
  }
  // The key of /home.html below another page is not the top-level key.
  Apply("expanded_session_paths \";99-" + std::to_string(home) + ";\"\n");
  text = DayView(kPathsView, "09/Jan/2024");
  EXPECT_EQ(std::string::npos, text.find("then visited")) << text;
}

TEST_F(SessionViewsTest, PathLinksToggleTheRowAndNamesStayText) {
  ApplyDay("10/Jan/2024");
  const unsigned long a = Item(globals().fieldNums->pageDBFieldNum, "/a.html");
  const std::string key = ";" + std::to_string(a) + ";";
  // The top level of the paths with live links; /a.html expanded or not.
  auto paths = [this](const std::string& expanded) -> std::string {
    Apply("expanded_session_paths \"" + expanded + "\"\n");
    Current("session_paths");
    PageBuffer out(ts(), 100);
    globals().capturePageBuffer = &out;
    PageDescriptor page(*config().filtersPage);
    std::vector<uint32_t> path;
    GenerateSessionsPaths_E(ts(), page, path);
    globals().capturePageBuffer = nullptr;
    EXPECT_FALSE(ts().errorFlag) << context->TakeError();
    return out.GetString();
  };
  std::string html = paths("");
  // A collapsed row's arrow adds its key, an expanded row's removes it.
  EXPECT_NE(std::string::npos, html.find("addtoesp%3A%3B" + std::to_string(a) + "%3B")) << html;
  EXPECT_NE(std::string::npos, html.find("arrowplus.gif")) << html;
  html = paths(key);
  EXPECT_NE(std::string::npos, html.find("removefromesp%3A%3B" + std::to_string(a) + "%3B"))
      << html;
  EXPECT_NE(std::string::npos, html.find("then visited")) << html;
  // The markup in a page name is text.
  EXPECT_EQ(std::string::npos, html.find("<b>.html")) << html;
  EXPECT_TRUE(html.find("a&lt;b&gt;.html") != std::string::npos ||
              html.find("a%3Cb%3E.html") != std::string::npos)
      << html;
}

TEST_F(SessionViewsTest, SummaryCountsSessionsVisitorsAndDays) {
  std::string text = DayView(kSummaryView, "10/Jan/2024");
  for (const char* figure :
       {"Total unique visitors: 2", "Total sessions: 3", "Total days covered: 1",
        "Average sessions per day: 3", "Repeat visitors: 1", "Sessions by repeat visitors: 2",
        "One-time visitors: 1", "Two-time visitors: 1", "Average visits per visitor: 1.50",
        "Median visits per visitor: 1.50", "per session: 1.33", "Sessions time out after"}) {
    EXPECT_NE(std::string::npos, text.find(figure)) << figure << "\n" << text;
  }
}

TEST_F(SessionViewsTest, TimePerPageEntryAndExitPagesOfOneSession) {
  // 5.5.5.5's first session: /a.html, /b.html 1800 s later; its second
  // session /a.html; 6.6.6.6 one page.
  ApplyDay("10/Jan/2024");
  PageDescriptor page(*config().filtersPage);
  const long a = static_cast<long>(Item(globals().fieldNums->pageDBFieldNum, "/a.html"));
  const long b = static_cast<long>(Item(globals().fieldNums->pageDBFieldNum, "/b.html"));
  ReportRows rows;
  SortedInfo totals;
  ComputeTimePerPage_E(ts(), page, rows, totals);
  ASSERT_FALSE(ts().errorFlag) << context->TakeError();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(a, rows[0].first);
  EXPECT_EQ(1800u, rows[0].second.hits);
  EXPECT_EQ(1800.0, rows[0].second.bytes);
  EXPECT_EQ(1u, rows[0].second.visitors);

  rows.clear();
  totals = SortedInfo();
  ComputeEntryOrExitPagesHits_E(ts(), page, rows, totals, false);
  ASSERT_FALSE(ts().errorFlag) << context->TakeError();
  EXPECT_EQ(3u, totals.visitors);
  ASSERT_EQ(3u, rows.size());
  for (const ReportRow& row : rows) EXPECT_EQ(1u, row.second.visitors);
  EXPECT_EQ(std::string::npos, std::string(rows[0].second.label).find('<'));
  (void)b;

  rows.clear();
  totals = SortedInfo();
  ComputeSessionsList_E(ts(), page, rows, totals);
  ASSERT_FALSE(ts().errorFlag) << context->TakeError();
  ASSERT_EQ(3u, rows.size());
  EXPECT_STREQ("Session#0", rows[0].second.label);
  EXPECT_EQ(4u, totals.hits);
  EXPECT_EQ(1800, totals.duration);
}

class TimePerPageTest : public ReportPageTest {
 protected:
  TimePerPageTest() { profileText = SessionProfile(); }
};

// One session A, B, A at +0, +30 and +90 s.
TEST_F(TimePerPageTest, EveryTimedViewIsAveragedAndSoAreTheTotals) {
  BuildDatabase(TimedLine("7.7.7.7", "10/Jan/2024:10:00:00", "/a.html") +
                TimedLine("7.7.7.7", "10/Jan/2024:10:00:30", "/b.html") +
                TimedLine("7.7.7.7", "10/Jan/2024:10:01:30", "/a.html"));
  PageDescriptor page(ts());
  const long a = static_cast<long>(Item(globals().fieldNums->pageDBFieldNum, "/a.html"));
  const long b = static_cast<long>(Item(globals().fieldNums->pageDBFieldNum, "/b.html"));
  ReportRows rows;
  SortedInfo totals;
  ComputeTimePerPage_E(ts(), page, rows, totals);
  ASSERT_FALSE(ts().errorFlag) << context->TakeError();
  ASSERT_EQ(2u, rows.size());
  for (const ReportRow& row : rows) {
    EXPECT_EQ(row.first == a ? 30u : 60u, row.second.hits) << row.first;
    EXPECT_TRUE(row.first == a || row.first == b);
  }
  EXPECT_EQ(45u, totals.hits);
  EXPECT_EQ(90.0, totals.bytes);
  EXPECT_EQ(2u, totals.visitors);
  for (bool entry : {true, false}) {
    rows.clear();
    totals = SortedInfo();
    ComputeEntryOrExitPagesHits_E(ts(), page, rows, totals, entry);
    ASSERT_FALSE(ts().errorFlag) << context->TakeError();
    ASSERT_EQ(1u, rows.size()) << entry;
    EXPECT_EQ(a, rows[0].first) << entry;
  }
}

TEST_F(SessionViewsTest, MemoryLimitAndUnknownFilterValues) {
  Apply("maximum_session_memory_usage 50b\n");
  ASSERT_EQ(50.0, globals().databaseInfo->maximum_session_memory_usage);
  std::string text = DayView(kSummaryView, "10/Jan/2024");
  EXPECT_NE(std::string::npos, text.find("Session memory exceeded")) << text;
  EXPECT_NE(std::string::npos, text.find("50")) << text;
  EXPECT_EQ(std::string::npos, text.find("Total sessions")) << text;
  // The table views leave the box to the page.
  text = DayView(kTimeView, "10/Jan/2024");
  EXPECT_NE(std::string::npos, text.find("Session memory exceeded")) << text;
  Apply("maximum_session_memory_usage 10M\n");

  Apply("session_information_filters \"visitorid:nosuch\"\n");
  text = DayView(kSummaryView, "10/Jan/2024");
  EXPECT_NE(std::string::npos, text.find("Unknown visitor id specified in sessions filter: nosuch"))
      << text;
  EXPECT_FALSE(ItemExists_E(ts(), globals().fieldNums->visitorIdDBFieldNum, "nosuch"));

  // A known visitor: only its sessions.
  Apply("session_information_filters \"visitorid:5.5.5.5\"\n");
  text = DayView(kSummaryView, "10/Jan/2024");
  EXPECT_NE(std::string::npos, text.find("Total sessions: 2")) << text;
  // A known visitor without hits in the page: no sessions.
  Apply("session_information_filters \"visitorid:1.1.1.1\"\n");
  text = DayView(kSummaryView, "10/Jan/2024");
  EXPECT_NE(std::string::npos, text.find("Total sessions: 0")) << text;
  Apply("session_information_filters \"contains:/nosuch.html\"\n");
  text = DayView(kSummaryView, "10/Jan/2024");
  EXPECT_NE(std::string::npos, text.find("Unknown page specified in sessions filter: /nosuch.html"))
      << text;
}

}  // namespace
