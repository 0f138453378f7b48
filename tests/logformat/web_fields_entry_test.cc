// The web-derived fields as log entries compute them: each from its source
// field, once per line, again after a filter changes the source.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "log_test_profile.h"
#include "logformat/browser_os.h"
#include "logformat/database_field_info.h"
#include "logformat/filter_result.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "logformat/log_format_services.h"
#include "logformat/recognition_memo.h"
#include "logformat/web_fields.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "runtime/well_known_fields.h"
#include "support/test_context.h"

namespace {

enum Field : long {
  kHost,
  kPage,
  kReferrer,
  kAgent,
  kQuery,
  kDomain,
  kReferrerDescription,
  kPhrase,
  kEngine,
  kFileType,
  kDimensions,
  kDepth,
  kSpider,
  kWorm,
  kBrowser,
  kSystem,
};

class WebFieldsEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVedEduvevuzAzavDirectory(dir_.path() + "/");
    ThreadStruct& t = ts();
    DefineTestFields(t, {{"hostname", "host", 1, 0},
                         {"page", "page", 2, 0},
                         {"referrer", "url", 3, 0},
                         {"agent", "agent", 4, 0},
                         {"cs-uri-query", "flat", 5, 0},
                         {"domain description", "flat", 0, 0, kHost},
                         {"referrer description", "flat", 0, 0, kReferrer},
                         {"search phrase", "flat", 0, 0, kReferrer},
                         {"search engine", "flat", 0, 0, kReferrer},
                         {"file type", "flat", 0, 0, kPage},
                         {"screen dimensions", "flat", 0, 0, kPage},
                         {"screen depth", "flat", 0, 0, kPage},
                         {"spider", "flat", 0, 0, kAgent},
                         {"worm", "flat", 0, 0, kPage},
                         {"web browser", "flat", 0, 0, kAgent},
                         {"operating system", "flat", 0, 0, kAgent}});
    // What the configuration's set-up of derived fields records.
    GlobalsStruct& g = context_.globals();
    g.fieldNums->domainDescriptionLogFieldNum = kDomain;
    g.fieldNums->referrerDescriptionLogFieldNum = kReferrerDescription;
    g.fieldNums->searchPhraseLogFieldNum = kPhrase;
    g.fieldNums->searchEngineLogFieldNum = kEngine;
    g.fieldNums->fileTypeLogFieldNum = kFileType;
    g.fieldNums->screenDimensionsLogFieldNum = kDimensions;
    g.fieldNums->screenDepthLogFieldNum = kDepth;
    g.fieldNums->spiderLogFieldNum = kSpider;
    g.fieldNums->wormLogFieldNum = kWorm;
    g.fieldNums->webBrowserLogFieldNum = kBrowser;
    g.fieldNums->operatingSystemLogFieldNum = kSystem;
    CopyWebFieldTexts_E(t);
    ASSERT_FALSE(t.errorFlag) << context_.TakeError();
    ASSERT_EQ(kHost, g.fieldNums->hostLogFieldNum);
    ASSERT_EQ(kAgent, g.fieldNums->agentLogFieldNum);
    ASSERT_EQ(kQuery, g.fieldNums->uriQueryLogFieldNum);
  }
  void TearDown() override { SetVedEduvevuzAzavDirectory(""); }
  ThreadStruct& ts() { return context_.ts(); }

  // An entry whose source fields hold these values (as read from a line).
  std::unique_ptr<LogEntry> Entry(const char* host, const char* page, const char* referrer,
                                  const char* agent, const char* query = "-") {
    auto entry = std::make_unique<LogEntry>(ts(), "-");
    entry->SetFieldByLogFieldNum(ts(), kHost, host);
    entry->SetFieldByLogFieldNum(ts(), kPage, page);
    entry->SetFieldByLogFieldNum(ts(), kReferrer, referrer);
    entry->SetFieldByLogFieldNum(ts(), kAgent, agent);
    entry->SetFieldByLogFieldNum(ts(), kQuery, query);
    EXPECT_FALSE(ts().errorFlag) << context_.TakeError();
    return entry;
  }
  std::string Get(LogEntry& entry, long n) {
    const char* value = entry.GetFieldByLogFieldNum_E(ts(), n);
    EXPECT_FALSE(ts().errorFlag) << context_.TakeError();
    return value;
  }

  ScopedTempDir dir_;
  TestContext context_;
};

