#include "report/date_range.h"

#include "database/itemnums.h"
#include "report/page_descriptor.h"
#include "report/report_hooks.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"

void ComputeWeekdaysHoursHitsRecursive_E(ThreadStruct& ts, const PageDescriptor& page,
                                         ReportRows* rows, SortedInfo&, bool days, bool,
                                         unsigned long*, const char*, bool*, long& first,
                                         long& last, unsigned long level) {
  if (rows) {
    RaiseMissingReportPart(ts, "The day-of-week and hour-of-day tables", __FILE__, __LINE__);
    return;
  }
  long field = ts.globals->fieldNums->dateTimeDBFieldNum;
  if (field < 0) return;
  PageDescriptor walked(page);
  CATCH_AND_RETURN();
  FieldLimit& limit = *walked.GetFieldLimit(field);
  // A limit that lets nothing through (a pattern that matched no item) has no
  // days under it.
  if (limit.NumItems() == 0) return;
  unsigned long item = limit.GetSingleEnclosingItemNum_E();
  CATCH_AND_RETURN();
  sstring text = GetItemFromNum_E(ts, field, item);
  CATCH_AND_RETURN();
  unsigned long unit = days ? kDayLength : kHourLength;
  if (text.empty() || GetDateTimeIntervalLength(text.view()) > unit) {
    PageDescriptor narrowed(page);
    CATCH_AND_RETURN();
    for (unsigned long sub = limit.GetFirstSubitem_E(level); sub != 0;
         sub = limit.GetNextSubitem_E()) {
      CATCH_AND_RETURN();
      narrowed.SetFieldLimit(field, new FieldLimit(ts, static_cast<unsigned long>(field), sub));
      CATCH_AND_RETURN();
      SortedInfo unused;
      ComputeWeekdaysHoursHitsRecursive_E(ts, narrowed, nullptr, unused, days, false, nullptr,
                                          nullptr, nullptr, first, last, level + 1);
      CATCH_AND_RETURN();
    }
    CATCH_AND_RETURN();
    return;
  }
  bool valid = false;
  int64_t time = DateTimeToTimeT_E(ts, text.c_str(), &valid);
  CATCH_AND_RETURN();
  if (!valid) return;
  if (time < first) first = static_cast<long>(time);
  if (time > last) last = static_cast<long>(time);
}

bool FindDayRange_E(ThreadStruct& ts, const PageDescriptor& page, long& first, long& last) {
  first = kNoFirstDay;
  last = kNoLastDay;
  if (ts.globals->fieldNums->dateTimeDBFieldNum < 0) return false;
  SortedInfo unused;
  ComputeWeekdaysHoursHitsRecursive_E(ts, page, nullptr, unused, true, false, nullptr, nullptr,
                                      nullptr, first, last, 1);
  CATCH_AND_RETURN(false);
  return last >= first;
}
