// The forms of a link from one statistics page to another.
#include "report/make_link.h"

#include <gtest/gtest.h>

#include <string>

#include "report/annotate.h"
#include "report/page_fixture.h"
#include "runtime/md5.h"
#include "runtime/string_ops_imp.h"
#include "runtime/well_known_fields.h"

namespace {

const char* const kViews =
    "view_info standard"
    " Pages inherit collapsed"
    "  Pages field:page inherit t t page_views (defaults) 10 20 0 collapsed subview_end"
    " Two inherit collapsed"
    "  a overview inherit t t page_views (defaults) 10 20 0 collapsed"
    "  b overview inherit t t page_views (defaults) 10 20 0 collapsed subview_end"
    " view_end";

class MakeLinkTest : public ReportPageTest {
 protected:
  void SetUp() override {
    BuildDatabase(SmallLog());
    Apply(kViews);
    for (View* view : ProfileViews(ts())) {
      for (Subview* s : *view->subviews) s->SetDefaults(false, false);
    }
  }

  struct Made {
    std::string label;
    std::string link;
  };
  Made Link(const PageDescriptor& to, long view, const char* words = "",
            const char* anchor = nullptr, bool forced = false) {
    sstring label, link;
    PageDescriptor from(ts());
    MakeLabelAndLink_E(ts(), from, to, view, words, anchor, sstring(), forced, label, link);
    EXPECT_FALSE(ts().errorFlag) << context->TakeError();
    return {label.str(), link.str()};
  }

