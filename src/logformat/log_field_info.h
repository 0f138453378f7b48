// LogFieldInfo: the definition of one log field of a profile: its name, type,
// position in the log line (index and subindex) and hierarchy settings. The
// profile's log field list (ConfigStruct::logFields) owns these; a log field's
// number is its position in that list.
//
// Also here: the "log_field_info" profile block (reading from a configuration
// word list and writing as text) and the operations on the whole list.
//
// The list is changed only while a profile is read or edited, before log
// processing threads start; during log processing every thread reads it.
#ifndef VENDRIX_LOGFORMAT_LOG_FIELD_INFO_H_
#define VENDRIX_LOGFORMAT_LOG_FIELD_INFO_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "config/config_types.h"
#include "runtime/sstring.h"
#include "runtime/tree_object.h"

class ConfigCommand;
class ConfigStruct;
struct GlobalsStruct;
struct ThreadStruct;

// derivedFrom values of a field that is not computed from another field.
inline constexpr long kNotDerived = -1;
inline constexpr long kDerivedFromLogFileName = -2;

// A count that moves whenever the derivations of the log fields may have
// changed: a field made, copied or deleted, or its derivedFrom1 / derivedFrom2
// set after it was made. Whoever sets those of an existing field calls
// NoteLogFieldDerivationsChanged; readers that keep what they worked out from
// the derivations (a log entry's sets of dependent fields) work it out again
// when the count has moved.
inline std::atomic<uint64_t> logFieldDerivationsGeneration{1};
inline uint64_t LogFieldDerivationsGeneration() {
  return logFieldDerivationsGeneration.load(std::memory_order_relaxed);
}
inline void NoteLogFieldDerivationsChanged() {
  logFieldDerivationsGeneration.fetch_add(1, std::memory_order_relaxed);
}

// Bounds of a field's position in the line (index and subindex).
inline constexpr long kMaxLogFieldPosition = 99999;

// Type codes of log fields (LogFieldInfo::typeCode); 0 means not yet known.
enum LogFieldType : int {
  kLogFieldTypePage = 1,
  kLogFieldTypeUrl = 2,
  kLogFieldTypeDateTime = 3,
  kLogFieldTypeDate = 4,
  kLogFieldTypeTime = 5,
  kLogFieldTypeHost = 6,
  kLogFieldTypeVisitorId = 7,
  kLogFieldTypeResponse = 8,
  kLogFieldTypeAgent = 9,
  kLogFieldTypeSize = 10,
  kLogFieldTypeInteger = 11,
  kLogFieldTypeHierarchical = 12,
  kLogFieldTypeFlat = 13,
};
inline constexpr int kNumLogFieldTypes = 13;

// The type names by code (1 to 13); the label of type NAME is the text
// variable "LOG_FIELD_TYPE_" + NAME.
extern const char* const log_field_type_name[14];

class LogFieldInfo : public TreeObject {
 public:
  // A new field "untitled", type "flat", index 0, subindex 0, dividers "/?",
  // left-to-right hierarchy and leading divider on, not case-sensitive, not
  // expanded, not derived.
  LogFieldInfo(GlobalsStruct& globals, ConfigStruct& config);
  // A copy through Set (so "path" becomes "page"); the type code is cleared,
  // the derived-from numbers are copied.
  LogFieldInfo(const LogFieldInfo& other);
  LogFieldInfo& operator=(const LogFieldInfo&) = delete;
  ~LogFieldInfo() override;

  // The field's row of the log field editor ("logfield"): the name alone for
  // a derived or visitor-id field, the name in bold when closed, the form
  // (fields "treevar_logfield_PARAMETER_N") when open. Names and dividers are
  // written as HTML text.
  void AddAnnotation_E(ThreadStruct& ts, const sstring& kind, long n) override;
  // Sets one value of the form: "name" (as given), "type" (the type code is
  // looked up again), "index" and "subindex" (the leading decimal number, 0
  // without one; outside 0 to kMaxLogFieldPosition raises
  // "{ERROR_LOG_FIELD_POSITION_RANGE}" and changes nothing),
  // "hierarchyDividers", and the flags "leftToRightHierarchy",
  // "leadingDivider", "caseSensitive" (true exactly for "true"). Other
  // parameters change nothing.
  void SetTreeVariable_E(ThreadStruct& ts, const sstring& param, const sstring& value,
                         long subIndex) override;
  LogFieldInfo* Clone() override { return new LogFieldInfo(*this); }
  // Refuses deleting the only field of its name while a database field
  // ("{ERROR_CANT_DELETE_LOG_FIELD_DB}"), a log filter or a log parsing
  // filter (the FILTER and PARSING_FILTER forms, asked through
  // SetLogFieldUseHook) uses it.
  void CheckDeletable_E(ThreadStruct& ts) override;
  // False for derived fields and the visitor-id field, which the editor shows
  // without buttons.
  bool IsEditable_E(ThreadStruct& ts) override;

