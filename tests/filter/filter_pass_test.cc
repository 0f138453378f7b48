// The filter passes on an entry: walking a list with jumps, the loop and
// missing-target errors, filter-number sides, the date checks, the
// preparation of accepted entries and the collected-entry store.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "filter/filter_test_util.h"
#include "logformat/date_time_normalize.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/thread_ostream.h"
#include "runtime/well_known_fields.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

void SetList(TestContext& c, bool parsing, std::initializer_list<FilterTexts> filters) {
  DeleteAllLogFilters(c.ts(), parsing);
  for (const FilterTexts& t : filters) AddLogFilter(c.ts(), MakeFilter(t), parsing);
}

FilterTexts Goto(const char* number) { return Statement("goto", number, "", ""); }

TEST(FilterPass, WalkResults) {
  struct Case {
    std::vector<FilterTexts> filters;
    LogFilterResult result;
  };
  FilterTexts isT = Condition("text", "", "equals", "value", "t");
  isT.thenType = "goto_next_filter";
  const Case kCases[] = {
      {{}, kFilterAcceptPageView},
      {{Statement("goto_next_filter", "", "", "")}, kFilterAcceptPageView},
      {{Goto("3"), Statement("reject", "", "", ""), Statement("accept_as_hit", "", "", "")},
       kFilterAcceptHit},
      // A jump back to the first filter starts the walk again there.
      {{Statement("add_numerically_to_variable", "passes", "1", ""),
        Condition("variable", "passes", "less_than", "value", "3"),
        Statement("accept_as_hit", "", "", "")},
       kFilterAcceptHit},
      {{isT, Statement("reject", "", "", "")}, kFilterReject},
  };
  for (const Case& k : kCases) {
    TestContext c;
    ThreadStruct& ts = c.ts();
    DefineWebFields(c);
    DeleteAllLogFilters(ts, false);
    for (const FilterTexts& t : k.filters) AddLogFilter(ts, MakeFilter(t), false);
    if (k.filters.size() == 3 && std::string(k.filters[1].type) == "if_a_then_b_else_c") {
      // The second filter jumps back while the counter is below 3.
      c.config().logFilters[1]->thenStatementType = "goto";
      c.config().logFilters[1]->thenStatementParam1 = "1";
      c.config().logFilters[1]->elseStatementType = "goto_next_filter";
    }
    CompileAllLogFilters_E(ts);
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    LogEntry entry(ts, "/p h 1 200 t");
    EXPECT_EQ(entry.Filter_E(ts, false), k.result) << k.filters.size();
    EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  }
}

// A walk that starts with an error pending rejects the entry after its first
// filter, on the compiled walk's list as on one applied filter by filter,
// also when every filter only goes on (no step of the walk raises it).
TEST(FilterPass, AnErrorPendingRejectsAfterTheFirstFilter) {
  for (bool compiled : {true, false}) {
    TestContext c;
    ThreadStruct& ts = c.ts();
    DefineWebFields(c);
    const FilterTexts goOn = Statement("goto_next_filter", "", "", "");
    SetList(c, false, {goOn, goOn});
    if (compiled) {
      CompileAllLogFilters_E(ts);
    } else {
      // Compiled one by one: no compiled walk of the list.
      for (LogFilter* filter : c.config().logFilters) filter->Compile_E(ts);
    }
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    LogEntry entry(ts, "/p h 1 200 t");
    EXPECT_EQ(WalkLogFilters_E(ts, entry, false), kFilterAcceptPageView) << compiled;
    RaiseInternalError(ts, __FILE__, __LINE__);
    EXPECT_EQ(WalkLogFilters_E(ts, entry, false), kFilterReject) << compiled;
    EXPECT_TRUE(ts.errorFlag);
    ResetErrorStream(ts);
  }
}

