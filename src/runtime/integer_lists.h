// IntegerLists: many numbered lists of positive integers (item numbers) in one
// object. The statistics database keeps one per database field for its item
// hierarchy (list n holds the subitems of item n) and one per table for its
// visitor lists (list n holds the visitor numbers of one table entry).
//
// Each list is a sorted array of signed 32-bit entries: an entry v >= 1 is the
// single value v; a negative entry -f followed by l is the run of every value
// from f to l (f < l). Insertion keeps the canonical form: elements neither
// overlap nor touch, every stretch of two or more consecutive values is one
// run. So 3, 4, 5, 9, 11, 12 is stored as -3, 5, 9, -11, 12. Values run from 1
// to 2147483647; 0 is what an iteration returns at its end.
//
// Lists are written to and read from files in the version-5 list format:
// version byte 5, the slot count N, the N lengths, the N lengths again (read
// as capacities), then the entries of each non-empty list; little-endian 32-bit
// numbers, no padding. A damaged image is refused without reading or writing
// past what was allocated.
//
// An object is not guarded by itself: its owner serialises access.
#ifndef VENDRIX_RUNTIME_INTEGER_LISTS_H_
#define VENDRIX_RUNTIME_INTEGER_LISTS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>
#include <cstdio>

#include "runtime/sstring.h"

struct ThreadStruct;

// A caller-owned cursor over one list.
struct IntegerListIterator {
  unsigned long list = 0;
  unsigned long position = 0;  // next entry to read
  bool inRun = false;
  int64_t runNext = 0;  // next value of the current run
  int64_t runLast = 0;
};

// Numbers to be added to many lists in turn (a sum's visitors to each key it
// counts for), looked at once: whether they are valid and strictly ascending,
// and their run form. The numbers are not copied: they must stay as they are
// while the batch is used.
class IntegerBatch {
 public:
  void Prepare(const uint32_t* values, size_t count);
  const uint32_t* Values() const { return values_; }
  size_t Count() const { return count_; }
  // True when every number lies in 1 to 2147483647 and each is above the one
  // before.
  bool Ascending() const { return ascending_; }
  // When ascending: the numbers in list form (a single v, or -f followed by l
  // for the run f to l), the element each number belongs to, and each
  // element's first entry (one more at the end: the entry count).
  const std::vector<int32_t>& Entries() const { return entries_; }
  const std::vector<uint32_t>& ElementOf() const { return elementOf_; }
  const std::vector<uint32_t>& ElementStarts() const { return elementStart_; }

 private:
  const uint32_t* values_ = nullptr;
  size_t count_ = 0;
  bool ascending_ = false;
  std::vector<int32_t> entries_;
  std::vector<uint32_t> elementOf_;
  std::vector<uint32_t> elementStart_;
};

inline constexpr unsigned long kInitialIntegerListSlots = 100;
// The greatest value a list holds.
inline constexpr int64_t kLargestIntegerListValue = 2147483647;
inline constexpr unsigned char kIntegerListFileVersion = 5;

class IntegerLists {
 public:
  // Makes 100 empty slots. With countMemory the object counts the bytes it
  // holds and the values it inserts as new singles (also in the thread's
  // integerListInsertions).
  IntegerLists(ThreadStruct& ts, bool countMemory);
  ~IntegerLists();
  IntegerLists(const IntegerLists&) = delete;
  IntegerLists& operator=(const IntegerLists&) = delete;

