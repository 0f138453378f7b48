#include "tables/generate_html_label.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "runtime/config_struct.h"
#include "database/itemnums.h"
#include "logsource/host_names.h"
#include "report/annotate.h"
#include "report/field_limit.h"
#include "report/file_title.h"
#include "report/generate_html_image.h"
#include "report/make_link.h"
#include "report/page_descriptor.h"
#include "report/report_state.h"
#include "report/subview.h"
#include "report/view.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "runtime/well_known_fields.h"
#include "tables/domainnames.h"
#include "tables/table_cells.h"
#include "text/add_to_cgi.h"
#include "text/language_module.h"
#include "text/statistics_fonts.h"

namespace {

void AddInterfaceImage_E(ThreadStruct& ts, const char* name) {
  GenerateHTMLImage_E(ts, name, 14, 12, false);
}

// The go icon: a link that opens target itself in its own window, for a
// target the page may link to; otherwise the blank filler.
void AddGoIcon_E(ThreadStruct& ts, const sstring& target) {
  if (!IsLinkableUrl(target.view())) {
    AddInterfaceImage_E(ts, "blank.gif");
    CATCH_AND_RETURN();
    return;
  }
  const char* escaped = EscapeStringForHTML_E(ts, target.c_str());
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "<a href=\"", escaped, "\" target=\"vendrix_go\">");
  CATCH_AND_RETURN();
  AddInterfaceImage_E(ts, "go.gif");
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</a>");
  CATCH_AND_RETURN();
}

void AddGoIcons_E(ThreadStruct& ts, const PageDescriptor& rowPage, long field) {
  const GlobalsStruct& g = *ts.globals;
  if (field == g.fieldNums->referrerDBFieldNum) {
    sstring url = rowPage.GetFieldLimit(field)->GetLimitAsString_E();
    CATCH_AND_RETURN();
    // "(no referrer)" and the like are placeholders, not addresses.
    if (url.startsWith('(')) {
      AddInterfaceImage_E(ts, "blank.gif");
      CATCH_AND_RETURN();
      return;
    }
    StripDefaultPageSuffix(url);
    AddGoIcon_E(ts, url);
    CATCH_AND_RETURN();
  } else if (field == g.fieldNums->pageDBFieldNum && !ts.config->server_root.empty()) {
    sstring path = rowPage.GetFieldLimit(field)->GetLimitAsString_E();
    CATCH_AND_RETURN();
    StripDefaultPageSuffix(path);
    sstring target = ts.config->server_root + path;
    if (!IsLinkableUrl(target.view())) return;
    AddGoIcon_E(ts, target);
    CATCH_AND_RETURN();
  }
}

// The text of the item the row stands for.
sstring RowItemText_E(ThreadStruct& ts, const PageDescriptor& rowPage, long field) {
  unsigned long item = rowPage.GetFieldLimit(field)->GetSingleEnclosingItemNum_E();
  CATCH_AND_RETURN(sstring());
  sstring text = GetItemFromNum_E(ts, field, item);
  CATCH_AND_RETURN(sstring());
  return text;
}

// " (" note ")" after the label.
void AddNote_E(ThreadStruct& ts, const char* note) {
  AddToCGIPage_E(ts, " (", note, ")");
  CATCH_AND_RETURN();
}

// The notes on the item: its weekday, its domain, its response name.
void AddItemNotes_E(ThreadStruct& ts, const PageDescriptor& rowPage, long field,
                    const sstring& dayLabel) {
  const GlobalsStruct& g = *ts.globals;
  const ConfigStruct& c = *ts.config;
  const Subview* subview = GetSubview(ts);
  CATCH_AND_RETURN();
  bool weekday = field == g.fieldNums->dateTimeDBFieldNum &&
                 subview->IsViewElementVisible("Weekdays") && IsDayName(dayLabel);
  bool domain = field == g.fieldNums->hostDBFieldNum &&
                subview->IsViewElementVisible("DomainDescriptions");
  bool response = field == g.fieldNums->responseDBFieldNum &&
                  (c.log_data_type == "http_access" || c.log_data_type == "firewall");
  if (!weekday && !domain && !response) return;
  sstring item = RowItemText_E(ts, rowPage, field);
  CATCH_AND_RETURN();
  if (weekday) {
    long year, month, day, hour, minute, second;
    GetYearMonthDayHourMinSec_E(ts, item.c_str(), year, month, day, hour, minute, second);
    CATCH_AND_RETURN();
    const char* name = DayOfWeek_E(ts, day, month, year);
    CATCH_AND_RETURN();
    AddNote_E(ts, name);
    CATCH_AND_RETURN();
  }
  if (domain) {
    const char* description = GetDomainDescription_E(ts, item.c_str(), false, false);
    CATCH_AND_RETURN();
    if (description && *description) {
      AddNote_E(ts, description);
      CATCH_AND_RETURN();
    }
  }
  if (response) {
    sstring name = ServerResponseName_E(ts, item.c_str());
    CATCH_AND_RETURN();
    AddNote_E(ts, name.c_str());
    CATCH_AND_RETURN();
  }
}

