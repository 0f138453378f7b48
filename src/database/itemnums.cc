#include "database/itemnums.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "database/database_support.h"
#include "database/write_database.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "runtime/database_info.h"
#include "runtime/date_convert.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/smalloc.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "runtime/well_known_fields.h"

static_assert(std::endian::native == std::endian::little,
              "the database files are written from memory in little-endian order");

namespace {

constexpr uint64_t kInitialPool = 10000;
constexpr uint64_t kInitialOffsets = 1000;
// Hash sizes are kept odd. The item hash multiplies by every byte, so a common
// suffix such as ".html" (whose bytes carry eight factors of two) fixes the
// low bits of h; with an even size those bits would pick the home slot and
// pile every page into a few runs. The size is stored in the file, so any
// size reads back the same.
constexpr uint64_t kInitialHash = 1001;
constexpr unsigned char kItemsFileVersion = 6;
constexpr unsigned char kTextFormMark = 2;
// The stored forms and the count are 32-bit numbers in the items file.
constexpr uint64_t kMaxStoredNumber = 0xFFFFFFFFull;

ItemNumberTable* TableOf(ThreadStruct& ts, long field) {
  DatabaseInfo* info = ts.globals->databaseInfo;
  if (!info || field < 0 || field >= static_cast<long>(info->itemNumberTables.size())) {
    return nullptr;
  }
  return info->itemNumberTables[field].get();
}

// Letters a-z as upper case, every other byte as it is: one table load per
// byte in the hash loop.
constexpr std::array<unsigned char, 256> kFoldTable = [] {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; b++) {
    table[b] = static_cast<unsigned char>((b >= 'a' && b <= 'z') ? b - 32 : b);
  }
  return table;
}();

inline unsigned char Fold(unsigned char b) { return kFoldTable[b]; }

// Whether the stored form of an item equals the searched one.
bool StoredFormsEqual(const char* item, const char* searched, bool fold, bool packedField) {
  // Most forms that share a hash are the same bytes: one library compare
  // answers them, the letter-by-letter compare only the rest.
  if (std::strcmp(item, searched) == 0) return true;
  if (!fold || (packedField && item[0] != static_cast<char>(kTextFormMark))) return false;
  const unsigned char* a = reinterpret_cast<const unsigned char*>(item);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(searched);
  for (;; a++, b++) {
    if (Fold(*a) != Fold(*b)) return false;
    if (*a == 0) return true;
  }
}

inline uint64_t SlotOf(uint64_t item, uint32_t hash) {
  return item | (static_cast<uint64_t>(hash) << 32);
}

// Gives every occupied slot the hash of its item, once, after the slots were
// read from an items file (which keeps only the numbers).
void LearnSlotHashes(ItemNumberTable& table) {
  if (table.slotHashesKnown) return;
  bool fold = !table.caseSensitive;
  for (uint64_t i = 0; i < table.hashSize; i++) {
    uint64_t item = table.hashSlots[i] & kItemSlotNumberMask;
    if (item != 0) table.hashSlots[i] = SlotOf(item, ItemHash(table.Stored(item), fold));
  }
  table.slotHashesKnown = true;
}

// The slot where the probe for a stored form whose ItemHash is hash starts,
// in a table of size slots: in 32 bits where the size allows (a quicker
// division, the same slot).
inline uint64_t HomeSlot(uint64_t size, uint32_t hash) {
  return size <= 0xFFFFFFFFu ? hash % static_cast<uint32_t>(size) : hash;
}

// The slot of the stored form (whose ItemHash is hash), or the empty slot
// where it belongs; hashSize when every slot holds another item. Texts are
// compared only where the slot's hash is the same. Inline: every look-up of a
// new value's levels comes here, and most end at the first slot.
[[gnu::always_inline]] inline uint64_t ProbeSlot(const ItemNumberTable& table, const char* stored,
                                                 uint32_t hash, bool packedField) {
  bool fold = !table.caseSensitive;
  const uint64_t* slots = table.hashSlots;
  const uint64_t size = table.hashSize;
  const uint64_t home = HomeSlot(size, hash);
  // The probe runs from the home slot to the end, then from the start to
  // the home slot: no slot's step tests for the wrap. A new item's probe
  // passes several occupied slots before its empty one.
  uint64_t slot = home;
  uint64_t end = size;
  for (;;) {
    for (; slot < end; slot++) {
      const uint64_t content = slots[slot];
      const uint64_t item = content & kItemSlotNumberMask;
      if (item == 0) return slot;
      if (static_cast<uint32_t>(content >> 32) == hash &&
          StoredFormsEqual(table.Stored(item), stored, fold, packedField)) {
        return slot;
      }
    }
    if (end == home) return size;
    slot = 0;
    end = home;
  }
}

