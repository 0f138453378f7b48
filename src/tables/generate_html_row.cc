#include "tables/generate_html_row.h"

#include <string>

#include "runtime/config_struct.h"
#include "database/itemnums.h"
#include "report/field_limit.h"
#include "report/file_title.h"
#include "report/generate_html_image.h"
#include "report/page_descriptor.h"
#include "report/report_state.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "runtime/well_known_fields.h"
#include "tables/generate_html_label.h"
#include "tables/pie_swatch.h"
#include "text/add_to_cgi.h"
#include "text/statistics_fonts.h"
#include "text/template_expansion.h"

namespace {

// "<center>&nbsp;" time "&nbsp;</center>"; the bare time in an export.
sstring TimeCellText_E(ThreadStruct& ts, int64_t time) {
  const char* text = TimeTToDateTime_E(ts, time);
  CATCH_AND_RETURN(sstring());
  if (ts.tableExportBuffer) return text;
  return sstring("<center>&nbsp;") + text + "&nbsp;</center>";
}

// The visitor's id, escaped for the page (it comes from the log).
sstring VisitorIdText_E(ThreadStruct& ts, long item) {
  long field = ts.globals->fieldNums->visitorIdDBFieldNum;
  if (field < 0 || item <= 0) return "-";
  const char* id = GetItemFromNum_E(ts, field, static_cast<unsigned long>(item));
  CATCH_AND_RETURN(sstring());
  if (ts.tableExportBuffer) return id;
  const char* escaped = EscapeStringForHTML_E(ts, id);
  CATCH_AND_RETURN(sstring());
  return escaped;
}

sstring CountText(ThreadStruct& ts, uint64_t count) {
  return HitsOrBytes(ts, true, static_cast<double>(count), false, true, true, false);
}

sstring VisitorsText(uint64_t visitors) {
  if (visitors == 0) return "-";
  return sstring(std::to_string(visitors));
}

// The text of one numeric column of an item row.
sstring ItemCellText_E(ThreadStruct& ts, NumericColumnId id, const SortedInfo& row,
                       const SortedInfo& totals) {
  switch (id) {
    case kColumnTotalTime:
      return DurationFromSeconds(ts, static_cast<unsigned long>(row.bytes), false);
    case kColumnAverageTime: return DurationFromSeconds(ts, row.hits, false);
    case kColumnVisitorId: return VisitorIdText_E(ts, row.visitorItem);
    case kColumnStartTime: return TimeCellText_E(ts, row.startTime);
    case kColumnEndTime: return TimeCellText_E(ts, row.endTime);
    case kColumnDuration:
      return DurationFromSeconds(ts, static_cast<unsigned long>(row.duration), false);
    case kColumnHits: return CountText(ts, row.hits);
    case kColumnHitsPercent:
      return PercentText_E(ts, static_cast<double>(row.hits), static_cast<double>(totals.hits));
    case kColumnPageViews: return CountText(ts, row.pageViews);
    case kColumnPageViewsPercent:
      return PercentText_E(ts, static_cast<double>(row.pageViews),
                           static_cast<double>(totals.pageViews));
    case kColumnBytes: return HitsOrBytes(ts, false, row.bytes, false, true, true, true);
    case kColumnBytesPercent: return PercentText_E(ts, row.bytes, totals.bytes);
    case kColumnVisitors:
    case kColumnSessions: return VisitorsText(row.visitors);
    case kColumnVisitorsPercent:
    case kColumnSessionsPercent:
      return PercentText_E(ts, static_cast<double>(row.visitors),
                           static_cast<double>(totals.visitors));
    case kNumNumericColumns: break;
  }
  return sstring();
}

// max_table_bar_length times value over maximum, in whole pixels.
uint64_t BarWidth(ThreadStruct& ts, uint64_t value, uint64_t maximum) {
  if (maximum == 0) return 0;
  unsigned __int128 length = static_cast<unsigned __int128>(
      ts.config->max_table_bar_length > 0 ? ts.config->max_table_bar_length : 1);
  return static_cast<uint64_t>(length * value / maximum);
}

uint64_t BytesBarWidth(ThreadStruct& ts, double value, double maximum) {
  if (maximum == 0.0) return 0;
  double length = static_cast<double>(
      ts.config->max_table_bar_length > 0 ? ts.config->max_table_bar_length : 1);
  double width = length * value / maximum;
  return width > 0 ? static_cast<uint64_t>(width) : 0;
}

void AddBars_E(ThreadStruct& ts, const TableLayout& layout, const SortedInfo& row,
               const SortedInfo& maxima) {
  for (int i = 0; i < kNumBarColumns; i++) {
    if (!layout.bars[i]) continue;
    const BarColumn& bar = kBarColumns[i];
    uint64_t width = 0;
    switch (bar.kind) {
      case kCountHits: width = BarWidth(ts, row.hits, maxima.hits); break;
      case kCountPageViews: width = BarWidth(ts, row.pageViews, maxima.pageViews); break;
      case kCountBytes: width = BytesBarWidth(ts, row.bytes, maxima.bytes); break;
      case kCountVisitors:
      case kCountSessions:
        // Tables without visitors (a profile that does not count them) show
        // no visitor bars at all.
        if (maxima.visitors == 0) continue;
        width = BarWidth(ts, row.visitors, maxima.visitors);
        break;
    }
    AddTableBar_E(ts, width, KindColor(ts, bar.kind));
    CATCH_AND_RETURN();
  }
}

// A computed row's own label, with the default-page note when it ends in
// "{default}".
void AddOwnLabel_E(ThreadStruct& ts, sstring label) {
  AddToCGIPage_E(ts, "&nbsp;");
  CATCH_AND_RETURN();
  bool defaultNote = StripDefaultPageSuffix(label);
  AddToTableCell_E(ts, label.c_str());
  CATCH_AND_RETURN();
  if (!defaultNote) return;
  AddToTableCell_E(ts, " ");
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, " <font color=\"#909090\">");
  CATCH_AND_RETURN();
  const char* note = ProcessDocPage_E(ts, "{DEFAULT_PAGE}");
  CATCH_AND_RETURN();
  AddToTableCell_E(ts, note);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</font>");
  CATCH_AND_RETURN();
}

