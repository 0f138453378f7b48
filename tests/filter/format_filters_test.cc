// Real log lines through the filter passes of a real format description:
// the built-in descriptions are written to a fresh data directory and merged
// into the profile as the program does it, and each line goes through the
// parsing pass and the log pass as the log reader runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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
  // With compileError, the error of the filter compilation goes there
  // instead of failing the test.
  void UseFormat(const char* title, const std::string& moreOptions = "",
                 std::string* compileError = nullptr) {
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
    if (compileError) {
      *compileError = TakeError();
      return;
    }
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
  return "192.0.2.7 - " + user + " [" + date + " +0000] \"GET " + page +
         " HTTP/1.1\" 200 2326 \"" + referrer + "\" \"Mozilla/5.0 (X11; Linux x86_64)\"";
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

// One do_b filter of a profile's filter block running one statement.
std::string StatementWords(const std::string& statement, const std::string& p1,
                           const std::string& p2 = "", const std::string& p3 = "") {
  auto quoted = [](const std::string& word) { return "\"" + word + "\""; };
  return "  do_b \"\" \"\" \"\" \"\" \"\" " + statement + " " + quoted(p1) + " " + quoted(p2) +
         " " + quoted(p3) + " \"\" goto_next_filter \"\" \"\" \"\" \"\" collapsed\n";
}

// A profile's filter list replaced by the given filters (the parsing list
// with parsing set).
std::string FilterBlock(const std::vector<std::string>& filters, bool parsing = false) {
  std::string text = parsing ? "log_parsing_filters\n  standard\n" : "log_filters\n  standard\n";
  for (const std::string& filter : filters) text += filter;
  return text + "  filter_end\n";
}

// Options that put back what an earlier case of a table may have changed.
const std::string kFreshFilterOptions = FilterBlock({}, true) + "parse_only_with_filters false\n";

// A goto past the last filter ends the walk as at the end of the list: the
// entry is accepted as a page view, or rejected in the parsing pass when only
// the parsing filters may accept; the filters it jumps over never run. Only a
// target that is no filter number, or the filter itself, is refused when the
// profile is read.
TEST_F(FormatFilters, GotoPastTheLastFilterEndsTheWalk) {
  struct Case {
    const char* name;
    std::string options;
    LogFilterResult result;
  };
  const std::string reject = StatementWords("reject", "");
  const std::string hit = StatementWords("accept_as_hit", "");
  const Case kCases[] = {
      {"one past", FilterBlock({StatementWords("goto", "2")}), kFilterAcceptPageView},
      {"jumps over a reject", FilterBlock({StatementWords("goto", "9"), reject}),
       kFilterAcceptPageView},
      {"beyond every number",
       FilterBlock({StatementWords("goto_filter_number", "99999999999999999999"), reject}),
       kFilterAcceptPageView},
      {"after a jump inside the list",
       FilterBlock({StatementWords("goto", "3"), reject, StatementWords("goto", "4"), hit}),
       kFilterAcceptHit},
      {"after a jump inside the list, past the end",
       FilterBlock({StatementWords("goto", "3"), reject, StatementWords("goto", "5"), hit}),
       kFilterAcceptPageView},
      {"parsing pass",
       FilterBlock({StatementWords("goto", "3"), reject}, true) + FilterBlock({hit}),
       kFilterAcceptHit},
      {"parsing pass, only with filters",
       FilterBlock({StatementWords("goto", "3"), reject}, true) + FilterBlock({hit}) +
           "parse_only_with_filters true\n",
       kFilterReject},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    UseFormat("Apache/NCSA Combined Log Format", kFreshFilterOptions + k.options);
    LogEntry entry(ts(), "");
    EXPECT_EQ(Run(entry, Combined("10/Oct/2024:13:55:36", "/index.html")), k.result);
  }
}

TEST_F(FormatFilters, GotoToNoFilterNumberOrToItselfIsRefused) {
  struct Case {
    std::string options;
    const char* error;
  };
  const std::string second = StatementWords("goto_next_filter", "");
  const Case kCases[] = {
      {FilterBlock({second, StatementWords("goto", "0")}),
       "Filter 2 goes to filter number \"0\", which is no filter number"},
      {FilterBlock({StatementWords("goto", "next")}),
       "Filter 1 goes to filter number \"next\", which is no filter number"},
      {FilterBlock({StatementWords("goto", "-3")}, true),
       "Filter 1 goes to filter number \"-3\", which is no filter number"},
      {FilterBlock({second, StatementWords("goto", "2")}), "Filter 2 goes to itself"},
  };
  for (const Case& k : kCases) {
    std::string error;
    UseFormat("Apache/NCSA Combined Log Format", kFreshFilterOptions + k.options, &error);
    EXPECT_NE(error.find(k.error), std::string::npos) << error;
  }
}

// "replace_all" searches again from the beginning of the text after each
// replacement, so a replacement can complete a new occurrence in front of
// it; a replacement holding the pattern resumes behind the inserted text,
// and an empty pattern changes nothing.
TEST_F(FormatFilters, ReplaceAllSearchesAgainFromTheBeginning) {
  struct Case {
    const char* pattern;
    const char* replacement;
    const char* field;
    const char* page;
    const char* expected;
  };
  const Case kCases[] = {
      {"ab", "b", "page", "/xaab", "/xb"},
      {"ab", "b", "page", "/aaaab/aab", "/b/b"},
      {"aa", "a", "page", "/aaaaaaa", "/a"},
      {"%2F", "/", "page", "/a%2F%2F%2Fb", "/a///b"},
      {"//", "/", "page", "/a////b//", "/a/b/"},
      {"a", "b", "page", "/banana", "/bbnbnb"},
      {"a", "aa", "page", "/aXa", "/aaXaa"},
      {"ab", "xaby", "page", "/abab", "/xabyxaby"},
      {"", "Q", "page", "/abc", "/abc"},
      {"zz", "y", "page", "/abc", "/abc"},
      // On the whole line the entry is split again from the new line.
      {"ab", "b", "entire_line", "/xaab", "/xb"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(std::string(k.pattern) + " -> " + k.replacement + " on " + k.page);
    UseFormat("Apache/NCSA Combined Log Format",
              FilterBlock({StatementWords("replace_all", k.pattern, k.replacement, k.field)}));
    LogEntry entry(ts(), "");
    ASSERT_EQ(Run(entry, Combined("10/Oct/2024:13:55:36", k.page)), kFilterAcceptPageView);
    EXPECT_EQ(Field(entry, "page"), k.expected);
  }
}

TEST_F(FormatFilters, ReplaceAllStopsAfterItsLimit) {
  UseFormat("Apache/NCSA Combined Log Format",
            FilterBlock({StatementWords("replace_all", "a", "b", "page")}));
  LogEntry entry(ts(), "");
  const size_t length = static_cast<size_t>(kReplaceAllLimit) + 5000;
  ASSERT_EQ(Run(entry, Combined("10/Oct/2024:13:55:36", "/" + std::string(length, 'a'))),
            kFilterAcceptPageView);
  const std::string page = Field(entry, "page");
  EXPECT_EQ(page, "/" + std::string(static_cast<size_t>(kReplaceAllLimit), 'b') +
                      std::string(5000, 'a'));
}

}  // namespace
