// The values the count reads of an accepted entry are made by the worker that
// filtered it, before the entry goes to the counting thread: the database
// fields (derived ones too) and the visitor id, in the count's order; other
// fields stay unmade, and log fields the profile lacks are not made up.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "../logformat/log_test_profile.h"
#include "logformat/database_field_info.h"
#include "logformat/log_entry.h"
#include "logformat/web_fields.h"
#include "processing/hit_accumulator.h"
#include "processing/pipeline.h"
#include "processing/processing_thread_state.h"
#include "runtime/database_info.h"
#include "runtime/config_struct.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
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
    // As for a read with four workers (fewer keep their entries).
    context_.config().log_parsing_threads = 4;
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
    return static_cast<unsigned long>(n) < entry.fieldCount && entry.FieldMade(n);
  }
  // Drops the referrer, the one database field without a log field: the page,
  // the domain description and the web browser are left.
  void DropReferrer() {
    std::vector<DatabaseFieldInfo*>& fields = context_.globals().databaseInfo->databaseFields;
    delete fields[2];
    fields.erase(fields.begin() + 2);
  }
  // The page as the table's page field, hits counted on directories only.
  void CountPagesOnDirectories() {
    context_.globals().fieldNums->pageDBFieldNum = 0;
    context_.config().tally_hits_on_directories_only = true;
  }
  // Hands the worker the published memo and the block it fills.
  void WorkOn(const std::shared_ptr<PublishedChains>& chains, LogEntryBlock& block) {
    ProcessingThreadState& state = ProcessingThread(ts());
    state.countedChains = chains;
    state.currentBlock = &block;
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
  QueueLogEntryForDatabase(ts(), entry.get());
  ASSERT_FALSE(ts().errorFlag) << context_.TakeError();
  ASSERT_EQ(1u, pipeline().lateEntries.size());
  EXPECT_FALSE(Made(*entry, kDomain));
  EXPECT_FALSE(Made(*entry, kBrowser));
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
  ASSERT_EQ(1u, block.countedAt.size());
  EXPECT_EQ(nullptr, block.RecordOf(0));

  DropReferrer();
  PlanCountedFields(ts());
  EXPECT_EQ((std::vector<long>{kPage, kDomain, kBrowser}), pipeline().countedDBLogFields);
  // Bandwidth counted without a size field: the count raises the error.
  context_.config().count_bandwidth = true;
  g.fieldNums->sizeLogFieldNum = -1;
  PlanCountedFields(ts());
  EXPECT_TRUE(pipeline().countedDBLogFields.empty());
  g.fieldNums->sizeLogFieldNum = kHost;  // no digits: 0 bytes
  PlanCountedFields(ts());
  // An entry the worker keeps: its record points into it.
  ASSERT_TRUE(pipeline().releaseCountedEntries);
  pipeline().releaseCountedEntries = false;

  entry = Entry();
  entry->filterResult = kFilterAcceptHit;
  QueueLogEntryForDatabase(ts(), entry.get());
  ASSERT_FALSE(ts().errorFlag) << context_.TakeError();
  const CountedRecord* record = block.RecordOf(1);
  ASSERT_NE(nullptr, record);
  // No memo published: every value, pointing into the entry.
  EXPECT_EQ(0, record->flags & CountedRecord::kChains);
  ASSERT_EQ(3u, record->fields);
  const char* kExpected[] = {"/index.html", "Germany (de)", "Internet Explorer/6.0"};
  for (size_t f = 0; f < 3; f++) {
    const LogEntry::CountedValue& value = record->Values()[f];
    std::string_view text(value.text, value.length);
    EXPECT_EQ(kExpected[f], text);
    EXPECT_EQ(text, entry->FieldView_E(ts(), pipeline().countedDBLogFields[f]));
    EXPECT_EQ(ChainMemo::Hash(value.text, value.length), value.hash);
  }
  EXPECT_EQ(0u, record->bytes);
  EXPECT_EQ(kFilterAcceptHit, record->filterResult);
  EXPECT_EQ(0, record->flags & CountedRecord::kReleased);
  EXPECT_TRUE(block.finished.empty());
}

