// Every built-in log format description, read as it is (as
// "-rfcf VedEduvevuzAzav/LogFormats/KEY" reads it), with a log source,
// builds a database. The log is the sample combined log, which most
// descriptions reject line by line; allow_empty_log_source keeps such a
// build. Shards run side by side.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/installation.h"
#include "support/test_context.h"

namespace {

namespace fs = std::filesystem;

constexpr int kShards = 4;

class EveryDescription : public ::testing::TestWithParam<int> {};

TEST_P(EveryDescription, BuildsADatabase) {
  Installation site;
  std::string log = ReadTestFile(std::string(VENDRIX_SOURCE_DIR) + "/data/sample/access_log");
  WriteTestFile(site.Join("access_log"), log.substr(0, log.find('\n', 4000) + 1));
  // The first run writes the data directory's descriptions.
  RunResult first = site.Run({"-cn", "first"});
  ASSERT_EQ(0, first.status) << first.output;
  std::vector<std::string> keys;
  for (const auto& item : fs::directory_iterator(site.Data("LogFormats"))) {
    keys.push_back(item.path().filename().string());
  }
  std::sort(keys.begin(), keys.end());
  ASSERT_GT(keys.size(), 30u);
  for (size_t i = static_cast<size_t>(GetParam()); i < keys.size(); i += kShards) {
    const std::string& key = keys[i];
    RunResult build = site.Run({"-rfcf", "VedEduvevuzAzav/LogFormats/" + key, "-cn", "d_" + key,
                                "-lsu", "access_log", "-aels", "true", "-cm", "create_database"});
    // Statements this build does not have yet are refused by name (README).
    if (build.status != 0 &&
        build.output.find("is not available in this version") != std::string::npos) {
      std::cout << key << ": " << build.output.substr(build.output.find("The filter statement"))
                << "\n";
      continue;
    }
    EXPECT_EQ(0, build.status) << key << "\n" << build.output;
    EXPECT_TRUE(fs::exists(site.Data("Databases/d_" + key + "/config"))) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, EveryDescription, ::testing::Range(0, kShards));

}  // namespace
