#include "report/generate_calendar.h"

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "database/itemnums.h"
#include "report/date_range.h"
#include "report/make_link.h"
#include "report/page_descriptor.h"
#include "report/subview.h"
#include "report/view.h"
#include "runtime/date_convert.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "text/add_to_cgi.h"
#include "text/statistics_fonts.h"
#include "runtime/well_known_fields.h"

namespace {

constexpr long kDaySeconds = 86400;

// Noon of a day in UTC (month 0 to 11; the day may run past the month end).
long NoonOf(int year, int month, int day) {
  struct tm t = {};
  t.tm_year = year;
  t.tm_mon = month;
  t.tm_mday = day;
  t.tm_hour = 12;
  return static_cast<long>(TMToTimeT(&t));
}

struct tm BrokenDown(long time) {
  time_t seconds = static_cast<time_t>(time);
  struct tm result = {};
  gmtime_r(&seconds, &result);
  return result;
}

// 0 = Sunday.
int WeekdayOf(long time) { return static_cast<int>(((time / kDaySeconds) % 7 + 11) % 7); }

// The item number of a date/time text, or 0 when the field has no such item.
unsigned long ExistingItem_E(ThreadStruct& ts, const sstring& text) {
  long field = ts.globals->fieldNums->dateTimeDBFieldNum;
  bool exists = ItemExists_E(ts, field, text.c_str());
  CATCH_AND_RETURN(0);
  if (!exists) return 0;
  unsigned long item = GetNumFromItem_E(ts, field, text.c_str());
  CATCH_AND_RETURN(0);
  return item;
}

// The day item text of a moment: its date and "__:__:__".
sstring DayItemText_E(ThreadStruct& ts, long time) {
  const char* text = TimeTToDateTime_E(ts, time);
  CATCH_AND_RETURN(sstring());
  return sstring(text).substr(0, 11) + " __:__:__";
}

// Writes the period label, linked when linkable and the link builder gives
// a link to target.
void WriteLinkedLabel_E(ThreadStruct& ts, const PageDescriptor& page, const PageDescriptor& target,
                        long view, bool linkable, const char* label, bool expand) {
  sstring unusedLabel;
  sstring link;
  // The link builder queues the target of a static report: a period that is
  // not linked must not reach it, or its page would be written unreachable.
  if (linkable) {
    MakeLabelAndLink_E(ts, page, target, view, sstring(), nullptr, sstring(), false, unusedLabel,
                       link);
    CATCH_AND_RETURN();
  }
  bool linked = !link.empty();
  if (linked) {
    AddToCGIPage_E(ts, "<a href=", link.c_str(), ">");
    CATCH_AND_RETURN();
  }
  if (expand) {
    AddToCGIPageProcessed_E(ts, label);
  } else {
    AddToCGIPage_E(ts, label);
  }
  CATCH_AND_RETURN();
  if (linked) {
    AddToCGIPage_E(ts, "</a>");
    CATCH_AND_RETURN();
  }
}

// The view that the calendar's links open: the first view that has a
// subview and does not begin with a calendar.
long LinkedView(ThreadStruct& ts) {
  std::vector<View*>& views = ProfileViews(ts);
  for (size_t i = 0; i < views.size(); i++) {
    const View& view = *views[i];
    if (!view.subviews->empty() && view.subviews->front()->type != "calendar") {
      return static_cast<long>(i);
    }
  }
  return 0;
}

long MonthColumns(ThreadStruct& ts) {
  return std::clamp(ts.config->calendar_month_columns, 1L, 12L);
}

}  // namespace

void AddCalendarDay_E(ThreadStruct& ts, const PageDescriptor& page, long view, const struct tm&,
                      const struct tm&, int, int, int day, long t, bool inRange) {
  long field = ts.globals->fieldNums->dateTimeDBFieldNum;
  PageDescriptor target(page);
  CATCH_AND_RETURN();
  bool linkable = false;
  if (inRange) {
    sstring text = DayItemText_E(ts, t);
    CATCH_AND_RETURN();
    unsigned long item = ExistingItem_E(ts, text);
    CATCH_AND_RETURN();
    if (item != 0) {
      target.SetFieldLimit(field, new FieldLimit(ts, static_cast<unsigned long>(field), item));
      CATCH_AND_RETURN();
      linkable = true;
    }
  }
  AddToCGIPage_E(ts, "<td align=\"center\" bgcolor=\"#f0f0f0\">");
  CATCH_AND_RETURN();
  AddFontStartToCGIPage_E(ts, kCalendarDay);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "&nbsp;");
  CATCH_AND_RETURN();
  WriteLinkedLabel_E(ts, page, target, view, linkable, std::to_string(day).c_str(), false);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "&nbsp;");
  CATCH_AND_RETURN();
  AddFontEndToCGIPage_E(ts, kCalendarDay);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</td>\n");
  CATCH_AND_RETURN();
}

