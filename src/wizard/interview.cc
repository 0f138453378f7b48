#include "wizard/interview.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "runtime/config_struct.h"
#include "config/option_registry.h"
#include "config/post_config_copy.h"
#include "config/post_config_setup.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "logformat/log_format_string.h"
#include "logformat/log_formats.h"
#include "processing/read_log.h"
#include "runtime/database_info.h"
#include "report/parse_filters.h"
#include "config/write_config_file.h"
#include "report/page_descriptor.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/page_buffer.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "runtime/web_login.h"
#include "text/add_to_cgi.h"
#include "text/language_module.h"
#include "web/cgi_util.h"
#include "web/password.h"
#include "web/profile_prompt.h"
#include "web/title_bar.h"
#include "wizard/creation_pages.h"
#include "wizard/interview_tables.h"

namespace {

bool OneOf(const sstring& value, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (value == name) return true;
  }
  return false;
}

bool IsLoginInterview(const sstring& interview) {
  return OneOf(interview, {"authenticate", "choosepassword", "requireconfigpasswordc",
                           "requirepassword", "requirepasswordc"});
}

bool NeedsNoAdministrator(const sstring& interview) {
  return OneOf(interview,
               {"requirepassword", "authenticate", "requireconfigpasswordc", "requirepasswordc",
                "choosepassword", "chooseinfodir", "chooseserverdir"});
}

void SetOption_E(ThreadStruct& ts, const char* name, const sstring& value) {
  SetStringConfigVar_E(ts, name, 0, value.c_str());
}

bool IsPasswordWord(const sstring& word) {
  return OneOf(word,
               {"clp", "-clp", "command_line_password", "-command_line_password", "cvsp", "-cvsp",
                "config_view_statistics_password", "-config_view_statistics_password"});
}

// A request word as a link: every byte outside A-Z a-z 0-9 - . _ ~ / as %XX.
std::string EncodeForLink(std::string_view word) { return PercentEncode(word, "-._~/"); }

void WriteHiddenField(ThreadStruct& ts, const char* name, const sstring& value) {
  sstring escaped = EscapeForForm_E(ts, value);
  CATCH_AND_RETURN();
  std::string field = std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" +
                      escaped.str() + "\">\n";
  AddToCGIPage_E(ts, field.c_str());
  CATCH_AND_RETURN();
}

sstring ColourAt(ThreadStruct& ts, double shade) {
  const OptionColor& option = ts.config->administrative_bar_color;
  return ColorToHTMLColor(CCColor{option.red, option.green, option.blue}, shade);
}

// Leaving the structure page forward: the database layout and the log
// format's fields become part of the working profile.
void LeaveStructurePage_E(ThreadStruct& ts) {
  ConfigStruct& c = *ts.config;
  GlobalsStruct& g = *ts.globals;
  const long segments = GetCGIVar(ts, "cgionly_xref_datetime") == "t" ? 20 : 10;
  if (g.databaseInfo) g.databaseInfo->num_database_segments = segments;
  SetLongConfigVar_E(ts, "num_database_segments", 0, segments);
  CATCH_AND_RETURN();
  GetLogFileFormat_E(ts);
  CATCH_AND_RETURN();
  if (!c.log_format_description_string.empty()) {
    ParseGreyKiteLogFormatString_E(ts, c.log_format_description_string.c_str());
    CATCH_AND_RETURN();
  }
  if (!c.apache_log_format_description_string.empty()) {
    ParseApacheLogFormatString_E(ts, c.apache_log_format_description_string.c_str());
    CATCH_AND_RETURN();
  }
  if (!HasSizeField(ts)) {
    SetBoolConfigVar_E(ts, "count_bandwidth", 0, false);
    CATCH_AND_RETURN();
  }
  if (!HasVisitorIDField(ts)) {
    SetBoolConfigVar_E(ts, "count_visitors", 0, false);
    CATCH_AND_RETURN();
  }
  ReadLog_E(ts, false, true, false);
  CATCH_AND_RETURN();
  CopyConfigToGlobals_E(ts);
  CATCH_AND_RETURN();
  if (!g.tempConfigFilename.empty()) {
    WriteConfigFile_E(ts, g.tempConfigFilename);
    CATCH_AND_RETURN();
  }
}

void QuietEnd(ThreadStruct& ts) {
  *ts.errorStream << "No error -- exit";
  MarkError(ts);
  RegisterInitialErrorLocationF(ts, __FILE__, __LINE__);
}

}  // namespace