  // Frees the list's entries; it becomes empty with no last value.
  void Clear(ThreadStruct& ts, unsigned long list);
  // Adds value (1 to 2147483647) to the list, growing the slots as needed;
  // a value already present changes nothing. Other values raise an internal
  // error.
  void AddListItem_E(ThreadStruct& ts, unsigned long list, long value);
  // AddListItem_E in line (defined in integer_lists_inline.h).
  inline void AddListItemInline_E(ThreadStruct& ts, unsigned long list, long value);
  // AddListItem_E for each value in turn, quicker when they ascend: the same
  // list, memory and insertion counts as adding them one by one.
  void AddListItems_E(ThreadStruct& ts, unsigned long list, const uint32_t* values, size_t count);
  // The same for the numbers of a prepared batch.
  void AddListItems_E(ThreadStruct& ts, unsigned long list, const IntegerBatch& batch);
  // Adds every value of other's list otherList to this list. With memory
  // counting it leaves the room, memory and insertion counts that adding the
  // values one by one after reserving room for them all leaves; without, the
  // same entries and last value, the room being its own.
  void ConcatenateList_E(ThreadStruct& ts, unsigned long list, IntegerLists* other,
                         unsigned long otherList);
  // Whether AddListItem_E of value makes list in one step: a valid value,
  // and a list within the slots that has no room yet and another last value
  // (a new key's). StartListWith_E then does it.
  bool CanStartListWith(unsigned long list, uint32_t value) const {
    return value >= 1 && value <= kLargestIntegerListValue && list < slotCount_ &&
           !slots_[list].entries && slots_[list].capacity == 0 &&
           static_cast<int32_t>(value) != slots_[list].last;
  }
  void StartListWith_E(ThreadStruct& ts, unsigned long list, uint32_t value);
  // StartListWith_E when the list's block comes from the pool without an
  // allocation (most new keys of a flush), in line (defined in
  // integer_lists_inline.h); false, nothing done, otherwise.
  bool StartPooledListWith(unsigned long list, uint32_t value);
  // Whether ConcatenateList_E of other's list otherList into list makes list
  // in one step, a copy of it: an object that counts no memory, list within
  // the slots, never given entries or a last value, and a non-empty other
  // list that is not list itself. StartListAsCopy_E then does it.
  bool CanStartListAsCopy(unsigned long list, const IntegerLists* other,
                          unsigned long otherList) const {
    return !countMemory_ && list < slotCount_ && !slots_[list].entries && lengths_[list] == 0 &&
           slots_[list].last == 0 && other->Length(otherList) > 0 &&
           (other != this || otherList != list);
  }
  void StartListAsCopy_E(ThreadStruct& ts, unsigned long list, const IntegerLists* other,
                         unsigned long otherList);
  // StartListAsCopy_E when the copy's block comes from the pool without an
  // allocation (nearly every new entry's list in a merge), in line (defined
  // in integer_lists_inline.h); false, nothing done, otherwise.
  bool StartListAsPooledCopy(unsigned long list, const IntegerLists* other,
                             unsigned long otherList);
  // Makes this object (one that counts no memory) the owner of other's pool
  // chunks, so that it may take other's lists over with TakeListFrom instead
  // of copying them; other keeps its lists and may still read them, but
  // neither allocates from those chunks nor frees them again. False, nothing
  // changed, when other's lists cannot be taken (this object counts memory,
  // is other, or other holds lists read from a file).
  bool AdoptPoolsOf(IntegerLists& other);
  // What StartListAsCopy_E makes of list (CanStartListAsCopy holds), made
  // with other's own block, whose pools this object adopted: other's list
  // otherList is left empty. Only the room kept differs from a copy's.
  void TakeListFrom(unsigned long list, IntegerLists& other, unsigned long otherList);

  // The list's smallest value, or 0 when the list is beyond the slots or empty.
  long FirstItem(unsigned long list, IntegerListIterator& iterator) const;
  // The next value in ascending order, runs value by value, or 0 at the end.
  long NextItem(IntegerListIterator& iterator) const;
  bool ListEmpty(ThreadStruct& ts, unsigned long list) const;
  // The number of values in the list, runs counted in full.
  unsigned long ListLength_E(ThreadStruct& ts, unsigned long list) const;

