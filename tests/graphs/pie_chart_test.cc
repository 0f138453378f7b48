// Pie charts beside a table: slice colours and counts, the collecting last
// slice, the image map and the caption, read back from the GIF and the page.
#include "graphs/pie_chart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "config/post_config_setup.h"
#include "graphs/gif_test_util.h"
#include "graphs/graph_fixture.h"
#include "report/report_state.h"
#include "report/shaded_color.h"
#include "runtime/page_buffer.h"
#include "runtime/pithreads.h"
#include "runtime/well_known_fields.h"

namespace {

namespace fs = std::filesystem;

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(piece, at)) != std::string::npos; at += piece.size()) n++;
  return n;
}

class PieChartTest : public GraphTest {
 protected:
  void SetUp() override {
    std::string log;
    for (int k = 0; k < 30; k++) log += JanuaryLine(1, "/p" + std::to_string(k) + ".html");
    Build(log);
    // Tables long enough that only the pie's own slice limit applies.
    Subview& table = Current("field:page");
    table.maxTableRows = table.maxTableRowsOffline = 50;
    ::Report(ts()).currentSubviewNumber = 1;
    globals().livePages = false;
  }

  // Rows of the page field with the given page views; item 0 for a row
  // without an item of its own.
  ReportRows Rows(const std::vector<double>& views, bool items = true) {
    ReportRows rows;
    for (size_t k = 0; k < views.size(); k++) {
      SortedInfo info;
      info.pageViews = static_cast<uint64_t>(views[k]);
      info.hits = info.pageViews;
      std::string page = "/p" + std::to_string(k) + ".html";
      long item = items
                      ? static_cast<long>(Item(globals().fieldNums->pageDBFieldNum, page.c_str()))
                      : 0;
      rows.push_back({item, info});
    }
    return rows;
  }

  // Draws the page-views chart of rows; the page text it wrote.
  std::string Draw(ReportRows rows, long& slices) {
    fs::remove(Chart());
    PageBuffer text(ts(), 100);
    globals().capturePageBuffer = &text;
    PageDescriptor page(ts());
    GeneratePieGraph_E(ts(), page, globals().fieldNums->pageDBFieldNum, rows, "pvpc-1.gif",
                       slices);
    DoneUsingGD(ts());
    globals().capturePageBuffer = nullptr;
    EXPECT_FALSE(ts().errorFlag) << context->TakeError();
    return text.GetString();
  }

  std::string Chart() { return images + "pvpc-1.gif"; }

  // The colour of the slice's top face.
  Rgb Top(CCColor color) {
    CCColor shaded = ComputeShadedColor(ts(), Vector3D{0, 0, 1}, color);
    return Rgb{shaded.red, shaded.green, shaded.blue};
  }

  // A pixel of the platter's top halfway out from the centre at angle t
  // (0 at the bottom, growing through the right side).
  static std::pair<int, int> At(double t) {
    return {static_cast<int>(75 + 37.5 * std::sin(t)), static_cast<int>(37 + 18.75 * std::cos(t))};
  }
};

TEST_F(PieChartTest, TwoEqualRowsTakeTheFirstTwoColours) {
  long slices = 0;
  std::string html = Draw(Rows({5, 5}), slices);
  EXPECT_EQ(2, slices);
  DecodedGIF gif = DecodedGIF::FromFile(Chart());
  ASSERT_TRUE(gif.ok());
  // 150 x 75 and a rim 15 deep, on a transparent white.
  EXPECT_EQ(150, gif.width());
  EXPECT_EQ(90, gif.height());
  EXPECT_EQ((Rgb{255, 255, 255}), gif.Color(gif.transparent()));
  EXPECT_TRUE(gif.IsTransparent(0, 0));
  EXPECT_TRUE(gif.IsTransparent(149, 89));
  // Slice 1 covers the right half, slice 2 the left one; row 1's swatch is
  // "#5555d6".
  auto [rx, ry] = At(1.5);
  EXPECT_EQ((Rgb{0x55, 0x55, 0xd6}), gif.Pixel(rx, ry));
  auto [lx, ly] = At(4.5);
  EXPECT_EQ(Top(CCColor{153, 0, 153}), gif.Pixel(lx, ly));
  EXPECT_EQ(Top(PieSliceColor(ts(), 2)), gif.Pixel(lx, ly));
  // The front rim below the ellipse is drawn, in a darker shade.
  EXPECT_FALSE(gif.IsTransparent(110, 80));
  EXPECT_NE(gif.Pixel(rx, ry), gif.Pixel(110, 80));

  EXPECT_NE(std::string::npos, html.find("<map name=pvpie1>\n<area shape=poly coords=\"75,37,"))
      << html;
  EXPECT_EQ(2u, Count(html, "<area shape=poly"));
  EXPECT_EQ(2u, Count(html, "\"  href=\""));
  EXPECT_NE(std::string::npos, html.find("</map>\n<tr><td>\n<br><img border=0 width=150 height=90 "
                                         "src=\"pvpc-1.gif\" usemap=#pvpie1>\n</td></tr>\n"))
      << html;
  sstring caption = ColorToHTMLColor(CCColor{204, 51, 200}, 0.85);
  EXPECT_NE(std::string::npos,
            html.find("<tr><td align=\"center\" bgcolor=\"" + caption.str() + "\">"));
  EXPECT_NE(std::string::npos, html.find("Page Views\n"));

  // Without 3-D the platter is flat: 75 pixels high.
  config().use_3d_graphs = false;
  Draw(Rows({5, 5}), slices);
  DecodedGIF flat = DecodedGIF::FromFile(Chart());
  ASSERT_TRUE(flat.ok());
  EXPECT_EQ(75, flat.height());
  EXPECT_EQ((Rgb{102, 102, 255}), flat.Pixel(rx, ry));
}

