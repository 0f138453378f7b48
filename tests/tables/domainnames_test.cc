#include "tables/domainnames.h"

#include <gtest/gtest.h>

#include <string>

#include "list_test_fixture.h"
#include "runtime/globals_struct.h"
#include "tables/hour_string.h"

namespace {

std::string Text(const char* s) { return s ? s : "(null)"; }

class DomainNamesTest : public DataDirectoryTest {
 protected:
  void SetUp() override {
    DataDirectoryTest::SetUp();
    globals().ipAddressText = "IP Address";
  }
};

TEST_F(DomainNamesTest, HostDescriptions) {
  struct Case {
    const char* host;
    const char* withCode;  // both flags set
    const char* plain;     // neither flag
  };
  const Case kCases[] = {
      {"www.example.de", "Germany (de)", "Germany"},
      {"WWW.EXAMPLE.DE", "Germany (de)", "Germany"},
      {"example.com", "Commercial (com)", "Commercial"},
      {"example.co", "Colombia (co)", "Colombia"},
      {"example.net", "Network (net)", "Network"},
      {"example.ne", "Niger (ne)", "Niger"},
      {"example.int", "International (int)", "International"},
      {"example.info", "International (info)", "International"},
      {"example.in", "India (in)", "India"},
      {"1.0.0.127.in-addr.arpa", "Old style Arpanet (arpa)", "Old style Arpanet"},
      {"example.biz", "BIZ Business (biz)", "BIZ Business"},
      {"example.na", "Namibia (na)", "Namibia"},
      {"hq.nato", "NATO (nato)", "NATO"},
      {"bbc.co.uk", "United Kingdom (uk)", "United Kingdom"},
      {"example.gb", "Great Britain (gb)", "Great Britain"},
      {"mit.edu", "Educational (edu)", "Educational"},
      {"nasa.gov", "Government (gov)", "Government"},
      {"army.mil", "Military (mil)", "Military"},
      {"wikipedia.org", "Non-profit (org)", "Non-profit"},
      {"example.ws", "Web Site (ws)", "Web Site"},
      // The code is lower-cased, longer codes too; the rest keeps its case.
      {"Example.INFO", "International (info)", "International"},
      {"example.Co", "Colombia (co)", "Colombia"},
      {"EXAMPLE.COM", "Commercial (com)", "Commercial"},
      {"a.b.DeX", "Germany (dex)", "Germany"},
      {"localhost", nullptr, nullptr},   // no dot
      {"example.", nullptr, nullptr},    // ends with a dot
      {"example.x", nullptr, nullptr},   // one letter
      {"example.qq", nullptr, nullptr},  // not in the table
      {"example.zz9", nullptr, nullptr},
      {"192.168.1.20", "IP Address", nullptr},  // never with a code
      {"1234", nullptr, nullptr},               // digits without a dot
      {"", nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Text(c.withCode), Text(GetDomainDescription_E(ts(), c.host, true, true))) << c.host;
    EXPECT_EQ(Text(c.plain), Text(GetDomainDescription_E(ts(), c.host, false, false))) << c.host;
  }
  EXPECT_EQ("Germany", Text(GetDomainDescription_E(ts(), "a.de", false, true)));
  EXPECT_EQ("IP Address", Text(GetDomainDescription_E(ts(), "10.0.0.1", false, true)));
  EXPECT_FALSE(ts().errorFlag);
}

TEST_F(DomainNamesTest, ReferrerDescriptions) {
  struct Case {
    const char* referrer;
    const char* description;
  };
  const Case kCases[] = {
      {"(no referrer)", "(no referrer)"},
      {"(something else)", "Unknown (not a URL)"},
      {"-", "Unknown (not a URL)"},
      {"www.example.de/page", "Unknown (not a URL)"},
      {"http://www.example.de/page.html", "Germany (de)"},
      {"https://WWW.Example.FR/x?y=1", "France (fr)"},
      // The host ends at the path, the query or the fragment, or the end.
      {"http://www.example.de", "Germany (de)"},
      {"http://www.example.de?q=1", "Germany (de)"},
      {"http://www.example.nl#top", "Netherlands (nl)"},
      // Port and user information are no part of the host.
      {"http://www.example.de:8080/x", "Germany (de)"},
      {"http://user:secret@shop.example.ch:443/cart", "Switzerland (ch)"},
      {"http://192.168.1.20/admin", "IP Address"},
      {"http://192.168.1.20:8080/admin", "IP Address"},
      {"http://[2001:db8::1]:8080/x", nullptr},
      {"http://intranet/x", nullptr},
      {"http://www.example.qq/", nullptr},
      // Only the code's case counts, whatever else is upper case.
      {"HTTP://User:PW@WWW.EXAMPLE.COM:8080/Path?Q=1", "Commercial (com)"},
      {"http://10.0.0.1:80/", "IP Address"},
      {"http://user@10.0.0.1/", "IP Address"},
      {"http://", nullptr},
      {"http://www.example.de%2Fx/", "Germany (de%2fx)"},  // no %-decoding
      {"http://www.example.%44%45/", nullptr},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Text(c.description), Text(GetReferrerDescription_E(ts(), c.referrer))) << c.referrer;
  }
  EXPECT_FALSE(ts().errorFlag);
}

TEST(HourString, Names) {
  TestContext context;
  struct Case {
    int hour;
    const char* text;
  };
  const Case kCases[] = {{0, "midnight"}, {24, "midnight"}, {25, "midnight"}, {-1, "midnight"},
                         {12, "noon"},    {1, "1:00 AM"},   {9, "9:00 AM"},   {11, "11:00 AM"},
                         {13, "1:00 PM"}, {23, "11:00 PM"}};
  for (const Case& c : kCases) {
    EXPECT_STREQ(c.text, GetHourString_E(context.ts(), c.hour)) << c.hour;
  }
}

}  // namespace
