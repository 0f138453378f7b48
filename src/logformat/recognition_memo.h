// Remembered recognition results per distinct raw value: a log has few
// distinct agents, referrers, pages and hosts, so the browser, operating
// system, spider, worm, search engine and description of each are worked out
// once per thread and looked up afterwards.
//
// Each thread keeps its own memo (no lock). A memo belongs to one profile: it
// is emptied when the thread works for another profile, after
// ResetRecognitionMemos (every read starts with it), and when it reaches its
// bound of values of one kind (a larger one for the pages of kWorm).
//
// The bound is small because every worker of a multi-threaded read keeps its
// own memos: the few values that make most lines (agents, the busy hosts and
// referrers of the hour) are found again soon after each emptying, while a
// log's long tail of hosts and referrers, seen once or twice, would otherwise
// hold megabytes per thread. Up to kMemoBudgetThreads workers each keep the
// full bounds. More workers share less than that: each one's bounds shrink
// with the square of their number, so that together they keep the values
// of kMemoBudgetThreads full memos times kMemoBudgetThreads / workers,
// which leaves room for the stack and heap every worker costs besides.
// (Each sees fewer lines, and so fewer distinct values, too; and a worker
// asks its recognition memos only for source values its own memo of derived
// fields does not hold, so smaller bounds cost a worker little.)
//
// A memo that finds few of the values it is asked for (its reader asks
// only for values the lines' memo of derived fields does not hold, nearly
// all of them new) is passed by for a while, but for the value worked out
// last (kRecognitionMemoTrial below).
#ifndef VENDRIX_LOGFORMAT_RECOGNITION_MEMO_H_
#define VENDRIX_LOGFORMAT_RECOGNITION_MEMO_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

struct ThreadStruct;

enum class RecognitionKind {
  kAgent,              // agent -> description, browser name, version, system,
                       //          web browser, spider
  kWorm,               // page -> worm
  kReferrer,           // referrer -> engine, phrase, description (the parts
                       //             the profile has fields for)
  kDomainDescription,  // host's last label (or its kind) -> description
  kCount
};

// Up to six texts, each possibly absent (a recogniser's null). Every memo
// of every thread holds thousands of these, so the texts share one buffer:
// each is stored NUL-terminated at its offset in packed.
struct RecognitionResult {
  std::string packed;
  static constexpr size_t kTexts = 6;
  std::array<uint32_t, kTexts> offsets{};
  std::array<uint32_t, kTexts> lengths{};
  std::array<bool, kTexts> present{};
  const char* Text(size_t i) const { return present[i] ? packed.c_str() + offsets[i] : nullptr; }
  // Text i with its length; "" when absent.
  std::string_view View(size_t i) const {
    return present[i] ? std::string_view(packed.c_str() + offsets[i], lengths[i])
                      : std::string_view("");
  }
  // No texts; the buffer keeps its room.
  void Clear() {
    packed.clear();
    offsets.fill(0);
    lengths.fill(0);
    present.fill(false);
  }
  // Setting a text again leaves the earlier one unused in the buffer.
  void Set(size_t i, const char* text) {
    present[i] = text != nullptr;
    offsets[i] = static_cast<uint32_t>(packed.size());
    const size_t length = text ? std::strlen(text) : 0;
    lengths[i] = static_cast<uint32_t>(length);
    // The text with the zero byte that ends it, in one append.
    if (text) {
      packed.append(text, length + 1);
    } else {
      packed.push_back('\0');
    }
  }
};

inline constexpr size_t kMaxRecognitionMemoEntries = 1 << 11;
// The bound of the worm memo (pages), kept more compactly than the others.
inline constexpr size_t kMaxPageMemoEntries = 1 << 13;
// The workers that keep the full bounds; the least the bounds become.
inline constexpr size_t kMemoBudgetThreads = 4;
inline constexpr size_t kMinRecognitionMemoEntries = 1 << 4;
inline constexpr size_t kMinPageMemoEntries = 1 << 6;
// A memo (any kind but kWorm) whose values are seldom found again is passed
// by for a while: see MemoUse in recognition_memo.cc. The look-ups a memo
// is tried on, the share of them (one in this many) it must find to be
// kept in use, and the look-ups that pass it by before the next trial:
// kRecognitionMemoPassed after a trial that kept it, twice as many after
// each further one that did not, up to kRecognitionMemoMostPassed.
inline constexpr uint32_t kRecognitionMemoTrial = 256;
inline constexpr uint32_t kRecognitionMemoWorthHits = 8;
inline constexpr uint32_t kRecognitionMemoPassed = 4096;
inline constexpr uint32_t kRecognitionMemoMostPassed = 16 * kRecognitionMemoPassed;

// The bounds of each thread's memos while threads threads keep memos at
// once (the workers of a multi-threaded read; one otherwise).
struct RecognitionMemoBounds {
  size_t entries;  // values of one kind but kWorm
  size_t pages;    // values of kWorm
};
RecognitionMemoBounds RecognitionMemoBoundsFor(size_t threads);

// The remembered result of kind for value, or null. Valid until the thread's
// next RememberRecognition. The values recently found or remembered for
// kind on the thread (any kind but kWorm) are found by a few of their words
// and a comparison of their bytes, without hashing.
const RecognitionResult* FindRecognition(ThreadStruct& ts, RecognitionKind kind,
                                         std::string_view value);
// FindRecognition of kWorm, without the look-up of the other kinds around it:
// every line asks for its page.
const RecognitionResult* FindPageRecognition(ThreadStruct& ts, std::string_view page);
// Remembers result for value and returns the stored one. result is left
// with a buffer of the memo's (any kind but kWorm): the stored result's
// earlier one, with its room.
const RecognitionResult& RememberRecognition(ThreadStruct& ts, RecognitionKind kind,
                                             std::string_view value, RecognitionResult&& result);
// The calling thread's result to work a new value out in, empty: its
// buffer keeps its room from one value to the next. RememberRecognition
// of it, moved, exchanges its buffer with the one of the result that keeps
// it (a copy of const one goes into that room), so that once the memos
// have been full a new value allocates nothing. Valid until the thread's
// next ScratchRecognition.
RecognitionResult& ScratchRecognition(ThreadStruct& ts);
// RememberRecognition of a copy of result.
const RecognitionResult& RememberRecognition(ThreadStruct& ts, RecognitionKind kind,
                                             std::string_view value,
                                             const RecognitionResult& result);
// Empties the memos of every thread (each empties its own on its next use).
void ResetRecognitionMemos();

#endif  // VENDRIX_LOGFORMAT_RECOGNITION_MEMO_H_
