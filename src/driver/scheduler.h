// The scheduler: actions (update_database, create_database, ...) run at set
// times on one profile, on every profile or on the profiles whose names match
// a wildcard pattern.
//
// The entries live in the file "schedule" of the data directory, one line
// each:
//   scheduled "PROFILE" "ACTION" MONTH WEEKDAY MONTHDAY HOUR MINUTE "collapsed"
// The two texts are written as EscapeForConfig_E encodes them, always between
// double quotes, so any profile name or pattern reads back unchanged; a
// number is "*" for "any"; the last word is "expanded" while the entry's row
// of the scheduling page is open. The file is replaced atomically.
//
// In memory the process holds one list of ScheduledItem, read from the file
// on first use and again whenever the file changed. The list is used only
// while ScheduleLock() is held. Each due entry starts one task: a child run
// of the program itself per profile, one after another, started by fork and
// exec with an argument vector (never a shell) and reaped. A task runs on a
// thread of its own (in the web server's periodic thread), or in the calling
// thread for a "-scheduler" run. An entry is never started while its previous
// task still runs, also when the list was read again meanwhile.
//
// The scheduler reads the time through ScheduleClock(); a test build lets a
// test set that clock (see there).
#ifndef VENDRIX_DRIVER_SCHEDULER_H_
#define VENDRIX_DRIVER_SCHEDULER_H_

#include <atomic>
#include <ctime>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/tree_object.h"
#include "runtime/pithreads.h"
#include "runtime/sstring.h"

struct ThreadStruct;

// One scheduled action. A field of -1 stands for any value.
class ScheduledItem : public TreeObject {
 public:
  // Every day at 00:00, all profiles, update_database, closed, not running.
  ScheduledItem();
  // Copies everything but the running state: the copy is not running.
  ScheduledItem(const ScheduledItem& other);
  ScheduledItem& operator=(const ScheduledItem&) = delete;
  ~ScheduledItem() override;

  // The entry's row of the scheduling page and the taking over of its
  // submitted fields ("month", "weekday", "monthday", "hour", "minute",
  // "configname", "configpattern", "configmode").
  void AddAnnotation_E(ThreadStruct& ts, const sstring& kind, long index) override;
  void SetTreeVariable_E(ThreadStruct& ts, const sstring& param, const sstring& value,
                         long subIndex) override;
  TreeObject* Clone() override;

  // Whether a task started from this entry (or from an equal entry of a list
  // read before) still runs.
  bool IsRunning() const { return running->load(); }
  // Same action, profile and time fields (the open state aside).
  bool SameTaskAs(const ScheduledItem& other) const;

  int month = -1;     // 1 to 12
  int weekday = -1;   // 1 (Sunday) to 7 (Saturday)
  int monthDay = -1;  // 1 to 31
  int hour = 0;       // 0 to 23
  int minute = 0;     // 0 to 59
  // A profile name, "*" for every profile, or "pattern:" and a wildcard
  // pattern of profile names.
  sstring profile = "*";
  // The configuration_mode of the child runs.
  sstring action = "update_database";
  // Set from the start of a task until its end. The task holds its own
  // reference and clears it; an equal entry of a list read again while the
  // task runs shares it, so that entry is not started a second time.
  std::shared_ptr<std::atomic<bool>> running;

 private:
  // The unit menus (open row) or texts (closed row) of the five time fields,
  // with beforeTime between the day and the hour.
  void AddWhen_E(ThreadStruct& ts, const sstring& kind, long index, const char* beforeTime);

  // Set while the profile menu of a submitted row named a profile (or all),
  // so that the row's pattern box does not override it.
  bool namedProfileChosen_ = false;
};

// Whether the entry is due in the minute of now (broken-down local time):
// every field is -1 or equal to the matching part of now.
bool IsScheduledItemDue(const ScheduledItem& item, const struct tm& now);

// The file line of the entry, newline included.
sstring ScheduleFileLine(const ScheduledItem& item);

// Guards the list of ScheduledActions() and its reloading.
MutexLock& ScheduleLock();
// The schedule as last read or edited, in file order; owned by the scheduler.
// Callers hold ScheduleLock() and have called ReloadScheduleIfChanged_E.
std::vector<ScheduledItem*>& ScheduledActions();

// Makes sure ScheduledActions() matches the file "schedule" of the data
// directory, reading it again when it is new, gone or changed since it was
// last read (a missing file is an empty list). Entries of a list read before
// are destroyed; an entry equal to one whose task still runs counts as
// running. Read errors, each naming the file and line: an entry whose number
// holds no digit is left out ("{ERROR_SCHEDULE_BAD_NUMBER}"), an entry cut off
// by the end of the file is left out ("{ERROR_EXPECTED_SCHEDULE_FILE_END}");
// the other entries load and the first error is raised. Caller holds
// ScheduleLock().
void ReloadScheduleIfChanged_E(ThreadStruct& ts);

// Replaces the schedule file by the lines of ScheduledActions() (mode
// default_permissions, atomically). A failure names the file and leaves the
// list unchanged. Caller holds ScheduleLock().
void WriteSchedule_E(ThreadStruct& ts);

// Examines the current minute of ScheduleClock(), once per minute: every
// entry that is due and not running is logged as RUN_SCHEDULED_TASK in the
// task log and its task started. With inlineTasks (a "-scheduler" run) each
// task runs in the calling thread and has ended before the next entry is
// examined, and a task's failure is reported there and cleared; otherwise each
// task runs on a thread of its own with a context of its own, which reports
// its failures. Errors of reading the schedule are reported and the entries
// that loaded still run. Takes ScheduleLock() itself.
void RunScheduledTasks_E(ThreadStruct& ts, bool inlineTasks);

// The body of one task: the profiles of profileText (one profile, "*" for
// all, "pattern:" and a wildcard pattern), in the order of their names, each
// run as a child "PROGRAM -rfcf PROFILE -cm ACTION -v 0 -upb f -iso scheduled"
// and waited for. A child that exits with a non-zero status or is killed by a
// signal adds an ERROR line naming the profile and action to the task log
// (and to the console); the other profiles still run. A bad pattern raises
// "{ERROR_COMPILING_REGEXP}" and runs nothing.
void RunScheduledTask(ThreadStruct& ts, const sstring& profileText, const sstring& action);

// Registers the list kind "scheduledaction" of the tree editor: the entries
// of ScheduledActions(), saved with WriteSchedule_E.
void RegisterScheduleTreeKind();

// The scheduling page, for the administrator only (anyone else gets the login
// page): a posted form of the page that carries its anti-forgery field is
// applied first ("cgionly_admin" goes to the main menu without applying it,
// "cgionly_schedmainmenu" saves and goes to the main menu); then the page
// shows the schedule in the tree editor, saves it and ends the request
// quietly. The caller holds ScheduleLock().
void GenerateSchedulingPage_E(ThreadStruct& ts);

// The time the scheduler goes by, in seconds since 1970 UTC: the system time.
// In a build with the test hooks, when the environment variable
// VENDRIX_TEST_CLOCK_FILE names a file that holds a number, that number
// (read on every call, so a test moves the clock by rewriting the file; the
// children and the subordinate web server inherit it).
int64_t ScheduleClock();

// The program that the tasks run: this executable, found through
// /proc/self/exe. A test program sets another one (its own executable is not
// the program); an empty text goes back to this executable.
void SetScheduledProgram(const sstring& path);

#endif  // VENDRIX_DRIVER_SCHEDULER_H_
