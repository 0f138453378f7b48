// MultiSubstringMatcher: finds which of a fixed set of byte strings occur in
// a text, in one pass over the text (an Aho-Corasick automaton over the bytes
// that occur in the patterns). Comparison is byte for byte, case-sensitive.
//
// Built once (Build), then only read: any number of threads may search with
// one matcher at the same time without a lock.
#ifndef VENDRIX_TABLES_SUBSTRING_MATCHER_H_
#define VENDRIX_TABLES_SUBSTRING_MATCHER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class MultiSubstringMatcher {
 public:
  // The patterns are numbered by their position. An empty pattern occurs in
  // every text.
  void Build(const std::vector<std::string_view>& patterns);

  size_t PatternCount() const { return patternCount_; }

  // The smallest number of a pattern that occurs in text, or -1.
  long FirstMatch(std::string_view text) const;

  // What FirstMatch(text, resume) leaves for the next call with the same
  // resume: the first bytes of the text it walked, and the walk's state
  // after each kResumeBlock of them. A text that begins with the same
  // blocks (agents that differ only in a version towards their end) is
  // walked from the last state both share. Belongs to one thread; tied to
  // the matcher's build, so that it is never used with another automaton.
  struct Resume {
    uint64_t build = 0;
    std::string text;
    struct Mark {
      uint32_t at;  // the state, as a step offset
      int32_t best;
    };
    std::vector<Mark> marks;  // marks[i]: after i + 1 blocks
  };
  static constexpr size_t kResumeBlock = 16;
  // Blocks kept: the beginning of any agent worth it.
  static constexpr size_t kResumeBlocks = 32;
  // FirstMatch(text), walking text from where resume says it may.
  long FirstMatch(std::string_view text, Resume& resume) const;
  // The largest number of a pattern that occurs in text, or -1.
  long LastMatch(std::string_view text) const;
  // The numbers of the patterns that occur in text, each once, in no
  // particular order: the first capacity go to out; the return value is how
  // many there are (more than capacity when out was too small).
  size_t CollectMatches(std::string_view text, int32_t* out, size_t capacity) const;

 private:
  // Follows the automaton over text, calling visit(state) for each state
  // it reaches that ends a pattern (the start state too, when the empty
  // pattern is one); stops early when visit returns false.
  template <typename Visit>
  void Walk(std::string_view text, Visit visit) const;

  uint64_t build_ = 0;  // a number of its own per Build, from 1
  size_t patternCount_ = 0;
  int classCount_ = 1;  // byte classes; class 0 = bytes in no pattern
  uint8_t byteClass_[256] = {0};
  // The transitions, premultiplied: step_[state * classCount_ + class] is
  // the next state times classCount_, with kEndsPattern set when a pattern
  // ends there. A byte then costs one load of its class, one of its step
  // and a test of the top bit; the states that end nothing (most of every
  // text) are passed without a look at their outputs.
  static constexpr uint32_t kEndsPattern = 0x80000000u;
  std::vector<uint32_t> step_;
  std::vector<int32_t> firstOut_;  // smallest pattern ending here or at a suffix; -1
  std::vector<int32_t> lastOut_;   // largest such pattern; -1
  std::vector<int32_t> outStart_;  // outputs of state s: outList_[outStart_[s] .. outStart_[s+1])
  std::vector<int32_t> outList_;
};

#endif  // VENDRIX_TABLES_SUBSTRING_MATCHER_H_
