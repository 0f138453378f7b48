#include "config/read_config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_hooks.h"
#include "config/reconfigure.h"
#include "runtime/file_utilities.h"
#include "runtime/output.h"
#include "runtime/process_values.h"
#include "runtime/smalloc.h"
#include "runtime/thread_struct.h"
#include "text/language_file.h"
#include "text/language_module.h"

namespace {

// Room that must stay free in the token buffer after each character.
constexpr unsigned long kTokenBufferSlack = 50;
// A file is read in blocks of this size into one growing block.
constexpr unsigned long kReadBlockSize = 500000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The thread's token buffer: made on first use, doubled when fewer than
// kTokenBufferSlack bytes remain after the word so far, never shrunk.
class TokenAssembler {
 public:
  explicit TokenAssembler(ThreadStruct& ts) : ts_(ts) {}

  bool Ready_E() {
    if (ts_.tokenBuffer) return true;
    ts_.tokenBuffer = static_cast<char*>(vendrix_malloc_E(
        ts_, kInitialTokenBufferSize, "initializing token buffer", __FILE__, __LINE__));
    if (!ts_.tokenBuffer) {
      RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
      return false;
    }
    ts_.tokenBufferSize = static_cast<int32_t>(kInitialTokenBufferSize);
    return true;
  }

  bool Append_E(char c) {
    ts_.tokenBuffer[length_++] = c;
    return MakeRoom_E(0);
  }

  // Appends count characters at once, growing the buffer as the appends of
  // single characters would.
  bool AppendRun_E(const char* run, unsigned long count) {
    if (!MakeRoom_E(count)) return false;
    std::memcpy(ts_.tokenBuffer + length_, run, count);
    length_ += count;
    return true;
  }

  void KeepEvenIfEmpty() { keepEmpty_ = true; }

  // Ends the word in progress: a non-empty word, or one closed by a quote, is
  // %xx-decoded and appended to words. Returns the finished word or null.
  const sstring* Finish(ConfigTokenList& words) {
    const sstring* finished = nullptr;
    if (length_ > 0 || keepEmpty_) {
      ts_.tokenBuffer[length_] = '\0';
      if (std::memchr(ts_.tokenBuffer, '%', length_)) ConvertEscapeSequences(ts_.tokenBuffer);
      words.emplace_back(ts_.tokenBuffer);  // up to a decoded zero byte
      finished = &words.back();
    }
    length_ = 0;
    keepEmpty_ = false;
    return finished;
  }

 private:
  // Doubles the buffer until count more characters fit with the slack left.
  bool MakeRoom_E(unsigned long count) {
    unsigned long size = static_cast<unsigned long>(ts_.tokenBufferSize);
    if (size - length_ >= count + kTokenBufferSlack) return true;
    unsigned long grown = size;
    while (grown - length_ < count + kTokenBufferSlack) grown *= 2;
    char* block = static_cast<char*>(vendrix_realloc_E(
        ts_, ts_.tokenBuffer, grown, "reallocating token buffer", __FILE__, __LINE__));
    if (!block) {
      RegisterCatchErrorLocationF(ts_, __FILE__, __LINE__);
      return false;
    }
    ts_.tokenBuffer = block;
    ts_.tokenBufferSize = static_cast<int32_t>(grown);
    return true;
  }

