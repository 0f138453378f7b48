// Remembered recognition results: the texts of a result survive storing,
// results are kept per kind and value, and a memo forgets everything on a
// reset and when it reaches its bound.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "logformat/recognition_memo.h"
#include "support/test_context.h"

namespace {

RecognitionResult MakeResult(const char* a, const char* b, const char* c, const char* d) {
  RecognitionResult result;
  result.Set(0, a);
  result.Set(1, b);
  result.Set(2, c);
  result.Set(3, d);
  return result;
}

void ExpectText(const RecognitionResult& result, size_t i, const char* want) {
  SCOPED_TRACE("text " + std::to_string(i));
  if (!want) {
    EXPECT_FALSE(result.present[i]);
    EXPECT_EQ(result.Text(i), nullptr);
    return;
  }
  EXPECT_TRUE(result.present[i]);
  ASSERT_NE(result.Text(i), nullptr);
  EXPECT_STREQ(result.Text(i), want);
}

TEST(RecognitionMemoTest, TextsSurviveStoringAndStayApart) {
  const std::string longText(300, 'x');
  struct Case {
    const char* texts[4];
  } cases[] = {
      {{"Firefox 120", "Firefox", "120", "Linux"}},
      {{nullptr, nullptr, nullptr, nullptr}},
      {{"", nullptr, "", nullptr}},
      {{nullptr, "only the second", nullptr, nullptr}},
      {{longText.c_str(), "", longText.c_str(), "end"}},
  };
  TestContext context;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(n));
    RecognitionResult made = MakeResult(c.texts[0], c.texts[1], c.texts[2], c.texts[3]);
    for (size_t i = 0; i < 4; i++) ExpectText(made, i, c.texts[i]);
    std::string value = "value " + std::to_string(n++);
    RememberRecognition(context.ts(), RecognitionKind::kAgent, value, std::move(made));
    const RecognitionResult* found = FindRecognition(context.ts(), RecognitionKind::kAgent, value);
    ASSERT_NE(found, nullptr);
    for (size_t i = 0; i < 4; i++) ExpectText(*found, i, c.texts[i]);
  }
}

TEST(RecognitionMemoTest, KeptPerKindAndValueUntilReset) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ResetRecognitionMemos();
  RememberRecognition(ts, RecognitionKind::kAgent, "agent",
                      MakeResult("Spider", nullptr, nullptr, nullptr));
  RememberRecognition(ts, RecognitionKind::kWorm, "agent",
                      MakeResult(nullptr, nullptr, nullptr, nullptr));
  // Remembering a value again replaces its result.
  RememberRecognition(ts, RecognitionKind::kAgent, "agent",
                      MakeResult("Other spider", nullptr, nullptr, nullptr));

  const RecognitionResult* spider = FindRecognition(ts, RecognitionKind::kAgent, "agent");
  ASSERT_NE(spider, nullptr);
  EXPECT_STREQ(spider->Text(0), "Other spider");
  const RecognitionResult* worm = FindRecognition(ts, RecognitionKind::kWorm, "agent");
  ASSERT_NE(worm, nullptr);
  EXPECT_FALSE(worm->present[0]);
  EXPECT_EQ(FindRecognition(ts, RecognitionKind::kAgent, "agen"), nullptr);
  EXPECT_EQ(FindRecognition(ts, RecognitionKind::kReferrer, "agent"), nullptr);

  ResetRecognitionMemos();
  EXPECT_EQ(FindRecognition(ts, RecognitionKind::kAgent, "agent"), nullptr);
  EXPECT_EQ(FindRecognition(ts, RecognitionKind::kWorm, "agent"), nullptr);
}

TEST(RecognitionMemoTest, AnotherProfileStartsEmpty) {
  TestContext first;
  ResetRecognitionMemos();
  RememberRecognition(first.ts(), RecognitionKind::kDomainDescription, "host.example.com",
                      MakeResult("Commercial (com)", nullptr, nullptr, nullptr));
  TestContext second;
  EXPECT_EQ(FindRecognition(second.ts(), RecognitionKind::kDomainDescription, "host.example.com"),
            nullptr);
}

