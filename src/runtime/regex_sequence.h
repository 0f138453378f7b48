// RegexSequence: a matcher of its own for the extended expressions whose
// match it can find exactly as the library finds it, used by the regular
// expression wrapper before the library.
//
// The library computes the group positions of a match at a cost of hundreds
// of instructions per character of the text. Most expressions of the log
// descriptions are a plain sequence: ordinary and escaped characters, bracket
// expressions and "." (each maybe repeated by *, +, ?, {n}, {n,} or {n,m}),
// groups (optional, "?", or holding alternatives, "|"), groups of such
// elements repeated by "*" or "+" whose passes over the text go one way only,
// "^" first and "$" last. For such a sequence the longest match at a start is
// searched directly:
//   - A repeated element that no character of what may come next can start
//     (its characters and the first characters of the rest are apart) takes
//     all it can: any shorter run leaves the rest an empty match there, and
//     the longer run then gives a longer match, so the longest match never
//     takes a shorter one.
//   - Any other repeated element tries every length from the longest down,
//     a group each of its alternatives in order (and, when optional, then
//     taking no part), a repeated group every number of passes from the most
//     down (it reports its last pass); a length or number of passes after
//     which the next byte cannot start what follows is skipped.
//   - The longest whole match is kept; of several ways that reach the same
//     end, the first one tried. The library resolves such ties the same
//     way: at each choice it takes the first way (the longer run, the
//     earlier alternative, the group rather than nothing, one more pass)
//     from which the end of the longest match can still be reached.
// The first start with a match gives the leftmost match. When the search
// grows past its budget the answer is left to the library (kUndecided).
//
// Which characters an element takes is asked of the library itself when the
// sequence is built (each element alone, on each single byte), so bracket
// classes, ranges and ignoring case agree with it byte for byte. Expressions
// are declined in a locale with characters of more than one byte.
//
// Built under regexpLock (it calls the library); Match is const and may run
// on any number of threads at once.
#ifndef VENDRIX_RUNTIME_REGEX_SEQUENCE_H_
#define VENDRIX_RUNTIME_REGEX_SEQUENCE_H_

#include <regex.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Whether c repeats what stands before it in an extended expression.
inline bool IsRegexRepetition(char c) { return c == '*' || c == '+' || c == '?' || c == '{'; }

// The length of the bracket expression starting at p (which is "["), its
// closing "]" included; 0 when it is not closed.
size_t RegexBracketLength(const char* p);

class RegexSequence {
 public:
  enum Result { kNoMatch, kMatch, kUndecided };

  // The sequence for an extended expression compiled with flags (REG_ICASE
  // is honoured, the others ignored), or null when the expression holds
  // anything but the elements above (alternatives of the whole expression,
  // groups repeated otherwise or holding what may take the text more than
  // one way, back references, backslash operators, an anchor elsewhere) or
  // does not compile. groupCount is the library's number of groups for it. The
  // caller holds regexpLock.
  static std::unique_ptr<RegexSequence> Build(const char* expression, int flags,
                                              size_t groupCount);

  // Searches text. On kMatch, up to matchCount positions are filled as the
  // library fills them (the whole match, then one per group, -1 past the
  // groups). prefix, when not empty, is a text every match begins with: only
  // its occurrences are tried as starts.
  [[nodiscard]] Result Match(const char* text, const std::string& prefix, size_t matchCount,
                             regmatch_t* matches) const;

  // Whether the text can be taken one way only: every repeated element takes
  // all it can, and no group has alternatives or is optional.
  bool Deterministic() const { return deterministic_; }

 private:
  RegexSequence() = default;

  // The expression, flat: atoms, and the opening, alternative bars and
  // closing of each group.
  struct Element {
    enum Kind : uint8_t { kAtom, kOpen, kBar, kClose } kind = kAtom;
    // Only greedy: the element takes all it can (see above).
    bool greedyOnly = true;
    bool optional = false;  // kOpen: a group followed by "?"
    // kOpen: a group followed by "*" or "+" (min is then 0 or 1 and max
    // unbounded): a sequence of atoms that takes the text one way only.
    bool repeated = false;
    uint16_t group = 0;      // kOpen, kBar, kClose: 1 for the first group
    uint16_t lastGroup = 0;  // kOpen: the last group inside it (or itself)
    // kOpen, kBar: the next kBar of the group, or its kClose; and its kClose.
    size_t next = 0;
    size_t close = 0;
    size_t open = 0;  // kClose: its kOpen
    uint32_t min = 1;
    uint32_t max = 1;
    std::array<bool, 256> takes{};  // kAtom: the bytes it matches
    // kAtom of several lengths that does not take all it can: the bytes that
    // can start what follows it, and whether what follows can match nothing
    // (a length followed by any other byte is not tried).
    std::array<bool, 256> follow{};
    bool followEmpty = true;
  };
  struct Search;
  void Walk(Search& search, size_t index, const char* at) const;
  // The end of one pass of the repeated group opened at open over the text
  // at at, or null when its atoms do not match there.
  const char* PassOnce(size_t open, const char* at) const;
  // Adds the bytes that can start the elements from..end (one alternative,
  // its groups whole) to first; true when they can also match nothing.
  bool FirstOf(size_t from, size_t end, std::array<bool, 256>& first) const;
  // Adds the bytes that can start what follows element index in a match;
  // true when what follows can also match nothing.
  bool FirstAfter(size_t index, std::array<bool, 256>& first) const;

  std::vector<Element> elements_;
  size_t groups_ = 0;
  bool anchoredStart_ = false;
  bool anchoredEnd_ = false;
  bool deterministic_ = true;
  // Index of the first atom, and whether every match starts with a byte it
  // takes (it is not optional).
  size_t firstAtom_ = 0;
  bool firstRequired_ = false;
};

#endif  // VENDRIX_RUNTIME_REGEX_SEQUENCE_H_
