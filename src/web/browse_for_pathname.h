// The file browser: the page on which the administrator walks through the
// server's directories and picks a pathname for one option (or a local log
// source) of the form that opened it. Each click posts the page's form back;
// choosing an entry returns the pathname in "cgionly_browse_fileselected".
//
// The whole file system may be browsed (that is the page's job), by the
// administrator only. Names of new directories are single names checked as
// profile names are (no divider, no "..", no control byte). Pathnames reach
// the page's script only through HTML-escaped data attributes that a click
// listener reads, never inside script text or a "javascript:" address.
//
// Threads: the request's own thread.
#ifndef VENDRIX_WEB_BROWSE_FOR_PATHNAME_H_
#define VENDRIX_WEB_BROWSE_FOR_PATHNAME_H_

#include <string>
#include <vector>

#include "runtime/sstring.h"

struct ThreadStruct;

struct BrowseItem {
  sstring name;
  sstring pathname;
  int type = 0;  // 0 file (or unreadable), 1 directory
};

// Returns with the error flag clear only when a pathname was chosen (nothing
// written); otherwise writes the page and ends the request quietly, or the
// login page ended it, or an error is reported.
void BrowseForPathname_E(ThreadStruct& ts);
// Appends the visible entries of directory (names beginning with "." are
// skipped); false when the directory cannot be opened.
bool GetBrowseItems_E(ThreadStruct& ts, const char* directory, std::vector<BrowseItem>& items);
// The browse order: names compared byte by byte after ASCII upper-casing; a
// name before every longer name it begins.
bool BrowseItemLess(const BrowseItem& a, const BrowseItem& b);

#endif  // VENDRIX_WEB_BROWSE_FOR_PATHNAME_H_
