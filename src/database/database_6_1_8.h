// The database layout of the program's previous version, read only, for the
// conversion of such a database (database_convert.h).
//
// A previous-layout database lives in a directory of its own beside the
// current one: the current database directory D with "-6.1" appended. Its
// files are those of a current database (config, info, seendata, items and
// hierarchy files, RawSessionData), except the segment files, in one hits
// directory per cross-reference group ("hits_xrefgroup" + G, or the older
// "hits_by_" + field 0's name + ("_grp_" + G when G is not 0)).
//
// Segment file "db" + S (little-endian, unaligned; F item columns):
//   L (1) | version (1: 6, or 4 for an older layout) | F (1) | 2 reserved |
//   used entries (4) | slots (4) | one width per column: F + 4 (version 6),
//   F + 2 (version 4) | the slots, each a flag byte (0 empty) and the columns
// Version 6: L = F + 16 and the table starts at byte F + 17; version 4: the
// visitors and hits columns are absent (width 0) and the table starts at byte
// F + 15. Columns: F items (widths 0, 1, 2, 4), bytes (0, 1, 2, 4, or 8: a
// double), page views (0, 1, 2, 4), visitors (not read), hits (0, 1, 2, 4).
// No visitor lists follow: visitors were counted by making the visitor id
// field an item column of the groups.
//
// Every count and width of a file is checked against the file's size and the
// layout's limits before anything is allocated. A reader belongs to the
// thread that made it.
#ifndef VENDRIX_DATABASE_DATABASE_6_1_8_H_
#define VENDRIX_DATABASE_DATABASE_6_1_8_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "database/database.h"
#include "runtime/sstring.h"

struct ThreadStruct;

class Database_6_1_8 {
 public:
  // A reader of segment file path, segment number segment, for a group of
  // fields item columns.
  Database_6_1_8(long segment, unsigned long fields, const sstring& path);

  // Reads and checks the header; a second call does nothing. Errors:
  // "{ERROR_DB_SEGMENT_TOO_SHORT}" (segment, bytes expected, bytes found),
  // "{ERROR_DATABASE_CORRUPT}" (the profile's name) for a header length or
  // item column count that does not fit the group, "{ERROR_DATABASE_VERSION}"
  // (path, "6", version found), "{ERROR_HEADER_CORRUPT}" (segment) for a
  // width a column may not have.
  void LoadHeaderFromDisk_E(ThreadStruct& ts, FILE* file);
  // Reads the header when needed, then the whole table with one read; a
  // table longer than what the file holds is "{ERROR_DB_SEGMENT_TOO_SHORT}".
  void LoadEntriesFromDisk_E(ThreadStruct& ts, FILE* file);

  // The entry of slot k (flag byte first).
  const unsigned char* Slot(uint64_t k) const { return table_.data() + k * entryLength; }
  // The item numbers of an entry, in the thread's scratch key (valid until
  // the next call in this thread).
  DBId& EntryToDBId(ThreadStruct& ts, const unsigned char* entry);
  // An unsigned counter column of an entry.
  uint64_t Counter(const unsigned char* entry, unsigned long column) const;
  // The bytes column (an unsigned integer, or a double when 8 wide).
  double Bytes(const unsigned char* entry) const;

  // Column numbers of the counters.
  unsigned long bytesColumn() const { return fields_; }
  unsigned long pageViewsColumn() const { return fields_ + 1; }
  unsigned long hitsColumn() const { return fields_ + 3; }

  unsigned char version = 0;
  uint64_t numEntries = 0;
  uint64_t numSlots = 0;
  unsigned long entryLength = 0;

 private:
  long segment_;
  unsigned long fields_;
  sstring path_;
  bool headerLoaded_ = false;
  std::vector<unsigned char> widths_;
  std::vector<unsigned long> offsets_;
  std::vector<unsigned char> table_;
};

// The hits directory of group G in the previous-layout directory (ending in
// "/"): the current form when that directory exists there, else the older
// form when that one does. "{ERROR_READ_DB_FILE}" naming the current form
// when neither exists.
sstring GetHitsDirectory_6_1_8_E(ThreadStruct& ts, const sstring& directory, long group);

#endif  // VENDRIX_DATABASE_DATABASE_6_1_8_H_
