// Typed option values (ConfigVar and its kinds) and options (ConfigCommand).
//
// An option of the registry is a ConfigCommand: a long name, a shortcut, a few
// fixed properties (in-configuration, CGI-protected, command type, category)
// and an ordered list of typed arguments that it owns. Each argument reads its
// own value from a configuration token list, writes it back as text and
// records whether it was ever given a value (set) and ever read (used); the
// configuration self-check relies on both marks, so every reader of a value
// goes through GetValue or the typed getters of option_registry.h.
//
// Every change of a value clears ConfigStruct::copiedToGlobals of the thread's
// configuration, so that CopyConfigToGlobals_E runs again before the typed
// copies are read.
//
// Threads: a configuration is built and changed by one thread; other threads
// only read it afterwards. Nothing here takes a lock.
#ifndef VENDRIX_CONFIG_CONFIG_TYPES_H_
#define VENDRIX_CONFIG_CONFIG_TYPES_H_

#include <memory>
#include <vector>

#include "runtime/sstring.h"

struct ThreadStruct;
class ConfigCommand;

// A configuration text split into tokens. A reader's iterator stands on the
// token before the value it is about to read (the option word or the previous
// argument's last token).
using ConfigTokenList = std::vector<sstring>;
using ConfigTokenIterator = ConfigTokenList::const_iterator;

// The 25 option categories; their short names are categoryshortnames
// (driver/name_tables.h). Categories 1 to 3 are the global ones.
enum ConfigCategory : int {
  kCategoryGlobalServer = 1,
  kCategoryGlobalSecurity = 2,
  kCategoryGlobalMisc = 3,
  kCategoryLogSource = 4,
  kCategoryLogField = 5,
  kCategoryLogFormat = 6,
  kCategoryLogInfo = 7,
  kCategoryFilter = 8,
  kCategoryDatabaseFields = 9,
  kCategoryXrefs = 10,
  kCategoryStructure = 11,
  kCategoryDatabase = 12,
  kCategoryStatsViews = 13,
  kCategoryStatsShow = 14,
  kCategoryStatsSizes = 15,
  kCategoryStatsColors = 16,
  kCategoryStatsFonts = 17,
  kCategoryStatsMisc = 18,
  kCategoryHeader = 19,
  kCategorySecurity = 20,
  kCategoryOutput = 21,
  kCategoryNetwork = 22,
  kCategoryCommandLine = 23,
  kCategoryInternal = 24,
  kCategoryObsolete = 25,
};

inline bool IsGlobalCategory(ConfigCategory c) {
  return c >= kCategoryGlobalServer && c <= kCategoryGlobalMisc;
}

// A small class tag of each option. Only one value changes behaviour: the pie
// chart slice colours, of which the registry holds one option per slice.
enum CommandType : int {
  kCommandTypePieChartSliceColor = 11,
};

// Open bounds of ConfigLong: the 32-bit range.
inline constexpr long kLongMin = -2147483648L;
inline constexpr long kLongMax = 2147483647L;

// --- Typed values ----------------------------------------------------------

class ConfigVar {
 public:
  virtual ~ConfigVar() = default;

  virtual bool IsStringType() const { return false; }

  // Advances it by one token and reads this argument's value from it. On
  // success the value is stored, the set mark raised and copiedToGlobals
  // cleared. On failure the value and the set mark are unchanged, the error is
  // raised in ts (GFCError, or the bound messages of ConfigLong/ConfigBytes),
  // and the iterator has still moved. argNumber counts from 1 and serves only
  // in messages, as does source (where the text came from).
  virtual void GetFromConfig_E(ThreadStruct& ts, ConfigCommand* command, const char* source,
                               long argNumber, ConfigTokenIterator& it,
                               ConfigTokenIterator end) = 0;

  // The value as configuration text, long or short form. Scalar kinds answer
  // from the thread's temporary string pool, text kinds with their own text
  // (valid until the value changes). Never marks the value used.
  virtual const char* ValueString_E(ThreadStruct& ts, bool shortForm) = 0;

  // A new argument of the same kind with the same value, bounds and marks.
  virtual ConfigVar* Clone_E(ThreadStruct& ts) const = 0;

  // The syntax shown on help pages, such as "{integer 1 - 12}".
  virtual sstring SyntaxDescription_E(ThreadStruct& ts) const = 0;

  // Marks both arguments used, then compares the values (never the bounds).
  // Arguments of different kinds are never equal.
  virtual bool Equals(ConfigVar& other) = 0;

  // The value as a long without marking it used; asked only of integer kinds.
  virtual long LongValue() const = 0;

  bool IsSet() const { return set_; }
  bool IsUsed() const { return used_; }

 protected:
  // Records a new value: raises the set mark and clears copiedToGlobals.
  void NoteValueChanged(ThreadStruct& ts);
  void CopyMarksFrom(const ConfigVar& other) {
    set_ = other.set_;
    used_ = other.used_;
  }

  bool set_ = false;
  mutable bool used_ = false;
};