TEST(RecognitionMemoTest, BoundedPerKind) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ResetRecognitionMemos();
  for (size_t i = 0; i < kMaxRecognitionMemoEntries; i++) {
    RememberRecognition(ts, RecognitionKind::kReferrer, std::to_string(i),
                        MakeResult("d", nullptr, nullptr, nullptr));
  }
  EXPECT_NE(FindRecognition(ts, RecognitionKind::kReferrer, "0"), nullptr);
  // One more value empties the memo first: only the newest is known.
  RememberRecognition(ts, RecognitionKind::kReferrer, "newest",
                      MakeResult("d", nullptr, nullptr, nullptr));
  EXPECT_EQ(FindRecognition(ts, RecognitionKind::kReferrer, "0"), nullptr);
  EXPECT_NE(FindRecognition(ts, RecognitionKind::kReferrer, "newest"), nullptr);
  // The value found or remembered last before the emptying is gone as well.
  EXPECT_EQ(FindRecognition(ts, RecognitionKind::kReferrer,
                            std::to_string(kMaxRecognitionMemoEntries - 1)),
            nullptr);
}

// Up to kMemoBudgetThreads workers each keep the full bounds; beyond, a
// worker's bounds shrink, and what all of them keep together is less the
// more there are, down to the least bounds (at any count of workers,
// however large).
TEST(RecognitionMemoTest, ManyWorkersShareTheBudgetOfTheMemos) {
  for (size_t threads : {size_t{0}, size_t{1}, size_t{2}, kMemoBudgetThreads}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const RecognitionMemoBounds bounds = RecognitionMemoBoundsFor(threads);
    EXPECT_EQ(bounds.entries, kMaxRecognitionMemoEntries);
    EXPECT_EQ(bounds.pages, kMaxPageMemoEntries);
  }
  struct Bound {
    size_t RecognitionMemoBounds::*field;
    size_t most;
    size_t least;
  } boundsOfKinds[] = {
      {&RecognitionMemoBounds::entries, kMaxRecognitionMemoEntries, kMinRecognitionMemoEntries},
      {&RecognitionMemoBounds::pages, kMaxPageMemoEntries, kMinPageMemoEntries},
  };
  for (const Bound& bound : boundsOfKinds) {
    size_t before = bound.most;
    for (size_t threads = kMemoBudgetThreads + 1; threads <= 4096; threads++) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      const size_t now = RecognitionMemoBoundsFor(threads).*bound.field;
      EXPECT_LE(now, before);
      EXPECT_GE(now, bound.least);
      // Together no more than kMemoBudgetThreads full memos, times
      // kMemoBudgetThreads / threads.
      if (now > bound.least) {
        EXPECT_LE(threads * now, bound.most * kMemoBudgetThreads * kMemoBudgetThreads / threads);
      }
      before = now;
    }
    EXPECT_LT(RecognitionMemoBoundsFor(kMemoBudgetThreads + 1).*bound.field, bound.most);
    EXPECT_EQ(RecognitionMemoBoundsFor(4096).*bound.field, bound.least);
    EXPECT_EQ(RecognitionMemoBoundsFor(SIZE_MAX).*bound.field, bound.least);
  }
}

