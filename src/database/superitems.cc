#include "database/superitems.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "database/database_thread_state.h"
#include "runtime/config_struct.h"
#include "database/compute_subs.h"
#include "database/database_support.h"
#include "database/itemnums.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/string_memo.h"
#include "runtime/thread_struct.h"

namespace {

// Log field type codes that choose the walker.
constexpr int kTypePage = 1;
constexpr int kTypeURL = 2;
constexpr int kTypeDateTime = 3;
constexpr int kTypeHost = 6;
constexpr int kTypeHierarchical = 12;

// The item of a walk's root level: the field's stored root, or item 1 where
// the field has none.
unsigned long RootLevelItem(const DatabaseInfo& info, long field) {
  const unsigned long root = static_cast<size_t>(field) < info.rootItems.size()
                                 ? info.rootItems[static_cast<size_t>(field)]
                                 : 0;
  return root ? root : 1;
}

// The characters of a date/time value that levels mask ("dd/Mon/yyyy hh:mm:ss").
constexpr int kDateTimePositions[15] = {0, 1, 3, 4, 5, 7, 8, 9, 10, 12, 13, 15, 16, 18, 19};
constexpr unsigned long kDateTimeLength = 20;

// The field's limits (the database info exists: the field is one of its
// fields).
void CopyLimits(ThreadStruct& ts, SuperItems& items, long field) {
  DatabaseFieldInfo* info = ts.globals->databaseInfo->databaseFields[field];
  items.suppressTop = info->suppressTop;
  items.suppressBottom = info->suppressBottom == 0 ? kNoSuppressBottom : info->suppressBottom;
  items.alwaysIncludeLeaves = info->includeBottom;
}

}  // namespace

SuperItems::SuperItems(ThreadStruct& ts, long dbField, const char* value, bool compute)
    : threadStruct(ts), dbfieldnum(dbField) {
  logFieldInfo = LogFieldOfDatabaseField_E(ts, dbField);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  logFieldNum = Info(ts).databaseFields[dbField]->logFieldNum;
  CopyLimits(ts, *this, dbField);
  SuperItems::SetItem_E(value, compute);
}

long SuperItems::GrowCapacity(long current) {
  std::atomic<long>& shared = threadStruct.globals->superitemsArrayStartSize;
  long start = shared.load();
  if (current >= start) {
    long doubled = current * 2;
    while (start < doubled && !shared.compare_exchange_weak(start, doubled)) {
    }
    return std::max(doubled, start);
  }
  return start;
}

void SuperItems::GrowValueStore(const char* value, size_t length) {
  // Copied before the old store goes: the value may lie in it.
  std::string grown(std::max(length + kValuePadding, valueStore_.size() * 2), '\0');
  if (length != 0) std::memcpy(grown.data(), value, length);
  valueStore_.swap(grown);
}

[[gnu::always_inline]] inline void SuperItems::StoreValue(const char* value, size_t length) {
  if (valueStore_.size() < length + kValuePadding) {
    GrowValueStore(value, length);
  } else if (length != 0) {
    std::memmove(valueStore_.data(), value, length);
  }
  itemvalue = valueStore_.data();
  std::memset(itemvalue + length, 0, kValuePadding);
  valueLength_ = length;
}

void SuperItems::SetItem_E(const char* value, bool compute) {
  StoreValue(value ? value : "", value ? std::strlen(value) : 0);
  computeSubitems = compute;
  CurrentIsValue();
  levelHashText_ = nullptr;
  previousSuperitemNum = -1;
  previousLevel_ = -1;
  superitemsArraySize = threadStruct.globals->superitemsArrayStartSize.load();
  if (static_cast<long>(levelItems.size()) < superitemsArraySize + kSpareLevelSlots) {
    levelItems.resize(static_cast<size_t>(superitemsArraySize + kSpareLevelSlots), -1);
  }
  // The first slots are made unknown here, a few stores, so that a walk
  // that starts on a low level (nearly every one) steps without
  // AddLevelSlots; no slot below the capacity is skipped that way.
  std::fill_n(levelItems.data(), kSpareLevelSlots, -1L);
  numLevels = std::min(kSpareLevelSlots, superitemsArraySize);
  CheckIPNumber();
}

