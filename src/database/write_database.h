// The database directory as one unit: the segment tables of the profile, the
// consolidation state, the disk access lock, and the commit that makes a run's
// changes visible together.
//
// A run (build, update, expiry) never changes a committed file in place. Every
// file written through DatabaseFileWriter while a run is open goes to
// "<name>.new"; segments consolidated during the run are read back from their
// ".new" files; a merged buffer file is deleted once the segment holding its
// counts is written (a run that does not commit needs neither).
// CommitDatabase_E writes the list of renames
// atomically to the file "commit", does them, deletes any buffer file left
// and removes "commit". RecoverDatabase_E, run when a database is opened,
// completes the renames of a "commit" it finds; without one, ".new" and
// buffer files belong to a failed run and are deleted, never merged. The
// files of a run are synced together by the commit, before it writes its
// record, rather than one by one as they are written. So a
// crash at any moment leaves the database as it was before the run or as it
// is after it.
#ifndef VENDRIX_DATABASE_WRITE_DATABASE_H_
#define VENDRIX_DATABASE_WRITE_DATABASE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "database/database.h"
#include "runtime/config_struct.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/pithreads.h"
#include "runtime/thread_struct.h"

// Closes the descriptors of removed files on a thread of its own (see
// RemoveFileFreeingLater).
class RemovedFileCloser;

// Per profile (held by DatabaseInfo::databaseState).
struct DatabaseState {
  DatabaseState();
  DatabaseState(const DatabaseState&) = delete;
  DatabaseState& operator=(const DatabaseState&) = delete;
  // Closes the descriptors of a run that neither committed nor abandoned.
  ~DatabaseState();

  // segments[g][s]: the table of segment s of group g, on its segment file.
  std::vector<std::vector<std::unique_ptr<Database>>> segments;

  // Files written as "<name>.new" in the open run (final names).
  MutexLock stagedLock;
  bool runOpen = false;
  bool replacing = false;  // the open run is DatabaseRunKind::kReplace
  std::set<std::string> staged;
  // Directories where the open run renamed files without syncing the
  // directory; the commit syncs each once before it writes its record.
  std::set<std::string> unsyncedDirectories;
  // Files the open run wrote and has not synced yet, by final name: the
  // descriptor of each ".new" file as last written. The commit syncs them.
  std::map<std::string, int> unsyncedFiles;
  // Files the open run appends to (raw session files), synced by the
  // commit, by final name: the descriptor kept open for the file's appends
  // (at most kMaxAppendDescriptors of them), else -1.
  std::map<std::string, int> appendedFiles;
  // The names whose descriptor is kept, the one appended to longest ago first.
  std::vector<std::string> appendKept;

  // Consolidation state.
  std::atomic<bool> finalWrite{false};
  std::atomic<bool> buffersWritten{false};
  bool rebuild = false;
  std::atomic<bool> consolidationFinished{false};
  std::atomic<int64_t> nextStepTime{0};
  std::atomic<int64_t> indexWriteTime{0};
  // Buffer dumps completed so far.
  std::atomic<uint64_t> bufferDumps{0};
  MutexLock consolidationLock;
  // Held by the consolidating thread that writes the index files, so that
  // two never write them at once.
  MutexLock indexWriteLock;
  MutexLock completedBufferLock;
  uint64_t completedBuffers = 0;  // completedBufferLock
  std::atomic<uint64_t> buffersConsolidated{0};
  // Bytes of buffer files written and not yet merged, over all threads.
  std::atomic<int64_t> pendingBufferBytes{0};
  // Grows after every change that can make a consolidation step due: buffer
  // bytes added, the final write's flags set or cleared, the segments made
  // or dropped. A reader that found no step due keeps its value and looks
  // again only once it has moved (ConsolidationStepMemo).
  std::atomic<uint64_t> stepStateChanges{0};
  // Sum of the segment tables' segmentBytes.
  std::atomic<int64_t> segmentBytes{0};
  // Bytes written to buffer files by dumps and to segment files by merges.
  std::atomic<uint64_t> bufferBytesWritten{0};
  std::atomic<uint64_t> segmentBytesWritten{0};