// An entry released with its record goes back to the pool with the worker's
// block: the block keeps a copy of each of its values (a NUL after each),
// the texts of one entry shared with the next where they are the same, and
// the record no longer points into the entry.
TEST_F(CountedFieldsTest, ReleasedEntryLeavesItsValuesInTheBlock) {
  // Without the referrer every database field has its log field.
  DropReferrer();
  PlanCountedFields(ts());
  ASSERT_TRUE(pipeline().releaseCountedEntries);
  const char* kPages[] = {"/index.html", "/index.html", "", "/a/long/page.html?x=%41",
                          "/index.html"};
  LogEntryBlock block;
  ProcessingThread(ts()).currentBlock = &block;
  std::vector<LogEntry*> released;
  // What the count would read of each entry ("(empty)" for the empty page,
  // the %-encoded one decoded).
  std::vector<std::vector<std::string>> values;
  for (const char* page : kPages) {
    std::unique_ptr<LogEntry> entry = Entry();
    entry->SetFieldByLogFieldNum(ts(), kPage, page);
    released.push_back(entry.get());
    QueueLogEntryForDatabase(ts(), entry.get());
    ASSERT_FALSE(ts().errorFlag) << context_.TakeError();
    ASSERT_EQ(released, block.finished);
    values.emplace_back();
    for (long n : pipeline().countedDBLogFields) {
      values.back().emplace_back(entry->FieldView_E(ts(), n));
    }
    // Gone before the count, as a line of its own would reuse it.
    entry.reset();
  }
  const size_t sharedWords = block.keptWords;
  for (size_t i = 0; i < std::size(kPages); i++) {
    const CountedRecord* record = block.RecordOf(i);
    ASSERT_NE(nullptr, record) << i;
    EXPECT_NE(0, record->flags & CountedRecord::kReleased) << i;
    EXPECT_EQ(CountedRecord::kHeaderWords, record->words) << i;
    const LogEntry::CountedValue* kept = block.KeptValuesOf(*record);
    ASSERT_EQ(3u, values[i].size());
    for (size_t f = 0; f < 3; f++) {
      EXPECT_EQ(values[i][f], std::string(kept[f].text, kept[f].length)) << i << " " << f;
      EXPECT_EQ('\0', kept[f].text[kept[f].length]) << i << " " << f;
    }
  }
  // Five entries of three fields: the domain and the browser were kept once,
  // and a page repeated by the entry after it too.
  EXPECT_LT(sharedWords, std::size(kPages) * (3 * KeptValue::kWords + 4));
}

// The workers release the entries only where the count reads nothing else
// of them.
TEST_F(CountedFieldsTest, EntriesAreReleasedOnlyWhenTheCountNeedsNothingMore) {
  GlobalsStruct& g = context_.globals();
  ConfigStruct& config = context_.config();
  struct Case {
    const char* what;
    void (*set)(GlobalsStruct&, ConfigStruct&);
    bool released;
  } kCases[] = {
      {"plain", [](GlobalsStruct&, ConfigStruct&) {}, true},
      {"hits traced", [](GlobalsStruct&, ConfigStruct& c) { c.verboseMask = kOutputHits; }, false},
      {"hit details traced",
       [](GlobalsStruct&, ConfigStruct& c) { c.verboseMask = kOutputHitDetails; }, false},
      {"output to the master profile",
       [](GlobalsStruct&, ConfigStruct& c) { c.allOutputToMasterConfig = true; }, false},
      {"sampled",
       [](GlobalsStruct&, ConfigStruct& c) {
         c.filter_before_skipping = true;
         c.skip_log_entries = 2;
       },
       false},
      {"visitor id from a counted field",
       [](GlobalsStruct& g, ConfigStruct&) {
         g.fieldNums->visitorIdDBFieldNum = 0;
         g.fieldNums->visitorIdLogFieldNum = kPage;
       },
       true},
      {"visitor id from a field not counted",
       [](GlobalsStruct& g, ConfigStruct&) { g.fieldNums->visitorIdDBFieldNum = 0; }, false},
      {"sessions without a page field",
       [](GlobalsStruct& g, ConfigStruct& c) {
         c.track_session_information = true;
         g.fieldNums->dateTimeDBFieldNum = 1;
         g.fieldNums->dateTimeLogFieldNum = kHost;
         g.fieldNums->pageDBFieldNum = -1;
       },
       false},
      {"sessions with a page field",
       [](GlobalsStruct& g, ConfigStruct& c) {
         c.track_session_information = true;
         g.fieldNums->dateTimeDBFieldNum = 1;
         g.fieldNums->dateTimeLogFieldNum = kHost;
         g.fieldNums->pageDBFieldNum = 0;
       },
       true},
      {"nothing counted", [](GlobalsStruct& g, ConfigStruct&) { g.addToDatabase = false; }, false},
      {"two workers", [](GlobalsStruct&, ConfigStruct& c) { c.log_parsing_threads = 2; }, false},
      {"three workers", [](GlobalsStruct&, ConfigStruct& c) { c.log_parsing_threads = 3; }, true},
  };
  // The referrer field has no log field: no records at all.
  DropReferrer();
  const WellKnownFieldNumbers savedNums = *g.fieldNums;
  for (const Case& c : kCases) {
    c.set(g, config);
    PlanCountedFields(ts());
    EXPECT_EQ(c.released, pipeline().releaseCountedEntries) << c.what;
    config.verboseMask = 0;
    config.allOutputToMasterConfig = false;
    config.filter_before_skipping = false;
    config.skip_log_entries = 0;
    config.track_session_information = false;
    config.log_parsing_threads = 4;
    *g.fieldNums = savedNums;
    g.addToDatabase = true;
  }
}

}  // namespace

