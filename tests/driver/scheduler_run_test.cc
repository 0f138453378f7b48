// The scheduler as a user meets it: "vendrix -scheduler" runs, and the web
// server's periodic thread, each against a clock the test sets.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/browser.h"
#include "support/installation.h"
#include "support/test_context.h"
#include "support/web_client.h"

namespace {

namespace fs = std::filesystem;

int64_t LocalSeconds(int year, int month, int day, int hour, int minute) {
  struct tm parts {};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&parts));
}

std::string ReadIfThere(const std::string& path) {
  return fs::exists(path) ? ReadTestFile(path) : std::string();
}

// The task-log lines, each as "EVENT ACTION PROFILE" (the fields as the log
// writes them), in order.
std::vector<std::string> Events(const std::string& taskLog) {
  std::vector<std::string> events;
  std::istringstream in(ReadIfThere(taskLog));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    if (fields.size() >= 5) events.push_back(fields[2] + " " + fields[3] + " " + fields[4]);
  }
  return events;
}

size_t Count(const std::vector<std::string>& events, const std::string& event) {
  return static_cast<size_t>(std::count(events.begin(), events.end(), event));
}

bool WaitFor(const std::function<bool()>& done, int seconds = 120) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// A profile of the data directory that reads the log source lsu (written as
// the program writes profiles: it names itself).
void WriteProfile(const std::string& path, const std::string& name, const std::string& lsu) {
  WriteTestFile(path,
                SmallProfile() + "config_name \"" + name + "\"\nlog_source_url \"" + lsu + "\"\n");
}

// The events of some kinds only.
std::vector<std::string> Only(const std::vector<std::string>& events,
                              const std::vector<std::string>& kinds) {
  std::vector<std::string> kept;
  for (const std::string& event : events) {
    for (const std::string& kind : kinds) {
      if (event.rfind(kind + " ", 0) == 0) kept.push_back(event);
    }
  }
  return kept;
}

void WriteSchedule(const std::string& path, const std::string& text) {
  WriteTestFile(path + ".tmp", text);
  fs::rename(path + ".tmp", path);
}

TEST(SchedulerRun, DueTasksRunOneAfterAnotherFromAnotherDirectory) {
  Installation install;
  fs::create_directories(install.Data("Configs"));
  WriteTestFile(install.Join("access_log"), CommonLogLine(1, "/a.html") + CommonLogLine(2, "/b"));
  const std::string odd = "my p; $(touch x)";
  for (const std::string& name : {odd, std::string("q")}) {
    WriteProfile(install.Data("Configs/" + name), name, install.Join("access_log"));
  }
  // A pattern whose expression is too long runs nothing and is reported.
  const std::string tooLong = "pattern:" + std::string(1200, 'q');
  WriteSchedule(install.Data("schedule"),
                "scheduled \"my p; $(touch x)\" \"create_database\" * * * * * \"collapsed\"\n"
                "scheduled \"r\" \"create_database\" * * * 23 * \"collapsed\"\n"
                "scheduled \"" +
                    tooLong +
                    "\" \"create_database\" * * * * * \"collapsed\"\n"
                    "scheduled \"q\" \"create_database\" * * * 10 15 \"collapsed\"\n");
  WriteTestFile(install.Join("clock"), std::to_string(LocalSeconds(2024, 3, 3, 10, 15)));
  const Environment clock = {{"VENDRIX_TEST_CLOCK_FILE", install.Join("clock")}};

  // The test's programs start in "/", away from the installation.
  RunResult run = install.Run({"-scheduler"}, clock);
  EXPECT_EQ(0, run.status) << run.output;
  const std::string oddField = "\"my p; $(touch x)\"";
  const std::vector<std::string> kinds = {"RUN_SCHEDULED_TASK", "BEGIN_TASK", "END_TASK"};
  EXPECT_EQ((std::vector<std::string>{
                "RUN_SCHEDULED_TASK create_database " + oddField,
                "BEGIN_TASK create_database " + oddField,
                "END_TASK create_database " + oddField,
                "RUN_SCHEDULED_TASK create_database " + tooLong,
                "RUN_SCHEDULED_TASK create_database q",
                "BEGIN_TASK create_database q",
                "END_TASK create_database q",
            }),
            Only(Events(install.Data("TaskLog")), kinds))
      << run.output;
  EXPECT_NE(std::string::npos,
            ReadIfThere(install.Data("TaskLog")).find("Invalid regular expression"));
  EXPECT_FALSE(fs::exists(install.Join("x")) || fs::exists(install.Data("x")));
  EXPECT_TRUE(fs::exists(install.Data("Databases/q")));
  EXPECT_TRUE(fs::exists(install.Data("Databases/" + odd)));

  // With one more word it is an ordinary run, which runs nothing scheduled.
  run = install.Run({"-scheduler", "x"}, clock);
  EXPECT_EQ(3u, Only(Events(install.Data("TaskLog")), {"RUN_SCHEDULED_TASK"}).size())
      << run.output;
}

