// Expiring old data (expire_database.h).
#include "database/expire_database.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/config_struct.h"
#include "database/compute_subs.h"
#include "database/database.h"
#include "database/database_directory.h"
#include "database/database_support.h"
#include "database/hit_buffers.h"
#include "database/itemnums.h"
#include "database/superitems.h"
#include "database/write_database.h"
#include "database/xref_group.h"
#include "runtime/database_info.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/integer_lists.h"
#include "runtime/output.h"
#include "runtime/process_values.h"
#include "runtime/task_progress.h"
#include "runtime/temp_string.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

// Empty text is no number, so an option value that is empty or only blanks passes neither as a day
// count nor as a date.
bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// There is no check for overflow or stray characters: the callers pass text that IsDigits has
// accepted, at most seven digits long.
long Number(std::string_view digits) {
  long value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// The month indexes the table, so it must be 1 to 12. ExpiryCutoff turns away month 0, an unknown
// month name, before it asks for the days.
long DaysInMonth(long month, long year) {
  static const long kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Everything an expiry holds while it runs. Whatever way it ends, an open
// run is abandoned (its files are deleted by the next opening) and queries
// take their read cache again.
class ExpiryScope {
 public:
  explicit ExpiryScope(ThreadStruct& ts) : ts_(ts) {}
  ~ExpiryScope() {
    // runOpen is true only between a successful BeginDatabaseRun_E and a successful
    // CommitDatabase_E, so a run that never opened, or is already committed, is not abandoned.
    if (runOpen) AbandonDatabaseRun(ts_);
    Info(ts_).expiryRunning = false;
  }
  bool runOpen = false;

 private:
  ThreadStruct& ts_;
};

void HitsMessage(ThreadStruct& ts, const std::string& text) {
  if (OutputStreamWithVerbose(ts, kOutputHits)) {
    OutputMessage(ts, kOutputHits, sstring((text + "\n").c_str()));
  }
}

// Marks item of field as used by a kept entry.
void MarkUsed(std::vector<std::vector<char>>& used, long field, unsigned long item) {
  std::vector<char>& marks = used[static_cast<size_t>(field)];
  // The marks start at the item count found before the run, and a larger number makes them grow:
  // with 5 marks, item 7 extends them to 8, the places between staying 0 (unused).
  if (item >= marks.size()) marks.resize(item + 1, 0);
  marks[item] = 1;
}

// Counts one kept entry again at every level of its date: key holds the
// entry's items, p the position of the date/time field.
void RecountEntry_E(ThreadStruct& ts, unsigned long group, DBId key, long p,
                    const std::string& dateText, uint64_t hits, uint64_t pageViews, double bytes,
                    IntegerLists* visitorLists, unsigned long list,
                    std::vector<std::vector<char>>& used) {
  const long dateField = ts.globals->fieldNums->dateTimeDBFieldNum;
  const XrefGroup& xref = *Info(ts).xrefGroups[group];
  // The date's levels are worked out from its text; the walk below ends when the current item is
  // -1.
  std::unique_ptr<SuperItems> levels(
      GetSuperItems_E(ts, dateField, dateText.c_str(), false, true));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  for (; levels->GetCurrentSuperItem() != -1; levels->NextSuperItem()) {
    long item = levels->GetCurrentSuperItem();
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    // The key is this function's own copy, so only the date position changes from level to level
    // and the other items stay as the entry had them.
    key.SetItem(static_cast<unsigned long>(p), static_cast<unsigned long>(item));
    // Another date level can mean another segment. For a two-field key with the date second and 4
    // segments, items (3, 5) give 3 * 32 + 5 = 101, segment 1, while (3, 6) give 102, segment 2.
    // That is why the counts go through the hit buffers and not straight back into the table being
    // read. The visitor number is 0, so the visitors come from the entry's list.
    MarkDBHit_E(ts, group, GetDBNumFromID(ts, key), key, hits, pageViews, bytes, 0, visitorLists,
                list);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    // The date item of each level is marked too. Pruning detaches an unmarked item with all that
    // hangs below it, so an unmarked month would take its kept days along.
    for (unsigned long i = 0; i < key.NumItems(); i++)
      MarkUsed(used, xref.fields[i], key.GetItem(i));
  }
}

// Rebuilds segment s of group g: reads it, counts its kept entries again into
// the hit buffers, and writes it back empty (staged for the commit).
void ExpireSegment_E(ThreadStruct& ts, unsigned long g, long p, long s, int64_t cutoff,
                     std::vector<std::vector<char>>& used) {
  const long dateField = ts.globals->fieldNums->dateTimeDBFieldNum;
  Database& table = *State(ts).segments[g][static_cast<size_t>(s)];
  sstring path = CurrentReadPath(ts, table.path);
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) {
    Raise_E(ts, "{ERROR_READ_DB_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return;
  }
  table.headerCurrent = false;
  // Header, entries and visitor lists are read through one FILE, each step only if the ones before
  // raised no error. The file is closed before the error is looked at, so a failed read does not
  // leave it open.
  table.LoadHeaderFromDisk_E(ts, file);
  if (!ts.errorFlag) table.LoadEntriesFromDisk_E(ts, file);
  if (!ts.errorFlag) {
    table.visitorLists = std::make_unique<IntegerLists>(ts, false);
    table.visitorLists->ReadFromFile_E(ts, file, path);
  }
  fclose(file);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // The date position and the fields given to MarkUsed come from the profile's group, so a table
  // with another number of fields cannot be matched to them and is not walked.
  if (table.numFields != Info(ts).xrefGroups[g]->count) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  for (uint64_t k = 0; k < table.numSlots; k++) {
    unsigned char* entry = table.Slot(k);
    // A first byte of 0 marks an empty slot.
    if (entry[0] == 0) continue;
    // The key is held as a copy, because the thread has one scratch key that EntryToDBId fills and
    // the calls below must not change this one.
    const DBId key = table.EntryToDBId(ts, entry);
    unsigned long date = key.GetItem(static_cast<unsigned long>(p));
    // Levels above a leaf are sums of leaves: rebuilt from the kept leaves.
    bool leaf = !HasTrueSubitems_E(ts, dateField, date);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (leaf) {
      std::string dateText = GetItemFromNum_E(ts, dateField, date);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      // A date text that cannot be read counts as expired, so its entry is dropped rather than
      // kept for good.
      if (!DateTimeItemExpired(dateText.c_str(), cutoff)) {
        uint64_t hits = table.GetEntryColumn_E(ts, entry, table.hitsColumn);
        uint64_t pageViews = table.GetEntryColumn_E(ts, entry, table.pageViewsColumn);
        double bytes = table.GetEntryColumnDouble_E(ts, entry, table.bytesColumn);
        unsigned long list = table.GetEntryColumn_E(ts, entry, table.visitorListColumn);
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return;
        }
        // The entry's visitors are still read from the table's old lists here, so those may be
        // replaced only after the whole walk.
        RecountEntry_E(ts, g, key, p, dateText, hits, pageViews, bytes, table.visitorLists.get(),
                       list, used);
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return;
        }
      }
    }
    entry = table.Slot(k);
    // Kept entries are cleared as well as expired ones: their counts now live in the hit buffers,
    // and leaving them here would count them twice once the buffers are merged. Clearing during
    // the walk skips nothing, as the walk goes by slot number and not by searching for keys.
    entry[0] = 0;
    table.numEntries--;
    ResetTempString(ts);
  }
  table.visitorLists = std::make_unique<IntegerLists>(ts, false);
  // The table, now without entries, is set to the slot count of a new one before it is written.
  table.ExpandTable_E(ts, 0, kNewTableSlots);
  if (!ts.errorFlag) table.Purge_E(ts, true, true);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// Detaches the unused subitems of item, after visiting the used ones.
void PruneUnusedSubitems_E(ThreadStruct& ts, long field, unsigned long item, long depth,
                           const std::vector<char>& used) {
  // The limit ends the recursion when damaged lists make an item its own descendant, and reports
  // the database as corrupt.
  if (depth > kMaxHierarchyDepth) {
    Raise_E(ts, "{ERROR_DATABASE_CORRUPT}", {Literal(ts.config->configName)}, __FILE__, __LINE__);
    return;
  }
  const IntegerLists& lists = *Info(ts).subitems[static_cast<size_t>(field)];
  // The children are copied out first, since detaching one changes the lists that the iterator
  // walks.
  std::vector<unsigned long> children;
  IntegerListIterator iterator;
  for (long child = lists.FirstItem(item, iterator); child > 0; child = lists.NextItem(iterator)) {
    children.push_back(static_cast<unsigned long>(child));
  }
  std::vector<unsigned long> unused;
  for (unsigned long child : children) {
    // An item number beyond the end of the marks counts as unused. Only used children are
    // descended into; an unused one goes with its whole subtree, so its own children need no look.
    if (child < used.size() && used[child]) {
      PruneUnusedSubitems_E(ts, field, child, depth + 1, used);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    } else {
      unused.push_back(child);
    }
  }
  for (unsigned long child : unused) {
    PruneSubitemTree_E(ts, field, item, child, depth + 1);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

// Deletes the raw session files of the days at or before the cut-off: each
// is named by the number of its date/time item.
void DeleteExpiredSessionFiles_E(ThreadStruct& ts, int64_t cutoff) {
  const long dateField = ts.globals->fieldNums->dateTimeDBFieldNum;
  if (!ts.config->track_session_information || dateField < 0) return;
  // The name is appended without a separator, so databaseDirectory has to end in a slash.
  std::string directory = Info(ts).databaseDirectory.str() + "RawSessionData";
  DIR* listing = opendir(directory.c_str());
  // A directory that cannot be opened, for instance because no session data was ever written,
  // means there is nothing to delete and is no error.
  if (!listing) return;
  // Paths are gathered first and deleted after the listing is closed, so the directory does not
  // change while it is being read. An error while looking up an item therefore deletes no file.
  std::vector<std::string> doomed;
  uint64_t items = Info(ts).itemNumberTables[static_cast<size_t>(dateField)]->itemCount;
  while (struct dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    // Only names that are the number of a date/time item are looked at.
    if (name[0] == '.' || !IsDigits(name) || name.size() > 10) continue;
    // At most ten digits get this far, which always fit in 64 bits, so stoull cannot throw.
    uint64_t item = static_cast<uint64_t>(std::stoull(name));
    if (item == 0 || item > items) continue;
    // The expiry may already have detached this item from the hierarchy, but a detached item keeps
    // its number, so its text can still be looked up.
    std::string text = GetItemFromNum_E(ts, dateField, static_cast<unsigned long>(item));
    if (ts.errorFlag) break;
    if (DateTimeItemExpired(text.c_str(), cutoff)) doomed.push_back(directory + "/" + name);
  }
  closedir(listing);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  for (const std::string& path : doomed) {
    // A file that is already gone is as good as deleted; any other failure stops the loop and
    // leaves the remaining files in place.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      Raise_E(ts, "{ERROR_DELETE_FILE}", {Literal(sstring(path.c_str()))}, __FILE__, __LINE__);
      return;
    }
  }
}

}  // namespace

// The cut-off is written only when the result is true. All-digit text is taken as a number of
// days, anything else must have the exact length and layout of a date.
bool ExpiryCutoff(const sstring& value, int64_t now, int64_t& cutoff) {
  std::string_view text = value.view();
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (IsDigits(text)) {
    // More days than the calendar holds reach back before 1970.
    if (text.size() > 7) {
      // Returning here also keeps long digit strings away from Number, which would overflow on
      // them.
      cutoff = 0;
      return true;
    }
    int64_t moment = now - Number(text) * int64_t{86400};
    // Rounds down to midnight. With now = 1000000 and 3 days, the moment is 740800, less its
    // remainder 49600 gives 691200. With 12 days the moment is negative and the cut-off becomes 0.
    cutoff = moment <= 0 ? 0 : moment - moment % 86400;
    return true;
  }
  // dd/Mon/yyyy, then nothing or " hh:mm:ss" (":" for the blank also).
  if (text.size() != 11 && text.size() != 20) return false;
  if (!IsDigits(text.substr(0, 2)) || text[2] != '/' || text[6] != '/' ||
      !IsDigits(text.substr(7, 4))) {
    return false;
  }
  long day = Number(text.substr(0, 2));
  long month = MonthNum(text.substr(3, 3));
  long year = Number(text.substr(7, 4));
  // The order matters: month 0 must be refused before DaysInMonth uses it as an index. 29/Feb/2023
  // fails here, 29/Feb/2024 passes.
  if (month == 0 || year < 1970 || day < 1 || day > DaysInMonth(month, year)) return false;
  long hour = 0, minute = 0, second = 0;
  if (text.size() == 20) {
    if ((text[11] != ' ' && text[11] != ':') || text[14] != ':' || text[17] != ':' ||
        !IsDigits(text.substr(12, 2)) || !IsDigits(text.substr(15, 2)) ||
        !IsDigits(text.substr(18, 2))) {
      return false;
    }
    hour = Number(text.substr(12, 2));
    minute = Number(text.substr(15, 2));
    second = Number(text.substr(18, 2));
    if (hour > 23 || minute > 59 || second > 59) return false;
  }
  struct tm parts {};
  // struct tm counts years from 1900 and months from 0, so 02/Mar/2024 becomes 124, 2 and 2.
  parts.tm_year = static_cast<int>(year - 1900);
  parts.tm_mon = static_cast<int>(month - 1);
  parts.tm_mday = static_cast<int>(day);
  parts.tm_hour = static_cast<int>(hour);
  parts.tm_min = static_cast<int>(minute);
  parts.tm_sec = static_cast<int>(second);
  cutoff = TMToTimeT(&parts);
  return true;
}

// The end of the interval decides, not its start. A day that ends exactly at the cut-off has
// expired, while a day-long item with a cut-off at its noon is kept whole, morning hits included.
bool DateTimeItemExpired(const char* text, int64_t cutoff) {
  std::string_view value(text ? text : "");
  int64_t start = 0;
  if (value.size() != kDateTimeTextLength || !DateTimeToTimeT(value, start)) return true;
  // "_" reads as 0, the start of the unit; the unit ends its length later.
  return start + static_cast<int64_t>(GetDateTimeIntervalLength(value)) <= cutoff;
}

void DeleteUnusedItems_E(ThreadStruct& ts, const std::vector<std::vector<char>>& used) {
  DatabaseInfo& info = Info(ts);
  long fields = static_cast<long>(info.databaseFields.size());
  StartTaskProgress(ts, GetLanguageModuleVariable_E(ts, "DELETING_UNUSED_ITEMS"),
                    static_cast<double>(fields));
  for (long field = 0; field < fields; field++) {
    AdvanceTaskProgress_E(ts, static_cast<double>(field));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    // The walk starts below the root, which is itself never tested or detached. The marks must
    // hold one vector per database field, as they are indexed without a check.
    PruneUnusedSubitems_E(ts, field, info.rootItems[static_cast<size_t>(field)], 0,
                          used[static_cast<size_t>(field)]);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  FinishTaskProgress_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void ExpireDatabaseData_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  DatabaseInfo& info = Info(ts);
  const sstring& option = ts.config->expire_database_data;
  // The global clock is refreshed first: day counts are measured from it, and the hit buffers
  // compare it with their last full dump when a database freshness is set.
  current_time = static_cast<int64_t>(time(nullptr));
  int64_t cutoff = 0;
  if (!ExpiryCutoff(option, current_time.load(), cutoff)) {
    Raise_E(ts, "{ERROR_EXPIRE_DATABASE_DATA}", {Literal(option)}, __FILE__, __LINE__);
    return;
  }
  char cutoffText[kDateTimeTextLength + 1];
  FormatDateTime(cutoff, cutoffText);

  // Every group must hold the date/time field, checked before anything
  // changes.
  const long dateField = g.fieldNums->dateTimeDBFieldNum;
  std::vector<long> datePositions;
  for (const auto& group : info.xrefGroups) {
    long position = -1;
    // Without a date/time field in the profile (a negative number) the loop does not run, the
    // position stays -1 and the group is refused.
    for (size_t i = 0; i < group->fields.size() && dateField >= 0; i++) {
      if (group->fields[i] == dateField) position = static_cast<long>(i);
    }
    if (position < 0) {
      Raise_E(ts, "{ERROR_NO_DATETIME_FOR_EXPIRE}", {}, __FILE__, __LINE__);
      return;
    }
    datePositions.push_back(position);
  }

  g.logLinesProcessed = 0;
  g.logBytesProcessed = 0;
  g.logReadStartTime = current_time.load();
  HitsMessage(ts, std::string("Expiring hits before: ") + cutoffText);

  std::vector<std::vector<char>> used(info.databaseFields.size());
  for (size_t f = 0; f < used.size(); f++) {
    // Item numbers run from 1 to the item count, hence one place more than there are items; place
    // 0 is spare.
    used[f].assign(info.itemNumberTables[f]->itemCount + 1, 0);
  }

  // From here on each failure simply returns, and the scope's destructor undoes the run. It is
  // declared before the run begins so that no exit after that can miss it.
  ExpiryScope scope(ts);
  BeginDatabaseRun_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  scope.runOpen = true;
  // ExpireSegment_E indexes the segment tables without making them, so they must exist by now; the
  // call does nothing if they already do.
  CreateAllDatabases_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  info.expiryRunning = true;
  // Queries must not go on answering from tables read before the segments started to change.
  DropHitsReadCache(info);

  const long segments = std::max(1L, info.num_database_segments);
  SetLanguageModuleLiteralVariable_E(ts, "PARAM1", sstring(cutoffText));
  const char* title = ProcessDocPage_E(ts, "{EXPIRING_HITS_BEFORE}");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  StartTaskProgress(ts, title, static_cast<double>(info.xrefGroups.size() * segments));
  for (unsigned long group = 0; group < info.xrefGroups.size(); group++) {
    HitsMessage(ts, "Expiring hits on xref group: " + std::to_string(group));
    for (long s = 0; s < segments; s++) {
      // Steps count from 1 across the groups: with 2 groups of 3 segments, group 1 segment 0 is
      // step 4 and the last segment is step 6, equal to the total.
      AdvanceTaskProgress_E(ts, static_cast<double>(group * segments + s + 1));
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      HitsMessage(ts, "Expiring hits on segment: " + std::to_string(s));
      ExpireSegment_E(ts, group, datePositions[group], s, cutoff, used);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
  }
  FinishTaskProgress_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  // The kept counts are so far in this thread's hit buffers and the files dumped from them, while
  // the segments were written back empty. They have to reach the segments before the commit, or
  // the kept data would be lost.
  WriteDatabaseData_E(ts, true);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // Pruning waits until all segments of all groups are done, because an item that one group no
  // longer uses may still be marked by another. It comes before the indices are written so that
  // they hold the pruned hierarchies.
  DeleteUnusedItems_E(ts, used);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  WriteDatabaseIndices_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  CommitDatabase_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // The run is committed, so a later error, such as a session file that cannot be deleted, must
  // not abandon it.
  scope.runOpen = false;
  DropHitsReadCache(info);
  // The counts no longer need these days; a kill before this point leaves
  // files that the next expiry deletes.
  DeleteExpiredSessionFiles_E(ts, cutoff);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}
