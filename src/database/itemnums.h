// Item numbering: every database field numbers its distinct values ("items")
// from 1 in order of creation; keys and entries hold only these numbers. One
// ItemNumberTable per field lives in the profile's DatabaseInfo
// (itemNumberTables, indexed by field number) and is guarded by the
// DatabaseInfo's itemNumberLock.
//
// Stored form of an item: the text itself, except in the host and visitor-id
// fields, where a dotted quad is packed into six bytes (flags byte, four
// octets with 0 written as '*' and flagged, zero byte) and every other text is
// byte 2 followed by the text.
//
// The items file "items_dbfield<N>" keeps a table between runs, all numbers
// unsigned 32-bit little-endian, nothing padded:
//   version 6 | P | pool (P bytes) | N items | K | K offsets | H | H hash slots
// The hash slot positions are part of the format (the hash is below).
//
// GetNumFromItem_E, ItemExists_E and GetItemFromNum_E take the lock
// themselves (GetNumFromItemLocked_E expects it held); the file functions, init and cleanup run while no other thread
// uses the tables.
#ifndef VENDRIX_DATABASE_ITEMNUMS_H_
#define VENDRIX_DATABASE_ITEMNUMS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runtime/sstring.h"

struct GlobalsStruct;
struct ThreadStruct;

class ItemNumberTable {
 public:
  ItemNumberTable() = default;
  ~ItemNumberTable();
  ItemNumberTable(const ItemNumberTable&) = delete;
  ItemNumberTable& operator=(const ItemNumberTable&) = delete;

  // The stored form of item n (1 to itemCount).
  const char* Stored(uint64_t item) const { return pool + offsets[item]; }

  char* pool = nullptr;  // stored forms, each followed by a zero byte
  uint64_t poolCapacity = 0;
  uint64_t poolUsed = 0;
  uint32_t* offsets = nullptr;  // entry n: pool offset of item n; entry 0 unused
  uint64_t offsetsCapacity = 0;
  uint64_t itemCount = 0;
  // The hash slots: the item number in the low 32 bits (0 = empty slot) and
  // the item's ItemHash in the high 32 bits, so that a look-up reads one
  // array and compares texts only where the whole hash matches. The items
  // file keeps only the numbers; slots read from it get their hashes on the
  // first look-up (slotHashesKnown).
  uint64_t* hashSlots = nullptr;
  uint64_t hashSize = 0;
  bool slotHashesKnown = true;
  uint32_t* parentCache = nullptr;  // entry n: immediate superitem of item n, 0 unknown
  bool changed = true;
  bool caseSensitive = false;
};

// Item tables grow when adding an item would fill more than this share of the
// hash slots (numerator / denominator), so probe runs stay short.
inline constexpr uint64_t kItemHashLoadNumerator = 3;
inline constexpr uint64_t kItemHashLoadDenominator = 4;
inline constexpr uint64_t kItemSlotNumberMask = 0xFFFFFFFFull;

// Makes the table of every database field: pool of 10000 bytes, 1000 hash
// slots, 1000 offsets and parent-cache entries, changed, case flag from the
// field's log field.
void InitItemNums_E(ThreadStruct& ts);
// Frees every table.
void CleanupItemNums(GlobalsStruct& globals);

// The item number of text in the field, adding it when new; 0 after an error.
unsigned long GetNumFromItem_E(ThreadStruct& ts, long field, const char* text);
// GetNumFromItem_E for a caller that holds Info(ts).itemNumberLock already
// (a walk that reads the parent cache under the same lock).
unsigned long GetNumFromItemLocked_E(ThreadStruct& ts, long field, const char* text);
// GetNumFromItemLocked_E of a text whose length (strlen(text)) is known.
unsigned long GetNumFromItemLocked_E(ThreadStruct& ts, long field, const char* text,
                                     size_t length);
// The item hash of a value worked out ahead of its look-up, by a thread that
// need not hold the item number lock: the hash of the value's stored form,
// and the settings that form was made under (kNoForm: none was made). A
// look-up takes it only where its own settings for the field are the same.
struct PreparedItemHash {
  static constexpr uint32_t kNoForm = 0;
  uint32_t hash = 0;
  uint32_t form = kNoForm;
};
// The PreparedItemHash of text (length bytes, NUL-terminated there) in the
// field: reads only settings fixed while log lines are read (which fields
// pack their items, which fold letters), so any thread may call it. No form
// for a text whose stored form would not fit a small buffer.
PreparedItemHash PrepareItemHash(ThreadStruct& ts, long field, const char* text, size_t length);
// The settings PrepareItemHash reads for a field, read once for many texts
// (no form without them).
struct ItemHashSettings {
  bool known = false;
  bool packed = false;
  bool fold = false;
};
ItemHashSettings ItemHashSettingsOf(ThreadStruct& ts, long field);
// PrepareItemHash under settings read before.
PreparedItemHash PrepareItemHash(const ItemHashSettings& settings, const char* text,
                                 size_t length);
