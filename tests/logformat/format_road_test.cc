// Every built-in description taken the way a command-line user takes it: a
// profile made from the data directory's LogFormats/KEY and the
// description's sample log, saved with -wtcf and built with -cm
// create_database entry by entry in the same run, then built again from the
// saved profile on the multithreaded pipeline; the entries (hits) and bytes
// of each new database must be those that the sample holds by its own layout
// (format_samples.h).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "driver/init.h"
#include "logformat/format_samples.h"
#include "logformat/log_formats.h"
#include "runtime/process_values.h"
#include "support/program_run.h"
#include "support/test_context.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSampleDir = fs::path(VENDRIX_SOURCE_DIR) / "tests" / "logformat" / "samples";

// Options a description needs from the profile besides a log source. The
// custom Apache format has no fields of its own: they come from the server's
// LogFormat string, which the profile names (here "vhost_common" of the
// Apache documentation).
const std::map<std::string, std::vector<std::string>> kProfileOptions = {
    {"ApacheCustom", {"-alfds", "'%v %h %l %u %t \"%r\" %>s %b'"}},
};

// The keys that are built: every sample row. Descriptions whose entries are
// collected by the collecting filter statements (mail messages over several
// lines, Cisco PIX messages in parts) are built the same way; their rows
// count the lines that complete an entry.
std::vector<std::string> RoadKeys() {
  std::vector<std::string> keys;
  for (const FormatSample& row : kFormatSamples) keys.push_back(row.key);
  return keys;
}

// The number after "LABEL: " in the program's output, or -1.
int64_t Figure(const std::string& output, const std::string& label) {
  const size_t at = output.find("\n" + label + ": ");
  if (at == std::string::npos) return -1;
  return std::stoll(output.substr(at + label.size() + 3));
}

// An installation of the program in a fresh directory, its data directory
// holding the built-in descriptions as the program writes them.
class Installation : public ProgramCopy {
 public:
  Installation() : ProgramCopy(VENDRIX_BINARY) {
    TestContext writer;
    UseTestDataDirectory(writer.ts(), Data());
    Init_E(writer.ts());
    EXPECT_EQ("", writer.TakeError());
    EnsureLogFormatsExist_E(writer.ts());
    EXPECT_EQ("", writer.TakeError());
    SetDefaultConfigFilename("");
  }
};

