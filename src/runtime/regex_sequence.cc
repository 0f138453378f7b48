#include "runtime/regex_sequence.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

namespace {

constexpr uint32_t kUnbounded = UINT32_MAX;
// Larger expressions are left to the library.
constexpr size_t kMaxElements = 512;
constexpr size_t kMaxGroups = 64;
// Lengths one search may try for its elements of several lengths before the answer is left to the
// library.
constexpr long kBudget = 1L << 14;
// Passes of a repeated group one search keeps at once.
constexpr size_t kMaxPasses = 512;

// Reads the count of an interval at *p; false when there is none or it is
// too large to be worth taking.
bool ReadCount(const char*& p, uint32_t* value) {
  if (*p < '0' || *p > '9') return false;
  uint32_t n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + static_cast<uint32_t>(*p - '0');
    if (n > 255) return false;
    p++;
  }
  *value = n;
  return true;
}

// The bytes that the element text (one character, bracket expression or
// ".") matches, as the library decides it: the element alone, anchored at
// both ends, is matched on every single byte. Answers are kept, as the same
// elements recur in many expressions (the caller holds regexpLock).
bool AskLibrary(const std::string& text, int icase, std::array<bool, 256>& takes) {
  static std::map<std::pair<std::string, int>, std::array<bool, 256>> answers;
  const auto key = std::make_pair(text, icase);
  if (auto it = answers.find(key); it != answers.end()) {
    takes = it->second;
    return true;
  }
  regex_t alone;
  const std::string whole = "^" + text + "$";
  if (regcomp(&alone, whole.c_str(), REG_EXTENDED | REG_NOSUB | icase) != 0) return false;
  // An element that matches the empty text is no single character.
  bool ok = regexec(&alone, "", 0, nullptr, 0) != 0;
  takes[0] = false;
  for (int b = 1; b < 256; b++) {
    const char one[2] = {static_cast<char>(b), '\0'};
    takes[b] = regexec(&alone, one, 0, nullptr, 0) == 0;
  }
  regfree(&alone);
  if (!ok) return false;
  if (answers.size() >= 4096) answers.clear();
  answers.emplace(key, takes);
  return true;
}

}  // namespace

// What one search keeps: the positions of the groups on the way being
// tried, and of the longest match found so far from the current start.
struct RegexSequence::Search {
  const char* text = nullptr;
  long budget = kBudget;
  bool aborted = false;
  const char* bestEnd = nullptr;
  // The ends of the passes of the repeated groups being tried, a stack.
  const char* passes[kMaxPasses];
  size_t passCount = 0;
  regoff_t so[kMaxGroups + 1];
  regoff_t eo[kMaxGroups + 1];
  regoff_t bestSo[kMaxGroups + 1];
  regoff_t bestEo[kMaxGroups + 1];
};