// A profile whose log source waits until the test creates the file
// "release" beside the program.
void AddHeldProfile(WebInstallation& web, const std::string& name) {
  const std::string dir = fs::path(web.binary()).parent_path().string();
  const std::string script = dir + "/held_log";
  WriteTestFile(dir + "/access_log", CommonLogLine(1, "/a.html"));
  WriteTestFile(script, "#!/bin/sh\nwhile [ ! -e '" + dir +
                            "/release' ]; do sleep 0.1; done\n"
                            "cat '" +
                            dir + "/access_log'\n");
  chmod(script.c_str(), 0755);
  WriteProfile(web.Data("Configs/" + name), name, "`" + script + "`");
}

// The process id of the first process whose command line (arguments joined
// by NULs) starts with prefix; 0 when none. A process can end between the
// directory scan and the read of its command line (the read then fails with
// ESRCH); it is skipped, not an error.
pid_t ProcessWithCommandPrefix(const std::string& prefix) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int fd = open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string command;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) command.append(buffer, got);
    close(fd);
    if (command.rfind(prefix, 0) == 0) return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// The process id of the web server's subordinate started from binary (the
// "pid" file names whichever run wrote it last, scheduled runs included); 0
// when none runs.
pid_t SubordinatePid(const std::string& binary) {
  return ProcessWithCommandPrefix(binary + std::string("\0subordinate\0", 13));
}

// Whether a scheduled run of binary for profile is still a process. Its
// END_TASK line is written before the process ends (a sanitizer build can
// take seconds to exit), and until the server has reaped it the entry counts
// as running.
bool ScheduledRunAlive(const std::string& binary, const std::string& profile) {
  return ProcessWithCommandPrefix(binary + std::string("\0-rfcf\0", 7) + profile +
                                  std::string(1, '\0')) != 0;
}