  ThreadStruct& ts_;
  unsigned long length_ = 0;
  bool keepEmpty_ = false;
};

// Built only when the trace is on: a profile has thousands of words.
void TraceLanguageWord(ThreadStruct& ts, const sstring& word, long line) {
  if (OutputStreamWithVerbose(ts, kOutputConfiguration)) {
    OutputMessage(ts, kOutputConfiguration, "Got token from language module: " + word + "\n");
    sstring shown = word.length() < 5 ? word : word.substr(0, 40) + "...";
    SetLanguageModuleLiteralVariable_E(ts, "PARAM1", shown);
    SetLanguageModuleLiteralVariable_E(ts, "PARAM2", std::to_string(line));
    OutputMessage(ts, kOutputAlways, "Found token: " + word + "\n");
  }
}

struct stat StatOrEmpty(const sstring& path, bool& exists) {
  struct stat st {};
  exists = !path.empty() && stat(path.c_str(), &st) == 0;
  return st;
}

bool PathExists(const sstring& path) {
  bool exists = false;
  StatOrEmpty(path, exists);
  return exists;
}

bool PathIsDirectory(const sstring& path) {
  bool exists = false;
  struct stat st = StatOrEmpty(path, exists);
  return exists && S_ISDIR(st.st_mode);
}

// Whether path names a file of the data directory's "LogFormats" folder
// (compared by the real directories, so relative and absolute spellings
// agree).
bool IsBuiltInLogFormatPath(const sstring& path) {
  if (!GetConfigServices().ensureBuiltInLogFormats) return false;
  std::string text = path.str();
  size_t slash = text.rfind('/');
  if (slash == std::string::npos || slash + 1 == text.size()) return false;
  std::string folder = text.substr(0, slash);
  size_t parentSlash = folder.rfind('/');
  std::string folderName = parentSlash == std::string::npos ? folder
                                                            : folder.substr(parentSlash + 1);
  if (folderName != "LogFormats") return false;
  std::string parent = parentSlash == std::string::npos ? std::string(".")
                                                        : folder.substr(0, parentSlash);
  if (parent.empty()) parent = "/";
  char* realParent = realpath(parent.c_str(), nullptr);
  char* realData = realpath(GetVedEduvevuzAzavDirectory().c_str(), nullptr);
  bool same = realParent && realData && std::strcmp(realParent, realData) == 0;
  std::free(realParent);
  std::free(realData);
  return same;
}

// Reads the whole file; a read error is an error naming the path, never the
// end of the data.
bool ReadWholeFile_E(ThreadStruct& ts, const sstring& path, std::string& text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Raise_E(ts, "{ERROR_READ_FILE}", {Literal(path)}, __FILE__, __LINE__);
    return false;
  }
  text.clear();
  // Room for the whole file at once: the blocks below then fill it without
  // growing the text again.
  struct stat status;
  if (fstat(fd, &status) == 0 && status.st_size > 0) {
    text.reserve(static_cast<size_t>(status.st_size) + 1);
  }
  for (;;) {
    size_t used = text.size();
    size_t room = text.capacity() - used;
    text.resize(used + (room > 0 ? room : kReadBlockSize));
    size_t block = text.size() - used;
    ssize_t got = read(fd, text.data() + used, block);
    if (got < 0) {
      if (errno == EINTR) {
        text.resize(used);
        continue;
      }
      close(fd);
      Raise_E(ts, "{ERROR_READ_FILE}", {Literal(path)}, __FILE__, __LINE__);
      return false;
    }
    text.resize(used + static_cast<size_t>(got));
    if (got == 0) break;
  }
  close(fd);
  return true;
}

