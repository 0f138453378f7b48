// The README's commands, run as written in a copy of the clone: every "sh"
// block in order, in one shell that stops at the first failing command. The
// build steps stand for the build these tests were made from: a "cmake" on
// the path configures, builds and installs by copying that program.
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/program_run.h"
#include "support/test_context.h"

namespace {

namespace fs = std::filesystem;

// "cmake -S SRC -B DIR ...", "cmake --build DIR ...", "cmake --install DIR
// --prefix PREFIX".
constexpr const char kCmakeStandIn[] = R"(#!/bin/sh
set -e
case "$1" in
  -S) shift 2; [ "$1" = "-B" ] && mkdir -p "$2" ;;
  --build) mkdir -p "$2"; cp "$VENDRIX_BUILT_PROGRAM" "$2/vendrix" ;;
  --install) dir="$2"; shift 2
             while [ $# -gt 0 ]; do
               if [ "$1" = "--prefix" ]; then mkdir -p "$2/bin"; cp "$dir/vendrix" "$2/bin/vendrix"; fi
               shift
             done ;;
  *) echo "cmake stand-in: unexpected words: $*" >&2; exit 2 ;;
esac
)";

std::string ShellBlocks(const std::string& readme) {
  static const std::regex kBlock("```sh\n([\\s\\S]*?)```");
  std::string script;
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), kBlock);
       it != std::sregex_iterator(); ++it) {
    script += (*it)[1].str();
  }
  return script;
}

TEST(Readme, CommandsRunAsWritten) {
  const std::string source = VENDRIX_SOURCE_DIR;
  const std::string readme = ReadTestFile(source + "/README.md");
  const std::string commands = ShellBlocks(readme);
  ASSERT_NE(std::string::npos, commands.find("-cm create_database")) << commands;

  ScopedTempDir dir;
  const std::string clone = dir.Join("clone");
  fs::create_directories(clone);
  fs::copy_file(source + "/README.md", clone + "/README.md");
  for (const char* folder : {"data", "examples"}) {
    fs::copy(source + "/" + folder, clone + "/" + folder, fs::copy_options::recursive);
  }
  fs::create_directories(dir.Join("bin"));
  fs::create_directories(dir.Join("home"));
  WriteTestFile(dir.Join("bin/cmake"), kCmakeStandIn);
  fs::permissions(dir.Join("bin/cmake"), fs::perms::owner_all);

  std::string script = "set -eu\ncd '" + clone + "'\n" + commands;
  Child shell("/bin/bash", {"-c", script},
              {{"PATH", dir.Join("bin") + ":/usr/bin:/bin"},
               {"HOME", dir.Join("home")},
               {"VENDRIX_BUILT_PROGRAM", VENDRIX_BINARY}});
  RunResult run = shell.Finish();
  ASSERT_EQ(0, run.status) << run.output;
  // The totals the README gives, from the build in the clone and from the
  // user's own installation.
  const std::string totals = "hits: 4000\npage views: 1639\nbandwidth: 190154694\n";
  size_t first = run.output.find(totals);
  ASSERT_NE(std::string::npos, first) << run.output;
  EXPECT_NE(std::string::npos, run.output.find(totals, first + 1)) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("The subpages hierarchy:")) << run.output;
  EXPECT_TRUE(fs::exists(clone + "/build-release/VedEduvevuzAzav/Configs/mysite"));
  EXPECT_TRUE(fs::exists(dir.Join("home/vendrix-data/Databases/mysite/config")));
  EXPECT_FALSE(fs::exists(dir.Join("home/vendrix/bin/VedEduvevuzAzav")));
  EXPECT_TRUE(fs::exists(dir.Join("home/other-data/Databases/mysite/config")));
}

}  // namespace
