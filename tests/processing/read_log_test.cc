// The log read end to end: a hand-made log through ReadLog_E into a database
// in a temporary directory. Most cases let the read write its accepted lines
// to a file (write_accepted_entries_to_log), which shows exactly which lines
// survived cutting, skipping and the date checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "processing/database_contents.h"
#include "processing/read_log.h"
#include "processing/read_log_fixture.h"
#include "runtime/pithreads.h"

namespace {

namespace fs = std::filesystem;

// The hits of each page on 5 March 2024 in the database's first table.
std::map<std::string, uint64_t> PageHitsOfTheDay(ThreadStruct& ts) {
  std::map<std::string, uint64_t> pages;
  const std::string day = "05/Mar/2024 __:__:__ | ";
  for (const auto& [key, counters] : GroupContents(ts, 0)) {
    if (key.rfind(day, 0) == 0 && key.size() > day.size() + 1) {
      pages[key.substr(day.size())] += counters.hits;
    }
  }
  return pages;
}

TEST_F(ReadLogTest, LineEndsGiveTheSameLines) {
  const std::string a = Line(1, "/a.html"), b = Line(2, "/b.html"), c = Line(3, "/c.html");
  struct Case {
    const char* name;
    std::string log;
    uint64_t rejected;
  };
  const Case kCases[] = {
      {"LF", a + "\n" + b + "\n" + c + "\n", 0},
      {"CR LF", a + "\r\n" + b + "\r\n" + c + "\r\n", 0},
      {"CR", a + "\r" + b + "\r" + c + "\r", 0},
      {"mixed, last line without end", a + "\r\n" + b + "\r" + c, 0},
      // An empty line is handed on (and rejected), not dropped silently.
      {"empty line between", a + "\n\n" + b + "\r\n\r\n" + c + "\n", 2},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    Configure(k.log);
    ASSERT_EQ("", Create());
    EXPECT_EQ((std::vector<std::string>{a, b, c}), Accepted());
    // Lines written to the accepted-entries file are not counted.
    EXPECT_EQ(k.rejected, globals().logLinesProcessed.load());
  }
}

// The search for a line end goes sixteen or thirty-two bytes a step (sixty-
// four while none is near), the last step over the bytes before the end of
// the data: a line end of each kind at every place of a step, after a
// vertical tab (a byte below the line ends that ends no line), and a last
// line without an end of every length, give the same lines.
TEST_F(ReadLogTest, LineEndsAtEveryPlaceOfASearchStep) {
  const std::string b = Line(2, "/b.html");
  for (size_t extra = 0; extra < 65; extra++) {
    const std::string a = Line(1, "/\x0b" + std::string(extra, 'p'));
    for (const std::string& end : {std::string("\n"), std::string("\r"), std::string("\r\n")}) {
      SCOPED_TRACE("length " + std::to_string(a.size()) + ", end " + std::to_string(end[0]));
      Configure(a + end + b + end);
      ASSERT_EQ("", Create());
      EXPECT_EQ((std::vector<std::string>{a, b}), Accepted());
      EXPECT_EQ(0u, globals().logLinesProcessed.load());
    }
    SCOPED_TRACE("last line without end, length " + std::to_string(a.size()));
    Configure(b + "\n" + a);
    ASSERT_EQ("", Create());
    EXPECT_EQ((std::vector<std::string>{b, a}), Accepted());
  }
}

// Runs of 128 bytes with no byte below a line end are passed over at once,
// and a run with some is looked at in its two halves: lines that end at
// every place of two such runs, each with vertical tabs (which end no line)
// near its start and a few bytes before its end, so that a tab and the end
// fall in the same half, in the half before or in the run before, give the
// same lines, one after another in one log for each kind of line end.
TEST_F(ReadLogTest, LineEndsAtEveryPlaceOfAWideStep) {
  std::vector<std::string> lines;
  for (size_t extra = 0; extra < 200; extra++) {
    lines.push_back(Line(1, "/\x0b" + std::string(extra, 'p') + "\x0b"));
  }
  for (const std::string& end : {std::string("\n"), std::string("\r"), std::string("\r\n")}) {
    SCOPED_TRACE("end " + std::to_string(end[0]));
    std::string log;
    for (const std::string& line : lines) log += line + end;
    Configure(log);
    ASSERT_EQ("", Create());
    EXPECT_EQ(lines, Accepted());
  }
}

// Whatever byte of the CR LF pair a block ends at, the pair is one line end.
TEST_F(ReadLogTest, CrLfSplitAcrossBlocksIsOneLineEnd) {
  const std::string b = Line(2, "/b.html");
  std::string first = Line(1, "/x");
  for (size_t target = 65531; target <= 65538; target++) {
    SCOPED_TRACE(target);
    std::string a = Line(1, "/" + std::string(target - first.size() + 1, 'p'));
    ASSERT_EQ(target, a.size());
    Configure(a + "\r\n" + b + "\r\n");
    ASSERT_EQ("", Create());
    EXPECT_EQ((std::vector<std::string>{a, b}), Accepted());
    EXPECT_EQ(0u, globals().logLinesProcessed.load());
  }
}

// The single-threaded reader looks for the next "%" of its data once for
// the lines up to it and tells each entry whether its line holds one: the
// values of exactly those lines are decoded, wherever the next "%" lies (in
// the first line, many lines on, in a last line without a line end, in a
// line the block ends in, at the end of a line, in a later block), and a
// page reads the same as on the pipeline.
TEST_F(ReadLogTest, PercentsAreDecodedInTheLinesThatHoldThem) {
  const std::string plain = Line(5, "/b");
  const std::string coded = Line(5, "/a%41");
  const std::string lastByte = Line(5, "/c%25");
  std::string many;
  for (int i = 0; i < 200; i++) many += plain + "\n";
  struct Case {
    std::string name;
    std::string log;
    std::map<std::string, uint64_t> pages;
  };
  std::vector<Case> cases = {
      {"first line", coded + "\n" + plain + "\n" + plain + "\n", {{"/aA", 1}, {"/b", 2}}},
      {"many lines on", many + coded + "\n" + plain + "\n", {{"/aA", 1}, {"/b", 201}}},
      {"last line without an end", plain + "\n" + coded, {{"/aA", 1}, {"/b", 1}}},
      {"every line", coded + "\n" + coded + "\r\n" + coded + "\n", {{"/aA", 3}}},
      {"lines between",
       coded + "\n" + plain + "\n" + lastByte + "\n" + plain + "\n" + coded,
       {{"/aA", 2}, {"/b", 2}, {"/c%", 1}}},
  };
  // Lines that fill more than one block (65536 bytes): the "%" only in a
  // later block, and one in the first block and one in the next.
  std::string blocks;
  uint64_t blockPlains = 0;
  while (blocks.size() < 100000) {
    blocks += plain + "\n";
    blockPlains++;
  }
  cases.push_back({"only in a later block",
                   blocks + coded + "\n" + plain + "\n",
                   {{"/aA", 1}, {"/b", blockPlains + 1}}});
  cases.push_back({"in the first block and the next",
                   coded + "\n" + blocks + coded + "\n",
                   {{"/aA", 2}, {"/b", blockPlains}}});
  // The coded line crosses the end of the first block (65536 bytes) at each
  // place around it.
  for (size_t shift = 0; shift < 12; shift++) {
    std::string log;
    uint64_t plains = 0;
    while (log.size() + plain.size() + 1 + coded.size() / 2 + shift < 65536) {
      log += plain + "\n";
      plains++;
    }
    log += std::string(shift, 'x') + "\n" + coded + "\n" + plain + "\n";
    cases.push_back({"across the block, shift " + std::to_string(shift),
                     log,
                     {{"/aA", 1}, {"/b", plains + 1}}});
  }
  for (const Case& k : cases) {
    for (const char* options : {"", "multithread_log_reading true\nlog_parsing_threads 2\n"}) {
      if (options[0] && !multithreadingAvailable.load()) continue;
      SCOPED_TRACE(k.name + (options[0] ? " (pipeline)" : ""));
      Configure(k.log, options, false);
      ASSERT_EQ("", Create());
      EXPECT_EQ(k.pages, PageHitsOfTheDay(ts()));
    }
  }
}

// The single-threaded read copies each line into the split buffer of the
// entry that takes it while it looks for the line's end, as far as that
// buffer's room goes. Lines of every length from below the buffer's first
// size to several times it, longer and longer (each length that makes the
// buffer grow: a line just too long for the split's own road, one too long
// for the room) and then shorter again, give the pages they hold.
TEST_F(ReadLogTest, LinesOfEveryLengthGiveTheirValues) {
  std::string log;
  std::map<std::string, uint64_t> expected;
  auto add = [&](size_t length) {
    // The page's letters tell lines of the same length apart.
    const std::string page = "/" + std::string(length, 'a' + static_cast<char>(length % 26));
    log += Line(5, page) + "\n";
    expected[page]++;
  };
  for (size_t length = 1; length < 600; length++) add(length);
  for (size_t length = 600; length > 7; length -= 7) add(length);
  for (const char* options : {"", "multithread_log_reading true\nlog_parsing_threads 2\n"}) {
    if (options[0] && !multithreadingAvailable.load()) continue;
    SCOPED_TRACE(options[0] ? "pipeline" : "single-threaded");
    Configure(log, options, false);
    ASSERT_EQ("", Create());
    const std::map<std::string, uint64_t> pages = PageHitsOfTheDay(ts());
    // The lengths of the pages counted otherwise, and of pages no line has.
    std::vector<size_t> wrong;
    for (const auto& [page, hits] : expected) {
      if (pages.count(page) == 0 || pages.at(page) != hits) wrong.push_back(page.size() - 1);
    }
    for (const auto& [page, hits] : pages) {
      if (expected.count(page) == 0) wrong.push_back(page.size() - 1);
    }
    EXPECT_EQ(std::vector<size_t>{}, wrong);
  }
}

// The single-threaded read cuts the lines of a block in one loop once no
// line needs a check of its own (here: once the first lines are skipped),
// and goes back to the loop that cuts them one by one after a header or
// comment line and for the line a block ends in. Wherever the skipping
// stops, the lines are those after it: hosts that begin as header lines
// do, a carriage return just before the switch, an empty line, a last line
// without an end.
TEST_F(ReadLogTest, SkippedLinesThenTheRestGiveTheSameLines) {
  struct Piece {
    std::string text;
    const char* end;
    bool entry;
  };
  const std::vector<Piece> pieces = {
      {Line(1, "/a", 100, "foo.example"), "\n", true},
      {"# a comment", "\n", false},
      {Line(2, "/b", 100, "net.example"), "\r\n", true},
      {"", "\n", false},
      {Line(3, "/c", 100, "num.example"), "\r", true},
      {"!!WebSTAR header", "\n", false},
      {Line(4, "/d"), "\r\n", true},
      {Line(5, "/e", 100, "fmt.example"), "\n", true},
      {Line(6, "/f"), "", true},
  };
  std::string log;
  for (const Piece& piece : pieces) log += piece.text + piece.end;
  for (size_t skipped = 0; skipped <= pieces.size(); skipped++) {
    SCOPED_TRACE("skip_first_log_entries " + std::to_string(skipped));
    std::vector<std::string> expected;
    uint64_t rejected = 0;
    for (size_t i = skipped; i < pieces.size(); i++) {
      if (pieces[i].entry) expected.push_back(pieces[i].text);
      if (pieces[i].text.empty()) rejected++;
    }
    Configure(log, "skip_first_log_entries " + std::to_string(skipped) + "\n");
    ASSERT_EQ("", Create());
    EXPECT_EQ(expected, Accepted());
    EXPECT_EQ(rejected, globals().logLinesProcessed.load());
  }
}

TEST_F(ReadLogTest, LineLongerThanTheBlockIsKeptWhole) {
  std::string huge = Line(1, "/" + std::string(300000, 'q'));
  const std::string b = Line(2, "/b.html");
  Configure(b + "\n" + huge + "\n" + b + "\n");
  ASSERT_EQ("", Create());
  EXPECT_EQ((std::vector<std::string>{b, huge, b}), Accepted());
}

TEST_F(ReadLogTest, SkippingAndSampling) {
  // Line 2 has a corrupt date: it takes a line number but is never accepted.
  const std::vector<std::string> v = {Line(1, "/1"), Line(2, "/2"), Line(3, "/3"), Line(4, "/4"),
                                      Line(5, "/5")};
  const std::string bad = "10.0.0.1 - - [41/Foo/2024:10:00:00 +0000] \"GET /bad HTTP/1.0\" 200 1";
  const std::string log = v[0] + "\n" + bad + "\n" + v[1] + "\n" + v[2] + "\n" + v[3] + "\n";
  struct Case {
    const char* options;
    std::vector<std::string> accepted;
  };
  const Case kCases[] = {
      {"", {v[0], v[1], v[2], v[3]}},
      {"skip_first_log_entries 1\n", {v[1], v[2], v[3]}},
      {"skip_first_log_entries 3\n", {v[2], v[3]}},
      {"skip_first_log_entries 9\n", {}},
      // Every second line of the log, starting with the first.
      {"skip_log_entries 1\n", {v[0], v[1], v[3]}},
      // Every second accepted entry, starting with the first.
      {"skip_log_entries 1\nfilter_before_skipping true\n", {v[0], v[2]}},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.options);
    Configure(log, k.options);
    ASSERT_EQ("", Create());
    EXPECT_EQ(k.accepted, Accepted());
  }
}

