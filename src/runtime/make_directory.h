// Directories: making one level with an exact mode, removing files, empty
// directories and whole trees, listing a directory, and the per-request
// directories into which a statistics page's images are written.
//
// Directories are made with mkdir + chmod; the process umask is never changed.
// Tree deletion never follows a symbolic link: a link is removed as a link and
// its target is never entered.
//
// Any thread may call these; listing handles belong to their caller.
#ifndef VENDRIX_RUNTIME_MAKE_DIRECTORY_H_
#define VENDRIX_RUNTIME_MAKE_DIRECTORY_H_

#include <dirent.h>

struct ThreadStruct;

// Longest path accepted for directory creation and deletion.
inline constexpr unsigned long kMaxPathLength = 4095;

// Makes one directory level (one trailing "/" ignored) with exactly the low
// nine bits of permissions. Returns 1 when something exists at the path
// afterwards (made now, or already there, a plain file too), else 0; with
// reportErrors set a failure raises "{ERROR_CREATE_DIRECTORY}" (PARAM1 the
// path without its trailing "/").
int MakeDirectory_E(ThreadStruct& ts, const char* path, char reportErrors, int permissions);

// Removes a file or an empty directory; 0 on success. With reportErrors a
// failure raises "{ERROR_DELETE_FILE}" (PARAM1 path).
int DeleteFile_E(ThreadStruct& ts, const char* path, bool reportErrors);
int DeleteFile_E(ThreadStruct& ts, const char* path);
// Removes an empty directory; 0 on success. With reportErrors a failure raises
// "{ERROR_DELETE_DIRECTORY}" (PARAM1 path).
int DeleteDirectory_E(ThreadStruct& ts, const char* path, bool reportErrors);

// Deletes a tree. A missing path is no error. With deletePathItself a
// non-directory at the path (a symbolic link included) is removed, and a
// directory is removed after its contents; without it only the contents go.
// Entries whose names begin with "." are left alone, so a directory holding
// one cannot be removed ("{ERROR_DELETE_DIRECTORY}"). With
// refuseSubdirectories a directory holding a subdirectory is not touched and
// "{ERROR_SUBDIRECTORIES_FOUND}" names it. A directory that cannot be opened
// (a link to one included) raises "{ERROR_READ_DIR_CONTENTS}". Stops at the
// first failure.
void DeleteRecursively_E(ThreadStruct& ts, const char* path, bool deletePathItself,
                         bool refuseSubdirectories);

// A listing handle, or null when the directory cannot be opened (no error).
DIR* OpenDirectory(const char* path);
// The next entry not beginning with ".", or null at the end. With fullPath
// false the bare name, valid until the next call on the handle; with fullPath
// true path joined with the name by one "/", in the temporary string pool.
const char* GetNextDirectoryItem_E(ThreadStruct& ts, DIR* handle, const char* path, char fullPath);
void CloseDirectory(DIR* handle);

// Makes this request's image directories once: statistics server directory +
// "TempImages/" + time + "/" + client + "/" + token + "/", and the shared image
// directory, and records them and their URLs in the GlobalsStruct. Does
// nothing outside CGI, web-server and send-by-e-mail runs, without a
// statistics server directory, or for static output; gives up silently when
// "TempImages" cannot be made.
void MakeTempImagesDirectories_E(ThreadStruct& ts);

#endif  // VENDRIX_RUNTIME_MAKE_DIRECTORY_H_
