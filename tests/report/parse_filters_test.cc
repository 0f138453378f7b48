#include "report/parse_filters.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "config/post_config_setup.h"
#include "report/page_descriptor.h"
#include "report/report_fixture.h"
#include "runtime/process_values.h"
#include "runtime/well_known_fields.h"

namespace {

// Three fields (page, date/time, method) plus a visitor id field.
struct Filters : ReportFixture {
  Filters() {}
  // Each field's limit as its texts ("-" for the root, "" for no items).
  std::string Show(const PageDescriptor& page) {
    std::string out;
    for (long f = 0; f < page.FieldCount(); f++) {
      if (f > 0) out += ",";
      const FieldLimit& limit = *page.GetFieldLimit(f);
      std::string items;
      for (uint32_t item : limit.Items()) {
        if (!items.empty()) items += ";";
        items += item == 1 ? std::string("-") : Text(f, item);
      }
      out += items;
    }
    return out;
  }
};

TEST(ParseFilters, ItemsFormsAndPositions) {
  Filters r;
  ThreadStruct& ts = r.f.ts();
  r.Add(r.page, "/a.html");
  r.Add(r.page, "/x:y/");
  r.Add(r.method, "GET");
  r.Add(r.method, "404");
  struct Case {
    const char* start;  // expression applied first
    const char* text;
    const char* limits;
  };
  const Case kCases[] = {
      {"", "", "-,-,-"},
      {"", "nofilters", "-,-,-"},
      {"", "/a.html,,GET", "/a.html,,GET"},  // two commas: an empty item
      {"", "/a.html,root,GET,ignored,more", "/a.html,-,GET"},
      {"", "matches:method:G*,/a.html", "-,-,GET"},       // nothing after the last field
      {"", "regexp:page:^/x:y/$,*1,404", "/x:y/,-,404"},  // ":" inside the expression
      {"", "singlefilter:method:404", "-,-,404"},
      {"", "matches:page:*.html,nofilter,GET", "/a.html,-,GET"},
      {"/a.html,,GET", "incremental,singlefilter:method:404", "/a.html,,404"},
      {"/a.html,,GET", "/x:y/", "/x:y/,-,-"},  // not incremental: reset first
      {"", "((default))", ",-,-"},             // the text {default}, unknown
  };
  for (const Case& c : kCases) {
    PageDescriptor page(ts);
    ParseFilters_E(ts, page, c.start);
    ParseFilters_E(ts, page, c.text);
    ASSERT_FALSE(ts.errorFlag) << c.text << ": " << r.f.TakeError();
    EXPECT_EQ(c.limits, r.Show(page)) << c.text;
  }
}

TEST(ParseFilters, ErrorsNameTheItemAndKeepEarlierLimits) {
  Filters r;
  ThreadStruct& ts = r.f.ts();
  long visitor = r.f.AddField("visitor id", "flat");
  r.f.globals().fieldNums->visitorIdDBFieldNum = visitor;
  r.f.Init();
  r.Add(r.page, "/a.html");
  struct Case {
    const char* text;
    const char* message;
  };
  const Case kCases[] = {
      {"singlefilter:method", "Incorrect formatting in page descriptor: singlefilter:method"},
      {"matches:method", "Incorrect formatting in filter: matches:method"},
      {"regexp:nosuch:x", "Unknown database field name in page descriptor: nosuch"},
      {"regexp:method:(", "(\""},
      {"recentdays:0", "Invalid number of days in recentdays: in page descriptor"},
      {"recentdays:-2", "Invalid number of days in recentdays: in page descriptor"},
      {"recentdays:", "Invalid number of days in recentdays: in page descriptor"},
      {"recentdays:99999", "99999"},
      {"recentdays:3", "recentdays: None of the last 3 days could be found in the database"},
      {"yesterday", "recentdays: None of the last 1 days could be found in the database"},
      {"lastmonth", "lastmonth: No days from last month could be found in the database"},
      {"/a.html,-,-,GET", "Found filter \"GET\" on the visitor id database field"},
      {"/a.html,-,-,,", "Found filter \"\" on the visitor id database field"},
  };
  for (const Case& c : kCases) {
    PageDescriptor page(ts);
    ParseFilters_E(ts, page, c.text);
    std::string error = r.f.TakeError();
    EXPECT_NE(std::string::npos, error.find(c.message)) << c.text << ": " << error;
  }
  // The visitor id field takes the root forms.
  for (const char* ok : {"/a.html,-,-,*1", "/a.html,-,-,root", "/a.html,-,-,nofilter"}) {
    PageDescriptor page(ts);
    ParseFilters_E(ts, page, ok);
    EXPECT_FALSE(ts.errorFlag) << ok << ": " << r.f.TakeError();
  }
  // Limits set before the failing item stay.
  PageDescriptor page(ts);
  ParseFilters_E(ts, page, "/a.html,-,-,GET");
  r.f.TakeError();
  EXPECT_EQ("/a.html", r.Text(r.page, page.GetFieldLimit(r.page)->GetSingleLimitItemNum_E()));
}

TEST(ParseFilters, DateFormsFindTheDaysThatExist) {
  ScopedTimeZone zone("UTC");
  Filters r;
  ThreadStruct& ts = r.f.ts();
  int64_t saved = current_time.load();
  // 15 January 2024, noon.
  current_time = 1705320000;
  unsigned long today = r.Add(r.date, "15/Jan/2024 __:__:__");
  unsigned long twoAgo = r.Add(r.date, "13/Jan/2024 __:__:__");
  unsigned long december = r.Add(r.date, "__/Dec/2023 __:__:__");
  r.Add(r.method, "GET");

  PageDescriptor page(ts);
  // The date forms set the date/time field wherever they stand and advance
  // the position by one, like any item: GET goes to the method field.
  ParseFilters_E(ts, page, "*1,recentdays:3,GET");
  ASSERT_FALSE(ts.errorFlag) << r.f.TakeError();
  EXPECT_EQ((std::vector<uint32_t>{static_cast<uint32_t>(today), static_cast<uint32_t>(twoAgo)}),
            page.GetFieldLimit(r.date)->Items());
  EXPECT_EQ("-,15/Jan/2024 __:__:__;13/Jan/2024 __:__:__,GET", r.Show(page));

  ParseFilters_E(ts, page, "lastmonth");
  ASSERT_FALSE(ts.errorFlag) << r.f.TakeError();
  EXPECT_EQ(december, page.GetFieldLimit(r.date)->GetSingleLimitItemNum_E());

  ParseFilters_E(ts, page, "yesterday");
  EXPECT_TRUE(ts.errorFlag);
  r.f.TakeError();
  current_time = saved;
}

TEST(ParseFilters, PagesStepReadsTheApparentRootBeforeTheFilters) {
  Filters r;
  ThreadStruct& ts = r.f.ts();
  unsigned long get = r.Add(r.method, "GET");
  r.Add(r.page, "/a.html");
  ConfigStruct& c = r.f.config();
  c.apparent_statistics_root = "*1,*1,GET";
  c.filters = "nofilters";
  PostConfigSetupPages_E(ts);
  ASSERT_FALSE(ts.errorFlag) << r.f.TakeError();
  // "nofilters" limits every field to its apparent root.
  EXPECT_EQ("-,-,GET", r.Show(*c.filtersPage));
  EXPECT_EQ(get, GetRoot_E(ts, r.method, false));
  EXPECT_EQ(1u, GetRoot_E(ts, r.method, true));
  EXPECT_FALSE(c.filtersPage->GetFieldLimit(r.method)->IsLimited_E(false));
  EXPECT_TRUE(c.filtersPage->GetFieldLimit(r.method)->IsLimited_E(true));

  c.filters = "/a.html";
  PostConfigSetupPages_E(ts);
  ASSERT_FALSE(ts.errorFlag) << r.f.TakeError();
  EXPECT_EQ("/a.html,-,-", r.Show(*c.filtersPage));
}

}  // namespace
