#include "database/database.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "database/database_thread_state.h"
#include "runtime/config_struct.h"
#include "database/database_add_inline.h"
#include "database/database_inline.h"
#include "database/database_support.h"
#include "database/xref_group.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/integer_lists_inline.h"
#include "runtime/output.h"
#include "runtime/smalloc.h"
#include "runtime/string_memo.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

// ---- DBId ----

DBId& DBId::operator=(const DBId& other) {
  if (this == &other) return *this;
  count = other.count;
  if (items.size() < count + 1) items.resize(count + 1, 0);
  std::copy(other.items.begin(), other.items.begin() + static_cast<long>(count), items.begin());
  return *this;
}

bool operator==(const DBId& a, const DBId& b) {
  if (b.count < a.count) return false;
  for (unsigned long i = 0; i < a.count; i++) {
    if (a.items[i] != b.items[i]) return false;
  }
  return true;
}

std::ostream& operator<<(std::ostream& os, const DBId& key) {
  os << "|";
  for (unsigned long i = 0; i < key.count; i++) {
    if (i > 0) os << ", ";
    os << key.items[i];
  }
  return os << "|";
}

// ---- Construction ----

Database::Database(ThreadStruct& ts, long segmentNumber, unsigned long groupNumber,
                   const char* filePath, bool memoryOnlyTable, bool bufferTable)
    : segment(segmentNumber),
      group(groupNumber),
      path(filePath ? filePath : ""),
      memoryOnly(memoryOnlyTable),
      buffer(bufferTable),
      ownerThread_(&ts),
      info_(ts.globals->databaseInfo) {
  visitorLists = std::make_unique<IntegerLists>(ts, buffer);
  const std::vector<std::shared_ptr<XrefGroup>>& groups = info_->xrefGroups;
  if (group >= groups.size() || groups[group]->count == 0 ||
      groups[group]->count > kMaxGroupFields) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  numFields = groups[group]->count;
  numColumns = numFields + 5;
  bytesColumn = numFields;
  pageViewsColumn = numFields + 1;
  visitorsColumn = numFields + 2;
  visitorListColumn = numFields + 3;
  hitsColumn = numFields + 4;
  widths.assign(numColumns, 0);
  offsets.assign(numColumns, 0);
  itemMaxes.assign(numFields, 0);
  entryLength = numColumns + 1;
  RefreshCountPlaces();
  AllocateNewTable_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  headerLength = numColumns + 12;
  headerBuffer.assign(headerLength, 0);
  const sstring& mode = ts.config->configurationMode;
  segmentFileExists = mode != "create_database" && mode != "convert_61_database";
  if (memoryOnly) {
    CreateEmptyDB_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

Database::~Database() {
  // Every dump was flushed: closing the buffer file loses nothing.
  CloseDumpStream();
  FreeTable();
  ForgetAccessChunks();
}

// A buffer's owner made its state before its first buffer (CreateHitsBuffers_E);
// the state is gone only while it is being destroyed with its buffers, when
// the tallies no longer matter. Peek also serves the writer, which frees the
// buffers of other threads.
void Database::AddToTallies(uint64_t bytes) {
  if (segment != -1 && info_) info_->tableBytes += bytes;
  if (!buffer) return;
  if (DatabaseThreadState* owner = ownerThread_->databaseThread.Peek()) {
    owner->bufferTableBytes += bytes;
  }
}

void Database::RemoveFromTallies(uint64_t bytes) {
  if (segment != -1 && info_) info_->tableBytes -= bytes;
  if (!buffer) return;
  if (DatabaseThreadState* owner = ownerThread_->databaseThread.Peek()) {
    owner->bufferTableBytes -= bytes;
  }
}

void Database::FreeTable() { InstallTable(nullptr, 0); }

void Database::InstallTable(unsigned char* newTable, uint64_t bytes) {
  if (table) {
    RemoveFromTallies(allocatedBytes_);
    vendrix_free(table, __FILE__, __LINE__);
  }
  table = newTable;
  // Another table's slots: the widenings, which keep every entry in its
  // slot, keep the filled slots' bits again themselves.
  filledSlotsKept_ = false;
  allocatedBytes_ = newTable ? bytes : 0;
  if (newTable) AddToTallies(allocatedBytes_);
}

uint64_t Database::SlotTableOffset() const {
  uint64_t offset = 1 + headerLength;
  return (!headerBuffer.empty() && headerBuffer[0] == 4) ? offset - 2 : offset;
}

// ---- Columns ----

unsigned long Database::GetEntryColumn_E(ThreadStruct& ts, const unsigned char* entry,
                                         unsigned long column) const {
  EntryColumnLayout layout{widths.data(), offsets.data(), segment};
  return ::GetEntryColumn_E(ts, layout, entry, static_cast<unsigned char>(column));
}

double Database::GetEntryColumnDouble_E(ThreadStruct& ts, const unsigned char* entry,
                                        unsigned long column) const {
  EntryColumnLayout layout{widths.data(), offsets.data(), segment};
  return ::GetEntryColumnDouble_E(ts, layout, entry, column);
}

using namespace database_add_detail;

namespace {

using database_inline_detail::StoreLittleEndian;

void RaiseHeaderCorrupt(ThreadStruct& ts, long segment, const char* file, unsigned long line) {
  Raise_E(ts, "{ERROR_HEADER_CORRUPT}", {Literal(sstring(std::to_string(segment)))}, file, line);
}

}  // namespace

void Database::SetEntryColumn_E(ThreadStruct& ts, unsigned char* entry, unsigned long column,
                                uint64_t value) {
  unsigned width = widths[column];
  switch (width) {
    case 0: return;
    case 1:
    case 2:
    case 4: StoreLittleEndian(entry + offsets[column], value, width); return;
    default: RaiseHeaderCorrupt(ts, segment, __FILE__, __LINE__); return;
  }
}

void Database::SetEntryColumnDouble_E(ThreadStruct& ts, unsigned char* entry, unsigned long column,
                                      double value) {
  unsigned width = widths[column];
  switch (width) {
    case 0: return;
    case 1:
    case 2:
    case 4: {
      // The integer part, kept within the 32 bits a column can hold.
      double whole = value < 0 ? 0 : value;
      uint64_t integer = whole >= 4294967295.0 ? kMaxColumnValue : static_cast<uint64_t>(whole);
      StoreLittleEndian(entry + offsets[column], integer, width);
      return;
    }
    case 8: {
      uint64_t bits;
      std::memcpy(&bits, &value, 8);
      StoreLittleEndian(entry + offsets[column], bits, 8);
      return;
    }
    default: RaiseHeaderCorrupt(ts, segment, __FILE__, __LINE__); return;
  }
}

// ---- Keys ----

unsigned char* Database::DBIdToEntry_E(ThreadStruct& ts, const DBId& key) {
  if (key.count < numFields || numFields == 0) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return nullptr;
  }
  for (;;) {
    if (!headerLoaded) {
      FILE* file = fopen(path.c_str(), "rb");
      if (!file) {
        Raise_E(ts, "{ERROR_READ_DB_FILE}", {Literal(path)}, __FILE__, __LINE__);
        return nullptr;
      }
      LoadHeaderFromDisk_E(ts, file);
      fclose(file);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return nullptr;
      }
    }
    scratchEntry[0] = 1;
    bool widened = false;
    for (unsigned long i = 0; i < numFields; i++) {
      uint64_t item = key.items[i];
      if (item > itemMaxes[i]) {
        if (!tableLoaded) return nullptr;  // the segment on disk cannot hold it
        WidenItemColumn_E(ts, static_cast<unsigned char>(i), static_cast<unsigned long>(item));
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return nullptr;
        }
        widened = true;
        break;
      }
      SetEntryColumn_E(ts, scratchEntry, i, item);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return nullptr;
      }
    }
    if (!widened) return scratchEntry;
  }
}

