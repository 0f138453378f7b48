// Superitems: the walk over the enclosing levels of one value of one database
// field, from the value itself (the leaf) up to the field's root. Each level
// gives an item number (added when new); while walking, the links between
// consecutive visited levels are recorded in the subitem hierarchy and the
// parent cache of the item table is filled, so later walks above a known item
// skip the lookup.
//
// Levels count from the root: 0 is the root, the leaf has the highest number,
// -1 means the walk has passed the top. Which levels exist depends on the
// field's kind (hierarchical and page fields by their divider characters,
// host names right to left and IP numbers left to right, URLs by "/" and "?",
// date/times by their units, every other kind flat); which are visited also
// depends on the field's suppress limits.
//
// Calling order: construct or SetItem_E, Init_E, StartIteration; then
// GetCurrentSuperItem / NextSuperItem until GetCurrentSuperItem gives -1.
// StartIteration restarts the walk of the same value.
//
// Objects belong to one thread (ThreadStruct::superitemsArray holds one per
// database field, or the caller owns one from GetSuperItems_E). An object owns
// a copy of its value and reuses its arrays for the next value.
#ifndef VENDRIX_DATABASE_SUPERITEMS_H_
#define VENDRIX_DATABASE_SUPERITEMS_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "database/compute_subs.h"
#include "database/itemnums.h"

class DatabaseInfo;
class LogFieldInfo;
struct ThreadStruct;

inline constexpr long kNoSuppressBottom = 2147483647;

// One level of a walk made ahead of its numbering (PrepareWalk_E), in a
// stream of 8-byte words: the level, its text's length and hashes, then
// the text and a NUL, padded to whole words.
struct PreparedLevel {
  int32_t level;
  uint32_t length;
  PreparedItemHash item;  // of the text, for its look-up
  uint64_t textHash;      // HashText64 of the text, for the walker's memo of level texts
  uint32_t wholeValue;    // 1 when the text is the whole value the walker read
  uint32_t words;         // the level's words, its text's included

  const char* Text() const { return reinterpret_cast<const char*>(this + 1); }
  const PreparedLevel* Next() const {
    return reinterpret_cast<const PreparedLevel*>(reinterpret_cast<const uint64_t*>(this) + words);
  }
};
static_assert(sizeof(PreparedLevel) == 4 * sizeof(uint64_t));

// A walk made ahead of its numbering: the settings it was made under, then
// its levels from the first visited one up to the root.
struct PreparedWalk {
  int64_t suppressTop;
  int64_t suppressBottom;
  uint8_t alwaysIncludeLeaves;
  uint8_t omitIPNumbers;
  uint8_t aboveFirst;    // the walk starts one level above the value's first
  uint8_t firstIsValue;  // the first level's text is all the value's bytes
  uint32_t levels;
  uint32_t words;  // the walk's words, its levels' included
  uint32_t unused = 0;

  const PreparedLevel* First() const { return reinterpret_cast<const PreparedLevel*>(this + 1); }
};
static_assert(sizeof(PreparedWalk) == 4 * sizeof(uint64_t));

class SuperItems {
 public:
  SuperItems(ThreadStruct& ts, long dbField, const char* value, bool computeSubitems);
  virtual void GetCurrentSuperItemString() = 0;
  virtual ~SuperItems() = default;
  SuperItems(const SuperItems&) = delete;
  SuperItems& operator=(const SuperItems&) = delete;
  virtual void Init_E() = 0;
  // Takes a new value: a copy of it, and empty level arrays.
  virtual void SetItem_E(const char* value, bool computeSubitemsFlag);
  virtual void StartIteration() = 0;
  virtual void CheckIPNumber() {}
  // Whether the walk has levels between the value and the root that a walk
  // prepared ahead can give (not the flat and date/time walks).
  virtual bool PreparesLevels() const { return true; }

