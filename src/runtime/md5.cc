/*
 * Computes the MD5 digest of a byte range and returns it as 32 lowercase hex digits. GetMD5Digest
 * makes a fresh context and feeds the data through Update, which hands each full 64-byte block to
 * Transform. Final then sends the padding and the length through Update as well and reads the
 * digest out of the state. A context serves one message, since Final alters it while finishing.
 */
#include "runtime/md5.h"

#include <cstdint>
#include <cstring>

namespace {

// The digest context: bit count, chaining values and the block being filled.
struct MD5Context {
  // Also gives the fill of block, as bitCount / 8 modulo 64, so no separate count is kept.
  uint64_t bitCount = 0;
  uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  unsigned char block[64] = {0};
};

constexpr uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Per-step shift amounts, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The sine-derived constants of the 64 steps, as RFC 1321 lists them.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// Words are read little-endian byte by byte, so the result does not depend on
// the host's byte order.
void Transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; i++) {
    x[i] = static_cast<uint32_t>(block[4 * i]) | (static_cast<uint32_t>(block[4 * i + 1]) << 8) |
           (static_cast<uint32_t>(block[4 * i + 2]) << 16) |
           (static_cast<uint32_t>(block[4 * i + 3]) << 24);
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int step = 0; step < 64; step++) {
    int round = step / 16;
    uint32_t f;
    int k;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        k = step;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        // Picks the message word: steps 16, 17 and 18 read words 1, 6 and 11. As 5 is odd, the
        // sixteen steps of the round visit each word once.
        k = (5 * step + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        k = (3 * step + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        k = (7 * step) % 16;
        break;
    }
    uint32_t rotated = RotateLeft(a + f + x[k] + kSine[step], kShift[round][step % 4]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  // Added to the old state, not stored over it, so the result carries on from the blocks before.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void Update(MD5Context& context, const unsigned char* data, unsigned long length) {
  // Read before bitCount grows. After a first call with 70 bytes, 64 have gone through Transform
  // and 6 wait in block; the next call finds 70 % 64 = 6 and goes on from there.
  unsigned long used = static_cast<unsigned long>((context.bitCount / 8) % 64);
  context.bitCount += static_cast<uint64_t>(length) * 8;
  while (length > 0) {
    unsigned long take = 64 - used < length ? 64 - used : length;
    std::memcpy(context.block + used, data, take);
    used += take;
    data += take;
    length -= take;
    if (used == 64) {
      Transform(context.state, context.block);
      used = 0;
    }
  }
}

void Final(MD5Context& context, unsigned char digest[16]) {
  // Padding: 0x80, zeros up to 56 bytes modulo 64, then the bit count of the
  // message as 64 bits, low byte first.
  uint64_t bits = context.bitCount;
  // bits was taken before any padding goes in, because Update counts the padding bytes too.
  unsigned char lengthBytes[8];
  for (int i = 0; i < 8; i++) lengthBytes[i] = static_cast<unsigned char>(bits >> (8 * i));
  static const unsigned char kPadding[64] = {0x80};
  unsigned long used = static_cast<unsigned long>((bits / 8) % 64);
  // Leaves exactly 8 bytes for the length: 3 used bytes take 53 of padding and end at 56, while 60
  // take another 60 and end at 120, in a second block.
  unsigned long padLength = used < 56 ? 56 - used : 120 - used;
  Update(context, kPadding, padLength);
  Update(context, lengthBytes, 8);
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++)
      digest[4 * i + j] = static_cast<unsigned char>(context.state[i] >> (8 * j));
  }
}

}  // namespace

sstring GetMD5Digest(const char* data, unsigned long length) {
  MD5Context context;
  Update(context, reinterpret_cast<const unsigned char*>(data), length);
  unsigned char digest[16];
  Final(context, digest);
  static const char kHex[] = "0123456789abcdef";
  char text[33];
  for (int i = 0; i < 16; i++) {
    // The high half of the byte comes first, so 0x3f gives "3f".
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0xf];
  }
  text[32] = '\0';
  return sstring(text, 32);
}

sstring MD5String(const sstring& text) { return GetMD5Digest(text.c_str(), text.length()); }
