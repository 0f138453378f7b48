#include "logformat/browser_os.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_context.h"

namespace {

struct Recognised {
  std::string name, version, system, description;
};

Recognised Recognise(ThreadStruct& ts, const char* agent) {
  std::vector<char> buffer(agent, agent + std::char_traits<char>::length(agent) + 1);
  BrowserInfo info;
  ParseBrowserText_E(ts, buffer.data(), info);
  EXPECT_FALSE(ts.errorFlag) << agent;
  return {info.browserName, info.browserVersion, info.operatingSystemName, info.description};
}

TEST(BrowserRecognition, RealAgents) {
  TestContext context;
  struct Case {
    const char* agent;
    const char* name;
    const char* version;
    const char* system;
    const char* description;  // null: not checked
  };
  const Case kCases[] = {
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", "Internet Explorer", "6.0",
       "Windows XP", "Internet Explorer 6.0 (Windows XP)"},
      {"Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)", "Internet Explorer", "5.01",
       "Windows 2000", nullptr},
      {"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)", "Internet Explorer",
       "8.0", "Windows NT 6.1", nullptr},
      {"Mozilla/4.76 [en] (Win98; U)", "Netscape Navigator", "4.76", "Windows 98",
       "Netscape Navigator 4.76 (Windows 98)"},
      {"Mozilla/4.5 (Macintosh; U; PPC)", "Netscape Navigator", "4.5", "Power Macintosh", nullptr},
      {"Mozilla/4.7 [en] (X11; I; SunOS 5.8 sun4u)", "Netscape Navigator", "4.7", "SunOS",
       nullptr},
      {"Mozilla/5.0 (X11; U; Linux i686; en-US; rv:1.0.1) Gecko", "Netscape Navigator", "5.0",
       "Linux", nullptr},
      {"Mozilla/5.0 (Windows; U; Win 9x 4.90; en-US; rv:0.9.4) Gecko Netscape6/6.2",
       "Netscape Navigator", "6.2", "Windows ME", nullptr},
      {"Opera/6.05 (Windows 2000; U) [en]", "Opera", "6.05", "Windows 2000",
       "Opera 6.05 (Windows 2000)"},
      {"Mozilla/4.0 (compatible; MSIE 5.5; AOL 7.0; Windows 98)", "America Online", "5.5",
       "Windows 98", nullptr},
      {"Mozilla/3.0 WebTV/1.2 (compatible; MSIE 2.0)", "Internet Explorer", "2.0", "WebTV",
       nullptr},
      {"Mozilla/4.0+(compatible;+MSIE+5.5;+Windows+98)", "Internet Explorer", "5.5", "Windows 98",
       nullptr},
      // Without blanks after ";" the later items lose their first character.
      {"Mozilla/4.0 (compatible;MSIE 5.5;Windows 98)", "Netscape Navigator", "4.0",
       "unknown/spider", nullptr},
      {"Lynx/2.8.4rel.1 libwww-FM/2.14", "Lynx", "2.8.4rel.1", "unknown/spider",
       "Lynx 2.8.4rel.1"},
      {"Product/1.0Beta", "Product", "1.0", "unknown/spider", nullptr},
      {"Product/2.0Z", "Product", "2.0Z", "unknown/spider", nullptr},
      {"Product/", "Product", "unknown", "unknown/spider", "Product"},
      {"Java1.3.1", "Java", "1.3.1", "unknown/spider", "Java 1.3.1"},
      {"Scanner 2.0", "Scanner", "2.0", "unknown/spider", nullptr},
      {"-", "unspecified", "unknown", "unspecified", "unspecified (unspecified)"},
      {"SomeAgent", "unknown", "unknown", "unknown/spider", "SomeAgent"},
      {"Microsoft URL Control - 6.00.8862", "Microsoft URL Control", "unknown", "unknown/spider",
       nullptr},
      {"Mozilla/4.0 (compatible; MSIE)", "Internet Explorer", "", "unknown/spider",
       "Internet Explorer "},
      // Current browsers, read by the same rules.
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0.0.0 Safari/537.36",
       "Netscape Navigator", "5.0", "Win64", nullptr},
      {"Mozilla/5.0 (Windows NT 6.1; rv:115.0) Gecko/20100101 Firefox/115.0", "Netscape Navigator",
       "5.0", "Windows NT 6.1", nullptr},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
       "Gecko) Version/17.1 Safari/605.1.15",
       "Netscape Navigator", "5.0", "Macintosh", nullptr},
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0.6099.144 Mobile Safari/537.36",
       "Netscape Navigator", "5.0", "Linux", nullptr},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, "
       "like Gecko) Version/17.1 Mobile/15E148 Safari/604.1",
       "Netscape Navigator", "5.0", "unknown/spider", nullptr},
      {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
       "Netscape Navigator", "5.0", "unknown/spider", nullptr},
      {"curl/8.5.0", "curl", "8.5.0", "unknown/spider", "curl 8.5.0"},
      // Texts equal to the "not recognised" ones read as not recognised.
      {"Product/unknown", "Product", "unknown", "unknown/spider", "Product"},
      {"unknown/1.0", "unknown", "1.0", "unknown/spider", "unknown 1.0"},
      {"unknown/", "unknown", "unknown", "unknown/spider", "unknown/"},
  };
  for (const Case& c : kCases) {
    Recognised r = Recognise(context.ts(), c.agent);
    EXPECT_EQ(c.name, r.name) << c.agent;
    EXPECT_EQ(c.version, r.version) << c.agent;
    EXPECT_EQ(c.system, r.system) << c.agent;
    if (c.description) {
      EXPECT_EQ(c.description, r.description) << c.agent;
    }
  }
}