sstring InterviewFormTarget(ThreadStruct& ts) {
  std::string target = PostExecutable(ts);
  if (!IsLoginInterview(ts.config->interview)) return sstring(target);
  const auto& words = ts.globals->commandWords;
  std::string query;
  for (unsigned long i = 1; i < words.size(); i++) {
    if (IsPasswordWord(words[i])) {
      i++;
      continue;
    }
    if (!query.empty()) query += '+';
    query += EncodeForLink(words[i].view());
  }
  if (!query.empty()) target += "?" + query;
  return sstring(target);
}

void GenerateInterviewPageHeader_E(ThreadStruct& ts, const sstring& title) {
  const sstring& page = ts.config->interview_page;
  AddToCGIPage_E(ts, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n",
                 "<html>\n", "<head>\n", "<title>\n");
  CATCH_AND_RETURN();
  AddToCGIPageProcessed_E(ts, title.c_str());
  CATCH_AND_RETURN();
  AddToCGIPage_E(
      ts, "</title>\n", "</head>\n", "<body bgcolor=\"#ffffff\" OnLoad=\"SetKeyboardFocus();\">\n",
      "<script type=\"text/javascript\">\n", "<!--\n", "function SetKeyboardFocus() {\n");
  CATCH_AND_RETURN();
  const char* focus = "";
  if (OneOf(page, {"password", "passwordc", "verifydelete"})) {
    focus = Login(ts).storedAuthenticationCommand.empty()
                ? "document.mainform.password.select();\n"
                : "document.mainform.cgionly_authentication_username.select();\n";
  } else if (page == "configpasswordc") {
    focus = "document.mainform.entered_config_password.select();\n";
  } else if (page == "configname") {
    focus = "document.mainform.cn.select();\n";
  } else if (page == "choosepassword") {
    focus = "document.mainform.password1.select();\n";
  }
  AddToCGIPage_E(ts, focus, "}\n");
  CATCH_AND_RETURN();
  if (page == "lp") {
    AddToCGIPage_E(ts, "function changeLogSourceType(type) {\n", "  document.mainform.submit();\n",
                   "}\n");
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "function docsLink(url) {\n", "  w = window.open(url, 'vendrix_docs');\n",
                 "  w.focus();\n", "}\n", "//-->\n", "</script>\n");
  CATCH_AND_RETURN();
  GenerateTitleBar_E(ts, "{INTERVIEW_PAGE_TITLE}\n");
  CATCH_AND_RETURN();
  sstring target = EscapeForForm_E(ts, InterviewFormTarget(ts));
  CATCH_AND_RETURN();
  std::string form = "<p>\n<form action=\"" + target.str() + "\" method=\"POST\"";
  if (OneOf(page, {"password", "passwordc", "verifydelete", "configpasswordc", "choosepassword",
                   "configname", "lp"})) {
    form += " name=\"mainform\"";
  }
  form += ">\n";
  AddToCGIPage_E(ts, form.c_str());
  CATCH_AND_RETURN();
  AddFormAuthenticationVariables_E(ts);
  CATCH_AND_RETURN();
  if (page != "password") {
    WriteHiddenField(ts, "rfcf", ts.globals->tempConfigFilename);
    CATCH_AND_RETURN();
  }
  WriteHiddenField(ts, "i", ts.config->interview);
  CATCH_AND_RETURN();
  WriteHiddenField(ts, "ip", page);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "<input type=\"hidden\" name=\"cgionly_scriptsubmit\" value=\"\">\n");
  CATCH_AND_RETURN();
}

