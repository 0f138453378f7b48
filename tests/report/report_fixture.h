// A profile with a page field, a date/time field and a flat field, for the
// field limit, page descriptor and filter expression tests. Items are added
// with their whole superitem walk, so the subitem hierarchy is recorded as
// hit marking records it.
#ifndef VENDRIX_TESTS_REPORT_REPORT_FIXTURE_H_
#define VENDRIX_TESTS_REPORT_REPORT_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "database/database_fixture.h"
#include "database/itemnums.h"
#include "database/superitems.h"
#include "runtime/well_known_fields.h"

struct ReportFixture {
  ReportFixture() {
    page = f.AddField("page", "page", "/?");
    date = f.AddField("date/time", "date/time");
    method = f.AddField("method", "flat");
    f.globals().fieldNums->pageDBFieldNum = page;
    f.globals().fieldNums->dateTimeDBFieldNum = date;
    f.Init();
  }

  // The item number of value, added with its superitems and their links.
  unsigned long Add(long field, const char* value) {
    std::unique_ptr<SuperItems> walk(GetSuperItems_E(f.ts(), field, value, true, false));
    EXPECT_TRUE(walk) << f.TakeError();
    for (int guard = 0; walk && guard < 100 && walk->GetCurrentSuperItem() != -1; guard++) {
      walk->NextSuperItem();
    }
    unsigned long n = GetNumFromItem_E(f.ts(), field, value);
    EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
    return n;
  }
  std::string Text(long field, unsigned long item) {
    return GetItemFromNum_E(f.ts(), field, item);
  }

  DatabaseFixture f;
  long page, date, method;
};

#endif  // VENDRIX_TESTS_REPORT_REPORT_FIXTURE_H_
