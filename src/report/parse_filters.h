// Page filter expressions: the text form of what one report page shows, read
// into a PageDescriptor (report/page_descriptor.h), and the pages of the
// options filters and apparent_statistics_root.
//
// An expression is "nofilters" or "allroots" (every field at its apparent
// root), or a list of items separated by ",", one per database field in
// field order. An item is an item-number list ("*12;*40"), a plain item text,
// "root"/"nofilter", a named form for one field ("singlefilter:" or
// "singlelimit:" + field name + ":" + limit text, "matches:" + field name +
// ":" + wildcard, "regexp:" + field name + ":" + expression, after which the
// position continues from that field), a date form for the date/time field
// ("recentdays:N", "yesterday", "lastmonth") or "incremental" (fields no item
// names keep their limits). Inside an item "%2C" stands for "," and "%25"
// for "%", as PageDescriptor::AsString_E writes them.
//
// Threads: the caller's; changes only the descriptor it is given.
#ifndef VENDRIX_REPORT_PARSE_FILTERS_H_
#define VENDRIX_REPORT_PARSE_FILTERS_H_

#include "runtime/sstring.h"

class PageDescriptor;
struct ThreadStruct;

// The largest day count of "recentdays:".
inline constexpr long kMaxRecentDays = 36600;

// Sets the limits of page from the expression. The database fields, their
// special numbers and the item tables must be set up; "nofilters" and
// "allroots" need the configuration's apparent-root page. A failing item ends
// the parse with the error flag set; the limits set before it stay.
void ParseFilters_E(ThreadStruct& ts, PageDescriptor& page, sstring expression);

// The post-configuration step of the pages: the page of
// apparent_statistics_root, then the page of filters
// (ConfigStruct::apparentRootPage and filtersPage), each made anew with root
// limits and read with ParseFilters_E (the database is initialised first when
// it is not yet).
void PostConfigSetupPages_E(ThreadStruct& ts);

#endif  // VENDRIX_REPORT_PARSE_FILTERS_H_
