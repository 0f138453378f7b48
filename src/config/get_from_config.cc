// Reading typed option values from configuration tokens, and the shared
// report of a missing or unreadable token.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_types.h"
#include "runtime/database_info.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

sstring LongText(long value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%ld", value);
  return text;
}

sstring DoubleText(double value) {
  char text[400];
  std::snprintf(text, sizeof(text), "%.2f", value);
  return text;
}

// Advances to the value token. Null when the list has ended.
const sstring* NextToken(ConfigTokenIterator& it, ConfigTokenIterator end) {
  ++it;
  if (it == end) return nullptr;
  return &*it;
}

// GFCError's token-before-the-value parameter is unused; readers pass this.
const sstring kNoPreviousToken;

// "{ERROR_GREATER_THAN_MAX}" or "{ERROR_LESS_THAN_MIN}": PARAM1 the argument
// number, PARAM2 the option's label, PARAM3 the number, PARAM4 the bound.
void RaiseBoundError(ThreadStruct& ts, const char* message, ConfigCommand* command, long argNumber,
                     const sstring& number, const sstring& bound) {
  sstring label = command ? command->Label_E(ts) : sstring();
  Raise_E(ts, message, {LongText(argNumber), label, number, bound}, __FILE__, __LINE__);
}

bool IsStrtolSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Reads a decimal number from the front of text as strtol with base 10 does:
// optional leading white space and sign, digits, a value outside the 32-bit
// range saturating at its ends. Returns where reading stopped: text itself
// when there is no digit (the number is then 0).
const char* ReadDecimalLong(const char* text, long& number) {
  const char* p = text;
  while (IsStrtolSpace(*p)) p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  number = 0;
  if (*p < '0' || *p > '9') return text;
  long long magnitude = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    if (magnitude <= 2147483648LL) magnitude = magnitude * 10 + (*p - '0');
  }
  long long signedValue = negative ? -magnitude : magnitude;
  if (signedValue > kLongMax) signedValue = kLongMax;
  if (signedValue < kLongMin) signedValue = kLongMin;
  number = static_cast<long>(signedValue);
  return p;
}

}  // namespace

void GFCError(ThreadStruct& ts, const char* expected, const sstring&, ConfigCommand* command,
              const char* source, long argNumber, const char* token) {
  Raise_E(ts, "{ERROR_UNEXPECTED_CONFIG_TOKEN}",
          {expected ? expected : "", LongText(argNumber), command ? command->GetName() : "",
           Literal(source ? source : ""),
           token ? Literal(sstring("\"") + token + "\"") : ErrorParam("{END_OF_CONFIG}")},
          __FILE__, __LINE__);
}

void ConfigBool::GetFromConfig_E(ThreadStruct& ts, ConfigCommand* command, const char* source,
                                 long argNumber, ConfigTokenIterator& it,
                                 ConfigTokenIterator end) {
  const sstring& previous = kNoPreviousToken;
  const sstring* token = NextToken(it, end);
  if (!token) {
    sstring expected = GetLanguageModuleVariable_E(ts, "BOOLEAN_VALUE");
    GFCError(ts, expected.c_str(), previous, command, source, argNumber, nullptr);
    return;
  }
  sstring lower = *token;
  lower.ConvertToLowercase();
  if (lower == "true" || lower == "t") {
    value_ = true;
  } else if (lower == "false" || lower == "f") {
    value_ = false;
  } else {
    GFCError(ts, "Boolean value", previous, command, source, argNumber, token->c_str());
    return;
  }
  NoteValueChanged(ts);
}

void ConfigLong::GetFromConfig_E(ThreadStruct& ts, ConfigCommand* command, const char* source,
                                 long argNumber, ConfigTokenIterator& it,
                                 ConfigTokenIterator end) {
  const sstring& previous = kNoPreviousToken;
  const sstring* token = NextToken(it, end);
  if (!token) {
    GFCError(ts, "Integer value", previous, command, source, argNumber, nullptr);
    return;
  }
  // Only blanks are trimmed; strtol then skips any other leading white space.
  std::string_view text = token->view();
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  sstring trimmed(text);

  long number = 0;
  const char* rest = ReadDecimalLong(trimmed.c_str(), number);
  // A word without a single digit is no number at all (not the number 0,
  // which the bounds below would then name); an empty word reads as 0.
  bool digits = false;
  for (const char* p = trimmed.c_str(); p < rest; ++p) digits = digits || (*p >= '0' && *p <= '9');
  if (!trimmed.empty() && !digits) {
    GFCError(ts, "Integer value", previous, command, source, argNumber, trimmed.c_str());
    return;
  }

  if (number > max_) {
    RaiseBoundError(ts, "{ERROR_GREATER_THAN_MAX}", command, argNumber, LongText(number),
                    LongText(max_));
    return;
  }
  if (number < min_) {
    RaiseBoundError(ts, "{ERROR_LESS_THAN_MIN}", command, argNumber, LongText(number),
                    LongText(min_));
    return;
  }
  if (*rest != '\0') {
    GFCError(ts, "Integer value", previous, command, source, argNumber, trimmed.c_str());
    return;
  }
  value_ = number;
  NoteValueChanged(ts);
}

