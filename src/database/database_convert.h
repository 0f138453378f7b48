// Converting a database of the previous layout (database_6_1_8.h) into the
// current one: the action "convert_61_database".
//
// The previous database lies beside the profile's database directory D, in D
// with "-6.1" appended (P). It is only read. Its "config" is read twice: once
// keeping the visitor id field in the cross-reference groups (the previous
// groups, where visitors were counted as an item column) and once without it
// (the new groups). Every entry of every previous segment is counted into the
// new database through the hit buffers, with its visitor item taken out of
// the key and counted as the entry's visitor; entries at the visitor id
// field's root (the sums over all visitors) are left out. Items, hierarchies,
// "info" and "seendata" are taken over, the date/time items decoded from the
// previous compact form.
//
// The conversion is one database run that replaces D whole: until its commit
// the database in D stays as it was, so a missing or damaged previous
// database, a failure or a kill leaves it untouched. Raw session files are
// copied after the commit.
//
// Runs in the request's thread, in a process that holds D's "writeLock".
#ifndef VENDRIX_DATABASE_DATABASE_CONVERT_H_
#define VENDRIX_DATABASE_DATABASE_CONVERT_H_

#include "runtime/sstring.h"

struct ThreadStruct;

// The previous-layout directory of a database directory (both end in "/").
sstring PreviousLayoutDirectory(const sstring& databaseDirectory);

// Checks that the previous database of the DatabaseInfo's database directory
// and its "config" exist: "{ERROR_NO_PREVIOUS_DATABASE}" naming what is
// missing otherwise.
void CheckPreviousLayoutDatabase_E(ThreadStruct& ts);

// The whole action on the DatabaseInfo's database directory.
void Convert61Database_E(ThreadStruct& ts);

#endif  // VENDRIX_DATABASE_DATABASE_CONVERT_H_
