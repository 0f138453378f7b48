// The counter tables of the statistics database.
//
// DBId: a key of item numbers, one per field of a cross-reference group in the
// group's order (or one per database field for option values).
//
// Database: an open-addressing hash table of fixed-width entries of one
// segment of one cross-reference group. The same class serves as segment
// table (its data in the segment file, searched on disk through access
// chunks when not loaded), per-thread hit buffer (dumped to its buffer file
// instead of growing), memory-only read-cache table, and the working tables
// of consolidation and expiry.
//
// Entry layout for a group of F fields (C = F + 5 columns):
//   flag byte (0 empty slot, 1 used) | item 0 .. item F-1 (1, 2 or 4 bytes) |
//   bytes (0, 2, 4 or 8: a double) | page views | visitors |
//   visitor-list number | hits (0, 2 or 4 bytes each)
// unsigned little-endian, unaligned. The widths belong to the table and grow
// when a value no longer fits (WidenItemColumn_E, WidenCounterColumn_E); in
// memory counters are 64-bit and a 4-byte column holds at most 4294967295
// (sums saturate there). Functions that can rebuild the table take the
// caller's entry pointer by address and store the entry's new address there;
// other entry pointers are invalid after them.
//
// Segment file (version 6): length byte L = C + 12, then version 6, F, two
// reserved bytes, entry count (4), slot count N (4), the C widths; then the N
// slots in hash order; then the visitor lists (IntegerLists file form). A
// buffer file is a sequence of chunks: the same header, the visitor lists
// when visitors are counted, the used entries from the last slot down, and an
// end record whose flag byte is 0.
//
// A Database has no lock: one thread at a time works on it (a hit buffer
// belongs to its thread; a segment table to the thread consolidating it).
#ifndef VENDRIX_DATABASE_DATABASE_H_
#define VENDRIX_DATABASE_DATABASE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <unordered_map>
#include <vector>

#include "runtime/integer_lists.h"
#include "runtime/sstring.h"

class DatabaseInfo;
struct ThreadStruct;
struct DatabaseThreadState;

class DBId {
 public:
  explicit DBId(unsigned long numItems = 0) : count(numItems), items(numItems + 1, 0) {}
  DBId(const DBId&) = default;
  // Copies the count and the item numbers (growing the array when needed).
  DBId& operator=(const DBId& other);

  unsigned long GetItem(unsigned long index) const { return index < count ? items[index] : 0; }
  void SetItem(unsigned long index, unsigned long value) {
    if (index < count) items[index] = static_cast<uint32_t>(value);
  }
  unsigned long NumItems() const { return count; }

  unsigned long count;
  std::vector<uint32_t> items;  // count + 1 numbers
};

// True when b holds a's item numbers at every position below a's count (b may
// hold more; a b with fewer numbers is not equal).
bool operator==(const DBId& a, const DBId& b);
// "|12, 3, 1|"; an empty key "||".
std::ostream& operator<<(std::ostream& os, const DBId& key);

// Byte counts are whole numbers held in 64 bits, at most kMaxByteCount: 2^53
// (8 PiB), the largest whole number the widest bytes column (a double on
// disk) holds exactly. A size or a sum beyond it counts as kMaxByteCount.
// Adding so (SaturatingAddBytes) gives the same total in any order and any
// grouping, so every road of a read and every query agree.
inline constexpr uint64_t kMaxByteCount = uint64_t{1} << 53;

// The counters of one key.
struct HitsRecord {
  uint64_t hits = 0;
  uint64_t pageViews = 0;
  uint64_t bytes = 0;
  uint64_t visitors = 0;
};

inline uint64_t SaturatingAddBytes(uint64_t a, uint64_t b) {
  if (a >= kMaxByteCount || b >= kMaxByteCount) return kMaxByteCount;
  return a + b >= kMaxByteCount ? kMaxByteCount : a + b;
}

// A byte count read from a bytes column: a stored double that is negative or
// not a number reads as 0, one beyond kMaxByteCount as kMaxByteCount.
inline uint64_t BytesFromStored(double stored) {
  if (!(stored > 0)) return 0;
  if (stored >= static_cast<double>(kMaxByteCount)) return kMaxByteCount;
  return static_cast<uint64_t>(stored);
}

