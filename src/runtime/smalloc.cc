#include "runtime/smalloc.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "runtime/sstring.h"
#include "runtime/thread_struct.h"

namespace {
// The reserve lives here rather than behind topTS so that a failing thread can
// release it with one atomic exchange, exactly once.
std::atomic<void*> emergencyReserve{nullptr};
constexpr unsigned long kEmergencyReserveSize = 50000;

void RaiseOutOfMemory(ThreadStruct& ts, unsigned long size, const char* description) {
  ReleaseEmergencyReserve();
  Raise_E(ts, "{ERROR_OUT_OF_MEMORY2}",
          {sstring(std::to_string(size)), sstring(description ? description : "")}, __FILE__,
          __LINE__);
}

void OutOfMemoryNewHandler() {
  if (ReleaseEmergencyReserve()) return;  // try once more with the reserve freed
  static const char kMessage[] = "Out of memory: unable to continue.\n";
  ssize_t ignored = write(2, kMessage, sizeof(kMessage) - 1);
  (void)ignored;
  _exit(255);
}
}  // namespace

void* vendrix_malloc_E(ThreadStruct& ts, unsigned long size, const char* description, const char*,
                       unsigned long) {
  if (size == 0) size = 1;
  void* block = std::malloc(size);
  if (block) return block;
  RaiseOutOfMemory(ts, size, description);
  return nullptr;
}

void* vendrix_calloc_E(ThreadStruct& ts, unsigned long count, unsigned long size,
                       const char* description, const char*, unsigned long) {
  if (count == 0) count = 1;
  if (size == 0) size = 1;
  void* block = std::calloc(count, size);
  if (block) return block;
  RaiseOutOfMemory(ts, count * size, description);
  return nullptr;
}

void* vendrix_realloc_E(ThreadStruct& ts, void* block, unsigned long size, const char* description,
                        const char*, unsigned long) {
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  void* result = std::realloc(block, size);
  if (result) return result;
  RaiseOutOfMemory(ts, size, description);
  return nullptr;
}

void vendrix_free(const void* block, const char*, unsigned long) {
  std::free(const_cast<void*>(block));
}

void AllocateEmergencyReserve(ThreadStruct&) {
  void* block = std::malloc(kEmergencyReserveSize);
  void* old = emergencyReserve.exchange(block);
  std::free(old);
}

void FreeEmergencyReserve(ThreadStruct&) { ReleaseEmergencyReserve(); }

bool ReleaseEmergencyReserve() {
  void* block = emergencyReserve.exchange(nullptr);
  if (!block) return false;
  std::free(block);
  return true;
}

bool EmergencyReserveHeld() { return emergencyReserve.load() != nullptr; }

void InstallOutOfMemoryHandler() { std::set_new_handler(OutOfMemoryNewHandler); }

const char* GetUsername() {
  static thread_local char name[256];
  struct passwd pw;
  struct passwd* result = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &pw, buffer, sizeof(buffer), &result) != 0 || !result) return nullptr;
  std::snprintf(name, sizeof(name), "%s", result->pw_name);
  return name;
}
