#include "support/test_context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/subsystem_hooks.h"
#include "runtime/process_values.h"

namespace {
// The layer hooks go in before the first context is made: the program
// installs them first thing too.
ConfigStruct* NewConfigWithLayerHooks() {
  InstallLayerHooks();
  return new ConfigStruct();
}
}  // namespace

TestContext::TestContext()
    : config_(NewConfigWithLayerHooks()),
      globals_(std::make_unique<GlobalsStruct>(config_.get())),
      ts_(std::make_unique<ThreadStruct>(*globals_, *config_)) {}

TestContext::~TestContext() {
  ts_.reset();
  globals_.reset();
  config_.reset();
}

void UseTestDataDirectory(ThreadStruct& ts, const std::string& directory) {
  SetVedEduvevuzAzavDirectory(sstring(directory));
  SetDefaultConfigFilename(sstring(directory + "DefaultConfig"));
  std::filesystem::create_directories(directory);
  (topTS ? *topTS->globals : *ts.globals).infoDirectoryVerified = true;
}

std::string TestContext::TakeError() {
  if (!ts_->errorFlag) return "";
  RegisterError(*ts_);
  std::string message = ts_->errorMessage.c_str();
  ResetErrorStream(*ts_);
  return message;
}

ScopedTempDir::ScopedTempDir() {
  char pattern[] = "/tmp/vendrix-test-XXXXXX";
  char* made = mkdtemp(pattern);
  if (!made) {
    ADD_FAILURE() << "mkdtemp failed";
    path_ = "/tmp";
    return;
  }
  path_ = made;
}

ScopedTempDir::~ScopedTempDir() {
  if (path_ == "/tmp" || path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  const char* old = std::getenv("TZ");
  hadOld_ = old != nullptr;
  if (old) old_ = old;
  setenv("TZ", zone, 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (hadOld_) {
    setenv("TZ", old_.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

void WriteTestFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out) << "cannot write " << path;
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out.good()) << "short write to " << path;
}

std::string ReadTestFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Tests that provoke an allocation failure need the sanitizer's allocator to
// return null instead of aborting.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