void SuperItems::AddLevelSlots() {
  // The capacity grows as it would slot by slot: doubled each time the
  // slots reach it.
  while (level >= superitemsArraySize) superitemsArraySize = GrowCapacity(superitemsArraySize);
  if (static_cast<long>(levelItems.size()) < superitemsArraySize + kSpareLevelSlots) {
    levelItems.resize(static_cast<size_t>(superitemsArraySize + kSpareLevelSlots), -1);
  }
  long* const slots = levelItems.data();
#if defined(__SSE2__)
  // A walk has a few levels: up to kSpareLevelSlots slots in four stores,
  // without a call (the slots written past the level are beyond numLevels,
  // where nothing is read).
  static_assert(kSpareLevelSlots == 8);
  if (level + 1 - numLevels <= kSpareLevelSlots) {
    const __m128i unknown = _mm_set1_epi64x(-1);
    auto* at = reinterpret_cast<__m128i*>(slots + numLevels);
    _mm_storeu_si128(at, unknown);
    _mm_storeu_si128(at + 1, unknown);
    _mm_storeu_si128(at + 2, unknown);
    _mm_storeu_si128(at + 3, unknown);
    numLevels = level + 1;
    return;
  }
#endif
  std::fill(slots + numLevels, slots + level + 1, -1);
  numLevels = level + 1;
}

void SuperItems::Begin(long startLevel) {
  startLevel_ = startLevel;
  level = startLevel;
  CurrentIsValue();
  NextSuperItem();
}

[[gnu::always_inline]] inline void SuperItems::StepLevelUp() {
  ExtendSuperitemsArray();
  if (level >= 0) previousSuperitemNum = levelItems[static_cast<size_t>(level)];
  previousLevel_ = level;
  // Without a top limit, a step to a level the bottom limit keeps is one
  // level down (the loop below would stop there too).
  if (suppressTop == 0 && level <= suppressBottom + 1) {
    level--;
    return;
  }
  long leaf = startLevel_ - 1;
  for (;;) {
    level--;
    if (level == leaf && alwaysIncludeLeaves) break;
    if (level <= 0) break;
    if (level > suppressBottom) continue;
    if (suppressTop == 0) break;
    if (suppressTop >= leaf && level == leaf) break;
    if (level > suppressTop) break;
  }
}

[[gnu::always_inline]] inline void SuperItems::StepUp() {
  StepLevelUp();
  if (level >= 0) GetCurrentSuperItemString();
}

void SuperItems::NextSuperItem() { StepUp(); }

long SuperItems::NumberOfLevelLocked_E(ThreadStruct& ts, DatabaseInfo& info) {
  if (level == 0) return static_cast<long>(RootLevelItem(info, dbfieldnum));
  if (levelHashText_ == currentSuperitem && levelHashLength_ == currentLength_) {
    levelHashText_ = nullptr;
    return static_cast<long>(
        GetNumFromItemLocked_E(ts, dbfieldnum, currentSuperitem, currentLength_, levelHash_));
  }
  return static_cast<long>(
      GetNumFromItemLocked_E(ts, dbfieldnum, currentSuperitem, currentLength_));
}

void SuperItems::KnowCurrentLevelHash(const PreparedItemHash& prepared) {
  if (level <= 0) return;
  levelHash_ = prepared;
  levelHashText_ = currentSuperitem;
  levelHashLength_ = currentLength_;
}

long SuperItems::NumberOfPartLevelLocked_E(ThreadStruct& ts, DatabaseInfo& info) {
  // The walks come here for values new to their callers: a level that is the
  // whole value is looked up at once.
  if (level == 0 || (currentSuperitem == itemvalue && currentLength_ == valueLength_)) {
    return NumberOfLevelLocked_E(ts, info);
  }
  const uint64_t hash = HashText64(std::string_view(currentSuperitem, currentLength_));
  static_assert(kKnownLevels == 64, "the place is the hash's top six bits");
  KnownLevel& known = knownLevels_[hash >> 58];
  if (known.hash == hash &&
      IsItemOfTextLocked(ts, dbfieldnum, known.item, currentSuperitem, currentLength_)) {
    return static_cast<long>(known.item);
  }
  const long number = NumberOfLevelLocked_E(ts, info);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  if (number > 0) known = {hash, static_cast<unsigned long>(number)};
  return number;
}

