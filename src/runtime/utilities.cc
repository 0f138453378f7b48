#include "runtime/utilities.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>

#include "runtime/config_struct.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"
#include "runtime/language_services.h"
#include "runtime/well_known_fields.h"

namespace {
constexpr double kKilo = 1024.0;
constexpr double kMega = 1048576.0;
constexpr double kGiga = 1073741824.0;

inline bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A double cut toward zero into a long; out-of-range values saturate and NaN
// gives 0, where a plain cast would be undefined.
long TruncateToLong(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return LONG_MAX;
  if (v <= -9223372036854775808.0) return LONG_MIN;
  return static_cast<long>(v);
}

// Writes value in fixed notation with the given decimals (as "%.Nf" in the C
// locale) and returns the end. out must hold 400 bytes: the largest double
// has 309 integer digits.
char* PutFixed(char* out, double value, int decimals) {
  std::to_chars_result r = std::to_chars(out, out + 399, value, std::chars_format::fixed,
                                         decimals);
  return r.ptr;
}

char* PutLong(char* out, long value) { return std::to_chars(out, out + 24, value).ptr; }

char* CopyNumberToPool(ThreadStruct& ts, const char* text, unsigned long length) {
  char* result = CopyToTempString_E(ts, text, length);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  return result;
}

// The leading whole number of a size text: blanks, an optional "+", digits;
// saturates at the largest 64-bit value. A "-" or no digits give 0.
uint64_t LeadingSizeNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsAsciiSpace(text[i])) i++;
  if (i < text.size() && text[i] == '+') i++;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
    uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

// The factor that the end of a size text names; the first matching row wins.
uint64_t SizeUnitFactor(std::string_view text, bool acceptUpperBytes) {
  struct Unit {
    const char* suffix;
    uint64_t factor;
  };
  static const Unit kUnits[] = {
      {"k", 1024},
      {"K", 1024},
      {"M", 1048576},
      {"Mb", 1048576},
      {"MB", 1048576},
      {"m", 1048576},
      {"Meg", 1048576},
      {"MEG", 1048576},
      {"meg", 1048576},
      {"G", 1073741824},
      {"Gb", 1073741824},
      {"GB", 1073741824},
      {"g", 1073741824},
      {"Gig", 1073741824},
      {"GIG", 1073741824},
      {"gig", 1073741824},
      {"B", 1},
      {"b", 1},
      {"Bytes", 1},
      {"bytes", 1},
  };
  for (const Unit& unit : kUnits) {
    if (text.ends_with(unit.suffix)) return unit.factor;
  }
  if (acceptUpperBytes && text.ends_with("BYTES")) return 1;
  return 1024;
}

uint64_t SaturatingProduct(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

// The five characters that HTML text and attribute values must not hold raw.
const char* HtmlEntity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return nullptr;
  }
}

unsigned long HtmlEscapedLength(std::string_view s) {
  unsigned long n = 0;
  for (char c : s) {
    const char* entity = HtmlEntity(c);
    n += entity ? std::strlen(entity) : 1;
  }
  return n;
}

// Writes the escaped text to out (room for HtmlEscapedLength bytes).
char* PutHtmlEscaped(char* out, std::string_view s) {
  for (char c : s) {
    const char* entity = HtmlEntity(c);
    if (entity) {
      size_t n = std::strlen(entity);
      std::memcpy(out, entity, n);
      out += n;
    } else {
      *out++ = c;
    }
  }
  return out;
}

sstring TwoDigitPart(long v) {
  char text[24];
  char* end = text;
  if (v <= 9) *end++ = '0';
  end = PutLong(end, v);
  return sstring(text, static_cast<unsigned long>(end - text));
}

bool IsDateTimeField(ThreadStruct& ts, long field) {
  return field >= 0 && field == ts.globals->fieldNums->dateTimeDBFieldNum;
}

sstring DateTimeItemName(ThreadStruct& ts, const sstring& item) {
  if (item.empty()) return "entire log period";
  if (item.length() < kDateTimeTextLength) return item;
  if (item[3] == '_') return item.substr(7, 4);
  sstring month = LanguageVariable_E(ts, "MONTH_" + item.substr(3, 3));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return sstring();
  }
  // The positions below are those of the text with the month name put in;
  // they hold while month names have three characters.
  sstring text = item.substr(0, 3) + month + item.substr(6);
  if (text[0] == '_') return text.substr(3, 8);
  if (text[12] == '_') return text.substr(0, 11);
  if (text[15] == '_') return text.substr(0, 15);
  if (text[18] == '_') return text.substr(0, 17);
  return text;
}
}  // namespace

