// The web-derived log fields of a LogEntry: domain and referrer
// descriptions, search phrase and engine, file type, screen dimensions and
// depth, spider, worm, web browser and operating system. Each is computed
// the first time it is read on a line, from its source field read through
// GetFieldByLogFieldNum_E, and stored as its final text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "logformat/field_lookups.h"
#include "logformat/browser_os.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "logformat/log_format_services.h"
#include "logformat/recognition_memo.h"
#include "logformat/web_fields.h"
#include "runtime/config_struct.h"
#include "runtime/globals_struct.h"
#include "runtime/output.h"
#include "runtime/smalloc.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"
#include "runtime/well_known_fields.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

// Copies text into an owned buffer of the entry that only grows.
bool CopyToOwnedBuffer_E(ThreadStruct& ts, std::string_view text, char*& buffer,
                         unsigned long& size) {
  if (size < text.size() + 1) {
    unsigned long want = (text.size() + 1) * 2;
    char* grown = static_cast<char*>(
        vendrix_malloc_E(ts, want, "allocating log entry web field buffer", __FILE__, __LINE__));
    if (!grown) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return false;
    }
    vendrix_free(buffer, __FILE__, __LINE__);
    buffer = grown;
    size = want;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

// The result compute gives for value, remembered; null after an error. Out
// of line: most values are known, and the derivations that look them up
// then need no room for a result. The result is worked out in the thread's
// scratch one, whose buffer keeps its room.
template <typename Compute>
__attribute__((noinline)) const RecognitionResult* WorkOut_E(ThreadStruct& ts,
                                                             RecognitionKind kind,
                                                             std::string_view value,
                                                             const Compute& compute) {
  RecognitionResult& result = ScratchRecognition(ts);
  compute(result);
  if (ts.errorFlag) return nullptr;
  return &RememberRecognition(ts, kind, value, std::move(result));
}

// The remembered result of kind for value, else the one compute gives (then
// remembered); null after an error.
template <typename Compute>
inline const RecognitionResult* Recognize_E(ThreadStruct& ts, RecognitionKind kind,
                                            std::string_view value, const Compute& compute) {
  if (const RecognitionResult* known = FindRecognition(ts, kind, value)) return known;
  return WorkOut_E(ts, kind, value, compute);
}

// The texts of a referrer's recognition. The search fields and the referrer
// description read one memo entry (the second of them finds it among the
// recent values, without hashing). On a referrer's first sight every part
// the profile has fields for is worked out; a part a line wants later (after
// a change of the profile's fields) joins them then. Each part's mark tells
// that it is known.
enum ReferrerText : size_t {
  kReferrerEngine,       // absent when no engine is recognised
  kReferrerPhrase,       // the standard phrase, absent with the engine
  kReferrerDescription,  // absent when the referrer has none
  kReferrerSearchKnown,
  kReferrerDescriptionKnown,
};

// Works out the search engine and standard phrase of referrer (both absent
// when no engine is recognised) into result.
void RecognizeSearch_E(ThreadStruct& ts, const char* referrer, RecognitionResult& result) {
  const char* engine = nullptr;
  const char* rawPhrase = nullptr;
  const LogFormatServices& services = GetLogFormatServices();
  bool found = services.checkSearchEngines_E &&
               services.checkSearchEngines_E(ts, referrer, engine, rawPhrase);
  if (ts.errorFlag || !found) return;
  result.Set(kReferrerEngine, engine ? engine : "");
  const char* phrase = services.standardSearchPhrase_E
                           ? services.standardSearchPhrase_E(ts, rawPhrase)
                           : rawPhrase;
  if (ts.errorFlag) return;
  result.Set(kReferrerPhrase, phrase ? phrase : "");
}

// RecognizeReferrer_E for a referrer not known with the part want: found is
// its recognition without that part, or null. Out of line: most lines find
// what they want.
__attribute__((noinline)) const RecognitionResult* WorkOutReferrer_E(
    ThreadStruct& ts, std::string_view referrerText, ReferrerText want,
    const RecognitionResult* found) {
  RecognitionResult& result = ScratchRecognition(ts);
  if (found) result = *found;
  const WellKnownFieldNumbers& f = *ts.globals->fieldNums;
  const bool search = !result.present[kReferrerSearchKnown] &&
                      (want == kReferrerSearchKnown || f.searchPhraseLogFieldNum != -1 ||
                       f.searchEngineLogFieldNum != -1);
  const bool description = !result.present[kReferrerDescriptionKnown] &&
                           (want == kReferrerDescriptionKnown ||
                            f.referrerDescriptionLogFieldNum != -1);
  const char* referrer = referrerText.data();
  if (search) {
    RecognizeSearch_E(ts, referrer, result);
    if (ts.errorFlag) return nullptr;
    result.Set(kReferrerSearchKnown, "");
  }
  if (description) {
    auto describe = GetLogFormatServices().referrerDescription_E;
    result.Set(kReferrerDescription, describe ? describe(ts, referrer) : nullptr);
    if (ts.errorFlag) return nullptr;
    result.Set(kReferrerDescriptionKnown, "");
  }
  return &RememberRecognition(ts, RecognitionKind::kReferrer, referrerText, std::move(result));
}

// The recognition of referrerText (NUL-terminated at its end) with the part
// whose mark is want known; null after an error.
inline const RecognitionResult* RecognizeReferrer_E(ThreadStruct& ts,
                                                    std::string_view referrerText,
                                                    ReferrerText want) {
  const RecognitionResult* found = FindRecognition(ts, RecognitionKind::kReferrer, referrerText);
  if (found && found->present[want]) return found;
  return WorkOutReferrer_E(ts, referrerText, want, found);
}

// Text i of a result with its length; "" when absent.
std::string_view ResultText(const RecognitionResult& result, size_t i) { return result.View(i); }

// The texts of an agent's recognition.
enum AgentText : size_t {
  kAgentDescription,
  kAgentBrowserName,
  kAgentBrowserVersion,
  kAgentOperatingSystem,
  kAgentWebBrowser,  // name "/" version, the web browser field of a non-spider
  kAgentSpider,
};

// The beginning of the agent last worked out on the thread and its parts.
thread_local BrowserPartsResume lastAgentParts;

// Everything an agent gives (browser, system, description, spider), worked
// out at once on its first sight and remembered. agent is the raw text,
// NUL-terminated at agentText's end.
const RecognitionResult* RecognizeAgent_E(ThreadStruct& ts, std::string_view agentText) {
  const char* agent = agentText.data();
  return Recognize_E(ts, RecognitionKind::kAgent, agentText, [&](RecognitionResult& result) {
    auto recognize = GetLogFormatServices().checkSpiders_E;
    const char* spider = recognize ? recognize(ts, agent) : nullptr;
    if (ts.errorFlag) return;
    // Recognition reads "+" as a blank: an agent that holds one is read in
    // a copy that has blanks instead. The parts are views into the text
    // read, or constants.
    std::string_view text(agent);
    if (std::memchr(text.data(), '+', text.size())) {
      char* copy = CopyToTempString_E(ts, text.data(), text.size());
      if (ts.errorFlag) return;
      for (char* p = std::strchr(copy, '+'); p; p = std::strchr(p + 1, '+')) *p = ' ';
      text = std::string_view(copy, text.size());
    }
    BrowserParts parts;
    RecognizeBrowserParts(text, parts, lastAgentParts);
    // The texts go into one buffer, sized once, each text written to its
    // place: the description, name, version, system, the web browser text
    // (name "/" version) and the spider.
    const size_t descriptionLength = BrowserDescriptionLength(text, parts);
    const std::string_view name = parts.browserName;
    const std::string_view version = parts.browserVersion;
    const std::string_view system = parts.operatingSystemName;
    const size_t spiderLength = spider ? std::strlen(spider) : 0;
    result.packed.resize(descriptionLength + 1 + 2 * (name.size() + 1 + version.size() + 1) +
                         system.size() + 1 + spiderLength + 1);
    char* const packed = result.packed.data();
    char* out = packed;
    auto place = [&](size_t at, size_t length) {
      result.present[at] = true;
      result.offsets[at] = static_cast<uint32_t>(out - packed);
      result.lengths[at] = static_cast<uint32_t>(length);
    };
    // The pieces are short names, versions and systems: copied inline,
    // without a call to memcpy for each.
    auto append = [&](std::string_view piece) {
      MoveValueBytes(out, piece.data(), piece.size());
      out += piece.size();
    };
    place(kAgentDescription, descriptionLength);
    out = WriteBrowserDescription(text, parts, out);
    *out++ = '\0';
    place(kAgentBrowserName, name.size());
    append(name);
    *out++ = '\0';
    place(kAgentBrowserVersion, version.size());
    append(version);
    *out++ = '\0';
    place(kAgentOperatingSystem, system.size());
    append(system);
    *out++ = '\0';
    // As WebBrowserFieldValue_E gives it for a non-spider.
    place(kAgentWebBrowser, name.size() + 1 + version.size());
    append(name);
    *out++ = '/';
    append(version);
    *out++ = '\0';
    // An absent spider keeps its place: an empty text, not present.
    if (spider) {
      place(kAgentSpider, spiderLength);
      append(std::string_view(spider, spiderLength));
    } else {
      result.offsets[kAgentSpider] = static_cast<uint32_t>(out - packed);
    }
    *out = '\0';
  });
}

}  // namespace

