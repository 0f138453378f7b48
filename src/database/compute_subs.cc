#include "database/compute_subs.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "database/database_thread_state.h"
#include "runtime/config_struct.h"
#include "database/database_support.h"
#include "database/write_database.h"
#include "database/itemnums.h"
#include "database/superitems.h"
#include "runtime/database_info.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/integer_lists.h"
#include "runtime/integer_lists_inline.h"
#include "runtime/output.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"
#include "runtime/utilities.h"

namespace {

IntegerLists* ListsOf(ThreadStruct& ts, long field) {
  DatabaseInfo* info = ts.globals->databaseInfo;
  if (!info || field < 0 || field >= static_cast<long>(info->subitems.size())) return nullptr;
  return info->subitems[field].get();
}

uint64_t ItemCountOf(ThreadStruct& ts, long field) {
  DatabaseInfo& info = Info(ts);
  if (field < 0 || field >= static_cast<long>(info.itemNumberTables.size())) return 0;
  return info.itemNumberTables[field]->itemCount;
}

void RaiseTreeDamaged(ThreadStruct& ts, long field, const char* file, unsigned long line) {
  RaiseDatabaseCorrupt(ts, SubitemsFilePath(ts, field), file, line);
}

struct FileCloser {
  FILE* file;
  ~FileCloser() {
    if (file) fclose(file);
  }
};

// Empties the lists below item, deepest first; onPath guards against cycles.
void ClearTree_E(ThreadStruct& ts, IntegerLists& lists, long field, unsigned long item, long depth,
                 std::vector<char>& onPath) {
  if (depth > kMaxHierarchyDepth || (item < onPath.size() && onPath[item])) {
    RaiseTreeDamaged(ts, field, __FILE__, __LINE__);
    return;
  }
  if (item >= onPath.size()) onPath.resize(item + 1, 0);
  onPath[item] = 1;
  // The children are taken first: clearing a child's list does not touch this
  // one, but the iteration must not run over storage that changes.
  std::vector<long> children;
  IntegerListIterator it;
  for (long child = lists.FirstItem(item, it); child != 0; child = lists.NextItem(it)) {
    children.push_back(child);
  }
  for (long child : children) {
    ClearTree_E(ts, lists, field, static_cast<unsigned long>(child), depth + 1, onPath);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  lists.Clear(ts, item);
  onPath[item] = 0;
}


// Adds the link parent -> child to lists, whose lock the caller holds; a link
// of an item to itself is left out. False, with the error raised, for a link
// to or from no item.
bool AddLinkHeld(ThreadStruct& ts, IntegerLists* lists, const SubitemLink& link) {
  const unsigned long kNone = static_cast<unsigned long>(-1);
  const auto [parent, child] = link;
  if (parent == child) return true;
  if (parent == 0 || parent == kNone || child == 0 || child == kNone) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return false;
  }
  lists->AddListItemInline_E(ts, parent, static_cast<long>(child));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  return true;
}

}  // namespace

void InitSubitems_E(ThreadStruct& ts) {
  DatabaseInfo& info = Info(ts);
  info.subitems.clear();
  long fields = static_cast<long>(info.databaseFields.size());
  for (long field = 0; field < fields; field++) {
    info.subitems.push_back(std::make_shared<IntegerLists>(ts, false));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

void CleanupSubitems(GlobalsStruct& globals) {
  if (globals.databaseInfo) globals.databaseInfo->subitems.clear();
}

void AddSubitem_E(ThreadStruct& ts, long field, unsigned long parent, unsigned long child) {
  if (parent == child) return;
  const unsigned long kNone = static_cast<unsigned long>(-1);
  IntegerLists* lists = ListsOf(ts, field);
  if (!lists || parent == 0 || parent == kNone || child == 0 || child == kNone) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  MutexLockHolder hold(ts, Info(ts).subitemLock);
  lists->AddListItem_E(ts, parent, static_cast<long>(child));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void AddSubitems_E(ThreadStruct& ts, long field, const SubitemLink* links, size_t count) {
  if (count == 0) return;
  IntegerLists* lists = ListsOf(ts, field);
  if (!lists) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  // One hold of the lock for all the links of a walk.
  MutexLockHolder hold(ts, Info(ts).subitemLock);
  for (size_t i = 0; i < count; i++) {
    if (!AddLinkHeld(ts, lists, links[i])) return;
  }
}

void AddFieldSubitems_E(ThreadStruct& ts, const FieldSubitemLink* links, size_t count) {
  if (count == 0) return;
  MutexLockHolder hold(ts, Info(ts).subitemLock);
  for (size_t i = 0; i < count; i++) {
    IntegerLists* lists = ListsOf(ts, links[i].field);
    if (!lists) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return;
    }
    if (!AddLinkHeld(ts, lists, links[i].link)) return;
  }
}

bool HasTrueSubitems_E(ThreadStruct& ts, long field, unsigned long item) {
  IntegerLists* lists = ListsOf(ts, field);
  if (!lists) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return false;
  }
  return !lists->ListEmpty(ts, item);
}

unsigned long NumTrueSubitems_E(ThreadStruct& ts, long field, unsigned long item) {
  IntegerLists* lists = ListsOf(ts, field);
  if (!lists) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return 0;
  }
  return lists->ListLength_E(ts, item);
}

