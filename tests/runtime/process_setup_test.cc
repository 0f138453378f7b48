#include "runtime/process_setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The number of descriptors the kernel's table now holds ("FDSize" of
// /proc/self/status), or -1.
long DescriptorTableSize() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long size = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "FDSize:", 7) == 0) size = std::strtol(line + 7, nullptr, 10);
  }
  std::fclose(status);
  return size;
}

// How many descriptors are open (the listing's own left out).
int OpenDescriptors() {
  DIR* listing = opendir("/proc/self/fd");
  if (!listing) return -1;
  int count = 0;
  while (struct dirent* item = readdir(listing)) {
    if (item->d_name[0] != '.') count++;
  }
  closedir(listing);
  return count - 1;
}

// Ends the child process: status 0 when failure is empty, else 1 with the
// failure on standard error for the death test's report.
[[noreturn]] void EndChild(const std::string& failure) {
  if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  std::fflush(stderr);
  std::_Exit(failure.empty() ? 0 : 1);
}

// In a child process (a fresh descriptor table, whatever earlier tests
// opened): lowers the soft descriptor limit to soft (at most the hard
// limit), reserves, and checks the table against the limit.
[[noreturn]] void ReserveUnderLimit(rlim_t soft) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) EndChild("getrlimit failed");
  if (limit.rlim_max != RLIM_INFINITY) soft = std::min(soft, limit.rlim_max);
  limit.rlim_cur = soft;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) EndChild("setrlimit failed");
  const long before = DescriptorTableSize();
  const int open = OpenDescriptors();
  ReserveDescriptorTable();
  const long after = DescriptorTableSize();
  struct rlimit now;
  getrlimit(RLIMIT_NOFILE, &now);
  const long wanted = static_cast<long>(std::min<rlim_t>(soft, kReservedDescriptorTop + 1));
  std::string failure;
  if (after < std::max(before, wanted)) {
    failure += "table of " + std::to_string(after) + " descriptors, wanted " +
               std::to_string(wanted) + "; ";
  }
  // The table grows in powers of two: no further than the limit calls for.
  long bound = 64;
  while (bound < wanted) bound *= 2;
  if (after > std::max(before, bound)) {
    failure += "table of " + std::to_string(after) + " descriptors, beyond the limit's " +
               std::to_string(bound) + "; ";
  }
  if (OpenDescriptors() != open) failure += "a descriptor was left open; ";
  if (now.rlim_cur != soft) failure += "the limit changed; ";
  EndChild(failure);
}

TEST(ReserveDescriptorTableTest, GrowsTheTableAsFarAsTheLimitAllows) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Below the first table's size, at an uneven limit, at the reservation's
  // own size and above it.
  for (rlim_t soft : {rlim_t{40}, rlim_t{100}, rlim_t{1024}, rlim_t{4096}}) {
    SCOPED_TRACE("soft limit " + std::to_string(soft));
    EXPECT_EXIT(ReserveUnderLimit(soft), ::testing::ExitedWithCode(0), "");
  }
}

// Once reserved, a thread of a threaded process opens descriptors far above
// the first table's 64 without the table growing, and they work.
[[noreturn]] void UseHighDescriptorsFromThread() {
  ReserveDescriptorTable();
  const long reserved = DescriptorTableSize();
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t usable = std::min<rlim_t>(limit.rlim_cur, kReservedDescriptorTop + 1);
  const int top = static_cast<int>(usable) - 1;
  std::string failure;
  std::thread user([&] {
    int ends[2];
    if (pipe(ends) != 0) {
      failure = "pipe failed";
      return;
    }
    // Every descriptor from 65 up to the top writes one byte into the pipe.
    int written = 0;
    for (int wanted = 65; wanted <= top; wanted += 37) {
      int copy = fcntl(ends[1], F_DUPFD_CLOEXEC, wanted);
      if (copy != wanted) {
        failure += "descriptor " + std::to_string(wanted) + " not opened; ";
        continue;
      }
      if (write(copy, "x", 1) == 1) written++;
      close(copy);
    }
    char bytes[64];
    ssize_t got = read(ends[0], bytes, sizeof bytes);
    if (got != written || written == 0) failure += "the bytes written did not arrive; ";
    close(ends[0]);
    close(ends[1]);
  });
  user.join();
  if (DescriptorTableSize() != reserved) failure += "the table grew again; ";
  EndChild(failure);
}

TEST(ReserveDescriptorTableTest, HighDescriptorsWorkInAThreadedProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(UseHighDescriptorsFromThread(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
