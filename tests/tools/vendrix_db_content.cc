// Test helper: compares two statistics databases by what they hold.
//
//   vendrix_db_content [-x NAME]... FIRST_DATABASE SECOND_DATABASE
//
// Every file but the segment files (hits_xrefgroupN/dbN) must be the same
// byte for byte; the segment files are compared as sorted records with their
// visitor lists resolved to the visitors they hold, and by their column
// widths. -x leaves out every file or directory of that name. Prints "SAME",
// or "DIFFERENT" and the first differences, one a line; the exit status is
// 0, 1, or 2 for wrong arguments.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "../support/database_records.h"

int main(int argc, char** argv) {
  std::vector<std::string> skip;
  std::vector<std::string> databases;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (arg == "-x" && i + 1 < argc) {
      skip.push_back(argv[++i]);
    } else {
      databases.push_back(arg);
    }
  }
  if (databases.size() != 2) {
    std::cerr << "usage: vendrix_db_content [-x NAME]... FIRST_DATABASE SECOND_DATABASE\n";
    return 2;
  }
  for (const std::string& database : databases) {
    std::error_code error;
    if (!std::filesystem::is_directory(database, error)) {
      std::cerr << "vendrix_db_content: " << database << ": not a database folder\n";
      return 2;
    }
  }
  const auto differences = database_records::ContentDifferences(databases[0], databases[1], skip,
                                                                20);
  if (differences.empty()) {
    std::cout << "SAME\n";
    return 0;
  }
  std::cout << "DIFFERENT\n";
  for (const std::string& line : differences) std::cout << line << "\n";
  return 1;
}
