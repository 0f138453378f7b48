// The walk of the date/time field's items under a page, going down the item
// hierarchy until each item spans at most one unit (a day, or an hour). Its
// date-range use finds the first and last unit with an item under the page:
// the overview's day rows and the calendar's months come from it. Every valid
// day item counts, whatever its year. The weekday and hour tables count their
// rows over the same walk.
//
// The request's thread; each level uses the thread's sub-item buffer of its
// number.
#ifndef VENDRIX_REPORT_DATE_RANGE_H_
#define VENDRIX_REPORT_DATE_RANGE_H_

#include <cstdint>
#include <functional>

#include "runtime/sstring.h"

class PageDescriptor;
struct ThreadStruct;

// Starting values of first and last: no unit seen while last < first.
inline constexpr long kNoFirstDay = 253402300800L;  // past 31/Dec/9999 23:59:59
inline constexpr long kNoLastDay = -1;

// What the walk shows the visitor: the page narrowed to one date/time item,
// that item's text, and whether it spans at most one unit (the walk does not
// go below a unit). The visitor answers false to leave the item and
// everything under it out.
using DateTimeItemVisitor =
    std::function<bool(const PageDescriptor& page, const sstring& text, bool unit)>;

// Calls visit for the page's own date/time item (the one enclosing its
// limit) and, going down from each item longer than the unit, for every
// sub-item, one page per item. unitSeconds is 86400 for days, 3600 for
// hours. Callers start with level 1. Nothing happens without a date/time
// field or under a limit that lets nothing through.
void WalkDateTimeUnits_E(ThreadStruct& ts, const PageDescriptor& page, unsigned long unitSeconds,
                         unsigned long level, const DateTimeItemVisitor& visit);

// Lowers first and raises last to the start of every valid unit item (a day
// when days is set, else an hour) under the page's date/time limit.
void FindUnitRange_E(ThreadStruct& ts, const PageDescriptor& page, bool days, long& first,
                     long& last);

// The first and last day with an item under page; false when there is none
// (or the profile has no date/time field).
bool FindDayRange_E(ThreadStruct& ts, const PageDescriptor& page, long& first, long& last);

#endif  // VENDRIX_REPORT_DATE_RANGE_H_
