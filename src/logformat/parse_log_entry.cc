#include "logformat/parse_log_entry.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VENDRIX_SPLIT_AVX2 1
#endif

#include "runtime/config_struct.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "logformat/log_format_thread_state.h"
#include "runtime/globals_struct.h"
#include "runtime/zero_bits.h"
#include "runtime/output.h"
#include "runtime/regex_wrapper.h"
#include "runtime/smalloc.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"
#include "text/language_module.h"

namespace {

void DropSubindexing(ThreadStruct& ts) {
  LogFormatThreadState& state = LogFormatThread(ts);
  vendrix_free(state.subindexMap, __FILE__, __LINE__);
  vendrix_free(state.hasSubfields, __FILE__, __LINE__);
  state.subindexMap = nullptr;
  state.hasSubfields = nullptr;
  state.maxLogFieldIndex = 0;
  state.maxLogFieldSubindex = 0;
  state.splitPlan.clear();
  state.splitPlanShape = 0;
  state.splitFreshLine[0][0] = state.splitFreshLine[0][1] = nullptr;
  state.splitFreshLine[1][0] = state.splitFreshLine[1][1] = nullptr;
  state.splitPlanTriesLeft = LogFormatThreadState::kSplitPlanWindow;
  state.splitPlanGaveUp = 0;
  state.splitPlanResting = 0;
}

bool HasFormatRegexp(const ConfigStruct& config) {
  const sstring& expression = config.log_file_format_regular_expression;
  return !expression.empty() && expression != ".*";
}

// Characters that end a token when blanks divide the fields (and the NUL at
// the end of the line).
constexpr bool kEndsBlankToken[256] = {
    true,  false, false, false, false, false, false, false, false, true,  true,  // 0, \t, \n
    false, false, false, false, false, false, false, false, false, false, false,
    false, false, false, false, false, false, false, false, false, false, true,  // ' '
};

// The characters that end a part of a quoted token split into subfields: a
// blank, tab, line end or NUL, or the closer of the quote. One table per
// closer, so that the scan makes one look-up per character.
struct SubfieldStops {
  bool ends[256];
};
constexpr SubfieldStops MakeSubfieldStops(char closer) {
  SubfieldStops stops{};
  for (int c = 0; c < 256; c++) stops.ends[c] = kEndsBlankToken[c];
  stops.ends[static_cast<unsigned char>(closer)] = true;
  return stops;
}
constexpr SubfieldStops kStopsAtDoubleQuote = MakeSubfieldStops('"');
constexpr SubfieldStops kStopsAtSingleQuote = MakeSubfieldStops('\'');
constexpr SubfieldStops kStopsAtClosingBracket = MakeSubfieldStops(']');
constexpr SubfieldStops kStopsAtOpeningBracket = MakeSubfieldStops('[');

// A set of characters, one look-up per character.
struct CharacterSet {
  bool is[256];
};
constexpr CharacterSet MakeCharacterSet(const char* members) {
  CharacterSet set{};
  for (const char* m = members; *m; m++) set.is[static_cast<unsigned char>(*m)] = true;
  return set;
}
// The characters passed over before a token outside quotes.
constexpr CharacterSet kIsBlank = MakeCharacterSet(" \t\n");
// The characters that open a quote at the start of a token, without and
// with brackets read as quotes.
constexpr CharacterSet kOpensQuote = MakeCharacterSet("\"'");
constexpr CharacterSet kOpensQuoteOrBracket = MakeCharacterSet("\"'[");

const bool* SubfieldStopsFor(char closer) {
  switch (closer) {
    case '"': return kStopsAtDoubleQuote.ends;
    case '\'': return kStopsAtSingleQuote.ends;
    case ']': return kStopsAtClosingBracket.ends;
    case '[': return kStopsAtOpeningBracket.ends;
    default: return nullptr;
  }
}

// The length of the run at p up to its first character marked in stops (the
// NUL at the end of the line is marked in every table, so the run ends
// there at the latest). Four characters a step: a character is looked at
// only when the one before it is not a stop.
[[gnu::always_inline]] inline unsigned long RunUntilStop(const char* p, const bool* stops) {
  unsigned long run = 0;
  while (true) {
    if (stops[static_cast<unsigned char>(p[run])]) return run;
    if (stops[static_cast<unsigned char>(p[run + 1])]) return run + 1;
    if (stops[static_cast<unsigned char>(p[run + 2])]) return run + 2;
    if (stops[static_cast<unsigned char>(p[run + 3])]) return run + 3;
    run += 4;
  }
}

#if !defined(__SSE2__)
constexpr uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// The bytes of word below '!' (a blank, tab, line end or NUL may be among
// them), each marked by its high bit. The lowest mark is exact: a borrow
// marks only bytes above a byte that is below, and a byte of 0x80 or more
// is never marked.
[[gnu::always_inline]] inline uint64_t BytesBelowBang(uint64_t word) {
  return (word - kEveryByte * 0x21) & ~word & kHighBits;
}

// The bytes of word equal to c (pattern: c in every byte), marked as above;
// the lowest mark is exact.
[[gnu::always_inline]] inline uint64_t BytesEqual(uint64_t word, uint64_t pattern) {
  const uint64_t x = word ^ pattern;
  return (x - kEveryByte) & ~x & kHighBits;
}
#endif

#if defined(__SSE2__)
// The 16 bytes at p that are at most ' ' (a blank, tab, line end or NUL may
// be among them), or equal to the closer when there is one: one bit each,
// the lowest bit for p[0].
[[gnu::always_inline]] inline unsigned StopCandidates16(const char* p, __m128i closers,
                                                        bool withCloser) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i marks = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(' ')), v);
  if (withCloser) marks = _mm_or_si128(marks, _mm_cmpeq_epi8(v, closers));
  return static_cast<unsigned>(_mm_movemask_epi8(marks));
}

// The 16 bytes at p equal to the byte in every lane of pattern, one bit
// each.
[[gnu::always_inline]] inline unsigned BytesEqual16(const char* p, __m128i pattern) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, pattern)));
}
#endif

// The length of the run at p up to its first character marked in stops,
// end being the NUL that ends the line and [lo, end) readable; candidates
// (the bytes at most ' ', or equal to the closer when there is one) are
// found sixteen characters a step where the instruction set has it (eight
// otherwise) and looked up in stops: a control character or byte that is
// no stop lets the search go on after it. The last step reads the sixteen
// characters before end, some of them looked at already, rather than going
// a character at a time. Most tokens are host names, dates, paths and
// numbers without such bytes.
[[gnu::always_inline]] inline unsigned long RunUntilStopInWords(const char* p, const char* lo,
                                                                const char* end, char closer,
                                                                bool withCloser,
                                                                const bool* stops) {
  const char* q = p;
#if defined(__SSE2__)
  const __m128i closers = _mm_set1_epi8(closer);
  while (end - q >= 16) {
    for (unsigned marks = StopCandidates16(q, closers, withCloser); marks; marks &= marks - 1) {
      const char* c = q + std::countr_zero(marks);
      if (stops[static_cast<unsigned char>(*c)]) return static_cast<unsigned long>(c - p);
    }
    q += 16;
  }
  if (q < end && end - lo >= 16) {
    const char* const last = end - 16;
    for (unsigned marks = StopCandidates16(last, closers, withCloser) >> (q - last); marks;
         marks &= marks - 1) {
      const char* c = q + std::countr_zero(marks);
      if (stops[static_cast<unsigned char>(*c)]) return static_cast<unsigned long>(c - p);
    }
    // Only the NUL at end is left, a stop in every table.
    return static_cast<unsigned long>(end - p);
  }
#else
  (void)lo;
  const uint64_t closerPattern = kEveryByte * static_cast<unsigned char>(closer);
  while (end - q >= 8) {
    uint64_t word;
    std::memcpy(&word, q, 8);
    uint64_t marks = BytesBelowBang(word);
    if (withCloser) marks |= BytesEqual(word, closerPattern);
    if (marks) {
      const char* c = q + (std::countr_zero(marks) >> 3);
      if (stops[static_cast<unsigned char>(*c)]) return static_cast<unsigned long>(c - p);
      q = c + 1;
      continue;
    }
    q += 8;
  }
#endif
  return static_cast<unsigned long>(q - p) + RunUntilStop(q, stops);
}

// The length of the run at p up to its first blank, tab, line end or NUL.
[[gnu::always_inline]] inline unsigned long RunUntilBlank(const char* p, const char* lo,
                                                          const char* end) {
  return RunUntilStopInWords(p, lo, end, 0, false, kEndsBlankToken);
}

// The length of the run at p up to its first character marked in stops,
// the table of closer (SubfieldStopsFor).
[[gnu::always_inline]] inline unsigned long RunUntilSubfieldStop(const char* p, const char* lo,
                                                                 const char* end, char closer,
                                                                 const bool* stops) {
  return RunUntilStopInWords(p, lo, end, closer, true, stops);
}

// The first c in [p, end), or end, [lo, end) being readable: sixteen
// characters a step where the instruction set has it, eight otherwise.
[[gnu::always_inline]] inline const char* FindByteOrEnd(const char* p, const char* lo,
                                                        const char* end, char c) {
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi8(c);
  // Agents and referrers run to a hundred characters and more: thirty-two
  // a step, with one mask for both halves.
  while (end - p >= 32) {
    const __m128i low = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                       pattern);
    const __m128i high = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                                        pattern);
    if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0) {
      const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(low)) |
                             (static_cast<unsigned>(_mm_movemask_epi8(high)) << 16);
      return p + std::countr_zero(found);
    }
    p += 32;
  }
  while (end - p >= 16) {
    const unsigned found = BytesEqual16(p, pattern);
    if (found) return p + std::countr_zero(found);
    p += 16;
  }
  if (p < end && end - lo >= 16) {
    const char* const last = end - 16;
    const unsigned found = BytesEqual16(last, pattern) >> (p - last);
    return found ? p + std::countr_zero(found) : end;
  }
#else
  (void)lo;
  const uint64_t pattern = kEveryByte * static_cast<unsigned char>(c);
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    const uint64_t found = BytesEqual(word, pattern);
    if (found) return p + (std::countr_zero(found) >> 3);
    p += 8;
  }
#endif
  while (p < end && *p != c) p++;
  return p;
}

// Writes one parsing trace message (a whole line, ended with the NUL that
// hands it to the console in one piece).
void TraceParsing(ThreadStruct& ts, std::ostream& os, const std::string& text) {
  WriteOutputPrefix(ts, os);
  os << text << '\0' << std::flush;
}

}  // namespace

