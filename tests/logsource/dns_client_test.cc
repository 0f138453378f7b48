// The DNS client (queries, replies, look-ups against dnsmasq) and the
// IP-number cache with its file.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/config_struct.h"
#include "logsource/dns_client.h"
#include "logsource/ip_number_cache.h"
#include "runtime/process_values.h"
#include "support/test_context.h"
#include "support/test_servers.h"

namespace {

// Gives two digits per byte with a space between bytes, so 0x12 0x34 becomes "12 34". The loop
// variable is unsigned because a negative char, shifted right, would index before the digit table.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The expected bytes are a 12-byte header (the ID, the recursion-desired flag, one question)
// followed by the name 3.2.1.10.in-addr.arpa. The address parts stand in reverse order, each label
// is preceded by its length, and a zero byte ends the name. Type 12 (PTR) and class 1 (IN) close
// the message.
TEST(DNSQuery, IsAPTRQueryWithTheGivenID) {
  std::string message, question;
  ASSERT_TRUE(BuildPTRQuery("10.1.2.3", 0x1234, message, question));
  EXPECT_EQ(
      "12 34 01 00 00 01 00 00 00 00 00 00 01 33 01 32 01 31 02 31 30 07 69 6E 2D 61 64 64 72 "
      "04 61 72 70 61 00 00 0C 00 01",
      Hex(message));
  // Exactly four decimal parts from 0 to 255 are required. The last entry fails although 0001 has
  // the value 1, because a part may not have four digits.
  for (const char* bad :
       {"10.1.2", "10.1.2.3.4", "10.1.2.256", "10.1..3", "a.b.c.d", "", "1.2.3.0001"}) {
    EXPECT_FALSE(BuildPTRQuery(bad, 1, message, question)) << bad;
  }
}

// A reply to the query for 10.1.2.3 with ID 0x1234, built from parts so that
// each malformed case changes one thing.
struct ReplyParts {
  std::string id = "\x12\x34";
  std::string flags = std::string("\x81\x80", 2);
  // One question and one answer, with no authority or additional records. The explicit length is
  // needed because the literal contains zero bytes, at which a plain conversion would stop.
  std::string counts = std::string("\x00\x01\x00\x01\x00\x00\x00\x00", 8);
  // The literals are split because a hex escape swallows every hex digit that follows: "\x013"
  // would be one character instead of a length and a digit. The name takes 23 bytes and type and
  // class 4, so the question is 27 bytes long.
  std::string question = std::string(
                             "\x01"
                             "3\x01"
                             "2\x01"
                             "1\x02"
                             "10\x07in-addr\x04"
                             "arpa\x00",
                             23) +
                         std::string("\x00\x0c\x00\x01", 4);
  // Owner: a pointer to the question's name; PTR, IN, TTL, length 14.
  std::string answerHead = std::string("\xc0\x0c\x00\x0c\x00\x01\x00\x00\x0e\x10\x00\x0e", 12);
  std::string answerData = std::string(
      "\x04host\x07"
      "example\x00",
      14);
  // Nothing is recomputed here: a case that changes the answer data must adjust the length in
  // answerHead itself, or keep the data at 14 bytes.
  std::string Join() const { return id + flags + counts + question + answerHead + answerData; }
};

TEST(DNSReply, OnlyAMatchingPTRAnswerGivesAName) {
  std::string message, question;
  ASSERT_TRUE(BuildPTRQuery("10.1.2.3", 0x1234, message, question));
  std::string name, why;
  ReplyParts good;
  ASSERT_TRUE(ParsePTRReply(good.Join(), 0x1234, question, name, why)) << why;
  EXPECT_EQ("host.example", name);

  // The target name split between a label and a pointer to a later place.
  ReplyParts split = good;
  // The record now holds 7 bytes: the label "host" with its length byte, and a two-byte pointer.
  split.answerHead[11] = 7;
  // The pointer's target is counted from the start of the message: header 12, question 27, answer
  // head 12 and data 7 make 58, the first byte after the record. The rest of the name lies there,
  // outside the record but inside the reply.
  split.answerData = std::string("\x04host\xc0", 6) + static_cast<char>(12 + 27 + 12 + 7) +
                     std::string(
                         "\x07"
                         "example\x03org\x00",
                         13);
  ASSERT_TRUE(ParsePTRReply(split.Join(), 0x1234, question, name, why)) << why;
  EXPECT_EQ("host.example.org", name);

  struct Case {
    const char* what;
    std::string reply;
  };
  // Works on a copy of the good reply, so no change carries over into the next case.
  auto with = [&](auto change) {
    ReplyParts parts = good;
    change(parts);
    return parts.Join();
  };
  // The first reply ends within the 12-byte header, the second within the answer's data. In the
  // flags, 0x83 in the first byte adds the truncation bit, while in the second it sets response
  // code 3, name error.
  const std::vector<Case> kCases = {
      {"truncated", good.Join().substr(0, 9)},
      {"cut inside the answer", good.Join().substr(0, good.Join().size() - 4)},
      {"another ID", with([](ReplyParts& p) { p.id = "\x12\x35"; })},
      {"a query, not a reply", with([](ReplyParts& p) { p.flags[0] = 0x01; })},
      {"name error", with([](ReplyParts& p) { p.flags[1] = static_cast<char>(0x83); })},
      {"truncated flag", with([](ReplyParts& p) { p.flags[0] = static_cast<char>(0x83); })},
      {"no answer", with([](ReplyParts& p) { p.counts[3] = 0; })},
      {"another question", with([](ReplyParts& p) { p.question[1] = '4'; })},
      {"an A record", with([](ReplyParts& p) { p.answerHead[3] = 1; })},
      {"compression loop", with([](ReplyParts& p) {
         // The answer data starts at 12 + 27 + 12 = 51, which is 0x33, so this pointer refers to
         // itself. Twelve zero bytes keep the data at the announced 14.
         p.answerData = std::string("\xc0\x33", 2) + std::string(12, '\0');
       })},
      {"pointer outside", with([](ReplyParts& p) {
         // The low 14 bits give offset 16383, far beyond the 65 bytes of the reply.
         p.answerData = std::string("\xff\xff", 2) + std::string(12, '\0');
       })},
      {"bad characters", with([](ReplyParts& p) { p.answerData[2] = '<'; })},
      {"record longer than the reply", with([](ReplyParts& p) { p.answerHead[11] = 100; })},
  };
  for (const Case& c : kCases) {
    // Clearing the text ensures that a reason left by the previous case cannot satisfy the check
    // below.
    why.clear();
    EXPECT_FALSE(ParsePTRReply(c.reply, 0x1234, question, name, why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

class DNSServerTest : public ::testing::Test {
 protected:
  DNSServerTest() { SetVedEduvevuzAzavDirectory(sstring(dir.Join(""))); }
  void UseServer(int port) {
    context.config().dns_server = sstring("127.0.0.1:" + std::to_string(port));
    context.config().dns_timeout = 5;
  }
  // Declared before context so that it is destroyed after it; the directory setting made in the
  // constructor points here while the context is alive.
  ScopedTempDir dir;
  TestContext context;
};

TEST_F(DNSServerTest, LooksUpNamesAndCachesEveryAnswer) {
  TestServer dns;
  ASSERT_TRUE(StartDNSServer(dns, dir.path(), {{"10.9.8.7", "alpha.example.test"}}));
  UseServer(dns.port());
  ThreadStruct& ts = context.ts();
  EXPECT_EQ("alpha.example.test", std::string(LookUpIPNumber_E(ts, "10.9.8.7").c_str()));
  // A number without a name is answered with the number itself, and so is text that is not an
  // address; neither raises an error.
  EXPECT_EQ("10.9.8.6", std::string(LookUpIPNumber_E(ts, "10.9.8.6").c_str()));
  EXPECT_EQ("not-a-number", std::string(LookUpIPNumber_E(ts, "not-a-number").c_str()));
  EXPECT_FALSE(ts.errorFlag) << context.TakeError();
  // The server has to stop before the next checks, or a fresh query could hide a missing cache
  // entry.
  dns.Stop();
  // Both answers (the failure too) come from the cache now.
  EXPECT_STREQ("alpha.example.test", GetHostnameFromIPNumber_E(ts, "10.9.8.7"));
  EXPECT_STREQ("10.9.8.6", GetHostnameFromIPNumber_E(ts, "10.9.8.6"));
  EXPECT_EQ("alpha.example.test", std::string(LookUpIPNumber_E(ts, "10.9.8.7").c_str()));
}

TEST_F(DNSServerTest, NoServerIsAnErrorUntilOneWasReached) {
  ThreadStruct& ts = context.ts();
  // The top-level domain "invalid" is reserved and never resolves, so this fails on any network.
  context.config().dns_server = "no-such-host.invalid";
  EXPECT_EQ(nullptr, StartDNSLookup_E(ts, "10.0.0.1"));
  EXPECT_NE(std::string::npos, context.TakeError().find("Unable to reach the DNS server"));
  // Once a server has been reached, the same failure still returns null but no longer raises an
  // error.
  context.globals().dnsServerReached.store(true);
  EXPECT_EQ(nullptr, StartDNSLookup_E(ts, "10.0.0.1"));
  EXPECT_FALSE(ts.errorFlag);
}

TEST(IPNumberCache, KeysSlotsAndGrowth) {
  // The first part is the most significant byte: 1 * 16777216 + 2 * 65536 + 3 * 256 + 4 =
  // 16909060. Absent parts count as 0, so "10" equals 10.0.0.0.
  EXPECT_EQ(16909060u, GetIPNumberFromString("1.2.3.4"));
  EXPECT_EQ(0u, GetIPNumberFromString(nullptr));
  EXPECT_EQ(0x0a000001u, GetIPNumberFromString("10.0.0.1"));
  EXPECT_EQ(0x0a000000u, GetIPNumberFromString("10"));
  IPNumberCache cache(2);
  for (uint32_t i = 1; i <= 1000; i++) cache.Add(i * 7919u, "host" + std::to_string(i));
  // The table may fill completely: 1000 entries fit in 1000 slots, and the next one doubles it.
  // The loop below then proves that growth loses no entry.
  EXPECT_EQ(1000u, cache.slotCount());
  cache.Add(1001u * 7919u, "host1001");
  EXPECT_EQ(2000u, cache.slotCount());
  std::string name;
  for (uint32_t i = 1; i <= 1001; i++) {
    ASSERT_TRUE(cache.Lookup(i * 7919u, name)) << i;
    EXPECT_EQ("host" + std::to_string(i), name);
  }
  cache.Add(7919u, "renamed");
  ASSERT_TRUE(cache.Lookup(7919u, name));
  EXPECT_EQ("renamed", name);
  // Zero is also the result for a null address, so it is not accepted as a key and adding it
  // stores nothing that can be found.
  cache.Add(0, "zero");
  EXPECT_FALSE(cache.Lookup(0, name));
}

TEST(IPNumberCache, FileRoundTripAndDamagedFiles) {
  IPNumberCache cache(2);
  cache.Add(GetIPNumberFromString("1.2.3.4"), "one.example");
  std::string bytes = cache.Serialize();
  // 1.2.3.4 starts its probe at slot 580 of 1000.
  size_t slot = 9 + 12 + 580 * 8;
  EXPECT_EQ(4, static_cast<unsigned char>(bytes[slot]));
  IPNumberCache loaded(2);
  std::string why;
  int version = 0;
  ASSERT_TRUE(loaded.Deserialize(bytes, why, version)) << why;
  EXPECT_FALSE(loaded.changed());
  std::string name;
  ASSERT_TRUE(loaded.Lookup(GetIPNumberFromString("1.2.3.4"), name));
  EXPECT_EQ("one.example", name);

  std::string zeroSlots = bytes.substr(0, 9 + 12);
  // Clears the four bytes directly before the first slot.
  zeroSlots[5 + 12] = zeroSlots[6 + 12] = zeroSlots[7 + 12] = zeroSlots[8 + 12] = 0;
  std::string badOffset = bytes;
  // Alters the second half of the slot, after the four address bytes.
  badOffset[slot + 4] = 100;
  std::string wrongVersion = bytes;
  wrongVersion[0] = 2;
  for (const std::string& damaged :
       {bytes.substr(0, bytes.size() - 1), zeroSlots, badOffset, std::string("\x01", 1)}) {
    IPNumberCache other(2);
    EXPECT_FALSE(other.Deserialize(damaged, why, version));
    EXPECT_TRUE(other.changed());
  }
  // The version found is handed back even though loading fails, so that a caller can name it in a
  // message.
  EXPECT_FALSE(loaded.Deserialize(wrongVersion, why, version));
  EXPECT_EQ(2, version);
}

TEST(IPNumberCache, FileIsReadAndWrittenWhereTheOptionSays) {
  ScopedTempDir dir;
  SetVedEduvevuzAzavDirectory(sstring(dir.Join("")));
  {
    TestContext context;
    context.config().ip_numbers_cache_file = "IPNumberCache";
    AddToDNSCache_E(context.ts(), "10.1.1.1", "a.example");
    WriteIPCacheFile_E(context.ts());
    EXPECT_FALSE(context.ts().errorFlag) << context.TakeError();
  }
  EXPECT_TRUE(std::filesystem::exists(dir.Join("IPNumberCache")));
  {
    TestContext context;
    context.config().ip_numbers_cache_file = "IPNumberCache";
    ReadIPCacheFile_E(context.ts());
    EXPECT_STREQ("a.example", GetHostnameFromIPNumber_E(context.ts(), "10.1.1.1"));
  }
  std::string damaged = ReadTestFile(dir.Join("IPNumberCache"));
  damaged.resize(damaged.size() - 3);
  WriteTestFile(dir.Join("damaged"), damaged);
  // This file is cut short as well, so the error expected below shows that the version is judged
  // before the damage.
  WriteTestFile(dir.Join("v2"), std::string("\x02", 1) + damaged.substr(1));
  {
    TestContext context;
    context.config().ip_numbers_cache_file = sstring(dir.Join("damaged"));
    ReadIPCacheFile_E(context.ts());
    EXPECT_FALSE(context.ts().errorFlag) << "a damaged file is ignored";
    // Null means the address is not cached: nothing was taken over from the damaged file.
    EXPECT_EQ(nullptr, GetHostnameFromIPNumber_E(context.ts(), "10.1.1.1"));
    context.config().ip_numbers_cache_file = sstring(dir.Join("v2"));
    ReadIPCacheFile_E(context.ts());
    std::string error = context.TakeError();
    EXPECT_NE(std::string::npos, error.find("expected v1, found v2")) << error;
  }
}

}  // namespace
