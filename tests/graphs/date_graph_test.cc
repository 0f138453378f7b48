// Date graphs on statistics pages: the image and its layout, the legend, the
// trend equation and the 95th percentile of the bandwidth, read back from the
// page and from the GIF.
#include "graphs/date_graph.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "database/itemnums.h"
#include "graphs/date_equation.h"
#include "graphs/gif_test_util.h"
#include "graphs/graph_fixture.h"
#include "report/shaded_color.h"
#include "runtime/page_buffer.h"
#include "runtime/well_known_fields.h"

namespace {

namespace fs = std::filesystem;

Rgb Shade(ThreadStruct& ts, Vector3D normal, CCColor color) {
  CCColor shaded = ComputeShadedColor(ts, normal, color);
  return Rgb{shaded.red, shaded.green, shaded.blue};
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(piece, at)) != std::string::npos; at += piece.size()) n++;
  return n;
}

// One bucket per day: the days are the bottom level of the date/time field.
constexpr const char* kDays = ",OnlyBottomLevelItems";

class DateGraphTest : public GraphTest {
 protected:
  // The image of the first subview; newest-first graphs have their own name.
  std::string Graph(bool reverse = false) { return images + (reverse ? "rclg1.gif" : "lg1.gif"); }
  std::string Rendered() {
    fs::remove(Graph());
    fs::remove(Graph(true));
    return Page();
  }
};

TEST_F(DateGraphTest, TheImageStacksTheShownGraphsOverTheDayLabels) {
  // Day d of 1..20 January has d hits.
  std::vector<int> hits;
  for (int d = 1; d <= 20; d++) hits.push_back(d);
  Build(JanuaryLog(hits));
  const CCColor hitsColor{102, 102, 255};

  struct Case {
    const char* elements;
    long height;     // graphs plus 70 pixels of day labels ("01/Jan/2024")
    size_t legends;  // quantities shown
  };
  const Case kCases[] = {
      {"HitsBarGraph", 50 + 70, 1},
      {"HitsCumulativeGraph,HitsBarGraph", 130 + 50 + 70, 1},
      {"HitsCumulativeGraph,HitsBarGraph,PageViewsCumulativeGraph,PageViewsBarGraph,"
       "BytesCumulativeGraph,BytesBarGraph",
       3 * (130 + 50) + 70, 3},
  };
  for (const Case& c : kCases) {
    GraphView(std::string(c.elements) + kDays);
    std::string page = Rendered();
    DecodedGIF gif = DecodedGIF::FromFile(Graph());
    ASSERT_TRUE(gif.ok()) << c.elements;
    EXPECT_EQ(564, gif.width()) << c.elements;
    EXPECT_EQ(c.height, gif.height()) << c.elements;
    ASSERT_GE(gif.transparent(), 0) << c.elements;
    EXPECT_EQ((Rgb{255, 255, 255}), gif.Color(gif.transparent()));
    EXPECT_TRUE(gif.IsTransparent(0, 0));
    EXPECT_TRUE(gif.IsTransparent(563, static_cast<int>(c.height) - 1));
    EXPECT_NE(std::string::npos,
              page.find("<img border=0 width=564 height=" + std::to_string(c.height) +
                        " usemap=#linegraph-1.map src=\"lg1.gif\">"))
        << c.elements;
    EXPECT_NE(std::string::npos, page.find("<map name=\"linegraph-1.map\">\n")) << c.elements;
    // The legend's swatches show the top face of a bar: #5555d6 for hits.
    EXPECT_EQ(c.legends, Count(page, "<td width=\"14\" height=\"14\" bgcolor=")) << c.elements;
    EXPECT_NE(std::string::npos, page.find("bgcolor=\"#5555d6\">\n")) << c.elements;
  }

  // The tallest bar (20 January) alone in a bar graph at the top: 34 pixels
  // high above the bottom row 49; its front face spans x 82+374 .. 82+392.
  GraphView(std::string("HitsBarGraph") + kDays);
  Rendered();
  DecodedGIF bars = DecodedGIF::FromFile(Graph());
  ASSERT_TRUE(bars.ok());
  EXPECT_EQ(Shade(ts(), Vector3D{0, -1, 0}, hitsColor), bars.Pixel(82 + 383, (15 + 49) / 2));
  // Above it the graph's background shows.
  EXPECT_NE(Shade(ts(), Vector3D{0, -1, 0}, hitsColor), bars.Pixel(82 + 383, 8));
}

TEST_F(DateGraphTest, NothingShownMeansNoImage) {
  Build(JanuaryLog({1, 2, 3}));
  GraphView("ViewSidebar");
  std::string page = Rendered();
  EXPECT_NE(std::string::npos, page.find("<table align=center><tr>\n</tr></table>\n"
                                         "<map name=\"linegraph-1.map\">\n</map>\n"))
      << page;
  EXPECT_EQ(std::string::npos, page.find("<img border=0 width=564"));
  EXPECT_FALSE(fs::exists(Graph()));
}