TEST_F(WebFieldsEntryTest, ApacheCombinedLine) {
  auto entry = Entry("dsl-84-12.example.de", "/products/widget.html",
                     "http://www.google.de/search?hl=de&q=%22Blue+Widgets%22&btnG=Suche",
                     "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)");
  EXPECT_EQ("Germany (de)", Get(*entry, kDomain));
  EXPECT_EQ("Germany (de)", Get(*entry, kReferrerDescription));
  EXPECT_EQ("blue widgets", Get(*entry, kPhrase));
  EXPECT_EQ("Google", Get(*entry, kEngine));
  EXPECT_EQ("HTML", Get(*entry, kFileType));
  EXPECT_EQ("(-) x (-)", Get(*entry, kDimensions));
  EXPECT_EQ("(-)", Get(*entry, kDepth));
  EXPECT_EQ("(not a spider)", Get(*entry, kSpider));
  EXPECT_EQ("(not a worm)", Get(*entry, kWorm));
  EXPECT_EQ("Internet Explorer/6.0", Get(*entry, kBrowser));
  EXPECT_EQ("Windows XP", Get(*entry, kSystem));
  // After recognition the agent field reads as its description.
  EXPECT_EQ("Internet Explorer 6.0 (Windows XP)", Get(*entry, kAgent));
}

TEST_F(WebFieldsEntryTest, EmptySearchPhrase) {
  auto entry = Entry("h", "/", "http://www.google.com/search?q=&hl=en", "-");
  EXPECT_EQ("Google", Get(*entry, kEngine));
  EXPECT_EQ("(empty)", Get(*entry, kPhrase));
}

TEST_F(WebFieldsEntryTest, NothingRecognised) {
  auto entry = Entry("localhost", "/dir/", "-", "-");
  EXPECT_EQ("unknown", Get(*entry, kDomain));
  EXPECT_EQ("Unknown (not a URL)", Get(*entry, kReferrerDescription));
  EXPECT_EQ("(no search phrase)", Get(*entry, kPhrase));
  EXPECT_EQ("(no search engine)", Get(*entry, kEngine));
  EXPECT_EQ("(no type)", Get(*entry, kFileType));
  EXPECT_EQ("unspecified/unknown", Get(*entry, kBrowser));
  EXPECT_EQ("unspecified", Get(*entry, kSystem));
  EXPECT_EQ("unspecified (unspecified)", Get(*entry, kAgent));

  auto unknownReferrer = Entry("10.1.2.3", "/a.gif", "http://intranet/x", "x");
  EXPECT_EQ("IP Address", Get(*unknownReferrer, kDomain));
  EXPECT_EQ("Unknown", Get(*unknownReferrer, kReferrerDescription));
}

// The domain description is remembered by the host's last label and by
// whether the host is all digits and dots, not by the host: every host reads
// as the plain description of it would, whichever host of the same label
// (in another case, or not an address) was described before it.
TEST_F(WebFieldsEntryTest, DomainDescriptionOfEachHostAsDescribedOnItsOwn) {
  const std::string longLabel(62, 'x');
  const std::string tooLongLabel(63, 'x');
  const std::string hosts[] = {
      "dsl-84-12.example.de",
      "WWW.EXAMPLE.DE",
      "a.example.De",
      "example.de.",
      "10.1.2.3",
      "10.0.0.123",
      "1.2.3.4.5.6",
      "12345",
      "1.2.3.a4",
      "1.2.3.de",
      "localhost",
      "LOCALHOST",
      "",
      "example.com",
      "example.COM",
      "example.co",
      "example.comx",
      "example.c",
      "example.C",
      "example.zz",
      "example.123",
      "x.y.z.co.uk",
      "host.example.de:8080",
      "h%2Eexample.de",
      "\"quoted.example.fr\"",
      "a." + longLabel,
      "a.de" + std::string(60, 'x'),
      "a." + tooLongLabel,
      "a.de" + std::string(61, 'x'),
      "b.DE" + std::string(61, 'X'),
      "b." + std::string(300, 'q') + ".fr",
      ".",
      "..",
      ".de",
      "1.2.",
      "x.1",
      "1.x",
      "-.1",
  };
  auto describe = GetLogFormatServices().domainDescription_E;
  ASSERT_NE(describe, nullptr);
  auto entry = Entry("h", "/", "-", "-");
  // Forwards and backwards: each key is first met by another host.
  for (int pass = 0; pass < 2; pass++) {
    for (size_t k = 0; k < std::size(hosts); k++) {
      const std::string& host = hosts[pass == 0 ? k : std::size(hosts) - 1 - k];
      SCOPED_TRACE("host \"" + host + "\" pass " + std::to_string(pass));
      entry->Reset(ts(), "-");
      entry->SetFieldByLogFieldNum(ts(), kHost, host.c_str());
      const std::string read = Get(*entry, kHost);
      const char* plain = describe(ts(), read.c_str(), true, true);
      ASSERT_FALSE(ts().errorFlag) << context_.TakeError();
      EXPECT_EQ(plain ? std::string(plain) : std::string("unknown"), Get(*entry, kDomain));
    }
  }
  // The plain descriptions compared with are the ones meant.
  const struct {
    const char* host;
    const char* description;
  } kKnown[] = {
      {"WWW.EXAMPLE.DE", "Germany (de)"}, {"10.1.2.3", "IP Address"},   {"12345", "unknown"},
      {"example.de.", "unknown"},         {"1.2.3.de", "Germany (de)"}, {"example.zz", "unknown"},
  };
  for (const auto& known : kKnown) {
    SCOPED_TRACE(known.host);
    entry->Reset(ts(), "-");
    entry->SetFieldByLogFieldNum(ts(), kHost, known.host);
    EXPECT_EQ(known.description, Get(*entry, kDomain));
  }
}

