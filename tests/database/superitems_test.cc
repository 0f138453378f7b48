#include "database/superitems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "database/compute_subs.h"
#include "database/database_fixture.h"
#include "database/database_thread_state.h"
#include "database/itemnums.h"
#include "runtime/integer_lists.h"
#include "runtime/well_known_fields.h"

namespace {

// The texts of the visited levels, leaf first, "<root>" for level 0.
std::string Walk(DatabaseFixture& f, long field, const char* value, bool useLimits = false) {
  std::unique_ptr<SuperItems> walk(GetSuperItems_E(f.ts(), field, value, true, useLimits));
  if (!walk) return "error: " + f.TakeError();
  std::string out;
  for (int guard = 0; guard < 100; guard++) {
    long item = walk->GetCurrentSuperItem();
    if (item == -1) break;
    if (!out.empty()) out += " | ";
    long level = walk->GetCurrentSuperItemLevel();
    out += level == 0 ? std::string("<root>") : std::string(GetItemFromNum_E(f.ts(), field, item));
    out += "@" + std::to_string(level);
    walk->NextSuperItem();
  }
  return out;
}

// The direct subitems of item, ascending.
std::vector<unsigned long> Subitems(DatabaseFixture& f, long field, unsigned long item) {
  const unsigned long count = f.info().itemNumberTables[field]->itemCount;
  std::vector<char> buffer(count + 2);
  bool* marks = reinterpret_cast<bool*>(buffer.data());
  TrueSubitems_E(f.ts(), field, item, marks, count, false, true);
  std::vector<unsigned long> out;
  for (unsigned long n = 1; n <= count; n++) {
    if (marks[n]) out.push_back(n);
  }
  return out;
}

struct Kinds {
  Kinds() {
    page = f.AddField("page", "page", "/?");
    ltr = f.AddField("path", "hierarchical", "/", true);
    rtl = f.AddField("domain", "hierarchical", ".", false);
    url = f.AddField("referrer", "url");
    host = f.AddField("hostname", "host", ".", false);
    otherHost = f.AddField("server", "host", ".", false);
    date = f.AddField("date/time", "date/time");
    flat = f.AddField("method", "flat");
    f.globals().fieldNums->hostLogFieldNum = f.info().databaseFields[host]->logFieldNum;
    f.Init();
  }
  DatabaseFixture f;
  long page, ltr, rtl, url, host, otherHost, date, flat;
};

TEST(SuperItemsWalk, LevelsByKind) {
  Kinds k;
  struct Case {
    long Kinds::*field;
    const char* value;
    const char* levels;
  };
  const Case kCases[] = {
      {&Kinds::page, "/dir/sub/page.html",
       "/dir/sub/page.html@3 | /dir/sub/@2 | /dir/@1 | <root>@0"},
      {&Kinds::page, "/dir/sub/", "/dir/sub/@2 | /dir/@1 | <root>@0"},
      {&Kinds::page, "/a//b", "/a//b@2 | /a//@1 | <root>@0"},
      {&Kinds::page, "/x?q=1", "/x?q=1@2 | /x?@1 | <root>@0"},
      {&Kinds::ltr, "ab/c", "ab/c@2 | ab/@1 | <root>@0"},
      {&Kinds::ltr, "a/b", "a/b@2 | a/@1 | <root>@0"},
      {&Kinds::ltr, "", "<root>@0"},
      {&Kinds::rtl, "aa.bb.cc", "aa.bb.cc@3 | .bb.cc@2 | .cc@1 | <root>@0"},
      {&Kinds::rtl, "aa.bb.", "aa.bb.@2 | .bb.@1 | <root>@0"},
      {&Kinds::rtl, ".bb.cc", ".bb.cc@2 | .cc@1 | <root>@0"},
      {&Kinds::url, "ftp://host/dir/page?x=1",
       "ftp://host/dir/page?x=1@5 | ftp://host/dir/page?@4 | ftp://host/dir/@3 | "
       "ftp://host/@2 | ftp://@1 | <root>@0"},
      {&Kinds::url, "/dir/page.html", "/dir/page.html@3 | /dir/@2 | /@1 | <root>@0"},
      {&Kinds::url, "ftp://", "ftp://@1 | <root>@0"},
      {&Kinds::url, "", "<root>@0"},
      {&Kinds::url, "/a?b/c", "/a?b/c@3 | /a?@2 | /@1 | <root>@0"},
      {&Kinds::host, "www.example.com", "www.example.com@3 | .example.com@2 | .com@1 | <root>@0"},
      {&Kinds::host, "10.0.0.1", "10.0.0.1@4 | 10.0.0.@3 | 10.0.@2 | 10.@1 | <root>@0"},
      {&Kinds::host, "1.2.3.4", "1.2.3.4@4 | 1.2.3.@3 | 1.2.@2 | 1.@1 | <root>@0"},
      // Digits and dots alone make an IP number, read left to right; any
      // other character a name, read right to left.
      {&Kinds::host, "300.1", "300.1@2 | 300.@1 | <root>@0"},
      {&Kinds::host, "1.2.3.x", "1.2.3.x@4 | .2.3.x@3 | .3.x@2 | .x@1 | <root>@0"},
      {&Kinds::host, "1.2-3.4", "1.2-3.4@3 | .2-3.4@2 | .4@1 | <root>@0"},
      {&Kinds::otherHost, "10.0.0.1", "10.0.0.1@4 | .0.0.1@3 | .0.1@2 | .1@1 | <root>@0"},
      {&Kinds::date, "05/Nov/1998 14:30:59",
       "05/Nov/1998 14:30:59@6 | 05/Nov/1998 14:30:__@5 | 05/Nov/1998 14:__:__@4 | "
       "05/Nov/1998 __:__:__@3 | __/Nov/1998 __:__:__@2 | __/___/1998 __:__:__@1 | <root>@0"},
      {&Kinds::date, "05/Nov/1998 14:__:__",
       "05/Nov/1998 14:__:__@4 | 05/Nov/1998 __:__:__@3 | __/Nov/1998 __:__:__@2 | "
       "__/___/1998 __:__:__@1 | <root>@0"},
      {&Kinds::date, "05/Nov/1998 14:30:5", "<root>@0"},
      {&Kinds::flat, "GET", "GET@1 | <root>@0"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.levels, Walk(k.f, k.*c.field, c.value)) << c.value;
  }
  k.f.config().omit_ip_numbers_from_host_hierarchy = true;
  EXPECT_EQ("192.168.0.9@2 | IP Numbers@1 | <root>@0", Walk(k.f, k.host, "192.168.0.9"));
  EXPECT_EQ("www.example.com@3 | .example.com@2 | .com@1 | <root>@0",
            Walk(k.f, k.host, "www.example.com"));
}

// The thread's walker of a field, given one value after another, walks each
// as a walker made for it does: a host name after an IP number (and the
// other way round) is read in its own direction, with and without "IP
// Numbers" above the IP numbers, in the host field and in another one.
TEST(SuperItemsWalk, ReusedWalkerReadsEachValueAfresh) {
  Kinds k;
  auto reused = [&](long field, const char* value) {
    SetSuperItems_E(k.f.ts(), field, value, true, true);
    if (k.f.ts().errorFlag) return "error: " + k.f.TakeError();
    SuperItems& w = *DatabaseThread(k.f.ts()).superitemsArray[field];
    std::string out;
    for (long item = w.GetCurrentSuperItem(); item != -1;
         w.NextSuperItem(), item = w.GetCurrentSuperItem()) {
      if (!out.empty()) out += " | ";
      const long level = w.GetCurrentSuperItemLevel();
      out += level == 0 ? std::string("<root>")
                        : std::string(GetItemFromNum_E(k.f.ts(), field, item));
      out += "@" + std::to_string(level);
    }
    return out;
  };
  const char* const kValues[] = {
      "10.0.0.1", "www.example.com", "192.168.1.20", "1.2.3.x", "1.2.3.4", "",
      "300.1",    "a.b.c.d.e.f",     "10.0.0.1",     "host",    "8.8.8.8", "8.8.8.8"};
  for (bool omit : {false, true}) {
    k.f.config().omit_ip_numbers_from_host_hierarchy = omit;
    for (long Kinds::*field : {&Kinds::host, &Kinds::otherHost}) {
      for (const char* value : kValues) {
        EXPECT_EQ(Walk(k.f, k.*field, value, true), reused(k.*field, value))
            << value << (omit ? " (IP numbers under one level)" : "");
      }
    }
  }
}

// Long values, whose dividers are found sixteen characters at a time: a run
// of dividers, a "://" and a query that each straddle a sixteen-character
// step come out as they do in short values.
TEST(SuperItemsWalk, LongValuesSplitAsShortOnes) {
  Kinds k;
  const std::string a15(15, 'a'), b20(20, 'b'), x14(14, 'x'), d14(14, 'd');
  const std::string page = "/" + a15 + "//" + b20 + "/c.html";
  EXPECT_EQ(page + "@3 | /" + a15 + "//" + b20 + "/@2 | /" + a15 + "//@1 | <root>@0",
            Walk(k.f, k.page, page.c_str()));
  const std::string url = x14 + "://h/" + d14 + "?q/r";
  EXPECT_EQ(url + "@4 | " + x14 + "://h/" + d14 + "?@3 | " + x14 + "://h/@2 | " + x14 +
                "://@1 | <root>@0",
            Walk(k.f, k.url, url.c_str()));
  const std::string domain = a15 + ".." + std::string(16, 'b') + ".cc";
  EXPECT_EQ(domain + "@3 | ." + std::string(16, 'b') + ".cc@2 | .cc@1 | <root>@0",
            Walk(k.f, k.rtl, domain.c_str()));
  EXPECT_FALSE(k.f.ts().errorFlag) << k.f.TakeError();
}

// Values of every length around and above sixteen characters, whose
// dividers fall in the part found sixteen characters at a time, in the last
// sixteen characters (found with the part before them left out), or both:
// a short value walked alone (character by character) and the same value
// moved to the end of a longer one (domains, divided right to left) or to
// its start (pages and URLs, divided left to right) must give the same
// levels above the leaf.
TEST(SuperItemsWalk, DividersNearTheEndOfLongValues) {
  Kinds k;
  // The levels of a walk without its leaf.
  auto above = [](const std::string& walk) { return walk.substr(walk.find(" | ")); };
  std::mt19937 random(5);
  const std::string marks = "./?:";
  for (int round = 0; round < 400; round++) {
    std::string core = "a";
    const int length = 1 + static_cast<int>(random() % 14);
    for (int i = 0; i < length; i++) {
      core.push_back(random() % 3 == 0 ? marks[random() % marks.size()] : 'b');
    }
    core.push_back('c');
    const std::string pad(random() % 34, 'x');
    SCOPED_TRACE(core + " with " + std::to_string(pad.size()));
    const std::string shortWalk = Walk(k.f, k.rtl, core.c_str());
    const std::string longWalk = Walk(k.f, k.rtl, (pad + core).c_str());
    EXPECT_EQ(above(shortWalk), above(longWalk));
    for (long field : {k.page, k.url}) {
      const std::string path = "/" + core;
      EXPECT_EQ(above(Walk(k.f, field, path.c_str())),
                above(Walk(k.f, field, (path + pad).c_str())));
    }
  }
  EXPECT_FALSE(k.f.ts().errorFlag) << k.f.TakeError();
}

TEST(SuperItemsWalk, SuppressLimits) {
  Kinds k;
  DatabaseFieldInfo& page = *k.f.info().databaseFields[k.page];
  page.suppressTop = 2;
  EXPECT_EQ("/d1/d2/d3/p.html@4 | /d1/d2/d3/@3 | <root>@0",
            Walk(k.f, k.page, "/d1/d2/d3/p.html", true));
  EXPECT_EQ("/d1/p.html@2 | <root>@0",
            Walk(k.f, k.page, "/d1/p.html", true));  // the leaf survives
  page.suppressTop = 0;
  page.suppressBottom = 2;
  page.includeBottom = true;
  EXPECT_EQ("/d1/d2/d3/p.html@4 | /d1/d2/@2 | /d1/@1 | <root>@0",
            Walk(k.f, k.page, "/d1/d2/d3/p.html", true));
  page.includeBottom = false;
  EXPECT_EQ("/d1/d2/@2 | /d1/@1 | <root>@0", Walk(k.f, k.page, "/d1/d2/d3/p.html", true));
  // A suppressed level is jumped over by the links too.
  page.suppressBottom = 0;
  page.suppressTop = 1;
  Walk(k.f, k.page, "/e1/e2/x.html", true);
  unsigned long e2 = GetNumFromItem_E(k.f.ts(), k.page, "/e1/e2/");
  bool marks[64] = {false};
  unsigned long count = k.f.info().itemNumberTables[k.page]->itemCount;
  ASSERT_LT(count + 2, 64u);
  TrueSubitems_E(k.f.ts(), k.page, 1, marks, count, false, true);
  EXPECT_TRUE(marks[e2]);
}

TEST(SuperItemsWalk, SecondWalkAndThreadObjectsReuseNumbers) {
  Kinds k;
  SetSuperItems_E(k.f.ts(), k.page, "/a/b/c.html", true, true);
  SuperItems& walk = *DatabaseThread(k.f.ts()).superitemsArray[k.page];
  std::vector<long> first;
  for (long n = walk.GetCurrentSuperItem(); n != -1;
       walk.NextSuperItem(), n = walk.GetCurrentSuperItem()) {
    first.push_back(n);
  }
  uint64_t items = k.f.info().itemNumberTables[k.page]->itemCount;
  walk.StartIteration();
  std::vector<long> second;
  for (long n = walk.GetCurrentSuperItem(); n != -1;
       walk.NextSuperItem(), n = walk.GetCurrentSuperItem()) {
    second.push_back(n);
  }
  EXPECT_EQ(first, second);
  EXPECT_EQ(items, k.f.info().itemNumberTables[k.page]->itemCount);
  // The same object takes the next value; the parent cache answers for "/a/".
  SetSuperItems_E(k.f.ts(), k.page, "/a/b/d.html", true, true);
  EXPECT_EQ(&walk, DatabaseThread(k.f.ts()).superitemsArray[k.page].get());
  std::vector<long> third;
  for (long n = walk.GetCurrentSuperItem(); n != -1;
       walk.NextSuperItem(), n = walk.GetCurrentSuperItem()) {
    third.push_back(n);
  }
  ASSERT_EQ(4u, third.size());
  EXPECT_EQ(first[1], third[1]);
  EXPECT_EQ(first[3], third[3]);
}

// The parent cache learns each one-level step of a walk, keeps what it
// learned while the table grows, and answers a later walk with the numbers
// the first one gave (adding no items).
TEST(SuperItemsWalk, ParentCacheLearnsStepsAndKeepsThemThroughGrowth) {
  Kinds k;
  auto walk = [&](const std::string& value) {
    SetSuperItems_E(k.f.ts(), k.page, value.c_str(), true, true);
    SuperItems& w = *DatabaseThread(k.f.ts()).superitemsArray[k.page];
    std::vector<long> numbers;
    for (long n = w.GetCurrentSuperItem(); n != -1;
         w.NextSuperItem(), n = w.GetCurrentSuperItem()) {
      numbers.push_back(n);
    }
    return numbers;
  };
  ItemNumberTable& table = *k.f.info().itemNumberTables[k.page];
  const std::vector<long> first = walk("/a/b/c.html");
  ASSERT_EQ(4u, first.size());
  // Enough pages to grow the cache several times past its first size.
  for (int i = 0; i < 3000; i++) walk("/a/b/p" + std::to_string(i) + ".html");
  ASSERT_FALSE(k.f.ts().errorFlag) << k.f.TakeError();
  ASSERT_GT(table.offsetsCapacity, 3000u);
  for (size_t n = 0; n + 1 < first.size(); n++) {
    EXPECT_EQ(static_cast<uint32_t>(first[n + 1]), table.parentCache[first[n]]) << n;
  }
  const std::vector<long> late = walk("/a/b/p2999.html");
  EXPECT_EQ(static_cast<uint32_t>(late[1]), table.parentCache[late[0]]);
  EXPECT_EQ(first[1], late[1]);
  const uint64_t items = table.itemCount;
  EXPECT_EQ(first, walk("/a/b/c.html"));
  EXPECT_EQ(items, table.itemCount);
  EXPECT_FALSE(k.f.ts().errorFlag) << k.f.TakeError();
}

// A walk told the number of its first level (which the caller has just had
// from GetNumFromItem_E) gives the numbers, hierarchy links and parent-cache
// steps of a walk that looks that level up itself; a number offered for a
// later level is ignored.
TEST(SuperItemsWalk, FirstLevelNumberKnownAhead) {
  Kinds told, looked;
  auto walk = [](Kinds& k, const char* value, bool tell) {
    const long known = tell ? static_cast<long>(GetNumFromItem_E(k.f.ts(), k.page, value)) : 0;
    SetSuperItems_E(k.f.ts(), k.page, value, true, true);
    SuperItems& w = *DatabaseThread(k.f.ts()).superitemsArray[k.page];
    if (tell) w.KnowFirstSuperItem(known);
    std::vector<long> numbers;
    for (long n = w.GetCurrentSuperItem(); n != -1; n = w.GetCurrentSuperItem()) {
      numbers.push_back(n);
      if (tell) w.KnowFirstSuperItem(9999);  // the level has its number
      w.NextSuperItem();
      if (tell) w.KnowFirstSuperItem(9999);  // not the first level
    }
    EXPECT_FALSE(k.f.ts().errorFlag) << k.f.TakeError();
    return numbers;
  };
  for (const char* value : {"/a/b/c.html", "/a/b/d.html", "/a/x.html", "/a/b/c.html"}) {
    EXPECT_EQ(walk(looked, value, false), walk(told, value, true)) << value;
  }
  const ItemNumberTable& a = *looked.f.info().itemNumberTables[looked.page];
  const ItemNumberTable& b = *told.f.info().itemNumberTables[told.page];
  ASSERT_EQ(a.itemCount, b.itemCount);
  for (uint64_t item = 1; item <= a.itemCount; item++) {
    EXPECT_EQ(a.parentCache[item], b.parentCache[item]) << item;
    EXPECT_EQ(NumTrueSubitems_E(looked.f.ts(), looked.page, item),
              NumTrueSubitems_E(told.f.ts(), told.page, item))
        << item;
  }
}

// A walk told the item hash of its first level ahead (made from the level's
// text, as a pipeline worker makes it) numbers as the walk that hashes the
// text itself: the numbers, the items, the hash slots, the parent cache and
// the hierarchy links, for every kind of field, with and without limits. A
// hash told for one value is forgotten by the next value, of the same length
// or not.
TEST(SuperItemsWalk, LevelHashToldAheadNumbersAsTheWalkThatHashes) {
  Kinds hashing, told;
  for (Kinds* k : {&hashing, &told}) k->f.globals().fieldNums->hostDBFieldNum = k->host;
  struct Case {
    long Kinds::*field;
    const char* value;
    bool useLimits;
    const char* toldFor;  // the value the hash is told for, when not value
  };
  const Case kCases[] = {
      {&Kinds::host, "10.1.2.3", false, nullptr},
      {&Kinds::host, "10.1.2.4", false, nullptr},  // a known network
      {&Kinds::host, "localhost", false, nullptr},
      {&Kinds::host, "a.b.c.d.example.com", false, nullptr},
      {&Kinds::host, "new.example.com", false, nullptr},  // a known domain
      {&Kinds::host, "NEW2.Example.COM", false, nullptr},
      {&Kinds::host, "new2.example.com", false, nullptr},  // the same item
      {&Kinds::host, "x.example.org", true, nullptr},
      {&Kinds::host, "y.example.org", false, "z.example.org"},  // forgotten
      {&Kinds::host, "1.2.3.4", false, "host.example"},
      {&Kinds::page, "/a/b/c/d/e/f/g.html", false, nullptr},
      {&Kinds::page, "/a/b/c/x.html", false, nullptr},
      {&Kinds::page, "/A/B/y.html", true, nullptr},
      {&Kinds::page, "/a?q=%20x", false, nullptr},
      {&Kinds::ltr, "one/two/three", false, nullptr},
      {&Kinds::rtl, "three.two.one", true, nullptr},
      {&Kinds::url, "http://Ref.Example.org/a/b.html?x=\"y\"", false, nullptr},
      {&Kinds::url, "http://ref.example.org/a/c.html", false, nullptr},
      {&Kinds::flat, "GET", false, nullptr},
      {&Kinds::flat, "", false, nullptr},
  };
  auto walk = [](Kinds& k, const Case& c, bool tell) {
    const long field = k.*c.field;
    std::vector<uint32_t> numbers;
    if (tell && c.toldFor) {
      SetSuperItems_E(k.f.ts(), field, c.toldFor, true, c.useLimits);
      SuperItems& w = *DatabaseThread(k.f.ts()).superitemsArray[field];
      const std::string text(w.CurrentText(), w.CurrentLength());
      w.KnowCurrentLevelHash(PrepareItemHash(k.f.ts(), field, text.c_str(), text.size()));
    }
    SetSuperItems_E(k.f.ts(), field, c.value, true, c.useLimits);
    SuperItems& w = *DatabaseThread(k.f.ts()).superitemsArray[field];
    if (tell && !c.toldFor) {
      const std::string text(w.CurrentText(), w.CurrentLength());
      w.KnowCurrentLevelHash(PrepareItemHash(k.f.ts(), field, text.c_str(), text.size()));
    }
    w.NumberLevelsToTop_E(numbers);
    EXPECT_FALSE(k.f.ts().errorFlag) << k.f.TakeError();
    return numbers;
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(walk(hashing, c, false), walk(told, c, true)) << c.value;
  }
  for (long Kinds::*field :
       {&Kinds::host, &Kinds::page, &Kinds::ltr, &Kinds::rtl, &Kinds::url, &Kinds::flat}) {
    const long n = hashing.*field;
    const ItemNumberTable& a = *hashing.f.info().itemNumberTables[n];
    const ItemNumberTable& b = *told.f.info().itemNumberTables[n];
    ASSERT_EQ(a.itemCount, b.itemCount) << n;
    ASSERT_EQ(a.hashSize, b.hashSize) << n;
    EXPECT_EQ(0, std::memcmp(a.hashSlots, b.hashSlots, a.hashSize * sizeof(uint64_t))) << n;
    for (uint64_t item = 1; item <= a.itemCount; item++) {
      EXPECT_STREQ(a.Stored(item), b.Stored(item));
      EXPECT_EQ(a.parentCache[item], b.parentCache[item]) << a.Stored(item);
      EXPECT_EQ(Subitems(hashing.f, n, item), Subitems(told.f, n, item)) << a.Stored(item);
    }
  }
}

// Numbering a walk to the top in one step gives what the walk level by
// level gives: the numbers, the items, the parent cache and the hierarchy
// links, for every kind of field, with and without suppress limits, for
// values new, partly known and known, and with the first level told ahead.
TEST(SuperItemsWalk, NumberingToTheTopAtOnceIsTheWalkLevelByLevel) {
  Kinds stepwise, atOnce;
  struct Case {
    long Kinds::*field;
    const char* value;
    bool tell;  // the first level's number is given ahead (KnowFirstSuperItem)
  };
  const Case kCases[] = {
      {&Kinds::page, "/a/b/c.html", false},
      {&Kinds::page, "/a/b/d.html", false},  // its directories known
      {&Kinds::page, "/a/b/c.html", false},  // all known
      {&Kinds::page, "/x/y.html", true},
      {&Kinds::page, "/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/p.html", false},  // new at every level
      {&Kinds::page, "/d1/d2/d3/d4/d5/d6/q.html", false},               // sharing most levels
      {&Kinds::page, "/d1/d2/d3/d4/d5/d6/d7/e8/p.html", false},
      {&Kinds::page, "/", false},
      {&Kinds::page, "", false},
      {&Kinds::ltr, "ab/c/d", false},
      {&Kinds::rtl, "aa.bb.cc", false},
      {&Kinds::rtl, "dd.bb.cc", true},
      {&Kinds::url, "ftp://host/dir/page?x=1", false},
      {&Kinds::url, "ftp://host/dir/other", false},
      {&Kinds::host, "www.example.com", false},
      {&Kinds::host, "10.0.0.1", false},
      {&Kinds::host, "10.0.0.2", true},
      {&Kinds::date, "05/Nov/1998 14:30:59", false},
      {&Kinds::date, "05/Nov/1998 14:31:00", false},
      {&Kinds::date, "05/Nov/1998 14:3_:00", false},
      {&Kinds::flat, "GET", true},
      {&Kinds::flat, "GET", false},
  };
  auto walk = [](Kinds& k, const Case& c, bool oneStep) {
    const long field = k.*c.field;
    const long known = c.tell ? static_cast<long>(GetNumFromItem_E(k.f.ts(), field, c.value)) : 0;
    SetSuperItems_E(k.f.ts(), field, c.value, true, true);
    SuperItems& w = *DatabaseThread(k.f.ts()).superitemsArray[field];
    if (c.tell) w.KnowFirstSuperItem(known);
    std::vector<uint32_t> numbers;
    if (oneStep) {
      w.NumberLevelsToTop_E(numbers);
    } else {
      for (long n = w.GetCurrentSuperItem(); n != -1;
           w.NextSuperItem(), n = w.GetCurrentSuperItem()) {
        numbers.push_back(n < 1 ? 0 : static_cast<uint32_t>(n));
      }
    }
    EXPECT_EQ(-1, w.GetCurrentSuperItemLevel());
    EXPECT_FALSE(k.f.ts().errorFlag) << k.f.TakeError();
    return numbers;
  };
  auto compare = [&](const char* pass) {
    for (const Case& c : kCases) {
      EXPECT_EQ(walk(stepwise, c, false), walk(atOnce, c, true)) << pass << " " << c.value;
    }
    for (long field = 0; field < static_cast<long>(stepwise.f.info().databaseFields.size());
         field++) {
      const ItemNumberTable& a = *stepwise.f.info().itemNumberTables[field];
      const ItemNumberTable& b = *atOnce.f.info().itemNumberTables[field];
      ASSERT_EQ(a.itemCount, b.itemCount) << pass << " field " << field;
      for (uint64_t item = 1; item <= a.itemCount; item++) {
        EXPECT_STREQ(a.Stored(item), b.Stored(item));
        EXPECT_EQ(a.parentCache[item], b.parentCache[item]) << pass << " " << a.Stored(item);
        EXPECT_EQ(Subitems(stepwise.f, field, item), Subitems(atOnce.f, field, item))
            << pass << " " << a.Stored(item);
      }
    }
  };
  compare("full walks");
  // Levels left out by the limits are jumped over by the numbers and links.
  for (Kinds* k : {&stepwise, &atOnce}) {
    DatabaseFieldInfo& page = *k->f.info().databaseFields[k->page];
    page.suppressTop = 1;
    page.suppressBottom = 3;
    DatabaseFieldInfo& date = *k->f.info().databaseFields[k->date];
    date.suppressBottom = 3;
  }
  compare("limited walks");
}

// A walk prepared by another thread's walker (a pipeline worker's, with
// tables of its own) and numbered from its levels gives what the walk of
// the value gives: the numbers, the items and hash slots, the parent cache,
// the hierarchy links and the memo of level texts, for hosts that are IP
// numbers (with and without their own level), names of one label and of
// many, capitals, new hosts of known domains, deep pages, walks from above
// the page, and limits that jump over levels. The walk of a field without
// levels of its own is not prepared, and a walk made under other settings
// is not taken.
TEST(SuperItemsWalk, PreparedWalkNumbersAsTheWalk) {
  Kinds walked, numbered, worker;
  for (Kinds* k : {&walked, &numbered, &worker}) {
    k->f.globals().fieldNums->hostDBFieldNum = k->host;
  }
  struct Case {
    long Kinds::*field;
    const char* value;
    bool aboveFirst;
  };
  const Case kCases[] = {
      {&Kinds::host, "10.1.2.3", false},
      {&Kinds::host, "10.1.2.4", false},  // a known network
      {&Kinds::host, "localhost", false},
      {&Kinds::host, "a.b.c.d.example.com", false},
      {&Kinds::host, "new.example.com", false},  // a known domain
      {&Kinds::host, "NEW.Example.COM", false},  // the same item
      {&Kinds::host, "x.b.c.d.example.com", false},
      {&Kinds::page, "/a/b/c/d/e/f/g.html", false},
      {&Kinds::page, "/a/b/c/x.html", false},
      {&Kinds::page, "/a/b/c/y.html", true},
      {&Kinds::page, "/A/B/z.html", true},
      {&Kinds::page, "/", false},
      {&Kinds::page, "", false},
      {&Kinds::ltr, "one/two/three", false},
      {&Kinds::rtl, "three.two.one", false},
      {&Kinds::rtl, "four.two.one", false},
      {&Kinds::url, "http://Ref.example.org/a/b.html?x=%22y%22", false},
      {&Kinds::url, "http://ref.example.org/a/c.html", false},
  };
  auto general = [](Kinds& k, const Case& c) {
    const long field = k.*c.field;
    SetSuperItems_E(k.f.ts(), field, c.value, true, true);
    SuperItems& w = *DatabaseThread(k.f.ts()).superitemsArray[field];
    if (c.aboveFirst) w.NextSuperItem();
    std::vector<uint32_t> numbers;
    w.NumberLevelsToTop_E(numbers);
    EXPECT_FALSE(k.f.ts().errorFlag) << k.f.TakeError();
    return numbers;
  };
  // The walker of the numbering thread has walked a value of the field
  // before (its settings are those of that walk).
  int walks = 0;
  auto prepared = [&](const Case& c) {
    const long field = numbered.*c.field;
    std::vector<uint64_t> walk;
    EXPECT_TRUE(
        PrepareWalk_E(worker.f.ts(), field, c.value, std::strlen(c.value), c.aboveFirst, walk));
    auto& walkers = DatabaseThread(numbered.f.ts()).superitemsArray;
    if (static_cast<long>(walkers.size()) <= field || !walkers[field]) {
      SetSuperItems_E(numbered.f.ts(), field, "", true, true);
    }
    SuperItems& w = *walkers[field];
    const auto& ahead = *reinterpret_cast<const PreparedWalk*>(walk.data());
    EXPECT_EQ(walk.size(), ahead.words);
    EXPECT_TRUE(w.TakesPreparedWalk(ahead, c.aboveFirst));
    EXPECT_FALSE(w.TakesPreparedWalk(ahead, !c.aboveFirst));
    // Every other walk leaves its links to be recorded after it, as the
    // counting thread records a record's links together.
    std::vector<uint32_t> numbers;
    if (++walks % 2 == 0) {
      std::vector<FieldSubitemLink> later;
      w.NumberPreparedLevelsToTop_E(ahead, numbers, &later);
      for (const FieldSubitemLink& link : later) EXPECT_EQ(field, link.field);
      AddFieldSubitems_E(numbered.f.ts(), later.data(), later.size());
    } else {
      w.NumberPreparedLevelsToTop_E(ahead, numbers);
    }
    EXPECT_FALSE(numbered.f.ts().errorFlag) << numbered.f.TakeError();
    return numbers;
  };
  auto compare = [&](const char* pass) {
    for (const Case& c : kCases) {
      EXPECT_EQ(general(walked, c), prepared(c)) << pass << " " << c.value;
    }
    for (long field = 0; field < static_cast<long>(walked.f.info().databaseFields.size());
         field++) {
      const ItemNumberTable& a = *walked.f.info().itemNumberTables[field];
      const ItemNumberTable& b = *numbered.f.info().itemNumberTables[field];
      ASSERT_EQ(a.itemCount, b.itemCount) << pass << " field " << field;
      ASSERT_EQ(a.hashSize, b.hashSize) << pass << " field " << field;
      EXPECT_EQ(0, std::memcmp(a.hashSlots, b.hashSlots, a.hashSize * sizeof(uint64_t)));
      for (uint64_t item = 1; item <= a.itemCount; item++) {
        EXPECT_STREQ(a.Stored(item), b.Stored(item));
        EXPECT_EQ(a.parentCache[item], b.parentCache[item]) << pass << " " << a.Stored(item);
        EXPECT_EQ(Subitems(walked.f, field, item), Subitems(numbered.f, field, item))
            << pass << " " << a.Stored(item);
      }
    }
  };
  compare("full walks");
  // Limits that start walks above the leaf and jump over levels; IP numbers
  // under a level of their own.
  for (Kinds* k : {&walked, &numbered, &worker}) {
    DatabaseFieldInfo& page = *k->f.info().databaseFields[k->page];
    page.suppressTop = 1;
    page.suppressBottom = 3;
    DatabaseFieldInfo& host = *k->f.info().databaseFields[k->host];
    host.suppressBottom = 2;
    k->f.config().omit_ip_numbers_from_host_hierarchy = true;
  }
  compare("limited walks");

  std::vector<uint64_t> walk;
  EXPECT_FALSE(PrepareWalk_E(worker.f.ts(), worker.flat, "GET", 3, false, walk));
  EXPECT_FALSE(PrepareWalk_E(worker.f.ts(), worker.date, "05/Nov/1998 14:30:59", 20, false, walk));
  EXPECT_TRUE(walk.empty());
  // Another worker's settings: other limits, or IP numbers without their
  // level.
  auto ahead = [&](long field, const char* value) -> const PreparedWalk& {
    walk.clear();
    EXPECT_TRUE(PrepareWalk_E(worker.f.ts(), field, value, std::strlen(value), false, walk));
    return *reinterpret_cast<const PreparedWalk*>(walk.data());
  };
  SuperItems& page = *DatabaseThread(numbered.f.ts()).superitemsArray[numbered.page];
  SuperItems& host = *DatabaseThread(numbered.f.ts()).superitemsArray[numbered.host];
  EXPECT_TRUE(page.TakesPreparedWalk(ahead(worker.page, "/p/q/r.html"), false));
  EXPECT_TRUE(host.TakesPreparedWalk(ahead(worker.host, "10.9.9.9"), false));
  worker.f.info().databaseFields[worker.page]->suppressBottom = 4;
  EXPECT_FALSE(page.TakesPreparedWalk(ahead(worker.page, "/p/q/r.html"), false));
  worker.f.config().omit_ip_numbers_from_host_hierarchy = false;
  EXPECT_FALSE(host.TakesPreparedWalk(ahead(worker.host, "10.9.9.9"), false));
}

// A flat field's value numbered without the walker gives what the walker's
// walk gives: the numbers, the items, the parent cache and the hierarchy
// links, whether the value is new, known with its parent, or known without
// it (numbered by a look-up alone, or first told ahead as a visitor number
// is), in either letter case, empty, with a root item of its own and with
// suppress limits.
TEST(SuperItemsWalk, FlatValueNumberedWithoutTheWalkerIsTheWalk) {
  struct Flat {
    Flat() {
      method = f.AddField("method", "flat");
      exact = f.AddField("user", "flat", "", true, true);
      other = f.AddField("protocol", "flat");
      f.Init();
      // The root of one field is an item of its own.
      f.info().rootItems[other] = GetNumFromItem_E(f.ts(), other, "(root)");
      DatabaseFieldInfo& limited = *f.info().databaseFields[exact];
      limited.suppressTop = 1;
      limited.suppressBottom = 1;
    }
    DatabaseFixture f;
    long method, exact, other;
  };
  Flat walked, direct, prepared;
  struct Case {
    long Flat::*field;
    const char* value;
    bool lookUpFirst;  // numbered by a look-up before its walk
    bool tell;         // the walker is told the first level's number
  };
  const Case kCases[] = {
      {&Flat::method, "GET", false, false},  // new
      {&Flat::method, "GET", false, false},  // known with its root
      {&Flat::method, "get", false, false},  // the same item in another case
      {&Flat::method, "POST", true, false},  // known, its root not yet
      {&Flat::method, "HEAD", true, true},   // as a visitor number
      {&Flat::method, "", false, false},
      {&Flat::exact, "Alice", false, false},
      {&Flat::exact, "alice", false, false},  // another item in this field
      {&Flat::exact, "alice", true, true},
      {&Flat::other, "HTTP/1.1", false, false},  // under the field's own root
      {&Flat::other, "HTTP/1.0", true, false},
      {&Flat::other, "(root)", false, false},  // the root's own text
  };
  auto walk = [](Flat& k, const Case& c, bool withWalker, bool prepared = false) {
    const long field = k.*c.field;
    long known = 0;
    if (c.lookUpFirst) known = static_cast<long>(GetNumFromItem_E(k.f.ts(), field, c.value));
    std::vector<uint32_t> numbers;
    if (withWalker) {
      SetSuperItems_E(k.f.ts(), field, c.value, true, true);
      SuperItems& w = *DatabaseThread(k.f.ts()).superitemsArray[field];
      if (c.tell) w.KnowFirstSuperItem(known);
      w.NumberLevelsToTop_E(numbers);
    } else if (prepared) {
      // With the value's item hash made ahead, as a pipeline worker makes
      // it, and the link recorded after the walk.
      const size_t length = std::strlen(c.value);
      std::vector<FieldSubitemLink> later;
      NumberFlatValueToTop_E(k.f.ts(), field, c.value, length,
                             PrepareItemHash(k.f.ts(), field, c.value, length), numbers, &later);
      EXPECT_LE(later.size(), 1u);
      AddFieldSubitems_E(k.f.ts(), later.data(), later.size());
    } else {
      NumberFlatValueToTop_E(k.f.ts(), field, c.value, std::strlen(c.value), numbers);
    }
    EXPECT_FALSE(k.f.ts().errorFlag) << k.f.TakeError();
    return numbers;
  };
  for (const Case& c : kCases) {
    const std::vector<uint32_t> numbers = walk(walked, c, true);
    EXPECT_EQ(numbers, walk(direct, c, false)) << c.value;
    EXPECT_EQ(numbers, walk(prepared, c, false, true)) << c.value;
  }
  for (Flat* other : {&direct, &prepared}) {
    for (long field : {walked.method, walked.exact, walked.other}) {
      const ItemNumberTable& a = *walked.f.info().itemNumberTables[field];
      const ItemNumberTable& b = *other->f.info().itemNumberTables[field];
      ASSERT_EQ(a.itemCount, b.itemCount) << field;
      for (uint64_t item = 1; item <= a.itemCount; item++) {
        EXPECT_STREQ(a.Stored(item), b.Stored(item));
        EXPECT_EQ(a.parentCache[item], b.parentCache[item]) << a.Stored(item);
        EXPECT_EQ(Subitems(walked.f, field, item), Subitems(other->f, field, item))
            << a.Stored(item);
      }
    }
  }
}

// A walker that remembers the numbers of level texts it numbered gives, value
// after value, what a new walker for each value gives: the numbers, the
// items, the parent cache and the hierarchy links. The host field's limits
// start its walks above the host, at its domain or network, as the texts
// are remembered most; more networks than the memo holds evict each other.
// The same values go in both orders, with and without limits.
TEST(SuperItemsWalk, RememberedLevelTextsNumberAsLookUpsDo) {
  struct Case {
    long Kinds::*field;
    std::string value;
  };
  std::vector<Case> cases = {
      {&Kinds::host, "10.0.0.1"},
      {&Kinds::host, "10.0.0.2"},  // a known network
      {&Kinds::host, "10.0.1.1"},
      {&Kinds::host, "www.example.com"},
      {&Kinds::host, "mail.example.com"},  // a new host of a known domain
      {&Kinds::host, "WWW.EXAMPLE.COM"},   // the same items in upper case
      {&Kinds::host, "Mail.Example.Org"},
      {&Kinds::host, "localhost"},
      {&Kinds::host, "a.b.c.d.e.f.g.example.com"},
      {&Kinds::host, ""},
      {&Kinds::page, "/a/b/c.html"},
      {&Kinds::page, "/a/b/d.html"},
      {&Kinds::page, "/a/B/e.html"},
      {&Kinds::url, "http://www.site1.example.com/p1.html"},
      {&Kinds::url, "http://www.site2.example.com/p2.html"},
      {&Kinds::rtl, "aa.bb.cc"},
      {&Kinds::rtl, "dd.bb.cc"},
  };
  for (int i = 0; i < 150; i++) {
    cases.push_back({&Kinds::host, "10." + std::to_string(i) + ".0.1"});
    cases.push_back(
        {&Kinds::host, "h" + std::to_string(i) + ".net" + std::to_string(i % 70) + ".org"});
  }
  for (const char* again : {"10.0.0.3", "10.1.0.2", "h5.net5.org", "mail.example.com"}) {
    cases.push_back({&Kinds::host, again});
  }
  for (bool limited : {false, true}) {
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(limited ? "limited" : "full") + (reversed ? " reversed" : ""));
      Kinds remembering, fresh;
      if (limited) {
        for (Kinds* k : {&remembering, &fresh}) {
          k->f.info().databaseFields[k->host]->suppressBottom = 2;
          DatabaseFieldInfo& page = *k->f.info().databaseFields[k->page];
          page.suppressTop = 1;
          page.suppressBottom = 3;
          k->f.info().databaseFields[k->url]->suppressBottom = 2;
        }
      }
      std::vector<Case> ordered = cases;
      if (reversed) std::reverse(ordered.begin(), ordered.end());
      for (const Case& c : ordered) {
        const char* value = c.value.c_str();
        SetSuperItems_E(remembering.f.ts(), remembering.*c.field, value, true, true);
        std::vector<uint32_t> remembered;
        DatabaseThread(remembering.f.ts())
            .superitemsArray[remembering.*c.field]
            ->NumberLevelsToTop_E(remembered);
        std::unique_ptr<SuperItems> walker(
            GetSuperItems_E(fresh.f.ts(), fresh.*c.field, value, true, true));
        ASSERT_TRUE(walker) << fresh.f.TakeError();
        std::vector<uint32_t> looked;
        walker->NumberLevelsToTop_E(looked);
        ASSERT_FALSE(remembering.f.ts().errorFlag) << remembering.f.TakeError();
        ASSERT_FALSE(fresh.f.ts().errorFlag) << fresh.f.TakeError();
        EXPECT_EQ(looked, remembered) << value;
      }
      for (long field = 0; field < static_cast<long>(fresh.f.info().databaseFields.size());
           field++) {
        const ItemNumberTable& a = *fresh.f.info().itemNumberTables[field];
        const ItemNumberTable& b = *remembering.f.info().itemNumberTables[field];
        ASSERT_EQ(a.itemCount, b.itemCount) << field;
        for (uint64_t item = 1; item <= a.itemCount; item++) {
          EXPECT_STREQ(a.Stored(item), b.Stored(item));
          EXPECT_EQ(a.parentCache[item], b.parentCache[item]) << a.Stored(item);
          EXPECT_EQ(Subitems(fresh.f, field, item), Subitems(remembering.f, field, item))
              << a.Stored(item);
        }
      }
    }
  }
}