void ComputeSubindexing_E(ThreadStruct& ts) {
  const std::vector<LogFieldInfo*>& fields = ts.config->logFields;
  long maxIndex = 0;
  long maxSubindex = 0;
  for (const LogFieldInfo* field : fields) {
    if (!field) continue;
    if (field->index < 0 || field->index > kMaxLogFieldPosition || field->subindex < 0 ||
        field->subindex > kMaxLogFieldPosition) {
      DropSubindexing(ts);
      Raise_E(
          ts, "{ERROR_LOG_FIELD_POSITION_RANGE}",
          {Literal(field->name), std::to_string(field->index), std::to_string(field->subindex)},
          __FILE__, __LINE__);
      return;
    }
    if (field->index > maxIndex) maxIndex = field->index;
    if (field->subindex > maxSubindex) maxSubindex = field->subindex;
  }
  // Both factors are at most 100000, so the product fits in 64 bits.
  unsigned long entries = static_cast<unsigned long>(maxIndex + 1) *
                          static_cast<unsigned long>(maxSubindex + 1);
  if (entries > kMaxSubindexMapEntries) {
    DropSubindexing(ts);
    Raise_E(ts, "{ERROR_LOG_FIELD_MAP_TOO_LARGE}",
            {std::to_string(maxIndex), std::to_string(maxSubindex)}, __FILE__, __LINE__);
    return;
  }

  DropSubindexing(ts);
  int* map = static_cast<int*>(vendrix_malloc_E(ts, entries * sizeof(int),
                                                "Allocating index/subindex to log field map",
                                                __FILE__, __LINE__));
  if (!map) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  int* hasSubfields = static_cast<int*>(
      vendrix_malloc_E(ts, static_cast<unsigned long>(maxIndex + 1) * sizeof(int),
                       "Allocating subindexing array", __FILE__, __LINE__));
  if (!hasSubfields) {
    vendrix_free(map, __FILE__, __LINE__);
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  for (unsigned long i = 0; i < entries; i++) map[i] = -1;
  std::memset(hasSubfields, 0, static_cast<size_t>(maxIndex + 1) * sizeof(int));
  unsigned long stride = static_cast<unsigned long>(maxIndex + 1);
  // Two fields at one position: the later one in the list gets the token.
  // The last field with a given index decides whether it has subfields.
  for (size_t i = 0; i < fields.size(); i++) {
    const LogFieldInfo* field = fields[i];
    if (!field) continue;
    unsigned long index = static_cast<unsigned long>(field->index);
    map[index + stride * static_cast<unsigned long>(field->subindex)] = static_cast<int>(i);
    hasSubfields[index] = field->subindex != 0 ? 1 : 0;
  }
  LogFormatThreadState& state = LogFormatThread(ts);
  state.subindexMap = map;
  state.hasSubfields = hasSubfields;
  state.maxLogFieldIndex = static_cast<int>(maxIndex);
  state.maxLogFieldSubindex = static_cast<int>(maxSubindex);
}

namespace {

// StartSplitIn for every line but one the reader copied, knowing what it
// holds, and CopyLineFindingEndAvx2 for a long line of which nothing is
// known where the processor has AVX2 (below).
void StartSplitCopying(LogEntry& e);
#if defined(VENDRIX_SPLIT_AVX2)
void CopyLineFindingEndAvx2(LogEntry& e);
void CopyKnownLineAvx2(LogEntry& e);
extern std::atomic<uint8_t> splitShapesWithAvx2;
#endif

// The start of a line's split once the split buffer holds the line and its
// slack: where the text ends, whether it holds a "%", and its copy in the
// split buffer. Inline in ParseFieldFromLine_E too, which starts the split
// of nearly every line: a line the reader copied into the split buffer on
// its search for the line's end, knowing it holds no NUL and whether it
// holds a "%", is started here; the others out of line (where the processor
// has AVX2, a long one of which nothing is known in one pass, and a long one
// whose end and "%" the pipeline's reader found, such as the lines of the
// pipeline's workers, with a plain copy).
// Returns lineHasPercent, which the caller then need not read again after
// the stores here.
[[gnu::always_inline]] inline bool StartSplitIn(LogEntry& e) {
  constexpr uint8_t kCopiedKnown = LogEntry::kLineHoldsNoNul | LogEntry::kLineInSplitBuffer;
  constexpr uint8_t kPercentKnown = LogEntry::kLineHoldsNoPercent | LogEntry::kLineHoldsPercent;
  const uint8_t facts = e.lineFacts;
  if ((facts & kCopiedKnown) != kCopiedKnown || (facts & kPercentKnown) == 0) [[unlikely]] {
#if defined(VENDRIX_SPLIT_AVX2)
    if (e.lineLength >= 63 && splitShapesWithAvx2.load(std::memory_order_relaxed)) {
      if ((facts & ~LogEntry::kLineSplitSettingsHold) == 0) {
        CopyLineFindingEndAvx2(e);
        return e.lineHasPercent;
      }
      // A line the pipeline's reader found the end of and looked for a "%"
      // in, which is not yet in the split buffer.
      if ((facts & kCopiedKnown) == LogEntry::kLineHoldsNoNul && (facts & kPercentKnown) != 0) {
        CopyKnownLineAvx2(e);
        return e.lineHasPercent;
      }
    }
#endif
    StartSplitCopying(e);
    return e.lineHasPercent;
  }
  const bool percent = (facts & LogEntry::kLineHoldsPercent) != 0;
  e.lineHasPercent = percent;
  e.lineEnd = e.line + e.lineLength;
  // A split started again on the line copies it anew.
  e.lineFacts = static_cast<uint8_t>(facts & ~LogEntry::kLineInSplitBuffer);
  e.splitBuffer[e.lineLength] = '\0';
  e.corruptDateTime = false;
  return percent;
}

// The tokenizer at the line's first token. The whole-line split by the
// plan sets this state itself when it splits the line, so that only the
// lines it does not split need it.
[[gnu::always_inline]] inline void StartTokensIn(LogEntry& e, const ConfigStruct& config,
                                                 const LogFormatThreadState& state) {
  e.quoteChar = 0;
  e.token = e.line;
  e.tokenLength = 0;
  e.tokenIndex = 1;
  e.parsePosition = e.line;
  e.atEndOfLine = false;
  e.indexHasSubfields = state.hasSubfields && state.maxLogFieldIndex >= 1 &&
                        state.hasSubfields[1] != 0;
  e.tokenSubindex = e.indexHasSubfields ? 1 : 0;
  // With an explicit separator, quotes are ordinary characters (one pair
  // around a whole field is removed afterwards).
  e.quotesEnabled = config.log_field_separator.empty();
}

// What StartTokenizer does once the split buffer holds the line and its
// slack.
[[gnu::always_inline]] inline void StartTokenizerIn(LogEntry& e, const ConfigStruct& config,
                                                    const LogFormatThreadState& state) {
  StartSplitIn(e);
  StartTokensIn(e, config, state);
}

}  // namespace

void LogEntry::StartTokenizer(ThreadStruct& ts) {
  const ConfigStruct& config = *ts.config;
  if (config.parse_only_with_filters) return;
  // Values read from the line are pieces of the split buffer, each at its
  // place in the line (the line itself stays whole for the filters and the
  // accepted-entries file).
  if (lineLength + 1 + kSplitBufferSlack > splitBufferSize &&
      !GrowSplitBuffer_E(ts, lineLength + 1 + kSplitBufferSlack)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  StartTokenizerIn(*this, config, LogFormatThread(ts));
}

void LogEntry::SetFieldFromLine(long n, const char* at, unsigned long length) {
  // The tokens of a line do not overlap and none holds the character that
  // ends another, so this NUL cuts no other value.
  char* value = splitBuffer + (at - line);
  value[length] = '\0';
  fieldValues[n] = value;
  fieldLengths[n] = length;
  fieldStates[n] |= kFieldMade;
}

namespace {

// The tokenizer's state while a line is split, held in locals: the values
// are ended by NULs written into the split buffer, and with the state in the
// entry each such write would make the compiler read all of it back.
struct TokenCursor {
  const char* p;  // where the next token is looked for
  const char* lineEnd;
  const char* token;
  unsigned long tokenLength;
  char quote;
  bool atEnd;
  bool indexHasSubfields;
  bool quotesEnabled;
};

TokenCursor LoadCursor(const LogEntry& e) {
  return TokenCursor{e.parsePosition,     e.lineEnd,      e.token,
                     e.tokenLength,       e.quoteChar,    e.atEndOfLine,
                     e.indexHasSubfields, e.quotesEnabled};
}

void StoreCursor(LogEntry& e, const TokenCursor& c) {
  e.parsePosition = c.p;
  e.token = c.token;
  e.tokenLength = c.tokenLength;
  e.quoteChar = c.quote;
  e.atEndOfLine = c.atEnd;
  e.indexHasSubfields = c.indexHasSubfields;
}

// Finds the next token of the line from the cursor: c.token / c.tokenLength,
// a piece of the line (or of the constant "(empty)" for an empty quoted
// token). With skipBlanks, blanks outside quotes before the token give no
// empty tokens of their own. Inlined into its two callers: it runs once per
// token of every line, and a call would cost a frame.
[[gnu::always_inline]] inline void ScanToken(TokenCursor& c, const ConfigStruct& config,
                                             bool skipBlanks) {
  const char* separator = config.log_field_separator.c_str();
  const unsigned long separatorLength = config.log_field_separator.length();
  const bool brackets = config.treat_brackets_as_quotes;
  const char* p = c.p;
  char quote = c.quote;
  unsigned long tokenLength = 0;
  // The token is one run of the line: an opening quote is skipped only
  // before its first character and the character that ends it is not part
  // of it, so only its start and length are kept.
  const char* start = nullptr;
  // Outside quotes each blank, tab or line end would give an empty token of
  // its own, which the caller passes over: skip the run here.
  if (skipBlanks && quote == 0 && separatorLength == 0) {
    while (*p == ' ' || *p == '\t' || *p == '\n') p++;
  }
  if (quote == 0 && separatorLength == 0 &&
      (!c.quotesEnabled || !(*p == '"' || *p == '\'' || (*p == '[' && brackets)))) {
    // The most common token: not quoted, ended by a blank, tab, line end or
    // the end of the line (a blank, tab or line end is passed over).
    const unsigned long run = RunUntilStop(p, kEndsBlankToken);
    if (run > 0) {
      c.token = p;
      c.tokenLength = run;
      p += run;
      if (*p != '\0') p++;
      if (*p == '\0') c.atEnd = true;
      c.p = p;
      c.quote = 0;
      return;
    }
  }

  while (true) {
    // The common case first: a run of characters that neither end the token
    // nor open or close a quote is copied in one go.
    unsigned long run = 0;
    if (quote == 0) {
      if (separatorLength == 0) {
        bool opens = *p == '"' || *p == '\'' || (*p == '[' && brackets);
        if (tokenLength > 0 || !c.quotesEnabled || !opens) {
          run = RunUntilStop(p, kEndsBlankToken);
        }
      } else {
        while (p[run] != separator[0] && p[run] != '\0') run++;
      }
    } else {
      char closer = quote == kCollectUntilBracket ? '[' : quote == '[' ? ']' : quote;
      if (!c.indexHasSubfields) {
        // Quoted texts (agents, referrers) are the long tokens of a line:
        // look for the closer, or the end of the line, in one search.
        const void* found = std::memchr(p, closer, static_cast<size_t>(c.lineEnd - p));
        run = static_cast<unsigned long>((found ? static_cast<const char*>(found) : c.lineEnd) -
                                         p);
      } else if (separatorLength == 0) {
        const bool* stops = SubfieldStopsFor(closer);
        if (stops) {
          run = RunUntilStop(p, stops);
        } else {
          while (p[run] != closer && !kEndsBlankToken[static_cast<unsigned char>(p[run])]) run++;
        }
      }
    }
    if (run > 0) {
      if (!start) start = p;
      tokenLength += run;
      p += run;
      continue;
    }

    const char ch = *p;
    if (ch == '\0') {
      c.atEnd = true;
      break;
    }
    p++;
    if (quote != 0) {
      if (quote == kCollectUntilBracket && ch == '[') {
        // The collected token ends before the bracket, without the blank
        // that stands before it; the bracket opens the next token.
        p--;
        if (tokenLength > 0) tokenLength--;
        quote = 0;
        break;
      }
      bool closing = (quote == '"' || quote == '\'') ? ch == quote
                                                     : (quote == '[' && ch == ']' && brackets);
      // A quote closes only before a blank or a tab (or any character when a
      // separator divides the fields), or at the end of the line.
      if (closing && (*p == ' ' || *p == '\t' || *p == '\0' || separatorLength > 0)) {
        if (tokenLength == 0) {
          start = kEmptyFieldValue;
          tokenLength = std::strlen(kEmptyFieldValue);
        }
        quote = 0;
        break;
      }
    } else if (c.quotesEnabled && tokenLength == 0 &&
               (ch == '"' || ch == '\'' || (ch == '[' && brackets))) {
      // Only a quote at the start of a token opens a quote; one inside a
      // token is an ordinary character.
      quote = ch;
      continue;
    }
    if (quote == 0 || c.indexHasSubfields) {
      if (separatorLength == 0) {
        if (ch == ' ' || ch == '\t' || ch == '\n') break;
      } else if (ch == separator[0] && std::strncmp(p, separator + 1, separatorLength - 1) == 0) {
        p += separatorLength - 1;
        break;
      }
    }
    if (!start) start = p - 1;
    tokenLength++;
    if (*p == '\0') break;
  }
  if (*p == '\0') {
    c.atEnd = true;
    quote = 0;
  }
  c.token = start ? start : p;
  c.tokenLength = tokenLength;
  c.p = p;
  c.quote = quote;
}

}  // namespace

void LogEntry::NextToken_E(ThreadStruct& ts) {
  const ConfigStruct& config = *ts.config;
  if (config.parse_only_with_filters) return;
  if (!LogFormatThread(ts).hasSubfields) {
    ComputeSubindexing_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  TokenCursor c = LoadCursor(*this);
  ScanToken(c, config, false);
  StoreCursor(*this, c);
}

namespace {

// The Common Log Format rule: the token before the date/time field is
// collected up to its "[" (a user name may hold blanks). The index of that
// token, -1 for none.
[[gnu::always_inline]] inline long CollectIndexOf(const ConfigStruct& config, long dateTimeField) {
  const std::vector<LogFieldInfo*>& fields = config.logFields;
  if (config.common_log_format && dateTimeField >= 0 &&
      static_cast<size_t>(dateTimeField) < fields.size() &&
      fields[static_cast<size_t>(dateTimeField)]) {
    return fields[static_cast<size_t>(dateTimeField)]->index - 1;
  }
  return -1;
}

}  // namespace

[[gnu::noinline]] void LogEntry::ParseFieldFromLineByRules_E(ThreadStruct& ts, long n) {
  const ConfigStruct& config = *ts.config;
  if (config.parse_only_with_filters) return;
  if (HasFormatRegexp(config)) {
    // The regular expression gives every value at once.
    ApplyFormatRegexp_E(ts);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  LogFormatThreadState& state = LogFormatThread(ts);
  if (!state.hasSubfields) {
    ComputeSubindexing_E(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  const bool atLineStart = parsePosition == nullptr;
  if (atLineStart) {
    // StartTokenizer, without its call; the tokenizer's own state is set
    // below, where the line is not split whole by the plan.
    if (lineLength + 1 + kSplitBufferSlack > splitBufferSize &&
        !GrowSplitBuffer_E(ts, lineLength + 1 + kSplitBufferSlack)) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    StartSplitIn(*this);
  } else if (atEndOfLine) {
    return;
  }

  // Most runs trace nothing, which the profile's mask tells without a call.
  std::ostream* trace = MayWantOutput(&config, kOutputParsing)
                            ? OutputStreamWithVerbose(ts, kOutputParsing)
                            : nullptr;
  const bool noSeparator = config.log_field_separator.empty();
  const long collectIndex = CollectIndexOf(config, ts.globals->fieldNums->dateTimeLogFieldNum);

  // Without a parsing trace nothing shows when a token is read, and the
  // tokens are fixed once the tokenizer has started: the whole line is then
  // split in this one call, and the fields read after n find their values
  // without coming back here. With a trace, the line is split only as far as
  // n, so that the tokens show where they are asked for.
  if (trace == nullptr && noSeparator && atLineStart) {
    SplitBlankSeparatedLine_E(ts, state, collectIndex);
  } else {
    if (atLineStart) StartTokensIn(*this, config, state);
    ParseTokensFromLine_E(ts, n, trace, collectIndex);
  }
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

[[gnu::noinline]] void LogEntry::ParseTokensFromLine_E(ThreadStruct& ts, long n,
                                                       std::ostream* trace, long collectIndex) {
  const ConfigStruct& config = *ts.config;
  const LogFormatThreadState& state = LogFormatThread(ts);
  const bool noSeparator = config.log_field_separator.empty();
  const std::vector<LogFieldInfo*>& fields = config.logFields;
  const int maxIndex = state.maxLogFieldIndex;
  const int maxSubindex = state.maxLogFieldSubindex;
  const int* const map = state.subindexMap;
  const int* const hasSubfields = state.hasSubfields;
  const long stride = static_cast<long>(maxIndex) + 1;
  const char* const lineStart = line;
  const char* const lineStop = line + lineLength;
  const long dateTimeField = ts.globals->fieldNums->dateTimeLogFieldNum;
  const bool wholeLine = trace == nullptr;
  TokenCursor c = LoadCursor(*this);
  int index = tokenIndex;
  int subindex = tokenSubindex;
  auto keep = [&] {
    StoreCursor(*this, c);
    tokenIndex = index;
    tokenSubindex = subindex;
  };
  while (!c.atEnd &&
         (wholeLine || !(static_cast<unsigned long>(n) < fieldCount && FieldMade(n)))) {
    // With a trace, each empty token is shown as before.
    ScanToken(c, config, wholeLine);
    if (c.tokenLength > 1 && c.token[0] == '"' && c.token[c.tokenLength - 1] == '"') {
      c.token++;
      c.tokenLength -= 2;
    }
    if (trace) {
      TraceParsing(ts, *trace,
                   std::string("Got log token: ") + std::string(c.token, c.tokenLength) +
                       " (index=" + std::to_string(index) +
                       ", subindex=" + std::to_string(subindex) + ")\n");
    }
    // Runs of blanks give no tokens and move no position.
    if (c.tokenLength == 0 && noSeparator) continue;

    if (subindex <= maxSubindex && index <= maxIndex) {
      const int f = map[index + stride * subindex];
      // A field that already has a value for this line (set by a filter
      // before the tokenizer got here) keeps it.
      const bool alreadySet = f >= 0 && static_cast<unsigned long>(f) < fieldCount && FieldMade(f);
      if (f != -1 && !alreadySet) {
        if (trace) {
          TraceParsing(ts, *trace,
                       std::string("Setting log field ") +
                           fields[static_cast<size_t>(f)]->name.c_str() + " to " +
                           std::string(c.token, c.tokenLength) + "\n");
        }
        // A piece of the line is used where it stands; an empty token (which
        // may start where the next one does) and "(empty)" are copied.
        if (c.tokenLength > 0 && c.token >= lineStart && c.token < lineStop &&
            static_cast<unsigned long>(f) < fieldCount) {
          SetFieldFromLine(f, c.token, c.tokenLength);
          // What the first read would find out here, without its call: a
          // value not quoted, without %xx and not the date/time needs no
          // clean-up.
          if (!lineHasPercent && c.token[0] != '"' && f != dateTimeField) {
            fieldStates[f] = kMadePlain;
          }
        } else {
          SetFieldValue_E(ts, f, std::string_view(c.token, c.tokenLength));
          if (ts.errorFlag) {
            c.tokenLength = 0;
            keep();
            RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
            return;
          }
        }
      }
    }
    c.tokenLength = 0;

    const bool endedAtBlank = c.p > lineStart && c.p[-1] == ' ';
    if (c.indexHasSubfields && (c.quote != 0 || (!noSeparator && endedAtBlank))) {
      subindex++;
    } else {
      index++;
      if (index == collectIndex) c.quote = kCollectUntilBracket;
      if (index > maxIndex) {
        // No further field can get a value from this line.
        c.atEnd = true;
        break;
      }
      c.indexHasSubfields = hasSubfields[index] != 0;
      subindex = c.indexHasSubfields ? 1 : 0;
    }
  }
  keep();
}

namespace {

uint8_t ShapeOfPlan(const std::vector<LogFormatThreadState::SplitStep>& plan);
void SetFreshLineSplits(LogFormatThreadState& state);

// The targets each step of subfields has in the plan, at the least.
constexpr int kLeastSubfieldTargets = 3;

// Makes the plan again (SplitPlan); out of line, as nearly every line finds
// the plan made.
[[gnu::noinline]] void MakeSplitPlan(LogFormatThreadState& state, long collectIndex,
                                     long dateTimeField) {
  const int maxIndex = state.maxLogFieldIndex;
  const int maxSubindex = state.maxLogFieldSubindex;
  const long stride = static_cast<long>(maxIndex) + 1;
  state.splitPlan.assign(static_cast<size_t>(maxIndex) + 2, {});
  state.splitPlanSubfields.clear();
  state.splitPlanUsable = true;
  state.splitPlanLargestField = -1;
  auto targetOf = [&](int field) {
    if (field > state.splitPlanLargestField) state.splitPlanLargestField = field;
    const bool plain = field != dateTimeField;
    return LogFormatThreadState::SplitTarget{field, plain};
  };
  for (int index = 1; index <= maxIndex; index++) {
    LogFormatThreadState::SplitStep& step = state.splitPlan[static_cast<size_t>(index)];
    step.hasSubfields = state.hasSubfields[index] != 0;
    const int* const slot = state.subindexMap + index + (step.hasSubfields ? stride : 0);
    step.target = targetOf(*slot);
    if (step.hasSubfields) {
      // At least the three parts of the usual request, which the unrolled
      // split stores without a test: those past the map's last subindex go
      // to the slot of no field.
      const int targets = std::max(maxSubindex, kLeastSubfieldTargets);
      step.subfieldsAt = static_cast<uint32_t>(state.splitPlanSubfields.size());
      step.subfieldCount = static_cast<uint32_t>(targets);
      for (int subindex = 1; subindex <= targets; subindex++) {
        state.splitPlanSubfields.push_back(
            targetOf(subindex <= maxSubindex ? slot[stride * (subindex - 1)] : -1));
      }
    }
    // The first token is never collected: collecting starts when the
    // tokenizer moves on to the index.
    step.collect = index >= 2 && index == collectIndex;
    if (step.collect && step.hasSubfields) state.splitPlanUsable = false;
  }
  LogFormatThreadState::SplitStep& last = state.splitPlan.back();
  last.collect = true;
  last.end = true;
  state.splitPlanShape = state.splitPlanUsable ? ShapeOfPlan(state.splitPlan) : 0;
  SetFreshLineSplits(state);
  state.splitPlanCollect = collectIndex;
  state.splitPlanDateTime = dateTimeField;
}

// The plan of the whole-line splitter for the tables of state, the
// collected index and the date/time field, made again when the tables were
// made again or either of the others changed.
[[gnu::always_inline]] inline const LogFormatThreadState::SplitStep* SplitPlan(
    LogFormatThreadState& state, long collectIndex, long dateTimeField) {
  if (state.splitPlan.empty() || state.splitPlanCollect != collectIndex ||
      state.splitPlanDateTime != dateTimeField) {
    MakeSplitPlan(state, collectIndex, dateTimeField);
  }
  return state.splitPlanUsable ? state.splitPlan.data() : nullptr;
}

// What the character where the plan's split looks for a token tells it:
// the token starts there unquoted, or a quote opens there, or blanks come
// first, or the line ends. One table without and one with brackets read as
// quotes.
enum TokenStart : uint8_t { kStartsPlain, kStartsQuoted, kStartsAfterBlanks, kStartsAtLineEnd };
struct TokenStarts {
  TokenStart kind[256];
};
constexpr TokenStarts MakeTokenStarts(bool brackets) {
  TokenStarts starts{};
  for (const char c : {' ', '\t', '\n'}) {
    starts.kind[static_cast<unsigned char>(c)] = kStartsAfterBlanks;
  }
  for (const char c : {'"', '\''}) starts.kind[static_cast<unsigned char>(c)] = kStartsQuoted;
  if (brackets) starts.kind[static_cast<unsigned char>('[')] = kStartsQuoted;
  starts.kind[0] = kStartsAtLineEnd;
  return starts;
}
constexpr TokenStarts kTokenStarts = MakeTokenStarts(false);
constexpr TokenStarts kTokenStartsWithBrackets = MakeTokenStarts(true);


#if defined(__SSE2__)
// The bytes at most ' ' among the 16 at p, one bit each, the lowest bit for
// p[0].
[[gnu::always_inline]] inline unsigned BytesAtMostBlank16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(' ')), v)));
}

// The bytes at most ' ' or equal to the closer in every lane of closers
// among the 32 at p, one bit each, the lowest bit for p[0].
[[gnu::always_inline]] inline uint32_t StopCandidates32(const char* p, __m128i closers) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i lowMarks = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(low, blank), low),
                                        _mm_cmpeq_epi8(low, closers));
  const __m128i highMarks = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(high, blank), high),
                                         _mm_cmpeq_epi8(high, closers));
  return static_cast<uint32_t>(_mm_movemask_epi8(lowMarks)) |
         (static_cast<uint32_t>(_mm_movemask_epi8(highMarks)) << 16);
}
#endif

