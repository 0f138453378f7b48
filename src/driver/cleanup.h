// Keeping a long-running installation tidy: the release of a profile state's
// run-time data when the state is discarded, the sweep of expired temporary
// profiles and images, and the checks by which the web server's serving
// process learns that it must end.
//
// Temporary profiles live in the data directory's "TempConfigs" and
// temporary images in "TempImages" of the statistics server directory, each
// in a subdirectory whose name begins with its creation time (decimal seconds
// since 1970). The sweep removes entries older than temporary_files_lifespan.
// It never follows a symbolic link: a folder that is a link is not swept, an
// expired entry that is a link is removed as a link, and nothing outside the
// swept folder is ever touched.
//
// Sweeps take no lock: they delete only entries older than the lifespan, so
// requests that are making fresh directories are not disturbed, and two
// sweeps racing for one entry only lose a deletion, which is ignored.
#ifndef VENDRIX_DRIVER_CLEANUP_H_
#define VENDRIX_DRIVER_CLEANUP_H_

#include <cstdint>

struct GlobalsStruct;
struct ThreadStruct;

// Releases the run-time data of a profile state that is about to be deleted
// (its ConfigStruct goes right after): the statistics fonts, the pie chart
// colours, the debug file, and a sweep of the temporary directories run with
// a thread context of its own, so that concurrent cleanups never share an
// error state. Errors of the sweep are dropped: a discarded state has no one
// to report to.
void Cleanup_E(GlobalsStruct& gs);

// The periodic work: refreshes current_time; sweeps the temporary
// directories when this state never has or last did more than an hour ago.
// With serverChecks (the serving process of the web server, once a second)
// also ends the process with status 0 when the IPC file "Terminate" exists
// (after answering with the IPC file "Killed") or when the master process
// named by master_process_id of the top state no longer exists.
void DoPeriodicTasks_E(ThreadStruct& ts, bool serverChecks);

// Sweeps "TempConfigs" of the data directory, then, after the directory
// set-up, "TempImages" of the statistics server directory.
void SweepTemporaryDirectories_E(ThreadStruct& ts);

// Sweeps one folder: every entry whose name, read as a decimal number of
// seconds, lies more than temporary_files_lifespan seconds before now is
// deleted with everything in it. A name without leading digits counts as
// time 0 (deleted); a time in the future is kept. A folder text shorter than
// 2 characters, a folder that cannot be opened and a folder that is a
// symbolic link are left alone. A failure while listing raises an error and
// deletes nothing; a failed deletion is ignored and the sweep goes on.
void SweepExpiredEntries_E(ThreadStruct& ts, const char* directory);

// Whether an entry of the given name is expired at now for the lifespan
// (seconds). Exposed for tests.
bool TemporaryEntryExpired(const char* name, int64_t now, int64_t lifespan);

#endif  // VENDRIX_DRIVER_CLEANUP_H_