TEST(SchedulerRun, ServerNeverStartsARunningEntryTwiceAndSurvivesRestarts) {
  WebInstallation web(VENDRIX_BINARY);
  const std::string dir = fs::path(web.binary()).parent_path().string();
  AddHeldProfile(web, "held");
  const std::string heldLine = "scheduled \"held\" \"update_database\" * * * * * \"collapsed\"\n";
  WriteSchedule(web.Data("schedule"), heldLine);
  int64_t minute = LocalSeconds(2024, 3, 3, 10, 15);
  auto setClock = [&](int64_t seconds) { WriteTestFile(dir + "/clock", std::to_string(seconds)); };
  setClock(minute);
  const Environment clock = {{"VENDRIX_TEST_CLOCK_FILE", dir + "/clock"}};
  auto events = [&] { return Events(web.Data("TaskLog")); };
  const std::string run = "RUN_SCHEDULED_TASK update_database held";
  // An update of a profile without a database builds it, and its task log
  // lines name the action it performed.
  auto ends = [&] {
    size_t count = 0;
    for (const std::string& event : events()) {
      if (event.rfind("END_TASK ", 0) == 0 && event.size() > 5 &&
          event.compare(event.size() - 5, 5, " held") == 0) {
        count++;
      }
    }
    return count;
  };

  // However the test ends, the held log is let go before the server stops.
  struct Release {
    std::string path;
    ~Release() { WriteTestFile(path, ""); }
  } releaseAtEnd{dir + "/release"};
  web.Start({}, clock);
  ASSERT_TRUE(WaitFor([&] { return Count(events(), "BEGIN_TASK update_database held") == 1; }))
      << ReadIfThere(web.Data("TaskLog"));

  // The task is held while the clock moves on and the schedule is saved
  // anew; the entry added by the save runs, the held one does not start again.
  setClock(minute += 60);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The witness is due only at 10:17, the next minute.
  WriteSchedule(
      web.Data("schedule"),
      heldLine + "scheduled \"witness\" \"update_database\" * * * 10 17 \"collapsed\"\n");
  setClock(minute += 60);
  ASSERT_TRUE(WaitFor([&] {
    return Count(events(), "RUN_SCHEDULED_TASK update_database witness") >= 1;
  })) << ReadIfThere(web.Data("TaskLog"));
  EXPECT_EQ(1u, Count(events(), run));

  // Released, it ends; the next due minute starts it again.
  WriteTestFile(dir + "/release", "");
  ASSERT_TRUE(WaitFor([&] { return ends() == 1; })) << ReadIfThere(web.Data("TaskLog"));
  ASSERT_TRUE(WaitFor([&] { return !ScheduledRunAlive(web.binary(), "held"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  setClock(minute += 60);
  ASSERT_TRUE(WaitFor([&] { return ends() == 2; })) << ReadIfThere(web.Data("TaskLog"));
  EXPECT_EQ(2u, Count(events(), run));

  // A subordinate killed by a signal: the restarted one reads the schedule
  // and runs the entry; so does a server stopped with "Terminate" and started
  // again.
  const pid_t subordinate = SubordinatePid(web.binary());
  ASSERT_NE(0, subordinate);
  kill(subordinate, SIGSEGV);
  ASSERT_TRUE(WaitFor([&] { return ends() == 3; })) << ReadIfThere(web.Data("TaskLog"));
  EXPECT_NE(subordinate, SubordinatePid(web.binary()));
  RunResult stopped = web.Stop();
  EXPECT_EQ(0, stopped.status) << stopped.output;
  web.Start({}, clock);
  ASSERT_TRUE(WaitFor([&] { return ends() == 4; })) << ReadIfThere(web.Data("TaskLog"));
  EXPECT_EQ(4u, Count(events(), run));
}

}  // namespace

namespace {

// A form field as a browser posts it.
std::string Field(const std::string& name, const std::string& value) {
  auto encode = [](const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '*') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
      }
    }
    return out;
  };
  return "&" + encode(name) + "=" + encode(value);
}

TEST(SchedulingPage, AdministratorEditsTheScheduleThroughTheForm) {
  WebInstallation web(VENDRIX_BINARY);
  web.SetAdminPassword("Adm1n");
  WriteTestFile(web.Data("Configs/web1"), "config_name web1\n");
  web.Start();
  HttpReply login = web.Post("/?mainmenu",
                             "cgionly_authentication_username=default_admin&"
                             "cgionly_authentication_password=Adm1n");
  const std::string cookie = "Cookie: authusername=default_admin; authpassword=" +
                             WebInstallation::CookieOf(login, "authpassword") + "\r\n";
  const std::string token = WebInstallation::FieldOf(login.body, "cgionly_formtoken");
  ASSERT_FALSE(token.empty()) << login.head << login.body;
  auto post = [&](const std::string& fields) {
    return web.Post(
        "/", "cgionly_formtoken=" + token + "&using_scheduler=using_scheduler" + fields, cookie);
  };
  auto schedule = [&] { return ReadIfThere(web.Data("schedule")); };

  // The empty schedule offers the create button, which makes the default entry.
  HttpReply page = post("");
  EXPECT_TRUE(page.Has("Scheduler</title>")) << page.body;
  EXPECT_EQ("", schedule());
  page = post(Field("duplicate this scheduled action (0).x", "3") +
              Field("duplicate this scheduled action (0).y", "3"));
  EXPECT_EQ("scheduled \"*\" \"update_database\" * * * 0 0 \"collapsed\"\n", schedule());
  EXPECT_TRUE(page.Has(" at 00:00<br>Update database for all configurations, in order"))
      << page.body;

  // Opened and filled in: a weekday, 07:30, a pattern, Build Database.
  page = post(Field("expand this scheduled action (0).x", "3") +
              Field("treevar_scheduledaction_weekday_0", "every Monday") +
              Field("treevar_scheduledaction_hour_0", "07") +
              Field("treevar_scheduledaction_minute_0", "30") +
              Field("treevar_scheduledaction_configname_0", "configurations matching pattern:") +
              Field("treevar_scheduledaction_configpattern_0", "web*") +
              Field("treevar_scheduledaction_configmode_0", "Build Database"));
  EXPECT_EQ("scheduled \"pattern:web*\" \"create_database\" * 2 * 7 30 \"expanded\"\n",
            schedule());
  EXPECT_TRUE(page.Has("name=\"treevar_scheduledaction_configpattern_0\" value=\"web*\""))
      << page.body;

  // "cgionly_admin" leaves for the main menu without applying the form.
  page = post(Field("cgionly_admin", "Main Menu") + Field("treevar_scheduledaction_hour_0", "09"));
  EXPECT_EQ("scheduled \"pattern:web*\" \"create_database\" * 2 * 7 30 \"expanded\"\n",
            schedule());

  // Nobody else changes it: without the login the login page comes, with a
  // forged form field an error.
  page = web.Post("/", "cgionly_formtoken=" + token + "&using_scheduler=using_scheduler" +
                           Field("treevar_scheduledaction_hour_0", "09"));
  EXPECT_TRUE(page.Has("cgionly_authentication_password")) << page.body;
  page = web.Post("/",
                  "cgionly_formtoken=00&using_scheduler=using_scheduler" +
                      Field("treevar_scheduledaction_hour_0", "09"),
                  cookie);
  EXPECT_EQ("scheduled \"pattern:web*\" \"create_database\" * 2 * 7 30 \"expanded\"\n",
            schedule());
}

}  // namespace

