// The statistics page between its frame's header and footer: the request
// words that change the profile, the choice of the view, the form pageForm
// with its hidden inputs, the filter summary, the view sidebar, title and
// menu, the instructions, and every shown subview of the view one after the
// other (with the sort and show/hide menus after the last one).
//
// Subview rendering hands each subview type to its renderer: the table and
// date-graph subviews here (their tables and graphs through report_hooks.h),
// the overview and the calendar (generate_overview.h, generate_calendar.h),
// the session views through report_hooks.h.
//
// Everything writes to the current page and fails through the thread
// context, leaving what was written. The request's thread.
#ifndef VENDRIX_REPORT_GENERATE_HTML_PAGE_H_
#define VENDRIX_REPORT_GENERATE_HTML_PAGE_H_

#include "runtime/sstring.h"

class PageDescriptor;
struct ThreadStruct;

// The page body for page.
void GenerateStatisticsPage_E(ThreadStruct& ts, const PageDescriptor& page);

// Sets ReportState::currentViewNumber from active_statistics_view (a view
// number, a view name in any letter case, or "overview", "calendar",
// "initial"), after bringing every subview's derived data up to date.
// "{ERROR_UNKNOWN_VIEW}" (PARAM1 the name) for a name that no visible view
// has; "{ERROR_INVALID_VIEW_NUMBER}" (PARAM1 the number, PARAM2 the count)
// for a number that names no view, a negative one included.
void ComputeCurrentViewNum_E(ThreadStruct& ts);
// The view sidebar: "start over" and one row per view, each linking to its
// view with the page's filters.
void GenerateViewSidebar_E(ThreadStruct& ts, const PageDescriptor& page);

// The filter summary box of the page (or of a subview with filters of its
// own), with the edit and remove links when offerEditing.
void GenerateFieldLimitsBox_E(ThreadStruct& ts, const PageDescriptor& page, bool forSubview,
                              bool offerEditing);
// The more/fewer/all rows links under a table (and the export links).
void GenerateTableToolBar_E(ThreadStruct& ts, const PageDescriptor& page, bool exports);
void GenerateToolBarLink_E(ThreadStruct& ts, const PageDescriptor& page, const char* words,
                           const char* label, bool enabled);
// The drop-down menu of the profile's views.
void GenerateViewMenu_E(ThreadStruct& ts, const PageDescriptor& page);
void GenerateViewMenuOption_E(ThreadStruct& ts, const PageDescriptor& page,
                              const sstring& viewName, long view);

// Writes the current subview (ReportState::currentSubview) for page.
void GenerateSubview_E(ThreadStruct& ts, const PageDescriptor& page);
void GenerateTableSubview_E(ThreadStruct& ts, const PageDescriptor& page, long field);
void GenerateDateGraphSubview_E(ThreadStruct& ts, const PageDescriptor& page);

// Shows or hides a view element (name or label) on the current subview, or
// on every subview where it applies when show_hide_menus_affect_all_views is
// on, and saves the request's temporary profile.
void ShowOrHideViewElement_E(ThreadStruct& ts, bool show, const sstring& element);
// One option of the sort select (page null: the editor's form field).
void AddSortByOption_E(ThreadStruct& ts, const PageDescriptor* page, const char* key,
                       const sstring& selectedKey);

#endif  // VENDRIX_REPORT_GENERATE_HTML_PAGE_H_
