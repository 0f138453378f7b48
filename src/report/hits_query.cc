#include "report/hits_query.h"

#include <cstdio>
#include <string>

#include "runtime/config_struct.h"
#include "database/database_directory.h"
#include "database/hit_buffers.h"
#include "database/itemnums.h"
#include "database/write_database.h"
#include "database/xref_group.h"
#include "report/page_descriptor.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/pithreads.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

HitsQueryState& QueryState(DatabaseInfo& info) {
  if (!info.hitsQueryState) {
    // From now on the database has a cache to drop when its data changes.
    SetHitsReadCacheDropper(ClearHitsReadCache);
    info.hitsQueryState = std::make_shared<HitsQueryState>();
  }
  return *info.hitsQueryState;
}

// Reads the counters the profile counts from a cache entry.
HitsRecord ReadCounters_E(ThreadStruct& ts, Database& table, const unsigned char* entry) {
  ConfigStruct& c = *ts.config;
  HitsRecord r;
  if (c.count_hits) r.hits = table.GetEntryColumn_E(ts, entry, table.hitsColumn);
  CATCH_AND_RETURN(r);
  if (c.count_page_views) r.pageViews = table.GetEntryColumn_E(ts, entry, table.pageViewsColumn);
  CATCH_AND_RETURN(r);
  if (c.count_bandwidth) r.bytes = table.GetEntryBytes_E(ts, entry);
  CATCH_AND_RETURN(r);
  if (c.count_visitors) r.visitors = table.GetEntryColumn_E(ts, entry, table.visitorsColumn);
  CATCH_AND_RETURN(r);
  return r;
}

// Looks key up in a cache table; true with counts set when it is there.
bool LookUpCached_E(ThreadStruct& ts, Database& table, const DBId& key, HitsRecord& counts) {
  unsigned char* keyEntry = table.DBIdToEntry_E(ts, key);
  CATCH_AND_RETURN(false);
  if (!keyEntry) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return false;
  }
  unsigned char* entry = table.FindEntry_E(ts, keyEntry, false);
  CATCH_AND_RETURN(false);
  if (!entry || entry[0] != 1) return false;
  counts = ReadCounters_E(ts, table, entry);
  CATCH_AND_RETURN(false);
  return true;
}

std::unique_ptr<Database> NewCacheTable_E(ThreadStruct& ts, unsigned long group) {
  auto table = std::make_unique<Database>(ts, -1, group, "", true, false);
  CATCH_AND_RETURN(nullptr);
  return table;
}

// Writes one trace piece of the hits output (verbose "d").
void Trace(ThreadStruct& ts, const sstring& text) { OutputMessage(ts, kOutputHits, text); }

}  // namespace

void ClearHitsReadCache(DatabaseInfo& info) {
  if (!info.hitsQueryState) return;
  HitsQueryState& state = *info.hitsQueryState;
  state.newReadCache.clear();
  state.oldReadCache.clear();
  state.cacheArraysMade = false;
}

void GetTrueDBLeavesBelow_E(ThreadStruct& /*ts*/, void* list, long /*field*/, long item) {
  static_cast<std::vector<long>*>(list)->push_back(item);
}

HitsRecord GetCachedHits_E(ThreadStruct& ts, unsigned long group, const DBId& key) {
  DatabaseInfo& info = *ts.globals->databaseInfo;
  HitsQueryState& state = QueryState(info);
  size_t groups = info.xrefGroups.size();
  bool usable = !info.expiryRunning.load();
  if (usable && !state.cacheArraysMade) {
    state.newReadCache.clear();
    state.oldReadCache.clear();
    state.newReadCache.resize(groups);
    state.oldReadCache.resize(groups);
    state.cacheArraysMade = true;
    state.configFileTime = info.configFileTime;
  }
  long cacheSize = info.database_read_cache_size;
  bool caching = usable && cacheSize > 0 && group < state.newReadCache.size();
  HitsRecord counts;
  bool inNew = false;
  bool found = false;
  if (caching) {
    std::unique_ptr<Database>& fresh = state.newReadCache[group];
    std::unique_ptr<Database>& old = state.oldReadCache[group];
    if (!fresh) {
      fresh = NewCacheTable_E(ts, group);
      CATCH_AND_RETURN(counts);
    }
    uint64_t share = static_cast<uint64_t>(cacheSize) / groups;
    if (share / 2 < fresh->numEntries) {
      std::swap(fresh, old);
      if (fresh) {
        fresh->ClearEntries();
      } else {
        fresh = NewCacheTable_E(ts, group);
        CATCH_AND_RETURN(counts);
      }
    }
    inNew = LookUpCached_E(ts, *fresh, key, counts);
    CATCH_AND_RETURN(counts);
    found = inNew;
    if (!found) {
      if (!old) {
        old = NewCacheTable_E(ts, group);
        CATCH_AND_RETURN(counts);
      }
      found = LookUpCached_E(ts, *old, key, counts);
      CATCH_AND_RETURN(counts);
    }
  }
  if (!found) {
    DatabaseState& database = State(ts);
    unsigned long segment = GetDBNumFromID(ts, key);
    if (group >= database.segments.size() || segment >= database.segments[group].size() ||
        !database.segments[group][segment]) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return counts;
    }
    counts = database.segments[group][segment]->GetHits_E(ts, key);
    CATCH_AND_RETURN(counts);
  }
  if (caching && !inNew) {
    Database& fresh = *state.newReadCache[group];
    unsigned char* keyEntry = fresh.DBIdToEntry_E(ts, key);
    CATCH_AND_RETURN(counts);
    if (!keyEntry) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return counts;
    }
    unsigned char* entry = fresh.FindEntry_E(ts, keyEntry, true);
    CATCH_AND_RETURN(counts);
    fresh.AddHit_E(ts, &entry, counts.hits, counts.pageViews, counts.bytes, counts.visitors);
    CATCH_AND_RETURN(counts);
  }
  return counts;
}