// Each thread's memos take the bounds of the read they work for: those of
// one thread on a single-threaded read (whatever the worker count says),
// the shared ones on a multi-threaded read. Reads with other bounds follow
// each other on the same thread (a new one, as a worker is, whose first
// memos are small), and each memo keeps exactly its bound of values, each
// with its own result, until one more empties it.
void FillToTheBoundsOfReads() {
  TestContext context;
  ThreadStruct& ts = context.ts();
  struct Case {
    bool multithreaded;
    long workers;
  } cases[] = {{true, 64}, {false, 64}, {true, 1}, {true, 12}, {true, 1000}, {false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE((c.multithreaded ? "workers " : "single-threaded, workers ") +
                 std::to_string(c.workers));
    context.config().log_parsing_threads = c.workers;
    context.globals().multithreadedLogReading.store(c.multithreaded);
    ResetRecognitionMemos();
    const RecognitionMemoBounds bounds = RecognitionMemoBoundsFor(
        c.multithreaded ? static_cast<size_t>(c.workers) : 1);
    for (RecognitionKind kind : {RecognitionKind::kReferrer, RecognitionKind::kWorm}) {
      SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)));
      const size_t bound = kind == RecognitionKind::kWorm ? bounds.pages : bounds.entries;
      auto valueOf = [](size_t i) { return "/value/" + std::to_string(i); };
      auto resultOf = [](size_t i) { return "result " + std::to_string(i); };
      for (size_t i = 0; i <= bound; i++) {
        if (i == bound) {
          // Every value so far is known, each with its own result.
          for (size_t k = 0; k < bound; k++) {
            const RecognitionResult* found = FindRecognition(ts, kind, valueOf(k));
            ASSERT_NE(found, nullptr) << k;
            ASSERT_EQ(found->View(0), resultOf(k));
          }
        }
        RememberRecognition(ts, kind, valueOf(i),
                            MakeResult(resultOf(i).c_str(), nullptr, nullptr, nullptr));
      }
      EXPECT_EQ(FindRecognition(ts, kind, valueOf(0)), nullptr);
      EXPECT_EQ(FindRecognition(ts, kind, valueOf(bound - 1)), nullptr);
      const RecognitionResult* newest = FindRecognition(ts, kind, valueOf(bound));
      ASSERT_NE(newest, nullptr);
      EXPECT_EQ(newest->View(0), resultOf(bound));
    }
  }
}

TEST(RecognitionMemoTest, BoundsFollowTheWorkersOfTheRead) {
  std::thread worker(FillToTheBoundsOfReads);
  worker.join();
}

// A memo emptied at its bound keeps its room and fills up again: values of
// every length (empty, short, longer than the memo's blocks of text) put in
// after any number of emptyings each give their own result, and none of
// the values from before the last emptying is found.
TEST(RecognitionMemoTest, RefilledAfterItsBoundKeepsEveryValueApart) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ResetRecognitionMemos();
  auto valueOf = [](size_t i) {
    // Lengths from 0 to a little over 40,000 bytes, each value its own.
    const size_t length = i % 97 == 0 ? 40000 + i % 7 : (i * 37) % 300;
    std::string value = std::to_string(i) + ":";
    value.resize(value.size() + length, static_cast<char>('a' + i % 26));
    return i == 1 ? std::string() : value;
  };
  const size_t kRounds = 3;
  const size_t total = kRounds * kMaxRecognitionMemoEntries + 5;
  for (size_t i = 0; i < total; i++) {
    const std::string text = "result " + std::to_string(i);
    RememberRecognition(ts, RecognitionKind::kDomainDescription, valueOf(i),
                        MakeResult(text.c_str(), nullptr, nullptr, nullptr));
  }
  // The memo was emptied before value kRounds * kMax; those after are known.
  const size_t firstKept = kRounds * kMaxRecognitionMemoEntries;
  for (size_t i = firstKept; i < total; i++) {
    SCOPED_TRACE("value " + std::to_string(i));
    const RecognitionResult* found = FindRecognition(ts, RecognitionKind::kDomainDescription,
                                                     valueOf(i));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found->Text(0)), "result " + std::to_string(i));
  }
  for (size_t i : {size_t{0}, size_t{1}, size_t{97}, firstKept - 1, firstKept - 97}) {
    SCOPED_TRACE("forgotten value " + std::to_string(i));
    EXPECT_EQ(FindRecognition(ts, RecognitionKind::kDomainDescription, valueOf(i)), nullptr);
  }
  EXPECT_EQ(FindRecognition(ts, RecognitionKind::kAgent, valueOf(firstKept)), nullptr);
}

