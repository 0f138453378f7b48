#include "wizard/interview_pages.h"

#include <string>

#include "runtime/config_struct.h"
#include "runtime/database_info.h"
#include "runtime/erase_confirmation.h"
#include "runtime/error_state.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "runtime/web_login.h"
#include "text/add_to_cgi.h"
#include "text/language_module.h"
#include "web/cgi_util.h"
#include "web/password.h"

namespace {

// Writes literal HTML pieces, stopping at the first failure.
template <typename... Pieces>
void Write(ThreadStruct& ts, Pieces... pieces) {
  AddToCGIPage_E(ts, pieces...);
}

void Expanded(ThreadStruct& ts, const char* text) {
  if (!ts.errorFlag) AddToCGIPageProcessed_E(ts, text);
}

void Hidden(ThreadStruct& ts, const char* name, const sstring& value) {
  if (ts.errorFlag) return;
  sstring escaped = EscapeForForm_E(ts, value);
  if (ts.errorFlag) return;
  std::string field = std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" +
                      escaped.str() + "\">\n";
  AddToCGIPage_E(ts, field.c_str());
}

void Contents(ThreadStruct& ts, const char* page) {
  if (!ts.errorFlag)
    WriteInterviewText_E(ts, (std::string("INTERVIEW_PAGE_CONTENTS_") + page).c_str());
}

void Finish(ThreadStruct& ts) {
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

}  // namespace

void WriteInterviewText_E(ThreadStruct& ts, const char* variable) {
  AddToCGIPageProcessed_E(ts, (std::string("{") + variable + "}").c_str());
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "<p>\n");
  CATCH_AND_RETURN();
}

void InterviewPage_start(ThreadStruct& ts, const PageDescriptor&) {
  Write(ts,
        "<b>INTERNAL ERROR</b>: This is the Start of Interview page, which should never "
        "appear.\n");
  Finish(ts);
}

void InterviewPage_done(ThreadStruct& ts, const PageDescriptor&) {
  RaiseInternalError(ts, __FILE__, __LINE__);
}

void InterviewPage_password(ThreadStruct& ts, const PageDescriptor&) {
  RaiseInternalError(ts, __FILE__, __LINE__);
}

void InterviewPage_authenticate(ThreadStruct& ts, const PageDescriptor&) {
  GlobalsStruct& g = *ts.globals;
  Write(ts, "<center>\n");
  Contents(ts, "authenticate");
  if (Login(ts).loggedOut) Contents(ts, "authenticate_loggedout");
  Hidden(ts, "cgionly_savepasswordcookie", "false");
  const auto& words = g.commandWords;
  if (g.cgiMode && words.size() == 3 && words[1] == "open") {
    sstring name = words[2];
    if (name.length() >= 2 && name.startsWith('"') && name.endsWith('"')) {
      name = name.substr(1, name.length() - 2);
    }
    Hidden(ts, "rfcf", name);
    Hidden(ts, "cgionly_openconfig", "true");
  }
  if (!GetCGIVar(ts, "cgionly_openconfig").empty()) {
    Hidden(ts, "rfcf", GetCGIVar(ts, "rfcf"));
    Hidden(ts, "cgionly_openconfig", "true");
  }
  if (!ts.errorFlag) Write(ts, "<table border=\"0\">\n");
  if (!ts.errorFlag && Login(ts).authenticationFailed) {
    Write(ts,
          "<tr><td></td><td><font color=\"#ff0000\"><b>Error: authentication failed."
          "</b></font></td></tr>\n");
  }
  if (!ts.errorFlag) Write(ts, "<tr><td>");
  Expanded(ts, "{USERNAME_PROMPT}:");
  if (!ts.errorFlag) Write(ts, "</td><td>");
  if (!Login(ts).storedAuthenticationCommand.empty()) {
    auto saved = ts.cookies.find("loganalyzersavedusername");
    std::string field = "<input type=\"text\" name=\"cgionly_authentication_username\"";
    if (saved != ts.cookies.end() && !saved->second.empty()) {
      sstring escaped = EscapeForForm_E(ts, saved->second);
      field += " value=\"" + escaped.str() + "\"";
    }
    field += ">";
    if (!ts.errorFlag) Write(ts, field.c_str());
  } else {
    Expanded(ts, "{ADMINISTRATOR}");
    Hidden(ts, "cgionly_authentication_username", "default_admin");
  }
  if (!ts.errorFlag) Write(ts, "</td></tr>\n<tr><td>");
  Expanded(ts, "{PASSWORD_PROMPT}:");
  if (!ts.errorFlag) {
    Write(ts,
          "</td><td><input type=\"password\" name=\"cgionly_authentication_password\" "
          "value=\"\"></td></tr>\n<tr><td></td><td>");
  }
  auto remembered = ts.cookies.find("loganalyzersavedpassword");
  bool checked = remembered != ts.cookies.end() && !remembered->second.empty();
  if (!ts.errorFlag) {
    Write(ts, checked ? "<input type=\"checkbox\" name=\"cgionly_savepasswordcookie\" "
                        "value=\"true\" checked> "
                      : "<input type=\"checkbox\" name=\"cgionly_savepasswordcookie\" "
                        "value=\"true\"> ");
  }
  Expanded(ts, "{AUTOLOGON_CHECKBOX}");
  if (!ts.errorFlag) Write(ts, "</td></tr>\n</table>\n</center>\n");
  Finish(ts);
}

