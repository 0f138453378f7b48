// Helpers of the log source tests: real compressed files made with zlib,
// libbz2 and minizip, and a reader that drains a configured source the way
// log processing does.
#ifndef VENDRIX_TESTS_LOGSOURCE_LOG_SOURCE_TEST_UTIL_H_
#define VENDRIX_TESTS_LOGSOURCE_LOG_SOURCE_TEST_UTIL_H_

#include <bzlib.h>
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "logsource/log_source.h"
#include "logsource/log_source_info.h"
#include "logsource/seen_data.h"
#include "support/test_context.h"
#include "text/language_module.h"

inline void WriteGzipFile(const std::string& path, const std::string& content) {
  gzFile file = gzopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  if (!content.empty()) {
    ASSERT_EQ(gzwrite(file, content.data(), static_cast<unsigned>(content.size())),
              static_cast<int>(content.size()));
  }
  ASSERT_EQ(gzclose(file), Z_OK);
}

inline void WriteBzip2File(const std::string& path, const std::string& content) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  int error = BZ_OK;
  BZFILE* bz = BZ2_bzWriteOpen(&error, file, 9, 0, 0);
  ASSERT_EQ(error, BZ_OK);
  BZ2_bzWrite(&error, bz, const_cast<char*>(content.data()), static_cast<int>(content.size()));
  ASSERT_EQ(error, BZ_OK);
  BZ2_bzWriteClose(&error, bz, 0, nullptr, nullptr);
  ASSERT_EQ(error, BZ_OK);
  ASSERT_EQ(fclose(file), 0);
}

// Members are deflated, or stored as they are with method 0.
inline void WriteZipFile(const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& members,
                         int method = Z_DEFLATED) {
  zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr) << path;
  for (const auto& [name, content] : members) {
    zip_fileinfo info = {};
    ASSERT_EQ(zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  method, method == 0 ? 0 : Z_DEFAULT_COMPRESSION),
              ZIP_OK);
    if (!content.empty()) {
      ASSERT_EQ(zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size())),
                ZIP_OK);
    }
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// What a drained source delivered, and the error that stopped it.
struct DrainResult {
  std::string data;
  std::string error;  // the raw error stream text, e.g. "{ERROR_READ_FILE}"
  std::string param1;
  std::string param2;
};

inline void TakeErrorInto(TestContext& context, DrainResult& result) {
  ThreadStruct& ts = context.ts();
  result.error = ErrorStreamText(ts);
  result.param1 = GetLanguageModuleVariable_E(ts, "PARAM1").c_str();
  result.param2 = GetLanguageModuleVariable_E(ts, "PARAM2").c_str();
  ResetErrorStream(ts);
}

// Reads a source to its end with blocks of blockSize bytes, checking the
// contract of Read_E on every block (no NUL; where the first "%" and, with
// findCarriageReturns, the first carriage return are, when the source tells).
inline DrainResult DrainSource(TestContext& context, LogSource& source, uint64_t blockSize,
                               bool findCarriageReturns = true) {
  DrainResult result;
  ThreadStruct& ts = context.ts();
  source.findCarriageReturns = findCarriageReturns;
  source.Open_E();
  if (ts.errorFlag) {
    TakeErrorInto(context, result);
    return result;
  }
  std::string buffer(blockSize + 1, '\0');
  for (;;) {
    uint64_t n = source.Read_E(buffer.data(), blockSize);
    if (ts.errorFlag) {
      EXPECT_EQ(n, 0u);
      TakeErrorInto(context, result);
      break;
    }
    EXPECT_LE(n, blockSize);
    if (n == 0) break;
    EXPECT_EQ(std::string_view(buffer.data(), n).find('\0'), std::string_view::npos);
    if (source.percentInBlock != LogSource::kPercentUnknown) {
      const size_t percent = std::string_view(buffer.data(), n).find('%');
      EXPECT_EQ(source.percentInBlock, percent == std::string_view::npos ? n : percent);
    }
    if (!findCarriageReturns) {
      EXPECT_EQ(source.carriageReturnInBlock, LogSource::kPercentUnknown);
    } else if (source.carriageReturnInBlock != LogSource::kPercentUnknown) {
      const size_t cr = std::string_view(buffer.data(), n).find('\r');
      EXPECT_EQ(source.carriageReturnInBlock, cr == std::string_view::npos ? n : cr);
    }
    result.data.append(buffer.data(), n);
  }
  source.Close_E();
  return result;
}

// Configures the profile's sources from the text of log_source_url and
// drains them. The seen data is rewritten after a complete read.
inline DrainResult ReadConfiguredSources(TestContext& context, const std::string& sources,
                                         uint64_t blockSize = 65536, bool update = false) {
  DrainResult result;
  ThreadStruct& ts = context.ts();
  ReadLogSourcesFromText_E(ts, sstring(sources), kConfigCommandLine);
  if (ts.errorFlag) {
    TakeErrorInto(context, result);
    return result;
  }
  LogSource* source = GetLogSource_E(ts, update);
  if (!source) {
    TakeErrorInto(context, result);
    return result;
  }
  result = DrainSource(context, *source, blockSize);
  delete source;
  if (result.error.empty()) {
    RebuildSeenInfo_E(ts);
    if (ts.errorFlag) TakeErrorInto(context, result);
  }
  return result;
}

inline std::vector<std::string> SortedLines(const std::string& data) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    lines.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

#endif  // VENDRIX_TESTS_LOGSOURCE_LOG_SOURCE_TEST_UTIL_H_