TEST(FilterPass, JumpErrors) {
  struct Case {
    std::vector<FilterTexts> filters;
    bool compileFirst;
    const char* message;
    const char* param1;
  };
  const Case kCases[] = {
      {{Goto("1")}, true, "{ERROR_FILTER_GOTO_SELF}", "1"},
      {{Statement("goto_next_filter", "", "", ""), Goto("0")},
       true,
       "{ERROR_FILTER_GOTO_TARGET}",
       "2"},
      {{Goto("x")}, true, "{ERROR_FILTER_GOTO_TARGET}", "1"},
      {{Goto("-2")}, true, "{ERROR_FILTER_GOTO_TARGET}", "1"},
      {{Condition("filter_number_accepts", "1", "and", "value", "x")},
       true,
       "{ERROR_FILTER_REFERS_TO_ITSELF}",
       "1"},
      // Found while walking when the list was not compiled first.
      {{Goto("0")}, false, "{ERROR_FILTER_GOTO_TARGET}", "1"},
      {{Goto("1")}, false, "{ERROR_FILTER_GOTO_SELF}", "1"},
  };
  for (const Case& k : kCases) {
    TestContext c;
    ThreadStruct& ts = c.ts();
    DefineWebFields(c);
    DeleteAllLogFilters(ts, false);
    for (const FilterTexts& t : k.filters) AddLogFilter(ts, MakeFilter(t), false);
    if (k.compileFirst) {
      CompileAllLogFilters_E(ts);
    } else {
      LogEntry entry(ts, "/p h 1 200 t");
      EXPECT_EQ(entry.Filter_E(ts, false), kFilterReject);
    }
    EXPECT_STREQ(ErrorStreamText(ts), k.message) << k.message;
    ResetErrorStream(ts);
    EXPECT_STREQ(ProcessDocPage_E(ts, "{PARAM1}"), k.param1) << k.message;
  }
}

// A walk may jump ten times per filter of its list: three filters that grow
// the text by one "x" and jump back each round accept after 30 jumps and
// reject on the 31st, through the compiled walk and through the walk of
// filters applied one by one (the list reset).
TEST(FilterPass, TheJumpBoundIsTenPerFilter) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  for (bool compiled : {true, false}) {
    for (size_t jumps : {size_t{29}, size_t{30}, size_t{31}}) {
      const std::string grown = "t" + std::string(jumps, 'x');
      SetList(c, false,
              {Choice("text", "equals", grown.c_str(), "accept_as_hit", "goto_next_filter"),
               Statement("add_suffix_to_field", "x", "", "text"), Goto("1")});
      CompileAllLogFilters_E(ts);
      ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
      if (!compiled) c.config().logFilters[1]->Reset();
      const long before = c.globals().filterJumpLoopRejections.load();
      LogEntry entry(ts, "/p h 1 200 t");
      EXPECT_EQ(WalkLogFilters_E(ts, entry, false), jumps <= 30 ? kFilterAcceptHit : kFilterReject)
          << jumps << " jumps, compiled " << compiled;
      EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
      EXPECT_EQ(c.globals().filterJumpLoopRejections.load() - before, jumps <= 30 ? 0 : 1);
    }
  }
}

// Filters that jump or refer to each other in a loop pass the compile-time
// checks; each entry caught in the loop is rejected (no error, the read goes
// on) and counted under its reason.
TEST(FilterPass, LoopsRejectTheEntryAndAreCounted) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  SetList(c, false, {Goto("2"), Goto("1"), Statement("accept_as_hit", "", "", "")});
  CompileAllLogFilters_E(ts);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  for (int i = 0; i < 2; i++) {
    LogEntry entry(ts, "/p h 1 200 t");
    EXPECT_EQ(entry.Filter_E(ts, false), kFilterReject);
    EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  }
  EXPECT_EQ(c.globals().filterJumpLoopRejections.load(), 2);
  EXPECT_EQ(c.globals().filterNestingRejections.load(), 0);

  // Filters 1 and 2 each ask whether the other accepts. The statements of
  // the nested filters never run past the bound, and the next entry starts
  // afresh.
  FilterTexts first = Condition("filter_number_accepts", "2", "or", "filter_number_accepts", "2");
  FilterTexts second = Condition("filter_number_accepts", "1", "or", "filter_number_accepts", "1");
  second.thenType = second.elseType = "add_numerically_to_variable";
  second.then1 = second.else1 = "nested";
  second.then2 = second.else2 = "1";
  SetList(c, false, {first, second});
  CompileAllLogFilters_E(ts);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  LogEntry entry(ts, "/p h 1 200 t");
  EXPECT_EQ(entry.Filter_E(ts, false), kFilterReject);
  EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  EXPECT_EQ(c.globals().filterNestingRejections.load(), 1);
  EXPECT_EQ(GetLanguageModuleVariable_E(ts, "nested"), sstring("nested"));
  EXPECT_FALSE(FilterNestingCapReached());

  SetList(c, false, {Statement("accept_as_hit", "", "", "")});
  entry.Reset(ts, "/p h 1 200 t");
  EXPECT_EQ(entry.Filter_E(ts, false), kFilterAcceptHit);
}

