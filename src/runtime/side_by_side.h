// Short-lived helper threads for calls that mostly wait, such as the syncs of
// many files: made side by side, the file system can serve their waits
// together instead of one after another.
#ifndef VENDRIX_RUNTIME_SIDE_BY_SIDE_H_
#define VENDRIX_RUNTIME_SIDE_BY_SIDE_H_

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/pithreads.h"

// Calls call(i) once for each i below count, on as many threads as the count
// calls for (about perThread calls each, at most maxThreads threads, the
// caller's among them; only the caller without multithreading). A share whose
// thread cannot be started is done by the caller. Returns when every call has
// returned. The calls must not raise errors in a thread's context: each
// records its own outcome for the caller to look at afterwards.
template <class Call>
void CallSideBySide(size_t count, size_t perThread, size_t maxThreads, const Call& call) {
  auto callSome = [&](size_t first, size_t step) {
    for (size_t i = first; i < count; i += step) call(i);
  };
  const size_t wanted = (count + perThread - 1) / std::max<size_t>(perThread, 1);
  const size_t threads = multithreadingAvailable.load() ? std::min(maxThreads, wanted) : 1;
  if (threads <= 1) {
    callSome(0, 1);
    return;
  }
  std::vector<std::thread> helpers;
  std::vector<size_t> own{0};
  for (size_t t = 1; t < threads; t++) {
    try {
      helpers.emplace_back(callSome, t, threads);
    } catch (const std::system_error&) {
      own.push_back(t);
    }
  }
  for (size_t t : own) callSome(t, threads);
  for (std::thread& helper : helpers) helper.join();
}

#endif  // VENDRIX_RUNTIME_SIDE_BY_SIDE_H_
