// Hits queries: the hits, page views, bytes and visitors inside the field
// limits of a report page. Hit marking counts every entry on every
// combination of its superitems, so the key of a directory or a month already
// holds everything below it: a query takes the items of each limit as they
// are, forms every combination as a key of one cross-reference group, and
// adds up the counters of those keys.
//
// A read cache sits in front of the segment tables: per group two memory
// tables (a new and an old generation) of at most about the group's share of
// database_read_cache_size entries. Absent keys are cached too. The cache is
// dropped with ClearHitsReadCache, which the database calls through
// DropHitsReadCache (runtime/database_info.h) when it is erased, read again,
// cleaned up, expired or converted; it is bypassed while expiry runs.
//
// Threads: Hits_E holds DatabaseInfo::hitsQueryLock for the whole query, so
// the profile's item lists, the limits' marks and the cache are used by one
// query at a time. GetCachedHits_E and GetTrueDBLeavesBelow_E run only inside
// Hits_E.
#ifndef VENDRIX_REPORT_HITS_QUERY_H_
#define VENDRIX_REPORT_HITS_QUERY_H_

#include <memory>
#include <vector>

#include "database/database.h"

class DatabaseInfo;
class PageDescriptor;
struct ThreadStruct;

// The per-profile state of hits queries (held by DatabaseInfo::hitsQueryState
// and used under DatabaseInfo::hitsQueryLock).
struct HitsQueryState {
  // One list of item numbers per database field, refilled by each query.
  std::vector<std::vector<long>> leafLists;
  // Read cache tables per group; null until first made.
  std::vector<std::unique_ptr<Database>> newReadCache;
  std::vector<std::unique_ptr<Database>> oldReadCache;
  bool cacheArraysMade = false;
  // Modification time of the database's "config" file when the cache was
  // filled; a different time means the database was read again.
  int64_t configFileTime = 0;
};

// The totals of the page: hits, page views and bytes summed over every key
// the limits select in the first group that holds every limited field;
// visitors only when exactly one key is selected (else 0). Zero totals when
// no group covers the page. On failure the totals gathered so far, with the
// error flag set.
HitsRecord Hits_E(ThreadStruct& ts, const PageDescriptor& page);

// The counters of one key of a group, through the read cache.
HitsRecord GetCachedHits_E(ThreadStruct& ts, unsigned long group, const DBId& key);

// Appends item to list (a std::vector<long>*); field is not used and
// subitems are not descended into.
void GetTrueDBLeavesBelow_E(ThreadStruct& ts, void* list, long field, long item);

// Drops every cached key of the profile (the database was erased or read
// again).
void ClearHitsReadCache(DatabaseInfo& info);

#endif  // VENDRIX_REPORT_HITS_QUERY_H_
