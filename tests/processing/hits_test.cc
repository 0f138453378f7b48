// Counting accepted entries: every superitem combination of every group gets
// the entry's hits, page views and bytes in the thread's hit buffers.
#include "database/database_thread_state.h"
#include "processing/hits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <initializer_list>
#include <utility>
#include <vector>

#include "database/database.h"
#include "database/database_fixture.h"
#include "database/hit_buffers.h"
#include "logformat/log_entry.h"
#include "processing/hit_accumulator.h"
#include "processing/pipeline.h"
#include "processing/process_entry.h"
#include "processing/processing_thread_state.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/thread_ostream.h"
#include "runtime/well_known_fields.h"

namespace {

using Counts = std::tuple<uint64_t, uint64_t, double>;  // hits, page views, bytes
using Keys = std::map<std::string, Counts>;             // item texts joined by " | "

// Sets each log field's value in the entry as made and final (no clean-up
// on read).
void SetMadeValues(ThreadStruct& ts, LogEntry& entry,
                   std::initializer_list<std::pair<long, const char*>> values) {
  for (const auto& [field, value] : values) {
    entry.SetFieldByLogFieldNum(ts, field, value);
    entry.fieldStates[field] = LogEntry::kMadeClean;
  }
}

// The keys the fixture thread's hit buffers hold for each group, named by
// their item texts, each followed by " | " (and by " #" and its item number
// before that, when withNumbers).
std::vector<Keys> KeysOfEveryGroup(DatabaseFixture& f, bool withNumbers) {
  std::vector<Keys> groups;
  DatabaseThreadState& buffers = DatabaseThread(f.ts());
  for (unsigned long n = 0; n < f.info().xrefGroups.size(); n++) {
    Keys& keys = groups.emplace_back();
    const XrefGroup& group = *f.info().xrefGroups[n];
    for (const auto& table : buffers.hitBuffers->tables[n]) {
      for (uint64_t k = 0; k < table->numSlots; k++) {
        const unsigned char* slot = table->Slot(k);
        if (slot[0] == 0) continue;
        std::string name;
        for (unsigned long i = 0; i < group.count; i++) {
          const unsigned long item = table->GetEntryColumn_E(f.ts(), slot, i);
          name += GetItemFromNum_E(f.ts(), group.fields[i], item);
          if (withNumbers) name += " #" + std::to_string(item);
          name += " | ";
        }
        auto& [h, pv, b] = keys[name];
        h += table->GetEntryColumn_E(f.ts(), slot, table->hitsColumn);
        pv += table->GetEntryColumn_E(f.ts(), slot, table->pageViewsColumn);
        b += table->GetEntryColumn_E(f.ts(), slot, table->bytesColumn);
      }
    }
  }
  return groups;
}

// A profile of a page field, a date/time field keeping year, month and day,
// and a flat field, with a size log field that no database field counts.
class HitsTest : public ::testing::Test {
 protected:
  HitsTest() {
    page = f.AddField("page", "page", "/?");
    date = f.AddField("date/time", "date/time");
    method = f.AddField("method", "flat");
    f.info().databaseFields[date]->suppressBottom = 3;  // no hour, minute or second
    auto* size = new LogFieldInfo(f.globals(), f.config());
    size->Set("size", "size", 0, 0, "", false, false, false, false);
    sizeLog = static_cast<long>(f.config().logFields.size());
    AddLogField(f.ts(), size);
    f.globals().fieldNums->pageDBFieldNum = page;
    f.globals().fieldNums->dateTimeDBFieldNum = date;
    f.globals().fieldNums->sizeLogFieldNum = sizeLog;
    f.Init();
    ConfigStruct& c = f.config();
    c.count_hits = c.count_page_views = c.count_bandwidth = true;
  }

  // The groups of the counted-record tests ({page, date}, {method}, {page}
  // on directories only), counting into the database through a pipeline.
  LogReadPipeline& UseRecordGroups() {
    f.AddGroup({page, date});
    f.AddGroup({method});
    f.AddGroup({page});
    f.config().tally_hits_on_directories_only = true;
    GlobalsStruct& g = f.globals();
    g.addToDatabase = true;
    g.logPipeline = std::make_shared<LogReadPipeline>();
    return *g.logPipeline;
  }

  // An entry holding the values as final (no clean-up on read).
  std::unique_ptr<LogEntry> Entry(const char* pageValue,
                                  const char* dateValue = "05/Nov/1998 14:30:59",
                                  const char* sizeValue = "100", const char* methodValue = "GET") {
    auto entry = std::make_unique<LogEntry>(f.ts(), "");
    SetMadeValues(f.ts(), *entry,
                  {{f.info().databaseFields[page]->logFieldNum, pageValue},
                   {f.info().databaseFields[date]->logFieldNum, dateValue},
                   {f.info().databaseFields[method]->logFieldNum, methodValue},
                   {sizeLog, sizeValue}});
    EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
    return entry;
  }

  void Mark(const char* pageValue, LogFilterResult result, bool add = true) {
    auto entry = Entry(pageValue);
    MarkHits_E(f.ts(), *entry, add, result);
    EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
  }

  // The sums of the first `groups` groups after `mark` has marked the test's
  // entries, counted entry by entry (traced: the hit details are written, so
  // nothing is summed) or summed; the hit buffers are dropped afterwards.
  template <typename Mark>
  std::vector<Keys> CountAll(bool traced, unsigned long groups, Mark mark) {
    std::ostringstream trace;
    if (traced) {
      f.config().verboseMask |= kOutputHitDetails;
      f.ts().outputStreamBuffer->SetTarget(trace);
    }
    mark();
    f.config().verboseMask &= ~kOutputHitDetails;
    f.ts().outputStreamBuffer->SetTarget(std::cout);
    std::vector<Keys> sums;
    for (unsigned long group = 0; group < groups; group++) sums.push_back(Counted(group));
    DatabaseThread(f.ts()).hitBuffers.reset();
    return sums;
  }

  // Everything the thread's hit buffers hold for the group (after adding the
  // thread's sums to them); owner: a thread whose buffers another flushed
  // into (the fixture's thread when null).
  Keys Counted(unsigned long group, ThreadStruct* owner = nullptr) {
    Keys keys;
    ThreadStruct& ts = f.ts();
    FlushHitAccumulator_E(ts);
    EXPECT_FALSE(ts.errorFlag) << f.TakeError();
    DatabaseThreadState& buffers = DatabaseThread(owner ? *owner : ts);
    if (!buffers.hitBuffers || group >= buffers.hitBuffers->tables.size()) return keys;
    const XrefGroup& g = *f.info().xrefGroups[group];
    for (const auto& table : buffers.hitBuffers->tables[group]) {
      for (uint64_t k = 0; k < table->numSlots; k++) {
        const unsigned char* entry = table->Slot(k);
        if (entry[0] == 0) continue;
        std::string name;
        for (unsigned long i = 0; i < g.count; i++) {
          if (i > 0) name += " | ";
          name += GetItemFromNum_E(ts, g.fields[i], table->GetEntryColumn_E(ts, entry, i));
        }
        auto& [h, pv, b] = keys[name];
        h += table->GetEntryColumn_E(ts, entry, table->hitsColumn);
        pv += table->GetEntryColumn_E(ts, entry, table->pageViewsColumn);
        b += table->GetEntryColumnDouble_E(ts, entry, table->bytesColumn);
      }
    }
    EXPECT_FALSE(ts.errorFlag) << f.TakeError();
    return keys;
  }

