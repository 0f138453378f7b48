// The values the count reads of an accepted entry are made by the worker that
// filtered it, before the entry goes to the counting thread: the database
// fields (derived ones too) and the visitor id, in the count's order; other
// fields stay unmade, and log fields the profile lacks are not made up.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../logformat/log_test_profile.h"
#include "logformat/database_field_info.h"
#include "logformat/log_entry.h"
#include "logformat/web_fields.h"
#include "processing/hit_accumulator.h"
#include "processing/pipeline.h"
#include "processing/processing_thread_state.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "runtime/well_known_fields.h"
#include "support/test_context.h"

namespace {

enum Field : long { kHost, kPage, kAgent, kVisitor, kDomain, kBrowser, kWorm };

class CountedFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVedEduvevuzAzavDirectory(dir_.path() + "/");
    ThreadStruct& t = ts();
    DefineTestFields(t, {{"hostname", "host", 1, 0},
                         {"page", "page", 2, 0},
                         {"agent", "agent", 3, 0},
                         {"visitor id", "flat", 0, 0},
                         {"domain description", "flat", 0, 0, kHost},
                         {"web browser", "flat", 0, 0, kAgent},
                         {"worm", "flat", 0, 0, kPage}});
    GlobalsStruct& g = context_.globals();
    g.fieldNums->domainDescriptionLogFieldNum = kDomain;
    g.fieldNums->webBrowserLogFieldNum = kBrowser;
    g.fieldNums->wormLogFieldNum = kWorm;
    g.fieldNums->visitorIdLogFieldNum = kVisitor;
    CopyWebFieldTexts_E(t);
    ASSERT_FALSE(t.errorFlag) << context_.TakeError();
    // Counted: the page, the domain and the browser; "referrer" has no log
    // field. The worm is not counted.
    for (const char* name : {"page", "domain description", "referrer", "web browser"}) {
      g.databaseInfo->databaseFields.push_back(new DatabaseFieldInfo(name));
    }
    g.addToDatabase = true;
    g.logPipeline = std::make_shared<LogReadPipeline>();
  }
  void TearDown() override {
    ProcessingThread(ts()).currentBlock = nullptr;
    context_.globals().logPipeline.reset();
    SetVedEduvevuzAzavDirectory("");
  }
  ThreadStruct& ts() { return context_.ts(); }
  LogReadPipeline& pipeline() { return *context_.globals().logPipeline; }

  std::unique_ptr<LogEntry> Entry() {
    auto entry = std::make_unique<LogEntry>(ts(), "-");
    entry->SetFieldByLogFieldNum(ts(), kHost, "dsl-84-12.example.de");
    entry->SetFieldByLogFieldNum(ts(), kPage, "/index.html");
    entry->SetFieldByLogFieldNum(ts(), kAgent,
                                 "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)");
    entry->SetFieldByLogFieldNum(ts(), kVisitor, "dsl-84-12.example.de");
    EXPECT_FALSE(ts().errorFlag) << context_.TakeError();
    return entry;
  }
  static bool Made(const LogEntry& entry, long n) {
    return static_cast<unsigned long>(n) < entry.fieldCount && entry.fieldComputed[n] != 0;
  }

  ScopedTempDir dir_;
  TestContext context_;
};

TEST_F(CountedFieldsTest, PlanListsTheCountedFieldsThatExist) {
  GlobalsStruct& g = context_.globals();
  size_t logFields = context_.config().logFields.size();
  PlanCountedFields(ts());
  EXPECT_EQ((std::vector<long>{kPage, kDomain, kBrowser}), pipeline().countedLogFields);
  // The visitor id comes first, as the count reads it first; the size only
  // when bandwidth is counted.
  g.fieldNums->visitorIdDBFieldNum = 0;
  context_.config().count_bandwidth = true;
  g.fieldNums->sizeLogFieldNum = kHost;
  PlanCountedFields(ts());
  EXPECT_EQ((std::vector<long>{kVisitor, kPage, kDomain, kBrowser, kHost}),
            pipeline().countedLogFields);
  // Planning never adds a log field.
  EXPECT_EQ(logFields, context_.config().logFields.size());
  // Nothing is counted: nothing to make.
  g.addToDatabase = false;
  PlanCountedFields(ts());
  EXPECT_TRUE(pipeline().countedLogFields.empty());
}

