// An installation of the program under test for tests that run it as a user
// does (a ProgramCopy of VENDRIX_BINARY), and a small profile for it.
#ifndef VENDRIX_TESTS_SUPPORT_INSTALLATION_H_
#define VENDRIX_TESTS_SUPPORT_INSTALLATION_H_

#include <string>
#include <utility>
#include <vector>

#include "support/program_run.h"
#include "support/test_context.h"

using Environment = std::vector<std::pair<std::string, std::string>>;

class Installation : public ProgramCopy {
 public:
  Installation() : ProgramCopy(VENDRIX_BINARY) {}
};

// A profile for Apache/NCSA common log lines (CommonLogLine): four database
// fields in two cross-reference groups; counts hits, page views and
// bandwidth.
extern const char kCommonLogProfile[];
// kCommonLogProfile in two segments: small, so that a database has few files
// and a run is quick.
std::string SmallProfile();

// One common log line (with its line end) for day d (1 to 28) of March 2024.
std::string CommonLogLine(int day, const std::string& page, long long size = 100,
                          const std::string& host = "10.0.0.1");

// The totals part of a get_hits answer ("hits: ...", "page views: ...",
// "bandwidth: ..." lines), or the whole output when it has none.
std::string TotalsOf(const std::string& output);

#endif  // VENDRIX_TESTS_SUPPORT_INSTALLATION_H_