inline constexpr unsigned long kScratchEntrySize = 256;  // entries are at most 255 bytes
inline constexpr uint64_t kNewTableSlots = 97;
inline constexpr unsigned char kSegmentFileVersion = 6;
inline constexpr uint64_t kMaxColumnValue = 0xFFFFFFFFull;  // widest integer column
inline constexpr unsigned long kMaxGroupFields = 238;       // the header length is one byte

// The slot where the search for a key of hash h starts in a table of slots
// slots: 53 * h (32 bits) modulo the slots. A slot count is a 32-bit number
// (four bytes in the segment header; ExpandTable_E keeps it so), so the
// division is made in 32 bits, which is quicker.
inline uint64_t FirstSlotOfHash(uint32_t h, uint64_t slots) {
  return (53u * h) % static_cast<uint32_t>(slots);
}

class Database {
 public:
  Database(ThreadStruct& ts, long segment, unsigned long group, const char* path, bool memoryOnly,
           bool buffer);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // ---- Columns and keys ----
  unsigned long GetEntryColumn_E(ThreadStruct& ts, const unsigned char* entry,
                                 unsigned long column) const;
  double GetEntryColumnDouble_E(ThreadStruct& ts, const unsigned char* entry,
                                unsigned long column) const;
  // Stores value at the column's width (width 0 stores nothing); values above
  // the width's maximum are the caller's to widen first.
  void SetEntryColumn_E(ThreadStruct& ts, unsigned char* entry, unsigned long column,
                        uint64_t value);
  void SetEntryColumnDouble_E(ThreadStruct& ts, unsigned char* entry, unsigned long column,
                              double value);
  // The table's scratch entry holding the key (item columns widened when the
  // table is loaded), or null when no entry with that key can exist here. Reads
  // the segment header first when it is not known.
  unsigned char* DBIdToEntry_E(ThreadStruct& ts, const DBId& key);
  // The thread's scratch key holding the entry's item numbers; overwritten by
  // the next call in the same thread.
  DBId& EntryToDBId(ThreadStruct& ts, const unsigned char* entry);

