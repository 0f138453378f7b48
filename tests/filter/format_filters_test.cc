// Real log lines through the filter passes of a real format description:
// the built-in descriptions are written to a fresh data directory and merged
// into the profile as the program does it, and each line goes through the
// parsing pass and the log pass as the log reader runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/config_text_fixture.h"
#include "driver/subsystem_hooks.h"
#include "filter/log_filter.h"
#include "filter/log_filter_list.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "logformat/log_file_format.h"
#include "logformat/log_formats.h"
#include "runtime/globals_struct.h"
#include "runtime/temp_string.h"

namespace {

class FormatFilters : public ConfigTextTest {
 protected:
  void SetUp() override {
    InstallSubsystemHooks();  // the readers of the field and filter blocks
    ConfigTextTest::SetUp();
  }

  // Merges the description with that title and prepares the profile as the
  // log reader does before the first line.
  void UseFormat(const char* title, const std::string& moreOptions = "") {
    std::filesystem::create_directories(dataDirectory_);
    EnsureLogFormatsExist_E(ts());
    ASSERT_EQ(TakeError(), "");
    ASSERT_EQ(Apply(std::string("log_file_format \"") + title + "\"", kConfigInternal), "");
    GetLogFileFormat_E(ts());
    ASSERT_EQ(TakeError(), "");
    if (!moreOptions.empty()) {
      ASSERT_EQ(Apply(moreOptions, kConfigInternal), "");
    }
    CopyConfigToGlobals_E(ts());
    ASSERT_EQ(TakeError(), "");
    PostConfigSetupLog_E(ts());
    ASSERT_EQ(TakeError(), "");
    LogFieldsChanged_E(ts());
    ASSERT_EQ(TakeError(), "");
    CompileAllLogFilters_E(ts());
    ASSERT_EQ(TakeError(), "");
  }

  // Both passes on the line: the parsing pass may drop it, then the log pass
  // decides.
  LogFilterResult Run(LogEntry& entry, const std::string& line) {
    ResetTempString(ts());
    entry.Reset(ts(), std::string_view(line));
    LogFilterResult result = entry.Filter_E(ts(), true);
    if (result != kFilterReject && !ts().errorFlag) result = entry.Filter_E(ts(), false);
    EXPECT_EQ(TakeError(), "") << line;
    return result;
  }

  std::string Field(LogEntry& entry, const char* name) {
    for (size_t i = 0; i < config().logFields.size(); i++) {
      if (config().logFields[i]->name == name) {
        std::string value = entry.GetFieldByLogFieldNum_E(ts(), static_cast<long>(i));
        EXPECT_EQ(TakeError(), "");
        return value;
      }
    }
    ADD_FAILURE() << "no log field " << name;
    return "";
  }

