#include "runtime/config_struct.h"

#include "runtime/release_list.h"

namespace {
constinit ReleaseList<ConfigStruct> configReleases;
}  // namespace

void AddConfigStructRelease(void (*release)(ConfigStruct& config)) { configReleases.Add(release); }

ConfigStruct::~ConfigStruct() {
  filtersPage.reset();
  apparentRootPage.reset();
  configReleases.RunAll(*this);
  // Options go before the text members, first to last.
  for (auto& option : optionRegistry) option.reset();
  optionRegistry.clear();
}
