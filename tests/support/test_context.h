// Fixtures shared by the test programs: a complete context (ConfigStruct,
// GlobalsStruct, ThreadStruct) and a temporary directory removed at the end.
#ifndef VENDRIX_TESTS_SUPPORT_TEST_CONTEXT_H_
#define VENDRIX_TESTS_SUPPORT_TEST_CONTEXT_H_

#include <memory>
#include <string>

#include "runtime/config_struct.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"

// A context for the calling thread. The ThreadStruct is destroyed first.
class TestContext {
 public:
  TestContext();
  ~TestContext();
  ThreadStruct& ts() { return *ts_; }
  GlobalsStruct& globals() { return *globals_; }
  ConfigStruct& config() { return *config_; }
  // The error message as ReportError would show it (expanded), and the flag
  // cleared.
  std::string TakeError();

 private:
  std::unique_ptr<ConfigStruct> config_;
  std::unique_ptr<GlobalsStruct> globals_;
  std::unique_ptr<ThreadStruct> ts_;
};

// Makes directory (ending in "/") the process's data directory, settled as
// "-laid DIRECTORY" settles it, so that Init_E's search for a data directory
// beside the program leaves it alone; makes it and names its DefaultConfig.
void UseTestDataDirectory(ThreadStruct& ts, const std::string& directory);

// A fresh directory under /tmp, removed with everything in it at the end.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets TZ for the object's lifetime and restores the earlier value after.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();

 private:
  bool hadOld_ = false;
  std::string old_;
};

// Writes a whole file (binary), failing the test on error.
void WriteTestFile(const std::string& path, const std::string& content);
std::string ReadTestFile(const std::string& path);

#endif  // VENDRIX_TESTS_SUPPORT_TEST_CONTEXT_H_
