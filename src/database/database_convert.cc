// Converting a previous-layout database (database_convert.h).
#include "database/database_convert.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "database/compute_subs.h"
#include "database/database.h"
#include "database/database_6_1_8.h"
#include "database/database_directory.h"
#include "database/database_support.h"
#include "database/hit_buffers.h"
#include "database/itemnums.h"
#include "database/write_database.h"
#include "database/xref_group.h"
#include "runtime/database_info.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/make_directory.h"
#include "runtime/task_progress.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

// A new group and the previous group whose entries it takes, with the
// position of the visitor id field in the previous group (-1: none).
struct GroupPair {
  unsigned long group;
  std::shared_ptr<XrefGroup> previous;
  long visitorPosition;
};

// While the previous database's files are read, the DatabaseInfo names its
// directory; whatever way the reading ends, the new database's directory
// and the flag of the previous layout are back.
class PreviousDirectoryScope {
 public:
  PreviousDirectoryScope(ThreadStruct& ts, const sstring& previous)
      : ts_(ts), current_(Info(ts).databaseDirectory) {
    Info(ts).databaseDirectory = previous;
  }
  ~PreviousDirectoryScope() {
    Info(ts_).databaseDirectory = current_;
    ts_.globals->readingPreviousLayout = 0;
  }

 private:
  ThreadStruct& ts_;
  sstring current_;
};

// An open run is abandoned when the conversion fails; the database in D
// stays as it was.
class RunScope {
 public:
  explicit RunScope(ThreadStruct& ts) : ts_(ts) {}
  ~RunScope() {
    if (open) AbandonDatabaseRun(ts_);
  }
  bool open = false;

 private:
  ThreadStruct& ts_;
};

sstring GroupNames(ThreadStruct& ts, const XrefGroup& group) {
  sstring names;
  for (size_t i = 0; i < group.fields.size(); i++) {
    if (i) names += ", ";
    names += DatabaseFieldName(ts, group.fields[i]);
  }
  return names;
}

// Each new group takes the previous group with the same fields once the
// visitor id field is left out; a new group without one is an error naming
// it (its keys could not be filled).
bool PairGroups_E(ThreadStruct& ts, const std::vector<std::shared_ptr<XrefGroup>>& previous,
                  std::vector<GroupPair>& pairs) {
  const DatabaseInfo& info = Info(ts);
  std::vector<bool> taken(previous.size(), false);
  for (unsigned long g = 0; g < info.xrefGroups.size(); g++) {
    const XrefGroup& group = *info.xrefGroups[g];
    bool found = false;
    for (size_t p = 0; p < previous.size() && !found; p++) {
      if (taken[p]) continue;
      std::vector<long> fields;
      for (size_t i = 0; i < previous[p]->fields.size(); i++) {
        if (static_cast<long>(i) != previous[p]->visitorIDPosition) {
          fields.push_back(previous[p]->fields[i]);
        }
      }
      if (fields != group.fields) continue;
      taken[p] = found = true;
      pairs.push_back({g, previous[p], previous[p]->visitorIDPosition});
    }
    if (!found) {
      Raise_E(ts, "{ERROR_CONVERT_GROUP}", {Literal(GroupNames(ts, group))}, __FILE__, __LINE__);
      return false;
    }
  }
  return true;
}

// Reads the previous groups and the new ones from P's "config", then P's
// items, hierarchies and "info" into memory (they keep their item numbers).
void ReadPreviousIndices_E(ThreadStruct& ts, const sstring& previousDirectory,
                           std::vector<std::shared_ptr<XrefGroup>>& previous) {
  GlobalsStruct& g = *ts.globals;
  DatabaseInfo& info = Info(ts);
  PreviousDirectoryScope scope(ts, previousDirectory);
  g.readingPreviousLayout = 1;
  ReadDatabaseConfig_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  previous = info.xrefGroups;
  g.readingPreviousLayout = 0;
  ReadDatabaseConfig_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (!info.databaseInitialized) {
    InitializeDatabase_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  for (const char* name : {"info", "seendata"}) {
    sstring path = previousDirectory + name;
    if (!FileExists(ts, path.c_str())) {
      Raise_E(ts, "{ERROR_READ_FILE}", {Literal(path)}, __FILE__, __LINE__);
      return;
    }
  }
  ReadDatabaseInfoFile_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  long fields = static_cast<long>(info.databaseFields.size());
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
    // Written by the conversion whether or not it was decoded.
    info.itemNumberTables[static_cast<size_t>(field)]->changed = true;
  }
}

// The reader's messages name a segment by its number, which every group
// shares: the conversion's message names the damaged file and gives the
// reader's reason.
void NameDamagedFile(ThreadStruct& ts, const sstring& path) {
  RegisterError(ts);
  sstring reason = ts.errorMessage;
  ResetErrorStream(ts);
  ts.errorMessage = "";
  Raise_E(ts, "{ERROR_PREVIOUS_DATABASE_FILE}", {Literal(path), Literal(reason)}, __FILE__,
          __LINE__);
}