// A number the walker remembers from tables made before is not taken once
// its item holds another text: the text is looked up in the tables of now.
TEST(SuperItemsWalk, RememberedLevelOfEarlierTablesIsLookedUpAgain) {
  Kinds k;
  k.f.info().databaseFields[k.host]->suppressBottom = 2;
  auto walk = [&](const char* value) {
    SetSuperItems_E(k.f.ts(), k.host, value, true, true);
    std::vector<uint32_t> numbers;
    DatabaseThread(k.f.ts()).superitemsArray[k.host]->NumberLevelsToTop_E(numbers);
    EXPECT_FALSE(k.f.ts().errorFlag) << k.f.TakeError();
    return numbers;
  };
  const std::vector<uint32_t> before = walk("10.0.0.1");
  ASSERT_FALSE(before.empty());
  InitItemNums_E(k.f.ts());
  ASSERT_FALSE(k.f.ts().errorFlag) << k.f.TakeError();
  k.f.info().databaseInitialized = true;
  // The remembered number comes to hold another text.
  unsigned long other = 0;
  for (int i = 0; other < before[0]; i++) {
    other = GetNumFromItem_E(k.f.ts(), k.host, ("h" + std::to_string(i) + ".org").c_str());
  }
  ASSERT_EQ(before[0], other);
  const std::vector<uint32_t> after = walk("10.0.0.2");
  ASSERT_FALSE(after.empty());
  EXPECT_NE(other, after[0]);
  EXPECT_STREQ("10.0.", GetItemFromNum_E(k.f.ts(), k.host, after[0]));
}

