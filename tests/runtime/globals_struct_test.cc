/*
 * Checks the lifetime of runtime records and the status pages held by one. The plain tests build
 * records from a ConfigStruct: construction enters a record in the shared list activeGSs and
 * destruction takes it out, so results depend on which records are alive at that moment, and
 * direct reads of the list hold activeGSsLock. The StatusPages tests use the record inside a
 * TestContext instead: they set a login on its thread struct, register a buffer under a token,
 * then fetch a copy of the text as that login.
 */
#include "runtime/globals_struct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "runtime/config_struct.h"
#include "runtime/database_info.h"
#include "runtime/page_buffer.h"
#include "runtime/smalloc.h"
#include "runtime/web_login.h"
#include "runtime/well_known_fields.h"
#include "support/test_context.h"

namespace {

// Compares addresses and never dereferences g, so a test can also ask about a record it has
// already deleted. The answer is a snapshot: the lock is released before it is returned.
bool IsActive(const GlobalsStruct* g) {
  activeGSsLock.LockWithoutContext();
  bool found = std::find(activeGSs.begin(), activeGSs.end(), g) != activeGSs.end();
  activeGSsLock.UnlockWithoutContext();
  return found;
}

TEST(GlobalsStruct, NewRecordDefaults) {
  ConfigStruct config;
  GlobalsStruct g(&config);
  EXPECT_EQ(&config, g.config);
  EXPECT_EQ("local", g.clientAddress);
  EXPECT_EQ("(uncomputed)", g.serverHostName);
  EXPECT_EQ("unknown", g.userAgent);
  EXPECT_TRUE(g.livePages);
  EXPECT_TRUE(g.GetActivelyInUse());
  EXPECT_TRUE(g.imagesAvailable);
  EXPECT_EQ(50u, g.hierarchyLimit);
  ASSERT_NE(nullptr, g.databaseInfo);
  EXPECT_EQ(&g, g.databaseInfo->owner);
  EXPECT_EQ(32u, g.statusPageToken.length());

  // Written out by hand, so a field number added to the structure is checked only if it is added
  // here too.
  const long kAll[] = {
      g.fieldNums->pageDBFieldNum,
      g.fieldNums->referrerDBFieldNum,
      g.fieldNums->dateTimeDBFieldNum,
      g.fieldNums->hostDBFieldNum,
      g.fieldNums->responseDBFieldNum,
      g.fieldNums->visitorIdDBFieldNum,
      g.fieldNums->agentDBFieldNum,
      g.fieldNums->searchPhraseDBFieldNum,
      g.fieldNums->referrerDescriptionDBFieldNum,
      g.fieldNums->domainDescriptionDBFieldNum,
      g.fieldNums->webBrowserDBFieldNum,
      g.fieldNums->operatingSystemDBFieldNum,
      g.fieldNums->sizeRangeDBFieldNum,
      g.fieldNums->hourOfDayDBFieldNum,
      g.fieldNums->dayOfWeekDBFieldNum,
      g.fieldNums->weekOfYearDBFieldNum,
      g.fieldNums->dayOfYearDBFieldNum,
      g.fieldNums->pageLogFieldNum,
      g.fieldNums->otherURLLogFieldNum,
      g.fieldNums->referrerLogFieldNum,
      g.fieldNums->dateTimeLogFieldNum,
      g.fieldNums->dateLogFieldNum,
      g.fieldNums->timeLogFieldNum,
      g.fieldNums->hostLogFieldNum,
      g.fieldNums->responseLogFieldNum,
      g.fieldNums->visitorIdLogFieldNum,
      g.fieldNums->agentLogFieldNum,
      g.fieldNums->sizeLogFieldNum,
      g.fieldNums->uriQueryLogFieldNum,
      g.fieldNums->searchPhraseLogFieldNum,
      g.fieldNums->searchEngineLogFieldNum,
      g.fieldNums->referrerDescriptionLogFieldNum,
      g.fieldNums->domainDescriptionLogFieldNum,
      g.fieldNums->webBrowserLogFieldNum,
      g.fieldNums->operatingSystemLogFieldNum,
      g.fieldNums->spiderLogFieldNum,
      g.fieldNums->sizeRangeLogFieldNum,
      g.fieldNums->fileTypeLogFieldNum,
      g.fieldNums->screenDimensionsLogFieldNum,
      g.fieldNums->screenDepthLogFieldNum,
      g.fieldNums->wormLogFieldNum,
      g.fieldNums->logFilenameLogFieldNum,
      g.fieldNums->hourOfDayLogFieldNum,
      g.fieldNums->dayOfWeekLogFieldNum,
      g.fieldNums->weekOfYearLogFieldNum,
      g.fieldNums->dayOfYearLogFieldNum,
  };
  // The unset mark is -1, not 0: a structure that was merely zero-filled would fail here.
  for (long n : kAll) EXPECT_EQ(-1, n);

  // A new record goes to the end of the list, so back() is g as long as no other record is made
  // meanwhile. The null fallback turns an empty list into a failed expectation, as back() on an
  // empty vector is undefined.
  activeGSsLock.LockWithoutContext();
  GlobalsStruct* last = activeGSs.empty() ? nullptr : activeGSs.back();
  activeGSsLock.UnlockWithoutContext();
  EXPECT_EQ(&g, last);
}

TEST(GlobalsStruct, ResetFieldNumsClearsWhatSetupRecorded) {
  ConfigStruct config;
  GlobalsStruct g(&config);
  // Sets the numbers that stand first and last of each group in the array above, all to values
  // other than -1, so that a reset has something to clear at both ends.
  g.fieldNums->pageLogFieldNum = 3;
  g.fieldNums->dayOfYearLogFieldNum = 9;
  g.fieldNums->pageDBFieldNum = 1;
  g.fieldNums->dayOfYearDBFieldNum = 4;
  g.ResetLogFieldNums();
  EXPECT_EQ(-1, g.fieldNums->pageLogFieldNum);
  EXPECT_EQ(-1, g.fieldNums->dayOfYearLogFieldNum);
  EXPECT_EQ(1, g.fieldNums->pageDBFieldNum);  // the other group is left alone
  g.ResetDBFieldNums();
  EXPECT_EQ(-1, g.fieldNums->pageDBFieldNum);
  EXPECT_EQ(-1, g.fieldNums->dayOfYearDBFieldNum);
}

TEST(GlobalsStruct, TokensAreDistinct) {
  ConfigStruct config;
  GlobalsStruct a(&config), b(&config);
  EXPECT_NE(a.statusPageToken, b.statusPageToken);
  // npos means that no character falls outside the set. An empty token would pass this too;
  // NewRecordDefaults is what pins the length to 32.
  EXPECT_EQ(std::string::npos, a.statusPageToken.view().find_first_not_of("0123456789abcdef"));
}

TEST(GlobalsStruct, BorrowedDatabaseInfoOutlivesTheBorrower) {
  ConfigStruct config;
  GlobalsStruct owner(&config);
  DatabaseInfo* shared = owner.databaseInfo;
  {
    GlobalsStruct borrower(&config);
    // The borrower's own info is deleted by hand, since overwriting the pointer would leak it.
    // From then on two records point to one info, whose owner field still names the outer record,
    // and the borrower's destruction must leave it alone.
    delete borrower.databaseInfo;
    borrower.databaseInfo = shared;
  }
  // Still alive and usable (AddressSanitizer would flag a use after free).
  shared->processedFilenames = "|!|a.log|!|";
  EXPECT_EQ(&owner, shared->owner);
}

TEST(GlobalsStruct, CreatedAndDestroyedFromManyThreadsAtOnce) {
  ConfigStruct config;
  GlobalsStruct keeper(&config);
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<GlobalsStruct*> survivors(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&config, &survivors, t] {
      for (int r = 0; r < kRounds; r++) {
        GlobalsStruct* temporary = new GlobalsStruct(&config);
        delete temporary;
      }
      // Each thread writes only its own element of a vector sized beforehand, so survivors needs
      // no lock. Joining the threads makes these writes visible to the checks below.
      survivors[t] = new GlobalsStruct(&config);
    });
  }
  for (std::thread& th : threads) th.join();

  EXPECT_TRUE(IsActive(&keeper));
  for (GlobalsStruct* g : survivors) EXPECT_TRUE(IsActive(g));
  activeGSsLock.LockWithoutContext();
  size_t live = activeGSs.size();
  activeGSsLock.UnlockWithoutContext();
  // The 8 * 200 = 1600 temporaries must all be gone, leaving 8 survivors and keeper, 9 in all. A
  // record left alive by anything else in the process would break this count.
  EXPECT_EQ(static_cast<size_t>(kThreads + 1), live);
  for (GlobalsStruct* g : survivors) delete g;
  for (GlobalsStruct* g : survivors) EXPECT_FALSE(IsActive(g));
}