class ConfigBool : public ConfigVar {
 public:
  explicit ConfigBool(bool value) : value_(value) {}
  bool GetValue() const { used_ = true; return value_; }
  void SetValue(ThreadStruct& ts, bool value) { value_ = value; NoteValueChanged(ts); }

  void GetFromConfig_E(ThreadStruct& ts, ConfigCommand* command, const char* source,
                       long argNumber, ConfigTokenIterator& it, ConfigTokenIterator end) override;
  const char* ValueString_E(ThreadStruct& ts, bool shortForm) override;
  ConfigVar* Clone_E(ThreadStruct& ts) const override;
  sstring SyntaxDescription_E(ThreadStruct& ts) const override;
  bool Equals(ConfigVar& other) override;
  long LongValue() const override { return value_ ? 1 : 0; }

 private:
  bool value_;
};

// A signed 32-bit integer with inclusive bounds; kLongMin/kLongMax are open.
class ConfigLong : public ConfigVar {
 public:
  ConfigLong(long value, long minimum, long maximum) : value_(value) {
    SetMin(minimum);
    SetMax(maximum);
  }
  long GetValue() const { used_ = true; return value_; }
  void SetValue(ThreadStruct& ts, long value) { value_ = value; NoteValueChanged(ts); }
  void SetMin(long minimum) { min_ = minimum; }
  void SetMax(long maximum) { max_ = maximum; }
  long GetMin() const { return min_; }
  long GetMax() const { return max_; }

  void GetFromConfig_E(ThreadStruct& ts, ConfigCommand* command, const char* source,
                       long argNumber, ConfigTokenIterator& it, ConfigTokenIterator end) override;
  const char* ValueString_E(ThreadStruct& ts, bool shortForm) override;
  ConfigVar* Clone_E(ThreadStruct& ts) const override;
  sstring SyntaxDescription_E(ThreadStruct& ts) const override;
  bool Equals(ConfigVar& other) override;
  long LongValue() const override { return value_; }

 private:
  long value_;
  long min_ = kLongMin;
  long max_ = kLongMax;
};

// A byte size held as a double, with inclusive bounds. Read with a unit
// suffix ("10M", "5k", "100b"; a bare number means kilobytes) and written so
// that reading the text back gives exactly the same value.
class ConfigBytes : public ConfigVar {
 public:
  ConfigBytes(double value, double minimum, double maximum) : value_(value) {
    SetMin(minimum);
    SetMax(maximum);
  }
  double GetValue() const { used_ = true; return value_; }
  void SetValue(ThreadStruct& ts, double value) { value_ = value; NoteValueChanged(ts); }
  void SetMin(double minimum) { min_ = minimum; }
  void SetMax(double maximum) { max_ = maximum; }
  double GetMin() const { return min_; }
  double GetMax() const { return max_; }

  void GetFromConfig_E(ThreadStruct& ts, ConfigCommand* command, const char* source,
                       long argNumber, ConfigTokenIterator& it, ConfigTokenIterator end) override;
  const char* ValueString_E(ThreadStruct& ts, bool shortForm) override;
  ConfigVar* Clone_E(ThreadStruct& ts) const override;
  sstring SyntaxDescription_E(ThreadStruct& ts) const override;
  bool Equals(ConfigVar& other) override;
  long LongValue() const override { return static_cast<long>(value_); }

 private:
  double value_;
  double min_ = 0;
  double max_ = 0;
};

class ConfigString : public ConfigVar {
 public:
  ConfigString(ThreadStruct& ts, const char* text);
  bool IsStringType() const override { return true; }
  // The text itself; valid until the value changes.
  const char* GetValue() const { used_ = true; return text_.c_str(); }
  // Stores the text unchanged (no escape decoding).
  void SetValue(ThreadStruct& ts, const char* text) { text_ = text; NoteValueChanged(ts); }

  void GetFromConfig_E(ThreadStruct& ts, ConfigCommand* command, const char* source,
                       long argNumber, ConfigTokenIterator& it, ConfigTokenIterator end) override;
  const char* ValueString_E(ThreadStruct& ts, bool shortForm) override;
  ConfigVar* Clone_E(ThreadStruct& ts) const override;
  sstring SyntaxDescription_E(ThreadStruct& ts) const override;
  bool Equals(ConfigVar& other) override;
  long LongValue() const override { return 0; }

 protected:
  // Reads a whole token and decodes its %xx escapes; expected names the kind
  // in the unexpected-token report.
  void ReadText_E(ThreadStruct& ts, ConfigCommand* command, const char* source, long argNumber,
                  ConfigTokenIterator& it, ConfigTokenIterator end, const char* expected);

  sstring text_;
};

// A text naming a file or directory: a ConfigString with its own syntax text
// and error wording.
class ConfigPathname : public ConfigString {
 public:
  ConfigPathname(ThreadStruct& ts, const char* text) : ConfigString(ts, text) {}
  void GetFromConfig_E(ThreadStruct& ts, ConfigCommand* command, const char* source,
                       long argNumber, ConfigTokenIterator& it, ConfigTokenIterator end) override;
  ConfigVar* Clone_E(ThreadStruct& ts) const override;
  sstring SyntaxDescription_E(ThreadStruct& ts) const override;
};

