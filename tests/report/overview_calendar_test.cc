// The overview and calendar subviews rendered into pages.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "report/page_fixture.h"
#include "runtime/well_known_fields.h"

namespace {

const char* const kViews =
    "view_info standard"
    " Calendar inherit collapsed"
    "  Calendar calendar inherit t t chronologically (defaults) 10 20 1 collapsed subview_end"
    " Overview inherit collapsed"
    "  Overview overview inherit t t page_views (defaults) 10 20 0 collapsed subview_end"
    " view_end";

std::string Value(const std::string& page, const std::string& label) {
  std::regex row("<b>" + label + ":</b></font></td>\\s*<td>\\s*<font[^>]*>([^<]*)</font>");
  std::smatch match;
  return std::regex_search(page, match, row) ? match[1].str() : "(no " + label + ")";
}

// The blank cells before day 1 of the first month shown.
int LeadCells(const std::string& page) {
  size_t month = page.find("<table border=0 bordercolor=#808080 cellspacing=0>");
  size_t first = page.find("align=\"center\" bgcolor=\"#f0f0f0\"><font", month);
  std::string lead = page.substr(month, first - month);
  int cells = 0;
  for (size_t at = 0; (at = lead.find("<td></td>", at)) != std::string::npos; at++) cells++;
  return cells;
}

class OverviewCalendarTest : public ReportPageTest {};

TEST_F(OverviewCalendarTest, OverviewCountsEveryValidDay) {
  // Days after 2029 count as any other.
  std::string log = Line(1, "/a.html") + "\n" + Line(3, "/b.html") + "\n";
  log += "10.0.0.9 - - [10/Mar/2031:10:00:00 +0000] \"GET /c.html HTTP/1.0\" 200 100\n";
  BuildDatabase(log);
  Apply(kViews);
  std::string page = Render(1);
  ASSERT_EQ(std::string::npos, page.find("ERROR")) << page;
  EXPECT_EQ("3", Value(page, "Total page views"));
  EXPECT_EQ("01/Mar/2024", Value(page, "Starting day"));
  EXPECT_EQ("10/Mar/2031", Value(page, "Ending day"));
  EXPECT_EQ("2566", Value(page, "Total days covered"));
  EXPECT_EQ("0", Value(page, "Average page views per day"));

  // A page whose date limit lets nothing through covers no day.
  Apply("filters \"matches:date/time:no such day\"");
  PostConfigSetupPages_E(ts());
  page = Render(1);
  EXPECT_EQ("-", Value(page, "Starting day"));
  EXPECT_EQ("-", Value(page, "Ending day"));
  EXPECT_EQ("0", Value(page, "Total days covered"));
  EXPECT_EQ("0", Value(page, "Total page views"));
}

TEST_F(OverviewCalendarTest, CalendarIsLaidOutInUniversalTime) {
  BuildDatabase(Line(1, "/a.html") + "\n" + Line(3, "/b.html") + "\n");
  Apply(kViews);
  // The local zone of the machine plays no part.
  for (const char* zone : {"UTC", "Pacific/Kiritimati", "Pacific/Pago_Pago"}) {
    ScopedTimeZone timeZone(zone);
    Apply("fdow 1");
    std::string page = Render(0);
    ASSERT_EQ(std::string::npos, page.find("ERROR")) << page;
    EXPECT_NE(std::string::npos, page.find("March 2024")) << zone;
    EXPECT_EQ(5, LeadCells(page)) << zone;
    Apply("fdow 7");
    EXPECT_EQ(6, LeadCells(Render(0))) << zone;
  }
}

TEST_F(OverviewCalendarTest, CalendarNeedsADateTimeField) {
  BuildDatabase(Line(1, "/a.html") + "\n");
  Apply(kViews);
  globals().fieldNums->dateTimeDBFieldNum = -1;
  std::string page = Render(0);
  EXPECT_NE(std::string::npos, page.find("There is no date/time field in your database")) << page;
}

}  // namespace