std::unique_ptr<RegexSequence> RegexSequence::Build(const char* expression, int flags,
                                                    size_t groupCount) {
  if (!expression || MB_CUR_MAX != 1 || groupCount > kMaxGroups) return nullptr;
  const int icase = flags & REG_ICASE;
  std::unique_ptr<RegexSequence> sequence(new RegexSequence);
  std::vector<Element>& elements = sequence->elements_;
  // The open groups: the index of each one's kOpen, and of its last kBar
  // (or of the kOpen when it has none).
  std::vector<std::pair<size_t, size_t>> open;
  const char* p = expression;
  if (*p == '^') {
    sequence->anchoredStart_ = true;
    p++;
  }
  while (*p) {
    const char c = *p;
    if (c == '$') {
      if (p[1] != '\0' || !open.empty()) return nullptr;
      sequence->anchoredEnd_ = true;
      break;
    }
    if (c == '(') {
      if (IsRegexRepetition(p[1]) || sequence->groups_ >= kMaxGroups) return nullptr;
      Element element;
      element.kind = Element::kOpen;
      element.group = static_cast<uint16_t>(++sequence->groups_);
      open.emplace_back(elements.size(), elements.size());
      elements.push_back(element);
      p++;
      continue;
    }
    if (c == '|') {
      // Alternatives of the whole expression are left to the library.
      if (open.empty() || IsRegexRepetition(p[1])) return nullptr;
      Element element;
      element.kind = Element::kBar;
      element.group = elements[open.back().first].group;
      elements[open.back().second].next = elements.size();
      open.back().second = elements.size();
      elements.push_back(element);
      sequence->deterministic_ = false;
      p++;
      continue;
    }
    if (c == ')') {
      if (open.empty()) return nullptr;
      const auto [openIndex, lastLink] = open.back();
      open.pop_back();
      Element element;
      element.kind = Element::kClose;
      element.group = elements[openIndex].group;
      const size_t close = elements.size();
      elements.push_back(element);
      elements[lastLink].next = close;
      Element& opening = elements[openIndex];
      opening.lastGroup = static_cast<uint16_t>(sequence->groups_);
      for (size_t link = openIndex; link != close; link = elements[link].next) {
        elements[link].close = close;
      }
      p++;
      elements[close].open = openIndex;
      // A group may be optional. A group of atoms that takes some text (no
      // alternatives, no groups inside) may be repeated by "*" or "+"; other
      // repeated groups are left to the library.
      if (*p == '?') {
        opening.optional = true;
        sequence->deterministic_ = false;
        p++;
      } else if (*p == '*' || *p == '+') {
        if (opening.next != close) return nullptr;
        bool takesText = false;
        for (size_t i = openIndex + 1; i < close; i++) {
          if (elements[i].kind != Element::kAtom) return nullptr;
          takesText = takesText || elements[i].min > 0;
        }
        if (!takesText) return nullptr;
        opening.repeated = true;
        opening.min = *p == '+' ? 1 : 0;
        opening.max = kUnbounded;
        sequence->deterministic_ = false;
        p++;
      }
      if (IsRegexRepetition(*p)) return nullptr;
      continue;
    }
    if (std::strchr("^*+?{", c)) return nullptr;
    Element atom;
    std::string text;
    if (c == '[') {
      const size_t length = RegexBracketLength(p);
      if (length == 0) return nullptr;
      text.assign(p, length);
    } else if (c == '\\') {
      // Back references and the word and buffer operators depend on more
      // than one character.
      const unsigned char next = static_cast<unsigned char>(p[1]);
      if (next == '\0' || std::isalnum(next) || std::strchr("<>`'", next)) return nullptr;
      text = {p[0], p[1]};
    } else {
      text.assign(1, c);
    }
    p += text.size();
    const unsigned char byte = static_cast<unsigned char>(c);
    if (text.size() == 1 && c != '.' && !icase && byte < 0x80 && !std::strchr("]}", c)) {
      atom.takes[byte] = true;
    } else if (!AskLibrary(text, icase, atom.takes)) {
      return nullptr;
    }
    if (*p == '*') {
      atom.min = 0;
      atom.max = kUnbounded;
      p++;
    } else if (*p == '+') {
      atom.max = kUnbounded;
      p++;
    } else if (*p == '?') {
      atom.min = 0;
      p++;
    } else if (*p == '{') {
      p++;
      if (!ReadCount(p, &atom.min)) return nullptr;
      atom.max = atom.min;
      if (*p == ',') {
        p++;
        atom.max = kUnbounded;
        if (*p != '}' && !ReadCount(p, &atom.max)) return nullptr;
      }
      if (*p != '}' || atom.max < atom.min) return nullptr;
      p++;
    }
    if (IsRegexRepetition(*p)) return nullptr;
    elements.push_back(atom);
    if (elements.size() > kMaxElements) return nullptr;
  }
  if (!open.empty() || sequence->groups_ != groupCount) return nullptr;

  // An element of several lengths takes all it can when none of the bytes
  // it takes can start what may follow it. A repeated group passes over the
  // text one way only: each of its atoms takes all it can or has one length.
  bool plainSoFar = true;
  bool sawAtom = false;
  size_t repeatedClose = 0;  // the kClose of the repeated group holding i, or 0
  for (size_t i = 0; i < elements.size(); i++) {
    Element& element = elements[i];
    // The first atom starts every match only when no group before it or
    // holding it may be passed by (alternatives, "?", "*").
    if (element.kind == Element::kOpen &&
        (element.optional || element.repeated || element.next != element.close)) {
      plainSoFar = false;
    }
    if (element.kind == Element::kOpen && element.repeated) {
      repeatedClose = element.close;
      std::array<bool, 256> body{};
      std::array<bool, 256> next{};
      sequence->FirstOf(i + 1, element.close, body);
      element.followEmpty = sequence->FirstAfter(element.close, next);
      element.follow = next;
      for (int b = 1; b < 256; b++) {
        if (body[b] && next[b]) {
          element.greedyOnly = false;
          break;
        }
      }
      continue;
    }
    if (element.kind == Element::kClose && i == repeatedClose) repeatedClose = 0;
    if (element.kind != Element::kAtom) continue;
    if (!sawAtom) {
      sawAtom = true;
      sequence->firstAtom_ = i;
      sequence->firstRequired_ = plainSoFar && element.min > 0;
    }
    if (element.min == element.max) continue;
    std::array<bool, 256> next{};
    const bool nextEmpty = sequence->FirstAfter(i, next);
    for (int b = 1; b < 256; b++) {
      if (element.takes[b] && next[b]) {
        element.greedyOnly = false;
        sequence->deterministic_ = false;
        break;
      }
    }
    element.follow = next;
    element.followEmpty = nextEmpty;
    if (repeatedClose != 0 && !element.greedyOnly) return nullptr;
  }
  return sequence;
}

