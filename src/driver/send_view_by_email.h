// The action "send_view_by_email": one statistics view of the profile,
// rendered without limits, mailed as an HTML message whose images travel as
// MIME parts ("cid:" references) to view_email_address through the SMTP
// server of smtp_server_hostname. In a web request a short confirmation page
// follows.
#ifndef VENDRIX_DRIVER_SEND_VIEW_BY_EMAIL_H_
#define VENDRIX_DRIVER_SEND_VIEW_BY_EMAIL_H_

struct ThreadStruct;

// Needs the request's profile and a connected database. Errors, before
// anything is rendered: "{ERROR_NO_SMTP_SERVER}", "{ERROR_NO_ADDRESS_FOR_SVBE}"
// (empty or the placeholder address), "{ERROR_NO_RETURN_ADDRESS_FOR_SVBE}";
// then the page's and the mail dialogue's errors. On the command line nothing
// is written to standard output.
void SendViewByEmail_E(ThreadStruct& ts);

#endif  // VENDRIX_DRIVER_SEND_VIEW_BY_EMAIL_H_