// Places every item of the old slots into a new slot array of newSize slots,
// in the order of the old slots (the positions are part of the items file).
// The hashes kept in the slots spare reading the texts again.
void RebuildHash_E(ThreadStruct& ts, ItemNumberTable& table, uint64_t newSize) {
  LearnSlotHashes(table);
  uint64_t* slots = static_cast<uint64_t*>(vendrix_malloc_E(
      ts, newSize * sizeof(uint64_t), "expanding items table", __FILE__, __LINE__));
  if (!slots) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  std::memset(slots, 0, newSize * sizeof(uint64_t));
  for (uint64_t i = 0; i < table.hashSize; i++) {
    uint64_t content = table.hashSlots[i];
    if ((content & kItemSlotNumberMask) == 0) continue;
    uint64_t slot = HomeSlot(newSize, static_cast<uint32_t>(content >> 32));
    while (slots[slot] != 0) slot = slot + 1 == newSize ? 0 : slot + 1;
    slots[slot] = content;
  }
  vendrix_free(table.hashSlots, __FILE__, __LINE__);
  table.hashSlots = slots;
  table.hashSize = newSize;
}

// Grows a block of elements to newCount, zeroing the new part unless zero
// is false (the pool: only its used bytes are ever read or written out).
template <typename T>
bool GrowBlock_E(ThreadStruct& ts, T*& block, uint64_t oldCount, uint64_t newCount,
                 const char* label, bool zero = true) {
  T* grown = static_cast<T*>(
      vendrix_realloc_E(ts, block, newCount * sizeof(T), label, __FILE__, __LINE__));
  if (!grown) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  if (zero && newCount > oldCount) {
    std::memset(grown + oldCount, 0, (newCount - oldCount) * sizeof(T));
  }
  block = grown;
  return true;
}

// The stored form of a dotted quad: five bytes and a NUL.
constexpr size_t kPackedQuadSize = 6;

// Writes the stored form of text to stored (kPackedQuadSize bytes) when
// text is a dotted quad: four groups of one to three digits, each at most
// 255 and without a leading zero, joined by dots. The form is a flags byte
// (1, and 0x10 << k when octet k is 0) and the four octets, 0 written as
// '*', then a zero byte. Each group is read by its length (a byte after a
// digit always exists: at worst the text's zero byte); false, with stored's
// bytes undefined, when text is no dotted quad.
bool PackIfDottedQuad(const char* text, char* stored) {
  auto digit = [](unsigned char c) { return static_cast<unsigned>(c) - '0'; };
  unsigned char flags = 1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  for (int k = 0;; k++) {
    unsigned value = digit(p[0]);
    if (value > 9) return false;
    if (const unsigned second = digit(p[1]); second <= 9) {
      if (value == 0) return false;  // a leading zero
      value = value * 10 + second;
      if (const unsigned third = digit(p[2]); third <= 9) {
        value = value * 10 + third;
        if (value > 255 || digit(p[3]) <= 9) return false;
        p += 3;
      } else {
        p += 2;
      }
    } else {
      p += 1;
    }
    if (value == 0) {
      flags |= static_cast<unsigned char>(0x10 << k);
      stored[k + 1] = '*';
    } else {
      stored[k + 1] = static_cast<char>(value);
    }
    if (k == 3) {
      if (*p != 0) return false;
      stored[0] = static_cast<char>(flags);
      stored[5] = 0;
      return true;
    }
    if (*p++ != '.') return false;
  }
}

// The length of a text not yet measured.
constexpr size_t kUnmeasured = static_cast<size_t>(-1);

// The bytes PackItem_E gives, written to buffer when they fit in capacity
// bytes, with their length (the zero byte left out); null when they do not.
// length is text's, or kUnmeasured.
const char* PackItemInto(const char* text, size_t length, char* buffer, size_t capacity,
                         size_t& packedLength) {
  if (capacity < kPackedQuadSize) return nullptr;
  // A dotted quad has 7 to 15 bytes and ends in a digit: a text of known
  // length that does not (the upper levels of an IP number's walk end in a
  // dot) is not parsed.
  const bool mayBeQuad = length == kUnmeasured ||
                         (length >= 7 && length <= 15 &&
                          static_cast<unsigned char>(text[length - 1] - '0') <= 9);
  if (mayBeQuad && PackIfDottedQuad(text, buffer)) {
    // The flags byte and the octets are never 0 ('*' stands for 0).
    packedLength = kPackedQuadSize - 1;
    return buffer;
  }
  if (length == kUnmeasured) length = std::strlen(text);
  if (length + 2 > capacity) return nullptr;
  buffer[0] = static_cast<char>(kTextFormMark);
  std::memcpy(buffer + 1, text, length + 1);
  packedLength = length + 1;
  return buffer;
}

void WriteU32(FILE* file, uint64_t value, bool& ok) {
  uint32_t v = static_cast<uint32_t>(value);
  if (ok && fwrite(&v, 4, 1, file) != 1) ok = false;
}

// Damage found in an items file: its numbers point outside the table.
void RaiseItemsFileDamaged(ThreadStruct& ts, const sstring& path, const char* file,
                           unsigned long line) {
  RaiseDatabaseCorrupt(ts, path, file, line);
}

struct FileCloser {
  FILE* file;
  ~FileCloser() {
    if (file) fclose(file);
  }
};

}  // namespace

ItemNumberTable::~ItemNumberTable() {
  vendrix_free(pool, __FILE__, __LINE__);
  vendrix_free(offsets, __FILE__, __LINE__);
  vendrix_free(hashSlots, __FILE__, __LINE__);
  vendrix_free(parentCache, __FILE__, __LINE__);
}

