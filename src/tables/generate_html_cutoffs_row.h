// The summary rows under the item rows of a statistics table, in this order:
// the remainder row (the rows the row limit cut: their sums and their share
// of the totals), the averages row (the counts per row) and the totals row
// ("100%" in every percentage column). They have the item rows' cells but no
// bar cell, their own label, font and shade, and go to the page only: an
// exported table has no summary lines.
//
// The request's thread.
#ifndef VENDRIX_TABLES_GENERATE_HTML_CUTOFFS_ROW_H_
#define VENDRIX_TABLES_GENERATE_HTML_CUTOFFS_ROW_H_

#include "report/report_rows.h"
#include "runtime/sstring.h"
#include "tables/table_cells.h"

class PageDescriptor;
struct ThreadStruct;

// Writes one summary row: the totals row with isTotals, the averages row with
// isAverages (values and totals both the averages), else the remainder row of
// count folded rows whose first and last labels are given (values their sums,
// totals the table's). field is the table's database field, or -1 when the
// rows are no items of a field (the computed tables); rowCount is the number
// of rows of the table. Stops at the first failure, leaving the row
// unfinished.
void GenerateHTMLCutoffsRow_E(ThreadStruct& ts, const PageDescriptor& page, long field, long count,
                              const sstring& firstLabel, const sstring& lastLabel,
                              const SortedInfo& values, const SortedInfo& totals, bool isTotals,
                              bool isAverages, long rowCount);
// The same with the subview's layout already read.
void GenerateHTMLCutoffsRow_E(ThreadStruct& ts, const TableLayout& layout, long field, long count,
                              const sstring& firstLabel, const sstring& lastLabel,
                              const SortedInfo& values, const SortedInfo& totals, bool isTotals,
                              bool isAverages, long rowCount);

#endif  // VENDRIX_TABLES_GENERATE_HTML_CUTOFFS_ROW_H_
