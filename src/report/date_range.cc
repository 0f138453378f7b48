#include "report/date_range.h"

#include "database/itemnums.h"
#include "report/page_descriptor.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"

void WalkDateTimeUnits_E(ThreadStruct& ts, const PageDescriptor& page, unsigned long unitSeconds,
                         unsigned long level, const DateTimeItemVisitor& visit) {
  long field = ts.globals->fieldNums->dateTimeDBFieldNum;
  if (field < 0) return;
  PageDescriptor walked(page);
  CATCH_AND_RETURN();
  FieldLimit& limit = *walked.GetFieldLimit(field);
  // A limit that lets nothing through (a pattern that matched no item) has no
  // units under it.
  if (limit.NumItems() == 0) return;
  unsigned long item = limit.GetSingleEnclosingItemNum_E();
  CATCH_AND_RETURN();
  sstring text = GetItemFromNum_E(ts, field, item);
  CATCH_AND_RETURN();
  bool unit = !text.empty() && GetDateTimeIntervalLength(text.view()) <= unitSeconds;
  bool keep = visit(page, text, unit);
  CATCH_AND_RETURN();
  if (!keep || unit) return;
  PageDescriptor narrowed(page);
  CATCH_AND_RETURN();
  for (unsigned long sub = limit.GetFirstSubitem_E(level); sub != 0;
       sub = limit.GetNextSubitem_E()) {
    CATCH_AND_RETURN();
    narrowed.SetFieldLimit(field, new FieldLimit(ts, static_cast<unsigned long>(field), sub));
    CATCH_AND_RETURN();
    WalkDateTimeUnits_E(ts, narrowed, unitSeconds, level + 1, visit);
    CATCH_AND_RETURN();
  }
  CATCH_AND_RETURN();
}

void FindUnitRange_E(ThreadStruct& ts, const PageDescriptor& page, bool days, long& first,
                     long& last) {
  auto visit = [&ts, &first, &last](const PageDescriptor&, const sstring& text, bool unit) {
    if (!unit) return true;
    bool valid = false;
    int64_t time = DateTimeToTimeT_E(ts, text.c_str(), &valid);
    if (ts.errorFlag || !valid) return false;
    if (time < first) first = static_cast<long>(time);
    if (time > last) last = static_cast<long>(time);
    return false;
  };
  WalkDateTimeUnits_E(ts, page, days ? kDayLength : kHourLength, 1, visit);
  CATCH_AND_RETURN();
}

bool FindDayRange_E(ThreadStruct& ts, const PageDescriptor& page, long& first, long& last) {
  first = kNoFirstDay;
  last = kNoLastDay;
  if (ts.globals->fieldNums->dateTimeDBFieldNum < 0) return false;
  FindUnitRange_E(ts, page, true, first, last);
  CATCH_AND_RETURN(false);
  return last >= first;
}