TEST(GlobalsStruct, FindsLiveRecordsByTokenOnly) {
  ConfigStruct config;
  // Declared outside the block so that the token can still be looked up after its record is
  // destroyed.
  sstring token;
  {
    GlobalsStruct g(&config);
    token = g.statusPageToken;
    GlobalsStruct* seen = nullptr;
    EXPECT_TRUE(WithActiveGlobalsStruct(token, [&seen](GlobalsStruct& r) { seen = &r; }));
    EXPECT_EQ(&g, seen);
  }
  // The callback must not run when nothing matches; ADD_FAILURE fails the test if it does.
  EXPECT_FALSE(WithActiveGlobalsStruct(token, [](GlobalsStruct&) { ADD_FAILURE(); }));
  EXPECT_FALSE(WithActiveGlobalsStruct("", [](GlobalsStruct&) { ADD_FAILURE(); }));
}

class StatusPages : public ::testing::Test {
 protected:
  // The caller does not delete the page: registering hands it over to the record.
  PageBuffer* Page(const char* text) {
    PageBuffer* page = new PageBuffer(c_.ts(), 100);
    page->AddString_E(text);
    return page;
  }
  // The text fetched as ts's login, or "(none)".
  std::string Fetch(const sstring& token, sstring& title) {
    // A null result means no page was given out. Otherwise the copy belongs to the caller, so its
    // text is moved into a std::string before vendrix_free releases it.
    char* copy = c_.globals().GetStatusPageBufferString_E(c_.ts(), token, title);
    if (!copy) return "(none)";
    std::string text = copy;
    vendrix_free(copy, __FILE__, __LINE__);
    return text;
  }
  TestContext c_;
};