#if defined(VENDRIX_SPLIT_AVX2)
// Every byte value in 32 lanes, for the AVX2 road's compares: a scan takes
// its pattern from here as a memory operand, where a broadcast costs three
// instructions at the start of each scan (one per token). Not const: the
// compiler would read a constant table and broadcast again; its address is
// handed to an empty asm at start-up (ProcessorHasAvx2), so that it is not
// taken for one either. Nothing writes it.
struct alignas(32) ByteLanes {
  char lane[256][32];
};
constexpr ByteLanes MakeByteLanes() {
  ByteLanes lanes{};
  for (int c = 0; c < 256; c++) {
    for (int i = 0; i < 32; i++) lanes.lane[c][i] = static_cast<char>(c);
  }
  return lanes;
}
constinit ByteLanes byteLanes = MakeByteLanes();

[[gnu::target("avx2")]] inline __m256i LanesOf(char c) {
  return _mm256_load_si256(
      reinterpret_cast<const __m256i*>(byteLanes.lane[static_cast<unsigned char>(c)]));
}

// The 32-byte forms of StopCandidates32, FindByteInSlack and the plain
// token's FindStopInSlack (below), for the split's AVX2 road: called only
// from code built for AVX2, into which they are inlined.
[[gnu::target("avx2")]] inline uint32_t StopCandidates32Avx2(const char* p, char closer) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i atMostBlank = _mm256_cmpeq_epi8(_mm256_min_epu8(v, LanesOf(' ')), v);
  const __m256i closers = _mm256_cmpeq_epi8(v, LanesOf(closer));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(atMostBlank, closers)));
}

