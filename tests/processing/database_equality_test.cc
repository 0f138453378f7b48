// One log, one profile, several ways of reading it: single-threaded, with
// tiny memory and disk budgets (many buffer dumps and merges), and
// multi-threaded with 1, 2, 4 and 8 workers, with a pool so small that every
// block holds one line, and with tiny budgets. Every way must give the same
// database.
//
// Every read counts its entries in log order, so item numbers are the same:
// the item and hierarchy files are identical byte for byte and the segments
// hold the same (key, counters) records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/database_records.h"
#include "support/program_run.h"
#include "support/test_context.h"

namespace {

namespace fs = std::filesystem;

uint32_t ReadU32(const std::string& data, size_t at) {
  uint32_t value = 0;
  if (at + 4 <= data.size()) std::memcpy(&value, data.data() + at, 4);
  return value;
}

// The stored form of every item of an items file, by item number (entry 0
// unused).
std::vector<std::string> ReadItems(const std::string& path) {
  std::string data = ReadTestFile(path);
  std::vector<std::string> items{""};
  // Version byte, pool size and pool, item count, offsets (count and table).
  if (data.size() < 5 || data[0] != 6) {
    ADD_FAILURE() << path << ": not an items file of version 6";
    return items;
  }
  uint32_t poolSize = ReadU32(data, 1);
  size_t pool = 5;
  size_t at = pool + poolSize;
  uint32_t count = ReadU32(data, at);
  uint32_t offsets = ReadU32(data, at + 4);
  for (uint32_t n = 1; n <= count && n < offsets; n++) {
    uint32_t offset = ReadU32(data, at + 8 + 4 * static_cast<size_t>(n));
    if (pool + offset >= at) {
      ADD_FAILURE() << path << ": item " << n << " outside the pool";
      break;
    }
    items.push_back(std::string(data.c_str() + pool + offset));
  }
  return items;
}

// One record of a segment: the item numbers (or texts) and the counters.
using Record = std::pair<std::vector<std::string>, std::vector<std::string>>;

// Every used slot of a segment file: item numbers and the hits, page views,
// bytes and visitors counters, and the visitors its visitor list holds (the
// list's number and layout are the table's own).
std::vector<std::pair<std::vector<uint64_t>, std::vector<std::string>>> ReadSegment(
    const std::string& path) {
  std::vector<std::pair<std::vector<uint64_t>, std::vector<std::string>>> records;
  std::string error;
  const database_records::Segment segment = database_records::ReadSegmentFile(path, 0, error);
  if (!error.empty()) {
    ADD_FAILURE() << error;
    return records;
  }
  for (const database_records::Record& record : segment.records) {
    std::string list;
    for (const auto& [first, last] : record.visitorRuns) {
      list += std::to_string(first) + (last != first ? "-" + std::to_string(last) : "") + ",";
    }
    records.emplace_back(record.items,
                         std::vector<std::string>{record.bytes, std::to_string(record.pageViews),
                                                  std::to_string(record.visitors),
                                                  std::to_string(record.hits), list});
  }
  return records;
}

// Group number -> database field numbers of the test profile
// samples/one_group_per_field.cfg (the combined-log profile with its 20
// fields, one cross-reference group per field).
const std::vector<std::vector<int>>& GroupFields() {
  static const std::vector<std::vector<int>> kGroups = [] {
    std::vector<std::vector<int>> groups;
    for (int field = 0; field < 20; field++) groups.push_back({field});
    return groups;
  }();
  return kGroups;
}

// Whether a file of a hits directory is a segment (not a buffer file).
bool IsSegmentFile(const std::string& name) {
  return name.rfind("db", 0) == 0 && name.find('_') == std::string::npos &&
         name.find('.') == std::string::npos;
}

// The sorted records of every group of any profile, by hits directory, with
// item numbers.
std::map<std::string, std::vector<std::pair<std::vector<uint64_t>, std::vector<std::string>>>>
RecordsByNumber(const std::string& database) {
  std::map<std::string, std::vector<std::pair<std::vector<uint64_t>, std::vector<std::string>>>>
      groups;
  for (const auto& directory : fs::directory_iterator(database)) {
    std::string group = directory.path().filename().string();
    if (group.rfind("hits_xrefgroup", 0) != 0) continue;
    auto& records = groups[group];
    for (const auto& file : fs::directory_iterator(directory.path())) {
      if (!IsSegmentFile(file.path().filename().string())) continue;
      for (auto& record : ReadSegment(file.path().string())) records.push_back(record);
    }
    std::sort(records.begin(), records.end());
  }
  return groups;
}

// The database as comparable text: per group, the sorted records, with item
// numbers (byNumber) or item texts.
std::map<int, std::vector<Record>> Segments(const std::string& database, bool byNumber) {
  std::map<int, std::vector<std::string>> items;
  for (int field = 0; field < 20; field++) {
    std::vector<std::string> stored = ReadItems(database + "/items_dbfield" +
                                                std::to_string(field));
    items[field] = stored;
  }
  std::map<int, std::vector<Record>> groups;
  for (size_t g = 0; g < GroupFields().size(); g++) {
    std::string directory = database + "/hits_xrefgroup" + std::to_string(g);
    std::vector<Record>& records = groups[static_cast<int>(g)];
    if (!fs::exists(directory)) {
      ADD_FAILURE() << directory << " is missing";
      continue;
    }
    for (const auto& file : fs::directory_iterator(directory)) {
      if (!IsSegmentFile(file.path().filename().string())) continue;
      for (const auto& [numbers, counters] : ReadSegment(file.path().string())) {
        std::vector<std::string> key;
        for (size_t i = 0; i < numbers.size(); i++) {
          int field = GroupFields()[g][i];
          if (byNumber) {
            key.push_back(std::to_string(numbers[i]));
          } else if (numbers[i] < items[field].size()) {
            key.push_back(items[field][numbers[i]]);
          } else {
            key.push_back("?" + std::to_string(numbers[i]));
          }
        }
        records.emplace_back(key, counters);
      }
    }
    std::sort(records.begin(), records.end());
  }
  return groups;
}

// A generated combined log: few distinct hosts, agents (spiders among them),
// referrers (search engines among them) and pages over several days, pages
// at several depths, hits on images and on the root.
std::string MakeLog(int lines) {
  static const char* const kAgents[] = {
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/120.0 Safari/537.36",
      "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
      "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
      "Gecko) Version/17.1 Mobile/15E148 Safari/604.1",
      "curl/8.5.0",
      "-"};
  static const char* const kReferrers[] = {"-",
                                           "http://www.google.com/search?q=log+analysis+tool",
                                           "http://www.sample-site.com/",
                                           "https://duckduckgo.com/?q=web+statistics",
                                           "http://example.org/links.html",
                                           "http://www.bing.com/search?q=server+logs&form=QBLH"};
  static const char* const kPages[] = {"/",
                                       "/index.html",
                                       "/docs/intro.html",
                                       "/docs/api/v1/ref.html",
                                       "/images/logo.png",
                                       "/style.css",
                                       "/download/tool.tar.gz",
                                       "/search?q=x&page=2",
                                       "/docs/",
                                       "/a/b/c/d/e.html"};
  static const char* const kMonths[] = {"Dec", "Jan"};
  uint64_t state = 12345;
  auto next = [&](uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % bound;
  };
  std::string log;
  for (int i = 0; i < lines; i++) {
    int day = 28 + i * 8 / lines;  // 28 Dec to 4 Jan
    const char* month = kMonths[day > 31 ? 1 : 0];
    int dayOfMonth = day > 31 ? day - 31 : day;
    int second = i * 7 % 86400;
    char date[64];
    std::snprintf(date, sizeof date, "%02d/%s/%d:%02d:%02d:%02d", dayOfMonth, month,
                  day > 31 ? 2027 : 2026, second / 3600, second / 60 % 60, second % 60);
    std::string host = next(5) == 0 ? "crawl-" + std::to_string(next(7)) + ".search.example.net"
                                    : "10.0." + std::to_string(next(4)) + "." +
                                          std::to_string(1 + next(30));
    const char* page = kPages[next(std::size(kPages))];
    int status = next(10) == 0 ? 404 : next(15) == 0 ? 304 : 200;
    std::string user = next(20) == 0 ? "alice" : "-";
    log += host + " - " + user + " [" + date + " +0000] \"GET " + page + " HTTP/1.1\" " +
           std::to_string(status) + " " + std::to_string(next(2) ? 100 + next(90000) : 0) + " \"" +
           kReferrers[next(std::size(kReferrers))] + "\" \"" + kAgents[next(std::size(kAgents))] +
           "\"\n";
  }
  return log;
}

// The lines of a log (each ending with its line feed), in order.
std::vector<std::string> LinesOf(const std::string& log) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < log.size();) {
    const size_t feed = log.find('\n', start);
    const size_t end = feed == std::string::npos ? log.size() : feed + 1;
    lines.push_back(log.substr(start, end - start));
    start = end;
  }
  return lines;
}

