#include "runtime/make_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "runtime/globals_struct.h"
#include "support/test_context.h"
#include "text/language_module.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
  return st.st_mode & 07777;
}

std::string Param1(TestContext& context) {
  return GetLanguageModuleVariable_E(context.ts(), "PARAM1").str();
}

// dir/a (file), dir/sub/b (file), dir/sub/deeper/c (file)
void MakeTree(const std::string& dir) {
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  WriteTestFile(dir + "/a", "a");
  ASSERT_EQ(0, mkdir((dir + "/sub").c_str(), 0755));
  WriteTestFile(dir + "/sub/b", "b");
  ASSERT_EQ(0, mkdir((dir + "/sub/deeper").c_str(), 0755));
  WriteTestFile(dir + "/sub/deeper/c", "c");
}

}  // namespace

TEST(MakeDirectory, Cases) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ScopedTempDir dir;
  WriteTestFile(dir.Join("plain"), "x");
  mode_t old = umask(077);

  struct Case {
    std::string path;
    int result;
    bool madeHere;
  };
  const Case kCases[] = {
      {dir.path(), 1, false},            // exists already
      {dir.Join("plain"), 1, false},     // a plain file counts
      {dir.Join("new") + "/", 1, true},  // trailing "/" ignored
      {dir.Join("missing/child"), 0, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.result, MakeDirectory_E(ts, c.path.c_str(), false, 0755)) << c.path;
    EXPECT_FALSE(ts.errorFlag) << c.path;
  }
  umask(old);
  EXPECT_EQ(0755u, ModeOf(dir.Join("new")));  // exact, whatever the umask
  EXPECT_EQ(0700u, ModeOf(dir.path()));       // untouched

  EXPECT_EQ(0, MakeDirectory_E(ts, "", false, 0755));
  EXPECT_FALSE(ts.errorFlag);
  EXPECT_EQ(0, MakeDirectory_E(ts, "", true, 0755));
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_EQ("", Param1(context));
  context.TakeError();

  std::string missing = dir.Join("missing/child/");
  EXPECT_EQ(0, MakeDirectory_E(ts, missing.c_str(), true, 0755));
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_STREQ("{ERROR_CREATE_DIRECTORY}", ErrorStreamText(ts));
  EXPECT_EQ(dir.Join("missing/child"), Param1(context));
  context.TakeError();

  std::string tooLong(5000, 'a');
  EXPECT_EQ(0, MakeDirectory_E(ts, (dir.path() + "/" + tooLong).c_str(), false, 0755));
}

TEST(DeleteRecursively, DeletesTreesAndStopsWhereTold) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ScopedTempDir dir;

  DeleteRecursively_E(ts, dir.Join("missing").c_str(), true, false);
  EXPECT_FALSE(ts.errorFlag);

  std::string tree = dir.Join("tree");
  MakeTree(tree);
  DeleteRecursively_E(ts, tree.c_str(), false, false);
  ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  EXPECT_TRUE(Exists(tree));
  EXPECT_FALSE(Exists(tree + "/a"));
  EXPECT_FALSE(Exists(tree + "/sub"));

  MakeTree(dir.Join("tree2"));
  DeleteRecursively_E(ts, dir.Join("tree2").c_str(), true, false);
  ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  EXPECT_FALSE(Exists(dir.Join("tree2")));

  // A file at the path: deleted with deletePathItself, else an error.
  WriteTestFile(dir.Join("file"), "f");
  DeleteRecursively_E(ts, dir.Join("file").c_str(), false, false);
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_STREQ("{ERROR_READ_DIR_CONTENTS}", ErrorStreamText(ts));
  context.TakeError();
  DeleteRecursively_E(ts, dir.Join("file").c_str(), true, false);
  EXPECT_FALSE(ts.errorFlag);
  EXPECT_FALSE(Exists(dir.Join("file")));
}

TEST(DeleteRecursively, RefusesSubdirectoriesBeforeDeletingAnything) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ScopedTempDir dir;
  std::string tree = dir.Join("tree");
  MakeTree(tree);
  DeleteRecursively_E(ts, tree.c_str(), true, true);
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_STREQ("{ERROR_SUBDIRECTORIES_FOUND}", ErrorStreamText(ts));
  EXPECT_EQ(tree, Param1(context));
  context.TakeError();
  EXPECT_TRUE(Exists(tree + "/a"));
  EXPECT_TRUE(Exists(tree + "/sub/deeper/c"));
}

TEST(DeleteRecursively, HiddenEntriesStayAndKeepTheirDirectory) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ScopedTempDir dir;
  std::string tree = dir.Join("tree");
  ASSERT_EQ(0, mkdir(tree.c_str(), 0755));
  WriteTestFile(tree + "/.hidden", "h");
  WriteTestFile(tree + "/shown", "s");
  DeleteRecursively_E(ts, tree.c_str(), true, false);
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_STREQ("{ERROR_DELETE_DIRECTORY}", ErrorStreamText(ts));
  EXPECT_EQ(tree, Param1(context));
  context.TakeError();
  EXPECT_FALSE(Exists(tree + "/shown"));
  EXPECT_TRUE(Exists(tree + "/.hidden"));
}