namespace {

// The texts a record with chains holds, by field: one for each value not
// found and not marked as the one before, in field order, with its hash.
std::map<uint32_t, std::string> TextsOf(const CountedRecord& record) {
  std::map<uint32_t, std::string> texts;
  const CountedText* text = record.FirstText();
  for (uint32_t f = 0; f < record.fields; f++) {
    if (((record.missing >> f) & 1) == 0 || record.Chains()[f] == kChainSameAsBefore) continue;
    EXPECT_EQ(f, text->field);
    const std::string_view value(text->Text(), text->length);
    EXPECT_EQ('\0', text->Text()[text->length]);
    EXPECT_EQ(ChainMemo::Hash(value.data(), value.size()), text->hash);
    texts[f] = std::string(value);
    text = text->Next();
  }
  // The record ends with its last text.
  EXPECT_EQ(reinterpret_cast<const uint64_t*>(&record) + record.words,
            reinterpret_cast<const uint64_t*>(text));
  return texts;
}

std::shared_ptr<ChainTable> TableOf(
    bool byValue, const std::vector<std::tuple<std::string, uint32_t, bool>>& rows) {
  auto table = std::make_shared<ChainTable>();
  table->SetByValue(byValue);
  for (const auto& [text, chain, usable] : rows) {
    table->Insert(text.data(), text.size(), ChainMemo::Hash(text.data(), text.size()), chain,
                  usable);
  }
  return table;
}

}  // namespace