// A new value is worked out in the thread's scratch result and remembered
// as a copy into the memo's own results, which keep their room when the
// memo is emptied. Each scratch result starts empty, the copy is the
// memo's (the scratch is filled anew for the next value), and a result
// copied into the place of a longer or shorter earlier one holds its own
// texts only, in every block of results.
TEST(RecognitionMemoTest, ScratchResultsAreRememberedAsCopies) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ResetRecognitionMemos();
  auto textOf = [](size_t i, size_t part) {
    // Rounds of the memo alternate long and short texts.
    const bool longRound = (i / kMaxRecognitionMemoEntries) % 2 == 0;
    std::string text = std::to_string(i) + "/" + std::to_string(part);
    text.resize(text.size() + (longRound ? 200 + i % 50 : i % 3), static_cast<char>('a' + part));
    return text;
  };
  const size_t total = 3 * kMaxRecognitionMemoEntries + 70;
  for (size_t i = 0; i < total; i++) {
    RecognitionResult& scratch = ScratchRecognition(ts);
    ASSERT_TRUE(scratch.packed.empty()) << i;
    for (size_t part = 0; part < RecognitionResult::kTexts; part++) {
      ASSERT_FALSE(scratch.present[part]) << i;
    }
    // Part 1 absent on odd values.
    for (size_t part = 0; part < 3; part++) {
      scratch.Set(part, part == 1 && i % 2 ? nullptr : textOf(i, part).c_str());
    }
    const std::string value = "value " + std::to_string(i);
    const RecognitionResult& kept = RememberRecognition(ts, RecognitionKind::kReferrer, value,
                                                        std::as_const(scratch));
    ASSERT_NE(&kept, &scratch);
    ASSERT_EQ(kept.View(0), textOf(i, 0)) << i;
  }
  const size_t firstKept = 3 * kMaxRecognitionMemoEntries;
  for (size_t i = firstKept; i < total; i++) {
    SCOPED_TRACE("value " + std::to_string(i));
    const RecognitionResult* found = FindRecognition(ts, RecognitionKind::kReferrer,
                                                     "value " + std::to_string(i));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->View(0), textOf(i, 0));
    EXPECT_EQ(found->present[1], i % 2 == 0);
    if (i % 2 == 0) {
      EXPECT_EQ(found->View(1), textOf(i, 1));
    }
    EXPECT_EQ(found->View(2), textOf(i, 2));
    EXPECT_FALSE(found->present[3]);
  }
  // Remembered again, a value's copy replaces its result.
  RecognitionResult& scratch = ScratchRecognition(ts);
  scratch.Set(0, "again");
  RememberRecognition(ts, RecognitionKind::kReferrer, "value " + std::to_string(firstKept),
                      std::as_const(scratch));
  const RecognitionResult* found = FindRecognition(ts, RecognitionKind::kReferrer,
                                                   "value " + std::to_string(firstKept));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->View(0), "again");
  EXPECT_FALSE(found->present[2]);
}

