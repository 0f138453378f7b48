#include "logformat/browser_os.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "logformat/log_entry.h"
#include "runtime/process_values.h"
#include "runtime/string_memo.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"

namespace {

constexpr const char* kUnknown = "unknown";
constexpr const char* kUnknownSystem = "unknown/spider";

// Inline: every item of an agent is tested against a few fixed prefixes.
inline bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Item rules, tested in order; the first that matches decides. An item is
// matched exactly as cut out (a leading blank that was not skipped stays).
enum class ItemTest { kEquals, kBeginsWith };
struct SystemRule {
  ItemTest test;
  std::string_view text;  // never empty
  const char* system;     // null: the item itself
};
// Rules 3 to 29 that name the operating system (rule 1, MSIE; rule 2,
// "compatible"; rule 13, "I"; and rule 14, AOL, are tested in code).
constexpr SystemRule kSystemRules[] = {
    {ItemTest::kEquals, "Windows 95", "Windows 95"},
    {ItemTest::kEquals, "Win95", "Windows 95"},
    {ItemTest::kEquals, "Windows 98", "Windows 98"},
    {ItemTest::kEquals, "Win98", "Windows 98"},
    {ItemTest::kEquals, "Win 9x 4.90", "Windows ME"},
    {ItemTest::kEquals, "Windows NT 5.1", "Windows XP"},
    {ItemTest::kEquals, "Windows NT 5.0", "Windows 2000"},
    {ItemTest::kEquals, "Windows NT", "Windows NT"},
    {ItemTest::kEquals, "WinNT", "Windows NT"},
    {ItemTest::kBeginsWith, "Win", nullptr},
    {ItemTest::kEquals, "Macintosh", "Macintosh"},
    {ItemTest::kEquals, "PPC", "Power Macintosh"},
    {ItemTest::kEquals, "Mac_PowerPC", "Power Macintosh"},
    {ItemTest::kEquals, "Mac_PPC", "Power Macintosh"},
    {ItemTest::kEquals, "Power Macintosh", "Power Macintosh"},
    {ItemTest::kEquals, "68K", "Macintosh/68K"},
    {ItemTest::kEquals, "Mac_68000", "Macintosh/68K"},
    {ItemTest::kEquals, "Mac_68K", "Macintosh/68K"},
};
constexpr SystemRule kLaterSystemRules[] = {
    {ItemTest::kBeginsWith, "SunOS", "SunOS"},     {ItemTest::kBeginsWith, "OSF", "Digital UNIX"},
    {ItemTest::kBeginsWith, "AIX", "AIX"},         {ItemTest::kBeginsWith, "Linux", "Linux"},
    {ItemTest::kBeginsWith, "FreeBSD", "FreeBSD"}, {ItemTest::kBeginsWith, "OpenBSD", "OpenBSD"},
    {ItemTest::kBeginsWith, "NetBSD", "NetBSD"},   {ItemTest::kBeginsWith, "IRIX", "IRIX"},
    {ItemTest::kBeginsWith, "BeOS", "BeOS"},       {ItemTest::kBeginsWith, "AmigaOS", "AmigaOS"},
    {ItemTest::kBeginsWith, "OS/2", "OS/2"},       {ItemTest::kBeginsWith, "HP-UX", "HP/UX"},
    {ItemTest::kBeginsWith, "RISC OS", "RISC OS"}, {ItemTest::kBeginsWith, "OpenVMS", "OpenVMS"},
    {ItemTest::kBeginsWith, "Unix", "Other Unix"},
};

// The rules an item may match, as masks of their places in the list (bit
// i: rule i): by the item's first byte, and by its length (an exact text
// of that length, or a leading one no longer). Every rule's text is
// non-empty, so an item whose first character starts no rule text matches
// no rule: most items of a new agent ("U", "en", "x64", "rv:115.0") are
// passed over by one look at the tables, and the others compare the bytes
// of only the few rules both masks leave, in list order.
constexpr size_t kLongItem = 16;  // every rule text is shorter
template <size_t kRules>
struct RuleMasks {
  static_assert(kRules <= 32);
  uint32_t byFirstByte[256] = {};
  uint32_t byLength[kLongItem + 1] = {};  // items of kLongItem bytes or more at the end
  constexpr explicit RuleMasks(const SystemRule (&rules)[kRules]) {
    for (size_t i = 0; i < kRules; i++) {
      const uint32_t bit = uint32_t{1} << i;
      byFirstByte[static_cast<unsigned char>(rules[i].text[0])] |= bit;
      for (size_t length = 0; length <= kLongItem; length++) {
        const size_t size = rules[i].text.size();
        if (rules[i].test == ItemTest::kEquals ? length == size : length >= size) {
          byLength[length] |= bit;
        }
      }
    }
  }
  uint32_t For(std::string_view item) const {
    if (item.empty()) return 0;
    return byFirstByte[static_cast<unsigned char>(item[0])] &
           byLength[item.size() < kLongItem ? item.size() : kLongItem];
  }
};
constexpr RuleMasks kSystemRuleMasks(kSystemRules);
constexpr RuleMasks kLaterSystemRuleMasks(kLaterSystemRules);
static_assert([] {
  for (const SystemRule& rule : kSystemRules) {
    if (rule.text.empty() || rule.text.size() >= kLongItem) return false;
  }
  for (const SystemRule& rule : kLaterSystemRules) {
    if (rule.text.empty() || rule.text.size() >= kLongItem) return false;
  }
  return true;
}());

// The first rule of rules among mask whose text item holds (the masks
// have matched its first byte and its length), or null. Rule texts are
// short: compared as words, without a call.
inline const SystemRule* FirstMatchingRule(const SystemRule* rules, uint32_t mask,
                                           std::string_view item) {
  for (; mask != 0; mask &= mask - 1) {
    const SystemRule& rule = rules[std::countr_zero(mask)];
    if (SameBytesInline(item.data(), rule.text.data(), rule.text.size())) return &rule;
  }
  return nullptr;
}

// Applies the item rules.
void ApplyItem(std::string_view item, BrowserParts& parts) {
  if (StartsWith(item, "MSIE")) {
    parts.browserName = "Internet Explorer";
    // "MSIE" and one separator skipped.
    parts.browserVersion = item.size() > 5 ? item.substr(5) : std::string_view("");
    return;
  }
  if (item == std::string_view("compatible")) return;
  if (const SystemRule* rule = FirstMatchingRule(kSystemRules, kSystemRuleMasks.For(item), item)) {
    // A rule without a system: the item names it by itself.
    parts.operatingSystemName = rule->system ? std::string_view(rule->system) : item;
    return;
  }
  if (item == std::string_view("I")) return;
  if (StartsWith(item, "AOL")) {
    parts.browserName = "America Online";
    return;
  }
  if (const SystemRule* rule = FirstMatchingRule(kLaterSystemRules,
                                                 kLaterSystemRuleMasks.For(item), item)) {
    parts.operatingSystemName = rule->system;
  }
}

bool IsVersionChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == 'Z' || c == '.';
}

