#include "tables/generate_html_cutoffs_row.h"

#include <string>

#include "runtime/config_struct.h"
#include "report/annotate.h"
#include "report/file_title.h"
#include "report/generate_html_image.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "runtime/well_known_fields.h"
#include "tables/domainnames.h"
#include "tables/pie_swatch.h"
#include "text/add_to_cgi.h"
#include "text/language_module.h"
#include "text/statistics_fonts.h"
#include "text/template_expansion.h"

namespace {

enum SummaryKind { kRemainder, kAverages, kTotals };

// Font and shade of each kind of summary row.
struct SummaryStyle {
  TextType font;
  double shade;
  const char* labelBackground;
};
constexpr SummaryStyle kStyles[] = {
    {kTableText, 0.95, "#f0f0f0"},
    {kTableAverage, 0.9, "#e0e0e0"},
    {kTableTotal, 0.8, "#e0e0e0"},
};

// The label cut into lines of max_table_item_length characters, each ending
// in "<br>\n", with "..." after max_table_item_rows lines when more is left;
// a label that fits is unchanged.
sstring WrapLabel(ThreadStruct& ts, const sstring& label) {
  const size_t lineLength = static_cast<size_t>(
      ts.config->max_table_item_length > 0 ? ts.config->max_table_item_length : 1);
  const long maxLines = ts.config->max_table_item_rows > 0 ? ts.config->max_table_item_rows : 1;
  if (label.length() <= lineLength) return label;
  std::string result;
  std::string_view rest = label.view();
  for (long lines = 0; !rest.empty() && lines < maxLines; lines++) {
    size_t take = std::min(lineLength, rest.size());
    result.append(rest.substr(0, take));
    result += "<br>\n";
    rest.remove_prefix(take);
  }
  if (!rest.empty()) result += "...";
  return sstring(std::move(result));
}

sstring LabelText_E(ThreadStruct& ts, SummaryKind kind, long count) {
  if (kind == kTotals) return GetLanguageModuleVariable_E(ts, "TOTAL_LABEL");
  if (kind == kAverages) return GetLanguageModuleVariable_E(ts, "AVERAGE_LABEL");
  SetLanguageModuleLocalVariable_E(ts, "NUM_REMAINDER_ITEMS", sstring(std::to_string(count)));
  CATCH_AND_RETURN(sstring());
  const char* text = ProcessDocPage_E(ts, "{CUTOFF_REMAINDER_ROW_LABEL}");
  CATCH_AND_RETURN(sstring());
  return text;
}

sstring CountText(ThreadStruct& ts, uint64_t count) {
  return HitsOrBytes(ts, true, static_cast<double>(count), false, true, true, false);
}

sstring DurationOrDash(ThreadStruct& ts, uint64_t seconds) {
  if (seconds == 0) return "-";
  return DurationFromSeconds(ts, seconds, false);
}

// The visitors share of the remainder: "-" unless both counts are there.
sstring VisitorsShare_E(ThreadStruct& ts, const SortedInfo& values, const SortedInfo& totals) {
  if (values.visitors == 0 || totals.visitors == 0) return "-";
  return PercentText_E(ts, static_cast<double>(values.visitors),
                       static_cast<double>(totals.visitors));
}

sstring RemainderVisitors_E(ThreadStruct& ts, const SortedInfo& values) {
  if (values.visitors == 0) return "-";
  const char* text = DoubleToString_E(ts, static_cast<double>(values.visitors));
  CATCH_AND_RETURN(sstring());
  return text;
}

// The text of one numeric cell; values are the remainder's sums, the
// averages, or the totals.
sstring CellText_E(ThreadStruct& ts, SummaryKind kind, NumericColumnId id,
                   const SortedInfo& values, const SortedInfo& totals) {
  const bool remainder = kind == kRemainder;
  const bool averages = kind == kAverages;
  switch (id) {
    case kColumnTotalTime:
      if (values.bytes == 0.0) return "-";
      return DurationFromSeconds(ts, static_cast<unsigned long>(values.bytes), false);
    case kColumnAverageTime: return averages ? DurationOrDash(ts, values.hits) : sstring("-");
    case kColumnVisitorId: return "-";
    case kColumnStartTime:
    case kColumnEndTime:
      // The averages of a table have no start or end time.
      return "<center>-</center>";
    case kColumnDuration: return DurationOrDash(ts, static_cast<uint64_t>(values.duration));
    case kColumnHits: return CountText(ts, values.hits);
    case kColumnPageViews: return CountText(ts, values.pageViews);
    case kColumnBytes: return HitsOrBytes(ts, false, values.bytes, false, true, true, true);
    case kColumnHitsPercent:
      if (!remainder) return averages ? "-" : "100%";
      return PercentText_E(ts, static_cast<double>(values.hits), static_cast<double>(totals.hits));
    case kColumnPageViewsPercent:
      if (!remainder) return averages ? "-" : "100%";
      return PercentText_E(ts, static_cast<double>(values.pageViews),
                           static_cast<double>(totals.pageViews));
    case kColumnBytesPercent:
      if (!remainder) return averages ? "-" : "100%";
      return PercentText_E(ts, values.bytes, totals.bytes);
    case kColumnVisitors:
      if (remainder) return RemainderVisitors_E(ts, values);
      if (averages) return sstring(std::to_string(values.visitors));
      return sstring();  // the totals row writes its own cell
    case kColumnVisitorsPercent:
    case kColumnSessionsPercent:
      if (!remainder) return averages ? "-" : "100%";
      return VisitorsShare_E(ts, values, totals);
    case kColumnSessions:
      if (remainder) return RemainderVisitors_E(ts, values);
      return "-";
    case kNumNumericColumns: break;
  }
  return sstring();
}

void AddSummaryCells_E(ThreadStruct& ts, const TableLayout& layout, SummaryKind kind,
                       const SortedInfo& values, const SortedInfo& totals, long rowCount) {
  const SummaryStyle& style = kStyles[kind];
  for (const NumericColumn& column : kNumericColumns) {
    if (!layout.columns[column.id]) continue;
    std::string start = "<td bgcolor=\"";
    start += ColorToHTMLColor(KindColor(ts, column.kind), style.shade).view();
    start += column.alignLeft ? "\" align=\"left\">" : "\" align=\"right\">";
    AddToCGIPage_E(ts, start.c_str());
    CATCH_AND_RETURN();
    AddFontStartToCGIPage_E(ts, style.font);
    CATCH_AND_RETURN();
    if (kind == kTotals && column.id == kColumnVisitors) {
      // Visitors of several rows do not add up (one visitor can be in each):
      // the cell explains that, and shows the number only for a single row.
      AddHelpOnLinkLabel_E(ts, "faq-visitorsums", "");
      CATCH_AND_RETURN();
      if (rowCount == 1) {
        std::string number = totals.visitors == 0 ? "-" : std::to_string(totals.visitors);
        AddToCGIPage_E(ts, number.c_str());
        CATCH_AND_RETURN();
      }
    } else {
      sstring text = CellText_E(ts, kind, column.id, values, totals);
      CATCH_AND_RETURN();
      AddToCGIPage_E(ts, text.c_str());
      CATCH_AND_RETURN();
    }
    AddFontEndToCGIPage_E(ts, style.font);
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, "</td>");
    CATCH_AND_RETURN();
  }
}