// Each parenthesised item is tried against the system rules in order: an
// exact text, or a leading one; near misses in length or first character
// must fall through to the later rules or to no system at all.
TEST(BrowserRecognition, SystemItemRules) {
  TestContext context;
  struct Case {
    const char* item;
    const char* system;
  };
  const Case kCases[] = {
      {"Windows NT 5.1", "Windows XP"},
      {"Windows NT 5.1x", "Windows NT 5.1x"},  // not equal: the "Win" prefix rule
      {"Windows NT", "Windows NT"},
      {"WinNT", "Windows NT"},
      {"WinNT4.0", "WinNT4.0"},
      {"Win", "Win"},
      {"Wi", "unknown/spider"},  // shorter than every rule text starting so
      {"W", "unknown/spider"},
      {"windows 98", "unknown/spider"},  // case counts
      {" Linux", "unknown/spider"},      // a leading blank stays in the item
      {"PPC", "Power Macintosh"},
      {"PPCx", "unknown/spider"},
      {"Mac_68K", "Macintosh/68K"},
      {"Mac_68Kx", "unknown/spider"},
      {"68K", "Macintosh/68K"},
      {"OSF1 V4.0", "Digital UNIX"},
      {"OS/2 Warp", "OS/2"},
      {"OpenBSD i386", "OpenBSD"},
      {"OpenVMS", "OpenVMS"},
      {"Open", "unknown/spider"},
      {"Linux", "Linux"},
      {"Unixware 7", "Other Unix"},
      {"HP-UX", "HP/UX"},
      {"", "unknown/spider"},
      // Rules are tried by first character and length: exact texts only at
      // their own length, leading ones at theirs and beyond, also past the
      // longest rule text.
      {"Power Macintosh", "Power Macintosh"},  // the longest rule text
      {"Power Macintoshx", "unknown/spider"},
      {"Power Macintos", "unknown/spider"},
      {"Win 9x 4.90", "Windows ME"},
      {"Win 9x 4.9", "Win 9x 4.9"},
      {"Win95x", "Win95x"},
      {"Win98", "Windows 98"},
      {"Mac_PowerP", "unknown/spider"},
      {"Mac_68000", "Macintosh/68K"},
      {"Windows NT 6.1 and a long tail after it", "Windows NT 6.1 and a long tail after it"},
      {"Linux x86_64 and a long tail after it", "Linux"},
      {"SunOS", "SunOS"},
      {"Sun", "unknown/spider"},
      {"IRIX64", "IRIX"},
      {"I", "unknown/spider"},
      {"AOL 9.0", "unknown/spider"},
  };
  for (const Case& c : kCases) {
    const std::string agent = std::string("Mozilla/4.0 (compatible;") +
                              (c.item[0] == '\0' ? "" : " ") + c.item + ")";
    Recognised r = Recognise(context.ts(), agent.c_str());
    EXPECT_EQ(c.system, r.system) << agent;
  }
  // The last item that names a system decides, whether it names it by a
  // rule's text or by itself.
  const Case kSequences[] = {
      {"Win64; Windows 98", "Windows 98"}, {"Linux; WinCE", "WinCE"}, {"WinCE; Win64", "Win64"},
      {"WinCE; Linux; U", "Linux"},        {"WinCE; en; U", "WinCE"},
  };
  for (const Case& c : kSequences) {
    const std::string agent = std::string("Mozilla/4.0 (") + c.item + ")";
    Recognised r = Recognise(context.ts(), agent.c_str());
    EXPECT_EQ(c.system, r.system) << agent;
    EXPECT_EQ(std::string("Netscape Navigator 4.0 (") + c.system + ")", r.description) << agent;
  }
  // Blanks written as "+", in runs and at the end, all become blanks.
  char agent[] = "Mozilla/4.0+(compatible;++MSIE+5.5)+";
  BrowserInfo info;
  ParseBrowserText_E(context.ts(), agent, info);
  EXPECT_STREQ("Mozilla/4.0 (compatible;  MSIE 5.5) ", agent);
}

