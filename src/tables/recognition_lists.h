// The three recognition lists of log processing: search engines (a referrer
// names the engine and carries the search phrase), spiders (a user agent
// names a robot) and worms (a requested page names a worm attack).
//
// Each list is the user-editable file "SearchEngines", "Spiders" or "Worms"
// of the data directory, written from the built-in text when missing (never
// overwritten), and read once per GlobalsStruct on first use. Reading builds
// the list's precompiled matchers: one multi-substring automaton over all
// substrings of the list, and for every search engine its SearchExpression.
// Recognising a text is then one pass over it plus, for search engines, the
// expressions of the entries whose substring occurs.
//
// Threads: any log-processing thread may call the Check functions at once.
// Loading is guarded by the list's lock in the GlobalsStruct; the loaded flag
// is set (release) after the list is complete, and a thread that sees it set
// (acquire) reads the list without a lock. Results live in the calling
// thread's temporary string pool. The files are split into words by the
// configuration tokenizer (SplitConfigText_E).
#ifndef VENDRIX_TABLES_RECOGNITION_LISTS_H_
#define VENDRIX_TABLES_RECOGNITION_LISTS_H_

#include <string_view>
#include <vector>

#include "runtime/sstring.h"
#include "tables/search_expression.h"
#include "tables/substring_matcher.h"

struct ThreadStruct;

// The configuration types of the list texts.
inline constexpr int kSearchEngineListType = 11;  // entries of three words
inline constexpr int kSpiderListType = 12;        // entries of two words
inline constexpr int kWormListType = 13;          // entries of two words

struct SearchEngineEntry {
  sstring name;
  sstring substring;  // must occur in the referrer before the expression is tried
  sstring expressionText;
  SearchExpression expression;
};

struct SubstringEntry {
  sstring name;
  sstring substring;
};
using SpiderEntry = SubstringEntry;
using WormEntry = SubstringEntry;

// A loaded list: entries in file order and the automaton over their
// substrings (pattern i is entry i's substring).
struct SearchEngineList {
  std::vector<SearchEngineEntry> entries;
  MultiSubstringMatcher substrings;
};
struct SubstringList {
  std::vector<SubstringEntry> entries;
  MultiSubstringMatcher substrings;
};

// The list being read by this thread (ThreadStruct::recognitionListReader).
struct RecognitionListReader {
  int type = 0;
  SearchEngineList searchEngines;
  SubstringList substringEntries;
};

// ---- Reading list entries ----

// Appends one entry of a list text, already grouped (three words for type
// 11, two for 12 and 13), to the list the thread is reading. A search-engine
// expression that does not compile raises "{ERROR_COMPILING_SEARCH_ENGINE_REGEXP}"
// (PARAM1 the name, PARAM2 the expression).
void AddRecognitionListEntry_E(ThreadStruct& ts, int type, const std::vector<sstring>& entry,
                               const char* sourceName);

// Groups the words of a list text into entries and adds each one. A last
// entry without all its words raises "{ERROR_MISSING_SEARCH_ENGINE_REGEXP}",
// "{ERROR_MISSING_SPIDER_SUBSTRING}" or "{ERROR_MISSING_WORM_SUBSTRING}"
// (PARAM1 the name). Reading stops at the first error.
void ReadRecognitionListWords_E(ThreadStruct& ts, int type, const std::vector<sstring>& words,
                                const char* sourceName);

// Registers AddRecognitionListEntry_E as the configuration reader's sink for
// list texts (types 11 to 13), so that ReadConfigFile_E can read a list into
// the thread's recognitionListReader. Called once at start-up.
void RegisterRecognitionListReaders();

// ---- Loading ----

// Each loads its list when it is not loaded yet: writes the built-in file
// when missing ("{ERROR_CREATE_FILE}", PARAM1 the path, when it cannot),
// reads it ("{ERROR_READ_FILE}", PARAM1 the path) and builds the matchers.
// After a failure the list stays unloaded and the next call tries again.
void EnsureSearchEnginesLoaded_E(ThreadStruct& ts);
void EnsureSpidersLoaded_E(ThreadStruct& ts);
void EnsureWormsLoaded_E(ThreadStruct& ts);

// ---- Recognising ----

// True when an entry of the search-engine list recognises the referrer (the
// first in file order whose substring occurs and whose expression matches);
// engine and rawPhrase then point to copies in the temporary string pool. A
// referrer without "?" is never recognised and loads nothing. On false, or
// after a failure (raised in ts), the outputs are not touched.
bool CheckSearchEngines_E(ThreadStruct& ts, const char* referrer, const char*& engine,
                          const char*& rawPhrase);

// The search phrase in its standard form, a new text in the pool: %xx
// decoded, double quotes and apostrophes dropped, a blank dropped when the
// next character is a blank, A-Z lower-cased, "+" made a blank (such blanks
// are not collapsed), then trailing and leading blanks removed.
const char* GetStandardSearchPhrase_E(ThreadStruct& ts, const char* rawPhrase);

// The name (a copy in the pool) of the first spider in file order whose
// substring occurs in the user agent, or null.
const char* CheckSpiders_E(ThreadStruct& ts, const char* userAgent);

// The name (a copy in the pool) of the last worm in file order whose
// substring occurs in the page, or null.
const char* CheckWorms_E(ThreadStruct& ts, const char* page);

#endif  // VENDRIX_TABLES_RECOGNITION_LISTS_H_
