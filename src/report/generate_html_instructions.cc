#include "report/generate_html_instructions.h"

#include <vector>

#include "runtime/config_struct.h"
#include "report/annotate.h"
#include "report/make_link.h"
#include "report/report_state.h"
#include "report/subview.h"
#include "report/view.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "text/add_to_cgi.h"
#include "text/language_module.h"
#include "text/statistics_fonts.h"
#include "text/template_expansion.h"

void GenerateHTMLInstructions_E(ThreadStruct& ts, const PageDescriptor& page) {
  const ConfigStruct& c = *ts.config;
  ReportState& report = Report(ts);
  Subview* subview = GetSubview(ts);
  CATCH_AND_RETURN();
  if (!subview->IsViewElementVisible("Instructions")) return;
  std::vector<View*>& views = ProfileViews(ts);
  if (report.currentViewNumber < 0 ||
      report.currentViewNumber >= static_cast<long>(views.size())) {
    return;
  }
  std::string name = views[static_cast<size_t>(report.currentViewNumber)]->name.str();
  for (char& ch : name) {
    if (ch == ' ') ch = '_';
  }
  // A view name is no template text: one holding braces names no variable.
  if (name.find_first_of("{}[]") != std::string::npos) return;
  sstring variable = sstring("VIEW_INSTRUCTIONS_") + sstring(name);
  bool defined = VariableDefined_E(ts, variable);
  CATCH_AND_RETURN();
  if (!defined) return;
  sstring text = ProcessDocPage_E(ts, sstring("{") + variable + "}");
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "<table border=1 width=100% cellspacing=0><tr><td bgcolor=#ffffd0>\n");
  CATCH_AND_RETURN();
  AddFontStartToCGIPage_E(ts, kInstructions);
  CATCH_AND_RETURN();
  if (c.show_full_instructions) {
    AddToCGIPageProcessed_E(ts, "<b>{INSTRUCTIONS_THIS_VIEW_LABEL}</b><br>\n");
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, text.c_str(), "\n");
  CATCH_AND_RETURN();
  if (!c.show_full_instructions) {
    if (ts.globals->livePages) {
      AddToCGIPage_E(ts, "(");
      CATCH_AND_RETURN();
      GeneratePageLink_E(ts, page, page, report.currentViewNumber, "sfi+t", nullptr, true,
                         "{INSTRUCTIONS_MORE_LABEL}");
      CATCH_AND_RETURN();
      AddToCGIPage_E(ts, ")");
      CATCH_AND_RETURN();
    }
  } else {
    AddToCGIPage_E(ts, "<p>\n");
    CATCH_AND_RETURN();
    sstring label = ProcessDocPage_E(ts, "<b>{INSTRUCTIONS_GENERAL_INFORMATION_LABEL}</b>");
    CATCH_AND_RETURN();
    // The label is already expanded; protect it from a second expansion.
    AddTurnDownAnnotation_E(ts, page, false, "sfi", true, sstring(),
                            LiteralTemplateText(label.view()).c_str());
    CATCH_AND_RETURN();
    AddToCGIPageProcessed_E(ts, "{INSTRUCTIONS_FIELD_LIMITS}<p>\n");
    CATCH_AND_RETURN();
    AddToCGIPageProcessed_E(ts, "{INSTRUCTIONS_FINAL_NOTE}\n");
    CATCH_AND_RETURN();
  }
  AddFontEndToCGIPage_E(ts, kInstructions);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</td></tr></table>\n");
  CATCH_AND_RETURN();
}