// The parts are views into the agent text (or constants), and the
// description is written from them at the length it is announced at.
TEST(BrowserRecognition, PartsAreViewsOfTheAgent) {
  TestContext context;
  struct Case {
    const char* agent;
    const char* name;
    const char* version;
    const char* system;
  };
  const Case kCases[] = {
      {"Opera/6.05 (Windows 2000; U)", "Opera", "6.05", "Windows 2000"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Netscape Navigator", "5.0", "Win64"},
      {"Java1.3.1 (Windows 98)", "Java", "1.3.1", "Windows 98"},
      {"JavaX (Win98)", "Java", "unknown", "Windows 98"},
      {"Java", "Java", "unknown", "unknown/spider"},
      {"Java 1.2 (Linux)", "Java", "1.2", "Linux"},
      {"SiteSweeper 2.0 (Win98)", "SiteSweeper", "2.0", "Windows 98"},
      {"Cold Fusion 4.5", "Cold Fusion", "4.5", "unknown/spider"},
      {"Scanner", "unknown", "unknown", "unknown/spider"},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1) Netscape6/6.2 x", "Netscape Navigator",
       "6.2 x", "Windows XP"},
      {"", "unknown", "unknown", "unknown/spider"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.agent);
    const std::string agent = c.agent;
    BrowserParts parts;
    RecognizeBrowserParts(agent, parts);
    EXPECT_EQ(c.name, parts.browserName);
    EXPECT_EQ(c.version, parts.browserVersion);
    EXPECT_EQ(c.system, parts.operatingSystemName);
    // A name, version or system taken from the agent is its own bytes.
    auto inAgent = [&](std::string_view part) {
      return part.data() >= agent.data() &&
             part.data() + part.size() <= agent.data() + agent.size();
    };
    if (agent.rfind("Opera", 0) == 0) {
      EXPECT_TRUE(inAgent(parts.browserName));
      EXPECT_TRUE(inAgent(parts.browserVersion));
    }
    if (parts.operatingSystemName == std::string_view("Win64")) {
      EXPECT_TRUE(inAgent(parts.operatingSystemName));
    }
    std::string description(BrowserDescriptionLength(agent, parts), '#');
    EXPECT_EQ(description.data() + description.size(),
              WriteBrowserDescription(agent, parts, description.data()));
    const Recognised r = Recognise(context.ts(), c.agent);
    EXPECT_EQ(r.description, description);
  }
}