// The worker looks each value up in the counting thread's published memo:
// a value found gives its chain (and, when some level has no item, its
// unusable bit), a value not found or a table not keyed by whole values
// leaves the field to the count; a hit counted on directories only looks the
// page up in the page's second table.
TEST_F(CountedFieldsTest, WorkerFindsTheChainsTheCountingThreadKnows) {
  DropReferrer();
  CountPagesOnDirectories();
  PlanCountedFields(ts());
  ASSERT_EQ(3u, pipeline().countedDBLogFields.size());

  auto chains = std::make_shared<PublishedChains>();
  chains->pageGrouped = true;
  chains->memos = {TableOf(true, {{"/index.html", 7, true}, {"/other.html", 8, true}}),
                   TableOf(true, {{"/index.html", 3, false}}),
                   TableOf(true, {{"France (fr)", 1, true}}),
                   TableOf(true, {}),
                   TableOf(false, {{"Internet Explorer/6.0", 2, true}}),
                   TableOf(false, {})};
  const uint64_t generation = PublishCountedChains(ts(), chains);
  EXPECT_NE(0u, generation);
  EXPECT_EQ(generation + 1, PublishCountedChains(ts(), chains));
  LogEntryBlock block;
  WorkOn(chains, block);

  // A value not found that repeats the one of the accepted entry before
  // (not found either) is marked for the count to take that entry's chain
  // (sameAsBefore); never the page, whose two entries may use different
  // tables.
  struct Case {
    LogFilterResult result;
    const char* page;    // set instead of "/index.html" when not null
    const char* domain;  // set instead of the derived one when not null
    uint64_t missing, unusable, sameAsBefore;
    uint32_t pageChain, domainChain;
  };
  const std::string kLongDomain(300, 'd');
  const Case kCases[] = {
      {kFilterAcceptPageView, nullptr, nullptr, 0b110, 0, 0, 7, 0},      // no entry before
      {kFilterAcceptPageView, nullptr, nullptr, 0b110, 0, 0b110, 7, 0},  // the same values again
      {kFilterAcceptHit, nullptr, nullptr, 0b110, 0b001, 0b110, 3, 0},
      {kFilterAcceptPageView, nullptr, "France (fr)", 0b100, 0, 0b100, 7, 1},
      {kFilterAcceptHit, nullptr, "France (fr)", 0b100, 0b001, 0b100, 3, 1},
      {kFilterAcceptPageView, nullptr, "Spain (es)", 0b110, 0, 0b100, 7, 0},  // found before
      {kFilterAcceptPageView, nullptr, "Italy (it)", 0b110, 0, 0b100, 7, 0},  // another value
      {kFilterAcceptPageView, "/new.html", "Italy (it)", 0b111, 0, 0b110, 0, 0},
      {kFilterAcceptPageView, "/new.html", "Italy (it)", 0b111, 0, 0b110, 0, 0},
      // Copies of seven, eight and many bytes, and of the empty value.
      {kFilterAcceptPageView, nullptr, "Peru pe", 0b110, 0, 0b100, 7, 0},
      {kFilterAcceptPageView, nullptr, "Chad (t", 0b110, 0, 0b100, 7, 0},
      {kFilterAcceptPageView, nullptr, "Malta (m", 0b110, 0, 0b100, 7, 0},
      {kFilterAcceptPageView, nullptr, kLongDomain.c_str(), 0b110, 0, 0b100, 7, 0},
      {kFilterAcceptPageView, nullptr, "", 0b110, 0, 0b100, 7, 0},
      // And of each size of piece, at both ends of each.
      {kFilterAcceptPageView, nullptr, "P", 0b110, 0, 0b100, 7, 0},
      {kFilterAcceptPageView, nullptr, "Pe", 0b110, 0, 0b100, 7, 0},
      {kFilterAcceptPageView, nullptr, "Per", 0b110, 0, 0b100, 7, 0},
      {kFilterAcceptPageView, nullptr, "Peru", 0b110, 0, 0b100, 7, 0},
      {kFilterAcceptPageView, nullptr, "Congo (Rep.) cg", 0b110, 0, 0b100, 7, 0},
      {kFilterAcceptPageView, nullptr, "Congo (Rep.) (cg", 0b110, 0, 0b100, 7, 0},
      {kFilterAcceptPageView, nullptr, "Congo (Rep.) (cg)", 0b110, 0, 0b100, 7, 0},
      {kFilterAcceptPageView, nullptr, "Congo (Democratic Republic) cd)", 0b110, 0, 0b100, 7, 0},
      {kFilterAcceptPageView, nullptr, "Congo (Democratic Republic) (cd)", 0b110, 0, 0b100, 7, 0},
      {kFilterAcceptPageView, nullptr, "Congo (Democratic Republic) (cd).", 0b110, 0, 0b100, 7, 0},
  };
  // The entries of the block live until it is counted.
  std::vector<std::unique_ptr<LogEntry>> entries;
  for (const Case& c : kCases) {
    entries.push_back(Entry());
    LogEntry* entry = entries.back().get();
    entry->filterResult = c.result;
    if (c.page) entry->SetFieldByLogFieldNum(ts(), kPage, c.page);
    if (c.domain) entry->SetFieldByLogFieldNum(ts(), kDomain, c.domain);
    QueueLogEntryForDatabase(ts(), entry);
    ASSERT_FALSE(ts().errorFlag) << context_.TakeError();
    const CountedRecord* record = block.RecordOf(entries.size() - 1);
    ASSERT_NE(nullptr, record);
    EXPECT_NE(0, record->flags & CountedRecord::kChains);
    EXPECT_EQ(chains->generation, record->generation);
    EXPECT_EQ(c.result == kFilterAcceptHit, (record->flags & CountedRecord::kAbovePage) != 0);
    EXPECT_EQ(c.result, record->filterResult);
    EXPECT_EQ(c.missing, record->missing) << entries.size();
    EXPECT_EQ(c.unusable, record->unusable) << entries.size();
    ASSERT_EQ(3u, record->fields);
    const std::map<uint32_t, std::string> texts = TextsOf(*record);
    for (uint32_t f = 0; f < 3; f++) {
      const uint32_t chain = record->Chains()[f];
      if (((c.sameAsBefore >> f) & 1) != 0) {
        EXPECT_EQ(kChainSameAsBefore, chain) << entries.size() << " field " << f;
        EXPECT_EQ(0u, texts.count(f)) << entries.size() << " field " << f;
      } else if (((c.missing >> f) & 1) != 0) {
        EXPECT_EQ(ChainTable::kNone, chain) << entries.size() << " field " << f;
        // The count reads the text from the record, as the entry holds it.
        ASSERT_EQ(1u, texts.count(f)) << entries.size() << " field " << f;
        EXPECT_EQ(entry->FieldView_E(ts(), pipeline().countedDBLogFields[f]), texts.at(f));
      }
    }
    if ((c.missing & 0b001) == 0) {
      EXPECT_EQ(c.pageChain, record->Chains()[0]);
    }
    if ((c.missing & 0b010) == 0) {
      EXPECT_EQ(c.domainChain, record->Chains()[1]);
    }
  }

  // An entry whose values were looked up in another memo marks nothing.
  const uint64_t published = chains->generation;
  PublishCountedChains(ts(), chains);
  entries.push_back(Entry());
  QueueLogEntryForDatabase(ts(), entries.back().get());
  ASSERT_FALSE(ts().errorFlag) << context_.TakeError();
  const CountedRecord* record = block.RecordOf(entries.size() - 1);
  ASSERT_NE(nullptr, record);
  EXPECT_NE(published, record->generation);
  EXPECT_EQ(ChainTable::kNone, record->Chains()[2]);
  EXPECT_EQ(1u, TextsOf(*record).count(2));

  // Without a published memo nothing is looked up.
  ProcessingThread(ts()).countedChains = nullptr;
  std::unique_ptr<LogEntry> entry = Entry();
  QueueLogEntryForDatabase(ts(), entry.get());
  ASSERT_FALSE(ts().errorFlag) << context_.TakeError();
  record = block.RecordOf(entries.size());
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(0, record->flags & CountedRecord::kChains);
  EXPECT_EQ(0u, record->generation);
}