  // Sets flags[v] for every value v of the list. flags holds count + 2 flags;
  // with clear, flags 0 to count + 1 are cleared first. With recursive, a value
  // whose own list has entries is replaced by that list's values, down to
  // values without lists. A null flag array is an internal error; a value above
  // count, a cycle or a hierarchy deeper than 50 raise "{ERROR_LIST_DAMAGED}".
  void ListToBoolArray_E(ThreadStruct& ts, unsigned long list, bool* flags, unsigned long count,
                         bool recursive, bool clear);
  // Replaces the list by the set flags 1 to count, in canonical form. The last
  // value becomes the new list's greatest value (0 when empty).
  void BoolArrayToList_E(ThreadStruct& ts, unsigned long list, const bool* flags,
                         unsigned long count);
  // Grows the slots: to 2 * n + 1 when n > 0, else to 2 * the slot count + 1.
  // Within the room a growth made before, only the count changes.
  void ExpandArray_E(ThreadStruct& ts, unsigned long n);
  // Lists up to the given number may come before the hint is set again (0:
  // none known): a growth of the slots then makes room at once for every
  // growth that reaching that list would make one after another, and those
  // cost no copy. The slot count, and so what the lists write, stays what
  // the growths give.
  void SetSlotRoomHint(unsigned long lists) { slotRoomHint_ = lists; }
  // Grows the slots until list has one.
  void ReachList_E(ThreadStruct& ts, unsigned long list) {
    if (list >= slotCount_) GrowSlotsToReach_E(ts, list);
  }

  // Writes all lists in the version-5 format at the file's position; name is
  // for messages. A short write raises "{ERROR_WRITE_SHORT}" (PARAM1 name,
  // PARAM2 bytes of the step, PARAM3 the stream's error indicator). The last
  // two arguments are accepted and not used. Returns the bytes written (those
  // of the steps that succeeded).
  uint64_t WriteToFile_E(ThreadStruct& ts, FILE* file, const sstring& name, long unusedNumber = 0,
                         bool unusedFlag = false);
  // Replaces all lists by those read in the version-5 format. Every capacity
  // becomes its list's length. Refusals: end of file at the version byte,
  // "{ERROR_DATABASE_VERSION}" (PARAM1 name, PARAM2 "5", PARAM3 the version),
  // "{ERROR_DATABASE_READ_SHORT}" (PARAM1 name, PARAM2 bytes expected; also
  // before allocating when the file is too short for the counts it gives),
  // "{ERROR_LIST_DAMAGED}" (PARAM1 name, PARAM2 what is wrong) for a capacity
  // below its length or entries not in canonical form. After a failure the
  // object is empty and may be used again.
  void ReadFromFile_E(ThreadStruct& ts, FILE* file, const sstring& name);
  // Checks a version-5 list image at the file's position against the file
  // without reading the entries: the version, and every length within its
  // capacity. Gives the image's size in bytes (and leaves the position
  // somewhere inside it); false when the image cannot be one this class
  // wrote or the file ends inside its counts.
  [[nodiscard]] static bool MeasureFileImage(FILE* file, uint64_t& bytes);

  // Writes the lists as the subitem hierarchy of a database field to the
  // always-shown output, one message per line: "The sub" + field name +
  // "s hierarchy:" and an empty line; then, for flat (the visitor-id field),
  // every item 1 to itemCount as two blanks, its text in double quotes, a
  // blank and its number in parentheses; otherwise, for every list i with
  // values, "Sub" + field name + "s of", item i as above (without the
  // blanks) and ":", an item line for each of its values in ascending order,
  // and an empty line. itemText gives an item's text; its failure stops the
  // listing.
  void PrintAsSubitems_E(
      ThreadStruct& ts, const sstring& fieldName, unsigned long itemCount, bool flat,
      const std::function<sstring(ThreadStruct&, unsigned long)>& itemText) const;

  unsigned long SlotCount() const { return slotCount_; }
  unsigned long Capacity(unsigned long list) const {
    return list < slotCount_ ? slots_[list].capacity : 0;
  }
  // The raw entries of a list (null when it has none) and their number.
  const int32_t* Entries(unsigned long list) const {
    return list < slotCount_ ? slots_[list].entries : nullptr;
  }
  unsigned long Length(unsigned long list) const { return list < slotCount_ ? lengths_[list] : 0; }
  unsigned long HighestListRead() const { return highestListRead_; }
  int64_t MemoryUsed() const { return memoryUsed_; }
  int64_t InsertionCount() const { return insertionCount_; }
  void SetInsertionCount(int64_t count) { insertionCount_ = count; }
  int64_t DumpThreshold() const { return dumpThreshold_; }
  void SetDumpThreshold(int64_t bytes) { dumpThreshold_ = bytes; }

