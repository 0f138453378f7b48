// The day-of-week and hour-of-day tables, computed from the date/time field's
// item hierarchy: for each day (or hour) item under the page, the page's
// counts narrowed to that item are added into the row of its weekday (or hour
// of day). The averaged tables divide each row by the number of days (hours)
// that went into it and leave out the latest day (hour) of the whole data,
// which may be incomplete, with a note saying so. Every valid day item counts,
// whatever its year; bytes keep their full value.
//
// The request's thread. Row labels live in its temporary string pool until
// the table is drawn.
#ifndef VENDRIX_TABLES_WEEKDAYS_HOURS_H_
#define VENDRIX_TABLES_WEEKDAYS_HOURS_H_

#include "report/report_rows.h"

class PageDescriptor;
struct ThreadStruct;

// The number of rows: 7 weekdays (Sunday first) or 24 hours (midnight first).
inline constexpr int kWeekdayRows = 7;
inline constexpr int kHourRows = 24;

// Adds every day (weekdays) or hour item under page into its row of rows
// (the 7 or 24 rows are appended first when rows holds fewer), into
// unitCounts (one count per row: the units added into it) and into totals.
// An item whose text begins with skipPrefix (null: none) is left out with
// everything under it, and skipped is set then. level starts at 1.
void CountWeekdaysHours_E(ThreadStruct& ts, const PageDescriptor& page, ReportRows& rows,
                          SortedInfo& totals, bool weekdays, unsigned long* unitCounts,
                          const char* skipPrefix, bool& skipped, unsigned long level);

// The rows of the four computed tables "days_of_week_computed" (weekdays),
// "average_days_of_week" (weekdays, averages), "hours_of_day_computed" and
// "average_hours_of_day" (averages): appended to the empty rows, their counts
// added to the zeroed totals; an averaged table's totals are the sums of its
// averaged rows. Writes the note on the latest unit to the page, and without
// a date/time field a notice instead of any row.
void ComputeWeekdaysHoursHits_E(ThreadStruct& ts, const PageDescriptor& page, ReportRows& rows,
                                SortedInfo& totals, bool weekdays, bool averages);

#endif  // VENDRIX_TABLES_WEEKDAYS_HOURS_H_
