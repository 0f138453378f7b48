#include "tables/recognition_lists.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "config/config_hooks.h"
#include "config/read_config_file.h"
#include "runtime/config_struct.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/pithreads.h"
#include "runtime/process_values.h"
#include "runtime/sstring.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"
#include "tables/built_in_lists.h"
#include "tables/tables_thread_state.h"
#include "text/language_file.h"
#include "text/language_module.h"

namespace {

struct ListKind {
  int type;
  const char* fileName;
  const char* missingMessage;  // the last entry lacks words
  int entrySize;
};

constexpr ListKind kSearchEngineKind{kSearchEngineListType, "SearchEngines",
                                     "{ERROR_MISSING_SEARCH_ENGINE_REGEXP}", 3};
constexpr ListKind kSpiderKind{kSpiderListType, "Spiders", "{ERROR_MISSING_SPIDER_SUBSTRING}", 2};
constexpr ListKind kWormKind{kWormListType, "Worms", "{ERROR_MISSING_WORM_SUBSTRING}", 2};


// The flag, lock and list pointer of one kind in the GlobalsStruct.
std::atomic<bool>& LoadedFlag(GlobalsStruct& g, int type) {
  if (type == kSearchEngineListType) return g.searchEnginesLoaded;
  return type == kSpiderListType ? g.spidersLoaded : g.wormsLoaded;
}
MutexLock& ListLock(GlobalsStruct& g, int type) {
  if (type == kSearchEngineListType) return g.searchEnginesLock;
  return type == kSpiderListType ? g.spidersLock : g.wormsLock;
}

// Clears the thread's reader pointer on every way out of a load.
class ReaderScope {
 public:
  ReaderScope(ThreadStruct& ts, RecognitionListReader& reader) : ts_(ts) {
    TablesThread(ts_).recognitionListReader = &reader;
  }
  ~ReaderScope() { TablesThread(ts_).recognitionListReader = nullptr; }
  ReaderScope(const ReaderScope&) = delete;
  ReaderScope& operator=(const ReaderScope&) = delete;