constexpr std::string_view kUnknownView = kUnknown;
constexpr std::string_view kUnknownSystemView = kUnknownSystem;

// What the description holds of parts.
struct Described {
  bool version;
  bool system;
  bool agentItself;
};
Described DescribedOf(const BrowserParts& parts) {
  Described d;
  d.version = parts.browserVersion != kUnknownView;
  d.system = parts.operatingSystemName != kUnknownSystemView;
  d.agentItself = !d.version && !d.system && parts.browserName == kUnknownView;
  return d;
}

}  // namespace

namespace {

// RecognizeBrowserParts, giving the length of the agent's beginning its
// parts depend on alone, or 0. That beginning ends with the closing
// parenthesis of the items; it is given only when the product's "/" lies
// in it, no part comes from the text after it, and nothing was read after
// it but the search for a further ";" and for "Netscape6/" (both in vain)
// and none of the fallbacks was tried: another agent of the same beginning
// whose rest holds neither ";" nor "Netscape6/" has the same parts.
size_t ReadBrowserParts(std::string_view text, BrowserParts& parts) {
  size_t resumable = 0;
  parts.browserName = kUnknownView;
  parts.browserVersion = kUnknownView;
  parts.operatingSystemName = kUnknownSystemView;

  // The product token: the name up to "/" (or the blank of a few known
  // agents without one), then the version from versionStart.
  size_t p = text.find('/');
  // Only a "/" found in the beginning is found there in any agent of the
  // same beginning: the names read without one are not.
  const bool slashFound = p != std::string_view::npos;
  size_t versionStart = p + 1;
  bool hasProduct = true;
  if (p == std::string_view::npos) {
    if (StartsWith(text, "SiteSweeper ") || StartsWith(text, "Cold Fusion ")) {
      p = 11;
    } else if (StartsWith(text, "Scanner ")) {
      p = 7;
    } else if (StartsWith(text, "Java ")) {
      p = 4;
    } else if (StartsWith(text, "Java")) {
      p = 4;
    } else {
      hasProduct = false;
    }
    // Java1.3.1 is read as Java 1.3.1: its version follows the name at once.
    // (Nothing searched for below holds the blank that reading adds.)
    if (hasProduct) versionStart = p < text.size() && text[p] == ' ' ? p + 1 : p;
  }

  if (hasProduct) {
    const std::string_view name = text.substr(0, p);
    if (name == std::string_view("Mozilla")) {
      parts.browserName = "Netscape Navigator";
    } else {
      parts.browserName = name;
    }
    size_t end = versionStart;
    while (end < text.size() && IsVersionChar(text[end])) end++;
    if (end > versionStart) parts.browserVersion = text.substr(versionStart, end - versionStart);

    // The parenthesised items, separated by ";" and one more character.
    size_t open = text.find('(');
    if (open != std::string_view::npos) {
      size_t close = text.find(')', open);
      if (close == std::string_view::npos) close = text.size();
      size_t cur = open;
      bool lastSearchInVain = false;
      while (cur < close) {
        size_t semicolon = text.find(';', cur);
        lastSearchInVain = semicolon == std::string_view::npos;
        if (lastSearchInVain) semicolon = close;
        std::string_view item = semicolon > cur + 1 ? text.substr(cur + 1, semicolon - cur - 1)
                                                    : std::string_view();
        ApplyItem(item, parts);
        cur = semicolon + 1;
      }
      size_t netscape6 = text.find("Netscape6/", close);
      if (netscape6 != std::string_view::npos) {
        parts.browserName = "Netscape Navigator";
        parts.browserVersion = text.substr(netscape6 + std::strlen("Netscape6/"));
      } else if (close < text.size() && slashFound && p < close && lastSearchInVain) {
        resumable = close + 1;
      }
    }
  }

  // Fallbacks for agents that named nothing.
  if (parts.operatingSystemName == kUnknownSystemView || parts.browserName == kUnknownView) {
    resumable = 0;
  }
  if (parts.operatingSystemName == kUnknownSystemView) {
    if (text.find("WebTV") != std::string_view::npos) parts.operatingSystemName = "WebTV";
    if (text == std::string_view("-")) parts.operatingSystemName = "unspecified";
  }
  if (parts.browserName == kUnknownView) {
    if (text.find("Microsoft URL Control") != std::string_view::npos) {
      parts.browserName = "Microsoft URL Control";
    }
    if (text.find("CheckUrl") != std::string_view::npos) parts.browserName = "CheckUrl";
    if (text == std::string_view("-")) parts.browserName = "unspecified";
  }
  return resumable;
}

// view, a view into from (of length bytes) or a constant, as the same view
// into to.
std::string_view Rebased(std::string_view view, const char* from, size_t length, const char* to) {
  const auto at = reinterpret_cast<uintptr_t>(view.data());
  const auto base = reinterpret_cast<uintptr_t>(from);
  if (at < base || at - base >= length) return view;
  return std::string_view(to + (at - base), view.size());
}

// Whether view lies in the length bytes at from, or outside the text of
// size bytes there.
bool InBeginningOrNotInText(std::string_view view, const char* from, size_t length, size_t size) {
  const auto at = reinterpret_cast<uintptr_t>(view.data());
  const auto base = reinterpret_cast<uintptr_t>(from);
  return at < base || at - base >= size || at - base + view.size() <= length;
}

}  // namespace

