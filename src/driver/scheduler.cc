#include "driver/scheduler.h"

#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "driver/init.h"
#include "driver/task_log.h"
#include "logsource/shell_command.h"
#include "runtime/config_struct.h"
#include "runtime/error_report.h"
#include "runtime/error_state.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "web/main_menu.h"

namespace {

// The longest regular expression taken from a web user.
constexpr size_t kMaxWebRegexLength = 1000;

// What identifies one version of the schedule file. The file is replaced by
// a rename, so a new version has a new inode even within the same clock tick.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t seconds = 0;
  long nanoseconds = 0;

  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const sstring& path) {
  FileStamp stamp;
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return stamp;
  stamp.exists = true;
  stamp.device = status.st_dev;
  stamp.inode = status.st_ino;
  stamp.size = status.st_size;
  stamp.seconds = status.st_mtim.tv_sec;
  stamp.nanoseconds = status.st_mtim.tv_nsec;
  return stamp;
}

// The process's schedule; every member is guarded by lock.
struct ScheduleState {
  MutexLock lock;
  bool loaded = false;
  std::vector<ScheduledItem*> items;  // owned
  sstring path;                       // the file the list was read from
  FileStamp stamp;
  // The minute examined last (local time), for the once-a-minute rule.
  bool checked = false;
  struct tm lastCheck {};

  void Clear() {
    for (ScheduledItem* item : items) delete item;
    items.clear();
  }
};

ScheduleState& State() {
  // Never destroyed: task threads may still end after the process's exit
  // began.
  static ScheduleState* state = new ScheduleState();
  return *state;
}

std::mutex programLock;
sstring scheduledProgram;  // programLock

sstring SchedulePath() { return GetVedEduvevuzAzavDirectory() + "schedule"; }

// A number word of the file: "*" is -1; otherwise an optional sign and the
// leading decimal digits. False when the word holds no leading digit.
bool ReadScheduleNumber(const sstring& word, int& value) {
  if (word == "*") {
    value = -1;
    return true;
  }
  const char* text = word.c_str();
  size_t i = 0;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  if (text[i] < '0' || text[i] > '9') return false;
  long number = 0;
  for (; text[i] >= '0' && text[i] <= '9'; i++) {
    if (number < 100000000) number = number * 10 + (text[i] - '0');
  }
  value = static_cast<int>(negative ? -number : number);
  return true;
}

// The whole file; false with "{ERROR_READ_FILE}" raised when it cannot be
// read.
bool ReadWholeFile_E(ThreadStruct& ts, const sstring& path, std::string& text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Raise_E(ts, "{ERROR_READ_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return false;
  }
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      Raise_E(ts, "{ERROR_READ_FILE}", {Literal(path)}, __FILE__, __LINE__);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// Reads the entries of the schedule text into items. Words are those of the
// configuration reader (quotes, "%XX" and "&NNN" escapes, "#" comments);
// every nine words make one entry. A faulty entry is left out and the first
// fault raised after the whole text was read.
void ParseSchedule_E(ThreadStruct& ts, const sstring& path, const std::string& text,
                     std::vector<ScheduledItem*>& items) {
  struct Word {
    sstring text;
    long line;
  };
  std::vector<Word> words;
  // The first fault, raised at the end so that the later entries still load.
  sstring faultReference;
  std::vector<sstring> faultParams;
  auto fault = [&](const char* reference, std::vector<sstring> params) {
    if (faultReference.empty()) {
      faultReference = reference;
      faultParams = std::move(params);
    }
  };

  // An encoded value never spans lines, so each line is split on its own,
  // which gives every word its line number.
  long lineNumber = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lineNumber++;
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ConfigTokenList lineWords;
    SplitConfigText_E(ts, line.c_str(), path.c_str(), kConfigSchedule, lineWords);
    if (ts.errorFlag) {
      ResetErrorStream(ts);
      fault("{ERROR_UNTERMINATED_QUOTE}", {path, sstring(std::to_string(lineNumber))});
      continue;
    }
    for (const sstring& word : lineWords) words.push_back({word, lineNumber});
  }

  size_t i = 0;
  for (; i + 9 <= words.size(); i += 9) {
    auto item = std::make_unique<ScheduledItem>();
    item->profile = words[i + 1].text;
    item->action = words[i + 2].text;
    int* const numbers[] = {&item->month, &item->weekday, &item->monthDay, &item->hour,
                            &item->minute};
    bool good = true;
    for (int k = 0; k < 5 && good; k++) {
      const Word& word = words[i + 3 + static_cast<size_t>(k)];
      if (!ReadScheduleNumber(word.text, *numbers[k])) {
        fault("{ERROR_SCHEDULE_BAD_NUMBER}",
              {path, sstring(std::to_string(word.line)), word.text});
        good = false;
      }
    }
    if (!good) continue;
    item->expanded = words[i + 8].text == "expanded" ? 1 : 0;
    items.push_back(item.release());
  }
  if (i < words.size()) {
    fault("{ERROR_EXPECTED_SCHEDULE_FILE_END}", {path, sstring(std::to_string(words[i].line))});
  }
  if (!faultReference.empty()) {
    // PARAM1 the file, PARAM2 the line, PARAM3 the word when there is one.
    if (faultParams.size() == 3) {
      Raise_E(ts, faultReference.view(),
              {Literal(faultParams[0]), Literal(faultParams[1]), Literal(faultParams[2])},
              __FILE__, __LINE__);
    } else {
      Raise_E(ts, faultReference.view(), {Literal(faultParams[0]), Literal(faultParams[1])},
              __FILE__, __LINE__);
    }
  }
}