long SuperItems::GetCurrentSuperItem() {
  if (level < 0) return -1;
  ThreadStruct& ts = threadStruct;
  DatabaseInfo& info = Info(ts);
  ItemNumberTable& table = *info.itemNumberTables[static_cast<size_t>(dbfieldnum)];
  ExtendSuperitemsArray();
  long number = levelItems[static_cast<size_t>(level)];
  // The parent cache holds immediate superitems: it answers, and learns, only
  // for a step of one level (walks with other limits skip other levels).
  const bool oneLevelUp = previousLevel_ == level + 1;
  const bool useParentCache = previousSuperitemNum > 0 && oneLevelUp;
  const uint64_t child = static_cast<uint64_t>(previousSuperitemNum);
  if (number == -1) {
    {
      // One hold of the lock for the level: the cache's answer, or the
      // level's number and what the cache learns of it.
      MutexLockHolder hold(ts, info.itemNumberLock);
      if (useParentCache && child < table.offsetsCapacity) {
        const long parent = table.parentCache[child];
        if (parent != 0) {
          levelItems[static_cast<size_t>(level)] = parent;
          return parent;
        }
      }
      number = NumberOfLevelLocked_E(ts, info);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return 0;
      }
      // Adding the item may have grown the cache.
      if (useParentCache && child < table.offsetsCapacity) {
        table.parentCache[child] = static_cast<uint32_t>(number);
      }
    }
    if (computeSubitems && previousSuperitemNum > 0 && number > 0) {
      AddSubitem_E(ts, dbfieldnum, static_cast<unsigned long>(number),
                   static_cast<unsigned long>(previousSuperitemNum));
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return 0;
      }
    }
  } else if (useParentCache) {
    MutexLockHolder hold(ts, info.itemNumberLock);
    if (child < table.offsetsCapacity) table.parentCache[child] = static_cast<uint32_t>(number);
  }
  // A value's links are recorded on its first walk up to the root only.
  if (level == 0) computeSubitems = false;
  levelItems[static_cast<size_t>(level)] = number;
  return number;
}

