// The statistics table of a table subview: the heading (label heading,
// numeric headings, bar headings one above the other), one item row per row
// up to the subview's row limit, the remainder row for the rows cut, the
// averages and totals rows, the two grey filter rows that act on the rows'
// checkboxes, and the tool bar. The subview's view elements decide which
// parts and columns appear, so one table serves every report table.
//
// While ts.tableExportBuffer is set the same pass writes the CSV of the table
// into it: the heading line (label heading and shown numeric headings) and
// the item rows, every row whatever the limit when the whole table is
// exported ("exportall", or the action export_view_table).
//
// The request's thread; only ReportState::tableRowsShown and
// ReportState::tableRowsHidden outlive a call.
#ifndef VENDRIX_TABLES_GENERATE_HTML_TABLE_H_
#define VENDRIX_TABLES_GENERATE_HTML_TABLE_H_

#include "report/report_rows.h"

class PageDescriptor;
struct ThreadStruct;

// Writes the table of rows (at least one, sorted) of field on page. maxima
// scale the bars, totals are the base of the percentages and the totals
// row; omitted is not used; pieSlices is the largest slice count of the pie
// charts beside the table. The rows are not changed. Stops at the first
// failure, leaving the table unfinished.
void GenerateHTMLTable_E(ThreadStruct& ts, ReportRows& rows, const PageDescriptor& page,
                         long field, SortedInfo& maxima, SortedInfo& totals, long omitted,
                         long pieSlices);

// The two grey rows under a table whose rows have checkboxes: a select that
// limits the page (or another view offered for those filters) to the ticked
// items. columns is the table's column count, pieColumn whether it has the
// pie column.
void GenerateFilterCheckboxRows_E(ThreadStruct& ts, const PageDescriptor& page, long columns,
                                  bool pieColumn);

#endif  // VENDRIX_TABLES_GENERATE_HTML_TABLE_H_
