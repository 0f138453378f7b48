#include "text/template_expansion.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>
#include <string>
#include <vector>

#include "runtime/process_values.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"
#include "text/template_internal.h"
#include "text/text_services.h"

namespace {

// Nesting of expansions in this thread, across every road that expands again
// (names built from references, re-expanded replacements, directive
// arguments, FAQ entries), and the plain references being resolved, innermost
// last, so that a runaway nesting can name its variable.
thread_local int expansionDepth = 0;
thread_local std::vector<std::string> referencesInProgress;

class DepthGuard {
 public:
  DepthGuard() { expansionDepth++; }
  ~DepthGuard() { expansionDepth--; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

class ReferenceInProgress {
 public:
  explicit ReferenceInProgress(std::string name) {
    referencesInProgress.push_back(std::move(name));
  }
  ~ReferenceInProgress() { referencesInProgress.pop_back(); }
  ReferenceInProgress(const ReferenceInProgress&) = delete;
  ReferenceInProgress& operator=(const ReferenceInProgress&) = delete;
};

// The position of the first curly or square bracket at or after from, else
// the text's size. Only brackets steer the expansion, so it steps over the
// text between them in one search. Setting bit 5 turns '[' into '{' and ']'
// into '}' and no other byte into either.
size_t FindBracket(std::string_view text, size_t from) {
  const char* data = text.data();
  const size_t size = text.size();
  size_t p = from;
#if defined(__SSE2__)
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  for (; p + 16 <= size; p += 16) {
    const __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p)),
                                   caseBit);
    const int found = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)));
    if (found != 0) return p + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(found)));
  }
#endif
  for (; p < size; p++) {
    const char c = static_cast<char>(data[p] | 0x20);
    if (c == '{' || c == '}') return p;
  }
  return size;
}

bool HasBracket(std::string_view text) { return FindBracket(text, 0) != text.size(); }

const char kHexDigits[] = "0123456789ABCDEF";

void AppendEscapedByte(std::string& out, unsigned char byte) {
  out += '%';
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 15];
}

// A plain reference: a text variable, else an option's value (literal), else
// the name itself.
bool ResolvePlainReference_E(ThreadStruct& ts, const std::string& name, std::string& replacement) {
  const sstring key(name);
  bool defined = FindLanguageModuleVariable_E(ts, key, replacement);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  if (defined) return true;
  const TextServices& services = GetTextServices();
  TemplateOption option;
  if (services.findOption && services.findOption(ts, name, false, option) &&
      !option.hiddenFromTemplates) {
    sstring value = services.optionValueText_E ? services.optionValueText_E(ts, option.longName)
                                               : sstring();
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
    // Option values are data: shown as they stand, never read as template.
    replacement = LiteralTemplateText(value.view()).str();
    return true;
  }
  replacement = name;
  return true;
}

// Step 6: a replacement is expanded again while it holds a bracket. A text
// whose brackets are only stray closing ones expands to itself; that ends it.
bool FinishReplacement_E(ThreadStruct& ts, std::string& replacement) {
  while (HasBracket(replacement)) {
    std::string again;
    if (!ExpandTemplate_E(ts, replacement, again)) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
    if (again == replacement) break;
    replacement = std::move(again);
  }
  return true;
}

