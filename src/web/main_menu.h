// The entry pages of the web interface: the administrator's main menu (or,
// for anyone else, the profile chooser), the page that asks for a profile
// name to open or view, the list of profiles in "Configs" of the data
// directory and its selection list, and logging out.
//
// Profile names come from the file system and are outside text: they are
// HTML-escaped wherever they enter a page. Each listed profile's flags are
// read in a state of its own, so listing never changes the request's
// configuration.
//
// Threads: the request's own thread, on its own GlobalsStruct.
#ifndef VENDRIX_WEB_MAIN_MENU_H_
#define VENDRIX_WEB_MAIN_MENU_H_

#include "runtime/globals_struct.h"
#include "runtime/sstring.h"

struct ThreadStruct;

// Writes the main menu, or the profile chooser (for a user who is not the
// administrator, in "browse_only" security mode, or when limited), and ends
// the request quietly. When the request already streamed a progress page the
// menu becomes its status page instead.
void MainMenu_E(ThreadStruct& ts, bool limited);
// The page that asks for a profile name to open ("?open") or to view; ends
// the request quietly.
void StartupBrowse_E(ThreadStruct& ts);
// Fills GlobalsStruct::profileList unless it already holds entries. A profile
// that cannot be read is named in GlobalsStruct::unreadableProfiles and
// skipped.
void ReadConfigurations_E(ThreadStruct& ts, bool namesOnly);
// Writes the selection list of the profiles the user may use, sorted as if
// lower-cased (ProfileNameLess).
void GenerateConfigurationsMenu_E(ThreadStruct& ts, const char* selectName,
                                  const char* selectedValue, const sstring& label,
                                  bool withPatternEntries, bool noSize, bool includeProtected,
                                  bool blankFirst, bool excludeHidden);
bool ProfileNameLess(const GlobalsStruct::ProfileEntry& a, const GlobalsStruct::ProfileEntry& b);
// Clears the login cookies and shows the login page with the logged-out note
// (or sends the browser to logout_url); ends the request quietly. The login
// token of the request is revoked, so it opens nothing afterwards.
void LogOut_E(ThreadStruct& ts);
// Frees the profile list.
void CleanupStartup(GlobalsStruct& gs);

// Ends the request with the quiet stop after a page was sent.
void EndRequestQuietly(ThreadStruct& ts);
// Appends the end of the page (tail), sends the page and ends the request
// quietly.
void SendPageAndEndRequest_E(ThreadStruct& ts, const char* tail);
// Writes the head of an administrative page: the document type line, the
// title (expanded), the menuClick script for the given hidden menu field and
// the link style, then the body tag.
void WriteMenuPageHead_E(ThreadStruct& ts, const char* titleTemplate, const char* menuField);

#endif  // VENDRIX_WEB_MAIN_MENU_H_
