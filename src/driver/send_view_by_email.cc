#include "driver/send_view_by_email.h"

#include <memory>

#include "config/option_tables.h"
#include "config/post_config_setup.h"
#include "driver/smtp_mail.h"
#include "report/do_commands.h"
#include "report/page_descriptor.h"
#include "report/parse_filters.h"
#include "report/report_state.h"
#include "runtime/config_struct.h"
#include "runtime/error_state.h"
#include "runtime/globals_struct.h"
#include "runtime/make_directory.h"
#include "runtime/page_buffer.h"
#include "runtime/thread_struct.h"
#include "text/add_to_cgi.h"
#include "web/title_bar.h"

namespace {

bool IsPlaceholderAddress(const sstring& address) {
  return address == kPlaceholderEmailAddress || address == kSecondPlaceholderEmailAddress;
}

// The checks that need no page: the first one that fails ends the action.
void CheckMailOptions_E(ThreadStruct& ts) {
  const ConfigStruct& c = *ts.config;
  if (c.smtp_server_hostname.empty()) {
    Raise_E(ts, "{ERROR_NO_SMTP_SERVER}", {}, __FILE__, __LINE__);
  } else if (c.view_email_address.empty() || c.view_email_address == kPlaceholderEmailAddress) {
    Raise_E(ts, "{ERROR_NO_ADDRESS_FOR_SVBE}", {}, __FILE__, __LINE__);
  } else if (c.return_address.empty() || IsPlaceholderAddress(c.return_address)) {
    Raise_E(ts, "{ERROR_NO_RETURN_ADDRESS_FOR_SVBE}", {}, __FILE__, __LINE__);
  }
}

// The page that tells the browser the view went out; after a progress page
// it becomes that request's status page instead of a second response.
void ShowConfirmationPage_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  g.livePages = true;
  ts.config->configurationMode = "";
  if (g.progressPageShown && !g.capturePageBuffer) g.capturePageBuffer = new PageBuffer(ts, 100);
  if (!g.capturePageBuffer) {
    StartCGIPage_E(ts);
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n");
  CATCH_AND_RETURN();
  AddToCGIPageProcessed_E(ts, "<html><head><title>{SEND_VIEW_BY_EMAIL_TITLE}</title>\n");
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "<body bgcolor=#ffffff>\n");
  CATCH_AND_RETURN();
  GenerateTitleBar_E(ts, "{SEND_VIEW_BY_EMAIL_TITLE}");
  CATCH_AND_RETURN();
  AddToCGIPageProcessed_E(ts, "{SEND_VIEW_BY_EMAIL_TEXT}\n");
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</body></html>\n");
  CATCH_AND_RETURN();
  CloseCGIPage_E(ts);
  CATCH_AND_RETURN();
  if (g.capturePageBuffer && g.progressPageShown && topTS) {
    topTS->globals->RegisterStatusPageBuffer(ts, g.statusPageToken, g.capturePageBuffer,
                                             "{SEND_VIEW_BY_EMAIL_TITLE}");
    g.capturePageBuffer = nullptr;
    CATCH_AND_RETURN();
    return;
  }
  SendCGIPage_E(ts, false);
  CATCH_AND_RETURN();
}

}  // namespace

void SendViewByEmail_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& c = *ts.config;
  CheckMailOptions_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupGraph_E(ts);
  CATCH_AND_RETURN();
  PostConfigSetupPages_E(ts);
  CATCH_AND_RETURN();
  MakeTempImagesDirectories_E(ts);
  CATCH_AND_RETURN();
  // The mailed page leaves the running program: no program links or
  // response headers in it.
  const bool wasLive = g.livePages;
  g.livePages = false;
  PostConfigSetupDatabase_E(ts);
  if (ts.errorFlag) {
    g.livePages = wasLive;
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  c.active_statistics_view = c.view_to_send_by_email;

  // The page's images collect here while it is drawn; the message takes
  // them after the HTML part.
  ReportState& report = Report(ts);
  auto images = std::make_unique<PageBuffer>(ts, 100);
  report.mimeImagesBuffer = images.get();
  {
    PageDescriptor page(ts);
    if (!ts.errorFlag) GenerateStatsPage_E(ts, page);
  }
  report.mimeImagesBuffer = nullptr;
  report.statsPageBuffer.reset();
  if (ts.errorFlag) {
    g.livePages = wasLive;
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (!g.cgiMode) {
    g.livePages = wasLive;
    return;
  }
  ShowConfirmationPage_E(ts);
  CATCH_AND_RETURN();
}
