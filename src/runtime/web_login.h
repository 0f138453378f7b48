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
};

inline WebLogin& Login(ThreadStruct& ts) { return ts.webLogin.Get(); }

#endif  // VENDRIX_RUNTIME_WEB_LOGIN_H_
