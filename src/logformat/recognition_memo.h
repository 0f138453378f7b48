// Remembered recognition results per distinct raw value: a log has few
// distinct agents, referrers, pages and hosts, so the browser, operating
// system, spider, worm, search engine and description of each are worked out
// once per thread and looked up afterwards.
//
// Each thread keeps its own memo (no lock). A memo belongs to one profile: it
// is emptied when the thread works for another profile, after
// ResetRecognitionMemos (every read starts with it), and when it reaches
// kMaxEntries values of one kind.
#ifndef VENDRIX_LOGFORMAT_RECOGNITION_MEMO_H_
#define VENDRIX_LOGFORMAT_RECOGNITION_MEMO_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

struct ThreadStruct;

enum class RecognitionKind {
  kBrowser,              // agent -> description, browser name, version, system
  kSpider,               // agent -> spider
  kWorm,                 // page -> worm
  kSearch,               // referrer -> engine, phrase
  kReferrerDescription,  // referrer -> description
  kDomainDescription,    // host -> description
  kCount
};

// Up to four texts, each possibly absent (a recogniser's null).
struct RecognitionResult {
  std::array<std::string, 4> texts;
  std::array<bool, 4> present{};
  const char* Text(size_t i) const { return present[i] ? texts[i].c_str() : nullptr; }
  void Set(size_t i, const char* text) {
    present[i] = text != nullptr;
    texts[i] = text ? text : "";
  }
};

inline constexpr size_t kMaxRecognitionMemoEntries = 1 << 14;

// The remembered result of kind for value, or null. Valid until the thread's
// next RememberRecognition.
const RecognitionResult* FindRecognition(ThreadStruct& ts, RecognitionKind kind,
                                         std::string_view value);
// Remembers result for value and returns the stored copy.
const RecognitionResult& RememberRecognition(ThreadStruct& ts, RecognitionKind kind,
                                             std::string_view value, RecognitionResult&& result);
// Empties the memos of every thread (each empties its own on its next use).
void ResetRecognitionMemos();

#endif  // VENDRIX_LOGFORMAT_RECOGNITION_MEMO_H_
