// The dispatch of a submitted web-interface form: turns the request's form
// fields (GlobalsStruct::cgiVariables) into what the request does next. It
// either answers with a page and ends the request (menus, prompts, the
// server-stopped page, the login page), changes stored state (deletes,
// writes or saves a profile; only for the administrator with a valid
// anti-forgery field), applies short internal configuration texts that name
// the next page or action, or records form state in the GlobalsStruct that
// the later pages read. Every other field named like an option becomes that
// option's value (one "CGI form" configuration text); a field that is no
// option is ignored with a warning of the configuration class.
//
// Threads: the request's own thread; the scheduler page is the installer's.
#ifndef VENDRIX_WEB_FORM_DISPATCH_H_
#define VENDRIX_WEB_FORM_DISPATCH_H_

#include "runtime/sstring.h"

struct ThreadStruct;

// Runs the dispatch. Returns with the error flag clear when no page was
// written (the driver goes on), or with the quiet stop after a page.
void HandleCGIFormSubmission_E(ThreadStruct& ts);
// The per-field step of the dispatch (the first matching rule applies).
void HandleCGIVariable_E(ThreadStruct& ts, const sstring& name, const sstring& value);

// True for the administrator whose posted form carries a valid anti-forgery
// field. Otherwise false, with the login page sent (a user who is not the
// administrator) or an error raised (a forged or stale form): either way the
// request ends and nothing is changed.
bool AdministratorFormConfirmed_E(ThreadStruct& ts);

#endif  // VENDRIX_WEB_FORM_DISPATCH_H_