  DatabaseFixture f;
  long page = -1, date = -1, method = -1, sizeLog = -1;
};

TEST_F(HitsTest, PageAndHitCountedOnEveryDirectoryLevel) {
  struct Case {
    const char* label;
    LogFilterResult result;
    bool directoriesOnly;
    Keys expected;
  };
  const Case kCases[] = {
      {"page view",
       kFilterAcceptPageView,
       false,
       {{"/dir/page.html", {1, 1, 100}}, {"/dir/", {1, 1, 100}}, {"/", {1, 1, 100}}}},
      {"hit",
       kFilterAcceptHit,
       false,
       {{"/dir/page.html", {1, 0, 100}}, {"/dir/", {1, 0, 100}}, {"/", {1, 0, 100}}}},
      {"hit on directories only",
       kFilterAcceptHit,
       true,
       {{"/dir/", {1, 0, 100}}, {"/", {1, 0, 100}}}},
      // A page view is counted on the page itself whatever the option says.
      {"page view, directories only",
       kFilterAcceptPageView,
       true,
       {{"/dir/page.html", {1, 1, 100}}, {"/dir/", {1, 1, 100}}, {"/", {1, 1, 100}}}},
  };
  for (const Case& c : kCases) {
    DatabaseFixture& fx = f;
    DatabaseThread(fx.ts()).hitBuffers.reset();
    fx.info().xrefGroups.clear();
    ProcessingThread(fx.ts()).temporaryDBIds.clear();
    ResetHitAccumulator(fx.ts());
    fx.AddGroup({page});
    fx.config().tally_hits_on_directories_only = c.directoriesOnly;
    Mark("/dir/page.html", c.result);
    EXPECT_EQ(c.expected, Counted(0)) << c.label;
  }
}

TEST_F(HitsTest, EveryCombinationOfTwoFieldsIsCounted) {
  f.AddGroup({page, date});
  f.AddGroup({method});
  Mark("/dir/page.html", kFilterAcceptPageView);
  Mark("/dir/other.html", kFilterAcceptPageView);
  Keys both = Counted(0);
  // (two pages, their directory, the root) x (day, month, year, root); the
  // shared directories and dates are counted twice.
  EXPECT_EQ(16u, both.size());
  EXPECT_EQ(Counts(1, 1, 100), both["/dir/page.html | 05/Nov/1998 __:__:__"]);
  EXPECT_EQ(Counts(2, 2, 200), both["/dir/ | __/Nov/1998 __:__:__"]);
  EXPECT_EQ(Counts(2, 2, 200), both["/ | "]);
  Keys methods = Counted(1);
  EXPECT_EQ(Counts(2, 2, 200), methods["GET"]);
  EXPECT_EQ(Counts(2, 2, 200), methods[""]);
  EXPECT_EQ(2u, methods.size());
}

// One entry of the counting tests: its values and how the filters took it.
struct CountLine {
  const char* page;
  const char* date;
  const char* size;
  const char* method;
  LogFilterResult result;
};

// Sums per distinct key give the buffers what counting entry by entry gives
// (the way tracing takes): several values of two fields, pages and hits with
// directories only, several seconds of one day, and date/times of that day
// that its walk does not take as the day (a '_' where a level masks, a
// value of another length) right after values it does.
TEST_F(HitsTest, SummedCountsEqualCountsEntryByEntry) {
  f.AddGroup({page, date});
  f.AddGroup({page});
  f.AddGroup({method, date});
  f.config().tally_hits_on_directories_only = true;
  const CountLine kLines[] = {
      {"/a/b.html", "05/Nov/1998 14:30:59", "100", "GET", kFilterAcceptPageView},
      {"/a/b.html", "05/Nov/1998 14:31:07", "250", "GET", kFilterAcceptHit},
      {"/a/c.gif", "05/Nov/1998 23:59:59", "5000000000", "POST", kFilterAcceptHit},
      {"/", "06/Nov/1998 00:00:01", "7", "GET", kFilterAcceptHit},
      {"/", "06/Nov/1998 00:00:02", "8", "GET", kFilterAcceptPageView},
      {"/x/y/z", "01/Dec/1998 10:00:00", "-", "HEAD", kFilterAcceptPageView},
      {"/a/b.html", "05/Nov/1998 14:30:59", "100", "GET", kFilterAcceptPageView},
      {"/d/e.html", "05/Nov/1998 14:3_:59", "1", "PUT", kFilterAcceptPageView},
      {"/d/e.html", "05/Nov/1998 14:30:58", "2", "PUT", kFilterAcceptPageView},
      {"/d/e.html", "05/Nov/1998 14:30", "3", "PUT", kFilterAcceptPageView},
      {"/d/e.html", "05/Nov/1998 14:30:57", "4", "PUT", kFilterAcceptPageView},
      {"/d/e.html", "__/Nov/1998 14:30:56", "5", "PUT", kFilterAcceptPageView},
  };
  auto countAll = [&](bool traced) {
    return CountAll(traced, 3, [&] {
      for (const CountLine& line : kLines) {
        auto entry = Entry(line.page, line.date, line.size, line.method);
        MarkHits_E(f.ts(), *entry, true, line.result);
        EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
      }
    });
  };
  std::vector<Keys> summed = countAll(false);
  uint64_t skipped = f.globals().entriesSkippedWithoutItem.load();
  std::vector<Keys> oneByOne = countAll(true);
  EXPECT_EQ(oneByOne, summed);
  // The hit on "/" has no directory to be counted on: skipped whole.
  EXPECT_EQ(1u, skipped);
  EXPECT_EQ(2u, f.globals().entriesSkippedWithoutItem.load());
  EXPECT_EQ(Counts(2, 2, 200), summed[1]["/a/b.html"]);
  EXPECT_EQ(Counts(4, 2, 5000000450.0), summed[1]["/a/"]);
  EXPECT_EQ(Counts(1, 1, 8), summed[2]["GET | 06/Nov/1998 __:__:__"]);
}

// A value a field had a few entries before is taken from the values the
// field had lately; one that comes back after more others than those, or
// after an empty value, is looked up again: either way the sums are what
// counting entry by entry gives.
TEST_F(HitsTest, ValuesComingBackCountAsEntryByEntry) {
  f.AddGroup({method, date});
  f.AddGroup({page, method});
  const char* const kMethods[] = {"GET",    "POST", "GET",  "HEAD", "PUT", "GET",
                                  "DELETE", "POST", "POST", "",     "GET", "OPTIONS",
                                  "HEAD",   "GET",  "",     "PUT",  "HEAD"};
  const char* const kPages[] = {"/a.html", "/b.gif", "/a.html", "/c/d.html"};
  auto countAll = [&](bool traced) {
    return CountAll(traced, 2, [&] {
      size_t n = 0;
      for (const char* m : kMethods) {
        auto entry = Entry(kPages[n % 4], "05/Nov/1998 14:30:59", "10", m);
        MarkHits_E(f.ts(), *entry, true, n % 3 == 0 ? kFilterAcceptHit : kFilterAcceptPageView);
        EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
        n++;
      }
    });
  };
  const std::vector<Keys> summed = countAll(false);
  EXPECT_EQ(countAll(true), summed);
  EXPECT_EQ(Counts(5, 4, 50), summed[0].at("GET | 05/Nov/1998 __:__:__"));
  EXPECT_EQ(Counts(3, 1, 30), summed[0].at("HEAD | 05/Nov/1998 __:__:__"));
}

// Hits counted on the page's directories find their page among the recent
// pages of hits: pages that end alike (same length and last eight bytes, or
// the same last bytes at another length), short and long ones, pages that
// come back after others, after an empty page or as page views in between:
// the sums are what counting entry by entry gives.
TEST_F(HitsTest, PagesOfHitsComingBackCountAsEntryByEntry) {
  f.AddGroup({page, date});
  f.AddGroup({page});
  f.config().tally_hits_on_directories_only = true;
  const std::string kLong = "/" + std::string(70, 'l') + "/photo1.jpg";
  const char* const kPages[] = {"/x/photo1.jpg",  "/y/photo1.jpg", "/x/photo1.jpg",
                                "/zz/photo1.jpg", "/a.js",         "/y/photo1.jpg",
                                kLong.c_str(),    "/y/photo1.jpg", "",
                                "/x/photo1.jpg",  "/b/c/site.css", "/x/photo1.jpg",
                                "/b/c/site.css",  kLong.c_str(),   "/a.js"};
  auto countAll = [&](bool traced) {
    return CountAll(traced, 2, [&] {
      size_t n = 0;
      for (const char* p : kPages) {
        auto entry = Entry(p, "05/Nov/1998 14:30:59", "10", "GET");
        // Every fourth entry a page view: its page is of the other table.
        MarkHits_E(f.ts(), *entry, true, n % 4 == 3 ? kFilterAcceptPageView : kFilterAcceptHit);
        EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
        n++;
      }
    });
  };
  const std::vector<Keys> summed = countAll(false);
  EXPECT_EQ(countAll(true), summed);
  // Hits on /x/photo1.jpg (3) and the page view of it count on /x/.
  EXPECT_EQ(Counts(4, 1, 40), summed[1].at("/x/"));
  EXPECT_EQ(Counts(3, 1, 30), summed[1].at("/y/"));
  EXPECT_EQ(Counts(1, 1, 10), summed[1].at("/zz/"));
  EXPECT_EQ(Counts(2, 0, 20), summed[1].at("/b/c/"));
  EXPECT_EQ(Counts(1, 1, 10), summed[1].at("/x/photo1.jpg"));
}

// Values of fields of many values that come back after more others than
// the field's recent ones are found among the values it took last by their
// length and last bytes: values that share those (one length, alike up to
// byte 8, 16 or 64 and in their last bytes), short and long ones, values
// between empty ones, across the end of a count (the memo kept) and after
// the memo is forgotten: the sums are what counting entry by entry gives.
TEST_F(HitsTest, ValuesTakenSomeEntriesBeforeCountAsEntryByEntry) {
  f.AddGroup({page, date});
  f.AddGroup({page});
  f.AddGroup({method, date});
  std::vector<std::string> pages = {"/x/page.html", "/y/page.html", "/abc.htm", "/ab.htm",
                                    "/" + std::string(120, 'q') + "/page.html"};
  for (const size_t n : {8, 16, 64}) {
    for (const char differs : {'A', 'B'}) {
      pages.push_back("/" + std::string(n - 1, 'p') + differs + "/page.html");
    }
  }
  const std::string kLongMethod(70, 'M');
  const std::vector<std::string> methods = {"GET", "PROPFIND-A", "PROPFIND-B", kLongMethod + "1",
                                            kLongMethod + "2"};
  // Each page comes back after all the others, then after one to five of
  // them, with empty pages in between.
  std::vector<std::string> kLines;
  for (int round = 0; round < 2; round++) kLines.insert(kLines.end(), pages.begin(), pages.end());
  for (size_t gap = 1; gap <= 5; gap++) {
    for (size_t n = 0; n + gap < pages.size(); n += 2) {
      kLines.push_back(pages[n]);
      for (size_t k = 1; k <= gap; k++) kLines.push_back(pages[(n + k * 3) % pages.size()]);
      kLines.push_back(gap == 3 ? "" : pages[n]);
      kLines.push_back(pages[n]);
    }
  }
  std::map<std::string, uint64_t> times;
  for (const std::string& p : kLines) times[p]++;
  auto countAll = [&](bool traced) {
    return CountAll(traced, 3, [&] {
      for (size_t n = 0; n < kLines.size(); n++) {
        if (std::shared_ptr<HitAccumulator>& acc = ProcessingThread(f.ts()).hitAccumulator) {
          // As when the count reaches its bound (the memo is kept), and as
          // when the memo outgrows its budget (the memo is forgotten).
          if (n == kLines.size() / 3) acc->visitorNumbers = HitAccumulator::kMaxRemembered + 1;
          if (n == 2 * kLines.size() / 3) {
            FlushHitAccumulator_E(f.ts());
            ResetHitAccumulator(f.ts());
          }
        }
        auto entry = Entry(kLines[n].c_str(), "05/Nov/1998 14:30:59", "10",
                           methods[(n * n) % methods.size()].c_str());
        MarkHits_E(f.ts(), *entry, true, kFilterAcceptPageView);
        EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
      }
    });
  };
  const std::vector<Keys> summed = countAll(false);
  EXPECT_EQ(countAll(true), summed);
  for (const std::string& p : pages) {
    const uint64_t n = times.at(p);
    EXPECT_EQ(Counts(n, n, 10.0 * static_cast<double>(n)), summed[1].at(p)) << p;
  }
}

// The sums go on from a flush as from nothing: keys counted before it are
// found afresh (or added) after it, whichever field of a pair changes.
TEST_F(HitsTest, CountingGoesOnAfterAFlush) {
  f.AddGroup({page, date});
  f.AddGroup({method, date});
  const CountLine kLines[] = {
      {"/a", "05/Nov/1998 14:30:59", "100", "GET", kFilterAcceptPageView},
      {"/b", "06/Nov/1998 10:00:00", "10", "GET", kFilterAcceptPageView},
      {"/a", "05/Nov/1998 14:31:00", "1", "POST", kFilterAcceptHit},
      {"/a", "06/Nov/1998 11:00:00", "1000", "GET", kFilterAcceptPageView},
  };
  auto countAll = [&] {
    for (const CountLine& line : kLines) {
      auto entry = Entry(line.page, line.date, line.size, line.method);
      MarkHits_E(f.ts(), *entry, true, line.result);
      EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
    }
    return std::vector<Keys>{Counted(0), Counted(1)};
  };
  std::vector<Keys> once = countAll();
  EXPECT_EQ(Counts(2, 1, 101), once[0]["/a | 05/Nov/1998 __:__:__"]);
  EXPECT_EQ(Counts(1, 1, 1000), once[0]["/a | 06/Nov/1998 __:__:__"]);
  EXPECT_EQ(Counts(2, 2, 1010), once[1]["GET | 06/Nov/1998 __:__:__"]);
  const std::vector<Keys> twice = countAll();
  for (size_t group = 0; group < once.size(); group++) {
    for (const auto& [key, counts] : once[group]) {
      const auto& [h, pv, b] = counts;
      EXPECT_EQ(Counts(2 * h, 2 * pv, 2 * b), twice[group].at(key)) << key;
    }
    EXPECT_EQ(once[group].size(), twice[group].size());
  }
}

// The groups of one set of sums shared out among threads, each flushing its
// own groups into hit buffers of its own while the others flush theirs: every
// group gets what one thread flushing them all gives it, no thread makes
// tables for another's groups (a key of one is an internal error), and the
// sums are pending until the flush of every group is ended.
TEST_F(HitsTest, GroupsFlushedOnSeveralThreadsGetWhatOneThreadGives) {
  f.AddGroup({page, date});
  f.AddGroup({method, date});
  f.AddGroup({page});
  const CountLine kLines[] = {
      {"/a/b.html", "05/Nov/1998 14:30:59", "100", "GET", kFilterAcceptPageView},
      {"/a/c.gif", "05/Nov/1998 23:59:59", "250", "POST", kFilterAcceptHit},
      {"/x/y/z", "01/Dec/1998 10:00:00", "7", "GET", kFilterAcceptPageView},
      {"/a/b.html", "06/Nov/1998 00:00:01", "8", "HEAD", kFilterAcceptPageView},
  };
  auto count = [&] {
    for (const CountLine& line : kLines) {
      auto entry = Entry(line.page, line.date, line.size, line.method);
      MarkHits_E(f.ts(), *entry, true, line.result);
      EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
    }
  };
  count();
  const std::vector<Keys> expected{Counted(0), Counted(1), Counted(2)};
  EXPECT_EQ(Counts(2, 2, 108), expected[2].at("/a/b.html"));

  count();
  std::shared_ptr<HitAccumulator> sums = ProcessingThread(f.ts()).hitAccumulator;
  ASSERT_TRUE(sums);
  SettleHitRuns(*sums);
  ThreadStruct first(f.globals(), f.config());
  ThreadStruct second(f.globals(), f.config());
  KeepHitBuffersOfGroups(first, {1, 0, 1});
  KeepHitBuffersOfGroups(second, {0, 1});  // group 2 is past the marks: not kept
  std::thread a([&] { FlushAccumulatedCounts_E(first, *sums); });
  std::thread b([&] { FlushAccumulatedCounts_E(second, *sums); });
  a.join();
  b.join();
  ASSERT_FALSE(first.errorFlag);
  ASSERT_FALSE(second.errorFlag);
  EXPECT_TRUE(sums->pending);
  EndFlushOfSums(*sums);
  EXPECT_FALSE(sums->pending);
  EXPECT_EQ(expected[0], Counted(0, &first));
  EXPECT_EQ(expected[1], Counted(1, &second));
  EXPECT_EQ(expected[2], Counted(2, &first));
  const HitBufferSet& firstTables = *DatabaseThread(first).hitBuffers;
  const HitBufferSet& secondTables = *DatabaseThread(second).hitBuffers;
  EXPECT_TRUE(firstTables.tables[1].empty());
  EXPECT_TRUE(secondTables.tables[0].empty());
  EXPECT_TRUE(secondTables.tables[2].empty());
  // Each holds two groups' or one group's share of the memory budget.
  EXPECT_DOUBLE_EQ(2 * DatabaseThread(second).bufferMemoryBudget,
                   DatabaseThread(first).bufferMemoryBudget);

  DBId key(2);
  key.SetItem(0, 1);
  key.SetItem(1, 1);
  MarkDBHit_E(first, 1, 0, key, 1, 1, 1, 0, nullptr, 0);
  EXPECT_TRUE(first.errorFlag);
  EXPECT_TRUE(DatabaseThread(first).hitBuffers->tables[1].empty());
}

// The weight of a group's sums is the number of keys they expand to (every
// combination of their chains' levels), repeats included: the key adds a
// flushing thread makes for the group.
TEST_F(HitsTest, SumsWeighTheKeysTheyExpandTo) {
  f.AddGroup({page, date});
  f.AddGroup({method});
  f.AddGroup({page});
  Mark("/dir/page.html", kFilterAcceptPageView);
  Mark("/dir/other.html", kFilterAcceptPageView);
  Mark("/dir/other.html", kFilterAcceptPageView);
  std::shared_ptr<HitAccumulator> sums = ProcessingThread(f.ts()).hitAccumulator;
  ASSERT_TRUE(sums);
  SettleHitRuns(*sums);
  // Two sums of three page by four date levels; one method of two levels;
  // two pages of three levels each.
  EXPECT_EQ((std::vector<uint64_t>{24, 2, 6}), KeysOfSums(f.ts(), *sums));
  // Flushed sums weigh nothing.
  FlushAccumulatedCounts_E(f.ts(), *sums);
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  EXPECT_EQ((std::vector<uint64_t>{0, 0, 0}), KeysOfSums(f.ts(), *sums));
}

// A count ends at its bound with a flush, and the memo of values outlives
// it: the next count finds the values walked before, and counts each value
// it uses towards its own bound once, as from an empty memo. The totals are
// those of all entries.
TEST_F(HitsTest, MemoOutlivesTheEndOfACount) {
  f.AddGroup({page, date});
  f.AddGroup({method, date});
  auto mark = [&](const char* pageValue, const char* methodValue) {
    auto entry = Entry(pageValue, "05/Nov/1998 14:30:59", "100", methodValue);
    MarkHits_E(f.ts(), *entry, true, kFilterAcceptPageView);
    EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
  };
  mark("/a", "GET");
  mark("/b", "GET");
  mark("/a", "POST");
  HitAccumulator& acc = *ProcessingThread(f.ts()).hitAccumulator;
  // Two pages, one day, two methods.
  EXPECT_EQ(5u, acc.remembered);
  auto chains = [&] {
    std::vector<size_t> sizes;
    for (const HitAccumulator::FieldChains& fc : acc.fields) sizes.push_back(fc.chains->Size());
    return sizes;
  };
  const std::vector<size_t> walked = chains();
  const struct {
    const char* page;
    const char* method;
    size_t remembered;
  } kNext[] = {
      {"/b", "POST", 3},  // the first entry of a count uses each of its values afresh
      {"/b", "POST", 3}, {"/a", "POST", 4}, {"/b", "GET", 5}, {"/a", "GET", 5},
  };
  acc.visitorNumbers = HitAccumulator::kMaxRemembered + 1;  // as if the bound were reached
  for (const auto& next : kNext) {
    mark(next.page, next.method);
    EXPECT_EQ(next.remembered, acc.remembered) << next.page << " " << next.method;
  }
  EXPECT_EQ(walked, chains());
  // The first three entries went to the hit buffers at the end of their count.
  const Keys pages = Counted(0);
  EXPECT_EQ(Counts(4, 4, 400), pages.at("/a | 05/Nov/1998 __:__:__"));
  EXPECT_EQ(Counts(4, 4, 400), pages.at("/b | 05/Nov/1998 __:__:__"));
  const Keys methods = Counted(1);
  EXPECT_EQ(Counts(4, 4, 400), methods.at("GET | 05/Nov/1998 __:__:__"));
  EXPECT_EQ(Counts(4, 4, 400), methods.at("POST | 05/Nov/1998 __:__:__"));
}

TEST_F(HitsTest, CombinationsComeFirstFieldFastest) {
  f.AddGroup({page, method});
  f.config().verboseMask |= kOutputHitDetails;
  std::ostringstream out;
  f.ts().outputStreamBuffer->SetTarget(out);
  Mark("/a/b", kFilterAcceptPageView);
  f.ts().outputStreamBuffer->SetTarget(std::cout);
  std::string text = out.str();
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  const std::vector<std::string> kExpected = {
      "Adding hit on:  ((/a/b (2), GET (2)))", "Adding hit on:  ((/a/ (3), GET (2)))",
      "Adding hit on:  ((/ (1), GET (2)))",    "Adding hit on:  ((/a/b (2),  (1)))",
      "Adding hit on:  ((/a/ (3),  (1)))",     "Adding hit on:  ((/ (1),  (1)))",
  };
  EXPECT_EQ(kExpected, lines) << text;
}

TEST_F(HitsTest, HitOnARootPageWithDirectoriesOnlyIsSkippedWhole) {
  f.AddGroup({method});
  f.AddGroup({page});
  f.config().tally_hits_on_directories_only = true;
  Mark("/", kFilterAcceptHit);
  EXPECT_TRUE(Counted(0).empty());
  EXPECT_TRUE(Counted(1).empty());
  EXPECT_EQ(1u, f.globals().entriesSkippedWithoutItem.load());
  // Without the option the same hit counts on the root.
  f.config().tally_hits_on_directories_only = false;
  Mark("/", kFilterAcceptHit);
  EXPECT_EQ((Keys{{"/", {1, 0, 100}}}), Counted(1));
  EXPECT_EQ(1u, f.globals().entriesSkippedWithoutItem.load());
}

TEST_F(HitsTest, NothingCountedWithoutCountingButItemsAreNumbered) {
  f.AddGroup({page});
  struct Case {
    const char* label;
    bool add;
    bool counting;
  };
  const Case kCases[] = {{"counting options off", true, false}, {"not adding", false, true}};
  for (const Case& c : kCases) {
    ConfigStruct& cfg = f.config();
    cfg.count_hits = cfg.count_page_views = cfg.count_bandwidth = cfg.count_visitors = c.counting;
    std::string value = std::string("/") + c.label + "/page.html";
    Mark(value.c_str(), kFilterAcceptPageView, c.add);
    EXPECT_TRUE(Counted(0).empty()) << c.label;
    EXPECT_TRUE(ItemExists_E(f.ts(), page, value.c_str())) << c.label;
    EXPECT_TRUE(ItemExists_E(f.ts(), page, (std::string("/") + c.label + "/").c_str())) << c.label;
  }
}

TEST_F(HitsTest, WithoutGroupsNothingIsCounted) {
  Mark("/x/y.html", kFilterAcceptPageView);
  EXPECT_EQ(nullptr, DatabaseThread(f.ts()).hitBuffers);
  EXPECT_TRUE(ItemExists_E(f.ts(), page, "/x/"));
}

TEST_F(HitsTest, EntryBytesReadDigitsOnlyUpToTheLargestByteCount) {
  struct Case {
    const char* size;
    uint64_t bytes;
  };
  const Case kCases[] = {
      {"2326", 2326},
      {"-", 0},
      {"12a", 0},
      {"", 0},
      {" 12", 0},
      {"+5", 0},
      // The bytes either side of the digits.
      {"12/", 0},
      {"1:2", 0},
      {"4294967297", 4294967297ull},  // 2^32 + 1 does not wrap
      {"5000000000", 5000000000ull},
      // Fifteen digits, the most that can never reach 2^53, and the ones
      // just past them.
      {"999999999999999", 999999999999999ull},
      {"99999999999999x", 0},
      {"999999999999999x", 0},
      {"9007199254740989", kMaxByteCount - 3},
      // The sizes just below 2^53 are their own numbers.
      {"9007199254740990", kMaxByteCount - 2},
      {"9007199254740991", kMaxByteCount - 1},
      {"90071992547409910", kMaxByteCount},
      {"00000000000000000000042", 42},
      // Beyond the largest byte count (2^53) a size counts as that count.
      {"9007199254740992", kMaxByteCount},
      {"9007199254740993", kMaxByteCount},
      {"18446744073709551616", kMaxByteCount},
      {"99999999999999999999999", kMaxByteCount},
  };
  for (const Case& c : kCases) {
    auto entry = Entry("/p", "05/Nov/1998 14:30:59", c.size);
    EXPECT_EQ(c.bytes, GetEntryBytes_E(f.ts(), *entry)) << "[" << c.size << "]";
    EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
  }
  // A five-gigabyte line reaches the buffers whole.
  f.AddGroup({method});
  auto entry = Entry("/p", "05/Nov/1998 14:30:59", "5000000000");
  MarkHits_E(f.ts(), *entry, true, kFilterAcceptPageView);
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  EXPECT_EQ(5000000000.0, std::get<2>(Counted(0)["GET"]));
}

TEST_F(HitsTest, SizeFieldNeededOnlyWhenBandwidthIsCounted) {
  f.AddGroup({page});
  f.globals().fieldNums->sizeLogFieldNum = -1;
  auto entry = Entry("/p");
  MarkHits_E(f.ts(), *entry, true, kFilterAcceptPageView);
  ASSERT_TRUE(f.ts().errorFlag);
  EXPECT_STREQ("{ERROR_NO_SIZE_FIELD}", ErrorStreamText(f.ts()));
  f.TakeError();
  EXPECT_TRUE(Counted(0).empty());

  f.config().count_bandwidth = false;
  MarkHits_E(f.ts(), *entry, true, kFilterAcceptPageView);
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  EXPECT_EQ((Keys{{"/p", {1, 1, 0}}, {"/", {1, 1, 0}}}), Counted(0));
}

TEST_F(HitsTest, ANewReadTakesTheSizeFieldAnew) {
  f.AddGroup({page});
  Mark("/p", kFilterAcceptPageView);
  EXPECT_EQ((Keys{{"/p", {1, 1, 100}}, {"/", {1, 1, 100}}}), Counted(0));
  // The next read (an emptied accumulator) has no size field: its first
  // entry says so, as the first entry of any read would.
  ResetHitAccumulator(f.ts());
  f.globals().fieldNums->sizeLogFieldNum = -1;
  auto entry = Entry("/q");
  MarkHits_E(f.ts(), *entry, true, kFilterAcceptPageView);
  ASSERT_TRUE(f.ts().errorFlag);
  EXPECT_STREQ("{ERROR_NO_SIZE_FIELD}", ErrorStreamText(f.ts()));
  f.TakeError();
  // And a read with the size field back counts its bytes again.
  ResetHitAccumulator(f.ts());
  f.globals().fieldNums->sizeLogFieldNum = sizeLog;
  Mark("/q", kFilterAcceptPageView);
  EXPECT_EQ((Keys{{"/p", {1, 1, 100}}, {"/q", {1, 1, 100}}, {"/", {2, 2, 200}}}), Counted(0));
}

// The pipeline's workers make each accepted entry's counted values (every
// database field's value with its hash, and the byte count) ahead of the
// count. A multi-threaded count reads those and counts what reading the entry
// counts; a single-threaded one never takes them, and a count uses them once.
// An entry released with its record (back in the pool, maybe another line's
// by now) is never read: the count is handed a decoy of other values.
TEST_F(HitsTest, ValuesMadeAheadCountAsTheEntryItself) {
  UseRecordGroups();
  GlobalsStruct& g = f.globals();
  // Workers enough to release the entries.
  f.config().log_parsing_threads = 4;
  PlanCountedFields(f.ts());
  ASSERT_EQ(3u, g.logPipeline->countedDBLogFields.size());
  ASSERT_TRUE(g.logPipeline->releaseCountedEntries);
  const CountLine kLines[] = {
      {"/a/b.html", "05/Nov/1998 14:30:59", "100", "GET", kFilterAcceptPageView},
      {"/a/b.html", "05/Nov/1998 14:31:07", "250", "GET", kFilterAcceptHit},
      {"/a/c.gif", "06/Nov/1998 23:59:59", "5000000000", "POST", kFilterAcceptHit},
      {"/a/b.html", "06/Nov/1998 00:00:02", "-", "GET", kFilterAcceptPageView},
      {"/", "06/Nov/1998 00:00:03", "8", "HEAD", kFilterAcceptHit},
  };
  // As a worker hands the entry on: the record it made of it.
  LogEntryBlock block;
  auto makeAhead = [&](LogEntry& entry) {
    ProcessingThread(f.ts()).currentBlock = &block;
    QueueLogEntryForDatabase(f.ts(), &entry);
    ProcessingThread(f.ts()).currentBlock = nullptr;
    EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
    const CountedRecord* record = block.RecordOf(block.accepted.size() - 1);
    EXPECT_NE(nullptr, record);
    return record;
  };
  ProcessingThreadState& state = ProcessingThread(f.ts());
  auto decoy = Entry("/decoy/d.html", "09/Dec/1999 09:09:09", "999", "TRACE");
  size_t released = 0;
  // The count as FinishAcceptedLogEntries_E makes it: in the block.
  auto countFromRecord = [&](LogEntry& entry, const CountedRecord* record,
                             LogFilterResult result) {
    state.countedRecord = record;
    const bool gone = record && (record->flags & CountedRecord::kReleased) != 0;
    released += gone ? 1 : 0;
    state.currentBlock = &block;
    g.multithreadedLogReading = true;
    MarkHits_E(f.ts(), gone ? *decoy : entry, true, result);
    g.multithreadedLogReading = false;
    state.currentBlock = nullptr;
  };
  auto countAll = [&](bool ahead) {
    for (const CountLine& line : kLines) {
      auto entry = Entry(line.page, line.date, line.size, line.method);
      if (ahead) {
        countFromRecord(*entry, makeAhead(*entry), line.result);
      } else {
        MarkHits_E(f.ts(), *entry, true, line.result);
      }
      EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
      // The count took the record.
      EXPECT_EQ(nullptr, state.countedRecord);
    }
    std::vector<Keys> groups{Counted(0), Counted(1), Counted(2)};
    DatabaseThread(f.ts()).hitBuffers.reset();
    return groups;
  };
  // Read from the entries first, so that the values made ahead meet
  // remembered ones too.
  std::vector<Keys> read = countAll(false);
  EXPECT_EQ(read, countAll(true));
  EXPECT_EQ(std::size(kLines), released);
  EXPECT_EQ(Counts(4, 2, 5000000350.0), read[2]["/a/"]);

  // A record made for another line: a multi-threaded count reads it, a
  // single-threaded one the entry's own values.
  auto other = Entry("/x/y.html", "07/Nov/1998 10:00:00", "7", "PUT");
  const CountedRecord* otherRecord = makeAhead(*other);
  auto mark = [&](bool multithreaded) {
    auto entry = Entry("/p.html", "05/Nov/1998 14:30:59", "1", "GET");
    if (multithreaded) {
      countFromRecord(*entry, otherRecord, kFilterAcceptPageView);
    } else {
      state.countedRecord = otherRecord;
      MarkHits_E(f.ts(), *entry, true, kFilterAcceptPageView);
    }
    EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
    return Counted(1);
  };
  EXPECT_EQ((Keys{{"GET", {1, 1, 1}}, {"", {1, 1, 1}}}), mark(false));
  DatabaseThread(f.ts()).hitBuffers.reset();
  EXPECT_EQ((Keys{{"PUT", {1, 1, 7}}, {"", {1, 1, 7}}}), mark(true));
  g.logPipeline.reset();
}

// A block the workers filtered counts as its entries counted one by one,
// whether the profile traces hits or not (then the count goes entry by
// entry and writes the trace); every entry of the block is counted once.
TEST_F(HitsTest, ABlockOfRecordsCountsAsItsEntries) {
  UseRecordGroups();
  GlobalsStruct& g = f.globals();
  // Two workers keep the entries: the trace reads them.
  f.config().log_parsing_threads = 2;
  PlanCountedFields(f.ts());
  ASSERT_FALSE(g.logPipeline->releaseCountedEntries);
  const CountLine kLines[] = {
      {"/a/b.html", "05/Nov/1998 14:30:59", "100", "GET", kFilterAcceptPageView},
      {"/a/b.html", "05/Nov/1998 14:31:07", "250", "GET", kFilterAcceptHit},
      {"/a/c.gif", "06/Nov/1998 23:59:59", "7", "POST", kFilterAcceptHit},
      {"/a/b.html", "06/Nov/1998 00:00:02", "-", "GET", kFilterAcceptPageView},
      {"/", "06/Nov/1998 00:00:03", "8", "HEAD", kFilterAcceptHit},
  };
  ProcessingThreadState& state = ProcessingThread(f.ts());
  auto countAll = [&](bool block, bool traced, std::string& trace) {
    std::ostringstream out;
    if (traced) {
      f.config().verboseMask |= kOutputHitDetails;
      f.ts().outputStreamBuffer->SetTarget(out);
    }
    std::vector<std::unique_ptr<LogEntry>> entries;
    LogEntryBlock counted;
    const uint64_t before = g.logEntriesAccepted.load();
    for (const CountLine& line : kLines) {
      entries.push_back(Entry(line.page, line.date, line.size, line.method));
      LogEntry& entry = *entries.back();
      if (!block) {
        MarkHits_E(f.ts(), entry, true, line.result);
        continue;
      }
      entry.filterResult = line.result;
      state.currentBlock = &counted;
      QueueLogEntryForDatabase(f.ts(), &entry);
      state.currentBlock = nullptr;
    }
    EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
    if (block) {
      EXPECT_EQ(std::size(kLines), counted.countedAt.size());
      state.currentBlock = &counted;
      g.multithreadedLogReading = true;
      FinishAcceptedLogEntries_E(f.ts(), counted);
      g.multithreadedLogReading = false;
      state.currentBlock = nullptr;
      EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
      EXPECT_EQ(std::size(kLines), g.logEntriesAccepted.load() - before);
      EXPECT_EQ(nullptr, state.countedRecord);
    }
    f.config().verboseMask &= ~kOutputHitDetails;
    f.ts().outputStreamBuffer->SetTarget(std::cout);
    trace = out.str();
    std::vector<Keys> groups{Counted(0), Counted(1), Counted(2)};
    DatabaseThread(f.ts()).hitBuffers.reset();
    return groups;
  };
  std::string trace;
  const std::vector<Keys> oneByOne = countAll(false, false, trace);
  EXPECT_EQ(Counts(4, 2, 357), oneByOne[2].at("/a/"));
  EXPECT_EQ(oneByOne, countAll(true, false, trace));
  EXPECT_EQ("", trace);
  EXPECT_EQ(oneByOne, countAll(true, true, trace));
  EXPECT_NE(std::string::npos, trace.find("Adding hit on:  ((/a/b.html")) << trace;
  g.logPipeline.reset();
}

// Once the counting thread's memo is published, the workers' records hold
// the chains they found there and copies of the values they did not find
// (new ones, and ones that repeat the entry before, marked as such). The
// count takes the chains and looks up the copies; it reads a marked value
// from the entry when the entry before is not the one it counted last (a
// late entry came between), and the whole entry when the record was made
// with another memo (also when the count ends between two entries of a
// block). Each way counts what reading the entries counts; the
// records of released entries (the last ways) do it with the entries gone,
// from the values the block keeps.
TEST_F(HitsTest, RecordsWithChainsCountAsTheEntryItself) {
  LogReadPipeline& p = UseRecordGroups();
  GlobalsStruct& g = f.globals();
  PlanCountedFields(f.ts());
  ASSERT_EQ(3u, p.countedDBLogFields.size());
  const std::string longPage = "/l/" + std::string(300, 'x') + ".html";
  const CountLine kLines[] = {
      {"/a/b.html", "05/Nov/1998 14:30:59", "100", "GET", kFilterAcceptPageView},
      {"/a/b.html", "05/Nov/1998 14:31:07", "250", "GET", kFilterAcceptHit},
      {"/a/c.gif", "06/Nov/1998 23:59:59", "5000000000", "POST", kFilterAcceptHit},
      {"/a/b.html", "06/Nov/1998 00:00:02", "-", "GET", kFilterAcceptPageView},
      {"/d/e.html", "06/Nov/1998 00:00:03", "8", "HEAD", kFilterAcceptPageView},
      {"/d/e.html", "06/Nov/1998 00:00:04", "9", "HEAD", kFilterAcceptPageView},
      {"/", "06/Nov/1998 00:00:05", "10", "HEAD", kFilterAcceptHit},
      {longPage.c_str(), "07/Nov/1998 00:00:06", "11", "PATCH", kFilterAcceptPageView},
      {longPage.c_str(), "07/Nov/1998 00:00:07", "12", "PATCH", kFilterAcceptPageView},
      {"/a/b.html", "07/Nov/1998 00:00:08", "13", "GET", kFilterAcceptPageView},
      {"/d/e.html", "07/Nov/1998 00:00:09", "14", "HEAD", kFilterAcceptHit},
      {"/a/c.gif", "07/Nov/1998 00:00:10", "15", "POST", kFilterAcceptHit},
  };
  constexpr size_t kBatch = 3;
  ProcessingThreadState& state = ProcessingThread(f.ts());
  enum Way {
    kEntries,
    kEntriesAndLate,
    kRecords,
    kLateBetween,
    kOtherMemo,
    kOtherMemoWithinBlock,
    kReleased,
    kReleasedLateBetween,
    kReleasedOtherMemo
  };
  size_t withChains = 0, texts = 0, marked = 0, released = 0;
  // What a released entry's place holds once it is another line's.
  auto decoy = Entry("/decoy/d.html", "09/Dec/1999 09:09:09", "999", "TRACE");
  auto countAll = [&](Way way) {
    const bool records = way != kEntries && way != kEntriesAndLate;
    const bool late = way == kEntriesAndLate || way == kLateBetween || way == kReleasedLateBetween;
    const bool release = way >= kReleased;
    p.releaseCountedEntries = release;
    g.multithreadedLogReading = records;
    // The counting thread publishes its memo (with its first entry).
    state.hitSumsFlushedElsewhere = records;
    std::vector<std::unique_ptr<LogEntry>> entries;
    LogEntryBlock block;
    for (size_t from = 0; from < std::size(kLines); from += kBatch) {
      const size_t to = std::min(from + kBatch, std::size(kLines));
      // A worker makes the records of a block of entries with the memo as
      // the count left it.
      block.Clear();
      entries.clear();
      {
        std::lock_guard<std::mutex> hold(p.chainsMutex);
        state.countedChains = p.publishedChains;
      }
      state.countedSlots.clear();
      state.foundChains.clear();
      state.currentBlock = &block;
      for (size_t n = from; n < to; n++) {
        const CountLine& line = kLines[n];
        entries.push_back(Entry(line.page, line.date, line.size, line.method));
        entries.back()->filterResult = line.result;
        if (records) QueueLogEntryForDatabase(f.ts(), entries.back().get());
        EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
      }
      state.currentBlock = nullptr;
      for (size_t i = 0; i < block.accepted.size(); i++) {
        const CountedRecord* record = block.RecordOf(i);
        if (!record || (record->flags & CountedRecord::kChains) == 0) continue;
        withChains++;
        for (uint32_t at = 0; at < record->fields; at++) {
          if (((record->missing >> at) & 1) == 0) continue;
          (record->Chains()[at] == kChainSameAsBefore ? marked : texts)++;
        }
      }
      if ((way == kOtherMemo || way == kReleasedOtherMemo) && from == kBatch) {
        // A new memo (and generation) before the block is counted.
        state.hitSumsFlushedElsewhere = false;
        FlushHitAccumulator_E(f.ts());
        ResetHitAccumulator(f.ts());
        state.hitSumsFlushedElsewhere = true;
      }
      // As the counting thread counts a block (its accumulator checked once).
      const CountedBlock countedBlock;
      for (size_t i = 0; i < entries.size(); i++) {
        if (way == kOtherMemoWithinBlock && from == kBatch && i == 1) {
          // The count ends between two entries of a block: the accumulator
          // is emptied, and the next entry must not take it as checked.
          state.hitSumsFlushedElsewhere = false;
          FlushHitAccumulator_E(f.ts());
          ResetHitAccumulator(f.ts());
          state.hitSumsFlushedElsewhere = true;
        }
        if (late && i > 0) {
          // Counted from itself, between two entries of the block.
          auto lateEntry = Entry("/late.html", "08/Nov/1998 00:00:00", "1", "DELETE");
          state.countedEntryBefore = nullptr;
          MarkHits_E(f.ts(), *lateEntry, true, kFilterAcceptPageView);
          EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
        }
        state.countedRecord = block.RecordOf(i);
        state.countedEntryBefore = i > 0 ? entries[i - 1].get() : nullptr;
        const bool gone = state.countedRecord &&
                          (state.countedRecord->flags & CountedRecord::kReleased) != 0;
        released += gone ? 1 : 0;
        state.currentBlock = &block;
        MarkHits_E(f.ts(), gone ? *decoy : *entries[i], true, kLines[from + i].result);
        state.currentBlock = nullptr;
        EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
        EXPECT_EQ(nullptr, state.countedRecord);
      }
      state.countedEntryBefore = nullptr;
    }
    state.hitSumsFlushedElsewhere = false;
    g.multithreadedLogReading = false;
    std::vector<Keys> groups{Counted(0), Counted(1), Counted(2)};
    DatabaseThread(f.ts()).hitBuffers.reset();
    ResetHitAccumulator(f.ts());
    state.countedChains.reset();
    state.countedSlots.clear();
    p.publishedChains.reset();
    return groups;
  };
  const std::vector<Keys> read = countAll(kEntries);
  const std::vector<Keys> readWithLate = countAll(kEntriesAndLate);
  for (Way way : {kRecords, kLateBetween, kOtherMemo, kOtherMemoWithinBlock, kReleased,
                  kReleasedLateBetween, kReleasedOtherMemo}) {
    withChains = texts = marked = released = 0;
    const bool late = way == kLateBetween || way == kReleasedLateBetween;
    EXPECT_EQ(late ? readWithLate : read, countAll(way)) << way;
    EXPECT_EQ(way >= kReleased ? std::size(kLines) : 0u, released) << way;
    // The blocks after the first were looked up in the memo, and hold new
    // values and values that repeat the one before.
    EXPECT_EQ(std::size(kLines) - kBatch, withChains) << way;
    EXPECT_NE(0u, texts) << way;
    EXPECT_NE(0u, marked) << way;
  }
  EXPECT_EQ(Counts(2, 2, 23), read[1].at("PATCH"));
  g.logPipeline.reset();
}

namespace {

// Makes `date` the date/time field, counted to the day, and `visitor` the
// visitor id, as the hit-run tests count them.
void UseDateAndVisitor(DatabaseFixture& f, long date, long visitor) {
  f.info().databaseFields[date]->suppressBottom = 3;
  WellKnownFieldNumbers& nums = *f.globals().fieldNums;
  nums.dateTimeDBFieldNum = date;
  nums.visitorIdDBFieldNum = visitor;
  nums.visitorIdLogFieldNum = f.info().databaseFields[visitor]->logFieldNum;
}

}  // namespace

// Consecutive entries that keep the chains of a group's fields add to the
// same pair without looking it up (runs): the sums, the order in which the
// pairs were first used, the visitor lists and the skipped entries are those
// of looking every group's pair up on every entry. The lines hold runs of one
// key, a visitor coming back with a lower number, an entry skipped whole in
// the middle of a run, a new day, and counts that start or end mid-run.
TEST(HitRuns, CountAsEveryEntryLookedUp) {
  DatabaseFixture f;
  const long page = f.AddField("page", "page", "/?");
  const long date = f.AddField("date/time", "date/time");
  const long method = f.AddField("method", "flat");
  const long visitor = f.AddField("visitor id", "visitorid");
  UseDateAndVisitor(f, date, visitor);
  auto* size = new LogFieldInfo(f.globals(), f.config());
  size->Set("size", "size", 0, 0, "", false, false, false, false);
  const auto sizeLog = static_cast<long>(f.config().logFields.size());
  AddLogField(f.ts(), size);
  WellKnownFieldNumbers& nums = *f.globals().fieldNums;
  nums.pageDBFieldNum = page;
  nums.sizeLogFieldNum = sizeLog;
  f.Init();
  ConfigStruct& c = f.config();
  c.count_hits = c.count_page_views = c.count_bandwidth = c.count_visitors = true;
  c.tally_hits_on_directories_only = true;
  f.AddGroup({page, date});
  f.AddGroup({method, date});
  f.AddGroup({visitor, method});

  struct Line {
    const char* page;
    const char* date;
    const char* size;
    const char* method;
    const char* visitor;
    LogFilterResult result;
  };
  const Line kLines[] = {
      {"/a/b.html", "05/Nov/1998 14:30:59", "100", "GET", "v1", kFilterAcceptPageView},
      {"/a/b.html", "05/Nov/1998 14:31:00", "200", "GET", "v1", kFilterAcceptPageView},
      {"/a/c.gif", "05/Nov/1998 14:31:01", "300", "GET", "v1", kFilterAcceptHit},
      {"/a/c.gif", "05/Nov/1998 14:31:02", "400", "GET", "v2", kFilterAcceptHit},
      {"/a/b.html", "05/Nov/1998 14:31:03", "500", "POST", "v2", kFilterAcceptPageView},
      {"/", "05/Nov/1998 14:31:04", "600", "POST", "v2", kFilterAcceptHit},  // skipped whole
      {"/a/b.html", "05/Nov/1998 14:31:05", "700", "POST", "v2", kFilterAcceptPageView},
      {"/a/b.html", "05/Nov/1998 14:31:06", "800", "POST", "v1", kFilterAcceptPageView},
      {"/a/b.html", "06/Nov/1998 00:00:01", "900", "POST", "v1", kFilterAcceptPageView},
      {"/a/b.html", "06/Nov/1998 00:00:02", "-", "GET", "v3", kFilterAcceptPageView},
      {"/a/b.html", "06/Nov/1998 00:00:03", "1", "GET", "v2", kFilterAcceptPageView},
      {"/a/b.html", "06/Nov/1998 00:00:04", "2", "GET", "v2", kFilterAcceptPageView},
      // The visitor switches back and forth while the method's run goes on
      // and the page's runs end and start again.
      {"/a/d.html", "07/Nov/1998 10:00:00", "10", "GET", "v3", kFilterAcceptPageView},
      {"/a/d.html", "07/Nov/1998 10:00:01", "11", "GET", "v1", kFilterAcceptPageView},
      {"/a/b.html", "07/Nov/1998 10:00:02", "12", "GET", "v3", kFilterAcceptPageView},
      {"/", "07/Nov/1998 10:00:03", "13", "GET", "v2", kFilterAcceptHit},  // skipped whole
      {"/a/b.html", "07/Nov/1998 10:00:04", "14", "GET", "v2", kFilterAcceptPageView},
      {"/a/b.html", "07/Nov/1998 10:00:05", "15", "GET", "v1", kFilterAcceptPageView},
      {"/a/d.html", "07/Nov/1998 10:00:06", "16", "GET", "v1", kFilterAcceptPageView},
      {"/a/d.html", "07/Nov/1998 10:00:07", "17", "GET", "v3", kFilterAcceptPageView},
  };
  struct Pair {
    uint64_t key, hits, pageViews, bytes;
    std::vector<uint32_t> visitors;
    bool unordered;
    bool operator==(const Pair&) const = default;
  };
  // The sums of every group after the lines from..to (a count of its own).
  // marked: every group is marked as if a field of it had changed before
  // each line, so that the groups whose pair goes on end their runs and
  // start them again.
  auto count = [&](bool runs, size_t from, size_t to, bool marked = false) {
    ResetHitAccumulator(f.ts());
    const uint64_t skippedBefore = f.globals().entriesSkippedWithoutItem.load();
    for (size_t n = from; n < to; n++) {
      const Line& line = kLines[n];
      if (marked && n > from) {
        HitAccumulator& acc = *ProcessingThread(f.ts()).hitAccumulator;
        acc.changedGroups |= acc.allRunGroups;
      }
      auto entry = std::make_unique<LogEntry>(f.ts(), "");
      SetMadeValues(f.ts(), *entry,
                    {{f.info().databaseFields[page]->logFieldNum, line.page},
                     {f.info().databaseFields[date]->logFieldNum, line.date},
                     {f.info().databaseFields[method]->logFieldNum, line.method},
                     {f.info().databaseFields[visitor]->logFieldNum, line.visitor},
                     {sizeLog, line.size}});
      MarkHits_E(f.ts(), *entry, true, line.result);
      EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
      HitAccumulator& acc = *ProcessingThread(f.ts()).hitAccumulator;
      if (n == from) {
        EXPECT_TRUE(acc.runs);
        SettleHitRuns(acc);
        acc.runs = runs;
      }
    }
    HitAccumulator& acc = *ProcessingThread(f.ts()).hitAccumulator;
    SettleHitRuns(acc);
    std::vector<std::vector<Pair>> groups;
    for (const HitAccumulator::GroupCounts& sums : acc.groups) {
      std::vector<Pair>& pairs = groups.emplace_back();
      for (size_t p = 0; p < sums.pairKeys.size(); p++) {
        const AccumulatedCounts& counts = sums.pairCounts[p];
        pairs.push_back({sums.pairKeys[p], counts.hits, counts.pageViews, counts.bytes,
                         std::vector<uint32_t>(counts.VisitorData(),
                                               counts.VisitorData() + counts.VisitorCount()),
                         counts.unordered});
      }
    }
    return std::make_pair(groups, f.globals().entriesSkippedWithoutItem.load() - skippedBefore);
  };
  const size_t numLines = std::size(kLines);
  for (const auto& [from, to] : {std::pair<size_t, size_t>{0, numLines},
                                 {0, 5},
                                 {5, numLines},
                                 {6, 8},
                                 {0, 16},
                                 {12, numLines},
                                 {13, 17},
                                 {14, 19}}) {
    const auto [looked, skippedLooked] = count(false, from, to);
    for (const bool marked : {false, true}) {
      const auto [run, skippedRun] = count(true, from, to, marked);
      EXPECT_EQ(skippedLooked, skippedRun) << from << "-" << to;
      ASSERT_EQ(looked.size(), run.size());
      for (size_t g = 0; g < looked.size(); g++) {
        EXPECT_TRUE(looked[g] == run[g])
            << "group " << g << ", lines " << from << "-" << to << (marked ? ", marked" : "");
      }
    }
  }
  // The whole log: the root hit is skipped whole; a method pair's visitor
  // list keeps the order the numbers came in.
  const auto [all, skipped] = count(true, 0, numLines);
  EXPECT_EQ(2u, skipped);
  const std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> kMethodSums = {
      {4, 2, 1000},
      {3, 3, 2000},
      {1, 1, 900},
      {3, 3, 3},    // GET, POST; POST, GET next day
      {7, 7, 95}};  // GET on the third day
  ASSERT_EQ(kMethodSums.size(), all[1].size());
  for (size_t p = 0; p < kMethodSums.size(); p++) {
    EXPECT_EQ(kMethodSums[p], std::make_tuple(all[1][p].hits, all[1][p].pageViews, all[1][p].bytes))
        << p;
  }
  const std::vector<uint32_t>& firstVisitors = all[1][0].visitors;  // v1, v2
  ASSERT_EQ(2u, firstVisitors.size());
  EXPECT_LT(firstVisitors[0], firstVisitors[1]);
  EXPECT_FALSE(all[1][0].unordered);
  EXPECT_EQ((std::vector<uint32_t>{firstVisitors[1], firstVisitors[0]}), all[1][1].visitors);
  EXPECT_TRUE(all[1][1].unordered);
  // The third day's visitors (v3, v1, v3, v2, v1, v3 once each repeat of
  // the one before is dropped, the skipped entry's v2 not among them): the
  // v3 that comes back right after v1 changes places with it.
  const uint32_t v1 = firstVisitors[0], v2 = firstVisitors[1];
  ASSERT_EQ(5u, all[1][4].visitors.size());
  const uint32_t v3 = all[1][4].visitors[1];
  EXPECT_EQ((std::vector<uint32_t>{v1, v3, v2, v1, v3}), all[1][4].visitors);
  EXPECT_TRUE(all[1][4].unordered);
}

// The visitor list of one pair, whatever order its visitors come in, holds
// every one of them and ends with the last; it is marked unordered exactly
// when the numbers, each repeat of the one before dropped, do not ascend;
// and the count of visitor numbers that bounds a count grows by one for
// each of those numbers, as if each were stored (so a count ends where it
// would). Both with runs and with every entry's pair looked up.
TEST(HitRuns, VisitorListsHoldEveryVisitorOnce) {
  DatabaseFixture f;
  const long date = f.AddField("date/time", "date/time");
  const long method = f.AddField("method", "flat");
  const long visitor = f.AddField("visitor id", "visitorid");
  UseDateAndVisitor(f, date, visitor);
  f.Init();
  ConfigStruct& c = f.config();
  c.count_hits = c.count_visitors = true;
  f.AddGroup({method, date});
  // The orders of the visitors' lines, a visitor by letter.
  const char* const kOrders[] = {
      "a",
      "aaa",
      "ab",
      "ba",
      "abab",
      "ababab",
      "abba",
      "abcabc",
      "abca",
      "abcb",
      "bab",
      "babab",
      "abcdbdbd",
      "cabab",
      "abacabad",
      "dcbadcba",
      "aabbaabb",
      "abcdcdcd",
      "abacbcac",
      // Lists that outgrow their first block, then swap and grow again.
      "abcdefghghgi",
      "hgfedcbabacbd",
  };
  for (const char* order : kOrders) {
    for (const bool runs : {true, false}) {
      ResetHitAccumulator(f.ts());
      // A line of each visitor on the day before: the first time, their
      // item numbers ascend from a to d (they stay for the others).
      for (const char* v : {"a", "b", "c", "d"}) {
        LogEntry entry(f.ts(), "");
        SetMadeValues(f.ts(), entry,
                      {{f.info().databaseFields[date]->logFieldNum, "04/Nov/1998 10:00:00"},
                       {f.info().databaseFields[method]->logFieldNum, "GET"},
                       {f.info().databaseFields[visitor]->logFieldNum, v}});
        MarkHits_E(f.ts(), entry, true, kFilterAcceptHit);
        ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
      }
      HitAccumulator& acc = *ProcessingThread(f.ts()).hitAccumulator;
      SettleHitRuns(acc);
      acc.runs = runs;
      const size_t numbersBefore = acc.visitorNumbers;
      std::map<char, uint32_t> numberOf;
      for (const char* p = order; *p != '\0'; p++) {
        const std::string name(1, *p);
        LogEntry entry(f.ts(), "");
        SetMadeValues(f.ts(), entry,
                      {{f.info().databaseFields[date]->logFieldNum, "05/Nov/1998 14:30:59"},
                       {f.info().databaseFields[method]->logFieldNum, "GET"},
                       {f.info().databaseFields[visitor]->logFieldNum, name.c_str()}});
        MarkHits_E(f.ts(), entry, true, kFilterAcceptHit);
        ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
        numberOf[*p] = static_cast<uint32_t>(GetEntryVisitorNum_E(f.ts(), entry));
      }
      SettleHitRuns(acc);
      // What storing every number that is not a repeat of the one before
      // gives.
      std::vector<uint32_t> stored;
      for (const char* p = order; *p != '\0'; p++) {
        if (stored.empty() || stored.back() != numberOf[*p]) stored.push_back(numberOf[*p]);
      }
      const bool ascending = std::is_sorted(stored.begin(), stored.end());
      const HitAccumulator::GroupCounts& sums = acc.groups[0];
      ASSERT_EQ(2u, sums.pairCounts.size()) << order;
      const AccumulatedCounts& counts = sums.pairCounts[1];
      const std::vector<uint32_t> list(counts.VisitorData(),
                                       counts.VisitorData() + counts.VisitorCount());
      ASSERT_FALSE(list.empty()) << order;
      EXPECT_EQ(stored.back(), list.back()) << order << (runs ? " runs" : "");
      EXPECT_EQ(std::set<uint32_t>(stored.begin(), stored.end()),
                std::set<uint32_t>(list.begin(), list.end()))
          << order << (runs ? " runs" : "");
      EXPECT_EQ(!ascending, counts.unordered) << order << (runs ? " runs" : "");
      if (!counts.unordered) {
        EXPECT_EQ(stored, list) << order;
      }
      EXPECT_LE(list.size(), stored.size()) << order;
      EXPECT_EQ(stored.size(), acc.visitorNumbers - numbersBefore) << order;
      EXPECT_EQ(std::strlen(order), counts.hits) << order;
      // Two visitors taking turns take no more room than two.
      if (std::strcmp(order, "ababab") == 0) {
        EXPECT_EQ(2u, list.size());
      }
    }
  }
  FlushHitAccumulator_E(f.ts());
  EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
}

// Pairs that go on while the visitor changes take the numbers later, in
// bulk (when their run ends, the sums are settled or the numbers waiting
// fill their room): over a long log whose method pair never ends, with
// pages whose runs end every few lines and visitors that interleave, come
// back and are new, every pair's list, its order mark and the room its list
// takes, and the count of visitor numbers, are those of adding each number
// when its entry is counted. The sums are settled once mid-log.
TEST(HitRuns, NumbersTakenLaterListAsNumbersAddedAtOnce) {
  DatabaseFixture f;
  const long page = f.AddField("page", "flat");
  const long date = f.AddField("date/time", "date/time");
  const long method = f.AddField("method", "flat");
  const long visitor = f.AddField("visitor id", "visitorid");
  UseDateAndVisitor(f, date, visitor);
  f.Init();
  ConfigStruct& c = f.config();
  c.count_hits = c.count_visitors = true;
  f.AddGroup({method, date});
  f.AddGroup({page, date});
  f.AddGroup({visitor, date});
  // Far more visitor changes than the numbers that wait at once.
  const size_t kLines = 5 * HitAccumulator::kRunVisitorLog;
  const size_t kSettleAt = 3 * HitAccumulator::kRunVisitorLog + 7;
  auto visitorOf = [](size_t n) {
    // Two visitors taking turns, a third coming back, and a new one now and
    // then; some lines repeat the visitor before.
    if (n % 97 == 0) return "new" + std::to_string(n);
    if (n % 5 == 4) return std::string(n % 3 == 0 ? "c" : "b");
    return std::string((n / 2) % 2 == 0 ? "a" : "b");
  };
  struct Pair {
    uint64_t key, hits;
    std::vector<uint32_t> visitors;
    size_t room;
    bool unordered;
    bool operator==(const Pair&) const = default;
  };
  auto count = [&](bool runs) {
    ResetHitAccumulator(f.ts());
    for (size_t n = 0; n < kLines; n++) {
      const std::string pageText = "/p" + std::to_string((n / 3) % 4);
      const std::string visitorText = visitorOf(n);
      LogEntry entry(f.ts(), "");
      SetMadeValues(f.ts(), entry,
                    {{f.info().databaseFields[page]->logFieldNum, pageText.c_str()},
                     {f.info().databaseFields[date]->logFieldNum, "05/Nov/1998 14:30:59"},
                     {f.info().databaseFields[method]->logFieldNum, "GET"},
                     {f.info().databaseFields[visitor]->logFieldNum, visitorText.c_str()}});
      MarkHits_E(f.ts(), entry, true, kFilterAcceptHit);
      EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
      HitAccumulator& acc = *ProcessingThread(f.ts()).hitAccumulator;
      if (n == 0) {
        EXPECT_TRUE(acc.runs);
        SettleHitRuns(acc);
        acc.runs = runs;
      }
      if (n == kSettleAt) SettleHitRuns(acc);
    }
    HitAccumulator& acc = *ProcessingThread(f.ts()).hitAccumulator;
    SettleHitRuns(acc);
    std::vector<std::vector<Pair>> groups;
    for (const HitAccumulator::GroupCounts& sums : acc.groups) {
      std::vector<Pair>& pairs = groups.emplace_back();
      for (size_t p = 0; p < sums.pairKeys.size(); p++) {
        const AccumulatedCounts& counts = sums.pairCounts[p];
        pairs.push_back({sums.pairKeys[p], counts.hits,
                         std::vector<uint32_t>(counts.VisitorData(),
                                               counts.VisitorData() + counts.VisitorCount()),
                         counts.visitors.capacity(), counts.unordered});
      }
    }
    return std::make_pair(groups, acc.visitorNumbers);
  };
  const auto [looked, numbersLooked] = count(false);
  const auto [run, numbersRun] = count(true);
  EXPECT_EQ(numbersLooked, numbersRun);
  ASSERT_EQ(3u, looked.size());
  ASSERT_EQ(looked.size(), run.size());
  for (size_t g = 0; g < looked.size(); g++) {
    ASSERT_EQ(looked[g].size(), run[g].size()) << "group " << g;
    for (size_t p = 0; p < looked[g].size(); p++) {
      EXPECT_TRUE(looked[g][p] == run[g][p]) << "group " << g << ", pair " << p;
    }
  }
  // The method's one pair has every visitor, its list out of order and
  // grown well past its first block.
  ASSERT_EQ(1u, run[0].size());
  EXPECT_EQ(kLines, run[0][0].hits);
  EXPECT_TRUE(run[0][0].unordered);
  EXPECT_GT(run[0][0].visitors.size(), kLines / 97);
  FlushHitAccumulator_E(f.ts());
  EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
}

// A pair is made once in its sums, whichever order the days come in: the
// lines go forward a day, back to days whose pairs exist (the page's latest
// day first, then one before it), forward again after going back, and after
// a flush back to a day whose pair the flush took. Every group's pairs are
// distinct, and the first group's are, in the order of their first use, the
// lines' distinct pages and days with their hits, both with runs and with
// every entry's pair looked up.
TEST(HitRuns, DaysComingBackFindTheirPairs) {
  DatabaseFixture f;
  const long page = f.AddField("page", "page", "/?");
  const long date = f.AddField("date/time", "date/time");
  f.info().databaseFields[date]->suppressBottom = 3;
  WellKnownFieldNumbers& nums = *f.globals().fieldNums;
  nums.pageDBFieldNum = page;
  nums.dateTimeDBFieldNum = date;
  f.Init();
  ConfigStruct& c = f.config();
  c.count_hits = true;
  f.AddGroup({page, date});
  f.AddGroup({date, page});
  struct Line {
    const char* page;
    const char* day;
  };
  // An empty page ends a count (the sums are flushed there).
  const Line kLines[] = {
      {"/a.html", "05"}, {"/b.html", "05"}, {"/a.html", "06"}, {"/a.html", "05"},
      {"/b.html", "06"}, {"/b.html", "05"}, {"/a.html", "07"}, {"/c.html", "07"},
      {"/a.html", "06"}, {"/c.html", "05"}, {"/c.html", "07"}, {"/b.html", "07"},
      {"", ""},          {"/a.html", "07"}, {"/a.html", "08"}, {"/a.html", "05"},
      {"/b.html", "08"}, {"/a.html", "08"},
  };
  for (const bool runs : {true, false}) {
    ResetHitAccumulator(f.ts());
    // The first group's pairs (their keys) and hits, count after count.
    std::vector<std::pair<std::string, uint64_t>> counted;
    auto takeSums = [&]() {
      HitAccumulator& acc = *ProcessingThread(f.ts()).hitAccumulator;
      SettleHitRuns(acc);
      for (const HitAccumulator::GroupCounts& sums : acc.groups) {
        std::set<uint64_t> keys(sums.pairKeys.begin(), sums.pairKeys.end());
        EXPECT_EQ(sums.pairKeys.size(), keys.size()) << (runs ? "runs" : "looked up");
      }
      const HitAccumulator::GroupCounts& sums = acc.groups[0];
      for (size_t p = 0; p < sums.pairKeys.size(); p++) {
        counted.push_back({std::to_string(sums.pairKeys[p]), sums.pairCounts[p].hits});
      }
      FlushHitAccumulator_E(f.ts());
      EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
    };
    std::map<std::string, std::string> keyOf;  // page and day -> the pair's key
    size_t countStart = 0;
    for (size_t n = 0; n <= std::size(kLines); n++) {
      if (n == std::size(kLines) || *kLines[n].page == '\0') {
        // The lines of the count: their distinct keys in first-use order.
        std::vector<std::pair<std::string, uint64_t>> keys;
        for (size_t m = countStart; m < n; m++) {
          const std::string name = std::string(kLines[m].page) + " " + kLines[m].day;
          auto at = std::find_if(keys.begin(), keys.end(),
                                 [&](const auto& key) { return key.first == name; });
          if (at == keys.end()) {
            keys.push_back({name, 1});
          } else {
            at->second++;
          }
        }
        const size_t before = counted.size();
        takeSums();
        ASSERT_EQ(keys.size(), counted.size() - before) << (runs ? "runs" : "looked up");
        for (size_t k = 0; k < keys.size(); k++) {
          // The same page and day get the same pair key in every count.
          auto [at, added] = keyOf.emplace(keys[k].first, counted[before + k].first);
          EXPECT_EQ(at->second, counted[before + k].first) << keys[k].first;
          EXPECT_EQ(keys[k].second, counted[before + k].second)
              << keys[k].first << (runs ? " runs" : " looked up");
        }
        countStart = n + 1;
        continue;
      }
      LogEntry entry(f.ts(), "");
      const std::string day = std::string(kLines[n].day) + "/Nov/1998 10:00:00";
      SetMadeValues(f.ts(), entry,
                    {{f.info().databaseFields[page]->logFieldNum, kLines[n].page},
                     {f.info().databaseFields[date]->logFieldNum, day.c_str()}});
      MarkHits_E(f.ts(), entry, true, kFilterAcceptHit);
      ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
      if (n == 0) {
        HitAccumulator& acc = *ProcessingThread(f.ts()).hitAccumulator;
        EXPECT_TRUE(acc.runs);
        SettleHitRuns(acc);
        acc.runs = runs;
      }
    }
  }
}

// The counts of two fields derived on the count's road (the file type of the
// page, the hour of day of the date/time): counting entries that leave them
// to the count (DerivedFieldsLeftToCount) gives, item numbers and all, what
// counting entries that had every field made before gives. The lines bring
// new pages, pages ending in a divider, new hours and days, and pages and
// hours of the line before; a count ends between two lines of the same
// page and hour, an entry that had its fields made before comes between two
// of another file type that leave them, the memo is forgotten in the middle,
// and later the profile's derivations change (the entries' plans are made
// again). The last lines bring values not read yet that need no clean-up
// (which the count's read marks read), pages of the length of the page of
// the line before that differ from it at their start, middle or end (and
// one that repeats it), and an empty page. The fields left are asked for
// before the entry is prepared, or by the entry once it knows its plan (the
// plain road's way): both leave the same fields on every line.
// Adds a page field, a date/time field keeping year, month and day, and the
// file type and hour of day derived from them, then readies the fixture;
// gives the four database fields.
std::array<long, 4> AddPageDateAndDerivedFields(DatabaseFixture& f) {
  const long page = f.AddField("page", "page", "/?");
  const long date = f.AddField("date/time", "date/time");
  const long type = f.AddField("file type", "flat", "");
  const long hour = f.AddField("hour of day", "flat", "");
  f.info().databaseFields[date]->suppressBottom = 3;
  auto logOf = [&](long field) { return f.info().databaseFields[field]->logFieldNum; };
  for (const long derived : {type, hour}) {
    f.config().logFields[logOf(derived)]->derivedFrom1 = logOf(derived == type ? page : date);
  }
  NoteLogFieldDerivationsChanged();
  WellKnownFieldNumbers& nums = *f.globals().fieldNums;
  nums.pageDBFieldNum = page;
  nums.dateTimeDBFieldNum = date;
  nums.pageLogFieldNum = logOf(page);
  nums.dateTimeLogFieldNum = logOf(date);
  nums.fileTypeLogFieldNum = logOf(type);
  nums.hourOfDayLogFieldNum = logOf(hour);
  f.Init();
  return {page, date, type, hour};
}

TEST(DerivedChains, FieldsLeftToTheCountCountAsFieldsMadeBefore) {
  struct Line {
    const char* page;
    const char* date;
    LogFilterResult result;
    bool madeBefore = false;               // also when the others leave them
    uint8_t state = LogEntry::kMadeClean;  // of the page and the date/time
    // A page the count's first read cleans up: produced, not read inline.
    bool uncleanPage = false;
    // The file type set before the count (as a filter sets it): only the
    // hour of day is left to it.
    bool typeSet = false;
    // The same for the hour of day: only the file type is left.
    bool hourSet = false;
    // The entry's field arrays cover none of the fields for the count's
    // inline reads: every read produces its field.
    bool uncovered = false;
  };
  constexpr uint8_t kPlain = LogEntry::kMadePlain;
  constexpr uint8_t kClean = LogEntry::kMadeClean;
  const char* const kLong = "/a/long/directory/name/for/the/page/of/these/lines/index.html";
  const char* const kOtherLong = "/a/long/directory/name/for/the/page/of/these/lines/index.htmx";
  const char* const kMiddleLong = "/a/long/directory/name/for/the/qage/of/these/lines/index.htmx";
  // Pairs of pages of one length: for n of 8, 16 and 64 alike in their
  // first n bytes and different in the next; for n of 9, 17 and 65 pages of
  // n bytes different in their last byte only.
  std::map<size_t, std::string> firstOf;
  std::map<size_t, std::string> secondOf;
  for (const size_t n : {8, 16, 64}) {
    firstOf[n] = "/" + std::string(n - 1, 'r') + "A/x.html";
    secondOf[n] = "/" + std::string(n - 1, 'r') + "B/x.html";
  }
  for (const size_t n : {9, 17, 65}) {
    firstOf[n] = "/s/" + std::string(n - 4, 's') + "a";
    secondOf[n] = "/s/" + std::string(n - 4, 's') + "b";
  }
  // Pages of one length and last bytes, alike in their first n bytes.
  std::map<size_t, std::string> endingAlikeOf[2];
  for (const size_t n : {8, 16, 64}) {
    endingAlikeOf[0][n] = "/" + std::string(n - 1, 't') + "A/page.html";
    endingAlikeOf[1][n] = "/" + std::string(n - 1, 't') + "B/page.html";
  }
  const Line kLines[] = {
      {"/a.html", "05/Nov/1998 14:30:59", kFilterAcceptPageView},
      {"/a.html", "05/Nov/1998 14:30:59", kFilterAcceptPageView},
      {"/a.html", "05/Nov/1998 14:31:00", kFilterAcceptPageView},  // a count ends before
      {"/b.gif", "05/Nov/1998 14:31:01", kFilterAcceptHit, true},
      {"/a.html", "05/Nov/1998 14:31:02", kFilterAcceptPageView},
      {"/docs/", "05/Nov/1998 14:59:59", kFilterAcceptPageView},
      {"/a.html", "05/Nov/1998 15:00:00", kFilterAcceptPageView},
      {"/c/d.PNG", "05/Nov/1998 15:10:00", kFilterAcceptHit},
      {"/b.gif", "05/Nov/1998 23:59:59", kFilterAcceptHit},
      {"/a.html", "06/Nov/1998 00:00:01", kFilterAcceptPageView},
      {"/docs/", "06/Nov/1998 00:00:02", kFilterAcceptPageView},
      {"/e.tar.gz", "06/Nov/1998 00:20:00", kFilterAcceptHit},  // the memo is forgotten after
      {"/a.html", "06/Nov/1998 00:30:00", kFilterAcceptPageView},
      {"/docs/", "06/Nov/1998 01:00:00", kFilterAcceptPageView},
      {"/f.html", "06/Nov/1998 01:00:01", kFilterAcceptPageView},
      {"/b.gif", "07/Nov/1998 09:00:00", kFilterAcceptHit},  // the derivations change before
      {"/g.jpeg", "07/Nov/1998 09:00:01", kFilterAcceptHit},
      {"/a.html", "07/Nov/1998 10:00:00", kFilterAcceptPageView},
      {"/g.jpeg", "07/Nov/1998 10:00:01", kFilterAcceptHit},
      {"/g.jpeg", "07/Nov/1998 10:00:02", kFilterAcceptHit, false, kPlain},
      {kLong, "07/Nov/1998 10:00:03", kFilterAcceptPageView, false, kPlain},
      {kLong, "07/Nov/1998 10:00:04", kFilterAcceptPageView},
      {kOtherLong, "07/Nov/1998 10:00:05", kFilterAcceptPageView, false, kPlain},
      {kMiddleLong, "07/Nov/1998 10:00:06", kFilterAcceptPageView},
      {"", "07/Nov/1998 10:00:07", kFilterAcceptPageView},
      {kOtherLong, "07/Nov/1998 10:00:08", kFilterAcceptPageView},
      {"/docs/intro-2025.html", "07/Nov/1998 10:00:09", kFilterAcceptPageView},
      {"/docs/intro-2026.html", "07/Nov/1998 10:00:10", kFilterAcceptPageView},
      {"/docs/intro-2026.html", "07/Nov/1998 10:00:11", kFilterAcceptPageView, false, kPlain},
      {"/dacs/intro-2026.html", "07/Nov/1998 10:00:12", kFilterAcceptPageView},
      // Produced pages: a new one, the one of the line before (and after),
      // one of a line further back, one on a new day.
      {"/h.html", "07/Nov/1998 10:00:13", kFilterAcceptPageView, false, kPlain, true},
      {"/h.html", "07/Nov/1998 10:00:14", kFilterAcceptPageView, false, kPlain, true},
      {"/h.html", "07/Nov/1998 10:00:15", kFilterAcceptPageView},
      {"/a.html", "07/Nov/1998 10:00:16", kFilterAcceptPageView, false, kPlain, true},
      {"/b.gif", "08/Nov/1998 00:00:00", kFilterAcceptHit, false, kPlain, true},
      {"/b.gif", "08/Nov/1998 00:00:01", kFilterAcceptHit},
      // Pages of one length that differ only after 8, 16 or 64 bytes (or in
      // their last byte), coming back as the page of the line before, as
      // one of the three pages before it (the latest, the oldest), as a
      // fourth older one, after an empty page.
      {firstOf[8].c_str(), "09/Nov/1998 10:00:00", kFilterAcceptPageView},
      {secondOf[8].c_str(), "09/Nov/1998 10:00:01", kFilterAcceptPageView},
      {firstOf[16].c_str(), "09/Nov/1998 10:00:02", kFilterAcceptPageView},
      {secondOf[16].c_str(), "09/Nov/1998 10:00:03", kFilterAcceptPageView},
      {firstOf[8].c_str(), "09/Nov/1998 10:00:04", kFilterAcceptPageView},
      {secondOf[8].c_str(), "09/Nov/1998 10:00:05", kFilterAcceptPageView},
      {secondOf[8].c_str(), "09/Nov/1998 10:00:06", kFilterAcceptPageView},
      {firstOf[64].c_str(), "09/Nov/1998 10:00:07", kFilterAcceptPageView},
      {secondOf[64].c_str(), "09/Nov/1998 10:00:08", kFilterAcceptPageView},
      {firstOf[16].c_str(), "09/Nov/1998 10:00:09", kFilterAcceptPageView},
      {firstOf[64].c_str(), "09/Nov/1998 10:00:10", kFilterAcceptPageView},
      {"", "09/Nov/1998 10:00:11", kFilterAcceptPageView},
      {secondOf[64].c_str(), "09/Nov/1998 10:00:12", kFilterAcceptPageView},
      {"", "09/Nov/1998 10:00:13", kFilterAcceptPageView},
      {firstOf[9].c_str(), "09/Nov/1998 10:00:14", kFilterAcceptPageView},
      {secondOf[9].c_str(), "09/Nov/1998 10:00:15", kFilterAcceptPageView},
      {firstOf[17].c_str(), "09/Nov/1998 10:00:16", kFilterAcceptPageView},
      {secondOf[17].c_str(), "09/Nov/1998 10:00:17", kFilterAcceptPageView},
      {firstOf[9].c_str(), "09/Nov/1998 10:00:18", kFilterAcceptPageView},
      {secondOf[17].c_str(), "09/Nov/1998 10:00:19", kFilterAcceptPageView},
      {firstOf[65].c_str(), "09/Nov/1998 10:00:20", kFilterAcceptPageView},
      {secondOf[65].c_str(), "09/Nov/1998 10:00:21", kFilterAcceptPageView},
      {firstOf[17].c_str(), "09/Nov/1998 10:00:22", kFilterAcceptPageView},
      {firstOf[65].c_str(), "09/Nov/1998 10:00:23", kFilterAcceptPageView},
      // Pages of hits coming back, between page views, found in the table
      // of pages of hits or not (pages that end alike share a place there).
      {"/img/a.gif", "09/Nov/1998 10:00:24", kFilterAcceptHit},
      {"/img/b.gif", "09/Nov/1998 10:00:25", kFilterAcceptHit},
      {"/img/a.gif", "09/Nov/1998 10:00:26", kFilterAcceptHit},
      {"/img/a.gif", "09/Nov/1998 10:00:27", kFilterAcceptPageView},
      {"/img/a.gif", "09/Nov/1998 10:00:28", kFilterAcceptHit},
      {"/x/photo1.jpg", "09/Nov/1998 10:00:29", kFilterAcceptHit},
      {"/y/photo1.jpg", "09/Nov/1998 10:00:30", kFilterAcceptHit},
      {"/x/photo1.jpg", "09/Nov/1998 10:00:31", kFilterAcceptHit},
      {secondOf[64].c_str(), "09/Nov/1998 10:00:32", kFilterAcceptHit},
      {firstOf[64].c_str(), "09/Nov/1998 10:00:33", kFilterAcceptHit},
      {secondOf[64].c_str(), "09/Nov/1998 10:00:34", kFilterAcceptHit},
      {firstOf[8].c_str(), "09/Nov/1998 10:00:35", kFilterAcceptHit},
      {"/y/photo1.jpg", "09/Nov/1998 10:00:36", kFilterAcceptHit},
      {"/img/b.gif", "09/Nov/1998 10:00:37", kFilterAcceptHit},
      // Page views of pages that end alike, and of one that does not, coming
      // back after more than three others.
      {endingAlikeOf[0][8].c_str(), "09/Nov/1998 10:00:38", kFilterAcceptPageView},
      {endingAlikeOf[1][8].c_str(), "09/Nov/1998 10:00:39", kFilterAcceptPageView},
      {endingAlikeOf[0][16].c_str(), "09/Nov/1998 10:00:40", kFilterAcceptPageView},
      {kOtherLong, "09/Nov/1998 10:00:41", kFilterAcceptPageView},
      {endingAlikeOf[1][16].c_str(), "09/Nov/1998 10:00:42", kFilterAcceptPageView},
      {endingAlikeOf[0][64].c_str(), "09/Nov/1998 10:00:43", kFilterAcceptPageView},
      {endingAlikeOf[1][64].c_str(), "09/Nov/1998 10:00:44", kFilterAcceptPageView},
      {endingAlikeOf[0][8].c_str(), "09/Nov/1998 10:00:45", kFilterAcceptPageView},
      {endingAlikeOf[1][16].c_str(), "09/Nov/1998 10:00:46", kFilterAcceptPageView},
      {kOtherLong, "09/Nov/1998 10:00:47", kFilterAcceptPageView},
      {endingAlikeOf[1][8].c_str(), "09/Nov/1998 10:00:48", kFilterAcceptPageView},
      {endingAlikeOf[0][64].c_str(), "09/Nov/1998 10:00:49", kFilterAcceptPageView},
      {endingAlikeOf[0][16].c_str(), "09/Nov/1998 10:00:50", kFilterAcceptPageView},
      {endingAlikeOf[1][64].c_str(), "09/Nov/1998 10:00:51", kFilterAcceptPageView},
      // Lines whose file type a filter set, which leave only the hour of day
      // (their type is not the one of their page), between lines that leave
      // both fields: of the page and hour of the line before, of a new hour,
      // of a page and hour seen before, of a new page.
      {"/a.html", "09/Nov/1998 10:00:52", kFilterAcceptPageView, false, kClean, false, true},
      {"/a.html", "09/Nov/1998 10:00:53", kFilterAcceptPageView},
      {"/a.html", "09/Nov/1998 10:00:54", kFilterAcceptPageView, false, kClean, false, true},
      {"/b.gif", "09/Nov/1998 11:00:00", kFilterAcceptHit, false, kClean, false, true},
      {"/b.gif", "09/Nov/1998 11:00:01", kFilterAcceptHit, false, kClean, false, true},
      {"/c/d.PNG", "09/Nov/1998 11:00:02", kFilterAcceptHit},
      {"/b.gif", "09/Nov/1998 11:00:03", kFilterAcceptHit},
      {"/k.html", "09/Nov/1998 12:00:00", kFilterAcceptPageView, false, kClean, false, true},
      {"/k.html", "09/Nov/1998 12:00:01", kFilterAcceptPageView},
      // Lines whose hour of day a filter set, which leave only the file
      // type, among lines that leave only the hour and lines that leave
      // both: three sets of fields left, in turn and again.
      {"/a.html", "09/Nov/1998 12:00:02", kFilterAcceptPageView, false, kClean, false, false,
       true},
      {"/k.html", "09/Nov/1998 12:00:03", kFilterAcceptPageView, false, kClean, false, true},
      {"/b.gif", "09/Nov/1998 13:00:00", kFilterAcceptHit},
      {"/b.gif", "09/Nov/1998 13:00:01", kFilterAcceptHit, false, kClean, false, false, true},
      {"/c/d.PNG", "09/Nov/1998 13:00:02", kFilterAcceptHit, false, kClean, false, true},
      {"/a.html", "09/Nov/1998 14:00:00", kFilterAcceptPageView, false, kClean, false, false,
       true},
      {"/a.html", "09/Nov/1998 14:00:01", kFilterAcceptPageView},
      // Lines whose arrays the count cannot read inline: of the page and
      // hour of the line before, of a new page, of a new hour, then a line
      // read inline again.
      {"/a.html", "09/Nov/1998 14:00:02", kFilterAcceptPageView, false, kClean, false, false,
       false, true},
      {"/m.html", "09/Nov/1998 14:00:03", kFilterAcceptPageView, false, kClean, false, false,
       false, true},
      {"/b.gif", "09/Nov/1998 15:00:00", kFilterAcceptHit, false, kPlain, false, false, false,
       true},
      {"/m.html", "09/Nov/1998 15:00:01", kFilterAcceptPageView},
  };
  // Counts the lines in a profile of its own, leaving the derived fields to
  // the count or not; gives every group's keys (item texts and numbers) and
  // how many lines left fields to the count, and which fields each line left.
  enum class Road { kMadeBefore, kAskedBefore, kAskedAtPlan };
  auto count = [&](Road road, bool directoriesOnly) {
    DatabaseFixture f;
    const std::array<long, 4> fields = AddPageDateAndDerivedFields(f);
    const long page = fields[0], date = fields[1], type = fields[2], hour = fields[3];
    auto logOf = [&](long field) { return f.info().databaseFields[field]->logFieldNum; };
    f.globals().addToDatabase = true;
    ConfigStruct& c = f.config();
    c.count_hits = c.count_page_views = true;
    c.tally_hits_on_directories_only = directoriesOnly;
    for (const long field : {page, type, hour}) f.AddGroup({field, date});
    size_t left = 0;
    std::vector<uint64_t> leftOfLine;
    for (size_t n = 0; n < std::size(kLines); n++) {
      if (n == 2) {
        // As when the count reaches its bound: its sums are flushed, and the
        // next count keeps the memo.
        ProcessingThread(f.ts()).hitAccumulator->visitorNumbers = HitAccumulator::kMaxRemembered +
                                                                  1;
      }
      if (n == 12) {
        // As when the memo outgrows its budget: the sums are flushed, the
        // memo forgotten.
        FlushHitAccumulator_E(f.ts());
        ResetHitAccumulator(f.ts());
      }
      if (n == 15) NoteLogFieldDerivationsChanged();
      const Line& line = kLines[n];
      LogEntry entry(f.ts(), "");
      for (const auto& [field, value] : {std::pair{page, line.page}, {date, line.date}}) {
        entry.SetFieldByLogFieldNum(f.ts(), logOf(field), value);
        entry.fieldStates[logOf(field)] = line.state;
      }
      if (line.uncleanPage) entry.fieldStates[logOf(page)] = LogEntry::kFieldMade;
      if (line.typeSet) entry.SetFieldByLogFieldNum(f.ts(), logOf(type), "(set)");
      if (line.hourSet) entry.SetFieldByLogFieldNum(f.ts(), logOf(hour), "(set)");
      if (road == Road::kMadeBefore || line.madeBefore) {
        entry.ProcessAfterFiltering_E(f.ts(), 0);
      } else if (road == Road::kAskedBefore) {
        entry.ProcessAfterFiltering_E(f.ts(), DerivedFieldsLeftToCount(f.ts(), entry));
      } else {
        entry.ProcessAfterFilteringOfPlan_E(f.ts(), DerivedFieldsLeftToCountOfPlan);
      }
      if (entry.deferredFields != 0) left++;
      leftOfLine.push_back(entry.deferredFields);
      if (line.uncovered) entry.inlineReadCount = 0;
      MarkHits_E(f.ts(), entry, true, line.result);
      EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
      // The count read both fields.
      for (const long field : {page, date}) {
        EXPECT_EQ(LogEntry::kMadeClean, entry.fieldStates[logOf(field)]) << n << " " << field;
      }
    }
    FlushHitAccumulator_E(f.ts());
    EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
    const std::vector<Keys> groups = KeysOfEveryGroup(f, true);
    EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
    return std::make_tuple(groups, left, leftOfLine);
  };
  const auto [made, none, noneOfLine] = count(Road::kMadeBefore, false);
  const auto [leftToCount, left, leftOfLine] = count(Road::kAskedBefore, false);
  EXPECT_EQ(0u, none);
  EXPECT_EQ(std::vector<uint64_t>(std::size(kLines), 0), noneOfLine);
  // All but the first line of the read, the first after the memo was
  // forgotten (the count makes its table of derived chains) and the one
  // made before.
  EXPECT_EQ(std::size(kLines) - 3, left);
  EXPECT_EQ(made, leftToCount);
  const auto [leftAtPlan, leftAtPlanCount, leftAtPlanOfLine] = count(Road::kAskedAtPlan, false);
  EXPECT_EQ(leftOfLine, leftAtPlanOfLine);
  EXPECT_EQ(made, leftAtPlan);
  EXPECT_EQ(Counts(6, 5, 0), made[2].at("2:00 PM - 3:00 PM #2 | 05/Nov/1998 __:__:__ #2 | "));
  EXPECT_EQ(Counts(3, 3, 0), made[0].at("/docs/{default} #4 | __/Nov/1998 __:__:__ #3 | "));
  // With hits counted on directories only, the page of a hit is walked from
  // the level above it (a hit on a page at the root is skipped whole), on
  // either road, while the page views before and after it keep their pages.
  const auto [madeOnDirectories, noneOnDirectories, noneOnDirectoriesOfLine] = count(
      Road::kMadeBefore, true);
  const auto [leftOnDirectories, leftCount, leftOnDirectoriesOfLine] = count(Road::kAskedBefore,
                                                                             true);
  EXPECT_EQ(0u, noneOnDirectories);
  EXPECT_EQ(noneOfLine, noneOnDirectoriesOfLine);
  EXPECT_EQ(left, leftCount);
  EXPECT_EQ(madeOnDirectories, leftOnDirectories);
  const auto [leftAtPlanOnDirectories, atPlanCount, atPlanOnDirectoriesOfLine] = count(
      Road::kAskedAtPlan, true);
  EXPECT_EQ(leftOnDirectoriesOfLine, atPlanOnDirectoriesOfLine);
  EXPECT_EQ(madeOnDirectories, leftAtPlanOnDirectories);
  auto pages = [](const std::map<std::string, Counts>& keys, std::string_view page) {
    size_t found = 0;
    for (const auto& [key, counts] : keys) found += key.starts_with(page);
    return found;
  };
  EXPECT_NE(0u, pages(made[0], "/b.gif #"));
  EXPECT_EQ(0u, pages(madeOnDirectories[0], "/b.gif #"));
  EXPECT_EQ(0u, pages(madeOnDirectories[0], "/c/d.PNG #"));
  EXPECT_NE(0u, pages(madeOnDirectories[0], "/c/ #"));
  EXPECT_NE(0u, pages(madeOnDirectories[0], "/docs/intro-2026.html #"));
  // Pages that end alike count their own page views on their day, on
  // either road.
  auto pageViews = [](const std::map<std::string, Counts>& keys, const std::string& page) {
    uint64_t views = 0;
    for (const auto& [key, counts] : keys) {
      if (key.starts_with(page + " #") && key.find("| 09/Nov/1998 __:__:__ #") != key.npos) {
        views += std::get<1>(counts);
      }
    }
    return views;
  };
  for (const auto& alike : endingAlikeOf) {
    for (const auto& [n, page] : alike) {
      EXPECT_EQ(2u, pageViews(made[0], page)) << page;
      EXPECT_EQ(2u, pageViews(leftToCount[0], page)) << page;
      EXPECT_EQ(2u, pageViews(leftOnDirectories[0], page)) << page;
    }
  }
}

// A profile of a page and its file type, derived from it, counted together
// in one group; hits and page views counted.
struct PageAndType {
  long page;
  long type;
};
PageAndType SetUpPageAndType(DatabaseFixture& f) {
  const long page = f.AddField("page", "page", "/?");
  const long type = f.AddField("file type", "flat", "");
  auto logOf = [&](long field) { return f.info().databaseFields[field]->logFieldNum; };
  f.config().logFields[logOf(type)]->derivedFrom1 = logOf(page);
  NoteLogFieldDerivationsChanged();
  WellKnownFieldNumbers& nums = *f.globals().fieldNums;
  nums.pageDBFieldNum = page;
  nums.pageLogFieldNum = logOf(page);
  nums.fileTypeLogFieldNum = logOf(type);
  f.Init();
  f.globals().addToDatabase = true;
  f.config().count_hits = f.config().count_page_views = true;
  f.AddGroup({page, type});
  return {page, type};
}

// The plain road of the single-threaded read asks for its settings once for
// a run of lines (PlainLogEntryRoad) and then leaves to the count only what
// the general road (DerivedFieldsLeftToCount) would leave. Each row changes
// settings between two runs, and is undone before the next: the road asked
// again follows, and wherever it is plain the fields left agree.
TEST(DerivedChains, PlainRoadLeavesWhatTheGeneralRoadLeaves) {
  DatabaseFixture f;
  const auto [page, type] = SetUpPageAndType(f);
  auto logOf = [&](long field) { return f.info().databaseFields[field]->logFieldNum; };
  ConfigStruct& c = f.config();
  LogEntry entry(f.ts(), "");
  auto fresh = [&] {
    entry.ResetBorrowing(f.ts(), "", 0);
    entry.SetFieldByLogFieldNum(f.ts(), logOf(page), "/a.html");
    entry.fieldStates[logOf(page)] = LogEntry::kMadeClean;
  };
  // Before the first count of the read there is no accumulator: nothing is
  // left on either road.
  fresh();
  ASSERT_EQ(PlainRoad::kCountMakesDerived, PlainLogEntryRoad(f.ts()));
  EXPECT_EQ(0u, DerivedFieldsLeftToCountOfLine(f.ts(), entry));
  EXPECT_EQ(0u, DerivedFieldsLeftToCount(f.ts(), entry));
  entry.ProcessAfterFiltering_E(f.ts(), 0);
  MarkHits_E(f.ts(), entry, true, kFilterAcceptPageView);
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  const uint64_t typeBit = uint64_t{1} << logOf(type);
  FILE* accepted = std::tmpfile();
  ASSERT_NE(nullptr, accepted);
  struct Row {
    const char* name;
    std::function<void(bool)> set;  // true: change, false: undo
    PlainRoad road;
  };
  GlobalsStruct& g = f.globals();
  auto mask = [&](uint32_t type) {
    return [&c, type](bool on) { c.verboseMask = on ? type : 0; };
  };
  const Row kRows[] = {
      {"as read", [](bool) {}, PlainRoad::kCountMakesDerived},
      {"hits traced", mask(kOutputHits), PlainRoad::kPlain},
      {"hit details traced", mask(kOutputHitDetails), PlainRoad::kPlain},
      {"parsing traced", mask(kOutputParsing), PlainRoad::kPlain},
      {"output to the master profile", [&](bool on) { c.allOutputToMasterConfig = on; },
       PlainRoad::kPlain},
      {"accepted entries written",
       [&](bool on) { g.acceptedEntriesFile = on ? accepted : nullptr; }, PlainRoad::kNone},
      {"no database", [&](bool on) { g.addToDatabase = !on; }, PlainRoad::kNone},
      {"several threads", [&](bool on) { g.multithreadedLogReading = on; }, PlainRoad::kNone},
      {"host look-ups", [&](bool on) { c.look_up_ip_numbers = on; }, PlainRoad::kNone},
  };
  for (const Row& row : kRows) {
    row.set(true);
    fresh();
    const PlainRoad road = PlainLogEntryRoad(f.ts());
    EXPECT_EQ(row.road, road) << row.name;
    const uint64_t general = DerivedFieldsLeftToCount(f.ts(), entry);
    if (road == PlainRoad::kCountMakesDerived) {
      EXPECT_EQ(typeBit, general) << row.name;
      EXPECT_EQ(general, DerivedFieldsLeftToCountOfLine(f.ts(), entry)) << row.name;
      EXPECT_EQ(general, DerivedFieldsLeftToCountOfPlan(f.ts(), entry.PlanMaking(f.ts())))
          << row.name;
    } else if (road == PlainRoad::kPlain) {
      // The plain road leaves nothing here, as the general road.
      EXPECT_EQ(0u, general) << row.name;
    }
    ASSERT_FALSE(f.ts().errorFlag) << row.name << ": " << f.TakeError();
    row.set(false);
  }
  std::fclose(accepted);
  // Undone, the first road again.
  fresh();
  EXPECT_EQ(PlainRoad::kCountMakesDerived, PlainLogEntryRoad(f.ts()));
  EXPECT_EQ(typeBit, DerivedFieldsLeftToCount(f.ts(), entry));
  FlushHitAccumulator_E(f.ts());
  EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
}

// The road of a plan checked once per line leaves to the count what the
// general road leaves, line after line, while what the accumulator was laid
// out for changes between runs of lines: each row changes it (and is undone
// after its lines), and the first line after the change, when the thread's
// accumulator may be of the old layout, is compared as well as the lines
// after it, when the count has made it again.
TEST(DerivedChains, PlanRoadFollowsTheAccumulatorsLayout) {
  DatabaseFixture f;
  const auto [page, type] = SetUpPageAndType(f);
  auto logOf = [&](long field) { return f.info().databaseFields[field]->logFieldNum; };
  ASSERT_EQ(PlainRoad::kCountMakesDerived, PlainLogEntryRoad(f.ts()));
  const uint64_t typeBit = uint64_t{1} << logOf(type);
  LogEntry entry(f.ts(), "");
  const char* const kPages[] = {"/a.html", "/b/c.gif", "/a.html", "/d.css"};
  size_t lines = 0;
  // Counts one line, with before run between the making of its fields and
  // its count; gives what the plan's road left to the count.
  auto countLine = [&](const std::string& what, const std::function<void()>& before = nullptr) {
    entry.ResetBorrowing(f.ts(), "", 0);
    entry.SetFieldByLogFieldNum(f.ts(), logOf(page), kPages[lines++ % std::size(kPages)]);
    entry.fieldStates[logOf(page)] = LogEntry::kMadeClean;
    const uint64_t ofPlan = DerivedFieldsLeftToCountOfPlan(f.ts(), entry.PlanMaking(f.ts()));
    EXPECT_EQ(DerivedFieldsLeftToCount(f.ts(), entry), ofPlan) << what;
    entry.ProcessAfterFiltering_E(f.ts(), ofPlan);
    if (before) before();
    MarkHits_E(f.ts(), entry, true, kFilterAcceptPageView);
    EXPECT_FALSE(f.ts().errorFlag) << what << ": " << f.TakeError();
    // The count took (or made) an accumulator of the layout of now.
    const HitAccumulator* acc = ProcessingThread(f.ts()).hitAccumulator.get();
    EXPECT_TRUE(
        acc && acc->owner == &f.info() && acc->fieldCount == f.info().databaseFields.size() &&
        acc->groupCount == f.info().xrefGroups.size() && acc->groups.size() == acc->groupCount)
        << what;
    return ofPlan;
  };
  std::vector<DatabaseFieldInfo*>& dbFields = f.info().databaseFields;
  std::shared_ptr<XrefGroup> removed;
  struct Row {
    const char* name;
    std::function<void(bool)> set;  // true: change, false: undo
  };
  const Row kRows[] = {
      {"as read", [](bool) {}},
      {"accumulator reset",
       [&](bool on) {
         if (on) ResetHitAccumulator(f.ts());
       }},
      {"accumulator handed over",
       [&](bool on) {
         if (on) ProcessingThread(f.ts()).hitAccumulator.reset();
       }},
      {"group removed",
       [&](bool on) {
         if (on) {
           removed = f.info().xrefGroups.back();
           f.info().xrefGroups.pop_back();
         } else {
           f.info().xrefGroups.push_back(std::move(removed));
         }
       }},
      {"database field list moved",
       [&](bool on) {
         if (on) dbFields.reserve(dbFields.capacity() + 8);
       }},
      {"derivations changed",
       [&](bool on) {
         if (on) NoteLogFieldDerivationsChanged();
       }},
  };
  countLine("first line");
  for (const Row& row : kRows) {
    // A count's sums belong to its layout: flushed before it changes.
    FlushHitAccumulator_E(f.ts());
    ASSERT_FALSE(f.ts().errorFlag) << row.name << ": " << f.TakeError();
    row.set(true);
    uint64_t last = 0;
    for (int line = 0; line < 3; line++) last = countLine(row.name);
    // Once the count has laid its accumulator out again, the fields are left
    // again.
    EXPECT_EQ(typeBit, last) << row.name;
    FlushHitAccumulator_E(f.ts());
    ASSERT_FALSE(f.ts().errorFlag) << row.name << ": " << f.TakeError();
    row.set(false);
    countLine(std::string(row.name) + ", undone");
  }
  // A group removed after a line's fields were left to the count under the
  // plan, before its count: the count still sees it gone.
  FlushHitAccumulator_E(f.ts());
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  countLine("group removed before the count", [&] {
    removed = f.info().xrefGroups.back();
    f.info().xrefGroups.pop_back();
  });
  countLine("group removed, the line after");
  FlushHitAccumulator_E(f.ts());
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  f.info().xrefGroups.push_back(std::move(removed));
  countLine("group put back");
  EXPECT_EQ(typeBit, countLine("at the end"));
  FlushHitAccumulator_E(f.ts());
  EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
}

TEST(EntryVisitor, ItemNumberOfTheVisitorId) {
  DatabaseFixture f;
  long visitor = f.AddField("visitor id", "visitorid");
  f.Init();
  long logField = f.info().databaseFields[visitor]->logFieldNum;
  LogEntry entry(f.ts(), "");
  entry.SetFieldByLogFieldNum(f.ts(), logField, "10.0.0.1-agent");
  entry.fieldStates[logField] = LogEntry::kMadeClean;
  EXPECT_EQ(0u, GetEntryVisitorNum_E(f.ts(), entry));  // no visitor-id database field

  f.globals().fieldNums->visitorIdDBFieldNum = visitor;
  f.globals().fieldNums->visitorIdLogFieldNum = logField;
  unsigned long first = GetEntryVisitorNum_E(f.ts(), entry);
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  EXPECT_GT(first, 0u);
  EXPECT_EQ(first, GetEntryVisitorNum_E(f.ts(), entry));
  EXPECT_STREQ("10.0.0.1-agent", GetItemFromNum_E(f.ts(), visitor, first));
}

}  // namespace