TEST(FilterPass, FilterNumberSides) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  FilterTexts both = Condition("filter_number_accepts", "2", "and", "filter_number_rejects", "3");
  FilterTexts setThenAccept;
  setThenAccept.type = "do_b_then_c";
  setThenAccept.thenType = "set_field";
  setThenAccept.then1 = "X";
  setThenAccept.then3 = "text";
  setThenAccept.elseType = "accept_as_page_view";
  FilterTexts result = Condition("filter_number_result", "3", "equals", "value", "reject");
  result.thenType = "goto_next_filter";
  SetList(c, false,
          {both, setThenAccept, Statement("reject", "", "", ""),
           Condition("filter_number_rejects", "9", "or", "filter_number_accepts", "2")});
  CompileAllLogFilters_E(ts);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  LogEntry entry(ts, "/p h 1 200 t");
  EXPECT_EQ(entry.Filter_E(ts, false), kFilterAcceptHit);
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 4), "X");  // filter 2's statements ran

  // A number outside the list yields false, not an error.
  std::unique_ptr<LogFilter> outside(
      MakeFilter(Condition("filter_number_accepts", "9", "or", "filter_number_rejects", "3")));
  outside->inParsingList = false;
  EXPECT_EQ(outside->DoFilter_E(ts, entry, 0), kFilterAcceptHit);
  std::unique_ptr<LogFilter> keyword(MakeFilter(result));
  EXPECT_EQ(keyword->DoFilter_E(ts, entry, 0), kFilterGoOn);
  EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
}

TEST(FilterPass, ParsingPass) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  c.config().log_file_format_regular_expression = "^([^ ]+) ([^ ]+) ([0-9]+) ([0-9]+) (.*)$";
  LogEntry entry(ts, "not matching");
  SetList(c, true, {Statement("set_field", "seen", "", "text")});
  EXPECT_EQ(entry.Filter_E(ts, true), kFilterReject);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);

  entry.Reset(ts, "/p h 1 200 t");
  EXPECT_EQ(entry.Filter_E(ts, true), kFilterAcceptPageView);
  EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 4), "seen");
  c.config().parse_only_with_filters = true;
  entry.Reset(ts, "/p h 1 200 t");
  EXPECT_EQ(entry.Filter_E(ts, true), kFilterReject);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
}