TEST(SuperItemsWalk, DeepValuesGrowTheSharedStartingCapacity) {
  Kinds k;
  std::string deep;
  for (int i = 0; i < 60; i++) deep += "/d" + std::to_string(i);
  std::string levels = Walk(k.f, k.page, deep.c_str());
  EXPECT_EQ(100, k.f.globals().superitemsArrayStartSize.load());
  EXPECT_NE(std::string::npos, levels.find("/d0/@1"));
  EXPECT_NE(std::string::npos, levels.find((deep + "@60").c_str()));
}

// The thread's walker of each field, given random values one after another
// (longer and shorter ones, so that its copy holds bytes of an earlier value
// past the end of the current one; dividers at every distance from a
// sixteen-character step; deep values with many levels), walks each as a
// walker made for it does, and the length it gives for each level's text is
// that text's.
TEST(SuperItemsWalk, ReusedWalkerAfterLongerAndShorterValues) {
  Kinds k;
  std::mt19937 random(11);
  const std::string alphabet = "ab1.9/?:.";
  for (long Kinds::*field : {&Kinds::page, &Kinds::ltr, &Kinds::rtl, &Kinds::url, &Kinds::host,
                             &Kinds::otherHost, &Kinds::flat}) {
    for (int round = 0; round < 300; round++) {
      std::string value;
      const size_t length = random() % 49;
      const bool digitsAndDots = random() % 3 == 0;  // mostly IP numbers in a host field
      for (size_t i = 0; i < length; i++) {
        value.push_back(digitsAndDots ? "12.5"[random() % 4]
                                      : alphabet[random() % alphabet.size()]);
      }
      SCOPED_TRACE(value);
      SetSuperItems_E(k.f.ts(), k.*field, value.c_str(), true, true);
      ASSERT_FALSE(k.f.ts().errorFlag) << k.f.TakeError();
      SuperItems& w = *DatabaseThread(k.f.ts()).superitemsArray[k.*field];
      std::string reused;
      for (long item = w.GetCurrentSuperItem(); item != -1;
           w.NextSuperItem(), item = w.GetCurrentSuperItem()) {
        const long level = w.GetCurrentSuperItemLevel();
        if (level > 0) {
          EXPECT_EQ(std::strlen(w.CurrentText()), w.CurrentLength()) << level;
        }
        if (!reused.empty()) reused += " | ";
        reused += level == 0 ? std::string("<root>")
                             : std::string(GetItemFromNum_E(k.f.ts(), k.*field, item));
        reused += "@" + std::to_string(level);
      }
      EXPECT_EQ(Walk(k.f, k.*field, value.c_str(), true), reused);
    }
  }
  EXPECT_FALSE(k.f.ts().errorFlag) << k.f.TakeError();
}

