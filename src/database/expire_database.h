// Expiring old data: the action "expire_database" removes every hit at or
// before a cut-off from every segment of every cross-reference group, turning
// the database into a rolling total.
//
// Each segment is rebuilt from its own entries: an entry whose date/time item
// is a leaf of the date/time hierarchy that ends after the cut-off is counted
// again, through the calling thread's hit buffers, at every level of its date
// (the levels above a leaf are sums of leaves, so they are rebuilt rather
// than kept); every other entry goes. Items that no kept entry uses are
// detached from their field's hierarchy; they keep their numbers.
//
// The expiry is one database run (write_database.h): the emptied and rebuilt
// segments, items, hierarchies, "config" and "info" are ".new" files until
// the commit at the end, so a kill at any moment leaves the database as it
// was before or as it is after. Raw session files of expired days are deleted
// after the commit.
//
// Runs in the request's thread, in a process that holds the database's
// "writeLock" and is connected to the database.
#ifndef VENDRIX_DATABASE_EXPIRE_DATABASE_H_
#define VENDRIX_DATABASE_EXPIRE_DATABASE_H_

#include <cstdint>
#include <vector>

#include "runtime/sstring.h"

struct ThreadStruct;

// The cut-off of an expire_database_data text: a date "dd/Mon/yyyy" with an
// optional time "hh:mm:ss" (after a blank or a colon; 00:00:00 without one),
// or a number of days d: midnight (UTC) of the day d days before now. False
// for any other text.
[[nodiscard]] bool ExpiryCutoff(const sstring& text, int64_t now, int64_t& cutoff);

// Whether a date/time item (a moment, or an interval with "_" over the units
// it spans) has ended at or before the cut-off. A text that is no date/time
// counts as ended.
[[nodiscard]] bool DateTimeItemExpired(const char* text, int64_t cutoff);

// The whole action, with the cut-off of the option expire_database_data. An
// option value that is no cut-off, or a cross-reference group without the
// date/time field, is an error before anything changes.
void ExpireDatabaseData_E(ThreadStruct& ts);

// Detaches, in every database field's hierarchy, the subitems of the root
// whose used[field][item] is 0, with everything below them.
void DeleteUnusedItems_E(ThreadStruct& ts, const std::vector<std::vector<char>>& used);

#endif  // VENDRIX_DATABASE_EXPIRE_DATABASE_H_