DBId& Database::EntryToDBId(ThreadStruct& ts, const unsigned char* entry) {
  std::shared_ptr<DBId>& scratch = DatabaseThread(ts).scratchDBId;
  if (!scratch || scratch->count != numFields) {
    scratch = std::make_shared<DBId>(numFields);
  }
  DBId& key = *scratch;
  for (unsigned long i = 0; i < numFields; i++) {
    key.items[i] = static_cast<uint32_t>(GetEntryColumn_E(ts, entry, i));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      break;
    }
  }
  return key;
}

// ---- Lookups ----

namespace {

// The slot FindEntry_E finds for the search entry key in a loaded table of
// fields key columns: true with found that slot (the entry holding the key,
// or the empty slot its search reaches; null when every slot holds another
// key); false when a key column is not 1, 2 or 4 bytes wide.
// The hash of a key of two items of widths known when compiled (the first at
// offset 1, the second right after it), as the loop below makes it.
template <unsigned FirstWidth, unsigned SecondWidth>
[[gnu::always_inline]] inline uint32_t HashOfTwoItems(const unsigned char* key) {
  const uint32_t a = ReadColumn(key + 1, FirstWidth);
  const uint32_t b = ReadColumn(key + 1 + FirstWidth, SecondWidth);
  uint32_t h = 1;
  h = h * a + a;
  return h * b + b;
}

// twoItemsCase: Database::CountPlaces::twoItemsCase of the table.
[[gnu::always_inline]] inline bool FindInLoadedTable(
    const unsigned char* widths, const unsigned char* offsets, unsigned long fields,
    unsigned twoItemsCase, unsigned char* table, uint64_t slots, unsigned long length,
    const unsigned char* key, unsigned char*& found) {
  uint32_t h = 1;
  switch (twoItemsCase) {
    case 1: h = HashOfTwoItems<1, 1>(key); break;
    case 2: h = HashOfTwoItems<1, 2>(key); break;
    case 3: h = HashOfTwoItems<1, 4>(key); break;
    case 4: h = HashOfTwoItems<2, 1>(key); break;
    case 5: h = HashOfTwoItems<2, 2>(key); break;
    case 6: h = HashOfTwoItems<2, 4>(key); break;
    case 7: h = HashOfTwoItems<4, 1>(key); break;
    case 8: h = HashOfTwoItems<4, 2>(key); break;
    case 9: h = HashOfTwoItems<4, 4>(key); break;
    default:
      for (unsigned long i = 0; i < fields; i++) {
        const unsigned width = widths[i];
        if (width != 1 && width != 2 && width != 4) return false;
        const uint32_t v = ReadColumn(key + offsets[i], width);
        h = h * v + v;
      }
  }
  found = SlotOfKeyBytes(table, FirstSlotOfHash(h, slots), slots, length, key + 1,
                         offsets[fields] - 1u);
  return true;
}

// FindEntry_E in a loaded table whose key is two items of widths A and B (the
// first at offset 1, the second right after it): the hash, the search and,
// with create, a new entry's bytes (the key, then zero counters) with the
// key's length known when compiled. The slot, or null when every slot holds
// another key (nothing made); filled is set when the entry was made here,
// for its bookkeeping.
template <unsigned A, unsigned B>
[[gnu::always_inline]] inline unsigned char* FindTwoItemKey(unsigned char* table, uint64_t slots,
                                                            unsigned long length,
                                                            const unsigned char* key, bool create,
                                                            bool& filled) {
  constexpr unsigned long kKeyLength = A + B;
  using Word = std::conditional_t<(kKeyLength >= 8), uint64_t,
                                  std::conditional_t<(kKeyLength >= 4), uint32_t, uint16_t>>;
  unsigned char* const found = SlotOfKey<Word>(table,
                                               FirstSlotOfHash(HashOfTwoItems<A, B>(key), slots),
                                               slots, length, key + 1, kKeyLength);
  if (found && found[0] == 0 && create) {
    CopyFewBytes(found, key, 1 + kKeyLength);
    ZeroFewBytes(found + 1 + kKeyLength, length - 1 - kKeyLength);
    filled = true;
  }
  return found;
}

}  // namespace

