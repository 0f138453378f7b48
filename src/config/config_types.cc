#include "config/config_types.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/config_struct.h"
#include "runtime/database_info.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

const char* const categoryshortnames[26] = {
    nullptr,      "global_server", "global_security", "global_misc", "logsource",
    "logfield",   "logformat",     "loginfo",         "filter",      "database_fields",
    "xrefs",      "structure",     "database",        "statsviews",  "statsshow",
    "statssizes", "statscolors",   "statsfonts",      "statsmisc",   "header",
    "security",   "output",        "network",         "commandline", "internal",
    "obsolete",
};

namespace {

const char* FormatToPool(ThreadStruct& ts, const char* format, long value) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return CopyToTempString_E(ts, text);
}

// The byte-size units a ConfigBytes value is written with, largest first:
// the long form, then the short form.
struct ByteUnit {
  double factor;
  const char* longSuffix;
  const char* shortSuffix;
};
constexpr ByteUnit kByteUnits[] = {
    {1073741824.0, " Gig", "G"},
    {1048576.0, " Meg", "M"},
    {1024.0, "k", "k"},
};

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// --- ConfigVar ---------------------------------------------------------------

void ConfigVar::NoteValueChanged(ThreadStruct& ts) {
  set_ = true;
  if (ts.config) ts.config->copiedToGlobals = false;
}

// --- ConfigBool --------------------------------------------------------------

const char* ConfigBool::ValueString_E(ThreadStruct& ts, bool shortForm) {
  const char* text = value_ ? (shortForm ? "t" : "true") : (shortForm ? "f" : "false");
  return CopyToTempString_E(ts, text);
}

ConfigVar* ConfigBool::Clone_E(ThreadStruct&) const {
  auto* copy = new ConfigBool(value_);
  copy->CopyMarksFrom(*this);
  return copy;
}

sstring ConfigBool::SyntaxDescription_E(ThreadStruct&) const { return "( true | false )"; }

bool ConfigBool::Equals(ConfigVar& other) {
  auto* o = dynamic_cast<ConfigBool*>(&other);
  used_ = true;
  if (!o) return false;
  o->used_ = true;
  return o->value_ == value_;
}

// --- ConfigLong --------------------------------------------------------------

const char* ConfigLong::ValueString_E(ThreadStruct& ts, bool) {
  return FormatToPool(ts, "%ld", value_);
}

ConfigVar* ConfigLong::Clone_E(ThreadStruct&) const {
  auto* copy = new ConfigLong(value_, min_, max_);
  copy->CopyMarksFrom(*this);
  return copy;
}

sstring ConfigLong::SyntaxDescription_E(ThreadStruct&) const {
  char text[96];
  if (min_ == kLongMin && max_ == kLongMax) return "{integer}";
  if (max_ == kLongMax) {
    std::snprintf(text, sizeof(text), "{integer >= %ld}", min_);
  } else if (min_ == kLongMin) {
    std::snprintf(text, sizeof(text), "{integer <= %ld}", max_);
  } else {
    std::snprintf(text, sizeof(text), "{integer %ld - %ld}", min_, max_);
  }
  return text;
}

bool ConfigLong::Equals(ConfigVar& other) {
  auto* o = dynamic_cast<ConfigLong*>(&other);
  used_ = true;
  if (!o) return false;
  o->used_ = true;
  return o->value_ == value_;
}

// --- ConfigBytes -------------------------------------------------------------

const char* ConfigBytes::ValueString_E(ThreadStruct& ts, bool shortForm) {
  char text[400];
  // Written with the largest unit that divides the value, else as a whole
  // number of bytes, so that reading the text back gives the same value.
  if (value_ >= 0 && value_ == std::floor(value_)) {
    for (const ByteUnit& unit : kByteUnits) {
      double count = value_ / unit.factor;
      if (count == std::floor(count) && count < 1.8e19) {
        std::snprintf(text, sizeof(text), "%.0f%s", count,
                      shortForm ? unit.shortSuffix : unit.longSuffix);
        return CopyToTempString_E(ts, text);
      }
    }
  }
  std::snprintf(text, sizeof(text), "%.0fb", value_);
  return CopyToTempString_E(ts, text);
}

ConfigVar* ConfigBytes::Clone_E(ThreadStruct&) const {
  auto* copy = new ConfigBytes(value_, min_, max_);
  copy->CopyMarksFrom(*this);
  return copy;
}

sstring ConfigBytes::SyntaxDescription_E(ThreadStruct&) const { return "{size in bytes}"; }

bool ConfigBytes::Equals(ConfigVar& other) {
  auto* o = dynamic_cast<ConfigBytes*>(&other);
  used_ = true;
  if (!o) return false;
  o->used_ = true;
  return o->value_ == value_;
}

