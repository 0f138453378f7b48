#include "web/web_setup.h"

#include "config/config_hooks.h"
#include "runtime/thread_struct.h"
#include "web/cgi_util.h"
#include "web/http_request.h"
#include "web/password.h"

namespace {

void MainMenuNotAvailable(ThreadStruct& ts, bool) {
  PageNotAvailable_E(ts, "The administrative menu");
}
void LogOutNotAvailable(ThreadStruct& ts) { PageNotAvailable_E(ts, "Logging out"); }
void BrowseNotAvailable(ThreadStruct& ts) { PageNotAvailable_E(ts, "The profile chooser"); }
void ProfilePageNotAvailable(ThreadStruct& ts) {
  PageNotAvailable_E(ts, "The profile administration page");
}

}  // namespace

void PageNotAvailable_E(ThreadStruct& ts, const char* what) {
  AuthenticateUser_E(ts);
  if (ts.errorFlag) { RegisterCatchErrorLocationF(ts, __FILE__, __LINE__); return; }
  RaisePlainError(ts, sstring(what) + " is not available in this build of the program.",
                  __FILE__, __LINE__);
}

void InstallWebFrontEnd() {
  InstallWebPageOutput();
  ConfigServices& services = GetConfigServices();
  services.readPostedFormVariables = get_cgi_form_vars_E;
  services.getPassword = GetPassword_E;
  if (!services.mainMenu) services.mainMenu = MainMenuNotAvailable;
  if (!services.logOut) services.logOut = LogOutNotAvailable;
  if (!services.startupBrowse) services.startupBrowse = BrowseNotAvailable;
  if (!services.generateMainConfigPage) services.generateMainConfigPage = ProfilePageNotAvailable;
}