// The entry's parsing pass answers a profile without parsing filters or a
// format expression on its own: for each profile it gives what the general
// pass gives, leaves the line's fields and the expression's outcome as that
// pass does, and keeps an error raised before it.
TEST(FilterPass, QuickParsingPassAgreesWithTheGeneralPass) {
  struct Case {
    const char* name;
    std::vector<FilterTexts> parsingFilters;
    const char* expression;
    bool onlyWithFilters;
    bool errorPending;
    LogFilterResult result;
  };
  const FilterTexts reject = Statement("reject", "", "", "");
  const char* const kFive = "^([^ ]+) ([^ ]+) ([0-9]+) ([0-9]+) (.*)$";
  const Case kCases[] = {
      {"plain", {}, "", false, false, kFilterAcceptPageView},
      {"only with filters", {}, "", true, false, kFilterReject},
      {"rejecting filter", {reject}, "", false, false, kFilterReject},
      {"any text", {}, ".*", false, false, kFilterAcceptPageView},
      {"matched", {}, kFive, false, false, kFilterAcceptPageView},
      {"not matched", {}, "^x", false, false, kFilterReject},
      {"error pending", {}, "", false, true, kFilterReject},
      {"error pending, expression", {}, kFive, false, true, kFilterReject},
  };
  for (const Case& k : kCases) {
    TestContext c;
    ThreadStruct& ts = c.ts();
    DefineWebFields(c);
    c.config().log_file_format_regular_expression = k.expression;
    c.config().parse_only_with_filters = k.onlyWithFilters;
    DeleteAllLogFilters(ts, true);
    for (const FilterTexts& t : k.parsingFilters) AddLogFilter(ts, MakeFilter(t), true);
    CompileAllLogFilters_E(ts);
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    LogEntry quick(ts, "/p h 1 200 t");
    LogEntry general(ts, "/p h 1 200 t");
    if (k.errorPending) RaiseInternalError(ts, __FILE__, __LINE__);
    EXPECT_EQ(quick.Filter_E(ts, true), k.result) << k.name;
    EXPECT_EQ(general.FilterPass_E(ts, true), k.result) << k.name;
    EXPECT_EQ(ts.errorFlag, k.errorPending) << k.name;
    ResetErrorStream(ts);
    EXPECT_EQ(quick.formatRegexpApplied, general.formatRegexpApplied) << k.name;
    EXPECT_EQ(quick.formatRegexpNoMatch, general.formatRegexpNoMatch) << k.name;
    if (k.result != kFilterReject) {
      for (long n : {0L, 4L}) {
        EXPECT_EQ(std::string(quick.GetFieldByLogFieldNum_E(ts, n)),
                  std::string(general.GetFieldByLogFieldNum_E(ts, n)))
            << k.name << " field " << n;
      }
    }
    EXPECT_FALSE(ts.errorFlag) << k.name << ErrorStreamText(ts);
  }

  // An expression the line did not match still rejects it when the profile
  // drops the expression before the line's pass runs again.
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  c.config().log_file_format_regular_expression = "^x";
  LogEntry entry(ts, "/p h 1 200 t");
  EXPECT_EQ(entry.Filter_E(ts, true), kFilterReject);
  c.config().log_file_format_regular_expression = "";
  EXPECT_EQ(entry.Filter_E(ts, true), kFilterReject);
  EXPECT_EQ(entry.FilterPass_E(ts, true), kFilterReject);
  entry.Reset(ts, "/p h 1 200 t");
  EXPECT_EQ(entry.Filter_E(ts, true), kFilterAcceptPageView);
  EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
}

// A list without filters accepts as a page view without a trace, rejects in
// the parsing pass when only the parsing filters may accept, and says why it
// accepts when filters are traced.
TEST(FilterPass, EmptyList) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  SetList(c, true, {});
  SetList(c, false, {});
  std::ostringstream trace;
  ts.outputStreamBuffer->SetTarget(trace);
  LogEntry entry(ts, "/p h 1 200 t");
  for (bool parsing : {true, false}) {
    EXPECT_EQ(WalkLogFilters_E(ts, entry, parsing), kFilterAcceptPageView);
  }
  // The entry's parsing pass answers an empty list without the walk.
  EXPECT_EQ(entry.Filter_E(ts, true), kFilterAcceptPageView);
  c.config().parse_only_with_filters = true;
  EXPECT_EQ(WalkLogFilters_E(ts, entry, true), kFilterReject);
  EXPECT_EQ(WalkLogFilters_E(ts, entry, false), kFilterAcceptPageView);
  EXPECT_EQ(entry.Filter_E(ts, true), kFilterReject);
  *ts.outputStream << std::flush;
  EXPECT_EQ(trace.str(), "");
  c.config().verboseMask |= kOutputFiltering;
  EXPECT_EQ(WalkLogFilters_E(ts, entry, false), kFilterAcceptPageView);
  *ts.outputStream << std::flush;
  EXPECT_NE(trace.str().find("Accepting entry because no filter matched."), std::string::npos)
      << trace.str();
  // A traced parsing pass still goes through the walk, which says why.
  c.config().parse_only_with_filters = false;
  trace.str("");
  entry.Reset(ts, "/p h 1 200 t");
  EXPECT_EQ(entry.Filter_E(ts, true), kFilterAcceptPageView);
  *ts.outputStream << std::flush;
  EXPECT_NE(trace.str().find("Accepting entry because no filter matched."), std::string::npos)
      << trace.str();
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
}

