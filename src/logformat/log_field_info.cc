#include "logformat/log_field_info.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "runtime/config_struct.h"
#include "logformat/parse_log_entry.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

const char* const log_field_type_name[14] = {
    nullptr,     "page",     "url",   "date/time", "date",    "time",         "host",
    "visitorid", "response", "agent", "size",      "integer", "hierarchical", "flat",
};

namespace {

// Letter case folded with the plain ASCII mapping; equal only at equal length.
bool EqualIgnoringCase(const sstring& a, const char* b) {
  unsigned long n = a.length();
  for (unsigned long i = 0; i < n; i++) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (y == 0) return false;
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return b[n] == '\0';
}

// The label of type code, as the template "{LOG_FIELD_TYPE_" NAME "}" expands.
// A defined label holding no bracket and no "%" expands to itself, so it is
// taken as stored (into text) without running the expansion; any other label
// goes through the expansion. The result lives until text changes or the next
// temporary text of the thread.
const char* TypeLabel_E(ThreadStruct& ts, int code, std::string& text) {
  sstring name = sstring("LOG_FIELD_TYPE_") + log_field_type_name[code];
  if (!ts.errorFlag) {
    bool defined = FindLanguageModuleVariable_E(ts, name, text);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return "";
    }
    if (defined && text.find_first_of("{}[]%") == std::string::npos) return text.c_str();
  }
  return ProcessDocPage_E(ts, sstring("{") + name + "}");
}

constexpr const char* kOptionName = "log_field_info";

// Reads the words of one block the way the typed option values read theirs:
// each read first moves to the next word; reaching the end of the list is the
// missing-value error. The argument number named in messages is the word's
// place in the block (the option word is 0).
class BlockWordReader {
 public:
  BlockWordReader(ThreadStruct& ts, ConfigTokenIterator* position, ConfigTokenIterator end,
                  const char* source)
      : ts_(ts), position_(position), end_(end), source_(source ? source : "") {}

  long ArgumentNumber() const { return argument_; }

  // The next word as a text, "%" escapes decoded.
  bool ReadString_E(sstring& value) {
    const sstring* word = Next_E("String value");
    if (!word) return false;
    std::string text(word->view());
    ConvertEscapeSequences(text.data());
    value = sstring(text.c_str());
    return true;
  }

  // The next word as a decimal integer within [minimum, maximum].
  bool ReadLong_E(long minimum, long maximum, long& value) {
    const sstring* word = Next_E("Integer value");
    if (!word) return false;
    std::string text(word->view());
    size_t first = text.find_first_not_of(' ');
    size_t last = text.find_last_not_of(' ');
    text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    char* stop = nullptr;
    errno = 0;
    long long number = std::strtoll(text.c_str(), &stop, 10);
    if (number > INT_MAX) number = INT_MAX;
    if (number < INT_MIN) number = INT_MIN;
    if (number > maximum || number < minimum) {
      Raise_E(ts_, (number > maximum ? "{ERROR_GREATER_THAN_MAX}" : "{ERROR_LESS_THAN_MIN}"),
              {std::to_string(argument_), kOptionName, std::to_string(number),
               std::to_string(number > maximum ? maximum : minimum)},
              __FILE__, __LINE__);
      return false;
    }
    if (stop && *stop != '\0') {
      Unreadable_E("Integer value", text.c_str());
      return false;
    }
    value = static_cast<long>(number);
    return true;
  }

  // The next word as a truth value: "true", "t", "false" or "f", any case.
  bool ReadBool_E(bool& value) {
    const sstring* word = Next_E(nullptr);
    if (!word) return false;
    if (EqualIgnoringCase(*word, "true") || EqualIgnoringCase(*word, "t")) {
      value = true;
    } else if (EqualIgnoringCase(*word, "false") || EqualIgnoringCase(*word, "f")) {
      value = false;
    } else {
      Unreadable_E("Boolean value", word->c_str());
      return false;
    }
    return true;
  }

 private:
  // Moves to the next word; null with the error raised at the end of the list.
  // expected null means a truth value, whose missing-value text is a language
  // text of its own.
  const sstring* Next_E(const char* expected) {
    argument_++;
    ++*position_;
    if (*position_ == end_) {
      sstring kind = expected ? sstring(expected)
                              : GetLanguageModuleVariable_E(ts_, "BOOLEAN_VALUE");
      Report_E(kind, "{END_OF_CONFIG}", false);
      return nullptr;
    }
    return &**position_;
  }

  void Unreadable_E(const char* expected, const char* word) {
    Report_E(expected, sstring("\"") + word + "\"", true);
  }

  // found is the profile's own word (shown literally) or the end-of-text
  // reference.
  void Report_E(const sstring& expected, const sstring& found, bool foundIsWord) {
    ErrorParam shownFound = foundIsWord ? Literal(found) : ErrorParam(found);
    Raise_E(ts_, "{ERROR_UNEXPECTED_CONFIG_TOKEN}",
            {expected, argument_, kOptionName, Literal(source_), shownFound}, __FILE__, __LINE__);
  }

