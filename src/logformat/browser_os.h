// Browser and operating system recognition: turns a user agent text into the
// web browser's name and version, the operating system, and a readable
// description such as "Internet Explorer 6.0 (Windows XP)". One pass of fixed
// string comparisons over the product token and the parenthesised items; no
// regular expression, no heap.
//
// Any thread; the texts point into the calling thread's temporary string pool
// or to constant texts and are valid until the pool is reset.
#ifndef VENDRIX_LOGFORMAT_BROWSER_OS_H_
#define VENDRIX_LOGFORMAT_BROWSER_OS_H_

struct ThreadStruct;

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