// Released entries keep their values in the block also where the worker
// found them in the memo: a value the memo holds (of either of the page's
// tables) is kept as the memo's text, which the block keeps alive until it is
// counted, and only the others are copied, a copy shared with the next entry
// that repeats it; a value copied in between is never taken for another.
// The entries, and every other hold of the memo, are gone before the count
// reads the values.
TEST_F(CountedFieldsTest, ReleasedEntriesWithChainsKeepTheirOwnValues) {
  DropReferrer();
  CountPagesOnDirectories();
  PlanCountedFields(ts());
  ASSERT_TRUE(pipeline().releaseCountedEntries);

  auto chains = std::make_shared<PublishedChains>();
  chains->pageGrouped = true;
  chains->memos = {TableOf(true, {{"/index.html", 7, true}, {"/other.html", 8, true}}),
                   TableOf(true, {{"/index.html", 3, true}}),
                   TableOf(true, {{"Germany (de)", 1, true}}),
                   TableOf(true, {}),
                   TableOf(true, {{"Internet Explorer/6.0", 2, true}}),
                   TableOf(true, {})};
  PublishCountedChains(ts(), chains);
  LogEntryBlock block;
  WorkOn(chains, block);

  struct Case {
    LogFilterResult result;
    const char* page;
    bool pageCopied;  // the page's text is copied into the block (not the memo's, nor shared)
  };
  const Case kCases[] = {
      {kFilterAcceptPageView, "/index.html", false},  // the memo's text
      {kFilterAcceptPageView, "/new.html", true},     // not found: the entry's text
      {kFilterAcceptPageView, "/old.html", true},     // not found, of the same length
      {kFilterAcceptPageView, "/old.html", false},    // shares the copy before
      {kFilterAcceptPageView, "/index.html", false},
      {kFilterAcceptHit, "/index.html", false},  // the text of the other table
      {kFilterAcceptPageView, "/other.html", false},
      {kFilterAcceptPageView, "/new.html", true},  // another copy came in between
      // Copies of each size of piece, at both ends of each.
      {kFilterAcceptPageView, "/", true},
      {kFilterAcceptPageView, "/a", true},
      {kFilterAcceptPageView, "/ab", true},
      {kFilterAcceptPageView, "/abc", true},
      {kFilterAcceptPageView, "/abcdefg", true},
      {kFilterAcceptPageView, "/abcdefghijklmn", true},
      {kFilterAcceptPageView, "/abcdefghijklmno", true},
      {kFilterAcceptPageView, "/abcdefghijklmnop", true},
      {kFilterAcceptPageView, "/abcdefghijklmnopqrstuvwxyz01234", true},
      {kFilterAcceptPageView, "/abcdefghijklmnopqrstuvwxyz012345", true},
  };
  const auto words = [](size_t length) { return length / sizeof(uint64_t) + 1; };
  // Three values an entry; the domain and the browser are the memo's.
  size_t expectedWords = std::size(kCases) * 3 * KeptValue::kWords;
  std::vector<std::vector<std::string>> values;
  for (const Case& c : kCases) {
    std::unique_ptr<LogEntry> entry = Entry();
    entry->filterResult = c.result;
    entry->SetFieldByLogFieldNum(ts(), kPage, c.page);
    QueueLogEntryForDatabase(ts(), entry.get());
    ASSERT_FALSE(ts().errorFlag) << context_.TakeError();
    values.emplace_back();
    for (long n : pipeline().countedDBLogFields) {
      values.back().emplace_back(entry->FieldView_E(ts(), n));
    }
    if (c.pageCopied) expectedWords += words(std::strlen(c.page));
  }
  ASSERT_EQ(std::size(kCases), block.finished.size());
  EXPECT_EQ(expectedWords, block.keptWords);
  // The memo now lives on in the block alone.
  ProcessingThread(ts()).countedChains.reset();
  ProcessingThread(ts()).countedSlots.clear();
  pipeline().publishedChains.reset();
  chains.reset();
  for (size_t i = 0; i < std::size(kCases); i++) {
    const CountedRecord* record = block.RecordOf(i);
    ASSERT_NE(nullptr, record) << i;
    ASSERT_NE(0, record->flags & CountedRecord::kReleased) << i;
    const LogEntry::CountedValue* kept = block.KeptValuesOf(*record);
    for (size_t f = 0; f < 3; f++) {
      EXPECT_EQ(values[i][f], std::string(kept[f].text, kept[f].length)) << i << " " << f;
      EXPECT_EQ('\0', kept[f].text[kept[f].length]) << i << " " << f;
    }
  }
}