TEST_F(ReadLogTest, CommentAndHeaderLinesAreNotEntries) {
  const std::string a = Line(1, "/a.html"), b = Line(2, "/b.html");
  const std::string log = "# a comment\n" + a + "\n!!WebSTAR header\n#Date: 2024-03-01\n" +
                          "--- 20240301 log started ---\n" + "DAY 2024-03-02\n" + b + "\n";
  // Without the expression the "DAY" line is an entry, and a rejected one.
  Configure(log);
  ASSERT_EQ("", Create());
  EXPECT_EQ((std::vector<std::string>{a, b}), Accepted());
  EXPECT_EQ(1u, globals().logLinesProcessed.load());

  Configure(log, "global_date_regular_expression \"^DAY (.*)$\"\n");
  ASSERT_EQ("", Create());
  EXPECT_EQ((std::vector<std::string>{a, b}), Accepted());
  EXPECT_EQ(0u, globals().logLinesProcessed.load());
  EXPECT_EQ("2024-03-02", std::string(globals().currentLogDate.c_str()));
}

// A mail log whose lines hold a time but no date: the date is in each file's
// name. Every entry counts on the day of its own file, the last line of a
// file included, whether the file ends inside a read block or exactly at its
// end (its line end then comes with the next file's first bytes), entry by
// entry and on the pipeline.
TEST_F(ReadLogTest, DateFromTheFileNameDatesTheLinesOfThatFile) {
  profileText =
      "log_date_format yyyy-mm-dd\n"
      "log_time_format hh:mm:ss\n"
      "global_date_filename_regular_expression \"mail-([0-9-]+)[.]txt$\"\n"
      "log_field_info\n"
      "  standard\n"
      "  date date 0 0 \"\" false false false \"\"\n"
      "  time time 1 0 \"\" false false false \"\"\n"
      "  page page 2 0 /? true true false \"\"\n"
      "  size size 3 0 \"\" false false false \"\"\n"
      "  field_end\n"
      "database_field_info\n"
      "  standard\n"
      "  date/time 0 3 false \"\"\n"
      "  page 0 9 false \"\"\n"
      "  field_end\n"
      "cross_reference_groups\n"
      "  date/time page xref_group_end\n"
      "xref_groups_end\n"
      "count_hits true\ncount_page_views true\ncount_bandwidth true\ncount_visitors false\n";
  // The first file fills the first read block (65535 bytes) exactly.
  const std::string kFiller = "09:00:00 /f 1\n";
  const std::string kLast = "23:59:59 /last 7\n";
  const size_t kBlock = 65535;
  struct Case {
    const char* name;
    std::string first;
    const char* options;
  };
  std::string full;
  while (full.size() + 2 * kFiller.size() + kLast.size() <= kBlock) full += kFiller;
  const size_t rest = kBlock - full.size() - kLast.size();
  full += "09:00:00 /f " + std::string(rest - kFiller.size(), '0') + "1\n" + kLast;
  ASSERT_EQ(kBlock, full.size());
  const Case kCases[] = {
      {"small files", kFiller + kLast, ""},
      {"first file ends with the block", full, ""},
      {"small files on the pipeline", kFiller + kLast, "multithread_log_reading true\n"},
      {"first file ends with the block, on the pipeline", full,
       "multithread_log_reading true\nlog_parsing_threads 2\n"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    if (std::string(k.options).find("multithread") != std::string::npos &&
        !multithreadingAvailable.load()) {
      continue;
    }
    Configure("", "", false);
    WriteTestFile(run + "/mail-2024-03-05.txt", k.first);
    // The second file's last line has no line end.
    WriteTestFile(run + "/mail-2024-03-20.txt", "08:00:00 /first 3\n12:00:00 /last 5");
    Reopen(std::string(k.options) + "log_source_url \"" + run + "/mail-*.txt\"\n", false);
    ASSERT_EQ("", Create());
    const uint64_t lines = static_cast<uint64_t>(std::count(k.first.begin(), k.first.end(), '\n'));
    EXPECT_EQ(lines + 2, globals().logEntriesAccepted.load());
    // Days by page; no entry falls back to the first of the default year.
    std::map<std::string, uint64_t> hits;
    for (const auto& [key, counters] : GroupContents(ts(), 0)) {
      if (key.find("__/") == std::string::npos && key.rfind(" | ", 0) != 0) {
        hits[key] = counters.hits;
      }
    }
    const std::map<std::string, uint64_t> expected = {
        {"05/Mar/2024 __:__:__ | /", lines},  {"05/Mar/2024 __:__:__ | /f", lines - 1},
        {"05/Mar/2024 __:__:__ | /last", 1},  {"20/Mar/2024 __:__:__ | /", 2},
        {"20/Mar/2024 __:__:__ | /first", 1}, {"20/Mar/2024 __:__:__ | /last", 1},
    };
    EXPECT_EQ(expected, hits);
  }
}

TEST_F(ReadLogTest, LineBeyondTheLargestBlockIsSkippedAndCounted) {
  const std::string a = Line(1, "/a.html"), b = Line(2, "/b.html");
  std::string huge = Line(1, "/" + std::string(16 * 1024 * 1024 + 100, 'z'));
  Configure(a + "\n" + huge + "\n" + b + "\n");
  ASSERT_EQ("", Create());
  EXPECT_EQ((std::vector<std::string>{a, b}), Accepted());
  EXPECT_EQ(1u, globals().logLinesProcessed.load());
}

TEST_F(ReadLogTest, DateChecks) {
  const std::string d1 = Line(1, "/1"), d10 = Line(10, "/10"), d20 = Line(20, "/20");
  const std::string corrupt = "10.0.0.1 - - [31/Feb/2024:10:00:00 +0000] \"GET /c HTTP/1.0\" 200 1";
  const std::string log = d1 + "\n" + corrupt + "\n" + d10 + "\n" + d20 + "\n";
  struct Case {
    const char* options;
    std::vector<std::string> accepted;
  };
  const Case kCases[] = {
      {"", {d1, d10, d20}},
      {"reject_entries_before \"05/Mar/2024 00:00:00\"\n", {d10, d20}},
      {"reject_entries_after \"15/Mar/2024 00:00:00\"\n", {d1, d10}},
      {"reject_entries_before \"05/Mar/2024 00:00:00\"\n"
       "reject_entries_after \"15/Mar/2024 00:00:00\"\n",
       {d10}},
      // The old default upper limit counts as no limit.
      {"reject_entries_after \"01/Jan/2030 00:00:00\"\n", {d1, d10, d20}},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.options);
    Configure(log, k.options);
    ASSERT_EQ("", Create());
    EXPECT_EQ(k.accepted, Accepted());
    // Every rejected line counts once as processed.
    EXPECT_EQ(4u - k.accepted.size(), globals().logLinesProcessed.load());
  }
}

