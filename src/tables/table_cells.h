// The cells of a statistics table: the four cell primitives every heading and
// item cell goes through, the bars of an item row, and the one table of the
// sixteen numeric columns that the heading, the item rows and the summary
// rows walk in the same order.
//
// Export mode: while ts.tableExportBuffer is set (a view or table exported as
// comma-separated values) the cell primitives write only into that buffer: a
// cell's text with every "," made ";", then "," after the cell and "\r\n"
// after the row; values are never quoted. Everything else a table writes
// (bars, swatches, label decorations, summary rows) goes to the page output,
// which the export drops.
//
// The request's thread; nothing here keeps state.
#ifndef VENDRIX_TABLES_TABLE_CELLS_H_
#define VENDRIX_TABLES_TABLE_CELLS_H_

#include <cstdint>

#include "runtime/sstring.h"
#include "runtime/utilities.h"
#include "text/statistics_fonts.h"

struct ThreadStruct;

// The kinds of count, each with its colour option: hits
// html_table_bar_color, page views page_views_table_bar_color, bytes
// bandwidth_table_bar_color, visitors visitors_table_bar_color, sessions and
// session times sessions_information_color.
enum CountKind { kCountHits, kCountPageViews, kCountBytes, kCountVisitors, kCountSessions };

// The configured colour of the kind.
CCColor KindColor(ThreadStruct& ts, CountKind kind);

// The numeric columns, in the order every row writes them.
enum NumericColumnId {
  kColumnTotalTime,
  kColumnAverageTime,
  kColumnVisitorId,
  kColumnStartTime,
  kColumnEndTime,
  kColumnDuration,
  kColumnHits,
  kColumnHitsPercent,
  kColumnPageViews,
  kColumnPageViewsPercent,
  kColumnBytes,
  kColumnBytesPercent,
  kColumnVisitors,
  kColumnVisitorsPercent,
  kColumnSessions,
  kColumnSessionsPercent,
  kNumNumericColumns,
};

struct NumericColumn {
  NumericColumnId id;
  const char* element;  // the view element that shows the column
  CountKind kind;       // whose colour the cells show
  bool alignLeft;       // the visitor id column; every other one is right-aligned
  const char* heading;  // the text variable of the heading
  bool expandHeading;   // the heading is "{" heading "}" expanded, not the raw value
  bool centredHeading;  // the heading is framed "<center>&nbsp;" ... "&nbsp;</center>"
  bool helpIcon;        // a help icon to "faq-datatypes" follows the heading
};
extern const NumericColumn kNumericColumns[kNumNumericColumns];

// The bars of the bar cell, in order.
struct BarColumn {
  const char* element;
  CountKind kind;
  const char* heading;  // text variable of the bar heading
};
inline constexpr int kNumBarColumns = 5;
extern const BarColumn kBarColumns[kNumBarColumns];

// What the subview being generated shows of its table, read once per table
// (a visibility test looks its element up by name).
struct TableLayout {
  bool rowNumbers = false;
  bool pieColumn = false;  // any of the five pie charts
  bool checkboxes = false;
  bool columns[kNumNumericColumns] = {};
  bool bars[kNumBarColumns] = {};
  bool remainderRow = false;
  bool averagesRow = false;
  bool totalsRow = false;
  bool moreFewerAllLinks = false;
  bool weekdays = false;
  bool domainDescriptions = false;
};
// The layout of the subview being generated (GetSubview: an internal error
// without one).
TableLayout CurrentTableLayout_E(ThreadStruct& ts);

// The cell primitives. StartTableColumn_E opens a cell in the colour shaded
// by shade, right-aligned unless alignLeft, with "rowSpan" only for 2 or
// more, and the font of table_heading (heading) or table_text;
// EndTableColumn_E closes it with the same heading value.
void StartTableRow_E(ThreadStruct& ts);
void StartTableColumn_E(ThreadStruct& ts, const CCColor& color, double shade, bool heading,
                        bool alignLeft, long rowSpan);
void AddToTableCell_E(ThreadStruct& ts, const char* text);
void EndTableColumn_E(ThreadStruct& ts, bool heading);
void EndTableRow_E(ThreadStruct& ts);

// One item-row data cell of column: opened in its kind colour at 0.95,
// holding text, closed.
void AddDataCell_E(ThreadStruct& ts, const NumericColumn& column, const char* text);

// The share of value in total, "12.50%"; "-" when total is 0.
sstring PercentText_E(ThreadStruct& ts, double value, double total);

// One bar of the bar cell, at least 1 pixel wide (2 more, and taller, for a
// browser that announced itself as MSIE).
void AddTableBar_E(ThreadStruct& ts, uint64_t width, const CCColor& color);

#endif  // VENDRIX_TABLES_TABLE_CELLS_H_
