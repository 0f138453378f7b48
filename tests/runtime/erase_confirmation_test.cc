#include "runtime/erase_confirmation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "runtime/process_values.h"
#include "runtime/web_login.h"
#include "support/test_context.h"

namespace {

namespace fs = std::filesystem;

class EraseConfirmationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVedEduvevuzAzavDirectory(dir_.path() + "/");
    Login(ts()).userName = "admin";
  }
  void TearDown() override { SetVedEduvevuzAzavDirectory("VedEduvevuzAzav/"); }
  ThreadStruct& ts() { return context_.ts(); }
  std::string Issue(const std::string& directory) {
    sstring token = IssueEraseConfirmation_E(ts(), directory);
    EXPECT_FALSE(ts().errorFlag) << context_.TakeError();
    return token.str();
  }

  ScopedTempDir dir_;
  TestContext context_;
};

// A token confirms one erase, of its own database, for its own login, within
// its lifetime; every check uses it up.
TEST_F(EraseConfirmationTest, TokenIsOneTimeAndBound) {
  const std::string db = "/data/Databases/web/";
  std::string token = Issue(db);
  ASSERT_EQ(32u, token.size());
  struct stat status {};
  ASSERT_EQ(0, stat(dir_.Join("EraseConfirmations/" + token).c_str(), &status));
  EXPECT_EQ(0600u, status.st_mode & 0777);
  EXPECT_TRUE(TakeEraseConfirmation(ts(), token, db));
  EXPECT_FALSE(TakeEraseConfirmation(ts(), token, db));  // used up

  struct Case {
    const char* what;
    const char* user;       // the login that posts it back
    const char* directory;  // the database it is posted for
  };
  const Case kCases[] = {
      {"another login", "viewer", "/data/Databases/web/"},
      {"another database", "admin", "/data/Databases/other/"},
  };
  for (const Case& c : kCases) {
    token = Issue(db);
    Login(ts()).userName = c.user;
    EXPECT_FALSE(TakeEraseConfirmation(ts(), token, c.directory)) << c.what;
    Login(ts()).userName = "admin";
    EXPECT_FALSE(TakeEraseConfirmation(ts(), token, db)) << c.what << ": not used up";
  }

  // Names that are not tokens never reach a file.
  WriteTestFile(dir_.Join("outside"), "admin\n" + db + "\n0\n");
  for (const char* bad : {"", "../outside", "ABCDEF0123456789ABCDEF0123456789", "0"}) {
    EXPECT_FALSE(TakeEraseConfirmation(ts(), bad, db)) << bad;
  }
  EXPECT_TRUE(fs::exists(dir_.Join("outside")));

  // An hour-old token is refused, and the next issue sweeps expired ones.
  const std::string stale(32, 'a');
  const std::string stalePath = dir_.Join("EraseConfirmations/" + stale);
  WriteTestFile(stalePath,
                "admin\n" + db + "\n" + std::to_string(CurrentSystemTime() - 3700) + "\n");
  EXPECT_FALSE(TakeEraseConfirmation(ts(), stale, db));
  WriteTestFile(stalePath, "x\n");
  fs::last_write_time(stalePath, fs::file_time_type::clock::now() - std::chrono::hours(2));
  Issue(db);
  EXPECT_FALSE(fs::exists(stalePath));
}

}  // namespace
