// The bug-report pages: the form that the error page's "report" button opens,
// holding the error message, its trace and the platform in a text the
// administrator can edit, and the sending of that report by e-mail to the
// support address through the installation's SMTP server.
//
// Both pages are for the administrator only (the trace and the platform
// details are not shown to anyone else); sending also needs the form's
// anti-forgery field. Threads: the request's own thread.
#ifndef VENDRIX_WEB_BUG_REPORT_H_
#define VENDRIX_WEB_BUG_REPORT_H_

struct ThreadStruct;

// Sends the bug-report form page and ends the request quietly.
void GenerateBugReportPage_E(ThreadStruct& ts);
// Mails the submitted report, sends the page that says so and ends the
// request quietly. A failure of the mail is this request's error.
void SendBugReport_E(ThreadStruct& ts);

#endif  // VENDRIX_WEB_BUG_REPORT_H_
