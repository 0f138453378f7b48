/*
 * Turns a set of patterns into one automaton table and then reads a text through it a byte at a
 * time. Build makes a trie, completes it with failure links and flattens it into step_, whose
 * entries carry a mark where a pattern ends. Walk follows that table and hands marked states to
 * the search methods, which differ in what they read from firstOut_, lastOut_ or outList_. The
 * resuming FirstMatch has a loop of its own, so that it can start in mid-text and record its state
 * after whole blocks. The searches change none of the matcher's fields.
 */
#include "tables/substring_matcher.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Shared by every matcher, so two builds never get the same number, even in different objects.
// Relaxed order is enough because only the uniqueness of the number matters, and no other data is
// published through it. Numbers start at 1, leaving 0 for a matcher not yet built and a new
// Resume.
std::atomic<uint64_t> buildsMade{0};

// Whether the kResumeBlock bytes at a and b are the same.
inline bool SameBlock(const char* a, const char* b) {
  static_assert(MultiSubstringMatcher::kResumeBlock == 16);
#if defined(__SSE2__)
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  // The mask has one bit per equal byte, so 0xFFFF means that all 16 agree.
  return _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF;
#else
  return std::memcmp(a, b, 16) == 0;
#endif
}

}  // namespace

void MultiSubstringMatcher::Build(const std::vector<std::string_view>& patterns) {
  build_ = buildsMade.fetch_add(1, std::memory_order_relaxed) + 1;
  patternCount_ = patterns.size();
  std::fill(std::begin(byteClass_), std::end(byteClass_), 0);
  classCount_ = 1;
  for (std::string_view p : patterns) {
    for (unsigned char c : p) {
      // Class 0 doubles as "not seen yet" here, which is why numbering starts at 1. Patterns "ab"
      // and "cb" give a=1, b=2, c=3 and four classes.
      if (byteClass_[c] == 0) byteClass_[c] = static_cast<uint8_t>(classCount_++);
    }
  }
  const int k = classCount_;

  // The trie; -1 marks a missing edge until the failure links fill it in.
  std::vector<std::vector<int32_t>> outputs(1);
  std::vector<int32_t> next;  // state * k + class -> state
  next.assign(static_cast<size_t>(k), -1);
  for (size_t i = 0; i < patterns.size(); i++) {
    int32_t s = 0;
    for (unsigned char c : patterns[i]) {
      size_t slot = static_cast<size_t>(s) * k + byteClass_[c];
      if (next[slot] < 0) {
        int32_t made = static_cast<int32_t>(outputs.size());
        outputs.emplace_back();
        next.resize(next.size() + static_cast<size_t>(k), -1);
        // slot is an index, so it stays valid although the resize above may have moved the table.
        next[slot] = made;
      }
      s = next[slot];
    }
    // Equal patterns end in the same state, and an empty pattern stays at state 0.
    outputs[static_cast<size_t>(s)].push_back(static_cast<int32_t>(i));
  }

  // Breadth first: each state's failure state is done before the state, so
  // its outputs and transitions can be inherited.
  const size_t stateCount = outputs.size();
  std::vector<int32_t> fail(stateCount, 0);
  std::deque<int32_t> queue;
  for (int c = 0; c < k; c++) {
    int32_t& to = next[static_cast<size_t>(c)];
    if (to < 0) {
      // A byte that starts no pattern leaves the walk at the start state.
      to = 0;
    } else {
      fail[static_cast<size_t>(to)] = 0;
      queue.push_back(to);
    }
  }
  std::vector<int32_t> order;
  while (!queue.empty()) {
    int32_t s = queue.front();
    queue.pop_front();
    order.push_back(s);
    for (int c = 0; c < k; c++) {
      size_t slot = static_cast<size_t>(s) * k + c;
      int32_t to = next[slot];
      // The failure state is shallower than s, so its row is already complete. With "he" and
      // "she", the state for "sh" fails to "h", and the one for "she" therefore fails to "he".
      int32_t viaFail = next[static_cast<size_t>(fail[static_cast<size_t>(s)]) * k + c];
      if (to < 0) {
        next[slot] = viaFail;
      } else {
        fail[static_cast<size_t>(to)] = viaFail;
        queue.push_back(to);
      }
    }
  }

  firstOut_.assign(stateCount, -1);
  lastOut_.assign(stateCount, -1);
  std::vector<std::vector<int32_t>> all(stateCount);
  all[0] = outputs[0];
  auto summarize = [&](size_t s) {
    std::sort(all[s].begin(), all[s].end());
    all[s].erase(std::unique(all[s].begin(), all[s].end()), all[s].end());
    if (!all[s].empty()) {
      // Sorted order puts the smallest number in front and the largest at the back.
      firstOut_[s] = all[s].front();
      lastOut_[s] = all[s].back();
    }
  };
  summarize(0);
  for (int32_t s : order) {
    size_t u = static_cast<size_t>(s);
    all[u] = outputs[u];
    // The failure state came earlier in order, so its list already holds its own suffixes. This is
    // how reaching "she" also reports "he".
    const std::vector<int32_t>& inherited = all[static_cast<size_t>(fail[u])];
    all[u].insert(all[u].end(), inherited.begin(), inherited.end());
    summarize(u);
  }
  outStart_.assign(stateCount + 1, 0);
  outList_.clear();
  for (size_t s = 0; s < stateCount; s++) {
    outStart_[s] = static_cast<int32_t>(outList_.size());
    outList_.insert(outList_.end(), all[s].begin(), all[s].end());
  }
  // The extra entry closes the last state's range, so readers can use outStart_[s + 1] for any
  // state.
  outStart_[stateCount] = static_cast<int32_t>(outList_.size());

  // States times k stay far below 2^31 (the top bit is the mark): the
  // table of a larger automaton would take gigabytes.
  step_.resize(next.size());
  for (size_t slot = 0; slot < next.size(); slot++) {
    const int32_t to = next[slot];
    const uint32_t at = static_cast<uint32_t>(to) * static_cast<uint32_t>(k);
    // With four classes, state 3 is stored as 12, or as 0x8000000C when a pattern ends there.
    step_[slot] = firstOut_[static_cast<size_t>(to)] >= 0 ? at | kEndsPattern : at;
  }
}