std::string_view LogEntry::ProduceFieldView_E(ThreadStruct& ts, long n) {
  // FieldView_E found the field not read yet (or out of range), as
  // GetFieldByLogFieldNum_E would.
  const char* value = ProduceField_E(ts, n);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return std::string_view("");
  }
  if (static_cast<unsigned long>(n) < fieldCount && value == fieldValues[n]) {
    return std::string_view(value, fieldLengths[n]);
  }
  return std::string_view(value);
}

namespace {

// "Found <field> field: <value>" on the parsing trace. Out of line: most
// runs trace nothing, and the store that calls this on every derived value
// then needs no frame for it.
__attribute__((noinline)) void TraceDerivedValue_E(ThreadStruct& ts, long n,
                                                   std::string_view value) {
  SetLanguageModuleLiteralVariable_E(ts, "PARAM1", GetFieldNameFromLogFieldNum(ts, n));
  SetLanguageModuleLiteralVariable_E(ts, "PARAM2", sstring(value));
  const char* message = ProcessDocPage_E(ts, "{MSG_FOUND_FIELD}");
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  OutputMessage(ts, kOutputParsing, message);
}

}  // namespace

void LogEntry::StoreDerivedValueSlow_E(ThreadStruct& ts, long n, std::string_view value) {
  if (n < 0) return;
  // An empty result (a search phrase of nothing) reads as a field without a
  // value does.
  if (value.empty()) value = kEmptyFieldValue;
  SetFieldValue_E(ts, n, value);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // The value is final: no quote stripping or %xx decoding on its first read.
  fieldStates[n] = kMadeClean;
  if (MayWantOutput(ts.config, kOutputParsing) && OutputStreamWithVerbose(ts, kOutputParsing)) {
    TraceDerivedValue_E(ts, n, value);
  }
}