  // ---- Lookups and counters ----
  // The entry of key (an entry whose item columns are set), creating it with
  // zero counters when create is set. Without create an absent key gives null
  // or an empty slot (flag byte 0).
  unsigned char* FindEntry_E(ThreadStruct& ts, const unsigned char* key, bool create);
  // FindEntry_E(DBIdToEntry_E(key), true) for a loaded table whose item
  // columns already hold every item of the key (numFields of them) and that
  // needs neither a dump nor growth first: the entry, found or made, with
  // the same slot and bookkeeping. Null, the table untouched, when any of
  // that does not hold; the caller then takes the general path.
  unsigned char* FindOrAddLoadedKey(ThreadStruct& ts, const uint32_t* items);
  // One key's counts added to a loaded table in one step: the entry found or
  // made as FindOrAddLoadedKey makes it, then AddHit_E (no visitors column)
  // and, with count > 0, AddHitVisitorIDs_E on it. False, the table
  // untouched, when FindOrAddLoadedKey would give null; the caller then takes
  // the general path. prepared, when given, holds the same count visitors
  // (a batch added to many keys is looked at once).
  struct KeyCounts {
    uint64_t hits = 0;
    uint64_t pageViews = 0;
    uint64_t bytes = 0;
    const uint32_t* visitors = nullptr;
    size_t count = 0;
    const IntegerBatch* prepared = nullptr;
  };
  bool AddToLoadedKey_E(ThreadStruct& ts, const uint32_t* items, const KeyCounts& counts);
  // AddToLoadedKey_E in line (database/database_add_inline.h), for a loop
  // that adds many keys; without kUsePrepared, counts.prepared is not read
  // (the visitors are taken as they are).
  // A hit buffer's caller may give the thread's database state (what
  // DatabaseThread(ts) gives) as owner, for a new entry's count.
  template <bool kUsePrepared = true>
  [[gnu::always_inline]] inline bool AddToLoadedKeyInline_E(ThreadStruct& ts,
                                                            const uint32_t* items,
                                                            const KeyCounts& counts,
                                                            DatabaseThreadState* owner = nullptr);
  bool AddToLoadedKey_E(ThreadStruct& ts, const uint32_t* items, uint64_t hits, uint64_t pageViews,
                        uint64_t bytes, const uint32_t* visitors, size_t count,
                        const IntegerBatch* prepared = nullptr) {
    return AddToLoadedKey_E(ts, items,
                            KeyCounts{hits, pageViews, bytes, visitors, count, prepared});
  }
  // Adds the counts to the entry, widening a column (which moves the entry:
  // *entry follows it) when a sum needs room.
  void AddHit_E(ThreadStruct& ts, unsigned char** entry, uint64_t hits, uint64_t pageViews,
                uint64_t bytes, uint64_t visitors) {
    if (!AddHitInPlace(*entry, hits, pageViews, bytes, visitors)) {
      AddHitWidening_E(ts, entry, hits, pageViews, bytes, visitors);
    }
  }
  // The bytes column of an entry as a whole number (BytesFromStored).
  uint64_t GetEntryBytes_E(ThreadStruct& ts, const unsigned char* entry);
  void AddHitVisitorID_E(ThreadStruct& ts, unsigned char** entry, unsigned long visitor);
  // AddHitVisitorID_E for each of count visitors (ascending for speed).
  void AddHitVisitorIDs_E(ThreadStruct& ts, unsigned char** entry, const uint32_t* visitors,
                          size_t count);
  void AddHitVisitorList_E(ThreadStruct& ts, unsigned char** entry, IntegerLists* other,
                           unsigned long otherList);
  // AddHitVisitorList_E for a merge, a new entry's list made in line; with
  // take (visitorLists adopted other's pools, IntegerLists::AdoptPoolsOf) it
  // takes other's list over, block and all, instead of a copy, leaving
  // other's list empty.
  void MergeVisitorList_E(ThreadStruct& ts, unsigned char** entry, IntegerLists* other,
                          unsigned long otherList, bool take);
  // The counters of the key's entry; zeros when it has none.
  HitsRecord GetHits_E(ThreadStruct& ts, const DBId& key);
  void LoadAccessChunk_E(ThreadStruct& ts, uint64_t firstSlot);

  // ---- Resizing and widening ----
  // factor > 0 multiplies the slot count, < 0 divides it, 0 sets it to newSize.
  // Entries whose counters are all zero are dropped.
  void ExpandTable_E(ThreadStruct& ts, long factor, uint64_t newSize);
  void WidenItemColumn_E(ThreadStruct& ts, unsigned char column, unsigned long needed);
  void WidenCounterColumn_E(ThreadStruct& ts, long column, double needed);
  void ClearEntries();
  // For a caller that fills or empties slots itself, outside the adds: a
  // hit buffer's filled slots are then found by their flag bytes again.
  void ForgetFilledSlots() { filledSlotsKept_ = false; }