bool RegexSequence::FirstOf(size_t from, size_t end, std::array<bool, 256>& first) const {
  for (size_t i = from; i < end;) {
    const Element& element = elements_[i];
    if (element.kind == Element::kAtom) {
      for (int b = 1; b < 256; b++) first[b] = first[b] || element.takes[b];
      if (element.min > 0) return false;
      i++;
      continue;
    }
    // A group: the first bytes of each of its alternatives.
    bool empty = element.optional || (element.repeated && element.min == 0);
    for (size_t start = i + 1, link = element.next;; link = elements_[link].next) {
      empty = FirstOf(start, link, first) || empty;
      if (link == element.close) break;
      start = link + 1;
    }
    if (!empty) return false;
    i = element.close + 1;
  }
  return true;
}

bool RegexSequence::FirstAfter(size_t index, std::array<bool, 256>& first) const {
  for (size_t i = index + 1; i < elements_.size();) {
    const Element& element = elements_[i];
    if (element.kind == Element::kBar) {
      // The end of an alternative: what follows its group follows.
      i = element.close;
    } else if (element.kind == Element::kClose) {
      // The end of a pass of a repeated group: another pass may follow.
      if (elements_[element.open].repeated) FirstOf(element.open + 1, i, first);
      i++;
    } else {
      // The elements up to the end of the alternative holding index.
      size_t end = i;
      int depth = 0;
      while (end < elements_.size()) {
        const Element::Kind kind = elements_[end].kind;
        if (depth == 0 && (kind == Element::kBar || kind == Element::kClose)) break;
        if (kind == Element::kOpen) depth++;
        if (kind == Element::kClose) depth--;
        end++;
      }
      if (!FirstOf(i, end, first)) return false;
      i = end;
    }
  }
  return true;
}

const char* RegexSequence::PassOnce(size_t open, const char* at) const {
  for (size_t i = open + 1; i < elements_[open].close; i++) {
    const Element& atom = elements_[i];
    uint32_t run = 0;
    while (run < atom.max && atom.takes[static_cast<unsigned char>(at[run])]) run++;
    if (run < atom.min) return nullptr;
    at += run;
  }
  return at;
}

