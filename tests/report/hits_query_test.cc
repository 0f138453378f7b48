#include "report/hits_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/database.h"
#include "database/database_fixture.h"
#include "database/hit_buffers.h"
#include "database/write_database.h"
#include "report/page_descriptor.h"

namespace {

struct Mark {
  std::vector<const char*> items;  // one text per field of group 0
  unsigned long hits, pageViews;
  double bytes;
  std::vector<unsigned long> visitors;  // visitor item numbers, at least one
};

// Fields "page" (page), "method" (flat) counted together in group 0, and
// "agent" (flat) in group 1 alone.
class HitsQueryTest : public ::testing::Test {
 protected:
  HitsQueryTest() {
    page = f.AddField("page", "page", "/?");
    method = f.AddField("method", "flat");
    agent = f.AddField("agent", "flat");
    f.AddGroup({page, method});
    f.AddGroup({agent});
    f.info().num_database_segments = 3;
    f.config().count_hits = f.config().count_page_views = true;
    f.config().count_bandwidth = f.config().count_visitors = true;
    f.Init();
  }

  unsigned long Item(long field, const char* text) {
    return GetNumFromItem_E(f.ts(), field, text);
  }

  // Counts the marks into group 0 and commits the database.
  void Build(const std::vector<Mark>& marks) {
    ThreadStruct& ts = f.ts();
    BeginDatabaseRun_E(ts);
    CreateAllDatabases_E(ts);
    ASSERT_FALSE(ts.errorFlag) << f.TakeError();
    for (const Mark& m : marks) {
      DBId key(2);
      key.SetItem(0, Item(page, m.items[0]));
      key.SetItem(1, Item(method, m.items[1]));
      unsigned long segment = GetDBNumFromID(ts, key);
      // Every mark carries a visitor, as hit marking does.
      MarkDBHit_E(ts, 0, segment, key, m.hits, m.pageViews, m.bytes, m.visitors[0], nullptr, 0);
      for (size_t v = 1; v < m.visitors.size(); v++) {
        MarkDBHit_E(ts, 0, segment, key, 0, 0, 0, m.visitors[v], nullptr, 0);
      }
      ASSERT_FALSE(ts.errorFlag) << f.TakeError();
    }
    WriteDatabaseData_E(ts, false);
    CommitDatabase_E(ts);
    ASSERT_FALSE(ts.errorFlag) << f.TakeError();
  }

  // Root "/" and "" are items 1 of the two fields.
  void BuildSample() {
    Build({
        {{"/", ""}, 10, 6, 1000, {1, 2, 3}},
        {{"/a.html", ""}, 3, 2, 300, {1}},
        {{"/b.html", ""}, 5, 3, 500, {2, 3}},
        {{"/a.html", "GET"}, 2, 1, 200, {1}},
        {{"/", "GET"}, 7, 4, 700, {1, 2}},
    });
  }

  HitsRecord Query(const char* pageText, const char* methodText, const char* agentText = "*1") {
    PageDescriptor p(f.ts());
    p.SetFieldLimit(page, pageText);
    p.SetFieldLimit(method, methodText);
    p.SetFieldLimit(agent, agentText);
    EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
    HitsRecord r = Hits_E(f.ts(), p);
    EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
    return r;
  }

  HitsQueryState& State() { return *f.info().hitsQueryState; }