void GenerateInterviewPageFooter_E(ThreadStruct& ts, const std::vector<sstring>& pages, long back,
                                   long next) {
  const sstring& interview = ts.config->interview;
  if (interview == "admin") return;
  const std::string bar = ColourAt(ts, -1).str();
  const std::string light = ColourAt(ts, 0.8).str();
  const std::string dark = ColourAt(ts, 0.4).str();
  auto separator = [](const std::string& colour) {
    return "<tr><td colspan=\"3\" height=\"1\" width=\"100%\" bgcolor=\"" + colour +
           "\"><spacer type=\"block\" width=\"100%\" height=\"1\"></td></tr>\n";
  };
  std::string html =
      "<p>\n<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\" width=\"100%\">\n" +
      separator(light) + separator(dark) + "<tr><td align=\"center\" width=\"40%\" bgcolor=\"" +
      bar + "\">&nbsp;";
  AddToCGIPage_E(ts, html.c_str());
  CATCH_AND_RETURN();
  if (back != -1 && interview != "chooseserverdir") {
    AddToCGIPageProcessed_E(ts, "<input type=\"submit\" name=\"back\" value=\"{BACK_BUTTON}\">");
    CATCH_AND_RETURN();
  }
  html = "</td>\n<td align=\"center\" width=\"20%\" bgcolor=\"" + bar + "\">";
  AddToCGIPage_E(ts, html.c_str());
  CATCH_AND_RETURN();
  const char* middle = "";
  if (!GetCGIVar(ts, "entered_password_checksum").empty()) {
    middle = "<input type=\"submit\" name=\"cgionly_adminmenu\" value=\"{CANCEL_BUTTON}\">";
  } else if (interview == "choosepassword") {
    middle = "<input type=\"submit\" name=\"quickstart\" value=\"{QUICK_START_BUTTON}\">";
  } else if (interview == "requirepassword") {
    middle =
        "<input type=\"submit\" name=\"cgionly_viewdocs\" value=\"{VIEW_DOCUMENTATION_BUTTON}\">";
  }
  AddToCGIPageProcessed_E(ts, middle);
  CATCH_AND_RETURN();
  html = "&nbsp;</td>\n<td align=\"center\" width=\"40%\" bgcolor=\"" + bar + "\">&nbsp;";
  AddToCGIPage_E(ts, html.c_str());
  CATCH_AND_RETURN();
  if (next != -1) {
    const char* button = "<input type=\"submit\" name=\"next\" value=\"{NEXT_BUTTON}\">";
    if (next == static_cast<long>(pages.size()) - 1) {
      if (OneOf(interview, {"saveexisting", "createconfig", "quickstart"})) {
        button = "<input type=\"submit\" name=\"save\" value=\"{SAVE_BUTTON}\">";
      } else if (interview == "addlogdata") {
        button =
            "<input type=\"submit\" name=\"cgionly_addlogfinish\" "
            "value=\"{ADD_LOG_FINISH_BUTTON}\">";
      } else if (interview == "choosepassword") {
        button = "<input type=\"submit\" name=\"finish\" value=\"{ADMIN_MENU_BUTTON}\">";
      } else if (interview == "authenticate") {
        button = "<input type=\"submit\" name=\"finish\" value=\"{LOGIN_BUTTON}\">";
      } else if (!OneOf(interview, {"requirepasswordc", "chooseinfodir", "verifydbdelete",
                                    "requirepassword", "requireconfigpasswordc"})) {
        button = "<input type=\"submit\" name=\"finish\" value=\"{FINISH_BUTTON}\">";
      }
    }
    AddToCGIPageProcessed_E(ts, button);
    CATCH_AND_RETURN();
  }
  html = "</td></tr>\n<tr><td colspan=\"3\" height=\"3\" bgcolor=\"" + bar +
         "\"><spacer type=\"block\" width=\"100%\" height=\"3\"></td></tr>\n" + separator(light) +
         separator(dark) + "</table>\n</form>\n</body>\n</html>\n";
  AddToCGIPage_E(ts, html.c_str());
  CATCH_AND_RETURN();
  CloseCGIPage_E(ts);
}