// ---- Numbers ----

char* LongToString_E(ThreadStruct& ts, long value) {
  char* end = PutLong(ts.numberBuffer, value);
  return CopyNumberToPool(ts, ts.numberBuffer, static_cast<unsigned long>(end - ts.numberBuffer));
}

char* ULongToString_E(ThreadStruct& ts, long value) {
  char* end =
      std::to_chars(ts.numberBuffer, ts.numberBuffer + 24, static_cast<unsigned long>(value)).ptr;
  return CopyNumberToPool(ts, ts.numberBuffer, static_cast<unsigned long>(end - ts.numberBuffer));
}

char* TwoDigitLongToString_E(ThreadStruct& ts, long value) {
  char* out = ts.numberBuffer;
  // "%02ld": the width counts a minus sign, so only 0..9 get the "0".
  if (value >= 0 && value <= 9) *out++ = '0';
  char* end = PutLong(out, value);
  return CopyNumberToPool(ts, ts.numberBuffer, static_cast<unsigned long>(end - ts.numberBuffer));
}

char* DoubleToString_E(ThreadStruct& ts, double value) {
  // Written from byte 100 so an integer text at the buffer's start survives.
  char* start = ts.numberBuffer + 100;
  char* limit = ts.numberBuffer + sizeof ts.numberBuffer - 1;
  std::to_chars_result r = std::to_chars(start, limit, value, std::chars_format::fixed, 2);
  if (r.ec != std::errc()) {
    // Only magnitudes beyond 10^156 are too long for fixed notation here.
    r = std::to_chars(start, limit, value, std::chars_format::scientific, 2);
  }
  return CopyNumberToPool(ts, start, static_cast<unsigned long>(r.ptr - start));
}

char* LongToString(ThreadStruct& ts, long value) {
  char* end = PutLong(ts.numberBuffer, value);
  *end = '\0';
  return ts.numberBuffer;
}

sstring HitsOrBytes(ThreadStruct& ts, bool hits, double value, bool withUnit, bool sampled,
                    bool shortUnits, bool twoDecimals) {
  const ConfigStruct& config = *ts.config;
  if (sampled) value *= static_cast<double>(config.skip_log_entries) + 1.0;
  char text[448];
  char* end = text;
  if (hits) {
    long count = TruncateToLong(value);
    end = PutLong(end, count);
    if (withUnit) {
      std::string result(text, end);
      result += ' ';
      result += config.entry_name.view();
      if (count != 1) result += 's';
      return sstring(std::move(result));
    }
    return sstring(text, static_cast<unsigned long>(end - text));
  }

  int decimals = twoDecimals ? 2 : 0;
  const char* unit;
  if (config.internal_scratch_option.startsWith("export")) {
    end = PutFixed(end, value, 0);
    unit = "";
  } else if (value > 4 * kGiga) {
    end = PutFixed(end, value / kGiga, decimals);
    unit = shortUnits ? "G" : " Gig";
  } else if (value > 4 * kMega) {
    end = PutFixed(end, value / kMega, decimals);
    unit = shortUnits ? "M" : " Meg";
  } else if (value > 4 * kKilo) {
    end = PutFixed(end, value / kKilo, decimals);
    unit = "k";
  } else {
    long bytes = TruncateToLong(value);
    end = PutLong(end, bytes);
    unit = shortUnits ? "b" : (bytes == 1 ? " byte" : " bytes");
  }
  size_t unitLength = std::strlen(unit);
  std::memcpy(end, unit, unitLength);
  end += unitLength;
  return sstring(text, static_cast<unsigned long>(end - text));
}

sstring ColorToHTMLColor(const CCColor& color, double shade) {
  auto shaded = [shade](unsigned char part) -> unsigned {
    double v = part;
    double result;
    if (shade <= 0) result = v;
    else if (shade <= 0.5) result = 2 * v * shade;
    else result = v + (255 - v) * (2 * shade - 1);
    // Shades beyond 1 would leave the byte range; "%02x" must stay two digits.
    if (!(result > 0)) return 0;
    if (result >= 255) return 255;
    return static_cast<unsigned>(result);
  };
  static const char kHex[] = "0123456789abcdef";
  char text[8] = "#";
  const unsigned parts[3] = {shaded(color.red), shaded(color.green), shaded(color.blue)};
  for (int i = 0; i < 3; i++) {
    text[1 + 2 * i] = kHex[parts[i] >> 4];
    text[2 + 2 * i] = kHex[parts[i] & 15];
  }
  text[7] = '\0';
  return sstring(text);
}