class DatabaseEquality : public ::testing::Test {
 protected:
  struct Build {
    std::string label;
    std::vector<std::string> options;
  };

  // Builds the log's database single-threaded and with every build; each must
  // give the same sorted records, session files and item files. With
  // withSessions the single-threaded build must have written session files.
  static void ExpectBuildsGiveTheSingleThreadedDatabase(const std::string& log,
                                                        const std::string& profile,
                                                        const std::vector<Build>& builds,
                                                        bool withSessions);

  // Builds the database in a fresh copy of the program; the path of the
  // database directory, empty after a failure.
  static std::string BuildDatabase(
      ProgramCopy& program, const std::vector<std::string>& options,
      const std::string& log = Log(),
      const std::string& profile = "tests/processing/samples/one_group_per_field.cfg") {
    WriteTestFile(program.Join("p.cfg"),
                  ReadTestFile(std::string(VENDRIX_SOURCE_DIR) + "/" + profile));
    WriteTestFile(program.Join("access_log"), log);
    std::vector<std::string> args = {"-rfcf", program.Join("p.cfg"),
                                     "-lsu",  program.Join("access_log"),
                                     "-cm",   "create_database"};
    args.insert(args.end(), options.begin(), options.end());
    RunResult result = program.Run(args);
    EXPECT_EQ(0, result.status) << result.output;
    if (result.status != 0) return "";
    return program.Data("Databases/apache_combined");
  }

  static const std::string& Log() {
    static const std::string kLog = MakeLog(1500);
    return kLog;
  }

