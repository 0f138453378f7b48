#include "report/field_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/report_fixture.h"
#include "runtime/utilities.h"

namespace {

// The texts of the limit's items, joined by "|".
std::string Texts(ReportFixture& r, const FieldLimit& limit) {
  std::string out;
  for (uint32_t item : limit.Items()) {
    if (!out.empty()) out += "|";
    out += r.Text(static_cast<long>(limit.Field()), item);
  }
  return out;
}

TEST(FieldLimitText, ItemListsArePrunedAndChecked) {
  ReportFixture r;
  unsigned long dir = r.Add(r.page, "/dir/");
  unsigned long file = r.Add(r.page, "/dir/a.html");
  unsigned long other = r.Add(r.page, "/other.html");
  std::string d = "*" + std::to_string(dir), fl = "*" + std::to_string(file),
              o = "*" + std::to_string(other);
  struct Case {
    std::string text;
    bool ok;
    std::string items;
    bool outOfRange;
  };
  const Case kCases[] = {
      {fl, true, "/dir/a.html", false},
      {"", true, "", false},
      {fl + ";", true, "/dir/a.html", false},  // no empty last element
      {fl + ";" + d, true, "/dir/", false},    // the item below goes
      {d + ";" + fl, true, "/dir/", false},
      {o + ";" + o, true, "/other.html", false},   // twice remains once
      {o + ";*99999", true, "/other.html", true},  // out of range: root, pruned
      {"*99999", true, "/", true},
      {"*-4", true, "/", true},
      {"*1;" + o, true, "/other.html", false},  // the root goes in a list
      {"/dir/", true, "/dir/", false},          // a plain item text
      {"/never-seen.html", true, "", false},    // unknown text selects nothing
      {"/dir/;" + o, true, "/dir/|/other.html", false},
      {"*0", false, "", false},
      {"*", false, "", false},
  };
  for (const Case& c : kCases) {
    FieldLimit limit(r.f.ts(), r.page, c.text.c_str());
    std::string error = r.f.TakeError();
    EXPECT_EQ(c.ok, error.empty()) << c.text << ": " << error;
    EXPECT_EQ(c.ok, limit.IsValid()) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(c.items, Texts(r, limit)) << c.text;
    EXPECT_EQ(c.outOfRange, limit.OutOfRange()) << c.text;
  }
  // An unknown text is not added to the item table.
  EXPECT_FALSE(ItemExists_E(r.f.ts(), r.page, "/never-seen.html"));
}

TEST(FieldLimitText, PatternsSelectMatchingItemsInItemOrder) {
  ReportFixture r;
  r.Add(r.method, "POST");
  r.Add(r.method, "GET");
  r.Add(r.method, "XGETX");
  r.Add(r.method, "HEAD");
  struct Case {
    const char* text;
    std::string items;
    const char* numbersPrefix;
  };
  const Case kCases[] = {
      {"matches:GET", "GET|XGETX", "matches:method:GET"},  // not anchored
      {"matches:?E*", "GET|XGETX|HEAD", "matches:method:?E*"},
      {"matches:nothing", "", "matches:method:nothing"},
      {"regexp:^(GET|HEAD)$", "GET|HEAD", "regexp:method:^(GET|HEAD)$"},
      {"regexp:a:b", "", "regexp:method:a:b"},
  };
  for (const Case& c : kCases) {
    FieldLimit limit(r.f.ts(), r.method, c.text);
    ASSERT_TRUE(limit.IsValid()) << c.text << ": " << r.f.TakeError();
    EXPECT_EQ(c.items, Texts(r, limit)) << c.text;
    EXPECT_EQ(c.numbersPrefix, limit.GetLimitAsNumbers_E().str()) << c.text;
    EXPECT_TRUE(limit.IsLimited_E(true)) << c.text;  // even with no items
  }

  FieldLimit bad(r.f.ts(), r.method, "regexp:(unclosed");
  EXPECT_FALSE(bad.IsValid());
  std::string error = r.f.TakeError();
  EXPECT_NE(std::string::npos, error.find("(unclosed")) << error;
}

TEST(FieldLimitHierarchy, BroadenContainsAndSubitems) {
  ReportFixture r;
  unsigned long a = r.Add(r.page, "/dir/a.html");
  unsigned long b = r.Add(r.page, "/dir/b.html");
  unsigned long deep = r.Add(r.page, "/dir/sub/c.html");
  unsigned long top = r.Add(r.page, "/top.html");
  unsigned long dir = r.Add(r.page, "/dir/");
  unsigned long sub = r.Add(r.page, "/dir/sub/");
  ThreadStruct& ts = r.f.ts();
  auto list = [](std::initializer_list<unsigned long> items) {
    std::string text;
    for (unsigned long i : items) text += (text.empty() ? "*" : ";*") + std::to_string(i);
    return text;
  };

  struct BroadenCase {
    std::string text;
    std::string result;
  };
  const BroadenCase kBroaden[] = {
      {list({a}), "/dir/"},
      {list({a, b}), "/dir/"},
      {list({a, deep}), "/dir/"},
      {list({deep, top}), "/"},
      {"", "/"},
  };
  for (const BroadenCase& c : kBroaden) {
    FieldLimit limit(ts, r.page, c.text.c_str());
    ASSERT_TRUE(limit.IsValid()) << c.text << ": " << r.f.TakeError();
    // Asking for the enclosing item leaves the limit as it was.
    std::vector<uint32_t> before = limit.Items();
    unsigned long enclosing = limit.GetSingleEnclosingItemNum_E();
    EXPECT_EQ(before, limit.Items()) << c.text;
    ASSERT_TRUE(limit.Broaden_E()) << r.f.TakeError();
    EXPECT_EQ(c.result, Texts(r, limit)) << c.text;
    // One item encloses itself; several are enclosed by what Broaden_E gives.
    if (before.size() == 1) {
      EXPECT_EQ(before[0], enclosing) << c.text;
    } else if (before.size() > 1) {
      EXPECT_EQ(limit.GetSingleLimitItemNum_E(), enclosing) << c.text;
    }
  }

  FieldLimit twoTops(ts, r.page, list({dir, top}).c_str());
  FieldLimit below(ts, r.page, list({deep}).c_str());
  FieldLimit spread(ts, r.page, list({a, top}).c_str());
  FieldLimit none(ts, r.page, "");
  FieldLimit single(ts, r.page, list({dir}).c_str());
  EXPECT_TRUE(twoTops.Contains_E(below));
  EXPECT_FALSE(single.Contains_E(spread));
  EXPECT_TRUE(single.Contains_E(none));
  EXPECT_FALSE(below.Contains_E(single));

  // Direct subitems of /dir/ in item-number order; nested walks use their
  // own depth.
  FieldLimit outer(ts, r.page, list({dir}).c_str());
  FieldLimit inner(ts, r.page, list({sub}).c_str());
  std::vector<unsigned long> seen;
  for (unsigned long n = outer.GetFirstSubitem_E(0); n; n = outer.GetNextSubitem_E()) {
    seen.push_back(n);
    for (unsigned long m = inner.GetFirstSubitem_E(1); m; m = inner.GetNextSubitem_E()) {
      seen.push_back(m);
    }
  }
  EXPECT_EQ((std::vector<unsigned long>{a, deep, b, deep, sub, deep}), seen);
  EXPECT_EQ(3u, outer.GetNumSubitems_E(0));

  bool* leaves = outer.GetLeavesBelow_E();
  ASSERT_NE(nullptr, leaves) << r.f.TakeError();
  std::vector<unsigned long> leafItems;
  for (unsigned long n = 0; n <= FieldItemCount(ts, r.page) + 1; n++) {
    if (leaves[n]) leafItems.push_back(n);
  }
  EXPECT_EQ((std::vector<unsigned long>{a, b, deep}), leafItems);

  // Iteration ends with 0, and asking again after the end is a fault.
  FieldLimit pair(ts, r.page, list({a, top}).c_str());
  EXPECT_EQ(a, pair.GetFirstLimitItemNum());
  EXPECT_EQ(top, pair.GetNextLimitItemNum());
  EXPECT_EQ(0u, pair.GetNextLimitItemNum());
  EXPECT_FALSE(ts.errorFlag);
  pair.GetNextLimitItemNum();
  EXPECT_TRUE(ts.errorFlag);
  r.f.TakeError();
}

TEST(FieldLimitText, DescriptionsMergeDayRunsAndJoinOthersWithOr) {
  ScopedTimeZone utc("UTC");
  ReportFixture r;
  ThreadStruct& ts = r.f.ts();
  unsigned long d1 = r.Add(r.date, "01/Mar/2024 __:__:__");
  unsigned long d2 = r.Add(r.date, "02/Mar/2024 __:__:__");
  unsigned long d3 = r.Add(r.date, "03/Mar/2024 __:__:__");
  unsigned long d5 = r.Add(r.date, "05/Mar/2024 __:__:__");
  std::string days = "*" + std::to_string(d5) + ";*" + std::to_string(d2) + ";*" +
                     std::to_string(d1) + ";*" + std::to_string(d3);
  FieldLimit dates(ts, r.date, days.c_str());
  ASSERT_TRUE(dates.IsValid()) << r.f.TakeError();
  std::string text = dates.GetLimitDescription_E().str();
  std::string first = ItemName(ts, r.date, r.Text(r.date, d1)).str();
  std::string third = ItemName(ts, r.date, r.Text(r.date, d3)).str();
  std::string fifth = ItemName(ts, r.date, r.Text(r.date, d5)).str();
  EXPECT_EQ("during " + first + " - " + third + ",\n " + fifth, text);

  r.Add(r.method, "GET");
  r.Add(r.method, "HEAD");
  r.Add(r.method, "PUT");
  FieldLimit three(ts, r.method, "GET;HEAD;PUT");
  EXPECT_EQ("where method is GET,\n HEAD,\n  or PUT", three.GetLimitDescription_E().str());
  FieldLimit root(ts, r.method, "*1");
  EXPECT_EQ("(no filter)", root.GetLimitDescription_E().str());
  FieldLimit pattern(ts, r.method, "matches:G*");
  EXPECT_EQ("whose method matches \"G*\" ", pattern.GetLimitDescription_E().str());
  EXPECT_FALSE(ts.errorFlag) << r.f.TakeError();
}

}  // namespace