// The running flags of the entries of a list being discarded are handed to
// the equal entries of the new list, each flag to at most one entry.
void CarryRunningFlags(const std::vector<ScheduledItem*>& oldItems,
                       std::vector<ScheduledItem*>& newItems) {
  std::vector<bool> taken(oldItems.size(), false);
  for (ScheduledItem* item : newItems) {
    for (size_t k = 0; k < oldItems.size(); k++) {
      if (taken[k] || !oldItems[k]->IsRunning() || !oldItems[k]->SameTaskAs(*item)) continue;
      item->running = oldItems[k]->running;
      taken[k] = true;
      break;
    }
  }
}

sstring ProgramPath() {
  {
    std::lock_guard<std::mutex> hold(programLock);
    if (!scheduledProgram.empty()) return scheduledProgram;
  }
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return sstring();
  return sstring(std::string(path, static_cast<size_t>(length)));
}

// Writes the failure of a child run to the console and as an ERROR line of
// the task log.
void ReportTaskFailure(ThreadStruct& ts, const sstring& profile, const sstring& action,
                       const std::string& what, unsigned long line) {
  const sstring message = "The scheduled action \"" + action + "\" for the profile \"" + profile +
                          "\" failed: " + sstring(what);
  OutputMessage(ts, kOutputErrors, message + "\n");
  LogTask_E(ts, "ERROR", action, profile, "", __FILE__, sstring(std::to_string(line)), message);
  if (ts.errorFlag) {
    ReportError(ts);
    ResetErrorStream(ts);
  }
}

// Runs the program once for profile and action and waits for it.
void RunChild(ThreadStruct& ts, const sstring& program, const sstring& profile,
              const sstring& action) {
  std::vector<std::string> words = {program.str(), "-rfcf", profile.str(), "-cm",
                                    action.str(),  "-v",    "0",           "-upb",
                                    "f",           "-iso",  "scheduled"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (child < 0) {
    ReportTaskFailure(ts, profile, action, "the program could not be started", __LINE__);
    return;
  }
  int status = 0;
  if (WaitForChild(child, status) < 0) {
    ReportTaskFailure(ts, profile, action, "its end could not be awaited", __LINE__);
    return;
  }
  const std::string failure = ChildFailure(status);
  if (!failure.empty()) ReportTaskFailure(ts, profile, action, failure, __LINE__);
}

// What a started task needs; the entry itself may be gone before it ends.
struct ScheduledJob {
  sstring profile;
  sstring action;
  std::shared_ptr<std::atomic<bool>> running;
};

// A task's thread: a context of its own, in which the task's failures are
// reported.
void ScheduledTaskThread(void* arg) {
  std::unique_ptr<ScheduledJob> job(static_cast<ScheduledJob*>(arg));
  auto config = std::make_unique<ConfigStruct>();
  auto globals = std::make_unique<GlobalsStruct>(config.get());
  auto own = std::make_unique<ThreadStruct>(*globals, *config);
  ThreadStruct& ts = *own;
  Init_E(ts);
  if (!ts.errorFlag) CopyConfigToGlobals_E(ts);
  if (!ts.errorFlag) RunScheduledTask(ts, job->profile, job->action);
  if (ts.errorFlag) {
    ReportError(ts);
    ResetErrorStream(ts);
  }
  // The task counts as running until its context is gone: a context ends by
  // taking itself off the process's thread list, which must not race with
  // whoever waits for the task to end and then tears the process down.
  own.reset();
  globals.reset();
  config.reset();
  job->running->store(false);
}

}  // namespace