double ConfigSizeToDouble(const sstring& text) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  uint64_t number = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    if (number > (UINT64_MAX - digit) / 10) {
      number = UINT64_MAX;  // saturate
    } else {
      number = number * 10 + digit;
    }
  }
  struct Suffix {
    const char* text;
    double factor;
  };
  // Tested in this order against the end of the whole text, case as written.
  static constexpr Suffix kSuffixes[] = {
      {"k", 1024.0},
      {"K", 1024.0},
      {"M", 1048576.0},
      {"Mb", 1048576.0},
      {"MB", 1048576.0},
      {"m", 1048576.0},
      {"Meg", 1048576.0},
      {"MEG", 1048576.0},
      {"meg", 1048576.0},
      {"G", 1073741824.0},
      {"Gb", 1073741824.0},
      {"GB", 1073741824.0},
      {"g", 1073741824.0},
      {"Gig", 1073741824.0},
      {"GIG", 1073741824.0},
      {"gig", 1073741824.0},
      {"B", 1.0},
      {"b", 1.0},
      {"Bytes", 1.0},
      {"bytes", 1.0},
      {"BYTES", 1.0},
  };
  double factor = 1024.0;
  for (const Suffix& s : kSuffixes) {
    if (text.endsWith(s.text)) {
      factor = s.factor;
      break;
    }
  }
  double value = static_cast<double>(number) * factor;
  return negative ? -value : value;
}

// --- ConfigString and ConfigPathname -----------------------------------------

ConfigString::ConfigString(ThreadStruct&, const char* text) : text_(text) {}

const char* ConfigString::ValueString_E(ThreadStruct&, bool) { return text_.c_str(); }

ConfigVar* ConfigString::Clone_E(ThreadStruct& ts) const {
  auto* copy = new ConfigString(ts, text_.c_str());
  copy->CopyMarksFrom(*this);
  return copy;
}

sstring ConfigString::SyntaxDescription_E(ThreadStruct&) const { return "{value}"; }

bool ConfigString::Equals(ConfigVar& other) {
  auto* o = dynamic_cast<ConfigString*>(&other);
  used_ = true;
  if (!o) return false;
  o->used_ = true;
  // A pathname never equals a plain text, even with the same characters.
  if ((dynamic_cast<ConfigPathname*>(this) == nullptr) !=
      (dynamic_cast<ConfigPathname*>(o) == nullptr)) {
    return false;
  }
  return o->text_ == text_;
}

ConfigVar* ConfigPathname::Clone_E(ThreadStruct& ts) const {
  auto* copy = new ConfigPathname(ts, text_.c_str());
  copy->CopyMarksFrom(*this);
  return copy;
}

sstring ConfigPathname::SyntaxDescription_E(ThreadStruct&) const { return "{pathname}"; }

// --- ConfigPermissions -------------------------------------------------------

const char* ConfigPermissions::ValueString_E(ThreadStruct& ts, bool) {
  char text[32];
  std::snprintf(text, sizeof(text), "%03lo", static_cast<unsigned long>(mode_));
  return CopyToTempString_E(ts, text);
}

ConfigVar* ConfigPermissions::Clone_E(ThreadStruct&) const {
  auto* copy = new ConfigPermissions(mode_);
  copy->CopyMarksFrom(*this);
  return copy;
}

sstring ConfigPermissions::SyntaxDescription_E(ThreadStruct&) const { return "{permissions}"; }

bool ConfigPermissions::Equals(ConfigVar& other) {
  auto* o = dynamic_cast<ConfigPermissions*>(&other);
  used_ = true;
  if (!o) return false;
  o->used_ = true;
  return o->mode_ == mode_;
}

// --- ConfigKey, ConfigDBId and ConfigDBIdNums ---------------------------------

namespace {
const ConfigKeyItemNaming* keyItemNaming = nullptr;
}  // namespace

void SetConfigKeyItemNaming(const ConfigKeyItemNaming* naming) { keyItemNaming = naming; }

const ConfigKeyItemNaming* GetConfigKeyItemNaming() { return keyItemNaming; }

ConfigKey::ConfigKey(ThreadStruct& ts, const ConfigKeyItems& key)
    : items_(static_cast<unsigned long>(NumDatabaseFields(*ts.globals)), 0) {
  for (unsigned long i = 0; i < items_.size() && i < key.size(); i++) items_[i] = key[i];
}