namespace {

// Runs in the login page of the server: logs in as the administrator, opens
// the scheduling page from the main menu and edits the schedule with the
// page's own buttons and menus, in a frame of the same origin, as a user's
// clicks do.
const char* const kSchedulingScript = R"js(
  const choose = (d, name, text) => {
    const menu = field(d, name);
    if (!menu) throw new Error('no menu ' + name + ' on ' + d.body.innerHTML);
    const option = Array.from(menu.options).find(o => o.text.trim() === text);
    if (!option) throw new Error('no ' + text + ' in ' + menu.innerHTML);
    option.selected = true;
  };
  let d = await go('/?mainmenu');
  field(d, 'cgionly_authentication_password').value = 'Adm1n';
  d = await press(d.querySelector('input[type=submit]'));
  seen.menuTitle = d.title;
  d = await menu('scheduling');
  seen.emptyTitle = d.title;
  seen.emptyHasCreate = !!field(d, 'duplicate this scheduled action (0)');
  d = await press(field(d, 'duplicate this scheduled action (0)'));
  seen.created = d.body.innerText;
  d = await press(field(d, 'expand this scheduled action (0)'));
  choose(d, 'treevar_scheduledaction_weekday_0', 'every Monday');
  choose(d, 'treevar_scheduledaction_hour_0', '07');
  choose(d, 'treevar_scheduledaction_minute_0', '30');
  choose(d, 'treevar_scheduledaction_configname_0', 'configurations matching pattern:');
  field(d, 'treevar_scheduledaction_configpattern_0').value = 'web*';
  choose(d, 'treevar_scheduledaction_configmode_0', 'Build Database');
  d = await press(field(d, 'collapse this scheduled action (0)'));
  seen.closed = d.body.innerText;
  seen.closedHasMenus = !!field(d, 'treevar_scheduledaction_hour_0');
)js";

// A string member of the script's JSON result ("" when missing).
std::string JsonText(const std::string& json, const std::string& key) {
  const std::string head = "\"" + key + "\": ";
  size_t at = json.find(head);
  if (at == std::string::npos) return "";
  at += head.size();
  if (json.compare(at, 4, "true") == 0) return "true";
  if (json.compare(at, 5, "false") == 0) return "false";
  if (at >= json.size() || json[at] != '"') return "";
  std::string text;
  for (size_t i = at + 1; i < json.size() && json[i] != '"'; i++) {
    if (json[i] == '\\' && i + 1 < json.size()) {
      char c = json[++i];
      text += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      text += json[i];
    }
  }
  return text;
}