namespace {

// The longest last label DomainDescriptionKey keys by; a longer one has no
// key.
constexpr size_t kMaxDomainKeyLabel = 62;

// What the description of host depends on, as a memo key written to key
// (room for kMaxDomainKeyLabel + 1 bytes): "-" for a host without a dot,
// "#" for one of digits and dots, else "." and its last label lower-cased
// (ASCII). The host is read up to its first zero byte, as the description
// reads it. Gives the key's length, or 0 when the last label is too long
// to key by.
size_t DomainDescriptionKey(const char* host, char* key) {
  const char* lastDot = nullptr;
  bool digitsAndDots = true;
  const char* p = host;
  if ((*p >= '0' && *p <= '9') || *p == '.') {
    // Mostly an address: every byte is looked at anyway.
    for (; *p; p++) {
      if (*p == '.') {
        lastDot = p;
      } else if (*p < '0' || *p > '9') {
        digitsAndDots = false;
      }
    }
  } else {
    // A name: its end and last dot found a word at a time.
    digitsAndDots = false;
    p = host + std::strlen(host);
    lastDot = static_cast<const char*>(memrchr(host, '.', static_cast<size_t>(p - host)));
  }
  if (!lastDot) {
    key[0] = '-';
    return 1;
  }
  if (digitsAndDots) {
    key[0] = '#';
    return 1;
  }
  const size_t labelLength = static_cast<size_t>(p - (lastDot + 1));
  if (labelLength > kMaxDomainKeyLabel) return 0;
  key[0] = '.';
  for (size_t i = 0; i < labelLength; i++) {
    const char c = lastDot[1 + i];
    key[1 + i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return labelLength + 1;
}

}  // namespace

void LogEntry::ComputeDomainDescriptionField_E(ThreadStruct& ts) {
  const GlobalsStruct& g = *ts.globals;
  std::string_view hostText = FieldView_E(ts, g.fieldNums->hostLogFieldNum);
  const char* host = hostText.data();
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const auto describeHost = [&](RecognitionResult& result) {
    auto describe = GetLogFormatServices().domainDescription_E;
    result.Set(0, describe ? describe(ts, host, true, true) : nullptr);
  };
  // The description depends only on the host's last label and on whether
  // the host is all digits and dots: remembered by those, a new host of a
  // known top-level domain is not described again. A host whose last label
  // is too long to key by is described on its own.
  char key[kMaxDomainKeyLabel + 1];
  const size_t keyLength = DomainDescriptionKey(host, key);
  const RecognitionResult* known;
  if (keyLength != 0) {
    known = Recognize_E(ts, RecognitionKind::kDomainDescription, std::string_view(key, keyLength),
                        describeHost);
  } else {
    RecognitionResult& result = ScratchRecognition(ts);
    describeHost(result);
    known = &result;
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  std::string_view description = ResultText(*known, 0);
  StoreDerivedValue_E(ts, g.fieldNums->domainDescriptionLogFieldNum,
                      known->present[0] ? description : "unknown");
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

bool LogEntry::ReferrerFieldWaits(ThreadStruct& ts, long n) const {
  if (n == -1) return true;
  const std::vector<LogFieldInfo*>& fields = ts.config->logFields;
  const auto i = static_cast<unsigned long>(n);
  return i < fieldCount && i < fields.size() && !FieldMade(i) && fields[i] &&
         fields[i]->derivedFrom1 == ts.globals->fieldNums->referrerLogFieldNum;
}

void LogEntry::StoreReferrerDescription_E(ThreadStruct& ts, const RecognitionResult& known) {
  std::string_view description = ResultText(known, kReferrerDescription);
  StoreDerivedValue_E(ts, ts.globals->fieldNums->referrerDescriptionLogFieldNum,
                      known.present[kReferrerDescription] ? description : "Unknown");
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void LogEntry::StoreSearchFields_E(ThreadStruct& ts, const RecognitionResult& known) {
  const GlobalsStruct& g = *ts.globals;
  bool found = known.present[kReferrerEngine];
  std::string_view engine = ResultText(known, kReferrerEngine);
  if (g.fieldNums->searchPhraseLogFieldNum != -1) {
    std::string_view phrase = found ? ResultText(known, kReferrerPhrase)
                                    : g.noSearchPhraseText.view();
    StoreDerivedValue_E(ts, g.fieldNums->searchPhraseLogFieldNum, phrase);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (g.fieldNums->searchEngineLogFieldNum != -1) {
    StoreDerivedValue_E(ts, g.fieldNums->searchEngineLogFieldNum,
                        found ? engine : g.noSearchEngineText.view());
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  }
}

// The referrer description and the search fields come from one recognition
// of the referrer. Whichever is made first on a line makes the other too
// when its recognition holds that part and the other's fields wait for it:
// not produced yet and derived from the referrer field, so that a new
// referrer sends them back to "not produced" as it would the one made. (With
// a parsing trace each is made, and traced, on its own read.)
void LogEntry::ComputeReferrerDescriptionField_E(ThreadStruct& ts) {
  const GlobalsStruct& g = *ts.globals;
  std::string_view referrerText = FieldView_E(ts, g.fieldNums->referrerLogFieldNum);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const RecognitionResult* known = RecognizeReferrer_E(ts, referrerText,
                                                       kReferrerDescriptionKnown);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  StoreReferrerDescription_E(ts, *known);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const long phraseField = g.fieldNums->searchPhraseLogFieldNum;
  const long engineField = g.fieldNums->searchEngineLogFieldNum;
  if (known->present[kReferrerSearchKnown] && (phraseField != -1 || engineField != -1) &&
      !MayWantOutput(ts.config, kOutputParsing) && ReferrerFieldWaits(ts, phraseField) &&
      ReferrerFieldWaits(ts, engineField)) {
    StoreSearchFields_E(ts, *known);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  }
}

void LogEntry::ComputeSearchFields_E(ThreadStruct& ts) {
  const GlobalsStruct& g = *ts.globals;
  std::string_view referrerText = FieldView_E(ts, g.fieldNums->referrerLogFieldNum);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const RecognitionResult* known = RecognizeReferrer_E(ts, referrerText, kReferrerSearchKnown);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  StoreSearchFields_E(ts, *known);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const long descriptionField = g.fieldNums->referrerDescriptionLogFieldNum;
  if (known->present[kReferrerDescriptionKnown] && descriptionField != -1 &&
      !MayWantOutput(ts.config, kOutputParsing) && ReferrerFieldWaits(ts, descriptionField)) {
    StoreReferrerDescription_E(ts, *known);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
  }
}

void LogEntry::ComputeFileTypeField_E(ThreadStruct& ts) {
  const GlobalsStruct& g = *ts.globals;
  std::string_view page = FieldView_E(ts, g.fieldNums->pageLogFieldNum);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  char type[8];
  const size_t length = GetFileTypeOfPage(page, type);
  StoreDerivedValue_E(ts, g.fieldNums->fileTypeLogFieldNum,
                      length > 0 ? std::string_view(type, length) : g.noFileTypeText.view());
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void LogEntry::ExtractScreenInfo_E(ThreadStruct& ts) {
  // Most pages, read already, are shorter than the image's name: they
  // leave here, the page taken as the inline read takes it, without a call
  // or a frame.
  const auto page = static_cast<unsigned long>(ts.globals->fieldNums->pageLogFieldNum);
  if (page < inlineReadCount && fieldStates[page] >= kMadeClean && !ts.errorFlag &&
      fieldLengths[page] < kScreenInfoImage.size()) {
    fieldStates[page] = kMadeClean;
    screenInfo = nullptr;
    return;
  }
  ExtractScreenInfoOfPage_E(ts);
}

void LogEntry::ExtractScreenInfoOfPage_E(ThreadStruct& ts) {
  const GlobalsStruct& g = *ts.globals;
  if (g.fieldNums->pageLogFieldNum == -1) return;
  const std::string_view pageText = FieldView_E(ts, g.fieldNums->pageLogFieldNum);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  screenInfo = nullptr;
  // Most pages are shorter than the image's name, and cannot hold it.
  if (pageText.size() < kScreenInfoImage.size()) return;
  const char* page = pageText.data();
  std::string_view parameters;
  ScreenInfoSource source = LocateScreenInfo(page, parameters);
  if (source == ScreenInfoSource::kNone) return;
  if (source == ScreenInfoSource::kInQueryField) {
    // Logs that keep the query apart from the path.
    if (g.fieldNums->uriQueryLogFieldNum == -1) return;
    parameters = GetFieldByLogFieldNum_E(ts, g.fieldNums->uriQueryLogFieldNum);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (!CopyToOwnedBuffer_E(ts, parameters, screenInfoBuffer, screenInfoBufferSize)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  screenInfo = screenInfoBuffer;
}

void LogEntry::ComputeScreenFields_E(ThreadStruct& ts) {
  const GlobalsStruct& g = *ts.globals;
  if (!screenInfo) {
    // Most lines carry no screen information: every part reads "(-)".
    static constexpr char kNone[] = "(-)";
    std::memcpy(screenWidth, kNone, sizeof kNone);
    std::memcpy(screenHeight, kNone, sizeof kNone);
    std::memcpy(screenDepth, kNone, sizeof kNone);
    StoreDerivedValue_E(ts, g.fieldNums->screenDimensionsLogFieldNum, "(-) x (-)");
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    // "(-)" is no known depth (ScreenDepthValue leaves it as it is).
    StoreDerivedValue_E(ts, g.fieldNums->screenDepthLogFieldNum,
                        std::string_view(kNone, sizeof kNone - 1));
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ParseScreenInfo(screenInfo, screenWidth, screenHeight, screenDepth);
  // Wider than the longest text ("wwwww x hhhhh") and than the longest
  // copy without a call: the compiler's bounds check then sees every branch
  // of the value copy in bounds.
  char dimensions[48];
  const size_t widthLength = std::strlen(screenWidth);
  const size_t heightLength = std::strlen(screenHeight);
  std::memcpy(dimensions, screenWidth, widthLength);
  std::memcpy(dimensions + widthLength, " x ", 3);
  std::memcpy(dimensions + widthLength + 3, screenHeight, heightLength);
  StoreDerivedValue_E(ts, g.fieldNums->screenDimensionsLogFieldNum,
                      std::string_view(dimensions, widthLength + 3 + heightLength));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  StoreDerivedValue_E(ts, g.fieldNums->screenDepthLogFieldNum, ScreenDepthValue(g, screenDepth));
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

std::string_view LogEntry::RawAgentText_E(ThreadStruct& ts) {
  if (agentDescribed) return std::string_view(rawAgentBuffer, rawAgentLength);
  std::string_view agent = FieldView_E(ts, ts.globals->fieldNums->agentLogFieldNum);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return "";
  }
  return agent;
}

void LogEntry::ComputeSpiderField_E(ThreadStruct& ts) {
  std::string_view agentText = RawAgentText_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const RecognitionResult* known = RecognizeAgent_E(ts, agentText);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  StoreSpiderField_E(ts, *known);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void LogEntry::StoreSpiderField_E(ThreadStruct& ts, const RecognitionResult& known) {
  const GlobalsStruct& g = *ts.globals;
  // The flag follows the value: an agent changed to one that is no spider
  // is no spider hit any more.
  isSpider = known.present[kAgentSpider];
  StoreDerivedValue_E(ts, g.fieldNums->spiderLogFieldNum,
                      isSpider ? ResultText(known, kAgentSpider) : g.noSpiderText.view());
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void LogEntry::ComputeWormField_E(ThreadStruct& ts) {
  const GlobalsStruct& g = *ts.globals;
  if (isWorm) {
    // A worm hit keeps its worm, also when a filter changes its page.
    fieldStates[g.fieldNums->wormLogFieldNum] = kMadeClean;
    return;
  }
  std::string_view pageText = FieldView_E(ts, g.fieldNums->pageLogFieldNum);
  const char* page = pageText.data();
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const RecognitionResult* known = FindPageRecognition(ts, pageText);
  if (!known) {
    known = WorkOut_E(ts, RecognitionKind::kWorm, pageText, [&](RecognitionResult& result) {
      auto recognize = GetLogFormatServices().checkWorms_E;
      result.Set(0, recognize ? recognize(ts, page) : nullptr);
    });
  }
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  std::string_view worm = ResultText(*known, 0);
  if (known->present[0]) isWorm = true;
  StoreDerivedValue_E(ts, g.fieldNums->wormLogFieldNum,
                      known->present[0] ? worm : g.noWormText.view());
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void LogEntry::ParseBrowser_E(ThreadStruct& ts, char* agent) {
  BrowserInfo info;
  ParseBrowserText_E(ts, agent, info);
  browserName = info.browserName;
  browserVersion = info.browserVersion;
  operatingSystemName = info.operatingSystemName;
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  long agentField = ts.globals->fieldNums->agentLogFieldNum;
  if (agentField == -1) return;
  if (!agentDescribed && static_cast<unsigned long>(agentField) < fieldCount &&
      FieldMade(agentField)) {
    // Keep the raw text for the derivations before the description replaces it.
    if (!CopyToOwnedBuffer_E(ts, fieldValues[agentField], rawAgentBuffer, rawAgentBufferSize)) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    rawAgentLength = std::strlen(rawAgentBuffer);
    agentDescribed = true;
  }
  SetFieldValue_E(ts, agentField, info.description);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}

void LogEntry::ComputeBrowserFields_E(ThreadStruct& ts) {
  const GlobalsStruct& g = *ts.globals;
  std::string_view rawText = RawAgentText_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // One recognition of the agent gives the spider field too, when it waits
  // for it (its text is read before the agent field takes the description).
  const RecognitionResult* known = RecognizeAgent_E(ts, rawText);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const long spiderField = g.fieldNums->spiderLogFieldNum;
  if (spiderField != -1 &&
      !(static_cast<unsigned long>(spiderField) < fieldCount && FieldMade(spiderField))) {
    StoreSpiderField_E(ts, *known);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (!agentDescribed && g.fieldNums->agentLogFieldNum != -1) {
    if (!CopyToOwnedBuffer_E(ts, rawText, rawAgentBuffer, rawAgentBufferSize)) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    rawAgentLength = rawText.size();
    agentDescribed = true;
  }
  browserName = known->Text(kAgentBrowserName);
  browserVersion = known->Text(kAgentBrowserVersion);
  operatingSystemName = known->Text(kAgentOperatingSystem);
  if (g.fieldNums->agentLogFieldNum != -1) {
    // The raw text was kept above; the agent field takes the description.
    SetFieldValue_E(ts, g.fieldNums->agentLogFieldNum, ResultText(*known, kAgentDescription));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (g.fieldNums->operatingSystemLogFieldNum != -1) {
    SetFieldValue_E(ts, g.fieldNums->operatingSystemLogFieldNum,
                    ResultText(*known, kAgentOperatingSystem));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    fieldStates[g.fieldNums->operatingSystemLogFieldNum] = kMadeClean;
  }
  if (g.fieldNums->webBrowserLogFieldNum != -1) {
    SetFieldValue_E(ts, g.fieldNums->webBrowserLogFieldNum,
                    isSpider ? g.spiderText.view() : ResultText(*known, kAgentWebBrowser));
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    fieldStates[g.fieldNums->webBrowserLogFieldNum] = kMadeClean;
  }
}