TEST_F(StatusPages, SecondRegistrationReplacesTheFirst) {
  GlobalsStruct& master = c_.globals();
  Login(c_.ts()).userName = "alice";
  master.RegisterStatusPageBuffer(c_.ts(), "t1", Page("first"), "One");
  // The first buffer is deleted here; LeakSanitizer checks it is not lost.
  master.RegisterStatusPageBuffer(c_.ts(), "t1", Page("second"), "Two");
  sstring title = "unchanged";
  EXPECT_EQ("second", Fetch("t1", title));
  EXPECT_EQ("Two", title);
  EXPECT_FALSE(c_.ts().errorFlag);
}

TEST_F(StatusPages, UnknownTokenOrStrangerGetsNothing) {
  GlobalsStruct& master = c_.globals();
  Login(c_.ts()).userName = "alice";
  master.RegisterStatusPageBuffer(c_.ts(), "t1", Page("progress"), "Progress");

  // A marker value: a refused fetch must leave the title as it was, so a change would show that
  // something leaked out.
  sstring title = "unchanged";
  EXPECT_EQ("(none)", Fetch("t2", title));
  EXPECT_EQ("unchanged", title);
  EXPECT_EQ(1u, master.statusPages.size());  // a lookup never inserts

  Login(c_.ts()).userName = "mallory";
  EXPECT_EQ("(none)", Fetch("t1", title));
  EXPECT_EQ("unchanged", title);

  // The user name is still mallory, so it is the administrator flag alone that opens alice's page.
  Login(c_.ts()).isAdministrator = true;
  EXPECT_EQ("progress", Fetch("t1", title));
  EXPECT_EQ("Progress", title);
}

}  // namespace
