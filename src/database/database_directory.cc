// The database directory of a profile as a whole: initialising and freeing the
// in-memory database, loading it from the directory, writing its index files,
// and erasing it.
//
// Every file written here goes through DatabaseFileWriter, which replaces the
// file atomically and, while a database run is open, writes "<name>.new" for
// the commit (write_database.h). Reads take the committed name, or the staged
// one when the open run has written it.
#include "database/database_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "config/option_registry.h"
#include "config/post_config_copy.h"
#include "config/post_config_setup.h"
#include "config/read_config_file.h"
#include "database/compute_subs.h"
#include "database/database_support.h"
#include "database/hit_buffers.h"
#include "database/itemnums.h"
#include "database/write_database.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "runtime/database_info.h"
#include "runtime/date_convert.h"
#include "runtime/error_state.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/make_directory.h"
#include "runtime/output.h"
#include "runtime/pi_lock_file.h"
#include "runtime/process_values.h"
#include "runtime/side_by_side.h"
#include "runtime/task_progress.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

// The options that fix the layout of a database, by shortcut. "lfi" is also
// the shortcut of log_field_index, which is never saved and so never written.
constexpr const char* kLayoutShortcuts[] = {"sle", "lfi", "dwbs", "nds", "ch",
                                            "cpv", "cb",  "cv",   "dfi", "crg"};

// Written beside "config" when a database is first made here; a directory
// that carries it may be erased wherever it lies.
constexpr const char* kMarkerName = "vendrix_database";
constexpr const char* kMarkerText = "This directory holds a Vendrix statistics database.\n";

bool IsLayoutShortcut(const char* shortcut) {
  for (const char* s : kLayoutShortcuts) {
    if (std::strcmp(s, shortcut) == 0) return true;
  }
  return false;
}

bool StartsWith(const std::string& text, const std::string& head) {
  return !head.empty() && text.compare(0, head.size(), head) == 0;
}