// The remainder row's notes when it stands for a single item: the weekday
// of a day, the description of a host's domain.
void AddRemainderNotes_E(ThreadStruct& ts, const TableLayout& layout, long field,
                         const sstring& first, const sstring& last) {
  const GlobalsStruct& g = *ts.globals;
  if (field < 0 || last != first) return;
  if (layout.weekdays && field == g.fieldNums->dateTimeDBFieldNum && IsDayName(first)) {
    long year, month, day, hour, minute, second;
    GetYearMonthDayHourMinSec_E(ts, first.c_str(), year, month, day, hour, minute, second);
    CATCH_AND_RETURN();
    const char* name = DayOfWeek_E(ts, day, month, year);
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, " (", name, ")");
    CATCH_AND_RETURN();
  }
  if (layout.domainDescriptions && field == g.fieldNums->hostDBFieldNum) {
    const char* description = GetDomainDescription_E(ts, first.c_str(), false, false);
    CATCH_AND_RETURN();
    if (description && *description) {
      AddToCGIPage_E(ts, " (", description, ")");
      CATCH_AND_RETURN();
    }
  }
}

}  // namespace

void GenerateHTMLCutoffsRow_E(ThreadStruct& ts, const TableLayout& layout, long field, long count,
                              const sstring& firstLabel, const sstring& lastLabel,
                              const SortedInfo& values, const SortedInfo& totals, bool isTotals,
                              bool isAverages, long rowCount) {
  const SummaryKind kind = isTotals ? kTotals : isAverages ? kAverages : kRemainder;
  const SummaryStyle& style = kStyles[kind];
  const sstring first = ItemName(ts, field, firstLabel);
  CATCH_AND_RETURN();
  const sstring last = ItemName(ts, field, lastLabel);
  CATCH_AND_RETURN();

  AddToCGIPage_E(ts, "<tr>");
  CATCH_AND_RETURN();
  if (layout.rowNumbers) {
    AddToCGIPage_E(ts, "<td></td>\n");
    CATCH_AND_RETURN();
  }
  if (layout.pieColumn) {
    if (kind == kRemainder) {
      sstring color = PieSwatchColor(ts, 0, 0);
      AddToCGIPage_E(ts, "<td align=\"center\" bgcolor=\"", color.c_str(),
                     "\">&nbsp;&nbsp;&nbsp;&nbsp;</td>\n");
    } else {
      AddToCGIPage_E(ts, "<td></td>");
    }
    CATCH_AND_RETURN();
  }
  if (layout.checkboxes) {
    AddToCGIPage_E(ts, "<td bgcolor=\"#a0a0a0\">&nbsp;</td>\n");
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "<td valign=\"center\" bgcolor=\"", style.labelBackground, "\">");
  CATCH_AND_RETURN();
  AddFontStartToCGIPage_E(ts, style.font);
  CATCH_AND_RETURN();
  if (field >= 0 && field == ts.globals->fieldNums->pageDBFieldNum) {
    sstring icon = kind == kRemainder && count < 2 ? LabelIcon(ts, field, first) : "blank.gif";
    GenerateHTMLImage_E(ts, icon, 14, 12, false);
  } else {
    AddToCGIPage_E(ts, "&nbsp;");
  }
  CATCH_AND_RETURN();
  sstring label = LabelText_E(ts, kind, count);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, WrapLabel(ts, label).c_str());
  CATCH_AND_RETURN();
  if (kind == kRemainder) {
    AddRemainderNotes_E(ts, layout, field, first, last);
    CATCH_AND_RETURN();
  }
  AddFontEndToCGIPage_E(ts, style.font);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</td>");
  CATCH_AND_RETURN();
  AddSummaryCells_E(ts, layout, kind, values, totals, rowCount);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</tr>\n");
  CATCH_AND_RETURN();
}

void GenerateHTMLCutoffsRow_E(ThreadStruct& ts, const PageDescriptor&, long field, long count,
                              const sstring& firstLabel, const sstring& lastLabel,
                              const SortedInfo& values, const SortedInfo& totals, bool isTotals,
                              bool isAverages, long rowCount) {
  TableLayout layout = CurrentTableLayout_E(ts);
  CATCH_AND_RETURN();
  GenerateHTMLCutoffsRow_E(ts, layout, field, count, firstLabel, lastLabel, values, totals,
                           isTotals, isAverages, rowCount);
}
