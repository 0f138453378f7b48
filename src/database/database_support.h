// Helpers shared by the sources of the statistics database: raising errors
// whose parameters are outside text, the table options with their floors, the
// database fields' log fields, and a stdio writer that replaces a file
// atomically (temporary file in the same directory, synced, renamed, directory
// synced). Not part of the subsystem's public contract.
#ifndef VENDRIX_DATABASE_DATABASE_SUPPORT_H_
#define VENDRIX_DATABASE_DATABASE_SUPPORT_H_

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>

#include "runtime/globals_struct.h"
#include "runtime/sstring.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"

class DatabaseInfo;
class LogFieldInfo;
struct ThreadStruct;

// A file of the database that cannot be what the program wrote (missing,
// cut short, a count or length it cannot hold, an item number beyond the
// field's items): "{ERROR_DATABASE_CORRUPT}", "The database for the
// configuration NAME appears to be corrupted; please rebuild it.", naming the
// file as an absolute path.
void RaiseDatabaseCorrupt(ThreadStruct& ts, const sstring& path, const char* file,
                          unsigned long line);

// When database-file output (verbose "i") is on, writes the expansion of
// reference with PARAM1 = param1 (shown literally).
void DatabaseFilesMessage(ThreadStruct& ts, const char* reference, const sstring& param1);

// The profile's DatabaseInfo.
inline DatabaseInfo& Info(ThreadStruct& ts) { return *ts.globals->databaseInfo; }
// hash_table_expansion_factor, at least 2 (a smaller factor never makes room).
long ExpansionFactor(ThreadStruct& ts);
// hash_table_surplus_factor kept within 0 to 9 tenths.
long SurplusFactor(ThreadStruct& ts);
// slots - slots * surplus / 10: the entry count above which a table grows.
uint64_t GrowthThresholdFor(ThreadStruct& ts, uint64_t slots);

// The name of database field n; empty when there is no such field.
sstring DatabaseFieldName(ThreadStruct& ts, long field);
// The log field a database field is based on; null (error raised) when the
// field does not exist.
LogFieldInfo* LogFieldOfDatabaseField_E(ThreadStruct& ts, long field);
// The host and visitor-id database fields store IP numbers packed.
inline bool IsPackedItemField(ThreadStruct& ts, long field) {
  const WellKnownFieldNumbers& nums = *ts.globals->fieldNums;
  return field >= 0 && (field == nums.hostDBFieldNum || field == nums.visitorIdDBFieldNum);
}

// The size of an open file in bytes; -1 when it cannot be read.
int64_t OpenFileSize(FILE* file);

// A FILE* on a temporary file that replaces path when committed. Destroyed
// uncommitted, it removes the temporary file and leaves path untouched.
// Inside a database run the file is the run's "<path>.new", written in place
// (created afresh) and removed when abandoned; the run's commit makes it
// current.
class DatabaseFileWriter {
 public:
  DatabaseFileWriter() = default;
  ~DatabaseFileWriter();
  DatabaseFileWriter(const DatabaseFileWriter&) = delete;
  DatabaseFileWriter& operator=(const DatabaseFileWriter&) = delete;

  // Raises "{ERROR_CREATE_FILE}" (PARAM1 path) and returns null on failure.
  FILE* Open_E(ThreadStruct& ts, const sstring& path, mode_t mode);
  // Open_E with database_file_permissions; a failure is "{ERROR_WRITE_FILE}"
  // (PARAM1 path).
  FILE* OpenForWriting_E(ThreadStruct& ts, const sstring& path);
  // Flushes, syncs, closes and renames; "{ERROR_WRITE_FILE}" (PARAM1 path)
  // when any step fails. A file staged in an open run is synced by the run's
  // commit instead (DeferFileSync_E). With synced, the caller has already
  // synced a descriptor of the file after its last write (flushed before),
  // and the file is not synced again.
  void Commit_E(ThreadStruct& ts, bool synced = false);
  void Abandon();
  FILE* file() const { return file_; }

 private:
  static constexpr size_t kBufferBytes = 4096;

  FILE* file_ = nullptr;
  sstring path_;
  // The file being written, removed when abandoned: a temporary name, or
  // path_ itself when staged.
  sstring tempPath_;
  bool staged_ = false;             // path_ is the "<name>.new" of an open run
  std::unique_ptr<char[]> buffer_;  // the stream's buffer, kept for reuse
};

#endif  // VENDRIX_DATABASE_DATABASE_SUPPORT_H_
