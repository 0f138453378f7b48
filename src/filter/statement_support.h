// Helpers shared by the routines of the filter statements (field and variable
// statements, collecting statements, statements that reach outside). Not part
// of the filter's contract.
//
// Every helper runs in the thread of the filter pass; the match array belongs
// to that thread, never to the shared filter record.
#ifndef VENDRIX_FILTER_STATEMENT_SUPPORT_H_
#define VENDRIX_FILTER_STATEMENT_SUPPORT_H_

#include <cstddef>
#include <initializer_list>
#include <string>

#include "filter/log_filter.h"
#include "runtime/regex_wrapper.h"
#include "runtime/sstring.h"

class LogEntry;
struct ThreadStruct;

// This thread's match array, holding at least need entries (and at least the
// profile's log fields + 11); count receives its size.
RegexMatch* ThreadMatchArray(ThreadStruct& ts, size_t need, size_t& count);

// The text of sub-match i of text, or "" when it took no part in the match or
// lies past the array.
std::string SubMatch(const char* text, const RegexMatch* matches, size_t count, size_t i);

// The value of a field for reading; "entire_line" reads the line. False after
// an error (raised).
bool ReadField_E(ThreadStruct& ts, LogEntry& entry, long field, std::string& value);

// Sets the field (fields derived from it are produced again); kFilterGoOn, or
// kFilterReject with the error raised.
LogFilterResult SetField_E(ThreadStruct& ts, LogEntry& entry, long field,
                           const std::string& value);

// When the filters class of output is on: the text and a line end.
void TraceFilterText(ThreadStruct& ts, const std::string& text);
// When the filters class of output is on: the expansion of reference and a
// line end.
void TraceFilterMessage(ThreadStruct& ts, const char* reference);
// The trace "Set "NAME" field to VALUE", the value masked for fields that
// hold secrets.
void TraceFieldSet(ThreadStruct& ts, const sstring& fieldName, const std::string& value);

#endif  // VENDRIX_FILTER_STATEMENT_SUPPORT_H_
