// Connecting a request to its profile's database: the post-configuration
// steps the database needs, the database directory and its folders, the
// erase of an existing database before a build, the database access lock and
// the loading of the database. Every action that reads or writes a database
// connects first.
//
// Threads: the request's thread.
#ifndef VENDRIX_REPORT_CONNECT_DATABASE_H_
#define VENDRIX_REPORT_CONNECT_DATABASE_H_

struct ThreadStruct;

// Prepares and opens the profile's database. "{ERROR_NO_DATABASE_FIELDS}"
// without database fields; "{ERROR_DATABASE_IS_FILE}" (or
// "{ERROR_DATABASE_IS_FILE_CREATE}" for "create_database", PARAM1 the
// directory) when the database path names a plain file. For
// "create_database" the database is erased on disk and in memory first;
// every other action reads it. Ends holding this thread's database access
// lock.
void ConnectToDatabase_E(ThreadStruct& ts);

#endif  // VENDRIX_REPORT_CONNECT_DATABASE_H_