void GenerateInterviewPage_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& c = *ts.config;
  const sstring interview = c.interview;

  PostConfigSetupDirectories_E(ts);
  CATCH_AND_RETURN();
  if (!IsLoginInterview(interview)) {
    PostConfigSetupDatabase_E(ts);
    CATCH_AND_RETURN();
    PostConfigSetupLog_E(ts);
    CATCH_AND_RETURN();
  }
  PostConfigSetupGraph_E(ts);
  CATCH_AND_RETURN();
  if (!interview.contains("password") && !IsLoginInterview(interview)) {
    PostConfigSetupPages_E(ts);
    CATCH_AND_RETURN();
  }

  if (!NeedsNoAdministrator(interview)) {
    bool administrator = AuthenticateAdministrator_E(ts);
    CATCH_AND_RETURN();
    if (!administrator) return;
  }

  SetOption_E(ts, "help_on", "");
  SetOption_E(ts, "internal_scratch_option", "");
  CATCH_AND_RETURN();
  c.help_on = "";

  // The working profile.
  sstring startPage = c.interview_page;
  bool working = !IsLoginInterview(interview) && interview != "startup" &&
                 interview != "chooseinfodir" && startPage != "done" && startPage != "password";
  if (working) {
    sstring path = GetTempConfigFilename_E(ts, "interview");
    CATCH_AND_RETURN();
    SetOption_E(ts, "read_from_config_file", path);
    CATCH_AND_RETURN();
    WriteConfigFile_E(ts, path);
    CATCH_AND_RETURN();
  }

  // Leaving the log-source page forward, or the structure page back: detect
  // the log's format; a single match passes over the format page.
  const bool nextPressed = !GetCGIVar(ts, "next").empty();
  const bool backPressed = !GetCGIVar(ts, "back").empty();
  if ((startPage == "lp" && nextPressed) || (startPage == "structure" && backPressed)) {
    PostConfigSetupLog_E(ts);
    CATCH_AND_RETURN();
    DetectLogFileFormat_E(ts);
    CATCH_AND_RETURN();
    if (g.matchingLogFormats && g.matchingLogFormats->size() == 1) {
      const sstring format = g.matchingLogFormats->front();
      SetOption_E(ts, "interview_page", "lff");
      SetOption_E(ts, "log_file_format", format);
      CATCH_AND_RETURN();
      c.log_file_format = format;
      g.cgiVariables["lff"] = format;
      startPage = "lff";
    }
  }

  PageDescriptor descriptor(ts);
  CATCH_AND_RETURN();
  InitInterviews(g);

  const std::vector<sstring>* list = FindInterview(interview);
  if (!list) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  const std::vector<sstring> pages = *list;
  const long n = static_cast<long>(pages.size());
  long k = -1;
  for (long i = 0; i < n; i++) {
    if (pages[static_cast<size_t>(i)] == startPage) {
      k = i;
      break;
    }
  }
  if (k < 0) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }

  // Where to go: the navigation fields the form sent.
  long f;
  const sstring jumpTarget = GetCGIVar(ts, "jumpto");
  if (!GetCGIVar(ts, "back").empty()) {
    f = k - 1;
  } else if (!GetCGIVar(ts, "next").empty()) {
    f = k + 1;
  } else if (!GetCGIVar(ts, "recompute").empty() || !GetCGIVar(ts, "showmatches").empty() ||
             ts.treeButtonPressed || startPage == "lp") {
    f = k;
  } else if (!GetCGIVar(ts, "jump").empty()) {
    unsigned long dot = jumpTarget.find('.');
    if (dot == sstring::npos) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return;
    }
    f = std::atol(jumpTarget.c_str());
  } else if (!GetCGIVar(ts, "cgionly_showexamples").empty() || g.argumentCount >= 2) {
    f = k;
  } else if (k + 2 == n) {
    // The last page was sent without a button (Enter in the name field):
    // a new profile is saved as the Save button would.
    if (interview == "createconfig" || interview == "quickstart") {
      HandleSaveClick_E(ts);
      CATCH_AND_RETURN();
    }
    return;
  } else {
    f = k + 1;
  }
  if (startPage == "structure" && !backPressed) {
    LeaveStructurePage_E(ts);
    CATCH_AND_RETURN();
  }
  // A position before "start" is taken as "start".
  if (f < 0) f = 0;
  if (f >= n) f = n - 1;
  for (int i = 0; i < 3 && f < n - 1 && pages[static_cast<size_t>(f)] == "start"; i++) f++;
  const sstring page = pages[static_cast<size_t>(f)];
  c.interview_page = page;
  SetOption_E(ts, "interview_page", page);
  SetOption_E(ts, "interview", interview);
  CATCH_AND_RETURN();
  SetLanguageModuleLiteralVariable_E(ts, "INTERVIEW_PAGE", page);
  CATCH_AND_RETURN();

  if (working && !g.tempConfigFilename.empty()) {
    WriteConfigFile_E(ts, g.tempConfigFilename);
    CATCH_AND_RETURN();
  }
  if (page == "done") return;

  // The whole page is built in memory, then sent.
  auto buffer = std::make_unique<PageBuffer>(ts, 100);
  PageBuffer* previous = g.capturePageBuffer;
  g.capturePageBuffer = buffer.get();
  sstring title = GetLanguageModuleVariable_E(ts, "INTERVIEW_PAGE_NAME_" + page);
  if (!ts.errorFlag) GenerateInterviewPageHeader_E(ts, title);
  InterviewPageFunction function = ts.errorFlag ? nullptr : FindInterviewPageFunction(page);
  if (!ts.errorFlag && !function) RaiseInternalError(ts, __FILE__, __LINE__);
  if (!ts.errorFlag) function(ts, descriptor);
  if (!ts.errorFlag) {
    GenerateInterviewPageFooter_E(ts, pages, f == 1 ? -1 : f - 1, f + 1 == n ? -1 : f + 1);
  }
  g.capturePageBuffer = previous;
  CATCH_AND_RETURN();
  StartCGIPage_E(ts);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, buffer->GetString());
  CATCH_AND_RETURN();
  SendCGIPage_E(ts, false);
  CATCH_AND_RETURN();
  QuietEnd(ts);
}
