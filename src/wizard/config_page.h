// The profile administration page: the menu an administrator sees for one
// profile (view its statistics, edit its options, build, update, expire or
// convert its database, add log data, send a view by e-mail, generate HTML
// files, database information, save as), the back button to the main menu,
// and the record of the last database operation. Showing the page saves the
// profile, when the request is the administrator's posted form with a valid
// anti-forgery field (a plain address changed nothing that needs saving).
//
// Threads: the request's own thread; the status-page registration takes the
// top state's status-page lock.
#ifndef VENDRIX_WIZARD_CONFIG_PAGE_H_
#define VENDRIX_WIZARD_CONFIG_PAGE_H_

struct ThreadStruct;

// Writes the page for the request's profile and ends the request quietly;
// with a caller's capturing page buffer installed it returns and leaves the
// page in it; after a streamed progress page it becomes the status page.
void GenerateMainConfigPage_E(ThreadStruct& ts);
// The menu table of the page.
void GenerateConfigMenu_E(ThreadStruct& ts);

#endif  // VENDRIX_WIZARD_CONFIG_PAGE_H_