unsigned long SizeToLong(const sstring& text) {
  return SaturatingProduct(LeadingSizeNumber(text.view()), SizeUnitFactor(text.view(), false));
}

double SizeToDouble(const sstring& text) {
  return static_cast<double>(
      SaturatingProduct(LeadingSizeNumber(text.view()), SizeUnitFactor(text.view(), true)));
}

sstring SizeToExactText(double bytes, bool shortUnits) {
  uint64_t n = 0;
  if (bytes >= 18446744073709551615.0) n = UINT64_MAX;
  else if (bytes > 0) n = static_cast<uint64_t>(std::round(bytes));
  std::string text;
  if (n != 0 && n % 1073741824 == 0) {
    text = std::to_string(n / 1073741824) + (shortUnits ? "G" : " Gig");
  } else if (n != 0 && n % 1048576 == 0) {
    text = std::to_string(n / 1048576) + (shortUnits ? "M" : " Meg");
  } else if (n != 0 && n % 1024 == 0) {
    text = std::to_string(n / 1024) + "k";
  } else {
    text = std::to_string(n) + "b";
  }
  return sstring(std::move(text));
}

// ---- Times ----

sstring TimeStamp() {
  time_t now = time(nullptr);
  struct tm local;
  if (!localtime_r(&now, &local)) return sstring();
  char text[32];
  char* p = text;
  auto two = [&p](int v) {
    *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  two(local.tm_mday);
  *p++ = '/';
  std::memcpy(p, MonthAbbreviation(local.tm_mon + 1), 3);
  p += 3;
  *p++ = '/';
  p = std::to_chars(p, text + sizeof text, local.tm_year + 1900).ptr;
  *p++ = ' ';
  two(local.tm_hour);
  *p++ = ':';
  two(local.tm_min);
  *p++ = ':';
  two(local.tm_sec);
  return sstring(text, static_cast<unsigned long>(p - text));
}

sstring DurationText(ThreadStruct&, long seconds) {
  if (seconds < 0) seconds = 0;
  long hours = seconds / 3600;
  long minutes = seconds % 3600 / 60;
  long secs = seconds % 60;
  return TwoDigitPart(hours) + ":" + TwoDigitPart(minutes) + ":" + TwoDigitPart(secs);
}

// ---- Database items ----

sstring ItemName(ThreadStruct& ts, long field, const sstring& item) {
  const GlobalsStruct& g = *ts.globals;
  if (IsDateTimeField(ts, field)) {
    sstring name = DateTimeItemName(ts, item);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return name;
  }
  if (field >= 0 && field == g.fieldNums->pageDBFieldNum) return item;
  if (field >= 0 && field == g.fieldNums->hostDBFieldNum) {
    if (item.empty()) return "entire network";
    if (item == ".ipnumberonly") return "IP numbers";
  }
  return item;
}

bool IsDayName(const sstring& item) {
  if (item.length() == 11) return true;
  if (item.length() < 11) return false;
  return item[12] == '_' && item[0] != '_';
}

bool IsMonthName(const sstring& item) {
  return item.length() >= kDateTimeTextLength && item[0] == '_' && item[3] != '_';
}

bool IsHourOrFinerName(const sstring& item) {
  return item.length() >= kDateTimeTextLength && item[12] != '_';
}

bool IsOrdinaryHostName(const sstring& item) {
  return !item.empty() && item[0] != '.' && item != "IPNumbers";
}

bool IsFilePageName(const sstring& item) {
  return !item.empty() && !item.endsWith('/') && !item.endsWith('?');
}

char* GetTextFromStringArray_E(ThreadStruct& ts, const char* const* pieces) {
  unsigned long total = 0;
  for (const char* const* p = pieces; p && *p; p++) total += std::strlen(*p);
  char* out = GetTempString_E(ts, total + 1);
  if (!out) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return const_cast<char*>(emptyString);
  }
  char* at = out;
  for (const char* const* p = pieces; p && *p; p++) {
    size_t n = std::strlen(*p);
    std::memcpy(at, *p, n);
    at += n;
  }
  *at = '\0';
  return out;
}