// A host value is an IP number (levels left to right) when every character
// is a digit or a dot, at every length and wherever another character
// stands, before, in and after the first sixteen; else it is a name, walked
// as in a host field that never holds IP numbers.
TEST(SuperItemsWalk, IPNumbersAreDigitsAndDotsAtEveryLength) {
  Kinds k;
  // The text of the walk's second level (the one above the leaf).
  auto second = [](const std::string& walk) {
    const size_t from = walk.find(" | ") + 3;
    return walk.substr(from, walk.find('@', from) - from);
  };
  for (size_t length = 3; length <= 40; length++) {
    std::string value;
    for (size_t i = 0; i < length; i++) {
      value.push_back(i % 2 ? '.' : static_cast<char>('1' + i % 9));
    }
    if (value.back() == '.') value.back() = '7';
    SCOPED_TRACE(value);
    const std::string ip = Walk(k.f, k.host, value.c_str());
    EXPECT_EQ(0u, value.find(second(ip))) << ip;  // a prefix: left to right
    for (size_t at = 0; at < length; at++) {
      for (char other : {'x', '-', '/', ':', '\x7f', '\xe9'}) {
        std::string name = value;
        name[at] = other;
        EXPECT_EQ(Walk(k.f, k.otherHost, name.c_str()), Walk(k.f, k.host, name.c_str())) << name;
      }
    }
  }
  EXPECT_FALSE(k.f.ts().errorFlag) << k.f.TakeError();
}

