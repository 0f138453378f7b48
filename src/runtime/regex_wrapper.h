// The one road to POSIX extended regular expressions. Every compilation,
// match and release in the program goes through these functions, so the
// locking policy is decided here and nowhere else: compilations and releases
// hold the process-wide regexpLock; matches take no lock (the compiling
// thread matches the expression itself, every other thread a copy of its
// own, compiled on its first match).
//
// A CompiledRegex is made by one thread and may then be matched from any
// thread; it is released once, by its owner, with FreeRegex. Match positions
// go into an array the caller owns (each thread keeps its own).
#ifndef VENDRIX_RUNTIME_REGEX_WRAPPER_H_
#define VENDRIX_RUNTIME_REGEX_WRAPPER_H_

#include <cstdint>
#include <regex.h>

#include <cstddef>

struct ThreadStruct;

// One sub-match: start and end offsets into the matched text; -1 when the
// group took no part in the match.
using RegexMatch = regmatch_t;

// Compilation options, combined with |.
enum RegexOption : int {
  kRegexDefault = 0,
  kRegexIgnoreCase = 1,  // letters match either case
  kRegexNoGroups = 2,    // only "matches or not"; no positions are reported
};

class CompiledRegex;

// Compiles an extended regular expression. Returns null when it does not
// compile; no error is raised, so each caller reports it in its own words.
// errorText, when given, receives the library's description (in the thread's
// temporary string pool).
CompiledRegex* CompileRegex(ThreadStruct& ts, const char* expression, int options,
                            const char** errorText = nullptr);

// Compiles as above; a failure raises "{ERROR_COMPILING_REGEXP}" with
// PARAM1 = the expression and returns null.
CompiledRegex* CompileRegex_E(ThreadStruct& ts, const char* expression, int options);

// Searches text for the expression. With matches, up to matchCount positions
// are filled (element 0 the whole match, then one per group). True on a match.
[[nodiscard]] bool MatchRegex(ThreadStruct& ts, const CompiledRegex& regex, const char* text,
                              size_t matchCount = 0, RegexMatch* matches = nullptr);

// A number that names this compiled expression for the whole run (never
// reused, unlike its address once freed): what a thread keys what it keeps of
// an expression on.
uint64_t RegexId(const CompiledRegex& regex);

// Releases a compiled expression; null is ignored. Callable without a thread
// context (destructors of shared records).
void FreeRegex(CompiledRegex* regex);

#endif  // VENDRIX_RUNTIME_REGEX_WRAPPER_H_
