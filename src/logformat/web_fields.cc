#include "logformat/web_fields.h"

#include <cstdint>
#include <cstring>

#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

void CopyCut(const char* from, size_t length, char* to, size_t limit) {
  if (length > limit) length = limit;
  std::memcpy(to, from, length);
  to[length] = '\0';
}

constexpr const char* kDepths[7] = {"1", "2", "4", "8", "16", "24", "32"};

// What a character of a page's end is to its file type, and how it stands
// in the type (a-z upper-cased). The type is copied through the table: a
// loop of at most six look-ups, which the compiler leaves as it is.
enum PageChar : uint8_t { kOther, kDigit, kLetter, kDot };
struct PageCharTable {
  PageChar of[256] = {};
  char upper[256] = {};
  constexpr PageCharTable() {
    for (int c = 0; c < 256; c++) upper[c] = static_cast<char>(c);
    for (int c = '0'; c <= '9'; c++) of[c] = kDigit;
    for (int c = 'a'; c <= 'z'; c++) {
      of[c] = kLetter;
      upper[c] = static_cast<char>(c - 'a' + 'A');
    }
    for (int c = 'A'; c <= 'Z'; c++) of[c] = kLetter;
    of[static_cast<unsigned char>('.')] = kDot;
  }
};
constexpr PageCharTable kPageChars;

}  // namespace

size_t GetFileTypeOfPage(std::string_view page, char (&type)[8]) {
  type[0] = '\0';
  size_t pathLength = page.find('?');
  if (pathLength == std::string_view::npos) pathLength = page.size();
  if (pathLength == 0) return 0;
  const size_t last = pathLength - 1;
  // Walk back from the last character; the extension has at most 6
  // characters, and the first character of the page is never looked at.
  const size_t stop = last > 7 ? last - 7 : 0;
  bool letter = false;
  for (size_t i = last; i > stop; i--) {
    switch (kPageChars.of[static_cast<unsigned char>(page[i])]) {
      case kLetter: letter = true; break;
      case kDigit: break;
      case kOther: return 0;
      case kDot: {
        if (!letter) return 0;
        const size_t length = last - i;
        for (size_t k = 0; k < length; k++) {
          type[k] = kPageChars.upper[static_cast<unsigned char>(page[i + 1 + k])];
        }
        type[length] = '\0';
        return length;
      }
    }
  }
  return 0;
}

ScreenInfoSource LocateScreenInfo(std::string_view page, std::string_view& parameters) {
  parameters = std::string_view();
  size_t at = page.find(kScreenInfoImage);
  if (at == std::string_view::npos) return ScreenInfoSource::kNone;
  size_t after = at + kScreenInfoImage.size();
  if (after < page.size() && page[after] == '?') {
    parameters = page.substr(after + 1);
    return ScreenInfoSource::kInPage;
  }
  return ScreenInfoSource::kInQueryField;
}

void ParseScreenInfo(const char* parameters, char (&width)[6], char (&height)[6],
                     char (&depth)[8]) {
  width[0] = height[0] = depth[0] = '\0';
  if (parameters) {
    const char* w = std::strstr(parameters, "width=");
    const char* h = w && std::strlen(w) >= 7 ? std::strstr(w + 7, "height=") : nullptr;
    const char* d = h && std::strlen(h) >= 8 ? std::strstr(h + 8, "depth=") : nullptr;
    if (d) {
      // Between the names, less the separator before the next one.
      CopyCut(w + 6, static_cast<size_t>(h - (w + 6)) - 1, width, 5);
      CopyCut(h + 7, static_cast<size_t>(d - (h + 7)) - 1, height, 5);
      CopyCut(d + 6, std::strlen(d + 6), depth, 5);
    }
  }
  if (width[0] == '\0') {
    std::strcpy(width, "(-)");
    std::strcpy(height, "(-)");
    std::strcpy(depth, "(-)");
  }
}

const char* ScreenDepthValue(const GlobalsStruct& g, const char* depth) {
  // Every known depth starts with 1, 2, 3, 4 or 8; most lines carry "(-)".
  if (depth[0] < '1' || depth[0] > '8') return depth;
  for (int i = 0; i < 7; i++) {
    if (std::strcmp(depth, kDepths[i]) == 0) return g.screenDepthTexts[i].c_str();
  }
  return depth;
}

void CopyWebFieldTexts_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  struct Copy {
    sstring* member;
    const char* variable;
  };
  const Copy copies[] = {
      {&g.noSearchEngineText, "NO_SEARCH_ENGINE"},
      {&g.noSearchPhraseText, "NO_SEARCH_PHRASE"},
      {&g.noFileTypeText, "NO_FILE_TYPE"},
      {&g.noSpiderText, "NO_SPIDER"},
      {&g.noWormText, "NO_WORM"},
      {&g.spiderText, "SPIDER"},
      {&g.ipAddressText, "IP_ADDRESS"},
  };
  for (const Copy& c : copies) {
    *c.member = GetLanguageModuleVariable_E(ts, c.variable);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  for (int i = 0; i < 7; i++) {
    g.screenDepthTexts[i] = GetLanguageModuleVariable_E(
        ts, sstring("SCREEN_DEPTH_DESCRIPTION_") + kDepths[i]);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}
