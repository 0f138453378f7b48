// The bundled sample: the combined-log generator, the sample log made with it,
// and the example profile for that log. The profile must load through the
// program's own reader with the fields, filters and groups of the built-in
// combined description, and every generated line must pass that profile's
// parsing and filters with all fields present and its date normalised.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "config/config_types.h"
#include "config/default_config.h"
#include "config/option_registry.h"
#include "config/post_config_copy.h"
#include "config/post_config_setup.h"
#include "config/read_config_file.h"
#include "database/xref_group.h"
#include "driver/init.h"
#include "filter/log_filter.h"
#include "filter/log_filter_list.h"
#include "logformat/database_field_info.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "logformat/log_formats.h"
#include "logsource/log_source_info.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "runtime/temp_string.h"
#include "runtime/thread_struct.h"
#include "support/test_context.h"

namespace {

const std::string kSourceDir = VENDRIX_SOURCE_DIR;
const std::string kProfilePath = kSourceDir + "/examples/apache_combined.cfg";
const std::string kSamplePath = kSourceDir + "/data/sample/access_log";

// The arguments the bundled sample was made with.
const char* const kSampleArguments = "4000 1 2026-03-02";

std::string GeneratorPath() {
  std::string binary = VENDRIX_BINARY;
  return binary.substr(0, binary.rfind('/') + 1) + "make_combined_log";
}

// The generator's output for the arguments; fails the test when it does not
// run cleanly.
std::string Generate(const std::string& arguments) {
  const std::string command = GeneratorPath() + " " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return "";
  }
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  EXPECT_EQ(0, pclose(pipe)) << command;
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A process state started as a run starts it, with one profile read as the
// command line reads it, and set up for log processing.
class LoadedProfile {
 public:
  LoadedProfile(const std::string& dataDirectory, const std::string& profile) {
    UseTestDataDirectory(ts(), dataDirectory);
    Init_E(ts());
    EXPECT_FALSE(ts().errorFlag) << context_.TakeError();
    ReadConfigFile_E(ts(), profile, kConfigIncludedProfile);
    EXPECT_FALSE(ts().errorFlag) << context_.TakeError();
    CopyConfigToGlobals_E(ts());
    PostConfigSetupDatabase_E(ts());
    PostConfigSetupFilters_E(ts());
    EXPECT_FALSE(ts().errorFlag) << context_.TakeError();
  }
  ~LoadedProfile() { SetDefaultConfigFilename(""); }

  ThreadStruct& ts() { return context_.ts(); }
  ConfigStruct& config() { return context_.config(); }
  DatabaseInfo& info() { return *context_.globals().databaseInfo; }
  std::string TakeError() { return context_.TakeError(); }

  // One structured option as the profile writer gives it.
  std::string Block(const char* shortcut) {
    ConfigCommand* command = FindCommandFromShortcut_E(ts(), shortcut);
    if (!command) return "";
    std::string text = command->AsConfigString_E(ts(), true, false);
    EXPECT_FALSE(ts().errorFlag) << context_.TakeError();
    return text;
  }