  // The hit buffers the final write took over from the counting threads,
  // heldBuffers[g][s], in the order their last dumps would have been
  // written, and their bytes (entries and visitor lists). The merge of a
  // segment adds them after its buffer files, straight from memory, and
  // frees them. Under consolidationLock.
  struct HeldBuffers {
    std::vector<std::unique_ptr<Database>> tables;
    double bytes = 0;
  };
  std::vector<std::vector<HeldBuffers>> heldBuffers;

  // The descriptors that keep files removed by the final pass alive until
  // their blocks are freed off the merging threads. The commit and the end
  // of a run close what is left, so that none outlives the run.
  std::unique_ptr<RemovedFileCloser> removedFileCloser;
};

// The profile's state, made on first use.
DatabaseState& State(ThreadStruct& ts);

// ---- Runs and the commit ----
// What a run does to the committed database.
enum class DatabaseRunKind {
  // Adds to it (an update, an expiry): committed files are read where the
  // run has not written them, and the commit replaces only what it wrote.
  kExtend,
  // Replaces it whole (a rebuild): committed files are never read (the run
  // starts from an empty database), and the commit also deletes every file
  // of the committed database that the run did not write. Until the commit
  // the committed database stays as it was, readable by queries.
  kReplace,
};
// Opens a run: completes or discards what an earlier run left, then stages
// every file written until CommitDatabase_E or AbandonDatabaseRun.
void BeginDatabaseRun_E(ThreadStruct& ts, DatabaseRunKind kind = DatabaseRunKind::kExtend);
// Makes every staged file current and deletes the buffer files (for a
// replacing run also the committed files it did not write), all as one
// unit: the list of renames and deletions is written to "commit" first.
void CommitDatabase_E(ThreadStruct& ts);
// Ends the run without committing and deletes what it wrote (files that
// cannot be deleted now are deleted by the next opening). Never fails.
void AbandonDatabaseRun(ThreadStruct& ts);
// Where a file of the database is to be written: path itself outside a run,
// "<path>.new" (recorded for the commit) inside one.
sstring StagedWritePath(ThreadStruct& ts, const sstring& path);
// The same, telling also whether the open run had staged path before (its
// "<path>.new" may then hold an earlier version); false outside a run.
sstring StagedWritePath(ThreadStruct& ts, const sstring& path, bool& stagedBefore);
// Where an append-only file of the database (a raw session file) is appended
// to: path itself outside a run; inside one "<path>.new", recorded for the
// commit. The first time a run of kind kExtend names the file, its committed
// content is copied to "<path>.new" first, so that the commit replaces it
// with the old records and the run's own. A failed copy is an error naming
// the file.
sstring StageAppendedFile_E(ThreadStruct& ts, const sstring& path);
// The descriptor the open run keeps for appending to path (a "<name>.new"
// of StageAppendedFile_E), handed over to the caller; -1 when none is kept.
int TakeAppendDescriptor(ThreadStruct& ts, const sstring& path);
// Gives fd, open for appending to path after a checked write, to the open
// run to keep for the file's next append and the commit's sync. Returns a
// descriptor for the caller to close (checked), closing then naming the file
// it was open for: fd itself when the run keeps none for path (no run open,
// not one of its appended files), the one appended to longest ago when the
// run keeps as many as it may already, else -1.
int KeepAppendDescriptor(ThreadStruct& ts, const sstring& path, int fd, sstring& closing);
// Inside an open run whose staged files include path (a "<name>.new" file
// just written and closed), takes fd, an open descriptor of it, and returns
// true: the file's write-back starts now and the commit syncs it, together
// with the run's other files. A later version of the same file replaces the
// earlier one unsynced. Outside a run returns false and leaves fd to the
// caller. Once many descriptors are held they are synced at once (a failure
// is an error naming the file).
bool DeferFileSync_E(ThreadStruct& ts, const sstring& path, int fd);
// Removes path as unlink does (0, or -1 with errno set). Inside a final pass
// the file is held open across the unlink and its descriptor is closed on
// another thread: freeing a file's blocks may wait for the device to discard
// them, and the merges of the pass need not wait for that. Elsewhere, or
// when many such descriptors wait already, the blocks are freed at once.
int RemoveFileFreeingLater(ThreadStruct& ts, const char* path);
// Closes fd, the last hold on a file whose last name is gone, as
// RemoveFileFreeingLater frees a removed file: on another thread inside a
// final pass, at once elsewhere.
void CloseRemovedFile(ThreadStruct& ts, int fd);
// Inside an open run, notes that directory needs a sync before the commit and
// returns true; outside a run returns false (the caller syncs it now).
bool DeferDirectorySync(ThreadStruct& ts, const std::string& directory);
// Where the current content of a file is read: "<path>.new" when the open run
// has written it, else path; in a replacing run "<path>.new" always (a file
// the run has not written does not exist for it).
sstring CurrentReadPath(ThreadStruct& ts, const sstring& path);
// CurrentReadPath, and whether the file is known not to exist: a file a
// replacing run has not written yet (absent true), so that the caller need
// not try to open it.
sstring CurrentReadPath(ThreadStruct& ts, const sstring& path, bool& absent);
// Completes an interrupted commit, or deletes the files of a failed run.
// A "commit" file that cannot be read or carried out makes the database
// corrupted: "The database for the configuration NAME appears to be
// corrupted; please rebuild it."
void RecoverDatabase_E(ThreadStruct& ts);