TEST_F(WebFieldsEntryTest, SpiderHitsAndFilters) {
  auto entry = Entry("crawl-66-249-66-1.googlebot.com", "/robots.txt", "-",
                     "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)");
  // The browser fields compute the spider field first.
  EXPECT_EQ("(spider)", Get(*entry, kBrowser));
  EXPECT_TRUE(entry->isSpider);
  EXPECT_EQ("Googlebot", Get(*entry, kSpider));
  EXPECT_EQ("Netscape Navigator 5.0", Get(*entry, kAgent));

  // A filter sets an agent that is no spider: the spider field and the flag
  // follow it.
  entry->SetFieldByLogFieldNum(ts(), kAgent, "Opera/6.05 (Windows 2000; U) [en]");
  EXPECT_EQ("(not a spider)", Get(*entry, kSpider));
  EXPECT_FALSE(entry->isSpider);
  EXPECT_EQ("Opera/6.05", Get(*entry, kBrowser));
  EXPECT_EQ("Windows 2000", Get(*entry, kSystem));

  // A spider field a filter set before the browser fields are read keeps
  // its value: the recognition they share does not write over it.
  auto set = Entry("h", "/", "-",
                   "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)");
  set->SetFieldByLogFieldNum(ts(), kSpider, "set by a filter");
  (void)Get(*set, kBrowser);
  EXPECT_EQ("set by a filter", Get(*set, kSpider));
}

// One recognition per agent serves the spider, browser and system fields:
// each line must get the values of its own agent whichever field it reads
// first and whatever the lines before it read.
TEST_F(WebFieldsEntryTest, AgentRecognitionPerLineWhateverIsReadFirst) {
  struct Line {
    const char* agent;
    bool spiderFirst;
    const char* spider;
    const char* browser;
    const char* system;
  };
  const char* const kGooglebot =
      "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)";
  const char* const kExplorer = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";
  const Line kLines[] = {
      {kGooglebot, true, "Googlebot", "(spider)", "unknown/spider"},
      {kGooglebot, false, "Googlebot", "(spider)", "unknown/spider"},
      {kExplorer, false, "(not a spider)", "Internet Explorer/6.0", "Windows XP"},
      {kExplorer, true, "(not a spider)", "Internet Explorer/6.0", "Windows XP"},
      {kGooglebot, false, "Googlebot", "(spider)", "unknown/spider"},
      {"Wget/1.21.3", true, "Wget", "(spider)", "unknown/spider"},
      {kExplorer, false, "(not a spider)", "Internet Explorer/6.0", "Windows XP"},
  };
  // One entry for every line, as the log reader reuses its entries.
  auto entry = Entry("h", "/", "-", "-");
  int n = 0;
  for (const Line& line : kLines) {
    SCOPED_TRACE("line " + std::to_string(n++));
    entry->Reset(ts(), "-");
    entry->SetFieldByLogFieldNum(ts(), kAgent, line.agent);
    if (line.spiderFirst) {
      EXPECT_EQ(line.spider, Get(*entry, kSpider));
    }
    EXPECT_EQ(line.browser, Get(*entry, kBrowser));
    EXPECT_EQ(line.system, Get(*entry, kSystem));
    EXPECT_EQ(line.spider, Get(*entry, kSpider));
    EXPECT_EQ(line.spider != std::string("(not a spider)"), entry->isSpider);
  }
}

