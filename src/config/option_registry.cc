#include "config/option_registry.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/config_struct.h"
#include "config/option_tables.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

ConfigVar* MakeArgument(ThreadStruct& ts, const ArgSpec& arg) {
  switch (arg.kind) {
    case ArgKind::kBool: return new ConfigBool(arg.initial != 0);
    case ArgKind::kLong: return new ConfigLong(arg.initial, arg.min, arg.max);
    case ArgKind::kBytes: return new ConfigBytes(0, 0, 1.7976931348623157e308);
    case ArgKind::kString: return new ConfigString(ts, "");
    case ArgKind::kPathname: return new ConfigPathname(ts, "");
    case ArgKind::kPermissions: return new ConfigPermissions(0);
  }
  return nullptr;
}

void RegisterOptions(ThreadStruct& ts, std::span<const OptionSpec> options) {
  for (const OptionSpec& spec : options) {
    std::vector<ConfigVar*> vars;
    vars.reserve(spec.args.size());
    for (const ArgSpec& arg : spec.args) vars.push_back(MakeArgument(ts, arg));
    AddConfigCommand(
        ts, new ConfigCommand((spec.flags & kOptionOut) == 0, (spec.flags & kOptionCgi) != 0,
                              static_cast<CommandType>(spec.commandType), spec.category, nullptr,
                              spec.longName, spec.shortcut, std::move(vars)));
  }
}

// Every group table in registration order.
const std::span<const OptionSpec>* const kGroupsInOrder[] = {
    &kGlobalOptions,
    &kFilterOptions,
    &kLocationOptions,
    &kLogOptions,
    &kMiscOptions,
    &kOutputOptions,
    &kGraphOptions,
    &kGraph2Options,
    &kTableOptions,
    &kHeaderOptions,
    &kDatabaseOptions,
    &kAnnotationsOptions,
    &kNetworkOptions,
    &kSecurityOptions,
    &kServerSideIncludeOptions,
    &kOptimizationOptions,
    &kLogSourceGlobalOptions,
};

// Splits a default text into its values: the whole text for an option of one
// argument, else the blank-separated words.
ConfigTokenList DefaultTokens(const OptionSpec& spec) {
  ConfigTokenList tokens{spec.longName};
  sstring text = spec.defaultText;
  if (spec.args.size() == 1) {
    tokens.push_back(text);
    return tokens;
  }
  unsigned long start = 0;
  while (start <= text.length()) {
    unsigned long blank = text.find(' ', start);
    if (blank == sstring::npos) blank = text.length();
    tokens.push_back(text.substr(start, blank - start));
    start = blank + 1;
  }
  return tokens;
}

// Reads values into the arguments of command from tokens (the first token is
// the option word).
void ReadArguments_E(ThreadStruct& ts, ConfigCommand* command, const ConfigTokenList& tokens,
                     const char* source) {
  ConfigTokenIterator it = tokens.begin();
  for (unsigned long i = 0; i < command->NumVars(); i++) {
    command->Var(i)->GetFromConfig_E(ts, command, source, static_cast<long>(i + 1), it,
                                     tokens.end());
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

template <class Kind>
Kind* FindArgument_E(ThreadStruct& ts, const char* longName, long index) {
  ConfigCommand* command = FindCommandFromName_E(ts, longName);
  if (!command) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  Kind* var = nullptr;
  if (index >= 0 && static_cast<unsigned long>(index) < command->NumVars()) {
    var = dynamic_cast<Kind*>(command->Var(static_cast<unsigned long>(index)));
  }
  if (!var) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return nullptr;
  }
  return var;
}

// Brings the index up to the registry: extends it over options appended since
// the last lookup, or starts again when what was indexed has moved (the
// registry is shorter, or the last indexed place holds another option).
// Options are taken in registry order and a key keeps its first option, so
// the index answers as a walk from the start would.
ConfigStruct::OptionIndex& SyncedOptionIndex(ConfigStruct& config) {
  auto& index = config.optionIndex;
  const auto& registry = config.optionRegistry;
  if (index.indexed > registry.size() ||
      (index.indexed > 0 && registry[index.indexed - 1].get() != index.last)) {
    index = {};
  }
  if (index.indexed == registry.size()) return index;
  for (; index.indexed < registry.size(); index.indexed++) {
    const ConfigCommand& command = *registry[index.indexed];
    const unsigned long at = index.indexed;
    index.byName.try_emplace(command.GetName(), at);
    index.byShortcut.try_emplace(command.GetShortcut(), at);
    index.byWord.try_emplace(command.GetName(), at);
    index.byWord.try_emplace(command.GetShortcut(), at);
    if (std::strcmp(command.GetShortcut(), "lf") == 0) index.byWord.try_emplace("log_filter", at);
  }
  index.last = registry.back().get();
  return index;
}

// The registered option at the position the map gives for key, or null.
ConfigCommand* IndexedCommand(const ConfigStruct& config,
                              const std::unordered_map<std::string_view, unsigned long>& map,
                              std::string_view key) {
  auto found = map.find(key);
  if (found == map.end()) return nullptr;
  return config.optionRegistry[found->second].get();
}

ConfigCommand* FindCommand_E(ThreadStruct& ts, const char* text, bool byShortcut) {
  ConfigStruct& config = *ts.config;
  auto& index = SyncedOptionIndex(config);
  ConfigCommand* command = IndexedCommand(config, byShortcut ? index.byShortcut : index.byName,
                                          text);
  if (command) return command;
  RaiseInternalError(ts, __FILE__, __LINE__);
  return nullptr;
}

}  // namespace