// The help icons for common questions about the label (name: the readable
// name before escaping).
void AddHelpIcons_E(ThreadStruct& ts, const sstring& name) {
  const ConfigStruct& c = *ts.config;
  const Subview* subview = GetSubview(ts);
  CATCH_AND_RETURN();
  const sstring& type = subview->type;
  sstring ipAddress = GetLanguageModuleVariable_E(ts, "IP_ADDRESS");
  CATCH_AND_RETURN();
  const bool unresolved = !c.look_up_ip_numbers;
  const char* topics[] = {
      type == "field:page" && name.endsWith("?(parameters)") ? "faq-pageparameters" : nullptr,
      type == "field:host" && name == ipAddress && unresolved ? "faq-dnslookup" : nullptr,
      type == "field:domain description" && name == ipAddress && unresolved ? "faq-dnslookup"
                                                                            : nullptr,
      Report(ts).zoomFartherHint ? "faq-zoomfarther" : nullptr,
      type == "field:hostname" && !name.empty() && IsIPNumber(name.c_str()) && unresolved
          ? "faq-dnslookup"
          : nullptr,
  };
  for (const char* topic : topics) {
    if (!topic) continue;
    AddHelpOnLinkLabel_E(ts, topic, "");
    CATCH_AND_RETURN();
  }
}

// Where a line of a wrapped label may end: before an HTML entity that would
// otherwise be cut in two. at is the planned cut (0 < at < text size).
size_t CutOutsideEntity(std::string_view text, size_t at) {
  constexpr size_t kLongestEntity = 6;  // "&quot;"
  for (size_t back = 1; back < kLongestEntity && back <= at; back++) {
    size_t start = at - back;
    if (text[start] == ';') break;
    if (text[start] != '&') continue;
    size_t end = text.find(';', start);
    if (end == std::string_view::npos || end < at || end - start >= kLongestEntity) break;
    // A line that would hold nothing else takes the whole entity.
    return start > 0 ? start : end + 1;
  }
  return at;
}

}  // namespace

bool StripDefaultPageSuffix(sstring& label) {
  constexpr std::string_view kDefaultSuffix = "{default}";
  if (!label.view().ends_with(kDefaultSuffix)) return false;
  label = label.substr(0, label.length() - kDefaultSuffix.size());
  return true;
}

void TruncLabel(ThreadStruct& ts, sstring& label, const char* separator, long, long&,
                bool& wrapped) {
  const std::string_view separatorText = separator;
  const size_t lineLength = static_cast<size_t>(std::max(1L, ts.config->max_table_item_length));
  const long maxLines = std::max(1L, ts.config->max_table_item_rows);
  if (label.length() > lineLength) {
    std::string result;
    std::string_view rest = label.view();
    long lines = 0;
    while (!rest.empty()) {
      if (lines >= maxLines) {
        result += "...";
        break;
      }
      size_t take = std::min(lineLength, rest.size());
      if (take < rest.size()) take = CutOutsideEntity(rest, take);
      result.append(rest.substr(0, take));
      result.append(separatorText);
      rest.remove_prefix(take);
      lines++;
    }
    label = sstring(std::move(result));
    wrapped = true;
  }
  if (!separatorText.empty() && label.view().ends_with(separatorText)) {
    label = label.substr(0, label.length() - separatorText.size());
  }
}

