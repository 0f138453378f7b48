// The individual hits view: the traffic of a page at the finest grain the
// database keeps. Every leaf item of the date/time field under the page
// (oldest first, or newest first for the reverse chronological sort keys) is
// broken down by the leaf items of the other fields of the first
// cross-reference group that holds the date/time field; each combination with
// traffic is one row with its hits (and bytes), up to the subview's row
// limit. An "other" row holds what the rows shown leave out, and a totals row
// the page's totals.
//
// No subview type leads here yet; the view is complete for when one does.
// The request's thread; it writes to the page of the subview being generated.
#ifndef VENDRIX_TABLES_INDIVIDUAL_HITS_H_
#define VENDRIX_TABLES_INDIVIDUAL_HITS_H_

class PageDescriptor;
struct ThreadStruct;

// Writes the view of page, or "{INDIVIDUAL_HITS_NO_DATETIME}" when the
// profile has no date/time field or no group holds it. Stops at the first
// failure, leaving the table unfinished.
void GenerateIndividualHits_E(ThreadStruct& ts, const PageDescriptor& page);

#endif  // VENDRIX_TABLES_INDIVIDUAL_HITS_H_
