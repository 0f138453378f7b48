// The committed contents of a profile's database as texts, for comparing two
// databases whose item numbers differ: every entry of every segment of a
// cross-reference group, keyed by the texts of its items.
#ifndef VENDRIX_TESTS_PROCESSING_DATABASE_CONTENTS_H_
#define VENDRIX_TESTS_PROCESSING_DATABASE_CONTENTS_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "database/database.h"
#include "database/itemnums.h"
#include "database/xref_group.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"

struct Counters {
  uint64_t hits = 0;
  uint64_t pageViews = 0;
  double bytes = 0;
  uint64_t visitors = 0;
  bool operator==(const Counters& o) const {
    return std::tie(hits, pageViews, bytes, visitors) ==
           std::tie(o.hits, o.pageViews, o.bytes, o.visitors);
  }
};

inline std::ostream& operator<<(std::ostream& os, const Counters& c) {
  return os << "{h " << c.hits << ", pv " << c.pageViews << ", b " << c.bytes << ", v "
            << c.visitors << "}";
}

// Item texts joined by " | " to the counters of that entry. The item tables
// must be loaded; a segment file that is missing counts as empty.
inline std::map<std::string, Counters> GroupContents(ThreadStruct& ts, unsigned long group) {
  std::map<std::string, Counters> contents;
  DatabaseInfo& info = *ts.globals->databaseInfo;
  const std::vector<long>& fields = info.xrefGroups[group]->fields;
  std::string directory = GetHitsDirectory_E(ts, static_cast<long>(group));
  for (long s = 0; s < info.num_database_segments; s++) {
    std::string path = directory + "/db" + std::to_string(s);
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) continue;
    Database table(ts, s, group, path.c_str(), false, false);
    table.LoadHeaderFromDisk_E(ts, file);
    if (!ts.errorFlag) table.LoadEntriesFromDisk_E(ts, file);
    fclose(file);
    EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    if (ts.errorFlag) return contents;
    for (uint64_t k = 0; k < table.numSlots; k++) {
      const unsigned char* entry = table.Slot(k);
      if (entry[0] == 0) continue;
      std::string key;
      for (size_t i = 0; i < fields.size(); i++) {
        if (i) key += " | ";
        key += GetItemFromNum_E(ts, fields[i], table.GetEntryColumn_E(ts, entry, i));
      }
      Counters& c = contents[key];
      c.hits += table.GetEntryColumn_E(ts, entry, table.hitsColumn);
      c.pageViews += table.GetEntryColumn_E(ts, entry, table.pageViewsColumn);
      c.bytes += table.GetEntryColumnDouble_E(ts, entry, table.bytesColumn);
      c.visitors += table.GetEntryColumn_E(ts, entry, table.visitorsColumn);
    }
    EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  }
  return contents;
}

#endif  // VENDRIX_TESTS_PROCESSING_DATABASE_CONTENTS_H_