  // Moves to the next visited level above the current one.
  void NextSuperItem();
  // The current level's item number (0 after an error), or -1 past the top.
  long GetCurrentSuperItem();
  // GetCurrentSuperItem and NextSuperItem in turn from the current level to
  // the top, appending each level's item number (0 for one below 1) to
  // items: the same numbers, links and parent cache entries, with the item
  // number lock taken once for the walk and the links recorded after it, in
  // the order of the levels. Stops at an error. The walker's value is left
  // as some level's text made it: StartIteration or a new value reads it
  // again.
  void NumberLevelsToTop_E(std::vector<uint32_t>& items);
  long GetCurrentSuperItemLevel() const { return level; }
  // Gives the first level of a walk (StartIteration), before its
  // GetCurrentSuperItem, the item number the caller has just had for its
  // text from GetNumFromItem_E, so that GetCurrentSuperItem does not look
  // the text up again (no level below it is linked to it, so nothing else is
  // learnt on that look-up). Ignored on any other level.
  void KnowFirstSuperItem(long number);
  // Gives the current level, before its number is looked up, the item hash
  // of its text (PrepareItemHash of the level's bytes), so that the look-up
  // does not hash the text again. Holds for that level's text only; a new
  // value forgets it.
  void KnowCurrentLevelHash(const PreparedItemHash& prepared);
  // Whether a walk prepared ahead for this walker's field was made under
  // the settings this walker walks with (its limits, the host kind's IP
  // numbers setting, the start above the first level or not).
  bool TakesPreparedWalk(const PreparedWalk& walk, bool aboveFirst) const;
  // NumberLevelsToTop_E of a value whose levels a prepared walk gives (the
  // walker's own value is not read or changed): the same numbers, links,
  // parent cache entries and memo of level texts as the walk of that value
  // from its first visited level. With later, the walk's hierarchy links are
  // appended there for the caller to record (AddFieldSubitems_E) instead of
  // being recorded here.
  void NumberPreparedLevelsToTop_E(const PreparedWalk& walk, std::vector<uint32_t>& items,
                                   std::vector<FieldSubitemLink>* later = nullptr);
  // Appends to out the PreparedWalk of the walker's value from its current
  // level (where SetSuperItems_E placed it, or one level up), reading only
  // the value and the settings. value and length: the bytes the walk's
  // first level is compared with (firstIsValue).
  void PrepareLevels(const char* value, size_t length, bool aboveFirst,
                     std::vector<uint64_t>& out);
  const char* CurrentText() const { return currentSuperitem; }
  // The length of CurrentText().
  size_t CurrentLength() const { return currentLength_; }

  ThreadStruct& threadStruct;
  long dbfieldnum;
  char* itemvalue = nullptr;  // the object's copy of the value
  long level = 0;
  std::vector<long> levelItems;  // item number per level, -1 unknown; kSpareLevelSlots spare
  long superitemsArraySize = 0;
  long numLevels = 0;
  bool computeSubitems = false;
  long previousSuperitemNum = -1;
  bool alwaysIncludeLeaves = false;
  const char* currentSuperitem = "";  // the current level's text, currentLength_ bytes
  LogFieldInfo* logFieldInfo = nullptr;
  long logFieldNum = -1;
  long suppressTop = 0;
  long suppressBottom = kNoSuppressBottom;

 protected:
  // Makes room in levelItems for the current level (unknown entries -1);
  // inline, as the walks ask at every level and mostly have the room.
  void ExtendSuperitemsArray() {
    if (level >= numLevels) AddLevelSlots();
  }
  // ExtendSuperitemsArray when the current level has no slot yet.
  void AddLevelSlots();
  // NextSuperItem's step, inline where a walk steps through every level.
  void StepUp();
  // StepUp without the new level's text (GetCurrentSuperItemString).
  void StepLevelUp();
  // A capacity for a new or outgrown array: the process-wide starting size,
  // doubled when the old capacity has reached it.
  long GrowCapacity(long current);
  // Puts the value's characters back; every level text is made in place.
  void Begin(long startLevel);
  // Makes the object's copy of the value (which may lie in that copy): its
  // length bytes, then kValuePadding zero bytes, so that a scan may read
  // sixteen bytes from any position before the end.
  void StoreValue(const char* value, size_t length);
  // StoreValue's copy when the store is too small for it.
  [[gnu::noinline]] void GrowValueStore(const char* value, size_t length);
  // The current level's item number, the item number lock held: the
  // field's root on level 0, else the number of the level's text (numbered
  // when new). Errors are raised in the thread.
  long NumberOfLevelLocked_E(ThreadStruct& ts, DatabaseInfo& info);
  // NumberOfLevelLocked_E, with a level that is part of the value taken
  // from the walker's small memo of level texts when it knows the text (the
  // network of a new IP number, the directory of a new page, the site of a
  // new URL): a remembered number whose item holds the text is taken
  // without the item hash; any other is looked up and remembered.
  long NumberOfPartLevelLocked_E(ThreadStruct& ts, DatabaseInfo& info);
  // NumberOfPartLevelLocked_E of a prepared level.
  long NumberOfPreparedLevelLocked_E(ThreadStruct& ts, DatabaseInfo& info,
                                     const PreparedLevel& prepared);

  static constexpr size_t kValuePadding = 16;
  // Slots levelItems holds past superitemsArraySize (AddLevelSlots writes
  // them a few at once).
  static constexpr long kSpareLevelSlots = 8;
  std::string valueStore_;
  size_t valueLength_ = 0;    // of the value in valueStore_
  size_t currentLength_ = 0;  // of currentSuperitem
  // Makes the current level's text the whole value.
  void CurrentIsValue() {
    currentSuperitem = itemvalue;
    currentLength_ = valueLength_;
  }
  std::vector<std::pair<unsigned long, unsigned long>> links_;  // scratch: parent, child
  long startLevel_ = 0;                                         // the leaf is one below
  long previousLevel_ = -1;  // the level previousSuperitemNum was taken from
  // Level texts numbered lately, by the hash of the text: a place holds the
  // last one that fell there (item 0: none).
  struct KnownLevel {
    uint64_t hash = 0;
    unsigned long item = 0;
  };
  static constexpr size_t kKnownLevels = 64;
  KnownLevel knownLevels_[kKnownLevels];
  // KnowCurrentLevelHash's hash and the level text it is of (null: none).
  PreparedItemHash levelHash_;
  const char* levelHashText_ = nullptr;
  size_t levelHashLength_ = 0;
};