unsigned char* Database::FindEntry_E(ThreadStruct& ts, const unsigned char* key, bool create) {
  // A loaded table with room for a new entry and a key of two items (nearly
  // every record of a merge): the search and the new entry with the key's
  // widths known. A full table takes the way below, which dumps or grows it.
  if (countPlaces.twoItemsCase != 0 && tableLoaded && numSlots != 0 &&
      (!create || resizing || numEntries <= growthThreshold)) {
    unsigned char* const base = table;
    const uint64_t slots = numSlots;
    const unsigned long length = entryLength;
    bool filled = false;
    unsigned char* found = nullptr;
    switch (countPlaces.twoItemsCase) {
      case 1: found = FindTwoItemKey<1, 1>(base, slots, length, key, create, filled); break;
      case 2: found = FindTwoItemKey<1, 2>(base, slots, length, key, create, filled); break;
      case 3: found = FindTwoItemKey<1, 4>(base, slots, length, key, create, filled); break;
      case 4: found = FindTwoItemKey<2, 1>(base, slots, length, key, create, filled); break;
      case 5: found = FindTwoItemKey<2, 2>(base, slots, length, key, create, filled); break;
      case 6: found = FindTwoItemKey<2, 4>(base, slots, length, key, create, filled); break;
      case 7: found = FindTwoItemKey<4, 1>(base, slots, length, key, create, filled); break;
      case 8: found = FindTwoItemKey<4, 2>(base, slots, length, key, create, filled); break;
      default: found = FindTwoItemKey<4, 4>(base, slots, length, key, create, filled); break;
    }
    if (found) {
      if (filled) CountFilledSlot(ts, found);
      return found;
    }
  }
  // Every other search, out of line: the one above then keeps few
  // registers.
  // clang-format off
  auto search = [this, &ts, key, create]() __attribute__((noinline)) -> unsigned char* {
    // clang-format on
    for (;;) {
      // Room first, so the new entry never fills the table past its threshold.
      if (create && !resizing && numEntries > growthThreshold) {
        if (buffer) {
          DumpBufferToDisk_E(ts, false);
        } else {
          ExpandTable_E(ts, ExpansionFactor(ts), 0);
        }
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return nullptr;
        }
      }
      if (numSlots == 0 || numFields == 0 || (create && !tableLoaded)) {
        RaiseInternalError(ts, __FILE__, __LINE__);
        return nullptr;
      }
      unsigned char* found = nullptr;
      if (tableLoaded &&
          FindInLoadedTable(widths.data(), offsets.data(), numFields, countPlaces.twoItemsCase,
                            table, numSlots, entryLength, key, found)) {
        // A loaded table (the keys of other groups in a merge): the hash read
        // in place and the slots compared by words.
        if (found) {
          if (found[0] == 0 && create) FillEmptySlot(ts, found, key, offsets[numFields]);
          return found;
        }
      } else {
        uint32_t h = 1;
        for (unsigned long i = 0; i < numFields; i++) {
          unsigned width = widths[i];
          if (width != 1 && width != 2 && width != 4) {
            // Width 0 reads 0; any other width is reported as the column reader
            // reports it.
            uint32_t v = static_cast<uint32_t>(GetEntryColumn_E(ts, key, i));
            h = h * v + v;
            continue;
          }
          uint32_t v = ReadColumn(key + offsets[i], width);
          h = h * v + v;
        }
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return nullptr;
        }
        uint64_t slot = FirstSlotOfHash(h, numSlots);
        if (!tableLoaded) {
          uint64_t chunkSize = static_cast<uint64_t>(
              std::max(1L, info_->database_access_chunk_size));
          int64_t first = static_cast<int64_t>(slot - slot % chunkSize);
          if (chunkFirst != first) {
            LoadAccessChunk_E(ts, static_cast<uint64_t>(first));
            if (ts.errorFlag) {
              RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
              return nullptr;
            }
          }
        }
        unsigned long keyLength = offsets[numFields] - 1u;
        for (uint64_t probes = 0; probes < numSlots; probes++) {
          unsigned char* entry;
          if (tableLoaded) {
            entry = table + slot * entryLength;
          } else {
            if (static_cast<int64_t>(slot) < chunkFirst ||
                static_cast<int64_t>(slot) >= chunkEnd) {
              LoadAccessChunk_E(ts, slot);
              if (ts.errorFlag) {
                RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
                return nullptr;
              }
            }
            entry = const_cast<unsigned char*>(chunkData) +
                    (slot - static_cast<uint64_t>(chunkFirst)) * entryLength;
          }
          if (entry[0] != 0) {
            if (SameBytes(entry + 1, key + 1, keyLength)) return entry;
          } else {
            if (!create) return entry;
            FillEmptySlot(ts, entry, key, offsets[numFields]);
            return entry;
          }
          slot = slot + 1 == numSlots ? 0 : slot + 1;
        }
      }
      // Every slot holds another key.
      if (resizing) {
        RaiseInternalError(ts, __FILE__, __LINE__);
        return nullptr;
      }
      if (buffer) {
        DumpBufferToDisk_E(ts, false);
      } else {
        if (!create) return nullptr;
        ExpandTable_E(ts, ExpansionFactor(ts), 0);
      }
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return nullptr;
      }
    }
  };
  return search();
}