ScheduledItem::ScheduledItem() : running(std::make_shared<std::atomic<bool>>(false)) {}

ScheduledItem::ScheduledItem(const ScheduledItem& other)
    : TreeObject(other),
      month(other.month),
      weekday(other.weekday),
      monthDay(other.monthDay),
      hour(other.hour),
      minute(other.minute),
      profile(other.profile),
      action(other.action),
      running(std::make_shared<std::atomic<bool>>(false)) {}

ScheduledItem::~ScheduledItem() = default;

TreeObject* ScheduledItem::Clone() { return new ScheduledItem(*this); }

bool ScheduledItem::SameTaskAs(const ScheduledItem& other) const {
  return month == other.month && weekday == other.weekday && monthDay == other.monthDay &&
         hour == other.hour && minute == other.minute && profile == other.profile &&
         action == other.action;
}

bool IsScheduledItemDue(const ScheduledItem& item, const struct tm& now) {
  auto fits = [](int field, int value) { return field == -1 || field == value; };
  return fits(item.month, now.tm_mon + 1) && fits(item.monthDay, now.tm_mday) &&
         fits(item.weekday, now.tm_wday + 1) && fits(item.hour, now.tm_hour) &&
         fits(item.minute, now.tm_min);
}

sstring ScheduleFileLine(const ScheduledItem& item) {
  std::string line = "scheduled \"";
  AppendConfigEncoded(line, item.profile.view());
  line += "\" \"";
  AppendConfigEncoded(line, item.action.view());
  line += "\" ";
  for (int number : {item.month, item.weekday, item.monthDay, item.hour, item.minute}) {
    line += number == -1 ? std::string("*") : std::to_string(number);
    line += ' ';
  }
  line += item.expanded ? "\"expanded\"\n" : "\"collapsed\"\n";
  return sstring(std::move(line));
}

MutexLock& ScheduleLock() { return State().lock; }

std::vector<ScheduledItem*>& ScheduledActions() { return State().items; }

void ReloadScheduleIfChanged_E(ThreadStruct& ts) {
  ScheduleState& state = State();
  const sstring path = SchedulePath();
  const FileStamp stamp = StampOf(path);
  if (state.loaded && path == state.path && stamp == state.stamp) return;
  if (path != state.path) state.checked = false;

  std::vector<ScheduledItem*> items;
  if (stamp.exists) {
    std::string text;
    // A file that cannot be read leaves the list as it was, to be read again
    // next time.
    if (!ReadWholeFile_E(ts, path, text)) CATCH_AND_RETURN();
    ParseSchedule_E(ts, path, text, items);
  }
  CarryRunningFlags(state.items, items);
  state.Clear();
  state.items = std::move(items);
  state.loaded = true;
  state.path = path;
  state.stamp = stamp;
  CATCH_AND_RETURN();
}

void WriteSchedule_E(ThreadStruct& ts) {
  std::string text;
  for (const ScheduledItem* item : State().items) text += ScheduleFileLine(*item).str();
  const sstring path = SchedulePath();
  WriteFileAtomically_E(ts, path.c_str(), text.data(), text.size(),
                        static_cast<mode_t>(ts.config->default_permissions));
  CATCH_AND_RETURN();
}

