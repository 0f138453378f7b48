// Browser and operating system recognition: turns a user agent text into the
// web browser's name and version, the operating system, and a readable
// description such as "Internet Explorer 6.0 (Windows XP)". One pass of fixed
// string comparisons over the product token and the parenthesised items; no
// regular expression, no heap.
//
// Any thread. RecognizeBrowserParts gives views into the agent text or into
// constant texts; ParseBrowserText_E copies them into the calling thread's
// temporary string pool, valid until the pool is reset.
#ifndef VENDRIX_LOGFORMAT_BROWSER_OS_H_
#define VENDRIX_LOGFORMAT_BROWSER_OS_H_

#include <cstddef>
#include <string_view>

struct ThreadStruct;

// What an agent names, each part a view into the agent text or a constant.
struct BrowserParts {
  std::string_view browserName;          // "unknown" when not recognised
  std::string_view browserVersion;       // "unknown" when not recognised
  std::string_view operatingSystemName;  // "unknown/spider" when not recognised
};

// Recognises agent, read as it is (ParseBrowserText_E makes "+" blanks
// first). Allocates nothing and cannot fail.
void RecognizeBrowserParts(std::string_view agent, BrowserParts& parts);
// What RecognizeBrowserParts with a resume keeps of the last agent it read:
// the beginning its parts depend on (up to and including the closing
// parenthesis of its items; none when they depend on more, or when it is
// longer than the room here) and those parts, as views into it or
// constants. Its room is its own: keeping a beginning allocates nothing.
struct BrowserPartsResume {
  static constexpr size_t kRoom = 192;
  char beginning[kRoom];
  size_t length = 0;
  BrowserParts parts;
};
// RecognizeBrowserParts, the same parts, without reading them again when
// agent has resume's beginning and, after it, no ";" and no "Netscape6/"
// (many new agents differ from the last one only in the versions after
// its items). resume then keeps agent's beginning.
void RecognizeBrowserParts(std::string_view agent, BrowserParts& parts,
                           BrowserPartsResume& resume);
// The description of the parts of agent: the name, " " and the version
// when known, " (" system ")" when known; the agent itself when nothing is.
// Its length, and the bytes (no NUL) written at out, which returns their end.
size_t BrowserDescriptionLength(std::string_view agent, const BrowserParts& parts);
char* WriteBrowserDescription(std::string_view agent, const BrowserParts& parts, char* out);

struct BrowserInfo {
  const char* browserVersion = nullptr;       // "unknown" when not recognised
  const char* browserName = nullptr;          // "unknown" when not recognised
  const char* operatingSystemName = nullptr;  // "unknown/spider" when not recognised
  const char* description = nullptr;          // name, version and (system); or the agent
};

// Recognises agent. Changes the text in place: every "+" becomes a blank
// (logs that write blanks as "+"). A pool failure is raised in ts; the
// fields then hold what was set so far.
void ParseBrowserText_E(ThreadStruct& ts, char* agent, BrowserInfo& info);

// The value of the web browser field: spiderText for a spider hit, else the
// name, "/" and the version (in the pool; the empty text after a failure).
const char* WebBrowserFieldValue_E(ThreadStruct& ts, const BrowserInfo& info, bool isSpider,
                                   const char* spiderText);

#endif  // VENDRIX_LOGFORMAT_BROWSER_OS_H_