TEST(Subitems, TreeQueriesPruningAndFiles) {
  Kinds k;
  long page = k.page;
  for (const char* v : {"/a/p1.html", "/a/p2.html", "/a/b/p3.html", "/c/p4.html", "/top.html"}) {
    Walk(k.f, page, v);
  }
  auto num = [&](const char* text) { return GetNumFromItem_E(k.f.ts(), page, text); };
  unsigned long root = 1, a = num("/a/"), b = num("/a/b/"), c = num("/c/");
  unsigned long count = k.f.info().itemNumberTables[page]->itemCount;
  AddSubitem_E(k.f.ts(), page, a, a);
  EXPECT_FALSE(k.f.ts().errorFlag);
  EXPECT_FALSE(HasTrueSubitems_E(k.f.ts(), page, num("/top.html")));
  EXPECT_EQ(3u, NumTrueSubitems_E(k.f.ts(), page, root));
  std::vector<char> buffer(count + 2);
  bool* marks = reinterpret_cast<bool*>(buffer.data());
  TrueSubitems_E(k.f.ts(), page, root, marks, count, true, true);
  EXPECT_FALSE(marks[a]);
  EXPECT_TRUE(marks[num("/a/b/p3.html")]);
  EXPECT_TRUE(marks[num("/top.html")]);
  EXPECT_TRUE(ItemContainsItem_E(k.f.ts(), page, a, a));
  EXPECT_TRUE(ItemContainsItem_E(k.f.ts(), page, root, num("/a/b/p3.html")));
  EXPECT_TRUE(ItemContainsItem_E(k.f.ts(), page, a, num("/a/b/p3.html")));
  EXPECT_FALSE(ItemContainsItem_E(k.f.ts(), page, num("/a/p1.html"), a));
  EXPECT_FALSE(ItemContainsItem_E(k.f.ts(), page, c, a));

  WriteSubitemsFile_E(k.f.ts(), page);
  ASSERT_FALSE(k.f.ts().errorFlag) << k.f.TakeError();

  PruneSubitemTree_E(k.f.ts(), page, root, a, 0);
  ASSERT_FALSE(k.f.ts().errorFlag) << k.f.TakeError();
  EXPECT_EQ(2u, NumTrueSubitems_E(k.f.ts(), page, root));
  EXPECT_FALSE(HasTrueSubitems_E(k.f.ts(), page, a));
  EXPECT_FALSE(HasTrueSubitems_E(k.f.ts(), page, b));
  EXPECT_TRUE(HasTrueSubitems_E(k.f.ts(), page, c));
  EXPECT_STREQ("/a/", GetItemFromNum_E(k.f.ts(), page, a));
  RemoveSubitem_E(k.f.ts(), page, root, b, 0);
  EXPECT_NE(std::string::npos, k.f.TakeError().find("nternal error"));

  // The older file name is read; the tree comes back whole.
  std::string current = k.f.Path("hierarchy_dbfield" + std::to_string(page));
  std::rename(current.c_str(), k.f.Path("subpages").c_str());
  ReadSubitemsFile_E(k.f.ts(), page);
  ASSERT_FALSE(k.f.ts().errorFlag) << k.f.TakeError();
  EXPECT_EQ(3u, NumTrueSubitems_E(k.f.ts(), page, root));
  EXPECT_TRUE(HasTrueSubitems_E(k.f.ts(), page, b));
}

