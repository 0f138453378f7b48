#include "tables/recognition_lists.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "config/read_config_file.h"
#include "list_test_fixture.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "tables/tables_thread_state.h"

namespace {

class RecognitionListsTest : public DataDirectoryTest {
 protected:
  struct Engine {
    bool found = false;
    std::string engine;
    std::string raw;
  };
  Engine Search(const char* referrer) {
    Engine result;
    const char* engine = nullptr;
    const char* raw = nullptr;
    result.found = CheckSearchEngines_E(ts(), referrer, engine, raw);
    EXPECT_FALSE(ts().errorFlag) << TakeError();
    if (result.found) {
      result.engine = engine;
      result.raw = raw;
    }
    return result;
  }
  std::string Spider(const char* agent) {
    const char* name = CheckSpiders_E(ts(), agent);
    EXPECT_FALSE(ts().errorFlag) << TakeError();
    return name ? name : "(null)";
  }
  std::string Worm(const char* page) {
    const char* name = CheckWorms_E(ts(), page);
    EXPECT_FALSE(ts().errorFlag) << TakeError();
    return name ? name : "(null)";
  }
};

TEST_F(RecognitionListsTest, SearchEnginesOfRealReferrers) {
  struct Case {
    const char* referrer;
    const char* engine;  // null: not recognised
    const char* raw;
    const char* phrase;
  };
  const Case kCases[] = {
      {"http://www.google.com/search?hl=en&q=%22Red+Car%22&btnG=Google+Search", "Google",
       "%22Red+Car%22", "red car"},
      {"https://www.google.co.uk/search?q=caf%C3%A9+paris&ie=UTF-8&oe=UTF-8", "Google",
       "caf%C3%A9+paris", "caf\xC3\xA9 paris"},
      // The cached-page row comes before the plain rows of its engine.
      {"http://www.google.com/search?q=cache:Ab12Cd34:www.example.com/page.html+Blue+Widgets&hl=en",
       "Google", "Blue+Widgets", "blue widgets"},
      {"http://www.google.de/search?q=erster&q=zweiter", "Google", "zweiter", "zweiter"},
      {"http://www.google.com/search?q=&hl=en", "Google", "", ""},
      {"http://search.yahoo.com/search?p=cheap+flights&fr=yfp-t", "Yahoo", "cheap+flights",
       "cheap flights"},
      {"http://uk.search.yahoo.com/search?fr=mcafee&p=used%20cars", "Yahoo", "used%20cars",
       "used cars"},
      {"http://search.msn.com/results.aspx?q=log+analysis&FORM=QBRE", "MSN Search", "log+analysis",
       "log analysis"},
      {"http://search.msn.co.uk/results.aspx?srch=105&MT=weather", "MSN Search", "weather",
       "weather"},
      {"http://search.lycos.com/default.asp?lpv=1&loc=searchhp&query=mp3+player", "Lycos",
       "mp3+player", "mp3 player"},
      {"http://www.altavista.com/web/results?itag=ody&q=linux+kernel&kgs=0", "AltaVista",
       "linux+kernel", "linux kernel"},
      {"http://www.alltheweb.com/search?cat=web&cs=utf-8&query=perl", "All The Web", "perl",
       "perl"},
      {"http://suche.t-online.de/fast-cgi/tsc?mandant=toi&q=Auto+Kaufen", "T-Online",
       "Auto+Kaufen", "auto kaufen"},
      {"http://search.aol.com/aol/search?query=recipes&invocationType=topsearchbox", "AOL Search",
       "recipes", "recipes"},
      {"http://www.hotbot.com/default.asp?prov=Inktomi&MT=golf", "HotBot", "golf", "golf"},
      // Needs "lk=webcrawler" between the path and the key.
      {"http://search.go.com/results.html?lk=webcrawler&s=dogs", "WebCrawler", "dogs", "dogs"},
      {"http://search.go.com/results.html?s=dogs", nullptr, nullptr, nullptr},
      // Rows 41 and 42 share their substring; 41's expression rarely matches.
      {"http://search.infospace.com/x/search/web?q=tulips&brand=infospace", "Dogpile", "tulips",
       "tulips"},
      {"http://search.infospace.com/x/search/web?q=tulipsbrand=infospace", "InfoSpace", "tulips",
       "tulips"},
      // No "?": never recognised, even with a host fragment and a key.
      {"http://www.google.com/search/q=red", nullptr, nullptr, nullptr},
      // The substring occurs but no expression matches.
      {"http://www.google.com/imgres?imgurl=x.jpg&imgrefurl=y", nullptr, nullptr, nullptr},
      {"http://www.example.com/page?q=not+an+engine", nullptr, nullptr, nullptr},
      {"-", nullptr, nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    Engine e = Search(c.referrer);
    EXPECT_EQ(c.engine != nullptr, e.found) << c.referrer;
    if (!c.engine || !e.found) continue;
    EXPECT_EQ(c.engine, e.engine) << c.referrer;
    EXPECT_EQ(c.raw, e.raw) << c.referrer;
    EXPECT_STREQ(c.phrase, GetStandardSearchPhrase_E(ts(), e.raw.c_str())) << c.referrer;
  }
}

TEST_F(RecognitionListsTest, StandardSearchPhrase) {
  struct Case {
    const char* raw;
    const char* phrase;
  };
  const Case kCases[] = {
      {"%22Red+Car%22", "red car"},
      {"a++b", "a  b"},     // blanks made from "+" are not collapsed
      {"A%20%20B", "a b"},  // decoded blanks are
      {"a + b", "a   b"},
      {"+a+", "a"},
      {"   ", ""},
      {"", ""},
      {"O%27Reilly+%22Books%22", "oreilly books"},
      {"%C3%84rger+%C3%BCber",
       "\xC3\x84rger \xC3\xBC"
       "ber"},                           // only ASCII letters change
      {"100%+sure%zz", "100% sure%zz"},  // a "%" without two hex digits stays
      {"MiXeD CaSe", "mixed case"},
  };
  for (const Case& c : kCases) {
    EXPECT_STREQ(c.phrase, GetStandardSearchPhrase_E(ts(), c.raw)) << c.raw;
  }
  EXPECT_FALSE(ts().errorFlag);
}

TEST_F(RecognitionListsTest, SpidersOfRealAgents) {
  struct Case {
    const char* agent;
    const char* spider;
  };
  const Case kCases[] = {
      {"Googlebot/2.1 (+http://www.google.com/bot.html)", "Googlebot"},
      {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", "Googlebot"},
      {"Mozilla/5.0 (compatible; Yahoo! Slurp; http://help.yahoo.com/help/us/ysearch/slurp)",
       "Inktomi Slurp"},
      {"Wget/1.21.3", "Wget"},
      {"lwp-trivial/1.41", "(null)"},
      {"LWP::Simple/6.00 libwww-perl/6.05", "Collective or e-collector"},
      {"htdig/3.1.6 (webmaster@example.com)", "ht://Dig"},
      {"Powermarks/3.5", "Powermarks"},
      {"Sparks/1.0", "arks"},     // any agent holding "arks"
      {"Griffon/1.0", "(null)"},  // case-sensitive: the substring is "griffon"
      {"Digimarc WebReader/1.2", "Digimarc MarcSpider"},  // the first of two rows wins
      {"FAST-WebCrawler/3.8 (atw-crawler at fast dot no)", "FAST-WebCrawler"},
      {"Scooter/3.3", "Scooter"},
      {"Teleport Pro/1.29", "Teleport Pro"},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", "(null)"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0.0.0 Safari/537.36",
       "(null)"},
      {"Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", "(null)"},
      {"Ahoy! The Homepage Finder", "(null)"},  // disabled rows never load
      {"-", "(null)"},
      {"", "(null)"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.spider, Spider(c.agent)) << c.agent;
}

TEST_F(RecognitionListsTest, WormsFromRequestPaths) {
  struct Case {
    const char* page;
    const char* worm;
  };
  const Case kCases[] = {
      {"/scripts/root.exe?/c+dir", "Nimda"},
      {"/MSADC/root.exe?/c+dir", "Nimda"},
      {"/scripts/..%255c../winnt/system32/cmd.exe?/c+dir", "Nimda"},
      {"/_vti_bin/..%255c../..%255c../winnt/system32/cmd.exe?/c+dir", "Nimda"},
      {"/default.ida?NNNNNNNNNNNNNNNNNNNN%u9090%u6858%ucbd3", "Code Red"},
      {"/NULL.idq?XXXX", "Code Red"},
      {"/MSOffice/cltreq.asp?UL=1&ACT=4&BUILD=2614&STRMVER=4&CAPREQ=0", "SharePoint"},
      {"/_vti_bin/owssvr.dll?UL=1&ACT=4&BUILD=2614", "SharePoint"},
      {"/_vti_inf.html", "unknown"},
      // Two rows of different worms: the later row names it.
      {"/scripts/root.exe/_vti_inf.html", "unknown"},
      {"/default.ida", "(null)"},  // Code Red's row needs the "?"
      {"/index.html", "(null)"},
      {"/", "(null)"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.worm, Worm(c.page)) << c.page;
}

TEST_F(RecognitionListsTest, BuiltInFilesAreWrittenWhenMissing) {
  EXPECT_EQ("(null)", Spider("nobody"));
  EXPECT_EQ("(null)", Worm("/"));
  EXPECT_FALSE(Search("http://x/?q=1").found);
  for (const char* name : {"SearchEngines", "Spiders", "Worms"}) {
    std::string source = std::string(VENDRIX_SOURCE_DIR) + "/data/lists/" + name;
    EXPECT_EQ(ReadTestFile(source), ReadTestFile(DataPath(name))) << name;
  }
  EXPECT_EQ(56u, globals().searchEngines->entries.size());
  EXPECT_EQ(43u, globals().spiders->entries.size());
  EXPECT_EQ(13u, globals().worms->entries.size());
  // Every built-in search-engine row runs without a regular expression
  // except the one whose group is followed by literal text.
  int withRegex = 0;
  for (const SearchEngineEntry& e : globals().searchEngines->entries) {
    if (e.expression.UsesRegex()) {
      withRegex++;
      EXPECT_EQ("InfoSpace", std::string(e.name.c_str()));
    }
  }
  EXPECT_EQ(1, withRegex);
}

TEST_F(RecognitionListsTest, TheFirstMissingListWritesEveryMissingFile) {
  // The first list whose file is missing writes the other missing built-in
  // files with it; an existing file stays, and each list is read only when
  // it is needed.
  const std::string mine = "Mine /mine\n";
  WriteTestFile(DataPath("Worms"), mine);
  EXPECT_EQ("(null)", Spider("nobody"));
  for (const char* name : {"SearchEngines", "Spiders"}) {
    std::string source = std::string(VENDRIX_SOURCE_DIR) + "/data/lists/" + name;
    EXPECT_EQ(ReadTestFile(source), ReadTestFile(DataPath(name))) << name;
  }
  EXPECT_EQ(mine, ReadTestFile(DataPath("Worms")));
  EXPECT_FALSE(globals().searchEnginesLoaded.load());
  EXPECT_FALSE(globals().wormsLoaded.load());
  EXPECT_EQ("Mine", Worm("/mine"));

  // A list whose own file exists writes nothing, even when another is missing.
  std::remove(DataPath("SearchEngines").c_str());
  globals().wormsLoaded.store(false);
  EXPECT_EQ("Mine", Worm("/mine"));
  EXPECT_FALSE(FileExists(ts(), DataPath("SearchEngines").c_str()));
}

TEST_F(RecognitionListsTest, AnExistingFileIsTheList) {
  const std::string mine = "# mine\n\"My Bot\" MyBot\n'Other Bot' \"Other Bot\"\n";
  WriteTestFile(DataPath("Spiders"), mine);
  EXPECT_EQ("My Bot", Spider("MyBot/1.0"));
  EXPECT_EQ("Other Bot", Spider("x Other Bot y"));
  EXPECT_EQ("(null)", Spider("Googlebot/2.1"));
  EXPECT_EQ(mine, ReadTestFile(DataPath("Spiders")));

  WriteTestFile(DataPath("Worms"), "");
  EXPECT_EQ("(null)", Worm("/scripts/root.exe"));
  EXPECT_EQ("", ReadTestFile(DataPath("Worms")));
}

TEST_F(RecognitionListsTest, ListErrorsLeaveTheListUnloaded) {
  WriteTestFile(DataPath("Spiders"), "\"A Bot\" ABot\n\"Lonely\"\n");
  EXPECT_EQ(nullptr, CheckSpiders_E(ts(), "ABot"));
  EXPECT_NE(std::string::npos, TakeError().find("Missing spider substring for spider Lonely"));
  EXPECT_FALSE(globals().spidersLoaded.load());
  // The next call reads the file again.
  WriteTestFile(DataPath("Spiders"), "\"A Bot\" ABot\n");
  EXPECT_EQ("A Bot", Spider("ABot"));

  WriteTestFile(DataPath("Worms"), "Nimda");
  EXPECT_EQ(nullptr, CheckWorms_E(ts(), "/x"));
  EXPECT_NE(std::string::npos,
            TakeError().find("Missing regular expression value for worm Nimda"));

  WriteTestFile(DataPath("SearchEngines"), "Engine engine.com\n");
  const char* engine = nullptr;
  const char* raw = nullptr;
  EXPECT_FALSE(CheckSearchEngines_E(ts(), "http://engine.com/?q=1", engine, raw));
  EXPECT_NE(std::string::npos,
            TakeError().find("Missing search engine regular expression for search engine Engine"));

  WriteTestFile(DataPath("SearchEngines"), "Broken broken.com \"broken\\.com/(\"\n");
  EXPECT_FALSE(CheckSearchEngines_E(ts(), "http://broken.com/?q=1", engine, raw));
  std::string message = TakeError();
  EXPECT_NE(std::string::npos,
            message.find("Error compiling regular expression for the \"Broken\""))
      << message;
  EXPECT_EQ(nullptr, engine);
}

TEST_F(RecognitionListsTest, CustomSearchEngineExpressions) {
  // A user row of another shape runs as a regular expression; one without a
  // group still names the engine, with an empty phrase.
  WriteTestFile(DataPath("SearchEngines"),
                "Intranet intranet.local \"intranet\\.local/find\\?(term|t)=([^&]*)\"\n"
                "NoGroup nogroup.example \"nogroup\\.example/.*[?&]k=\"\n"
                "Plain plain.example \"plain\\.example/.*[&?]k=([^&]*)\"\n");
  Engine e = Search("http://intranet.local/find?term=budget");
  EXPECT_TRUE(e.found);
  EXPECT_EQ("Intranet", e.engine);
  EXPECT_EQ("term", e.raw);
  e = Search("http://nogroup.example/s?k=abc");
  EXPECT_TRUE(e.found);
  EXPECT_EQ("", e.raw);
  e = Search("http://plain.example/s?k=abc&z=1");
  EXPECT_TRUE(e.found);
  EXPECT_EQ("abc", e.raw);
}

TEST_F(RecognitionListsTest, MissingFileThatCannotBeCreated) {
  SetVedEduvevuzAzavDirectory(DataPath("no/such/dir") + "/");
  EXPECT_EQ(nullptr, CheckSpiders_E(ts(), "Wget/1.0"));
  EXPECT_TRUE(ts().errorFlag);
  EXPECT_NE(std::string::npos, TakeError().find("Spiders"));
  EXPECT_FALSE(globals().spidersLoaded.load());
}

TEST_F(RecognitionListsTest, ThreadsShareOneLoad) {
  // Several threads of one profile recognise at once; the list is read once
  // and then scanned without a lock.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&]() {
      ThreadStruct worker(globals(), *ts().config);
      for (int i = 0; i < 200; i++) {
        const char* name = CheckSpiders_E(worker, "Mozilla/5.0 (compatible; Googlebot/2.1)");
        const char* engine = nullptr;
        const char* raw = nullptr;
        bool found = CheckSearchEngines_E(worker, "http://www.google.com/search?q=x", engine, raw);
        if (worker.errorFlag || !name || std::string(name) != "Googlebot" || !found) wrong++;
        ResetTempString(worker);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, wrong.load());
}

}  // namespace

namespace {

TEST_F(RecognitionListsTest, TheConfigurationReaderFillsTheThreadsList) {
  RegisterRecognitionListReaders();
  RecognitionListReader reader;
  reader.type = kSpiderListType;
  TablesThread(ts()).recognitionListReader = &reader;
  ReadConfigString_E(ts(), "# robots\n\"A Bot\" ABot 'B Bot' BBot\n", "Spiders", kConfigSpiders);
  TablesThread(ts()).recognitionListReader = nullptr;
  ASSERT_FALSE(ts().errorFlag) << TakeError();
  ASSERT_EQ(2u, reader.substringEntries.entries.size());
  EXPECT_EQ("B Bot", std::string(reader.substringEntries.entries[1].name.c_str()));

  reader.type = kSearchEngineListType;
  TablesThread(ts()).recognitionListReader = &reader;
  ReadConfigString_E(ts(), "Engine engine.com \"engine\\.com/.*[&?]q=([^&]*)\" Other",
                     "SearchEngines", kConfigSearchEngines);
  TablesThread(ts()).recognitionListReader = nullptr;
  EXPECT_NE(std::string::npos,
            TakeError().find("Missing search engine regular expression for search engine Other"));
  EXPECT_EQ(1u, reader.searchEngines.entries.size());
}

}  // namespace