namespace {

// ItemHash with or without folding of length bytes: h * b + b + i for every
// byte b at position i (from 1), written as (h + 1) * b + i. The loop keeps
// g = h + 1, which steps as g * b + i + 1: a multiplication and one add of
// the position a byte. Eight, then four bytes a round at fixed offsets, so
// that a byte costs its load and the step, and little of the loop's count.
template <bool kFold>
inline uint32_t HashStored(const unsigned char* text, size_t length) {
  auto byteOf = [](unsigned char b) -> uint32_t { return kFold ? Fold(b) : b; };
  uint32_t g = 2;  // h + 1, h starting at 1
  size_t n = 0;
  for (; n + 8 <= length; n += 8) {
    const uint32_t i = static_cast<uint32_t>(n) + 2;
    g = g * byteOf(text[n]) + i;
    g = g * byteOf(text[n + 1]) + i + 1;
    g = g * byteOf(text[n + 2]) + i + 2;
    g = g * byteOf(text[n + 3]) + i + 3;
    g = g * byteOf(text[n + 4]) + i + 4;
    g = g * byteOf(text[n + 5]) + i + 5;
    g = g * byteOf(text[n + 6]) + i + 6;
    g = g * byteOf(text[n + 7]) + i + 7;
  }
  if (n + 4 <= length) {
    const uint32_t i = static_cast<uint32_t>(n) + 2;
    g = g * byteOf(text[n]) + i;
    g = g * byteOf(text[n + 1]) + i + 1;
    g = g * byteOf(text[n + 2]) + i + 2;
    g = g * byteOf(text[n + 3]) + i + 3;
    n += 4;
  }
  for (; n < length; n++) g = g * byteOf(text[n]) + static_cast<uint32_t>(n) + 2;
  return g - 1;
}

}  // namespace

uint32_t ItemHash(const char* stored, bool fold) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(stored);
  const size_t length = std::strlen(stored);
  return fold ? HashStored<true>(p, length) : HashStored<false>(p, length);
}

namespace {

// ItemHash of a stored form whose length is known.
inline uint32_t ItemHashOfLength(const char* stored, size_t length, bool fold) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(stored);
  return fold ? HashStored<true>(p, length) : HashStored<false>(p, length);
}

}  // namespace

void InitItemNums_E(ThreadStruct& ts) {
  DatabaseInfo& info = Info(ts);
  long fields = static_cast<long>(info.databaseFields.size());
  info.itemNumberTables.clear();
  info.rootItems.assign(fields, 0);
  for (long field = 0; field < fields; field++) {
    auto table = std::make_shared<ItemNumberTable>();
    LogFieldInfo* logField = LogFieldOfDatabaseField_E(ts, field);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    table->caseSensitive = logField->caseSensitive;
    table->pool = static_cast<char*>(
        vendrix_malloc_E(ts, kInitialPool, "initializing items list", __FILE__, __LINE__));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    table->poolCapacity = kInitialPool;
    table->hashSlots = static_cast<uint64_t*>(vendrix_malloc_E(
        ts, kInitialHash * sizeof(uint64_t), "initializing items list", __FILE__, __LINE__));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    std::memset(table->hashSlots, 0, kInitialHash * sizeof(uint64_t));
    table->hashSize = kInitialHash;
    table->slotHashesKnown = true;
    if (!GrowBlock_E(ts, table->offsets, 0, kInitialOffsets, "initializing items list") ||
        !GrowBlock_E(ts, table->parentCache, 0, kInitialOffsets,
                     "initializing superitems cache")) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    table->offsetsCapacity = kInitialOffsets;
    table->changed = true;
    info.itemNumberTables.push_back(std::move(table));
  }
}

void CleanupItemNums(GlobalsStruct& globals) {
  if (!globals.databaseInfo) return;
  globals.databaseInfo->itemNumberTables.clear();
  globals.databaseInfo->rootItems.clear();
}

namespace {

// The hash slot holding the item with this stored form (whose ItemHash is
// hash), or the empty slot where it belongs; grows a full table. The caller
// holds the lock; packedField tells whether the field packs its items. The
// item number of a slot is hashSlots[slot] & kItemSlotNumberMask.
inline uint64_t FindSlotWithHash_E(ThreadStruct& ts, long field, ItemNumberTable& table,
                                   const char* stored, uint32_t hash, bool packedField) {
  LearnSlotHashes(table);
  for (;;) {
    const uint64_t slot = ProbeSlot(table, stored, hash, packedField);
    if (slot < table.hashSize) [[likely]]
      return slot;
    ExpandItemHashTable_E(ts, field);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
  }
}

}  // namespace