  // ---- Files ----
  void CreateEmptyDB_E(ThreadStruct& ts);
  void ReadHeader_E(ThreadStruct& ts, FILE* file, const sstring& fileName, int& bytesRead,
                    bool& endOfFile);
  void LoadHeaderFromDisk_E(ThreadStruct& ts, FILE* file);
  void LoadEntriesFromDisk_E(ThreadStruct& ts, FILE* file);
  // Checks the segment file as a whole before the database is used: it
  // exists, its header is one this program writes, and its length is exactly
  // the header, the slot table and the visitor-list section it describes.
  // Damage is "{ERROR_DATABASE_CORRUPT}" naming the file. Loads the header.
  void CheckSegmentFile_E(ThreadStruct& ts);
  // Checks count entries read from the segment file, starting at first: a
  // flag byte of 0 or 1, and item numbers within their fields' items.
  // Damage is "{ERROR_DATABASE_CORRUPT}" naming the file.
  void CheckEntriesRead_E(ThreadStruct& ts, const unsigned char* first, uint64_t count);
  void WriteHeaderToDisk_E(ThreadStruct& ts, FILE* file, bool append);
  void WriteEntriesToDisk_E(ThreadStruct& ts, FILE* file);
  // Writes the segment file anew (atomically) and drops the table from memory.
  void Purge_E(ThreadStruct& ts, bool header, bool entries);
  // Appends one chunk to the hit buffer's file and empties the buffer. With
  // lastDump the emptied buffer is not re-fitted: its owner drops it next.
  void DumpBufferToDisk_E(ThreadStruct& ts, bool lastDump = false);
  // Writes one chunk at the file's position; the buffer is empty afterwards.
  // A last chunk leaves the written visitor lists in place (the buffer is
  // dropped next) instead of starting new ones. Returns the bytes handed to
  // the stream (all of the chunk once it is flushed without an error).
  uint64_t WriteBufferChunk_E(ThreadStruct& ts, FILE* file, const sstring& name,
                              bool lastChunk = false);
  // Re-fits an emptied hit buffer to its share of the thread's budget.
  void ResizeBufferAfterDump_E(ThreadStruct& ts);

  // ---- Consolidation ----
  // Merges the pending buffer files into the segment table and writes the
  // segment file; the caller holds the disk access lock and the busy flag.
  void Consolidate_E(ThreadStruct& ts, bool unused, bool rebuild);
  // Sets each used entry's visitors column from its visitor list. With
  // widthFromCounts (a column that holds no count yet) the column ends with
  // the width that widening it from none for the counts gives.
  void SetVisitorCountsFromLists_E(ThreadStruct& ts, bool widthFromCounts = false);

  // ---- Diagnostics ----
  uint64_t CheckNumEntries_E(ThreadStruct& ts, bool report);
  void DumpStructure(std::ostream& os) const;
  void DumpEntries_E(ThreadStruct& ts, std::ostream& os);
  void DumpEntry_E(ThreadStruct& ts, const unsigned char* entry);

  // Byte offset of the slot table in the segment file.
  uint64_t SlotTableOffset() const;
  unsigned char* Slot(uint64_t slot) { return table + slot * entryLength; }

  // Layout: F item columns, then the five counters.
  unsigned long numFields = 0;
  unsigned long numColumns = 0;
  unsigned long bytesColumn = 0, pageViewsColumn = 0, visitorsColumn = 0, visitorListColumn = 0,
                hitsColumn = 0;
  long segment;
  unsigned long group;
  sstring path;

  bool tableLoaded = false;
  bool segmentFileExists = false;
  bool memoryOnly;
  bool buffer;

  // Consolidation bookkeeping.
  // Completed buffer files not yet merged and their bytes (under the
  // consolidation lock), and the files the merge under way reads.
  std::vector<sstring> pendingBufferFiles;
  double pendingBytes = 0;
  std::vector<sstring> mergingBufferFiles;
  bool busy = false;
  int64_t lastConsolidationTime = 0;
  // Bytes of the segment file as this run last wrote it (0 before its first
  // merge in the run); written by the thread that holds the busy flag.
  int64_t segmentBytes = 0;
  // Bytes of the file the last Purge_E wrote, -1 when it wrote none or its
  // stream could not tell.
  int64_t purgedFileBytes = -1;
  uint64_t createdEntries = 0;

  std::unique_ptr<IntegerLists> visitorLists;
  uint64_t nextVisitorList = 1;

  std::vector<unsigned char> headerBuffer;  // L bytes after the length byte
  unsigned long headerLength = 0;           // L
  bool headerLoaded = false;
  bool headerCurrent = false;

  unsigned char scratchEntry[kScratchEntrySize] = {0};

  unsigned char* table = nullptr;
  uint64_t numEntries = 0;
  uint64_t numSlots = 0;
  uint64_t growthThreshold = 0;
  bool resizing = false;