TEST_F(DateGraphTest, TheTrendOfTheHitsIsFittedAndStated) {
  const std::string elements = std::string("HitsCumulativeGraph,HitsBarGraph,HitsEquation") +
                               kDays;
  const std::string kNotEnough = "( Not enough data points to compute equation )";
  // Six days of ten hits: with the newest day left out, the hits after the
  // first day grow by 10 a day.
  Build(JanuaryLog({10, 10, 10, 10, 10, 10}));
  GraphView(elements);
  std::string page = Rendered();
  for (const char* piece : {"= 10.00 &times; <i>day</i><sup>1.00</sup>",
                            "Approximately linear growth, with an average of 12.00 hits per day",
                            "Closeness of fit: 100.00%"}) {
    EXPECT_NE(std::string::npos, page.find(piece)) << piece << "\n" << page;
  }
  EXPECT_EQ(std::string::npos, page.find(kNotEnough));
  // The dashed curve lies over the cumulative graph in the equation colour.
  DecodedGIF gif = DecodedGIF::FromFile(Graph());
  ASSERT_TRUE(gif.ok());
  int curve = 0;
  for (int y = 0; y < 130; y++) {
    for (int x = 82; x < 482; x++) curve += gif.Pixel(x, y) == Rgb{204, 0, 0};
  }
  EXPECT_GT(curve, 50);

  // Newest first: neither curve nor text.
  GraphView(elements, "reverse_chronologically");
  page = Rendered();
  EXPECT_EQ(std::string::npos, page.find("Equation of graph"));
  EXPECT_EQ(std::string::npos, page.find(kNotEnough));
  EXPECT_FALSE(fs::exists(Graph()));
  DecodedGIF reverse = DecodedGIF::FromFile(Graph(true));
  ASSERT_TRUE(reverse.ok());
  for (int y = 0; y < 130; y++) {
    for (int x = 82; x < 482; x++)
      ASSERT_NE((Rgb{204, 0, 0}), reverse.Pixel(x, y)) << x << "," << y;
  }

  // Five days are too few.
  Build(JanuaryLog({10, 10, 10, 10, 10}));
  GraphView(elements);
  page = Rendered();
  EXPECT_NE(std::string::npos, page.find(kNotEnough));
  EXPECT_EQ(std::string::npos, page.find("Equation of graph"));

  // A fit without meaning (no hits after the first day) states no numbers.
  DateGraphTimes times;
  for (int d = 0; d < 6; d++) times.bucketMidTimes.push_back(1704110400.0 + d * 86400);
  PageBuffer text(ts(), 100);
  globals().capturePageBuffer = &text;
  const long date = globals().fieldNums->dateTimeDBFieldNum;
  unsigned long root = GetRoot_E(ts(), date, false);
  GenerateDateEquationInfo_E(ts(), times, DateEquationFit(), 10, date, root, "");
  globals().capturePageBuffer = nullptr;
  ASSERT_FALSE(ts().errorFlag) << context->TakeError();
  std::string stated = text.GetString();
  EXPECT_NE(std::string::npos, stated.find("= - &times; <i>day</i><sup>-</sup>")) << stated;
  EXPECT_EQ(std::string::npos, stated.find("growth")) << stated;
}

TEST_F(DateGraphTest, TheBandwidthPercentileAveragesSamplesOfDays) {
  // Day d of 1..20 January carries d * 4320000 bytes (d * 400 bytes a second).
  std::vector<int> hits(20, 1);
  std::vector<double> bytes;
  for (int d = 1; d <= 20; d++) bytes.push_back(d * 4320000.0);
  Build(JanuaryLog(hits, bytes));
  GraphView(std::string("BytesBarGraph,95thPercentileInfo") + kDays);

  struct Case {
    const char* option;
    const char* bandwidth;
    const char* selected;
  };
  const Case kCases[] = {
      // Samples of 5 days average 3, 8, 13 and 18 days' bytes; the third of
      // four is 13 * 400 bytes/s = 5200 bit/s.
      {"", "5.08kbit/sec\n", "> 5\n"},
      // Single days: the 19th of 20, 19 * 400 bytes/s.
      {"sample_time_units 1\n", "7.42kbit/sec\n", "> 1\n"},
  };
  for (const Case& c : kCases) {
    if (*c.option) Apply(c.option);
    std::string page = Rendered();
    EXPECT_NE(std::string::npos, page.find(c.bandwidth)) << c.option << "\n" << page;
    size_t selected = page.find("<option selected value=");
    ASSERT_NE(std::string::npos, selected) << page;
    EXPECT_EQ(1u, Count(page, "<option selected"));
    std::string option = page.substr(selected, page.find('\n', selected) + 1 - selected);
    EXPECT_TRUE(option.ends_with(c.selected)) << option;
    EXPECT_EQ(11u, Count(page, "<option"));
    EXPECT_NE(std::string::npos, page.find("</select>\nday)\n"));
  }

  // With samples of 5 days the line lies at 34 * 13 / 20 = 22 pixels above
  // the bottom row 49 of the bar graph: y 27, right across the graph.
  Apply("sample_time_units 5\n");
  Rendered();
  DecodedGIF gif = DecodedGIF::FromFile(Graph());
  ASSERT_TRUE(gif.ok());
  for (int x : {82, 90, 300, 481}) EXPECT_EQ((Rgb{255, 0, 0}), gif.Pixel(x, 27)) << x;
  // Below the first sample's top (3/20 of the maximum) lies its checkerboard.
  EXPECT_EQ((Rgb{255, 0, 0}), gif.Pixel(91, 48));
  EXPECT_NE((Rgb{255, 0, 0}), gif.Pixel(90, 48));

  // Three days make one sample, its average: 2 * 400 bytes/s.
  Build(JanuaryLog({1, 1, 1}, {4320000, 2 * 4320000.0, 3 * 4320000.0}));
  GraphView(std::string("BytesBarGraph,95thPercentileInfo") + kDays);
  std::string page = Rendered();
  EXPECT_NE(std::string::npos, page.find(">800bit/sec\n")) << page.substr(page.find("<map"));
}

}  // namespace