  // The database files compared byte for byte between single-threaded builds.
  static std::vector<std::string> ItemFiles(const std::string& database) {
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(database)) {
      std::string name = file.path().filename().string();
      if (name.rfind("items_dbfield", 0) == 0 || name.rfind("hierarchy_dbfield", 0) == 0) {
        names.push_back(name);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The database's copy of the profile without the options the builds differ in.
  static std::string ConfigWithoutBuildOptions(const std::string& database) {
    std::istringstream in(ReadTestFile(database + "/config"));
    std::string kept;
    for (std::string line; std::getline(in, line);) {
      std::string option = line.substr(0, line.find(' '));
      bool differs = false;
      for (const char* name : {"mlr", "lpt", "lft", "dft", "dct", "leps", "dwbs", "ddwbs"})
        differs |= option == name;
      if (!differs) kept += line + "\n";
    }
    return kept;
  }
};

TEST_F(DatabaseEquality, EveryWayOfReadingGivesTheSameDatabase) {
  ProgramCopy reference(VENDRIX_BINARY);
  std::string expected = BuildDatabase(reference, {"-mlr", "false"});
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> itemFiles = ItemFiles(expected);
  ASSERT_EQ(40u, itemFiles.size());
  auto byNumber = Segments(expected, true);
  auto byText = Segments(expected, false);
  EXPECT_FALSE(byNumber[3].empty());
  EXPECT_FALSE(byNumber[14].empty());
  std::string config = ConfigWithoutBuildOptions(expected);

  const std::vector<Build> kBuilds = {
      {"tiny budgets", {"-mlr", "false", "-dwbs", "3000b", "-ddwbs", "5000b"}},
      {"1 worker", {"-mlr", "true", "-lpt", "1"}},
      {"2 workers", {"-mlr", "true", "-lpt", "2", "-lft", "2", "-dft", "2"}},
      {"4 workers", {"-mlr", "true", "-lpt", "4"}},
      {"8 workers", {"-mlr", "true", "-lpt", "8"}},
      // Blocks of one line each, many more of them than workers.
      {"3 workers, pool of 5 entries", {"-mlr", "true", "-lpt", "3", "-leps", "5"}},
      {"2 workers, tiny budgets",
       {"-mlr", "true", "-lpt", "2", "-dct", "2", "-dwbs", "3000b", "-ddwbs", "5000b"}},
  };
  for (const Build& build : kBuilds) {
    SCOPED_TRACE(build.label);
    ProgramCopy program(VENDRIX_BINARY);
    auto start = std::chrono::steady_clock::now();
    std::string database = BuildDatabase(program, build.options);
    ASSERT_FALSE(database.empty());
    // Each build takes seconds, even in a sanitizer build on a loaded
    // machine; a read whose budget-forced merges stall the counting thread
    // takes minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(90));
    EXPECT_EQ(config, ConfigWithoutBuildOptions(database));
    EXPECT_EQ(byText, Segments(database, false));
    EXPECT_EQ(byNumber, Segments(database, true));
    for (const std::string& name : itemFiles) {
      EXPECT_TRUE(ReadTestFile(expected + "/" + name) == ReadTestFile(database + "/" + name))
          << name;
    }
  }
}

// A log long enough that the counting thread's sums reach their bounds
// several times (the example profile counts visitors in groups of two
// fields: each line adds a visitor number to most groups): the sums go on to
// be flushed while the count goes on with fresh ones, and with tiny budgets
// the buffers are dumped and merged meanwhile.
TEST_F(DatabaseEquality, SumsFlushedWhileCountingGoesOnGiveTheSameDatabase) {
  const std::string log = MakeLog(20000);
  const std::string profile = "examples/apache_combined.cfg";
  ProgramCopy reference(VENDRIX_BINARY);
  std::string expected = BuildDatabase(reference, {"-mlr", "false"}, log, profile);
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> itemFiles = ItemFiles(expected);
  auto records = RecordsByNumber(expected);
  EXPECT_EQ(19u, records.size());
  EXPECT_FALSE(records["hits_xrefgroup2"].empty());
  // Three or more workers share the groups out among several flushing
  // threads, each with its own buffers and its share of the budgets.
  const std::vector<Build> kBuilds = {
      {"4 workers", {"-mlr", "true", "-lpt", "4"}},
      {"2 workers, tiny budgets",
       {"-mlr", "true", "-lpt", "2", "-dwbs", "3000b", "-ddwbs", "5000b"}},
      {"6 workers, tiny budgets",
       {"-mlr", "true", "-lpt", "6", "-dwbs", "3000b", "-ddwbs", "5000b"}},
  };
  for (const Build& build : kBuilds) {
    SCOPED_TRACE(build.label);
    ProgramCopy program(VENDRIX_BINARY);
    std::string database = BuildDatabase(program, build.options, log, profile);
    ASSERT_FALSE(database.empty());
    EXPECT_TRUE(records == RecordsByNumber(database));
    for (const std::string& name : itemFiles) {
      EXPECT_TRUE(ReadTestFile(expected + "/" + name) == ReadTestFile(database + "/" + name))
          << name;
    }
  }
}

// Every file of a database directory by path below it, but lastoperation,
// info and config (which name the run and the log files of the copy).
std::map<std::string, std::string> DatabaseFiles(const std::string& database) {
  std::map<std::string, std::string> files;
  for (const auto& file : fs::recursive_directory_iterator(database)) {
    const std::string name = file.path().filename().string();
    if (!file.is_regular_file() || name == "lastoperation" || name == "info" || name == "config") {
      continue;
    }
    files[fs::relative(file.path(), database).string()] = ReadTestFile(file.path().string());
  }
  return files;
}

// The flushing threads dump their buffers where their own data takes them,
// never where the timing of the others does: two builds with the same
// options write the same bytes, with memory budgets small enough that every
// flushing thread dumps many times during the read.
TEST_F(DatabaseEquality, TheSameOptionsWriteTheSameBytes) {
  const std::string log = MakeLog(20000);
  const std::string profile = "examples/apache_combined.cfg";
  const std::vector<std::string> options = {"-mlr", "true", "-lpt", "6", "-dwbs", "60k"};
  ProgramCopy first(VENDRIX_BINARY);
  const std::string expected = BuildDatabase(first, options, log, profile);
  ASSERT_FALSE(expected.empty());
  const auto files = DatabaseFiles(expected);
  ProgramCopy second(VENDRIX_BINARY);
  const std::string database = BuildDatabase(second, options, log, profile);
  ASSERT_FALSE(database.empty());
  const auto again = DatabaseFiles(database);
  ASSERT_EQ(files.size(), again.size());
  for (const auto& [name, bytes] : files) {
    auto found = again.find(name);
    ASSERT_TRUE(found != again.end()) << name;
    EXPECT_TRUE(bytes == found->second) << name;
  }
}

// A combined log whose lines give the derived fields their awkward values:
// pages ending in a divider (they get "{default}"), hosts with a trailing
// dot (removed before the count), agents with "+" (the browser's
// recognition reads blanks there) and one whose browser ends in a divider,
// spiders, worms, the screen-information image with parameters (which a
// filter of the example profile cuts off the page), search engine and
// internal referrers, and dates crossing hours and days. Pages under
// /set-.../ and /new-agent/ are where the filters of the test act; most
// values come back often, some lines bring new ones to the end.
std::string DerivedFieldLog(int lines) {
  static const char* const kHosts[] = {"10.1.2.3",           "crawl-7.search.example.net",
                                       "dsl-84.example.de.", "proxy.example.com.",
                                       "192.168.0.9",        "host.example.co.uk"};
  static const char* const kPages[] = {
      "/",
      "/docs/",
      "/docs/intro.html",
      "/a/b/c.php?x=1",
      "/images/logo.gif",
      "/log_analysis_screen_info.gif?width=1280&height=800&depth=24",
      "/log_analysis_screen_info.gif?width=800&height=600&depth=16",
      "/default.ida?NNNNNNNNNNNNNNNNNNNN%u9090",
      "/MSADC/root.exe?/c+dir",
      "/set-browser/page.html",
      "/set-spider/page.html",
      "/set-domain/page.html",
      "/set-hour/page.html",
      "/set-type/page.html",
      "/set-phrase/page.html",
      "/new-agent/page.html",
      "/new-agent/"};
  static const char* const kAgents[] = {
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/120.0 Safari/537.36",
      "Mozilla/5.0+(compatible;+Googlebot/2.1;++http://www.google.com/bot.html)",
      "Mozilla/4.0+(compatible;+MSIE+6.0;+Windows+NT+5.1)",
      "Opera/9.",
      "Mozilla/",
      "-"};
  static const char* const kReferrers[] = {
      "-", "http://www.google.com/search?q=log+analysis", "http://www.sample-site.com/docs/",
      "https://www.bing.com/search?q=web+stats&form=QBLH", "http://example.org/links/"};
  uint64_t state = 777;
  auto next = [&](uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % bound;
  };
  std::string log;
  for (int i = 0; i < lines; i++) {
    // Three days, hours crossed every few dozen lines.
    const int minute = i * 3 * 24 * 60 / lines;
    char date[64];
    std::snprintf(date, sizeof date, "%02d/Jan/2026:%02d:%02d:%02d", 30 + minute / (24 * 60) - 1,
                  minute / 60 % 24, minute % 60, i % 60);
    std::string host = kHosts[next(std::size(kHosts))];
    std::string page = kPages[next(std::size(kPages))];
    std::string agent = kAgents[next(std::size(kAgents))];
    std::string referrer = kReferrers[next(std::size(kReferrers))];
    if (next(25) == 0) {
      // New values, to the end of the log.
      host = "new-" + std::to_string(i) + ".example.net";
      page = "/new/" + std::to_string(i) + "/";
      agent = "Agent+" + std::to_string(i) + "/1.0";
      referrer = "http://r" + std::to_string(i) + ".example.com/";
    }
    log += host + " - - [" + date + " +0000] \"GET " + page + " HTTP/1.1\" " +
           (next(8) == 0 ? "404" : "200") + " " + std::to_string(100 + next(5000)) + " \"" +
           referrer + "\" \"" + agent + "\"\n";
  }
  return log;
}

// The example profile, with filters before its own and database fields
// moved after others (names of fields that follow the field named after).
std::string ExampleProfile(const std::string& filters,
                           const std::vector<std::pair<std::string, std::string>>& moves = {}) {
  std::string profile = ReadTestFile(std::string(VENDRIX_SOURCE_DIR) +
                                     "/examples/apache_combined.cfg");
  const std::string list = "log_filters\n  standard\n";
  profile.insert(profile.find(list) + list.size(), filters);
  const size_t fields = profile.find("database_field_info\n");
  for (const auto& [moved, after] : moves) {
    const size_t from = profile.find("  \"" + moved + "\" ", fields);
    const size_t end = profile.find('\n', from) + 1;
    const std::string text = profile.substr(from, end - from);
    profile.erase(from, end - from);
    const size_t to = profile.find('\n', profile.find("  \"" + after + "\" ", fields)) + 1;
    profile.insert(to, text);
  }
  return profile;
}

// A filter line: when field holds text, set_field value into target.
std::string SetWhen(const std::string& field, const std::string& text, const std::string& value,
                    const std::string& target) {
  return "  if_a_then_b_else_c " + field + " \"\" contains value " + text + " set_field \"" +
         value + "\" \"\" \"" + target +
         "\" \"\" goto_next_filter \"\" \"\" \"\" \"\" collapsed \n";
}

// A filter line that reads a derived field and sets nothing.
std::string ReadsField(const std::string& field) {
  return "  if_a_then_b_else_c \"" + field +
         "\" \"\" equals value never reject \"\" \"\" \"\" \"\" goto_next_filter \"\" \"\" \"\" "
         "\"\" collapsed \n";
}

// Filter lines that set a derived field of each kind on some pages.
std::string SetDerivedFields() {
  return SetWhen("page", "/set-browser/", "Set Browser/1.", "web browser") +
         SetWhen("page", "/set-spider/", "(set spider)", "spider") +
         SetWhen("page", "/set-domain/", "(set domain)", "domain description") +
         SetWhen("page", "/set-hour/", "(set hour)", "hour of day") +
         SetWhen("page", "/set-type/", "(set type)", "file type") +
         SetWhen("page", "/set-phrase/", "(set phrase)", "search phrase");
}

// The count makes the derived fields whose sources it has seen the values of
// itself, from what it found for those values before; with a trace of the
// derived values every field is made before the count, as always. Both must
// give the same database, file for file, whatever the filters do to the
// derived fields and their sources, and wherever the fields stand.
TEST_F(DatabaseEquality, DerivedFieldsLeftToTheCountGiveTheSameDatabase) {
  const std::string log = DerivedFieldLog(1500);
  // Half of the lines with an agent never seen before, long enough that the
  // count's table of agents outgrows its bound and starts afresh more than
  // once, the others with one of a few that come back.
  std::string newAgents;
  for (int i = 0; i < 6000; i++) {
    const std::string agent = i % 2 == 0 ? "Agent+" + std::to_string(i) + "/1.0 (" +
                                               std::string(400, 'x') + ")"
                                         : "Mozilla/4.0+(compatible;+MSIE+" +
                                               std::to_string(i / 2 % 3 + 5) + ".0)";
    newAgents += "10.0.0." + std::to_string(i % 7) +
                 " - - [30/Jan/2026:10:" + std::to_string(10 + i / 600) + ":00 +0000] \"GET /p" +
                 std::to_string(i % 5) + ".html HTTP/1.1\" 200 100 \"-\" \"" + agent + "\"\n";
  }
  // Agents of one length on consecutive lines that differ only in the
  // operating system named in their middle, at lengths on both sides of
  // those the count compares in pieces.
  std::string sameLengthAgents;
  const char* const kSystems[] = {"Linux", "SunOS", "AIX 5"};
  const size_t kPads[] = {24, 45, 75, 110};  // agents of 71, 113, 173 and 243 bytes
  for (int i = 0; i < 720; i++) {
    const size_t pad = kPads[i / 3 % 4];
    const std::string agent = "Mozilla/5.0 (" + std::string(pad, 'x') + "; " + kSystems[i % 3] +
                              "; " + std::string(pad, 'y') + ")";
    sameLengthAgents += "10.0.0." + std::to_string(i % 3) +
                        " - - [30/Jan/2026:10:" + std::to_string(10 + i / 60) +
                        ":00 +0000] \"GET /p" + std::to_string(i % 5) +
                        ".html HTTP/1.1\" 200 100 \"-\" \"" + agent + "\"\n";
  }
  struct Case {
    const char* label;
    std::string profile;
    const std::string* log = nullptr;  // DerivedFieldLog when null
  };
  const Case kCases[] = {
      {"example profile", ExampleProfile("")},
      {"filters set derived fields", ExampleProfile(SetDerivedFields())},
      {"filters read derived fields, then change their sources",
       ExampleProfile(
           ReadsField("web browser") + ReadsField("domain description") +
           ReadsField("search engine") +
           SetWhen("page", "/new-agent/", "Changed+Agent/2.0 (X11; Linux)", "agent") +
           SetWhen("page", "/set-domain/", "changed.example.org.", "hostname") +
           SetWhen("page", "/set-phrase/", "http://www.google.com/search?q=set", "referrer"))},
      {"sources counted after their derived fields",
       ExampleProfile("", {{"hostname", "domain description"}, {"referrer", "search phrase"}})},
      {"ever new agents", ExampleProfile(""), &newAgents},
      {"agents of one length", ExampleProfile(""), &sameLengthAgents},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    ProgramCopy counting(VENDRIX_BINARY);
    WriteTestFile(counting.Join("p.cfg"), c.profile);
    ProgramCopy tracing(VENDRIX_BINARY);
    WriteTestFile(tracing.Join("p.cfg"), c.profile);
    auto build = [&](ProgramCopy& program, const std::vector<std::string>& options) {
      WriteTestFile(program.Join("access_log"), c.log ? *c.log : log);
      std::vector<std::string> args = {
          "-rfcf", program.Join("p.cfg"), "-lsu", program.Join("access_log"),
          "-cm",   "create_database",     "-mlr", "false"};
      args.insert(args.end(), options.begin(), options.end());
      RunResult result = program.Run(args);
      EXPECT_EQ(0, result.status) << result.output.substr(0, 2000);
      return DatabaseFiles(program.Data("Databases/apache_combined"));
    };
    const auto expected = build(tracing, {"-v", "egbp"});
    ASSERT_FALSE(expected.empty());
    const auto files = build(counting, {});
    ASSERT_EQ(expected.size(), files.size());
    for (const auto& [name, bytes] : expected) {
      auto found = files.find(name);
      ASSERT_TRUE(found != files.end()) << name;
      EXPECT_TRUE(bytes == found->second) << name;
    }
  }
}

// A log of ever new long referrers and pages, long enough that the counting
// thread's memo of values outgrows its bound and is forgotten more than once
// while blocks filtered under the memo before are still to be counted.
std::string ForgottenMemoLog(int lines) {
  std::string log;
  for (int i = 0; i < lines; i++) {
    const std::string n = std::to_string(i);
    log += "10.2." + std::to_string(i % 200) + "." + std::to_string(i % 7) +
           " - - [30/Jan/2026:1" + std::to_string(i * 10 / lines) + ":00:00 +0000] \"GET /p/" + n +
           (i % 3 == 0 ? ".html" : ".gif") + " HTTP/1.1\" 200 100 \"http://r.example.com/" +
           std::string(220, 'r') + n + "\" \"Agent+" + std::to_string(i % 40) + "/1.0\"\n";
  }
  return log;
}

// Workers leave unmade the derived fields whose values and chains they found
// for the same source value on an earlier line, and the record carries those
// chains and values; every other field they make as before. Whatever the
// filters do to the derived fields and their sources, wherever the fields
// stand, whether the values repeat, are new, are forgotten by the worker or
// by the count, or are empty, the workers' database is the single-threaded
// one (with 1 and 2 workers the entries go to the count with their fields
// left unmade, with 4 their values go in the records).
TEST_F(DatabaseEquality, DerivedFieldsWorkersLeaveGiveTheSameDatabase) {
  const std::string log = DerivedFieldLog(3000);
  // Agents, hosts and pages never seen before on every other line, so that
  // each worker's memo of them starts afresh many times.
  std::string newValues;
  for (int i = 0; i < 6000; i++) {
    const bool fresh = i % 2 == 0;
    const std::string n = std::to_string(i);
    const std::string agent = fresh ? "Agent+" + n + "/1.0 (" + std::string(300, 'x') + ")"
                                    : "Mozilla/4.0+(compatible;+MSIE+" +
                                          std::to_string(i / 2 % 3 + 5) + ".0)";
    const std::string host = fresh ? "h" + n + ".example" + std::to_string(i % 5) + ".de"
                                   : "10.0.0." + std::to_string(i % 7);
    const std::string page = fresh ? "/new/" + n + (i % 4 == 0 ? ".gif" : "/") : "/p.html";
    newValues += host + " - - [30/Jan/2026:10:" + std::to_string(10 + i / 600) +
                 ":00 +0000] \"GET " + page + " HTTP/1.1\" 200 100 \"http://s" +
                 std::to_string(i % 9) + ".example.com/\" \"" + agent + "\"\n";
  }
  // Empty referrers and agents, an empty page, and their neighbours.
  std::string emptyValues;
  for (int i = 0; i < 1500; i++) {
    const char* referrers[] = {"", "-", "http://www.google.com/search?q=", ""};
    const char* agents[] = {"", "-", "Mozilla/", ""};
    const char* pages[] = {"/", "/x.html", "", "/docs/"};
    emptyValues += "10.0.0." + std::to_string(i % 5) + " - - [30/Jan/2026:1" +
                   std::to_string(i / 300) + ":00:00 +0000] \"GET " + pages[i % 4] +
                   " HTTP/1.1\" 200 100 \"" + referrers[i / 4 % 4] + "\" \"" + agents[i / 16 % 4] +
                   "\"\n";
  }
  const std::string forgotten = ForgottenMemoLog(45000);
  struct Case {
    const char* label;
    std::string profile;
    const std::string* log;
  };
  const Case kCases[] = {
      {"example profile", ExampleProfile(""), &log},
      {"filters set derived fields", ExampleProfile(SetDerivedFields()), &log},
      {"filters set the sources of derived fields",
       ExampleProfile(
           ReadsField("web browser") + ReadsField("domain description") +
           SetWhen("page", "/new-agent/", "Changed+Agent/2.0 (X11; Linux)", "agent") +
           SetWhen("page", "/set-domain/", "changed.example.org.", "hostname") +
           SetWhen("page", "/set-type/", "/changed/file.pdf", "page") +
           SetWhen("page", "/set-phrase/", "http://www.google.com/search?q=set", "referrer")),
       &log},
      {"sources counted after their derived fields",
       ExampleProfile("", {{"hostname", "domain description"}, {"page", "worm"}}), &log},
      {"ever new values", ExampleProfile(""), &newValues},
      {"empty values", ExampleProfile(""), &emptyValues},
      {"memo forgotten by the count", ExampleProfile(""), &forgotten},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    auto build = [&](const std::vector<std::string>& options) {
      ProgramCopy program(VENDRIX_BINARY);
      WriteTestFile(program.Join("p.cfg"), c.profile);
      WriteTestFile(program.Join("access_log"), *c.log);
      std::vector<std::string> args = {"-rfcf", program.Join("p.cfg"),
                                       "-lsu",  program.Join("access_log"),
                                       "-cm",   "create_database"};
      args.insert(args.end(), options.begin(), options.end());
      RunResult result = program.Run(args);
      EXPECT_EQ(0, result.status) << result.output.substr(0, 2000);
      const std::string database = program.Data("Databases/apache_combined");
      std::map<std::string, std::string> items;
      for (const std::string& name : ItemFiles(database)) {
        items[name] = ReadTestFile(database + "/" + name);
      }
      return std::make_pair(items, RecordsByNumber(database));
    };
    const auto expected = build({"-mlr", "false"});
    ASSERT_FALSE(expected.first.empty());
    for (const char* workers : {"1", "2", "4"}) {
      SCOPED_TRACE(workers);
      const auto built = build({"-mlr", "true", "-lpt", workers});
      EXPECT_TRUE(expected.first == built.first);
      EXPECT_TRUE(expected.second == built.second);
    }
  }
}

// The lines of a log as the reader finds them, whichever thread cuts them:
// comment lines among the entries, hosts whose first letter is that of a
// header line, empty lines, carriage returns with and without a line feed, a
// NUL, a line longer than a read block and a last line without a line feed.
// Every multi-threaded read must give the single-threaded database, the raw
// session files (the profile tracks sessions) byte for byte included.
std::string MixedLineLog() {
  const std::string base = MakeLog(3000);
  std::string log;
  size_t start = 0;
  for (int n = 0; start < base.size(); n++) {
    size_t feed = base.find('\n', start);
    std::string line = base.substr(start, feed - start);
    start = feed + 1;
    if (n % 97 == 5) line = "fw-" + line;
    if (n % 89 == 7) line = "ns" + line;
    if (n % 101 == 9) line = "-" + line;
    if (n == 1200) {
      // A referrer longer than the read block.
      size_t quote = line.rfind("\" \"");
      line.insert(quote, "?" + std::string(100000, 'x'));
    }
    log += line;
    if (n % 211 == 3) log += "\n# a comment among the entries";
    if (n % 307 == 11) log += "\n";
    if (n >= 1500 && n < 1600) {
      log += "\r\n";
    } else if (n == 1700) {
      log += "\r";
    } else if (n == 1800) {
      log += std::string(1, '\0');
    } else if (start < base.size()) {
      log += "\n";
    }
  }
  return log;
}

// The raw session files of a database, by name.
std::map<std::string, std::string> RawSessionFiles(const std::string& database) {
  std::map<std::string, std::string> files;
  for (const auto& file : fs::directory_iterator(database + "/RawSessionData")) {
    files[file.path().filename().string()] = ReadTestFile(file.path().string());
  }
  return files;
}

void DatabaseEquality::ExpectBuildsGiveTheSingleThreadedDatabase(const std::string& log,
                                                                 const std::string& profile,
                                                                 const std::vector<Build>& builds,
                                                                 bool withSessions) {
  ProgramCopy reference(VENDRIX_BINARY);
  std::string expected = BuildDatabase(reference, {"-mlr", "false"}, log, profile);
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> itemFiles = ItemFiles(expected);
  auto records = RecordsByNumber(expected);
  auto sessions = RawSessionFiles(expected);
  if (withSessions) {
    EXPECT_FALSE(sessions.empty());
  }
  for (const Build& build : builds) {
    SCOPED_TRACE(build.label);
    ProgramCopy program(VENDRIX_BINARY);
    std::string database = BuildDatabase(program, build.options, log, profile);
    ASSERT_FALSE(database.empty());
    EXPECT_TRUE(records == RecordsByNumber(database));
    EXPECT_TRUE(sessions == RawSessionFiles(database));
    for (const std::string& name : itemFiles) {
      EXPECT_TRUE(ReadTestFile(expected + "/" + name) == ReadTestFile(database + "/" + name))
          << name;
    }
  }
}

TEST_F(DatabaseEquality, WorkersCuttingLinesGiveTheSameDatabaseAndSessions) {
  const std::string log = MixedLineLog();
  const std::string profile = "examples/apache_combined.cfg";
  const std::vector<Build> kBuilds = {
      {"1 worker", {"-mlr", "true", "-lpt", "1"}},
      {"4 workers", {"-mlr", "true", "-lpt", "4"}},
      {"3 workers, pool of 5 entries", {"-mlr", "true", "-lpt", "3", "-leps", "5"}},
  };
  ExpectBuildsGiveTheSingleThreadedDatabase(log, profile, kBuilds, true);
}

// Entries that wait with their block until it is counted while workers
// take the entries of later blocks: lines dated at the first second of 1970,
// whose date the session records read from the entry itself, so that it is
// not given back once filtered. A small pool runs short and the workers make
// entries of their own, which the drain at the end must wait for too. Every
// such read gives the single-threaded database and session files.
TEST_F(DatabaseEquality, EntriesHeldByTheirBlocksGiveTheSameDatabase) {
  const std::string base = MakeLog(3000);
  std::string log;
  const std::vector<std::string> lines = LinesOf(base);
  for (size_t n = 0; n < lines.size(); n++) {
    std::string line = lines[n];
    if (n >= 1000 && n < 1400) {
      const size_t open = line.find('[');
      line.replace(open + 1, line.find(']') - open - 1, "01/Jan/1970:00:00:00 +0000");
    }
    log += line;
  }
  const std::string profile = "examples/apache_combined.cfg";
  const std::vector<Build> kBuilds = {
      {"3 workers, pool of 5 entries", {"-mlr", "true", "-lpt", "3", "-leps", "5"}},
      {"4 workers, pool of 8 entries", {"-mlr", "true", "-lpt", "4", "-leps", "8"}},
      {"8 workers", {"-mlr", "true", "-lpt", "8"}},
  };
  ExpectBuildsGiveTheSingleThreadedDatabase(log, profile, kBuilds, true);
}

// The pipeline's blocks read their lines where the reader read them, in
// chunks of the log it reads into again once every block holding them is
// back: a log of many chunks, with a line that outgrows a chunk (and the
// lines after it, which go on in chunks of the usual size) and comment lines
// between, read with few lines a block and many blocks out, with workers that
// take their blocks' entries or not, gives the single-threaded database.
TEST_F(DatabaseEquality, LinesReadWhereTheReaderReadThemGiveTheSameDatabase) {
  const std::string base = MakeLog(6000);
  std::string log;
  const std::vector<std::string> lines = LinesOf(base);
  for (size_t n = 0; n < lines.size(); n++) {
    std::string line = lines[n];
    if (n == 2500) line.insert(line.find("GET /") + 5, std::string(150000, 'q'));
    if (n % 1000 == 700) log += "# a comment line\n";
    log += line;
  }
  const std::string profile = "examples/apache_combined.cfg";
  const std::vector<Build> kBuilds = {
      {"2 workers, pool of 20 entries", {"-mlr", "true", "-lpt", "2", "-leps", "20"}},
      {"4 workers, pool of 20 entries", {"-mlr", "true", "-lpt", "4", "-leps", "20"}},
  };
  ExpectBuildsGiveTheSingleThreadedDatabase(log, profile, kBuilds, false);
}

// Logs that fill no block or just more than one (blocks of 1000 / (workers
// + 3) lines with the example profile's pool): the lines of the open block
// go out with the drain, whether the workers are asleep by then, busy with
// the block before or never woke, and the count ends with them.
TEST_F(DatabaseEquality, LogsOfAboutOneBlockGiveTheSameDatabase) {
  const std::string profile = "examples/apache_combined.cfg";
  const std::vector<Build> kBuilds = {
      {"2 workers", {"-mlr", "true", "-lpt", "2"}},
      {"4 workers", {"-mlr", "true", "-lpt", "4"}},
      {"8 workers", {"-mlr", "true", "-lpt", "8"}},
  };
  for (int lines : {1, 2, 89, 91, 181}) {
    SCOPED_TRACE(std::to_string(lines) + " lines");
    ExpectBuildsGiveTheSingleThreadedDatabase(MakeLog(lines), profile, kBuilds, false);
  }
}

// The single-threaded read hands each line the entry of the line before:
// nothing a line leaves in it (a value longer than its field's first buffer,
// a field a filter set, derived fields made, a line that was empty, failed to
// parse or was rejected) may reach the next one. Each kind of line stands
// between common lines; the workers of the pipeline read copies of the lines
// into entries of their own, and must give the same database.
TEST_F(DatabaseEquality, NothingOfALineReachesTheLineAfterIt) {
  const std::string base = MakeLog(600);
  const std::string longPage = "/long/" + std::string(700, 'p') + ".html";
  const std::string longAgent = "Mozilla/5.0 (" + std::string(900, 'a') + ")";
  const std::string kUnusual[] = {
      "",
      "not a log line",
      "10.9.9.9 - - [30/Dec/2026:10:00:00 +0000] \"GET " + longPage +
          " HTTP/1.1\" 200 5000 \"http://www.sample-site.com/" + std::string(400, 'r') + "\" \"" +
          longAgent + "\"",
      "10.9.9.8 - bob [30/Dec/2026:11:00:00 +0000] \"GET /a%20b/%7Euser/x.html?q=%22y%22 "
      "HTTP/1.1\" 200 77 \"-\" \"-\"",
      "10.9.9.7 - - [99/Foo/2026:10:00:00 +0000] \"GET /bad-date.html HTTP/1.1\" 200 10 \"-\" "
      "\"curl/8.5.0\"",
      "10.9.9.6 - - [30/Dec/2026:12:00:00 +0000] \"GET /short.html HTTP/1.1\"",
      "crawl-3.search.example.net - - [30/Dec/2026:13:00:00 +0000] \"GET /robots.txt HTTP/1.1\" "
      "404 - \"\" \"\"",
  };
  std::string log;
  const std::vector<std::string> lines = LinesOf(base);
  for (size_t n = 0; n < lines.size(); n++) {
    log += lines[n];
    if (n % 5 == 2) log += kUnusual[n / 5 % std::size(kUnusual)] + "\n";
  }
  const std::string profile = "examples/apache_combined.cfg";
  ProgramCopy reference(VENDRIX_BINARY);
  std::string expected = BuildDatabase(reference, {"-mlr", "true", "-lpt", "2"}, log, profile);
  ASSERT_FALSE(expected.empty());
  ProgramCopy program(VENDRIX_BINARY);
  std::string database = BuildDatabase(program, {"-mlr", "false"}, log, profile);
  ASSERT_FALSE(database.empty());
  EXPECT_TRUE(RecordsByNumber(expected) == RecordsByNumber(database));
  EXPECT_TRUE(RawSessionFiles(expected) == RawSessionFiles(database));
  for (const std::string& name : ItemFiles(expected)) {
    EXPECT_TRUE(ReadTestFile(expected + "/" + name) == ReadTestFile(database + "/" + name))
        << name;
  }
}

// Lines of two log files read in one run: the workers give each line the
// name of the file the reader read it from, as the reader does; a filter
// marks the lines of the second file through the log filename field.
TEST_F(DatabaseEquality, WorkersNameTheFileEachLineCameFrom) {
  const std::string log = MakeLog(4000);
  const size_t half = log.find('\n', log.size() / 2) + 1;
  std::string profile = ReadTestFile(std::string(VENDRIX_SOURCE_DIR) +
                                     "/examples/apache_combined.cfg");
  const std::string filters = "log_filters\n  standard\n";
  const size_t at = profile.find(filters);
  ASSERT_NE(std::string::npos, at);
  profile.insert(at + filters.size(),
                 "  if_a_then_b_else_c \"log filename\" \"\" contains value access_b set_field "
                 "\"(second file)\" \"\" \"authenticated user\" \"\" goto_next_filter \"\" \"\" "
                 "\"\" \"\" collapsed \n");
  auto build = [&](ProgramCopy& program, const std::vector<std::string>& options) {
    WriteTestFile(program.Join("p.cfg"), profile);
    WriteTestFile(program.Join("access_a.log"), log.substr(0, half));
    WriteTestFile(program.Join("access_b.log"), log.substr(half));
    std::vector<std::string> args = {"-rfcf", program.Join("p.cfg"),
                                     "-lsu",  program.Join("access_*.log"),
                                     "-cm",   "create_database"};
    args.insert(args.end(), options.begin(), options.end());
    RunResult result = program.Run(args);
    EXPECT_EQ(0, result.status) << result.output;
    return result.status == 0 ? program.Data("Databases/apache_combined") : std::string();
  };
  ProgramCopy reference(VENDRIX_BINARY);
  std::string expected = build(reference, {"-mlr", "false"});
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> itemFiles = ItemFiles(expected);
  bool marked = false;
  for (const std::string& name : itemFiles) {
    marked |= ReadTestFile(expected + "/" + name).find("(second file)") != std::string::npos;
  }
  EXPECT_TRUE(marked);
  auto records = RecordsByNumber(expected);
  for (const char* workers : {"1", "3"}) {
    SCOPED_TRACE(workers);
    ProgramCopy program(VENDRIX_BINARY);
    std::string database = build(program, {"-mlr", "true", "-lpt", workers});
    ASSERT_FALSE(database.empty());
    EXPECT_TRUE(records == RecordsByNumber(database));
    for (const std::string& name : itemFiles) {
      EXPECT_TRUE(ReadTestFile(expected + "/" + name) == ReadTestFile(database + "/" + name))
          << name;
    }
  }
}

// The same two files with the log filename field counted as a database
// field: the workers make its value lazily, only where it is read, and the
// count takes the file of each line, not the file being read when it counts.
// Every build runs in one copy of the program, so that the paths are the same.
TEST_F(DatabaseEquality, ACountedFileNameIsTheFileOfEachLine) {
  const std::string log = MakeLog(4000);
  const size_t half = log.find('\n', log.size() / 2) + 1;
  std::string profile = ReadTestFile(std::string(VENDRIX_SOURCE_DIR) +
                                     "/examples/apache_combined.cfg");
  const std::string fields = "database_field_info\n  standard\n";
  const size_t at = profile.find(fields);
  ASSERT_NE(std::string::npos, at);
  profile.insert(at + fields.size(), "  \"log filename\" 0 2 false collapsed \n");
  ProgramCopy program(VENDRIX_BINARY);
  WriteTestFile(program.Join("p.cfg"), profile);
  WriteTestFile(program.Join("access_a.log"), log.substr(0, half));
  WriteTestFile(program.Join("access_b.log"), log.substr(half));
  const std::string database = program.Data("Databases/apache_combined");
  // The item and hierarchy files and the records of one build.
  struct Built {
    std::map<std::string, std::string> items;
    decltype(RecordsByNumber(database)) records;
  };
  auto build = [&](const std::vector<std::string>& options) {
    std::vector<std::string> args = {"-rfcf", program.Join("p.cfg"),
                                     "-lsu",  program.Join("access_*.log"),
                                     "-cm",   "create_database"};
    args.insert(args.end(), options.begin(), options.end());
    RunResult result = program.Run(args);
    EXPECT_EQ(0, result.status) << result.output;
    Built built;
    if (result.status != 0) return built;
    for (const std::string& name : ItemFiles(database)) {
      built.items[name] = ReadTestFile(database + "/" + name);
    }
    built.records = RecordsByNumber(database);
    return built;
  };
  const Built expected = build({"-mlr", "false"});
  ASSERT_FALSE(expected.items.empty());
  // Both files are counted under their own names.
  bool bothNamed = false;
  for (const auto& [name, items] : expected.items) {
    bothNamed |= items.find("access_a.log") != std::string::npos &&
                 items.find("access_b.log") != std::string::npos;
  }
  EXPECT_TRUE(bothNamed);
  for (const char* workers : {"1", "3"}) {
    SCOPED_TRACE(workers);
    const Built built = build({"-mlr", "true", "-lpt", workers, "-leps", "40"});
    EXPECT_TRUE(expected.records == built.records);
    EXPECT_TRUE(expected.items == built.items);
  }
}

}  // namespace

// Values the workers' memo cannot hold yet: runs of lines that share a host,
// referrer, page and agent (runs of one to seven lines, within a block and
// across blocks), each run's values new in one field or several, some
// coming back later, ever-new ones among them, all in one run of lines
// counted before the memo names them. The count takes the chains of a run's
// later lines from the line before; a log shorter than one block too. Every
// way of reading gives the single-threaded database and session files.
TEST_F(DatabaseEquality, RunsOfValuesNewToTheMemoGiveTheSameDatabase) {
  std::string runs;
  int line = 0;
  for (int run = 0; run < 1200; run++) {
    const std::string id = std::to_string(run);
    const std::string back = std::to_string(run / 5);
    const std::string host = run % 3 == 0   ? "new-" + id + ".example.com"
                             : run % 3 == 1 ? "10.1." + std::to_string(run % 7) + ".9"
                                            : "back-" + back + ".example.net";
    const std::string referrer = run % 4 == 0   ? "http://ref.example.org/" + id + ".html"
                                 : run % 4 == 1 ? "-"
                                                : "http://ref.example.org/" + back + ".html";
    const std::string page = run % 5 == 0 ? "/new/" + id + "/p.html" : "/docs/" + back + ".html";
    const std::string agent = run % 2 == 0 ? "Agent/" + id : "curl/8.5.0";
    for (int n = 0; n < 1 + run % 7; n++, line++) {
      const int second = line * 13 % 86400;
      char date[64];
      std::snprintf(date, sizeof date, "%02d/Dec/2026:%02d:%02d:%02d", 20 + line / 1000,
                    second / 3600, second / 60 % 60, second % 60);
      runs += host + " - - [" + date + " +0000] \"GET " + page + " HTTP/1.1\" 200 " +
              std::to_string(100 + line % 900) + " \"" + referrer + "\" \"" + agent + "\"\n";
    }
  }
  std::string shortLog;
  for (size_t at = 0, lines = 0; lines < 7; lines++) {
    const size_t feed = runs.find('\n', at);
    shortLog += runs.substr(at, feed + 1 - at);
    at = feed + 1;
  }
  const std::string profile = "examples/apache_combined.cfg";
  const std::vector<Build> kBuilds = {
      {"2 workers", {"-mlr", "true", "-lpt", "2"}},
      {"4 workers", {"-mlr", "true", "-lpt", "4"}},
      {"8 workers", {"-mlr", "true", "-lpt", "8"}},
      {"3 workers, pool of 5 entries", {"-mlr", "true", "-lpt", "3", "-leps", "5"}},
      {"4 workers, pool of 40 entries", {"-mlr", "true", "-lpt", "4", "-leps", "40"}},
  };
  for (const std::string& log : {runs, shortLog}) {
    SCOPED_TRACE(log.size());
    ExpectBuildsGiveTheSingleThreadedDatabase(log, profile, kBuilds, false);
  }
}

// Values new to the count, whose item hashes the workers make ahead: hosts
// that are IP numbers, names of one label and of many, the same name first
// in capitals and later in lower case (one item, kept as first seen), a new
// host of a known domain, a host too long to pack in a small buffer, deep
// pages with %-encoding, referrers and agents with quotes. Each value comes
// back in later blocks, so that it is new in one block and known in the
// next.
TEST_F(DatabaseEquality, ValuesHashedAheadByTheWorkersGiveTheSameDatabase) {
  const std::string longHost = std::string(270, 'l') + ".example.com";
  std::string log;
  for (int line = 0; line < 2400; line++) {
    const int run = line % 800;
    const std::string id = std::to_string(run);
    std::string host;
    switch (run % 6) {
      case 0: host = "10." + std::to_string(run % 11) + ".1." + std::to_string(run % 250); break;
      case 1: host = "single" + id; break;
      case 2: host = "a" + id + ".b.c.d.e.example.org"; break;
      case 3: host = (line < 800 ? "CAPS" : "caps") + id + ".Example.COM"; break;
      case 4: host = run % 4 == 0 ? longHost + id : "new" + id + ".example.org"; break;
      default: host = "0.0.0." + std::to_string(run % 9); break;
    }
    const std::string page = "/d" + std::to_string(run % 13) + "/e" + std::to_string(run % 7) +
                             "/f%20" + id + (run % 2 ? "/x.html" : "/Index.HTML");
    const std::string referrer = run % 3 == 0 ? "-"
                                              : "http://Ref" + std::to_string(run % 5) +
                                                    ".example.net/q?a=%22" + id;
    const std::string agent = "Agent \\\"" + std::to_string(run % 17) + "\\\" " + id;
    const int second = line * 7 % 86400;
    char date[64];
    std::snprintf(date, sizeof date, "%02d/Dec/2026:%02d:%02d:%02d", 18 + line / 1000,
                  second / 3600, second / 60 % 60, second % 60);
    log += host + " - - [" + date + " +0000] \"GET " + page + " HTTP/1.1\" 200 " +
           std::to_string(100 + line % 900) + " \"" + referrer + "\" \"" + agent + "\"\n";
  }
  const std::string profile = "examples/apache_combined.cfg";
  const std::vector<Build> kBuilds = {
      {"2 workers", {"-mlr", "true", "-lpt", "2"}},
      {"4 workers", {"-mlr", "true", "-lpt", "4"}},
      {"8 workers, pool of 5 entries", {"-mlr", "true", "-lpt", "8", "-leps", "5"}},
  };
  ExpectBuildsGiveTheSingleThreadedDatabase(log, profile, kBuilds, false);
}
