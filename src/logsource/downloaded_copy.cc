#include "logsource/downloaded_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "runtime/file_utilities.h"
#include "runtime/make_directory.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

constexpr uint64_t kDownloadChunk = 65536;

void RaiseLocalCopyError(ThreadStruct& ts, const char* reference, const sstring& shownName,
                         const sstring& path, const char* file, unsigned long line) {
  Raise_E(ts, reference, {Literal(shownName), Literal(path), Literal(std::strerror(errno))}, file,
          line);
}

}  // namespace

void DownloadedCopy::Download_E(ThreadStruct& ts, LogFileReader::Kind kind,
                                const sstring& shownName,
                                const std::function<uint64_t(char*, uint64_t)>& fetch) {
  Remove();
  sstring directory = GetVedEduvevuzAzavDirectory() + "TempLogs";
  MakeDirectory_E(ts, directory.c_str(), true,
                  static_cast<int>(ts.config->temporary_config_file_permissions));
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  std::string templ = std::string(directory.c_str()) + "/" + std::to_string(CurrentSystemTime()) +
                      "-download-XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    RaiseLocalCopyError(ts, "{ERROR_CREATING_TEMPORARY_LOG_FILE}", shownName, sstring(templ),
                        __FILE__, __LINE__);
    return;
  }
  path_ = name.data();
  std::vector<char> buffer(kDownloadChunk);
  bool failed = false;
  for (;;) {
    uint64_t k = fetch(buffer.data(), buffer.size());
    if (ts.errorFlag) {
      close(fd);
      Remove();
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    if (k == 0) break;
    const char* at = buffer.data();
    while (k > 0) {
      ssize_t written = write(fd, at, k);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        failed = true;
        break;
      }
      at += written;
      k -= static_cast<uint64_t>(written);
    }
    if (failed) break;
  }
  if (close(fd) != 0) failed = true;
  if (failed) {
    RaiseLocalCopyError(ts, "{ERROR_WRITING_GZIPPED_LOG_LOCAL}", shownName, path_, __FILE__,
                        __LINE__);
    Remove();
    return;
  }
  if (!reader_.Open(path_, kind, shownName)) {
    // A downloaded zip archive cut short or empty is said to be so.
    if (kind == LogFileReader::Kind::kZip && LogFileReader::ZipOpenProblem(path_)) {
      LogFileReader::RaiseOpenFailure_E(ts, path_, kind, shownName);
    } else {
      RaiseLocalCopyError(ts, "{ERROR_READ_FILE}", path_, path_, __FILE__, __LINE__);
    }
    Remove();
  }
}

void DownloadedCopy::Remove() {
  reader_.Close();
  if (!path_.empty()) unlink(path_.c_str());
  path_ = sstring();
}
