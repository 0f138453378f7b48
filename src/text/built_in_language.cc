#include "text/built_in_language.h"

#include <strings.h>

#include <map>
#include <mutex>
#include <string>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "English-Stats-v89.lang" -> "English-Stats".
std::string SectionStem(const char* fileName) {
  std::string stem = fileName;
  std::string::size_type dot = stem.find('.');
  if (dot != std::string::npos) stem.erase(dot);
  std::string::size_type v = stem.rfind("-v");
  if (v != std::string::npos && v + 2 < stem.size()) {
    bool digits = true;
    for (size_t i = v + 2; i < stem.size(); i++) digits = digits && IsDigit(stem[i]);
    if (digits) stem.erase(v);
  }
  return stem;
}

}  // namespace

std::string_view BuiltInLanguageSection(const char* filePart) {
  static std::mutex sectionsLock;
  static std::map<std::string, std::string>* sections = new std::map<std::string, std::string>();
  std::lock_guard<std::mutex> hold(sectionsLock);
  auto found = sections->find(filePart);
  if (found != sections->end()) return found->second;
  std::string english = std::string("English-") + filePart;
  std::string text;
  for (unsigned long i = 0; i < kBuiltInLanguageFileCount; i++) {
    const BuiltInLanguageFile& file = kBuiltInLanguageFiles[i];
    if (!file.name) continue;
    std::string stem = SectionStem(file.name);
    if (strcasecmp(stem.c_str(), filePart) != 0 &&
        strcasecmp(stem.c_str(), english.c_str()) != 0) {
      continue;
    }
    text.append(file.text, file.length);
    if (!text.empty() && text.back() != '\n') text += '\n';
  }
  return (*sections)[filePart] = std::move(text);
}