// A released entry whose record serves the derived fields from the worker's
// rows (the domain and the browser, of the host and agent met before) keeps
// their values and chains as the rows know them, as it keeps those it made
// itself; its page is looked up or copied as on any line.
TEST_F(CountedFieldsTest, ReleasedEntryKeepsTheValuesItsRowsServe) {
  DropReferrer();
  PlanCountedFields(ts());
  ASSERT_TRUE(pipeline().releaseCountedEntries);
  ASSERT_EQ(3u, pipeline().countedDBLogFields.size());
  const std::string kOtherAgent = "Mozilla/5.0 (Windows NT 10.0; rv:109.0) Firefox/115.0";
  // The values a line of a page and an agent makes itself.
  auto madeValues = [&](const char* page, const std::string& agent) {
    std::unique_ptr<LogEntry> entry = Entry();
    entry->SetFieldByLogFieldNum(ts(), kPage, page);
    entry->SetFieldByLogFieldNum(ts(), kAgent, agent.c_str());
    std::vector<std::string> values;
    for (long n : pipeline().countedDBLogFields) values.emplace_back(entry->FieldView_E(ts(), n));
    EXPECT_FALSE(ts().errorFlag) << context_.TakeError();
    return values;
  };
  const std::string kAgentOfEntry(Entry()->FieldView_E(ts(), kAgent));
  const std::string kBrowser = madeValues("/index.html", kAgentOfEntry)[2];
  const std::string kOtherBrowser = madeValues("/index.html", kOtherAgent)[2];
  ASSERT_NE(kBrowser, kOtherBrowser);

  auto chains = std::make_shared<PublishedChains>();
  chains->memos = {TableOf(true, {{"/index.html", 7, true}}),
                   TableOf(true, {}),
                   TableOf(true, {{"Germany (de)", 1, true}}),
                   TableOf(true, {}),
                   TableOf(true, {{kBrowser, 2, false}, {kOtherBrowser, 5, true}}),
                   TableOf(true, {})};
  PublishCountedChains(ts(), chains);
  LogEntryBlock block;
  WorkOn(chains, block);

  struct Line {
    const char* page;
    bool otherAgent;
    bool served;         // a derived field is left to the line's rows
    uint32_t pageChain;  // the page's (a new page is missing)
  };
  // The agents alternate, so that a served line's browser is not the one of
  // the line before; the host's domain is served from the second line on.
  constexpr uint32_t kNone = ChainTable::kNone;
  const Line kLines[] = {
      {"/index.html", false, false, 7},
      {"/index.html", true, true, 7},
      {"/index.html", false, true, 7},
      {"/new.html", true, true, kNone},
      {"/new.html", false, true, kChainSameAsBefore},  // the new page repeated
      {"/index.html", true, true, 7},
  };
  std::vector<std::unique_ptr<LogEntry>> entries;
  for (const Line& line : kLines) {
    entries.push_back(Entry());
    LogEntry& entry = *entries.back();
    entry.filterResult = kFilterAcceptPageView;
    entry.SetFieldByLogFieldNum(ts(), kPage, line.page);
    if (line.otherAgent) entry.SetFieldByLogFieldNum(ts(), kAgent, kOtherAgent.c_str());
    entry.ProcessAfterFiltering_E(ts(), WorkerFieldsLeftToCount(ts(), entry));
    ASSERT_FALSE(ts().errorFlag) << context_.TakeError();
    EXPECT_EQ(line.served, entry.deferredFields != 0) << entries.size();
    QueueLogEntryForDatabase(ts(), &entry);
    ASSERT_FALSE(ts().errorFlag) << context_.TakeError();
  }
  ASSERT_EQ(std::size(kLines), block.finished.size());
  ProcessingThread(ts()).countedChains.reset();
  ProcessingThread(ts()).countedSlots.clear();
  pipeline().publishedChains.reset();
  chains.reset();
  for (size_t i = 0; i < std::size(kLines); i++) {
    const Line& line = kLines[i];
    const CountedRecord* record = block.RecordOf(i);
    ASSERT_NE(nullptr, record) << i;
    ASSERT_NE(0, record->flags & CountedRecord::kReleased) << i;
    ASSERT_EQ(3u, record->fields);
    EXPECT_EQ(line.pageChain == 7 ? 0u : 0b001u, record->missing) << i;
    EXPECT_EQ(line.otherAgent ? 0u : 0b100u, record->unusable) << i;
    EXPECT_EQ(line.pageChain, record->Chains()[0]) << i;
    EXPECT_EQ(1u, record->Chains()[1]) << i;
    EXPECT_EQ(line.otherAgent ? 5u : 2u, record->Chains()[2]) << i;
    const std::vector<std::string> values = madeValues(
        line.page, line.otherAgent ? kOtherAgent : kAgentOfEntry);
    const LogEntry::CountedValue* kept = block.KeptValuesOf(*record);
    for (size_t f = 0; f < 3; f++) {
      EXPECT_EQ(values[f], std::string(kept[f].text, kept[f].length)) << i << " " << f;
      EXPECT_EQ('\0', kept[f].text[kept[f].length]) << i << " " << f;
    }
  }
}

