#include "wizard/option_rows.h"

#include <cstdio>
#include <memory>
#include <string>

#include "config/post_config_setup.h"
#include "logformat/log_formats.h"
#include "logsource/log_source.h"
#include "report/annotate.h"
#include "report/view.h"
#include "runtime/config_struct.h"
#include "runtime/error_state.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/add_to_cgi.h"
#include "web/cgi_util.h"

namespace {

// The option's label and help icon.
void AddLabel_E(ThreadStruct& ts, const sstring& shortcut) {
  sstring label = GetCommandLabel_E(ts, shortcut.c_str());
  CATCH_AND_RETURN();
  AddHelpOnLinkLabel_E(ts, shortcut.c_str(), label.c_str());
  CATCH_AND_RETURN();
}

bool RowsShown(ThreadStruct& ts) { return !ts.config->interview.empty(); }

// The value as it goes into a value attribute.
sstring Shown_E(ThreadStruct& ts, const sstring& value) {
  sstring decoded = value;
  decoded.ConvertEscapeSequencesS_E(ts);
  CATCH_AND_RETURN(sstring());
  return EscapeForForm_E(ts, decoded);
}

// A row whose control spans the three value columns.
void SpanningRow_E(ThreadStruct& ts, const sstring& shortcut, const std::string& control) {
  AddToCGIPage_E(ts, "<tr><td align=right>");
  CATCH_AND_RETURN();
  AddLabel_E(ts, shortcut);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, control.c_str());
  CATCH_AND_RETURN();
}

}  // namespace

void AddCheckboxAnnotation_E(ThreadStruct& ts, const PageDescriptor&, bool formRow,
                             const sstring& shortcut, bool value) {
  if (!formRow) return;
  SwitchAnnotationSection_E(ts, 0);
  CATCH_AND_RETURN();
  std::string row = "<tr><td></td><td colspan=3>\n<input name=\"" + shortcut.str() +
                    "\" type=\"hidden\" value=\"f\">\n<input name=\"" + shortcut.str() +
                    "\" type=\"checkbox\" " + (value ? "checked " : "") + " value=\"t\"> ";
  AddToCGIPage_E(ts, row.c_str());
  CATCH_AND_RETURN();
  AddLabel_E(ts, shortcut);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</td></tr>\n");
  CATCH_AND_RETURN();
}

void AddStringAnnotation_E(ThreadStruct& ts, const PageDescriptor&, const sstring& shortcut,
                           const sstring& value, long maxLength, bool browseButton) {
  if (!RowsShown(ts)) return;
  SwitchAnnotationSection_E(ts, 0);
  CATCH_AND_RETURN();
  const bool password = shortcut == "lsfp" || shortcut == "cvsp";
  // The stored secret never goes to the browser: empty means unchanged.
  sstring shown = password ? sstring() : Shown_E(ts, value);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "<tr><td align=\"right\">");
  CATCH_AND_RETURN();
  AddLabel_E(ts, shortcut);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, ":\n </td><td colspan=\"3\">\n");
  CATCH_AND_RETURN();

  if (shortcut == "vtsbe" || shortcut == "asv") {
    std::vector<View*>& views = ProfileViews(ts);
    if (!views.empty()) {
      AddToCGIPage_E(ts, "<select name=\"", shortcut.c_str(), "\">");
      CATCH_AND_RETURN();
      for (View* view : views) {
        if (!view->IsVisible()) continue;
        sstring name = EscapeForForm_E(ts, view->name);
        CATCH_AND_RETURN();
        AddToCGIPage_E(ts, "<option", view->name == value ? " selected" : "", ">", name.c_str(),
                       "\n");
        CATCH_AND_RETURN();
      }
      AddToCGIPage_E(ts, "</select>\n</td></tr>\n");
      CATCH_AND_RETURN();
      return;
    }
  }

  std::string input = "<input name=" + shortcut.str();
  if (maxLength < 60) {
    input += " size=" + std::to_string(maxLength) + " maxlength=" + std::to_string(maxLength);
  } else {
    input += " size=60";
  }
  input += password ? " type=password" : " type=text";
  input += " value=\"";
  GlobalsStruct& g = *ts.globals;
  if (browseButton) {
    sstring path = password ? sstring() : value;
    if (g.browseForOption == shortcut) {
      path = GetCGIVar(ts, "cgionly_browse_fileselected");
      path.ConvertEscapeSequencesS_E(ts);
      CATCH_AND_RETURN();
    } else {
      path.ConvertEscapeSequencesS_E(ts);
      CATCH_AND_RETURN();
    }
    path = StandardizePathname(ts, path);
    shown = EscapeForForm_E(ts, path);
    CATCH_AND_RETURN();
    input += shown.str() + "\">";
    AddToCGIPage_E(ts, input.c_str());
    CATCH_AND_RETURN();
    AddToCGIPageProcessed_E(
        ts, "</td><td><input type=submit value=\"{BROWSE_BUTTON}\" name=browsefor_" + shortcut +
                ">\n");
    CATCH_AND_RETURN();
  } else {
    input += shown.str() + "\">\n";
    AddToCGIPage_E(ts, input.c_str());
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "</td></tr>\n");
  CATCH_AND_RETURN();
}

