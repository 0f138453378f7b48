/*
 * Checks how host names are recognised as numbers, completed with a domain and resolved. Lookups
 * go through the machine's own resolver, so the cases rely on "localhost" and on the reserved
 * ending ".invalid", which does not resolve. A failed lookup is no error: the name comes back
 * unchanged and the error flag stays clear.
 */
#include "logsource/host_names.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_context.h"

namespace {

TEST(HostNames, IsIPNumberAcceptsDigitsAndDotsOnly) {
  struct Case {
    const char* text;
    bool ip;
  };
  // Only the characters are judged, not the form: three parts or a part of 999 pass, and so does
  // the empty text, while one trailing space fails.
  const Case kCases[] = {
      {"", true},           {"192.168.0.1", true}, {"1.2.3", true}, {"999.1.1.1", true},
      {"10.0.0.1a", false}, {"10.0.0.1 ", false},  {"::1", false},  {"host.example", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(IsIPNumber(c.text), c.ip) << c.text;
}

TEST(HostNames, CompletesNamesWithTheDomain) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  struct Case {
    const char* name;
    const char* domain;
    const char* result;
  };
  // A trailing dot marks a name as complete, so no domain is added; whether the dot is then
  // dropped depends on the ending.
  const Case kCases[] = {
      {"10.1.2.3", "example.org", "10.1.2.3"},  // numbers stay as they are
      {"www", "example.org", "www.example.org"},
      {"www", ".example.org", "www.example.org"},  // the domain brings its dot
      {"localhost", "(none)", "127.0.0.1"},        // no domain: the IP number
      {"no-such-host.invalid.", "", "no-such-host.invalid."},
      {"www.example.com.", "", "www.example.com"},  // generic ending: dot removed
      {"www.example.gov.", "", "www.example.gov"},
      {"www.example.de.", "", "www.example.de."},    // country ending keeps it
      {"WWW.EXAMPLE.COM.", "", "WWW.EXAMPLE.COM."},  // compared case-sensitively
  };
  for (const Case& c : kCases) {
    EXPECT_STREQ(CompleteHostname_E(ts, c.name, c.domain), c.result) << c.name;
  }
  EXPECT_STREQ(GetFullyQualifiedHostname_E(ts, "192.0.2.7"), "192.0.2.7");
  EXPECT_FALSE(ts.errorFlag);
}

TEST(HostNames, ResolvesOrKeepsTheName) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  EXPECT_STREQ(GetIPNumberFromHostname_E(ts, "localhost"), "127.0.0.1");
  EXPECT_STREQ(GetIPNumberFromHostname_E(ts, "192.0.2.7"), "192.0.2.7");
  EXPECT_STREQ(GetIPNumberFromHostname_E(ts, "no-such-host.invalid"), "no-such-host.invalid");
  EXPECT_EQ(GetSafeHostname_E(ts, "www.example.org"), "www.example.org");
  EXPECT_EQ(GetSafeHostname_E(ts, "localhost"), "127.0.0.1");
  EXPECT_EQ(GetSafeHostname_E(ts, "no-such-host.invalid:8080"), "no-such-host.invalid:8080");
  EXPECT_FALSE(ts.errorFlag);
}

TEST(HostNames, LocalHost) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  std::string name = GetLocalHostname_E(ts);
  EXPECT_FALSE(name.empty());
  std::string number = GetLocalIPNumber_E(ts);
  EXPECT_TRUE(IsIPNumber(number.c_str())) << number;
  // Needed beside the check above, since IsIPNumber also accepts an empty text.
  EXPECT_FALSE(number.empty());
  EnsureNetworkingInitialized_E(ts);
  CleanupNetworking();
}

}  // namespace
