// Counting one accepted log entry into the database: the entry is counted on
// every combination of the superitems of the fields of every cross-reference
// group.
#ifndef VENDRIX_PROCESSING_HITS_H_
#define VENDRIX_PROCESSING_HITS_H_

#include <cstdint>

#include "filter/log_filter.h"

struct CountedRecord;
class LogEntry;
struct ThreadStruct;

void MarkHits_E(ThreadStruct& ts, LogEntry& entry, bool add, LogFilterResult result);
// Fetches into the cache the places of the counting thread's tables that the
// count of a worker's record reads first and that lie far apart (the memo
// and item slots of the values the worker did not find), a few records
// before MarkHits_E counts it. Reads
// only what the calling thread itself changes; does nothing for a record of
// another memo.
void PrefetchCountOfRecord(ThreadStruct& ts, const CountedRecord& record);
// While one lives, the thread counts the entries of one block of a pipeline
// in turn (MarkHits_E): its accumulator is checked for the first of them
// and taken as it is for the others. The thread makes one per block, and
// never two at once.
class CountedBlock {
 public:
  CountedBlock();
  ~CountedBlock();
  CountedBlock(const CountedBlock&) = delete;
  CountedBlock& operator=(const CountedBlock&) = delete;
};
// Whether the count of an entry with this result walks the page field from
// the level above the page (a hit that is not a page view, counted on the
// page's directories only).
bool CountsFromAbovePage(ThreadStruct& ts, LogFilterResult result);
void MarkXrefGroupHits_E(ThreadStruct& ts, LogEntry& entry, unsigned long hits,
                         unsigned long pageViews, uint64_t bytes, unsigned long visitor,
                         unsigned long group, bool add, LogFilterResult result);
// With the profile's session fields, buffers the raw session record of a page
// view (its time, visitor, page item and dateItem, the deepest date/time item
// the field keeps for the entry); MarkHits_E calls it for entries accepted as
// page views when track_session_information is on. page is the entry's page
// item when the caller knows it, else 0 (then it is looked up); seconds its
// date/time in seconds when the caller knows it, else 0.
void MarkSessionHit_E(ThreadStruct& ts, LogEntry& entry, unsigned long visitor, long dateItem,
                      unsigned long page = 0, int64_t seconds = 0);
// The entry's byte count (0 unless bandwidth is counted): the size field read
// as a decimal number, 0 when it holds anything but digits; 64 bits, a value
// past 2^64 - 1 saturates. With bandwidth counted and no size field,
// "{ERROR_NO_SIZE_FIELD}" is raised.
uint64_t GetEntryBytes_E(ThreadStruct& ts, LogEntry& entry);
// A scan of the log source (GlobalsStruct::scanLogInfo) takes the entry in
// without counting it: it is counted as accepted, and for each database
// field whose value lies deeper in the field's hierarchy than any before, the
// level and the value are recorded.
void RecordScannedEntry_E(ThreadStruct& ts, LogEntry& entry);
// The log fields (bit n for field n) whose values the count of this thread
// makes itself when LogEntry::ProcessAfterFiltering_E leaves them to it (see
// LogEntry::deferredFields): the derived database fields it knows the chains
// of by their sources' values. 0 where the count would not make them: on the
// multi-threaded road, with traces of hits or derived values, when entries
// are written or scanned instead of counted, before the first count of a
// read.
uint64_t DerivedFieldsLeftToCount(ThreadStruct& ts, LogEntry& entry);
// Whether the settings of the read let the count of this thread make derived
// fields (DerivedFieldsLeftToCount is 0 otherwise): the single-threaded count
// into a database, no accepted-entries file, no trace of hits, derived values
// or parsing. They hold for a whole read: the reader's plain road asks once
// for a run of lines.
bool CountMakesDerivedFields(ThreadStruct& ts);
// DerivedFieldsLeftToCount where CountMakesDerivedFields holds, without its
// test: what may change from line to line (the accumulator, the plan).
uint64_t DerivedFieldsLeftToCountOfLine(ThreadStruct& ts, LogEntry& entry);
// DerivedFieldsLeftToCountOfLine for an entry checked under the plan of
// making planMaking (LogEntry::PlanMaking), as
// LogEntry::ProcessAfterFilteringOfPlan_E asks: no look-up of the plan.
uint64_t DerivedFieldsLeftToCountOfPlan(ThreadStruct& ts, uint64_t planMaking);
// The item number of the entry's visitor (0 without a visitor-id field).
unsigned long GetEntryVisitorNum_E(ThreadStruct& ts, LogEntry& entry);

#endif  // VENDRIX_PROCESSING_HITS_H_