// GetNumFromItemLocked_E of a text whose length is known, with the hash
// PrepareItemHash gave for those bytes (worked out again when its form is
// not the field's).
unsigned long GetNumFromItemLocked_E(ThreadStruct& ts, long field, const char* text, size_t length,
                                     const PreparedItemHash& prepared);
// Fetches into the cache the hash slot where the look-up of a text whose
// PreparedItemHash is prepared starts, ahead of that look-up (most such
// slots lie far apart in a large table). A hint only: a form that is not the
// field's fetches some other slot. It reads the field's table without the
// lock, so only the one thread that adds items while it runs may call it
// (the pipeline's counting thread).
void PrefetchItemSlot(ThreadStruct& ts, long field, const PreparedItemHash& prepared);
// Whether item is the number of the text of length bytes (NUL-terminated
// there) in the field: its stored form is the text's, byte for byte. The
// caller holds the lock; nothing is looked up or added.
bool IsItemOfTextLocked(ThreadStruct& ts, long field, unsigned long item, const char* text,
                        size_t length);
// Whether text already has a number; adds nothing.
bool ItemExists_E(ThreadStruct& ts, long field, const char* text);
// Grows the field's hash to hash_table_expansion_factor (at least 2) times its
// size and places every item again.
void ExpandItemHashTable_E(ThreadStruct& ts, long field);
// The hash of a stored form (fold: letters a-z taken as upper case).
uint32_t ItemHash(const char* stored, bool fold);

// The item's text in the temporary string pool (packed items unpacked); the
// empty text after an error. Item 0, -1, a number above the count, or an
// uninitialized database is an error.
char* GetItemFromNum_E(ThreadStruct& ts, long field, unsigned long item);
// With stored true the field's stored root item; with false the first item of
// the field's limit in the page of apparent_statistics_root (the stored root
// while that page is not made yet).
unsigned long GetRoot_E(ThreadStruct& ts, long field, bool stored);
// How GetRoot_E finds that first item: the report pages install it at
// start-up (report/report_hooks.h); it gives 0 while the page is not made or
// does not limit the field. Without it the stored root is used.
void SetApparentRootItemLookup(unsigned long (*lookUp)(ThreadStruct& ts, long field));

// The stored form of a host or visitor-id text, and back; in the temporary
// string pool.
const char* PackItem_E(ThreadStruct& ts, const char* text);
char* UnpackItem_E(ThreadStruct& ts, const char* stored);

// The items file of the field: database directory + "items_dbfield" + field.
sstring ItemsFilePath(ThreadStruct& ts, long field);
// Writes the field's table when it changed (replacing the file atomically).
void WriteItemsFile_E(ThreadStruct& ts, long field);
// Replaces the field's table by its items file (versions 4, 5 and 6; the
// older name "all_<field>s" when the current one is missing). Counts are
// checked against the file size before anything is allocated, and every
// offset and item number against the table's bounds. Date/time items in the
// old compact form are decoded (DecompactDateTimes_E).
void ReadItemsFile_E(ThreadStruct& ts, long field);
// Re-encodes the items of the host, visitor-id and date/time fields after an
// items file of version 4 or 5 was read.
void ConvertOldItems_E(ThreadStruct& ts, long field);
// Reads exactly length bytes, or raises "{ERROR_DATABASE_READ_SHORT}".
void ReadItemsFileBytes_E(ThreadStruct& ts, void* buffer, uint64_t length, FILE* file,
                          const char* path);

// The date/time text of an item in the old compact form (flags byte with the
// level in its low four bits, four time bytes); in the temporary string pool.
char* DecodeCompactDateTime_OLD_E(ThreadStruct& ts, const char* compact);
// Rewrites every item of the date/time field from the compact form into its
// text, keeping every item number (and so every key and hierarchy list); the
// hash table grows by hash_table_expansion_factor. ReadItemsFile_E calls it
// when it reads the date/time field in that form.
void DecompactDateTimes_E(ThreadStruct& ts);

#endif  // VENDRIX_DATABASE_ITEMNUMS_H_
