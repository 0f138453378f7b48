// The services of higher layers that log parsing uses: the filter walk over
// an entry (filter/), the recognisers of search engines, spiders and worms
// and the domain and referrer descriptions (tables/), the text of the
// cross-reference groups and the state made from the log fields (database/)
// and the name of the log file being read (processing/, which reads the log
// source). Each layer puts its own here at
// start-up (its layer hooks), before a second thread exists; afterwards they
// are only read, by any thread.
//
// A missing service acts as if its layer had nothing to offer: no filters,
// nothing recognised, no description, no groups, no file name.
#ifndef VENDRIX_LOGFORMAT_LOG_FORMAT_SERVICES_H_
#define VENDRIX_LOGFORMAT_LOG_FORMAT_SERVICES_H_

#include "runtime/sstring.h"

class LogEntry;
struct ThreadStruct;

struct LogFormatServices {
  // Walks the log parsing filters (parsing true) or the log filters over the
  // entry; returns a LogFilterResult (filter_result.h).
  int (*walkFilters_E)(ThreadStruct& ts, LogEntry& entry, bool parsing) = nullptr;
  // walkFilters_E of the log filters, for the filter pass of every line.
  int (*walkLogFilters_E)(ThreadStruct& ts, LogEntry& entry) = nullptr;
  // The recognition lists (tables/recognition_lists.h).
  bool (*checkSearchEngines_E)(ThreadStruct& ts, const char* referrer, const char*& engine,
                               const char*& rawPhrase) = nullptr;
  const char* (*standardSearchPhrase_E)(ThreadStruct& ts, const char* rawPhrase) = nullptr;
  const char* (*checkSpiders_E)(ThreadStruct& ts, const char* userAgent) = nullptr;
  const char* (*checkWorms_E)(ThreadStruct& ts, const char* page) = nullptr;
  // The descriptions (tables/domainnames.h).
  const char* (*domainDescription_E)(ThreadStruct& ts, const char* host, bool withCode,
                                     bool describeIPNumbers) = nullptr;
  const char* (*referrerDescription_E)(ThreadStruct& ts, const char* referrer) = nullptr;
  // The profile text of the cross-reference groups
  // (GetCrossReferenceGroupsAsString_E, database/xref_group.h).
  sstring (*crossReferenceGroupsText_E)(ThreadStruct& ts, bool shortForm) = nullptr;
  // The name of the file the log source being read is in (empty outside a
  // log read).
  sstring (*currentLogFileName)(ThreadStruct& ts) = nullptr;
  // The log fields changed: the thread drops what it made from the old ones
  // (the superitem walkers of the statistics database).
  void (*logFieldsChanged)(ThreadStruct& ts) = nullptr;
};

// The services, constant-initialised (every service missing) before any
// code runs: a read needs no initialisation check. GetLogFormatServices
// returns the same.
extern constinit LogFormatServices logFormatServices;
LogFormatServices& GetLogFormatServices();

#endif  // VENDRIX_LOGFORMAT_LOG_FORMAT_SERVICES_H_
