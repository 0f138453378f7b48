// The database information page of one profile: its name, its database
// fields, whether the database is built, the time range of its data, when the
// log source last changed, the sizes of its tables, item indices and
// hierarchies, and the direct address of its statistics. On request
// ("cgionly_scanlogsource") the log source is read first without adding
// anything to the database, and the page begins with what that scan found:
// the files, the entries read and accepted, and each field's deepest level.
//
// While a database run of the profile is open (its "writeLock" is held) or a
// writer holds the disk access lock, the page reads nothing of the database
// and says "being updated" instead.
//
// Threads: the request's own thread; a scan may start the log-processing
// display.
#ifndef VENDRIX_WIZARD_DATABASE_INFO_PAGE_H_
#define VENDRIX_WIZARD_DATABASE_INFO_PAGE_H_

#include "runtime/sstring.h"

struct ScanLogInfo;
struct ThreadStruct;

// Writes the page for the administrator and ends the request quietly (or,
// with a caller's capturing page buffer, leaves the page there; after a
// streamed progress page it becomes the status page). With scan, the log
// source is scanned first into it.
void GenerateDatabaseInfoPage_E(ThreadStruct& ts, ScanLogInfo* scan);
// The table of labelled rows of the page.
void GenerateDatabaseInfoTable_E(ThreadStruct& ts, ScanLogInfo* scan);
// One row: the label expanded as a template, the value written as it is.
void AddInfoRow_E(ThreadStruct& ts, const sstring& label, const sstring& value);

#endif  // VENDRIX_WIZARD_DATABASE_INFO_PAGE_H_
