// Form decoding, cookies, trusted hosts, access-log lines, passwords and
// login tokens, each checked without a server.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "support/test_context.h"
#include "web/access_log.h"
#include "web/cgi_util.h"
#include "web/http_request.h"
#include "web/password.h"

namespace {

TEST(FormDecoding, StandardInputAndServerBody) {
  struct Case {
    const char* input;
    bool standardInput;  // else a server body
    const char* contentLength;
    std::map<std::string, std::string> fields;
    long count;  // standard input only
    bool error;
  };
  const Case kCases[] = {
      {"a=1&b=x+y%21", true, "12", {{"a", "1"}, {"b", "x y!"}}, 2, false},
      {"a=1&b=x+y%21", true, nullptr, {}, 0, false},
      {"a=1&b=x+y%21", true, "0", {}, 0, false},
      {"a%3Dx=y", true, "7", {{"a", "x=y"}}, 1, false},
      {"a%3Dx=y", false, nullptr, {{"a%3Dx", "y"}}, 0, false},
      {"a=1&a=2", true, "7", {{"a", "2"}}, 2, false},
      {"a=1&&b=2", false, nullptr, {{"a", "1"}}, 0, true},
      {"", false, nullptr, {}, 0, true},
      {"a=1&", false, nullptr, {{"a", "1"}}, 0, false},
      {"a=1&b", false, nullptr, {{"a", "1"}}, 0, true},
      {"v=%zz%4", false, nullptr, {{"v", "%zz%4"}}, 0, false},
      {"a=1&b=22", true, "5", {{"a", "1"}, {"b", ""}}, 2, false},  // length ends the data
      {"a=1", true, "1x", {}, 0, true},
      {"a=1", true, "99999999999", {}, 0, true},
  };
  for (const Case& c : kCases) {
    TestContext context;
    ThreadStruct& ts = context.ts();
    if (c.standardInput) {
      FILE* input = fmemopen(const_cast<char*>(c.input), std::strlen(c.input), "r");
      ReadCGIFormVariables_E(ts, input, c.contentLength);
      std::fclose(input);
      if (!c.error) {
        EXPECT_EQ(c.count, context.globals().numPostedCGIVariables) << c.input;
      }
    } else {
      ParseCGIPostArgs_E(ts, c.input);
    }
    EXPECT_EQ(c.error, ts.errorFlag) << c.input;
    ResetErrorStream(ts);
    std::map<std::string, std::string> got;
    for (const auto& [name, value] : context.globals().cgiVariables) got[name.str()] = value.str();
    EXPECT_EQ(c.fields, got) << c.input;
  }
  TestContext context;
  EXPECT_EQ("", GetCGIVar(context.ts(), "never"));
  EXPECT_TRUE(context.globals().cgiVariables.empty());
}

TEST(Cookies, LaterPairsWinAndPiecesWithoutEqualsAreSkipped) {
  TestContext context;
  ParseCookies_E(context.ts(), "a=1; b=2; junk; a=3; c=x=y");
  EXPECT_EQ("3", context.ts().cookies["a"]);
  EXPECT_EQ("2", context.ts().cookies["b"]);
  EXPECT_EQ("x=y", context.ts().cookies["c"]);
  EXPECT_EQ(0u, context.ts().cookies.count("junk"));
}

TEST(TrustedHosts, ExactCidrAndPrefix) {
  struct Case {
    const char* address;
    const char* hosts;
    bool trusted;
  };
  const Case kCases[] = {
      {"10.0.0.5", "10.0.0.5", true},
      {"10.0.0.50", "10.0.0.5", false},  // no substring match
      {"110.0.0.5", "10.0.0.5", false},
      {"192.168.4.7", "192.168.0.0/16", true},
      {"192.169.4.7", "192.168.0.0/16", false},
      {"10.1.2.3", "10.0.0.0/8 172.16.0.0/12", true},
      {"172.31.255.1", "10.0.0.0/8 172.16.0.0/12", true},
      {"172.32.0.1", "172.16.0.0/12", false},
      {"10.1.2.3", "10.", true},
      {"110.1.2.3", "10.", false},
      {"10.1.2.3", "10", false},
      {"1.2.3.4", "0.0.0.0/0", true},
      {"1.2.3.4", "1.2.3.4/33 1.2.3.4/x", false},
      {"1.2.3.4", "", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.trusted, AddressIsTrusted(c.address, c.hosts)) << c.address << " " << c.hosts;
  }
}

TEST(AccessLog, LineLayoutAndMaskedPassword) {
  ScopedTimeZone zone("EST5");
  AccessLogEntry entry;
  entry.address = "10.0.0.5";
  entry.method = "POST";
  entry.page = "/?ho+x+clp+s3cret+%63lp+two";
  entry.userAgent = "Moz/1 \"quoted\"";
  entry.status = 404;
  entry.bytes = 1234;
  entry.time = 971211336;  // 10/Oct/2000:20:55:36 UTC
  EXPECT_EQ(
      "10.0.0.5 - - [10/Oct/2000:15:55:36 -0500] \"POST /?ho+x+clp+****+%63lp+**** "
      "HTTP/1.0\" 404 1234 - \"Moz/1 \\x22quoted\\x22\"\n",
      FormatAccessLogLine(entry).str());
  entry.referrer = "http://r/";
  entry.userAgent = "";
  EXPECT_NE(std::string::npos, FormatAccessLogLine(entry).str().find(" 1234 http://r/ \"\"\n"));
  EXPECT_EQ("/plain", MaskCommandLinePassword("/plain").str());
}

TEST(Passwords, CryptLegacyAndPlain) {
  TestContext context;
  sstring hash = HashPassword_E(context.ts(), "Sw0rd fish");
  ASSERT_FALSE(context.ts().errorFlag);
  EXPECT_TRUE(hash.startsWith("$y$") || hash.startsWith("$6$")) << hash;
  EXPECT_NE(hash, HashPassword_E(context.ts(), "Sw0rd fish"));  // fresh salt
  EXPECT_TRUE(PasswordMatches(hash, "Sw0rd fish"));
  EXPECT_FALSE(PasswordMatches(hash, "Sw0rd fisH"));
  EXPECT_FALSE(PasswordMatches(hash, ""));
  // Legacy: the MD5 digest of the password in hexadecimal.
  EXPECT_TRUE(PasswordMatches("5f4dcc3b5aa765d61d8327deb882cf99", "password"));
  EXPECT_TRUE(PasswordMatches("5F4DCC3B5AA765D61D8327DEB882CF99", "password"));
  EXPECT_FALSE(PasswordMatches("5f4dcc3b5aa765d61d8327deb882cf99", "Password"));
  EXPECT_TRUE(PasswordMatches("plain viewer", "plain viewer"));
  EXPECT_FALSE(PasswordMatches("", ""));
}

TEST(LoginTokens, OnlyTheIssuedTokenForItsCredentialAndTime) {
  ScopedTempDir dir;
  SetVedEduvevuzAzavDirectory(dir.path() + "/");
  TestContext context;
  ThreadStruct& ts = context.ts();
  const int64_t now = 2000000000;
  sstring token = MakeLoginToken_E(ts, 'v', "default_viewer", "prot", "pw1", now, 3600);
  ASSERT_FALSE(ts.errorFlag);
  EXPECT_EQ(token.str().find_first_of(";, \r\n"), std::string::npos);
  struct Case {
    sstring token;
    char kind;
    const char* user;
    const char* credential;
    int64_t at;
    bool valid;
  };
  sstring tampered = token;
  tampered.setChar(3, 'a');
  const Case kCases[] = {
      {token, 'v', "default_viewer", "pw1", now + 10, true},
      {token, 'v', "default_viewer", "pw1", now + 3600, false},  // expired
      {token, 'v', "default_viewer", "pw2", now + 10, false},    // password changed
      {token, 'a', "default_viewer", "pw1", now + 10, false},    // other kind
      {token, 'v', "default_admin", "pw1", now + 10, false},     // other user
      {token, 'v', "default_viewer", "pw1", now - 120, false},   // issued in the future
      {tampered, 'v', "default_viewer", "pw1", now + 10, false},
      {"none", 'v', "default_viewer", "pw1", now + 10, false},
      {"", 'v', "default_viewer", "pw1", now + 10, false},
  };
  for (const Case& c : kCases) {
    sstring scope;
    EXPECT_EQ(c.valid, VerifyLoginToken(ts, c.token, c.kind, c.user, c.credential, c.at, scope))
        << c.token << " " << c.at;
    if (c.valid) {
      EXPECT_EQ("prot", scope);
    }
  }
  struct stat status {};
  ASSERT_EQ(0, stat((dir.path() + "/AuthSecret").c_str(), &status));
  EXPECT_EQ(0600u, status.st_mode & 0777);
}

}  // namespace
