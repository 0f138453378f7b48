// The reader of language files: configuration text whose words alternate
// between a text variable's name and its value.
//
// Words are separated by blanks, tabs and line ends; "#" outside quotes starts
// a comment to the end of the line; double or single quotes keep blanks and
// line ends (the closing quote ends the word, an empty quoted value is a
// word); "&" and three digits is the byte of that decimal code (a ";" right
// after is dropped); a word holding "%" has its "%" and two hexadecimal digit
// escapes decoded. "$if OPTION == VALUE ... $endif" keeps the definitions
// between only when the option has exactly that text; "$notsupported NAME"
// and a lone "$endif" are accepted and ignored.
//
// This is the language-file subset of the configuration text syntax; it is
// self-contained so that the language module does not depend on the option
// registry. Runs in the calling thread; uses no shared state but the module.
#ifndef VENDRIX_TEXT_LANGUAGE_FILE_H_
#define VENDRIX_TEXT_LANGUAGE_FILE_H_

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <string>
#include <vector>

#include "runtime/sstring.h"

struct ThreadStruct;
class LanguageModule;

// Splits text into words. An unterminated quote raises
// "{ERROR_UNTERMINATED_QUOTE}" (PARAM1 = sourceName, PARAM2 = the line on which
// the quote opened) and gives no words.
void SplitLanguageText_E(ThreadStruct& ts, const char* text, const char* sourceName,
                         std::vector<sstring>& words);

// Whether c goes into a word of configuration text unchanged, with no other
// effect, inside the quote (0 outside quotes): everything but "&" (which may
// start a byte code), line ends inside quotes (they are counted) and the
// characters the splitters act on. The profile reader shares it, so that
// both splitters take such runs of characters at once.
inline bool IsPlainInState(char c, char quote) {
  if (quote) return c != quote && c != '&' && c != '\n';
  switch (c) {
    case '&':
    case '#':
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '"':
    case '\'': return false;
    default: return true;
  }
}

// The end of the run of characters plain in the quote's state (as
// IsPlainInState tells) that starts at p; end bounds the text. Sixteen
// characters are looked at together where SSE2 is available.
inline const char* SkipPlainRun(const char* p, const char* end, char quote) {
#if defined(__SSE2__)
  const auto stops = [quote](__m128i v) {
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                               _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
    if (quote) return _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(quote)));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('#')),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    return _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))));
  };
  for (; end - p >= 16; p += 16) {
    const int found = _mm_movemask_epi8(
        stops(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    if (found != 0) return p + __builtin_ctz(static_cast<unsigned>(found));
  }
#endif
  while (p < end && IsPlainInState(*p, quote)) p++;
  return p;
}

// Reads text and defines every name/value pair as a global variable of module
// (its frozen mark is cleared around each definition). A name without a value
// raises "{ERROR_EXPECTED_LANG_MOD_VALUE}" with PARAM1 = the name; the pairs
// before it stay defined.
void ReadLanguageText_E(ThreadStruct& ts, const char* text, const char* sourceName,
                        LanguageModule& module);

// Reads the whole file at path. Failure: "{ERROR_READ_FILE}" with PARAM1 = path.
std::string ReadWholeFile_E(ThreadStruct& ts, const sstring& path);

#endif  // VENDRIX_TEXT_LANGUAGE_FILE_H_