void AddLongAnnotation_E(ThreadStruct& ts, const PageDescriptor&, const sstring& shortcut,
                         long value) {
  if (!RowsShown(ts)) return;
  SwitchAnnotationSection_E(ts, 0);
  CATCH_AND_RETURN();
  SpanningRow_E(ts, shortcut,
                ": </td><td colspan=3><input name=" + shortcut.str() +
                    " type=text value=" + std::to_string(value) + "></td></tr>\n");
  CATCH_AND_RETURN();
}

void AddBytesAnnotation_E(ThreadStruct& ts, const PageDescriptor&, const sstring& shortcut,
                          double bytes) {
  if (!RowsShown(ts)) return;
  SwitchAnnotationSection_E(ts, 0);
  CATCH_AND_RETURN();
  sstring size = HitsOrBytes(ts, false, bytes, true, false, false, false);
  CATCH_AND_RETURN();
  SpanningRow_E(ts, shortcut,
                ": </td><td colspan=3><input name=" + shortcut.str() + " type=text value=\"" +
                    size.str() + "\"></td></tr>\n");
  CATCH_AND_RETURN();
}

void AddPermissionsAnnotation_E(ThreadStruct& ts, const PageDescriptor&, const sstring& shortcut,
                                long permissions) {
  if (!RowsShown(ts)) return;
  SwitchAnnotationSection_E(ts, 0);
  CATCH_AND_RETURN();
  char octal[32];
  std::snprintf(octal, sizeof octal, "%03lo", permissions);
  SpanningRow_E(ts, shortcut,
                ": </td><td><input size=\"4\" maxlength=\"4\" name=\"" + shortcut.str() +
                    "\" type=\"text\" value=\"" + octal + "\" /></td><td></td><td></td></tr>\n");
  CATCH_AND_RETURN();
}

void AddTripleAnnotation_E(ThreadStruct& ts, const PageDescriptor&, const sstring& shortcut,
                           long number, long first, long second, long third) {
  if (!RowsShown(ts)) return;
  AddToCGIPage_E(ts, "<tr><td align=right>");
  CATCH_AND_RETURN();
  sstring label = GetCommandLabel_E(ts, shortcut.c_str());
  CATCH_AND_RETURN();
  if (number != 0) {
    std::string text = label.str();
    size_t at = text.find("(number)");
    if (at == std::string::npos) at = text.find("(NUMBER)");
    if (at != std::string::npos) text.replace(at, 8, std::to_string(number));
    label = text;
  }
  AddHelpOnLinkLabel_E(ts, shortcut.c_str(), label.c_str());
  CATCH_AND_RETURN();
  std::string row = "\n : </td>";
  std::string name = shortcut.str();
  if (number != 0) name += "-" + std::to_string(number);
  const long values[3] = {first, second, third};
  for (int part = 0; part < 3; part++) {
    row += "<td align=\"left\"><input name=\"" + name + "_" + std::to_string(part + 1) +
           "_of_3\" type=\"text\" size=\"3\" value=\"" + std::to_string(values[part]) + "\"></td>";
  }
  row += "</tr>\n";
  AddToCGIPage_E(ts, row.c_str());
  CATCH_AND_RETURN();
}