// ---- Escaping ----

char* FullyEscapeString_E(ThreadStruct& ts, const char* s) {
  if (!s) s = "";
  unsigned long length = std::strlen(s);
  char* out = GetTempString_E(ts, 3 * length + 1);
  if (!out) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return const_cast<char*>(emptyString);
  }
  static const char kHex[] = "0123456789ABCDEF";
  char* at = out;
  for (unsigned long i = 0; i < length; i++) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (IsAsciiAlnum(b)) {
      *at++ = static_cast<char>(b);
    } else {
      *at++ = '%';
      *at++ = kHex[b >> 4];
      *at++ = kHex[b & 15];
    }
  }
  *at = '\0';
  return out;
}

char* EscapeStringForHTML_E(ThreadStruct& ts, const char* s) {
  std::string_view text = s ? std::string_view(s) : std::string_view();
  unsigned long length = HtmlEscapedLength(text);
  char* out = GetTempString_E(ts, length + 1);
  if (!out) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return const_cast<char*>(emptyString);
  }
  *PutHtmlEscaped(out, text) = '\0';
  return out;
}

void AppendConfigEncoded(std::string& out, std::string_view value) {
  for (size_t i = 0; i < value.size(); i++) {
    char c = value[i];
    switch (c) {
      case '"': out += "%22"; break;
      case '#': out += "%23"; break;
      case '%': out += "%25"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      case '&':
        // "&" and three characters starting with a digit would be read as a
        // byte escape; "&038;" is read as the "&" itself.
        if (i + 1 < value.size() && value[i + 1] >= '0' && value[i + 1] <= '9') {
          out += "&038;";
        } else {
          out += '&';
        }
        break;
      default: out += c;
    }
  }
}

sstring EscapeForConfig_E(ThreadStruct&, const sstring& value) {
  std::string_view v = value.view();
  bool quote = v.empty() || v.find_first_of(" \t'\r\n") != std::string_view::npos;
  std::string out;
  out.reserve(v.size() + 8);
  if (quote) out += '"';
  AppendConfigEncoded(out, v);
  if (quote) out += '"';
  return sstring(std::move(out));
}

sstring EscapeForForm_E(ThreadStruct&, const sstring& value) {
  std::string out(HtmlEscapedLength(value.view()), '\0');
  PutHtmlEscaped(out.data(), value.view());
  return sstring(std::move(out));
}

sstring ConvertWildcardPatternToRegularExpression(const sstring& pattern, bool anchored) {
  std::string out;
  out.reserve(2 * pattern.length() + 2);
  if (anchored) out += '^';
  for (char c : pattern.view()) {
    switch (c) {
      case '?': out += '.'; break;
      case '*': out += ".*"; break;
      // Every other character special in an extended regular expression
      // stands for itself in a wildcard pattern.
      case '.':
      case '[':
      case ']':
      case '(':
      case ')':
      case '$':
      case '^':
      case '+':
      case '|':
      case '{':
      case '}':
      case '\\':
        out += '\\';
        out += c;
        break;
      default: out += c;
    }
  }
  if (anchored) out += '$';
  return sstring(std::move(out));
}

sstring MakeSafeFilename(const sstring& name) {
  std::string out(name.view());
  for (char& c : out) {
    if (c == '/' || c == ':') c = '_';
  }
  return sstring(std::move(out));
}

sstring MakeIdentifier(const sstring& name) {
  std::string_view v = name.view();
  if (v.size() >= 250) v = v.substr(v.size() - 249);
  std::string out = "_";
  out.reserve(v.size() + 1);
  for (char c : v) out += IsAsciiAlnum(static_cast<unsigned char>(c)) ? c : '_';
  return sstring(std::move(out));
}

void SplitOnDivider(std::vector<sstring>& pieces, const char* text, const char* divider) {
  std::string_view rest = text ? std::string_view(text) : std::string_view();
  std::string_view div = divider ? std::string_view(divider) : std::string_view();
  if (div.empty()) {
    pieces.emplace_back(rest);
    return;
  }
  for (;;) {
    size_t at = rest.find(div);
    if (at == std::string_view::npos) break;
    pieces.emplace_back(rest.substr(0, at));
    rest.remove_prefix(at + div.size());
  }
  pieces.emplace_back(rest);
}

sstring CleanUpForCommandLine(const sstring& text) { return text; }