 private:
  TestContext context_;
};

long FieldNum(const ConfigStruct& config, const char* name) {
  for (size_t i = 0; i < config.logFields.size(); i++) {
    if (config.logFields[i] && config.logFields[i]->name == name) return static_cast<long>(i);
  }
  ADD_FAILURE() << "no log field " << name;
  return -1;
}

// dd/Mmm/yyyy hh:mm:ss with an English month.
bool IsNormalizedDateTime(const std::string& text) {
  if (text.size() != 20) return false;
  for (size_t i : {0, 1, 7, 8, 9, 10, 12, 13, 15, 16, 18, 19}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const size_t month = kMonths.find(text.substr(3, 3));
  return month != std::string::npos && month % 3 == 0 && text[2] == '/' && text[6] == '/' &&
         text[11] == ' ' && text[14] == ':' && text[17] == ':';
}

TEST(SampleLog, GeneratorIsDeterministicAndMadeTheBundledSample) {
  const std::string first = Generate("300 42 2026-06-01");
  EXPECT_EQ(first, Generate("300 42 2026-06-01"));
  EXPECT_NE(first, Generate("300 43 2026-06-01"));
  EXPECT_EQ(300u, Lines(first).size());
  // Compared without printing a megabyte on failure.
  EXPECT_TRUE(ReadTestFile(kSamplePath) == Generate(kSampleArguments))
      << "data/sample/access_log is no longer what the generator makes from " << kSampleArguments;
}

TEST(SampleLog, GeneratorRefusesBadArguments) {
  for (const char* arguments : {"", "10", "10 1", "x 1 2026-01-01", "10 1 2026-02-30",
                                "10 1 01/Mar/2026", "10 1 2026-01-01 0"}) {
    const std::string command = GeneratorPath() + " " + arguments + " >/dev/null 2>&1";
    EXPECT_NE(0, std::system(command.c_str())) << arguments;
  }
}

// The example profile is the built-in combined description read on top of
// the built-in defaults (which is what merging a format does) plus a log
// source, a name, the counts, session tracking, a visitor id database field,
// date/time counted with every other field, the default views of those fields
// and the site's own domain in the internal-referrer filter: every other
// option, every log field and every other filter is the description's.
TEST(SampleProfile, IsTheBuiltInCombinedDescriptionPlusItsOwnOptions) {
  ScopedTempDir dir;
  {
    TestContext writer;
    UseTestDataDirectory(writer.ts(), dir.Join("VedEduvevuzAzav/"));
    Init_E(writer.ts());
    ASSERT_FALSE(writer.ts().errorFlag) << writer.TakeError();
    EnsureLogFormatsExist_E(writer.ts());
    ASSERT_FALSE(writer.ts().errorFlag) << writer.TakeError();
    SetDefaultConfigFilename("");
  }
  LoadedProfile description(dir.Join("VedEduvevuzAzav/"),
                            dir.Join("VedEduvevuzAzav/LogFormats/ApacheCombined"));
  LoadedProfile example(dir.Join("VedEduvevuzAzav/"), kProfilePath);
  // "lfare", the autodetect expression, is never kept in a profile.
  const std::set<std::string> kOwn = {"lsu", "cn",  "ch",  "cb", "cv",   "tsi",
                                      "lf",  "dfi", "crg", "vi", "lfare"};
  std::set<std::string> differing;
  for (const auto& command : description.config().optionRegistry) {
    const std::string shortcut = command->GetShortcut();
    // Slice colours have one entry per slice under one shortcut; a lookup by
    // shortcut cannot pair them, and neither profile sets them.
    if (shortcut == "pcsc") continue;
    ConfigCommand* other = FindCommandFromShortcut_E(example.ts(), shortcut.c_str());
    ASSERT_NE(nullptr, other) << shortcut;
    if (std::string(command->AsConfigString_E(description.ts(), true, false)) !=
        other->AsConfigString_E(example.ts(), true, false)) {
      differing.insert(shortcut);
    }
  }
  EXPECT_FALSE(description.ts().errorFlag) << description.TakeError();
  EXPECT_FALSE(example.ts().errorFlag) << example.TakeError();
  EXPECT_EQ(kOwn, differing);

  std::string filters = description.Block("lf");
  const std::string kDefaultDomain = "www.mydomain.com/";
  const size_t at = filters.find(kDefaultDomain);
  ASSERT_NE(std::string::npos, at) << filters;
  filters.replace(at, kDefaultDomain.size(), "www.sample-site.com/");
  EXPECT_EQ(filters, example.Block("lf"));
  EXPECT_EQ("Apache/NCSA Combined Log Format", example.config().log_file_format);
}

TEST(SampleProfile, NamesItsLogCountsAndGroups) {
  ScopedTempDir dir;
  LoadedProfile profile(dir.Join("VedEduvevuzAzav/"), kProfilePath);
  const ConfigStruct& config = profile.config();

  ASSERT_EQ(1u, config.logSources.size());
  EXPECT_EQ("local", config.logSources[0]->type);
  EXPECT_EQ("access_log", config.logSources[0]->pathname);
  EXPECT_EQ("apache_combined", config.configName);

  EXPECT_TRUE(config.count_hits);
  EXPECT_TRUE(config.count_page_views);
  EXPECT_TRUE(config.count_bandwidth);
  EXPECT_TRUE(config.count_visitors);
  EXPECT_TRUE(config.track_session_information);

  // date/time counted with every other field but the visitor id, one group
  // per pair.
  const DatabaseInfo& info = profile.info();
  const std::vector<const char*> kDatabaseFields = {"date/time",
                                                    "day of week",
                                                    "hour of day",
                                                    "page",
                                                    "file type",
                                                    "worm",
                                                    "screen dimensions",
                                                    "screen depth",
                                                    "hostname",
                                                    "domain description",
                                                    "referrer",
                                                    "referrer description",
                                                    "search engine",
                                                    "search phrase",
                                                    "web browser",
                                                    "operating system",
                                                    "spider",
                                                    "server domain",
                                                    "authenticated user",
                                                    "server response",
                                                    "visitor id"};
  ASSERT_EQ(kDatabaseFields.size(), info.databaseFields.size());
  for (size_t i = 0; i < kDatabaseFields.size(); i++) {
    EXPECT_EQ(kDatabaseFields[i], info.databaseFields[i]->name) << i;
  }
  ASSERT_EQ(kDatabaseFields.size() - 2, info.xrefGroups.size());
  for (size_t i = 0; i < info.xrefGroups.size(); i++) {
    ASSERT_EQ(2u, info.xrefGroups[i]->count) << i;
    EXPECT_EQ(0, info.xrefGroups[i]->fields[0]) << i;
    EXPECT_EQ(static_cast<long>(i + 1), info.xrefGroups[i]->fields[1]) << i;
  }
}

// Every line passes parsing and the filters, every parsed field has a value,
// and the date and time come out normalised, for the bundled sample and for
// a log that runs over a year's end.
TEST(SampleProfile, ParsesEveryGeneratedLine) {
  ScopedTimeZone utc("UTC");  // no daylight-saving step in the time order check
  ScopedTempDir dir;
  LoadedProfile profile(dir.Join("VedEduvevuzAzav/"), kProfilePath);
  ThreadStruct& ts = profile.ts();
  const ConfigStruct& config = profile.config();
  const char* const kParsed[] = {
      "hostname", "server domain", "authenticated user", "date/time", "operation",
      "page",     "protocol",      "server response",    "size",      "referrer",
      "agent"};
  std::vector<long> parsed;
  for (const char* name : kParsed) parsed.push_back(FieldNum(config, name));
  const long dateTime = FieldNum(config, "date/time");
  const long response = FieldNum(config, "server response");
  const long host = FieldNum(config, "hostname");
  ASSERT_FALSE(HasFailure());

  struct Source {
    const char* name;
    std::string text;
    const char* firstDate;
    const char* lastDate;
  };
  const Source kSources[] = {
      {"bundled sample", ReadTestFile(kSamplePath), "02/Mar/2026", "05/Mar/2026"},
      {"generated over a year's end", Generate("3000 5 2027-12-30 400"), "30/Dec/2027",
       "05/Jan/2028"},
  };
  for (const Source& source : kSources) {
    SCOPED_TRACE(source.name);
    const std::vector<std::string> lines = Lines(source.text);
    ASSERT_FALSE(lines.empty());
    LogEntry entry(ts, "");
    std::string firstDate, lastDate, previous;
    long pageViews = 0, hits = 0, notFound = 0, hostNames = 0;
    for (size_t n = 0; n < lines.size(); n++) {
      SCOPED_TRACE(lines[n]);
      entry.Reset(ts, std::string_view(lines[n]));
      const int parsingResult = entry.Filter_E(ts, true);
      ASSERT_FALSE(ts.errorFlag) << profile.TakeError();
      ASSERT_NE(kFilterReject, parsingResult);
      ASSERT_FALSE(entry.formatRegexpNoMatch);
      for (long field : parsed) {
        const char* value = entry.GetFieldByLogFieldNum_E(ts, field);
        ASSERT_FALSE(ts.errorFlag) << profile.TakeError();
        // A field missing from the line reads as "(empty)".
        ASSERT_NE('\0', value[0]) << config.logFields[field]->name;
        ASSERT_STRNE("(empty)", value) << config.logFields[field]->name;
      }
      // The date/time comes out as dd/Mmm/yyyy hh:mm:ss, zone dropped.
      const std::string normalized = entry.GetFieldByLogFieldNum_E(ts, dateTime);
      ASSERT_FALSE(entry.corruptDateTime);
      ASSERT_TRUE(IsNormalizedDateTime(normalized)) << normalized;
      const int result = entry.Filter_E(ts, false);
      ASSERT_FALSE(ts.errorFlag) << profile.TakeError();
      ASSERT_NE(kFilterReject, result);
      if (result == kFilterAcceptPageView) pageViews++;
      if (result == kFilterAcceptHit) hits++;
      if (std::strcmp(entry.GetFieldByLogFieldNum_E(ts, response), "404") == 0) notFound++;
      const char* hostValue = entry.GetFieldByLogFieldNum_E(ts, host);
      if (hostValue[0] < '0' || hostValue[0] > '9') hostNames++;
      // Lines are in time order.
      const int64_t moment = entry.GetDateTimeTimeT_E(ts);
      ASSERT_FALSE(ts.errorFlag) << profile.TakeError();
      ASSERT_GE(moment, n == 0 ? moment : std::stoll(previous));
      previous = std::to_string(moment);
      if (n == 0) firstDate = normalized.substr(0, 11);
      lastDate = normalized.substr(0, 11);
      ResetTempString(ts);
    }
    EXPECT_EQ(source.firstDate, firstDate);
    EXPECT_EQ(source.lastDate, lastDate);
    // Pages and non-pages both occur, and so do misses and named hosts.
    EXPECT_GT(pageViews, 0);
    EXPECT_GT(hits, 0);
    EXPECT_GT(notFound, 0);
    EXPECT_GT(hostNames, 0);
  }
}

}  // namespace