  PageDescriptor PageOf(const char* item) {
    PageDescriptor page(ts());
    long field = globals().fieldNums->pageDBFieldNum;
    page.SetFieldLimit(field, new FieldLimit(ts(), field, Item(field, item)));
    return page;
  }
};

TEST_F(MakeLinkTest, ProgramLinksCarryEncodedProfileFiltersViewAndWords) {
  globals().programName = "/cgi-bin/vendrix";
  config().read_from_config_file = "my \"site\"+1";
  PageDescriptor root(ts());
  std::string profile = "?rfcf+%22my%20%22site%22%2B1%22+cm+vs";
  struct Case {
    std::string name;
    PageDescriptor to;
    long view;
    const char* words;
    const char* anchor;
    bool forced;
    std::string label;
    std::string link;
  };
  std::string rootText = EscapeSpaces_E(ts(), root.AsString_E(), true).str();
  PageDescriptor leaf = PageOf("/a/x.html");
  std::string leafText = EscapeSpaces_E(ts(), leaf.AsString_E(), true).str();
  PageDescriptor dir = PageOf("/a/");
  std::string dirText = EscapeSpaces_E(ts(), dir.AsString_E(), true).str();
  const Case kCases[] = {
      {"no view", root, -1, "maxrows:20", "top", false, "",
       "\"/cgi-bin/vendrix" + profile + "+maxrows%3A20#top\""},
      {"two subviews", root, 1, "", nullptr, false, "",
       "\"/cgi-bin/vendrix" + profile + "+filters+" + rootText + "+asv+1\""},
      {"a directory", dir, 0, "", nullptr, false, "/a/",
       "\"/cgi-bin/vendrix" + profile + "+filters+" + dirText + "+asv+0\""},
      {"a leaf leads to the overview", leaf, 0, "", nullptr, false, "/a/x.html",
       "\"/cgi-bin/vendrix" + profile + "+filters+" + leafText + "+asv+overview\""},
      {"forced to the view", leaf, 0, "cgionly_changesort_page_views", nullptr, true, "/a/x.html",
       "\"/cgi-bin/vendrix" + profile + "+filters+" + leafText +
           "+asv+0+cgionly_changesort_page_views\""},
  };
  for (const Case& c : kCases) {
    Made made = Link(c.to, c.view, c.words, c.anchor, c.forced);
    EXPECT_EQ(c.label, made.label) << c.name;
    EXPECT_EQ(c.link, made.link) << c.name;
  }
  // The page text itself is percent-encoded: no quote, comma or blank of a
  // pattern reaches the attribute.
  PageDescriptor pattern(ts());
  pattern.SetFieldLimit(globals().fieldNums->pageDBFieldNum, "matches:x\" onmouseover=\"y");
  std::string link = Link(pattern, 1).link;
  EXPECT_EQ(std::string::npos, link.substr(1, link.size() - 2).find('"')) << link;
  EXPECT_EQ(std::string::npos, link.find(' ')) << link;

  // An e-mailed view links to the running server, or nowhere.
  config().configurationMode = "send_view_by_email";
  globals().livePages = false;
  EXPECT_EQ("", Link(root, 1).link);
  EXPECT_FALSE(DirectVendrixLinksAvailable(ts()));
  config().running_statistics_url = "http://stats.example/cgi-bin/vendrix";
  EXPECT_TRUE(DirectVendrixLinksAvailable(ts()));
  EXPECT_EQ(0u, Link(root, 1).link.find("\"http://stats.example/cgi-bin/vendrix?rfcf"));
  globals().livePages = true;
}

TEST_F(MakeLinkTest, StaticLinksNameWrittenOrQueuedPagesOnly) {
  config().configurationMode = "generate_html_files";
  globals().livePages = false;
  ReportState& report = ::Report(ts());
  report.staticPageQueue = std::make_unique<std::vector<std::unique_ptr<StaticPageJob>>>();
  report.staticPagesDone = std::make_unique<std::vector<std::unique_ptr<StaticPageJob>>>();
  Subview& current = Current("calendar");
  current.maxDepthOffline = 1;
  report.staticPageDepth = 0;

  PageDescriptor day = PageOf("/a/");
  std::string name = MD5String(day.AsString_E() + "/1").substr(0, 20).str() + ".html";
  // Within the depth: linked and queued once.
  EXPECT_EQ("\"" + name + "\"", Link(day, 1).link);
  EXPECT_EQ("\"" + name + "\"", Link(day, 1).link);
  ASSERT_EQ(1u, report.staticPageQueue->size());
  EXPECT_EQ(1, report.staticPageQueue->front()->depth);

  // At the depth limit: a queued page is linked, an unknown one is not.
  report.staticPageDepth = 1;
  EXPECT_EQ("\"" + name + "\"", Link(day, 1).link);
  EXPECT_EQ("", Link(PageOf("/b/"), 1).link);
  EXPECT_EQ(1u, report.staticPageQueue->size());

  // A page below the hit cut-off gets its label but no link.
  report.staticPageDepth = 0;
  config().page_hits_link_cutoff = 2;
  Made few = Link(PageOf("/b/z.html"), 0);
  EXPECT_EQ("/b/z.html", few.label);
  EXPECT_EQ("", few.link);
  EXPECT_NE("", Link(PageOf("/a/x.html"), 0).link);
  EXPECT_NE("", Link(PageOf("/b/z.html"), 0, "", nullptr, true).link);
  report.staticPageQueue.reset();
  report.staticPagesDone.reset();
  globals().livePages = true;
}

TEST_F(MakeLinkTest, OptimizeNarrowsToTheItemThatHoldsAllTheTraffic) {
  long page = globals().fieldNums->pageDBFieldNum;
  // A row label taken before the walk stays valid after it.
  char* label = CopyToTempString_E(ts(), "label of a row");
  struct Case {
    const char* item;
    const char* narrowed;
  };
  const Case kCases[] = {
      {"/b/", "/b/z.html"},  // one child with traffic
      {"/a/", "/a/"},        // two children with traffic
      {"/a/x.html", "/a/x.html"},
  };
  for (const Case& c : kCases) {
    PageDescriptor narrowed = PageOf(c.item);
    Optimize_E(ts(), narrowed, page, false, 0);
    ASSERT_FALSE(ts().errorFlag) << context->TakeError();
    EXPECT_EQ(c.narrowed,
              std::string(GetItemFromNum_E(
                  ts(), page, narrowed.GetFieldLimit(page)->GetSingleLimitItemNum_E())))
        << c.item;
  }
  EXPECT_STREQ("label of a row", label);
  // The date/time field is never narrowed.
  long date = globals().fieldNums->dateTimeDBFieldNum;
  PageDescriptor month(ts());
  unsigned long march = Item(date, "__/Mar/2024 __:__:__");
  month.SetFieldLimit(date, new FieldLimit(ts(), date, march));
  Optimize_E(ts(), month, date, true, 0);
  EXPECT_EQ(march, month.GetFieldLimit(date)->GetSingleLimitItemNum_E());
}

TEST(EscapeSpaces, EncodesEveryByteOutsideTheSafeSet) {
  TestContext context;
  struct Case {
    const char* text;
    bool escapePlus;
    const char* encoded;
  };
  const Case kCases[] = {
      {"a b", false, "a%20b"},
      {"/dir/file-1.2_~x", false, "/dir/file-1.2_~x"},
      {"a+b", false, "a+b"},
      {"a+b", true, "a%2Bb"},
      {"\"<>&'#%", false, "%22%3C%3E%26%27%23%25"},
      {"\r\n\\", false, "%0D%0A%5C"},
      {"", false, ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.encoded, EscapeSpaces_E(context.ts(), c.text, c.escapePlus).str()) << c.text;
  }
  EXPECT_EQ("a\\x20b\\x27\\x5c", EscapeForJavaScriptString("a b'\\").str());
}

}  // namespace
