// The drawing layer over gd: GIF files written atomically with their mode and
// every write checked, and the palette falling back to the closest colour.
#include "graphs/gd_image.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "graphs/gif_test_util.h"
#include "runtime/pithreads.h"
#include "support/test_context.h"

namespace {

namespace fs = std::filesystem;

// A picture big enough that its GIF does not fit in a few hundred bytes.
GDImage NoisyImage(ThreadStruct& ts) {
  GDImage image = CreatePaletteImage_E(ts, 200, 200, "test");
  int white = AllocateColor(image.get(), 255, 255, 255);
  gdImageColorTransparent(image.get(), white);
  for (int y = 0; y < 200; y++) {
    for (int x = 0; x < 200; x++) {
      int c = AllocateColor(image.get(), (x * 37 + y * 11) % 256, (x * y) % 256, (y * 53) % 256);
      gdImageSetPixel(image.get(), x, y, c);
    }
  }
  return image;
}

std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(GIFFiles, AreWrittenWithTheImageModeAndReadBack) {
  TestContext ctx;
  ThreadStruct& ts = ctx.ts();
  ScopedTempDir dir;
  GDLockScope drawing(ts);
  GDImage image = CreatePaletteImage_E(ts, 30, 20, "test");
  ASSERT_TRUE(image);
  int white = AllocateColor(image.get(), 255, 255, 255);
  gdImageColorTransparent(image.get(), white);
  int red = AllocateColor(image.get(), 255, 0, 0);
  gdImageFilledRectangle(image.get(), 0, 0, 29, 19, white);
  gdImageSetPixel(image.get(), 7, 9, red);

  const mode_t umaskBefore = umask(022);
  umask(umaskBefore);
  for (mode_t mode : {mode_t{0644}, mode_t{0600}}) {
    std::string path = dir.Join("m" + std::to_string(mode) + ".gif");
    WriteGIFFile_E(ts, image.get(), sstring(path), mode);
    ASSERT_FALSE(ts.errorFlag) << ctx.TakeError();
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(mode, st.st_mode & 0777) << path;
    DecodedGIF gif = DecodedGIF::FromFile(path);
    ASSERT_TRUE(gif.ok());
    EXPECT_EQ(30, gif.width());
    EXPECT_EQ(20, gif.height());
    EXPECT_TRUE(gif.IsTransparent(0, 0));
    EXPECT_EQ((Rgb{255, 0, 0}), gif.Pixel(7, 9));
  }
  const mode_t umaskAfter = umask(022);
  umask(umaskAfter);
  EXPECT_EQ(umaskBefore, umaskAfter) << "the process umask changed";
  // Only the two images: no temporary file is left behind.
  EXPECT_EQ(2u, Entries(dir.path()).size());
}

TEST(GIFFiles, AFailedWriteNamesThePathAndLeavesNoFile) {
  TestContext ctx;
  ThreadStruct& ts = ctx.ts();
  ScopedTempDir dir;
  GDLockScope drawing(ts);
  GDImage image = NoisyImage(ts);
  ASSERT_TRUE(image);

  // The directory is a plain file: nothing can be created in it.
  WriteTestFile(dir.Join("notadir"), "x");
  std::string blocked = dir.Join("notadir/graph.gif");
  WriteGIFFile_E(ts, image.get(), sstring(blocked), 0644);
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_NE(std::string::npos, ctx.TakeError().find(blocked));

  // A write cut short: the file size limit stops it after 512 bytes.
  std::string cut = dir.Join("cut");
  fs::create_directory(cut);
  std::string path = cut + "/graph.gif";
  struct rlimit old;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  struct rlimit small = old;
  small.rlim_cur = 512;
  sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  WriteGIFFile_E(ts, image.get(), sstring(path), 0644);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(ts.errorFlag);
  EXPECT_NE(std::string::npos, ctx.TakeError().find(path));
  EXPECT_TRUE(Entries(cut).empty()) << "a partial or temporary file was left";

  // The same image is whole without the limit.
  WriteGIFFile_E(ts, image.get(), sstring(path), 0644);
  ASSERT_FALSE(ts.errorFlag) << ctx.TakeError();
  DecodedGIF gif = DecodedGIF::FromFile(path);
  ASSERT_TRUE(gif.ok());
  EXPECT_EQ(200, gif.width());
}

TEST(GIFFiles, AFullPaletteGivesTheClosestColour) {
  TestContext ctx;
  GDLockScope drawing(ctx.ts());
  GDImage image = CreatePaletteImage_E(ctx.ts(), 4, 4, "test");
  for (int i = 0; i < 256; i++) EXPECT_EQ(i, AllocateColor(image.get(), i, 0, 0));
  // No entry is left: (200, 3, 1) lands on the red 200 already there.
  EXPECT_EQ(200, AllocateColor(image.get(), 200, 3, 1));
  EXPECT_EQ(256, gdImageColorsTotal(image.get()));
}

TEST(GIFFiles, ReadingSomethingThatIsNoGIFFails) {
  TestContext ctx;
  ScopedTempDir dir;
  for (const char* content : {"", "GIF89a but not really"}) {
    WriteTestFile(dir.Join("bad.gif"), content);
    GDImage image = ReadGIFFile_E(ctx.ts(), sstring(dir.Join("bad.gif")));
    EXPECT_FALSE(image);
    ASSERT_TRUE(ctx.ts().errorFlag) << content;
    EXPECT_NE(std::string::npos, ctx.TakeError().find(dir.Join("bad.gif")));
  }
  GDImage missing = ReadGIFFile_E(ctx.ts(), sstring(dir.Join("missing.gif")));
  EXPECT_FALSE(missing);
  EXPECT_TRUE(ctx.ts().errorFlag);
  ctx.TakeError();
}

}  // namespace
