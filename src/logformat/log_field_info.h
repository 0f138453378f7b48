// LogFieldInfo: the definition of one log field of a profile: its name, type,
// position in the log line (index and subindex) and hierarchy settings. The
// profile's log field list (ConfigStruct::logFields) owns these; a log field's
// number is its position in that list.
#ifndef VENDRIX_LOGFORMAT_LOG_FIELD_INFO_H_
#define VENDRIX_LOGFORMAT_LOG_FIELD_INFO_H_

#include "runtime/sstring.h"

class ConfigStruct;
struct GlobalsStruct;
struct ThreadStruct;

// derivedFrom values of a field that is not computed from another field.
inline constexpr long kNotDerived = -1;
inline constexpr long kDerivedFromLogFileName = -2;

class LogFieldInfo {
 public:
  // A new field "untitled", type "flat", index 0, subindex 0, dividers "/?",
  // left-to-right hierarchy and leading divider on, not case-sensitive, not
  // expanded, not derived.
  LogFieldInfo(GlobalsStruct& globals, ConfigStruct& config);
  virtual ~LogFieldInfo() = default;

  // Sets every definition value; "path" (any case) is stored as "page". The
  // cached type code is cleared.
  void Set(const char* name, const char* type, long index, long subindex,
           const char* hierarchyDividers, bool leftToRightHierarchy, bool leadingDivider,
           bool caseSensitive, bool expanded);

  // The type code 1..13 (page, url, date/time, date, time, host, visitorid,
  // response, agent, size, integer, hierarchical, flat) of the type text,
  // cached; 0 with "{ERROR_UNKNOWN_LOG_FIELD_TYPE}" raised when unknown.
  int GetLogFieldType_E(ThreadStruct& ts);

  sstring name = "untitled";
  sstring type = "flat";
  int typeCode = 0;  // 0: not yet known
  long index = 0;
  long subindex = 0;
  sstring hierarchyDividers = "/?";
  bool leftToRightHierarchy = true;
  bool leadingDivider = true;
  bool caseSensitive = false;
  bool expanded = false;
  long derivedFrom1 = kNotDerived;
  long derivedFrom2 = kNotDerived;

 private:
  GlobalsStruct* globals_;
  ConfigStruct* config_;
};

// Appends the field to the profile's log field list, which takes ownership.
void AddLogField(ThreadStruct& ts, LogFieldInfo* field);

#endif  // VENDRIX_LOGFORMAT_LOG_FIELD_INFO_H_
