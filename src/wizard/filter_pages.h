// The filter editing pages that narrow a statistics page (or the stored
// filters of one view or subview) from the browser:
// - the all-filters page: one row per database field with its filter, a
//   "remove" link and an "edit" link;
// - the one-field page: the filter of one field, chosen by checking items in
//   the field's item tree, or by a wildcard pattern, or by a regular
//   expression;
// - the session filter page: no session filter, the sessions containing one
//   page, or the sessions of one visitor id.
// Each page keeps its state in the request's temporary profile, named by the
// server and carried in the form's "rfcf" field. Applying the filters writes
// no page: the request goes on to the page it names (the statistics page).
//
// The dispatcher authorises the user for the profile the request read before
// these pages run. Threads: the request's own; the database is only read.
#ifndef VENDRIX_WIZARD_FILTER_PAGES_H_
#define VENDRIX_WIZARD_FILTER_PAGES_H_

#include <vector>

#include "runtime/sstring.h"

class Subview;
class View;
struct ThreadStruct;

// Answers a request carrying "cgionly_editFilters": writes one of the two
// filter pages and ends the request quietly, or applies the filters and
// returns without a page.
void GenerateEditLimitsPage_E(ThreadStruct& ts);
// The all-filters page (called by GenerateEditLimitsPage_E after its set-up).
void GenerateEditFiltersPage_E(ThreadStruct& ts);
// What the request's filter fields name: "all" or a database field's name,
// a view and a subview with their numbers. Leaves what the request does not
// name as the caller set it. A number outside its list is an error naming it.
void ParseEditLimitsOption_E(ThreadStruct& ts, sstring& fieldName, View*& view, long& viewNum,
                             Subview*& subview, long& subviewNum);
// Answers a request carrying "cgionly_editSessionFilters": writes the page
// and ends the request quietly, or applies the chosen session filter (or
// finds the session information too large) and returns without a page.
void GenerateEditSessionFiltersPage_E(ThreadStruct& ts);

// The expanded items of the one-field page's item tree, one flag per item
// number of each database field, and the text form the option
// expanded_edit_limits_items keeps: for each field in order the numbers of
// its expanded items, each followed by ",", then ";".
struct ExpandedItems {
  std::vector<std::vector<bool>> fields;
};
// Flags of every field of the text; a piece without its ";" or a number
// without its "," is ignored, as are numbers outside 1 to the item count.
ExpandedItems ParseExpandedEditLimitsItems(const sstring& text,
                                           const std::vector<unsigned long>& itemCounts);
sstring BuildExpandedEditLimitsItems(const ExpandedItems& items);

#endif  // VENDRIX_WIZARD_FILTER_PAGES_H_
