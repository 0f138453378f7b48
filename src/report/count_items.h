// How many items of a database field carry traffic inside a page's filters,
// for the overview's counts of distinct pages, domains, browsers and the
// like. An item has traffic when its hits, page views, bytes or visitors
// under the page are not zero. The counters walk the field's item hierarchy
// below the page's limit, one hits query per visited item.
//
// The request's thread; each recursion level uses the thread's sub-item
// buffer of its depth.
#ifndef VENDRIX_REPORT_COUNT_ITEMS_H_
#define VENDRIX_REPORT_COUNT_ITEMS_H_

class PageDescriptor;
struct ThreadStruct;

// Items with traffic down to maxDepth levels below the page's limit on field
// (an item without sub-items, or at maxDepth, counts 1 when it has traffic).
// The caller passes depth 0. 0 with the error set on failure.
long NumSubitemsWithHitsLevel_E(ThreadStruct& ts, const PageDescriptor& page, long field,
                                long maxDepth, long depth);
// Leaf items with traffic at or below the page's limit on field.
long NumLeavesWithHits_E(ThreadStruct& ts, const PageDescriptor& page, long field);

#endif  // VENDRIX_REPORT_COUNT_ITEMS_H_