void ExpandItemHashTable_E(ThreadStruct& ts, long field) {
  ItemNumberTable* table = TableOf(ts, field);
  if (!table) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  uint64_t newSize = table->hashSize * static_cast<uint64_t>(ExpansionFactor(ts));
  if (newSize == 0) newSize = kInitialHash;
  newSize |= 1;
  RebuildHash_E(ts, *table, newSize);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

namespace {

// The form of a PreparedItemHash made with these settings.
constexpr uint32_t ItemForm(bool packedField, bool fold) {
  return 1 | (packedField ? 2u : 0u) | (fold ? 4u : 0u);
}

// The body of GetNumFromItem_E; the caller holds the lock. textLength is
// text's length, or kUnmeasured. Inline: each walk of a new value comes here
// for its levels, through the entry point that fits what it knows.
template <bool kPrepared = false>
[[gnu::always_inline]] inline unsigned long NumFromItemLocked_E(
    ThreadStruct& ts, long field, const char* text, size_t textLength, bool add,
    const PreparedItemHash* prepared = nullptr) {
  ItemNumberTable* table = TableOf(ts, field);
  if (!table) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return 0;
  }
  const char* stored = text;
  // Most packed forms fit here: no temporary string is taken for them.
  char packed[256];
  size_t packedLength = 0;
  const bool packedField = IsPackedItemField(ts, field);
  if (packedField) {
    stored = PackItemInto(text, textLength, packed, sizeof packed, packedLength);
    if (!stored) {
      stored = PackItem_E(ts, text);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return 0;
      }
      packedLength = std::strlen(stored);
    }
  }
  if (table->hashSize == 0) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return 0;
  }
  // One length for the hash and the copy of a new item.
  const uint64_t length = packedField                 ? packedLength
                          : textLength != kUnmeasured ? textLength
                                                      : std::strlen(stored);
  const uint32_t hash = kPrepared && prepared->form == ItemForm(packedField, !table->caseSensitive)
                            ? prepared->hash
                            : ItemHashOfLength(stored, length, !table->caseSensitive);
  uint64_t slot = FindSlotWithHash_E(ts, field, *table, stored, hash, packedField);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  const uint64_t found = table->hashSlots[slot] & kItemSlotNumberMask;
  if (found != 0 || !add) return static_cast<unsigned long>(found);

  uint64_t number = table->itemCount + 1;
  if (number >= kMaxStoredNumber || table->poolUsed + length + 1 > kMaxStoredNumber) {
    // The items file holds 32-bit numbers: a table cannot grow past them.
    Raise_E(ts, "{ERROR_OUT_OF_MEMORY2}",
            {Literal(sstring(std::to_string(table->poolUsed + length + 1))),
             Literal("expanding item pool")},
            __FILE__, __LINE__);
    return 0;
  }
  // Grow before the hash fills up; the new item's slot is searched again.
  if (number * kItemHashLoadDenominator > table->hashSize * kItemHashLoadNumerator) {
    ExpandItemHashTable_E(ts, field);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
    slot = FindSlotWithHash_E(ts, field, *table, stored, hash, packedField);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
  }
  if (table->poolUsed + length + 1 >= table->poolCapacity) {
    uint64_t capacity = table->poolCapacity < 16 ? 16 : table->poolCapacity;
    while (table->poolUsed + length + 1 >= capacity) capacity *= 2;
    if (!GrowBlock_E(ts, table->pool, table->poolCapacity, capacity, "expanding item pool",
                     false)) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
    table->poolCapacity = capacity;
  }
  uint64_t offset = table->poolUsed;
  std::memcpy(table->pool + offset, stored, length + 1);
  table->poolUsed += length + 1;
  if (number + 1 >= table->offsetsCapacity) {
    uint64_t capacity = table->offsetsCapacity < 16 ? 16 : table->offsetsCapacity;
    while (number + 1 >= capacity) capacity *= 2;
    if (!GrowBlock_E(ts, table->offsets, table->offsetsCapacity, capacity,
                     "expanding offsets pool") ||
        !GrowBlock_E(ts, table->parentCache, table->offsetsCapacity, capacity,
                     "expanding superitems array")) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
    table->offsetsCapacity = capacity;
  }
  table->offsets[number] = static_cast<uint32_t>(offset);
  table->itemCount = number;
  table->hashSlots[slot] = SlotOf(number, hash);
  table->changed = true;
  return static_cast<unsigned long>(number);
}

}  // namespace

unsigned long GetNumFromItem_E(ThreadStruct& ts, long field, const char* text) {
  MutexLockHolder hold(ts, Info(ts).itemNumberLock);
  unsigned long number = NumFromItemLocked_E(ts, field, text ? text : "", kUnmeasured, true);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  return number;
}

unsigned long GetNumFromItemLocked_E(ThreadStruct& ts, long field, const char* text) {
  unsigned long number = NumFromItemLocked_E(ts, field, text ? text : "", kUnmeasured, true);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  return number;
}

unsigned long GetNumFromItemLocked_E(ThreadStruct& ts, long field, const char* text,
                                     size_t length) {
  unsigned long number = NumFromItemLocked_E(ts, field, text, length, true);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  return number;
}

unsigned long GetNumFromItemLocked_E(ThreadStruct& ts, long field, const char* text, size_t length,
                                     const PreparedItemHash& prepared) {
  unsigned long number = NumFromItemLocked_E<true>(ts, field, text, length, true, &prepared);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  return number;
}