// ---- Locks ----
// The disk access lock: an open-file-description lock on the file "flock" of
// the database directory, one descriptor per thread, so threads exclude one
// another as processes do. Writers of database files hold it exclusively;
// readers of segment files may hold it shared. Both are re-entrant per
// thread; a thread holding it shared that asks for it exclusively releases
// its hold first and waits as a writer. One release ends either hold.
void ObtainDiskDatabaseAccess_E(ThreadStruct& ts);
void ObtainSharedDiskDatabaseAccess_E(ThreadStruct& ts);
void ReleaseDiskDatabaseAccess_E(ThreadStruct& ts);
// Like ObtainSharedDiskDatabaseAccess_E without waiting: false, holding
// nothing new, when a writer holds it. A thread that holds it already (either
// way) keeps its hold and gets true.
bool TryObtainSharedDiskDatabaseAccess_E(ThreadStruct& ts);

// The disk access lock for the length of a scope. The commit and the
// recovery of a database hold it exclusively while they rename and delete
// its files; a reader that opens the database's set of files (its
// configuration, indices and segment headers) holds it at least shared for
// the whole open, so it finds the set as it was before a commit or as it is
// after it, never half renamed. A hold the thread has already that is enough
// stays as it is; otherwise the scope takes one, and at its end gives the
// thread back what it had before: nothing, or the shared hold it gave up to
// write. A failure to take the lock is raised through ts (the scope then
// holds nothing).
class DiskAccessScope {
 public:
  enum class Kind { kShared, kExclusive };
  DiskAccessScope(ThreadStruct& ts, Kind kind);
  ~DiskAccessScope();
  DiskAccessScope(const DiskAccessScope&) = delete;
  DiskAccessScope& operator=(const DiskAccessScope&) = delete;

 private:
  ThreadStruct& ts_;
  bool taken_ = false;          // this scope obtained the hold it has
  bool restoreShared_ = false;  // the thread held it shared before
};

// ---- Writing ----
// Dumps and frees the hit buffers of every thread in
// GlobalsStruct::logProcessingThreads and of the calling thread; the counting
// threads must have no more entries. A failed dump is the caller's error.
void WriteDBMemoryBuffers_E(ThreadStruct& ts);
// Like WriteDBMemoryBuffers_E, for the final write that follows at once:
// the buffers are taken over as they are, not dumped, and each segment's
// merge adds them after its buffer files (the records in the order a dump
// writes them), so that the segments come out as if they had been dumped
// and read back. The threads that owned them must outlive the final write.
void HoldDBMemoryBuffers_E(ThreadStruct& ts);
// Takes the buffers held for segment s of group g (empty when none).
std::vector<std::unique_ptr<Database>> TakeHeldBuffers(ThreadStruct& ts, unsigned long g,
                                                       unsigned long s);
