#include "report/page_descriptor.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "report/parse_filters.h"
#include "report/report_fixture.h"
#include "runtime/output.h"
#include "runtime/thread_ostream.h"

namespace {

TEST(PageDescriptor, CanonicalTextReadsBackToAnEqualPage) {
  ReportFixture r;
  ThreadStruct& ts = r.f.ts();
  PageDescriptor fresh(ts);
  EXPECT_EQ("*1,*1,*1,", fresh.AsString_E().str());
  PageDescriptor none(ts, 0, fresh);
  EXPECT_EQ(fresh, none);

  unsigned long a = r.Add(r.page, "/a.html");
  unsigned long b = r.Add(r.page, "/b.html");
  PageDescriptor page(ts);
  std::string list = "*" + std::to_string(a) + ";*" + std::to_string(b);
  page.SetFieldLimit(r.page, list.c_str());
  EXPECT_EQ(list + ",*1,*1,", page.AsString_E().str());

  PageDescriptor back(ts);
  ParseFilters_E(ts, back, page.AsString_E());
  ASSERT_FALSE(ts.errorFlag) << r.f.TakeError();
  EXPECT_EQ(page, back);

  // A pattern holding "," and "%" survives the trip.
  r.Add(r.method, "a,b");
  r.Add(r.method, "50%");
  PageDescriptor pattern(ts);
  pattern.SetFieldLimit(r.method, "matches:*,*");
  ASSERT_FALSE(ts.errorFlag) << r.f.TakeError();
  std::string text = pattern.AsString_E().str();
  EXPECT_EQ("*1,*1,matches:method:*%2C*,", text);
  PageDescriptor patternBack(ts);
  ParseFilters_E(ts, patternBack, text);
  ASSERT_FALSE(ts.errorFlag) << r.f.TakeError();
  EXPECT_EQ(pattern, patternBack);
  EXPECT_EQ("*,*", patternBack.GetFieldLimit(r.method)->Wildcard().str());

  // A copy is equal until one of its limits changes; the source stays.
  PageDescriptor copy(page);
  EXPECT_EQ(page, copy);
  copy.SetFieldLimit(r.page, new FieldLimit(ts, r.page, a));
  EXPECT_FALSE(page == copy);
  EXPECT_EQ(list + ",*1,*1,", page.AsString_E().str());
  copy = page;
  EXPECT_EQ(page, copy);
}

TEST(PageDescriptor, DumpGoesOnlyToAShownOutputType) {
  ReportFixture r;
  ThreadStruct& ts = r.f.ts();
  r.Add(r.method, "GET");
  PageDescriptor page(ts);
  page.SetFieldLimit(r.method, "GET");
  std::ostringstream target;
  ts.outputStreamBuffer->SetTarget(target);
  r.f.config().verboseMask = kOutputErrors;
  page.OutputPage_E(kOutputHits);
  EXPECT_EQ("", target.str());
  page.OutputPage_E(kOutputAlways);
  EXPECT_EQ("[(no filter), (no filter), where method is GET]\n", target.str());
}

}  // namespace