void AddCalendarMonth_E(ThreadStruct& ts, const PageDescriptor& page, long view,
                        const struct tm& first, const struct tm& last, int year, int month) {
  long field = ts.globals->fieldNums->dateTimeDBFieldNum;
  PageDescriptor target(page);
  CATCH_AND_RETURN();
  int nextYear = month == 11 ? year + 1 : year;
  int nextMonth = month == 11 ? 0 : month + 1;
  int daysInMonth = BrokenDown(NoonOf(nextYear, nextMonth, 1) - kDaySeconds).tm_mday;
  long t = NoonOf(year, month, 1);
  int weekday = WeekdayOf(t);

  const char* dayText = TimeTToDateTime_E(ts, t);
  CATCH_AND_RETURN();
  sstring monthText = sstring("__/") + sstring(dayText).substr(3, 8) + " __:__:__";
  unsigned long monthItem = ExistingItem_E(ts, monthText);
  CATCH_AND_RETURN();
  if (monthItem != 0) {
    target.SetFieldLimit(field, new FieldLimit(ts, static_cast<unsigned long>(field), monthItem));
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "<table border=0 cellspacing=0>\n",
                 "<tr><td align=center bgcolor=#f0f0f0>\n");
  CATCH_AND_RETURN();
  AddFontStartToCGIPage_E(ts, kCalendarMonth);
  CATCH_AND_RETURN();
  std::string label = "{MONTH_" + std::to_string(month + 1) + "} " + std::to_string(year + 1900);
  WriteLinkedLabel_E(ts, page, target, view, monthItem != 0, label.c_str(), true);
  CATCH_AND_RETURN();
  AddFontEndToCGIPage_E(ts, kCalendarMonth);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</td></tr>\n", "<tr><td bgcolor=#f0f0f0 cellpadding=5>\n",
                 "<table border=0 bordercolor=#808080 cellspacing=0>\n", "<tr>\n");
  CATCH_AND_RETURN();

  long lead = ((weekday - ts.config->first_day_of_week + 1) % 7 + 7) % 7;
  for (long i = 0; i < lead; i++) {
    AddToCGIPage_E(ts, "<td></td>\n");
    CATCH_AND_RETURN();
  }
  long column = lead;
  bool firstMonth = year == first.tm_year && month == first.tm_mon;
  bool lastMonth = year == last.tm_year && month == last.tm_mon;
  int low = firstMonth ? first.tm_mday : 0;
  int high = lastMonth ? last.tm_mday : daysInMonth;
  for (int k = 1; k <= daysInMonth; k++, t += kDaySeconds) {
    AddCalendarDay_E(ts, page, view, first, last, year, month, k, t, low <= k && k <= high);
    CATCH_AND_RETURN();
    column++;
    if (column != 7 && k != daysInMonth) continue;
    while (column < 7) {
      AddToCGIPage_E(ts, "<td></td>\n");
      CATCH_AND_RETURN();
      column++;
      t += kDaySeconds;
    }
    // The week cell covers the seven dates of the row, those of the
    // neighbouring months in its blank cells included.
    std::string list;
    for (long u = t - 6 * kDaySeconds; u <= t; u += kDaySeconds) {
      sstring text = DayItemText_E(ts, u);
      CATCH_AND_RETURN();
      unsigned long item = ExistingItem_E(ts, text);
      CATCH_AND_RETURN();
      if (item == 0) continue;
      if (!list.empty()) list += ";";
      list += "*" + std::to_string(item);
    }
    PageDescriptor week(page);
    CATCH_AND_RETURN();
    if (!list.empty()) {
      week.SetFieldLimit(field, list.c_str());
      CATCH_AND_RETURN();
    }
    AddToCGIPage_E(ts, "<td bgcolor=#f0f0f0>");
    CATCH_AND_RETURN();
    AddFontStartToCGIPage_E(ts, kCalendarDay);
    CATCH_AND_RETURN();
    WriteLinkedLabel_E(ts, page, week, view, !list.empty(), "&nbsp;{WEEK_LABEL}", true);
    CATCH_AND_RETURN();
    AddFontEndToCGIPage_E(ts, kCalendarDay);
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, "</td>\n", "</tr><tr>\n");
    CATCH_AND_RETURN();
    column = 0;
  }
  AddToCGIPage_E(ts, "</tr>\n", "</table>\n", "</td></tr>\n", "</table>\n");
  CATCH_AND_RETURN();
}