  DatabaseFixture f;
  long page, method, agent;
};

TEST_F(HitsQueryTest, TotalsOfTheKeysTheLimitsSelect) {
  BuildSample();
  std::string a = "*" + std::to_string(Item(page, "/a.html"));
  std::string b = "*" + std::to_string(Item(page, "/b.html"));
  std::string get = "*" + std::to_string(Item(method, "GET"));
  std::string agentItem = "*" + std::to_string(Item(agent, "curl"));
  struct Case {
    std::string page, method, agent;
    uint64_t hits, pageViews;
    double bytes;
    uint64_t visitors;
  };
  const Case kCases[] = {
      {"*1", "*1", "*1", 10, 6, 1000, 3},  // no limits: the root key
      {a, "*1", "*1", 3, 2, 300, 1},
      {a + ";" + b, "*1", "*1", 8, 5, 800, 0},  // two keys: no visitor total
      {a + ";" + b, get, "*1", 2, 1, 200, 0},   // /b.html with GET is absent
      {"*1", get, "*1", 7, 4, 700, 2},
      {a, "*1", agentItem, 0, 0, 0, 0},  // no group holds page and agent
      {"", "*1", "*1", 0, 0, 0, 0},      // a limit that selects nothing
  };
  for (const Case& c : kCases) {
    HitsRecord r = Query(c.page.c_str(), c.method.c_str(), c.agent.c_str());
    std::string what = c.page + "," + c.method + "," + c.agent;
    EXPECT_EQ(c.hits, r.hits) << what;
    EXPECT_EQ(c.pageViews, r.pageViews) << what;
    EXPECT_EQ(c.bytes, r.bytes) << what;
    EXPECT_EQ(c.visitors, r.visitors) << what;
  }
}

TEST_F(HitsQueryTest, CacheKeepsTwoGenerationsOfItsShare) {
  BuildSample();
  // One share of 4 entries per group (8 over two groups): the new table turns
  // old at the first lookup after it holds more than 2.
  f.info().database_read_cache_size = 8;
  std::vector<std::string> pages;
  for (const char* text : {"/", "/a.html", "/b.html"})
    pages.push_back("*" + std::to_string(Item(page, text)));
  std::string absent = "*" + std::to_string(Item(page, "/never.html"));

  EXPECT_EQ(3u, Query(pages[1].c_str(), "*1").hits);
  ASSERT_TRUE(State().newReadCache[0]);
  EXPECT_EQ(1u, State().newReadCache[0]->numEntries);
  EXPECT_EQ(0u, Query(absent.c_str(), "*1").hits);  // a miss is cached too
  EXPECT_EQ(2u, State().newReadCache[0]->numEntries);
  EXPECT_EQ(3u, Query(pages[1].c_str(), "*1").hits);  // found in the new table
  EXPECT_EQ(2u, State().newReadCache[0]->numEntries);
  EXPECT_EQ(5u, Query(pages[2].c_str(), "*1").hits);
  EXPECT_EQ(3u, State().newReadCache[0]->numEntries);
  // Rotation: the three keys become the old generation; a key found there is
  // copied into the new one.
  EXPECT_EQ(10u, Query(pages[0].c_str(), "*1").hits);
  EXPECT_EQ(3u, State().oldReadCache[0]->numEntries);
  EXPECT_EQ(1u, State().newReadCache[0]->numEntries);
  EXPECT_EQ(3u, Query(pages[1].c_str(), "*1").hits);
  EXPECT_EQ(2u, State().newReadCache[0]->numEntries);

  // Cached counters answer without the segment tables: a key changed on disk
  // behind the cache's back still reads its cached value until the cache is
  // dropped, as connecting to the database does.
  Build({{{"/a.html", ""}, 100, 0, 0, {1}}});
  EXPECT_EQ(3u, Query(pages[1].c_str(), "*1").hits);
  ClearHitsReadCache(f.info());
  EXPECT_EQ(103u, Query(pages[1].c_str(), "*1").hits);
}

TEST_F(HitsQueryTest, NoCacheWhenSwitchedOffOrWhileExpiring) {
  BuildSample();
  std::string a = "*" + std::to_string(Item(page, "/a.html"));
  f.info().database_read_cache_size = 0;
  EXPECT_EQ(3u, Query(a.c_str(), "*1").hits);
  EXPECT_TRUE(State().cacheArraysMade);
  EXPECT_FALSE(State().newReadCache[0]);
  EXPECT_FALSE(State().oldReadCache[0]);

  f.info().database_read_cache_size = 5000;
  f.info().expiryRunning = true;
  EXPECT_EQ(3u, Query(a.c_str(), "*1").hits);
  EXPECT_FALSE(State().newReadCache[0]);
  f.info().expiryRunning = false;
  EXPECT_EQ(3u, Query(a.c_str(), "*1").hits);
  EXPECT_TRUE(State().newReadCache[0]);
}

}  // namespace