const char* ConfigKey::ValueString_E(ThreadStruct& ts, bool) {
  long fields = NumDatabaseFields(*ts.globals);
  sstring text;
  for (long field = 0; field < fields; field++) {
    if (!keyItemNaming) {
      RaiseInternalError(ts, __FILE__, __LINE__);
      return "";
    }
    unsigned long index = static_cast<unsigned long>(field);
    unsigned long item = index < items_.size() ? items_[index] : 0;
    const char* itemText = keyItemNaming->getItemFromNum_E(ts, field, item);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return "";
    }
    text += itemText;
    text += ' ';
  }
  return CopyToTempString_E(ts, text.c_str());
}

sstring ConfigKey::SyntaxDescription_E(ThreadStruct&) const { return "( {field values} )"; }

bool ConfigKey::KeysEqual(ConfigKey& other) {
  used_ = true;
  other.used_ = true;
  if (other.items_.size() < items_.size()) return false;
  for (unsigned long i = 0; i < items_.size(); i++) {
    if (items_[i] != other.items_[i]) return false;
  }
  return true;
}

ConfigVar* ConfigDBId::Clone_E(ThreadStruct&) const { return new ConfigDBId(*this); }

bool ConfigDBId::Equals(ConfigVar& other) {
  auto* o = dynamic_cast<ConfigDBId*>(&other);
  if (!o) {
    used_ = true;
    return false;
  }
  return KeysEqual(*o);
}

ConfigVar* ConfigDBIdNums::Clone_E(ThreadStruct&) const { return new ConfigDBIdNums(*this); }

bool ConfigDBIdNums::Equals(ConfigVar& other) {
  auto* o = dynamic_cast<ConfigDBIdNums*>(&other);
  if (!o) {
    used_ = true;
    return false;
  }
  return KeysEqual(*o);
}

// --- ConfigCommand -----------------------------------------------------------

ConfigCommand::ConfigCommand(bool inConfig, bool cgiProtected, CommandType type,
                             ConfigCategory category, Handler handler, const char* longName,
                             const char* shortcut, std::vector<ConfigVar*> vars)
    : longName_(longName),
      shortcut_(shortcut),
      inConfig_(inConfig),
      type_(type),
      category_(category),
      handler_(handler),
      cgiProtected_(cgiProtected) {
  vars_.reserve(vars.size());
  for (ConfigVar* var : vars) AddVar(var);
}

ConfigCommand* ConfigCommand::Clone_E(ThreadStruct& ts) const {
  std::vector<ConfigVar*> vars;
  vars.reserve(vars_.size());
  for (const auto& var : vars_) vars.push_back(var->Clone_E(ts));
  return new ConfigCommand(true, cgiProtected_, type_, category_, handler_, longName_, shortcut_,
                           std::move(vars));
}

bool ConfigCommand::Equals(ConfigCommand& other) {
  if (sstring(shortcut_) != other.shortcut_) return false;
  for (unsigned long i = 0; i < vars_.size(); i++) {
    if (i >= other.vars_.size()) return false;
    if (!vars_[i]->IsSet()) return false;
    if (!vars_[i]->Equals(*other.vars_[i])) return false;
  }
  return true;
}

namespace {
// Whether word folded to lower case equals name. Every word of every
// configuration text is looked up this way among all options, so nothing is
// copied.
bool EqualsFolded(const char* word, const char* name) {
  for (; *word && *name; ++word, ++name) {
    if (AsciiLower(*word) != *name) return false;
  }
  return *word == *name;
}
}  // namespace

bool ConfigCommand::NameMatches(const sstring& word) const {
  const char* w = word.c_str();
  if (*w == '-') w++;
  if (std::strcmp(shortcut_, "lf") == 0 && EqualsFolded(w, "log_filter")) return true;
  return EqualsFolded(w, longName_) || EqualsFolded(w, shortcut_);
}

namespace {
sstring OptionText_E(ThreadStruct& ts, const char* prefix, const char* shortcut,
                     bool undefinedIsError) {
  sstring name = sstring(prefix) + shortcut;
  if (VariableDefined_E(ts, name)) return GetLanguageModuleVariable_E(ts, name);
  if (!undefinedIsError) return name;
  Raise_E(ts, "{ERROR_UNDEFINED_VARIABLE}", {Literal(name)}, __FILE__, __LINE__);
  return "";
}
}  // namespace

sstring ConfigCommand::Label_E(ThreadStruct& ts) const {
  return OptionText_E(ts, "OPTION_LABEL_", shortcut_, false);
}

sstring ConfigCommand::Description_E(ThreadStruct& ts) const {
  return OptionText_E(ts, "OPTION_SHORT_DESCRIPTION_", shortcut_, true);
}

sstring ConfigCommand::LongDescription_E(ThreadStruct& ts) const {
  return OptionText_E(ts, "OPTION_LONG_DESCRIPTION_", shortcut_, true);
}