HitsRecord Hits_E(ThreadStruct& ts, const PageDescriptor& page) {
  GlobalsStruct& g = *ts.globals;
  DatabaseInfo& info = *g.databaseInfo;
  HitsRecord totals;
  MutexLockHolder hold(ts, info.hitsQueryLock);

  if (!info.databaseInitialized) {
    InitializeDatabase_E(ts);
    CATCH_AND_RETURN(totals);
  }
  DatabaseState& database = State(ts);
  if (database.segments.empty()) {
    CreateAllDatabases_E(ts);
    CATCH_AND_RETURN(totals);
  }
  HitsQueryState& state = QueryState(info);
  // A database read again since the cache was filled makes the cache stale.
  if (state.cacheArraysMade && state.configFileTime != info.configFileTime) {
    ClearHitsReadCache(info);
  }

  // The first group that holds every limited field.
  long fieldCount = page.FieldCount();
  long chosen = -1;
  for (size_t group = 0; group < info.xrefGroups.size() && chosen < 0; group++) {
    const XrefGroup& xref = *info.xrefGroups[group];
    for (long f = 0; f < fieldCount; f++) page.GetFieldLimit(f)->mark = 0;
    for (long f : xref.fields) {
      if (f >= 0 && f < fieldCount) page.GetFieldLimit(f)->mark = 1;
    }
    bool covers = true;
    for (long f = 0; f < fieldCount && covers; f++) {
      FieldLimit& limit = *page.GetFieldLimit(f);
      bool limited = limit.IsLimited_E(true);
      CATCH_AND_RETURN(totals);
      if (limited && !limit.mark) covers = false;
    }
    if (covers) chosen = static_cast<long>(group);
  }
  if (chosen < 0) return totals;
  const XrefGroup& xref = *info.xrefGroups[static_cast<size_t>(chosen)];
  size_t width = xref.fields.size();

  if (state.leafLists.size() < static_cast<size_t>(fieldCount) + 1) {
    state.leafLists.resize(static_cast<size_t>(fieldCount) + 1);
  }
  for (long f : xref.fields) {
    std::vector<long>& list = state.leafLists[static_cast<size_t>(f)];
    list.clear();
    page.GetFieldLimit(f)->GetDBLeavesBelow_E(&list);
    CATCH_AND_RETURN(totals);
    // A limit that selects nothing leaves no combination at all.
    if (list.empty()) return totals;
  }

  std::vector<size_t> positions(width, 0);
  DBId key(width);
  bool first = true;
  for (;;) {
    for (size_t j = 0; j < width; j++) {
      long item = state.leafLists[static_cast<size_t>(xref.fields[j])][positions[j]];
      if (item == -1) {
        RaiseInternalError(ts, __FILE__, __LINE__);
        return totals;
      }
      key.SetItem(j, static_cast<unsigned long>(item));
    }
    if (OutputStreamWithVerbose(ts, kOutputHits)) {
      Trace(ts, ProcessDocPage_E(ts, "  {MSG_TALLYING_HITS_ON} "));
      CATCH_AND_RETURN(totals);
      std::string text = "[";
      for (size_t j = 0; j < width; j++) {
        if (j > 0) text += ", ";
        char* itemText = GetItemFromNum_E(ts, xref.fields[j], key.GetItem(j));
        CATCH_AND_RETURN(totals);
        text += itemText;
        text += " (" + std::to_string(key.GetItem(j)) + ")";
      }
      text += "]\n";
      Trace(ts, text);
    }
    HitsRecord counts = GetCachedHits_E(ts, static_cast<unsigned long>(chosen), key);
    CATCH_AND_RETURN(totals);
    if (OutputStreamWithVerbose(ts, kOutputHits)) {
      char number[64];
      std::snprintf(number, sizeof(number), "%.2f", static_cast<double>(counts.hits));
      SetLanguageModuleLocalVariable_E(ts, "PARAM1", number);
      CATCH_AND_RETURN(totals);
      Trace(ts, ProcessDocPage_E(ts, "{MSG_FOUND_HITS}"));
      CATCH_AND_RETURN(totals);
    }
    totals.hits += counts.hits;
    totals.pageViews += counts.pageViews;
    totals.bytes = SaturatingAddBytes(totals.bytes, counts.bytes);
    totals.visitors += counts.visitors;
    // Visitors of two keys cannot be added: one visitor may be in both.
    if (!first) totals.visitors = 0;
    first = false;

    size_t j = 0;
    for (; j < width; j++) {
      const std::vector<long>& list = state.leafLists[static_cast<size_t>(xref.fields[j])];
      if (++positions[j] < list.size()) break;
      positions[j] = 0;
    }
    if (j == width) break;
  }
  return totals;
}
