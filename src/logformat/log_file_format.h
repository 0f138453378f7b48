// Log header lines that describe the log's own layout ("!!LOG_FORMAT",
// "format=", "#Fields:", "# Date<tab>Time", "num;"), and the two operations
// they share with the format-string readers: defining one log field at a
// column, and bringing everything that depends on the log fields up to date.
//
// Threads: no lock; they change the profile's configuration and the calling
// thread's splitting tables, and run while no other thread parses entries.
#ifndef VENDRIX_LOGFORMAT_LOG_FILE_FORMAT_H_
#define VENDRIX_LOGFORMAT_LOG_FILE_FORMAT_H_

#include "runtime/sstring.h"

struct ThreadStruct;

// Applies one header line of kind "WebSTAR", "Netscape", "W3C" or "FW1" (any
// other kind is an internal error): the date and time format codes, the field
// separator and bracket quoting, one log field per name in the line (by
// column, from 1), then LogFieldsChanged_E. Field names are data: unknown
// ones become flat fields of that name.
void HandleFormatLine_E(ThreadStruct& ts, const char* line, const sstring& kind);

// Defines the log field name (translated through FIELD_NAME_<name>) at
// column index, part subindex; a field already holding that column and part
// is moved to index 0, subindex 0 first. A field of that name is re-defined,
// otherwise one is created.
void AddLogField_E(ThreadStruct& ts, const char* name, const char* type, long index, long subindex,
                   const char* hierarchyDividers, bool leftToRightHierarchy, bool leadingDivider,
                   bool caseSensitive);

// After log fields were added or changed: drops the thread's super-item
// objects, sets up the derived fields (adding "page" and "date/time" beyond
// any real column when sessions are tracked and they are missing), makes the
// database fields look their log fields up again, and rebuilds the thread's
// (index, subindex) map.
void LogFieldsChanged_E(ThreadStruct& ts);

#endif  // VENDRIX_LOGFORMAT_LOG_FILE_FORMAT_H_
