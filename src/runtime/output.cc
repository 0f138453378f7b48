#include "runtime/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>

#include "runtime/config_struct.h"
#include "runtime/globals_struct.h"
#include "runtime/language_services.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"

namespace {
struct LetterBit {
  char letter;
  uint32_t bit;
};
constexpr LetterBit kLetters[] = {
    {'w', kOutputWebServer},     {'b', kOutputServerStatus},   {'e', kOutputErrors},
    {'f', kOutputFiltering},     {'p', kOutputParsing},        {'i', kOutputDatabaseFiles},
    {'d', kOutputHits},          {'D', kOutputHitDetails},     {'s', kOutputStaticHtml},
    {'l', kOutputLogSources},    {'a', kOutputAuthentication}, {'g', kOutputBanner},
    {'m', kOutputConfiguration}, {'n', kOutputDnsLookups},     {'N', kOutputDnsDetails},
    {'t', kOutputNetwork},       {'o', kOutputTimeStamps},
};

// The fixed letter sets of the numeric verbose levels 0 to 7.
constexpr const char* kLevels[] = {
    "e", "egb", "egbp", "egbpd", "egbfpdst", "egbwpidslnt", "egbwfpidslamnt", "egbwfpidDslamnNt"};

// Local time stamp "%d/%b/%Y %H:%M:%S" with English month names.
std::string TimeStampText() {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = static_cast<time_t>(CurrentSystemTime());
  struct tm tm;
  localtime_r(&now, &tm);
  char text[64];
  std::snprintf(text, sizeof(text), "%02d/%s/%04d %02d:%02d:%02d", tm.tm_mday, kMonths[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}
}  // namespace

bool VerboseTextToMask(const sstring& text, uint32_t& mask, char& badLetter) {
  mask = 0;
  const char* letters = text.c_str();
  // Only 0 to 7 are presets; 8 and 9 are unknown letters like any other.
  if (text[0] >= '0' && text[0] <= '7') letters = kLevels[text[0] - '0'];
  for (const char* p = letters; *p; p++) {
    bool known = false;
    for (const LetterBit& lb : kLetters) {
      if (lb.letter == *p) {
        mask |= lb.bit;
        known = true;
        break;
      }
    }
    if (!known) {
      badLetter = *p;
      return false;
    }
  }
  return true;
}

std::ostream* OutputStreamWithVerbose(ThreadStruct& ts, uint32_t type) {
  if (type == kOutputAlways) return ts.outputStream;
  if (ts.config && (type & ts.config->verboseMask)) return ts.outputStream;
  if (ts.config && ts.config->allOutputToMasterConfig && topTS && topTS->config &&
      (type & topTS->config->verboseMask)) {
    return ts.outputStream;
  }
  return nullptr;
}

void WriteOutputPrefix(ThreadStruct& ts, std::ostream& os) {
  if (ts.config && (ts.config->verboseMask & kOutputTimeStamps)) {
    os << "[" << TimeStampText() << "]: ";
  }
}

void OutputMessage(ThreadStruct& ts, uint32_t type, const sstring& text) {
  std::ostream* os = OutputStreamWithVerbose(ts, type);
  if (!os) return;
  WriteOutputPrefix(ts, *os);
  *os << text << '\0' << std::flush;
}

void OutputTemplateMessage(ThreadStruct& ts, uint32_t type, const char* reference) {
  if (!OutputStreamWithVerbose(ts, type)) return;
  const char* text = ExpandLanguageText_E(ts, reference);
  if (!ts.errorFlag) OutputMessage(ts, type, text);
}

std::ostream* GetOutputStream_E(ThreadStruct& ts) {
  GlobalsStruct& g = *ts.globals;
  ConfigStruct& c = *ts.config;
  sstring dataDirectory = GetVedEduvevuzAzavDirectory();
  sstring outputDirectory;
  if (!dataDirectory.empty()) {
    outputDirectory = dataDirectory + "Output/";
    struct stat st;
    if (stat(outputDirectory.c_str(), &st) != 0) {
      if (mkdir(outputDirectory.c_str(), 0700) != 0 && errno != EEXIST) {
        RaisePlainError(ts,
                        sstring("Unable to create directory ") + outputDirectory + " (" +
                            std::strerror(errno) + ")",
                        __FILE__, __LINE__);
        return nullptr;
      }
      chmod(outputDirectory.c_str(), c.logAnalysisInfoDirectoryPermissions);
    }
    if (stat(outputDirectory.c_str(), &st) != 0) return g.currentOutputStream;
  }
  if (!(g.cgiMode && c.configName != "cmdlineconfig")) return &std::cout;
  sstring name = outputDirectory + "Output-" + c.configName;
  if (!c.showConfigurationStatus.empty()) name += "-status";
  unlink(name.c_str());
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (fd < 0) {
    RaisePlainError(ts,
                    sstring("Unable to create file ") + name + " (" + std::strerror(errno) + ")",
                    __FILE__, __LINE__);
    return nullptr;
  }
  fchmod(fd, 0664);
  close(fd);
  g.runOutputFileName = name;
  auto* stream = new std::ofstream(name.c_str(), std::ios::out | std::ios::trunc);
  if (!*stream) {
    delete stream;
    RaisePlainError(ts, sstring("Unable to create file ") + name, __FILE__, __LINE__);
    return nullptr;
  }
  return stream;
}
