// Field runs: a stretch of filters on the page and its worm is answered from
// the thread's memo of the outcomes it has seen. Every line, walked for the
// first time (remembered) and again (answered from the memo), gives the
// interpreter's result and field values.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filter/filter_test_util.h"
#include "logformat/recognition_memo.h"
#include "logformat/web_fields.h"
#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "runtime/string_memo.h"
#include "runtime/well_known_fields.h"

namespace {

enum Field : long { kPage, kHost, kText, kWorm };

FilterTexts EndsWith(const char* value, const char* thenType = "accept_as_hit") {
  return Choice("page", "ends_with", value, thenType, "goto_next_filter");
}

// The default filters' worm test: a page whose worm does not start with "("
// becomes "(worm)".
FilterTexts NoWorm() {
  FilterTexts t = Choice("worm", "starts_with", "(", "goto_next_filter", "set_field");
  t.else1 = "(worm)";
  t.else3 = "page";
  return t;
}

// The default page chain: the worm test, the parameters replaced, the file
// types accepted as hits.
std::vector<FilterTexts> PageChain() {
  std::vector<FilterTexts> chain = {NoWorm(),
                                    Statement("replace_after", "?", "(parameters)", "page")};
  for (const char* type : {".jpeg", ".jpg", ".gif", ".png", ".css", ".js"}) {
    chain.push_back(EndsWith(type));
  }
  return chain;
}

class FieldRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVedEduvevuzAzavDirectory(dir_.path() + "/");
    ThreadStruct& ts = c_.ts();
    DefineTestFields(ts, {{"page", "page", 1, 0},
                          {"host", "host", 2, 0},
                          {"text", "flat", 3, 0},
                          {"worm", "flat", 0, 0, kPage}});
    c_.globals().fieldNums->wormLogFieldNum = kWorm;
    CopyWebFieldTexts_E(ts);
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    ASSERT_EQ(kPage, c_.globals().fieldNums->pageLogFieldNum);
  }
  void TearDown() override { SetVedEduvevuzAzavDirectory(""); }

  void SetFilters(const std::vector<FilterTexts>& filters) {
    ThreadStruct& ts = c_.ts();
    DeleteAllLogFilters(ts, false);
    for (const FilterTexts& t : filters) AddLogFilter(ts, MakeFilter(t), false);
    CompileAllLogFilters_E(ts);
    ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  }
  std::vector<LogFilter*>& List() { return c_.config().logFilters; }

  // Each line walked twice, both times compared with the interpreter.
  void ExpectInterpretersOutcomes(const std::vector<std::string>& lines) {
    ThreadStruct& ts = c_.ts();
    for (int pass = 0; pass < 2; pass++) {
      for (const std::string& line : lines) {
        LogEntry walked(ts, line.c_str());
        LogEntry interpreted(ts, line.c_str());
        EXPECT_EQ(WalkLogFilters_E(ts, walked, false), InterpretedWalk(ts, interpreted, List()))
            << line << " pass " << pass;
        EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
        for (long n : {kPage, kHost, kText, kWorm}) {
          EXPECT_STREQ(walked.GetFieldByLogFieldNum_E(ts, n),
                       interpreted.GetFieldByLogFieldNum_E(ts, n))
              << line << " field " << n << " pass " << pass;
        }
        EXPECT_EQ(walked.isWorm, interpreted.isWorm) << line;
      }
    }
  }

  ScopedTempDir dir_;
  TestContext c_;
};

// Pages as the runs see them: plain ones, with parameters, with
// "?(parameters)" already, a worm's, empty ones, %-encoded or quoted ones,
// and long ones past the longest value remembered, two of which differ only
// after it.
std::vector<std::string> PageLines() {
  const std::string kLong(300, 'x');
  return {"/a.gif h t",
          "/A.JPEG?x=1 h t",
          "/b.css?(parameters) h t",
          "/index.html h t",
          "/scripts/root.exe?/c+dir h t",
          "/index.html h t",
          "/p%20q.PNG h t",
          "\"/q.js\" h t",
          "/ h t",
          "(empty) h t",
          "",
          "/" + kLong + ".gif h t",
          "/" + kLong + ".html h t",
          "/" + kLong + ".gif?y h t",
          "/a.gif h t"};
}

