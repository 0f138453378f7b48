// Statistics tables as a user sees them: the example combined-log profile
// with views of its own, its database built from a few hand-made lines, and
// the page of one view rendered into memory as the static report renders it
// (or exported as CSV). A small reader takes the rows and cells of the
// statistics table out of the page.
#ifndef VENDRIX_TESTS_TABLES_TABLE_FIXTURE_H_
#define VENDRIX_TESTS_TABLES_TABLE_FIXTURE_H_

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "report/page_fixture.h"
#include "runtime/page_buffer.h"
#include "support/report_run.h"

// One line of an Apache/NCSA combined log: when is "10/Jan/2024:10:00:00".
inline std::string Hit(const std::string& when, const std::string& page, int status = 200,
                       long size = 100, const std::string& host = "10.0.0.1",
                       const std::string& referrer = "-") {
  return CombinedLogLine(host, when, page, status, size, referrer);
}

// A view_info block with one view per entry, each of a single subview:
// name, subview type, sort key, visible elements ("(defaults)" or a comma
// list), the row limit and the link depth offline.
struct ViewSpec {
  std::string name;
  std::string type;
  std::string sortBy = "entries";
  std::string elements = "(defaults)";
  int rowsOffline = 20;
  int depthOffline = 0;  // link steps the static report follows from it
};
inline std::string ViewInfo(const std::vector<ViewSpec>& views) {
  std::string text = "view_info\n  standard\n";
  for (const ViewSpec& v : views) {
    text += "  \"" + v.name + "\"\n    \"inherit\"\n    collapsed\n";
    text += "    \"" + v.name + "\" \"" + v.type + "\" \"inherit\" true true " + v.sortBy + " " +
            v.elements + " 10 " + std::to_string(v.rowsOffline) + " " +
            std::to_string(v.depthOffline) + " collapsed\n";
    text += "    subview_end\n";
  }
  return text + "  view_end\n";
}

// One cell of a table row: its attributes, its inner HTML and its text (tags
// removed, "&nbsp;" as a blank, blanks collapsed, trimmed; entities kept).
struct HtmlCell {
  std::string attributes;
  std::string html;
  std::string text;
};
using HtmlRow = std::vector<HtmlCell>;

namespace table_html {

inline bool StartsTag(const std::string& html, size_t at, const char* tag) {
  size_t n = std::char_traits<char>::length(tag);
  if (html.compare(at, n, tag) != 0) return false;
  char next = at + n < html.size() ? html[at + n] : '>';
  return next == '>' || next == ' ' || next == '\n';
}

inline std::string PlainText(const std::string& html) {
  std::string text;
  bool inTag = false;
  for (size_t i = 0; i < html.size(); i++) {
    char c = html[i];
    if (inTag) {
      if (c == '>') inTag = false;
      continue;
    }
    if (c == '<') {
      inTag = true;
      continue;
    }
    if (html.compare(i, 6, "&nbsp;") == 0) {
      text += ' ';
      i += 5;
      continue;
    }
    text += (c == '\n' || c == '\t' || c == '\r') ? ' ' : c;
  }
  std::string collapsed;
  for (char c : text) {
    if (c == ' ' && (collapsed.empty() || collapsed.back() == ' ')) continue;
    collapsed += c;
  }
  while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
  return collapsed;
}

}  // namespace table_html

