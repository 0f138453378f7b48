#include "report/generate_html_header.h"

#include <string>

#include "runtime/config_struct.h"
#include "config/post_config.h"
#include "logsource/shell_command.h"
#include "report/annotate.h"
#include "report/make_link.h"
#include "report/report_state.h"
#include "report/shaded_color.h"
#include "report/subview.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/add_to_cgi.h"
#include "text/statistics_fonts.h"
#include "runtime/web_login.h"

namespace {

// The page frame command may not hold up a page for longer than this.
constexpr long kPageFrameTimeoutSeconds = 30;

// Writes a text of the profile: expanded when preprocess_headers_and_footers
// is on, else as it stands.
void AddProfileText_E(ThreadStruct& ts, const sstring& text) {
  if (text.empty()) return;
  if (ts.config->preprocess_headers_and_footers) {
    AddToCGIPageProcessed_E(ts, text.c_str());
  } else {
    AddToCGIPage_E(ts, text.c_str());
  }
  CATCH_AND_RETURN();
}

// The whole content of a page header or footer file, read for every page.
void AddProfileFile_E(ThreadStruct& ts, const sstring& path) {
  if (path.empty()) return;
  sstring content;
  ReadStringFromFile_E(ts, content, path);
  CATCH_AND_RETURN();
  AddProfileText_E(ts, content);
  CATCH_AND_RETURN();
}

// One cell of the information bar, in the infobar font.
void StartInfoCell_E(ThreadStruct& ts, const char* opening) {
  AddToCGIPage_E(ts, opening);
  CATCH_AND_RETURN();
  AddFontStartToCGIPage_E(ts, kInfobar);
  CATCH_AND_RETURN();
}

void EndInfoCell_E(ThreadStruct& ts) {
  AddFontEndToCGIPage_E(ts, kInfobar);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</td>\n");
  CATCH_AND_RETURN();
}

void GenerateInfoBar_E(ThreadStruct& ts, const PageDescriptor& page) {
  const GlobalsStruct& g = *ts.globals;
  const ConfigStruct& c = *ts.config;
  ReportState& report = Report(ts);
  AddToCGIPage_E(ts,
                 "<table width=\"100%\" border=\"1\" cellpadding=\"0\" cellspacing=\"0\"><tr>\n");
  CATCH_AND_RETURN();
  if (c.show_statistics_credit_in_information_banner) {
    StartInfoCell_E(ts, "<td bgcolor=\"#f0f0f0\" align=\"center\">\n");
    CATCH_AND_RETURN();
    AddToCGIPageProcessed_E(ts, "{CREDIT_LINE}");
    CATCH_AND_RETURN();
    EndInfoCell_E(ts);
    CATCH_AND_RETURN();
  }
  if (g.livePages) {
    StartInfoCell_E(ts, "<td bgcolor=\"#f0f0f0\" align=\"center\">\n");
    CATCH_AND_RETURN();
    GeneratePageLink_E(ts, page, page, report.currentViewNumber, "gb+t", nullptr, true,
                       "{BOOKMARK_LABEL}");
    CATCH_AND_RETURN();
    EndInfoCell_E(ts);
    CATCH_AND_RETURN();
  }
  StartInfoCell_E(ts, "<td bgcolor=\"#f0f0f0\" align=\"center\">\n");
  CATCH_AND_RETURN();
  AddToCGIPageProcessed_E(ts, "{CONFIGURATION}: ");
  CATCH_AND_RETURN();
  char* name = EscapeStringForHTML_E(ts, c.configName.c_str());
  CATCH_AND_RETURN();
  bool linked = DirectVendrixLinksAvailable(ts) && Login(ts).isAdministrator;
  if (linked) {
    char* program = EscapeStringForHTML_E(ts, g.programName.c_str());
    CATCH_AND_RETURN();
    sstring profile = EscapeSpaces_E(ts, c.configName, true);
    AddToCGIPage_E(ts, "<a href=\"", program, "?open+%22", profile.c_str(), "%22\">");
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, name);
  CATCH_AND_RETURN();
  if (linked) {
    AddToCGIPage_E(ts, "</a>");
    CATCH_AND_RETURN();
  }
  EndInfoCell_E(ts);
  CATCH_AND_RETURN();
  // The administration and logout cells lead back to the program: only on
  // interactive pages.
  if (g.livePages) {
    char* program = EscapeStringForHTML_E(ts, g.programName.c_str());
    CATCH_AND_RETURN();
    if (Login(ts).isAdministrator) {
      StartInfoCell_E(ts, "<td bgcolor=\"#f0f0f0\" align=\"center\">\n");
      CATCH_AND_RETURN();
      AddToCGIPage_E(ts, "<a href=\"", program, "?admin\"");
      CATCH_AND_RETURN();
      AddToCGIPageProcessed_E(ts, ">{GO_TO_MAIN_MENU}</a>");
      CATCH_AND_RETURN();
    } else {
      StartInfoCell_E(ts, "<td bgcolor=\"#f0f0f0\" align=\"center\">\n");
      CATCH_AND_RETURN();
      AddToCGIPage_E(ts, "<a href=\"", program, "?logout\"");
      CATCH_AND_RETURN();
      AddToCGIPageProcessed_E(ts, ">{LOGOUT_BUTTON}</a>");
      CATCH_AND_RETURN();
    }
    EndInfoCell_E(ts);
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "</tr></table>\n");
  CATCH_AND_RETURN();
}

// The first occurrence of the first of the forms that occurs at all.
size_t FindFirstForm(const std::string& text, std::initializer_list<const char*> forms) {
  for (const char* form : forms) {
    size_t at = text.find(form);
    if (at != std::string::npos) return at;
  }
  return std::string::npos;
}

}  // namespace

