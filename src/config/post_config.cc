#include "config/post_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "runtime/config_struct.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

void AddFinalSlash(sstring& path) {
  if (!path.empty() && !path.endsWith('/')) path += '/';
}

}  // namespace

void BuildServerDirectories_E(ThreadStruct& ts) {
  sstring dataDirectory = GetVedEduvevuzAzavDirectory();
  if (!dataDirectory.empty() && !dataDirectory.endsWith('/')) {
    SetVedEduvevuzAzavDirectory(dataDirectory + "/");
  }
  AddFinalSlash(ts.config->defaultStatisticsServerDirectory);
  AddFinalSlash(ts.config->defaultStatisticsServerURL);
}

void ReadStringFromFile_E(ThreadStruct& ts, sstring& text, const sstring& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    Raise_E(ts, "{ERROR_FILE_IS_DIRECTORY}", {Literal(path)}, __FILE__, __LINE__);
    return;
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Raise_E(ts, "{ERROR_READ_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return;
  }
  std::string content;
  char block[65536];
  for (;;) {
    ssize_t got = read(fd, block, sizeof(block));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      Raise_E(ts, "{ERROR_READ_FILE}", {Literal(path)}, __FILE__, __LINE__);
      return;
    }
    if (got == 0) break;
    content.append(block, static_cast<size_t>(got));
  }
  close(fd);
  text.Append(content);
}

void VerifyDatabaseFieldInfo_E(ThreadStruct&) {}
void AddLogFieldInfoBackToConfig_E(ThreadStruct&) {}