// The first byte from p on that is marked in stops, among those at most ' '
// (which the NUL that ends the text is).
[[gnu::target("avx2")]] inline char* FindBlankStopInSlackAvx2(char* p, const bool* stops) {
  while (true) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    uint32_t marks = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(v, LanesOf(' ')), v)));
    for (; marks; marks &= marks - 1) {
      char* const c = p + ZeroBitsBelow(marks);
      if (stops[static_cast<unsigned char>(*c)]) return c;
    }
    p += 32;
  }
}

// FindBlankStopInSlackAvx2 for the end of a plain token, where ' ' is a
// stop. Mostly the first candidate of the first 32 bytes is the blank
// after the token, which takes one compare and no loop (whose cursor and
// marks would be copies to keep); anything else is looked at again by the
// loop.
[[gnu::target("avx2")]] inline char* FindTokenEndInSlackAvx2(char* p, const bool* stops) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const uint32_t marks = static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(v, LanesOf(' ')), v)));
  if (marks != 0) [[likely]] {
    char* const first = p + ZeroBitsBelow(marks);
    if (*first == ' ') [[likely]]
      return first;
  }
  return FindBlankStopInSlackAvx2(p, stops);
}

// FindByteInSlack's scan (p at or before end, the NUL that ends the text)
// finds c at the latest in the byte after that NUL, where it first writes c:
// that byte lies in the slack, or in the text past a NUL inside the line,
// and decides nothing else. Each step is then one test, not two. The last
// load starts at end + 1 at the furthest, within the slack.
[[gnu::target("avx2")]] inline char* FindByteInSlackAvx2(char* p, char* end, char c) {
  end[1] = c;
  const __m256i pattern = LanesOf(c);
  while (true) {
    const uint32_t found = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), pattern)));
    if (found != 0) return p + ZeroBitsBelow(found);
    p += 32;
  }
}
#endif

// The scans of the plan's split, in the split buffer, which stays readable
// kSplitBufferSlack bytes past the NUL that ends the line's text: each loads
// 16 or 32 bytes at a time without looking where the text ends (what lies
// past the NUL never decides anything). The AVX2 road loads no further.
//
// The first byte from p on that is marked in stops (the NUL at the end of
// the text is marked in every table); the bytes at most ' ', and with
// withCloser those equal to closer, are the candidates looked up.
[[gnu::always_inline]] inline char* FindStopInSlack(char* p, char closer, bool withCloser,
                                                    const bool* stops) {
#if defined(__SSE2__)
  const __m128i closers = _mm_set1_epi8(closer);
  while (true) {
    unsigned marks = BytesAtMostBlank16(p);
    if (withCloser) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      marks |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, closers)));
    }
    for (; marks; marks &= marks - 1) {
      char* const c = p + ZeroBitsBelow(marks);
      if (stops[static_cast<unsigned char>(*c)]) return c;
    }
    p += 16;
  }
#else
  (void)closer;
  (void)withCloser;
  return p + RunUntilStop(p, stops);
#endif
}

// The first c from p on, or a place at or past end (the NUL that ends the
// text) when c comes only after it, so that the caller's one test "at or
// past end" tells both; 32 bytes a step. kAvx2: on the split's AVX2 road.
template <bool kAvx2>
[[gnu::always_inline]] inline char* FindByteInSlack(char* p, char* end, char c) {
#if defined(VENDRIX_SPLIT_AVX2)
  if constexpr (kAvx2) return FindByteInSlackAvx2(p, end, c);
#endif
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi8(c);
  while (true) {
    const __m128i low = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                       pattern);
    const __m128i high = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                                        pattern);
    if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0) {
      const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(low)) |
                             (static_cast<unsigned>(_mm_movemask_epi8(high)) << 16);
      return p + ZeroBitsBelow(found);
    }
    p += 32;
    if (p >= end) return p;
  }
#else
  while (p < end && *p != c) p++;
  return p;
#endif
}

// What one step of the plan's split found: go on with the next step, the
// line ended after the step's token, the line ended before it (right after
// the token of a step that left that test to this one), or the line is of
// another kind.
enum class StepOutcome : uint8_t { kNext, kLineEnded, kEndedBefore, kGaveUp };

// What the character after the closer of a quoted token tells: 0, the token
// does not end there; otherwise how far past the closer the next token is
// looked for: 1 at the line's end (the NUL), 2 after a blank or tab. The
// usual blank is told by one test, and no table's address takes a register
// through the split.
[[gnu::always_inline]] inline uint8_t AfterCloserOf(char c) {
  if (c == ' ') [[likely]]
    return 2;
  return c == '\t' ? 2 : c == '\0' ? 1 : 0;
}

// AfterCloserOf for the closer of a line's last token (the agent), which
// mostly stands at the line's end: the NUL is told by one test.
[[gnu::always_inline]] inline uint8_t AfterLastCloserOf(char c) {
  if (c == '\0') [[likely]]
    return 1;
  return c == ' ' || c == '\t' ? 2 : 0;
}

// The split of one line by the plan: where it is in the split buffer and
// where the values go. The arrays are held here rather than read from the
// entry: the NUL that ends a value is a char store, after which the
// compiler would read the entry's members again. kAvx2: the split's AVX2
// road, whose 32-byte scans are one load and compare each.
template <bool kNoPercent, bool kNoneMade, bool kAvx2 = false>
struct PlanSplit {
  char* p;
  char* const end;
  char** const values;
  unsigned long* const lengths;
  uint8_t* const states;
  const TokenStart* const starts;
  const LogFormatThreadState::SplitTarget* const subfieldTargets;

  PlanSplit(LogEntry& e, const LogFormatThreadState& state, const TokenStart* tokenStarts)
      : p(e.splitBuffer),
        end(e.splitBuffer + (e.lineEnd - e.line)),
        values(e.fieldValues),
        lengths(e.fieldLengths),
        states(e.fieldStates),
        starts(tokenStarts),
        subfieldTargets(state.splitPlanSubfields.data()) {}

  // The value [value, stop) for the target's field (none, -1: the entry's
  // slot of no field, which nothing reads); a field that already has a
  // value for this line keeps it.
  [[gnu::always_inline]] void Store(LogFormatThreadState::SplitTarget target, char* value,
                                    char* stop) const {
    const int f = target.field;
    uint8_t state = 0;
    if constexpr (!kNoneMade) {
      state = states[f];
      if ((state & LogEntry::kFieldMade) != 0) return;
    }
    // Not quoted, without %xx and not the date/time: no clean-up. Worked
    // out before the stores: after a byte store the compiler would read
    // the target again (or keep it on the stack). On a line without %xx
    // whose fields had no state, every value gets kMadePlain, the
    // date/time's too: the caller of the split takes that one back
    // (MarkDateTimeUnplain), once per line.
    uint8_t made;
    if constexpr (kNoPercent && kNoneMade) {
      made = LogEntry::kMadePlain;
    } else {
      made = kNoPercent && target.plain ? LogEntry::kMadePlain : state | LogEntry::kFieldMade;
    }
    values[f] = value;
    lengths[f] = static_cast<unsigned long>(stop - value);
    states[f] = made;
    *stop = '\0';
  }

  // One step that is not the plan's end: its token collected up to the
  // date's bracket (collect), or read from its first character (split into
  // subfields with hasSubfields); nextCollect tells whether the step after
  // it collects or ends the plan. knownOpener, when not 0, is the quote the
  // token must open with (one that opens a quote with the starts table in
  // use): a token that starts otherwise gives up. likelyOpener, when not 0,
  // is the double quote that mostly opens the token, read at once. With
  // either, the quote's closer and stops are constants. Called with
  // constant flags by the unrolled sequences, which then keep only the
  // road their flags take.
  //
  // endChecked: the step tells when the line ends right after its token;
  // without it (never before a collected token) it goes on, leaving p at
  // the NUL, and the next step, with mayEndBefore, finds the line's end
  // where its token should start (kEndedBefore).
  [[gnu::always_inline]] StepOutcome Step(const LogFormatThreadState::SplitStep& step,
                                          bool collect, bool hasSubfields, bool nextCollect,
                                          char knownOpener, char likelyOpener, bool endChecked,
                                          bool mayEndBefore) {
    if (collect) {
      // Up to the bracket, without the character before it; the bracket
      // opens the next token.
      char* const bracket = FindByteInSlack<kAvx2>(p, end, '[');
      if (bracket >= end || bracket - p < 2 || *p == '"') return StepOutcome::kGaveUp;
      Store(step.target, p, bracket - 1);
      p = bracket;
      return StepOutcome::kNext;
    }
    if (knownOpener != 0) {
      if (*p != knownOpener) {
        if (!kIsBlank.is[static_cast<unsigned char>(*p)]) {
          return mayEndBefore && EndsAfterToken() ? StepOutcome::kEndedBefore
                                                  : StepOutcome::kGaveUp;
        }
        do p++;
        while (kIsBlank.is[static_cast<unsigned char>(*p)]);
        if (*p != knownOpener) return StepOutcome::kGaveUp;
      }
      return Quoted(step, knownOpener, hasSubfields, nextCollect, endChecked, true);
    }
    // The double quote opens a quote whatever the starts table.
    if (likelyOpener == '"' && *p == '"') {
      return Quoted(step, '"', hasSubfields, nextCollect, endChecked);
    }
    // The token's first character, with one look-up: mostly it starts the
    // token at once (the blank or tab after each token is passed over with
    // that token; only the rest of a run of them is passed over here).
    TokenStart start = starts[static_cast<unsigned char>(*p)];
    if (start != kStartsPlain) [[unlikely]] {
      if (start == kStartsAfterBlanks) {
        do p++;
        while (kIsBlank.is[static_cast<unsigned char>(*p)]);
        start = starts[static_cast<unsigned char>(*p)];
        // Blanks up to the line's end: no token after them.
        if (mayEndBefore && start == kStartsAtLineEnd) return StepOutcome::kGaveUp;
      }
      if (start == kStartsQuoted) return Quoted(step, *p, hasSubfields, nextCollect, endChecked);
      if (start != kStartsPlain) {
        // The line ends before the token: at once after the token before it
        // when that step left the test to this one.
        if (mayEndBefore && start == kStartsAtLineEnd && EndsAfterToken()) {
          return StepOutcome::kEndedBefore;
        }
        return StepOutcome::kGaveUp;
      }
    }
    if (hasSubfields) return StepOutcome::kGaveUp;
    char* const q = FindBlankStop(p);
    const char stop = *q;
    Store(step.target, p, q);
    if (stop == '\0') {
      p = q;
      return StepOutcome::kLineEnded;
    }
    p = q + 1;
    if (!endChecked) return StepOutcome::kNext;
    return *p == '\0' ? StepOutcome::kLineEnded : StepOutcome::kNext;
  }