TEST_F(FieldRunTest, AgreesWithTheInterpreter) {
  struct Case {
    const char* name;
    std::vector<FilterTexts> filters;
    std::vector<bool> starts;  // which filters start a field run
  };
  std::vector<FilterTexts> chain = PageChain();
  std::vector<FilterTexts> afterOthers = {
      Choice("text", "equals", "t", "goto_next_filter", "reject"),
      Statement("copy_field", "", "", "text", "host")};
  afterOthers.insert(afterOthers.end(), chain.begin(), chain.end());
  // An ends_with filter that jumps out ends the run; the run of ends_with
  // filters around it still answers.
  std::vector<FilterTexts> jumping = chain;
  jumping[4] = EndsWith(".gif", "goto");
  jumping[4].then1 = "99";
  // The worm test setting another field: the outcome is no longer the page's
  // alone.
  std::vector<FilterTexts> otherField = chain;
  otherField[0].else3 = "text";
  // A set before the page is read: the set value is cleaned up when read.
  std::vector<FilterTexts> setFirst = {Statement("set_field", "/s%20t.gif", "", "page"), NoWorm(),
                                       EndsWith(".gif")};
  const Case kCases[] = {
      {"chain", chain, {true, false, false, false, false, false, false, false}},
      {"after others",
       afterOthers,
       {false, false, true, false, false, false, false, false, false, false}},
      {"jumping", jumping, {true, false, false, false, false, false, false, false}},
      {"other field", otherField, {false, false, false, false, false, false, false, false}},
      {"set first", setFirst, {false, true, false}},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    SetFilters(k.filters);
    ASSERT_EQ(List().size(), k.starts.size());
    for (size_t i = 0; i < List().size(); i++) {
      EXPECT_EQ(List()[i]->StartsFieldRun(), k.starts[i]) << "filter " << i + 1;
    }
    ExpectInterpretersOutcomes(PageLines());
  }
}

// A worm set by an earlier filter, or found on the page, is the entry's own:
// the memo is neither used nor filled for such an entry.
TEST_F(FieldRunTest, AWormOfTheEntryIsNotTheMemos) {
  FilterTexts fake = Choice("text", "equals", "w", "set_field", "goto_next_filter");
  fake.then1 = "Fake";
  fake.then3 = "worm";
  std::vector<FilterTexts> filters = {fake};
  for (const FilterTexts& t : PageChain()) filters.push_back(t);
  SetFilters(filters);
  EXPECT_TRUE(List()[1]->StartsFieldRun());
  ExpectInterpretersOutcomes({"/a.gif h t", "/a.gif h w", "/a.gif h t", "/b.html h w",
                              "/b.html h t", "/scripts/root.exe?/c+dir h t",
                              "/scripts/root.exe?/c+dir h w"});
}

// The memo belongs to the compiled list: compiled again with other texts, or
// changed without compiling, the walk follows the filters as they now read.
TEST_F(FieldRunTest, FollowsChangesToTheFilters) {
  ThreadStruct& ts = c_.ts();
  SetFilters(PageChain());
  auto walk = [&](const char* line) {
    LogEntry entry(ts, line);
    const LogFilterResult r = WalkLogFilters_E(ts, entry, false);
    EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
    return r;
  };
  for (int pass = 0; pass < 2; pass++) {
    EXPECT_EQ(walk("/a.gif h t"), kFilterAcceptHit);
    EXPECT_EQ(walk("/a.html h t"), kFilterAcceptPageView);
  }
  List()[4]->rightExpressionValue = ".html";
  CompileAllLogFilters_E(ts);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  for (int pass = 0; pass < 2; pass++) {
    EXPECT_EQ(walk("/a.gif h t"), kFilterAcceptPageView);
    EXPECT_EQ(walk("/a.html h t"), kFilterAcceptHit);
  }
  // Reset without compiling the list: the filter is compiled again when
  // applied, through the interpreter.
  List()[4]->rightExpressionValue = ".gif";
  List()[4]->Reset();
  EXPECT_FALSE(List()[0]->StartsFieldRun());
  for (int pass = 0; pass < 2; pass++) {
    EXPECT_EQ(walk("/a.gif h t"), kFilterAcceptHit);
    EXPECT_EQ(walk("/a.html h t"), kFilterAcceptPageView);
  }
}