 private:
  ThreadStruct& ts_;
};

// Writes the built-in text of kind's list, which is missing, as the user's
// file, together with the built-in text of every other list whose file is
// missing too: a fresh installation needs all three soon, and one batch syncs
// them side by side instead of one after another. Only files are written
// here; each list is still read when it is first needed. An existing file is
// never overwritten, compared or repaired. kind's file comes first in the
// batch, so that a failure of its own is the one reported.
void WriteMissingListFiles_E(ThreadStruct& ts, const ListKind& kind) {
  // Threads that load different lists at once would otherwise write the
  // same missing files twice.
  static std::mutex writing;
  std::lock_guard<std::mutex> hold(writing);
  const sstring directory = GetVedEduvevuzAzavDirectory();
  const ListKind* kinds[] = {&kind, &kWormKind, &kSearchEngineKind, &kSpiderKind};
  AtomicFileBatch batch;
  for (size_t i = 0; i < std::size(kinds); i++) {
    const ListKind* each = kinds[i];
    if (i > 0 && each->type == kind.type) continue;
    const sstring path = directory + each->fileName;
    if (FileExists(ts, path.c_str())) continue;
    std::string_view builtIn = BuiltInListText(each->fileName);
    batch.Add_E(ts, path.c_str(), builtIn.data(), builtIn.size(), ts.config->default_permissions);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  batch.Commit_E(ts);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void EnsureListLoaded_E(ThreadStruct& ts, const ListKind& kind) {
  GlobalsStruct& g = *ts.globals;
  std::atomic<bool>& loaded = LoadedFlag(g, kind.type);
  if (loaded.load(std::memory_order_acquire)) return;
  MutexLockHolder hold(ts, ListLock(g, kind.type));
  if (loaded.load(std::memory_order_acquire)) return;

  sstring path = GetVedEduvevuzAzavDirectory() + kind.fileName;
  if (!FileExists(ts, path.c_str())) {
    WriteMissingListFiles_E(ts, kind);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  std::string text = ReadWholeFile_E(ts, path);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ConfigTokenList words;
  SplitConfigText_E(ts, text.c_str(), kind.fileName, static_cast<ConfigurationType>(kind.type),
                    words);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  auto reader = std::make_unique<RecognitionListReader>();
  reader->type = kind.type;
  {
    ReaderScope scope(ts, *reader);
    ReadRecognitionListWords_E(ts, kind.type, words, kind.fileName);
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }

  if (kind.type == kSearchEngineListType) {
    auto list = std::make_shared<SearchEngineList>(std::move(reader->searchEngines));
    std::vector<std::string_view> patterns;
    for (const SearchEngineEntry& e : list->entries) patterns.push_back(e.substring.view());
    list->substrings.Build(patterns);
    g.searchEngines = std::move(list);
  } else {
    auto list = std::make_shared<SubstringList>(std::move(reader->substringEntries));
    std::vector<std::string_view> patterns;
    for (const SubstringEntry& e : list->entries) patterns.push_back(e.substring.view());
    list->substrings.Build(patterns);
    if (kind.type == kSpiderListType) {
      g.spiders = std::move(list);
    } else {
      g.worms = std::move(list);
    }
  }
  loaded.store(true, std::memory_order_release);
}

}  // namespace

void AddRecognitionListEntry_E(ThreadStruct& ts, int type, const std::vector<sstring>& entry,
                               const char* /*sourceName*/) {
  RecognitionListReader* reader = TablesThread(ts).recognitionListReader;
  size_t need = type == kSearchEngineListType ? 3 : 2;
  if (!reader || reader->type != type || entry.size() != need) {
    RaiseInternalError(ts, __FILE__, __LINE__);
    return;
  }
  if (type != kSearchEngineListType) {
    reader->substringEntries.entries.push_back(SubstringEntry{entry[0], entry[1]});
    return;
  }
  SearchEngineEntry made;
  made.name = entry[0];
  made.substring = entry[1];
  made.expressionText = entry[2];
  if (!made.expression.Compile(ts, entry[2].c_str())) {
    Raise_E(ts, "{ERROR_COMPILING_SEARCH_ENGINE_REGEXP}", {Literal(entry[0]), Literal(entry[2])},
            __FILE__, __LINE__);
    return;
  }
  reader->searchEngines.entries.push_back(std::move(made));
}

void ReadRecognitionListWords_E(ThreadStruct& ts, int type, const std::vector<sstring>& words,
                                const char* sourceName) {
  const ListKind& kind = type == kSearchEngineListType ? kSearchEngineKind
                         : type == kSpiderListType     ? kSpiderKind
                                                       : kWormKind;
  const size_t size = static_cast<size_t>(kind.entrySize);
  std::vector<sstring> entry;
  for (size_t i = 0; i < words.size(); i += size) {
    if (i + size > words.size()) {
      Raise_E(ts, kind.missingMessage, {Literal(words[i])}, __FILE__, __LINE__);
      return;
    }
    entry.assign(words.begin() + static_cast<long>(i),
                 words.begin() + static_cast<long>(i + size));
    AddRecognitionListEntry_E(ts, type, entry, sourceName);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

namespace {

void RecognitionListEntrySink(ThreadStruct& ts, ConfigurationType type,
                              const ConfigTokenList& entry, const char* sourceName) {
  AddRecognitionListEntry_E(ts, type, entry, sourceName);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

}  // namespace

void RegisterRecognitionListReaders() {
  RegisterConfigEntrySink(kConfigSearchEngines, RecognitionListEntrySink);
  RegisterConfigEntrySink(kConfigSpiders, RecognitionListEntrySink);
  RegisterConfigEntrySink(kConfigWorms, RecognitionListEntrySink);
}

void EnsureSearchEnginesLoaded_E(ThreadStruct& ts) {
  EnsureListLoaded_E(ts, kSearchEngineKind);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void EnsureSpidersLoaded_E(ThreadStruct& ts) {
  EnsureListLoaded_E(ts, kSpiderKind);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void EnsureWormsLoaded_E(ThreadStruct& ts) {
  EnsureListLoaded_E(ts, kWormKind);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

bool CheckSearchEngines_E(ThreadStruct& ts, const char* referrer, const char*& engine,
                          const char*& rawPhrase) {
  if (!referrer || !std::strchr(referrer, '?')) return false;
  EnsureSearchEnginesLoaded_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  const SearchEngineList& list = *ts.globals->searchEngines;
  std::string_view text(referrer);

  // The entries whose substring occurs, in file order. Nearly always a few;
  // a referrer that holds very many is checked entry by entry instead.
  constexpr size_t kCandidates = 64;
  int32_t candidates[kCandidates];
  size_t count = list.substrings.CollectMatches(text, candidates, kCandidates);
  auto tryEntry = [&](const SearchEngineEntry& e) -> bool {
    std::string_view phrase;
    if (!e.expression.Match(ts, referrer, phrase)) return false;
    engine = CopyToTempString_E(ts, e.name.c_str());
    rawPhrase = phrase.empty() ? CopyToTempString_E(ts, "")
                               : CopyToTempString_E(ts, phrase.data(), phrase.size());
    return true;
  };
  bool found = false;
  if (count <= kCandidates) {
    std::sort(candidates, candidates + count);
    for (size_t i = 0; i < count && !found; i++) {
      found = tryEntry(list.entries[static_cast<size_t>(candidates[i])]);
    }
  } else {
    for (const SearchEngineEntry& e : list.entries) {
      if (text.find(e.substring.view()) != std::string_view::npos && tryEntry(e)) {
        found = true;
        break;
      }
    }
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return false;
  }
  return found;
}

const char* GetStandardSearchPhrase_E(ThreadStruct& ts, const char* rawPhrase) {
  char* text = CopyToTempString_E(ts, rawPhrase ? rawPhrase : "");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return emptyString;
  }
  ConvertEscapeSequences(text);
  char* out = text;
  for (const char* in = text; *in; in++) {
    char c = *in;
    if (c == '"' || c == '\'') continue;
    // Tested on the text before this step: a "+" next to a blank is no blank yet.
    if (c == ' ' && in[1] == ' ') continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '+') c = ' ';
    *out++ = c;
  }
  *out = '\0';
  while (out > text && out[-1] == ' ') *--out = '\0';
  while (*text == ' ') text++;
  return text;
}

const char* CheckSpiders_E(ThreadStruct& ts, const char* userAgent) {
  EnsureSpidersLoaded_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  const SubstringList& list = *ts.globals->spiders;
  long first = list.substrings.FirstMatch(userAgent ? userAgent : "", TablesThread(ts).spiderWalk);
  if (first < 0) return nullptr;
  return CopyToTempString_E(ts, list.entries[static_cast<size_t>(first)].name.c_str());
}

const char* CheckWorms_E(ThreadStruct& ts, const char* page) {
  EnsureWormsLoaded_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return nullptr;
  }
  const SubstringList& list = *ts.globals->worms;
  long last = list.substrings.LastMatch(page ? page : "");
  if (last < 0) return nullptr;
  return CopyToTempString_E(ts, list.entries[static_cast<size_t>(last)].name.c_str());
}
