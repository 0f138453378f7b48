// The well-known log fields, the derived fields appended for them, and the
// database fields linked to them.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/well_known_fields.h"
#include "support/test_context.h"

namespace {

// The part of a log field that varies between these tests; DefineFields gives the rest fixed
// values.
struct FieldDef {
  const char* name;
  const char* type;
};

// Replaces the whole field list, so a test can call it again on the same context. The index given
// to each field starts at 1, whereas the field numbers checked below are positions in the list and
// start at 0.
void DefineFields(ThreadStruct& ts, std::initializer_list<FieldDef> defs) {
  DeleteAllLogFields(ts);
  long index = 1;
  for (const FieldDef& d : defs) {
    // The list keeps plain pointers, and nothing here deletes the field once it has been added.
    auto* field = new LogFieldInfo(*ts.globals, *ts.config);
    field->Set(d.name, d.type, index++, 0, "/?", true, true, false, false);
    AddLogField(ts, field);
  }
}

std::string FieldName(ThreadStruct& ts, long n) {
  // Tested ahead of the sign, so that the marker for the log file name keeps its own text even if
  // its value is negative. Any other number must be a valid position, as there is no bounds check.
  if (n == kDerivedFromLogFileName) return "<file>";
  if (n < 0) return "-";
  return ts.config->logFields[static_cast<size_t>(n)]->name.str();
}

// Every field as "name:type", followed for a derived field by "<-" and its
// sources.
std::vector<std::string> Describe(ThreadStruct& ts) {
  // Sources are written as names and not as numbers, so an expected list does not change when a
  // field moves to another position.
  std::vector<std::string> out;
  for (const LogFieldInfo* field : ts.config->logFields) {
    std::string text = field->name.str() + ":" + field->type.str();
    if (field->derivedFrom1 != kNotDerived) {
      text += "<-" + FieldName(ts, field->derivedFrom1);
      // The second source is looked at only when there is a first. A date/time made from a time
      // alone therefore holds the time as its first source and reads "<-time".
      if (field->derivedFrom2 != kNotDerived) text += "," + FieldName(ts, field->derivedFrom2);
    }
    out.push_back(text);
  }
  return out;
}

TEST(DerivedLogFields, FieldsAppendedByProfile) {
  // The lists are compared element by element, so the order in which derived fields are appended
  // is part of what is checked. A profile without fields gets none at all, not even the log
  // filename.
  struct Case {
    const char* label;
    // The backing arrays live as long as the table because the rows are initialised in place.
    // Copying a row into a container would not copy its array, and the list would dangle after the
    // table is gone.
    std::initializer_list<FieldDef> fields;
    const char* format;
    std::vector<std::string> expected;
  };
  const Case kCases[] = {
      {"combined log",
       {{"host", "host"},
        {"date/time", "date/time"},
        {"page", "page"},
        {"server_response", "response"},
        {"size", "size"},
        {"referrer", "url"},
        {"agent", "agent"}},
       "",
       {"host:host",
        "date/time:date/time",
        "page:page",
        "server_response:response",
        "size:size",
        "referrer:url",
        "agent:agent",
        "visitor id:visitorid",
        "domain description:flat<-host",
        "size range:flat<-size",
        "search phrase:flat<-referrer",
        "search engine:flat<-referrer",
        "referrer description:flat<-referrer",
        "web browser:hierarchical<-agent",
        "operating system:flat<-agent",
        "spider:flat<-agent",
        "file type:flat<-page",
        "screen dimensions:flat<-page",
        "screen depth:flat<-page",
        "worm:flat<-page",
        "log filename:flat<-<file>",
        "hour of day:flat<-date/time",
        "day of week:flat<-date/time",
        "week of year:integer<-date/time",
        "day of year:integer<-date/time"}},
      {"separate date and time",
       {{"date", "date"}, {"time", "time"}, {"cs-uri-stem", "page"}},
       "IAS",
       {"date:date", "time:time", "cs-uri-stem:page", "file type:flat<-cs-uri-stem",
        "screen dimensions:flat<-cs-uri-stem", "screen depth:flat<-cs-uri-stem",
        "worm:flat<-cs-uri-stem", "log filename:flat<-<file>", "date/time:date/time<-date,time",
        "hour of day:flat<-date/time", "day of week:flat<-date/time",
        "week of year:integer<-date/time", "day of year:integer<-date/time"}},
      {"time only",
       {{"time", "time"}},
       "IAS",
       {"time:time", "log filename:flat<-<file>", "date/time:date/time<-time",
        "hour of day:flat<-date/time", "day of week:flat<-date/time",
        "week of year:integer<-date/time", "day of year:integer<-date/time"}},
      // A url field not named as the referrer stands in for the page.
      {"url as page and referrer",
       {{"url", "url"}},
       "IAS",
       {"url:url", "search phrase:flat<-url", "search engine:flat<-url",
        "referrer description:flat<-url", "file type:flat<-url", "screen dimensions:flat<-url",
        "screen depth:flat<-url", "worm:flat<-url", "log filename:flat<-<file>"}},
      {"referrer only",
       {{"referrer", "url"}},
       "IAS",
       {"referrer:url", "search phrase:flat<-referrer", "search engine:flat<-referrer",
        "referrer description:flat<-referrer", "log filename:flat<-<file>"}},
      {"no fields", {}, "IAS", {}},
  };
  for (const Case& c : kCases) {
    // A new context for each row, since the set-up adds to the field list and fills in the
    // well-known numbers.
    TestContext context;
    ThreadStruct& ts = context.ts();
    context.config().log_file_format = c.format;
    DefineFields(ts, c.fields);
    // Runs after the format and the parsed fields are in place, as it decides from them what to
    // append.
    SetupDerivedLogFields_E(ts);
    ASSERT_FALSE(ts.errorFlag) << c.label << ": " << context.TakeError();
    EXPECT_EQ(c.expected, Describe(ts)) << c.label;
    // Running again changes nothing: the derived fields are found by name.
    SetupDerivedLogFields_E(ts);
    ASSERT_FALSE(ts.errorFlag) << c.label << ": " << context.TakeError();
    // The second run starts with the derived fields already in the list, so a repeated name here
    // would mean that one was appended twice.
    EXPECT_EQ(c.expected, Describe(ts)) << c.label << " (again)";
  }
}

// A well-known number is a position in the field list, or -1 where there is no such field. One
// field may hold two roles: the url field at position 2 is both page and referrer.
TEST(DerivedLogFields, WellKnownNumbersAndDateTimeDerivation) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  GlobalsStruct& g = context.globals();
  context.config().log_file_format = "IAS";
  DefineFields(ts, {{"date", "date"}, {"time", "time"}, {"url", "url"}, {"cs-uri-query", "flat"}});
  SetupDerivedLogFields_E(ts);
  ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  EXPECT_TRUE(g.dateTimeIsDerived);
  EXPECT_EQ("date/time", FieldName(ts, g.fieldNums->dateTimeLogFieldNum));
  EXPECT_EQ(0, g.fieldNums->dateLogFieldNum);
  EXPECT_EQ(1, g.fieldNums->timeLogFieldNum);
  EXPECT_EQ(2, g.fieldNums->pageLogFieldNum);
  EXPECT_EQ(2, g.fieldNums->referrerLogFieldNum);
  EXPECT_EQ(3, g.fieldNums->uriQueryLogFieldNum);
  EXPECT_EQ("hour of day", FieldName(ts, g.fieldNums->hourOfDayLogFieldNum));
  EXPECT_EQ("file type", FieldName(ts, g.fieldNums->fileTypeLogFieldNum));
  EXPECT_EQ("log filename", FieldName(ts, g.fieldNums->logFilenameLogFieldNum));
  EXPECT_EQ(-1, g.fieldNums->agentLogFieldNum);
  EXPECT_EQ(-1, g.fieldNums->webBrowserLogFieldNum);

