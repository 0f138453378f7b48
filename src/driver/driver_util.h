// Small helpers shared by the program driver's files.
#ifndef VENDRIX_DRIVER_DRIVER_UTIL_H_
#define VENDRIX_DRIVER_DRIVER_UTIL_H_

#include "runtime/sstring.h"

struct ThreadStruct;

// The profile's database directory, ending in "/": the database information
// record's directory when the database has set one, else the option
// database_directory as the directory set-up left it. Empty when neither is
// known.
sstring ProfileDatabaseDirectory(ThreadStruct& ts);

// Raises the plain error that what (a fixed text of the program, never
// outside text) is not available in this build. Used where a request needs a
// part of the system that does not exist yet: the request stops and nothing
// claims success.
void RaiseNotAvailable(ThreadStruct& ts, const char* what, const char* file, unsigned long line);

#endif  // VENDRIX_DRIVER_DRIVER_UTIL_H_