TEST(Subitems, LinksAddedAtOnceAreTheLinksAddedOneByOne) {
  // Walks that share levels, links already present, a link to itself, and
  // a chain that is new at every level; the items exist so that the lists
  // can be read back.
  const std::vector<std::vector<SubitemLink>> kWalks = {
      {{2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 7}, {9, 8}, {10, 9}},
      {{2, 11}, {3, 2}},               // a new leaf under known levels
      {{2, 11}, {3, 2}, {2, 12}},      // present, present, new
      {{4, 4}, {13, 14}, {13, 15}},    // a link to itself is left out
      {{20, 19}, {19, 18}, {18, 17}},  // new at every level, from the top down
      {{3, 16}, {3, 1}, {3, 15}},      // below the greatest of a list
      {},
  };
  DatabaseFixture one, all;
  long fieldOne = one.AddField("page", "page", "/?");
  long fieldAll = all.AddField("page", "page", "/?");
  ASSERT_EQ(fieldOne, fieldAll);
  one.Init();
  all.Init();
  for (DatabaseFixture* f : {&one, &all}) {
    for (int n = 1; n <= 20; n++) {
      GetNumFromItem_E(f->ts(), fieldOne, ("/i" + std::to_string(n)).c_str());
    }
  }
  for (const auto& walk : kWalks) {
    for (const auto& [parent, child] : walk) AddSubitem_E(one.ts(), fieldOne, parent, child);
    AddSubitems_E(all.ts(), fieldAll, walk.data(), walk.size());
  }
  ASSERT_FALSE(one.ts().errorFlag) << one.TakeError();
  ASSERT_FALSE(all.ts().errorFlag) << all.TakeError();
  const unsigned long count = all.info().itemNumberTables[fieldAll]->itemCount;
  ASSERT_GE(count, 20u);
  for (unsigned long item = 1; item <= count; item++) {
    EXPECT_EQ(Subitems(one, fieldOne, item), Subitems(all, fieldAll, item)) << item;
  }
  EXPECT_EQ((std::vector<unsigned long>{1, 2, 15, 16}), Subitems(all, fieldAll, 3));

  // A bad link stops the batch there: the links before it stay.
  const SubitemLink bad[] = {{5, 20}, {6, 0}, {7, 20}};
  AddSubitems_E(all.ts(), fieldAll, bad, 3);
  EXPECT_NE(std::string::npos, all.TakeError().find("nternal error"));
  EXPECT_EQ((std::vector<unsigned long>{4, 20}), Subitems(all, fieldAll, 5));
  EXPECT_EQ((std::vector<unsigned long>{6}), Subitems(all, fieldAll, 7));
}