// The rows of the first statistics table of the page (nested tables stay
// inside their cells).
inline std::vector<HtmlRow> StatisticsTableRows(const std::string& page) {
  std::vector<HtmlRow> rows;
  size_t at = page.find("name=cgionly_table_dbfieldnum");
  if (at == std::string::npos) return rows;
  at = page.find("<table", at);
  if (at == std::string::npos) return rows;
  int depth = 0;
  size_t cellStart = std::string::npos;
  HtmlCell cell;
  for (size_t i = at; i < page.size(); i++) {
    if (page[i] != '<') continue;
    if (table_html::StartsTag(page, i, "<table")) {
      depth++;
    } else if (table_html::StartsTag(page, i, "</table")) {
      if (--depth == 0) break;
    } else if (depth == 1 && table_html::StartsTag(page, i, "<tr")) {
      rows.emplace_back();
    } else if (depth == 1 && table_html::StartsTag(page, i, "<td")) {
      size_t end = page.find('>', i);
      cell = HtmlCell();
      cell.attributes = page.substr(i + 3, end - i - 3);
      cellStart = end + 1;
    } else if (depth == 1 && table_html::StartsTag(page, i, "</td") &&
               cellStart != std::string::npos) {
      cell.html = page.substr(cellStart, i - cellStart);
      cell.text = table_html::PlainText(cell.html);
      if (!rows.empty()) rows.back().push_back(cell);
      cellStart = std::string::npos;
    }
  }
  return rows;
}

// The label cell of a row: the first cell that is not the row number, the
// pie swatch or the checkbox (those carry "align=" or the checkbox grey, or
// are empty); null when there is none.
inline const HtmlCell* LabelCell(const HtmlRow& row) {
  for (const HtmlCell& cell : row) {
    if (cell.attributes.find(" align=") != std::string::npos) continue;
    if (cell.attributes.find("#a0a0a0") != std::string::npos) continue;
    // The empty number cell of a summary row.
    if (cell.attributes.empty() && cell.text.empty()) continue;
    return &cell;
  }
  return nullptr;
}

// The first row whose label cell's text starts with label; empty when there
// is none.
inline HtmlRow RowLabelled(const std::vector<HtmlRow>& rows, const std::string& label) {
  for (const HtmlRow& row : rows) {
    const HtmlCell* cell = LabelCell(row);
    if (cell && cell->text.starts_with(label)) return row;
  }
  return {};
}

// The texts of the numeric cells of a row: the coloured cells after its
// label cell (the bar cell has no colour).
inline std::vector<std::string> Values(const HtmlRow& row) {
  std::vector<std::string> values;
  const HtmlCell* label = LabelCell(row);
  bool after = false;
  for (const HtmlCell& cell : row) {
    if (&cell == label) {
      after = true;
      continue;
    }
    if (after && cell.attributes.find("bgcolor=") != std::string::npos) {
      values.push_back(cell.text);
    }
  }
  return values;
}

// The texts of the cells of a row.
inline std::vector<std::string> CellTexts(const HtmlRow& row) {
  std::vector<std::string> texts;
  for (const HtmlCell& cell : row) texts.push_back(cell.text);
  return texts;
}

// The value of an attribute of a cell ("" when absent).
inline std::string Attribute(const HtmlCell& cell, const std::string& name) {
  std::regex pattern(name + "=\"?([^\" >]*)");
  std::smatch match;
  if (!std::regex_search(cell.attributes, match, pattern)) return "";
  return match[1].str();
}
class CombinedTableTest : public ReportPageTest {
 protected:
  CombinedTableTest() {
    profileText = ReadTestFile(std::string(VENDRIX_SOURCE_DIR) + "/examples/apache_combined.cfg");
  }

  // The CSV export of view: the text the export buffer receives, with
  // internal_scratch_option iso, in the action mode (export_view_table, or
  // generate_html_files for a page's own export).
  std::string Export(long view, const std::string& iso,
                     const std::string& mode = "export_view_table") {
    ReadConfigString_E(ts(), sstring("cm " + mode + " iso " + iso), "test", kConfigInternal);
    CopyConfigToGlobals_E(ts());
    globals().livePages = false;
    config().active_statistics_view = sstring(std::to_string(view));
    PageBuffer csv(ts(), 100);
    ts().tableExportBuffer = &csv;
    PageDescriptor page(ts());
    GenerateStatsPage_E(ts(), page);
    ts().tableExportBuffer = nullptr;
    globals().livePages = true;
    if (ts().errorFlag) return "ERROR: " + context->TakeError();
    return csv.GetString();
  }
};

#endif  // VENDRIX_TESTS_TABLES_TABLE_FIXTURE_H_