sstring ServerResponseName_E(ThreadStruct& ts, const char* code) {
  sstring name = sstring("SERVER_RESPONSE_") + code;
  bool defined = VariableDefined_E(ts, name);
  CATCH_AND_RETURN(sstring());
  sstring text = GetLanguageModuleVariable_E(ts,
                                             defined ? name : sstring("SERVER_RESPONSE_UNKNOWN"));
  CATCH_AND_RETURN(sstring());
  return text;
}

void GenerateHTMLLabel_E(ThreadStruct& ts, const PageDescriptor& page,
                         const PageDescriptor& rowPage, long field, long iconMode, bool goLinks) {
  const GlobalsStruct& g = *ts.globals;
  ReportState& report = Report(ts);
  AddToCGIPage_E(ts,
                 "<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\"><tr><td "
                 "valign=\"top\">\n");
  CATCH_AND_RETURN();
  report.zoomFartherHint = false;

  sstring label;
  sstring link;
  const View* view = report.currentView;
  if (view && view->subviews->size() == 1) {
    MakeLabelAndLink_E(ts, page, rowPage, report.currentViewNumber, sstring(), nullptr, sstring(),
                       false, label, link);
  } else {
    MakeLabelAndLinkDBFieldnum_E(ts, page, rowPage, field, sstring(), nullptr, sstring(), false,
                                 label, link);
  }
  CATCH_AND_RETURN();
  // A view whose only subview shows no field of its own names no label: the
  // row's item does.
  if (label.empty()) {
    label = rowPage.GetFieldLimit(field)->GetLimitAsLabel_E();
    CATCH_AND_RETURN();
  }

  if (goLinks) {
    AddGoIcons_E(ts, rowPage, field);
    CATCH_AND_RETURN();
  }

  bool iconWritten = false;
  if (iconMode < 0) {
    long iconField = -1;
    if (report.entryExitPagesView) {
      iconField = g.fieldNums->pageDBFieldNum;
    } else if (field == g.fieldNums->pageDBFieldNum) {
      iconField = field;
    }
    if (iconField >= 0) {
      AddInterfaceImage_E(ts, LabelIcon(ts, iconField, label).c_str());
      CATCH_AND_RETURN();
      iconWritten = true;
    }
  }
  if (!iconWritten) {
    AddFontStartToCGIPage_E(ts, kTableText);
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, "&nbsp;");
    CATCH_AND_RETURN();
    AddFontEndToCGIPage_E(ts, kTableText);
    CATCH_AND_RETURN();
  }

  bool defaultNote = StripDefaultPageSuffix(label);
  const sstring dayLabel = label;
  const sstring name = ItemName(ts, field, label);
  CATCH_AND_RETURN();
  sstring shown = name;
  if (!ts.tableExportBuffer) {
    const char* escaped = EscapeStringForHTML_E(ts, name.c_str());
    CATCH_AND_RETURN();
    shown = escaped;
    long unused = 0;
    bool wrapped = false;
    TruncLabel(ts, shown, "<br>\n", 0, unused, wrapped);
  }

  AddToCGIPage_E(ts, "</td><td valign=top>\n");
  CATCH_AND_RETURN();
  AddFontStartToCGIPage_E(ts, kTableText);
  CATCH_AND_RETURN();
  if (!link.empty()) {
    AddToCGIPage_E(ts, "<a href=", link.c_str(), ">");
    CATCH_AND_RETURN();
  }
  AddToTableCell_E(ts, shown.c_str());
  CATCH_AND_RETURN();
  if (!link.empty()) {
    AddToCGIPage_E(ts, "</a>");
    CATCH_AND_RETURN();
  }

  AddHelpIcons_E(ts, name);
  CATCH_AND_RETURN();
  if (defaultNote) {
    AddToCGIPageProcessed_E(ts, " <font color=#909090>{DEFAULT_PAGE}</font>");
    CATCH_AND_RETURN();
  }
  AddItemNotes_E(ts, rowPage, field, dayLabel);
  CATCH_AND_RETURN();

  AddFontEndToCGIPage_E(ts, kTableText);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</td></tr></table>\n");
  CATCH_AND_RETURN();
}
