// A test fixture generator: writes a database of the previous layout that
// holds the same data as a database of the current layout, for the tests of
// the conversion.
//
// The source is the database the thread is connected to, built with visitors
// counted in visitor lists. The previous layout counted visitors as an item
// column instead: every current entry becomes one previous entry per visitor
// of its list (the first takes the entry's counts less one hit, and one page
// view when there are enough, for each other visitor; the others one hit and
// one page view each), plus the entry at the visitor id field's
// root with the entry's whole counts. The files are written byte by byte from
// the layout's description, by this code alone: items, hierarchies, "info"
// and "seendata" are copied, the date/time items optionally rewritten in the
// old compact form, and "config" gets groups that hold the visitor id field.
#ifndef VENDRIX_TESTS_SUPPORT_PREVIOUS_LAYOUT_H_
#define VENDRIX_TESTS_SUPPORT_PREVIOUS_LAYOUT_H_

#include <string>

struct ThreadStruct;

struct PreviousLayoutOptions {
  int version = 6;            // 6, or 4 (no hits and visitors columns)
  bool bytesAsDouble = true;  // the bytes column 8 bytes wide (a double), else 4
  long visitorPosition = 1;   // where the visitor id field goes in each group
  bool olderNaming = false;   // hits directories "hits_by_<field 0>[_grp_<G>]"
  bool compactDates = true;   // date/time items in the old compact form
  int segments = 2;           // segments per group in the previous database
};

// Writes the previous database into directory (ending in "/"); false with
// why set when the source cannot be read.
bool WritePreviousLayoutDatabase(ThreadStruct& ts, const std::string& directory,
                                 const PreviousLayoutOptions& options, std::string& why);

#endif  // VENDRIX_TESTS_SUPPORT_PREVIOUS_LAYOUT_H_
