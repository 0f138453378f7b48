/*
 * Writes table cells, rows and bars for a statistics page, and holds the column descriptions that
 * decide what is shown and in which colour. CurrentTableLayout_E asks the current subview once
 * about each element and stores the answers as flags. A cell is written by a start, text and end
 * call in that order, as AddDataCell_E does. The cell primitives test ts.tableExportBuffer on
 * every call, so it must not be set or cleared in the middle of a row.
 */
#include "tables/table_cells.h"

#include <string>

#include "runtime/config_struct.h"
#include "report/subview.h"
#include "runtime/globals_struct.h"
#include "runtime/page_buffer.h"
#include "runtime/thread_struct.h"
#include "text/add_to_cgi.h"

// The entries stand in the order of NumericColumnId, so a walk over the array gives the order of
// the columns. A new column needs its id at the same place in the enum.
const NumericColumn kNumericColumns[kNumNumericColumns] = {
    // id, element, kind, alignLeft, heading, expandHeading, centredHeading, helpIcon
    {kColumnTotalTime, "TotalTimeColumn", kCountHits, false, "TOTAL_TIME_SPENT_COLUMN_LABEL",
     false, false, false},
    {kColumnAverageTime, "AverageTimeColumn", kCountHits, false, "AVERAGE_TIME_SPENT_COLUMN_LABEL",
     false, false, false},
    {kColumnVisitorId, "VisitorIDColumn", kCountVisitors, true, "VISITOR_ID_COLUMN_LABEL", false,
     false, false},
    {kColumnStartTime, "StartTimeColumn", kCountSessions, false, "START_TIME_COLUMN_LABEL", false,
     true, false},
    {kColumnEndTime, "EndTimeColumn", kCountSessions, false, "END_TIME_COLUMN_LABEL", false, true,
     false},
    {kColumnDuration, "DurationColumn", kCountSessions, false, "DURATION_COLUMN_LABEL", false,
     false, false},
    {kColumnHits, "HitsColumn", kCountHits, false, "HITS_COLUMN_LABEL", true, false, true},
    {kColumnHitsPercent, "HitsPercentColumn", kCountHits, false, "HITS_PERCENT_COLUMN_LABEL", true,
     false, false},
    {kColumnPageViews, "PageViewsColumn", kCountPageViews, false, "PAGE_VIEWS_COLUMN_LABEL", false,
     false, true},
    {kColumnPageViewsPercent, "PageViewsPercentColumn", kCountPageViews, false,
     "PAGE_VIEWS_PERCENT_COLUMN_LABEL", false, false, false},
    {kColumnBytes, "BytesColumn", kCountBytes, false, "BYTES_COLUMN_LABEL", false, false, true},
    {kColumnBytesPercent, "BytesPercentColumn", kCountBytes, false, "BYTES_PERCENT_COLUMN_LABEL",
     false, false, false},
    {kColumnVisitors, "VisitorsColumn", kCountVisitors, false, "VISITORS_COLUMN_LABEL", false,
     false, true},
    {kColumnVisitorsPercent, "VisitorsPercentColumn", kCountVisitors, false,
     "VISITORS_PERCENT_COLUMN_LABEL", false, false, false},
    {kColumnSessions, "SessionsColumn", kCountSessions, false, "SESSIONS_COLUMN_LABEL", false,
     false, true},
    {kColumnSessionsPercent, "SessionsPercentColumn", kCountSessions, false,
     "SESSIONS_PERCENT_COLUMN_LABEL", false, false, false},
};

// An entry's position is also its index in TableLayout::bars.
const BarColumn kBarColumns[kNumBarColumns] = {
    {"HitsBarColumn", kCountHits, "HITS_BAR_COLUMN_LABEL"},
    {"PageViewsBarColumn", kCountPageViews, "PAGE_VIEWS_BAR_COLUMN_LABEL"},
    {"BytesBarColumn", kCountBytes, "BYTES_BAR_COLUMN_LABEL"},
    {"VisitorsBarColumn", kCountVisitors, "VISITORS_BAR_COLUMN_LABEL"},
    {"SessionsBarColumn", kCountSessions, "SESSIONS_BAR_COLUMN_LABEL"},
};

// The list is indexed by the value of kind, so its order has to follow CountKind; a new kind
// without an entry would read past the end. The colour is read from the request's configuration on
// each call.
CCColor KindColor(ThreadStruct& ts, CountKind kind) {
  static constexpr OptionColor ConfigStruct::*kOptions[] = {
      &ConfigStruct::html_table_bar_color, &ConfigStruct::page_views_table_bar_color,
      &ConfigStruct::bandwidth_table_bar_color, &ConfigStruct::visitors_table_bar_color,
      &ConfigStruct::sessions_information_color};
  const OptionColor& option = ts.config->*kOptions[kind];
  return CCColor{option.red, option.green, option.blue};
}

TableLayout CurrentTableLayout_E(ThreadStruct& ts) {
  TableLayout layout;
  const Subview* subview = GetSubview(ts);
  // On failure the caller gets a layout with every flag still false.
  CATCH_AND_RETURN(layout);
  auto shows = [subview](const char* element) { return subview->IsViewElementVisible(element); };
  layout.rowNumbers = shows("RowNumbers");
  for (const char* pie : {"HitsPieChart", "PageViewsPieChart", "BytesPieChart", "VisitorsPieChart",
                          "SessionsPieChart"}) {
    // The pie charts share one column, so a single visible chart is enough to turn it on.
    if (shows(pie)) layout.pieColumn = true;
  }
  layout.checkboxes = shows("FilterCheckboxes");
  for (const NumericColumn& column : kNumericColumns) {
    // Stored by id rather than by loop position, so that callers can ask for a column by its name
    // in the enum.
    layout.columns[column.id] = shows(column.element);
  }
  for (int i = 0; i < kNumBarColumns; i++) layout.bars[i] = shows(kBarColumns[i].element);
  layout.remainderRow = shows("RemainderRow");
  layout.averagesRow = shows("AveragesRow");
  layout.totalsRow = shows("TotalsRow");
  layout.moreFewerAllLinks = shows("MoreFewerAllLinks");
  layout.weekdays = shows("Weekdays");
  layout.domainDescriptions = shows("DomainDescriptions");
  return layout;
}