void RecognizeBrowserParts(std::string_view text, BrowserParts& parts) {
  (void)ReadBrowserParts(text, parts);
}

void RecognizeBrowserParts(std::string_view text, BrowserParts& parts,
                           BrowserPartsResume& resume) {
  const size_t known = resume.length;
  if (known != 0 && text.size() >= known &&
      std::memcmp(text.data(), resume.beginning, known) == 0) {
    const std::string_view rest = text.substr(known);
    if (std::memchr(rest.data(), ';', rest.size()) == nullptr &&
        rest.find("Netscape6/") == std::string_view::npos) {
      const char* from = resume.beginning;
      parts.browserName = Rebased(resume.parts.browserName, from, known, text.data());
      parts.browserVersion = Rebased(resume.parts.browserVersion, from, known, text.data());
      parts.operatingSystemName = Rebased(resume.parts.operatingSystemName, from, known,
                                          text.data());
      return;
    }
  }
  const size_t resumable = ReadBrowserParts(text, parts);
  const char* from = text.data();
  if (resumable == 0 || resumable > BrowserPartsResume::kRoom ||
      !InBeginningOrNotInText(parts.browserName, from, resumable, text.size()) ||
      !InBeginningOrNotInText(parts.browserVersion, from, resumable, text.size()) ||
      !InBeginningOrNotInText(parts.operatingSystemName, from, resumable, text.size())) {
    resume.length = 0;
    return;
  }
  std::memcpy(resume.beginning, from, resumable);
  resume.length = resumable;
  const char* to = resume.beginning;
  resume.parts.browserName = Rebased(parts.browserName, from, resumable, to);
  resume.parts.browserVersion = Rebased(parts.browserVersion, from, resumable, to);
  resume.parts.operatingSystemName = Rebased(parts.operatingSystemName, from, resumable, to);
}