TEST_F(PieChartTest, SlicesBeyondTheLimitAreCollectedInWhite) {
  struct Case {
    const char* what;
    std::vector<double> views;
    long maxSlices;
    long slices;         // rows with a slice of their own
    double probe;        // an angle to look at
    CCColor probeColor;  // the colour of the slice there
  };
  std::vector<double> twentyFive(25, 1);
  std::vector<double> twentyAndNothing(20, 1);
  twentyAndNothing.push_back(0);
  const Case kCases[] = {
      {"one row", {7}, 20, 1, 3.0, CCColor{102, 102, 255}},
      // 19 own slices (20 - 1); the other 6 rows share a white one.
      {"more rows than slices", twentyFive, 20, 19, 5.5, CCColor{255, 255, 255}},
      // Row 20 ends the circle itself: it keeps its own colour.
      {"the last row closes", twentyAndNothing, 20, 20, 6.2, CCColor{51, 204, 204}},
      // One colour only: the second slice repeats slice 2's built-in colour.
      {"one colour", {5, 5}, 1, 2, 4.5, CCColor{153, 0, 153}},
  };
  for (const Case& c : kCases) {
    config().max_pie_chart_slices = c.maxSlices;
    PostConfigSetupGraph_E(ts());
    long slices = -1;
    std::string html = Draw(Rows(c.views), slices);
    EXPECT_EQ(c.slices, slices) << c.what;
    DecodedGIF gif = DecodedGIF::FromFile(Chart());
    ASSERT_TRUE(gif.ok()) << c.what;
    auto [x, y] = At(c.probe);
    EXPECT_EQ(Top(c.probeColor), gif.Pixel(x, y)) << c.what;
  }
  // The white top of the collecting slice is the table's "#d6d6d6".
  EXPECT_EQ((Rgb{0xd6, 0xd6, 0xd6}), Top(CCColor{255, 255, 255}));
}

TEST_F(PieChartTest, RowsWithItemsAreLinkedAndNothingIsDrawnWithoutValues) {
  long slices = 0;
  std::string html = Draw(Rows({1, 1, 1}), slices);
  EXPECT_EQ(3, slices);
  EXPECT_EQ(3u, Count(html, "<area shape=poly")) << html;

  // Rows without an item of their own get a slice but no link.
  html = Draw(Rows({1, 1, 1}, false), slices);
  EXPECT_EQ(3, slices);
  EXPECT_EQ(0u, Count(html, "<area"));

  // The slice that collects several rows links to none of them.
  config().max_pie_chart_slices = 3;
  PostConfigSetupGraph_E(ts());
  html = Draw(Rows({1, 1, 1, 1}), slices);
  EXPECT_EQ(2, slices);
  EXPECT_EQ(2u, Count(html, "<area shape=poly"));

  // Nothing to share: no image, no page text, the count left as it was.
  slices = -5;
  html = Draw(Rows({0, 0}), slices);
  EXPECT_EQ(-5, slices);
  EXPECT_EQ("", html);
  EXPECT_FALSE(fs::exists(Chart()));
}

}  // namespace