// A value looked up lately is found by its bytes: values of its length that
// differ in one byte, and the same value of another kind, are not it.
TEST(RecognitionMemoTest, LastValueFoundByItsBytes) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ResetRecognitionMemos();
  RememberRecognition(ts, RecognitionKind::kAgent, "agent-a",
                      MakeResult("A", nullptr, nullptr, nullptr));
  const RecognitionResult* a = FindRecognition(ts, RecognitionKind::kAgent, "agent-a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(FindRecognition(ts, RecognitionKind::kAgent, "agent-b"), nullptr);
  EXPECT_EQ(FindRecognition(ts, RecognitionKind::kAgent, "bgent-a"), nullptr);
  EXPECT_EQ(FindRecognition(ts, RecognitionKind::kWorm, "agent-a"), nullptr);
  EXPECT_EQ(FindRecognition(ts, RecognitionKind::kAgent, "agent-a"), a);
  RememberRecognition(ts, RecognitionKind::kAgent, "agent-b",
                      MakeResult("B", nullptr, nullptr, nullptr));
  const RecognitionResult* b = FindRecognition(ts, RecognitionKind::kAgent, "agent-b");
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->Text(0), "B");
  EXPECT_STREQ(FindRecognition(ts, RecognitionKind::kAgent, "agent-a")->Text(0), "A");
  // Remembering the last value again gives its new result.
  RememberRecognition(ts, RecognitionKind::kAgent, "agent-a",
                      MakeResult("A2", nullptr, nullptr, nullptr));
  EXPECT_STREQ(FindRecognition(ts, RecognitionKind::kAgent, "agent-a")->Text(0), "A2");
  ResetRecognitionMemos();
  EXPECT_EQ(FindRecognition(ts, RecognitionKind::kAgent, "agent-a"), nullptr);
}

// A value looked for in vain and then remembered is stored without a second
// look-up. The line buffer is reused: a later value at the same place and
// of the same length, looked for in vain in turn, must get its own entry,
// and remembering a value again (a referrer that gains a part) replaces its
// result instead of storing it twice.
TEST(RecognitionMemoTest, ValueLookedForInVainIsStoredOnce) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ResetRecognitionMemos();
  for (RecognitionKind kind :
       {RecognitionKind::kReferrer, RecognitionKind::kDomainDescription, RecognitionKind::kWorm}) {
    SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)));
    char line[] = "http://one.example/page";
    const std::string_view value(line);
    ASSERT_EQ(FindRecognition(ts, kind, value), nullptr);
    RememberRecognition(ts, kind, value, MakeResult("one", nullptr, nullptr, nullptr));
    // The same place now holds another value of the same length.
    std::memcpy(line, "http://two.example/page", sizeof line);
    ASSERT_EQ(FindRecognition(ts, kind, value), nullptr);
    RememberRecognition(ts, kind, value, MakeResult("two", nullptr, nullptr, nullptr));
    ExpectText(*FindRecognition(ts, kind, "http://one.example/page"), 0, "one");
    ExpectText(*FindRecognition(ts, kind, "http://two.example/page"), 0, "two");
    // Found, then remembered with more: the new result, also once the
    // value is no longer the recent one.
    ASSERT_NE(FindRecognition(ts, kind, value), nullptr);
    RememberRecognition(ts, kind, value, MakeResult("two", "more", nullptr, nullptr));
    ExpectText(*FindRecognition(ts, kind, "http://one.example/page"), 0, "one");
    const RecognitionResult* again = FindRecognition(ts, kind, "http://two.example/page");
    ASSERT_NE(again, nullptr);
    ExpectText(*again, 1, "more");
  }
}

// Recent values (pages too) are placed by a few of their words (the
// first, middle and last eight bytes and the length): values that share
// those and differ elsewhere share a place, and each must still give its own
// result, also when they take turns; a value never remembered that shares
// them with one that was is not found.
TEST(RecognitionMemoTest, ValuesSharingTheirPlaceKeepTheirOwnResults) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ResetRecognitionMemos();
  // 40 bytes: the words read are bytes 0-7, 16-23 and 32-39.
  std::string first(40, 'x');
  std::string second = first;
  std::string never = first;
  first[10] = 'a';
  second[10] = 'b';
  never[28] = 'c';
  for (RecognitionKind kind : {RecognitionKind::kAgent, RecognitionKind::kWorm}) {
    SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)));
    RememberRecognition(ts, kind, first, MakeResult("first", nullptr, nullptr, nullptr));
    RememberRecognition(ts, kind, second, MakeResult("second", nullptr, nullptr, nullptr));
    for (int turn = 0; turn < 3; turn++) {
      SCOPED_TRACE("turn " + std::to_string(turn));
      for (const std::string* value : {&first, &second, &second, &first}) {
        const RecognitionResult* found = FindRecognition(ts, kind, *value);
        ASSERT_NE(found, nullptr);
        ExpectText(*found, 0, value == &first ? "first" : "second");
      }
      EXPECT_EQ(FindRecognition(ts, kind, never), nullptr);
    }
    // A result replaced while its value is a recent one.
    RememberRecognition(ts, kind, second, MakeResult(nullptr, nullptr, nullptr, nullptr));
    ExpectText(*FindRecognition(ts, kind, second), 0, nullptr);
    ExpectText(*FindRecognition(ts, kind, first), 0, "first");
  }
}