size_t BrowserDescriptionLength(std::string_view agent, const BrowserParts& parts) {
  const Described d = DescribedOf(parts);
  if (d.agentItself) return agent.size();
  return parts.browserName.size() + (d.version ? 1 + parts.browserVersion.size() : 0) +
         (d.system ? 3 + parts.operatingSystemName.size() : 0);
}

char* WriteBrowserDescription(std::string_view agent, const BrowserParts& parts, char* out) {
  const Described d = DescribedOf(parts);
  // Names, versions and systems are short: copied inline, without a call
  // to memcpy for each.
  auto append = [&](std::string_view text) {
    MoveValueBytes(out, text.data(), text.size());
    out += text.size();
  };
  if (d.agentItself) {
    append(agent);
    return out;
  }
  append(parts.browserName);
  if (d.version) {
    *out++ = ' ';
    append(parts.browserVersion);
  }
  if (d.system) {
    *out++ = ' ';
    *out++ = '(';
    append(parts.operatingSystemName);
    *out++ = ')';
  }
  return out;
}

void ParseBrowserText_E(ThreadStruct& ts, char* agent, BrowserInfo& info) {
  info.browserName = kUnknown;
  info.browserVersion = kUnknown;
  info.operatingSystemName = kUnknownSystem;
  info.description = nullptr;
  for (char* p = std::strchr(agent, '+'); p; p = std::strchr(p + 1, '+')) *p = ' ';
  const std::string_view text(agent);
  BrowserParts parts;
  RecognizeBrowserParts(text, parts);
  // Copies: the agent's buffer may change, or take the description.
  const char** const targets[] = {&info.browserName, &info.browserVersion,
                                  &info.operatingSystemName};
  const std::string_view sources[] = {parts.browserName, parts.browserVersion,
                                      parts.operatingSystemName};
  for (size_t i = 0; i < std::size(targets); i++) {
    const char* copy = CopyToTempString_E(ts, sources[i].data(), sources[i].size());
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    *targets[i] = copy;
  }
  const size_t length = BrowserDescriptionLength(text, parts);
  char* d = GetTempString_E(ts, length + 1);
  if (ts.errorFlag || !d) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  *WriteBrowserDescription(text, parts, d) = '\0';
  info.description = d;
}

const char* WebBrowserFieldValue_E(ThreadStruct& ts, const BrowserInfo& info, bool isSpider,
                                   const char* spiderText) {
  if (isSpider) return spiderText;
  size_t nameLength = std::strlen(info.browserName);
  size_t versionLength = std::strlen(info.browserVersion);
  char* value = GetTempString_E(ts, nameLength + versionLength + 2);
  if (ts.errorFlag || !value) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return emptyString;
  }
  std::memcpy(value, info.browserName, nameLength);
  value[nameLength] = '/';
  std::memcpy(value + nameLength + 1, info.browserVersion, versionLength + 1);
  return value;
}