TEST_F(CountedFieldsTest, WorkerMakesCountedValuesBeforeHandingOn) {
  PlanCountedFields(ts());
  std::unique_ptr<LogEntry> entry = Entry();
  ASSERT_FALSE(Made(*entry, kDomain));
  ASSERT_FALSE(Made(*entry, kBrowser));
  LogEntryBlock block;
  ProcessingThread(ts()).currentBlock = &block;
  QueueLogEntryForDatabase(ts(), entry.get());
  ASSERT_FALSE(ts().errorFlag) << context_.TakeError();
  ASSERT_EQ(1u, block.accepted.size());
  EXPECT_EQ(entry.get(), block.accepted[0]);
  EXPECT_TRUE(Made(*entry, kDomain));
  EXPECT_TRUE(Made(*entry, kBrowser));
  EXPECT_FALSE(Made(*entry, kWorm));
  EXPECT_STREQ("Germany (de)", entry->GetFieldByLogFieldNum_E(ts(), kDomain));
  EXPECT_STREQ("Internet Explorer/6.0", entry->GetFieldByLogFieldNum_E(ts(), kBrowser));
}

TEST_F(CountedFieldsTest, LateEntryIsLeftToTheCountingThread) {
  PlanCountedFields(ts());
  std::unique_ptr<LogEntry> entry = Entry();
  // Values made for an earlier line of the entry are not its own.
  entry->countedValuesReady = true;
  QueueLogEntryForDatabase(ts(), entry.get());
  ASSERT_FALSE(ts().errorFlag) << context_.TakeError();
  ASSERT_EQ(1u, pipeline().lateEntries.size());
  EXPECT_FALSE(Made(*entry, kDomain));
  EXPECT_FALSE(Made(*entry, kBrowser));
  EXPECT_FALSE(entry->countedValuesReady);
}

// The worker also hands each database field's value with its hash (and the
// byte count) to the count, when every database field has its log field.
TEST_F(CountedFieldsTest, WorkerHandsOnEachDatabaseFieldsValueWithItsHash) {
  GlobalsStruct& g = context_.globals();
  // "referrer" has no log field: the count reads (and makes) it itself.
  PlanCountedFields(ts());
  EXPECT_TRUE(pipeline().countedDBLogFields.empty());
  std::unique_ptr<LogEntry> entry = Entry();
  LogEntryBlock block;
  ProcessingThread(ts()).currentBlock = &block;
  QueueLogEntryForDatabase(ts(), entry.get());
  ASSERT_FALSE(ts().errorFlag) << context_.TakeError();
  EXPECT_FALSE(entry->countedValuesReady);

  std::vector<DatabaseFieldInfo*>& fields = g.databaseInfo->databaseFields;
  delete fields[2];
  fields.erase(fields.begin() + 2);
  PlanCountedFields(ts());
  EXPECT_EQ((std::vector<long>{kPage, kDomain, kBrowser}), pipeline().countedDBLogFields);
  // Bandwidth counted without a size field: the count raises the error.
  context_.config().count_bandwidth = true;
  g.fieldNums->sizeLogFieldNum = -1;
  PlanCountedFields(ts());
  EXPECT_TRUE(pipeline().countedDBLogFields.empty());
  g.fieldNums->sizeLogFieldNum = kHost;  // no digits: 0 bytes
  PlanCountedFields(ts());

  entry = Entry();
  QueueLogEntryForDatabase(ts(), entry.get());
  ASSERT_FALSE(ts().errorFlag) << context_.TakeError();
  ASSERT_TRUE(entry->countedValuesReady);
  ASSERT_EQ(3u, entry->countedValues.size());
  const char* kExpected[] = {"/index.html", "Germany (de)", "Internet Explorer/6.0"};
  for (size_t f = 0; f < 3; f++) {
    const LogEntry::CountedValue& value = entry->countedValues[f];
    std::string_view text(value.text, value.length);
    EXPECT_EQ(kExpected[f], text);
    EXPECT_EQ(text, entry->FieldView_E(ts(), pipeline().countedDBLogFields[f]));
    EXPECT_EQ(ChainMemo::Hash(value.text, value.length), value.hash);
  }
  EXPECT_EQ(0u, entry->countedBytes);
}

}  // namespace
