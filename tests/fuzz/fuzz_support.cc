/*
 * Builds the process state that the fuzz harnesses run on and clears up after each input.
 * Constructing a context settles the shared data directory first, then initializes the thread
 * state, the globals, the language module and the log formats in that order. Set-up errors abort
 * the process, while errors raised by an input are dropped so that the next one starts without
 * them.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/post_config_copy.h"
#include "config/post_config_setup.h"
#include "config/read_config_file.h"
#include "driver/init.h"
#include "logformat/log_formats.h"
#include "runtime/error_report.h"
#include "runtime/process_values.h"
#include "runtime/temp_string.h"
#include "text/language_module.h"

namespace {

void Fail(ThreadStruct& ts, const char* what) {
  RegisterError(ts);
  std::fprintf(stderr, "fuzz set-up failed (%s): %s\n", what, ts.errorMessage.c_str());
  std::abort();
}

std::string MakeDataDirectory() {
  char pattern[] = "/tmp/vendrix-fuzz-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) {
    std::perror("mkdtemp");
    std::abort();
  }
  // Static because the exit handler captures nothing and runs after this function has returned. It
  // is constructed before the handler is registered, so it is destroyed only after the handler has
  // run.
  static std::string root = made;
  std::atexit([] { std::filesystem::remove_all(root); });
  return root + "/VedEduvevuzAzav/";
}

}  // namespace

const std::string& FuzzDataDirectory() {
  static const std::string directory = MakeDataDirectory();
  return directory;
}

FuzzContext::FuzzContext()
    : config_(std::make_unique<ConfigStruct>()),
      globals_(std::make_unique<GlobalsStruct>(config_.get())),
      ts_(std::make_unique<ThreadStruct>(*globals_, *config_)) {
  // The data directory is settled as "-laid DIRECTORY" settles it.
  const std::string& directory = FuzzDataDirectory();
  // mkdtemp made only the parent. A second context finds this directory already there, which is no
  // error.
  std::filesystem::create_directories(directory);
  SetVedEduvevuzAzavDirectory(sstring(directory));
  SetDefaultConfigFilename(sstring(directory + "DefaultConfig"));
  (topTS ? *topTS->globals : *globals_).infoDirectoryVerified = true;
  ThreadStruct& t = *ts_;
  Init_E(t);
  if (t.errorFlag) Fail(t, "Init_E");
  CopyConfigToGlobals_E(t);
  if (t.errorFlag) Fail(t, "CopyConfigToGlobals_E");
  EnsureLanguageModuleInitialized_E(t);
  if (t.errorFlag) Fail(t, "the language module");
  EnsureLogFormatsExist_E(t);
  if (t.errorFlag) Fail(t, "the log format descriptions");
}

FuzzContext& SharedFuzzContext() {
  // Never deleted, so no destructor runs for it at exit.
  static FuzzContext* shared = new FuzzContext();
  return *shared;
}

void FuzzContext::ReadBuiltInDescription(const char* key) {
  ThreadStruct& t = *ts_;
  ReadConfigFile_E(t, sstring(FuzzDataDirectory() + "LogFormats/" + key), kConfigIncludedProfile);
  if (t.errorFlag) Fail(t, key);
  // The constructor copied the configuration before this profile was read, so the globals need a
  // fresh copy before the database and filter set-up.
  CopyConfigToGlobals_E(t);
  if (t.errorFlag) Fail(t, key);
  PostConfigSetupDatabase_E(t);
  if (t.errorFlag) Fail(t, key);
  PostConfigSetupFilters_E(t);
  if (t.errorFlag) Fail(t, key);
}

void FuzzContext::ForgetError() {
  if (!ts_->errorFlag) return;
  RegisterError(*ts_);
  ResetErrorStream(*ts_);
}

void FuzzContext::EndInput() {
  ForgetError();
  ResetTempString(*ts_);
}

std::string InputText(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // The five bytes "ab\0cd" give nul 2 and the text "ab"; without a NUL all size bytes stay.
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

bool WriteFuzzFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also gives false, as the write then does nothing.
  return static_cast<bool>(out);
}
