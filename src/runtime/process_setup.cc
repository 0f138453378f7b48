#include "runtime/process_setup.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Descriptors the kernel's first table holds; a limit within it needs no
// growth.
constexpr rlim_t kFirstTableDescriptors = 64;

}  // namespace

void ReserveDescriptorTable() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t top = kReservedDescriptorTop;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= top) {
    if (limit.rlim_cur <= kFirstTableDescriptors) return;
    top = limit.rlim_cur - 1;
  }
  // A duplicate at the top number (or the first free one above it) makes
  // the kernel size the table for it; any open descriptor serves as the
  // original, and /dev/null when none of the standard ones is open.
  int opened = -1;
  int copy = -1;
  for (int original = 0; original <= 2 && copy < 0; original++) {
    copy = fcntl(original, F_DUPFD_CLOEXEC, static_cast<int>(top));
  }
  if (copy < 0) {
    opened = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (opened >= 0) copy = fcntl(opened, F_DUPFD_CLOEXEC, static_cast<int>(top));
  }
  if (copy >= 0) close(copy);
  if (opened >= 0) close(opened);
}