// A Unix permission mode, read as three or four octal digits and written as
// "%03o".
class ConfigPermissions : public ConfigVar {
 public:
  explicit ConfigPermissions(long mode) : mode_(mode) {}
  long GetValue() const { used_ = true; return mode_; }
  void SetValue(ThreadStruct& ts, long mode) { mode_ = mode; NoteValueChanged(ts); }

  void GetFromConfig_E(ThreadStruct& ts, ConfigCommand* command, const char* source,
                       long argNumber, ConfigTokenIterator& it, ConfigTokenIterator end) override;
  const char* ValueString_E(ThreadStruct& ts, bool shortForm) override;
  ConfigVar* Clone_E(ThreadStruct& ts) const override;
  sstring SyntaxDescription_E(ThreadStruct& ts) const override;
  bool Equals(ConfigVar& other) override;
  long LongValue() const override { return mode_; }

 private:
  long mode_;
};

// The shared report of a missing or unreadable token: raises
// "{ERROR_UNEXPECTED_CONFIG_TOKEN}" with PARAM1 the expected kind, PARAM2 the
// argument number, PARAM3 the option's long name, PARAM4 the source and PARAM5
// the token in double quotes, or "{END_OF_CONFIG}" when token is null (the
// list has ended). previousToken is not used. Readers of structured blocks in
// other subsystems report through it too.
void GFCError(ThreadStruct& ts, const char* expected, const sstring& previousToken,
              ConfigCommand* command, const char* source, long argNumber, const char* token);

// Reads a byte size: the leading decimal whole number (64-bit, saturating)
// times the factor that the end of the text names: "k"/"K" 1024; "M", "Mb",
// "MB", "m", "Meg", "MEG", "meg" 2^20; "G", "Gb", "GB", "g", "Gig", "GIG",
// "gig" 2^30; "B", "b", "Bytes", "bytes", "BYTES" 1; anything else 1024. Text
// without a number reads as 0.
double ConfigSizeToDouble(const sstring& text);

// --- Options ---------------------------------------------------------------

class ConfigCommand {
 public:
  using Handler = void (*)(ConfigCommand*);

  // Takes ownership of the arguments, kept in the given order.
  ConfigCommand(bool inConfig, bool cgiProtected, CommandType type, ConfigCategory category,
                Handler handler, const char* longName, const char* shortcut,
                std::vector<ConfigVar*> vars);
  virtual ~ConfigCommand() = default;
  ConfigCommand(const ConfigCommand&) = delete;
  ConfigCommand& operator=(const ConfigCommand&) = delete;

  // Appends an argument; the option takes ownership.
  void AddVar(ConfigVar* var) { vars_.emplace_back(var); }

  const char* GetName() const { return longName_; }
  const char* GetShortcut() const { return shortcut_; }
  const std::vector<std::unique_ptr<ConfigVar>>& GetConfigVars() const { return vars_; }
  unsigned long NumVars() const { return vars_.size(); }
  ConfigVar* Var(unsigned long index) const { return vars_[index].get(); }
  ConfigCategory GetCategory() const { return category_; }
  bool IsCGIProtected() const { return cgiProtected_; }
  virtual bool IsInConfig() const { return inConfig_; }
  virtual CommandType GetCommandType() const { return type_; }
  virtual bool HasHandler() const { return handler_ != nullptr; }
  virtual Handler GetHandler() const { return handler_; }

  // A copy with the in-configuration flag set and a clone of every argument;
  // the option reader reads new values into such a copy.
  ConfigCommand* Clone_E(ThreadStruct& ts) const;

  // True when other has the same shortcut and, at every argument position of
  // this option, this argument is set and equals other's. Marks every
  // argument it compares as used.
  bool Equals(ConfigCommand& other);

  // Whether a configuration word names this option: the long name or the
  // shortcut in any letter case, with one optional leading "-" ("--cm" is
  // not "cm"). The option with shortcut "lf" also answers to "log_filter".
  bool NameMatches(const sstring& word) const;

  // Texts of the language module: OPTION_LABEL_<shortcut> (its own name when
  // undefined), OPTION_SHORT_DESCRIPTION_<shortcut> and
  // OPTION_LONG_DESCRIPTION_<shortcut> (an undefined description raises
  // "{ERROR_UNDEFINED_VARIABLE}" and gives the empty text).
  sstring Label_E(ThreadStruct& ts) const;
  sstring Description_E(ThreadStruct& ts) const;
  sstring LongDescription_E(ThreadStruct& ts) const;

 private:
  const char* longName_;
  const char* shortcut_;
  std::vector<std::unique_ptr<ConfigVar>> vars_;
  bool inConfig_;
  CommandType type_;
  ConfigCategory category_;
  Handler handler_;
  bool cgiProtected_;
};

#endif  // VENDRIX_CONFIG_CONFIG_TYPES_H_
