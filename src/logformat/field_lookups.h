// Translation between field names and numbers. A log field's number is its
// position in the profile's log field list (ConfigStruct::logFields); a
// database field's number is its position in the database field list of the
// request's DatabaseInfo. A database field counts the log field of the same
// name. Names compare exactly, letter case included. Aliases are used only
// when no field bears the asked name itself: for log fields "path" stands for
// "page" and "agent" for "browser"; for database fields only "path" for
// "page".
//
// The lookups that create a missing field append to the profile's list. They
// are for set-up only (profile, log format, filter compilation), before other
// threads read the list; per-line code uses numbers resolved at set-up.
#ifndef VENDRIX_LOGFORMAT_FIELD_LOOKUPS_H_
#define VENDRIX_LOGFORMAT_FIELD_LOOKUPS_H_

#include "runtime/sstring.h"

class LogFieldInfo;
struct ThreadStruct;

// The log field's name; callers pass numbers of existing fields.
sstring GetFieldNameFromLogFieldNum(ThreadStruct& ts, long logFieldNum);

// The number of the log field of that name; -1 when there is none. Through
// its aliases it may create "page" or "browser" (as
// GetLogFieldNumFromFieldName_E does).
long GetExistingLogFieldNumFromFieldName_E(ThreadStruct& ts, const sstring& name);

// The number of the log field of that name, created with default settings
// and appended when the profile has none.
long GetLogFieldNumFromFieldName_E(ThreadStruct& ts, const sstring& name);

// The log field of that name, created when missing.
LogFieldInfo* GetLogFieldInfoFromFieldName_E(ThreadStruct& ts, const sstring& name);

// The number of the first log field whose type text equals type; -1 when
// none. No aliases.
long GetExistingLogFieldNumFromFieldType_E(ThreadStruct& ts, const sstring& type);

// The database field's name. A negative number is an internal error
// ("{ERROR_INTERNAL_MISC}") and gives the empty text; callers pass no number
// at or beyond the end of the list.
sstring GetFieldNameFromDBFieldNum_E(ThreadStruct& ts, long dbFieldNum);

// The number of the database field of that name; -1 when there is none.
long GetDBFieldNumFromFieldName_E(ThreadStruct& ts, const sstring& name);

// The log field that the database field counts (created when the profile has
// none of that name). When that lookup fails the error stays raised and the
// result is the first log field (null when there is none).
LogFieldInfo* GetLogFieldInfoFromDBFieldNum_E(ThreadStruct& ts, long dbFieldNum);

#endif  // VENDRIX_LOGFORMAT_FIELD_LOOKUPS_H_
