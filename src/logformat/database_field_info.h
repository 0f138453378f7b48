// DatabaseFieldInfo: one database field of a profile. Its name is also the
// name of the log field it counts; the number of that log field is looked up
// once and cached. The request's DatabaseInfo owns the list of these and
// deletes them through the virtual destructor.
//
// A field is used by one thread at a time while the profile is set up; the
// cached number is read by every thread once set.
#ifndef VENDRIX_LOGFORMAT_DATABASE_FIELD_INFO_H_
#define VENDRIX_LOGFORMAT_DATABASE_FIELD_INFO_H_

#include "runtime/sstring.h"

struct GlobalsStruct;
struct ThreadStruct;

class DatabaseFieldInfo {
 public:
  DatabaseFieldInfo() = default;
  explicit DatabaseFieldInfo(const sstring& fieldName) : name(fieldName) {}
  virtual ~DatabaseFieldInfo() = default;

  // The number of the log field this field is based on: the cached number, or
  // the log field of the same name (created when the profile has none), which
  // is then cached. 0 with the error raised in ts after a failed lookup.
  long GetLogFieldNum_E(ThreadStruct& ts);

  // Forgets the cached log field number of every database field of the
  // record, so that each is looked up again on its next use.
  static void ForceAllLogFieldNumRecompute(GlobalsStruct& globals);

  sstring name;
  long logFieldNum = -1;  // -1: not yet looked up
  // Hierarchy levels counted: levels 1 to suppressTop are left out, and levels
  // below suppressBottom (0: no limit), leaves too unless includeBottom.
  long suppressTop = 0;
  long suppressBottom = 0;
  bool includeBottom = false;
};

#endif  // VENDRIX_LOGFORMAT_DATABASE_FIELD_INFO_H_