void RegexSequence::Walk(Search& search, size_t index, const char* at) const {
  const size_t count = elements_.size();
  while (index < count) {
    const Element& element = elements_[index];
    if (element.kind == Element::kOpen && element.repeated) {
      // Every pass it can make, then each number of passes from the most
      // down (the group reports its last pass), or the most only when what
      // follows cannot start with what a pass starts with.
      const size_t base = search.passCount;
      for (const char* end = at; (end = PassOnce(index, end));) {
        if (search.passCount == kMaxPasses) {
          search.aborted = true;
          return;
        }
        search.passes[search.passCount++] = end;
      }
      const size_t passes = search.passCount - base;
      const size_t fewest = element.greedyOnly ? passes : element.min;
      for (size_t taken = passes; taken >= fewest && passes >= element.min; taken--) {
        if (--search.budget < 0) {
          search.aborted = true;
          return;
        }
        const char* end = taken == 0 ? at : search.passes[base + taken - 1];
        if (element.followEmpty || element.follow[static_cast<unsigned char>(*end)]) {
          const char* from = taken <= 1 ? at : search.passes[base + taken - 2];
          search.so[element.group] = taken == 0 ? -1 : static_cast<regoff_t>(from - search.text);
          search.eo[element.group] = taken == 0 ? -1 : static_cast<regoff_t>(end - search.text);
          Walk(search, element.close + 1, end);
          if (search.aborted) return;
        }
        if (taken == fewest) break;
      }
      search.passCount = base;
      return;
    }
    if (element.kind == Element::kOpen) {
      search.so[element.group] = static_cast<regoff_t>(at - search.text);
      if (element.next == element.close && !element.optional) {
        index++;
        continue;
      }
      // Each alternative, and no part at all for an optional group; groups
      // inside it that the way taken does not reach took no part.
      for (size_t start = index + 1, link = element.next;; link = elements_[link].next) {
        if (--search.budget < 0) {
          search.aborted = true;
          return;
        }
        for (size_t g = element.group + 1u; g <= element.lastGroup; g++) {
          search.so[g] = -1;
          search.eo[g] = -1;
        }
        search.so[element.group] = static_cast<regoff_t>(at - search.text);
        Walk(search, start, at);
        if (search.aborted) return;
        if (link == element.close) break;
        start = link + 1;
      }
      if (element.optional) {
        for (size_t g = element.group; g <= element.lastGroup; g++) {
          search.so[g] = -1;
          search.eo[g] = -1;
        }
        Walk(search, element.close + 1, at);
      }
      return;
    }
    if (element.kind == Element::kBar) {
      index = element.close;
      continue;
    }
    if (element.kind == Element::kClose) {
      search.eo[element.group] = static_cast<regoff_t>(at - search.text);
      index++;
      continue;
    }
    uint32_t run = 0;
    while (run < element.max && element.takes[static_cast<unsigned char>(at[run])]) run++;
    if (run < element.min) return;
    if (element.greedyOnly || run == element.min) {
      at += run;
      index++;
      continue;
    }
    for (uint32_t length = run;; length--) {
      if (element.followEmpty || element.follow[static_cast<unsigned char>(at[length])]) {
        if (--search.budget < 0) {
          search.aborted = true;
          return;
        }
        Walk(search, index + 1, at + length);
        if (search.aborted) return;
      }
      if (length == element.min) return;
    }
  }
  if (anchoredEnd_ && *at != '\0') return;
  // Of the ways that reach the same end, the first one tried is kept.
  if (!search.bestEnd || at > search.bestEnd) {
    search.bestEnd = at;
    for (size_t g = 1; g <= groups_; g++) {
      search.bestSo[g] = search.so[g];
      search.bestEo[g] = search.eo[g];
    }
  }
}

RegexSequence::Result RegexSequence::Match(const char* text, const std::string& prefix,
                                           size_t matchCount, regmatch_t* matches) const {
  Search search;
  search.text = text;
  // The longest match from start, if any.
  auto tryStart = [&](const char* start) -> Result {
    search.bestEnd = nullptr;
    Walk(search, 0, start);
    if (search.aborted) return kUndecided;
    if (!search.bestEnd) return kNoMatch;
    if (matchCount > 0) {
      matches[0].rm_so = static_cast<regoff_t>(start - text);
      matches[0].rm_eo = static_cast<regoff_t>(search.bestEnd - text);
      for (size_t i = 1; i < matchCount; i++) {
        const bool inGroup = i <= groups_;
        matches[i].rm_so = inGroup ? search.bestSo[i] : -1;
        matches[i].rm_eo = inGroup ? search.bestEo[i] : -1;
      }
    }
    return kMatch;
  };
  if (anchoredStart_) return tryStart(text);
  if (!prefix.empty()) {
    for (const char* at = std::strstr(text, prefix.c_str()); at;
         at = std::strstr(at + 1, prefix.c_str())) {
      const Result result = tryStart(at);
      if (result != kNoMatch) return result;
    }
    return kNoMatch;
  }
  const std::array<bool, 256>* first = firstRequired_ ? &elements_[firstAtom_].takes : nullptr;
  for (const char* at = text;; at++) {
    if (!first || (*first)[static_cast<unsigned char>(*at)]) {
      const Result result = tryStart(at);
      if (result != kNoMatch) return result;
    }
    if (*at == '\0') return kNoMatch;
  }
}

size_t RegexBracketLength(const char* p) {
  size_t i = 1;
  if (p[i] == '^') i++;
  if (p[i] == ']') i++;
  while (p[i]) {
    if (p[i] == '[' && (p[i + 1] == ':' || p[i + 1] == '=' || p[i + 1] == '.')) {
      const char kind = p[i + 1];
      size_t j = i + 2;
      while (p[j] && !(p[j] == kind && p[j + 1] == ']')) j++;
      if (!p[j]) return 0;
      i = j + 2;
    } else if (p[i] == ']') {
      return i + 1;
    } else {
      i++;
    }
  }
  return 0;
}