 private:
  // A list's entries array: up to kPooledBytes from the object's pool,
  // larger ones on their own; its contents undefined either way. Counted in
  // the memory figure by the bytes asked for.
  void* AllocateEntries_E(ThreadStruct& ts, unsigned long bytes, const char* description);
  void ReleaseEntries(void* block, unsigned long bytes);
  // Frees every list and the slots. keepFigure false (the object is going)
  // leaves the memory figure as it stands.
  void FreeAll(bool keepFigure = true);
  // ReachList_E for a list beyond the slots.
  void GrowSlotsToReach_E(ThreadStruct& ts, unsigned long list);
  // Grows one list's entry array to 2 * capacity + 10 entries.
  void ExpandList_E(ThreadStruct& ts, unsigned long list);
  // Makes room so that the list has at least minimum entries allocated.
  void ReserveList_E(ThreadStruct& ts, unsigned long list, unsigned long minimum);
  // AddListItem_E when its quick ways do not apply.
  void AddListItemAnyway_E(ThreadStruct& ts, unsigned long list, long value);
  // AddListItemInline_E when its quick ways do not apply: the first value of
  // a list without entries, or AddListItemAnyway_E.
  void AddListItemRest_E(ThreadStruct& ts, unsigned long list, long value);
  // AddListItem_E of a value the list lacks, with room for three more
  // entries, at place (the first entry above it, or the length).
  void InsertAbsentAt_E(ThreadStruct& ts, unsigned long list, int32_t v, uint32_t place);
  // The work of AddListItem_E for a list within the slots; hint as described
  // at its definition.
  void InsertValue_E(ThreadStruct& ts, unsigned long list, int32_t v, unsigned long& hint);
  // Adds the strictly ascending values that cursor gives (it has at most
  // inputEntries entries' worth of elements) to a list within the slots in
  // one pass, leaving exactly what adding them one by one with
  // InsertValue_E leaves: entries, capacity, memory, insertion counts and
  // last value. reserve > 0 first makes room for that many entries, as
  // ReserveList_E does.
  template <class Cursor>
  void MergeAscending_E(ThreadStruct& ts, unsigned long list, Cursor& cursor,
                        unsigned long inputEntries, uint64_t reserve);
  // MergeAscending_E of count strictly ascending values into a list within
  // the slots, when one of the thread's last few such merges took the same
  // values into a list just as this one is (entries, room and last value):
  // that merge's outcome made again, with the same room, memory and
  // insertion counts. False, nothing done, otherwise.
  bool RepeatMerge_E(ThreadStruct& ts, unsigned long list, const uint32_t* values, size_t count);
  // Notes the list as it stands and the values before their merge (the
  // note's number, -1 when they are too many to keep), and
  // (NoteMergeOutcome) the list after it, for RepeatMerge_E.
  int NoteMergeInput(unsigned long list, const uint32_t* values, size_t count) const;
  void NoteMergeOutcome(int noted, unsigned long list, int64_t insertions) const;
  // ConcatenateList_E of canonical entries (length > 0) whose first value
  // lies above the list's greatest value plus one, or into an empty list
  // that has no last value: the entries appended as they are.
  void AppendAbove_E(ThreadStruct& ts, unsigned long list, const int32_t* entries,
                     unsigned long length);
  // For an object that counts no memory: gives a list within the slots room
  // for at least need entries, keeping its first kept entries, with a
  // quarter more for the additions to come.
  void RoomForUnion_E(ThreadStruct& ts, unsigned long list, unsigned long kept, uint64_t need);
  // A new block for the list (its own left as it is) with room for need
  // entries and a quarter more, its room in capacity; null with the error
  // raised when it cannot be had.
  int32_t* NewUnionBlock_E(ThreadStruct& ts, unsigned long list, uint64_t need,
                           uint32_t& capacity);
  // The list's block replaced by block, of capacity entries; the old one
  // released.
  void ReplaceBlock(unsigned long list, int32_t* block, uint32_t capacity);
  int32_t* NewListBlock_E(ThreadStruct& ts, uint64_t capacity, bool grows);
  // ConcatenateList_E of canonical entries (length > 0) into a list within
  // the slots of an object that counts no memory: the same entries and last
  // value, the room kept not reproduced.
  void UniteWith_E(ThreadStruct& ts, unsigned long list, const int32_t* entries,
                   unsigned long length);
  // UniteWith_E's union of the list's entries from start on with length
  // canonical entries, written into a new block with room for at least most
  // entries.
  void UniteIntoNewBlock_E(ThreadStruct& ts, unsigned long list, unsigned long start,
                           const int32_t* entries, unsigned long length, uint64_t most);
  // AddListItems_E of a prepared ascending batch whose first value lies above
  // the list's greatest value plus one, or into an empty list that has no
  // last value.
  void AppendBatchAbove_E(ThreadStruct& ts, unsigned long list, const IntegerBatch& batch);
  // Appends length canonical entries (elements singles and runs, the last
  // ending at last) whose first value lies above the list's greatest value,
  // or into an empty list that has no last value, with the room, memory and
  // insertion counts that adding their values one by one leaves. A first
  // value that follows the greatest joins the list's last element.
  void AppendRunEntries_E(ThreadStruct& ts, unsigned long list, const int32_t* entries,
                          unsigned long length, uint64_t elements, int32_t last);
  // Appends length canonical entries after the list's own with room for
  // need entries; last is the list's new last value.
  void AppendEntries_E(ThreadStruct& ts, unsigned long list, const int32_t* entries,
                       unsigned long length, uint64_t need, int32_t last);
  void ListToBoolArrayAt_E(ThreadStruct& ts, unsigned long list, bool* flags, unsigned long count,
                           bool recursive, int depth, char* onPath);