TEST_F(ReadLogTest, Failures) {
  const std::string a = Line(1, "/a.html");
  struct Case {
    const char* name;
    std::string log;
    std::string options;
    const char* message;  // a part of the expected message
  };
  const Case kCases[] = {
      {"empty source", "", "", "contains no data"},
      {"nothing counted", a + "\n",
       "count_hits false\ncount_page_views false\ncount_bandwidth false\n", "counts nothing"},
      {"accepted file cannot be written", a + "\n",
       "write_accepted_entries_to_log \"" + std::string("/nonexistent/dir/x") + "\"\n",
       "/nonexistent/dir/x"},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    Configure(k.log, k.options);
    std::string message = Create();
    EXPECT_NE(std::string::npos, message.find(k.message)) << message;
  }
}

TEST_F(ReadLogTest, EmptySourceIsFineWhenAllowed) {
  Configure("", "allow_empty_log_source true\n");
  EXPECT_EQ("", Create());
  EXPECT_TRUE(Accepted().empty());
}

TEST_F(ReadLogTest, EveryEntryRejectedFailsWithoutRecordingTheDataAsSeen) {
  Configure("garbage\nmore garbage\n", "", false);
  std::string message = Create();
  EXPECT_NE(std::string::npos, message.find("rejected")) << message;
  EXPECT_FALSE(fs::exists(run + "/db/seendata"));
}