  // Whether the line ends at p at once after the token before: what stands
  // before p is the NUL that ended a plain token, or a closer, or the NUL
  // that ended a quoted token at its closer, not a blank or tab that
  // followed a closer (a quoted token, then a blank at the line's end, is
  // of another kind).
  [[gnu::always_inline]] bool EndsAfterToken() const {
    return *p == '\0' && p[-1] != ' ' && p[-1] != '\t';
  }

  // The rest of Step for a token that opens with the quote opener at p.
  // usualLayout: a bracket's token is first tried as the usual date, a
  // double quote's token of subfields as the usual request. Only the
  // unrolled shapes ask for it, whose plans ShapeOfPlan has vetted: the
  // date's step is the plan's first with subfields (its targets are the
  // first of splitPlanSubfields), and each step of subfields has at least
  // the three targets of the request, so that neither is tested per line.
  [[gnu::always_inline]] StepOutcome Quoted(const LogFormatThreadState::SplitStep& step,
                                            char opener, bool hasSubfields, bool nextCollect,
                                            bool endChecked, bool usualLayout = false) {
    const char closer = opener == '[' ? ']' : opener;
    p++;
    // The closer that ends the token, and what follows it.
    char* closerAt;
    uint8_t after;
    if (!hasSubfields) {
      // Up to the closer that stands before a blank, a tab or the line's
      // end.
      char* const q = FindByteInSlack<kAvx2>(p, end, closer);
      if (q >= end) return StepOutcome::kGaveUp;
      // A token before a collected one or the plan's end is mostly the
      // line's last.
      after = nextCollect ? AfterLastCloserOf(q[1]) : AfterCloserOf(q[1]);
      if (after == 0) return StepOutcome::kGaveUp;
      // A value that starts with a double quote gives up; inside double
      // quotes that is the empty value, q == p.
      if (q == p || (closer != '"' && *p == '"')) return StepOutcome::kGaveUp;
      Store(step.target, p, q);
      closerAt = q;
    } else {
      // Each part up to a blank, tab or line end, the last up to the
      // closer; parts beyond the map's last subindex are read over.
      const bool* const stops = opener == '"'   ? kStopsAtDoubleQuote.ends
                                : opener == '[' ? kStopsAtClosingBracket.ends
                                                : kStopsAtSingleQuote.ends;
      const LogFormatThreadState::SplitTarget* target = opener == '[' && usualLayout
                                                            ? subfieldTargets
                                                            : subfieldTargets + step.subfieldsAt;
#if defined(__SSE2__)
      // The parts are short: one scan for all of them, whose candidates,
      // found 32 bytes at a time, are taken in order part after part. A
      // value's NUL goes where the scan has been already.
      const __m128i closers = _mm_set1_epi8(closer);
      char* block = p;
      uint32_t marks = Candidates32(block, closer, closers);
      // The usual date, "dd/Mon/yyyy:hh:mm:ss +zzzz]": a part of twenty
      // characters, a blank, one of five and the bracket, with no other
      // candidate among them, gives its parts without the walk below (which
      // the same marks start when the token has another shape).
      if (opener == '[' && usualLayout) {
        constexpr uint32_t kPartsMask = (uint32_t{1} << 27) - 1;
        constexpr uint32_t kUsualStops = (uint32_t{1} << 20) | (uint32_t{1} << 26);
        if ((marks & kPartsMask) == kUsualStops && p[20] == ' ' && p[26] == ']' && p[0] != '"' &&
            p[21] != '"') {
          after = AfterCloserOf(p[27]);
          if (after == 0) return StepOutcome::kGaveUp;
          Store(target[0], p, p + 20);
          Store(target[1], p + 21, p + 26);
          closerAt = p + 26;
          return PassCloser(closerAt, after, nextCollect, endChecked);
        }
      }
      // The usual request, "method page protocol": three parts, none empty,
      // divided by single blanks, the closer after the third, and no other
      // candidate among them, all within the 64 bytes from p (the second 32
      // are loaded only when the first hold fewer than three candidates and
      // the line goes on past them, so that the load stays in the buffer's
      // slack). It gives its parts without the walk below, which the same
      // marks start otherwise.
      if (opener == '"' && usualLayout) {
        uint64_t wide = marks;
        uint64_t second = wide & (wide - 1);
        uint64_t third = second & (second - 1);
        if (third == 0 && end - block >= 32) {
          wide |= uint64_t{Candidates32(block + 32, closer, closers)} << 32;
          second = wide & (wide - 1);
          third = second & (second - 1);
        }
        // The three candidates, none at p and no two side by side.
        const uint64_t firstThree = wide ^ (third & (third - 1));
        if (third != 0 && (firstThree & ((firstThree << 1) | 1)) == 0) {
          const size_t a = ZeroBitsBelow64(wide);
          const size_t b = ZeroBitsBelow64(second);
          const size_t c = ZeroBitsBelow64(third);
          if (p[a] == ' ' && p[b] == ' ' && p[c] == '"') {
            after = AfterCloserOf(p[c + 1]);
            if (after == 0) return StepOutcome::kGaveUp;
            Store(target[0], p, p + a);
            Store(target[1], p + a + 1, p + b);
            Store(target[2], p + b + 1, p + c);
            return PassCloser(p + c, after, nextCollect, endChecked);
          }
        }
      }
#endif
      // Worked out here, where the usual layouts have been tried: before
      // them it would take a register or a place on the stack through them.
      const LogFormatThreadState::SplitTarget* const targetsEnd = target + step.subfieldCount;
      while (true) {
#if defined(__SSE2__)
        char* q;
        while (true) {
          if (marks == 0) {
            block += 32;
            marks = Candidates32(block, closer, closers);
            continue;
          }
          q = block + ZeroBitsBelow(marks);
          marks &= marks - 1;
          if (stops[static_cast<unsigned char>(*q)]) break;
        }
#else
        (void)usualLayout;
        char* const q = FindStopInSlack(p, closer, true, stops);
#endif
        const char ch = *q;
        // q is the first stop from p on: inside double quotes a part that
        // starts with one is empty.
        if (ch == '\0' || q == p || (closer != '"' && *p == '"')) return StepOutcome::kGaveUp;
        if (ch != closer) {
          if (target != targetsEnd) Store(*target++, p, q);
          p = q + 1;
          continue;
        }
        after = AfterCloserOf(q[1]);
        if (after == 0) return StepOutcome::kGaveUp;
        if (target != targetsEnd) Store(*target++, p, q);
        closerAt = q;
        break;
      }
    }
    return PassCloser(closerAt, after, nextCollect, endChecked);
  }

  // The end of a plain token from p: its blank, tab or line end.
  [[gnu::always_inline]] static char* FindBlankStop(char* p) {
#if defined(VENDRIX_SPLIT_AVX2)
    if constexpr (kAvx2) return FindTokenEndInSlackAvx2(p, kEndsBlankToken);
#endif
    return FindStopInSlack(p, 0, false, kEndsBlankToken);
  }

#if defined(__SSE2__)
  // StopCandidates32 on the road kAvx2 tells (closers: closer in every
  // lane).
  [[gnu::always_inline]] static uint32_t Candidates32(const char* at, char closer,
                                                      __m128i closers) {
#if defined(VENDRIX_SPLIT_AVX2)
    if constexpr (kAvx2) return StopCandidates32Avx2(at, closer);
#endif
    (void)closer;
    return StopCandidates32(at, closers);
  }
#endif

  // The end of Quoted once the closer at closerAt is found, after standing
  // as AfterCloserOf tells.
  [[gnu::always_inline]] StepOutcome PassCloser(char* closerAt, uint8_t after, bool nextCollect,
                                                bool endChecked) {
    // The closer stands before a blank, a tab or the line's end: the blank
    // or tab is passed over here, and the next token's start looked for
    // after it (a collected token starts at it). Without endChecked the
    // next step finds the line's end at p.
    if (!endChecked && !nextCollect) {
      p = closerAt + after;
      return StepOutcome::kNext;
    }
    p = closerAt + 1;
    if (after == 1) return StepOutcome::kLineEnded;
    if (!nextCollect) p++;
    return StepOutcome::kNext;
  }
};

// The tokenizer's state once the plan's split has read the line up to p,
// stopping at the plan's step stopIndex (the last one it read a token for,
// or the plan's end).
inline void FinishPlanSplit(LogEntry& e, const char* p, int stopIndex) {
  e.parsePosition = e.line + (p - e.splitBuffer);
  // No token is left to read: the last one is not kept.
  e.token = e.parsePosition;
  e.tokenLength = 0;
  e.quoteChar = 0;
  e.atEndOfLine = true;
  e.indexHasSubfields = false;
  e.tokenIndex = stopIndex + 1;
  e.tokenSubindex = 0;
}

// The whole line split by the plan, one index after another, for the lines
// of the usual shape: at each index a plain token, a quoted one, a quoted
// token of non-empty subfields, or the collected token. Gives the values the
// token-by-token loop of SplitBlankSeparatedLine_E gives, and returns false
// (with some of them given, which that loop then keeps) at the first thing
// of another kind: an empty or open quote, a closer inside a quote, a value
// that starts with a double quote, a run of blanks inside a quote, the end of
// the line before a token, a plan field the arrays do not cover. On success
// the line is at its end for the tokenizer.
//
// The scans run over the split buffer's copy of the line, so that a value is
// the piece of it the scan found; the NUL that ends a value goes where its
// scan stopped, behind every later scan (each character that decides is
// read before it is overwritten). kNoPercent: the line holds no "%".
// kNoneMade: no field of the entry has a value or a first-read mark yet (the
// state byte of every field is 0), so that no store need look at a field's
// state first: the plan names each field at most once.
template <bool kNoPercent, bool kNoneMade>
[[gnu::noinline]] bool SplitLineByPlanAs(LogEntry& e, const LogFormatThreadState& state,
                                         const LogFormatThreadState::SplitStep* plan,
                                         const TokenStart* starts) {
  PlanSplit<kNoPercent, kNoneMade> split(e, state, starts);
  const LogFormatThreadState::SplitStep* step = plan + 1;
  for (;; step++) {
    if (step->collect && step->end) break;
    const StepOutcome outcome = split.Step(*step, step->collect, step->hasSubfields,
                                           step[1].collect, 0, 0, true, false);
    if (outcome == StepOutcome::kGaveUp) return false;
    if (outcome == StepOutcome::kLineEnded) break;
  }
  FinishPlanSplit(e, split.p, static_cast<int>(step - plan));
  return true;
}

// The token sequences the split has unrolled, by index from 1: whether each
// index is collected up to the date's bracket and whether it is split into
// subfields; for the subfields the quote their token opens with (the date's
// bracket, the request's double quote: a line whose token opens otherwise
// is left to the general loop), and for the referrer and the agent the
// double quote that mostly opens them. The combined and common formats,
// with and without the rule that collects the user name; a plan of one of
// these steps is split without the loop's tests of each step's kind, when
// brackets are read as quotes.
struct ShapeStep {
  bool collect;
  bool hasSubfields;
  char opener;
  char likelyOpener;
};
constexpr ShapeStep kShapeToken = {false, false, 0, 0};
constexpr ShapeStep kShapeCollect = {true, false, 0, 0};
constexpr ShapeStep kShapeDate = {false, true, '[', 0};
constexpr ShapeStep kShapeRequest = {false, true, '"', 0};
constexpr ShapeStep kShapeQuoted = {false, false, 0, '"'};
constexpr ShapeStep kShapeCombinedCollecting[] = {kShapeToken, kShapeToken,   kShapeCollect,
                                                  kShapeDate,  kShapeRequest, kShapeToken,
                                                  kShapeToken, kShapeQuoted,  kShapeQuoted};
