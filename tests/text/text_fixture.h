// A thread context whose data directory is a fresh temporary folder, so that
// every test loads its own language module, plus a fake option registry for
// the template engine.
#ifndef VENDRIX_TESTS_TEXT_TEXT_FIXTURE_H_
#define VENDRIX_TESTS_TEXT_TEXT_FIXTURE_H_

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "runtime/process_values.h"
#include "support/test_context.h"
#include "text/language_module.h"
#include "text/text_services.h"

namespace text_test {

// Three options: one plain, one with a password, one without values.
inline bool FakeFindOption(ThreadStruct&, const sstring& name, bool matchShortcut,
                           TemplateOption& option) {
  struct Known {
    const char* longName;
    const char* shortcut;
    bool hidden;
  };
  static const Known kKnown[] = {
      {"configuration_mode", "cm", false},
      {"command_line_password", "clp", true},
      {"log_source_url", "lsu", false},
  };
  for (const Known& k : kKnown) {
    if (strcasecmp(name.c_str(), k.longName) == 0 ||
        (matchShortcut && strcasecmp(name.c_str(), k.shortcut) == 0)) {
      option.longName = k.longName;
      option.shortcut = k.shortcut;
      option.hiddenFromTemplates = k.hidden;
      return true;
    }
  }
  return false;
}

inline sstring FakeOptionValue(ThreadStruct&, const sstring& longName) {
  if (longName == "configuration_mode") return "view_statistics";
  if (longName == "command_line_password") return "s3cret";
  return "";
}

inline sstring FakeCategoryShortName(int code) {
  return code == 16 ? "security" : code == 1 ? "global_misc" : "";
}

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = std::make_unique<ScopedTempDir>();
    SetVedEduvevuzAzavDirectory(data_->path() + "/");
    mkdir(LanguagesDir().c_str(), 0750);
    TextServices services;
    services.findOption = FakeFindOption;
    services.optionValueText_E = FakeOptionValue;
    services.categoryShortName = FakeCategoryShortName;
    InstallTextServices(services);
    context_ = std::make_unique<TestContext>();
    context_->globals().programName = "vendrix";
  }
  void TearDown() override {
    context_.reset();
    InstallTextServices(TextServices());
    SetVedEduvevuzAzavDirectory("VedEduvevuzAzav/");
  }

  ThreadStruct& ts() { return context_->ts(); }
  GlobalsStruct& globals() { return context_->globals(); }
  ConfigStruct& config() { return context_->config(); }
  std::string TakeError() { return context_->TakeError(); }
  std::string LanguagesDir() const { return data_->path() + "/Languages"; }
  // Writes a language file of the data directory before the module loads.
  void WriteLanguageFile(const std::string& name, const std::string& text) {
    WriteTestFile(LanguagesDir() + "/" + name, text);
  }
  std::string Expand(const std::string& text) {
    const char* out = ProcessDocPage_E(ts(), text.c_str());
    return out ? out : "";
  }

  std::unique_ptr<ScopedTempDir> data_;
  std::unique_ptr<TestContext> context_;
};

}  // namespace text_test

#endif  // VENDRIX_TESTS_TEXT_TEXT_FIXTURE_H_
