#include "logformat/browser_os.h"

#include <cstring>
#include <string_view>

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

// strcmp(text, constant) == 0 with the first character compared inline: the
// texts tested are mostly names that differ from the constant at once.
inline bool SameText(const char* text, const char* constant) {
  return text[0] == constant[0] && std::strcmp(text, constant) == 0;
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

// Every rule's text is non-empty, so an item whose first character starts
// no rule text matches no rule: most items of a new agent ("U", "en",
// "x64", "rv:115.0") are passed over by one look at this table.
struct RuleStarts {
  bool is[256] = {};
  constexpr RuleStarts() {
    for (const SystemRule& rule : kSystemRules) {
      is[static_cast<unsigned char>(rule.text[0])] = true;
    }
    for (const SystemRule& rule : kLaterSystemRules) {
      is[static_cast<unsigned char>(rule.text[0])] = true;
    }
  }
};
constexpr RuleStarts kRuleStarts;

// Inline, with the first character compared before the rest: an agent's
// items are tried against every rule in turn.
inline bool RuleMatches(const SystemRule& rule, std::string_view item) {
  const std::string_view text = rule.text;
  if (item.empty() || item[0] != text[0]) return false;
  if (rule.test == ItemTest::kEquals ? item.size() != text.size() : item.size() < text.size()) {
    return false;
  }
  // Rule texts are short: compared as words, without a call.
  return SameBytesInline(item.data(), text.data(), text.size());
}

// The system an item names by itself (a "Win" prefix without a rule of its
// own): copied once, after the last item, since a later item may name
// another system.
struct ItemSystem {
  std::string_view text;
  bool pending = false;
};

// Applies the item rules; false after a pool failure.
bool ApplyItem_E(ThreadStruct& ts, std::string_view item, BrowserInfo& info,
                 ItemSystem& itemSystem) {
  if (StartsWith(item, "MSIE")) {
    info.browserName = "Internet Explorer";
    // "MSIE" and one separator skipped.
    std::string_view version = item.size() > 5 ? item.substr(5) : std::string_view("");
    info.browserVersion = CopyToTempString_E(ts, version.data(), version.size());
    return !ts.errorFlag;
  }
  if (item == std::string_view("compatible")) return true;
  const bool mayMatch = !item.empty() && kRuleStarts.is[static_cast<unsigned char>(item[0])];
  if (mayMatch) {
    for (const SystemRule& rule : kSystemRules) {
      if (!RuleMatches(rule, item)) continue;
      if (rule.system) {
        info.operatingSystemName = rule.system;
        itemSystem.pending = false;
        return true;
      }
      itemSystem.text = item;
      itemSystem.pending = true;
      return true;
    }
  }
  if (item == std::string_view("I")) return true;
  if (StartsWith(item, "AOL")) {
    info.browserName = "America Online";
    return true;
  }
  if (!mayMatch) return true;
  for (const SystemRule& rule : kLaterSystemRules) {
    if (RuleMatches(rule, item)) {
      info.operatingSystemName = rule.system;
      itemSystem.pending = false;
      return true;
    }
  }
  return true;
}

bool IsVersionChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == 'Z' || c == '.';
}

}  // namespace