// The parsing filters and the log filters each keep their thread's memos: two
// chains on the page that decide differently, with a contains test before
// them, walked in turn on each line (the parsing pass first, as the read
// does) give the interpreter's outcomes of their own list every time.
TEST_F(FieldRunTest, TheTwoListsKeepTheirOwnMemos) {
  ThreadStruct& ts = c_.ts();
  FilterTexts hasB = Choice("text", "contains", "b", "set_field", "goto_next_filter");
  hasB.then1 = "(b)";
  hasB.then3 = "text";
  std::vector<FilterTexts> logList = {hasB};
  for (const FilterTexts& t : PageChain()) logList.push_back(t);
  SetFilters(logList);
  std::vector<FilterTexts> parsingList = {
      Choice("text", "contains", "t", "goto_next_filter", "reject"), NoWorm(),
      Statement("replace_after", "?", "(parameters)", "page"), EndsWith(".html", "reject"),
      EndsWith(".gif", "reject")};
  DeleteAllLogFilters(ts, true);
  for (const FilterTexts& t : parsingList) AddLogFilter(ts, MakeFilter(t), true);
  CompileAllLogFilters_E(ts);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  ASSERT_TRUE(List()[1]->StartsFieldRun());
  ASSERT_TRUE(c_.config().logParsingFilters[1]->StartsFieldRun());
  const std::vector<std::string> lines = {"/a.gif h t",  "/a.html h bt", "/a.gif h bt",
                                          "/a.css h t",  "/a.gif?x h t", "/a.html h x",
                                          "/a.html h t", "/a.gif h t"};
  for (int pass = 0; pass < 2; pass++) {
    for (const std::string& line : lines) {
      for (bool parsing : {true, false}) {
        const std::vector<LogFilter*>& list = parsing ? c_.config().logParsingFilters
                                                      : c_.config().logFilters;
        LogEntry walked(ts, line.c_str());
        LogEntry interpreted(ts, line.c_str());
        EXPECT_EQ(WalkLogFilters_E(ts, walked, parsing), InterpretedWalk(ts, interpreted, list))
            << line << (parsing ? " parsing" : "") << " pass " << pass;
        EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
        for (long n : {kPage, kText}) {
          EXPECT_STREQ(walked.GetFieldByLogFieldNum_E(ts, n),
                       interpreted.GetFieldByLogFieldNum_E(ts, n))
              << line << (parsing ? " parsing" : "") << " field " << n;
        }
      }
    }
  }
}

// Filters taken into the other list and compiled there, where the worm
// test starts a field run (it did not in its first walk, made while the worm
// field was unknown), then put back as the first walk had them without
// compiling that list again: the first walk no longer holds them, and the
// list gives the interpreter's outcomes.
TEST_F(FieldRunTest, FiltersCompiledIntoTheOtherListLeaveTheirWalk) {
  ThreadStruct& ts = c_.ts();
  std::vector<FilterTexts> chain = PageChain();
  chain.insert(chain.begin(), Choice("text", "contains", "t", "goto_next_filter", "reject"));
  c_.globals().fieldNums->wormLogFieldNum = -1;
  SetFilters(chain);
  ASSERT_FALSE(List()[1]->StartsFieldRun());
  c_.globals().fieldNums->wormLogFieldNum = kWorm;
  const std::vector<LogFilter*> kept = List();
  std::vector<LogFilter*>& parsing = c_.config().logParsingFilters;
  DeleteAllLogFilters(ts, true);
  parsing.assign(kept.begin() + 1, kept.end());
  List().resize(1);
  CompileLogFilterList_E(ts, true);
  ASSERT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
  ASSERT_TRUE(parsing[0]->StartsFieldRun());
  parsing.clear();
  List() = kept;
  ExpectInterpretersOutcomes(PageLines());
}

