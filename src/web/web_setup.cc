#include "web/web_setup.h"

#include "config/config_hooks.h"
#include "runtime/thread_struct.h"
#include "web/cgi_util.h"
#include "web/http_request.h"
#include "web/main_menu.h"
#include "web/password.h"

namespace {

void ProfilePageNotAvailable(ThreadStruct& ts) {
  PageNotAvailable_E(ts, "The profile administration page");
}

}  // namespace

void PageNotAvailable_E(ThreadStruct& ts, const char* what) {
  AuthenticateUser_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  RaisePlainError(ts, sstring(what) + " is not available in this build of the program.", __FILE__,
                  __LINE__);
}

void InstallWebFrontEnd() {
  InstallWebPageOutput();
  ConfigServices& services = GetConfigServices();
  services.readPostedFormVariables = get_cgi_form_vars_E;
  services.getPassword = GetPassword_E;
  services.mainMenu = MainMenu_E;
  services.logOut = LogOut_E;
  services.startupBrowse = StartupBrowse_E;
  if (!services.generateMainConfigPage) services.generateMainConfigPage = ProfilePageNotAvailable;
}
