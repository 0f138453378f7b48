// Settings of the process as a whole that are made once at start-up, while
// the process still has one thread: main calls them before it starts any
// other thread.
#ifndef VENDRIX_RUNTIME_PROCESS_SETUP_H_
#define VENDRIX_RUNTIME_PROCESS_SETUP_H_

// The highest descriptor number the start-up reservation asks the kernel's
// descriptor table to hold (a table of 1024 descriptors).
inline constexpr int kReservedDescriptorTop = 1023;

// Grows the process's descriptor table at once to hold the descriptors up to
// kReservedDescriptorTop, or up to the soft RLIMIT_NOFILE less one when that
// is lower; the limit itself is left as it is. The kernel grows the table in
// steps (64, 128, 256, ...) as higher descriptors are opened, and while the
// process has more than one thread each step waits for a grace period of the
// kernel's read-copy-update (tens of milliseconds on a busy machine) inside
// the open, dup or socket call that needs it. Grown while the process has a
// single thread, it costs nothing, and the table never shrinks again. No
// descriptor is left open; a failure (no open descriptor to duplicate, a
// limit already reached) leaves the table as it was, to grow as before.
void ReserveDescriptorTable();

#endif  // VENDRIX_RUNTIME_PROCESS_SETUP_H_