// More distinct pages than the memo holds: it is emptied and filled again,
// and every page keeps its outcome.
TEST_F(FieldRunTest, ManyDistinctPages) {
  SetFilters(PageChain());
  std::vector<std::string> lines;
  const size_t count = RecognitionMemoBoundsFor(1).pages + 100;
  for (size_t i = 0; i < count; i++) {
    lines.push_back("/p" + std::to_string(i) + (i % 3 == 0 ? ".gif?q" : ".html") + " h t");
  }
  ExpectInterpretersOutcomes(lines);
}

// Long pages fill the memo's texts long before its count of values: the
// memo is emptied by its size, and the pages remembered before must not be
// found after.
TEST_F(FieldRunTest, ManyLongPages) {
  SetFilters(PageChain());
  std::vector<std::string> lines;
  const std::string kPad(200, 'd');
  for (size_t i = 0; i < 3000; i++) {
    const std::string page = "/" + kPad + std::to_string(i);
    lines.push_back(page + (i % 2 == 0 ? ".gif?q=" + std::to_string(i) : ".html") + " h t");
    if (i % 7 == 0) lines.push_back(page + ".gif h t");
  }
  ExpectInterpretersOutcomes(lines);
}

// A worker's memo is small: once full it keeps the pages it holds and turns
// new ones away, and after turning away twice as many as it holds it is
// emptied and takes the newer pages. The pages come in turns: the first
// ones fill the memo, new ones are turned away while the first come back,
// then the new ones until the memo is emptied, then both again. Every page
// keeps its outcome whether it is found, turned away or learnt again; some
// have their parameters replaced (a value the memo keeps), some are long
// (the texts fill first).
TEST_F(FieldRunTest, FullWorkerMemoTurnsPagesAwayThenEmpties) {
  c_.globals().multithreadedLogReading = true;
  c_.config().log_parsing_threads = 8;
  SetFilters(PageChain());
  const size_t bound = std::max<size_t>(RecognitionMemoBoundsFor(8).pages / 4, 256);
  auto page = [](const char* kind, size_t i) {
    const std::string pad(i % 5 == 0 ? 120 : 0, 'd');
    return "/" + std::string(kind) + pad + std::to_string(i) +
           (i % 3 == 0 ? ".gif?q=" + std::to_string(i) : ".html") + " h t";
  };
  std::vector<std::string> lines;
  for (size_t i = 0; i < bound + 50; i++) lines.push_back(page("a", i));
  for (size_t i = 0; i < 4 * bound; i++) {
    lines.push_back(page("b", i));
    if (i % 4 == 0) lines.push_back(page("a", i / 4));
  }
  for (size_t i = 0; i < bound; i++) lines.push_back(page("a", i));
  ExpectInterpretersOutcomes(lines);
}

// Pages of one length that agree in the bytes a quick tag reads (the first,
// middle and last eight) share the recent outcome's place: each is told from
// the other by its bytes, here a "?" that changes the outcome. A page of up
// to 32 bytes is compared with the copy the place holds, a longer one with
// the memo's texts.
TEST_F(FieldRunTest, PagesOfOneQuickTag) {
  SetFilters(PageChain());
  const struct {
    std::string withQuery;
    std::string plain;
  } kPairs[] = {
      // 40 bytes: byte 8 is read by no word of the tag.
      {"/aaaaaaa?" + std::string(27, 'b') + ".gif", "/aaaaaaac" + std::string(27, 'b') + ".gif"},
      // 30 bytes: bytes 8 to 10 are read by none.
      {"/aaaaaaaa?" + std::string(16, 'b') + ".gif", "/aaaaaaaac" + std::string(16, 'b') + ".gif"},
  };
  for (const auto& pair : kPairs) {
    ASSERT_EQ(QuickTextTag(pair.withQuery), QuickTextTag(pair.plain)) << pair.plain;
    const std::string withQuery = pair.withQuery + " h t";
    const std::string plain = pair.plain + " h t";
    ExpectInterpretersOutcomes({withQuery, plain, plain, withQuery, withQuery, plain});
  }
}

