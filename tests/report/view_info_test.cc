// The view_info block: written as the profile writer lays it out, read back
// to the same views, refused whole when malformed.
#include <gtest/gtest.h>

#include <string>

#include "config/read_config_file.h"
#include "report/page_fixture.h"
#include "report/subview.h"
#include "report/view.h"

namespace {

class ViewInfoTest : public ReportPageTest {
 protected:
  void SetUp() override { BuildDatabase(SmallLog()); }

  std::string Written(bool shortForm = false) {
    sstring text = GetAllViewsAsString_E(ts(), shortForm);
    EXPECT_FALSE(ts().errorFlag) << context->TakeError();
    return text.str();
  }

  // Reads text as profile text of type; the error message, empty on success.
  std::string Read(const std::string& text, ConfigurationType type = kConfigIncludedProfile) {
    ReadConfigString_E(ts(), sstring(text), "test text", type);
    return context->TakeError();
  }

  std::vector<View*>& Views() { return ProfileViews(ts()); }
};

TEST_F(ViewInfoTest, WritesTheLayoutAndReadsItBackUnchanged) {
  auto view = new View(ts());
  view->name = "Top pages";
  auto subview = new Subview(ts(), "field:page");
  subview->name = "Top pages";
  subview->visibleElements = {"ViewSidebar", "PageViewsColumn", "SortMenu"};
  view->subviews->push_back(subview);
  ClearViews_E(globals());
  Views().push_back(view);
  const std::string expected =
      "view_info\n"
      "  standard\n"
      "  \"Top pages\"\n"
      "    \"inherit\"\n"
      "    collapsed\n"
      "    \"Top pages\" \"field:page\" \"inherit\" true true page_views "
      "ViewSidebar,PageViewsColumn,SortMenu 10 10 0 collapsed \n"
      "    subview_end\n"
      "  view_end";
  EXPECT_EQ(expected, Written());
  EXPECT_EQ("vi\n  standard\n", Written(true).substr(0, 14));
  EXPECT_NE(std::string::npos, Written(true).find("\"inherit\" t t page_views"));

  ASSERT_EQ("", Read(expected));
  ASSERT_EQ(1u, Views().size());
  EXPECT_EQ(expected, Written());

  // Nothing: the head, the layout word, the end.
  ASSERT_EQ("", Read("view_info standard view_end"));
  EXPECT_TRUE(Views().empty());
  EXPECT_EQ("view_info\n  standard\n  view_end", Written());
}

TEST_F(ViewInfoTest, EveryByteOfNamesAndFiltersSurvivesAWriteAndARead) {
  std::string bytes;
  for (int b = 1; b < 256; b++) bytes += static_cast<char>(b);
  ClearViews_E(globals());
  auto view = new View(ts());
  view->name = "name " + bytes;
  view->filters = "matches:page:" + bytes;
  auto subview = new Subview(ts(), "field:page");
  subview->name = bytes + "%41 \"quoted\" #not a comment";
  subview->filters = "regexp:page:%22" + bytes;
  subview->sortBy = "by %2 page views";
  subview->visibleElements = {"ViewSidebar", "", "Rows without a comma"};
  subview->expanded = 1;
  view->expanded = 1;
  view->subviews->push_back(subview);
  Views().push_back(view);
  std::string first = Written();
  ASSERT_EQ("", Read(first));
  ASSERT_EQ(1u, Views().size());
  const View& back = *Views()[0];
  EXPECT_EQ("name " + bytes, back.name.str());
  EXPECT_EQ("matches:page:" + bytes, back.filters.str());
  EXPECT_EQ(1, back.expanded);
  ASSERT_EQ(1u, back.subviews->size());
  const Subview& sub = *back.subviews->front();
  EXPECT_EQ(bytes + "%41 \"quoted\" #not a comment", sub.name.str());
  EXPECT_EQ("regexp:page:%22" + bytes, sub.filters.str());
  EXPECT_EQ("by %2 page views", sub.sortBy.str());
  EXPECT_EQ(1, sub.expanded);
  ASSERT_EQ(3u, sub.visibleElements.size());
  EXPECT_EQ("", sub.visibleElements[1].str());
  EXPECT_EQ(first, Written());
}

TEST_F(ViewInfoTest, AMalformedBlockLeavesTheViewsAsTheyWere) {
  const std::string good =
      "view_info standard Kept inherit collapsed Kept overview inherit t t page_views "
      "(defaults) 10 20 0 collapsed subview_end view_end";
  ASSERT_EQ("", Read(good));
  const std::string kept = Written();
  struct Case {
    std::string block;
    std::string message;
  };
  const Case kCases[] = {
      {"view_info Standard view_end", "Invalid layout for view info in test text"},
      {"view_info standard A inherit collapsed A overview inherit t t page_views (defaults) -1 "
       "20 0 collapsed subview_end view_end",
       "less than the minimum"},
      {"view_info standard A inherit collapsed A overview inherit maybe t page_views", "maybe"},
      {"view_info standard A inherit collapsed A overview inherit t t", "end of"},
  };
  for (const Case& c : kCases) {
    std::string message = Read(c.block);
    EXPECT_NE(std::string::npos, message.find(c.message)) << c.block << "\n" << message;
    EXPECT_EQ(kept, Written()) << c.block;
  }
  // A log-format description or the profile list only has its block
  // checked: a good one changes nothing, a bad one still reports.
  EXPECT_EQ("", Read("view_info standard view_end", kConfigLogFormat));
  EXPECT_EQ(kept, Written());
  EXPECT_NE("", Read("view_info Standard view_end", kConfigProfileList));
  EXPECT_EQ(kept, Written());
}

TEST_F(ViewInfoTest, EndWordsAndUnknownFieldsWhileReading) {
  ASSERT_EQ("", Read("view_info standard"
                     " One inherit collapsed"
                     "  a field:path inherit t t page_views (defaults) 10 20 0 collapsed"
                     "  b field:nosuchfield inherit t t page_views (defaults) 10 20 0 collapsed"
                     "  c overview inherit t t page_views (defaults) 10 20 0 collapsed"
                     "  subview_end"
                     " view_end"));
  ASSERT_EQ(1u, Views().size());
  const View& one = *Views()[0];
  ASSERT_EQ(2u, one.subviews->size());
  EXPECT_EQ("a", (*one.subviews)[0]->name.str());
  EXPECT_EQ("c", (*one.subviews)[1]->name.str());
  // "(defaults)" gives the visible elements of the type.
  EXPECT_TRUE((*one.subviews)[1]->IsViewElementVisible("ViewSidebar"));
}

TEST_F(ViewInfoTest, NamesThatAreEndWordsReadBackAsNames) {
  ClearViews_E(globals());
  for (const char* name : {"view_end", "subview_end"}) {
    auto view = new View(ts());
    view->name = name;
    auto subview = new Subview(ts(), "overview");
    subview->name = name;
    view->subviews->push_back(subview);
    ProfileViews(ts()).push_back(view);
  }
  std::string text = Written();
  ASSERT_EQ("", Read(text));
  ASSERT_EQ(2u, Views().size());
  EXPECT_EQ("view_end", Views()[0]->name.str());
  EXPECT_EQ("subview_end", Views()[1]->subviews->front()->name.str());
  EXPECT_EQ(text, Written());
}

TEST_F(ViewInfoTest, VisibilityFollowsTheOutputMode) {
  ASSERT_EQ("", Read("view_info standard V inherit collapsed"
                     " a overview inherit f t page_views (defaults) 10 20 0 collapsed"
                     " b overview inherit f f page_views (defaults) 10 20 0 collapsed"
                     " subview_end E inherit collapsed subview_end view_end"));
  ASSERT_EQ(2u, Views().size());
  globals().livePages = true;
  EXPECT_FALSE(Views()[0]->IsVisible());
  globals().livePages = false;
  EXPECT_TRUE(Views()[0]->IsVisible());
  EXPECT_FALSE(Views()[1]->IsVisible()) << "a view without subviews";
  globals().livePages = true;
}

}  // namespace
