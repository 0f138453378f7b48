// The walk of the date/time field's items under a page, going down the item
// hierarchy until each item spans at most one unit (a day, or an hour for the
// hour tables). In its date-range mode (no rows) it finds the first and last
// unit with an item under the page: the overview's day rows and the
// calendar's months come from it. Every valid day item counts, whatever its
// year. The counting mode (rows given) belongs to the weekday and hour tables.
//
// The request's thread; each level uses the thread's sub-item buffer of its
// number.
#ifndef VENDRIX_REPORT_DATE_RANGE_H_
#define VENDRIX_REPORT_DATE_RANGE_H_

#include <cstdint>

#include "report/report_rows.h"

class PageDescriptor;
struct ThreadStruct;

// Starting values of first and last: no unit seen while last < first.
inline constexpr long kNoFirstDay = 253402300800L;  // past 31/Dec/9999 23:59:59
inline constexpr long kNoLastDay = -1;

// With rows null: lowers first and raises last to the start of every unit
// item (a day when days is set, else an hour) under the page's date/time
// limit. Callers start with level 1. The counting mode (rows not null) is not
// in this build and raises that; totals, counts, latestPrefix and skipped are
// for it.
void ComputeWeekdaysHoursHitsRecursive_E(ThreadStruct& ts, const PageDescriptor& page,
                                         ReportRows* rows, SortedInfo& totals, bool days,
                                         bool skipLatest, unsigned long* counts,
                                         const char* latestPrefix, bool* skipped, long& first,
                                         long& last, unsigned long level);

// The first and last day with an item under page; false when there is none
// (or the profile has no date/time field).
bool FindDayRange_E(ThreadStruct& ts, const PageDescriptor& page, long& first, long& last);

#endif  // VENDRIX_REPORT_DATE_RANGE_H_
