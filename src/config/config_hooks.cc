#include "config/config_hooks.h"

#include <cstring>
#include <map>
#include <string>

#include "config/config_escape.h"
#include "runtime/config_struct.h"
#include "runtime/thread_struct.h"

namespace {

struct StructuredOption {
  const char* shortcut;
  // The word that ends the block; null for the log sources, which are one
  // text value.
  const char* endWord;
  // What an empty block holds, written when nothing was read.
  const char* emptyBlock;
  StructuredOptionReader reader;
  StructuredOptionWriter writer;
};

StructuredOption structuredOptions[] = {
    {"vi", "view_end", "standard view_end", nullptr, nullptr},
    {"lfi", "field_end", "standard field_end", nullptr, nullptr},
    {"dfi", "field_end", "standard field_end", nullptr, nullptr},
    {"crg", "xref_groups_end", "xref_groups_end", nullptr, nullptr},
    {"lpf", "filter_end", "standard filter_end", nullptr, nullptr},
    {"lf", "filter_end", "standard filter_end", nullptr, nullptr},
    {"lsu", nullptr, nullptr, nullptr, nullptr},
};

StructuredOptionWriter statisticsFontWriter = nullptr;
StatisticsFontValueHook statisticsFontValueHook = nullptr;
std::map<int, ConfigEntrySink> entrySinks;
RewriteRuleReader rewriteRuleReader = nullptr;

// Every option word read from a profile is asked about here, and nearly all
// are not structured: the first letters are compared before the whole word.
StructuredOption* FindStructured(const char* shortcut) {
  for (StructuredOption& option : structuredOptions) {
    if (option.shortcut[0] == shortcut[0] && std::strcmp(option.shortcut, shortcut) == 0) {
      return &option;
    }
  }
  return nullptr;
}

const char* OptionWord(ConfigCommand* option, bool shortForm) {
  return shortForm ? option->GetShortcut() : option->GetName();
}

}  // namespace

void RegisterStructuredOption(const char* shortcut, StructuredOptionReader reader,
                              StructuredOptionWriter writer) {
  if (std::strcmp(shortcut, "sf") == 0) {
    statisticsFontWriter = writer;
    return;
  }
  StructuredOption* option = FindStructured(shortcut);
  if (!option) return;
  option->reader = reader;
  option->writer = writer;
}

void RegisterStatisticsFontValueHook(StatisticsFontValueHook hook) {
  statisticsFontValueHook = hook;
}

bool IsStructuredOptionShortcut(const char* shortcut) { return FindStructured(shortcut); }

bool HasBlockWriter(const char* shortcut) {
  if (std::strcmp(shortcut, "sf") == 0) return statisticsFontWriter != nullptr;
  return FindStructured(shortcut) != nullptr;
}

void ReadStructuredOption_E(ThreadStruct& ts, ConfigCommand* option, ConfigTokenIterator& position,
                            const char* sourceName, ConfigTokenIterator end,
                            ConfigurationType type) {
  StructuredOption* structured = FindStructured(option->GetShortcut());
  if (!structured) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  if (structured->reader) {
    structured->reader(ts, option, position, sourceName, end, type);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const bool checkOnly = type == kConfigLogFormat || type == kConfigProfileList;
  if (!structured->endWord) {
    // The log sources: one text value of the registered option itself.
    if (option->NumVars() == 0) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return;
    }
    if (checkOnly) {
      std::unique_ptr<ConfigVar> scratch(option->Var(0)->Clone_E(ts));
      scratch->GetFromConfig_E(ts, option, sourceName, 1, position, end);
    } else {
      option->Var(0)->GetFromConfig_E(ts, option, sourceName, 1, position, end);
    }
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // No owner yet: keep the words of the block as they are, up to its end
  // word, so that writing the profile gives them back.
  ConfigTokenList words;
  for (;;) {
    if (position + 1 == end) {
      GFCError(ts, structured->endWord, sstring(), option, sourceName,
               static_cast<long>(words.size() + 1), nullptr);
      return;
    }
    ++position;
    words.push_back(*position);
    if (*position == structured->endWord) break;
  }
  if (!checkOnly) ts.config->keptConfigBlocks[option->GetShortcut()] = std::move(words);
}

sstring WriteStructuredOption_E(ThreadStruct& ts, ConfigCommand* option, bool shortForm,
                                bool markEmpty) {
  if (std::strcmp(option->GetShortcut(), "sf") == 0) {
    if (!statisticsFontWriter) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return "";
    }
    sstring text = statisticsFontWriter(ts, option, shortForm, markEmpty);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return text;
  }
  StructuredOption* structured = FindStructured(option->GetShortcut());
  if (!structured) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return "";
  }
  if (structured->writer) {
    sstring text = structured->writer(ts, option, shortForm, markEmpty);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return text;
  }
  if (!structured->endWord) {
    // The log sources are always written with the shortcut, as one quoted
    // value that reads back exactly.
    const char* value = option->NumVars() > 0 ? option->Var(0)->ValueString_E(ts, false) : "";
    sstring escaped = EscapeConfigTextValue(value);
    if (!escaped.startsWith('"')) escaped = sstring("\"") + escaped + "\"";
    return sstring("lsu ") + escaped;
  }
  sstring text = OptionWord(option, shortForm);
  auto kept = ts.config->keptConfigBlocks.find(option->GetShortcut());
  if (kept == ts.config->keptConfigBlocks.end()) {
    text += " ";
    text += structured->emptyBlock;
    return text;
  }
  for (const sstring& word : kept->second) {
    text += " ";
    text += EscapeConfigWord(word);
  }
  return text;
}

void StatisticsFontValueRead_E(ThreadStruct& ts, ConfigCommand* copy, const char* sourceName,
                               ConfigurationType type) {
  if (!statisticsFontValueHook) return;
  statisticsFontValueHook(ts, copy, sourceName, type);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void RegisterConfigEntrySink(ConfigurationType type, ConfigEntrySink sink) {
  entrySinks[type] = sink;
}

ConfigEntrySink FindConfigEntrySink(ConfigurationType type) {
  auto it = entrySinks.find(type);
  return it == entrySinks.end() ? nullptr : it->second;
}

void RegisterRewriteRuleReader(RewriteRuleReader reader) { rewriteRuleReader = reader; }
RewriteRuleReader FindRewriteRuleReader() { return rewriteRuleReader; }

ConfigLayerHooks& GetConfigLayerHooks() {
  static ConfigLayerHooks hooks;
  return hooks;
}

ConfigServices& GetConfigServices() {
  static ConfigServices services;
  return services;
}
