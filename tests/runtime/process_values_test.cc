#include "runtime/process_values.h"

#include <gtest/gtest.h>

namespace {
TEST(ProcessValues, DataDirectoryAndDefaultConfigName) {
  SetVedEduvevuzAzavDirectory("");
  EXPECT_EQ(GetVedEduvevuzAzavDirectory(), "VedEduvevuzAzav/");
  EXPECT_EQ(GetVedEduvevuzAzavDirectory(), "VedEduvevuzAzav/");
  SetVedEduvevuzAzavDirectory("/var/lib/vendrix/");
  EXPECT_EQ(GetVedEduvevuzAzavDirectory(), "/var/lib/vendrix/");
  SetVedEduvevuzAzavDirectory("");
  EXPECT_EQ(GetDefaultConfigFilename(), "");
  SetDefaultConfigFilename("/etc/DefaultConfig");
  EXPECT_EQ(GetDefaultConfigFilename(), "/etc/DefaultConfig");
  SetDefaultConfigFilename("");
}
}  // namespace
