// Static reports with graphs, run as a user runs them: a date graph over
// twenty days whose bars link to the page of their day, and a pages table
// with its pie chart and the rows' slice swatches.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "graphs/gif_test_util.h"
#include "support/browser.h"
#include "support/report_run.h"

namespace {

namespace fs = std::filesystem;

const char* const kGraphView =
    "view_info\n"
    "  standard\n"
    "  \"Traffic\"\n"
    "    \"inherit\"\n"
    "    collapsed\n"
    "    \"Traffic\" \"date_graph\" \"inherit\" true true chronologically "
    "HitsCumulativeGraph,HitsBarGraph,OnlyBottomLevelItems 10 20 1 collapsed \n"
    "    subview_end\n"
    "  view_end\n";

// 1 to 20 January 2024, day d with d hits.
std::string TwentyDays() {
  std::string log;
  for (int day = 1; day <= 20; day++) {
    char time[32];
    std::snprintf(time, sizeof time, "%02d/Jan/2024:10:00:00", day);
    for (int k = 0; k < day; k++) {
      log += CombinedLogLine("10.0.0.1", time, "/p" + std::to_string(k) + ".html");
    }
  }
  return log;
}

struct Area {
  std::vector<long> coords;
  std::string href;
};

std::vector<Area> MapAreas(const std::string& html) {
  static const std::regex kArea(R"re(<area shape=poly coords="([0-9,\-]+)" +href="([^"]*)">)re");
  std::vector<Area> areas;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), kArea);
       it != std::sregex_iterator(); ++it) {
    Area area;
    std::string coords = (*it)[1].str();
    for (size_t at = 0; at < coords.size();) {
      size_t comma = coords.find(',', at);
      if (comma == std::string::npos) comma = coords.size();
      area.coords.push_back(std::stol(coords.substr(at, comma - at)));
      at = comma + 1;
    }
    area.href = (*it)[2].str();
    areas.push_back(area);
  }
  return areas;
}