void AddCalendarYear_E(ThreadStruct& ts, const PageDescriptor& page, long view,
                       const struct tm& first, const struct tm& last, int year) {
  long field = ts.globals->fieldNums->dateTimeDBFieldNum;
  PageDescriptor target(page);
  CATCH_AND_RETURN();
  sstring yearText = sstring("__/___/") + sstring(std::to_string(year + 1900)) + " __:__:__";
  unsigned long yearItem = ExistingItem_E(ts, yearText);
  CATCH_AND_RETURN();
  if (yearItem != 0) {
    target.SetFieldLimit(field, new FieldLimit(ts, static_cast<unsigned long>(field), yearItem));
    CATCH_AND_RETURN();
  }
  int from = first.tm_year < year ? 0 : first.tm_mon;
  int to = year < last.tm_year ? 11 : last.tm_mon;
  AddToCGIPage_E(ts, "<table border=0 cellspacing=0>\n", "<tr><td align=\"center\">\n");
  CATCH_AND_RETURN();
  AddFontStartToCGIPage_E(ts, kCalendarYear);
  CATCH_AND_RETURN();
  WriteLinkedLabel_E(ts, page, target, view, yearItem != 0, std::to_string(year + 1900).c_str(),
                     true);
  CATCH_AND_RETURN();
  AddFontEndToCGIPage_E(ts, kCalendarYear);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</td></tr>\n", "<tr><td>\n", "<table border=\"0\" cellspacing=\"5\">\n",
                 "<tr>\n");
  CATCH_AND_RETURN();
  long columns = MonthColumns(ts);
  long column = columns < to - from ? from % columns : 0;
  for (long i = 0; i < column; i++) {
    AddToCGIPage_E(ts, "<td></td>\n");
    CATCH_AND_RETURN();
  }
  for (int month = from; month <= to; month++) {
    AddToCGIPage_E(ts, "<td bgcolor=\"#ffffff\" valign=\"top\">\n",
                   "<table border=\"0\" cellpadding=\"1\" cellspacing=\"0\"><tr><td "
                   "bgcolor=\"#c0c0c0\">\n");
    CATCH_AND_RETURN();
    AddCalendarMonth_E(ts, page, view, first, last, year, month);
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, "</td></tr></table>\n", "</td>\n");
    CATCH_AND_RETURN();
    if (++column == columns) {
      AddToCGIPage_E(ts, "</tr><tr>\n");
      CATCH_AND_RETURN();
      column = 0;
    }
  }
  AddToCGIPage_E(ts, "</tr>\n", "</table>\n", "</td></tr>\n", "</table>\n", "<br>\n");
  CATCH_AND_RETURN();
}

void GenerateCalendarView_E(ThreadStruct& ts, const PageDescriptor& page) {
  long field = ts.globals->fieldNums->dateTimeDBFieldNum;
  if (field == -1) {
    Raise_E(ts, "{ERROR_NO_DATETIME_FIELD_FOR_CALENDAR}", {}, __FILE__, __LINE__);
    return;
  }
  long view = LinkedView(ts);
  AddToCGIPage_E(ts, "<center>\n");
  CATCH_AND_RETURN();
  // The calendar spans the whole database, whatever the page's filters.
  PageDescriptor everything(ts);
  CATCH_AND_RETURN();
  long firstTime = kNoFirstDay;
  long lastTime = kNoLastDay;
  bool anyDay = FindDayRange_E(ts, everything, firstTime, lastTime);
  CATCH_AND_RETURN();

  PageDescriptor allTime(page);
  CATCH_AND_RETURN();
  unsigned long root = GetRoot_E(ts, field, false);
  CATCH_AND_RETURN();
  allTime.SetFieldLimit(field, new FieldLimit(ts, static_cast<unsigned long>(field), root));
  CATCH_AND_RETURN();
  sstring unusedLabel;
  sstring link;
  MakeLabelAndLink_E(ts, page, allTime, view, sstring(), nullptr, sstring(), false, unusedLabel,
                     link);
  CATCH_AND_RETURN();
  if (!link.empty()) {
    AddToCGIPage_E(ts, "<b><a href=", link.c_str(), ">");
    CATCH_AND_RETURN();
    AddToCGIPageProcessed_E(ts, "{VIEW_STATS_FOR_ALL_TIME}</a></b><p>\n");
    CATCH_AND_RETURN();
  }
  if (anyDay) {
    struct tm first = BrokenDown(firstTime);
    struct tm last = BrokenDown(lastTime);
    for (int year = last.tm_year; year >= first.tm_year; year--) {
      AddCalendarYear_E(ts, page, view, first, last, year);
      CATCH_AND_RETURN();
    }
  }
  AddToCGIPage_E(ts, "</center>\n");
  CATCH_AND_RETURN();
}