// Links of several fields recorded together land in their own fields, as
// the links added field by field; a bad link, or a field the database does
// not have, stops them there.
TEST(Subitems, LinksOfSeveralFieldsAreTheLinksOfEachField) {
  DatabaseFixture each, all;
  for (DatabaseFixture* f : {&each, &all}) {
    f->AddField("page", "page", "/?");
    f->AddField("referrer", "page", "/?");
    f->Init();
    for (long field : {0L, 1L}) {
      for (int n = 1; n <= 8; n++) {
        GetNumFromItem_E(f->ts(), field, ("/i" + std::to_string(n)).c_str());
      }
    }
  }
  const std::vector<FieldSubitemLink> kLinks = {
      {0, {2, 1}}, {1, {3, 1}}, {0, {3, 2}},
      {1, {3, 2}}, {1, {4, 4}},  // a link to itself is left out
      {0, {2, 5}}, {0, {2, 1}},  // present already
  };
  for (const FieldSubitemLink& link : kLinks) {
    AddSubitems_E(each.ts(), link.field, &link.link, 1);
  }
  AddFieldSubitems_E(all.ts(), kLinks.data(), kLinks.size());
  AddFieldSubitems_E(all.ts(), nullptr, 0);
  ASSERT_FALSE(each.ts().errorFlag) << each.TakeError();
  ASSERT_FALSE(all.ts().errorFlag) << all.TakeError();
  for (long field : {0L, 1L}) {
    for (unsigned long item = 1; item <= 8; item++) {
      EXPECT_EQ(Subitems(each, field, item), Subitems(all, field, item)) << field << " " << item;
    }
  }
  EXPECT_EQ((std::vector<unsigned long>{1, 5}), Subitems(all, 0, 2));
  EXPECT_EQ((std::vector<unsigned long>{1, 2}), Subitems(all, 1, 3));

  const std::vector<FieldSubitemLink> kBad[] = {
      {{1, {5, 6}}, {0, {6, 0}}, {1, {7, 6}}},
      {{1, {5, 6}}, {2, {6, 1}}, {1, {7, 6}}},
  };
  for (const auto& links : kBad) {
    AddFieldSubitems_E(all.ts(), links.data(), links.size());
    EXPECT_NE(std::string::npos, all.TakeError().find("nternal error"));
    EXPECT_EQ((std::vector<unsigned long>{6}), Subitems(all, 1, 5));
    EXPECT_TRUE(Subitems(all, 1, 7).empty());
  }
}

