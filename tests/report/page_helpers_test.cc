// Titles, label icons, counts of items with traffic and shaded colours.
#include <gtest/gtest.h>

#include <string>

#include "report/count_items.h"
#include "report/file_title.h"
#include "report/page_fixture.h"
#include "report/shaded_color.h"
#include "text/language_module.h"
#include "runtime/well_known_fields.h"

namespace {

class PageHelpersTest : public ReportPageTest {
 protected:
  void SetUp() override { BuildDatabase(SmallLog()); }
};

TEST_F(PageHelpersTest, TitlesFollowTheNameOfTheTable) {
  PageDescriptor page(ts());
  struct Case {
    const char* name;
    const char* title;
  };
  const Case kCases[] = {
      {"__weekday_average", "Average hits by day of week"},
      {"__weekdays", "Hits by day of week"},
      {"__hour_Average", "Hits by hour of day"},
      {"__hou", "Statistics for &lt;b&gt;t&lt;/b&gt;"},
      {nullptr, "Statistics for &lt;b&gt;t&lt;/b&gt;"},
  };
  Apply("config_name \"<b>t</b>\"");
  SetupEntryName_E(ts());
  // Pages name the profile HTML-escaped.
  HtmlSafeProfileName safeName(ts());
  for (const Case& c : kCases) {
    sstring title = FileTitle_E(ts(), page, true, c.name);
    ASSERT_FALSE(ts().errorFlag) << context->TakeError();
    EXPECT_EQ(c.title, title.str()) << (c.name ? c.name : "(none)");
  }
  long pageField = globals().fieldNums->pageDBFieldNum;
  EXPECT_EQ("dir.gif", LabelIcon(ts(), pageField, "/a/").str());
  EXPECT_EQ("file.gif", LabelIcon(ts(), pageField, "/a/x.html").str());
  EXPECT_EQ("file.gif", LabelIcon(ts(), pageField, "").str());
  EXPECT_EQ("file.gif", LabelIcon(ts(), globals().fieldNums->hostDBFieldNum, "a/").str());
}

TEST_F(PageHelpersTest, ItemsWithTrafficAreCountedDownTheHierarchy) {
  long page = globals().fieldNums->pageDBFieldNum;
  PageDescriptor all(ts());
  EXPECT_EQ(3, NumSubitemsWithHitsLevel_E(ts(), all, page, 1, 0));  // /a/, /b/, /(nav)/
  EXPECT_EQ(4, NumLeavesWithHits_E(ts(), all, page));
  PageDescriptor leaf(ts());
  leaf.SetFieldLimit(page, new FieldLimit(ts(), page, Item(page, "/a/x.html")));
  EXPECT_EQ(1, NumLeavesWithHits_E(ts(), leaf, page));
  // A day without traffic.
  long date = globals().fieldNums->dateTimeDBFieldNum;
  PageDescriptor quiet(ts());
  quiet.SetFieldLimit(date, new FieldLimit(ts(), date, Item(date, "02/Mar/2024 __:__:__")));
  EXPECT_EQ(0, NumLeavesWithHits_E(ts(), quiet, page));
  ASSERT_FALSE(ts().errorFlag) << context->TakeError();
}

TEST_F(PageHelpersTest, SurfacesAreShadedByTheirAngleToTheLight) {
  CCColor blue{102, 102, 255};
  CCColor grey{200, 200, 200};
  // The default light direction -2 -3 4, made a unit vector.
  CCColor front = ComputeShadedColor(ts(), Vector3D{0, 0, 1}, blue);
  EXPECT_EQ(85, front.red);
  EXPECT_EQ(214, front.blue);
  // Facing away, or at a right angle: the dimmest light, never black.
  CCColor away = ComputeShadedColor(ts(), Vector3D{0, 0, -1}, grey);
  EXPECT_EQ(20, away.red);
  CCColor zero = ComputeShadedColor(ts(), Vector3D{0, 0, 0}, grey);
  EXPECT_EQ(20, zero.green);
  config().use_3d_graphs = false;
  CCColor flat = ComputeShadedColor(ts(), Vector3D{0, 0, -1}, CCColor{255, 1, 2});
  EXPECT_EQ(255, flat.red);
  EXPECT_EQ(2, flat.blue);
}

}  // namespace
