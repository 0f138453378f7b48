// A profile of combined-log lines (hostname, date/time, page, server response
// in two cross-reference groups) with its database built from a log, for the
// tests of views, report rows, links and whole statistics pages. The process
// state is set up as a report run sets it up; pages are rendered into memory
// as the static report renders them.
#ifndef VENDRIX_TESTS_REPORT_PAGE_FIXTURE_H_
#define VENDRIX_TESTS_REPORT_PAGE_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/option_registry.h"
#include "config/post_config_copy.h"
#include "database/itemnums.h"
#include "config/post_config_setup.h"
#include "report/parse_filters.h"
#include "config/read_config_file.h"
#include "processing/read_log_fixture.h"
#include "report/do_commands.h"
#include "report/page_descriptor.h"
#include "report/report_state.h"
#include "report/subview.h"
#include "report/view.h"
#include "text/language_module.h"

class ReportPageTest : public ReadLogTest {
 protected:
  // Builds the database of log with the profile options extra.
  void BuildDatabase(const std::string& log, const std::string& extra = "") {
    Configure(log, extra, false);
    ASSERT_EQ("", Create());
    SetUpPages();
  }

  // The post-configuration steps of a report run.
  void SetUpPages() {
    PostConfigSetupDatabase_E(ts());
    PostConfigSetupPages_E(ts());
    PostConfigSetupGraph_E(ts());
    SetupDirectoryWords_E(ts());
    ASSERT_FALSE(ts().errorFlag) << context->TakeError();
  }

  // Applies profile text (a view_info block, options).
  void Apply(const std::string& text) {
    ReadConfigString_E(ts(), sstring(text), "test text", kConfigIncludedProfile);
    ASSERT_FALSE(ts().errorFlag) << context->TakeError();
    CopyConfigToGlobals_E(ts());
    ASSERT_FALSE(ts().errorFlag) << context->TakeError();
  }

  // A subview of type made the current one, as the page body makes it.
  Subview& Current(const std::string& type) {
    subview = std::make_unique<Subview>(ts(), sstring(type));
    ::Report(ts()).currentSubview = subview.get();
    return *subview;
  }

  // The item number of a text in a database field.
  unsigned long Item(long field, const char* text) {
    unsigned long item = GetNumFromItem_E(ts(), field, text);
    EXPECT_FALSE(ts().errorFlag) << context->TakeError();
    return item;
  }

  // The whole page of view with the profile's filters, as a static report
  // page; the error message instead when it fails.
  std::string Render(long view) {
    ReadConfigString_E(ts(), "cm generate_html_files", "test", kConfigInternal);
    CopyConfigToGlobals_E(ts());
    globals().livePages = false;
    config().active_statistics_view = sstring(std::to_string(view));
    PageDescriptor page(*config().filtersPage);
    GenerateStatsPage_E(ts(), page);
    globals().livePages = true;
    if (ts().errorFlag) return "ERROR: " + context->TakeError();
    return ::Report(ts()).statsPageBuffer->GetString();
  }

  std::unique_ptr<Subview> subview;
};

// Three requests on 1 March, two on 3 March, in two directories.
inline std::string SmallLog() {
  return Line(1, "/a/x.html") + "\n" + Line(1, "/a/y.html") + "\n" + Line(1, "/b/z.html") + "\n" +
         Line(3, "/a/x.html") + "\n" + Line(3, "/(nav)/n.html") + "\n";
}

#endif  // VENDRIX_TESTS_REPORT_PAGE_FIXTURE_H_