// The agent's remembered recognition must give each field the text that
// recognising the agent directly gives: the browser field is name "/"
// version, written into the memo without the pool's copy.
TEST_F(WebFieldsEntryTest, AgentFieldsAsDirectRecognitionGivesThem) {
  const std::string kLong = "Mozilla/5.0 (" + std::string(3000, 'x') + "; Linux)";
  const char* const kAgents[] = {
      "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0",
      "Mozilla/5.0 (Win64; Windows 98)",  // an item's own system, then a rule's
      "Mozilla/5.0 (Linux; WinCE)",       // a rule's system, then an item's own
      "Mozilla/4.0+(compatible;+MSIE+5.5;+Windows+98)",
      "Product/unknown",  // a version that reads as none
      "unknown/1.0",      // a name that reads as none
      "Product/",
      "-",
      "x",
      "SomeAgent",
      "Mozilla/5.0 ()",                 // no items: every text of the result but one empty
      "(Windows 95)",                   // items without a product
      "Java1.3.1",                      // a name the recognition writes anew
      "Java1.3.1+(Windows+98;+Linux)",  // "+" in the product and the items
      "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1) Netscape6/6.2",
      "Mozilla/4.0 (Power Macintosh; Windows NT 5.1x; Win 9x 4.90)",  // several rules
      kLong.c_str(),
  };
  auto entry = Entry("h", "/", "-", "-");
  for (const char* agent : kAgents) {
    SCOPED_TRACE(std::string(agent).substr(0, 80));
    std::string copy(agent);
    BrowserInfo info;
    ParseBrowserText_E(ts(), copy.data(), info);
    const std::string webBrowser = WebBrowserFieldValue_E(ts(), info, false, "");
    const std::string system = info.operatingSystemName;
    const std::string description = info.description;
    ASSERT_FALSE(ts().errorFlag);
    // Twice: worked out, then found in the memo.
    for (int pass = 0; pass < 2; pass++) {
      entry->Reset(ts(), "-");
      entry->SetFieldByLogFieldNum(ts(), kAgent, agent);
      EXPECT_EQ(webBrowser, Get(*entry, kBrowser));
      EXPECT_EQ(system, Get(*entry, kSystem));
      EXPECT_EQ(description, Get(*entry, kAgent));
      EXPECT_EQ("(not a spider)", Get(*entry, kSpider));
    }
  }
}

// Consecutive lines mostly repeat the host, referrer and agent of the line
// before, and take their recognition without a look-up: a line whose source
// differs from the one before only in its bytes (same length), or that goes
// back to an older value, must still get the values of its own sources.
TEST_F(WebFieldsEntryTest, EachLineGetsTheValuesOfItsOwnSources) {
  struct Line {
    const char* host;
    const char* referrer;
    const char* agent;
    const char* domain;
    const char* referrerDescription;
    const char* engine;
    const char* phrase;
    const char* browser;
  };
  const char* const kGermany = "Germany (de)";
  const char* const kFrance = "France (fr)";
  const char* const kBlue = "http://www.google.de/search?q=blue";
  const char* const kPink = "http://www.google.fr/search?q=pink";
  const char* const kSix = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";
  const char* const kFive = "Mozilla/4.0 (compatible; MSIE 5.0; Windows NT 5.1)";
  const Line kLines[] = {
      {"a.example.de", kBlue, kSix, kGermany, kGermany, "Google", "blue", "Internet Explorer/6.0"},
      {"a.example.de", kBlue, kSix, kGermany, kGermany, "Google", "blue", "Internet Explorer/6.0"},
      {"a.example.fr", kPink, kFive, kFrance, kFrance, "Google", "pink", "Internet Explorer/5.0"},
      {"a.example.fr", kPink, kFive, kFrance, kFrance, "Google", "pink", "Internet Explorer/5.0"},
      {"a.example.de", kBlue, kSix, kGermany, kGermany, "Google", "blue", "Internet Explorer/6.0"},
      {"a.example.de", "-", kFive, kGermany, "Unknown (not a URL)", "(no search engine)",
       "(no search phrase)", "Internet Explorer/5.0"},
  };
  auto entry = Entry("h", "/", "-", "-");
  int n = 0;
  for (const Line& line : kLines) {
    SCOPED_TRACE("line " + std::to_string(n++));
    entry->Reset(ts(), "-");
    entry->SetFieldByLogFieldNum(ts(), kHost, line.host);
    entry->SetFieldByLogFieldNum(ts(), kReferrer, line.referrer);
    entry->SetFieldByLogFieldNum(ts(), kAgent, line.agent);
    EXPECT_EQ(line.domain, Get(*entry, kDomain));
    EXPECT_EQ(line.referrerDescription, Get(*entry, kReferrerDescription));
    EXPECT_EQ(line.engine, Get(*entry, kEngine));
    EXPECT_EQ(line.phrase, Get(*entry, kPhrase));
    EXPECT_EQ(line.browser, Get(*entry, kBrowser));
    // A filter that changes the referrer after its fields were read: they
    // follow the new value, and the next line its own.
    entry->SetFieldByLogFieldNum(ts(), kReferrer, kPink);
    EXPECT_EQ("pink", Get(*entry, kPhrase));
    EXPECT_EQ(kFrance, Get(*entry, kReferrerDescription));
  }
}