// The cells before the numeric columns.
void GenerateRowLabelCell_E(ThreadStruct& ts, const TableLayout& layout,
                            const PageDescriptor& page, const PageDescriptor& rowPage, long field,
                            long rowIndex, const SortedInfo& row, long pieSlices) {
  const GlobalsStruct& g = *ts.globals;
  if (layout.rowNumbers) {
    AddToCGIPage_E(ts, "<td align=right>\n");
    CATCH_AND_RETURN();
    AddFontStartToCGIPage_E(ts, kRowNumber);
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, std::to_string(rowIndex + 1).c_str());
    CATCH_AND_RETURN();
    AddFontEndToCGIPage_E(ts, kRowNumber);
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, "</td>\n");
    CATCH_AND_RETURN();
  }
  if (layout.pieColumn) {
    sstring color = PieSwatchColor(ts, rowIndex, pieSlices);
    AddToCGIPage_E(ts, "<td align=center bgcolor=\"", color.c_str(),
                   "\">&nbsp;&nbsp;&nbsp;&nbsp;</td>\n");
    CATCH_AND_RETURN();
  }
  if (layout.checkboxes) {
    unsigned long item = rowPage.GetFieldLimit(field)->GetSingleLimitItemNum_E();
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts,
                   "<td bgcolor=\"#a0a0a0\"><input type=checkbox name=cgionly_checkedlimititem_",
                   std::to_string(item).c_str(), "></td>\n");
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "<td bgcolor=\"#f0f0f0\">\n");
  CATCH_AND_RETURN();
  sstring label = row.label ? sstring(row.label) : sstring();
  if (row.label && Report(ts).entryExitPagesView) {
    // The rows of entry and exit page tables are page names.
    GenerateHTMLImage_E(ts, LabelIcon(ts, g.fieldNums->pageDBFieldNum, label), 14, 12, false);
    CATCH_AND_RETURN();
    label = ItemName(ts, g.fieldNums->pageDBFieldNum, label);
    CATCH_AND_RETURN();
  }
  AddFontStartToCGIPage_E(ts, kTableText);
  CATCH_AND_RETURN();
  if (row.label) {
    AddOwnLabel_E(ts, label);
  } else {
    GenerateHTMLLabel_E(ts, page, rowPage, field, -1, true);
  }
  CATCH_AND_RETURN();
  EndTableColumn_E(ts, false);
  CATCH_AND_RETURN();
}

}  // namespace

void GenerateHTMLRow_E(ThreadStruct& ts, const TableLayout& layout, const PageDescriptor& page,
                       const PageDescriptor& rowPage, long field, long rowIndex,
                       const SortedInfo& row, const SortedInfo& totals, const SortedInfo& maxima,
                       long pieSlices) {
  StartTableRow_E(ts);
  CATCH_AND_RETURN();
  GenerateRowLabelCell_E(ts, layout, page, rowPage, field, rowIndex, row, pieSlices);
  CATCH_AND_RETURN();
  for (const NumericColumn& column : kNumericColumns) {
    if (!layout.columns[column.id]) continue;
    sstring text = ItemCellText_E(ts, column.id, row, totals);
    CATCH_AND_RETURN();
    AddDataCell_E(ts, column, text.c_str());
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "<td>\n");
  CATCH_AND_RETURN();
  AddBars_E(ts, layout, row, maxima);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</td>\n");
  CATCH_AND_RETURN();
  EndTableRow_E(ts);
  CATCH_AND_RETURN();
}

void GenerateHTMLRow_E(ThreadStruct& ts, const PageDescriptor& page, const PageDescriptor& rowPage,
                       long field, long rowIndex, const SortedInfo& row, const SortedInfo& totals,
                       const SortedInfo& maxima, long pieSlices) {
  TableLayout layout = CurrentTableLayout_E(ts);
  CATCH_AND_RETURN();
  GenerateHTMLRow_E(ts, layout, page, rowPage, field, rowIndex, row, totals, maxima, pieSlices);
}
