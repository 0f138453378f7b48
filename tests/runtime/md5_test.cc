#include "runtime/md5.h"

#include <gtest/gtest.h>

#include <string>

TEST(MD5, Rfc1321TestSuite) {
  struct Case {
    const char* input;
    const char* digest;
  };
  const Case kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.digest, MD5String(c.input).str()) << c.input;
}

// Lengths around the 56-byte padding limit and the 64-byte block.
TEST(MD5, PaddingBoundaries) {
  struct Case {
    unsigned long length;
    const char* digest;
  };
  const Case kCases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"}, {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"}, {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"}, {128, "e510683b3f5ffe4093d021808bc6ff70"},
  };
  for (const Case& c : kCases) {
    std::string input(c.length, 'a');
    EXPECT_EQ(c.digest, GetMD5Digest(input.data(), input.size()).str()) << c.length;
  }
}

TEST(MD5, DigestsNulBytes) {
  const char data[] = {'a', '\0', 'b', '\0', '\0', 'c'};
  EXPECT_EQ("9dda6c26e3a9d07b7c2eb984cf3b59e1", GetMD5Digest(data, sizeof(data)).str());
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", GetMD5Digest(data, 0).str());
}