const std::vector<const OptionSpec*>& BuiltInOptionSpecs() {
  static const std::vector<const OptionSpec*> kAll = [] {
    std::vector<const OptionSpec*> all;
    for (const auto* group : kGroupsInOrder) {
      for (const OptionSpec& spec : *group) all.push_back(&spec);
    }
    return all;
  }();
  return kAll;
}

const OptionSpec* FindOptionSpec(const char* longName) {
  for (const OptionSpec* spec : BuiltInOptionSpecs()) {
    if (std::strcmp(spec->longName, longName) == 0) return spec;
  }
  return nullptr;
}

void AddConfigCommand(ThreadStruct& ts, ConfigCommand* command) {
  ts.config->optionRegistry.emplace_back(command);
}

void ConfigInitGlobal(ThreadStruct& ts) { RegisterOptions(ts, kGlobalOptions); }
void ConfigInitFormat(ThreadStruct&) {}
void ConfigInitFilter(ThreadStruct& ts) { RegisterOptions(ts, kFilterOptions); }
void ConfigInitLocation(ThreadStruct& ts) { RegisterOptions(ts, kLocationOptions); }
void ConfigInitLog(ThreadStruct& ts) { RegisterOptions(ts, kLogOptions); }
void ConfigInitMisc(ThreadStruct& ts) { RegisterOptions(ts, kMiscOptions); }
void ConfigInitOutput(ThreadStruct& ts) { RegisterOptions(ts, kOutputOptions); }
void ConfigInitStructure(ThreadStruct&) {}
void ConfigInitGraph(ThreadStruct& ts) { RegisterOptions(ts, kGraphOptions); }
void ConfigInitGraph2(ThreadStruct& ts) { RegisterOptions(ts, kGraph2Options); }
void ConfigInitTable(ThreadStruct& ts) { RegisterOptions(ts, kTableOptions); }
void ConfigInitHeader(ThreadStruct& ts) { RegisterOptions(ts, kHeaderOptions); }
void ConfigInitDatabase(ThreadStruct& ts) { RegisterOptions(ts, kDatabaseOptions); }
void ConfigInitAnnotations(ThreadStruct& ts) { RegisterOptions(ts, kAnnotationsOptions); }
void ConfigInitNetwork(ThreadStruct& ts) { RegisterOptions(ts, kNetworkOptions); }
void ConfigInitSecurity(ThreadStruct& ts) { RegisterOptions(ts, kSecurityOptions); }
void ConfigInitServerSideInclude(ThreadStruct& ts) {
  RegisterOptions(ts, kServerSideIncludeOptions);
}
void ConfigInitOptimization(ThreadStruct& ts) { RegisterOptions(ts, kOptimizationOptions); }
void ConfigInitLogSourceGlobal(ThreadStruct& ts) { RegisterOptions(ts, kLogSourceGlobalOptions); }

void ConfigInit(ThreadStruct& ts) {
  ts.config->optionRegistry.clear();
  ts.config->optionIndex = {};
  ConfigInitGlobal(ts);
  ConfigInitFormat(ts);
  ConfigInitFilter(ts);
  ConfigInitLocation(ts);
  ConfigInitLog(ts);
  ConfigInitMisc(ts);
  ConfigInitOutput(ts);
  ConfigInitStructure(ts);
  ConfigInitGraph(ts);
  ConfigInitGraph2(ts);
  ConfigInitTable(ts);
  ConfigInitHeader(ts);
  ConfigInitDatabase(ts);
  ConfigInitAnnotations(ts);
  ConfigInitNetwork(ts);
  ConfigInitSecurity(ts);
  ConfigInitServerSideInclude(ts);
  ConfigInitOptimization(ts);
  ConfigInitLogSourceGlobal(ts);
}

