// The subitem hierarchy: for every database field, the direct subitems of
// each item (a page below its directory, a day below its month), kept as one
// IntegerLists per field in the profile's DatabaseInfo (subitems; list n holds
// the subitems of item n). Links are added while hits are counted, under the
// DatabaseInfo's subitemLock; queries, pruning and the file functions run
// while no thread adds links.
//
// The hierarchy file "hierarchy_dbfield<N>" holds a field's lists in the
// version-5 list form of IntegerLists.
//
// Temporary subitem buffers are per thread (ThreadStruct::tempSubitemsBuffers):
// flag arrays indexed by item number, kept between calls and only grown.
#ifndef VENDRIX_DATABASE_COMPUTE_SUBS_H_
#define VENDRIX_DATABASE_COMPUTE_SUBS_H_

#include <cstddef>
#include <utility>

#include "runtime/sstring.h"

struct GlobalsStruct;
struct ThreadStruct;

// The deepest a subitem tree may be walked; a deeper or cyclic tree in a file
// is damaged.
inline constexpr long kMaxHierarchyDepth = 50;

void InitSubitems_E(ThreadStruct& ts);
void CleanupSubitems(GlobalsStruct& globals);

// Records child as a direct subitem of parent (nothing when they are equal).
void AddSubitem_E(ThreadStruct& ts, long field, unsigned long parent, unsigned long child);
// A link to record: parent, then child.
using SubitemLink = std::pair<unsigned long, unsigned long>;
// AddSubitem_E for each link in order, holding the lock once; stops at the
// first error.
void AddSubitems_E(ThreadStruct& ts, long field, const SubitemLink* links, size_t count);
// A link to record in a field's hierarchy.
struct FieldSubitemLink {
  long field;
  SubitemLink link;
};
// AddSubitems_E for the links of several fields, in order, holding the lock
// once; stops at the first error.
void AddFieldSubitems_E(ThreadStruct& ts, const FieldSubitemLink* links, size_t count);
bool HasTrueSubitems_E(ThreadStruct& ts, long field, unsigned long item);
unsigned long NumTrueSubitems_E(ThreadStruct& ts, long field, unsigned long item);
// Marks the item's direct subitems in marks (count + 2 entries; count is the
// field's item count); recursive marks only the leaves below; clear clears
// the array first.
void TrueSubitems_E(ThreadStruct& ts, long field, unsigned long item, bool* marks,
                    unsigned long count, bool recursive, bool clear);
// Replaces the item's list by the items marked in marks.
void SetTrueSubitems_E(ThreadStruct& ts, long field, unsigned long item, const bool* marks,
                       unsigned long count);
// Makes sure buffer index of this thread has at least size + 2 entries.
void EnsureTempSubitemsBuffer_E(ThreadStruct& ts, long index, unsigned long size);
// Removes child from parent's list (internal error when it is not there).
void RemoveSubitem_E(ThreadStruct& ts, long field, unsigned long parent, unsigned long child,
                     long depth);
// Empties the lists of every item below item, and item's own list.
void ClearSubitemTree_E(ThreadStruct& ts, long field, unsigned long item, long depth);
// Detaches item, with everything below it, from parent.
void PruneSubitemTree_E(ThreadStruct& ts, long field, unsigned long parent, unsigned long item,
                        long depth);

sstring SubitemsFilePath(ThreadStruct& ts, long field);
// Writes the field's lists (replacing the file atomically).
void WriteSubitemsFile_E(ThreadStruct& ts, long field);
// Replaces the field's lists by its hierarchy file (or the older "sub<field>s"
// when that is the only one). Lists of items the field does not have, or
// holding such items, are "{ERROR_DATABASE_CORRUPT}" naming the file.
void ReadSubitemsFile_E(ThreadStruct& ts, long field);
// Prints the field's tree on the thread's output stream.
void PrintSubitems_E(ThreadStruct& ts, long field);

// True when contained is item or lies below it on the way up to the root.
bool ItemContainsItem_E(ThreadStruct& ts, long field, unsigned long item, unsigned long contained);

#endif  // VENDRIX_DATABASE_COMPUTE_SUBS_H_