  // Sets every definition value; "path" (any case) is stored as "page". The
  // cached type code is cleared; the derived-from numbers stay.
  void Set(const char* name, const char* type, long index, long subindex,
           const char* hierarchyDividers, bool leftToRightHierarchy, bool leadingDivider,
           bool caseSensitive, bool expanded);

  // The type code 1..13 (page, url, date/time, date, time, host, visitorid,
  // response, agent, size, integer, hierarchical, flat) of the type text,
  // matched without regard to letter case against the type names and their
  // labels in the current language; cached. 0 with
  // "{ERROR_UNKNOWN_LOG_FIELD_TYPE}" raised when unknown (not cached).
  int GetLogFieldType_E(ThreadStruct& ts);

  // The first, second and third hierarchy dividers; 0 when there are fewer.
  char GetFirstHierarchyDivider() const { return hierarchyDividers[0]; }
  char GetSecondHierarchyDivider() const {
    return hierarchyDividers.length() > 1 ? hierarchyDividers[1] : '\0';
  }
  char GetThirdHierarchyDivider() const {
    return hierarchyDividers.length() > 2 ? hierarchyDividers[2] : '\0';
  }

  GlobalsStruct& globals() const { return *globals_; }
  ConfigStruct& config() const { return *config_; }

  sstring name = "untitled";
  sstring type = "flat";
  int typeCode = 0;   // 0: not yet known
  long index = 0;     // 1-based token position in the line; 0: not from the line
  long subindex = 0;  // 1-based part of a quoted token; 0: the whole token
  sstring hierarchyDividers = "/?";
  bool leftToRightHierarchy = true;
  bool leadingDivider = true;
  bool caseSensitive = false;
  long derivedFrom1 = kNotDerived;  // source field, or kDerivedFromLogFileName
  long derivedFrom2 = kNotDerived;  // second source of a two-field derivation

 private:
  GlobalsStruct* globals_;
  ConfigStruct* config_;
};

// Whether a list of filters of the profile names a log field (in a side type
// or a statement parameter). The filter layer installs it at start-up;
// without it no filter counts as a user.
using LogFieldUseCheck = bool (*)(ThreadStruct& ts, const sstring& name, bool parsingFilters);
void SetLogFieldUseHook(LogFieldUseCheck check);

// Appends the field to the profile's log field list, which takes ownership.
void AddLogField(ThreadStruct& ts, LogFieldInfo* field);

// Deletes every field of the profile's list and leaves it empty.
void DeleteAllLogFields(ThreadStruct& ts);

// Removes the empty places that the numbered block layout may leave in the
// list, keeping the order of the fields. Run once the whole configuration
// text has been read, before the derived fields are set up.
void CloseLogFieldListGaps(ThreadStruct& ts);

// Replaces name by the text of "FIELD_NAME_" + name when that text variable
// is defined; otherwise name stays.
void TranslateLogFieldName_E(ThreadStruct& ts, sstring& name);

// True when a field of the list has exactly the type text "size".
bool HasSizeField(ThreadStruct& ts);

// Kinds of configuration text (where it came from) that matter here.
inline constexpr int kConfigTypeLogFormatDescription = 3;
inline constexpr int kConfigTypeProfileList = 4;
inline constexpr int kConfigTypeBuiltInDefaults = 6;

// Reads one "log_field_info" option. *position stands on the option word on
// entry and on the block's last word on return. In the standard layout the
// block replaces the profile's log fields (then the derived fields are set up
// and the thread's splitting tables rebuilt); the older numbered layout sets
// one field at its position and marks the profile as old. Texts of types 3, 4
// and 6 are read and checked only. option may be null; source names the text
// in messages.
void GetLogFieldInfoFromConfig_E(ThreadStruct& ts, ConfigCommand* option,
                                 ConfigTokenIterator* position, const char* source,
                                 ConfigTokenIterator end, int configurationType);

// The profile's log fields as a "log_field_info" block in the standard layout
// (short form: "lfi" and "t"/"f"). Derived and visitor-id fields are left
// out. Every text value reads back unchanged.
sstring GetLogFieldInfoAsString_E(ThreadStruct& ts, bool shortForm);

// Sets the well-known log field numbers of the process state from the
// profile's log fields and appends the derived fields (configuration
// set-up). Declared here because the block reader runs it.
void SetupDerivedLogFields_E(ThreadStruct& ts);

// Records which database field counts which well-known log field (the
// *DBFieldNum members of the process state; -1 for none) and whether visitor
// sessions can be counted (date/time, page and visitor id database fields).
// Run after the database fields or the log fields change. A failed log field
// lookup stays raised for the caller.
void SetupDatabaseFields_E(ThreadStruct& ts);

#endif  // VENDRIX_LOGFORMAT_LOG_FIELD_INFO_H_