  std::vector<unsigned char> widths;
  std::vector<unsigned char> offsets;
  std::vector<uint64_t> itemMaxes;
  unsigned long entryLength = 0;
  uint64_t hitsMax = 0, pageViewsMax = 0, visitorsMax = 0, visitorListMax = 0;
  double bytesMax = 0;
  // The places a one-step count (AddToLoadedKey_E) reads and stores, worked
  // out from widths and offsets each time they change (RefreshCountPlaces):
  // the widths of the hits, page-view and bytes columns as one case number
  // (0 when one of them is not 2 or 4 bytes, or the bytes 4 or 8; else 1 +
  // (hits 4) << 2 | (page views 4) << 1 | (bytes 8)), their offsets, the
  // visitor-list column's offset and width, and the end of the key; for a
  // key of two items 1, 2 or 4 bytes wide, 1 + 3 * i + j with i and j 0, 1
  // or 2 for those widths (else 0).
  struct CountPlaces {
    unsigned char widthsCase = 0;
    unsigned char twoItemsCase = 0;
    unsigned char hitsAt = 0, pageViewsAt = 0, bytesAt = 0;
    unsigned char listAt = 0, listWidth = 0;
    unsigned char keyEnd = 0;
  };
  CountPlaces countPlaces;
  // Sets countPlaces from the layout; every change of widths or offsets
  // calls it.
  void RefreshCountPlaces();

  // The access chunk being searched (slots chunkFirst to chunkEnd - 1):
  // chunkData points into chunk or into a kept chunk.
  std::vector<unsigned char> chunk;
  const unsigned char* chunkData = nullptr;
  int64_t chunkFirst = -1;
  int64_t chunkEnd = -1;
  // Chunks read before, by their first slot, kept while the file stays as it
  // is, within a budget shared by every table of the process: a report asks
  // for thousands of keys, each in some chunk of the same few tables.
  struct KeptChunk {
    std::vector<unsigned char> slots;
    int64_t end = 0;
  };
  std::unordered_map<int64_t, KeptChunk> keptChunks;
  uint64_t keptChunkBytes = 0;
  // Drops the current and the kept chunks (the file or the layout changed).
  void ForgetAccessChunks();
  // Closes the buffer file a hit buffer keeps open between dumps, if any;
  // whether that succeeded. A merge that removes the file closes it first,
  // so that the file's space is freed at once.
  bool CloseDumpStream();