// A value that repeats the one of the accepted entry before, which that
// entry did not find, is marked without being looked up, also once the count
// has numbered the value in the memo in between (the count gives the entry
// the chain it has just taken for the entry before, that same chain); a
// released entry still keeps its own text, also after an entry that stays
// (whose text the block does not keep). A value that follows another is
// looked up and found.
TEST_F(CountedFieldsTest, RepeatOfAValueNotFoundIsMarkedWithoutALookUp) {
  DropReferrer();
  PlanCountedFields(ts());
  ASSERT_TRUE(pipeline().releaseCountedEntries);
  ASSERT_EQ(3u, pipeline().countedDBLogFields.size());

  // The worker holds the table it finds in use for the whole block: one
  // that holds a text already.
  std::shared_ptr<ChainTable> domains = TableOf(true, {{"Germany (de)", 1, true}});
  auto chains = std::make_shared<PublishedChains>();
  chains->memos = {TableOf(true, {{"/index.html", 7, true}}),
                   TableOf(true, {}),
                   domains,
                   TableOf(true, {}),
                   TableOf(true, {{"Internet Explorer/6.0", 2, true}}),
                   TableOf(true, {})};
  PublishCountedChains(ts(), chains);
  LogEntryBlock block;
  WorkOn(chains, block);

  struct Case {
    const char* domain;
    bool numbered;       // the count numbers "Norway (no)" (chain 5) before the entry is made
    uint32_t chain;      // the domain's chain in the record
    bool stays = false;  // a collected entry, which is not released
  };
  const Case kCases[] = {
      {"Norway (no)", false, ChainTable::kNone},
      {"Norway (no)", true, kChainSameAsBefore},  // the memo holds it now
      {"Norway (no)", false, kChainSameAsBefore},
      {"Spain (es)", false, ChainTable::kNone},
      {"Spain (es)", false, kChainSameAsBefore},
      {"Norway (no)", false, 5},
      {"Norway (no)", false, 5},  // the value found last
      // The text kept last for the domain is "Spain (es)".
      {"Italy (it)", false, ChainTable::kNone, true},
      {"Italy (it)", false, kChainSameAsBefore},
  };
  std::vector<std::string> domainTexts;
  // The entries of the block live until the worker is done with the block
  // (the entry after each one reads its values).
  std::vector<std::unique_ptr<LogEntry>> entries;
  for (const Case& c : kCases) {
    if (c.numbered) {
      domains->Insert("Norway (no)", 11, ChainMemo::Hash("Norway (no)", 11), 5, true);
    }
    entries.push_back(Entry());
    LogEntry* entry = entries.back().get();
    entry->SetFieldByLogFieldNum(ts(), kDomain, c.domain);
    entry->fromCollection = c.stays;
    QueueLogEntryForDatabase(ts(), entry);
    ASSERT_FALSE(ts().errorFlag) << context_.TakeError();
    const CountedRecord* record = block.RecordOf(domainTexts.size());
    ASSERT_NE(nullptr, record);
    const uint32_t chain = record->Chains()[1];
    EXPECT_EQ(c.chain, chain) << domainTexts.size();
    EXPECT_EQ(chain == ChainTable::kNone || chain == kChainSameAsBefore,
              (record->missing & 0b010) != 0)
        << domainTexts.size();
    EXPECT_EQ(chain == kChainSameAsBefore, (record->sameAsBefore & 0b010) != 0)
        << domainTexts.size();
    // Only a value not found and not marked is in the record (its hash is
    // checked there).
    EXPECT_EQ(chain == ChainTable::kNone ? 1u : 0u, TextsOf(*record).count(1))
        << domainTexts.size();
    domainTexts.emplace_back(c.domain);
  }
  ASSERT_EQ(std::size(kCases) - 1, block.finished.size());
  for (size_t i = 0; i < std::size(kCases); i++) {
    const CountedRecord* record = block.RecordOf(i);
    ASSERT_EQ(!kCases[i].stays, (record->flags & CountedRecord::kReleased) != 0) << i;
    if (kCases[i].stays) continue;
    const LogEntry::CountedValue& kept = block.KeptValuesOf(*record)[1];
    EXPECT_EQ(domainTexts[i], std::string(kept.text, kept.length)) << i;
    EXPECT_EQ('\0', kept.text[kept.length]) << i;
  }
}