void StartTableRow_E(ThreadStruct& ts) {
  // A row has no opening mark in the export; the end calls write the separators.
  if (ts.tableExportBuffer) return;
  AddToCGIPage_E(ts, "<tr>");
  CATCH_AND_RETURN();
}

void StartTableColumn_E(ThreadStruct& ts, const CCColor& color, double shade, bool heading,
                        bool alignLeft, long rowSpan) {
  // Colour, alignment and row span have no place in the export, so a spanning cell is written
  // there once, in its first row only.
  if (ts.tableExportBuffer) return;
  std::string tag = "<td bgcolor=\"";
  tag += ColorToHTMLColor(color, shade).view();
  tag += alignLeft ? "\" align=\"left\"" : "\" align=\"right\"";
  if (rowSpan >= 2) tag += " rowSpan=\"" + std::to_string(rowSpan) + "\"";
  tag += ">";
  AddToCGIPage_E(ts, tag.c_str());
  CATCH_AND_RETURN();
  // The font is opened inside the cell, and EndTableColumn_E closes it before the cell. A
  // different heading value there would end a font that was not the one started.
  AddFontStartToCGIPage_E(ts, heading ? kTableHeading : kTableText);
  CATCH_AND_RETURN();
}

void AddToTableCell_E(ThreadStruct& ts, const char* text) {
  if (!ts.tableExportBuffer) {
    AddToCGIPage_E(ts, text);
    CATCH_AND_RETURN();
    return;
  }
  // The export has no quoting: a comma inside a cell would start a new one.
  std::string cell = text;
  // Works on a copy, leaving the caller's text alone: "1,234" is exported as "1;234".
  for (char& c : cell) {
    if (c == ',') c = ';';
  }
  ts.tableExportBuffer->AddText_E(cell);
  CATCH_AND_RETURN();
}

void EndTableColumn_E(ThreadStruct& ts, bool heading) {
  if (ts.tableExportBuffer) {
    // The comma follows each cell, the last one included, so a row of a and b reads "a,b," before
    // its line end.
    ts.tableExportBuffer->AddCharacter_E(',');
    CATCH_AND_RETURN();
    return;
  }
  AddFontEndToCGIPage_E(ts, heading ? kTableHeading : kTableText);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</td>");
  CATCH_AND_RETURN();
}

void EndTableRow_E(ThreadStruct& ts) {
  if (ts.tableExportBuffer) {
    ts.tableExportBuffer->AddString_E("\r\n");
    CATCH_AND_RETURN();
    return;
  }
  AddToCGIPage_E(ts, "</tr>\n");
  CATCH_AND_RETURN();
}

// Item cells always use the plain table font and span one row. The text is passed on as given, so
// number formatting is up to the caller.
void AddDataCell_E(ThreadStruct& ts, const NumericColumn& column, const char* text) {
  StartTableColumn_E(ts, KindColor(ts, column.kind), 0.95, false, column.alignLeft, 1);
  CATCH_AND_RETURN();
  AddToTableCell_E(ts, text);
  CATCH_AND_RETURN();
  EndTableColumn_E(ts, false);
  CATCH_AND_RETURN();
}

sstring PercentText_E(ThreadStruct& ts, double value, double total) {
  // Avoids a division by zero, and shows a dash rather than a misleading 0%.
  if (total == 0) return "-";
  // A value of 1 in a total of 8 is passed on as 12.5, already multiplied by 100.
  const char* number = DoubleToString_E(ts, value * 100.0 / total);
  CATCH_AND_RETURN(sstring());
  return sstring(number) + "%";
}

void AddTableBar_E(ThreadStruct& ts, uint64_t width, const CCColor& color) {
  // An item with a tiny or zero count still gets a visible bar.
  if (width == 0) width = 1;
  // A configured height of zero or less becomes 1, which also keeps a negative number out of the
  // unsigned conversion.
  uint64_t height = static_cast<uint64_t>(
      ts.config->table_bar_height > 0 ? ts.config->table_bar_height : 1);
  uint64_t w = width;
  uint64_t h = height;
  // A width of 50 and a height of 12 become 52 by 12 for MSIE, and 50 by 10 for other browsers.
  if (ts.globals->browserIsMSIE) {
    w = width + 2;
  } else {
    // The test keeps the unsigned subtraction from wrapping round to a huge height when the option
    // is 1.
    h = height >= 2 ? height - 2 : 0;
  }
  const std::string W = std::to_string(w);
  const std::string H = std::to_string(h);
  const std::string T = ColorToHTMLColor(color, 0.5).str();
  // The size is repeated on the table, the cell and the spacer, so the empty cell keeps its width
  // and height. The fill is the given colour at shade 0.5, against 0.95 for the data cells.
  std::string bar = "\n<table height=" + H + " width=" + W +
                    " border=1 cellspacing=0 cellpadding=0>\n<tr>\n<td bgcolor=\"" + T +
                    "\" width=" + W + " height=" + H + " colspan=" + W + " rowspan=" + H +
                    "><spacer type=block width=" + W + " height=" + H + "></td>\n</tr></table>\n";
  AddToCGIPage_E(ts, bar.c_str());
  CATCH_AND_RETURN();
}