// A reading that resumes from the agent before gives the parts a fresh
// reading gives, for every agent after every other: agents sharing their
// beginning up to the items' closing parenthesis and differing after it
// (in versions, in a ";" or "Netscape6/" there, in a text a fallback looks
// for), the product's "/" only after the items, unknown names and systems,
// items that run past the parenthesis, upper case, empty, "-" and very long
// agents. A part taken from the agent is a view of that agent's own bytes.
TEST(BrowserRecognition, ResumedPartsMatchAFreshReading) {
  const std::string beginnings[] = {
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64)",
      "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)",
      "Mozilla/5.0 (X11; Linux x86_64)",
      "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
      "MOZILLA/5.0 (WINDOWS NT 10.0; WIN64)",
      "Opera/9.80 (Windows NT 6.1; U; en)",
      "unknown/1.0 (Win98)",
      "Product/unknown (Linux)",
      "Java1.3.1 (Windows 98)",
      "SiteSweeper 2.0 (Win98)",
      "Foo (Win98)",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64",
      "Mozilla/5.0 ()",
      // Beginnings of the resume's room, one byte more, and far more.
      "Mozilla/5.0 (Win64; " + std::string(BrowserPartsResume::kRoom - 21, 'x') + ")",
      "Mozilla/5.0 (Win64; " + std::string(BrowserPartsResume::kRoom - 20, 'x') + ")",
      "Mozilla/5.0 (Win64; " + std::string(3 * BrowserPartsResume::kRoom, 'x') + ")",
  };
  const std::string rests[] = {
      "",
      " AppleWebKit/537.36 (KHTML, like Gecko) Chrome/110.0.10 Safari/537.36",
      " AppleWebKit/537.36 (KHTML, like Gecko) Chrome/121.0.50 Safari/537.36",
      " Gecko; rv:1.0",
      " Gecko Netscape6/6.2",
      " WebTV/1.2",
      " Microsoft URL Control",
      " CheckUrl",
      " Bar/2.0",
      " " + std::string(3000, 'v'),
  };
  std::vector<std::string> agents = {"",     "-",           "SomeAgent",           "curl/8.5.0",
                                     "Java", "Scanner 2.0", std::string(5000, '(')};
  for (const std::string& b : beginnings) {
    for (const std::string& r : rests) agents.push_back(b + r);
  }
  auto same = [](const BrowserParts& a, const BrowserParts& b) {
    return a.browserName == b.browserName && a.browserVersion == b.browserVersion &&
           a.operatingSystemName == b.operatingSystemName;
  };
  for (const std::string& before : agents) {
    for (const std::string& agentText : agents) {
      // Each in a buffer of its own: a part left pointing at the agent
      // before would be seen.
      const std::string first = before;
      BrowserPartsResume resume;
      BrowserParts parts;
      RecognizeBrowserParts(first, parts, resume);
      const std::string agent = agentText;
      BrowserParts fresh, resumed;
      RecognizeBrowserParts(agent, fresh);
      RecognizeBrowserParts(agent, resumed, resume);
      ASSERT_TRUE(same(fresh, resumed)) << "\"" << agent << "\" after \"" << before << "\"";
      for (std::string_view part :
           {resumed.browserName, resumed.browserVersion, resumed.operatingSystemName}) {
        const bool inFirst = part.data() >= first.data() &&
                             part.data() < first.data() + first.size();
        const bool inKept = part.data() >= resume.beginning &&
                            part.data() < resume.beginning + BrowserPartsResume::kRoom;
        ASSERT_FALSE(inFirst || inKept) << "\"" << agent << "\" after \"" << before << "\"";
      }
    }
  }
  // One resume through the whole list, twice: each agent as read fresh.
  BrowserPartsResume resume;
  for (int pass = 0; pass < 2; pass++) {
    for (const std::string& agent : agents) {
      BrowserParts fresh, resumed;
      RecognizeBrowserParts(agent, fresh);
      RecognizeBrowserParts(agent, resumed, resume);
      ASSERT_TRUE(same(fresh, resumed)) << "\"" << agent << "\" pass " << pass;
    }
  }
}

TEST(BrowserRecognition, ChangesTheAgentInPlace) {
  TestContext context;
  char agent[] = "Mozilla/4.0+(compatible;+MSIE+5.5)";
  BrowserInfo info;
  ParseBrowserText_E(context.ts(), agent, info);
  EXPECT_STREQ("Mozilla/4.0 (compatible; MSIE 5.5)", agent);
  // The texts outlive a change of the agent's buffer.
  std::fill(agent, agent + sizeof agent - 1, 'x');
  EXPECT_STREQ("Internet Explorer", info.browserName);
  EXPECT_STREQ("5.5", info.browserVersion);
  EXPECT_STREQ("Internet Explorer 5.5", info.description);
  // So does a system named by the item itself.
  char windows[] = "Mozilla/5.0 (Windows NT 10.0; x64)";
  ParseBrowserText_E(context.ts(), windows, info);
  std::fill(windows, windows + sizeof windows - 1, 'x');
  EXPECT_STREQ("Windows NT 10.0", info.operatingSystemName);
  EXPECT_STREQ("Netscape Navigator 5.0 (Windows NT 10.0)", info.description);
}

TEST(BrowserRecognition, WebBrowserFieldValue) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  char ie[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";
  BrowserInfo info;
  ParseBrowserText_E(ts, ie, info);
  EXPECT_STREQ("Internet Explorer/6.0", WebBrowserFieldValue_E(ts, info, false, "(spider)"));
  EXPECT_STREQ("(spider)", WebBrowserFieldValue_E(ts, info, true, "(spider)"));
  char unknown[] = "whatever";
  ParseBrowserText_E(ts, unknown, info);
  EXPECT_STREQ("unknown/unknown", WebBrowserFieldValue_E(ts, info, false, "(spider)"));
}

}  // namespace