void TrueSubitems_E(ThreadStruct& ts, long field, unsigned long item, bool* marks,
                    unsigned long count, bool recursive, bool clear) {
  IntegerLists* lists = ListsOf(ts, field);
  if (!lists) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  lists->ListToBoolArray_E(ts, item, marks, count, recursive, clear);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void SetTrueSubitems_E(ThreadStruct& ts, long field, unsigned long item, const bool* marks,
                       unsigned long count) {
  IntegerLists* lists = ListsOf(ts, field);
  if (!lists) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  lists->BoolArrayToList_E(ts, item, marks, count);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void EnsureTempSubitemsBuffer_E(ThreadStruct& ts, long index, unsigned long size) {
  if (index < 0) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  unsigned long need = size + 2;
  size_t at = static_cast<size_t>(index);
  DatabaseThreadState& state = DatabaseThread(ts);
  while (state.tempSubitemsBuffers.size() <= at) {
    state.tempSubitemsBuffers.push_back(std::make_unique<bool[]>(need));
    state.tempSubitemsBufferSizes.push_back(need);
  }
  if (state.tempSubitemsBufferSizes[at] < need) {
    state.tempSubitemsBuffers[at] = std::make_unique<bool[]>(need);
    state.tempSubitemsBufferSizes[at] = need;
  }
}

void RemoveSubitem_E(ThreadStruct& ts, long field, unsigned long parent, unsigned long child,
                     long depth) {
  unsigned long count = static_cast<unsigned long>(ItemCountOf(ts, field));
  EnsureTempSubitemsBuffer_E(ts, depth, count);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  bool* marks = DatabaseThread(ts).tempSubitemsBuffers[static_cast<size_t>(depth)].get();
  TrueSubitems_E(ts, field, parent, marks, count, false, true);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (child > count + 1 || !marks[child]) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  marks[child] = false;
  SetTrueSubitems_E(ts, field, parent, marks, count);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void ClearSubitemTree_E(ThreadStruct& ts, long field, unsigned long item, long /*depth*/) {
  IntegerLists* lists = ListsOf(ts, field);
  if (!lists) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  std::vector<char> onPath;
  // The walk counts its own depth, so a damaged (cyclic or too deep) tree
  // stops at the cap wherever it started.
  ClearTree_E(ts, *lists, field, item, 0, onPath);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void PruneSubitemTree_E(ThreadStruct& ts, long field, unsigned long parent, unsigned long item,
                        long depth) {
  // The progress display of the final write is advanced by its own subsystem.
  if (HasTrueSubitems_E(ts, field, item)) {
    ClearSubitemTree_E(ts, field, item, depth + 1);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  RemoveSubitem_E(ts, field, parent, item, depth + 1);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

sstring SubitemsFilePath(ThreadStruct& ts, long field) {
  return Info(ts).databaseDirectory + "hierarchy_dbfield" + sstring(std::to_string(field));
}

void WriteSubitemsFile_E(ThreadStruct& ts, long field) {
  IntegerLists* lists = ListsOf(ts, field);
  if (!lists) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  sstring path = SubitemsFilePath(ts, field);
  OutputMessage(
      ts, kOutputDatabaseFiles,
      sstring("Writing sub") + DatabaseFieldName(ts, field) + "s file to " + path + "\n");
  DatabaseFileWriter writer;
  FILE* file = writer.OpenForWriting_E(ts, path);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  lists->WriteToFile_E(ts, file, path, static_cast<long>(ItemCountOf(ts, field)), true);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  writer.Commit_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void ReadSubitemsFile_E(ThreadStruct& ts, long field) {
  IntegerLists* lists = ListsOf(ts, field);
  if (!lists) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  DatabaseFilesMessage(ts, "{MSG_READING_SUBS_FILE}", DatabaseFieldName(ts, field));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const sstring current = CurrentReadPath(ts, SubitemsFilePath(ts, field));
  sstring path = current;
  if (!FileExists(ts, path.c_str())) {
    path = Info(ts).databaseDirectory + "sub" + MakeSafeFilename(DatabaseFieldName(ts, field)) +
           "s";
    // Neither form: the database has lost the file.
    if (!FileExists(ts, path.c_str())) {
      RaiseDatabaseCorrupt(ts, current, __FILE__, __LINE__);
      return;
    }
  }
  FileCloser closer{fopen(path.c_str(), "rb")};
  if (!closer.file) {
    Raise_E(ts, "{ERROR_READ_DB_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return;
  }
  lists->ReadFromFile_E(ts, closer.file, path);
  if (ts.errorFlag) {
    // Whatever the list reader found wrong (an end inside the counts, a
    // version or length it does not know), the file is damaged.
    ResetErrorStream(ts);
    RaiseDatabaseCorrupt(ts, path, __FILE__, __LINE__);
    return;
  }
  // The file holds the lists and nothing after them.
  if (fgetc(closer.file) != EOF) {
    for (unsigned long l = 0; l < lists->SlotCount(); l++) lists->Clear(ts, l);
    RaiseDatabaseCorrupt(ts, path, __FILE__, __LINE__);
    return;
  }
  // Every list and every value must name an item of the field: later flag
  // arrays are sized by the item count.
  uint64_t count = ItemCountOf(ts, field);
  for (unsigned long list = 0; list < lists->SlotCount(); list++) {
    unsigned long length = lists->Length(list);
    if (length == 0) continue;
    int32_t last = lists->Entries(list)[length - 1];
    if (list == 0 || list > count || last < 1 || static_cast<uint64_t>(last) > count) {
      for (unsigned long l = 0; l < lists->SlotCount(); l++) lists->Clear(ts, l);
      RaiseDatabaseCorrupt(ts, path, __FILE__, __LINE__);
      return;
    }
  }
}

void PrintSubitems_E(ThreadStruct& ts, long field) {
  IntegerLists* lists = ListsOf(ts, field);
  if (!lists) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  uint64_t count = ItemCountOf(ts, field);
  bool flat = field == ts.globals->fieldNums->visitorIdDBFieldNum;
  lists->PrintAsSubitems_E(ts, DatabaseFieldName(ts, field), static_cast<unsigned long>(count),
                           flat, [field](ThreadStruct& t, unsigned long item) {
                             const char* text = GetItemFromNum_E(t, field, item);
                             return sstring(t.errorFlag || !text ? "" : text);
                           });
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

bool ItemContainsItem_E(ThreadStruct& ts, long field, unsigned long item,
                        unsigned long contained) {
  uint64_t count = ItemCountOf(ts, field);
  if (contained > count || item > count) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return false;
  }
  char* text = GetItemFromNum_E(ts, field, contained);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  std::unique_ptr<SuperItems> walk(GetSuperItems_E(ts, field, text, false, true));
  if (ts.errorFlag || !walk) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  unsigned long root = GetRoot_E(ts, field, true);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  for (;;) {
    long number = walk->GetCurrentSuperItem();
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
    if (number == -1) return false;
    if (static_cast<unsigned long>(number) == item) return true;
    if (static_cast<unsigned long>(number) == root) return false;
    walk->NextSuperItem();
  }
}
