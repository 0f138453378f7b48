// File utilities: existence tests and the normal form of paths, the request's
// temporary profile path and the program's form target, checked whole-file
// writes (plain and atomic), exact-size reads and writes, and the short
// inter-process files of the data directory's "IPC" folder.
//
// Files are created with an explicit mode (open, then fchmod when the umask
// narrowed it: SetOpenFileMode); the process umask is never changed. Every
// write, flush, close and rename is checked, and a failure is an error that
// names the file. Files that hold state are replaced atomically with
// AtomicFileWriter or WriteFileAtomically_E.
//
// Any thread may call these; the cached texts live in the request's
// GlobalsStruct and are used by the request's own threads.
#ifndef VENDRIX_RUNTIME_FILE_UTILITIES_H_
#define VENDRIX_RUNTIME_FILE_UTILITIES_H_

#include <sys/types.h>

#include <cstdio>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "runtime/sstring.h"

struct ThreadStruct;
class AtomicFileBatch;

// ---- Tests and paths ----

// The path is not empty and stat succeeds (links followed: a dangling link
// does not exist).
bool FileExists(ThreadStruct& ts, const char* path);
// The path is not empty, stat succeeds and it is a directory.
bool IsDirectory(ThreadStruct& ts, const char* path);
// Adds to names the entries of directory (a path ending in "/") that exist,
// names starting with "." left out: a link counts as what it points to (a
// dangling one not at all); with regularFilesOnly, only regular files count.
// One listing instead of a stat per wanted name. False when the directory
// cannot be listed.
bool ListDirectoryNames(const sstring& directory, bool regularFilesOnly,
                        std::set<std::string>& names);
// The path without trailing blanks, tabs, CR and LF; with "/" added when it
// names an existing directory and does not end in "/".
sstring StandardizePathname(ThreadStruct& ts, const sstring& path);
// The part after the last "/": the whole path when it has none, empty when it
// ends in "/".
sstring GetFilenameFromPathname(ThreadStruct& ts, sstring path);
// The path made absolute: a relative path is joined to the working directory
// (the program's directory, which a run never leaves) with leading "./"
// dropped. Nothing is resolved on disk; an empty path stays empty. Messages
// name files this way.
sstring AbsolutePathname(const sstring& path);

// A client address made safe as one path component: its first 249 bytes, each
// byte other than 0-9 A-F a-f "." ":" replaced by "_".
sstring ClientAddressForPath(const sstring& address);
// 128 random bits as 32 lower-case hexadecimal digits.
sstring RandomToken();

// ---- Names of the program and of the request's temporary profile ----

// The temporary profile path of this request: data directory + "TempConfigs/"
// + time + "/" + client + "/" + random token + "/" + name. The directories are
// made when missing (the last one 0700). Once made, the same path is returned
// for every later call of the request, whatever the name. Empty after an error.
sstring GetTempConfigFilename_E(ThreadStruct& ts, sstring name);
// Whether path names a temporary profile that GetTempConfigFilename_E made
// for this request's client: the data directory's "TempConfigs/", a time,
// the client's own address component, a 32-digit random token and a plain
// file name, nothing else (no "..", no other client's directory). Forms of
// the setup wizard carry such a path from page to page.
bool IsOwnTemporaryProfile(ThreadStruct& ts, const sstring& path);
// The target of the program's own forms and links: programName, with every
// ".exe" removed in the built-in web server. Cached in the GlobalsStruct.
const char* PostExecutable(ThreadStruct& ts);

// ---- Files ----

// Opens path with flags (O_CREAT is implied). A file made now gets exactly
// mode (low nine bits); an existing file keeps its mode. Returns the
// descriptor, or -1 with "{ERROR_CREATE_FILE}" (PARAM1 path) raised.
int OpenFileWithMode_E(ThreadStruct& ts, const char* path, int flags, mode_t mode);
// Gives the open file fd exactly mode (low nine bits, the other mode bits
// cleared), as fchmod does; a file that has that mode already (most files just
// made: the umask and the directory's default ACL seldom narrow it) is only
// looked at, which costs the file system no inode change. Returns 0, or -1
// with errno set.
int SetOpenFileMode(int fd, mode_t mode);
// Writes all size bytes to fd (again after an interrupted write); returns the
// bytes written, fewer than size when a write failed or wrote nothing. No
// error is raised, so any thread may call it.
unsigned long WriteAllToDescriptor(int fd, const void* data, unsigned long size);
// Writes all size bytes to fd. A short write raises "{ERROR_FILE_WRITE_SHORT}"
// with PARAM1 = what, PARAM2 = size, PARAM3 = bytes written.
void WriteAllToDescriptor_E(ThreadStruct& ts, int fd, const void* data, unsigned long size,
                            const char* what);
// Closes fd; a failure raises "{ERROR_WRITE_FILE}" (PARAM1 what).
void CloseDescriptor_E(ThreadStruct& ts, int fd, const char* what);
// Flushes and closes a stream (file is null afterwards); a failure raises
// "{ERROR_WRITE_FILE}" (PARAM1 what).
void CloseFile_E(ThreadStruct& ts, FILE*& file, const char* what);