// A fresh directory in /dev/shm, removed at the end; none where there is no
// such file system.
class MemoryDirectory {
 public:
  static std::unique_ptr<MemoryDirectory> Make() {
    char pattern[] = "/dev/shm/vendrix-road-XXXXXX";
    if (!fs::is_directory("/dev/shm") || !mkdtemp(pattern)) return nullptr;
    return std::unique_ptr<MemoryDirectory>(new MemoryDirectory(pattern));
  }
  ~MemoryDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  explicit MemoryDirectory(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

class FormatRoad : public ::testing::TestWithParam<std::string> {};

TEST_P(FormatRoad, ProfileFromTheDescriptionBuildsTheSamplesFigures) {
  const std::string key = GetParam();
  const FormatSample* row = nullptr;
  for (const FormatSample& r : kFormatSamples) {
    if (key == r.key) row = &r;
  }
  ASSERT_NE(nullptr, row);
  const std::string sample = (kSampleDir / (key + ".log")).string();
  const SampleFigures expected = ComputeSampleFigures(*row, sample);
  ASSERT_TRUE(expected.expressionCompiles) << row->entry;
  ASSERT_GT(expected.hits, 0u) << "the sample holds no entry";

  Installation install;
  const std::string description = install.Data("LogFormats/" + key);
  ASSERT_TRUE(fs::is_regular_file(description)) << description;
  const std::string profile = install.Join(key + ".cfg");
  // The database goes to memory where the machine has a memory file system:
  // every file of a build is synced to disk, which costs seconds per build
  // and proves nothing here. It is named by -dd: a profile saved with -wtcf
  // is named by its path.
  std::unique_ptr<MemoryDirectory> memory = MemoryDirectory::Make();
  const std::string databases = memory ? memory->path() : install.Join("databases");

  // The first run makes the profile from the description and the sample,
  // saves it and builds entry by entry; the second builds from the saved
  // profile on the pipeline. Bytes are counted where the format logs them
  // (the program refuses a bandwidth count without a size field).
  const bool bytes = row->sizeGroup != 0;
  std::vector<std::string> first = {"-rfcf", description, "-lsu", sample, "-cn",
                                    key,     "-ch",       "true", "-cb",  bytes ? "true" : "false",
                                    "-wtcf", profile};
  auto extra = kProfileOptions.find(key);
  if (extra != kProfileOptions.end()) {
    first.insert(first.end() - 2, extra->second.begin(), extra->second.end());
  }
  const std::vector<std::vector<std::string>> runs = {
      first,
      {"-rfcf", profile, "-cn", key, "-mlr", "true", "-lpt", "2"},
  };
  for (size_t way = 0; way < runs.size(); way++) {
    SCOPED_TRACE(way == 0 ? "entry by entry" : "on the pipeline, from the saved profile");
    std::vector<std::string> build = runs[way];
    build.insert(build.end(), {"-cm", "create_database", "-gh", "true", "-dd",
                               databases + "/database" + std::to_string(way)});
    RunResult built = install.Run(build);
    ASSERT_EQ(0, built.status) << built.output;
    if (way == 0) {
      ASSERT_TRUE(fs::is_regular_file(profile)) << built.output;
    }
    EXPECT_EQ(static_cast<int64_t>(expected.hits), Figure(built.output, "hits")) << built.output;
    if (bytes) {
      EXPECT_EQ(static_cast<int64_t>(expected.bytes), Figure(built.output, "bandwidth"))
          << built.output;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryDescription, FormatRoad, ::testing::ValuesIn(RoadKeys()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace

namespace {

// A server format string decides which database fields can be counted. One
// that leaves none (the custom Apache description counts by date only, and
// the string has no date) is refused before a database is made, naming the
// fields; one that leaves them builds a database that a later run, which
// applies the string only to read it, answers from.
TEST(FormatString, ADatabaseIsMadeForTheFieldsTheStringLeaves) {
  Installation install;
  const std::string sample = (kSampleDir / "ApacheCustom.log").string();
  struct Case {
    const char* format;
    const char* refusal;  // null: builds
  };
  const Case kCases[] = {
      {"'%v %h %l %u \"%r\" %>s %b'",
       "The log format string gives no log field for any database field (date/time, day of "
       "week, hour of day)"},
      {"'%v %h %l %u %t \"%r\" %>s %b'", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.format);
    const std::string profile = install.Join("custom.cfg");
    RunResult made = install.Run({"-rfcf", install.Data("LogFormats/ApacheCustom"), "-lsu", sample,
                                  "-cn", "custom", "-ch", "true", "-alfds", c.format, "-wtcf",
                                  profile});
    ASSERT_EQ(0, made.status) << made.output;
    RunResult built = install.Run(
        {"-rfcf", profile, "-cn", "custom", "-cm", "create_database", "-gh", "true"});
    EXPECT_EQ(std::string::npos, built.output.find("Internal error")) << built.output;
    if (c.refusal) {
      EXPECT_EQ(255, built.status) << built.output;
      EXPECT_NE(std::string::npos, built.output.find(c.refusal)) << built.output;
      continue;
    }
    ASSERT_EQ(0, built.status) << built.output;
    RunResult query = install.Run({"-rfcf", profile, "-cn", "custom", "-gh", "true"});
    ASSERT_EQ(0, query.status) << query.output;
    EXPECT_GT(Figure(built.output, "hits"), 0) << built.output;
    EXPECT_EQ(Figure(built.output, "hits"), Figure(query.output, "hits")) << query.output;
  }
}

}  // namespace