bool ResolveReference_E(ThreadStruct& ts, std::string_view referenceText, std::string& out) {
  EnsureLanguageModuleInitialized_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  std::string replacement;
  bool isDirective = false;
  if (!RunDirective_E(ts, referenceText, replacement, isDirective)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  if (isDirective) {
    if (!FinishReplacement_E(ts, replacement)) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
    out += replacement;
    return true;
  }
  std::string name;
  if (HasBracket(referenceText)) {
    if (!ExpandTemplate_E(ts, referenceText, name)) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
  } else {
    name = referenceText;
  }
  ReferenceInProgress inProgress(name);
  if (!ResolvePlainReference_E(ts, name, replacement) || !FinishReplacement_E(ts, replacement)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  out += replacement;
  return true;
}

bool ResolveLink_E(ThreadStruct& ts, std::string_view linkText, std::string& out) {
  std::string replacement;
  if (!RunLinkMarkup_E(ts, linkText, replacement) || !FinishReplacement_E(ts, replacement)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  out += replacement;
  return true;
}

}  // namespace

bool ExpandTemplate_E(ThreadStruct& ts, std::string_view text, std::string& out) {
  DepthGuard guard;
  if (expansionDepth > kMaxTemplateDepth) {
    std::string name = referencesInProgress.empty() ? std::string(text.substr(0, 60))
                                                    : referencesInProgress.back();
    Raise_E(ts, "{ERROR_TEMPLATE_TOO_DEEP}", {Literal(name), std::to_string(kMaxTemplateDepth)},
            __FILE__, __LINE__);
    return false;
  }
  enum class Open { kNone, kReference, kLink };
  Open open = Open::kNone;
  std::string result;
  size_t runStart = 0;
  size_t openAt = 0;
  int depth = 0;
  for (size_t p = FindBracket(text, 0); p < text.size(); p = FindBracket(text, p + 1)) {
    char c = text[p];
    if ((c == '[' && open != Open::kReference) || (c == '{' && open != Open::kLink)) {
      if (depth == 0) {
        result.append(text.substr(runStart, p - runStart));
        open = c == '[' ? Open::kLink : Open::kReference;
        openAt = p;
        runStart = p;
      }
      depth++;
    } else if ((c == '}' && open == Open::kReference) || (c == ']' && open == Open::kLink)) {
      depth--;
      if (depth > 0) continue;
      std::string_view inner = text.substr(openAt + 1, p - openAt - 1);
      bool isLink = open == Open::kLink;
      open = Open::kNone;
      runStart = p + 1;
      bool ok = isLink ? ResolveLink_E(ts, inner, result) : ResolveReference_E(ts, inner, result);
      if (!ok) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return false;
      }
    }
  }
  if (depth != 0) {
    Raise_E(ts, "{ERROR_MISMATCHED_BRACKETS}", {}, __FILE__, __LINE__);
    return false;
  }
  result.append(text.substr(runStart));
  out = std::move(result);
  return true;
}

const char* ExpandDocText_E(ThreadStruct& ts, const char* text) {
  std::string expanded;
  if (!ExpandTemplate_E(ts, text ? text : "", expanded)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return emptyString;
  }
  char* result = CopyToTempString_E(ts, expanded.c_str(), expanded.size());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return emptyString;
  }
  return result;
}

const char* ProcessDocPage_E(ThreadStruct& ts, const char* text, bool decodeEscapes) {
  std::string expanded;
  if (!ExpandTemplate_E(ts, text ? text : "", expanded)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return emptyString;
  }
  char* result = CopyToTempString_E(ts, expanded.c_str(), expanded.size());
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return emptyString;
  }
  if (decodeEscapes) ConvertEscapeSequences(result);
  return result;
}

const char* ProcessDocPage_E(ThreadStruct& ts, const char* text) {
  return ProcessDocPage_E(ts, text, true);
}

const char* ProcessDocPage_E(ThreadStruct& ts, const sstring& text) {
  return ProcessDocPage_E(ts, text.c_str(), true);
}

const char* ProcessDocPage_E(ThreadStruct& ts, const sstring& text, bool decodeEscapes) {
  return ProcessDocPage_E(ts, text.c_str(), decodeEscapes);
}

sstring LiteralTemplateText(std::string_view text) {
  if (text.find_first_of("%{}[]") == std::string_view::npos) return sstring(text);
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '%' || c == '{' || c == '}' || c == '[' || c == ']') {
      AppendEscapedByte(out, static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return sstring(std::move(out));
}

std::string FullyEscapeString(std::string_view text) {
  // Every byte takes at most three: written in place, then cut to length.
  std::string out(text.size() * 3, '\0');
  char* write = out.data();
  const size_t size = text.size();
  for (size_t i = 0; i < size; i++) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte == '%' && i + 2 < size) {
      std::memcpy(write, text.data() + i, 3);
      write += 3;
      i += 2;
      continue;
    }
    write[0] = '%';
    write[1] = kHexDigits[byte >> 4];
    write[2] = kHexDigits[byte & 15];
    write += 3;
  }
  out.resize(static_cast<size_t>(write - out.data()));
  return out;
}

void SplitDirectiveArguments_E(ThreadStruct& ts, std::vector<std::string>& pieces,
                               std::string_view text) {
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '{') {
      depth++;
    } else if (text[i] == '}') {
      depth--;
    } else if (text[i] == ':' && depth == 0) {
      pieces.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.emplace_back(text.substr(start));
  if (depth != 0) {
    Raise_E(ts, "{ERROR_MISMATCHED_BRACKETS_IFEQUAL}", {}, __FILE__, __LINE__);
  }
}