// The workers' records serve the derived fields whose chains they learnt for
// a source value (the file type of a page, the hour of day of a date/time),
// also line after line from one row, and count as the entries themselves
// counted on one thread: pages that repeat (a row served again), that
// alternate, that are new to the count's memo, a derived value set by a
// filter (not left), and a new memo between blocks.
TEST(WorkerRows, ServedFieldsCountAsTheEntriesThemselves) {
  struct Line {
    const char* page;
    const char* date;
    bool typeSet = false;
  };
  const Line kLines[] = {
      {"/a.html", "09/Nov/1998 10:00:00"},
      {"/a.html", "09/Nov/1998 10:00:01"},
      {"/b.gif", "09/Nov/1998 10:00:02"},
      {"/a.html", "09/Nov/1998 10:00:03"},
      {"/a.html", "09/Nov/1998 10:00:04"},
      {"/a.html", "09/Nov/1998 11:00:00"},
      {"/b.gif", "09/Nov/1998 11:00:01"},
      {"/b.gif", "09/Nov/1998 11:00:02"},
      {"/c.PNG", "09/Nov/1998 11:00:03"},
      {"/c.PNG", "09/Nov/1998 11:00:04"},
      {"/a.html", "09/Nov/1998 11:00:05", true},
      {"/a.html", "09/Nov/1998 11:00:06"},
      {"/d.pdf", "10/Nov/1998 12:00:00"},
      {"/d.pdf", "10/Nov/1998 12:00:01"},
      {"/a.html", "10/Nov/1998 12:00:02"},
      {"/b.gif", "10/Nov/1998 13:00:00"},
      {"/b.gif", "10/Nov/1998 13:00:01"},
      {"/a.html", "10/Nov/1998 13:00:02"},
      // The hour and page of the block before, under another memo.
      {"/a.html", "10/Nov/1998 13:00:03"},
      {"/a.html", "10/Nov/1998 13:00:04"},
      {"/b.gif", "10/Nov/1998 13:00:05"},
      {"/e.html", "10/Nov/1998 14:00:00"},
      {"/e.html", "10/Nov/1998 14:00:01"},
      {"/a.html", "10/Nov/1998 14:00:02"},
  };
  constexpr size_t kBatch = 6;
  // Counts the lines entry by entry, or as a worker's records in blocks of
  // kBatch lines (the memo of the count taken at each block's start, a new
  // one made from the third on); gives every group's keys, and the records with
  // served fields.
  auto count = [&](bool records) {
    DatabaseFixture f;
    const std::array<long, 4> fields = AddPageDateAndDerivedFields(f);
    const long page = fields[0], date = fields[1], type = fields[2], hour = fields[3];
    auto logOf = [&](long field) { return f.info().databaseFields[field]->logFieldNum; };
    GlobalsStruct& g = f.globals();
    g.addToDatabase = true;
    g.logPipeline = std::make_shared<LogReadPipeline>();
    LogReadPipeline& p = *g.logPipeline;
    ConfigStruct& c = f.config();
    c.count_hits = c.count_page_views = true;
    for (const long field : {page, type, hour}) f.AddGroup({field, date});
    PlanCountedFields(f.ts());
    EXPECT_EQ(4u, p.countedDBLogFields.size());
    ProcessingThreadState& state = ProcessingThread(f.ts());
    g.multithreadedLogReading = records;
    state.hitSumsFlushedElsewhere = records;
    size_t served = 0;
    std::vector<std::unique_ptr<LogEntry>> entries;
    LogEntryBlock block;
    for (size_t from = 0; from < std::size(kLines); from += kBatch) {
      const size_t to = std::min(from + kBatch, std::size(kLines));
      if (records && from == 2 * kBatch) {
        // A new memo (and generation): the rows learnt are forgotten.
        state.hitSumsFlushedElsewhere = false;
        FlushHitAccumulator_E(f.ts());
        ResetHitAccumulator(f.ts());
        state.hitSumsFlushedElsewhere = true;
      }
      block.Clear();
      // Each block of the read has a number of its own.
      block.sequence = from / kBatch;
      entries.clear();
      {
        std::lock_guard<std::mutex> hold(p.chainsMutex);
        state.countedChains = p.publishedChains;
      }
      state.countedSlots.clear();
      state.foundChains.clear();
      for (size_t n = from; n < to; n++) {
        const Line& line = kLines[n];
        entries.push_back(std::make_unique<LogEntry>(f.ts(), ""));
        LogEntry& entry = *entries.back();
        for (const auto& [field, value] : {std::pair{page, line.page}, {date, line.date}}) {
          entry.SetFieldByLogFieldNum(f.ts(), logOf(field), value);
          entry.fieldStates[logOf(field)] = LogEntry::kMadeClean;
        }
        if (line.typeSet) entry.SetFieldByLogFieldNum(f.ts(), logOf(type), "(set)");
        entry.filterResult = kFilterAcceptPageView;
        if (!records) continue;
        state.currentBlock = &block;
        entry.ProcessAfterFiltering_E(f.ts(), WorkerFieldsLeftToCount(f.ts(), entry));
        const bool left = entry.deferredFields != 0;
        QueueLogEntryForDatabase(f.ts(), &entry);
        state.currentBlock = nullptr;
        EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
        // Fields left unmade are those the record serves.
        if (left && entry.deferredFields != 0) served++;
      }
      for (size_t i = 0; i < entries.size(); i++) {
        LogEntry& entry = *entries[i];
        if (records) {
          state.countedRecord = block.RecordOf(i);
          state.countedEntryBefore = i > 0 ? entries[i - 1].get() : nullptr;
          state.currentBlock = &block;
        } else {
          entry.ProcessAfterFiltering_E(f.ts(), 0);
        }
        MarkHits_E(f.ts(), entry, true, kFilterAcceptPageView);
        state.currentBlock = nullptr;
        EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
      }
      state.countedEntryBefore = nullptr;
    }
    state.hitSumsFlushedElsewhere = false;
    g.multithreadedLogReading = false;
    FlushHitAccumulator_E(f.ts());
    EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
    const std::vector<Keys> groups = KeysOfEveryGroup(f, false);
    EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
    state.countedChains.reset();
    state.countedSlots.clear();
    p.publishedChains.reset();
    g.logPipeline.reset();
    return std::make_pair(groups, served);
  };
  const auto [read, none] = count(false);
  const auto [fromRecords, served] = count(true);
  EXPECT_EQ(0u, none);
  EXPECT_EQ(read, fromRecords);
  ASSERT_EQ(3u, read.size());
  EXPECT_EQ(Counts(1, 1, 0), read[1].at("(set) | 09/Nov/1998 __:__:__ | "));
  // Served on most lines after the first block, rows served again among them.
  EXPECT_LE(6u, served);
}