void InterviewPage_configpasswordc(ThreadStruct& ts, const PageDescriptor&) {
  Write(ts, "<center>");
  Contents(ts, "configpasswordc");
  if (!GetCGIVar(ts, "entered_config_password").empty() ||
      !ts.config->command_line_password.empty()) {
    if (!ts.errorFlag) Write(ts, "<center><font color=\"#ff0000\"><b>");
    Expanded(ts, "{AUTHENTICATION_FAILED}");
    if (!ts.errorFlag) Write(ts, "</b></font></center><p>\n");
  }
  Expanded(ts, "{PASSWORD_LABEL}");
  if (!ts.errorFlag) {
    Write(ts, " <input type=\"password\" name=\"entered_config_password\" value=\"\"><p>\n",
          "</center>\n");
  }
  Finish(ts);
}

void InterviewPage_passwordc(ThreadStruct& ts, const PageDescriptor&) {
  Write(ts, "<center>");
  Contents(ts, "passwordc");
  Expanded(ts, "{PASSWORD_LABEL} ");
  if (!ts.errorFlag) {
    Write(ts, "<input type=\"password\" name=\"password\" value=\"\"><p>\n");
  }
  Hidden(ts, "check_password", "t");
  if (!ts.errorFlag) Write(ts, "</center>\n");
  Finish(ts);
}

void InterviewPage_passwordprefs(ThreadStruct& ts, const PageDescriptor&) {
  Contents(ts, "passwordprefs");
  Expanded(ts, "{PASSWORD_PROMPT}: ");
  if (!ts.errorFlag) {
    Write(ts, "<input type=\"password\" name=\"password\" value=\"\"><p>\n");
  }
  Hidden(ts, "check_password", "t");
  Finish(ts);
}

void InterviewPage_choosepassword(ThreadStruct& ts, const PageDescriptor&) {
  if (ts.config->interview == "preferences") {
    GetPassword_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (!PasswordMatches(Login(ts).adminPasswordHash, GetCGIVar(ts, "password"))) {
      *ts.errorStream << "{AUTHENTICATION_FAILED}";
      MarkError(ts);
      RegisterInitialErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  } else {
    Hidden(ts, "i", "choosepassword");
    Hidden(ts, "ip", "choosepassword");
  }
  Contents(ts, "choosepassword");
  if (!ts.errorFlag) Write(ts, "<center><table border=\"0\">\n<tr><td>");
  Expanded(ts, "{CHOOSE_PASSWORD_LABEL}: ");
  if (!ts.errorFlag) {
    Write(ts,
          "</td><td><input type=\"password\" name=\"password1\" value=\"\" tabindex=\"1\">"
          "</td></tr>\n<tr><td>");
  }
  Expanded(ts, "{RETYPE_PASSWORD_LABEL}: ");
  if (!ts.errorFlag) {
    Write(ts,
          "</td><td><input type=\"password\" name=\"password2\" value=\"\" tabindex=\"2\">"
          "</td></tr>\n</table></center>\n");
  }
  Expanded(ts, "<p><hr>{CHOOSE_PASSWORD_QUICK_START_LABEL}<p>\n");
  Finish(ts);
}

void InterviewPage_adminpage(ThreadStruct& ts, const PageDescriptor&) {
  SetLanguageModuleLocalVariable_E(ts, "SERVER_PORT",
                                   sstring(std::to_string(ts.config->web_server_port)));
  if (ts.errorFlag || !ts.globals->builtInWebServer) {
    Finish(ts);
    return;
  }
  Write(ts, "<center><p>");
  Expanded(ts, "{ADMINPAGE_SERVERRUNNING}");
  if (!ts.errorFlag) Write(ts, "</p></center>\n<center>");
  Expanded(ts, "<input type=\"submit\" name=\"kill\" value=\"{KILL_SERVER_BUTTON}\">");
  if (!ts.errorFlag) Write(ts, "</center><p>\n<center>");
  Expanded(
      ts,
      "<input type=\"submit\" name=\"cgionly_adminmenu\" value=\"{BACK_TO_ADMIN_MENU_BUTTON}\">");
  if (!ts.errorFlag) Write(ts, "</center><p>\n");
  Finish(ts);
}

void InterviewPage_verifydbdelete(ThreadStruct& ts, const PageDescriptor&) {
  // The erase goes ahead only when the form comes back with this page's
  // one-time token.
  const sstring directory = ts.globals->databaseInfo->databaseDirectory;
  SetLanguageModuleLiteralVariable_E(ts, "DELETING_DATABASE", directory);
  if (ts.errorFlag) return Finish(ts);
  Contents(ts, "verifydbdelete");
  if (ts.errorFlag) return Finish(ts);
  const sstring token = IssueEraseConfirmation_E(ts, directory);
  Hidden(ts, "cgionly_erasetoken", token);
  // The answer names the profile and the action again itself (later fields
  // of a name win over the form head's): a request reads back profiles by
  // name only.
  sstring profile = GetCGIVar(ts, "rfcf");
  if (profile.empty() || profile.contains('/')) profile = ts.config->configName;
  Hidden(ts, "rfcf", profile);
  Hidden(ts, "cm", "create_database");
  Finish(ts);
}
