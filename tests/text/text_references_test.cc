// Every "{NAME}" reference in the program's sources and in its built-in texts
// must name a text the program defines; an undefined one would show as its
// bare name to the user.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "text/built_in_language.h"
#include "text_fixture.h"

namespace text_test {
namespace {

// Locals that code sets during a request, not texts of the language files.
bool SetByCode(const std::string& name) {
  static const std::set<std::string> kLocals = {
      "FAQPAGENAME",
      "DIRECTORY_WORD",
      "ENTRY_NAME",
      "DOCS_TAB",
      "DOCS_PAGE_LABEL",
      "SEARCH_TEXT",
      "SEARCH_MATCHES",
      "CONFIG_NAME",
      // The text of a network failure (logsource/socket.h).
      "NETWORK_ERROR_TEXT",
      // Progress, status and editor pages.
      "AVERAGE",
      "BYTES_PER_SECOND",
      "ENTRIES_PER_SECOND",
      "HOURS_ELAPSED",
      "HOURS_REMAINING",
      "MINUTES_ELAPSED",
      "MINUTES_REMAINING",
      "SECONDS_ELAPSED",
      "SECONDS_REMAINING",
      "DURATION_DAYS",
      "DURATION_TIME",
      "DURATION_YEARS",
      "TIMEUNIT",
      "UNIT_NAME",
      "NUM_LOG_ENTRIES",
      "LOG_SOURCE_DESCRIPTION",
      "NUM_REMAINDER_ITEMS",
      "PAGES_SENT",
      "NUMSUBVIEWS",
      "SUBVIEWNAME",
      "SUBVIEWNUM",
      "CATEGORY",
      "FIELD",
      "FIELDNAME",
      "FIELD_NAME",
      "OBJECTNAME",
      "PARAM",
      "PATTERN",
      "REGEXP",
      "IGNORE_PREFIX",
      "DELETING_DATABASE",
      "CONFIGURATION_STATUS_CONFIGNAME",
      "DELETE_CONFIG_NAME",
      "TEMPLATE_CONFIG_NAME",
      "INTERVIEW_PAGE",
      "LOGFORMATS",
      "STARTFORM",
      "WARN_ABOUT_CGI_BIN",
      "BROWSE_FOR_COMMAND",
      "BROWSE_FOR_PATHNAME",
      // Option values reached by name.
      "VIEW_TO_SEND_BY_EMAIL",
      // Server and image values.
      "SERVER_PORT",
      "SERVER_URL",
      "SERVING_URL",
      "PICTS_DIRECTORY",
      "IMAGES_AVAILABLE",
      "GO_ICON",
      "DUPLICATE_GIF",
      "LOWER_GIF",
      "RIGHT_GIF",
      "X_GIF",
      // Filter descriptions.
      "THIS_EXPRESSION_FIELD_TYPE",
      "THIS_EXPRESSION_VALUE",
      "THIS_FILTER_EXPRESSION_OPERATOR",
      "THIS_FILTER_NUMBER",
      "THIS_FILTER_STATEMENT_PARAM1",
      "THIS_FILTER_STATEMENT_PARAM2",
      "THIS_FILTER_STATEMENT_PARAM3",
      "THIS_FILTER_STATEMENT_PARAM4",
      // Option help pages.
      "NAME",
      "SHORTCUT",
      "CATEGORY",
  };
  return kLocals.count(name) > 0 || std::regex_match(name, std::regex("PARAM[0-9]+"));
}

void CollectReferences(const std::string& text, const std::string& where,
                       std::map<std::string, std::string>& references) {
  static const std::regex kReference("\\{([A-Z][A-Z0-9_]*)\\}");
  for (std::sregex_iterator it(text.begin(), text.end(), kReference), end; it != end; ++it) {
    references.emplace((*it)[1].str(), where);
  }
}

using TextReferencesTest = TextTest;

TEST_F(TextReferencesTest, EveryReferenceIsDefinedInTheBuiltInTexts) {
  // The built-in texts alone: a data directory that does not exist.
  SetVedEduvevuzAzavDirectory(data_->path() + "/none/");
  EnsureLanguageModuleInitialized_E(ts());
  ASSERT_FALSE(ts().errorFlag) << TakeError();
  const auto& defined = globals().languageModule.load()->Globals();

  std::map<std::string, std::string> references;
  static const std::regex kStringLiteral("\"(?:[^\"\\\\]|\\\\.)*\"");
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::string(VENDRIX_SOURCE_DIR) + "/src")) {
    std::string path = entry.path().string();
    if (!path.ends_with(".cc") && !path.ends_with(".h")) continue;
    std::ifstream in(path);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      number++;
      std::string trimmed = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
      if (trimmed.starts_with("//")) continue;
      for (std::sregex_iterator it(line.begin(), line.end(), kStringLiteral), end; it != end;
           ++it) {
        CollectReferences(it->str(), path + ":" + std::to_string(number), references);
      }
    }
  }
  for (const auto& [name, value] : defined) {
    CollectReferences(value.str(), "text " + name.str(), references);
  }

  for (const auto& [name, where] : references) {
    if (SetByCode(name)) continue;
    EXPECT_TRUE(defined.count(name) > 0)
        << "{" << name << "} in " << where << " is not defined in the built-in texts";
  }
}

}  // namespace
}  // namespace text_test