// Frees every held buffer not merged (after a failed final write).
void DropHeldBuffers(ThreadStruct& ts);
// Takes the buffers over (HoldDBMemoryBuffers_E) and consolidates every
// segment once.
void WriteDatabaseData_E(ThreadStruct& ts, bool rebuild);

// ---- Consolidation scheduling ----
// A scheduling step that DoConsolidationStep_E did not answer at once.
void ConsolidationStepAfterCheck_E(ThreadStruct& ts, bool& done);
// Whether a scheduling step has nothing to do, known without a call: without
// a freshness limit a step is only due for the disk budget or the final
// write, and under the configured budget size the budget cannot be exceeded.
inline bool NoConsolidationStepDue(const ThreadStruct& ts) {
  const DatabaseInfo& info = *ts.globals->databaseInfo;
  const DatabaseState* state = info.databaseState.get();
  return state && ts.config->database_freshness == 0 && !state->segments.empty() &&
         !state->finalWrite.load() && !state->buffersWritten.load() &&
         static_cast<double>(state->pendingBufferBytes.load()) <=
             info.database_disk_write_buffer_size;
}
// One scheduling step. The single-threaded reader asks after every line;
// the answer that nothing is due is given here, without a call.
inline void DoConsolidationStep_E(ThreadStruct& ts, bool& done) {
  if (NoConsolidationStepDue(ts)) return;
  ConsolidationStepAfterCheck_E(ts, done);
}
// DoConsolidationStep_E for a reader that asks after every line of a run of
// lines in which the profile and its configuration stay as they are. Once a
// step was found to have nothing to do, the memo keeps the database state's
// stepStateChanges, and while that stays the same nothing is due again
// (NothingDue): the step costs a load and a compare, and the caller need not
// look for an error either. Forget() drops what it knows (before anything
// that may change the profile).
class ConsolidationStepMemo {
 public:
  bool NothingDue() const {
    return state_ && state_->stepStateChanges.load(std::memory_order_relaxed) == changes_;
  }
  // DoConsolidationStep_E, remembering the state when nothing was due.
  void CheckAndStep_E(ThreadStruct& ts, bool& done);
  void Forget() { state_ = nullptr; }

 private:
  const DatabaseState* state_ = nullptr;
  uint64_t changes_ = 0;
};
// Buffer files may hold this share of the bytes of the segments they go to
// before a merge is forced, and a segment is merged for the disk budget only
// once its pending bytes are that share of its segment file: each merge then
// rewrites at most a few bytes of segment per byte of new counts.
constexpr double kMergeShare = 0.25;
// Bytes of buffer files above which merges are forced: the larger of
// database_disk_write_buffer_size and kMergeShare of the segments' bytes.
double DiskWriteLimit(ThreadStruct& ts);
void ConsolidateUntilDone_E(ThreadStruct& ts);
// Thread entry of a consolidating thread of the multi-threaded read; the
// argument is the reader's ThreadStruct*. It makes its own ThreadStruct,
// registers it in GlobalsStruct::logProcessingThreads (which keeps it), runs
// consolidation steps until every buffer is written and nothing is pending,
// hands an error to GlobalsStruct::workerErrorReceiver and sets its finished
// flag.
void ConsolidationThread(void* readerThreadStruct);
// Ends the pause of every consolidating thread that waits for its next step,
// so that one whose stop was requested ends at once.
void WakePausedConsolidationThreads();

// Crash testing, only in builds with the test hooks (VENDRIX_TESTS): every
// file operation of a run is a crash point. When databaseCrashCountdown is
// above 0 it counts down at each, and at 0 the process gets
// databaseCrashSignal (SIGKILL unless set). A run of the program started with
// VENDRIX_TEST_CRASH_AT=N[:stop] in its environment sets them at its first
// crash point: SIGKILL at the Nth, or with ":stop" SIGSTOP, so that a test can
// send a signal of its own at that moment. Other builds have no crash points.
#ifdef VENDRIX_TESTS
extern std::atomic<long> databaseCrashCountdown;
extern std::atomic<int> databaseCrashSignal;
void DatabaseCrashPoint();
#else
inline void DatabaseCrashPoint() {}
#endif

#endif  // VENDRIX_DATABASE_WRITE_DATABASE_H_
