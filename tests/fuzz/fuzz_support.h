// What the libFuzzer harnesses of this folder share: a process state set up
// as a run sets it up (a fresh data directory under /tmp, removed at exit,
// with the built-in language and log format files; the option registry and
// the defaults of Init_E), into which each harness feeds its inputs. Errors
// an input raises are data here: they are dropped before the next input.
//
// One thread: libFuzzer calls a harness from the thread that called
// LLVMFuzzerInitialize.
#ifndef VENDRIX_TESTS_FUZZ_FUZZ_SUPPORT_H_
#define VENDRIX_TESTS_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/config_struct.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"

class FuzzContext {
 public:
  // A ConfigStruct, GlobalsStruct and ThreadStruct after Init_E, on the
  // shared data directory, with the language module loaded.
  FuzzContext();
  ThreadStruct& ts() { return *ts_; }
  ConfigStruct& config() { return *config_; }
  GlobalsStruct& globals() { return *globals_; }

  // Reads the built-in log format description key as a profile (as
  // "-rfcf VedEduvevuzAzav/LogFormats/key" does) and sets up log parsing;
  // a failure ends the process, since the harness cannot work without it.
  void ReadBuiltInDescription(const char* key);
  // Drops a pending error.
  void ForgetError();
  // The end of one input: drops a pending error and frees the temporary
  // strings the input made.
  void EndInput();

 private:
  std::unique_ptr<ConfigStruct> config_;
  std::unique_ptr<GlobalsStruct> globals_;
  std::unique_ptr<ThreadStruct> ts_;
};

// One FuzzContext made on first use, for harnesses that need no profile.
FuzzContext& SharedFuzzContext();

// The shared data directory (ending in "/"), made on first use.
const std::string& FuzzDataDirectory();

// The input as text of one line: up to its first NUL, line ends and all.
std::string InputText(const uint8_t* data, size_t size);

// Writes bytes to path, replacing it; false when that fails.
bool WriteFuzzFile(const std::string& path, std::string_view bytes);

#endif  // VENDRIX_TESTS_FUZZ_FUZZ_SUPPORT_H_
