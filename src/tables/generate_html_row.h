// One item row of a statistics table: the optional row number, pie swatch and
// filter checkbox, the label cell, the numeric columns the subview shows, and
// the bar cell. A row of a database item gets its label cell from
// GenerateHTMLLabel_E; a computed row (day of week, search term, session...)
// brings its own label, ready for HTML (its producer escaped what came from
// the log). While a table is exported the row adds one CSV line: the label and
// every shown column, each followed by ",", then "\r\n".
//
// The request's thread.
#ifndef VENDRIX_TABLES_GENERATE_HTML_ROW_H_
#define VENDRIX_TABLES_GENERATE_HTML_ROW_H_

#include "report/report_rows.h"
#include "tables/table_cells.h"

class PageDescriptor;
struct ThreadStruct;

// Writes the row of index rowIndex (from 0): row is its counts (label set for
// a computed row), totals the base of its percentages, maxima the scale of
// its bars, pieSlices the number of leading rows that own a pie slice;
// rowPage is page narrowed to the row's item on field (page itself for a
// computed row). Stops at the first failure, leaving the row unfinished.
void GenerateHTMLRow_E(ThreadStruct& ts, const PageDescriptor& page, const PageDescriptor& rowPage,
                       long field, long rowIndex, const SortedInfo& row, const SortedInfo& totals,
                       const SortedInfo& maxima, long pieSlices);
// The same with the subview's layout already read (the table reads it once).
void GenerateHTMLRow_E(ThreadStruct& ts, const TableLayout& layout, const PageDescriptor& page,
                       const PageDescriptor& rowPage, long field, long rowIndex,
                       const SortedInfo& row, const SortedInfo& totals, const SortedInfo& maxima,
                       long pieSlices);

#endif  // VENDRIX_TABLES_GENERATE_HTML_ROW_H_