  ThreadStruct& ts_;
  ConfigTokenIterator* position_;
  ConfigTokenIterator end_;
  sstring source_;
  long argument_ = 0;
};

// Reads the eight words of a standard-layout field after its name.
bool ReadStandardFieldRest_E(BlockWordReader& reader, LogFieldInfo& field) {
  sstring expandedWord;
  if (!reader.ReadString_E(field.type) ||
      !reader.ReadLong_E(0, kMaxLogFieldPosition, field.index) ||
      !reader.ReadLong_E(0, kMaxLogFieldPosition, field.subindex) ||
      !reader.ReadString_E(field.hierarchyDividers) ||
      !reader.ReadBool_E(field.leftToRightHierarchy) || !reader.ReadBool_E(field.leadingDivider) ||
      !reader.ReadBool_E(field.caseSensitive) || !reader.ReadString_E(expandedWord)) {
    return false;
  }
  // Only this exact word opens the field; format descriptions write "".
  field.expanded = expandedWord == "expanded";
  return true;
}

// The twelve words of a numbered-layout field after its position.
bool ReadNumberedField_E(BlockWordReader& reader, LogFieldInfo& field) {
  sstring unused;
  sstring expandedWord;
  if (!reader.ReadString_E(field.name) || !reader.ReadString_E(field.type) ||
      !reader.ReadString_E(unused) || !reader.ReadLong_E(0, kMaxLogFieldPosition, field.index) ||
      !reader.ReadLong_E(0, kMaxLogFieldPosition, field.subindex) ||
      !reader.ReadString_E(field.hierarchyDividers) ||
      !reader.ReadBool_E(field.leftToRightHierarchy) || !reader.ReadBool_E(field.leadingDivider) ||
      !reader.ReadString_E(unused) || !reader.ReadString_E(unused) ||
      !reader.ReadString_E(expandedWord) || !reader.ReadString_E(unused)) {
    return false;
  }
  // Old profiles wrote subindex 1 for whole fields; only these two names
  // really had subfields.
  if (field.subindex == 1 && field.name != "date/time" && field.name != "operation") {
    field.subindex = 0;
  }
  field.expanded = expandedWord == "expanded";
  field.caseSensitive = true;
  return true;
}

bool IsVisitorIdField(ThreadStruct& ts, const LogFieldInfo& field) {
  if (field.type == "visitorid" || field.type == "visitor id") return true;
  return field.type == GetLanguageModuleVariable_E(ts, "LOG_FIELD_TYPE_visitorid");
}

// Appends value as one double-quoted word that the configuration reader
// (which decodes "%" escapes once while splitting words and the text reader
// once more) turns back into exactly value: a double quote, line breaks and
// "%" are written as escapes, and an "&" before a digit as its numeric byte
// escape so that it starts no escape of its own.
void AppendQuotedValue(std::string& out, const sstring& value) {
  out += '"';
  unsigned long n = value.length();
  for (unsigned long i = 0; i < n; i++) {
    char ch = value[i];
    switch (ch) {
      case '"': out += "%22"; break;
      case '%': out += "%2525"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      case '&':
        if (value[i + 1] >= '0' && value[i + 1] <= '9') {
          out += "&038;";
        } else {
          out += '&';
        }
        break;
      default: out += ch;
    }
  }
  out += '"';
}

}  // namespace

LogFieldInfo::LogFieldInfo(GlobalsStruct& globals, ConfigStruct& config)
    : globals_(&globals), config_(&config) {
  Set("untitled", "flat", 0, 0, "/?", true, true, false, false);
  NoteLogFieldDerivationsChanged();
}

LogFieldInfo::~LogFieldInfo() { NoteLogFieldDerivationsChanged(); }

LogFieldInfo::LogFieldInfo(const LogFieldInfo& other)
    : derivedFrom1(other.derivedFrom1),
      derivedFrom2(other.derivedFrom2),
      globals_(other.globals_),
      config_(other.config_) {
  Set(other.name.c_str(), other.type.c_str(), other.index, other.subindex,
      other.hierarchyDividers.c_str(), other.leftToRightHierarchy, other.leadingDivider,
      other.caseSensitive, other.expanded);
  NoteLogFieldDerivationsChanged();
}

void LogFieldInfo::Set(const char* n, const char* t, long idx, long subidx, const char* dividers,
                       bool leftToRight, bool leading, bool caseSens, bool exp) {
  name = n;
  if (EqualIgnoringCase(name, "path")) name = "page";
  type = t;
  typeCode = 0;
  index = idx;
  subindex = subidx;
  hierarchyDividers = dividers;
  leftToRightHierarchy = leftToRight;
  leadingDivider = leading;
  caseSensitive = caseSens;
  expanded = exp;
}