// Pages are kept more compactly than the other values, and the results that
// hold no text share one: every page must still give its own result, a page
// remembered again its new one, and the bound empties the page memo alone.
TEST(RecognitionMemoTest, PagesKeepTheirOwnResults) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ResetRecognitionMemos();
  struct Case {
    const char* page;
    const char* worm;
  } cases[] = {
      {"/index.html", nullptr},
      {"/scripts/root.exe?/c+dir", "Nimda"},
      {"/index.htm", nullptr},
      {"/index.htmm", nullptr},
      {"/default.ida?NNNN", "Code Red"},
      {"", nullptr},
      {"/a/very/long/page/name/that/is/longer/than/sixteen/bytes.html", "Long"},
  };
  for (const Case& c : cases) {
    RememberRecognition(ts, RecognitionKind::kWorm, c.page,
                        MakeResult(c.worm, nullptr, nullptr, nullptr));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const RecognitionResult* found = FindRecognition(ts, RecognitionKind::kWorm, c.page);
    ASSERT_NE(found, nullptr);
    for (size_t i = 0; i < 4; i++) ExpectText(*found, i, i == 0 ? c.worm : nullptr);
  }
  EXPECT_EQ(FindRecognition(ts, RecognitionKind::kWorm, "/index.ht"), nullptr);
  EXPECT_EQ(FindRecognition(ts, RecognitionKind::kWorm, "/index.htmx"), nullptr);

  // A result replaced either way.
  RememberRecognition(ts, RecognitionKind::kWorm, "/index.html",
                      MakeResult("Now a worm", nullptr, nullptr, nullptr));
  RememberRecognition(ts, RecognitionKind::kWorm, "/scripts/root.exe?/c+dir",
                      MakeResult(nullptr, nullptr, nullptr, nullptr));
  ExpectText(*FindRecognition(ts, RecognitionKind::kWorm, "/index.html"), 0, "Now a worm");
  ExpectText(*FindRecognition(ts, RecognitionKind::kWorm, "/scripts/root.exe?/c+dir"), 0, nullptr);
  ExpectText(*FindRecognition(ts, RecognitionKind::kWorm, "/default.ida?NNNN"), 0, "Code Red");

  // The bound: the page memo empties itself, the other kinds keep theirs.
  ResetRecognitionMemos();
  RememberRecognition(ts, RecognitionKind::kAgent, "agent",
                      MakeResult("A", nullptr, nullptr, nullptr));
  for (size_t i = 0; i < kMaxPageMemoEntries; i++) {
    RememberRecognition(ts, RecognitionKind::kWorm, "/page" + std::to_string(i),
                        MakeResult(i % 100 == 0 ? "W" : nullptr, nullptr, nullptr, nullptr));
  }
  for (size_t i = 0; i < kMaxPageMemoEntries; i += 97) {
    const RecognitionResult* found = FindRecognition(ts, RecognitionKind::kWorm,
                                                     "/page" + std::to_string(i));
    ASSERT_NE(found, nullptr) << i;
    ExpectText(*found, 0, i % 100 == 0 ? "W" : nullptr);
  }
  RememberRecognition(ts, RecognitionKind::kWorm, "/newest",
                      MakeResult(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(FindRecognition(ts, RecognitionKind::kWorm, "/page0"), nullptr);
  EXPECT_NE(FindRecognition(ts, RecognitionKind::kWorm, "/newest"), nullptr);
  EXPECT_NE(FindRecognition(ts, RecognitionKind::kAgent, "agent"), nullptr);
}

// Reads values as the web fields do: a value not found is worked out (its
// result is a text of its own) and remembered. Every result found or kept
// must be the value's own.
class ValueReader {
 public:
  ValueReader(ThreadStruct& ts, RecognitionKind kind) : ts_(ts), kind_(kind) {}
  // Whether value was found.
  bool Read(std::string_view value) {
    const std::string want = "result of " + std::string(value);
    if (const RecognitionResult* found = FindRecognition(ts_, kind_, value)) {
      EXPECT_EQ(found->View(0), want) << value;
      return true;
    }
    RecognitionResult& scratch = ScratchRecognition(ts_);
    scratch.Set(0, want.c_str());
    const RecognitionResult& kept = RememberRecognition(ts_, kind_, value, std::as_const(scratch));
    EXPECT_EQ(kept.View(0), want) << value;
    return false;
  }

 private:
  ThreadStruct& ts_;
  RecognitionKind kind_;
};

// A memo asked for new values only is passed by, for longer while they stay
// new, and comes back into use once values repeat. Through both, every
// value gets its own result, a value is found again on the look-up that
// follows its remembering (a line's second field of the same source), each
// kind goes its own way, and a value written over the last one in the same
// buffer is not taken for it.
TEST(RecognitionMemoTest, MemoOfNewValuesIsPassedByUntilValuesRepeat) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ResetRecognitionMemos();
  ValueReader agents(ts, RecognitionKind::kAgent);
  ValueReader hosts(ts, RecognitionKind::kDomainDescription);
  const size_t stream = 3 * (kRecognitionMemoTrial + kRecognitionMemoPassed);
  std::string buffer;
  for (size_t i = 0; i < stream; i++) {
    SCOPED_TRACE("new value " + std::to_string(i));
    // The same place and length for every value: only the bytes differ.
    buffer = "agent " + std::to_string(1000000 + i);
    const std::string_view value(buffer);
    ASSERT_FALSE(agents.Read(value));
    ASSERT_TRUE(agents.Read(value));
    // Hosts repeat from the start: their memo stays in use and finds them.
    const std::string host = "host" + std::to_string(i % 50) + ".example.com";
    ASSERT_EQ(hosts.Read(host), i >= 50);
  }
  // Values that repeat: after the memo's passed look-ups and one trial (a
  // round of the values remembering them), every look-up finds its value.
  const size_t kValues = 40;
  auto settleOn = [&](const std::string& name, size_t settled) {
    size_t missedLate = 0;
    for (size_t n = 0; n < settled + 4 * kValues; n++) {
      const bool found = agents.Read(name + std::to_string(n % kValues));
      if (n >= settled && !found) missedLate++;
    }
    EXPECT_EQ(missedLate, 0u) << name;
  };
  settleOn("repeated agent ", kRecognitionMemoMostPassed + kRecognitionMemoTrial + 2 * kValues);
  // A memo back in use is passed by for the shortest time again after a
  // short run of new values.
  for (size_t i = 0; i < 2 * kRecognitionMemoTrial; i++) {
    ASSERT_FALSE(agents.Read("short run " + std::to_string(i)));
  }
  settleOn("agent again ", kRecognitionMemoPassed + kRecognitionMemoTrial + 2 * kValues);

  // A reset puts a passed memo back into use at once.
  for (size_t i = 0; i < 2 * kRecognitionMemoTrial; i++) {
    agents.Read("another new agent " + std::to_string(i));
  }
  ResetRecognitionMemos();
  for (size_t round = 0; round < 2; round++) {
    for (size_t k = 0; k < kValues; k++) {
      EXPECT_EQ(agents.Read("after reset " + std::to_string(k)), round == 1) << k;
    }
  }
}

}  // namespace
