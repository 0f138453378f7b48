// WebLogin: the authentication state of the request a thread works for, kept
// per thread context (ThreadStruct::webLogin, made on first use). The web
// front end fills it when it authenticates a request; the layers that check
// rights read it (the status pages, the options request text may set). A
// thread no login was made for (the command line, the workers) has no user
// and is no administrator. Used by the context's own thread only.
#ifndef VENDRIX_RUNTIME_WEB_LOGIN_H_
#define VENDRIX_RUNTIME_WEB_LOGIN_H_

#include <vector>

#include "runtime/sstring.h"
#include "runtime/thread_struct.h"

struct WebLogin {
  bool authenticated = false;
  // The profiles the user may use.
  std::vector<sstring> authorizedProfiles;
  bool isAdministrator = false;
  sstring userName;
  sstring password1;
  sstring password2;
  // The two flags of the authentication interview, and whether the
  // administrator password was checked.
  bool authInterviewFlag1 = false;
  bool authInterviewFlag2 = false;
  bool administratorPasswordChecked = false;
  // Decided by the web front end's authentication (web/password.h): the last
  // login attempt failed; the user has just logged out; the stored
  // administrator password ("$y$"/"$6$" crypt text or a legacy 32-hex digest,
  // empty when none); what authenticated the user ("admin", "viewer",
  // "command", "trusted" or empty for an anonymous viewer).
  bool authenticationFailed = false;
  bool loggedOut = false;
  sstring adminPasswordHash;
  sstring credentialKind;
  // The login token of this request's login (from the cookie, or issued by
  // this request); the anti-forgery field of its forms is derived from it.
  sstring loginToken;
  // The values authentication decides from, taken from stored state (the
  // built-in defaults and DefaultConfig) before any request word is applied.
  bool storedAuthStateTaken = false;
  sstring storedTrustedHosts;
  sstring storedAuthenticationCommand;
  sstring storedSecurityMode;
};

inline WebLogin& Login(ThreadStruct& ts) { return ts.webLogin.Get(); }

#endif  // VENDRIX_RUNTIME_WEB_LOGIN_H_