// Long pages whose parameters are replaced fill the memo's texts until it is
// emptied; a short page with parameters, met between them, is answered from
// its recent place before and after: that place goes with the texts, whose
// new contents would otherwise give the page a wrong value.
TEST_F(FieldRunTest, RecentPlacesGoWithTheEmptiedMemo) {
  SetFilters(PageChain());
  std::vector<std::string> lines;
  const std::string kPad(230, 'd');
  for (size_t i = 0; i < 8000; i++) {
    lines.push_back("/" + kPad + std::to_string(i) + ".gif?q=" + std::to_string(i) + " h t");
    if (i % 10 == 0) lines.push_back("/s.gif?x=1 h t");
  }
  ExpectInterpretersOutcomes(lines);
}

// What a walk leaves: its result, the entry's last filter result and the
// field values.
struct WalkEnd {
  LogFilterResult result;
  int last;
  std::vector<std::string> fields;
  bool operator==(const WalkEnd&) const = default;
};

FilterTexts Goto(FilterTexts t, const char* target) {
  t.then1 = target;
  return t;
}

// The compiled walk (its field run answered from the memo on the second
// pass, and from its recent outcomes on the third) ends each line as the walk
// that applies each filter alone: with the same result, the same last filter
// result (kFilterGoOn at the end of the list, the target of a jump past it)
// and the same fields, also for a jump loop and a rejection.
TEST_F(FieldRunTest, TheCompiledWalkEndsAsTheFilterByFilterWalk) {
  ThreadStruct& ts = c_.ts();
  std::vector<FilterTexts> filters = {
      Goto(Choice("text", "equals", "loop", "goto", "goto_next_filter"), "2"),
      Goto(Choice("text", "equals", "loop", "goto", "goto_next_filter"), "1"),
      Choice("text", "equals", "r", "reject", "goto_next_filter")};
  for (const FilterTexts& t : PageChain()) filters.push_back(t);
  filters.push_back(Goto(Choice("text", "equals", "j", "goto", "goto_next_filter"), "99"));
  filters.push_back(Choice("text", "equals", "a", "accept", "goto_next_filter"));
  const std::string kLong(300, 'x');
  const std::vector<std::string> kLines = {"/a.gif h t",     "/b.html h t",
                                           "/b.html h j",    "/c.css?x h loop",
                                           "/d.png h r",     "/e.html h a",
                                           "/b.html?q h j",  "/scripts/root.exe?/c+dir h t",
                                           "(empty) h t",    "/" + kLong + ".html h j",
                                           "/p%20q.PNG h t", "/b.html h t"};
  auto walkAll = [&] {
    std::vector<WalkEnd> ends;
    for (const std::string& line : kLines) {
      LogEntry entry(ts, line.c_str());
      WalkEnd end{WalkLogFilters_E(ts, entry, false), 0, {}};
      EXPECT_FALSE(ts.errorFlag) << ErrorStreamText(ts);
      end.last = entry.filterResult;
      for (long n : {kPage, kHost, kText, kWorm}) {
        end.fields.push_back(entry.GetFieldByLogFieldNum_E(ts, n));
      }
      ends.push_back(end);
    }
    return ends;
  };
  SetFilters(filters);
  ASSERT_TRUE(List()[3]->StartsFieldRun());
  const std::vector<WalkEnd> first = walkAll();
  const std::vector<WalkEnd> again = walkAll();
  const std::vector<WalkEnd> third = walkAll();
  // Reset without compiling the list: each filter is applied alone.
  List().back()->Reset();
  ASSERT_FALSE(List()[3]->StartsFieldRun());
  const std::vector<WalkEnd> alone = walkAll();
  for (size_t k = 0; k < kLines.size(); k++) {
    SCOPED_TRACE(kLines[k]);
    EXPECT_EQ(first[k].result, alone[k].result);
    EXPECT_EQ(first[k].last, alone[k].last);
    EXPECT_EQ(first[k].fields, alone[k].fields);
    EXPECT_TRUE(again[k] == alone[k]);
    EXPECT_TRUE(third[k] == alone[k]);
  }
  EXPECT_EQ(alone[0].result, kFilterAcceptHit);
  EXPECT_EQ(alone[1].last, kFilterGoOn);
  EXPECT_EQ(alone[2].last, 98);
  EXPECT_EQ(alone[3].result, kFilterReject);
  EXPECT_EQ(alone[4].result, kFilterReject);
  EXPECT_EQ(c_.globals().filterJumpLoopRejections.load(), 4);
}

}  // namespace