int LogFieldInfo::GetLogFieldType_E(ThreadStruct& ts) {
  if (typeCode != 0) return typeCode;
  std::string labelText;
  for (int code = 1; code <= kNumLogFieldTypes; code++) {
    if (EqualIgnoringCase(type, log_field_type_name[code])) {
      typeCode = code;
      return typeCode;
    }
    // The editor submits the label in the current language.
    const char* label = TypeLabel_E(ts, code, labelText);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return 0;
    }
    if (EqualIgnoringCase(type, label)) {
      typeCode = code;
      return typeCode;
    }
  }
  Raise_E(ts, "{ERROR_UNKNOWN_LOG_FIELD_TYPE}", {Literal(type)}, __FILE__, __LINE__);
  return 0;
}

void AddLogField(ThreadStruct& ts, LogFieldInfo* field) { ts.config->logFields.push_back(field); }

void DeleteAllLogFields(ThreadStruct& ts) {
  for (LogFieldInfo* field : ts.config->logFields) delete field;
  ts.config->logFields.clear();
}

void CloseLogFieldListGaps(ThreadStruct& ts) {
  std::vector<LogFieldInfo*>& list = ts.config->logFields;
  size_t kept = 0;
  for (LogFieldInfo* field : list) {
    if (field) list[kept++] = field;
  }
  list.resize(kept);
}

void TranslateLogFieldName_E(ThreadStruct& ts, sstring& name) {
  sstring variable = sstring("FIELD_NAME_") + name;
  bool defined = VariableDefined_E(ts, variable);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  if (!defined) return;
  sstring value = GetLanguageModuleVariable_E(ts, variable);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  name = value;
}

bool HasSizeField(ThreadStruct& ts) {
  for (const LogFieldInfo* field : ts.config->logFields) {
    if (field && field->type == "size") return true;
  }
  return false;
}

void GetLogFieldInfoFromConfig_E(ThreadStruct& ts, ConfigCommand* /*option*/,
                                 ConfigTokenIterator* position, const char* source,
                                 ConfigTokenIterator end, int configurationType) {
  // Format descriptions, profile lists and the built-in defaults only have
  // their blocks checked; the profile's fields stay as they are.
  bool replacing = configurationType != kConfigTypeLogFormatDescription &&
                   configurationType != kConfigTypeProfileList &&
                   configurationType != kConfigTypeBuiltInDefaults;
  EnsureLanguageModuleInitialized_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ConfigStruct& config = *ts.config;
  BlockWordReader reader(ts, position, end, source);

  sstring layout;
  if (!reader.ReadString_E(layout)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  long position1 = std::strtol(layout.c_str(), nullptr, 10);

  if (position1 != 0) {
    // Older layout: one option per field, at a 1-based position.
    if (position1 < 1 || position1 > kMaxLogFieldPosition) {
      Raise_E(ts, "{ERROR_INVALID_LFI_POSITION}", {Literal(layout), Literal(source ? source : "")},
              __FILE__, __LINE__);
      return;
    }
    config.oldProfile = true;
    auto field = std::make_unique<LogFieldInfo>(*ts.globals, config);
    if (!ReadNumberedField_E(reader, *field)) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (!replacing) return;
    // Places not yet given stay empty until the whole text is read
    // (CloseLogFieldListGaps).
    std::vector<LogFieldInfo*>& list = config.logFields;
    size_t slot = static_cast<size_t>(position1 - 1);
    if (list.size() <= slot) list.resize(slot + 1, nullptr);
    delete list[slot];
    list[slot] = field.release();
    return;
  }

  if (layout != "standard") {
    Raise_E(ts, "{ERROR_INVALID_LFI_LAYOUT}\n", {Literal(source ? source : "")}, __FILE__,
            __LINE__);
    return;
  }

  if (replacing) DeleteAllLogFields(ts);
  while (true) {
    auto field = std::make_unique<LogFieldInfo>(*ts.globals, config);
    if (!reader.ReadString_E(field->name)) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    TranslateLogFieldName_E(ts, field->name);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (field->name == "field_end") break;
    if (!ReadStandardFieldRest_E(reader, *field)) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (replacing) AddLogField(ts, field.release());
  }

  if (!replacing) return;
  SetupDerivedLogFields_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ComputeSubindexing_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

sstring GetLogFieldInfoAsString_E(ThreadStruct& ts, bool shortForm) {
  const char* yes = shortForm ? "t" : "true";
  const char* no = shortForm ? "f" : "false";
  std::string out = shortForm ? "lfi" : "log_field_info";
  out += "\n  standard\n";
  for (const LogFieldInfo* field : ts.config->logFields) {
    if (!field || field->derivedFrom1 != kNotDerived || IsVisitorIdField(ts, *field)) continue;
    out += "  ";
    AppendQuotedValue(out, field->name);
    out += ' ';
    AppendQuotedValue(out, field->type);
    out += ' ';
    out += std::to_string(field->index);
    out += ' ';
    out += std::to_string(field->subindex);
    out += ' ';
    AppendQuotedValue(out, field->hierarchyDividers);
    out += ' ';
    out += field->leftToRightHierarchy ? yes : no;
    out += ' ';
    out += field->leadingDivider ? yes : no;
    out += ' ';
    out += field->caseSensitive ? yes : no;
    out += ' ';
    out += field->expanded ? "expanded" : "collapsed";
    out += " \n";
  }
  out += "  field_end";
  return sstring(std::move(out));
}