ItemHashSettings ItemHashSettingsOf(ThreadStruct& ts, long field) {
  const DatabaseInfo* info = ts.globals->databaseInfo;
  if (!info || field < 0 || field >= static_cast<long>(info->databaseFields.size())) return {};
  // The fold of the field's table, from where InitItemNums_E takes it.
  const DatabaseFieldInfo* dbField = info->databaseFields[static_cast<size_t>(field)];
  const long logFieldNum = dbField ? dbField->logFieldNum : -1;
  const auto& logFields = ts.config->logFields;
  if (logFieldNum < 0 || logFieldNum >= static_cast<long>(logFields.size()) ||
      !logFields[static_cast<size_t>(logFieldNum)]) {
    return {};
  }
  return {true, IsPackedItemField(ts, field),
          !logFields[static_cast<size_t>(logFieldNum)]->caseSensitive};
}

PreparedItemHash PrepareItemHash(const ItemHashSettings& settings, const char* text,
                                 size_t length) {
  if (!settings.known) return {};
  const char* stored = text;
  size_t storedLength = length;
  char packed[256];
  if (settings.packed) {
    stored = PackItemInto(text, length, packed, sizeof packed, storedLength);
    if (!stored) return {};
  }
  return {ItemHashOfLength(stored, storedLength, settings.fold),
          ItemForm(settings.packed, settings.fold)};
}

PreparedItemHash PrepareItemHash(ThreadStruct& ts, long field, const char* text, size_t length) {
  return PrepareItemHash(ItemHashSettingsOf(ts, field), text, length);
}

void PrefetchItemSlot(ThreadStruct& ts, long field, const PreparedItemHash& prepared) {
  if (prepared.form == PreparedItemHash::kNoForm) return;
  const ItemNumberTable* table = TableOf(ts, field);
  if (!table || table->hashSize == 0) return;
  __builtin_prefetch(table->hashSlots + HomeSlot(table->hashSize, prepared.hash));
}

bool IsItemOfTextLocked(ThreadStruct& ts, long field, unsigned long item, const char* text,
                        size_t length) {
  const ItemNumberTable* table = TableOf(ts, field);
  if (!table || item == 0 || item > table->itemCount) return false;
  const char* stored = table->Stored(item);
  // A packed field keeps a text that is no dotted quad after a mark; a dotted
  // quad's packed form never starts with the mark.
  if (IsPackedItemField(ts, field) && *stored++ != static_cast<char>(kTextFormMark)) return false;
  // A stored form of length bytes ends with its zero byte inside the pool's
  // used bytes, which bound the reads of the compare.
  const uint64_t offset = static_cast<uint64_t>(stored - table->pool);
  return offset + length < table->poolUsed && stored[length] == 0 &&
         std::memcmp(stored, text, length) == 0;
}

bool ItemExists_E(ThreadStruct& ts, long field, const char* text) {
  MutexLockHolder hold(ts, Info(ts).itemNumberLock);
  unsigned long number = NumFromItemLocked_E(ts, field, text ? text : "", kUnmeasured, false);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  return number != 0;
}

char* GetItemFromNum_E(ThreadStruct& ts, long field, unsigned long item) {
  DatabaseInfo& info = Info(ts);
  MutexLockHolder hold(ts, info.itemNumberLock);
  ItemNumberTable* table = TableOf(ts, field);
  if (!info.databaseInitialized || !table || item == 0 || item == static_cast<unsigned long>(-1)) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return CopyToTempString_E(ts, "");
  }
  if (item > table->itemCount) {
    RaiseItemsFileDamaged(ts, ItemsFilePath(ts, field), __FILE__, __LINE__);
    return CopyToTempString_E(ts, "");
  }
  char* text = IsPackedItemField(ts, field) ? UnpackItem_E(ts, table->Stored(item))
                                            : CopyToTempString_E(ts, table->Stored(item));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  return text;
}

namespace {
// Set once at start-up.
std::atomic<unsigned long (*)(ThreadStruct&, long)> apparentRootItemLookup{nullptr};
}  // namespace

void SetApparentRootItemLookup(unsigned long (*lookUp)(ThreadStruct& ts, long field)) {
  apparentRootItemLookup.store(lookUp);
}

unsigned long GetRoot_E(ThreadStruct& ts, long field, bool stored) {
  DatabaseInfo& info = Info(ts);
  if (!info.databaseInitialized || field < 0 ||
      field >= static_cast<long>(info.rootItems.size())) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return 0;
  }
  // The apparent root is the first item of the field's limit in the page of
  // apparent_statistics_root, once that page exists.
  auto lookUp = apparentRootItemLookup.load();
  if (!stored && lookUp) {
    unsigned long item = lookUp(ts, field);
    if (item != 0) return item;
  }
  return info.rootItems[field];
}

const char* PackItem_E(ThreadStruct& ts, const char* text) {
  char quad[kPackedQuadSize];
  const bool isQuad = PackIfDottedQuad(text, quad);
  const unsigned long length = isQuad ? kPackedQuadSize - 1 : std::strlen(text) + 1;
  char* stored = GetTempString_E(ts, length + 1);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return "";
  }
  if (isQuad) {
    std::memcpy(stored, quad, kPackedQuadSize);
  } else {
    stored[0] = static_cast<char>(kTextFormMark);
    std::memcpy(stored + 1, text, length);
  }
  return stored;
}

