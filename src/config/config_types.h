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

// The 25 option categories; their short names are categoryshortnames, below.
// Categories 1 to 3 are the global ones.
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
// The short name of each option category (1 to 25).
extern const char* const categoryshortnames[26];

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
  bool GetValue() const {
    used_ = true;
    return value_;
  }
  void SetValue(ThreadStruct& ts, bool value) {
    value_ = value;
    NoteValueChanged(ts);
  }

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
  long GetValue() const {
    used_ = true;
    return value_;
  }
  void SetValue(ThreadStruct& ts, long value) {
    value_ = value;
    NoteValueChanged(ts);
  }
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
  double GetValue() const {
    used_ = true;
    return value_;
  }
  void SetValue(ThreadStruct& ts, double value) {
    value_ = value;
    NoteValueChanged(ts);
  }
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
  const char* GetValue() const {
    used_ = true;
    return text_.c_str();
  }
  // Stores the text unchanged (no escape decoding).
  void SetValue(ThreadStruct& ts, const char* text) {
    text_ = text;
    NoteValueChanged(ts);
  }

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
  long GetValue() const {
    used_ = true;
    return mode_;
  }
  void SetValue(ThreadStruct& ts, long mode) {
    mode_ = mode;
    NoteValueChanged(ts);
  }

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

// --- Database keys -------------------------------------------------------------

// A key of the statistics database as an option value: one item number per
// database field of the request, in field order.
using ConfigKeyItems = std::vector<unsigned long>;

// The item numbering of the statistics database, through which the key kinds
// turn item texts into item numbers and back. The database installs it once at
// start-up, before other threads exist; until then (null) reading an item text
// and writing a key are internal errors. Each function raises its own errors.
struct ConfigKeyItemNaming {
  // The item number of text in the field, adding the item when it is new.
  unsigned long (*getNumFromItem_E)(ThreadStruct& ts, long field, const char* text);
  // The item's text, in the thread's temporary string pool.
  char* (*getItemFromNum_E)(ThreadStruct& ts, long field, unsigned long item);
  // The field's root item number (stored false: the root the reports show).
  unsigned long (*getRoot_E)(ThreadStruct& ts, long field, bool stored);
};
void SetConfigKeyItemNaming(const ConfigKeyItemNaming* naming);
const ConfigKeyItemNaming* GetConfigKeyItemNaming();

// What the two key kinds share: the key, its written text (the item text of
// every database field, each followed by one blank, in both forms), its syntax
// text "( {field values} )" and its equality. No built-in option has a key
// argument; they belong to the vocabulary of option kinds.
class ConfigKey : public ConfigVar {
 public:
  const ConfigKeyItems& GetValue() const {
    used_ = true;
    return items_;
  }
  void SetValue(ThreadStruct& ts, const ConfigKeyItems& key) {
    items_ = key;
    NoteValueChanged(ts);
  }

  // Reads one token per database field (ReadItem_E). The numbers read before
  // a failure stay stored; a complete key raises the set mark.
  void GetFromConfig_E(ThreadStruct& ts, ConfigCommand* command, const char* source,
                       long argNumber, ConfigTokenIterator& it, ConfigTokenIterator end) override;
  // The empty text, with the error raised, when an item has no text.
  const char* ValueString_E(ThreadStruct& ts, bool shortForm) override;
  sstring SyntaxDescription_E(ThreadStruct& ts) const override;
  long LongValue() const override { return -1; }

 protected:
  // Sized for the database fields of ts's process state; the given key's
  // numbers are copied into it (missing ones are 0).
  ConfigKey(ThreadStruct& ts, const ConfigKeyItems& key);
  ConfigKey(const ConfigKey&) = default;
  // Marks both used; equal when other holds this key's number at every
  // position of this key (other may hold more).
  bool KeysEqual(ConfigKey& other);
  // The item number that token names in the database field; false after
  // raising an error.
  virtual bool ReadItem_E(ThreadStruct& ts, ConfigCommand* command, const char* source,
                          long argNumber, long field, const sstring& token,
                          unsigned long& number) = 0;

  ConfigKeyItems items_;
};

// A key read as item texts: one token per database field, the item's text or
// "root" (exact case) for the field's root item. A text the field does not
// hold yet is added to the field's items.
class ConfigDBId : public ConfigKey {
 public:
  ConfigDBId(ThreadStruct& ts, const ConfigKeyItems& key) : ConfigKey(ts, key) {}
  ConfigVar* Clone_E(ThreadStruct& ts) const override;
  bool Equals(ConfigVar& other) override;

 protected:
  bool ReadItem_E(ThreadStruct& ts, ConfigCommand* command, const char* source, long argNumber,
                  long field, const sstring& token, unsigned long& number) override;
};

// A key read as item numbers: one decimal number per database field, read as
// strtol does (leading white space and sign, saturating at the 32-bit range);
// a negative number or characters after the number are refused ("Integer
// value"). Written as item texts, as ConfigDBId.
class ConfigDBIdNums : public ConfigKey {
 public:
  ConfigDBIdNums(ThreadStruct& ts, const ConfigKeyItems& key) : ConfigKey(ts, key) {}
  ConfigVar* Clone_E(ThreadStruct& ts) const override;
  bool Equals(ConfigVar& other) override;

 protected:
  bool ReadItem_E(ThreadStruct& ts, ConfigCommand* command, const char* source, long argNumber,
                  long field, const sstring& token, unsigned long& number) override;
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

  // The option as configuration text (write_config_file.cc): the shortcut
  // (shortForm) or the long name, then every value written so that the
  // tokenizer and the value readers give it back, each followed by a blank;
  // an empty value is "{empty}" with markEmpty, else two double quotes.
  // Structured options give their whole block. The text lives in the
  // thread's temporary string pool; empty with the error set on failure.
  const char* AsConfigString_E(ThreadStruct& ts, bool shortForm, bool markEmpty);
  // The shortcut and the short form of every value, each followed by a
  // blank; no escaping. Empty on failure.
  sstring ShortString_E(ThreadStruct& ts);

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
