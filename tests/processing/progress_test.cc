// The console progress line, its render interval and the processor throttle.
#include "processing/processing_thread_state.h"
#include "processing/progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "processing/progress_page.h"
#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "runtime/thread_ostream.h"
#include "text/add_to_cgi.h"
#include "text/text_services.h"
#include "support/test_context.h"

namespace {

int64_t fakeNow = 0;
std::vector<int64_t> sleeps;

int64_t FakeClock() { return fakeNow; }
void FakeSleep(int64_t milliseconds) {
  sleeps.push_back(milliseconds);
  fakeNow += milliseconds / 1000;
}

// A context whose console output is captured, on a fake clock.
class ProgressTest : public ::testing::Test {
 protected:
  ProgressTest() {
    fakeNow = 1000000;
    sleeps.clear();
    current_time = fakeNow;
    SetProgressClock(FakeClock, FakeSleep);
    ConfigStruct& c = context.config();
    c.use_progress_bar = true;
    c.progress_page_interval = 5;
    c.max_cpu_usage_percent = 100;
    context.globals().logReadStartTime = fakeNow;
    ts().outputStreamBuffer->SetTarget(out);
    // The pages here are those of a program without the web layer's
    // services (a whole run earlier in the same process installs them).
    InstallTextServices(TextServices());
  }
  ~ProgressTest() override {
    InstallTextServices(savedServices);
    ts().outputStreamBuffer->SetTarget(std::cout);
    SetProgressClock(nullptr, nullptr);
  }