// Counts every entry of one previous segment into the hit buffers of the new
// group.
void ConvertSegment_E(ThreadStruct& ts, const GroupPair& pair, const sstring& path, long segment) {
  const DatabaseInfo& info = Info(ts);
  const XrefGroup& previous = *pair.previous;
  const long visitorField = pair.visitorPosition >= 0 ? previous.fields[pair.visitorPosition] : -1;
  const unsigned long visitorRoot = visitorField >= 0
                                        ? info.rootItems[static_cast<size_t>(visitorField)]
                                        : 0;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) {
    Raise_E(ts, "{ERROR_READ_DB_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return;
  }
  Database_6_1_8 reader(segment, previous.count, path);
  reader.LoadEntriesFromDisk_E(ts, file);
  fclose(file);
  if (ts.errorFlag) {
    NameDamagedFile(ts, path);
    return;
  }
  DBId key(previous.count - (pair.visitorPosition >= 0 ? 1 : 0));
  for (uint64_t k = 0; k < reader.numSlots; k++) {
    const unsigned char* entry = reader.Slot(k);
    if (entry[0] == 0) continue;
    const DBId& items = reader.EntryToDBId(ts, entry);
    unsigned long visitor = 0;
    unsigned long position = 0;
    for (unsigned long i = 0; i < previous.count; i++) {
      unsigned long item = items.GetItem(i);
      uint64_t count = info.itemNumberTables[static_cast<size_t>(previous.fields[i])]->itemCount;
      if (item == 0 || item > count) {
        Raise_E(ts, "{ERROR_DATABASE_CORRUPT}", {Literal(ts.config->configName)}, __FILE__,
                __LINE__);
        NameDamagedFile(ts, path);
        return;
      }
      if (static_cast<long>(i) == pair.visitorPosition) {
        visitor = item;
      } else {
        key.SetItem(position++, item);
      }
    }
    // The sum over every visitor is made again from the visitors' entries.
    if (visitorField >= 0 && visitor == visitorRoot) continue;
    MarkDBHit_E(
        ts, pair.group, GetDBNumFromID(ts, key), key, reader.Counter(entry, reader.hitsColumn()),
        reader.Counter(entry, reader.pageViewsColumn()), reader.Bytes(entry), visitor, nullptr, 0);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

// Copies the raw session files of P into D (the conversion has committed).
void CopyRawSessionData_E(ThreadStruct& ts, const sstring& previousDirectory) {
  const sstring target = Info(ts).databaseDirectory + "RawSessionData";
  MakeDirectory_E(ts, target.c_str(), 1,
                  static_cast<int>(ts.config->database_directory_permissions));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const std::string source = previousDirectory.str() + "RawSessionData";
  DIR* listing = opendir(source.c_str());
  if (!listing) return;
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  closedir(listing);
  for (const std::string& name : names) {
    CopyFile_E(ts, sstring((source + "/" + name).c_str()), target + "/" + name.c_str(), true);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

}  // namespace

sstring PreviousLayoutDirectory(const sstring& databaseDirectory) {
  sstring bare = databaseDirectory;
  while (bare.endsWith("/") && bare.length() > 1) bare = bare.substr(0, bare.length() - 1);
  return bare + "-6.1/";
}

void CheckPreviousLayoutDatabase_E(ThreadStruct& ts) {
  const sstring previous = PreviousLayoutDirectory(Info(ts).databaseDirectory);
  const sstring config = previous + "config";
  if (!IsDirectory(ts, previous.c_str())) {
    Raise_E(ts, "{ERROR_NO_PREVIOUS_DATABASE}", {Literal(previous), Literal(previous)}, __FILE__,
            __LINE__);
    return;
  }
  if (!FileExists(ts, config.c_str())) {
    Raise_E(ts, "{ERROR_NO_PREVIOUS_DATABASE}", {Literal(previous), Literal(config)}, __FILE__,
            __LINE__);
  }
}

void Convert61Database_E(ThreadStruct& ts) {
  DatabaseInfo& info = Info(ts);
  if (!info.databaseDirectory.endsWith("/")) info.databaseDirectory += "/";
  const sstring current = info.databaseDirectory;
  const sstring previousDirectory = PreviousLayoutDirectory(current);
  CheckPreviousLayoutDatabase_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  std::vector<std::shared_ptr<XrefGroup>> previous;
  ReadPreviousIndices_E(ts, previousDirectory, previous);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  std::vector<GroupPair> pairs;
  if (!PairGroups_E(ts, previous, pairs)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // The hits directories of P, in P's own naming form.
  std::vector<sstring> hitsDirectories;
  for (const GroupPair& pair : pairs) {
    long index = std::find(previous.begin(), previous.end(), pair.previous) - previous.begin();
    hitsDirectories.push_back(GetHitsDirectory_6_1_8_E(ts, previousDirectory, index));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }

  // The new database replaces D whole at the commit; until then D is as it
  // was.
  RunScope run(ts);
  BeginDatabaseRun_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  run.open = true;
  EraseMemoryDatabase_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  CreateAllDatabases_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  const long segments = std::max(1L, info.num_database_segments);
  const char* title = ProcessDocPage_E(ts, "{CONVERTING_DATABASE}");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  StartTaskProgress(ts, title, static_cast<double>(pairs.size() * segments));
  for (size_t i = 0; i < pairs.size(); i++) {
    for (long s = 0; s < segments; s++) {
      AdvanceTaskProgress_E(ts, static_cast<double>(i * segments + s + 1));
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      ConvertSegment_E(ts, pairs[i], hitsDirectories[i] + "/db" + sstring(std::to_string(s)), s);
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

  WriteDatabaseData_E(ts, true);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  WriteDatabaseIndices_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // The log data already read into P stays marked as read.
  CopyFile_E(ts, previousDirectory + "seendata", StagedWritePath(ts, current + "seendata"), true);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  CommitDatabase_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  run.open = false;
  DropHitsReadCache(info);
  CopyRawSessionData_E(ts, previousDirectory);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}
