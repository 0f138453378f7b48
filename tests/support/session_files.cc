#include "support/session_files.h"

#include <zlib.h>

#include <filesystem>

#include "support/test_context.h"

namespace fs = std::filesystem;

SessionFile DecodeSessionFile(const std::string& path) {
  SessionFile result;
  std::string packed = ReadTestFile(path);
  std::string data;
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return {0, {}, false};
  size_t at = 0;
  while (at < packed.size()) {
    stream.next_in = reinterpret_cast<Bytef*>(packed.data() + at);
    stream.avail_in = static_cast<uInt>(packed.size() - at);
    int status = Z_OK;
    while (status == Z_OK) {
      char out[4096];
      stream.next_out = reinterpret_cast<Bytef*>(out);
      stream.avail_out = sizeof out;
      status = inflate(&stream, Z_NO_FLUSH);
      data.append(out, sizeof out - stream.avail_out);
    }
    if (status != Z_STREAM_END) {
      result.whole = false;
      break;
    }
    result.members++;
    at = packed.size() - stream.avail_in;
    inflateReset(&stream);
  }
  inflateEnd(&stream);
  if (data.size() % 12 != 0) result.whole = false;
  auto word = [&data](size_t i) {
    const auto* b = reinterpret_cast<const unsigned char*>(data.data() + i);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  };
  for (size_t i = 0; i + 12 <= data.size(); i += 12) {
    result.records.push_back({word(i), word(i + 4), word(i + 8)});
  }
  return result;
}

std::map<std::string, SessionFile> SessionFiles(const std::string& database) {
  std::map<std::string, SessionFile> files;
  fs::path directory = fs::path(database) / "RawSessionData";
  if (!fs::exists(directory)) return files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    files[name] = DecodeSessionFile(entry.path().string());
  }
  return files;
}