void DefineDatedFields(TestContext& c) {
  DefineTestFields(
      c.ts(), {{"host", "host", 1, 0}, {"date_time", "date/time", 2, 0}, {"page", "page", 3, 0}});
  c.globals().fieldNums->dateTimeLogFieldNum = 1;
  c.globals().fieldNums->hostLogFieldNum = 0;
  c.globals().dateTimeIsDerived = false;
  c.config().logDateFormatCode = DateFormatCodeFromText("dd/mmm/yyyy:hh:mm:ss");
  c.config().logTimeFormatCode = TimeFormatCodeFromText("dd/mmm/yyyy:hh:mm:ss");
  c.config().date_offset = "0";
}

TEST(FilterPass, DateChecks) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineDatedFields(c);
  int64_t bound = DateTimeToTimeT_E(ts, "10/Oct/2024 12:00:00");
  c.config().rejectEntriesBeforeTime = bound;
  c.config().rejectEntriesAfterTime = bound + 3600;
  c.config().reject_entries_before = "10/Oct/2024 12:00:00";
  struct Case {
    const char* line;
    bool rangeActive;
    LogFilterResult result;
  };
  const Case kCases[] = {
      {"h 10/Oct/2024:12:00:00 /p", true, kFilterAcceptPageView},  // at the bound
      {"h 10/Oct/2024:11:59:59 /p", true, kFilterReject},          // a second before
      {"h 10/Oct/2024:13:00:00 /p", true, kFilterAcceptPageView},
      {"h 10/Oct/2024:13:00:01 /p", true, kFilterReject},
      {"h 10/Oct/2024:11:59:59 /p", false, kFilterAcceptPageView},  // no range set
      {"h 99/Zzz/2024:99:00:00 /p", false, kFilterReject},          // corrupt date
  };
  for (const Case& k : kCases) {
    c.globals().dateRangeActive = k.rangeActive;
    LogEntry entry(ts, k.line);
    EXPECT_EQ(entry.Filter_E(ts, false), k.result) << k.line;
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  }
  // Without a date/time field nothing is checked ("unknown" is no date).
  c.globals().fieldNums->dateTimeLogFieldNum = -1;
  c.globals().dateRangeActive = true;
  LogEntry entry(ts, "h 99/Zzz/2024:99:00:00 /p");
  EXPECT_EQ(entry.Filter_E(ts, false), kFilterAcceptPageView);
}

TEST(FilterPass, AfterFilteringTrimsTheHostDot) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineDatedFields(c);
  for (auto [line, host] :
       {std::pair{"www.example.com. 10/Oct/2024:12:00:00 /p", "www.example.com"},
        std::pair{". 10/Oct/2024:12:00:00 /p", ""},
        std::pair{"a.b 10/Oct/2024:12:00:00 /p", "a.b"}}) {
    LogEntry entry(ts, line);
    entry.ProcessAfterFiltering_E(ts);
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    EXPECT_STREQ(entry.fieldValues[0], host) << line;
  }
}

// Compiles the log filters set for the test; a traced walk writes its trace
// into trace.
void CompileTheWalk(TestContext& c, bool traced, std::ostringstream& trace) {
  ThreadStruct& ts = c.ts();
  CompileAllLogFilters_E(ts);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  ts.outputStreamBuffer->SetTarget(trace);
  if (traced) c.config().verboseMask |= kOutputFiltering;
}

// A field a filter sets sends the fields derived from it back to "not
// produced" on the walk's own road too (the plan of the line held for the
// whole walk): the file type read before the page is set follows the new
// page after it, on the compiled walk and on the traced one, line after line
// on the same entry.
TEST(FilterPass, ASetInTheWalkRemakesTheFieldsDerivedFromIt) {
  for (bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "compiled");
    TestContext c;
    ThreadStruct& ts = c.ts();
    DefineDatedFields(c);
    SetList(c, false,
            {Choice("file type", "equals", "HTML", "goto_next_filter", "reject"),
             Statement("set_field", "/q.gif", "", "page"),
             Choice("file type", "equals", "GIF", "accept_as_hit", "reject")});
    std::ostringstream trace;
    ASSERT_NO_FATAL_FAILURE(CompileTheWalk(c, traced, trace));
    const long page = c.globals().fieldNums->pageLogFieldNum;
    const long fileType = c.globals().fieldNums->fileTypeLogFieldNum;
    LogEntry entry(ts, "h 10/Oct/2024:12:00:00 /p.html");
    for (const char* line : {"h 10/Oct/2024:12:00:00 /p.html", "h 10/Oct/2024:12:00:01 /r.gif",
                             "h 10/Oct/2024:12:00:02 /s.html"}) {
      entry.Reset(ts, line);
      const bool html = std::string(line).ends_with(".html");
      EXPECT_EQ(entry.Filter_E(ts, false), html ? kFilterAcceptHit : kFilterReject) << line;
      ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
      EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, page), html ? "/q.gif" : "/r.gif") << line;
      EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, fileType), "GIF") << line;
    }
  }
}

