// Changing the administrator password from the preferences page: three
// empty password fields (the current password and the new one twice) and a
// button. The change needs the logged-in administrator, the form's
// anti-forgery field and the current password; the new password is stored
// hashed, replacing "AdminPassword" atomically. Every login token issued for
// the old password stops working, the current one included.
//
// Threads: the request's own.
#ifndef VENDRIX_WIZARD_ADMIN_PASSWORD_H_
#define VENDRIX_WIZARD_ADMIN_PASSWORD_H_

struct ThreadStruct;

// The rows of the password change, for a table inside the page's form.
void AddAdminPasswordRows_E(ThreadStruct& ts);
// Whether the request asks for the change ("cgionly_changeadminpassword").
bool AdminPasswordChangeRequested(ThreadStruct& ts);
// Carries out the change and writes a page saying so, ending the request
// quietly; a wrong current password, two different new passwords or an
// empty one change nothing and end the request with an error saying why.
void ChangeAdminPassword_E(ThreadStruct& ts);

#endif  // VENDRIX_WIZARD_ADMIN_PASSWORD_H_