template <typename Visit>
void MultiSubstringMatcher::Walk(std::string_view text, Visit visit) const {
  // The table is empty only before the first Build; even an empty pattern set gives the start
  // state a row.
  if (step_.empty()) return;
  // The start state is reported before any byte is read, so an empty pattern is found in an empty
  // text too.
  if (firstOut_[0] >= 0 && !visit(0)) return;
  const uint32_t* step = step_.data();
  const uint32_t k = static_cast<uint32_t>(classCount_);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  size_t at = 0;  // a size_t: its sum with a class needs no widening
  // False when visit stops the walk.
  auto advance = [&](unsigned char c) {
    at = step[at + byteClass_[c]];
    if ((at & kEndsPattern) == 0) [[likely]] {
      return true;
    }
    // The mark has to go before the value serves as an offset again or is divided back into a
    // state number.
    at &= ~size_t{kEndsPattern};
    return visit(static_cast<int32_t>(at / k));
  };
  // Four bytes a round: the loop's own test costs a quarter.
  const unsigned char* const rounds = text.size() >= 4 ? end - 3 : p;
  // While p is below end - 3, at least four bytes remain. Six bytes take one round and leave two
  // for the loop below; under four bytes this loop is skipped.
  for (; p < rounds; p += 4) {
    if (!advance(p[0]) || !advance(p[1]) || !advance(p[2]) || !advance(p[3])) return;
  }
  for (; p != end; p++) {
    if (!advance(*p)) return;
  }
}

long MultiSubstringMatcher::FirstMatch(std::string_view text) const {
  long best = -1;
  Walk(text, [&](int32_t s) {
    int32_t out = firstOut_[static_cast<size_t>(s)];
    if (out >= 0 && (best < 0 || out < best)) best = out;
    return best != 0;  // nothing can come before pattern 0
  });
  return best;
}