// The search fields and the referrer description share one recognition of
// the referrer, each part worked out when a line first wants it: a line that
// reads only one part, or the parts in either order, gets the values of its
// own referrer, and a part worked out later joins the one already known.
TEST_F(WebFieldsEntryTest, ReferrerPartsInAnyOrder) {
  ResetRecognitionMemos();
  enum Read { kDescriptionOnly, kSearchOnly, kDescriptionFirst, kSearchFirst };
  struct Line {
    const char* referrer;
    Read read;
    const char* description;
    const char* engine;
    const char* phrase;
  };
  const char* const kBlue = "http://www.google.de/search?q=blue";
  const char* const kPink = "http://www.google.fr/search?q=pink";
  const char* const kIntranet = "http://intranet/x";
  const Line kLines[] = {
      {kBlue, kDescriptionOnly, "Germany (de)", nullptr, nullptr},
      {kPink, kSearchOnly, nullptr, "Google", "pink"},
      {kBlue, kSearchOnly, nullptr, "Google", "blue"},
      {kPink, kDescriptionOnly, "France (fr)", nullptr, nullptr},
      {kIntranet, kSearchFirst, "Unknown", "(no search engine)", "(no search phrase)"},
      {kBlue, kSearchFirst, "Germany (de)", "Google", "blue"},
      {kIntranet, kDescriptionFirst, "Unknown", "(no search engine)", "(no search phrase)"},
      {kPink, kDescriptionFirst, "France (fr)", "Google", "pink"},
      {"-", kDescriptionOnly, "Unknown (not a URL)", nullptr, nullptr},
      {"-", kSearchOnly, nullptr, "(no search engine)", "(no search phrase)"},
  };
  auto entry = Entry("h", "/", "-", "-");
  int n = 0;
  for (const Line& line : kLines) {
    SCOPED_TRACE("line " + std::to_string(n++));
    entry->Reset(ts(), "-");
    entry->SetFieldByLogFieldNum(ts(), kReferrer, line.referrer);
    auto readDescription = [&] { EXPECT_EQ(line.description, Get(*entry, kReferrerDescription)); };
    auto readSearch = [&] {
      EXPECT_EQ(line.engine, Get(*entry, kEngine));
      EXPECT_EQ(line.phrase, Get(*entry, kPhrase));
    };
    if (line.read == kDescriptionOnly || line.read == kDescriptionFirst) readDescription();
    if (line.read != kDescriptionOnly) readSearch();
    if (line.read == kSearchFirst) readDescription();
  }

  // A profile without search fields works out the description alone; when
  // they come back, a line that reads them gets them for the referrer whose
  // description is known already.
  GlobalsStruct& g = context_.globals();
  const char* const kGreen = "http://www.google.it/search?q=green";
  g.fieldNums->searchPhraseLogFieldNum = -1;
  g.fieldNums->searchEngineLogFieldNum = -1;
  entry->Reset(ts(), "-");
  entry->SetFieldByLogFieldNum(ts(), kReferrer, kGreen);
  EXPECT_EQ("Italy (it)", Get(*entry, kReferrerDescription));
  g.fieldNums->searchPhraseLogFieldNum = kPhrase;
  g.fieldNums->searchEngineLogFieldNum = kEngine;
  entry->Reset(ts(), "-");
  entry->SetFieldByLogFieldNum(ts(), kReferrer, kGreen);
  EXPECT_EQ("Google", Get(*entry, kEngine));
  EXPECT_EQ("green", Get(*entry, kPhrase));
  EXPECT_EQ("Italy (it)", Get(*entry, kReferrerDescription));
}

