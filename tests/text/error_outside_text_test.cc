// Paths and other outside text quoted by error messages are shown exactly as
// they stand: braces, square brackets and "%" in a path are never read as
// template syntax.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "runtime/file_utilities.h"
#include "runtime/make_directory.h"
#include "text/text_fixture.h"

namespace {

using text_test::TextTest;
using ErrorOutsideTextTest = TextTest;

TEST_F(ErrorOutsideTextTest, PathsWithTemplateSyntaxAreShownVerbatim) {
  ScopedTempDir dir;
  // A directory name that would expand to other text, to a link, or decode
  // to "A" if it were template text.
  const std::string odd = dir.Join("{ERROR_INTERNAL_MISC} [docs-toc] 100%41 {PARAM1}");
  ASSERT_EQ(0, mkdir(odd.c_str(), 0755));
  const std::string file = odd + "/plain";
  WriteTestFile(file, "x");
  const std::string missing = odd + "/missing/child";

  struct Case {
    const char* what;
    std::function<void(ThreadStruct&)> fail;
    std::string shown;  // must appear in the message as it stands
  };
  const Case kCases[] = {
      {"create directory",
       [&](ThreadStruct& ts) { MakeDirectory_E(ts, (missing + "/").c_str(), true, 0755); },
       missing},
      {"atomic write",
       [&](ThreadStruct& ts) {
         WriteFileAtomically_E(ts, (missing + "/f").c_str(), "x", 1, 0644);
       },
       missing},
      {"rename", [&](ThreadStruct& ts) { RenameFile_E(ts, missing.c_str(), file.c_str()); },
       missing},
      {"rename target",
       [&](ThreadStruct& ts) { RenameFile_E(ts, missing.c_str(), (file + "2").c_str()); },
       file + "2"},
      {"directory listing",
       [&](ThreadStruct& ts) { DeleteRecursively_E(ts, file.c_str(), false, false); }, file},
      {"plain message",
       [&](ThreadStruct& ts) { RaisePlainError(ts, "Can't open lock file " + file, "x.cc", 1); },
       "Can't open lock file " + file},
  };
  for (const Case& c : kCases) {
    c.fail(ts());
    ASSERT_TRUE(ts().errorFlag) << c.what;
    std::string message = TakeError();
    EXPECT_NE(std::string::npos, message.find(c.shown)) << c.what << ": " << message;
    EXPECT_EQ(std::string::npos, message.find("Internal error")) << c.what << ": " << message;
  }
}

}  // namespace
