// Finding the data directory, in a fresh directory standing for the
// program's own (the working directory of every run): beside the program,
// under its former name, through a location file, or made. The places in
// /etc/vendrix are not touched here.
#include "wizard/info_directory.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "runtime/globals_struct.h"
#include "runtime/make_directory.h"
#include "runtime/process_values.h"
#include "support/test_context.h"

namespace {

namespace fs = std::filesystem;

// Runs in a fresh directory as the working directory, and puts the old one
// back.
class InfoDirectoryTest : public ::testing::Test {
 protected:
  InfoDirectoryTest() : old_(fs::current_path()) { fs::current_path(dir_.path()); }
  ~InfoDirectoryTest() override {
    fs::current_path(old_);
    SetVedEduvevuzAzavDirectory("");
    SetDefaultConfigFilename("");
  }
  std::string Join(const std::string& name) const { return dir_.Join(name); }

  ScopedTempDir dir_;
  fs::path old_;
};

TEST_F(InfoDirectoryTest, PlacesAreTriedInOrder) {
  struct Case {
    const char* what;
    void (*prepare)(const std::string& root);
    const char* directory;  // relative to the fresh directory, "" for the location file's
    bool verified;
  };
  const Case kCases[] = {
      {"beside the program",
       [](const std::string& root) { fs::create_directory(root + "/VedEduvevuzAzav"); },
       "VedEduvevuzAzav/", true},
      {"former name renamed",
       [](const std::string& root) {
         fs::create_directory(root + "/VendrixInfo");
         WriteTestFile(root + "/VendrixInfo/DefaultConfig", "");
       },
       "VedEduvevuzAzav/", true},
      {"location file, path without its slash and with a line feed",
       [](const std::string& root) {
         WriteTestFile(root + "/VedEduvevuzAzavDirLoc", root + "/elsewhere\n");
       },
       "elsewhere/", true},
      {"nothing there: made beside the program, settled by the next run",
       [](const std::string&) {}, "VedEduvevuzAzav/", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const auto& item : fs::directory_iterator(dir_.path())) fs::remove_all(item.path());
    c.prepare(dir_.path());
    TestContext context;
    VerifyInfoDirectory_E(context.ts(), false);
    ASSERT_EQ("", context.TakeError());
    const std::string expected = Join(c.directory);
    EXPECT_EQ(expected, GetVedEduvevuzAzavDirectory().str());
    EXPECT_EQ(expected + "DefaultConfig", GetDefaultConfigFilename().str());
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(c.verified, context.globals().infoDirectoryVerified);
  }
  EXPECT_TRUE(fs::exists(Join("VedEduvevuzAzav/DefaultConfig")) ||
              !fs::exists(Join("VendrixInfo")));
}

// A data directory beside the program that takes no new file is passed over
// for the location file. Run as an unprivileged user (root writes anywhere).
TEST_F(InfoDirectoryTest, AReadOnlyDirectoryBesideTheProgramIsPassedOver) {
  fs::create_directory(Join("VedEduvevuzAzav"));
  chmod(Join("VedEduvevuzAzav").c_str(), 0555);
  fs::create_directory(Join("writable"));
  chmod(Join("writable").c_str(), 0777);
  chmod(dir_.path().c_str(), 0755);
  WriteTestFile(Join("VedEduvevuzAzavDirLoc"), Join("writable/data"));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    TestContext context;
    VerifyInfoDirectory_E(context.ts(), false);
    bool ok = context.TakeError().empty() && context.globals().infoDirectoryReadOnly &&
              GetVedEduvevuzAzavDirectory().str() == Join("writable/data/") &&
              fs::is_directory(Join("writable/data"));
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  chmod(Join("VedEduvevuzAzav").c_str(), 0755);
}

// Messages name the directory they could not make as an absolute path, and
// say "directory" before any run has chosen the word for its browser.
TEST_F(InfoDirectoryTest, MessagesNameAbsolutePaths) {
  WriteTestFile(Join("a-file"), "");
  TestContext context;
  MakeDirectory_E(context.ts(), "a-file/data", true, 0755);
  EXPECT_EQ("Unable to create directory " + Join("a-file/data"), context.TakeError());

  SetVedEduvevuzAzavDirectory("a-file/VedEduvevuzAzav/");
  RequireDataDirectory_E(context.ts());
  std::string message = context.TakeError();
  EXPECT_EQ(0u, message.find("The data directory " + Join("a-file/VedEduvevuzAzav/") +
                             " does not exist and could not be made."))
      << message;
}

}  // namespace