// The part of the referrer's recognition made along with the one read
// first must read as the part would on its own: the value of the referrer
// the line has when it is read, and a value a filter set is kept.
TEST_F(WebFieldsEntryTest, ReferrerPartMadeAlongFollowsItsReferrer) {
  ResetRecognitionMemos();
  const char* const kBlue = "http://www.google.de/search?q=blue";
  const char* const kPink = "http://www.google.fr/search?q=pink";
  auto entry = Entry("h", "/", kBlue, "-");
  EXPECT_EQ("Germany (de)", Get(*entry, kReferrerDescription));
  entry->SetFieldByLogFieldNum(ts(), kReferrer, kPink);
  EXPECT_EQ("pink", Get(*entry, kPhrase));
  EXPECT_EQ("Google", Get(*entry, kEngine));
  EXPECT_EQ("France (fr)", Get(*entry, kReferrerDescription));

  // A search field set before the description is read keeps its value.
  entry->Reset(ts(), "-");
  entry->SetFieldByLogFieldNum(ts(), kReferrer, kBlue);
  entry->SetFieldByLogFieldNum(ts(), kEngine, "(set)");
  EXPECT_EQ("Germany (de)", Get(*entry, kReferrerDescription));
  EXPECT_EQ("(set)", Get(*entry, kEngine));

  // A description not derived from the referrer field is not sent back by a
  // new referrer, so it is made only on its own read, from the referrer of
  // that moment.
  LogFieldInfo* description = ts().config->logFields[kReferrerDescription];
  description->derivedFrom1 = kHost;
  NoteLogFieldDerivationsChanged();
  entry->Reset(ts(), "-");
  entry->SetFieldByLogFieldNum(ts(), kReferrer, kBlue);
  EXPECT_EQ("blue", Get(*entry, kPhrase));
  entry->SetFieldByLogFieldNum(ts(), kReferrer, kPink);
  EXPECT_EQ("France (fr)", Get(*entry, kReferrerDescription));
  description->derivedFrom1 = kReferrer;
  NoteLogFieldDerivationsChanged();
}

TEST_F(WebFieldsEntryTest, SpiderReadsTheRawAgentAfterTheDescription) {
  auto entry = Entry("h", "/", "-", "Wget/1.21.3");
  // Recognition outside the browser fields (as the progress display does)
  // gives the agent field its description before the spider field is read.
  char agent[] = "Wget/1.21.3";
  EXPECT_EQ("Wget/1.21.3", Get(*entry, kAgent));
  entry->ParseBrowser_E(ts(), agent);
  ASSERT_FALSE(ts().errorFlag);
  EXPECT_EQ("Wget 1.21.3", Get(*entry, kAgent));
  EXPECT_EQ("Wget", Get(*entry, kSpider));
  EXPECT_EQ("(spider)", Get(*entry, kBrowser));
}

TEST_F(WebFieldsEntryTest, WormsKeepTheirName) {
  auto entry = Entry("h", "/scripts/root.exe?/c+dir", "-", "-");
  EXPECT_EQ("Nimda", Get(*entry, kWorm));
  EXPECT_TRUE(entry->isWorm);
  entry->SetFieldByLogFieldNum(ts(), kPage, "/index.html");
  EXPECT_EQ("Nimda", Get(*entry, kWorm));
  EXPECT_EQ("HTML", Get(*entry, kFileType));  // other page fields follow the change
  entry->Reset(ts(), "-");
  EXPECT_FALSE(entry->isWorm);
}

