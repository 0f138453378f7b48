// The parts of a statistics table: cell primitives in page and export mode,
// bars, pie swatches, label wrapping, response names, the go icon of a label
// and the filter rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "report/field_limit.h"
#include "report/page_descriptor.h"
#include "report/page_fixture.h"
#include "report/report_state.h"
#include "report/shaded_color.h"
#include "report/subview.h"
#include "runtime/page_buffer.h"
#include "runtime/well_known_fields.h"
#include "tables/generate_html_label.h"
#include "tables/generate_html_table.h"
#include "tables/pie_swatch.h"
#include "tables/table_cells.h"

namespace {

// Calls the functions that write table parts directly and compares the text they produce, over a
// small database built before each test. Page points the shared capture buffer at a local one
// while a callback runs, then detaches it and returns the text. Setting the table export buffer as
// well turns the same cell calls into CSV and leaves the page empty. Several functions read their
// input from shared configuration, globals or the current subview, so tests set these before the
// call, and those that point shared state at local objects clear it afterwards.
class TableCellsTest : public ReportPageTest {
 protected:
  void SetUp() override { BuildDatabase(SmallLog()); }

  // Runs write with the page output captured; the page text.
  template <typename Write>
  std::string Page(Write write) {
    PageBuffer out(ts(), 100);
    globals().capturePageBuffer = &out;
    write();
    // Detached before returning, since out is destroyed with this call and later output would go
    // to a dead buffer.
    globals().capturePageBuffer = nullptr;
    // The error text is taken only when the check fails, because the streamed part is not
    // evaluated otherwise.
    EXPECT_FALSE(ts().errorFlag) << context->TakeError();
    return out.GetString();
  }
};

TEST_F(TableCellsTest, CellsWriteHtmlOrCsv) {
  const CCColor hits{102, 102, 255};
  std::string html = Page([&] {
    StartTableRow_E(ts());
    StartTableColumn_E(ts(), hits, 0.95, false, false, 1);
    AddToTableCell_E(ts(), "a,<b>");
    EndTableColumn_E(ts(), false);
    StartTableColumn_E(ts(), hits, 0.8, true, true, 3);
    EndTableColumn_E(ts(), true);
    EndTableRow_E(ts());
  });
  // The tag closes right after align, so a span of 1 writes no rowSpan attribute. The factor 0.95
  // gives a paler shade than the 0.8 used for the second cell.
  EXPECT_TRUE(html.starts_with("<tr><td bgcolor=\"#efefff\" align=\"right\">")) << html;
  // The cell text arrives unchanged, markup included, so escaping is up to the caller of
  // AddToTableCell_E.
  EXPECT_NE(std::string::npos, html.find("a,<b>"));
  EXPECT_NE(std::string::npos, html.find("<td bgcolor=\"#c1c1ff\" align=\"left\" rowSpan=\"3\">"));
  EXPECT_EQ(2u, [&] {
    size_t n = 0;
    // Moving on by one character after a match keeps find from returning the same tag again.
    for (size_t at = 0; (at = html.find("</td>", at)) != std::string::npos; at++) n++;
    return n;
  }());
  EXPECT_TRUE(html.ends_with("</tr>\n")) << html;

  PageBuffer csv(ts(), 10);
  ts().tableExportBuffer = &csv;
  // The export still runs inside Page, to prove that nothing leaks into the page while the CSV
  // buffer is set.
  std::string page = Page([&] {
    StartTableRow_E(ts());
    for (const char* text : {"a,b", "12.50%", ""}) {
      StartTableColumn_E(ts(), hits, 0.95, false, false, 1);
      AddToTableCell_E(ts(), text);
      EndTableColumn_E(ts(), false);
    }
    EndTableRow_E(ts());
  });
  ts().tableExportBuffer = nullptr;
  // The comma within "a,b" turns into a semicolon, and the empty cell still contributes its
  // separator, so the columns stay aligned.
  EXPECT_EQ("a;b,12.50%,,\r\n", std::string(csv.GetString()));
  EXPECT_EQ("", page);
}

TEST_F(TableCellsTest, BarsKeepTheirSizeRules) {
  struct Case {
    uint64_t width;
    bool msie;
    const char* size;  // " width=W height=H"
  };
  // A bar is at least 1 wide and always 10 high here; the MSIE flag adds 2 to both, so width 0
  // becomes 1, then 3.
  const Case kCases[] = {
      {100, false, " width=100 height=10"},
      {100, true, " width=102 height=12"},
      {0, false, " width=1 height=10"},
      {0, true, " width=3 height=12"},
  };
  for (const Case& c : kCases) {
    globals().browserIsMSIE = c.msie;
    std::string html = Page([&] { AddTableBar_E(ts(), c.width, CCColor{102, 255, 102}); });
    EXPECT_NE(std::string::npos, html.find(std::string("<td bgcolor=\"#66ff66\"") + c.size))
        << c.width << " " << c.msie << "\n"
        << html;
  }
  globals().browserIsMSIE = false;
}

TEST_F(TableCellsTest, SwatchesFollowTheSlicesThenTurnWhite) {
  const long slices = config().max_pie_chart_slices;
  // The loop below expects five different slice colours, which needs at least five slices
  // configured.
  ASSERT_GE(slices, 5);
  // White passes through the shading too, so the expected value is computed rather than written
  // out as a literal.
  sstring white = ColorToHTMLColor(
      ComputeShadedColor(ts(), Vector3D{0, 0, 1}, CCColor{255, 255, 255}), -1.0);
  std::vector<std::string> seen;
  for (long row = 0; row < 5; row++) {
    sstring swatch = PieSwatchColor(ts(), row, 5);
    EXPECT_NE(white, swatch) << row;
    // Compared with each earlier swatch, not just the previous one, so a repeat at any distance is
    // caught.
    for (const std::string& earlier : seen) EXPECT_NE(earlier, swatch.str()) << row;
    seen.push_back(swatch.str());
  }
  // Rows count from 0, so with 5 slices row 5 is the first without one; with 0 slices even row 0
  // is white.
  EXPECT_EQ(white, PieSwatchColor(ts(), 5, 5));
  EXPECT_EQ(white, PieSwatchColor(ts(), 0, 0));
  // Past the colour table, slices take the colours of the first twenty again.
  const CCColor first = PieSliceColor(ts(), 1);
  // Rounds up past slices to a multiple of 20 and adds 1, which lands on the same colour as slice
  // 1. With 6 slices this is 6 + 20 - 6 + 1 = 21.
  const CCColor again = PieSliceColor(ts(), slices + 20 - (slices % 20) + 1);
  EXPECT_EQ(first.red, again.red);
  EXPECT_EQ(first.green, again.green);
  EXPECT_EQ(first.blue, again.blue);
}

TEST_F(TableCellsTest, LongLabelsWrapIntoLines) {
  config().max_table_item_length = 40;
  config().max_table_item_rows = 4;
  const std::string a40(40, 'a'), b40(40, 'b'), c20(20, 'c');
  struct Case {
    std::string label;
    std::string wrappedLabel;
    bool wrapped;
  };
  // 100 characters fill three lines. 180 would need five, so after the four allowed an ellipsis
  // follows on a line of its own. Exactly 40 stays whole, and a trailing break is removed without
  // counting as wrapping. In the last case the entity would cover characters 39 to 43, across the
  // limit of 40.
  const std::vector<Case> kCases = {
      {a40 + b40 + c20, a40 + "<br>\n" + b40 + "<br>\n" + c20, true},
      {a40 + b40 + a40 + b40 + c20,
       a40 + "<br>\n" + b40 + "<br>\n" + a40 + "<br>\n" + b40 + "<br>\n...", true},
      {a40, a40, false},
      {"short<br>\n", "short", false},
      // An entity is never cut in two: the line ends before it.
      {std::string(38, 'x') + "&amp;" + c20, std::string(38, 'x') + "<br>\n&amp;" + c20, true},
  };
  for (const Case& c : kCases) {
    sstring label(c.label);
    long unused = 0;
    bool wrapped = false;
    // The label is rewritten in place, so each case works on a fresh copy and a fresh flag.
    TruncLabel(ts(), label, "<br>\n", 0, unused, wrapped);
    EXPECT_EQ(c.wrappedLabel, label.str()) << c.label;
    EXPECT_EQ(c.wrapped, wrapped) << c.label;
  }
}

TEST_F(TableCellsTest, ResponseCodesHaveNames) {
  const std::pair<const char*, const char*> kCases[] = {{"404", "Not Found"},
                                                        {"200", "Successful Transfer"},
                                                        {"299", "Unknown response"},
                                                        {"", "Unknown response"},
                                                        {"{404}", "Unknown response"}};
  for (const auto& [code, name] : kCases) {
    EXPECT_EQ(name, ServerResponseName_E(ts(), code).str()) << code;
  }
  // Codes without a name, including the empty one, get the fallback text without raising an error.
  EXPECT_FALSE(ts().errorFlag);
}

TEST_F(TableCellsTest, GoIconLinksOnlyWebAddressesAndKeepsQuotesInside) {
  Current("field:page");
  const long field = globals().fieldNums->pageDBFieldNum;
  // Builds a row whose field limit names one item and returns its label. The server root it sets
  // stays in the configuration after the call, hence the reset at the end of the test.
  auto label = [&](const char* serverRoot, const char* item) {
    config().server_root = serverRoot;
    unsigned long number = Item(field, item);
    PageDescriptor page(ts());
    PageDescriptor row(ts());
    row.SetFieldLimit(field, new FieldLimit(ts(), static_cast<unsigned long>(field), number));
    return Page([&] { GenerateHTMLLabel_E(ts(), page, row, field, -1, true); });
  };
  // A raw quote would end the href value early and turn the rest of the page name into attributes,
  // so it has to appear as an entity in both the link and the visible text.
  std::string quoted = label("http://www.site.example", "/a\"onclick=\"x.html");
  EXPECT_NE(std::string::npos,
            quoted.find("<a href=\"http://www.site.example/a&quot;onclick=&quot;x.html\" "
                        "target=\"vendrix_go\">"))
      << quoted;
  EXPECT_NE(std::string::npos, quoted.find("/a&quot;onclick=&quot;x.html"));
  // The link target's name stands for the icon here: a root that is not a web address, or an empty
  // one, yields no link.
  EXPECT_EQ(std::string::npos, label("javascript:alert(1)//", "/b.html").find("vendrix_go"));
  EXPECT_EQ(std::string::npos, label("", "/b.html").find("vendrix_go"));
  config().server_root = "";
}

TEST_F(TableCellsTest, FilterRowsSpanTheTableAndOfferViewsByTheirPosition) {
  Apply(
      "view_info\n standard\n"
      " Pages inherit collapsed\n"
      "  Pages field:page inherit true true entries RowNumbers 10 20 0 collapsed\n"
      "  subview_end\n"
      " Hosts inherit collapsed\n"
      "  Hosts field:hostname inherit true true entries RowNumbers 10 20 0 collapsed\n"
      "  subview_end\n"
      " \"<b>Over</b>\" inherit collapsed\n"
      "  Overview overview inherit true true entries (defaults) 10 20 0 collapsed\n"
      "  subview_end\n"
      " view_end\n");
  // The subview of the first view, Pages, is made current for the call and cleared again
  // afterwards.
  Subview& subview = *ProfileViews(ts())[0]->subviews->front();
  ::Report(ts()).currentSubview = &subview;
  PageDescriptor page(ts());
  std::string html = Page([&] { GenerateFilterCheckboxRows_E(ts(), page, 9, true); });
  ::Report(ts()).currentSubview = nullptr;
  // Both rows cover the 9 columns asked for: 1 + 1 + 1 + 6 in the first and 1 + 1 + 7 in the
  // second.
  EXPECT_TRUE(
      html.starts_with("<tr>\n<td></td>\n<td></td>\n<td bgcolor=\"#a0a0a0\">&nbsp;</td>\n"
                       "<td colspan=6></td>\n</tr>\n<tr>\n<td></td>\n<td></td>\n"
                       "<td colspan=7 bgcolor=\"#a0a0a0\">\n"))
      << html;
  EXPECT_NE(std::string::npos, html.find("<option value=limit_to_checked_and_switch_to_view_0>"
                                         "Show checked data in the Pages view\n"));
  // Hosts is not offered, yet the third view keeps the number 2: options carry the position in the
  // profile, not in the list.
  EXPECT_EQ(std::string::npos, html.find("switch_to_view_1"));
  EXPECT_NE(std::string::npos, html.find("<option value=limit_to_checked_and_switch_to_view_2>"
                                         "Show checked data in the &lt;b&gt;Over&lt;/b&gt; view"));
  EXPECT_TRUE(html.ends_with("</select></font>\n</td>\n</tr>\n")) << html;
}

}  // namespace
