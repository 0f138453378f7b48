// The database directory of a profile as a whole: loading a database into
// memory (or starting a new one), writing its index files ("config", "info",
// the items and hierarchy files of every database field), and erasing it from
// disk or memory.
#ifndef VENDRIX_DATABASE_DATABASE_DIRECTORY_H_
#define VENDRIX_DATABASE_DATABASE_DIRECTORY_H_

#include <string>
#include <vector>

struct GlobalsStruct;
struct ThreadStruct;

// Makes the item-number tables and subitem lists of the profile's database
// fields and records every field's root item.
void InitializeDatabase_E(ThreadStruct& ts);
// Frees the profile's in-memory database state (item tables, subitems,
// segment tables, read cache); the next use initialises it again.
void CleanupDatabase_E(GlobalsStruct& globals);

// The error of a run that names no database: no profile name and no
// database_directory.
void RaiseNoDatabaseDirectory(ThreadStruct& ts, const char* file, unsigned long line);

// Loads the database of the profile, or writes "config" for a new one.
void ReadDatabase_E(ThreadStruct& ts);
// The "config" file: the options that fix the layout of the database.
void WriteDatabaseConfig_E(ThreadStruct& ts);
void ReadDatabaseConfig_E(ThreadStruct& ts);
// The "info" file: the log files already processed.
void WriteDatabaseInfoFile_E(ThreadStruct& ts);
void ReadDatabaseInfoFile_E(ThreadStruct& ts);
// Writes the items and hierarchy files of every field, then "config" and
// "info".
void WriteDatabaseIndices_E(ThreadStruct& ts);
// Removes the database's files and directories from disk.
void EraseDiskDatabase_E(ThreadStruct& ts);
// The files and folders of the database in directory (ending in "/"), as
// full paths: what an erase removes, without the marker, the lock files and
// the directory itself. Empty lists when it cannot be listed.
void ListDatabaseContents(ThreadStruct& ts, const std::string& directory,
                          std::vector<std::string>& files, std::vector<std::string>& directories);
// Refuses ("{ERROR_ERASE_NOT_DATABASE_DIRECTORY}", naming it) a database
// directory that holds a "config" file but was not made by this program, so
// that neither an erase nor a rebuild touches it.
void CheckDatabaseMayBeReplaced_E(ThreadStruct& ts);
// Replaces the segment tables by fresh empty ones.
void EraseMemoryDatabase_E(ThreadStruct& ts);

#endif  // VENDRIX_DATABASE_DATABASE_DIRECTORY_H_