void BeginFourColumnAnnotationSection_E(ThreadStruct& ts, bool headingRow, bool colourHeadings,
                                        bool openTable) {
  if (openTable) {
    AddToCGIPage_E(ts, "<table border=0>\n");
    CATCH_AND_RETURN();
    ts.globals->annotationSection = headingRow ? (colourHeadings ? 5 : 6) : 0;
  }
  if (!headingRow) return;
  AddToCGIPage_E(ts, "<tr><td></td>");
  CATCH_AND_RETURN();
  const char* const colours[] = {"{RED_LABEL}", "{GREEN_LABEL}", "{BLUE_LABEL}"};
  const char* const axes[] = {"{X_LABEL}", "{Y_LABEL}", "{Z_LABEL}"};
  for (int i = 0; i < 3; i++) {
    AddToCGIPage_E(ts, "<td align=left><b>");
    CATCH_AND_RETURN();
    AddToCGIPageProcessed_E(ts, colourHeadings ? colours[i] : axes[i]);
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, "</b></td>");
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "<td></td></tr>\n");
  CATCH_AND_RETURN();
}

void EndFourColumnAnnotationSection_E(ThreadStruct& ts) {
  AddToCGIPage_E(ts, "</table>\n");
  CATCH_AND_RETURN();
  ts.globals->annotationSection = 7;
}

void EndAnnotationSection_E(ThreadStruct& ts) {
  const int current = ts.globals->annotationSection;
  if (current == 0 || current == 5 || current == 6) {
    EndFourColumnAnnotationSection_E(ts);
    CATCH_AND_RETURN();
  }
}

void SwitchAnnotationSection_E(ThreadStruct& ts, int kind) {
  int& current = ts.globals->annotationSection;
  if (kind == current || ((current == 5 || current == 6) && kind == 0)) return;
  const bool tableOpen = current == 0 || current == 5 || current == 6;
  if (tableOpen && (kind == 5 || kind == 6)) {
    // A new heading row in the same table.
    BeginFourColumnAnnotationSection_E(ts, true, kind == 5, false);
    CATCH_AND_RETURN();
    current = kind;
    return;
  }
  EndAnnotationSection_E(ts);
  CATCH_AND_RETURN();
  if (kind == 0) {
    BeginFourColumnAnnotationSection_E(ts, false, true, true);
  } else if (kind == 5 || kind == 6) {
    BeginFourColumnAnnotationSection_E(ts, true, kind == 5, true);
  }
  CATCH_AND_RETURN();
  current = kind;
}

void AddLogFileFormatAnnotation_E(ThreadStruct& ts, const PageDescriptor&) {
  AddLabel_E(ts, "lff");
  CATCH_AND_RETURN();
  GlobalsStruct& g = *ts.globals;
  if (!g.matchingLogFormats) {
    GetLogFileFormat_E(ts, nullptr, true, false);
    CATCH_AND_RETURN();
    return;
  }
  AddToCGIPage_E(ts, ": <select name=lff>\n");
  CATCH_AND_RETURN();
  for (const sstring& name : *g.matchingLogFormats) {
    sstring shown = EscapeForForm_E(ts, name);
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, "<option>", shown.c_str(), "\n");
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "</select><p>\n");
  CATCH_AND_RETURN();
}

void AddLogSourceExtras_E(ThreadStruct& ts) {
  if (GetCGIVar(ts, "showmatches").empty()) return;
  AddToCGIPage_E(ts, "<br>");
  CATCH_AND_RETURN();
  PostConfigSetupLog_E(ts);
  CATCH_AND_RETURN();
  std::unique_ptr<LogSource> source(GetLogSource_E(ts, false));
  CATCH_AND_RETURN();
  source->Open_E();
  CATCH_AND_RETURN();
  if (source->fileNames.empty()) {
    AddToCGIPageProcessed_E(ts, "<br><b>{NO_MATCHING_FILES}</b><br>");
  } else {
    AddToCGIPageProcessed_E(ts, "<br><b>{MATCHING_FILES}</b>:<br><ul>");
    for (const sstring& name : source->fileNames) {
      CATCH_AND_RETURN();
      char* shown = EscapeStringForHTML_E(ts, name.c_str());
      CATCH_AND_RETURN();
      AddToCGIPage_E(ts, shown, "<br>");
    }
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, "</ul>\n");
  }
  CATCH_AND_RETURN();
  source->Close_E();
  CATCH_AND_RETURN();
}