class SuperItemsHierarchical : public SuperItems {
 public:
  SuperItemsHierarchical(ThreadStruct& ts, long dbField, const char* value, bool compute);
  void GetCurrentSuperItemString() override;
  void Init_E() override;
  void StartIteration() override;
  void CheckIPNumber() override;

  char* savedPosition = nullptr;
  char savedChar = 0;
  char dividers[3] = {0, 0, 0};
  std::vector<long> boundaries;  // positions in itemvalue
  long boundariesSize = 0;
  long numBoundaries = 0;
  bool endsWithDivider = false;
  bool leftToRight = true;
  bool isIPNumber = false;

 protected:
  bool IsDivider(char ch) const;
  void RestoreSavedChar();
  // Set by the host kind: an IP number is the leaf under "IP Numbers".
  bool ipNumbersLevel_ = false;
  // CheckIPNumber has read the current value (SetItem_E asks first, the
  // host kind's Init_E then needs no second reading).
  bool ipNumberChecked_ = false;
  long rightToLeftLevels_ = 0;  // boundaries used right to left
};

class SuperItemsHost : public SuperItemsHierarchical {
 public:
  using SuperItemsHierarchical::SuperItemsHierarchical;
  void Init_E() override;
};

class SuperItemsURL : public SuperItems {
 public:
  SuperItemsURL(ThreadStruct& ts, long dbField, const char* value, bool compute);
  void GetCurrentSuperItemString() override;
  void Init_E() override;
  void StartIteration() override;

  char* savedPosition = nullptr;
  char savedChar = 0;
  std::vector<long> boundaries;
  long boundariesSize = 0;
  long numBoundaries = 0;
  bool endsWithSlash = false;

 private:
  void RestoreSavedChar();
};

class SuperItemsDateTime : public SuperItems {
 public:
  using SuperItems::SuperItems;
  bool PreparesLevels() const override { return false; }
  void GetCurrentSuperItemString() override;
  void Init_E() override;
  void StartIteration() override;

  bool isValid = false;
  char savedChars[15] = {0};

 private:
  void RestoreSavedChars();
};

class SuperItemsFlat : public SuperItems {
 public:
  using SuperItems::SuperItems;
  bool PreparesLevels() const override { return false; }
  void GetCurrentSuperItemString() override;
  void Init_E() override;
  void StartIteration() override;
};

// A new walker of the kind of the field's log field, placed on its first
// visited level; without useLimits it ignores the field's suppress limits.
// The caller owns it; null after an error.
SuperItems* GetSuperItems_E(ThreadStruct& ts, long dbField, const char* value,
                            bool computeSubitems, bool useLimits);
// Points the thread's walker of the field at a new value, placed on its
// first visited level, making ThreadStruct::superitemsArray and the walker
// on first use.
void SetSuperItems_E(ThreadStruct& ts, long dbField, const char* value, bool computeSubitems,
                     bool useLimits);

// The walk of a value of a field whose walker is flat (the value, then the
// root) without a walker: appends the two levels' item numbers to items,
// numbering the value when new, and learns the same parent cache entry and
// hierarchy link as SetSuperItems_E and NumberLevelsToTop_E would (which
// copy the value first). value is NUL-terminated, length its strlen.
void NumberFlatValueToTop_E(ThreadStruct& ts, long dbField, const char* value, size_t length,
                            std::vector<uint32_t>& items);
// NumberFlatValueToTop_E with the value's item hash made ahead
// (PrepareItemHash of those length bytes); with later, the link is appended
// there as by NumberPreparedLevelsToTop_E.
void NumberFlatValueToTop_E(ThreadStruct& ts, long dbField, const char* value, size_t length,
                            const PreparedItemHash& prepared, std::vector<uint32_t>& items,
                            std::vector<FieldSubitemLink>* later = nullptr);

// Appends to out the PreparedWalk of value (NUL-terminated, length bytes)
// in the field, made with the thread's own walker, for a count that numbers
// it later in another thread; aboveFirst starts it one level up (the page
// field's walk above the page). False, with nothing appended, for a field
// whose walk is not prepared (flat and date/time walks).
bool PrepareWalk_E(ThreadStruct& ts, long dbField, const char* value, size_t length,
                   bool aboveFirst, std::vector<uint64_t>& out);

// One debug line describing the walker.
std::ostream& PrintSuperItems(std::ostream& os, const SuperItems& items);

#endif  // VENDRIX_DATABASE_SUPERITEMS_H_
