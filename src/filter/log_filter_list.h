// The profile's two filter lists (log filters and log parsing filters, in
// ConfigStruct) and their profile blocks "log_filters" (lf) and
// "log_parsing_filters" (lpf).
//
// The lists are changed only while a profile is read or edited; they are
// compiled whole by CompileAllLogFilters_E before the log-processing threads
// start, and then only read.
#ifndef VENDRIX_FILTER_LOG_FILTER_LIST_H_
#define VENDRIX_FILTER_LOG_FILTER_LIST_H_

#include <vector>

#include "config/config_types.h"
#include "config/read_config_file.h"
#include "runtime/sstring.h"

class ConfigCommand;
class ConfigStruct;
class LogEntry;
class LogFilter;
struct ThreadStruct;

// The chosen list of the thread's profile.
std::vector<LogFilter*>& LogFilterList(ThreadStruct& ts, bool parsing);
// The filter at index of the chosen list; null outside the list.
LogFilter* GetLogFilter(ThreadStruct& ts, long index, bool parsing);
// Deletes every record of the chosen list and leaves it empty.
void DeleteAllLogFilters(ThreadStruct& ts, bool parsing);
// Deletes both lists of a profile (its destructor).
void DeleteAllLogFilters(ConfigStruct& config);
// Whether a filter of the chosen list names the log field: in a side type,
// or in a parameter of its then or else statement.
bool FilterListUsesLogField(ThreadStruct& ts, const sstring& name, bool parsing);

// Appends the record, which the list then owns.
void AddLogFilter(ThreadStruct& ts, LogFilter* filter, bool parsing);

// Compiles every filter of the chosen list and checks its jumps: a
// goto_filter_number target must be a filter number (from 1) other than the
// filter's own (one past the last filter ends the walk), and a
// filter-number side must name a filter of the list other than its own.
// Errors name the filter by its number (from 1).
void CompileLogFilterList_E(ThreadStruct& ts, bool parsing);
// Both lists; called before log data is read.
void CompileAllLogFilters_E(ThreadStruct& ts);
// Whether a compiled filter of either list can run a collecting statement
// (then its lines must pass the filters in log order).
bool AnyFilterCollects(ThreadStruct& ts);

// Walks the chosen list over the entry, as LogEntry::Filter_E asks
// (logformat/log_format_services.h): applies each filter from the first,
// follows its jumps and returns the first accept or reject, or accepts as a
// page view at the end of the list (rejects when only the parsing filters may
// accept). Jumps may go back, so the walk is bounded: more than
// kFilterJumpsPerFilter jumps per filter of the list is a loop, and the entry
// is rejected and counted, as is one whose filter-number sides nested too
// deep. A jump to a filter that does not exist is an error (reject returned).
int WalkLogFilters_E(ThreadStruct& ts, LogEntry& entry, bool parsing);
// WalkLogFilters_E of the log filters (parsing false), the walk of every
// line.
int WalkTheLogFilters_E(ThreadStruct& ts, LogEntry& entry);

// Replaces every occurrence of from by to in the ten value and parameter
// texts of every filter of the list; records are not reset or recompiled.
void ReplaceAllInFilters_E(ThreadStruct& ts, const sstring& from, const sstring& to, bool parsing);

// The list as a profile block in the standard layout (short form: "lf" or
// "lpf" as the option word).
sstring GetAllLogFiltersAsString_E(ThreadStruct& ts, bool shortForm, bool parsing);

// Reads one block. position stands on the option word on entry and on the
// block's last word on return. A standard block replaces the list; an older
// numbered block sets one place of it and marks the profile old. Texts of a
// log format description (type 3) or a profile list (type 4) are read and
// dropped.
void GetLogFiltersFromConfig_E(ThreadStruct& ts, ConfigCommand* option,
                               ConfigTokenIterator& position, const char* source,
                               ConfigTokenIterator end, ConfigurationType type, bool parsing);

// Registers the block readers and writers of "lf" and "lpf" with the
// configuration reader. Call once at start-up.
void RegisterLogFilterOptions();

#endif  // VENDRIX_FILTER_LOG_FILTER_LIST_H_
