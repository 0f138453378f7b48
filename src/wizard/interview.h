// The interview engine: shows one page of the interview named by the options
// interview and interview_page, after applying the navigation the request
// asks for (the form fields "back", "next", "jump"/"jumpto", staying on the
// page), framed by a common head and a button footer; or ends the interview
// at "done" and returns with nothing written.
//
// The login and password interviews ("authenticate", "choosepassword",
// "requireconfigpasswordc", "requirepassword", "requirepasswordc") write no
// working profile, and their forms post back to the request's own query
// (less any "clp" or "cvsp" word), so that the request they interrupted goes
// on once the password is given. Every other interview keeps its working
// profile in a temporary profile of the login's own directory.
//
// Threads: the request's own thread; the interview tables are only read.
#ifndef VENDRIX_WIZARD_INTERVIEW_H_
#define VENDRIX_WIZARD_INTERVIEW_H_

#include <vector>

#include "runtime/sstring.h"

struct ThreadStruct;

// Ends quietly ("No error -- exit") after sending a page; returns with the
// flag clear when the interview is done; errors through ts.
void GenerateInterviewPage_E(ThreadStruct& ts);
void GenerateInterviewPageHeader_E(ThreadStruct& ts, const sstring& title);
void GenerateInterviewPageFooter_E(ThreadStruct& ts, const std::vector<sstring>& pages, long back,
                                   long next);

// The form target of the current interview page (see above).
sstring InterviewFormTarget(ThreadStruct& ts);

#endif  // VENDRIX_WIZARD_INTERVIEW_H_