TEST_F(ReadLogTest, UpdateReadsOnlyTheNewLines) {
  const std::string a = Line(1, "/a"), b = Line(2, "/b"), c = Line(3, "/c");
  Configure(a + "\n" + b + "\n");
  ASSERT_EQ("", Create());
  EXPECT_EQ((std::vector<std::string>{a, b}), Accepted());

  std::string log = ReadTestFile(run + "/log.txt") + c + "\n";
  WriteTestFile(run + "/log.txt", log);
  Reopen();
  ASSERT_EQ("", Create(true));
  EXPECT_EQ((std::vector<std::string>{c}), Accepted());

  // Nothing new: an update that accepts nothing is no failure.
  Reopen();
  ASSERT_EQ("", Create(true));
  EXPECT_TRUE(Accepted().empty());
}

TEST_F(ReadLogTest, DetectOnlyReadWritesNoDatabase) {
  std::string log;
  for (int i = 0; i < 30; i++) log += Line(1 + i % 28, "/p") + "\n";
  Configure(log, "multithread_log_reading true\n");
  ReadLog_E(ts(), false, true, false);
  EXPECT_EQ("", context->TakeError());
  EXPECT_FALSE(fs::exists(run + "/db"));
  EXPECT_TRUE(globals().logProcessingThreads.empty());
}