constexpr ShapeStep kShapeCombined[] = {kShapeToken, kShapeToken,   kShapeToken,
                                        kShapeDate,  kShapeRequest, kShapeToken,
                                        kShapeToken, kShapeQuoted,  kShapeQuoted};
constexpr ShapeStep kShapeCommonCollecting[] = {
    kShapeToken, kShapeToken, kShapeCollect, kShapeDate, kShapeRequest, kShapeToken, kShapeToken};
constexpr ShapeStep kShapeCommon[] = {kShapeToken,   kShapeToken, kShapeToken, kShapeDate,
                                      kShapeRequest, kShapeToken, kShapeToken};

// Whether the plan's steps are those of shape, followed by its end. The
// unrolled split also takes for granted what the usual date and request
// read without a test: the first step of subfields has the first targets
// of splitPlanSubfields, and every step of subfields has at least three
// (as MakeSplitPlan makes them).
template <size_t kCount>
bool PlanIsShape(const std::vector<LogFormatThreadState::SplitStep>& plan,
                 const ShapeStep (&shape)[kCount]) {
  if (plan.size() != kCount + 2) return false;
  bool firstSubfields = true;
  for (size_t i = 0; i < kCount; i++) {
    const LogFormatThreadState::SplitStep& step = plan[i + 1];
    if (step.end || step.collect != shape[i].collect ||
        step.hasSubfields != shape[i].hasSubfields) {
      return false;
    }
    if (step.hasSubfields) {
      if (step.subfieldCount < kLeastSubfieldTargets ||
          (firstSubfields && step.subfieldsAt != 0)) {
        return false;
      }
      firstSubfields = false;
    }
  }
  return true;
}

// The shape (1 to 4, in the order above) whose steps are the plan's, 0 for
// none.
uint8_t ShapeOfPlan(const std::vector<LogFormatThreadState::SplitStep>& plan) {
  if (PlanIsShape(plan, kShapeCombinedCollecting)) return 1;
  if (PlanIsShape(plan, kShapeCombined)) return 2;
  if (PlanIsShape(plan, kShapeCommonCollecting)) return 3;
  if (PlanIsShape(plan, kShapeCommon)) return 4;
  return 0;
}

// SplitLineByPlanAs for a plan whose steps are those of shape, one step
// after another without the loop: each step's kind is a constant.
template <bool kNoPercent, bool kNoneMade, bool kAvx2, size_t kCount,
          const ShapeStep (&kShape)[kCount], size_t... kI>
[[gnu::always_inline]] inline bool SplitLineByShapeAs(LogEntry& e,
                                                      const LogFormatThreadState& state,
                                                      const LogFormatThreadState::SplitStep* plan,
                                                      const TokenStart* starts,
                                                      std::index_sequence<kI...>) {
  PlanSplit<kNoPercent, kNoneMade, kAvx2> split(e, state, starts);
  // The plan's end, unless the line ends at a step before it.
  int stopIndex = static_cast<int>(kCount) + 1;
  bool gaveUp = false;
  auto step = [&]<size_t kAt>() __attribute__((always_inline)) {
    constexpr bool kNextCollect = kAt + 1 == kCount || kShape[kAt + 1].collect;
    // The end of the line is tested after the last token and before a
    // collected one; after the others by the step that follows (which
    // relies on the NUL each store leaves at the end of a plain token).
    const StepOutcome outcome = split.Step(
        plan[kAt + 1], kShape[kAt].collect, kShape[kAt].hasSubfields, kNextCollect,
        kShape[kAt].opener, kShape[kAt].likelyOpener, kNextCollect || !kNoneMade, kAt > 0);
    if (outcome == StepOutcome::kNext) [[likely]]
      return true;
    if (outcome == StepOutcome::kLineEnded) {
      stopIndex = static_cast<int>(kAt) + 1;
    } else if (outcome == StepOutcome::kEndedBefore) {
      stopIndex = static_cast<int>(kAt);
    } else {
      gaveUp = true;
    }
    return false;
  };
  (step.template operator()<kI>() && ...);
  if (gaveUp) return false;
  FinishPlanSplit(e, split.p, stopIndex);
  return true;
}

#if defined(VENDRIX_SPLIT_AVX2)
bool ProcessorHasAvx2() {
  asm volatile("" : : "r"(&byteLanes) : "memory");
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

const bool kProcessorHasAvx2 = ProcessorHasAvx2();
// Whether the unrolled shapes take the AVX2 road, and the start of a split
// copies a line of which nothing is known with AVX2 (CopyLineFindingEndAvx2):
// where the processor has it, unless told otherwise (SetLineSplitAvx2). 1
// or 0, so that it is the index of LogFormatThreadState::splitFreshLine as
// it is read.
std::atomic<uint8_t> splitShapesWithAvx2{kProcessorHasAvx2 ? uint8_t{1} : uint8_t{0}};
#endif

#if defined(VENDRIX_SPLIT_AVX2)
// The end of CopyLineFindingEndAvx2 once a "%" is found in the first from
// bytes of the text, which are copied and hold no NUL: the rest up to the
// NUL as the plain road copies it. Out of line, so that the pass makes no
// call.
[[gnu::noinline]] void CopyRestOfLineWithPercent(LogEntry& e, size_t from) {
  const char* const rest = e.line + from;
  e.lineHasPercent = true;
  e.lineEnd = rest + std::strlen(rest);
  std::memcpy(e.splitBuffer + from, rest, static_cast<size_t>(e.lineEnd - rest) + 1);
  e.corruptDateTime = false;
}

// Copies the 64 bytes at from to to.
[[gnu::always_inline, gnu::target("avx2")]] inline void Copy64BytesAvx2(const char* from,
                                                                        char* to) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), a);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), b);
}

// The start of a split of a line of which nothing is known (no facts), of
// 63 characters or more, where the processor has AVX2: the copy into the split
// buffer and the search for the first NUL and for a "%" before it in one
// pass, 64 bytes a step, instead of a search and a copy. Only the text and
// the NUL after it are read: the pass stops 64 bytes or fewer before that
// NUL, and the last 64 bytes, which end with it, are read and copied in one
// more step (over bytes looked at already, which hold neither). A step that
// meets a NUL or "%" sooner ends the search. What is copied past the first
// NUL is past the line's end for the split, where nothing decides.
[[gnu::noinline, gnu::target("avx2")]] void CopyLineFindingEndAvx2(LogEntry& e) {
  const char* const from = e.line;
  char* const to = e.splitBuffer;
  const size_t size = e.lineLength + 1;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i percent = _mm256_set1_epi8('%');
  // The NULs and "%"s of the 64 bytes at p, as masks.
  uint64_t nuls;
  uint64_t percents;
  auto marks64 = [&](const char* p) __attribute__((always_inline, target("avx2"))) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    nuls = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, zero))) |
           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, zero)))} << 32;
    percents = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, percent))) |
               uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, percent)))}
                   << 32;
  };
  size_t at = 0;
  while (size - at > 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + at + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + at), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + at + 32), b);
    // A byte of stops is 0 where a or b holds a NUL or a "%".
    const __m256i stops = _mm256_min_epu8(_mm256_min_epu8(a, _mm256_xor_si256(a, percent)),
                                          _mm256_min_epu8(b, _mm256_xor_si256(b, percent)));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(stops, zero)) != 0) [[unlikely]] {
      marks64(from + at);
      if (nuls == 0) {
        // A "%", and no NUL yet.
        CopyRestOfLineWithPercent(e, at + 64);
        return;
      }
      break;
    }
    at += 64;
  }
  if (size - at <= 64) {
    // The last 64 bytes, which end with the NUL after the text.
    at = size - 64;
    Copy64BytesAvx2(from + at, to + at);
    marks64(from + at);
  }
  // The "%"s before the first NUL count.
  e.lineHasPercent = (percents & ((nuls & (0 - nuls)) - 1)) != 0;
  e.lineEnd = from + at + ZeroBitsBelow64(nuls);
  e.corruptDateTime = false;
}
#endif

#if defined(VENDRIX_SPLIT_AVX2)
// The start of a split of a line of 63 characters or more known to hold no
// NUL and known to hold a "%" or not, where the processor has AVX2: only the
// copy of the text and the NUL after it, 64 bytes a step, the last step the
// 64 bytes that end with the NUL (over bytes copied already).
[[gnu::noinline, gnu::target("avx2")]] void CopyKnownLineAvx2(LogEntry& e) {
  const char* const from = e.line;
  char* const to = e.splitBuffer;
  const size_t size = e.lineLength + 1;
  for (size_t at = 0; size - at > 64; at += 64) Copy64BytesAvx2(from + at, to + at);
  Copy64BytesAvx2(from + size - 64, to + size - 64);
  e.lineHasPercent = (e.lineFacts & LogEntry::kLineHoldsPercent) != 0;
  e.lineEnd = from + e.lineLength;
  e.corruptDateTime = false;
}
#endif

// StartSplitIn for every line but one the reader copied, knowing what it
// holds: out of line, so that the calls it makes need no registers saved
// where the split starts.
[[gnu::noinline]] void StartSplitCopying(LogEntry& e) {
  // The tokenizer stops at the first NUL, also one inside the line's text.
  // One walk finds the first "%" or that NUL: most lines hold no "%", and
  // their walk ends at the NUL; after a "%" the rest of the text is measured.
  // A line known to hold no NUL ends at its length, and only a "%" is looked
  // for, unless the reader knows already.
  if ((e.lineFacts & LogEntry::kLineHoldsNoNul) != 0) {
    constexpr uint8_t kPercentKnown = LogEntry::kLineHoldsNoPercent | LogEntry::kLineHoldsPercent;
    e.lineHasPercent = (e.lineFacts & kPercentKnown) != 0
                           ? (e.lineFacts & LogEntry::kLineHoldsPercent) != 0
                           : std::memchr(e.line, '%', e.lineLength) != nullptr;
    e.lineEnd = e.line + e.lineLength;
    if ((e.lineFacts & LogEntry::kLineInSplitBuffer) != 0) {
      // Copied by the reader on its search for the line's end. A split
      // started again on the line copies it anew.
      e.lineFacts &= static_cast<uint8_t>(~LogEntry::kLineInSplitBuffer);
      e.splitBuffer[e.lineLength] = '\0';
      e.corruptDateTime = false;
      return;
    }
  } else {
    const char* const stop = strchrnul(e.line, '%');
    e.lineHasPercent = *stop != '\0';
    e.lineEnd = e.lineHasPercent ? stop + std::strlen(stop) : stop;
  }
  // One copy of the text, with the NUL that ends it, for every value read
  // from it (SetFieldFromLine).
  std::memcpy(e.splitBuffer, e.line, static_cast<size_t>(e.lineEnd - e.line) + 1);
  e.corruptDateTime = false;
}


// SplitLineByShapeAs for a line none of whose fields has a value yet, by the
// thread's plan with brackets read as quotes (which the shapes need): the
// splits a thread keeps for its plan (LogFormatThreadState::splitFreshLine).
template <bool kNoPercent, size_t kCount, const ShapeStep (&kShape)[kCount]>
[[gnu::noinline]] bool SplitFreshLineOnRoad(LogEntry& e, const LogFormatThreadState& state) {
  return SplitLineByShapeAs<kNoPercent, true, false, kCount, kShape>(
      e, state, state.splitPlan.data(), kTokenStartsWithBrackets.kind,
      std::make_index_sequence<kCount>());
}

#if defined(VENDRIX_SPLIT_AVX2)
// SplitFreshLineOnRoad for processors with AVX2 (the build's instruction set
// need not have it): the same steps and answers, in fewer instructions.
template <bool kNoPercent, size_t kCount, const ShapeStep (&kShape)[kCount]>
[[gnu::noinline, gnu::flatten, gnu::target("avx2")]] bool SplitFreshLineOnAvx2Road(
    LogEntry& e, const LogFormatThreadState& state) {
  return SplitLineByShapeAs<kNoPercent, true, true, kCount, kShape>(
      e, state, state.splitPlan.data(), kTokenStartsWithBrackets.kind,
      std::make_index_sequence<kCount>());
}
#endif