void GenerateHeaderScript_E(ThreadStruct& ts) {
  static const char* const kFormFunctions[][2] = {
      {"editFilters", "cgionly_editFilters"},
      {"clearAllFilters", "cgionly_clearAllFilters"},
      {"editSessionFilters", "cgionly_editSessionFilters"},
      {"clearAllSessionFilters", "cgionly_clearAllSessionFilters"},
  };
  std::string script = "<script type=\"text/javascript\">\n<!--\n";
  for (const auto& function : kFormFunctions) {
    script += std::string("function ") + function[0] + "() {\n";
    script += std::string("  document.pageForm.") + function[1] + ".value = true;\n";
    script += "  document.pageForm.cgionly_scriptsubmit.value = true;\n";
    script += "  document.pageForm.submit();\n";
    script += "}\n";
  }
  script += "function docsLink(url) {\n";
  script += "  w = window.open(url, 'vendrix_docs');\n";
  script += "  w.focus();\n";
  script += "}\n";
  script += "//-->\n</script>\n";
  AddToCGIPage_E(ts, script.c_str());
  CATCH_AND_RETURN();
}

void RunPageFrameCommand_E(ThreadStruct& ts) {
  const sstring& command = ts.config->page_frame_command;
  std::string output;
  RunShellCommandForOutput_E(ts, command, kPageFrameTimeoutSeconds,
                             "{ERROR_PAGE_FRAME_COMMAND_FAILED}", output);
  CATCH_AND_RETURN();
  size_t token = output.find("[[[STATISTICS]]]");
  size_t tokenLength = 16;
  if (token == std::string::npos) {
    token = output.find("[[[VENDRIX-STATISTICS]]]");
    tokenLength = 24;
  }
  if (token == std::string::npos) {
    Raise_E(ts, "{ERROR_NO_PAGE_FRAME_TOKEN}", {}, __FILE__, __LINE__);
    return;
  }
  size_t head = FindFirstForm(output, {"<head>", "<HEAD>", "<Head>"});
  if (head == std::string::npos) {
    Raise_E(ts, "{ERROR_NO_PAGE_FRAME_HEAD_TAG}", {}, __FILE__, __LINE__);
    return;
  }
  if (token < head) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  ReportState& report = Report(ts);
  report.pageFrameHeader = sstring(output.substr(0, head));
  report.pageFrameMiddle = sstring(output.substr(head, token - head));
  report.pageFrameFooter = sstring(output.substr(token + tokenLength));
  report.pageFrameRead = true;
}

void GenerateHTMLHeader_E(ThreadStruct& ts, const PageDescriptor&) {
  const ConfigStruct& c = *ts.config;
  ReportState& report = Report(ts);
  if (!report.pageFrameRead && !c.page_frame_command.empty()) {
    RunPageFrameCommand_E(ts);
    CATCH_AND_RETURN();
  }
  if (!report.pageFrameRead) {
    AddToCGIPage_E(ts, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n",
                   "<html>\n", "<head>\n", "<title>");
    CATCH_AND_RETURN();
    AddToCGIPageProcessed_E(ts, "{STATISTICS_TITLE}</title>\n");
    CATCH_AND_RETURN();
    GenerateHeaderScript_E(ts);
    CATCH_AND_RETURN();
    sstring color = ColorToHTMLColor(ColorFromOption(c.statistics_page_background_color), 0.5);
    AddToCGIPage_E(ts, "</head>\n", "<body bgcolor=\"", color.c_str(), "\">\n");
    CATCH_AND_RETURN();
  } else {
    AddProfileText_E(ts, report.pageFrameHeader);
    CATCH_AND_RETURN();
    GenerateHeaderScript_E(ts);
    CATCH_AND_RETURN();
    AddProfileText_E(ts, report.pageFrameMiddle);
    CATCH_AND_RETURN();
  }
  AddProfileText_E(ts, c.page_header);
  CATCH_AND_RETURN();
  AddProfileFile_E(ts, c.page_header_file);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "<style type=\"text/css\">\n", "<!--\n", "a{text-decoration:none}\n",
                 "//-->\n", "</style>\n");
  CATCH_AND_RETURN();
}

void GenerateHTMLFooter_E(ThreadStruct& ts, const PageDescriptor& page) {
  const ConfigStruct& c = *ts.config;
  ReportState& report = Report(ts);
  Subview* subview = GetSubview(ts);
  CATCH_AND_RETURN();
  if (subview->IsViewElementVisible("InfoBar")) {
    GenerateInfoBar_E(ts, page);
    CATCH_AND_RETURN();
  }
  AddProfileFile_E(ts, c.page_footer_file);
  CATCH_AND_RETURN();
  AddProfileText_E(ts, c.page_footer);
  CATCH_AND_RETURN();
  if (report.pageFrameRead) {
    AddProfileText_E(ts, report.pageFrameFooter);
    CATCH_AND_RETURN();
    return;
  }
  AddToCGIPage_E(ts, "</body>\n", "</html>\n");
  CATCH_AND_RETURN();
  CloseCGIPage_E(ts);
}