TEST_F(ReadLogTest, PipelineAcceptsWhatTheSingleThreadedReadAccepts) {
  if (!multithreadingAvailable.load()) GTEST_SKIP() << "no threads";
  const std::string log = BigLog(3000);
  Configure(log);
  ASSERT_EQ("", Create());
  std::vector<std::string> single = Accepted();
  uint64_t processed = globals().logLinesProcessed.load();
  ASSERT_GT(single.size(), 2000u);
  std::sort(single.begin(), single.end());

  const char* kPipelines[] = {
      "multithread_log_reading true\nlog_parsing_threads 2\nlog_filtering_threads 2\n"
      "database_feeding_threads 2\n",
      // One entry in flight at a time.
      "multithread_log_reading true\nlog_entry_pool_size 1\n",
  };
  for (const char* options : kPipelines) {
    SCOPED_TRACE(options);
    Configure(log, options);
    ASSERT_EQ("", Create());
    std::vector<std::string> piped = Accepted();
    std::sort(piped.begin(), piped.end());
    EXPECT_EQ(single, piped);
    EXPECT_EQ(processed, globals().logLinesProcessed.load());
  }
}

// Sums the pipeline's summing thread hands over in the middle of a read of
// one memo (the lines add enough visitor numbers for their bound to end the
// summing thread's count in the middle of a day, while the few values keep
// the memo) leave the pairs' look-up tables to the sums that follow: those
// count every pair as the single-threaded read does, the pairs of that
// day's pages and hosts seen before the hand-over too.
TEST_F(ReadLogTest, PipelineSumsHandedOverMidReadCountAsOneThreadCounts) {
  if (!multithreadingAvailable.load()) GTEST_SKIP() << "no threads";
  profileText = kCommonLogFields + VisitorDatabaseFields(3) +
                "cross_reference_groups\n"
                "  date/time page xref_group_end\n"
                "  date/time hostname xref_group_end\n"
                "  hostname \"server response\" xref_group_end\n"
                "  page \"server response\" xref_group_end\n"
                "xref_groups_end\n" +
                kVisitorIdFromHost;
  std::string log;
  for (int i = 0; i < 100000; i++) {
    // Hosts come back out of order; a day holds every pair many times.
    const int h = (i * 7919) % 3000;
    const std::string host = "10.1." + std::to_string(h / 200) + "." + std::to_string(h % 200);
    log += Line(1 + i / 40000, "/d" + std::to_string(i % 13) + "/p" + std::to_string(i % 97),
                i % 1000, host.c_str()) +
           "\n";
  }
  auto contents = [&] {
    std::vector<std::map<std::string, Counters>> groups;
    for (unsigned long g = 0; g < 4; g++) groups.push_back(GroupContents(ts(), g));
    return groups;
  };
  Configure(log, "", false);
  ASSERT_EQ("", Create());
  const std::vector<std::map<std::string, Counters>> single = contents();
  ASSERT_EQ(100000u, globals().logEntriesAccepted.load());
  Configure(log, "multithread_log_reading true\nlog_parsing_threads 4\n", false);
  ASSERT_EQ("", Create());
  const std::vector<std::map<std::string, Counters>> piped = contents();
  for (size_t g = 0; g < single.size(); g++) {
    EXPECT_FALSE(single[g].empty()) << g;
    EXPECT_TRUE(single[g] == piped[g]) << "group " << g;
  }
}