void ReadNamedFile_E(ThreadStruct& ts, const sstring& name, ConfigurationType type) {
  if (name.empty() || name == "ccstartup") return;

  sstring dataDirectory = GetVedEduvevuzAzavDirectory();
  sstring path = name;
  if (name != GetDefaultConfigFilename() && !name.contains('/')) {
    path = dataDirectory + "Configs/" + name;
  }
  const sstring tried = path;
  if (!PathExists(path) && IsBuiltInLogFormatPath(path)) {
    // A built-in description named before this run has written the data
    // directory's set (a fresh installation): write the set now.
    GetConfigServices().ensureBuiltInLogFormats(ts);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
  if (!PathExists(path)) path = dataDirectory + "Bookmarks/" + name;
  if (type == kConfigRewriteRules && !PathExists(path)) {
    path = dataDirectory + "RewriteRules/" + name;
  }
  if (PathIsDirectory(path)) {
    Raise_E(ts, "{ERROR_CONFIG_FILE_IS_DIRECTORY}", {Literal(path)}, __FILE__, __LINE__);
    return;
  }
  if (!PathExists(path)) {
    if (type != kConfigLanguageFile && path.contains("TempConfigs") &&
        GetConfigServices().tempConfigExpiredPage) {
      GetConfigServices().tempConfigExpiredPage(ts, path);
      if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
    Raise_E(ts,
            (type == kConfigLanguageFile ? "{ERROR_LANGUAGE_MODULE_DOES_NOT_EXIST}"
                                         : "{ERROR_CONFIG_FILE_DOES_NOT_EXIST}"),
            {Literal(AbsolutePathname(tried))}, __FILE__, __LINE__);
    return;
  }

  std::string text;
  if (!ReadWholeFile_E(ts, path, text)) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  // Messages name the profile as the caller did, not the full path.
  ParseConfigText_E(ts, text.c_str(), name.c_str(), type);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

}  // namespace

void SplitConfigText_E(ThreadStruct& ts, const char* text, const char* sourceName,
                       ConfigurationType type, ConfigTokenList& words) {
  words.clear();
  TokenAssembler word(ts);
  if (!word.Ready_E()) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const bool languageFile = type == kConfigLanguageFile;
  if (languageFile) {
    OutputMessage(ts, kOutputConfiguration,
                  sstring("Reading language module ") + sourceName + "\n");
  }

  const unsigned long n = std::strlen(text);
  char quote = 0;
  long line = 1;
  long quoteLine = 0;
  auto finish = [&]() {
    const sstring* done = word.Finish(words);
    if (done && languageFile) TraceLanguageWord(ts, *done, line);
  };

  unsigned long i = 0;
  while (i < n) {
    char c = text[i];
    // A run of characters that are plain in the current state goes into the
    // word at once.
    if (IsPlainInState(c, quote)) {
      const unsigned long end = static_cast<unsigned long>(
          SkipPlainRun(text + i + 1, text + n, quote) - text);
      if (!word.AppendRun_E(text + i, end - i)) {
        RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
        words.clear();
        return;
      }
      i = end;
      continue;
    }
    // A numeric byte escape comes before every other rule, inside quotes too.
    if (c == '&' && i + 3 < n && IsDigit(text[i + 1])) {
      long number = 0;
      for (unsigned long k = i + 1; k <= i + 3 && IsDigit(text[k]); k++) {
        number = number * 10 + (text[k] - '0');
      }
      if (number != 0) {
        if (!word.Append_E(static_cast<char>(number & 0xFF))) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          words.clear();
          return;
        }
        i += 4;
        if (i < n && text[i] == ';') i++;
        continue;
      }
    }

    if (quote) {
      if (c == quote) {
        quote = 0;
        word.KeepEvenIfEmpty();
        finish();
      } else {
        if (c == '\n') line++;
        if (!word.Append_E(c)) {
          RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
          words.clear();
          return;
        }
      }
    } else if (c == '#') {
      finish();
      while (i < n && text[i] != '\n' && text[i] != '\r') i++;
      continue;  // the line end (if any) separates as usual
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      finish();
      if (c == '\n') line++;
    } else if (c == '"' || c == '\'') {
      quote = c;
      quoteLine = line;
    } else if (!word.Append_E(c)) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      words.clear();
      return;
    }
    i++;
  }

  if (quote) {
    word.Finish(words);
    words.clear();
    Raise_E(ts, "{ERROR_UNTERMINATED_QUOTE}",
            {Literal(sourceName), Literal(std::to_string(quoteLine))}, __FILE__, __LINE__);
    return;
  }
  finish();
}

void ParseConfigText_E(ThreadStruct& ts, const char* text, const char* sourceName,
                       ConfigurationType type) {
  ConfigTokenList words;
  SplitConfigText_E(ts, text, sourceName, type, words);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  Reconfigure_E(ts, words, sourceName, type);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void ReadConfigString_E(ThreadStruct& ts, const sstring& text, const char* sourceName,
                        ConfigurationType type) {
  if (text.empty()) return;
  ParseConfigText_E(ts, text.c_str(), sourceName, type);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void ReadConfigFile_E(ThreadStruct& ts, const sstring& name, ConfigurationType type) {
  sstring decoded = name;
  decoded.ConvertEscapeSequencesS_E(ts);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  ReadNamedFile_E(ts, decoded, type);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

void ReadDecodedConfigFile_E(ThreadStruct& ts, const sstring& decodedName,
                             ConfigurationType type) {
  ReadNamedFile_E(ts, decodedName, type);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
}

bool EqualNocase(const sstring& text, const char* word) {
  unsigned long length = std::strlen(word);
  if (text.length() != length) return false;
  for (unsigned long i = 0; i < length; i++) {
    char a = text[i], b = word[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}