// SplitFreshLineOnRoad, on the AVX2 road where it is taken. plan is the
// thread's plan, starts those of brackets read as quotes.
template <bool kNoPercent, size_t kCount, const ShapeStep (&kShape)[kCount]>
[[gnu::always_inline]] inline bool SplitFreshLineByShape(
    LogEntry& e, const LogFormatThreadState& state, const LogFormatThreadState::SplitStep* plan,
    const TokenStart* starts) {
  (void)plan;
  (void)starts;
#if defined(VENDRIX_SPLIT_AVX2)
  if (splitShapesWithAvx2.load(std::memory_order_relaxed)) {
    return SplitFreshLineOnAvx2Road<kNoPercent, kCount, kShape>(e, state);
  }
#endif
  return SplitFreshLineOnRoad<kNoPercent, kCount, kShape>(e, state);
}

// The split by the plan of a line none of whose fields has a value yet
// (most lines), unrolled where the plan has one of the shapes.
template <bool kNoPercent>
[[gnu::always_inline]] inline bool SplitFreshLineByPlan(
    LogEntry& e, const LogFormatThreadState& state, const LogFormatThreadState::SplitStep* plan,
    const TokenStart* starts, bool brackets) {
  // The unrolled shapes open the date with a bracket, which is a quote only
  // with brackets read as quotes.
  switch (brackets ? state.splitPlanShape : 0) {
    case 1:
      return SplitFreshLineByShape<kNoPercent, 9, kShapeCombinedCollecting>(e, state, plan,
                                                                            starts);
    case 2: return SplitFreshLineByShape<kNoPercent, 9, kShapeCombined>(e, state, plan, starts);
    case 3:
      return SplitFreshLineByShape<kNoPercent, 7, kShapeCommonCollecting>(e, state, plan, starts);
    case 4: return SplitFreshLineByShape<kNoPercent, 7, kShapeCommon>(e, state, plan, starts);
    default: return SplitLineByPlanAs<kNoPercent, true>(e, state, plan, starts);
  }
}

template <size_t kCount, const ShapeStep (&kShape)[kCount]>
void SetFreshLineSplitsOf(LogFormatThreadState& state) {
  state.splitFreshLine[0][0] = SplitFreshLineOnRoad<false, kCount, kShape>;
  state.splitFreshLine[0][1] = SplitFreshLineOnRoad<true, kCount, kShape>;
#if defined(VENDRIX_SPLIT_AVX2)
  state.splitFreshLine[1][0] = SplitFreshLineOnAvx2Road<false, kCount, kShape>;
  state.splitFreshLine[1][1] = SplitFreshLineOnAvx2Road<true, kCount, kShape>;
#else
  state.splitFreshLine[1][0] = state.splitFreshLine[0][0];
  state.splitFreshLine[1][1] = state.splitFreshLine[0][1];
#endif
}

// The unrolled splits of the plan's shape, none where the plan has none.
void SetFreshLineSplits(LogFormatThreadState& state) {
  switch (state.splitPlanShape) {
    case 1: SetFreshLineSplitsOf<9, kShapeCombinedCollecting>(state); break;
    case 2: SetFreshLineSplitsOf<9, kShapeCombined>(state); break;
    case 3: SetFreshLineSplitsOf<7, kShapeCommonCollecting>(state); break;
    case 4: SetFreshLineSplitsOf<7, kShapeCommon>(state); break;
    default:
      state.splitFreshLine[0][0] = state.splitFreshLine[0][1] = nullptr;
      state.splitFreshLine[1][0] = state.splitFreshLine[1][1] = nullptr;
  }
}

// Whether the whole-line split of the usual layouts takes its AVX2 road,
// as an index of LogFormatThreadState::splitFreshLine.
[[gnu::always_inline]] inline int SplitRoadIndex() {
#if defined(VENDRIX_SPLIT_AVX2)
  return splitShapesWithAvx2.load(std::memory_order_relaxed);
#else
  return 0;
#endif
}

// What the split of a fresh line without a "%" (SplitFreshLineByPlan<true>
// and the splits of LogFormatThreadState::splitFreshLine[.][1]) leaves to
// its caller, whatever its outcome: the date/time field's value, when it was
// given one, is cleaned up on its first read (kFieldMade, not kMadePlain). A
// date/time field the plan does not give had no state and keeps none. After
// the split of a line with a "%" it changes nothing (every value it gave is
// kFieldMade), so that callers need not tell the two apart.
[[gnu::always_inline]] inline void MarkDateTimeUnplain(LogEntry& e,
                                                       const LogFormatThreadState& state) {
  const auto dateTime = static_cast<unsigned long>(state.splitPlanDateTime);
  if (dateTime < e.fieldCount) e.fieldStates[dateTime] &= LogEntry::kFieldMade;
}

// Whether the first count bytes of states are all 0. Nothing has touched
// the fields of most lines when the split starts; 16 to 32 fields (the
// usual number) are looked at with two loads that may overlap.
[[gnu::always_inline]] inline bool NoStateSet(const uint8_t* states, unsigned long count) {
  if (count >= 16 && count <= 32) {
    uint64_t words[4];
    std::memcpy(words, states, 16);
    std::memcpy(words + 2, states + count - 16, 16);
    return (words[0] | words[1] | words[2] | words[3]) == 0;
  }
  uint8_t any = 0;
  for (unsigned long i = 0; i < count; i++) any |= states[i];
  return any == 0;
}

bool SplitLineByPlan(LogEntry& e, const LogFormatThreadState& state,
                     const LogFormatThreadState::SplitStep* plan, bool brackets) {
  if (state.splitPlanLargestField >= 0 &&
      static_cast<unsigned long>(state.splitPlanLargestField) >= e.fieldCount) {
    return false;
  }
  const TokenStart* const starts = brackets ? kTokenStartsWithBrackets.kind : kTokenStarts.kind;
  if (NoStateSet(e.fieldStates, e.fieldCount)) {
    const bool split = e.lineHasPercent
                           ? SplitFreshLineByPlan<false>(e, state, plan, starts, brackets)
                           : SplitFreshLineByPlan<true>(e, state, plan, starts, brackets);
    MarkDateTimeUnplain(e, state);
    return split;
  }
  return e.lineHasPercent ? SplitLineByPlanAs<false, false>(e, state, plan, starts)
                          : SplitLineByPlanAs<true, false>(e, state, plan, starts);
}

}  // namespace

bool SetLineSplitAvx2(bool use) {
#if defined(VENDRIX_SPLIT_AVX2)
  const uint8_t road = use && kProcessorHasAvx2 ? 1 : 0;
  return splitShapesWithAvx2.exchange(road, std::memory_order_relaxed) != 0;
#else
  (void)use;
  return false;
#endif
}

namespace {

// A log whose lines the plan does not fit would pay for a wasted start on
// each: when most lines of the last window gave up, the plan rests for a
// while and the loop takes every line.
[[gnu::noinline]] void EndPlanWindow(LogFormatThreadState& state) {
  if (2 * state.splitPlanGaveUp > LogFormatThreadState::kSplitPlanWindow) {
    state.splitPlanResting = LogFormatThreadState::kSplitPlanRest;
  }
  state.splitPlanTriesLeft = LogFormatThreadState::kSplitPlanWindow;
  state.splitPlanGaveUp = 0;
}

// Whether the settings the whole-line split of a fresh line depends on
// allow it (no parsing by filters only, no format expression, no
// separator, brackets read as quotes, no parsing trace), and the thread's
// plan was made for the profile's date/time field and collected index.
[[gnu::always_inline]] inline bool PlanSettingsHold(const ThreadStruct& ts,
                                                    const ConfigStruct& config,
                                                    const LogFormatThreadState& state) {
  if (config.parse_only_with_filters || !config.log_file_format_regular_expression.empty() ||
      !config.log_field_separator.empty() || !config.treat_brackets_as_quotes ||
      MayWantOutput(&config, kOutputParsing)) {
    return false;
  }
  const long dateTimeField = ts.globals->fieldNums->dateTimeLogFieldNum;
  return dateTimeField == state.splitPlanDateTime &&
         CollectIndexOf(config, dateTimeField) == state.splitPlanCollect;
}

// One line the plan was tried on: a countdown, so that a line it splits
// costs one decrement and test.
[[gnu::always_inline]] inline void CountPlanTry(LogFormatThreadState& state, bool split) {
  if (!split) state.splitPlanGaveUp++;
  if (--state.splitPlanTriesLeft == 0) EndPlanWindow(state);
}

}  // namespace

// The whole line at once, for fields divided by blanks (no separator): the
// tokens and positions are those of ScanToken and the loop of
// ParseFieldFromLine_E, with what the format fixes (quotes enabled, no
// separator, no trace) taken out of the loop, and each token read in one
// pass: a plain token eight characters a step, a quoted one by a search for
// its closer. A line of the usual shape is split by the format's plan
// (SplitLineByPlan), without the loop's state; the loop takes the others,
// from the start of the line, the tokenizer started for it first. Called
// only when the split has just started on the line (ParseFieldFromLine_E),
// so that the plan always starts at the line's first token; inlined there,
// as it runs for nearly every line.
[[gnu::always_inline]] inline void LogEntry::SplitBlankSeparatedLine_E(ThreadStruct& ts,
                                                                       LogFormatThreadState& state,
                                                                       long collectIndex) {
  const bool brackets = ts.config->treat_brackets_as_quotes;
  if (state.splitPlanResting > 0) {
    state.splitPlanResting--;
  } else if (const LogFormatThreadState::SplitStep* plan = SplitPlan(
                 state, collectIndex, ts.globals->fieldNums->dateTimeLogFieldNum)) {
    const bool split = SplitLineByPlan(*this, state, plan, brackets);
    CountPlanTry(state, split);
    if (split) {
      // Blanks divide the fields: quotes are read as quotes.
      quotesEnabled = true;
      return;
    }
  }
  StartTokensIn(*this, *ts.config, state);
  SplitBlankSeparatedTokens_E(ts, collectIndex);
}

void LogEntry::ParseFieldFromLine_E(ThreadStruct& ts, long n) {
  const ConfigStruct& config = *ts.config;
  // Most lines: a line at its start, none of whose fields has a value yet,
  // read under the settings the thread's plan of one of the unrolled shapes
  // was made for. The general road would come to the same split after the
  // same tests, made here in one row (a plan not made, or made again, or
  // resting, or another setting sends the line there). A thread without its
  // state yet takes the general road, which makes it: no call comes before
  // the split's, and the tests keep nothing across one.
  //
  // The settings, the same for every line of a reader's run, are taken as
  // the reader found them when it tells so (kLineSplitSettingsHold): a
  // plan made again within the run is made for the same settings, and one
  // dropped leaves no split function, which is tested for each line.
  LogFormatThreadState* const made = ts.logFormat.Peek();
  if (made != nullptr && parsePosition == nullptr && made->splitFreshLine[0][0] != nullptr &&
      made->splitPlanResting == 0 &&
      ((lineFacts & kLineSplitSettingsHold) != 0 || PlanSettingsHold(ts, config, *made)) &&
      lineLength + 1 + kSplitBufferSlack <= splitBufferSize &&
      static_cast<unsigned long>(made->splitPlanLargestField) < fieldCount &&
      NoStateSet(fieldStates, fieldCount)) {
    LogFormatThreadState& state = *made;
    const bool percent = StartSplitIn(*this);
    const LogFormatThreadState::FreshLineSplit splitLine =
        state.splitFreshLine[SplitRoadIndex()][percent ? 0 : 1];
    const bool split = splitLine(*this, state);
    MarkDateTimeUnplain(*this, state);
    CountPlanTry(state, split);
    if (split) [[likely]] {
      // Blanks divide the fields: quotes are read as quotes.
      quotesEnabled = true;
      return;
    }
    SplitTokensAfterPlan_E(ts, state);
    return;
  }
  ParseFieldFromLineByRules_E(ts, n);
}