void ApplyBuiltInDefaults_E(ThreadStruct& ts) {
  static const char kSource[] = "(default config)";
  for (const OptionSpec* spec : BuiltInOptionSpecs()) {
    if (!spec->defaultText || spec->args.empty()) continue;
    ConfigCommand* command = FindCommandFromName_E(ts, spec->longName);
    if (!command) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    ReadArguments_E(ts, command, DefaultTokens(*spec), kSource);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  ConfigCommand* slice = FindCommandFromName_E(ts, "pie_chart_slice_color");
  if (!slice) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  for (const PieSliceDefault& color : kDefaultPieSliceColors) {
    ConfigCommand* clone = slice->Clone_E(ts);
    const long values[] = {color.slice, color.red, color.green, color.blue};
    for (unsigned long i = 0; i < 4; i++) {
      static_cast<ConfigLong*>(clone->Var(i))->SetValue(ts, values[i]);
    }
    AddConfigCommand(ts, clone);
  }
}

ConfigCommand* FindCommandFromName_E(ThreadStruct& ts, const char* longName) {
  return FindCommand_E(ts, longName, false);
}

ConfigCommand* FindCommandFromShortcut_E(ThreadStruct& ts, const char* shortcut) {
  return FindCommand_E(ts, shortcut, true);
}

bool CommandExists_E(ThreadStruct& ts, const char* longName) {
  ConfigStruct& config = *ts.config;
  return IndexedCommand(config, SyncedOptionIndex(config).byName, longName) != nullptr;
}

ConfigCommand* FindCommandFromWord(ThreadStruct& ts, const sstring& word) {
  // The word as the names are written: without one leading '-', in lower
  // case, and (like the C text the names are) ending at a NUL.
  const char* w = word.c_str();
  if (*w == '-') w++;
  std::string folded(w);
  for (char& c : folded) c = AsciiLower(c);
  ConfigStruct& config = *ts.config;
  return IndexedCommand(config, SyncedOptionIndex(config).byWord, folded);
}

bool GetBoolConfigVar_E(ThreadStruct& ts, const char* longName, long index) {
  auto* var = FindArgument_E<ConfigBool>(ts, longName, index);
  if (!var) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  return var->GetValue();
}

long GetLongConfigVar_E(ThreadStruct& ts, const char* longName, long index) {
  auto* var = FindArgument_E<ConfigLong>(ts, longName, index);
  if (!var) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  return var->GetValue();
}

double GetDoubleConfigVar_E(ThreadStruct& ts, const char* longName, long index) {
  auto* var = FindArgument_E<ConfigBytes>(ts, longName, index);
  if (!var) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0.0;
  }
  return var->GetValue();
}

long GetPermissionsConfigVar_E(ThreadStruct& ts, const char* longName, long index) {
  auto* var = FindArgument_E<ConfigPermissions>(ts, longName, index);
  if (!var) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return 0;
  }
  return var->GetValue();
}

const char* GetStringConfigVar_E(ThreadStruct& ts, const char* longName, long index) {
  auto* var = FindArgument_E<ConfigString>(ts, longName, index);
  if (!var) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return emptyString;
  }
  return var->GetValue();
}

void SetStringConfigVar_E(ThreadStruct& ts, const char* longName, long index, const char* text) {
  auto* var = FindArgument_E<ConfigString>(ts, longName, index);
  if (!var) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  var->SetValue(ts, text ? text : "");
}

void SetBoolConfigVar_E(ThreadStruct& ts, const char* longName, long index, bool value) {
  auto* var = FindArgument_E<ConfigBool>(ts, longName, index);
  if (!var) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  var->SetValue(ts, value);
}

void SetLongConfigVar_E(ThreadStruct& ts, const char* longName, long index, long value) {
  auto* var = FindArgument_E<ConfigLong>(ts, longName, index);
  if (!var) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (value > var->GetMax() || value < var->GetMin()) {
    bool tooLarge = value > var->GetMax();
    ConfigCommand* command = FindCommandFromName_E(ts, longName);
    char number[32], bound[32], argNumber[32];
    std::snprintf(number, sizeof(number), "%ld", value);
    std::snprintf(bound, sizeof(bound), "%ld", tooLarge ? var->GetMax() : var->GetMin());
    std::snprintf(argNumber, sizeof(argNumber), "%ld", index + 1);
    sstring label = command->Label_E(ts);
    Raise_E(ts, (tooLarge ? "{ERROR_GREATER_THAN_MAX}" : "{ERROR_LESS_THAN_MIN}"),
            {argNumber, label, number, bound}, __FILE__, __LINE__);
    return;
  }
  var->SetValue(ts, value);
}

void SetConfigVarFromText_E(ThreadStruct& ts, const char* longName, long index,
                            const sstring& text, const char* source) {
  auto* var = FindArgument_E<ConfigVar>(ts, longName, index);
  if (!var) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ConfigCommand* command = FindCommandFromName_E(ts, longName);
  const ConfigTokenList tokens{longName, text};
  ConfigTokenIterator it = tokens.begin();
  var->GetFromConfig_E(ts, command, source, index + 1, it, tokens.end());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}
