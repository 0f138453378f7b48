// DatabaseInfo: the description of one profile's database while a request
// works with it: the database fields, the database directory, the locks of the
// shared database structures, and the log files already processed into the
// database. Made by the GlobalsStruct constructor and owned by that record
// (owner); the statistics database and log processing add their tables here.
//
// Each shared group is used under its own lock; processedFilenames is changed
// by the thread that reads the log source and read by the threads that write
// the database's info file, both under processedFilenamesLock.
#ifndef VENDRIX_RUNTIME_DATABASE_INFO_H_
#define VENDRIX_RUNTIME_DATABASE_INFO_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/pithreads.h"
#include "runtime/sstring.h"

class DatabaseFieldInfo;
struct DatabaseState;
struct HitsQueryState;
class IntegerLists;
class ItemNumberTable;
struct XrefGroup;
struct GlobalsStruct;
struct ThreadStruct;

class DatabaseInfo {
 public:
  explicit DatabaseInfo(GlobalsStruct* owner);
  // Runs the releases of the layers that store objects here (the database
  // fields, deleted last first, by the log formats).
  ~DatabaseInfo();
  DatabaseInfo(const DatabaseInfo&) = delete;
  DatabaseInfo& operator=(const DatabaseInfo&) = delete;

  // The database information text kept in the file "info" of the database
  // directory: one line, processed_filenames "<names>". The names are encoded
  // so that the configuration text reader gives them back unchanged.
  sstring GetInfoString_E(ThreadStruct& ts);
  // Applies one name and value pair read back from that text. Only
  // "processed_filenames" is known; other names (such as
  // "all_hosts_are_fully_qualified" of older databases) are ignored. Never
  // raises an error.
  void SetInfoParam_E(ThreadStruct& ts, const sstring& name, const sstring& value);

  GlobalsStruct* owner;

  // Requests working now on the database of a resident profile that is not
  // their own, and when one last took it over (residentProfilesLock of the
  // top record).
  std::atomic<int> useCount{0};
  std::atomic<int64_t> lastUseTime{0};

  MutexLock hitsLock;        // counting of hits into the tables
  MutexLock itemNumberLock;  // the item numbering tables
  MutexLock subitemLock;     // the subitem lists
  MutexLock sessionBufferLock;
  MutexLock consolidationLock;
  MutexLock writeDataLock;
  MutexLock writeMemoryBuffersLock;
  MutexLock dumpLock;
  MutexLock processedFilenamesLock;  // processedFilenames

  // Modification times of the database's configuration file and of the
  // profile file when the database was loaded.
  int64_t configFileTime = 0;
  int64_t profileFileTime = 0;
  // The database was read completely by a request that only read it, so
  // other requests may take this description over (resident profiles;
  // residentProfilesLock of the top record).
  bool databaseReady = false;
  // When a request last connected to the database (ConnectToDatabase_E).
  int64_t lastConnectionTime = 0;

  // Copies of the database options, made by CopyConfigToGlobals_E; the
  // options' defaults until the first copy.
  long database_access_chunk_size = 1024;  // entries read or written at a time
  long num_database_segments = 10;
  long database_read_cache_size = 5000;                      // entries
  double database_write_buffer_size = 10.0 * 1048576;        // bytes
  double maximum_session_memory_usage = 10.0 * 1048576;      // bytes
  double database_disk_write_buffer_size = 200.0 * 1048576;  // bytes

  // The profile's database fields in order (owned); the index is the database
  // field number.
  std::vector<DatabaseFieldInfo*> databaseFields;
  sstring databaseDirectory;  // ends in "/"

  // Log files already processed into this database: empty, or "|!|" followed
  // by each name and "|!|", with every double quote of a name made "_".
  sstring processedFilenames;

  // ---- Statistics database (src/database/) ----
  // Item numbering: one table per database field (itemnums.h) and each
  // field's root item; guarded by itemNumberLock. Made by InitItemNums_E,
  // released by CleanupItemNums.
  std::vector<std::shared_ptr<ItemNumberTable>> itemNumberTables;
  std::vector<unsigned long> rootItems;
  bool databaseInitialized = false;
  // One subitem list set per database field (compute_subs.h); links are added
  // under subitemLock.
  std::vector<std::shared_ptr<IntegerLists>> subitems;
  // The cross-reference groups in group-number order (xref_group.h). Changed
  // only while the owner reads its configuration.
  std::vector<std::shared_ptr<XrefGroup>> xrefGroups;
  // Bytes of the slot tables of every segment table of the profile, and the
  // largest slot table read or written.
  std::atomic<uint64_t> tableBytes{0};
  std::atomic<uint64_t> largestTable{0};
  // Which naming form the hits directories have (database_files.cc).
  std::atomic<bool> hitsDirectoryCurrentForm{false};
  std::atomic<bool> hitsDirectoryOlderForm{false};

  // Segment tables, consolidation state and the open run (made on first use
  // by the database writer).
  std::shared_ptr<DatabaseState> databaseState;

  // ---- Hits queries (report/hits_query.h) ----
  // Held by a hits query from start to end; guards hitsQueryState.
  MutexLock hitsQueryLock;
  std::shared_ptr<HitsQueryState> hitsQueryState;  // hitsQueryLock
  // ---- Session views (tables/session_info.h) ----
  // The session information of one page, built by the request's thread, and
  // what it was built for (page text, filters); empty when none.
  std::shared_ptr<void> sessionInfo;
  sstring sessionInfoKey;

  // Set while expiry changes the database; queries then bypass the cache.
  std::atomic<bool> expiryRunning{false};
};

// Registers how a layer empties the members that hold its objects; as
// AddConfigStructRelease (runtime/config_struct.h).
void AddDatabaseInfoRelease(void (*release)(DatabaseInfo& info));

// The hits queries (report/hits_query.h) keep a read cache in hitsQueryState.
// The database drops it through DropHitsReadCache when the data it describes
// is erased, rewritten or read again; the query code installs the dropper
// when it first makes the state, so without a query there is nothing to drop.
// The cached session information (sessionInfo) is dropped with it.
void SetHitsReadCacheDropper(void (*drop)(DatabaseInfo& info));
void DropHitsReadCache(DatabaseInfo& info);

// The number of database fields of the record; 0 without a DatabaseInfo.
long NumDatabaseFields(GlobalsStruct& globals);

#endif  // VENDRIX_RUNTIME_DATABASE_INFO_H_
