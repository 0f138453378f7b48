#include "logsource/seen_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config_struct.h"
#include "logsource/log_source.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

// MD5 (RFC 1321). The runtime's digest helper takes this over once it is in
// place; the seen-data file depends only on the digest text.
class Md5 {
 public:
  void Update(const unsigned char* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      buffer_[used_++] = data[i];
      if (used_ == 64) {
        Transform(buffer_);
        used_ = 0;
      }
    }
    bits_ += static_cast<uint64_t>(length) * 8;
  }

  void Finish(unsigned char digest[16]) {
    uint64_t bits = bits_;
    static const unsigned char kPad = 0x80;
    static const unsigned char kZero = 0;
    Update(&kPad, 1);
    while (used_ != 56) Update(&kZero, 1);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (8 * i));
    Update(length, 8);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) digest[i * 4 + j] = static_cast<unsigned char>(state_[i] >> (8 * j));
    }
  }

 private:
  static uint32_t Rotate(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

  void Transform(const unsigned char block[64]) {
    static const uint32_t kSine[64] = {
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
    static const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                   5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                   4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                   6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
      m[i] = static_cast<uint32_t>(block[i * 4]) | (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
             (static_cast<uint32_t>(block[i * 4 + 2]) << 16) |
             (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      uint32_t next = d;
      d = c;
      c = b;
      b = b + Rotate(a + f + kSine[i] + m[g], kShift[i]);
      a = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
  }

  uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  unsigned char buffer_[64] = {0};
  size_t used_ = 0;
  uint64_t bits_ = 0;
};

// A decimal number at the start of a line; reading stops at the first byte
// that is not a digit. A leading "-" (never written) reads as 0; a value
// beyond 64 bits saturates.
uint64_t ReadDecimal(std::string_view line) {
  if (!line.empty() && line[0] == '-') return 0;
  size_t i = (!line.empty() && line[0] == '+') ? 1 : 0;
  uint64_t value = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    uint64_t digit = static_cast<uint64_t>(line[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

void RaiseWriteFile(ThreadStruct& ts, const sstring& path, const char* file, unsigned long line) {
  SetLanguageModuleLocalVariable_E(ts, "PARAM1", path);
  *ts.errorStream << "{ERROR_WRITE_FILE}";
  MarkError(ts);
  RegisterInitialErrorLocationF(ts, file, line);
}

}  // namespace

sstring SeenDataDigest(const char* bytes, size_t length) {
  Md5 md5;
  md5.Update(reinterpret_cast<const unsigned char*>(bytes), length);
  unsigned char digest[16];
  md5.Finish(digest);
  static const char kHex[] = "0123456789abcdef";
  char text[33];
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  text[32] = '\0';
  return sstring(text);
}

sstring SeenDataFilePath(ThreadStruct& ts) {
  const sstring& directory = LogSourceDatabaseDirectory(ts);
  if (directory.empty()) return sstring();
  return directory + "seendata";
}

std::vector<SeenDataRecord> ParseSeenData(std::string_view text) {
  std::vector<SeenDataRecord> records;
  std::string_view lines[3];
  int have = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines[have++] = text.substr(start, end - start);
    start = end + 1;
    if (have == 3) {
      SeenDataRecord record;
      record.checksumSize = ReadDecimal(lines[0]);
      record.position = ReadDecimal(lines[1]);
      record.checksum = sstring(lines[2]);
      records.push_back(std::move(record));
      have = 0;
    }
  }
  return records;
}

sstring FormatSeenData(const std::vector<SeenDataRecord>& records) {
  std::string text;
  for (const SeenDataRecord& record : records) {
    text += std::to_string(record.checksumSize);
    text += '\n';
    text += std::to_string(record.position);
    text += '\n';
    text += record.checksum.view();
    text += '\n';
  }
  return sstring(std::move(text));
}

std::vector<SeenDataRecord>& SeenDataTable(ThreadStruct& ts) {
  ConfigStruct& config = *ts.config;
  if (config.seenData) return *config.seenData;
  config.seenData = new std::vector<SeenDataRecord>();
  sstring path = SeenDataFilePath(ts);
  if (path.empty()) return *config.seenData;
  FILE* file = fopen(path.c_str(), "rbe");
  if (!file) return *config.seenData;
  std::string text;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  // An unreadable file counts as missing: the data is read again, not lost.
  bool failed = ferror(file) != 0;
  fclose(file);
  if (!failed) *config.seenData = ParseSeenData(text);
  return *config.seenData;
}

void UpdateSeenInfo(ThreadStruct& ts, const sstring& checksum, uint64_t checksumSize,
                    uint64_t position) {
  if (checksum.empty()) return;
  std::vector<SeenDataRecord>& table = SeenDataTable(ts);
  for (SeenDataRecord& record : table) {
    if (record.checksum == checksum) {
      record.position = position;
      return;
    }
  }
  SeenDataRecord record;
  record.checksum = checksum;
  record.checksumSize = checksumSize;
  record.position = position;
  table.push_back(std::move(record));
}

void RebuildSeenInfo_E(ThreadStruct& ts) {
  if (!ts.config->seenData) return;
  sstring path = SeenDataFilePath(ts);
  if (path.empty()) return;
  sstring text = FormatSeenData(*ts.config->seenData);

  // Written beside the old file and renamed over it, so that a failed run
  // leaves the previous record intact.
  sstring directory = ".";
  unsigned long slash = path.rfind("/");
  if (slash != sstring::npos) directory = path.substr(0, slash + 1);
  std::string temporary = std::string(path.c_str()) + ".tmp-XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    RaiseWriteFile(ts, path, __FILE__, __LINE__);
    return;
  }
  bool ok = fchmod(fd, 0644) == 0 && WriteAll(fd, text.c_str(), text.length()) && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  if (ok) ok = rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temporary.c_str());
    RaiseWriteFile(ts, path, __FILE__, __LINE__);
    return;
  }
  int directoryFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd >= 0) {
    fsync(directoryFd);
    close(directoryFd);
  }
}
