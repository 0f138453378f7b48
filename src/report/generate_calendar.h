// The calendar subview: month calendars of every month of the database,
// grouped by year, newest year first. Every year, month, week and day that
// has an item in the date/time field links to the statistics of that period
// (the page's other filters kept), shown in the first view that does not
// begin with a calendar; a link above removes the date filter again. Dates
// are taken in UTC, as the date/time items are.
//
// Output goes to the current page. The request's thread.
#ifndef VENDRIX_REPORT_GENERATE_CALENDAR_H_
#define VENDRIX_REPORT_GENERATE_CALENDAR_H_

#include <ctime>

class PageDescriptor;
struct ThreadStruct;

// "{ERROR_NO_DATETIME_FIELD_FOR_CALENDAR}" without a date/time field.
void GenerateCalendarView_E(ThreadStruct& ts, const PageDescriptor& page);
// One year block (year counted from 1900, as in struct tm); first and last
// are the first and last day with data.
void AddCalendarYear_E(ThreadStruct& ts, const PageDescriptor& page, long view,
                       const struct tm& first, const struct tm& last, int year);
// One month calendar (month 0 to 11).
void AddCalendarMonth_E(ThreadStruct& ts, const PageDescriptor& page, long view,
                        const struct tm& first, const struct tm& last, int year, int month);
// One day cell; t is a time in that day; a day out of the data's range is
// not linked.
void AddCalendarDay_E(ThreadStruct& ts, const PageDescriptor& page, long view,
                      const struct tm& first, const struct tm& last, int year, int month, int day,
                      long t, bool inRange);

#endif  // VENDRIX_REPORT_GENERATE_CALENDAR_H_
