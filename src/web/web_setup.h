// Installs the web front end's services into the layers below it (page
// output to the client connection, the error page, the form reader and the
// administrator password check of request words). Called once at start-up,
// before any request runs.
#ifndef VENDRIX_WEB_WEB_SETUP_H_
#define VENDRIX_WEB_WEB_SETUP_H_

struct ThreadStruct;

void InstallWebFrontEnd();

// The answer to a request for a page that this build does not have yet (the
// administrative menu and its pages): the user is authenticated first, so a
// login's cookies still reach the browser, then the request fails with an
// error naming the page.
void PageNotAvailable_E(ThreadStruct& ts, const char* what);

#endif  // VENDRIX_WEB_WEB_SETUP_H_