  ThreadStruct& ts() { return context.ts(); }
  const TextServices savedServices = GetTextServices();
  // The lines rendered so far, each without its "\r".
  std::vector<std::string> Rendered() {
    std::vector<std::string> lines;
    std::string text = out.str();
    size_t start = 0;
    for (size_t end; (end = text.find('\r', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "text after the last carriage return: " << text;
    return lines;
  }

  TestContext context;
  std::ostringstream out;
};

std::string Pad(std::string line) {
  if (line.size() < 79) line.append(79 - line.size(), ' ');
  return line;
}

TEST_F(ProgressTest, LineLayout) {
  struct Case {
    const char* title;
    double value, maximum;
    uint64_t lines;
    int64_t elapsed, remaining;
    double memory;
    std::string expected;
  };
  const Case kCases[] = {
      {"Reading", 50, 200, 1234, 65, 195, 0,
       Pad("R[#####               ]25% 1234e E00:01:05 R00:03:15 0b/0b")},
      {"Reading", 55, 200, 0, 0, 0, 0,
       Pad("R[#####-              ]27% 0e E00:00:00 R00:00:00 0b/0b")},
      {"Reading", 57, 200, 0, 0, 0, 0,
       Pad("R[#####=              ]28% 0e E00:00:00 R00:00:00 0b/0b")},
      {"Reading", 5, 200, 0, 0, 0, 0,
       Pad("R[-                   ] 2% 0e E00:00:00 R00:00:00 0b/0b")},
      {"Reading", 200, 200, 7, 3725, 0, 5 * 1048576.0,
       Pad("R[####################]100% 7e E01:02:05 R00:00:00 5M/0b")},
      {"Erasing", 3, 0, 0, 0, -1, 0,
       Pad("E[                    ]??% 0e E00:00:00 R??:??:?? 0b/0b")},
      {"", 0, 10, 0, 0, 0, 0, Pad(" [                    ] 0% 0e E00:00:00 R00:00:00 0b/0b")},
  };
  for (const Case& c : kCases) {
    sstring line = ProgressLine(ts(), c.title, c.value, c.maximum, c.lines, c.elapsed, c.remaining,
                                c.memory, 0);
    EXPECT_EQ(c.expected, line.str()) << c.title << " " << c.value << "/" << c.maximum;
  }
}

TEST_F(ProgressTest, RendersOncePerIntervalWithRemainingTime) {
  StartProgressBar(ts(), "Reading log", 200);
  context.globals().logLinesProcessed = 1234;
  for (int second = 1; second <= 10; second++) {
    fakeNow++;
    DoAdvanceProgressBar_E(ts(), second * 10);
    ASSERT_FALSE(ts().errorFlag);
  }
  std::vector<std::string> lines = Rendered();
  ASSERT_EQ(2u, lines.size());
  // After 5 seconds at 50 of 200 the task needs 15 seconds more.
  EXPECT_EQ(Pad("R[#####               ]25% 1234e E00:00:05 R00:00:15 0b/0b"), lines[0]);
  EXPECT_EQ(Pad("R[##########          ]50% 1234e E00:00:10 R00:00:10 0b/0b"), lines[1]);

  // -1 keeps the value; the finished state shows the maximum.
  fakeNow += 5;
  DoAdvanceProgressBar_E(ts(), -1);
  FinishProgressBar_E(ts());
  lines = Rendered();
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ(lines[1].substr(0, 26), lines[2].substr(0, 26));
  EXPECT_EQ("R[####################]100% ", lines[3].substr(0, 28));
}

TEST_F(ProgressTest, ThrottleSleepsInProportionToWork) {
  struct Case {
    long percent;
    int64_t gap;
    int64_t sleep;
  };
  const Case kCases[] = {{50, 2, 2000}, {25, 1, 3000}, {75, 3, 1000}, {100, 2, 0}};
  for (const Case& c : kCases) {
    sleeps.clear();
    ProcessingThread(ts()).lastThrottleTime = 0;
    context.config().max_cpu_usage_percent = c.percent;
    DoAdvanceProgressBar_E(ts(), 1);  // the first report only notes the time
    fakeNow += c.gap;
    DoAdvanceProgressBar_E(ts(), 2);
    std::vector<int64_t> expected;
    if (c.sleep) expected.push_back(c.sleep);
    EXPECT_EQ(expected, sleeps) << c.percent << "%";
  }
}

TEST_F(ProgressTest, NothingShownWhenNotWanted) {
  struct Case {
    const char* label;
    bool useProgressBar, cgi, multithreaded;
  };
  const Case kCases[] = {{"progress bar off", false, false, false},
                         {"CGI", true, true, false},
                         {"pipeline, not the progress thread", true, false, true}};
  // A CGI run writes its page to standard output, not to the console.
  testing::internal::CaptureStdout();
  for (const Case& c : kCases) {
    context.config().use_progress_bar = c.useProgressBar;
    context.globals().cgiMode = c.cgi;
    context.globals().multithreadedLogReading = c.multithreaded;
    StartProgressBar(ts(), "Reading", 10);
    fakeNow += 10;
    DoAdvanceProgressBar_E(ts(), 5);
    if (!c.multithreaded) FinishProgressBar_E(ts());
    EXPECT_EQ("", out.str()) << c.label;
  }
  testing::internal::GetCapturedStdout();
  // The progress thread of the pipeline renders at every report.
  context.config().use_progress_bar = true;
  context.globals().cgiMode = false;
  context.globals().progressThread = &ts();
  DoAdvanceProgressBar_E(ts(), 6);
  DoAdvanceProgressBar_E(ts(), 7);
  EXPECT_EQ(2u, Rendered().size());
  context.globals().multithreadedLogReading = false;
  context.globals().progressThread = nullptr;
}

// What a CGI run under another web server writes to standard output, with
// the runs of filler blanks that push each report through removed.
std::string WithoutFiller(const std::string& text) {
  return std::regex_replace(text, std::regex(" {1000,}\n"), "");
}

// A CGI run under another web server streams one page: the head once, a line
// of small type per task (its title, escaped), one percentage per report, and
// "." per report of a task of unknown size. Pages sent afterwards continue the
// same reply, without a header of their own.
TEST_F(ProgressTest, CGIRunStreamsOneGrowingPage) {
  GlobalsStruct& g = context.globals();
  g.cgiMode = true;
  g.serverPush = false;
  testing::internal::CaptureStdout();
  StartProgressBar(ts(), "Reading log", 200);
  fakeNow += 5;
  DoAdvanceProgressBar_E(ts(), 50);
  fakeNow += 5;
  DoAdvanceProgressBar_E(ts(), 250);
  StartProgressBar(ts(), "Erasing <old>", 0);
  fakeNow += 5;
  DoAdvanceProgressBar_E(ts(), 3);
  FinishProgressBar_E(ts());
  StartCGIPage_E(ts());
  const std::string out = WithoutFiller(testing::internal::GetCapturedStdout());
  ASSERT_FALSE(ts().errorFlag);
  const std::string small = "<font size=\"-2\" color=\"#000000\">";
  EXPECT_EQ(
      "Content-type: text/html\r\n\r\n"
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
      "<html><head><title>Vendrix</title></head><body bgcolor=\"#ffffff\">\n" +
          small + "Reading log.</font>\n" + small + "25%</font>\n" + small +
          "100%</font>\n<br>\n" + small + "Erasing &lt;old&gt;.</font>\n" + small + ".</font>\n",
      out);
}

// A browser that takes server push gets each report as a whole page, one
// part of a multipart reply.
TEST_F(ProgressTest, ServerPushSendsWholePages) {
  GlobalsStruct& g = context.globals();
  g.cgiMode = true;
  g.serverPush = true;
  // The page's texts are the built-in ones; nothing is written.
  ScopedTempDir data;
  SetVedEduvevuzAzavDirectory(data.Join("missing/"));
  testing::internal::CaptureStdout();
  StartProgressBar(ts(), "Reading <log>", 200);
  for (double value : {50.0, 100.0}) {
    fakeNow += 5;
    DoAdvanceProgressBar_E(ts(), value);
  }
  const std::string out = WithoutFiller(testing::internal::GetCapturedStdout());
  ASSERT_FALSE(ts().errorFlag);
  EXPECT_EQ(0u, out.find("Content-type: Multipart/x-mixed-replace;boundary=next-section\r\n"))
      << out;
  EXPECT_EQ(std::string::npos, out.find("Multipart", 20));
  const std::regex part(R"(--next-section\r\nContent-type: text/html\r\n\r\n<!DOCTYPE)");
  EXPECT_EQ(
      2, std::distance(std::sregex_iterator(out.begin(), out.end(), part), std::sregex_iterator()))
      << out;
  EXPECT_NE(std::string::npos, out.find(": 25%</title>")) << out;
  EXPECT_NE(std::string::npos, out.find(": 50%</title>")) << out;
  EXPECT_NE(std::string::npos, out.find("Reading &lt;log&gt;")) << out;
  // No cancel button and no status-page refresh outside the built-in server.
  EXPECT_EQ(std::string::npos, out.find("cancel_id_")) << out;
  EXPECT_EQ(std::string::npos, out.find("Refresh")) << out;
  SetVedEduvevuzAzavDirectory("VedEduvevuzAzav/");
}

}  // namespace
