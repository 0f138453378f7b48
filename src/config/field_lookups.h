// Translation between log field names and numbers. A log field's number is its
// position in the profile's log field list (ConfigStruct::logFields). Names
// compare exactly, letter case included. Two names are aliases, used only when
// no field bears the asked name itself: "path" stands for "page" and "agent"
// for "browser".
//
// The lookups that create a missing field append to the profile's list. They
// are for set-up only (profile, log format, filter compilation), before other
// threads read the list; per-line code uses numbers resolved at set-up.
#ifndef VENDRIX_CONFIG_FIELD_LOOKUPS_H_
#define VENDRIX_CONFIG_FIELD_LOOKUPS_H_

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

#endif  // VENDRIX_CONFIG_FIELD_LOOKUPS_H_