TEST_F(WebFieldsEntryTest, ScreenInformation) {
  struct Case {
    const char* page;
    const char* query;
    const char* dimensions;
    const char* depth;
  };
  const Case kCases[] = {
      {"/log_analysis_screen_info.gif?width=1024&height=768&depth=32", "-", "1024 x 768",
       "32 bit (full color)"},
      {"/images/log_analysis_screen_info.gif?width=800&height=600&depth=16", "-", "800 x 600",
       "16 bit (near full color)"},
      {"/log_analysis_screen_info.gif", "width=1280&height=1024&depth=24", "1280 x 1024",
       "24 bit (full color)"},
      {"/log_analysis_screen_info.gif?width=1024&height=768&depth=15", "-", "1024 x 768", "15"},
      {"/index.html", "width=1&height=2&depth=8", "(-) x (-)", "(-)"},
      // One character short of the image's name, which a page of its own
      // length (above) may be.
      {"/log_analysis_screen_info.gi", "width=1&height=2&depth=8", "(-) x (-)", "(-)"},
      {"log_analysis_screen_info.gif", "width=1&height=2&depth=8", "(-) x (-)", "(-)"},
  };
  for (const Case& c : kCases) {
    auto entry = Entry("h", c.page, "-", "-", c.query);
    entry->ExtractScreenInfo_E(ts());
    ASSERT_FALSE(ts().errorFlag);
    EXPECT_EQ(c.dimensions, Get(*entry, kDimensions)) << c.page;
    EXPECT_EQ(c.depth, Get(*entry, kDepth)) << c.page;
  }
  // The step taken again on one line (and on the next line) for each page
  // in turn, the page read before it as the filters read it: a page without
  // the information forgets the last one's.
  LogEntry reused(ts(), "-");
  for (int pass = 0; pass < 2; pass++) {
    reused.Reset(ts(), "-");
    for (const Case& c : kCases) {
      reused.SetFieldByLogFieldNum(ts(), kPage, c.page);
      reused.SetFieldByLogFieldNum(ts(), kQuery, c.query);
      EXPECT_EQ(c.page, Get(reused, kPage));
      reused.ExtractScreenInfo_E(ts());
      ASSERT_FALSE(ts().errorFlag);
      EXPECT_EQ(c.dimensions, Get(reused, kDimensions)) << c.page << " (reused)";
      EXPECT_EQ(c.depth, Get(reused, kDepth)) << c.page << " (reused)";
    }
  }
  // Read before the screen-information step: no information yet.
  auto early = Entry("h", "/log_analysis_screen_info.gif?width=1&height=2&depth=8", "-", "-");
  EXPECT_EQ("(-) x (-)", Get(*early, kDimensions));
}

// The filter pass leaves the screen information alone only where the page
// cannot hold the image's name: the name at each place a short page has for
// it (and past them) is found, and a page with the name's first and last
// bytes at its distance but another name between them holds none.
TEST_F(WebFieldsEntryTest, FilterPassFindsTheImageAtEveryPlace) {
  const std::string image(kScreenInfoImage);
  std::string other = image;
  other[other.size() / 2] = 'X';
  for (size_t before = 0; before <= 17; before++) {
    for (const std::string& name : {image, other}) {
      const std::string page = (before == 0 ? "" : "/" + std::string(before - 1, 'a')) + name;
      auto entry = Entry("h", page.c_str(), "-", "-", "width=1&height=2&depth=8");
      EXPECT_EQ(kFilterAcceptPageView, entry->FilterPass_E(ts(), false)) << page;
      EXPECT_EQ(name == image ? "1 x 2" : "(-) x (-)", Get(*entry, kDimensions)) << page;
    }
  }
}