  // A parsed date/time field is not derived.
  DefineFields(ts, {{"date/time", "date/time"}, {"agent", "agent"}});
  SetupDerivedLogFields_E(ts);
  ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  EXPECT_FALSE(g.dateTimeIsDerived);
  EXPECT_EQ(0, g.fieldNums->dateTimeLogFieldNum);
  EXPECT_EQ(-1, g.fieldNums->dateLogFieldNum);
  EXPECT_EQ(-1, g.fieldNums->pageLogFieldNum);
  const LogFieldInfo* browser =
      ts.config->logFields[static_cast<size_t>(g.fieldNums->webBrowserLogFieldNum)];
  // Of the fields derived in these tests the web browser is the only hierarchical one, so its
  // dividers and direction decide how its values are split into levels.
  EXPECT_EQ("/.", browser->hierarchyDividers.str());
  EXPECT_TRUE(browser->leftToRightHierarchy);
  EXPECT_FALSE(browser->leadingDivider);
  const LogFieldInfo* hour =
      ts.config->logFields[static_cast<size_t>(g.fieldNums->hourOfDayLogFieldNum)];
  EXPECT_TRUE(hour->caseSensitive);
}

// The log has no size field of its own, so any size found afterwards was added by the set-up.
TEST(DerivedLogFields, SizeFieldAddedOnlyWhenBandwidthIsCounted) {
  for (bool bandwidth : {false, true}) {
    TestContext context;
    ThreadStruct& ts = context.ts();
    context.config().log_file_format = "IAS";
    // Set before the set-up runs, as that is when the decision to add the field is made.
    context.config().count_bandwidth = bandwidth;
    DefineFields(ts, {{"host", "host"}});
    SetupDerivedLogFields_E(ts);
    ASSERT_FALSE(ts.errorFlag) << context.TakeError();
    long size = context.globals().fieldNums->sizeLogFieldNum;
    if (!bandwidth) {
      EXPECT_EQ(-1, size);
      // The size range is derived from the size, so without the one the other is not added either.
      EXPECT_EQ(-1, context.globals().fieldNums->sizeRangeLogFieldNum);
      continue;
    }
    // Must stop the test on failure, because the number is used as an index below.
    ASSERT_NE(-1, size);
    EXPECT_EQ("size", FieldName(ts, size));
    // The number is the position in the list, while the index is a separate value. The parsed
    // field got index 1 from DefineFields, and the added one gets the maximum.
    EXPECT_EQ(kMaxLogFieldPosition, ts.config->logFields[static_cast<size_t>(size)]->index);
    EXPECT_EQ("size range", FieldName(ts, context.globals().fieldNums->sizeRangeLogFieldNum));
  }
}