bool LogEntry::SplitSettingsHold(ThreadStruct& ts) {
  const LogFormatThreadState* const made = ts.logFormat.Peek();
  return made != nullptr && !made->splitPlan.empty() && PlanSettingsHold(ts, *ts.config, *made);
}

[[gnu::noinline]] void LogEntry::SplitTokensAfterPlan_E(ThreadStruct& ts,
                                                        const LogFormatThreadState& state) {
  StartTokensIn(*this, *ts.config, state);
  SplitBlankSeparatedTokens_E(ts, state.splitPlanCollect);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

[[gnu::noinline]] void LogEntry::SplitBlankSeparatedTokens_E(ThreadStruct& ts, long collectIndex) {
  const LogFormatThreadState& state = LogFormatThread(ts);
  const bool brackets = ts.config->treat_brackets_as_quotes;
  const int maxIndex = state.maxLogFieldIndex;
  const int maxSubindex = state.maxLogFieldSubindex;
  const int* const map = state.subindexMap;
  const int* const hasSubfields = state.hasSubfields;
  const long stride = static_cast<long>(maxIndex) + 1;
  const long dateTimeField = ts.globals->fieldNums->dateTimeLogFieldNum;
  const char* const lineStart = line;
  const char* const end = lineEnd;
  const bool noPercent = !lineHasPercent;

  const char* p = parsePosition;
  char quote = quoteChar;
  bool atEnd = atEndOfLine;
  bool hasSub = indexHasSubfields;
  int index = tokenIndex;
  int subindex = tokenSubindex;
  const bool* const opens = brackets ? kOpensQuoteOrBracket.is : kOpensQuote.is;
  // The map entry of (index, subindex), null outside the map: moved by one
  // column for each subfield and set again for each token.
  const int* slot = index <= maxIndex && subindex <= maxSubindex ? map + index + stride * subindex
                                                                 : nullptr;
  const char* token = p;
  while (!atEnd) {
    unsigned long length = 0;
    // Whether the token is a piece of the line (not "(empty)"), and one that
    // does not start with a double quote.
    bool fromLine = true;
    bool unquoted = true;
    if (quote == 0) {
      while (kIsBlank.is[static_cast<unsigned char>(*p)]) p++;
      // Only a quote at the start of a token opens a quote.
      if (opens[static_cast<unsigned char>(*p)]) quote = *p++;
    }
    if (quote == 0) {
      // Not quoted: up to the next blank, tab or line end, which is passed
      // over.
      token = p;
      length = RunUntilBlank(p, lineStart, end);
      if (length == 0) {
        // Only the end of the line is left.
        atEnd = true;
        break;
      }
      p += length;
      if (*p != '\0') p++;
      if (*p == '\0') atEnd = true;
    } else {
      // Inside a quote (or collecting up to the date's bracket): the token
      // ends at the closer followed by a blank, a tab or the line's end; a
      // token split into subfields also at each blank, tab or line end. The
      // quote stays open between subfields.
      const char closer = quote == kCollectUntilBracket ? '[' : quote == '[' ? ']' : quote;
      const char* start = nullptr;
      // Past a closer (p just after it): whether it ends the token, which it
      // does when it is the date's bracket or stands before a blank, a tab or
      // the line's end; otherwise it is one of the token's characters.
      auto ClosesToken = [&]() {
        if (quote == kCollectUntilBracket) {
          // The collected token ends before the bracket, without the blank
          // that stands before it; the bracket opens the next token.
          p--;
          if (length > 0) length--;
          quote = 0;
          return true;
        }
        if (*p == ' ' || *p == '\t' || *p == '\0') {
          if (length == 0) {
            start = kEmptyFieldValue;
            length = std::strlen(kEmptyFieldValue);
            fromLine = false;
          }
          quote = 0;
          return true;
        }
        if (!start) start = p - 1;
        length++;
        return false;
      };
      if (!hasSub) {
        // Agents and referrers, the long tokens of a line: one search for
        // the closer (or the line's end) at a time.
        while (true) {
          const char* q = FindByteOrEnd(p, lineStart, end, closer);
          if (q != p) {
            if (!start) start = p;
            length += static_cast<unsigned long>(q - p);
            p = q;
          }
          if (*p == '\0') {
            atEnd = true;
            break;
          }
          p++;
          if (ClosesToken()) break;
        }
      } else {
        const bool* const stops = SubfieldStopsFor(closer);
        while (true) {
          const char* q = p + RunUntilSubfieldStop(p, lineStart, end, closer, stops);
          if (q != p) {
            if (!start) start = p;
            length += static_cast<unsigned long>(q - p);
            p = q;
          }
          const char ch = *p;
          if (ch == '\0') {
            atEnd = true;
            break;
          }
          p++;
          // A blank, tab or line end ends the part; the quote stays open.
          if (ch == ' ' || ch == '\t' || ch == '\n') break;
          if (ClosesToken()) break;
        }
      }
      if (*p == '\0') {
        atEnd = true;
        quote = 0;
      }
      token = start ? start : p;
      if (length > 1 && token[0] == '"' && token[length - 1] == '"') {
        token++;
        length -= 2;
      }
      unquoted = length == 0 || token[0] != '"';
    }
    // Runs of blanks give no tokens and move no position.
    if (length == 0) continue;

    if (slot) {
      const int f = *slot;
      const unsigned long i = static_cast<unsigned long>(f);
      // A field that already has a value for this line (set by a filter
      // before the tokenizer got here) keeps it.
      if (f >= 0 && !(i < fieldCount && FieldMade(i))) {
        // A piece of the line is used where it stands; "(empty)" is copied.
        if (fromLine && i < fieldCount) {
          SetFieldFromLine(f, token, length);
          // A value not quoted, without %xx and not the date/time needs no
          // clean-up on its first read.
          if (noPercent && unquoted && f != dateTimeField) fieldStates[i] = kMadePlain;
        } else {
          SetFieldValue_E(ts, f, std::string_view(token, length));
          if (ts.errorFlag) break;
        }
      }
    }
    if (hasSub && quote != 0) {
      subindex++;
      if (slot) slot = subindex <= maxSubindex ? slot + stride : nullptr;
    } else {
      index++;
      if (index == collectIndex) quote = kCollectUntilBracket;
      if (index > maxIndex) {
        // No further field can get a value from this line.
        atEnd = true;
        break;
      }
      hasSub = hasSubfields[index] != 0;
      subindex = hasSub ? 1 : 0;
      // A subfield index has a map row for subindex 1 at least.
      slot = map + index + (hasSub ? stride : 0);
    }
  }
  parsePosition = p;
  this->token = token;
  tokenLength = 0;
  quoteChar = quote;
  atEndOfLine = atEnd;
  indexHasSubfields = hasSub;
  tokenIndex = index;
  tokenSubindex = subindex;
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

namespace {

// The match of the format regular expression on e's line, once
// ApplyFormatRegexp_E has found that the profile has one: out of line, so
// that the check of every line (most profiles have none) costs no frame.
[[gnu::noinline]] void MatchFormatRegexp_E(ThreadStruct& ts, LogEntry& e) {
  const ConfigStruct& config = *ts.config;
  GlobalsStruct& g = *ts.globals;
  CompiledRegex* regex = g.logFormatRegexp.load(std::memory_order_acquire);
  if (!regex) {
    MutexLockHolder hold(ts, g.logFormatRegexpLock);
    regex = g.logFormatRegexp.load(std::memory_order_acquire);
    if (!regex) {
      regex = CompileRegex_E(ts, config.log_file_format_regular_expression.c_str(), kRegexDefault);
      if (!regex) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      g.logFormatRegexp.store(regex, std::memory_order_release);
    }
  }

  const std::vector<LogFieldInfo*>& fields = config.logFields;
  unsigned long groups = fields.size() + 1;
  LogFormatThreadState& state = LogFormatThread(ts);
  if (state.logFormatMatchesCount < groups) {
    void* block = vendrix_realloc_E(ts, state.logFormatMatches, groups * sizeof(RegexMatch),
                                    "allocating log format regular expression matches", __FILE__,
                                    __LINE__);
    if (!block) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    state.logFormatMatches = static_cast<RegexMatch*>(block);
    state.logFormatMatchesCount = groups;
  }

  if (state.formatPrefixRegexId != RegexId(*regex)) {
    state.formatPrefix = FormatRegexPrefix::Build(
        ts, config.log_file_format_regular_expression.c_str());
    state.formatPrefixRegexId = RegexId(*regex);
  }
  const FormatRegexPrefix* prefix = state.formatPrefix.get();
  const bool matched = prefix && groups > prefix->LeadingGroups()
                           ? prefix->Match(ts, e.line, groups, state.logFormatMatches)
                           : MatchRegex(ts, *regex, e.line, groups, state.logFormatMatches);
  std::ostream* trace = OutputStreamWithVerbose(ts, kOutputParsing);
  if (!matched) {
    if (trace) {
      TraceParsing(ts, *trace, ProcessDocPage_E(ts, "{MSG_REJECT_REGEXP_NOMATCH}"));
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
    e.formatRegexpNoMatch = true;
    return;
  }
  e.formatRegexpNoMatch = false;
  // Group i + 1 holds log field i; a derived field's group is not used.
  for (size_t i = 0; i < fields.size(); i++) {
    const LogFieldInfo* field = fields[i];
    const RegexMatch& match = state.logFormatMatches[i + 1];
    if (!field || field->derivedFrom1 != kNotDerived || match.rm_so < 0) continue;
    // A value a filter set before the expression was tried stays.
    if (i < e.fieldCount && e.FieldMade(i)) continue;
    std::string_view value(e.line + match.rm_so, static_cast<size_t>(match.rm_eo - match.rm_so));
    e.SetFieldValue_E(ts, static_cast<long>(i), value);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (trace) {
      SetLanguageModuleLiteralVariable_E(ts, "PARAM1", field->name);
      SetLanguageModuleLiteralVariable_E(ts, "PARAM2", sstring(value));
      TraceParsing(ts, *trace, ProcessDocPage_E(ts, "{MSG_REGEX_LOG_FORMAT_FIELD}"));
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
  }
}

}  // namespace

void LogEntry::ApplyFormatRegexp_E(ThreadStruct& ts) {
  if (formatRegexpApplied) return;
  formatRegexpApplied = true;
  if (!HasFormatRegexp(*ts.config)) {
    formatRegexpNoMatch = false;
    return;
  }
  MatchFormatRegexp_E(ts, *this);
}

void LogEntry::PostProcessField_E(ThreadStruct& ts, long n) {
  if (static_cast<unsigned long>(n) < fieldCount && FirstReadOf(n) != 0) return;
  if (static_cast<unsigned long>(n) >= fieldCount || !FieldMade(n)) {
    SetFieldValue_E(ts, n, kEmptyFieldValue);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  char* value = fieldValues[n];
  size_t length = fieldLengths[n];
  if (length >= 1 && value[0] == '"' && value[length - 1] == '"') {
    if (length == 1) {
      value[0] = '\0';
      length = 0;
    } else {
      std::memmove(value, value + 1, length - 2);
      value[length - 2] = '\0';
      length -= 2;
    }
  }
  if (HoldsPercent(value, length)) {
    ConvertEscapeSequences(value);
    length = std::strlen(value);
  }
  fieldLengths[n] = length;
  if (n == ts.globals->fieldNums->dateTimeLogFieldNum) {
    NormalizeDateTimeField_E(ts, n);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (fieldValues[n][0] == '\0') {
    SetFieldValue_E(ts, n, kEmptyFieldValue);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  }
}

LogFormatThreadState::~LogFormatThreadState() {
  vendrix_free(hasSubfields, __FILE__, __LINE__);
  vendrix_free(subindexMap, __FILE__, __LINE__);
  vendrix_free(logFormatMatches, __FILE__, __LINE__);
}
