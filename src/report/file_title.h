// Titles of report pages and the icons beside item labels.
//
// The request's thread.
#ifndef VENDRIX_REPORT_FILE_TITLE_H_
#define VENDRIX_REPORT_FILE_TITLE_H_

#include "runtime/sstring.h"

class PageDescriptor;
struct ThreadStruct;

// The title of a page (name: the page or file whose title is wanted, or
// null): the expansion of "{WEEKDAY_TABLE_TITLE}" for a name beginning with
// "__weekday", "{HOUR_TABLE_TITLE}" for "__hour", else "{TITLE}"; the local
// text variable AVERAGE is "true" when the name contains "average". The page
// and the flag are not used. Empty with the error set on failure.
sstring FileTitle_E(ThreadStruct& ts, const PageDescriptor& page, bool unused, const char* name);

// "dir.gif" for a label of the page field that ends in "/", else "file.gif".
sstring LabelIcon(ThreadStruct& ts, long field, const sstring& label);

#endif  // VENDRIX_REPORT_FILE_TITLE_H_
