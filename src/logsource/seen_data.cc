#include "logsource/seen_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <string>

#include "runtime/config_struct.h"
#include "logsource/log_source.h"
#include "runtime/md5.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

constexpr std::string_view kSeenDataEnd = "end";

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
  Raise_E(ts, "{ERROR_WRITE_FILE}", {Literal(path)}, file, line);
}

}  // namespace

sstring SeenDataDigest(const char* bytes, size_t length) {
  return GetMD5Digest(bytes, static_cast<unsigned long>(length));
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
    if (have == 1 && lines[0] == kSeenDataEnd) break;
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
  text += kSeenDataEnd;
  text += '\n';
  return sstring(std::move(text));
}

namespace {

bool AllDigits(std::string_view line) {
  if (line.empty() || line.size() > 20) return false;
  for (char c : line) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsDigest(std::string_view line) {
  if (line.size() != 32) return false;
  for (char c : line) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool SeenDataTextIsSound(std::string_view text) {
  size_t start = 0;
  int line = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return false;  // every line ends with a line feed
    std::string_view current = text.substr(start, end - start);
    start = end + 1;
    switch (line++ % 3) {
      case 0:
        if (current == kSeenDataEnd) return start == text.size();
        if (!AllDigits(current) || ReadDecimal(current) == 0 ||
            ReadDecimal(current) > kSeenDataChecksumBytes) {
          return false;
        }
        break;
      case 1:
        if (!AllDigits(current)) return false;
        break;
      default:
        if (!IsDigest(current)) return false;
    }
  }
  return false;  // no end line
}

namespace {

// Set once at start-up by the database; read by any thread.
std::atomic<sstring (*)(ThreadStruct&, const sstring&)> seenDataReadPath{nullptr};

// The seen-data file the open database run sees (none in a rebuild), whole.
SeenDataCheck ReadSeenDataFile(ThreadStruct& ts, sstring& path, std::string& text) {
  path = SeenDataFilePath(ts);
  if (path.empty()) return SeenDataCheck::kMissing;
  if (auto readPath = seenDataReadPath.load()) path = readPath(ts, path);
  FILE* file = fopen(path.c_str(), "rbe");
  if (!file) return errno == ENOENT ? SeenDataCheck::kMissing : SeenDataCheck::kUnreadable;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  bool failed = ferror(file) != 0;
  fclose(file);
  return failed ? SeenDataCheck::kUnreadable : SeenDataCheck::kSound;
}

}  // namespace

SeenDataCheck CheckSeenDataFile(ThreadStruct& ts, sstring& path) {
  std::string text;
  SeenDataCheck read = ReadSeenDataFile(ts, path, text);
  if (read != SeenDataCheck::kSound) return read;
  return SeenDataTextIsSound(text) ? SeenDataCheck::kSound : SeenDataCheck::kDamaged;
}

std::vector<SeenDataRecord>& SeenDataTable(ThreadStruct& ts) {
  ConfigStruct& config = *ts.config;
  if (config.seenData) return *config.seenData;
  config.seenData = new std::vector<SeenDataRecord>();
  // A missing or unreadable file gives no records: the data is read again,
  // not lost. (An update checks the file before it reads anything.)
  sstring path;
  std::string text;
  if (ReadSeenDataFile(ts, path, text) == SeenDataCheck::kSound) {
    *config.seenData = ParseSeenData(text);
  }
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

namespace {
// Set once at start-up.
std::atomic<sstring (*)(ThreadStruct&, const sstring&)> seenDataWritePath{nullptr};
std::atomic<bool (*)(ThreadStruct&, const sstring&, int)> seenDataDeferredSync{nullptr};
}  // namespace

void SetSeenDataWritePath(sstring (*writePath)(ThreadStruct& ts, const sstring& path)) {
  seenDataWritePath.store(writePath);
}

void SetSeenDataReadPath(sstring (*readPath)(ThreadStruct& ts, const sstring& path)) {
  seenDataReadPath.store(readPath);
}

void SetSeenDataDeferredSync(bool (*deferSync)(ThreadStruct& ts, const sstring& path, int fd)) {
  seenDataDeferredSync.store(deferSync);
}

void RebuildSeenInfo_E(ThreadStruct& ts) {
  if (!ts.config->seenData) return;
  sstring path = SeenDataFilePath(ts);
  if (path.empty()) return;
  sstring text = FormatSeenData(*ts.config->seenData);

  // Written beside the old file and renamed over it, so that a failed run
  // leaves the previous record intact. Inside a database run it goes to the
  // run's staged name and becomes current with the counts it describes.
  const sstring ownPath = path;
  if (auto writePath = seenDataWritePath.load()) path = writePath(ts, path);
  // A staged file is synced by the run's commit, together with the run's
  // other files: a descriptor of it is kept for that.
  auto deferSync = path == ownPath ? nullptr : seenDataDeferredSync.load();
  sstring directory = ".";
  unsigned long slash = path.rfind("/");
  if (slash != sstring::npos) directory = path.substr(0, slash + 1);
  std::string temporary = std::string(path.c_str()) + ".tmp-XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    RaiseWriteFile(ts, path, __FILE__, __LINE__);
    return;
  }
  bool ok = fchmod(fd, 0644) == 0 && WriteAll(fd, text.c_str(), text.length());
  int kept = ok && deferSync ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (ok && kept < 0) ok = fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  if (ok) ok = rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    if (kept >= 0) close(kept);
    unlink(temporary.c_str());
    RaiseWriteFile(ts, path, __FILE__, __LINE__);
    return;
  }
  if (kept >= 0) {
    const bool raisedBefore = ts.errorFlag;
    if (deferSync(ts, path, kept)) {
      if (!raisedBefore && ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    // No run took the file: it is synced as outside a run.
    ok = fsync(kept) == 0;
    ok = (close(kept) == 0) && ok;
    if (!ok) {
      RaiseWriteFile(ts, path, __FILE__, __LINE__);
      return;
    }
  }
  int directoryFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd >= 0) {
    fsync(directoryFd);
    close(directoryFd);
  }
}
