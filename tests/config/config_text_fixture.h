// A configuration ready for configuration text: every option registered and
// the built-in default profile applied, and a temporary data directory.
// Errors are taken as the user reads them (expanded from the English texts).
//
// RunCommandLine does in process what the program's start-up and request
// driver do for a command-line run: defaults, DefaultConfig, the command-line
// words, the set-up steps and the self-check, and the profile write of
// write_to_config_file.
#ifndef VENDRIX_TESTS_CONFIG_CONFIG_TEXT_FIXTURE_H_
#define VENDRIX_TESTS_CONFIG_CONFIG_TEXT_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/check_config_error.h"
#include "config/config_defaults.h"
#include "config/default_config.h"
#include "config/post_config_copy.h"
#include "config/post_config_setup.h"
#include "config/read_command_line_config.h"
#include "config/write_config_file.h"
#include "config/config_hooks.h"
#include "runtime/config_struct.h"
#include "config/option_registry.h"
#include "config/read_config_file.h"
#include "driver/name_tables.h"
#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "support/test_context.h"
#include "text/language_module.h"

class ConfigTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dataDirectory_ = dir_.Join("VedEduvevuzAzav/");
    SetVedEduvevuzAzavDirectory(dataDirectory_);
    SetDefaultConfigFilename("");
    ConfigInit(ts());
    // Every option gets a short description, two lines for one of them.
    for (auto& option : config().optionRegistry) {
      SetLanguageModuleLocalVariable_E(
          ts(), sstring("OPTION_SHORT_DESCRIPTION_") + option->GetShortcut(),
          sstring("What ") + option->GetName() + " does.");
    }
    SetLanguageModuleLocalVariable_E(ts(), "OPTION_SHORT_DESCRIPTION_en",
                                     "The name of an entry.\r\nSecond line.");
    for (int c = 1; c <= 25; c++) {
      SetLanguageModuleLocalVariable_E(ts(), sstring("CATEGORY_NAME_") + categoryshortnames[c],
                                       sstring("Category ") + categoryshortnames[c]);
    }
    ConfigDefaults_E(ts());
    ASSERT_FALSE(ts().errorFlag) << context_.TakeError();
  }

  void TearDown() override {
    SetVedEduvevuzAzavDirectory("");
    SetDefaultConfigFilename("");
    GetConfigServices() = ConfigServices();
  }


 public:
  ThreadStruct& ts() { return context_.ts(); }
  ConfigStruct& config() { return context_.config(); }
  GlobalsStruct& globals() { return context_.globals(); }

  // Applies text; returns the error message ("" when none) and clears it.
  std::string Apply(const std::string& text, ConfigurationType type,
                    const char* source = "test text") {
    ReadConfigString_E(ts(), text, source, type);
    return context_.TakeError();
  }
  std::string TakeError() { return context_.TakeError(); }

  std::string StringOption(const char* name) { return GetStringConfigVar_E(ts(), name, 0); }
  long LongOption(const char* name, long index = 0) {
    return GetLongConfigVar_E(ts(), name, index);
  }
  bool BoolOption(const char* name) { return GetBoolConfigVar_E(ts(), name, 0); }

  // The six options that the copy puts into the database information record,
  // which is not built here; read as that copy will read them.
  void ReadDatabaseInfoOptions() {
    for (const char* name : {"database_write_buffer_size", "database_disk_write_buffer_size",
                             "maximum_session_memory_usage"}) {
      GetDoubleConfigVar_E(ts(), name, 0);
    }
    for (const char* name :
         {"database_read_cache_size", "database_access_chunk_size", "num_database_segments"}) {
      GetLongConfigVar_E(ts(), name, 0);
    }
  }

  // What Init_E and a command-line StartRunning_E do with configuration:
  // the data directory beside the program, DefaultConfig, the words, the
  // set-up and the self-check, then the profile write asked for.
  std::string RunCommandLine(const std::vector<std::string>& arguments);

  ScopedTempDir dir_;
  TestContext context_;
  std::string dataDirectory_;
};

inline std::string ConfigTextTest::RunCommandLine(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{"vendrix"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  globals().argumentCount = static_cast<int>(argv.size());
  globals().argumentVector = argv.data();
  auto run = [&]() {
    ReadDefaultConfig_E(ts());
    if (ts().errorFlag) return;
    CopyConfigToGlobals_E(ts());
    if (ts().errorFlag) return;
    ReadCommandLineConfig_E(ts());
    if (ts().errorFlag) return;
    for (auto step :
         {PostConfigSetupSecurity_E, PostConfigSetupMultithreading_E, PostConfigSetupInterviews_E,
          PostConfigSetupGraph_E, PostConfigSetupDatabase_E, PostConfigSetupFilters_E,
          PostConfigSetupConfigMode_E}) {
      step(ts());
      if (ts().errorFlag) return;
    }
    ReadDatabaseInfoOptions();
    CheckConfigErrors_E(ts());
    if (ts().errorFlag) return;
    sstring profile = config().write_to_config_file;
    if (!profile.empty()) WriteConfigFile_E(ts(), profile);
  };
  run();
  globals().argumentCount = 0;
  globals().argumentVector = nullptr;
  return TakeError();
}

#endif  // VENDRIX_TESTS_CONFIG_CONFIG_TEXT_FIXTURE_H_