// A table keyed by day (date/time) is not looked up by value: the worker
// matches the value against the day the count published, which gives the
// chain (and its unusable bit) of every value of that day; another day
// stays missing.
// The value found last in a field's table answers an entry with the same
// bytes, without a look-up, and no other value of its length: a value that
// differs from it in one byte anywhere (the compare of 17 to 32 bytes takes
// two pieces that overlap) is looked up, and not found.
TEST_F(CountedFieldsTest, ValueFoundLastAnswersOnlyItsOwnBytes) {
  DropReferrer();
  PlanCountedFields(ts());
  ASSERT_EQ(3u, pipeline().countedDBLogFields.size());
  std::vector<std::string> found;
  std::vector<std::tuple<std::string, uint32_t, bool>> known;
  for (size_t length : {16, 17, 24, 31, 32, 33, 40}) {
    found.push_back(std::string(length - 1, 'a') + static_cast<char>('A' + found.size()));
  }
  for (size_t k = 0; k < found.size(); k++) {
    known.emplace_back(found[k], static_cast<uint32_t>(10 + k), true);
  }
  auto chains = std::make_shared<PublishedChains>();
  chains->memos = {TableOf(true, {}), TableOf(true, {}), TableOf(true, known),
                   TableOf(true, {}), TableOf(true, {}), TableOf(true, {})};
  PublishCountedChains(ts(), chains);
  LogEntryBlock block;
  WorkOn(chains, block);
  std::vector<std::unique_ptr<LogEntry>> entries;
  auto domainChain = [&](const std::string& domain) {
    entries.push_back(Entry());
    entries.back()->SetFieldByLogFieldNum(ts(), kDomain, domain.c_str());
    QueueLogEntryForDatabase(ts(), entries.back().get());
    EXPECT_FALSE(ts().errorFlag) << context_.TakeError();
    const CountedRecord* record = block.RecordOf(entries.size() - 1);
    return record ? record->Chains()[1] : ChainTable::kNone - 1;
  };
  for (size_t k = 0; k < found.size(); k++) {
    const std::string& value = found[k];
    const auto chain = static_cast<uint32_t>(10 + k);
    EXPECT_EQ(chain, domainChain(value)) << value.size();
    EXPECT_EQ(chain, domainChain(value)) << value.size();  // the value found last
    for (size_t at : {size_t{0}, size_t{8}, size_t{15}, size_t{16}, value.size() - 1}) {
      if (at >= value.size()) continue;
      std::string other = value;
      other[at] = 'z';
      EXPECT_EQ(ChainTable::kNone, domainChain(other)) << value.size() << " at " << at;
      EXPECT_EQ(chain, domainChain(value)) << value.size() << " at " << at;
    }
  }
}

TEST_F(CountedFieldsTest, WorkerMatchesTheDayTheCountPublished) {
  DropReferrer();
  PlanCountedFields(ts());
  ASSERT_EQ(3u, pipeline().countedDBLogFields.size());

  auto days = std::make_shared<ChainTable>();
  auto chains = std::make_shared<PublishedChains>();
  chains->memos = {TableOf(true, {{"/index.html", 7, true}}),
                   TableOf(true, {}),
                   TableOf(true, {}),
                   TableOf(true, {}),
                   days,
                   TableOf(false, {})};
  PublishCountedChains(ts(), chains);
  LogEntryBlock block;
  WorkOn(chains, block);

  struct Case {
    const char* value;  // of the third field
    bool published;     // the day is published before the entry is made
    uint64_t missing, unusable;
  };
  const Case kCases[] = {
      {"05/Nov/1998:14:30:59", false, 0b110, 0},  // nothing published yet
      {"05/Nov/1998:14:30:59", true, 0b010, 0b100},
      {"05/Nov/1998:23:59:59", true, 0b010, 0b100},
      {"06/Nov/1998:00:00:00", true, 0b110, 0},
      {"05/Nov/1998:__:00:00", true, 0b110, 0},  // '_' changes the walk
  };
  std::vector<std::unique_ptr<LogEntry>> entries;
  for (const Case& c : kCases) {
    if (c.published && !days->Day()) {
      DayMatch day;
      day.Remember("05/Nov/1998:08:00:00", "05/Nov/1998 __:__:__", 5, false);
      days->PublishDay(day);
    }
    entries.push_back(Entry());
    LogEntry* entry = entries.back().get();
    entry->SetFieldByLogFieldNum(ts(), kBrowser, c.value);
    QueueLogEntryForDatabase(ts(), entry);
    ASSERT_FALSE(ts().errorFlag) << context_.TakeError();
    const CountedRecord* record = block.RecordOf(entries.size() - 1);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(c.missing, record->missing) << c.value;
    EXPECT_EQ(c.unusable, record->unusable) << c.value;
    const std::map<uint32_t, std::string> texts = TextsOf(*record);
    if ((c.missing & 0b100) == 0) {
      EXPECT_EQ(5u, record->Chains()[2]) << c.value;
      EXPECT_EQ(0u, texts.count(2)) << c.value;
    } else {
      // The count reads the value from the record.
      EXPECT_EQ(c.value, texts.at(2));
    }
  }
}