TEST(DeleteRecursively, NeverFollowsSymbolicLinks) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ScopedTempDir dir;
  std::string outside = dir.Join("outside");
  MakeTree(outside);
  WriteTestFile(dir.Join("outside-file"), "keep");

  std::string tree = dir.Join("tree");
  ASSERT_EQ(0, mkdir(tree.c_str(), 0755));
  ASSERT_EQ(0, mkdir((tree + "/sub").c_str(), 0755));
  ASSERT_EQ(0, symlink(outside.c_str(), (tree + "/link-to-dir").c_str()));
  ASSERT_EQ(0, symlink(outside.c_str(), (tree + "/sub/deep-link").c_str()));
  ASSERT_EQ(0, symlink(dir.Join("outside-file").c_str(), (tree + "/link-to-file").c_str()));
  ASSERT_EQ(0, symlink(dir.Join("gone").c_str(), (tree + "/dangling").c_str()));

  DeleteRecursively_E(ts, tree.c_str(), true, false);
  ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  EXPECT_FALSE(Exists(tree));
  EXPECT_TRUE(Exists(outside + "/a"));
  EXPECT_TRUE(Exists(outside + "/sub/deeper/c"));
  EXPECT_EQ("keep", ReadTestFile(dir.Join("outside-file")));

  // The path itself a link to a directory: removed as a link, or refused.
  std::string top = dir.Join("top-link");
  ASSERT_EQ(0, symlink(outside.c_str(), top.c_str()));
  DeleteRecursively_E(ts, top.c_str(), false, false);
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_STREQ("{ERROR_READ_DIR_CONTENTS}", ErrorStreamText(ts));
  context.TakeError();
  DeleteRecursively_E(ts, top.c_str(), true, false);
  ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  EXPECT_FALSE(Exists(top));
  EXPECT_TRUE(Exists(outside + "/a"));
  EXPECT_TRUE(Exists(outside + "/sub/b"));
}

TEST(DirectoryListing, SkipsHiddenEntriesAndJoinsPaths) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ScopedTempDir dir;
  WriteTestFile(dir.Join(".only-hidden"), "");
  DIR* handle = OpenDirectory(dir.path().c_str());
  ASSERT_NE(nullptr, handle);
  EXPECT_EQ(nullptr, GetNextDirectoryItem_E(ts, handle, dir.path().c_str(), true));
  CloseDirectory(handle);

  WriteTestFile(dir.Join("x"), "");
  for (const std::string& path : {dir.path(), dir.path() + "/"}) {
    handle = OpenDirectory(path.c_str());
    ASSERT_NE(nullptr, handle);
    const char* item = GetNextDirectoryItem_E(ts, handle, path.c_str(), true);
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(dir.Join("x"), item) << path;
    EXPECT_EQ(nullptr, GetNextDirectoryItem_E(ts, handle, path.c_str(), true));
    CloseDirectory(handle);
  }
  handle = OpenDirectory(dir.path().c_str());
  EXPECT_STREQ("x", GetNextDirectoryItem_E(ts, handle, dir.path().c_str(), false));
  CloseDirectory(handle);
  EXPECT_EQ(nullptr, OpenDirectory(dir.Join("missing").c_str()));
}

TEST(TempImagesDirectories, MadeOncePerRequest) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  ScopedTempDir dir;
  ConfigStruct& c = context.config();
  GlobalsStruct& g = context.globals();
  c.serverDirectory = sstring(dir.path() + "/");
  c.serverURL = "/stats/";
  c.share_bar_box_images = false;
  g.clientAddress = sstring(std::string(300, 'a'));

  // Not a CGI, web-server or e-mail run: nothing.
  MakeTempImagesDirectories_E(ts);
  EXPECT_FALSE(g.imagesReady);
  EXPECT_FALSE(Exists(dir.Join("TempImages")));

  g.cgiMode = true;
  MakeTempImagesDirectories_E(ts);
  ASSERT_FALSE(ts.errorFlag) << context.TakeError();
  ASSERT_TRUE(g.imagesReady);
  std::string directory = g.tempImageDirectory.str();
  EXPECT_TRUE(Exists(directory));
  std::string relative = directory.substr(dir.path().size() + 1);
  EXPECT_EQ("/stats/" + relative, g.tempImageURL.str());
  EXPECT_NE(std::string::npos, relative.find("/" + std::string(249, 'a') + "/")) << relative;
  EXPECT_EQ(std::string::npos, relative.find(std::string(250, 'a')));
  EXPECT_EQ(g.tempImageDirectory, g.sharedImageDirectory);
  EXPECT_EQ(g.tempImageURL, g.sharedImageURL);

  MakeTempImagesDirectories_E(ts);  // a second call changes nothing
  EXPECT_EQ(directory, g.tempImageDirectory.str());

  TestContext shared;
  shared.config().serverDirectory = sstring(dir.path() + "/");
  shared.config().serverURL = "/stats/";
  shared.config().configurationMode = "send_view_by_email";
  MakeTempImagesDirectories_E(shared.ts());
  ASSERT_FALSE(shared.ts().errorFlag) << shared.TakeError();
  EXPECT_EQ(dir.path() + "/SharedImages/", shared.globals().sharedImageDirectory.str());
  EXPECT_EQ("/stats/SharedImages/", shared.globals().sharedImageURL.str());
  EXPECT_TRUE(Exists(dir.Join("SharedImages")));

  // A server directory that cannot take images: silently no images.
  TestContext unusable;
  unusable.config().serverDirectory = sstring(dir.Join("missing/"));
  unusable.globals().cgiMode = true;
  MakeTempImagesDirectories_E(unusable.ts());
  EXPECT_FALSE(unusable.ts().errorFlag);
  EXPECT_FALSE(unusable.globals().imagesReady);
}