long MultiSubstringMatcher::FirstMatch(std::string_view text, Resume& resume) const {
  if (step_.empty()) return -1;
  const size_t blocks = std::min(text.size() / kResumeBlock, kResumeBlocks);
  size_t shared = 0;
  // Marks hold offsets into one particular step_ table, so those of another build are dropped by
  // leaving shared at 0.
  if (resume.build == build_) {
    const size_t known = std::min(resume.marks.size(), blocks);
    while (shared < known && SameBlock(text.data() + shared * kResumeBlock,
                                       resume.text.data() + shared * kResumeBlock)) {
      shared++;
    }
  } else {
    resume.build = build_;
  }
  // Marks beyond the first differing block describe another text. If two blocks agree, the walk
  // restarts at byte 32 with the second mark.
  resume.marks.resize(shared);
  long best = -1;
  size_t at = 0;
  if (shared > 0) {
    at = resume.marks.back().at;
    // Patterns already found in the skipped blocks count through the mark's best.
    best = resume.marks.back().best;
  } else if (firstOut_[0] >= 0) {
    best = firstOut_[0];
  }
  // The blocks walked whole are kept for the next text.
  auto keep = [&]() {
    // Keeps resume.text exactly as long as the marks cover, which the block comparison of the next
    // call relies on.
    resume.text.assign(text.data(), resume.marks.size() * kResumeBlock);
    return best;
  };
  if (best == 0) return keep();  // nothing can come before pattern 0
  const uint32_t* step = step_.data();
  const uint32_t k = static_cast<uint32_t>(classCount_);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data()) +
                           shared * kResumeBlock;
  const unsigned char* const end = reinterpret_cast<const unsigned char*>(text.data()) +
                                   text.size();
  // As Walk's: false once pattern 0 is found.
  auto advance = [&](unsigned char c) {
    at = step[at + byteClass_[c]];
    if ((at & kEndsPattern) == 0) [[likely]] {
      return true;
    }
    at &= ~size_t{kEndsPattern};
    const int32_t out = firstOut_[at / k];
    if (best < 0 || out < best) best = out;
    return best != 0;
  };
  for (size_t block = shared; block < blocks; block++, p += kResumeBlock) {
    for (size_t i = 0; i < kResumeBlock; i += 4) {
      if (!advance(p[i]) || !advance(p[i + 1]) || !advance(p[i + 2]) || !advance(p[i + 3])) {
        return keep();
      }
    }
    // Reached only after a full block, so a walk that stops inside one leaves no mark for it.
    resume.marks.push_back(Resume::Mark{static_cast<uint32_t>(at), static_cast<int32_t>(best)});
  }
  const unsigned char* const rounds = end - p >= 4 ? end - 3 : p;
  for (; p < rounds; p += 4) {
    if (!advance(p[0]) || !advance(p[1]) || !advance(p[2]) || !advance(p[3])) return keep();
  }
  for (; p != end; p++) {
    if (!advance(*p)) break;
  }
  return keep();
}

long MultiSubstringMatcher::LastMatch(std::string_view text) const {
  long best = -1;
  // Once the highest number is found nothing can beat it, and the walk ends.
  const long top = static_cast<long>(patternCount_) - 1;
  Walk(text, [&](int32_t s) {
    int32_t out = lastOut_[static_cast<size_t>(s)];
    if (out > best) best = out;
    return best != top;
  });
  return best;
}

size_t MultiSubstringMatcher::CollectMatches(std::string_view text, int32_t* out,
                                             size_t capacity) const {
  size_t count = 0;
  Walk(text, [&](int32_t s) {
    size_t u = static_cast<size_t>(s);
    for (int32_t i = outStart_[u]; i < outStart_[u + 1]; i++) {
      int32_t pattern = outList_[static_cast<size_t>(i)];
      if (std::find(out, out + std::min(count, capacity), pattern) !=
          out + std::min(count, capacity)) {
        continue;
      }
      if (count < capacity) out[count] = pattern;
      // The count ends at capacity + 1: with room for 4, a text holding nine patterns returns 5.
      count++;
      // Past the capacity repeats can no longer be told apart: stop.
      if (count > capacity) return false;
    }
    return true;
  });
  return count;
}