void ConfigBytes::GetFromConfig_E(ThreadStruct& ts, ConfigCommand* command, const char* source,
                                  long argNumber, ConfigTokenIterator& it,
                                  ConfigTokenIterator end) {
  const sstring& previous = kNoPreviousToken;
  const sstring* token = NextToken(it, end);
  if (!token) {
    sstring expected = ProcessDocPage_E(ts, "{NUMBER_OF_BYTES}");
    GFCError(ts, expected.c_str(), previous, command, source, argNumber, nullptr);
    return;
  }
  double number = ConfigSizeToDouble(*token);
  if (number > max_) {
    RaiseBoundError(ts, "{ERROR_GREATER_THAN_MAX}", command, argNumber, DoubleText(number),
                    DoubleText(max_));
    return;
  }
  if (number < min_) {
    RaiseBoundError(ts, "{ERROR_LESS_THAN_MIN}", command, argNumber, DoubleText(number),
                    DoubleText(min_));
    return;
  }
  value_ = number;
  NoteValueChanged(ts);
}

void ConfigString::ReadText_E(ThreadStruct& ts, ConfigCommand* command, const char* source,
                              long argNumber, ConfigTokenIterator& it, ConfigTokenIterator end,
                              const char* expected) {
  const sstring& previous = kNoPreviousToken;
  const sstring* token = NextToken(it, end);
  if (!token) {
    GFCError(ts, expected, previous, command, source, argNumber, nullptr);
    return;
  }
  std::string text = token->str();
  ConvertEscapeSequences(text.data());
  text.resize(std::strlen(text.c_str()));
  text_ = text;
  NoteValueChanged(ts);
}

void ConfigString::GetFromConfig_E(ThreadStruct& ts, ConfigCommand* command, const char* source,
                                   long argNumber, ConfigTokenIterator& it,
                                   ConfigTokenIterator end) {
  ReadText_E(ts, command, source, argNumber, it, end, "String value");
}

void ConfigPathname::GetFromConfig_E(ThreadStruct& ts, ConfigCommand* command, const char* source,
                                     long argNumber, ConfigTokenIterator& it,
                                     ConfigTokenIterator end) {
  ReadText_E(ts, command, source, argNumber, it, end, "Pathname value");
}

void ConfigPermissions::GetFromConfig_E(ThreadStruct& ts, ConfigCommand* command,
                                        const char* source, long argNumber,
                                        ConfigTokenIterator& it, ConfigTokenIterator end) {
  const sstring& previous = kNoPreviousToken;
  const sstring* token = NextToken(it, end);
  if (!token) {
    GFCError(ts, "Permissions value", previous, command, source, argNumber, nullptr);
    return;
  }
  bool valid = token->length() == 3 || token->length() == 4;
  long mode = 0;
  for (unsigned long i = 0; valid && i < token->length(); i++) {
    char c = (*token)[i];
    if (c < '0' || c > '7') {
      valid = false;
    } else {
      mode = mode * 8 + (c - '0');
    }
  }
  if (!valid) {
    GFCError(ts, "Permissions value", previous, command, source, argNumber, token->c_str());
    return;
  }
  mode_ = mode;
  NoteValueChanged(ts);
}

void ConfigKey::GetFromConfig_E(ThreadStruct& ts, ConfigCommand* command, const char* source,
                                long argNumber, ConfigTokenIterator& it, ConfigTokenIterator end) {
  const sstring& previous = kNoPreviousToken;
  unsigned long fields = static_cast<unsigned long>(NumDatabaseFields(*ts.globals));
  if (items_.size() < fields) items_.resize(fields, 0);
  for (unsigned long field = 0; field < fields; field++) {
    const sstring* token = NextToken(it, end);
    if (!token) {
      GFCError(ts, "String value", previous, command, source, argNumber, nullptr);
      return;
    }
    unsigned long number = 0;
    if (!ReadItem_E(ts, command, source, argNumber, static_cast<long>(field), *token, number)) {
      return;
    }
    items_[field] = number;
  }
  NoteValueChanged(ts);
}

bool ConfigDBId::ReadItem_E(ThreadStruct& ts, ConfigCommand*, const char*, long, long field,
                            const sstring& token, unsigned long& number) {
  const ConfigKeyItemNaming* naming = GetConfigKeyItemNaming();
  if (!naming) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return false;
  }
  number = token == "root" ? naming->getRoot_E(ts, field, false)
                           : naming->getNumFromItem_E(ts, field, token.c_str());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  return true;
}

bool ConfigDBIdNums::ReadItem_E(ThreadStruct& ts, ConfigCommand* command, const char* source,
                                long argNumber, long, const sstring& token,
                                unsigned long& number) {
  long value = 0;
  const char* rest = ReadDecimalLong(token.c_str(), value);
  // Item numbers are never negative; such a token names no item.
  if (*rest != '\0' || value < 0) {
    GFCError(ts, "Integer value", kNoPreviousToken, command, source, argNumber, token.c_str());
    return false;
  }
  number = static_cast<unsigned long>(value);
  return true;
}
