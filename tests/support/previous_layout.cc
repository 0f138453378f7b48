#include "support/previous_layout.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/itemnums.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "runtime/database_info.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/integer_lists.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"
#include "runtime/utilities.h"

namespace {

namespace fs = std::filesystem;

struct PreviousEntry {
  std::vector<uint32_t> items;
  uint64_t hits = 0;
  uint64_t pageViews = 0;
  double bytes = 0;
  uint64_t visitors = 0;
};

void Put(std::string& out, uint64_t value, int width) {
  for (int i = 0; i < width; i++) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

// The old compact form of a date/time item: a flags byte (the level in the
// low four bits; bit 0x10 << k when time byte k is 0, stored as '*') and the
// four bytes of the interval's start less one hour.
std::string CompactDateTime(const std::string& text) {
  int level = 1;
  int64_t start = 0;
  if (!text.empty()) {
    if (!DateTimeToTimeT(text, start)) return text;
    level = text[3] == '_'    ? 2
            : text[0] == '_'  ? 3
            : text[12] == '_' ? 4
            : text[15] == '_' ? 5
            : text[18] == '_' ? 6
                              : 7;
  }
  uint32_t t = level == 1 ? 0 : static_cast<uint32_t>(start - 3600);
  std::string compact(1, static_cast<char>(level));
  for (int k = 0; k < 4; k++) {
    unsigned char byte = static_cast<unsigned char>(t >> (8 * k));
    if (byte == 0) {
      compact[0] = static_cast<char>(compact[0] | (0x10 << k));
      byte = '*';
    }
    compact += static_cast<char>(byte);
  }
  return compact;
}

// An items file (version 6) of the texts, numbered from 1 in order.
std::string ItemsFile(const std::vector<std::string>& texts, bool fold) {
  std::string pool;
  std::vector<uint32_t> offsets(texts.size() + 2, 0);
  for (size_t n = 1; n <= texts.size(); n++) {
    offsets[n] = static_cast<uint32_t>(pool.size());
    pool += texts[n - 1];
    pool += '\0';
  }
  std::vector<uint32_t> slots(texts.size() * 2 + 11, 0);
  for (size_t n = 1; n <= texts.size(); n++) {
    size_t slot = ItemHash(texts[n - 1].c_str(), fold) % slots.size();
    while (slots[slot] != 0) slot = (slot + 1) % slots.size();
    slots[slot] = static_cast<uint32_t>(n);
  }
  std::string out(1, 6);
  Put(out, pool.size(), 4);
  out += pool;
  Put(out, texts.size(), 4);
  Put(out, offsets.size(), 4);
  for (uint32_t offset : offsets) Put(out, offset, 4);
  Put(out, slots.size(), 4);
  for (uint32_t slot : slots) Put(out, slot, 4);
  return out;
}

// One segment file of the previous layout.
std::string SegmentFile(const std::vector<PreviousEntry>& entries, size_t fields,
                        const PreviousLayoutOptions& options) {
  const bool v6 = options.version == 6;
  const int bytesWidth = options.bytesAsDouble ? 8 : 4;
  std::vector<int> widths(fields, 4);
  widths.push_back(bytesWidth);  // bytes
  widths.push_back(2);           // page views
  if (v6) {
    widths.push_back(4);  // visitors
    widths.push_back(4);  // hits
  }
  size_t entryLength = 1;
  for (int w : widths) entryLength += static_cast<size_t>(w);
  // Used entries among empty slots, in no particular order.
  const size_t slots = entries.size() * 2 + 3;
  std::string table(slots * entryLength, '\0');
  for (size_t e = 0; e < entries.size(); e++) {
    const PreviousEntry& entry = entries[e];
    std::string bytes(1, 1);
    for (uint32_t item : entry.items) Put(bytes, item, 4);
    if (options.bytesAsDouble) {
      char raw[8];
      std::memcpy(raw, &entry.bytes, 8);
      bytes.append(raw, 8);
    } else {
      Put(bytes, static_cast<uint64_t>(entry.bytes), 4);
    }
    Put(bytes, entry.pageViews, 2);
    if (v6) {
      Put(bytes, entry.visitors, 4);
      Put(bytes, entry.hits, 4);
    }
    table.replace((2 * e + 1) * entryLength, entryLength, bytes);
  }
  std::string out;
  out += static_cast<char>(v6 ? fields + 16 : fields + 14);
  out += static_cast<char>(options.version);
  out += static_cast<char>(fields);
  out += std::string(2, '\0');
  Put(out, entries.size(), 4);
  Put(out, slots, 4);
  for (int w : widths) out += static_cast<char>(w);
  return out + table;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

bool WritePreviousLayoutDatabase(ThreadStruct& ts, const std::string& directory,
                                 const PreviousLayoutOptions& options, std::string& why) {
  DatabaseInfo& info = *ts.globals->databaseInfo;
  const std::string source = info.databaseDirectory.str();
  const long visitorField = ts.globals->fieldNums->visitorIdDBFieldNum;
  const long dateField = ts.globals->fieldNums->dateTimeDBFieldNum;
  if (visitorField < 0) {
    why = "the source database has no visitor id field";
    return false;
  }
  fs::create_directories(directory);

  // Items, hierarchies, info and seen data as they are; the date/time items
  // in the compact form.
  for (size_t f = 0; f < info.databaseFields.size(); f++) {
    const std::string n = std::to_string(f);
    fs::copy_file(source + "hierarchy_dbfield" + n, directory + "hierarchy_dbfield" + n);
    if (static_cast<long>(f) == dateField && options.compactDates) {
      std::vector<std::string> texts;
      const ItemNumberTable& table = *info.itemNumberTables[f];
      for (uint64_t i = 1; i <= table.itemCount; i++)
        texts.push_back(CompactDateTime(table.Stored(i)));
      if (!WriteFile(directory + "items_dbfield" + n, ItemsFile(texts, !table.caseSensitive))) {
        why = "cannot write the items";
        return false;
      }
    } else {
      fs::copy_file(source + "items_dbfield" + n, directory + "items_dbfield" + n);
    }
  }
  for (const char* name : {"info", "seendata"}) {
    if (fs::exists(source + name)) fs::copy_file(source + name, directory + name);
  }

  // The groups with the visitor id field among their item columns.
  std::vector<std::vector<long>> groups;
  std::string config = ReadFile(source + "config");
  config += "\ncross_reference_groups\n";
  for (const auto& group : info.xrefGroups) {
    std::vector<long> fields = group->fields;
    size_t at = std::min(static_cast<size_t>(std::max(0L, options.visitorPosition)),
                         fields.size());
    fields.insert(fields.begin() + static_cast<long>(at), visitorField);
    config += " ";
    for (long field : fields) {
      config += " " + Quoted(info.databaseFields[static_cast<size_t>(field)]->name.c_str());
    }
    config += " xref_group_end\n";
    groups.push_back(fields);
  }
  config += "xref_groups_end\nnum_database_segments " + std::to_string(options.segments) + "\n";
  if (!WriteFile(directory + "config", config)) {
    why = "cannot write config";
    return false;
  }

  // Every entry of every current segment, as one entry per visitor and one
  // at the visitor root.
  const unsigned long visitorRoot = info.rootItems[static_cast<size_t>(visitorField)];
  for (size_t g = 0; g < info.xrefGroups.size(); g++) {
    const XrefGroup& group = *info.xrefGroups[g];
    size_t at = std::min(static_cast<size_t>(std::max(0L, options.visitorPosition)), group.count);
    std::vector<std::vector<PreviousEntry>> segments(static_cast<size_t>(options.segments));
    std::string hits = GetHitsDirectory_E(ts, static_cast<long>(g));
    for (long s = 0; s < info.num_database_segments; s++) {
      std::string path = hits + "/db" + std::to_string(s);
      FILE* file = fopen(path.c_str(), "rb");
      if (!file) continue;
      Database table(ts, s, g, path.c_str(), false, false);
      table.LoadHeaderFromDisk_E(ts, file);
      if (!ts.errorFlag) table.LoadEntriesFromDisk_E(ts, file);
      IntegerLists lists(ts, false);
      if (!ts.errorFlag) lists.ReadFromFile_E(ts, file, sstring(path.c_str()));
      fclose(file);
      if (ts.errorFlag) {
        why = "cannot read " + path;
        return false;
      }
      for (uint64_t k = 0; k < table.numSlots; k++) {
        const unsigned char* entry = table.Slot(k);
        if (entry[0] == 0) continue;
        std::vector<uint32_t> key;
        for (unsigned long i = 0; i < group.count; i++) {
          key.push_back(static_cast<uint32_t>(table.GetEntryColumn_E(ts, entry, i)));
        }
        uint64_t h = table.GetEntryColumn_E(ts, entry, table.hitsColumn);
        uint64_t pv = table.GetEntryColumn_E(ts, entry, table.pageViewsColumn);
        double bytes = table.GetEntryColumnDouble_E(ts, entry, table.bytesColumn);
        unsigned long list = table.GetEntryColumn_E(ts, entry, table.visitorListColumn);
        std::vector<uint32_t> visitors;
        IntegerListIterator it;
        for (long v = lists.FirstItem(list, it); list && v > 0; v = lists.NextItem(it)) {
          visitors.push_back(static_cast<uint32_t>(v));
        }
        if (visitors.empty() || h < visitors.size()) {
          why = "an entry of " + path + " has no visitor, or fewer hits than visitors";
          return false;
        }
        auto add = [&](uint32_t visitor, uint64_t hitsOf, uint64_t pvOf, double bytesOf,
                       uint64_t visitorsOf) {
          PreviousEntry previous;
          previous.items = key;
          previous.items.insert(previous.items.begin() + static_cast<long>(at), visitor);
          previous.hits = hitsOf;
          previous.pageViews = pvOf;
          previous.bytes = bytesOf;
          previous.visitors = visitorsOf;
          uint64_t spread = 0;
          for (uint32_t item : previous.items) spread = spread * 7 + item;
          segments[spread % segments.size()].push_back(previous);
        };
        add(static_cast<uint32_t>(visitorRoot), h, pv, bytes, visitors.size());
        // Page views are shared out like hits when there are enough, so
        // that no previous entry counts nothing.
        const uint64_t others = visitors.size() - 1;
        const bool sharePageViews = pv >= visitors.size();
        for (size_t v = 0; v < visitors.size(); v++) {
          uint64_t pvOf = sharePageViews ? (v == 0 ? pv - others : 1) : (v == 0 ? pv : 0);
          add(visitors[v], v == 0 ? h - others : 1, pvOf, v == 0 ? bytes : 0, 1);
        }
      }
    }
    std::string groupDirectory =
        directory +
        (options.olderNaming
             ? "hits_by_" + std::string(MakeSafeFilename(info.databaseFields[0]->name).c_str()) +
                   (g ? "_grp_" + std::to_string(g) : "")
             : "hits_xrefgroup" + std::to_string(g));
    fs::create_directories(groupDirectory);
    for (size_t s = 0; s < segments.size(); s++) {
      if (!WriteFile(groupDirectory + "/db" + std::to_string(s),
                     SegmentFile(segments[s], groups[g].size(), options))) {
        why = "cannot write a segment";
        return false;
      }
    }
  }
  return true;
}
