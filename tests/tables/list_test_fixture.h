// A context whose data directory is a fresh temporary directory, for the
// tests of the recognition lists and descriptions (the language module and
// the list files are written there).
#ifndef VENDRIX_TESTS_TABLES_LIST_TEST_FIXTURE_H_
#define VENDRIX_TESTS_TABLES_LIST_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "runtime/process_values.h"
#include "runtime/temp_string.h"
#include "support/test_context.h"

class DataDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { SetVedEduvevuzAzavDirectory(dir_.path() + "/"); }
  void TearDown() override { SetVedEduvevuzAzavDirectory(""); }
  ThreadStruct& ts() { return context_.ts(); }
  GlobalsStruct& globals() { return context_.globals(); }
  std::string TakeError() { return context_.TakeError(); }
  std::string DataPath(const std::string& name) { return dir_.Join(name); }

 private:
  ScopedTempDir dir_;
  TestContext context_;
};

#endif  // VENDRIX_TESTS_TABLES_LIST_TEST_FIXTURE_H_
