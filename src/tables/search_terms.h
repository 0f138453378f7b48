// The search terms table: the single words visitors typed into search
// engines, each with the hits, page views and bytes of the entries whose
// search phrase held it. The database keeps whole phrases (one item per
// distinct phrase of the search phrase field); the table splits every phrase
// under the page at its blanks and adds the phrase's counts to each word, so
// a phrase of n words counts n times in the totals.
//
// The request's thread. Row labels live in its temporary string pool until
// the table is drawn; they are HTML-escaped unless a table is being exported.
#ifndef VENDRIX_TABLES_SEARCH_TERMS_H_
#define VENDRIX_TABLES_SEARCH_TERMS_H_

#include "report/report_rows.h"

class PageDescriptor;
struct ThreadStruct;

// Appends one row per word (item number 0, label the word), in byte order of
// the words, and adds their counts to totals. Without a search phrase field,
// writes the notice "{SEARCH_TERMS_NOT_AVAILABLE}" and appends nothing. The
// no-search-phrase item and phrases without counts under the page add
// nothing. On failure no row is appended.
void ComputeSearchTerms_E(ThreadStruct& ts, const PageDescriptor& page, ReportRows& rows,
                          SortedInfo& totals);

#endif  // VENDRIX_TABLES_SEARCH_TERMS_H_