// A file's modification time in nanoseconds: two commits within one second
// still give the configuration file two different stamps.
int64_t ModificationStamp(const struct stat& status) {
  return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

// lstat, never following a link.
bool IsRealDirectory(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool IsRealFile(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool Exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// The names of a directory's entries that do not begin with "."; false when
// it is not a real directory or cannot be listed.
bool ListDirectory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* listing = fdopendir(fd);
  if (!listing) {
    close(fd);
    return false;
  }
  while (struct dirent* item = readdir(listing)) {
    if (item->d_name[0] == '.') continue;
    names.emplace_back(item->d_name);
  }
  closedir(listing);
  return true;
}

// Reads a whole file; "{ERROR_READ_FILE}" naming it on failure.
bool ReadWholeFile_E(ThreadStruct& ts, const sstring& path, std::string& text) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::ostringstream buffer;
  if (in) buffer << in.rdbuf();
  if (!in || in.bad()) {
    Raise_E(ts, "{ERROR_READ_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return false;
  }
  text = buffer.str();
  return true;
}

// Replaces a file of the database directory by text (staged inside a run).
void WriteDatabaseTextFile_E(ThreadStruct& ts, const sstring& path, const std::string& text) {
  DatabaseFileWriter writer;
  FILE* file = writer.OpenForWriting_E(ts, path);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (!text.empty() && fwrite(text.data(), 1, text.size(), file) != text.size()) {
    Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return;
  }
  writer.Commit_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// Finishes or discards what an earlier run left in the directory, unless a
// writer is at work there now: its files are its own, and it recovers the
// directory itself when its run opens. Writers hold "writeLock" for the whole
// run, so without that file no writer is at work.
void RecoverUnlessWriterActive_E(ThreadStruct& ts) {
  DatabaseInfo& info = Info(ts);
  if (!IsRealDirectory(info.databaseDirectory.str())) return;
  if (info.databaseState) {
    // A run of this profile is open: its staged files are current.
    DatabaseState& state = *info.databaseState;
    MutexLockHolder hold(ts, state.stagedLock);
    if (state.runOpen) return;
  }
  std::string writeLockPath = info.databaseDirectory.str() + "writeLock";
  if (ts.databaseWriteLock || !Exists(writeLockPath)) {
    // No other writer (this thread made its lock to take it, or none exists).
    RecoverDatabase_E(ts);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  PILockFile writeLock{sstring(writeLockPath)};
  bool obtained = writeLock.TryObtainLock_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (!obtained) return;
  RecoverDatabase_E(ts);
  bool failed = ts.errorFlag;
  if (failed) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  if (!failed) {
    writeLock.ReleaseLock_E(ts);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  }
  // Destroying the lock object closes its descriptor, which drops the lock.
}

// "DD/Mon/YYYY HH:MM:SS" of a moment in local time, with our own month names.
sstring LocalDateTimeText(time_t moment) {
  struct tm parts {};
  if (!localtime_r(&moment, &parts)) return sstring();
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%s/%04d %02d:%02d:%02d", parts.tm_mday,
                MonthAbbreviation(parts.tm_mon + 1), parts.tm_year + 1900, parts.tm_hour,
                parts.tm_min, parts.tm_sec);
  return sstring(text);
}

// The guard of an erase: the directory holds our marker, or it holds a
// "config" file and lies in a directory named "Databases".
bool MayEraseDirectory(const std::string& directory) {
  if (IsRealFile(directory + kMarkerName)) return true;
  if (!IsRealFile(directory + "config")) return false;
  std::string path = directory;
  while (!path.empty() && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  std::string parent = path.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.pop_back();
  size_t parentSlash = parent.rfind('/');
  std::string parentName = parentSlash == std::string::npos ? parent
                                                            : parent.substr(parentSlash + 1);
  return parentName == "Databases";
}

}  // namespace

void InitializeDatabase_E(ThreadStruct& ts) {
  InitItemNums_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  InitSubitems_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  DatabaseInfo& info = Info(ts);
  info.databaseInitialized = true;
  long fields = static_cast<long>(info.databaseFields.size());
  info.rootItems.assign(static_cast<size_t>(fields), 0);
  for (long field = 0; field < fields; field++) {
    LogFieldInfo* logField = LogFieldOfDatabaseField_E(ts, field);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    long type = logField->GetLogFieldType_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    // A page field, and a hierarchy read left to right that starts with its
    // divider, are rooted at that divider; every other field at the empty item.
    std::string root;
    bool dividedRoot = type == kLogFieldTypePage ||
                       (type == kLogFieldTypeHierarchical && logField->leftToRightHierarchy &&
                        logField->leadingDivider);
    if (dividedRoot && !logField->hierarchyDividers.empty()) {
      root = std::string(1, logField->hierarchyDividers[0]);
    }
    unsigned long item = GetNumFromItem_E(ts, field, root.c_str());
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    info.rootItems[static_cast<size_t>(field)] = item;
  }
}

void CleanupDatabase_E(GlobalsStruct& globals) {
  DatabaseInfo* info = globals.databaseInfo;
  if (!info) return;
  CleanupItemNums(globals);
  CleanupSubitems(globals);
  DropHitsReadCache(*info);
  if (info->databaseState) {
    info->databaseState->segments.clear();
    info->databaseState->stepStateChanges++;
  }
  info->databaseInitialized = false;
}

void RaiseNoDatabaseDirectory(ThreadStruct& ts, const char* file, unsigned long line) {
  RaisePlainError(ts,
                  "No database directory is known for this run: name a profile (config_name, "
                  "cn) or set database_directory.",
                  file, line);
}

void ReadDatabase_E(ThreadStruct& ts) {
  DatabaseInfo& info = Info(ts);
  RecoverUnlessWriterActive_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // The configuration, the indices and the segment headers are read as one
  // set: no commit renames any of them meanwhile. A new database (without a
  // configuration yet) has no set to read.
  std::optional<DiskAccessScope> hold;
  if (Exists(CurrentReadPath(ts, info.databaseDirectory + "config").str())) {
    hold.emplace(ts, DiskAccessScope::Kind::kShared);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (!info.databaseInitialized) {
    InitializeDatabase_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  sstring configPath = CurrentReadPath(ts, info.databaseDirectory + "config");
  struct stat status;
  bool isNew = stat(configPath.c_str(), &status) != 0;
  if (isNew) {
    WriteDatabaseConfig_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  } else {
    ReadDatabaseConfig_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    ReadDatabaseInfoFile_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    // The database's own fields may differ from the ones the tables were
    // made for.
    long fields = static_cast<long>(info.databaseFields.size());
    if (static_cast<long>(info.itemNumberTables.size()) != fields ||
        static_cast<long>(info.subitems.size()) != fields) {
      InitializeDatabase_E(ts);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
    EraseMemoryDatabase_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    // Every segment file of every group is there and whole before anything
    // is read from the database or added to it.
    CreateAllDatabases_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    for (auto& group : State(ts).segments) {
      for (auto& table : group) {
        table->CheckSegmentFile_E(ts);
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return;
        }
      }
    }
    for (long field = 0; field < fields; field++) {
      ReadItemsFile_E(ts, field);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      ReadSubitemsFile_E(ts, field);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
  }

  // The time the data last changed, for the report pages. A new database has
  // no data yet.
  sstring modified;
  if (!isNew) {
    sstring itemsPath = CurrentReadPath(ts, info.databaseDirectory + "items_dbfield0");
    if (stat(itemsPath.c_str(), &status) != 0) {
      Raise_E(ts, "{ERROR_READ_DB_FILE}", {Literal(itemsPath)}, __FILE__, __LINE__);
      return;
    }
    modified = LocalDateTimeText(status.st_mtime);
  }
  SetLanguageModuleLocalVariable_E(ts, "DB_DATA_MODIFICATION_DATETIME", modified);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

// Writes the layout options from the option registry. It never copies the
// configuration into ConfigStruct: a consolidating thread writes this file
// while the other threads of the read use ConfigStruct.
void WriteDatabaseConfig_E(ThreadStruct& ts) {
  std::string text;
  for (auto& option : ts.config->optionRegistry) {
    if (!option->IsInConfig() || !IsLayoutShortcut(option->GetShortcut())) continue;
    const char* line = option->AsConfigString_E(ts, true, false);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    text += line;
    text += '\n';
  }
  DatabaseInfo& info = Info(ts);
  std::string marker = info.databaseDirectory.str() + kMarkerName;
  if (!Exists(marker)) {
    WriteFileAtomically_E(ts, marker.c_str(), kMarkerText, std::strlen(kMarkerText),
                          ts.config->database_file_permissions);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  WriteDatabaseTextFile_E(ts, info.databaseDirectory + "config", text);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void ReadDatabaseConfig_E(ThreadStruct& ts) {
  DatabaseInfo& info = Info(ts);
  sstring path = CurrentReadPath(ts, info.databaseDirectory + "config");
  if (!FileExists(ts, path.c_str())) return;
  std::string text;
  if (!ReadWholeFile_E(ts, path, text)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // The file holds every layout option, one per line; without one of them
  // the layout would silently come from the profile instead.
  for (const char* shortcut : kLayoutShortcuts) {
    bool found = false;
    // The group block is written under its long name.
    const std::string name = std::strcmp(shortcut, "crg") == 0 ? "cross_reference_groups"
                                                               : shortcut;
    for (const char* after : {" ", "\n"}) {
      std::string line = name + after;
      found = found || text.compare(0, line.size(), line) == 0 ||
              text.find("\n" + line) != std::string::npos;
    }
    if (!found) {
      RaiseDatabaseCorrupt(ts, path, __FILE__, __LINE__);
      return;
    }
  }
  ReadConfigString_E(ts, sstring(text), path.c_str(), kConfigIncludedProfile);
  if (ts.errorFlag) {
    // Text the writer never makes: the file is damaged.
    ResetErrorStream(ts);
    RaiseDatabaseCorrupt(ts, path, __FILE__, __LINE__);
    return;
  }
  CopyConfigToGlobals_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  struct stat status;
  if (stat(path.c_str(), &status) == 0) info.configFileTime = ModificationStamp(status);
  PostConfigSetupXrefs_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  PostConfigSetupLog_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void WriteDatabaseInfoFile_E(ThreadStruct& ts) {
  DatabaseInfo& info = Info(ts);
  sstring text = info.GetInfoString_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  WriteDatabaseTextFile_E(ts, info.databaseDirectory + "info", text.str());
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void ReadDatabaseInfoFile_E(ThreadStruct& ts) {
  sstring path = CurrentReadPath(ts, Info(ts).databaseDirectory + "info");
  if (!FileExists(ts, path.c_str())) return;
  std::string text;
  if (!ReadWholeFile_E(ts, path, text)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ReadConfigString_E(ts, sstring(text), path.c_str(), kConfigDatabaseInfo);
  if (ts.errorFlag) {
    ResetErrorStream(ts);
    RaiseDatabaseCorrupt(ts, path, __FILE__, __LINE__);
  }
}

namespace {

// Threads that write the index files of a multi-threaded read side by side,
// the caller's among them. Most files are small, and each costs its creation,
// writing and rename more than its bytes: a few threads overlap those waits.
constexpr size_t kMaxIndexWriteThreads = 4;

// The threads for the index files of fields fields: one (the caller alone)
// for a single-threaded read, which uses no more threads than it was given,
// and when the files' messages are shown, which then come in field order.
size_t IndexWriteThreads(ThreadStruct& ts, long fields) {
  if (!ts.config->multithread_log_reading || fields <= 0 ||
      MayWantOutput(ts.config, kOutputDatabaseFiles)) {
    return 1;
  }
  const long given = std::max(1L, ts.config->log_parsing_threads);
  return std::min(
      {kMaxIndexWriteThreads, static_cast<size_t>(given), 2 * static_cast<size_t>(fields)});
}

// Writes the items and hierarchy files of each field in field order,
// advancing the display after each field when showProgress.
void WriteIndexFilesInTurn_E(ThreadStruct& ts, long fields, bool showProgress) {
  for (long field = 0; field < fields; field++) {
    WriteItemsFile_E(ts, field);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    WriteSubitemsFile_E(ts, field);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (showProgress) {
      AdvanceTaskProgress_E(ts, static_cast<double>(field + 1));
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
  }
}

// One index file: the items (or the hierarchy) file of a field, and the bytes
// it is expected to take.
struct IndexFile {
  long field = 0;
  bool hierarchy = false;
  uint64_t bytes = 0;
};

// Writes the items and hierarchy files of each field on threads threads side
// by side, each on its own context, the largest files first so that no
// thread ends the batch with a large file alone. Every file is written even
// after one failed; the error raised is that of the first failing file in
// field order (items before hierarchy), the one the writes in turn would
// have stopped at. The display jumps to the end once all are written.
void WriteIndexFilesSideBySide_E(ThreadStruct& ts, long fields, size_t threads,
                                 bool showProgress) {
  const DatabaseInfo& info = Info(ts);
  std::vector<IndexFile> files;
  files.reserve(2 * static_cast<size_t>(fields));
  for (long field = 0; field < fields; field++) {
    const ItemNumberTable* table = static_cast<size_t>(field) < info.itemNumberTables.size()
                                       ? info.itemNumberTables[static_cast<size_t>(field)].get()
                                       : nullptr;
    uint64_t itemBytes = table ? table->poolUsed + 4 * (table->offsetsCapacity + table->hashSize)
                               : 0;
    files.push_back({field, false, itemBytes});
    // A hierarchy file holds about two numbers an item.
    files.push_back({field, true, table ? 8 * static_cast<uint64_t>(table->itemCount) : 0});
  }
  // Stable: files of the same size stay in field order.
  std::stable_sort(files.begin(), files.end(),
                   [](const IndexFile& a, const IndexFile& b) { return a.bytes > b.bytes; });
  // Indexed by position in field order: field * 2, plus one for the hierarchy.
  std::vector<KeptError> errors(files.size());
  std::atomic<size_t> next{0};
  GlobalsStruct& globals = *ts.globals;
  ConfigStruct& config = *ts.config;
  CallSideBySide(threads, 1, threads, [&](size_t) {
    ThreadStruct own(globals, config);
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < files.size();) {
      const IndexFile& file = files[i];
      if (file.hierarchy) {
        WriteSubitemsFile_E(own, file.field);
      } else {
        WriteItemsFile_E(own, file.field);
      }
      if (own.errorFlag) {
        RegisterCatchErrorLocationF(own, __FILE__, __LINE__);
        errors[2 * static_cast<size_t>(file.field) + (file.hierarchy ? 1 : 0)].Take(own);
      }
    }
  });
  for (const KeptError& error : errors) {
    if (error.raised) {
      error.RaiseOn(ts);
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (showProgress) {
    AdvanceTaskProgress_E(ts, static_cast<double>(fields));
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  }
}

}  // namespace

void WriteDatabaseIndices_E(ThreadStruct& ts) {
  DatabaseInfo& info = Info(ts);
  // At the end of a run the display counts the fields whose items and
  // hierarchy have been written.
  const bool showProgress = State(ts).finalWrite.load();
  if (showProgress) {
    StartTaskProgress(ts, GetLanguageModuleVariable_E(ts, "PROGRESS_BAR_BUILDING_INDICES"),
                      static_cast<double>(info.databaseFields.size()));
  }
  // A caller that holds the disk access lock already (the writer of a final
  // pass, whose other threads may still be merging) keeps it after the index
  // write; only a hold taken here is released here.
  const bool heldBefore = ts.databaseAccessHeld && !ts.databaseAccessShared;
  ObtainDiskDatabaseAccess_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  {
    // Always the subitem lock first, then the item-number lock.
    MutexLockHolder holdSubitems(ts, info.subitemLock);
    MutexLockHolder holdItems(ts, info.itemNumberLock);
    const long fields = static_cast<long>(info.databaseFields.size());
    const size_t threads = IndexWriteThreads(ts, fields);
    if (threads > 1) {
      WriteIndexFilesSideBySide_E(ts, fields, threads, showProgress);
    } else {
      WriteIndexFilesInTurn_E(ts, fields, showProgress);
    }
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (showProgress) {
    FinishTaskProgress_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  WriteDatabaseConfig_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  WriteDatabaseInfoFile_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (!heldBefore) ReleaseDiskDatabaseAccess_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  State(ts).indexWriteTime = current_time.load();
}

void ListDatabaseContents(ThreadStruct& ts, const std::string& directory,
                          std::vector<std::string>& files, std::vector<std::string>& directories) {
  files.clear();
  directories.clear();
  std::vector<std::string> names;
  if (!ListDirectory(directory, names)) return;
  const std::string entryName = ts.config->entry_name.str();
  for (const std::string& name : names) {
    std::string path = directory + name;
    if (StartsWith(name, "items_dbfield") || StartsWith(name, "hierarchy_dbfield") ||
        name == "config" || name == "seendata" || name == "info" || name == "lastoperation") {
      // "flock" and "writeLock" stay: a lock file is never removed while other
      // processes may hold it.
      files.push_back(path);
    } else if ((StartsWith(name, "hits_xrefgroup") || StartsWith(name, entryName)) &&
               IsRealDirectory(path)) {
      directories.push_back(path);
      std::vector<std::string> inner;
      if (ListDirectory(path, inner)) {
        for (const std::string& file : inner) {
          if (StartsWith(file, "db")) files.push_back(path + "/" + file);
        }
      }
    }
  }
  std::vector<std::string> entries;
  std::string sessionsCache = directory + "SessionsCache";
  if (ListDirectory(sessionsCache, entries)) {
    for (const std::string& entry : entries) {
      std::string path = sessionsCache + "/" + entry;
      if (IsRealDirectory(path)) {
        for (const char* inner : {"SessionsInfo", "page"}) {
          if (Exists(path + "/" + inner)) files.push_back(path + "/" + inner);
        }
      }
      directories.push_back(path);
    }
    directories.push_back(sessionsCache);
  }
  std::string rawSessions = directory + "RawSessionData";
  if (ListDirectory(rawSessions, entries)) {
    for (const std::string& entry : entries) {
      if (std::strtoul(entry.c_str(), nullptr, 10) != 0)
        files.push_back(rawSessions + "/" + entry);
    }
    directories.push_back(rawSessions);
  }
}

void CheckDatabaseMayBeReplaced_E(ThreadStruct& ts) {
  std::string directory = StandardizePathname(ts, Info(ts).databaseDirectory).str();
  if (directory.empty()) return;
  if (directory.back() != '/') directory += '/';
  if (!IsRealDirectory(directory) || MayEraseDirectory(directory)) return;
  // Nothing of a database was ever made here: nothing to replace.
  if (!IsRealFile(directory + "config")) return;
  Raise_E(ts, "{ERROR_ERASE_NOT_DATABASE_DIRECTORY}", {Literal(sstring(directory))}, __FILE__,
          __LINE__);
}

void EraseDiskDatabase_E(ThreadStruct& ts) {
  std::string directory = StandardizePathname(ts, Info(ts).databaseDirectory).str();
  if (directory.empty()) return;
  if (directory.back() != '/') directory += '/';
  if (!IsRealDirectory(directory)) return;
  CheckDatabaseMayBeReplaced_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (!MayEraseDirectory(directory)) return;

  std::vector<std::string> files;
  std::vector<std::string> directories;
  ListDatabaseContents(ts, directory, files, directories);
  // The marker goes last, so that an erase that stops early can be repeated.
  if (IsRealFile(directory + kMarkerName)) files.push_back(directory + kMarkerName);
  directories.push_back(directory);

  const char* title = ProcessDocPage_E(ts, "{MSG_ERASING_DATABASE}");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  StartTaskProgress(ts, title, static_cast<double>(files.size() + directories.size()));
  double removed = 0;
  for (const std::string& file : files) {
    DeleteFile_E(ts, file.c_str(), true);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    AdvanceTaskProgress_E(ts, ++removed);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  for (const std::string& path : directories) {
    DeleteDirectory_E(ts, path.c_str(), false);
    AdvanceTaskProgress_E(ts, ++removed);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  FinishTaskProgress_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void EraseMemoryDatabase_E(ThreadStruct& ts) {
  // Cached query answers describe the data being erased or read again.
  DropHitsReadCache(Info(ts));
  DatabaseState& state = State(ts);
  if (state.segments.empty()) return;
  state.segments.clear();
  state.stepStateChanges++;
  CreateAllDatabases_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}
