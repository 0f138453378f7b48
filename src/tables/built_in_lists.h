// The built-in search-engine, spider and worm lists: the files of the source
// folder data/lists, compiled into the program as they stand (a generated
// source holds their bytes). Each is written into the data directory when the
// file is missing there. Read-only; any thread.
#ifndef VENDRIX_TABLES_BUILT_IN_LISTS_H_
#define VENDRIX_TABLES_BUILT_IN_LISTS_H_

#include <string_view>

struct BuiltInListFile {
  const char* name;  // file name in data/lists
  const char* text;  // NUL-terminated
  unsigned long length;
};

extern const BuiltInListFile kBuiltInListFiles[];
extern const unsigned long kBuiltInListFileCount;

// The built-in text of the list file name ("SearchEngines", "Spiders",
// "Worms"); empty when the program carries none.
std::string_view BuiltInListText(const char* name);

#endif  // VENDRIX_TABLES_BUILT_IN_LISTS_H_
