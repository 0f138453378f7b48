// Statistics pages with graphs, rendered into memory as the static report
// renders them, from a database of common-log lines in January 2024. Graph
// images go into a fresh directory of the test, built-in images into its
// picts/ folder.
#ifndef VENDRIX_TESTS_GRAPHS_GRAPH_FIXTURE_H_
#define VENDRIX_TESTS_GRAPHS_GRAPH_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "report/page_fixture.h"
#include "report/report_rows.h"
#include "report/sort_orders.h"
#include "runtime/well_known_fields.h"

// One request on day d of January 2024 for page, of size bytes.
inline std::string JanuaryLine(int day, const std::string& page, double size = 100,
                               const char* host = "10.0.0.1") {
  char date[32];
  std::snprintf(date, sizeof date, "%02d/Jan/2024:10:00:00", day);
  char bytes[32];
  std::snprintf(bytes, sizeof bytes, "%.0f", size);
  return std::string(host) + " - - [" + date + " +0000] \"GET " + page + " HTTP/1.0\" 200 " +
         bytes + "\n";
}

// Days 1 .. hits.size(), day d with hits[d - 1] requests of size bytes[d - 1]
// in all (divided evenly).
inline std::string JanuaryLog(const std::vector<int>& hits,
                              const std::vector<double>& bytes = {}) {
  std::string log;
  for (size_t d = 0; d < hits.size(); d++) {
    for (int k = 0; k < hits[d]; k++) {
      double size = d < bytes.size() ? bytes[d] / hits[d] : 100;
      log += JanuaryLine(static_cast<int>(d) + 1, "/p" + std::to_string(k) + ".html", size);
    }
  }
  return log;
}

class GraphTest : public ReportPageTest {
 protected:
  // Builds the database of log and points the image directories into the
  // test's directory.
  void Build(const std::string& log, const std::string& extra = "") {
    BuildDatabase(log, extra);
    images = dir.Join("images" + std::to_string(runs) + "/");
    std::filesystem::create_directories(images + "picts");
    globals().tempImageDirectory = sstring(images);
    globals().tempImageURL = sstring();
    globals().pictsDirectory = sstring(images + "picts/");
    globals().pictsURL = "picts/";
  }

  // A view "Graph" with one date-graph subview showing elements (a list
  // joined by ","), sorted by sort, with the offline link depth given.
  void GraphView(const std::string& elements, const std::string& sort = "chronologically",
                 int depth = 0) {
    Apply(
        "view_info\n  standard\n  \"Graph\"\n    \"inherit\"\n    collapsed\n"
        "    \"Graph\" \"date_graph\" \"inherit\" true true " +
        sort + " " + elements + " 10 20 " + std::to_string(depth) +
        " collapsed \n    subview_end\n  view_end\n");
  }

  // The page of the first view, rendered as a static page (with the graph
  // set-up that every static page gets).
  std::string Page() {
    ReadConfigString_E(ts(), "cm generate_html_files", "test", kConfigInternal);
    CopyConfigToGlobals_E(ts());
    PostConfigSetupGraph_E(ts());
    EXPECT_FALSE(ts().errorFlag) << context->TakeError();
    globals().livePages = false;
    config().active_statistics_view = "0";
    PageDescriptor page(*config().filtersPage);
    GenerateStatsPage_E(ts(), page);
    globals().livePages = true;
    EXPECT_FALSE(ts().errorFlag) << context->TakeError();
    if (ts().errorFlag) return "";
    return ::Report(ts()).statsPageBuffer->GetString();
  }

  // The rows of the date graph of the unfiltered page (one per day), oldest
  // first, as the page generator collects them.
  ReportRows DayRows() {
    Current("date_graph");
    subview->SetViewElementVisibility("OnlyBottomLevelItems", true);
    PageDescriptor page(ts());
    ReportRows rows;
    SortedInfo maxima, totals;
    long omitted = 0, parenthesized = 0;
    CollectReportRows_E(ts(), page, globals().fieldNums->dateTimeDBFieldNum, rows, maxima, omitted,
                        parenthesized, totals);
    SortType type = kSortSizeRange;
    MakeSortedByTimeAscending_E(ts(), rows, type);
    EXPECT_FALSE(ts().errorFlag) << context->TakeError();
    return rows;
  }

  std::string images;
};

#endif  // VENDRIX_TESTS_GRAPHS_GRAPH_FIXTURE_H_
