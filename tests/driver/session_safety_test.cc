// Raw session records and a killed update, with the real program: an update
// killed at file operation n leaves the raw session files exactly as the last
// committed run left them or as the whole update makes them, and the next
// update counts every page view once.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "processing/read_log_fixture.h"
#include "support/installation.h"
#include "support/session_files.h"

namespace {

namespace fs = std::filesystem;

// Page views of many hosts on days first to last of March 2024: enough for
// flushes during the read.
std::string PageViews(int count, int firstDay, int days) {
  std::string log;
  for (int i = 0; i < count; i++) {
    log += CommonLogLine(firstDay + i % days, "/p" + std::to_string(i % 11) + ".html", 100,
                         "10.0." + std::to_string(i % 7) + "." + std::to_string(i % 13));
  }
  return log;
}

using Records = std::map<std::string, std::multiset<SessionRecord>>;

Records RecordsOf(const std::string& database) {
  Records records;
  for (const auto& [name, file] : SessionFiles(database)) {
    EXPECT_TRUE(file.whole) << name;
    records[name].insert(file.records.begin(), file.records.end());
  }
  return records;
}

class SessionSite : public Installation {
 public:
  SessionSite() { WriteTestFile(Join("p.cfg"), SessionProfile() + "num_database_segments 2\n"); }
  RunResult With(const std::string& action, const Environment& env = {}) {
    return Run({"-rfcf", Join("p.cfg"), "-cn", "p", "-lsu", Join("access_log"), "-cm", action},
               env);
  }
  void WriteLog(const std::string& text) const { WriteTestFile(Join("access_log"), text); }
  std::string Database() const { return Data("Databases/p/"); }
};

TEST(SessionSafety, AKilledUpdateAddsNoRecordAndTheNextCountsEachOnce) {
  const std::string first = PageViews(600, 1, 3);
  const std::string both = first + PageViews(700, 3, 3);
  SessionSite site;
  site.WriteLog(first);
  ASSERT_EQ(0, site.With("create_database").status);
  const Records before = RecordsOf(site.Database());
  const std::string saved = site.Join("saved");
  fs::copy(site.Database(), saved, fs::copy_options::recursive);
  site.WriteLog(both);
  RunResult whole = site.With("update_database");
  ASSERT_EQ(0, whole.status) << whole.output;
  const Records after = RecordsOf(site.Database());
  ASSERT_NE(before, after);

  int kills = 0;
  bool completed = false;
  for (long n = 2; !completed; n *= 4) {
    SCOPED_TRACE("killed at file operation " + std::to_string(n));
    fs::remove_all(site.Database());
    fs::copy(saved, site.Database(), fs::copy_options::recursive);
    RunResult run = site.With("update_database", {{"VENDRIX_TEST_CRASH_AT", std::to_string(n)}});
    if (run.signal != SIGKILL) {
      EXPECT_EQ(0, run.status) << run.output;
      completed = true;
      continue;
    }
    kills++;
    // Killed inside the commit, the next opening completes it; otherwise the
    // files are those of one committed run.
    if (!fs::exists(site.Database() + "commit")) {
      const Records left = RecordsOf(site.Database());
      EXPECT_TRUE(left == before || left == after);
    }
    RunResult again = site.With("update_database");
    ASSERT_EQ(0, again.status) << again.output;
    EXPECT_EQ(after, RecordsOf(site.Database()));
  }
  EXPECT_GE(kills, 3);
}

}  // namespace