 private:
  // A hit buffer of a single-threaded read: its buffer file, kept open from
  // one dump to the next, every dump flushed (DumpBufferToDisk_E); null when
  // none is kept. Closed with the buffer.
  FILE* dumpStream_ = nullptr;
  void AddToTallies(uint64_t bytes);
  void RemoveFromTallies(uint64_t bytes);
  void FreeTable();
  // A zeroed slot table of the starting size for the current entry length.
  void AllocateNewTable_E(ThreadStruct& ts);
  // Replaces the slot table by table of bytes bytes, keeping the tallies.
  void InstallTable(unsigned char* newTable, uint64_t bytes);
  // Sets width, offset and maximum of every column from widths.
  void ComputeLayout();
  uint64_t& CounterMax(unsigned long column);
  // The width a counter column takes for a value of needed: 2, 4 or 8 bytes,
  // at most 4 for the integer counters (their sums saturate there).
  unsigned char CounterWidthFor(unsigned long column, double needed) const;
  // Sets a counter column's largest value for its new width.
  void SetCounterMaxForWidth(unsigned long column, unsigned char width);
  // After a widening: finds the entry that *entry was (by its key) again.
  void FindAgain_E(ThreadStruct& ts, unsigned char** entry, const DBId& key);
  // With values (newWidth 2 or 4), the used entries take them in slot order
  // instead of their old values.
  void WidenColumn_E(ThreadStruct& ts, unsigned long column, unsigned char newWidth,
                     const uint32_t* values = nullptr);
  // Rebuilds the table without the bytes of column, whose values are all
  // zero, as if it had never been widened.
  void DropZeroColumn_E(ThreadStruct& ts, unsigned long column);
  // WidenColumn_E for every counter column c whose newWidths[c] is above its
  // width, in one rebuild; each column's maximum is set as
  // WidenCounterColumn_E sets it.
  void WidenCounterColumns_E(ThreadStruct& ts, const unsigned char* newWidths);
  // A table of numSlots entries of newLength bytes for a widening to copy
  // into, cleared as the copy needs; null with the error raised.
  unsigned char* NewWiderTable_E(ThreadStruct& ts, unsigned long newLength);
  // Before AddHitWidening_E on an entry of a loaded table: when the sums (and,
  // with newList, the entry's first visitor-list number) need two or more
  // counter columns widened, widens them in one rebuild (*entry follows the
  // entry), leaving the same table the widenings one by one leave.
  void WidenForSums_E(ThreadStruct& ts, unsigned char** entry, uint64_t hits, uint64_t pageViews,
                      uint64_t bytes, bool newList);
  // A new slot table of slots entries of length bytes, all empty; null with
  // the error raised.
  unsigned char* NewEmptyTable_E(ThreadStruct& ts, uint64_t slots, unsigned long length,
                                 const char* description) const;
  // For ExpandTable_E: whether every key and counter column has a width the
  // in-place readers take; whether an entry's counters are all zero; and the
  // free slot that FindEntry_E with create gives a key not in the table
  // (null when every slot is taken).
  bool PlainKeysAndCounters() const;
  bool CountersAllZero(const unsigned char* entry) const;
  unsigned char* FreeSlotFor(const unsigned char* key);
  bool AddCounter_E(ThreadStruct& ts, unsigned char** entry, unsigned long column,
                    uint64_t amount);
  // AddHit_E when no column it adds to needs widening: false, the entry left
  // as it was, when one does.
  bool AddHitInPlace(unsigned char* entry, uint64_t hits, uint64_t pageViews, uint64_t bytes,
                     uint64_t visitors);
  // The bodies of FindOrAddLoadedKey, AddHitInPlace and AddHitVisitorIDs_E,
  // for the callers in database.cc and the hit buffers' add loop to have in
  // line (database/database_add_inline.h). LocateLoadedKey sets fresh when
  // it made the entry (its counters and list number are zero).
  unsigned char* LocateLoadedKey(ThreadStruct& ts, const uint32_t* items, bool& fresh,
                                 DatabaseThreadState* owner = nullptr);
  bool AddCountsInPlace(unsigned char* entry, uint64_t hits, uint64_t pageViews, uint64_t bytes,
                        uint64_t visitors);
  // AddCountsInPlace of a key's counts without visitors; with kFresh, on an
  // entry whose counters are known to be zero (they are not read).
  template <bool kFresh = false>
  [[gnu::always_inline]] inline bool AddKeyCountsInPlace(unsigned char* entry,
                                                         const KeyCounts& counts);
  // With newEntry, the entry's list number is known to be zero.
  void AddVisitorsToEntry_E(ThreadStruct& ts, unsigned char** entry, const uint32_t* visitors,
                            size_t count, const IntegerBatch* prepared, bool newEntry = false);
  // The counts of AddToLoadedKey_E when AddCountsInPlace has refused.
  void AddCountsWidening_E(ThreadStruct& ts, unsigned char** entry, const KeyCounts& counts);
  // AddHit_E when AddHitInPlace has refused: column by column, widening the
  // ones that need it.
  void AddHitWidening_E(ThreadStruct& ts, unsigned char** entry, uint64_t hits, uint64_t pageViews,
                        uint64_t bytes, uint64_t visitors);
  unsigned long VisitorListOf_E(ThreadStruct& ts, unsigned char** entry);
  // The entry's visitor list, read in place when it has one, else made by
  // VisitorListOf_E.
  unsigned long ListOfEntry_E(ThreadStruct& ts, unsigned char** entry);
  // Puts key (its first keyEnd bytes) with zero counters into the empty slot
  // entry and counts the new entry, unless the table is being rebuilt (its
  // entries are counted already).
  void FillEmptySlot(ThreadStruct& ts, unsigned char* entry, const unsigned char* key,
                     unsigned long keyEnd, DatabaseThreadState* owner = nullptr);
  // FillEmptySlot of a key of two items whose bytes after the flag byte are
  // the eight of items (the bytes past the key zero), in a table whose
  // entries are at least nine bytes long.
  void FillEmptySlotWithItems(ThreadStruct& ts, unsigned char* entry, uint64_t items,
                              unsigned long keyEnd, DatabaseThreadState* owner = nullptr);
  // The bookkeeping of the slot entry FillEmptySlot has filled; owner, when
  // given, is DatabaseThread(ts).
  void CountFilledSlot(ThreadStruct& ts, const unsigned char* entry,
                       DatabaseThreadState* owner = nullptr);
  // Starts keeping a hit buffer's filled slots for a table that has none
  // filled (a new or just emptied one).
  void KeepFilledSlots();
  // The bits of the filled slots while they are kept, else null.
  const uint64_t* FilledSlotBits() const {
    return filledSlotsKept_ ? filledSlots_.data() : nullptr;
  }

