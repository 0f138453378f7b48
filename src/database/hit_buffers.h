// Hit buffers: every counting thread adds hits to small tables of its own, one
// per cross-reference group and segment, which are dumped as chunks onto
// buffer files and later merged into the segment files.
#ifndef VENDRIX_DATABASE_HIT_BUFFERS_H_
#define VENDRIX_DATABASE_HIT_BUFFERS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "database/database.h"

class IntegerLists;
struct ThreadStruct;

// One thread's hit buffers: tables[g][s].
struct HitBufferSet {
  std::vector<std::vector<std::unique_ptr<Database>>> tables;
};

// The segment of a key: item numbers folded as h = h * 32 + v (32 bits),
// modulo the number of segments.
unsigned long GetDBNumFromID(ThreadStruct& ts, const DBId& key);

// Makes the profile's segment tables (one per group and segment), once.
void CreateAllDatabases_E(ThreadStruct& ts);
// Makes the calling thread's hit buffers and sets its memory budget.
void CreateHitsBuffers_E(ThreadStruct& ts);
// Before the first count of the thread of ts (by the thread that starts it,
// or by itself): its hit buffers hold only the groups that groups marks
// (groups[g] != 0; the tables of any other group are never made, and a key of
// one is an internal error), with their share of the memory budgets, the
// marked groups' share of all groups. Threads that share the groups among
// them thus hold together what one thread holding them all would. Empty
// groups: every group, the whole budgets.
void KeepHitBuffersOfGroups(ThreadStruct& ts, std::vector<char> groups);
// The groups whose hit buffers the thread of ts keeps, as marked for
// KeepHitBuffersOfGroups; null when it keeps every group.
const std::vector<char>* BufferedGroups(ThreadStruct& ts);
// Adds one key's counts to the calling thread's hit buffer of group. In the
// multi-threaded read, a call whose dumps leave the buffer files over
// database_disk_write_buffer_size also merges segments (and may wait for the
// consolidating threads), taking the disk access lock: callers hold no
// database lock across it.
void MarkDBHit_E(ThreadStruct& ts, unsigned long group, unsigned long segment, const DBId& key,
                 unsigned long hits, unsigned long pageViews, uint64_t bytes,
                 unsigned long visitor, IntegerLists* visitorLists, unsigned long list);
// MarkDBHit_E for a key with several visitors, added with one look-up of
// the key (visitorCount 0: none).
void MarkDBHitVisitors_E(ThreadStruct& ts, unsigned long group, const DBId& key,
                         unsigned long hits, unsigned long pageViews, uint64_t bytes,
                         const uint32_t* visitors, size_t visitorCount);
// MarkDBHitVisitors_E for numKeys keys of the group's key.count fields each,
// their item numbers one key after the other at items, all with the same
// counts and visitors, in that order. After each key a single-threaded
// reader also holds the disk budget (HoldDiskBudget_E). key is the caller's
// scratch key of the group (its item numbers are overwritten).
void MarkDBHitVisitorsOfKeys_E(ThreadStruct& ts, unsigned long group, DBId& key,
                               const uint32_t* items, size_t numKeys, unsigned long hits,
                               unsigned long pageViews, uint64_t bytes, const uint32_t* visitors,
                               size_t visitorCount);
// The same for numKeys keys each with counts of its own (keyCounts[k], its
// visitors ascending and once each; prepared is ignored): a flush whose keys
// were joined so that each comes once.
void MarkDBHitVisitorsOfJoinedKeys_E(ThreadStruct& ts, unsigned long group, DBId& key,
                                     const uint32_t* items, size_t numKeys,
                                     const Database::KeyCounts* keyCounts);
// While the buffer files of all threads hold more than
// database_disk_write_buffer_size, merges segments (waiting for the
// consolidating threads when they merge every segment with pending files).
// MarkDBHit_E does it in the multi-threaded read; a single-threaded reader
// calls it between the keys it adds. Takes the disk access lock.
void HoldDiskBudget_E(ThreadStruct& ts);
// Whether the buffer files of all threads hold more than DiskWriteLimit.
bool OverDiskWriteLimit(ThreadStruct& ts);
// Dumps every hit buffer of the thread, group by group, segment by segment.
void DumpAllHitBuffers_E(ThreadStruct& ts);
// Bytes of hit-buffer tables of the thread and of every other thread in
// GlobalsStruct::logProcessingThreads (an estimate: read without their locks).
double GetDatabaseWriteBufferSize(ThreadStruct& ts);
// Bytes held by the visitor lists of the calling thread's hit buffers; 0
// when it has none. Only the owner's figure is read: the lists are changed by
// their thread without a lock.
uint64_t TotalVisitorMemoryUsage(ThreadStruct& ts);

// Lists a completed buffer file (grown bytes longer than before its last
// dump) with the segment table it belongs to, for the next merge of that
// segment. Takes the consolidation lock.
void RegisterBufferFile_E(ThreadStruct& ts, unsigned long group, unsigned long segment,
                          const sstring& path, int64_t grown);

// The file a dump of buffer writes to: its own buffer file, which every dump
// of a single-threaded read appends to; in the multi-threaded read a new
// numbered file, made under its completed name, for a dump that finds none
// of the buffer's own still waiting for a merge (DumpBufferToDisk_E appends
// to that one otherwise). A file is listed for a merge only once written and
// closed, and a run that does not commit deletes it with the other buffer
// files.
sstring BufferDumpPath(ThreadStruct& ts, const Database& buffer);
// The last steps of a dump to dumpPath, which grew by grown bytes: the
// pending byte tallies, the listing of the file for its segment's merge and,
// with refit, the re-sizing of the buffer.
void FinishBufferDump_E(ThreadStruct& ts, Database& buffer, const sstring& dumpPath, int64_t grown,
                        bool refit = true);

#endif  // VENDRIX_DATABASE_HIT_BUFFERS_H_