TEST(StaticGraphs, TheDateGraphLinksEveryDayAndEveryImageLoads) {
  ReportRun report(VENDRIX_BINARY, kGraphView, "", TwentyDays());
  RunResult run = report.Generate("out");
  ASSERT_EQ(0, run.status) << run.output;
  const std::string out = report.Join("out");
  const std::string first = StaticName(UnfilteredPageText(), 0);
  const std::string html = ReadTestFile(out + "/" + first);
  const std::string prefix = first.substr(0, 20);

  // The graph of the first page: named by its page, 564 wide, one
  // cumulative graph (130), one bar graph (50) and the day labels (70).
  const std::string gifPath = out + "/" + prefix + "lg1.gif";
  DecodedGIF gif = DecodedGIF::FromFile(gifPath);
  ASSERT_TRUE(gif.ok()) << gifPath;
  EXPECT_EQ(564, gif.width());
  EXPECT_EQ(130 + 50 + 70, gif.height());
  EXPECT_EQ((Rgb{255, 255, 255}), gif.Color(gif.transparent()));
  EXPECT_TRUE(gif.IsTransparent(0, 0));
  struct stat st;
  ASSERT_EQ(0, stat(gifPath.c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777);
  EXPECT_NE(std::string::npos, html.find("src=\"" + prefix + "lg1.gif\"")) << html;

  // One area per day, each linking a page that was written.
  EXPECT_NE(std::string::npos, html.find("<map name=\"linegraph-1.map\">"));
  std::vector<Area> areas = MapAreas(html);
  ASSERT_EQ(20u, areas.size()) << html;
  for (const Area& area : areas) {
    ASSERT_EQ(12u, area.coords.size());
    EXPECT_TRUE(fs::exists(out + "/" + area.href)) << area.href;
  }
  // The tallest bar (20 January): the centre of its front face, between
  // its top-right (r, t) and bottom-left (l, b) corners, has the shade of a
  // face turned to the viewer (normal (0, -1, 0)) under the default light.
  const Area* tallest = &areas[0];
  for (const Area& area : areas) {
    if (area.coords[5] < tallest->coords[5]) tallest = &area;
  }
  EXPECT_EQ(tallest, &areas.back());
  const long r = tallest->coords[4], t = tallest->coords[5];
  const long l = tallest->coords[8], b = tallest->coords[9];
  const double intensity = 3 / std::sqrt(29.0) + 0.1;
  EXPECT_EQ((Rgb{static_cast<int>(102 * intensity), static_cast<int>(102 * intensity),
                 static_cast<int>(255 * intensity)}),
            gif.Pixel(static_cast<int>((l + r) / 2), static_cast<int>((t + b) / 2)));

  // Every page of the report loads in a browser, every image with it.
  if (!BrowserAvailable()) GTEST_SKIP() << "chromium, chromium-driver or python3-selenium missing";
  std::map<std::string, std::string> pages = ReportPages(out);
  EXPECT_EQ(22u, pages.size());  // index, the first page, twenty days
  std::vector<std::string> urls;
  for (const auto& [name, page] : pages) urls.push_back(FileUrl(out + "/" + name));
  BrowserRun browser = LoadPagesInBrowser(urls, report.path());
  ASSERT_TRUE(browser.ok) << browser.output;
  size_t images = 0;
  for (const BrowserPage& page : browser.pages) {
    EXPECT_EQ("", page.error) << page.requested;
    for (const BrowserImage& image : page.images) {
      images++;
      EXPECT_GT(image.naturalWidth, 0) << page.requested << " image " << image.src;
    }
  }
  EXPECT_GE(images, 21u);  // a graph on every page but the index
}

// A pages table of the page views with its pie chart, n pages, page k with
// views(k) requests, linked one step deep.
std::string PieView(long rows) {
  return "view_info\n  standard\n  \"Pages\"\n    \"inherit\"\n    collapsed\n"
         "    \"Pages\" \"field:page\" \"inherit\" true true page_views "
         "PageViewsColumn,PageViewsPieChart,RemainderRow 10 " +
         std::to_string(rows) + " 1 collapsed \n    subview_end\n  view_end\n";
}

std::string Pages(int n, int (*views)(int)) {
  std::string log;
  for (int k = 0; k < n; k++) {
    for (int v = 0; v < views(k); v++) {
      log += CombinedLogLine("10.0.0.1", "05/Jan/2024:10:00:00",
                             "/p" + std::to_string(k) + ".html");
    }
  }
  return log;
}

// The swatch colours of the table rows, in row order (the remainder row
// last).
std::vector<std::string> Swatches(const std::string& html) {
  static const std::regex kSwatch(R"re(<td align="?center"? bgcolor="(#[0-9a-f]{6})">&nbsp;)re");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), kSwatch);
       it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

TEST(StaticGraphs, ThePagesTableShowsTheColoursOfItsSlices) {
  // 25 pages, page k with 30 - k views; 22 rows shown, 3 in the remainder.
  ReportRun report(VENDRIX_BINARY, PieView(22), "", Pages(25, [](int k) { return 30 - k; }));
  RunResult run = report.Generate("out");
  ASSERT_EQ(0, run.status) << run.output;
  const std::string out = report.Join("out");
  const std::string first = StaticName(UnfilteredPageText(), 0);
  const std::string html = ReadTestFile(out + "/" + first);
  const std::string gifPath = out + "/" + first.substr(0, 20) + "pvpc-1.gif";
  DecodedGIF gif = DecodedGIF::FromFile(gifPath);
  ASSERT_TRUE(gif.ok()) << gifPath << "\n" << html;
  EXPECT_EQ(150, gif.width());
  EXPECT_EQ(90, gif.height());
  EXPECT_EQ((Rgb{255, 255, 255}), gif.Color(gif.transparent()));
  EXPECT_TRUE(gif.IsTransparent(0, 0));
  EXPECT_NE(std::string::npos, html.find("src=\"" + first.substr(0, 20) + "pvpc-1.gif\""));

  // 19 rows have slices of their own (max_pie_chart_slices 20, less one);
  // the 20th slice collects the rest in white, shaded as a top face.
  std::vector<std::string> swatches = Swatches(html);
  ASSERT_EQ(23u, swatches.size()) << html;
  EXPECT_EQ("#5555d6", swatches[0]);
  for (size_t row = 19; row < swatches.size(); row++) {
    EXPECT_EQ("#d6d6d6", swatches[row]) << "row " << row + 1;
  }
  for (size_t row = 0; row < 19; row++) EXPECT_NE("#d6d6d6", swatches[row]) << "row " << row + 1;
  // Slice 1 (30 of 450 views) starts at the bottom of the platter and turns
  // right; halfway out along its middle it has row 1's colour.
  const double middle = 30.0 / 450 * 6.2831853 / 2;
  const int x = static_cast<int>(75 + 37.5 * std::sin(middle));
  const int y = static_cast<int>(37 + 18.75 * std::cos(middle));
  EXPECT_EQ((Rgb{0x55, 0x55, 0xd6}), gif.Pixel(x, y));

  // Three equal rows, one step deep: each slice links the page of its row.
  ReportRun three(VENDRIX_BINARY, PieView(20), "", Pages(3, [](int) { return 1; }));
  run = three.Generate("out");
  ASSERT_EQ(0, run.status) << run.output;
  const std::string page = ReadTestFile(three.Join("out") + "/" + first);
  const size_t map = page.find("<map name=pvpie1>");
  ASSERT_NE(std::string::npos, map) << page;
  std::vector<Area> areas = MapAreas(page.substr(map, page.find("</map>", map) - map));
  ASSERT_EQ(3u, areas.size()) << page;
  for (const Area& area : areas) {
    EXPECT_TRUE(fs::exists(three.Join("out") + "/" + area.href)) << area.href;
  }
}

}  // namespace