  // One list's slot: its entries array (null when it has none), the entries
  // it has room for and the last value added, side by side in 16 bytes, so
  // that an addition reads one place besides the list's length and entries.
  // The lengths are an array of their own, as the file holds them.
  struct ListSlot {
    int32_t* entries;
    uint32_t capacity;
    int32_t last;
  };
  static_assert(sizeof(ListSlot) == 16 || sizeof(int32_t*) != 8);
  // What the memory figure counts for a slot and its length: a pointer and
  // three 32-bit numbers.
  static constexpr unsigned long kSlotBytes = sizeof(int32_t*) + 3 * sizeof(uint32_t);
  // Makes count slots and lengths, cleared unless the caller writes every
  // one, counted as kSlotBytes each; false when out of memory (raised), with
  // nothing allocated.
  bool AllocateSlots_E(ThreadStruct& ts, unsigned long count, const char* description,
                       bool clear = true);
  // Frees the slots and lengths.
  void ReleaseSlots();

  ListSlot* slots_ = nullptr;
  bool countMemory_;
  uint32_t slotCount_ = 0;
  // The slots and lengths allocated, slotCount_ or more; those past
  // slotCount_ are zero.
  uint32_t slotRoom_ = 0;
  unsigned long slotRoomHint_ = 0;
  uint32_t* lengths_ = nullptr;
  uint32_t highestListRead_ = 0;
  int64_t memoryUsed_ = 0;
  int64_t dumpThreshold_ = 10240;
  int64_t insertionCount_ = 0;
  // The entries of every list ReadFromFile_E read, in one block: a list in it
  // that grows or is cleared leaves its entries there until the object is
  // emptied.
  int32_t* bulk_ = nullptr;
  uint64_t bulkEntries_ = 0;
  // The entries arrays of more than kPooledBytes that have their own block.
  uint64_t largeArrays_ = 0;
  // Small entries arrays come from chunks of the object's own, by size in
  // steps of 8 bytes; a released one waits in its size's free chain for the
  // next of that size. The chunks go when the object is emptied.
  static constexpr unsigned long kPooledBytes = 1024;
  // The room (in entries) a list gets with its first value: a pooled block.
  static constexpr unsigned long kFirstListCapacity = 10;
  static_assert(kFirstListCapacity * sizeof(int32_t) <= kPooledBytes);
  static constexpr unsigned long kPoolChunkBytes = 65536;
  std::vector<char*> poolChunks_;
  char* poolNext_ = nullptr;
  size_t poolLeft_ = 0;
  void* poolFree_[kPooledBytes / 8 + 1] = {};
  // A block of bytes (at most kPooledBytes) from its size's free chain or the
  // current chunk, counted in the memory used; nullptr when neither has one.
  int32_t* TakePooledEntries(unsigned long bytes);
};

#endif  // VENDRIX_RUNTIME_INTEGER_LISTS_H_