// The unknown type stands between two good fields to show where the work stops: the page before it
// has its number, and the host after it is never reached.
TEST(DerivedLogFields, UnknownTypeStopsTheSetUp) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  context.config().log_file_format = "IAS";
  DefineFields(ts, {{"page", "page"}, {"odd", "no such type"}, {"host", "host"}});
  SetupDerivedLogFields_E(ts);
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_STREQ("{ERROR_UNKNOWN_LOG_FIELD_TYPE}", ErrorStreamText(ts));
  EXPECT_EQ(0, context.globals().fieldNums->pageLogFieldNum);  // kept
  EXPECT_EQ(-1, context.globals().fieldNums->hostLogFieldNum);
}

// Database fields are matched to the log fields by name, and their positions are stored among the
// shared well-known numbers.
TEST(LinkingDatabaseFields, LinkedToTheWellKnownLogFields) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  GlobalsStruct& g = context.globals();
  context.config().log_file_format = "";
  DefineFields(ts, {{"date/time", "date/time"}, {"url", "url"}, {"agent", "agent"}});
  SetupDerivedLogFields_E(ts);
  ASSERT_FALSE(ts.errorFlag) << context.TakeError();

  // The database has no fields yet. This call must cope with the empty list and leave the numbers
  // at -1.
  SetupDatabaseFields_E(ts);
  EXPECT_EQ(-1, g.fieldNums->pageDBFieldNum);
  EXPECT_FALSE(g.sessionInfoAvailable);

  std::vector<DatabaseFieldInfo*>& fields = g.databaseInfo->databaseFields;
  // The order matters: each name's position in this list is the number expected below, so url is 0
  // and agent is 4.
  for (const char* name : {"url", "date/time", "web browser", "visitor id", "agent", "method"}) {
    fields.push_back(new DatabaseFieldInfo(name));
  }
  // The second call must replace the results of the first, turning the page number from -1 into 0
  // and making session information available.
  SetupDatabaseFields_E(ts);
  ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  // The url field is both page and referrer: it counts as the page only.
  EXPECT_EQ(0, g.fieldNums->pageDBFieldNum);
  EXPECT_EQ(-1, g.fieldNums->referrerDBFieldNum);
  EXPECT_EQ(1, g.fieldNums->dateTimeDBFieldNum);
  EXPECT_EQ(2, g.fieldNums->webBrowserDBFieldNum);
  EXPECT_EQ(3, g.fieldNums->visitorIdDBFieldNum);
  EXPECT_EQ(4, g.fieldNums->agentDBFieldNum);
  EXPECT_EQ(-1, g.fieldNums->hostDBFieldNum);
  EXPECT_TRUE(g.sessionInfoAvailable);
  // The links are kept in the shared numbers alone; the set-up leaves this member of each database
  // field at -1.
  for (const DatabaseFieldInfo* field : fields) EXPECT_EQ(-1, field->logFieldNum);
}

}  // namespace