void SuperItems::NumberLevelsToTop_E(std::vector<uint32_t>& items) {
  if (level < 0) return;
  ThreadStruct& ts = threadStruct;
  DatabaseInfo& info = Info(ts);
  ItemNumberTable& table = *info.itemNumberTables[static_cast<size_t>(dbfieldnum)];
  links_.clear();
  // The walk starts on a placed level, whose text is made; a level above it
  // gets its text only where it is looked up (most levels above a known one
  // are numbered from the parent cache, without their text).
  bool textMade = true;
  {
    MutexLockHolder hold(ts, info.itemNumberLock);
    while (level >= 0) {
      // The steps of GetCurrentSuperItem, the lock held.
      ExtendSuperitemsArray();
      long number = levelItems[static_cast<size_t>(level)];
      const bool oneLevelUp = previousLevel_ == level + 1;
      const bool useParentCache = previousSuperitemNum > 0 && oneLevelUp;
      const uint64_t child = static_cast<uint64_t>(previousSuperitemNum);
      bool cached = false;
      if (number == -1) {
        if (useParentCache && child < table.offsetsCapacity && table.parentCache[child] != 0) {
          number = table.parentCache[child];
          cached = true;
        } else {
          // One level up from a level the cache could not answer for (a new
          // item, mostly) the text is mostly new too: the memo is for the
          // first level and for levels the limits jump to.
          if (!textMade) GetCurrentSuperItemString();
          number = useParentCache ? NumberOfLevelLocked_E(ts, info)
                                  : NumberOfPartLevelLocked_E(ts, info);
          if (ts.errorFlag) {
            RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
            return;
          }
          if (useParentCache && child < table.offsetsCapacity) {
            table.parentCache[child] = static_cast<uint32_t>(number);
          }
          if (computeSubitems && previousSuperitemNum > 0 && number > 0) {
            links_.emplace_back(static_cast<unsigned long>(number),
                                static_cast<unsigned long>(previousSuperitemNum));
          }
        }
      } else if (useParentCache && child < table.offsetsCapacity) {
        table.parentCache[child] = static_cast<uint32_t>(number);
      }
      // A level the cache answered leaves computeSubitems as it is.
      if (!cached && level == 0) computeSubitems = false;
      levelItems[static_cast<size_t>(level)] = number;
      items.push_back(number < 1 ? 0 : static_cast<uint32_t>(number));
      StepLevelUp();
      textMade = false;
    }
  }
  AddSubitems_E(ts, dbfieldnum, links_.data(), links_.size());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

namespace {

template <bool kPrepared>
void FlatValueToTop_E(ThreadStruct& ts, long dbField, const char* value, size_t length,
                      const PreparedItemHash* prepared, std::vector<uint32_t>& items,
                      std::vector<FieldSubitemLink>* later) {
  DatabaseInfo& info = Info(ts);
  ItemNumberTable& table = *info.itemNumberTables[static_cast<size_t>(dbField)];
  unsigned long leaf = 0;
  unsigned long root = 0;
  bool linked = false;
  {
    MutexLockHolder hold(ts, info.itemNumberLock);
    if constexpr (kPrepared) {
      leaf = GetNumFromItemLocked_E(ts, dbField, value, length, *prepared);
    } else {
      leaf = GetNumFromItemLocked_E(ts, dbField, value, length);
    }
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    // The root level as the walk takes it one level up from the value: from
    // the parent cache when it knows the value, else the field's root, which
    // the cache then learns and the hierarchy links to the value.
    const bool cacheable = leaf > 0 && leaf < table.offsetsCapacity;
    if (cacheable && table.parentCache[leaf] != 0) {
      root = table.parentCache[leaf];
    } else {
      root = RootLevelItem(info, dbField);
      if (cacheable) table.parentCache[leaf] = static_cast<uint32_t>(root);
      linked = leaf > 0;
    }
  }
  items.push_back(static_cast<uint32_t>(leaf));
  items.push_back(static_cast<uint32_t>(root));
  if (!linked) return;
  const SubitemLink link(root, leaf);
  if (later) {
    later->push_back({dbField, link});
    return;
  }
  AddSubitems_E(ts, dbField, &link, 1);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

}  // namespace

long SuperItems::NumberOfPreparedLevelLocked_E(ThreadStruct& ts, DatabaseInfo& info,
                                               const PreparedLevel& prepared) {
  if (prepared.level == 0) return static_cast<long>(RootLevelItem(info, dbfieldnum));
  const char* text = prepared.Text();
  const size_t length = prepared.length;
  if (prepared.wholeValue) {
    return static_cast<long>(GetNumFromItemLocked_E(ts, dbfieldnum, text, length, prepared.item));
  }
  // The worker hashes the texts of the levels that come here (0 also where
  // a text's hash is 0).
  const uint64_t hash = prepared.textHash != 0 ? prepared.textHash
                                               : HashText64(std::string_view(text, length));
  KnownLevel& known = knownLevels_[hash >> 58];
  if (known.hash == hash && IsItemOfTextLocked(ts, dbfieldnum, known.item, text, length)) {
    return static_cast<long>(known.item);
  }
  const long number = static_cast<long>(
      GetNumFromItemLocked_E(ts, dbfieldnum, text, length, prepared.item));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  if (number > 0) known = {hash, static_cast<unsigned long>(number)};
  return number;
}

bool SuperItems::TakesPreparedWalk(const PreparedWalk& walk, bool aboveFirst) const {
  // The limits a walk of the field takes now (CopyLimits), not the ones of
  // this walker's last walk.
  const DatabaseFieldInfo* info =
      threadStruct.globals->databaseInfo->databaseFields[static_cast<size_t>(dbfieldnum)];
  const long bottom = info->suppressBottom == 0 ? kNoSuppressBottom : info->suppressBottom;
  return walk.suppressTop == info->suppressTop && walk.suppressBottom == bottom &&
         (walk.alwaysIncludeLeaves != 0) == info->includeBottom &&
         (walk.omitIPNumbers != 0) == threadStruct.config->omit_ip_numbers_from_host_hierarchy &&
         (walk.aboveFirst != 0) == aboveFirst;
}

void SuperItems::NumberPreparedLevelsToTop_E(const PreparedWalk& walk,
                                             std::vector<uint32_t>& items,
                                             std::vector<FieldSubitemLink>* later) {
  ThreadStruct& ts = threadStruct;
  DatabaseInfo& info = Info(ts);
  ItemNumberTable& table = *info.itemNumberTables[static_cast<size_t>(dbfieldnum)];
  links_.clear();
  // The steps of NumberLevelsToTop_E for a value new to the walker: no level
  // has a number yet, the first has no level below it, and the value's
  // links are recorded up to the first level the parent cache answers for
  // below the root.
  bool linking = true;
  long previous = -1;
  long previousLevel = -1;
  {
    MutexLockHolder hold(ts, info.itemNumberLock);
    const PreparedLevel* at = walk.First();
    for (uint32_t n = 0; n < walk.levels; n++, at = at->Next()) {
      const long level = at->level;
      const bool useParentCache = previous > 0 && previousLevel == level + 1;
      const uint64_t child = static_cast<uint64_t>(previous);
      long number;
      bool cached = false;
      if (useParentCache && child < table.offsetsCapacity && table.parentCache[child] != 0) {
        number = table.parentCache[child];
        cached = true;
      } else {
        if (!useParentCache) {
          number = NumberOfPreparedLevelLocked_E(ts, info, *at);
        } else if (level == 0) {
          number = static_cast<long>(RootLevelItem(info, dbfieldnum));
        } else {
          number = static_cast<long>(
              GetNumFromItemLocked_E(ts, dbfieldnum, at->Text(), at->length, at->item));
        }
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return;
        }
        if (useParentCache && child < table.offsetsCapacity) {
          table.parentCache[child] = static_cast<uint32_t>(number);
        }
        if (linking && previous > 0 && number > 0) {
          links_.emplace_back(static_cast<unsigned long>(number),
                              static_cast<unsigned long>(previous));
        }
      }
      if (!cached && level == 0) linking = false;
      items.push_back(number < 1 ? 0 : static_cast<uint32_t>(number));
      previous = number;
      previousLevel = level;
    }
  }
  if (later) {
    for (const SubitemLink& link : links_) later->push_back({dbfieldnum, link});
    return;
  }
  AddSubitems_E(ts, dbfieldnum, links_.data(), links_.size());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void SuperItems::PrepareLevels(const char* value, size_t length, bool aboveFirst,
                               std::vector<uint64_t>& out) {
  const size_t start = out.size();
  out.resize(start + sizeof(PreparedWalk) / sizeof(uint64_t));
  if (aboveFirst) NextSuperItem();
  bool firstIsValue = false;
  uint32_t levels = 0;
  const ItemHashSettings settings = ItemHashSettingsOf(threadStruct, dbfieldnum);
  long levelBelow = -1;
  for (; level >= 0; levelBelow = level, NextSuperItem(), levels++) {
    if (levels == 0) {
      firstIsValue = level > 0 && currentLength_ == length &&
                     std::memcmp(currentSuperitem, value, length) == 0;
    }
    // The numbering looks a level up by its text where the parent cache
    // cannot answer: on the first level, on a level the limits jump to
    // (there through the memo of level texts) and above a level new to the
    // table, which a new value's first few levels mostly are. The hashes
    // are made for those; a level without one is hashed where it is looked
    // up, as any walk does.
    const bool jumped = levels == 0 || level != levelBelow - 1;
    const bool wholeValue = currentSuperitem == itemvalue && currentLength_ == valueLength_;
    const size_t words = sizeof(PreparedLevel) / sizeof(uint64_t) + currentLength_ / 8 + 1;
    const size_t at = out.size();
    out.resize(at + words);
    auto* prepared = reinterpret_cast<PreparedLevel*>(out.data() + at);
    char* text = reinterpret_cast<char*>(prepared + 1);
    std::memcpy(text, currentSuperitem, currentLength_);
    std::memset(text + currentLength_, 0, words * 8 - sizeof(PreparedLevel) - currentLength_);
    *prepared = PreparedLevel{
        static_cast<int32_t>(level),
        static_cast<uint32_t>(currentLength_),
        level > 0 && (jumped || levels < 3) ? PrepareItemHash(settings, text, currentLength_)
                                            : PreparedItemHash{},
        jumped && !wholeValue && level > 0 ? HashText64(std::string_view(text, currentLength_))
                                           : 0,
        wholeValue ? 1u : 0u,
        static_cast<uint32_t>(words)};
  }
  auto* walk = reinterpret_cast<PreparedWalk*>(out.data() + start);
  *walk = PreparedWalk{
      suppressTop,
      suppressBottom,
      static_cast<uint8_t>(alwaysIncludeLeaves ? 1 : 0),
      static_cast<uint8_t>(threadStruct.config->omit_ip_numbers_from_host_hierarchy ? 1 : 0),
      static_cast<uint8_t>(aboveFirst ? 1 : 0),
      static_cast<uint8_t>(firstIsValue ? 1 : 0),
      levels,
      static_cast<uint32_t>(out.size() - start)};
}

bool PrepareWalk_E(ThreadStruct& ts, long dbField, const char* value, size_t length,
                   bool aboveFirst, std::vector<uint64_t>& out) {
  SetSuperItems_E(ts, dbField, value, true, true);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  SuperItems* walker = DatabaseThread(ts).superitemsArray[static_cast<size_t>(dbField)].get();
  if (!walker->PreparesLevels()) return false;
  walker->PrepareLevels(value, length, aboveFirst, out);
  return true;
}

void NumberFlatValueToTop_E(ThreadStruct& ts, long dbField, const char* value, size_t length,
                            std::vector<uint32_t>& items) {
  FlatValueToTop_E<false>(ts, dbField, value, length, nullptr, items, nullptr);
}

void NumberFlatValueToTop_E(ThreadStruct& ts, long dbField, const char* value, size_t length,
                            const PreparedItemHash& prepared, std::vector<uint32_t>& items,
                            std::vector<FieldSubitemLink>* later) {
  FlatValueToTop_E<true>(ts, dbField, value, length, &prepared, items, later);
}

void SuperItems::KnowFirstSuperItem(long number) {
  if (level < 0 || previousSuperitemNum > 0 || number < 1) return;
  ExtendSuperitemsArray();
  long& known = levelItems[static_cast<size_t>(level)];
  if (known == -1) known = number;
}

// ---- Flat ----

void SuperItemsFlat::Init_E() {
  CurrentIsValue();
  StartIteration();
}

void SuperItemsFlat::StartIteration() {
  startLevel_ = 2;
  level = 1;
  GetCurrentSuperItemString();
}

void SuperItemsFlat::GetCurrentSuperItemString() { CurrentIsValue(); }

// ---- Date/time ----

void SuperItemsDateTime::Init_E() {
  CurrentIsValue();
  isValid = valueLength_ == kDateTimeLength;
  if (!isValid && itemvalue[0] != 0) {
    StoreValue("{corrupt}", 9);
    CurrentIsValue();
  }
  if (isValid) {
    for (int i = 0; i < 15; i++) savedChars[i] = itemvalue[kDateTimePositions[i]];
    itemvalue[11] = ' ';
  }
  StartIteration();
}

void SuperItemsDateTime::RestoreSavedChars() {
  for (int i = 0; i < 15; i++) itemvalue[kDateTimePositions[i]] = savedChars[i];
}

void SuperItemsDateTime::StartIteration() {
  long start = 1;
  if (isValid) {
    RestoreSavedChars();
    start = itemvalue[19] != '_'   ? 7
            : itemvalue[16] != '_' ? 6
            : itemvalue[13] != '_' ? 5
            : itemvalue[0] != '_'  ? 4
            : itemvalue[3] != '_'  ? 3
                                   : 2;
  }
  Begin(start);
}

void SuperItemsDateTime::GetCurrentSuperItemString() {
  CurrentIsValue();
  if (!isValid) return;
  RestoreSavedChars();
  auto mask = [this](int from, int to) {
    for (int i = from; i <= to; i++) itemvalue[i] = '_';
  };
  if (level <= 5) mask(18, 19);  // minute
  if (level <= 4) mask(15, 16);  // hour
  if (level <= 3) mask(12, 13);  // day
  if (level <= 2) mask(0, 1);    // month
  if (level <= 1) mask(3, 5);    // year
}

// ---- Construction by kind ----

SuperItems* GetSuperItems_E(ThreadStruct& ts, long dbField, const char* value,
                            bool computeSubitems, bool useLimits) {
  if (dbField < 0 || dbField >= NumDatabaseFields(*ts.globals)) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return nullptr;
  }
  LogFieldInfo* logField = LogFieldOfDatabaseField_E(ts, dbField);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  int type = logField->GetLogFieldType_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  std::unique_ptr<SuperItems> items;
  switch (type) {
    case kTypePage:
    case kTypeHierarchical:
      items = std::make_unique<SuperItemsHierarchical>(ts, dbField, value, computeSubitems);
      break;
    case kTypeURL:
      items = std::make_unique<SuperItemsURL>(ts, dbField, value, computeSubitems);
      break;
    case kTypeDateTime:
      items = std::make_unique<SuperItemsDateTime>(ts, dbField, value, computeSubitems);
      break;
    case kTypeHost:
      items = std::make_unique<SuperItemsHost>(ts, dbField, value, computeSubitems);
      break;
    default: items = std::make_unique<SuperItemsFlat>(ts, dbField, value, computeSubitems); break;
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  if (!useLimits) {
    items->suppressTop = 0;
    items->suppressBottom = kNoSuppressBottom;
    items->alwaysIncludeLeaves = false;
  }
  items->Init_E();
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  items->StartIteration();
  return items.release();
}

void SetSuperItems_E(ThreadStruct& ts, long dbField, const char* value, bool computeSubitems,
                     bool useLimits) {
  // NumDatabaseFields, inline: a walk of every new value comes here.
  const DatabaseInfo* databaseInfo = ts.globals->databaseInfo;
  const long fields = databaseInfo ? static_cast<long>(databaseInfo->databaseFields.size()) : 0;
  if (dbField < 0 || dbField >= fields) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  std::vector<std::shared_ptr<SuperItems>>& walkers = DatabaseThread(ts).superitemsArray;
  if (static_cast<long>(walkers.size()) < fields) walkers.resize(static_cast<size_t>(fields));
  std::shared_ptr<SuperItems>& slot = walkers[static_cast<size_t>(dbField)];
  if (!slot) {
    slot.reset(GetSuperItems_E(ts, dbField, value, computeSubitems, useLimits));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    return;
  }
  if (useLimits) {
    CopyLimits(ts, *slot, dbField);
  } else {
    slot->suppressTop = 0;
    slot->suppressBottom = kNoSuppressBottom;
    slot->alwaysIncludeLeaves = false;
  }
  slot->SetItem_E(value, computeSubitems);
  slot->Init_E();
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  slot->StartIteration();
}

std::ostream& PrintSuperItems(std::ostream& os, const SuperItems& items) {
  return os << "SuperItems[dbfieldnum=" << items.dbfieldnum << "; itemvalue=" << items.itemvalue
            << "; level=" << items.level << "; superitemsArraySize: " << items.superitemsArraySize
            << "; numLevels: " << items.numLevels
            << "; computeSubitems: " << (items.computeSubitems ? 1 : 0)
            << "; previousSuperitemNum: " << items.previousSuperitemNum
            << "; alwaysIncludeLeaves: " << (items.alwaysIncludeLeaves ? 1 : 0)
            << "; currentSuperitem: " << items.currentSuperitem << "\n";
}
