#include "tables/built_in_lists.h"

#include <cstring>

std::string_view BuiltInListText(const char* name) {
  for (unsigned long i = 0; i < kBuiltInListFileCount; i++) {
    const BuiltInListFile& file = kBuiltInListFiles[i];
    if (file.name && std::strcmp(file.name, name) == 0) {
      return std::string_view(file.text, file.length);
    }
  }
  return std::string_view();
}