TEST(Subitems, DamagedHierarchyFilesAreRefused) {
  Kinds k;
  long page = k.page;
  Walk(k.f, page, "/a/p.html");
  uint64_t count = k.f.info().itemNumberTables[page]->itemCount;
  // One list whose value names an item the field does not have.
  IntegerLists lists(k.f.ts(), false);
  lists.AddListItem_E(k.f.ts(), 1, static_cast<long>(count + 5));
  FILE* file = fopen(k.f.Path("hierarchy_dbfield0").c_str(), "wb");
  lists.WriteToFile_E(k.f.ts(), file, "x");
  fclose(file);
  ReadSubitemsFile_E(k.f.ts(), page);
  std::string error = k.f.TakeError();
  EXPECT_NE(std::string::npos, error.find("hierarchy_dbfield0")) << error;
  EXPECT_EQ(0u, NumTrueSubitems_E(k.f.ts(), page, 1));

  // A cycle stops the clearing walk instead of recursing without end.
  AddSubitem_E(k.f.ts(), page, 2, 3);
  AddSubitem_E(k.f.ts(), page, 3, 2);
  ClearSubitemTree_E(k.f.ts(), page, 2, 0);
  EXPECT_NE(std::string::npos, k.f.TakeError().find("corrupted"));
}

}  // namespace