// Replaces a file atomically: the data goes to a temporary file in the same
// directory, which is synced and renamed over the path; the directory is then
// synced. Until Commit_E succeeds the old file is untouched; a writer that is
// destroyed uncommitted removes its temporary file.
class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Starts the temporary file; the result will have mode (low nine bits).
  // Raises "{ERROR_CREATE_FILE}" (PARAM1 path).
  void Open_E(ThreadStruct& ts, const char* path, mode_t mode);
  // Raises "{ERROR_FILE_WRITE_SHORT}" naming the path.
  void Write_E(ThreadStruct& ts, const void* data, unsigned long size);
  // Syncs, closes and renames. Raises "{ERROR_WRITE_FILE}" (sync or close) or
  // "{ERROR_RENAME_FILE}" (PARAM1 temporary file, PARAM2 path).
  void Commit_E(ThreadStruct& ts);
  // Closes and renames as Commit_E does, with neither the file nor its
  // directory synced: readers still see the old file or the new one whole,
  // but after a crash the file may be empty. Only for a file that is of no
  // use after a crash anyway.
  void CommitUnsynced_E(ThreadStruct& ts);
  // Closes and removes the temporary file.
  void Abandon();

 private:
  friend class AtomicFileBatch;

  void Finish_E(ThreadStruct& ts, bool durable);

  int fd_ = -1;
  sstring path_;
  sstring tempPath_;
};

// Replaces several files atomically as one batch, each as AtomicFileWriter
// does, with the writes and syncs grouped: Add_E creates a file's temporary
// name and keeps a copy of its data; Commit_E writes and syncs every
// temporary file (on a few threads side by side), renames each over its path
// and then syncs each directory once. Each file is still replaced whole (the old one or the new
// one, never part of one); a crash between two renames leaves some files
// replaced and others not. A batch that is destroyed with files not yet
// committed removes their temporary files.
// The batch commits by itself once it holds kMaxOpen files, so that it never
// keeps more descriptors open than that.
class AtomicFileBatch {
 public:
  static constexpr unsigned long kMaxOpen = 128;

  AtomicFileBatch() = default;
  ~AtomicFileBatch();
  AtomicFileBatch(const AtomicFileBatch&) = delete;
  AtomicFileBatch& operator=(const AtomicFileBatch&) = delete;

  // Raises "{ERROR_CREATE_FILE}" (PARAM1 path); after an error the batch's
  // other uncommitted files are removed too.
  void Add_E(ThreadStruct& ts, const char* path, const void* data, unsigned long size,
             mode_t mode);
  // Raises "{ERROR_FILE_WRITE_SHORT}", "{ERROR_WRITE_FILE}" (sync or close) or
  // "{ERROR_RENAME_FILE}" (PARAM1 temporary file, PARAM2 path); files renamed
  // before the failure stay.
  void Commit_E(ThreadStruct& ts);
  // Closes and removes every uncommitted temporary file.
  void Abandon();

 private:
  struct Pending {
    int fd;
    sstring path;
    sstring tempPath;
    std::string data;
  };
  std::vector<Pending> pending_;
};

// WriteFileAtomically_E: one AtomicFileWriter round.
void WriteFileAtomically_E(ThreadStruct& ts, const char* path, const void* data,
                           unsigned long size, mode_t mode);
// Replaces the file by the non-null pieces in order, atomically. The mode is
// the option default_permissions unless given.
void CreateFileFromString_E(ThreadStruct& ts, const char* path,
                            std::initializer_list<const char*> pieces);
void CreateFileFromString_E(ThreadStruct& ts, const char* path,
                            std::initializer_list<const char*> pieces, mode_t mode);
// Renames; a failure raises "{ERROR_RENAME_FILE}" (PARAM1 from, PARAM2 to).
void RenameFile_E(ThreadStruct& ts, const char* from, const char* to);
// Copies from to to byte for byte in blocks of 10000 bytes; the target is
// replaced atomically with the mode default_permissions. A missing source with
// evenIfMissing false does nothing. "{ERROR_READ_FILE}" (PARAM1 from) when the
// source cannot be opened or read; write failures as AtomicFileWriter.
void CopyFile_E(ThreadStruct& ts, const sstring& from, const sstring& to, bool evenIfMissing);
void CopyFileWithIFStream_E(ThreadStruct& ts, const sstring& from, const sstring& to,
                            bool evenIfMissing);
// Reads exactly size bytes. A short read raises "{ERROR_FILE_READ_SHORT}" with
// PARAM1 = what, PARAM2 = size, PARAM3 = bytes read.
void ReadDataFromFile_E(ThreadStruct& ts, FILE* file, void* buffer, unsigned long size,
                        const char* what);
// Writes exactly size bytes. A short write raises "{ERROR_FILE_WRITE_SHORT}"
// with PARAM1 = what, PARAM2 = size, PARAM3 = bytes written. Buffered bytes
// are checked by CloseFile_E.
void WriteDataToFile_E(ThreadStruct& ts, FILE* file, const void* buffer, unsigned long size,
                       const char* what);

// ---- Inter-process files: data directory + "IPC/" + name ----

bool IPCFileExists(ThreadStruct& ts, const char* name);
// Removes the file. True when it is gone afterwards (also when it was missing).
bool IPCDeleteFile(const char* name);
// Makes "IPC" when missing, then appends (append true) or replaces the file's
// text by text + "\n" in one write. Failures raise "{ERROR_WRITE_FILE}" (PARAM1
// the path), unless quiet, when nothing is reported.
void IPCWriteFile_E(ThreadStruct& ts, const char* name, const char* text, bool append, bool quiet);

// Suspends the calling thread for the given milliseconds.
void SleepMillis(unsigned long milliseconds);

#endif  // VENDRIX_RUNTIME_FILE_UTILITIES_H_
