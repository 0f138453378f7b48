// A profile with database fields in a temporary database directory, for the
// statistics database tests. Fields are added with their log field kind; Init
// makes the item tables and subitem lists and the root item of every field,
// as the database initialisation does.
#ifndef VENDRIX_TESTS_DATABASE_DATABASE_FIXTURE_H_
#define VENDRIX_TESTS_DATABASE_DATABASE_FIXTURE_H_

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "runtime/config_struct.h"
#include "database/compute_subs.h"
#include "database/itemnums.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "support/test_context.h"

class DatabaseFixture {
 public:
  // The table options hold their profile defaults, as after the option copy.
  DatabaseFixture() {
    info().databaseDirectory = sstring(dir.path() + "/");
    config().hash_table_surplus_factor = 1;
    config().hash_table_expansion_factor = 2;
    config().database_file_permissions = 0644;
  }

  ThreadStruct& ts() { return context.ts(); }
  GlobalsStruct& globals() { return context.globals(); }
  ConfigStruct& config() { return context.config(); }
  DatabaseInfo& info() { return *context.globals().databaseInfo; }

  // Adds a database field based on a new log field; returns its number.
  long AddField(const char* name, const char* type, const char* dividers = "/?",
                bool leftToRight = true, bool caseSensitive = false) {
    LogFieldInfo* log = new LogFieldInfo(globals(), config());
    log->Set(name, type, 0, 0, dividers, leftToRight, true, caseSensitive, false);
    long logNumber = static_cast<long>(config().logFields.size());
    AddLogField(ts(), log);
    auto* field = new DatabaseFieldInfo(name);
    field->logFieldNum = logNumber;
    info().databaseFields.push_back(field);
    return static_cast<long>(info().databaseFields.size()) - 1;
  }

  // Item tables, subitem lists and roots (the first divider of a page field,
  // else the empty text).
  void Init() {
    InitItemNums_E(ts());
    ASSERT_FALSE(ts().errorFlag) << TakeError();
    InitSubitems_E(ts());
    info().databaseInitialized = true;
    for (size_t f = 0; f < info().databaseFields.size(); f++) {
      LogFieldInfo* log = config().logFields[info().databaseFields[f]->logFieldNum];
      std::string root;
      if (log->type == "page" ||
          (log->type == "hierarchical" && log->leadingDivider && log->leftToRightHierarchy)) {
        root = std::string(1, log->hierarchyDividers[0]);
      }
      info().rootItems[f] = GetNumFromItem_E(ts(), static_cast<long>(f), root.c_str());
    }
    ASSERT_FALSE(ts().errorFlag) << TakeError();
  }

  // Appends a cross-reference group; returns its number.
  unsigned long AddGroup(std::initializer_list<long> fields) {
    auto group = std::make_shared<XrefGroup>();
    for (long f : fields) group->Append(f);
    info().xrefGroups.push_back(group);
    return info().xrefGroups.size() - 1;
  }

  std::string TakeError() { return context.TakeError(); }
  std::string Path(const std::string& name) { return dir.Join(name); }

  TestContext context;
  ScopedTempDir dir;
};

#endif  // VENDRIX_TESTS_DATABASE_DATABASE_FIXTURE_H_