  ScopedTimeZone zone_{"UTC"};
};

std::string Combined(const std::string& date, const std::string& page,
                     const std::string& user = "-", const std::string& referrer = "-") {
  return "192.0.2.7 - " + user + " [" + date + " +0000] \"GET " + page + " HTTP/1.1\" 200 2326 \"" +
         referrer + "\" \"Mozilla/5.0 (X11; Linux x86_64)\"";
}

TEST_F(FormatFilters, CombinedLinesAreCountedAsPageViewsHitsOrRejected) {
  UseFormat("Apache/NCSA Combined Log Format");
  struct Case {
    std::string line;
    LogFilterResult result;
  };
  const std::string date = "10/Oct/2024:13:55:36";
  const Case kCases[] = {
      {Combined(date, "/index.html"), kFilterAcceptPageView},
      {Combined(date, "/docs/"), kFilterAcceptPageView},
      {Combined(date, "/search.php?q=filters"), kFilterAcceptPageView},
      {Combined(date, "/images/logo.gif"), kFilterAcceptHit},
      {Combined(date, "/Style.CSS"), kFilterAcceptHit},  // the type ignores case
      {Combined(date, "/photo.jpeg"), kFilterAcceptHit},
      {Combined(date, "/app.js"), kFilterAcceptHit},
      // The parameters are replaced first; the file type still counts.
      {Combined(date, "/logo.gif?v=2"), kFilterAcceptHit},
      {Combined(date, "/report.pdf?download=1&x=2"), kFilterAcceptHit},
      {Combined(date, "/gif.html?x=.gif"), kFilterAcceptPageView},
      // An unreadable date is rejected before any filter runs.
      {Combined("99/Zzz/2024:13:55:36", "/index.html"), kFilterReject},
  };
  LogEntry entry(ts(), "");
  for (const Case& k : kCases) EXPECT_EQ(Run(entry, k.line), k.result) << k.line;
}

TEST_F(FormatFilters, CombinedFiltersRewriteTheFields) {
  UseFormat("Apache/NCSA Combined Log Format");
  LogEntry entry(ts(), "");
  ASSERT_EQ(Run(entry, Combined("10/Oct/2024:13:55:36", "/search.php?q=a+b")),
            kFilterAcceptPageView);
  EXPECT_EQ(Field(entry, "page"), "/search.php?(parameters)");
  EXPECT_EQ(Field(entry, "authenticated user"), "(not authenticated)");
  EXPECT_EQ(Field(entry, "referrer"), "(no referrer)");
  EXPECT_EQ(Field(entry, "visitor id"), "192.0.2.7");

  ASSERT_EQ(Run(entry, Combined("10/Oct/2024:13:55:36", "/a.html", "alice",
                                "http://www.mydomain.com/start.html")),
            kFilterAcceptPageView);
  EXPECT_EQ(Field(entry, "page"), "/a.html");
  EXPECT_EQ(Field(entry, "authenticated user"), "alice");
  EXPECT_EQ(Field(entry, "referrer"), "(internal referrer)");
}

TEST_F(FormatFilters, DateRangeBoundsPassAndTheSecondOutsideIsRejected) {
  UseFormat("Apache/NCSA Combined Log Format",
            "reject_entries_before \"10/Oct/2024 13:55:36\"\n"
            "reject_entries_after \"11/Oct/2024 00:00:00\"\n");
  globals().dateRangeActive = true;  // set by the log reader for these options
  struct Case {
    const char* date;
    LogFilterResult result;
  };
  const Case kCases[] = {
      {"10/Oct/2024:13:55:35", kFilterReject},
      {"10/Oct/2024:13:55:36", kFilterAcceptPageView},
      {"11/Oct/2024:00:00:00", kFilterAcceptPageView},
      {"11/Oct/2024:00:00:01", kFilterReject},
  };
  LogEntry entry(ts(), "");
  for (const Case& k : kCases) {
    EXPECT_EQ(Run(entry, Combined(k.date, "/index.html")), k.result) << k.date;
  }
}

TEST_F(FormatFilters, W3CLinesFollowTheirFieldsHeader) {
  UseFormat("IIS (W3C) Web Server Log Format");
  HandleFormatLine_E(ts(),
                     "#Fields: date time s-ip cs-method cs-uri-stem cs-uri-query s-port "
                     "cs-username c-ip cs(User-Agent) cs(Referer) sc-status sc-substatus "
                     "sc-win32-status",
                     "W3C");
  ASSERT_EQ(TakeError(), "");
  CompileAllLogFilters_E(ts());
  ASSERT_EQ(TakeError(), "");
  auto line = [](const std::string& date, const std::string& stem, const std::string& query) {
    return date + " 00:00:02 10.1.1.5 GET " + stem + " " + query +
           " 80 - 192.0.2.77 Mozilla/4.0+(compatible;+MSIE+6.0) http://www.example.com/ 200 0 0";
  };
  struct Case {
    std::string line;
    LogFilterResult result;
    const char* page;
  };
  const Case kCases[] = {
      {line("2004-03-15", "/default.aspx", "-"), kFilterAcceptPageView, "/default.aspx"},
      {line("2004-03-15", "/default.aspx", "id=7"), kFilterAcceptPageView,
       "/default.aspx?(parameters)"},
      {line("2004-03-15", "/img/banner.png", "-"), kFilterAcceptHit, "/img/banner.png"},
      {line("2004-03-15", "/img/banner.png", "v=3"), kFilterAcceptHit,
       "/img/banner.png?(parameters)"},
  };
  LogEntry entry(ts(), "");
  for (const Case& k : kCases) {
    EXPECT_EQ(Run(entry, k.line), k.result) << k.line;
    EXPECT_EQ(Field(entry, "page"), k.page) << k.line;
  }
}

}  // namespace