void ParseBrowserText_E(ThreadStruct& ts, char* agent, BrowserInfo& info) {
  info.browserName = kUnknown;
  info.browserVersion = kUnknown;
  info.operatingSystemName = kUnknownSystem;
  info.description = nullptr;
  for (char* p = std::strchr(agent, '+'); p; p = std::strchr(p + 1, '+')) *p = ' ';
  const char* a = agent;

  // The product token: the name up to "/" (or the blank of a few known
  // agents without one), then the version.
  std::string_view text(a);
  size_t p = text.find('/');
  bool hasProduct = true;
  if (p == std::string_view::npos) {
    if (StartsWith(text, "SiteSweeper ") || StartsWith(text, "Cold Fusion ")) {
      p = 11;
    } else if (StartsWith(text, "Scanner ")) {
      p = 7;
    } else if (StartsWith(text, "Java ")) {
      p = 4;
    } else if (StartsWith(text, "Java")) {
      // Java1.3.1 is read as Java 1.3.1.
      char* copy = GetTempString_E(ts, text.size() + 2);
      if (ts.errorFlag || !copy) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
      std::memcpy(copy, "Java ", 5);
      std::memcpy(copy + 5, a + 4, text.size() - 4 + 1);
      a = copy;
      text = std::string_view(a);
      p = 4;
    } else {
      hasProduct = false;
    }
  }

  if (hasProduct) {
    if (text.substr(0, p) == std::string_view("Mozilla")) {
      info.browserName = "Netscape Navigator";
    } else {
      info.browserName = CopyToTempString_E(ts, a, p);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }
    size_t end = p + 1;
    while (end < text.size() && IsVersionChar(text[end])) end++;
    if (end > p + 1) {
      info.browserVersion = CopyToTempString_E(ts, a + p + 1, end - p - 1);
      if (ts.errorFlag) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        return;
      }
    }

    // The parenthesised items, separated by ";" and one more character.
    size_t open = text.find('(');
    if (open != std::string_view::npos) {
      size_t close = text.find(')', open);
      if (close == std::string_view::npos) close = text.size();
      size_t cur = open;
      ItemSystem itemSystem;
      while (cur < close) {
        size_t semicolon = text.find(';', cur);
        if (semicolon == std::string_view::npos) semicolon = close;
        std::string_view item = semicolon > cur + 1 ? text.substr(cur + 1, semicolon - cur - 1)
                                                    : std::string_view();
        if (!ApplyItem_E(ts, item, info, itemSystem)) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return;
        }
        cur = semicolon + 1;
      }
      if (itemSystem.pending) {
        info.operatingSystemName = CopyToTempString_E(ts, itemSystem.text.data(),
                                                      itemSystem.text.size());
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return;
        }
      }
      size_t netscape6 = text.find("Netscape6/", close);
      if (netscape6 != std::string_view::npos) {
        info.browserName = "Netscape Navigator";
        // A copy: the agent's buffer may take the description afterwards.
        info.browserVersion = CopyToTempString_E(ts, a + netscape6 + std::strlen("Netscape6/"));
        if (ts.errorFlag) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          return;
        }
      }
    }
  }

  // Fallbacks for agents that named nothing.
  if (SameText(info.operatingSystemName, kUnknownSystem)) {
    if (text.find("WebTV") != std::string_view::npos) info.operatingSystemName = "WebTV";
    if (text == std::string_view("-")) info.operatingSystemName = "unspecified";
  }
  if (SameText(info.browserName, kUnknown)) {
    if (text.find("Microsoft URL Control") != std::string_view::npos) {
      info.browserName = "Microsoft URL Control";
    }
    if (text.find("CheckUrl") != std::string_view::npos) info.browserName = "CheckUrl";
    if (text == std::string_view("-")) info.browserName = "unspecified";
  }

  // The description.
  bool withVersion = !SameText(info.browserVersion, kUnknown);
  bool withSystem = !SameText(info.operatingSystemName, kUnknownSystem);
  size_t nameLength = std::strlen(info.browserName);
  size_t versionLength = withVersion ? std::strlen(info.browserVersion) : 0;
  size_t systemLength = withSystem ? std::strlen(info.operatingSystemName) : 0;
  if (!withVersion && !withSystem && SameText(info.browserName, kUnknown)) {
    info.description = CopyToTempString_E(ts, a);
    if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  char* d = GetTempString_E(ts, nameLength + versionLength + systemLength + 5);
  if (ts.errorFlag || !d) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  char* out = d;
  std::memcpy(out, info.browserName, nameLength);
  out += nameLength;
  if (withVersion) {
    *out++ = ' ';
    std::memcpy(out, info.browserVersion, versionLength);
    out += versionLength;
  }
  if (withSystem) {
    *out++ = ' ';
    *out++ = '(';
    std::memcpy(out, info.operatingSystemName, systemLength);
    out += systemLength;
    *out++ = ')';
  }
  *out = '\0';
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