// A field left to the count (LogEntry::deferredFields) reads, through
// DeferredFieldView_E, as ProcessAfterFiltering_E would have made it (with
// "{default}" after a divider: every field here is hierarchical); a field a
// filter set or read is made before as always, and so is every field of a
// derivation that would have replaced the value a filter gave one of its
// fields, a worm found before its page changed, and the screen fields of a
// line with screen information. Each line is prepared twice, leaving every
// derived field it may to the count and leaving none: the counted values
// read in field order, then the agent (which the browser's recognition
// replaces by its description) and the spider mark, are the same.
TEST_F(WebFieldsEntryTest, FieldsLeftToTheCountReadAsTheyWouldHaveBeenMade) {
  ThreadStruct& t = ts();
  const std::vector<long> counted = {kHost,     kDomain,   kPage,
                                     kFileType, kWorm,     kDimensions,
                                     kDepth,    kReferrer, kReferrerDescription,
                                     kEngine,   kPhrase,   kBrowser,
                                     kSystem,   kSpider};
  uint64_t derived = 0;
  for (long n : counted) {
    auto* field = new DatabaseFieldInfo(t.config->logFields[static_cast<size_t>(n)]->name);
    field->logFieldNum = n;
    context_.globals().databaseInfo->databaseFields.push_back(field);
    if (n != kHost && n != kPage && n != kReferrer) derived |= uint64_t{1} << n;
  }
  auto bits = [](std::initializer_list<long> fields) {
    uint64_t set = 0;
    for (long n : fields) set |= uint64_t{1} << n;
    return set;
  };
  const char* const line =
      "dsl-84.example.de. /docs/ http://www.google.com/search?q=log+tools "
      "Mozilla/4.0+(compatible;+MSIE+6.0)";
  const char* const screen =
      "10.0.0.1 /log_analysis_screen_info.gif?width=1280&height=800&depth=24 - Opera/9.";
  struct Case {
    const char* label;
    const char* line;
    std::function<void(LogEntry&)> filters;
    uint64_t made;  // derived fields made before the count
  };
  const Case kCases[] = {
      {"no filter", line, [](LogEntry&) {}, 0},
      {"derived values ending in a divider", "10.0.0.2 /x.html http://a.example.org/ Mozilla/",
       [](LogEntry&) {}, 0},
      {"browser set", line, [&](LogEntry& e) { e.SetFieldByLogFieldNum(t, kBrowser, "Set/1."); },
       bits({kBrowser, kSystem})},
      {"spider set", line, [&](LogEntry& e) { e.SetFieldByLogFieldNum(t, kSpider, "(set)"); },
       bits({kSpider, kBrowser, kSystem})},
      {"browser read", line, [&](LogEntry& e) { e.GetFieldByLogFieldNum_E(t, kBrowser); },
       bits({kBrowser, kSystem, kSpider})},
      {"browser read, then the agent set", line,
       [&](LogEntry& e) {
         e.GetFieldByLogFieldNum_E(t, kBrowser);
         e.SetFieldByLogFieldNum(t, kAgent, "Opera/9.80+(X11;+Linux)");
       },
       0},
      {"search phrase set", line,
       [&](LogEntry& e) { e.SetFieldByLogFieldNum(t, kPhrase, "(set)"); },
       bits({kPhrase, kEngine})},
      {"a worm found, then its page set", line,
       [&](LogEntry& e) {
         e.isWorm = true;
         e.SetFieldByLogFieldNum(t, kPage, "(worm)");
       },
       bits({kWorm})},
      {"screen information", screen, [&](LogEntry& e) { e.ExtractScreenInfo_E(t); },
       bits({kDimensions, kDepth})},
      {"screen information cut off the page", screen,
       [&](LogEntry& e) {
         e.ExtractScreenInfo_E(t);
         e.SetFieldByLogFieldNum(t, kPage, "/log_analysis_screen_info.gif");
       },
       bits({kDimensions, kDepth})},
  };
  LogEntry left(t, "-");
  LogEntry made(t, "-");
  bool sawDefault = false;
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.label);
    std::vector<std::string> values[2];
    for (LogEntry* entry : {&made, &left}) {
      const bool leaving = entry == &left;
      entry->Reset(t, k.line);
      k.filters(*entry);
      entry->ProcessAfterFiltering_E(t, leaving ? derived : 0);
      ASSERT_FALSE(t.errorFlag) << context_.TakeError();
      EXPECT_EQ(entry->deferredFields, leaving ? derived & ~k.made : 0);
      for (long n : counted) {
        const std::string_view value = entry->DeferredFieldView_E(t, n);
        ASSERT_FALSE(t.errorFlag) << context_.TakeError();
        values[leaving].emplace_back(value);
        sawDefault |= leaving && ((derived >> n) & 1) != 0 &&
                      value.find("{default}") != std::string_view::npos;
      }
      EXPECT_EQ(entry->deferredFields, 0u);
      values[leaving].push_back(Get(*entry, kAgent));
      values[leaving].push_back(entry->isSpider ? "spider" : "no spider");
    }
    EXPECT_EQ(values[0], values[1]);
  }
  EXPECT_TRUE(sawDefault);
}

}  // namespace
