// The raw session files of a database directory, decoded with zlib alone,
// member by member, for tests that check what the program wrote.
#ifndef VENDRIX_TESTS_SUPPORT_SESSION_FILES_H_
#define VENDRIX_TESTS_SUPPORT_SESSION_FILES_H_

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using SessionRecord = std::array<uint32_t, 3>;  // time, visitor item, page item

struct SessionFile {
  int members = 0;
  std::vector<SessionRecord> records;
  bool whole = true;  // decoded without error and without a partial record
};

// One file of concatenated gzip members.
SessionFile DecodeSessionFile(const std::string& path);
// Every committed file of database/RawSessionData by name (files of an
// unfinished run, ".new" and temporary ones, are left out).
std::map<std::string, SessionFile> SessionFiles(const std::string& database);

#endif  // VENDRIX_TESTS_SUPPORT_SESSION_FILES_H_