unsigned char* Database::FindOrAddLoadedKey(ThreadStruct& ts, const uint32_t* items) {
  bool fresh = false;
  return LocateLoadedKey(ts, items, fresh);
}


namespace {

// Bytes of kept access chunks in the whole process; beyond the budget a
// chunk is read into the table's one working chunk and not kept.
constexpr uint64_t kKeptChunkBudget = 64ull << 20;
std::atomic<uint64_t> keptChunkTotal{0};

}  // namespace

void Database::ForgetAccessChunks() {
  chunkFirst = chunkEnd = -1;
  chunkData = nullptr;
  keptChunkTotal -= keptChunkBytes;
  keptChunkBytes = 0;
  keptChunks.clear();
}

void Database::LoadAccessChunk_E(ThreadStruct& ts, uint64_t first) {
  auto kept = keptChunks.find(static_cast<int64_t>(first));
  if (kept != keptChunks.end()) {
    chunkData = kept->second.slots.data();
    chunkFirst = static_cast<int64_t>(first);
    chunkEnd = kept->second.end;
    return;
  }
  OutputMessage(ts, kOutputDatabaseFiles,
                sstring("Loading access chunk for db " + std::to_string(segment) + ": " +
                        std::to_string(first) + "\n"));
  uint64_t chunkSize = static_cast<uint64_t>(std::max(1L, info_->database_access_chunk_size));
  chunkFirst = chunkEnd = -1;
  chunkData = nullptr;
  uint64_t count = std::min(chunkSize, numSlots - first);
  uint64_t wanted = count * entryLength;
  // Kept when the budget allows, else read into the working chunk.
  bool keep = keptChunkTotal.load() + wanted <= kKeptChunkBudget;
  std::vector<unsigned char> fresh;
  std::vector<unsigned char>& target = keep ? fresh : chunk;
  if (target.size() < wanted) target.assign(wanted, 0);
  FILE* file = fopen(path.c_str(), "rbe");
  if (!file) {
    Raise_E(ts, "{ERROR_READ_DB_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return;
  }
  uint64_t offset = SlotTableOffset() + first * entryLength;
  bool read = fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
              fread(target.data(), 1, wanted, file) == wanted;
  fclose(file);
  // The header promised these slots: a file that does not hold them is cut.
  if (!read) {
    RaiseDatabaseCorrupt(ts, path, __FILE__, __LINE__);
    return;
  }
  CheckEntriesRead_E(ts, target.data(), count);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  chunkFirst = static_cast<int64_t>(first);
  chunkEnd = static_cast<int64_t>(first + count);
  if (keep) {
    KeptChunk& slot = keptChunks[chunkFirst];
    slot.slots = std::move(fresh);
    slot.end = chunkEnd;
    keptChunkBytes += wanted;
    keptChunkTotal += wanted;
    chunkData = slot.slots.data();
  } else {
    chunkData = chunk.data();
  }
}

// ---- Counters ----

namespace {

// The same for the bytes column, 4 or 8 bytes wide.
constexpr double BytesMaxOfWidth(unsigned width) {
  return width == 4 ? 4294967295.0 : std::numeric_limits<double>::max();
}

}  // namespace

void Database::RefreshCountPlaces() {
  CountPlaces places;
  if (numColumns > 0 && widths.size() >= numColumns && offsets.size() >= numColumns) {
    const unsigned hitsWidth = widths[hitsColumn], pageViewsWidth = widths[pageViewsColumn],
                   bytesWidth = widths[bytesColumn];
    // The one-step sums take the columns' maximums from their widths: only
    // when the maximums are those.
    if ((hitsWidth == 2 || hitsWidth == 4) && (pageViewsWidth == 2 || pageViewsWidth == 4) &&
        (bytesWidth == 4 || bytesWidth == 8) && hitsMax == CounterMaxOfWidth(hitsWidth) &&
        pageViewsMax == CounterMaxOfWidth(pageViewsWidth) &&
        bytesMax == BytesMaxOfWidth(bytesWidth)) {
      places.widthsCase = static_cast<unsigned char>(
          1 + ((hitsWidth == 4) << 2 | (pageViewsWidth == 4) << 1 | (bytesWidth == 8)));
    }
    places.hitsAt = offsets[hitsColumn];
    places.pageViewsAt = offsets[pageViewsColumn];
    places.bytesAt = offsets[bytesColumn];
    places.listAt = offsets[visitorListColumn];
    places.listWidth = widths[visitorListColumn];
    places.keyEnd = offsets[numFields];
    auto plain = [](unsigned width) { return width == 1 || width == 2 || width == 4; };
    if (numFields == 2 && plain(widths[0]) && plain(widths[1]) && offsets[0] == 1 &&
        offsets[1] == 1 + widths[0]) {
      auto index = [](unsigned width) { return width == 1 ? 0u : width == 2 ? 1u : 2u; };
      places.twoItemsCase = static_cast<unsigned char>(1 + 3 * index(widths[0]) +
                                                       index(widths[1]));
    }
  }
  countPlaces = places;
  // The entry length as an odd factor and a power of two; the odd factor's
  // inverse modulo 2^64 by Newton's steps (each doubles the bits that are
  // right, from the 3 an odd number is its own inverse to).
  if (entryLength > 0) {
    slotShift_ = static_cast<unsigned>(std::countr_zero(entryLength));
    const uint64_t odd = entryLength >> slotShift_;
    uint64_t inverse = odd;
    for (int step = 0; step < 5; step++) inverse *= 2 - odd * inverse;
    slotInverse_ = inverse;
  }
}

void Database::KeepFilledSlots() {
  filledSlotsKept_ = buffer;
  if (buffer) filledSlots_.assign((numSlots + 63) / 64, 0);
}

uint64_t& Database::CounterMax(unsigned long column) {
  if (column == hitsColumn) return hitsMax;
  if (column == pageViewsColumn) return pageViewsMax;
  if (column == visitorsColumn) return visitorsMax;
  return visitorListMax;
}

void Database::FindAgain_E(ThreadStruct& ts, unsigned char** entry, const DBId& key) {
  unsigned char* search = DBIdToEntry_E(ts, key);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // The entry exists in the rebuilt table; a lookup without create cannot
  // dump or grow the table and lose counts already added.
  unsigned char* found = search ? FindEntry_E(ts, search, false) : nullptr;
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (!found || found[0] == 0) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  *entry = found;
}

// Adds amount to an integer counter, widening it when the sum needs room.
bool Database::AddCounter_E(ThreadStruct& ts, unsigned char** entry, unsigned long column,
                            uint64_t amount) {
  // The common case: a sum that fits the column as it is.
  unsigned width = widths[column];
  if (width == 1 || width == 2 || width == 4) {
    unsigned char* at = *entry + offsets[column];
    uint64_t value = ReadColumn(at, width);
    uint64_t sum = value + amount;
    if (sum >= value && sum <= kMaxColumnValue && sum <= CounterMax(column)) {
      StoreLittleEndian(at, sum, width);
      return true;
    }
  }
  uint64_t value = GetEntryColumn_E(ts, *entry, column);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  uint64_t sum = value + amount;
  if (sum < value || sum > kMaxColumnValue) sum = kMaxColumnValue;  // saturate at the widest
  if (sum > CounterMax(column)) {
    DBId key = EntryToDBId(ts, *entry);
    WidenCounterColumn_E(ts, static_cast<long>(column), static_cast<double>(sum));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
    FindAgain_E(ts, entry, key);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
  }
  SetEntryColumn_E(ts, *entry, column, sum);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  return true;
}

uint64_t Database::GetEntryBytes_E(ThreadStruct& ts, const unsigned char* entry) {
  return BytesFromStored(GetEntryColumnDouble_E(ts, entry, bytesColumn));
}

bool Database::AddHitInPlace(unsigned char* entry, uint64_t hits, uint64_t pageViews,
                             uint64_t bytes, uint64_t visitors) {
  // Without visitors (every record of a merge) the sums of the one-step count.
  if (visitors == 0) return AddKeyCountsInPlace(entry, KeyCounts{hits, pageViews, bytes});
  return AddCountsInPlace(entry, hits, pageViews, bytes, visitors);
}

bool Database::AddCountsInPlace(unsigned char* entry, uint64_t hits, uint64_t pageViews,
                                uint64_t bytes, uint64_t visitors) {
  // The new value of every column first, each as AddCounter_E and the bytes
  // step of AddHit_E make it; stored only when all of them fit. The layout is
  // read once, before anything is stored.
  const unsigned char* const widthOf = widths.data();
  const unsigned char* const offsetOf = offsets.data();
  struct Counter {
    unsigned char* at = nullptr;
    uint64_t sum = 0;
    unsigned width = 0;
  };
  // The value of an integer column of width 1, 2 or 4; false for any other.
  auto read = [](const unsigned char* at, unsigned width, uint64_t& value)
      __attribute__((always_inline)) {
    if (width == 2) {
      value = ReadColumn(at, 2);
    } else if (width == 4) {
      value = ReadColumn(at, 4);
    } else if (width == 1) {
      value = ReadColumn(at, 1);
    } else {
      return false;
    }
    return true;
  };
  auto fits = [&](Counter & c, unsigned long column, uint64_t amount, uint64_t max)
      __attribute__((always_inline)) {
    const unsigned width = widthOf[column];
    unsigned char* const at = entry + offsetOf[column];
    uint64_t value;
    if (!read(at, width, value)) return false;
    // A column's maximum is at most kMaxColumnValue and the value at most its
    // maximum: an amount within it cannot overflow the sum.
    if (amount > max || value + amount > max) return false;
    c = Counter{at, value + amount, width};
    return true;
  };
  Counter hitsSum, pageViewsSum, bytesSum, visitorsSum;
  if (hits != 0 && !fits(hitsSum, hitsColumn, hits, hitsMax)) return false;
  if (pageViews != 0 && !fits(pageViewsSum, pageViewsColumn, pageViews, pageViewsMax)) {
    return false;
  }
  if (bytes != 0) {
    const unsigned width = widthOf[bytesColumn];
    unsigned char* const at = entry + offsetOf[bytesColumn];
    if (width != 8) {
      uint64_t stored;
      if (!read(at, width, stored)) return false;
      // An integer column holds at most 4294967295: a larger amount does not
      // fit, and a smaller one adds to the stored value exactly (far below
      // the saturation point), so the sum is stored as it is.
      if (bytes > kMaxColumnValue) return false;
      const uint64_t sum = stored + bytes;
      if (static_cast<double>(sum) > bytesMax) return false;
      bytesSum = Counter{at, sum, width};
    } else {
      const uint64_t stored = BytesFromStored(
          std::bit_cast<double>(database_inline_detail::ReadLittleEndian(at, 8)));
      uint64_t sum = SaturatingAddBytes(stored, bytes);
      double total = static_cast<double>(sum);
      if (total > bytesMax) return false;
      uint64_t bits;
      std::memcpy(&bits, &total, 8);
      bytesSum = Counter{at, bits, 8};
    }
  }
  if (visitors != 0 && !fits(visitorsSum, visitorsColumn, visitors, visitorsMax)) return false;
  // A column left out adds nothing.
  auto store = [](const Counter& c) __attribute__((always_inline)) {
    if (c.width == 2) {
      StoreLittleEndian(c.at, c.sum, 2);
    } else if (c.width == 4) {
      StoreLittleEndian(c.at, c.sum, 4);
    } else if (c.width != 0) {
      StoreLittleEndian(c.at, c.sum, c.width);
    }
  };
  store(hitsSum);
  store(pageViewsSum);
  store(bytesSum);
  store(visitorsSum);
  return true;
}

void Database::AddHitWidening_E(ThreadStruct& ts, unsigned char** entry, uint64_t hits,
                                uint64_t pageViews, uint64_t bytes, uint64_t visitors) {
  // A merge's first records into a segment table widen several columns at
  // once: one rebuild for all, the table as the widenings one by one leave it.
  if (tableLoaded) {
    WidenForSums_E(ts, entry, hits, pageViews, bytes, false);
    CATCH_AND_RETURN();
  }
  if (hits != 0 && !AddCounter_E(ts, entry, hitsColumn, hits)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (pageViews != 0 && !AddCounter_E(ts, entry, pageViewsColumn, pageViews)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (bytes != 0) {
    // Added as whole numbers, whatever the column's width.
    uint64_t sum = SaturatingAddBytes(GetEntryBytes_E(ts, *entry), bytes);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (static_cast<double>(sum) > bytesMax) {
      DBId key = EntryToDBId(ts, *entry);
      WidenCounterColumn_E(ts, static_cast<long>(bytesColumn), static_cast<double>(sum));
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      FindAgain_E(ts, entry, key);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
    SetEntryColumnDouble_E(ts, *entry, bytesColumn, static_cast<double>(sum));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (visitors != 0 && !AddCounter_E(ts, entry, visitorsColumn, visitors)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void Database::WidenForSums_E(ThreadStruct& ts, unsigned char** entry, uint64_t hits,
                              uint64_t pageViews, uint64_t bytes, bool newList) {
  unsigned char target[kScratchEntrySize];
  std::copy(widths.begin(), widths.end(), target);
  int wider = 0;
  // The width WidenCounterColumn_E gives a column for needed.
  auto need = [&](unsigned long column, double needed) {
    const unsigned char width = CounterWidthFor(column, needed);
    if (width > target[column]) {
      target[column] = width;
      wider++;
    }
  };
  // Each sum as AddCounter_E makes it.
  auto counter = [&](unsigned long column, uint64_t amount) {
    if (amount == 0) return;
    const uint64_t value = GetEntryColumn_E(ts, *entry, column);
    uint64_t sum = value + amount;
    if (sum < value || sum > kMaxColumnValue) sum = kMaxColumnValue;
    if (sum > CounterMax(column)) need(column, static_cast<double>(sum));
  };
  counter(hitsColumn, hits);
  counter(pageViewsColumn, pageViews);
  if (bytes != 0) {
    const uint64_t sum = SaturatingAddBytes(GetEntryBytes_E(ts, *entry), bytes);
    if (static_cast<double>(sum) > bytesMax) need(bytesColumn, static_cast<double>(sum));
  }
  if (newList && GetEntryColumn_E(ts, *entry, visitorListColumn) == 0 &&
      nextVisitorList <= kMaxColumnValue && nextVisitorList > visitorListMax) {
    need(visitorListColumn, static_cast<double>(nextVisitorList));
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // A single column takes the way it always takes.
  if (wider < 2) return;
  DBId key = EntryToDBId(ts, *entry);
  WidenCounterColumns_E(ts, target);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  FindAgain_E(ts, entry, key);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// The entry's visitor-list number, giving it a new list when it has none.
unsigned long Database::VisitorListOf_E(ThreadStruct& ts, unsigned char** entry) {
  // The number read in place at the widths a list number takes.
  uint64_t list;
  const unsigned width = widths[visitorListColumn];
  if (width == 1 || width == 2 || width == 4) {
    list = ReadColumn(*entry + offsets[visitorListColumn], width);
  } else {
    list = GetEntryColumn_E(ts, *entry, visitorListColumn);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
  }
  if (list != 0) return static_cast<unsigned long>(list);
  list = nextVisitorList;
  if (list > kMaxColumnValue) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return 0;
  }
  while (list >= visitorLists->SlotCount()) {
    visitorLists->ExpandArray_E(ts, static_cast<unsigned long>(list));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
  }
  if (list > visitorListMax) {
    DBId key = EntryToDBId(ts, *entry);
    WidenCounterColumn_E(ts, static_cast<long>(visitorListColumn), static_cast<double>(list));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
    FindAgain_E(ts, entry, key);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
  }
  const unsigned newWidth = widths[visitorListColumn];
  if (newWidth == 1 || newWidth == 2 || newWidth == 4) {
    StoreLittleEndian(*entry + offsets[visitorListColumn], list, newWidth);
  } else {
    SetEntryColumn_E(ts, *entry, visitorListColumn, list);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
  }
  nextVisitorList++;
  return static_cast<unsigned long>(list);
}

void Database::AddHitVisitorID_E(ThreadStruct& ts, unsigned char** entry, unsigned long visitor) {
  unsigned long list = VisitorListOf_E(ts, entry);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  visitorLists->AddListItem_E(ts, list, static_cast<long>(visitor));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void Database::AddHitVisitorIDs_E(ThreadStruct& ts, unsigned char** entry,
                                  const uint32_t* visitors, size_t count) {
  AddVisitorsToEntry_E(ts, entry, visitors, count, nullptr);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// The counts of AddToLoadedKey_E when a column must widen first: out of line,
// so that the one-step count keeps few registers.
[[gnu::noinline]] void Database::AddCountsWidening_E(ThreadStruct& ts, unsigned char** entry,
                                                     const KeyCounts& counts) {
  // A new buffer's first keys widen several columns: one rebuild for all.
  WidenForSums_E(ts, entry, counts.hits, counts.pageViews, counts.bytes, counts.count > 0);
  CATCH_AND_RETURN();
  AddHitWidening_E(ts, entry, counts.hits, counts.pageViews, counts.bytes, 0);
  CATCH_AND_RETURN();
}

bool Database::AddToLoadedKey_E(ThreadStruct& ts, const uint32_t* items, const KeyCounts& counts) {
  return AddToLoadedKeyInline_E(ts, items, counts);
}

void Database::AddHitVisitorList_E(ThreadStruct& ts, unsigned char** entry, IntegerLists* other,
                                   unsigned long otherList) {
  // An entry without a list yet (most entries a merge adds are new) whose
  // number needs neither more slots nor a wider column, and whose list
  // ConcatenateList_E makes as a copy: numbered and given its list in one
  // step, as VisitorListOf_E and ConcatenateList_E would.
  const unsigned width = countPlaces.listWidth;
  if (width == 1 || width == 2 || width == 4) {
    unsigned char* const at = *entry + countPlaces.listAt;
    const uint64_t fresh = nextVisitorList;
    if (ReadColumn(at, width) == 0 && fresh <= visitorListMax && fresh <= kMaxColumnValue &&
        visitorLists->CanStartListAsCopy(static_cast<unsigned long>(fresh), other, otherList)) {
      StoreLittleEndian(at, fresh, width);
      nextVisitorList++;
      visitorLists->StartListAsCopy_E(ts, static_cast<unsigned long>(fresh), other, otherList);
      if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  const unsigned long list = ListOfEntry_E(ts, entry);
  CATCH_AND_RETURN();
  visitorLists->ConcatenateList_E(ts, list, other, otherList);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

HitsRecord Database::GetHits_E(ThreadStruct& ts, const DBId& key) {
  HitsRecord record;
  unsigned char* search = DBIdToEntry_E(ts, key);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return HitsRecord();
  }
  if (!search) return record;
  unsigned char* entry = FindEntry_E(ts, search, false);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return HitsRecord();
  }
  if (!entry || entry[0] == 0) return record;
  record.hits = GetEntryColumn_E(ts, entry, hitsColumn);
  record.pageViews = GetEntryColumn_E(ts, entry, pageViewsColumn);
  record.bytes = GetEntryBytes_E(ts, entry);
  record.visitors = GetEntryColumn_E(ts, entry, visitorsColumn);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return HitsRecord();
  }
  return record;
}
