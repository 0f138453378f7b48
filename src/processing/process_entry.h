// The fate of one log entry: the parsing filters, the date checks and the log
// filters decide whether it is rejected; an accepted entry is written to the
// accepted-entries file or counted into the database. Every entry ends in
// exactly one way: rejected or finished (back to the pool, counted), or
// handed to the next stage of the pipeline.
//
// Called by the reader (single-threaded road), the pipeline's parsing and
// filtering threads, and the filter statements that accept a collected entry.
#ifndef VENDRIX_PROCESSING_PROCESS_ENTRY_H_
#define VENDRIX_PROCESSING_PROCESS_ENTRY_H_

#include <vector>

#include "filter/log_filter.h"

class LogEntry;
struct LogEntryBlock;
struct ThreadStruct;

// Runs the parsing pass (skipped for a collected entry, which keeps its
// filterResult), then the log filters (which include the date checks) and
// hands survivors to ProcessFilteredLogEntry_E.
void ProcessFreshLogEntry_E(ThreadStruct& ts, LogEntry* entry);

// The handler of entries that collecting filters accept (installed with
// SetCollectedEntryHandler): the read adopts the entry, which then takes the
// road of a fresh entry whose parsing pass accepted it.
void ProcessCollectedLogEntry_E(ThreadStruct& ts, LogEntry* entry);

// Runs the log filters of an entry on the pipeline's filtering threads and
// passes the survivors on.
void FilterLogEntry_E(ThreadStruct& ts, LogEntry* entry);

// Takes an entry that passed the filters with result on to
// FinishAcceptedLogEntry_E (on the multi-threaded read through the counting
// thread, which keeps log order).
void ProcessFilteredLogEntry_E(ThreadStruct& ts, LogEntry* entry, LogFilterResult result);

// The end of an accepted entry (its result in filterResult): the sampling of
// filter_before_skipping, then the accepted-entries file, the scan of the log
// or the count.
void FinishAcceptedLogEntry_E(ThreadStruct& ts, LogEntry* entry);

// FinishAcceptedLogEntry_E for each accepted entry of block in turn, the
// temporary pool reset after each one: the counting thread's work on a
// block (ProcessingThreadState::currentBlock), which counts each entry from
// the record a worker made of it (CountedRecord, pipeline.h) when it has
// one. The settings that choose the entries' road are read once, and the
// counters of processed and accepted entries are added to once for the
// entries counted; the first failure ends the run with the entries before
// it finished.
void FinishAcceptedLogEntries_E(ThreadStruct& ts, LogEntryBlock& block);

// The road of every fresh entry of the single-threaded read. kNone: the
// general road, ProcessFreshLogEntry_E. Otherwise ProcessPlainLogEntry_E: no
// host look-ups, no sampling, no accepted-entries file, a count into the
// database; with kCountMakesDerived the count also makes the derived fields
// it can (CountMakesDerivedFields, hits.h). The settings hold for the whole
// read; the reader asks once for a run of lines.
enum class PlainRoad { kNone, kPlain, kCountMakesDerived };
PlainRoad PlainLogEntryRoad(ThreadStruct& ts);
// ProcessFreshLogEntry_E for a fresh entry of the single-threaded read on
// road (kPlain or kCountMakesDerived, as PlainLogEntryRoad gave it), without
// the tests of the settings it covers; with plainParsing (the caller found
// LogEntry::ParsingPassIsPlain for its run of lines, and no error is
// raised) the parsing pass is LogEntry::PlainParsingPass, without the tests
// of Filter_E. True when the entry was counted: its
// one processed and one accepted entry are then left for the caller to add
// to the counters (a run of lines adds them at once), and the entry, not
// given back, stays the caller's (the reader reads its next line into it,
// or gives it back to the pool's reader spares, GiveBackReaderSpareEntry).
// An entry dropped or rejected is added at once, and is no longer the
// caller's whatever the outcome.
bool ProcessPlainLogEntry_E(ThreadStruct& ts, LogEntry* entry, PlainRoad road, bool plainParsing);

// Counts an accepted entry into the database and gives it back to the pool
// (unless giveBack is false: then the caller does, once the count is safe).
void CountLogEntry_E(ThreadStruct& ts, LogEntry* entry, bool giveBack = true);

#endif  // VENDRIX_PROCESSING_PROCESS_ENTRY_H_