void RunScheduledTasks_E(ThreadStruct& ts, bool inlineTasks) {
  ScheduleState& state = State();
  MutexLockHolder hold(ts, state.lock);
  ReloadScheduleIfChanged_E(ts);
  if (ts.errorFlag) {
    // The entries that did load still run.
    ReportError(ts);
    ResetErrorStream(ts);
  }

  const time_t now = static_cast<time_t>(ScheduleClock());
  struct tm parts {};
  if (!localtime_r(&now, &parts)) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  const struct tm& last = state.lastCheck;
  if (state.checked && parts.tm_min == last.tm_min && parts.tm_hour == last.tm_hour &&
      parts.tm_mday == last.tm_mday && parts.tm_mon == last.tm_mon &&
      parts.tm_year == last.tm_year) {
    return;
  }
  state.checked = true;
  state.lastCheck = parts;

  for (ScheduledItem* item : state.items) {
    if (item->IsRunning() || !IsScheduledItemDue(*item, parts)) continue;
    LogTask_E(ts, "RUN_SCHEDULED_TASK", item->action, item->profile, "", "", "", "");
    CATCH_AND_RETURN();
    item->running->store(true);
    auto job = std::make_unique<ScheduledJob>(
        ScheduledJob{item->profile, item->action, item->running});
    if (inlineTasks) {
      RunScheduledTask(ts, job->profile, job->action);
      if (ts.errorFlag) {
        ReportError(ts);
        ResetErrorStream(ts);
      }
      job->running->store(false);
      continue;
    }
    void* handle = CreateNewThread_E(ts, ScheduledTaskThread, 9, job.get());
    if (ts.errorFlag) {
      item->running->store(false);
      CATCH_AND_RETURN();
    }
    ScheduledJob* started = job.release();
    if (handle) {
      // The thread is detached; nothing waits for it through its handle.
      FreePIThread(handle);
    } else {
      // Without multithreading no thread was started: the task runs here, in
      // a context of its own all the same.
      ScheduledTaskThread(started);
    }
  }
}

void RunScheduledTask(ThreadStruct& ts, const sstring& profileText, const sstring& action) {
  std::vector<sstring> profiles;
  const bool all = profileText == "*";
  const bool pattern = profileText.startsWith("pattern:");
  if (all || pattern) {
    const sstring expression = all ? sstring(".*")
                                   : ConvertWildcardPatternToRegularExpression(
                                         profileText.substr(8), true);
    // A pattern comes from a web form: its expression is bounded like every
    // regular expression a web user gives.
    regex_t compiled;
    int failed = 1;
    if (expression.length() <= kMaxWebRegexLength) {
      MutexLockHolder hold(ts, regexpLock);
      failed = regcomp(&compiled, expression.c_str(), REG_EXTENDED | REG_NOSUB);
    }
    if (failed != 0) {
      Raise_E(ts, "{ERROR_COMPILING_REGEXP}", {Literal(expression)}, __FILE__, __LINE__);
      return;
    }
    // The list is made afresh for every task, so a profile added since the
    // last task takes part.
    ts.globals->profileList.clear();
    ReadConfigurations_E(ts, true);
    if (ts.errorFlag) {
      MutexLockHolder hold(ts, regexpLock);
      regfree(&compiled);
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    std::vector<GlobalsStruct::ProfileEntry> entries = ts.globals->profileList;
    std::stable_sort(entries.begin(), entries.end(), ProfileNameLess);
    {
      MutexLockHolder hold(ts, regexpLock);
      for (const GlobalsStruct::ProfileEntry& entry : entries) {
        if (regexec(&compiled, entry.name.c_str(), 0, nullptr, 0) == 0) {
          profiles.push_back(entry.name);
        }
      }
      regfree(&compiled);
    }
  } else {
    profiles.push_back(profileText);
  }

  const sstring program = ProgramPath();
  for (const sstring& profile : profiles) RunChild(ts, program, profile, action);
}

int64_t ScheduleClock() {
#ifdef VENDRIX_TESTS
  if (const char* file = std::getenv("VENDRIX_TEST_CLOCK_FILE")) {
    if (FILE* in = std::fopen(file, "r")) {
      long long seconds = 0;
      int got = std::fscanf(in, "%lld", &seconds);
      std::fclose(in);
      if (got == 1) return seconds;
    }
  }
#endif
  return CurrentSystemTime();
}

void SetScheduledProgram(const sstring& path) {
  std::lock_guard<std::mutex> hold(programLock);
  scheduledProgram = path;
}