  // A hit buffer's filled slots, one bit a slot (slot s is bit s % 64 of
  // word s / 64), marked as slots are filled while filledSlotsKept_ holds:
  // a dump then visits the filled slots only, instead of testing the flag
  // byte of every slot (a buffer is mostly empty when it dumps). A rebuild
  // that moves entries to other slots stops the keeping until the table is
  // empty again; a widening keeps every entry in its slot, and the bits.
  std::vector<uint64_t> filledSlots_;
  bool filledSlotsKept_ = false;
  // The slot of an entry from its byte offset in the table, without a
  // division: (offset >> slotShift_) * slotInverse_ (modulo 2^64), exact for
  // a multiple of the entry length (the inverse of its odd part).
  unsigned slotShift_ = 0;
  uint64_t slotInverse_ = 1;

  uint64_t allocatedBytes_ = 0;  // size of the slot table as counted in the tallies
  ThreadStruct* ownerThread_;
  DatabaseInfo* info_;
};

// Reads a buffer file chunk by chunk. Each chunk's layout is set into the
// reader table (a Database of the group with an empty path), so records are
// read with its column functions and turned into keys with its EntryToDBId.
class BufferFileReader {
 public:
  BufferFileReader(ThreadStruct& ts, Database& layout, FILE* file, const sstring& path,
                   bool withVisitorLists);
  // Reads the next chunk's header (and visitor lists); false at the end of the
  // file or after an error.
  bool NextChunk_E(ThreadStruct& ts);
  // The next record of the chunk, or null at its end record. A chunk that ends
  // without its end record, or whose records differ from its entry count, is
  // "{ERROR_DATABASE_CORRUPT}" naming the file.
  const unsigned char* NextRecord_E(ThreadStruct& ts) {
    // A whole record of the block read, not the end record, within the
    // chunk's count (nearly every call of a merge): taken in place.
    const size_t length = layout_.entryLength;
    if (length != 0 && next_ + length <= held_ && seen_ < expected_) {
      const unsigned char* record = block_.data() + next_;
      if (record[0] != 0) {
        next_ += length;
        seen_++;
        return record;
      }
    }
    return NextRecordSlow_E(ts);
  }
  IntegerLists& chunkLists() { return lists_; }

 private:
  // NextRecord_E reading the next block, at the chunk's end record, or
  // reporting a damaged chunk.
  const unsigned char* NextRecordSlow_E(ThreadStruct& ts);

  Database& layout_;
  FILE* file_;
  sstring path_;
  bool withVisitorLists_;
  IntegerLists lists_;
  // Records are read a block at a time, never past the chunk's end record:
  // block_ holds held_ bytes, of which the first next_ are taken.
  std::vector<unsigned char> block_;
  size_t held_ = 0;
  size_t next_ = 0;
  uint64_t expected_ = 0;
  uint64_t seen_ = 0;
};

// The hits directory of a cross-reference group (database directory +
// "hits_xrefgroup" + group, or the older "hits_by_<field 0>[_grp_<group>]"
// when only that exists), in the temporary string pool.
char* GetHitsDirectory_E(ThreadStruct& ts, long group);

#endif  // VENDRIX_DATABASE_DATABASE_H_