// The date/time set by a filter, on the walk's own road too (the plan of
// the line held for the whole walk), gives the entry its new time (its
// value, read already on the line, is kept as it stands), line after line
// on the same entry, on the compiled walk and on the traced one.
TEST(FilterPass, ASetOfTheDateTimeInTheWalkGivesTheEntryItsTime) {
  for (bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "compiled");
    TestContext c;
    ThreadStruct& ts = c.ts();
    DefineDatedFields(c);
    SetList(c, false,
            {Statement("set_field", "11/Oct/2024:13:14:15", "", "date_time"),
             Choice("page", "equals", "/p", "accept_as_hit", "reject")});
    std::ostringstream trace;
    ASSERT_NO_FATAL_FAILURE(CompileTheWalk(c, traced, trace));
    const int64_t set = DateTimeToTimeT_E(ts, "11/Oct/2024 13:14:15");
    LogEntry entry(ts, "h 10/Oct/2024:12:00:00 /p");
    for (auto [line, read] : {std::pair{"h 10/Oct/2024:12:00:00 /p", "10/Oct/2024 12:00:00"},
                              std::pair{"h 10/Oct/2024:12:00:01 /p", "10/Oct/2024 12:00:01"}}) {
      entry.Reset(ts, line);
      EXPECT_EQ(entry.GetDateTimeTimeT_E(ts), DateTimeToTimeT_E(ts, read)) << line;
      EXPECT_EQ(entry.Filter_E(ts, false), kFilterAcceptHit) << line;
      ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
      EXPECT_STREQ(entry.GetFieldByLogFieldNum_E(ts, 1), "11/Oct/2024:13:14:15") << line;
      EXPECT_EQ(entry.GetDateTimeTimeT_E(ts), set) << line;
    }
  }
}

TEST(CollectedEntries, Store) {
  TestContext c;
  ThreadStruct& ts = c.ts();
  DefineWebFields(c);
  EXPECT_EQ(GetCollectedLogEntry(ts, "k1", true), nullptr);
  EXPECT_EQ(GetCollectedLogEntry(ts, "k1", true), nullptr);
  EXPECT_EQ(CountCollectedLogEntries(ts), 0u);
  SetCollectedField(ts, "k1", 4, "first");
  SetCollectedField(ts, "k1", 0, "/page");
  SetCollectedField(ts, "k2", 4, "other");
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  EXPECT_EQ(CountCollectedLogEntries(ts), 2u);
  LogEntry* peek = GetCollectedLogEntry(ts, "k1", false);
  ASSERT_NE(peek, nullptr);
  EXPECT_FALSE(peek->fromCollection);
  LogEntry* taken = GetCollectedLogEntry(ts, "k1", true);
  ASSERT_EQ(taken, peek);
  EXPECT_TRUE(taken->fromCollection);
  EXPECT_STREQ(taken->GetFieldByLogFieldNum_E(ts, 4), "first");
  EXPECT_STREQ(taken->GetFieldByLogFieldNum_E(ts, 0), "/page");
  EXPECT_EQ(CountCollectedLogEntries(ts), 1u);
  delete taken;
  // A field number beyond the profile's fields is an internal error; the
  // entry stays in the store (and is freed with the process state).
  SetCollectedField(ts, "k3", 99, "x");
  EXPECT_STREQ(ErrorStreamText(ts), "{ERROR_INTERNAL_MISC}");
  ResetErrorStream(ts);
  EXPECT_EQ(CountCollectedLogEntries(ts), 2u);
}

}  // namespace
