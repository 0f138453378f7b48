// The statistics server directory of a CGI installation, the default
// configuration file, and the interview pages about both directories.
#include <string>

#include "config/default_config.h"
#include "config/option_registry.h"
#include "config/post_config.h"
#include "config/post_config_copy.h"
#include "config/post_config_setup.h"
#include "logsource/host_names.h"
#include "report/annotate.h"
#include "report/generate_html_image.h"
#include "runtime/config_struct.h"
#include "runtime/error_state.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "text/add_to_cgi.h"
#include "text/language_module.h"
#include "web/cgi_util.h"
#include "wizard/info_directory.h"
#include "wizard/interview.h"
#include "wizard/interview_pages.h"
#include "wizard/option_rows.h"

namespace {

void StartInterview_E(ThreadStruct& ts, const char* interview) {
  SetStringConfigVar_E(ts, "interview", 0, interview);
  CATCH_AND_RETURN();
  SetStringConfigVar_E(ts, "interview_page", 0, "start");
  CATCH_AND_RETURN();
  ts.config->interview = interview;
  ts.config->interview_page = "start";
  GenerateInterviewPage_E(ts);
}

}  // namespace

void StartDataDirectoryInterview_E(ThreadStruct& ts) { StartInterview_E(ts, "chooseinfodir"); }

void VerifyServerDirectory_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& c = *ts.config;
  if (GetCGIVar(ts, "cgionly_browse_for_command") == "ssd") return;
  // The built-in web server serves its own statistics directory.
  if (g.webServerMode) return;
  const sstring defaults = GetDefaultConfigFilename();
  if (!defaults.empty() && FileExists(ts, defaults.c_str())) {
    ReadDefaultConfig_E(ts);
    CATCH_AND_RETURN();
  }
  if (!g.browseForOption.empty()) return;
  sstring interview = GetCGIVar(ts, "i");
  if (interview.empty()) interview = c.interview;
  SetStringConfigVar_E(ts, "interview", 0, interview.c_str());
  CATCH_AND_RETURN();
  c.interview = interview;
  if (interview == "chooseserverdir") {
    sstring page = GetCGIVar(ts, "ip");
    if (page.empty()) page = c.interview_page;
    SetStringConfigVar_E(ts, "interview_page", 0, page.c_str());
    CATCH_AND_RETURN();
    c.interview_page = page;
    if (page == "sd") {
      if (!GetCGIVar(ts, "browsefor_ssd").empty() || !g.browseForOption.empty()) return;
      sstring directory = GetCGIVar(ts, "ssd");
      if (!directory.endsWith('/')) directory += "/";
      // Through the typed setters, so that the values reach the options whole.
      SetStringConfigVar_E(ts, "statistics_server_directory", 0, directory.c_str());
      CATCH_AND_RETURN();
      SetStringConfigVar_E(ts, "statistics_server_url", 0, GetCGIVar(ts, "ssu").c_str());
      CATCH_AND_RETURN();
      CopyConfigToGlobals_E(ts);
      CATCH_AND_RETURN();
      PostConfigSetupDirectories_E(ts);
      CATCH_AND_RETURN();
      WriteDefaultConfig_E(ts, defaults.c_str());
      CATCH_AND_RETURN();
      BuildServerDirectories_E(ts);
      CATCH_AND_RETURN();
      GenerateInterviewPage_E(ts);
      CATCH_AND_RETURN();
      return;
    }
  }
  c.serverDirectory = c.statistics_server_directory;
  c.serverURL = c.statistics_server_url;
  if (!c.serverDirectory.empty()) return;
  StartInterview_E(ts, "chooseserverdir");
}

void InterviewPage_vededuvevuzazav(ThreadStruct& ts, const PageDescriptor&) {
  if (ts.globals->infoDirectoryReadOnly) {
    AddToCGIPageProcessed_E(ts, "{INTERVIEW_PAGE_CONTENTS_vededuvevuzazav_readonly}<p>\n\n");
    CATCH_AND_RETURN();
  }
  WriteInterviewText_E(ts, "INTERVIEW_PAGE_CONTENTS_vededuvevuzazav");
  CATCH_AND_RETURN();
}

void InterviewPage_sd(ThreadStruct& ts, const PageDescriptor& page) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& c = *ts.config;
  WriteInterviewText_E(ts, "INTERVIEW_PAGE_CONTENTS_sd");
  CATCH_AND_RETURN();
  PostConfigSetupNetworking_E(ts);
  CATCH_AND_RETURN();
  sstring host = g.host;
  if (host.empty()) {
    const char* qualified = GetFullyQualifiedHostname_E(ts, g.serverHostName.c_str());
    CATCH_AND_RETURN();
    host = GetSafeHostname_E(ts, qualified);
    CATCH_AND_RETURN();
  }
  const sstring docs = GetLanguageModuleVariable_E(ts, "PRODUCT_EXECUTABLE_DOCS");
  CATCH_AND_RETURN();
  const sstring url = "http://" + host + "/" + docs + "/";
  const sstring directory = "/full/path/to/web/site/root/" + docs;
  g.imagesAvailable = false;
  BeginFourColumnAnnotationSection_E(ts, false, true, true);
  CATCH_AND_RETURN();
  AddStringAnnotation_E(ts, page, "ssd", directory, 2147483647, true);
  CATCH_AND_RETURN();
  AddStringAnnotation_E(ts, page, "ssu", url, 2147483647, false);
  CATCH_AND_RETURN();
  EndFourColumnAnnotationSection_E(ts);
  CATCH_AND_RETURN();
  WriteInterviewText_E(ts, "INTERVIEW_PAGE_CONTENTS_sd_bottom");
  CATCH_AND_RETURN();
  const sstring executable = GetLanguageModuleVariable_E(ts, "PRODUCT_EXECUTABLE");
  CATCH_AND_RETURN();
  c.serverDirectory = "../html/" + executable;
}

void InterviewPage_checksd(ThreadStruct& ts, const PageDescriptor&) {
  ConfigStruct& c = *ts.config;
  const OptionColor& bar = c.administrative_bar_color;
  const sstring colour = ColorToHTMLColor(CCColor{bar.red, bar.green, bar.blue}, -1);
  AddToCGIPage_E(ts,
                 "<center><table border=\"1\"><tr><td width=\"110\" height=\"50\" "
                 "align=\"center\" valign=\"middle\" bgcolor=\"",
                 colour.c_str(), "\">");
  CATCH_AND_RETURN();
  GenerateHTMLImage_E(ts, "title.gif", 90, 30, false);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</td></tr></table></center><p>\n");
  CATCH_AND_RETURN();
  SetLanguageModuleLiteralVariable_E(ts, "PICTS_DIRECTORY", ts.globals->pictsDirectory);
  CATCH_AND_RETURN();
  SetLanguageModuleLiteralVariable_E(ts, "SERVER_URL", c.serverURL);
  CATCH_AND_RETURN();
  WriteInterviewText_E(ts, "INTERVIEW_PAGE_CONTENTS_checksd");
  CATCH_AND_RETURN();
}

void InterviewPage_movevededuvevuzazav(ThreadStruct& ts, const PageDescriptor&) {
  AddToCGIPage_E(ts, "<input type=\"hidden\" name=\"movevededuvevuzazav\" value=\"t\">\n");
  CATCH_AND_RETURN();
  WriteInterviewText_E(ts, "INTERVIEW_PAGE_CONTENTS_movevededuvevuzazav");
  CATCH_AND_RETURN();
}