TEST(SchedulingPage, EditedInChromiumAndInForceAfterARestart) {
  if (!BrowserAvailable()) GTEST_SKIP() << "chromium, chromium-driver or python3-selenium missing";
  WebInstallation web(VENDRIX_BINARY);
  const std::string dir = fs::path(web.binary()).parent_path().string();
  web.SetAdminPassword("Adm1n");
  WriteTestFile(dir + "/access_log", CommonLogLine(1, "/a.html") + CommonLogLine(2, "/b"));
  for (const char* name : {"web1", "web2", "www"}) {
    WriteProfile(web.Data(std::string("Configs/") + name), name, dir + "/access_log");
  }
  // Sunday 3 March 2024, 10:15: nothing the test schedules is due.
  auto setClock = [&](int64_t seconds) { WriteTestFile(dir + "/clock", std::to_string(seconds)); };
  setClock(LocalSeconds(2024, 3, 3, 10, 15));
  const Environment clock = {{"VENDRIX_TEST_CLOCK_FILE", dir + "/clock"}};
  web.Start({}, clock);

  ScopedTempDir profile;
  BrowserRun run = LoadPagesInBrowser(
      {"http://127.0.0.1:" + std::to_string(web.port()) + "/?mainmenu"}, profile.path(),
      FrameScript(kSchedulingScript), 600);
  ASSERT_TRUE(run.ok) << run.output;
  ASSERT_EQ(1u, run.pages.size());
  const std::string& seen = run.pages[0].scriptResult;
  ASSERT_EQ("", JsonText(seen, "error")) << seen;
  EXPECT_EQ("true", JsonText(seen, "emptyHasCreate")) << seen;
  EXPECT_NE(std::string::npos, JsonText(seen, "emptyTitle").find("Scheduler")) << seen;
  // The create button made the default entry; the edited entry reads as
  // a closed row again.
  EXPECT_NE(std::string::npos,
            JsonText(seen, "created").find("Update database for all configurations"))
      << seen;
  const std::string closed = JsonText(seen, "closed");
  EXPECT_EQ("false", JsonText(seen, "closedHasMenus")) << seen;
  for (const char* part : {"Monday", "07:30", "web*"}) {
    EXPECT_NE(std::string::npos, closed.find(part)) << part << "\n" << seen;
  }
  const std::string edited =
      "scheduled \"pattern:web*\" \"create_database\" * 2 * 7 30 \"collapsed\"\n";
  EXPECT_EQ(edited, ReadIfThere(web.Data("schedule")));
  EXPECT_TRUE(Only(Events(web.Data("TaskLog")), {"RUN_SCHEDULED_TASK"}).empty());

  // Stopped with "Terminate" and started again at the entry's minute, the
  // server runs the edited entry: web1, then web2, and not www.
  RunResult stopped = web.Stop();
  EXPECT_EQ(0, stopped.status) << stopped.output;
  setClock(LocalSeconds(2024, 3, 4, 7, 30));
  web.Start({}, clock);
  auto ended = [&] {
    return Only(Events(web.Data("TaskLog")), {"RUN_SCHEDULED_TASK", "END_TASK"});
  };
  ASSERT_TRUE(WaitFor([&] { return ended().size() >= 3; })) << ReadIfThere(web.Data("TaskLog"));
  EXPECT_EQ(
      (std::vector<std::string>{"RUN_SCHEDULED_TASK create_database pattern:web*",
                                "END_TASK create_database web1", "END_TASK create_database web2"}),
      ended())
      << ReadIfThere(web.Data("TaskLog"));
  EXPECT_TRUE(fs::exists(web.Data("Databases/web1")));
  EXPECT_TRUE(fs::exists(web.Data("Databases/web2")));
  EXPECT_FALSE(fs::exists(web.Data("Databases/www")));
  EXPECT_EQ(edited, ReadIfThere(web.Data("schedule")));
  stopped = web.Stop();
  EXPECT_EQ(0, stopped.status) << stopped.output;
}

}  // namespace