char* UnpackItem_E(ThreadStruct& ts, const char* stored) {
  if (stored[0] == 0) return CopyToTempString_E(ts, "");
  if (stored[0] == static_cast<char>(kTextFormMark)) return CopyToTempString_E(ts, stored + 1);
  unsigned char flags = static_cast<unsigned char>(stored[0]);
  std::string text;
  bool ended = false;
  for (int k = 0; k < 4; k++) {
    // A damaged form may end early; it never reads past its zero byte.
    unsigned char byte = ended ? 0 : static_cast<unsigned char>(stored[k + 1]);
    if (byte == 0) ended = true;
    unsigned value = (flags & (0x10 << k)) ? 0 : byte;
    if (k > 0) text += '.';
    text += std::to_string(value);
  }
  return CopyToTempString_E(ts, text.c_str());
}

sstring ItemsFilePath(ThreadStruct& ts, long field) {
  return Info(ts).databaseDirectory + "items_dbfield" + sstring(std::to_string(field));
}

void WriteItemsFile_E(ThreadStruct& ts, long field) {
  ItemNumberTable* table = TableOf(ts, field);
  if (!table) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  if (!table->changed) return;
  sstring path = ItemsFilePath(ts, field);
  DatabaseFileWriter writer;
  FILE* file = writer.Open_E(ts, path, ts.config->database_file_permissions);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  bool ok = fputc(kItemsFileVersion, file) != EOF;
  WriteU32(file, table->poolUsed, ok);
  if (ok && table->poolUsed > 0 && fwrite(table->pool, table->poolUsed, 1, file) != 1) ok = false;
  WriteU32(file, table->itemCount, ok);
  WriteU32(file, table->offsetsCapacity, ok);
  if (ok && table->offsetsCapacity > 0 &&
      fwrite(table->offsets, sizeof(uint32_t), table->offsetsCapacity, file) !=
          table->offsetsCapacity) {
    ok = false;
  }
  WriteU32(file, table->hashSize, ok);
  // The file keeps the item numbers of the slots, written in blocks.
  constexpr uint64_t kBlock = 16384;
  std::vector<uint32_t> numbers(std::min(kBlock, table->hashSize));
  for (uint64_t start = 0; ok && start < table->hashSize; start += kBlock) {
    uint64_t count = std::min(kBlock, table->hashSize - start);
    for (uint64_t i = 0; i < count; i++) {
      numbers[i] = static_cast<uint32_t>(table->hashSlots[start + i] & kItemSlotNumberMask);
    }
    if (fwrite(numbers.data(), sizeof(uint32_t), count, file) != count) ok = false;
  }
  if (!ok) {
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return;
  }
  writer.Commit_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void ReadItemsFileBytes_E(ThreadStruct& ts, void* buffer, uint64_t length, FILE* file,
                          const char* path) {
  if (length == 0) return;
  if (fread(buffer, 1, length, file) != length) {
    Raise_E(ts, "{ERROR_DATABASE_READ_SHORT}",
            {Literal(path), Literal(sstring(std::to_string(length)))}, __FILE__, __LINE__);
  }
}

namespace {

// Reads a 32-bit count and checks that count * unit bytes remain in the file.
uint64_t ReadCount_E(ThreadStruct& ts, FILE* file, const sstring& path, int64_t fileSize,
                     uint64_t unit) {
  uint32_t value = 0;
  ReadItemsFileBytes_E(ts, &value, 4, file, path.c_str());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  if (unit > 0) {
    int64_t position = ftello(file);
    uint64_t wanted = static_cast<uint64_t>(value) * unit;
    if (position < 0 || fileSize < position ||
        static_cast<uint64_t>(fileSize - position) < wanted) {
      Raise_E(ts, "{ERROR_DATABASE_READ_SHORT}",
              {Literal(path), Literal(sstring(std::to_string(wanted)))}, __FILE__, __LINE__);
      return 0;
    }
  }
  return value;
}

// A block of count elements of T read from the file (at least one element is
// allocated); null after an error.
template <typename T>
T* ReadBlock_E(ThreadStruct& ts, FILE* file, const sstring& path, uint64_t count,
               const char* label) {
  T* block = static_cast<T*>(
      vendrix_malloc_E(ts, (count ? count : 1) * sizeof(T), label, __FILE__, __LINE__));
  if (!block) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  ReadItemsFileBytes_E(ts, block, count * sizeof(T), file, path.c_str());
  if (ts.errorFlag) {
    vendrix_free(block, __FILE__, __LINE__);
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  return block;
}

}  // namespace

void ReadItemsFile_E(ThreadStruct& ts, long field) {
  DatabaseInfo& info = Info(ts);
  ItemNumberTable* table = TableOf(ts, field);
  if (!table) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  const sstring current = CurrentReadPath(ts, ItemsFilePath(ts, field));
  sstring path = current;
  if (!FileExists(ts, path.c_str())) {
    path = info.databaseDirectory + "all_" + MakeSafeFilename(DatabaseFieldName(ts, field)) + "s";
    // Neither form: the database has lost the file.
    if (!FileExists(ts, path.c_str())) {
      RaiseDatabaseCorrupt(ts, current, __FILE__, __LINE__);
      return;
    }
  }
  FileCloser closer{fopen(path.c_str(), "rb")};
  FILE* file = closer.file;
  if (!file) {
    Raise_E(ts, "{ERROR_READ_DB_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return;
  }
  int64_t fileSize = OpenFileSize(file);
  unsigned char version = 0;
  ReadItemsFileBytes_E(ts, &version, 1, file, path.c_str());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (version != 4 && version != 5 && version != kItemsFileVersion) {
    RaiseDatabaseCorrupt(ts, path, __FILE__, __LINE__);
    return;
  }
  uint64_t poolUsed = ReadCount_E(ts, file, path, fileSize, 1);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  std::unique_ptr<char, void (*)(char*)> pool(
      ReadBlock_E<char>(ts, file, path, poolUsed, "reading items pool"),
      [](char* p) { vendrix_free(p, __FILE__, __LINE__); });
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  uint64_t itemCount = ReadCount_E(ts, file, path, fileSize, 0);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  uint64_t offsetsCapacity = ReadCount_E(ts, file, path, fileSize, 4);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  std::unique_ptr<uint32_t, void (*)(uint32_t*)> offsets(
      ReadBlock_E<uint32_t>(ts, file, path, offsetsCapacity, "reading items list offsets"),
      [](uint32_t* p) { vendrix_free(p, __FILE__, __LINE__); });
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  uint64_t hashSize = ReadCount_E(ts, file, path, fileSize, 4);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  std::unique_ptr<uint32_t, void (*)(uint32_t*)> slots(
      ReadBlock_E<uint32_t>(ts, file, path, hashSize, "reading items table"),
      [](uint32_t* p) { vendrix_free(p, __FILE__, __LINE__); });
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  // Every number must stay inside the table: items 1..N need offsets, each
  // offset must start a stored form inside the pool (which ends in a zero
  // byte), and every slot must name an item or be empty.
  bool sound = hashSize > 0 && (itemCount == 0 || itemCount < offsetsCapacity) &&
               (poolUsed == 0 || pool.get()[poolUsed - 1] == 0);
  for (uint64_t n = 1; sound && n <= itemCount; n++) sound = offsets.get()[n] < poolUsed;
  for (uint64_t i = 0; sound && i < hashSize; i++) sound = slots.get()[i] <= itemCount;
  if (!sound) {
    RaiseItemsFileDamaged(ts, path, __FILE__, __LINE__);
    return;
  }
  uint32_t* parents = nullptr;
  if (!GrowBlock_E(ts, parents, 0, offsetsCapacity ? offsetsCapacity : 1,
                   "reading items list offsets")) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // The slots in memory hold their item's hash too, learned on the first
  // look-up.
  uint64_t* wideSlots = static_cast<uint64_t*>(vendrix_malloc_E(
      ts, hashSize * sizeof(uint64_t), "reading items table", __FILE__, __LINE__));
  if (!wideSlots) {
    vendrix_free(parents, __FILE__, __LINE__);
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  for (uint64_t i = 0; i < hashSize; i++) wideSlots[i] = slots.get()[i];
  vendrix_free(table->pool, __FILE__, __LINE__);
  vendrix_free(table->offsets, __FILE__, __LINE__);
  vendrix_free(table->hashSlots, __FILE__, __LINE__);
  vendrix_free(table->parentCache, __FILE__, __LINE__);
  table->pool = pool.release();
  table->poolCapacity = table->poolUsed = poolUsed;
  table->offsets = offsets.release();
  table->offsetsCapacity = offsetsCapacity;
  table->itemCount = itemCount;
  table->hashSlots = wideSlots;
  table->hashSize = hashSize;
  table->slotHashesKnown = false;
  table->parentCache = parents;
  table->changed = false;

  if (version == 4) {
    ExpandItemHashTable_E(ts, field);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (version == 4 || version == 5) {
    ConvertOldItems_E(ts, field);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  // Date/time items of the previous layout are in a compact form of five
  // bytes; the root (item 1) then shows it by its '*' placeholder bytes.
  if (field == ts.globals->fieldNums->dateTimeDBFieldNum && table->itemCount >= 1) {
    const char* root = table->Stored(1);
    if (root[0] != 0 && root[1] == '*') {
      DecompactDateTimes_E(ts);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
  }
}

void ConvertOldItems_E(ThreadStruct& ts, long field) {
  ItemNumberTable* table = TableOf(ts, field);
  if (!table) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  bool packed = IsPackedItemField(ts, field);
  if (!packed && field != ts.globals->fieldNums->dateTimeDBFieldNum) return;
  uint64_t capacity = table->poolUsed + table->itemCount;
  char* pool = static_cast<char*>(
      vendrix_malloc_E(ts, capacity ? capacity : 1, "reading items pool", __FILE__, __LINE__));
  if (!pool) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  uint64_t used = 0;
  for (uint64_t n = 1; n <= table->itemCount; n++) {
    const char* stored = table->Stored(n);
    if (packed) {
      stored = PackItem_E(ts, stored);
      if (ts.errorFlag) {
        vendrix_free(pool, __FILE__, __LINE__);
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
    uint64_t length = std::strlen(stored) + 1;
    std::memcpy(pool + used, stored, length);
    table->offsets[n] = static_cast<uint32_t>(used);
    used += length;
  }
  vendrix_free(table->pool, __FILE__, __LINE__);
  table->pool = pool;
  table->poolUsed = used;
  table->poolCapacity = capacity ? capacity : 1;
  // The stored forms changed: so do the hashes of the slots.
  table->slotHashesKnown = false;
  if (packed) {
    ExpandItemHashTable_E(ts, field);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

namespace {

// The text of an item in the old compact date/time form (see
// DecodeCompactDateTime_OLD_E); the input itself for an unknown level.
std::string DecodeCompactDateTime(const char* compact) {
  if (compact[0] == 0) return "";
  unsigned char flags = static_cast<unsigned char>(compact[0]);
  uint32_t t = 0;
  bool ended = false;
  for (int k = 0; k < 4; k++) {
    unsigned char byte = ended ? 0 : static_cast<unsigned char>(compact[k + 1]);
    if (byte == 0) ended = true;
    if (flags & (0x10 << k)) byte = 0;
    t |= static_cast<uint32_t>(byte) << (8 * k);
  }
  char text[kDateTimeTextLength + 1];
  FormatDateTime(static_cast<int64_t>(t) + 3600, text);
  // Positions masked at each level (day 0-1, month 3-5, hours 12-13,
  // minutes 15-16, seconds 18-19).
  auto mask = [&text](int from, int to) {
    for (int i = from; i <= to; i++) text[i] = '_';
  };
  switch (flags & 0x0F) {
    case 1: return "";
    case 2:
      mask(0, 1);
      mask(3, 5);
      mask(12, 13);
      mask(15, 16);
      mask(18, 19);
      break;
    case 3:
      mask(0, 1);
      mask(12, 13);
      mask(15, 16);
      mask(18, 19);
      break;
    case 4:
      mask(12, 13);
      mask(15, 16);
      mask(18, 19);
      break;
    case 5:
      mask(15, 16);
      mask(18, 19);
      break;
    case 6: mask(18, 19); break;
    case 7: break;
    default: return compact;
  }
  return text;
}

}  // namespace

char* DecodeCompactDateTime_OLD_E(ThreadStruct& ts, const char* compact) {
  return CopyToTempString_E(ts, DecodeCompactDateTime(compact).c_str());
}

void DecompactDateTimes_E(ThreadStruct& ts) {
  const long field = ts.globals->fieldNums->dateTimeDBFieldNum;
  ItemNumberTable* table = TableOf(ts, field);
  if (!table) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  // Every text first: the new pool holds each decoded text (at most 20
  // characters) and its zero byte.
  std::string texts;
  std::vector<uint32_t> starts(table->itemCount + 1, 0);
  for (uint64_t n = 1; n <= table->itemCount; n++) {
    starts[n] = static_cast<uint32_t>(texts.size());
    texts += DecodeCompactDateTime(table->Stored(n));
    texts += '\0';
  }
  uint64_t poolSize = std::max<uint64_t>(table->itemCount * 25, texts.size());
  char* pool = static_cast<char*>(vendrix_malloc_E(ts, poolSize ? poolSize : 1,
                                                   "initializing items list", __FILE__, __LINE__));
  uint32_t* offsets = pool ? static_cast<uint32_t*>(
                                 vendrix_malloc_E(ts, table->offsetsCapacity * sizeof(uint32_t),
                                                  "initializing items list", __FILE__, __LINE__))
                           : nullptr;
  uint64_t hashSize = table->hashSize * static_cast<uint64_t>(ExpansionFactor(ts));
  uint64_t* slots = offsets ? static_cast<uint64_t*>(
                                  vendrix_malloc_E(ts, hashSize * sizeof(uint64_t),
                                                   "expanding items table", __FILE__, __LINE__))
                            : nullptr;
  if (!slots) {
    vendrix_free(pool, __FILE__, __LINE__);
    vendrix_free(offsets, __FILE__, __LINE__);
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  std::memcpy(pool, texts.data(), texts.size());
  std::memset(offsets, 0, table->offsetsCapacity * sizeof(uint32_t));
  std::memcpy(offsets, starts.data(), starts.size() * sizeof(uint32_t));
  std::memset(slots, 0, hashSize * sizeof(uint64_t));
  vendrix_free(table->pool, __FILE__, __LINE__);
  vendrix_free(table->offsets, __FILE__, __LINE__);
  vendrix_free(table->hashSlots, __FILE__, __LINE__);
  table->pool = pool;
  table->poolCapacity = poolSize;
  table->poolUsed = texts.size();
  table->offsets = offsets;
  table->hashSlots = slots;
  table->hashSize = hashSize;
  table->slotHashesKnown = true;
  // Item numbers stay: every key and hierarchy list of the database keeps
  // its meaning. Two items that decode to the same text share one slot,
  // the later one found by the text.
  for (uint64_t n = 1; n <= table->itemCount; n++) {
    const uint32_t hash = ItemHash(table->Stored(n), !table->caseSensitive);
    uint64_t slot = ProbeSlot(*table, table->Stored(n), hash, false);
    if (slot == table->hashSize) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return;
    }
    table->hashSlots[slot] = SlotOf(n, hash);
  }
  if (table->parentCache) {
    std::memset(table->parentCache, 0, table->offsetsCapacity * sizeof(uint32_t));
  }
  table->changed = true;
}