// The pipeline's reader hands the lines of its data on without cutting them
// itself unless a carriage return or NUL is among them, and then cuts them
// one by one: such a line first, in the middle or last gives the lines the
// single-threaded read gives.
TEST_F(ReadLogTest, PipelineCutsLinesWithCarriageReturnsAndNulsAsOneThreadDoes) {
  if (!multithreadingAvailable.load()) GTEST_SKIP() << "no threads";
  std::vector<std::string> lines;
  for (int i = 0; i < 40; i++) lines.push_back(Line(1 + i % 28, "/p" + std::to_string(i)));
  for (const std::string& odd : {std::string("\r\n"), std::string("\r"), std::string("\0", 1)}) {
    for (const size_t at : {size_t{0}, size_t{20}, size_t{39}}) {
      SCOPED_TRACE("byte " + std::to_string(odd[0]) + " at line " + std::to_string(at));
      std::string log;
      for (size_t i = 0; i < lines.size(); i++) log += lines[i] + (i == at ? odd : "\n");
      ExpectPipelineReadsAsOneThread(log);
    }
  }
}

// The same over a log of several blocks: the reader follows the first
// carriage return of its data from block to block, so one in the first
// block only, one in a later block only, some at the end of a block (a CR
// LF pair split by it) and several blocks apart all give the lines of the
// single-threaded read.
TEST_F(ReadLogTest, PipelineFollowsCarriageReturnsAcrossBlocks) {
  if (!multithreadingAvailable.load()) GTEST_SKIP() << "no threads";
  std::vector<std::string> lines;
  size_t bytes = 0;
  size_t boundary = 0;  // the line that ends nearest past the first 65536 bytes
  for (size_t i = 0; bytes < 200000; i++) {
    lines.push_back(Line(static_cast<int>(1 + i % 28), "/p" + std::to_string(i)));
    bytes += lines.back().size() + 1;
    if (boundary == 0 && bytes >= 65536) boundary = i;
  }
  const size_t last = lines.size() - 1;
  const std::vector<std::vector<size_t>> cases = {
      {3},
      {boundary + 40},
      {boundary - 2, boundary - 1, boundary, boundary + 1, boundary + 2},
      {3, last},
      {3, boundary + 40, last - 1},
  };
  for (const std::string& odd : {std::string("\r\n"), std::string("\r")}) {
    for (const std::vector<size_t>& at : cases) {
      SCOPED_TRACE("byte " + std::to_string(odd[0]) + " from line " + std::to_string(at[0]) +
                   ", " + std::to_string(at.size()) + " lines");
      std::string log;
      for (size_t i = 0; i < lines.size(); i++) {
        log += lines[i] + (std::find(at.begin(), at.end(), i) != at.end() ? odd : "\n");
      }
      ExpectPipelineReadsAsOneThread(log);
    }
  }
}

// A write that fails on a worker stops the read with the worker's message.
TEST_F(ReadLogTest, WorkerFailureStopsTheRead) {
  if (!multithreadingAvailable.load()) GTEST_SKIP() << "no threads";
  // With four workers the counting thread, which fails here, has a summing
  // thread beside it that must stop too.
  for (const char* options : {"", "multithread_log_reading true\n",
                              "multithread_log_reading true\nlog_parsing_threads 4\n"}) {
    SCOPED_TRACE(options);
    Configure(BigLog(2000), std::string(options) + "write_accepted_entries_to_log /dev/full\n");
    std::string message = Create();
    EXPECT_NE(std::string::npos, message.find("/dev/full")) << message;
  }
}

}  // namespace
