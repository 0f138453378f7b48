// The interface images the program carries: every name of the table at its
// size and version, written once into the pictures directory, the drawn
// transparent spacer, and dimmed copies.
#include "graphs/built_in_images.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "runtime/config_struct.h"
#include "graphs/gif_test_util.h"
#include "graphs/graph_fixture.h"
#include "report/generate_html_image.h"

namespace {

namespace fs = std::filesystem;

struct Expected {
  const char* name;
  int width;
  int height;
  const char* version;
};

// Names, sizes and versions of the interface images.
const Expected kImages[] = {
    {"blank.gif", 14, 12, "GIF89a"},
    {"dir.gif", 14, 12, "GIF89a"},
    {"file.gif", 14, 12, "GIF89a"},
    {"drive.gif", 14, 12, "GIF89a"},
    {"host3.gif", 14, 12, "GIF89a"},
    {"host.gif", 14, 12, "GIF89a"},
    {"net.gif", 14, 12, "GIF89a"},
    {"go.gif", 14, 12, "GIF89a"},
    {"x.gif", 14, 12, "GIF89a"},
    {"duplicate.gif", 14, 12, "GIF89a"},
    {"lower.gif", 14, 12, "GIF89a"},
    {"right14.gif", 14, 12, "GIF89a"},
    {"rright.gif", 14, 12, "GIF89a"},
    {"down14.gif", 14, 12, "GIF89a"},
    {"ddown.gif", 14, 12, "GIF89a"},
    {"all.gif", 14, 12, "GIF89a"},
    {"right.gif", 6, 11, "GIF89a"},
    {"down.gif", 11, 6, "GIF89a"},
    {"uncheck.gif", 9, 9, "GIF89a"},
    {"check.gif", 9, 9, "GIF89a"},
    {"downarrow.gif", 9, 12, "GIF89a"},
    {"uparrow.gif", 12, 12, "GIF89a"},
    {"question.gif", 10, 10, "GIF89a"},
    {"info.gif", 12, 12, "GIF89a"},
    {"lock.gif", 12, 12, "GIF89a"},
    {"arrowminus.gif", 23, 14, "GIF89a"},
    {"arrowplus.gif", 23, 14, "GIF89a"},
    {"arrownoexp.gif", 23, 14, "GIF89a"},
    {"defbbarl.gif", 2, 12, "GIF89a"},
    {"defbbarr.gif", 3, 12, "GIF87a"},
    {"defbbaru.gif", 1, 12, "GIF87a"},
    {"title.gif", 90, 30, "GIF89a"},
    {"titleedge.gif", 1, 2, "GIF89a"},
    {"docslogo.gif", 92, 44, "GIF89a"},
    {"docspicture.gif", 350, 47, "GIF89a"},
    {"anim.gif", 64, 59, "GIF89a"},
    {"addlogdata.gif", 25, 25, "GIF89a"},
    {"rebuilddb.gif", 25, 25, "GIF89a"},
    {"editoptions.gif", 25, 25, "GIF89a"},
    {"createconfig.gif", 25, 25, "GIF89a"},
    {"createmanyconfigs.gif", 25, 25, "GIF89a"},
    {"databaseinfo.gif", 25, 25, "GIF89a"},
    {"deleteconfig.gif", 25, 25, "GIF89a"},
    {"modifydefaultconfig.gif", 25, 25, "GIF89a"},
    {"modifyprefs.gif", 25, 25, "GIF89a"},
    {"generatehtml.gif", 25, 25, "GIF89a"},
    {"sendviewbyemail.gif", 25, 25, "GIF89a"},
    {"logout.gif", 25, 25, "GIF89a"},
    {"openconfig.gif", 25, 25, "GIF89a"},
    {"quickstart.gif", 25, 25, "GIF89a"},
    {"saveas.gif", 25, 25, "GIF89a"},
    {"scheduling.gif", 25, 25, "GIF89a"},
    {"updatedb.gif", 25, 25, "GIF89a"},
    {"viewdocs.gif", 25, 25, "GIF89a"},
    {"expiredatabase.gif", 25, 25, "GIF89a"},
    {"convertdatabase.gif", 25, 25, "GIF89a"},
    {"viewstats.gif", 25, 25, "GIF89a"},
    {"admin.gif", 25, 25, "GIF89a"},
};

// How many images a GIF stream holds: its image descriptors (0x2C) outside
// the data blocks.
int FrameCount(const std::string& gif) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(gif.data());
  size_t at = 13;
  if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);  // global colour table
  int frames = 0;
  auto skipBlocks = [&] {
    while (at < gif.size() && b[at] != 0) at += b[at] + 1u;
    at++;
  };
  while (at < gif.size() && b[at] != 0x3B) {
    if (b[at] == 0x21) {  // extension: label, then data blocks
      at += 2;
      skipBlocks();
    } else if (b[at] == 0x2C) {
      frames++;
      unsigned char packed = b[at + 9];
      at += 10;
      if (packed & 0x80) at += 3u << ((packed & 7) + 1);  // local colour table
      at++;                                               // LZW code size
      skipBlocks();
    } else {
      return -1;
    }
  }
  return frames;
}

class BuiltInImagesTest : public GraphTest {
 protected:
  void SetUp() override {
    Build(JanuaryLine(1, "/a.html"));
    globals().livePages = false;  // a static report: images are available
  }
  std::string Picture(const std::string& name) { return images + "picts/" + name; }
};

TEST_F(BuiltInImagesTest, EveryNameIsWrittenAtItsSize) {
  for (const Expected& e : kImages) {
    CreateImage_E(ts(), e.name);
    ASSERT_FALSE(ts().errorFlag) << e.name << ": " << context->TakeError();
    std::string bytes = ReadTestFile(Picture(e.name));
    DecodedGIF gif(bytes);
    ASSERT_TRUE(gif.ok()) << e.name;
    EXPECT_EQ(e.width, gif.width()) << e.name;
    EXPECT_EQ(e.height, gif.height()) << e.name;
    EXPECT_EQ(e.version, gif.version()) << e.name;
    EXPECT_EQ(';', bytes.back()) << e.name << " is not a whole GIF stream";
    struct stat st;
    ASSERT_EQ(0, stat(Picture(e.name).c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777) << e.name;
    EXPECT_EQ(std::string(e.name) == "anim.gif" ? 8 : 1, FrameCount(bytes)) << e.name;
  }
  // The table holds exactly these names (the spacer is drawn, not stored),
  // and no stored image holds the end marker before its end.
  EXPECT_EQ(std::size(kImages) - 1, kBuiltInImageCount);
  for (unsigned long i = 0; i < kBuiltInImageCount; i++) {
    const BuiltInImage& image = kBuiltInImages[i];
    std::string_view stored(reinterpret_cast<const char*>(image.stored), image.storedSize);
    EXPECT_EQ(image.storedSize - 4, stored.find("\xD2\xD2\xD2\xD2")) << image.name;
    EXPECT_EQ(image.storedSize - 4, BuiltInImageBytes(image).size()) << image.name;
  }
  EXPECT_EQ(ReadTestFile(Picture("host3.gif")), ReadTestFile(Picture("host.gif")));

  // The spacer is fully transparent.
  DecodedGIF blank = DecodedGIF::FromFile(Picture("blank.gif"));
  for (int y = 0; y < 12; y++) {
    for (int x = 0; x < 14; x++) ASSERT_TRUE(blank.IsTransparent(x, y)) << x << "," << y;
  }
  // Icons stand on a transparent background.
  EXPECT_TRUE(DecodedGIF::FromFile(Picture("dir.gif")).IsTransparent(0, 0));
}

TEST_F(BuiltInImagesTest, ExistingFilesAndOtherNamesAreLeftAlone) {
  WriteTestFile(Picture("go.gif"), "the administrator's own go.gif");
  CreateImage_E(ts(), "go.gif");
  CreateImage_E(ts(), "mine.gif");
  CreateImage_E(ts(), "../escape.gif");
  ASSERT_FALSE(ts().errorFlag) << context->TakeError();
  EXPECT_EQ("the administrator's own go.gif", ReadTestFile(Picture("go.gif")));
  EXPECT_FALSE(fs::exists(Picture("mine.gif")));
  EXPECT_FALSE(fs::exists(images + "escape.gif"));

  // Without images nothing is written, even for a missing file.
  globals().imagesAvailable = false;
  CreateImage_E(ts(), "x.gif");
  CreateImage_E(ts(), "blank.gif");
  EXPECT_FALSE(fs::exists(Picture("x.gif")));
  EXPECT_FALSE(fs::exists(Picture("blank.gif")));
  globals().imagesAvailable = true;

  // The mode follows image_file_permissions.
  config().image_file_permissions = 0600;
  CreateImage_E(ts(), "x.gif");
  CreateImage_E(ts(), "blank.gif");
  for (const char* name : {"x.gif", "blank.gif"}) {
    struct stat st;
    ASSERT_EQ(0, stat(Picture(name).c_str(), &st)) << name;
    EXPECT_EQ(0600u, st.st_mode & 0777) << name;
  }

  // A pictures directory that cannot take the file: the error names it.
  globals().pictsDirectory = sstring(images + "missing/");
  CreateImage_E(ts(), "check.gif");
  ASSERT_TRUE(ts().errorFlag);
  EXPECT_NE(std::string::npos, context->TakeError().find(images + "missing/check.gif"));
}

TEST_F(BuiltInImagesTest, DimmedImagesAreLightenedCopies) {
  std::string tag = GenerateHTMLImageString_E(ts(), "dim_down.gif", 11, 6, false).str();
  ASSERT_FALSE(ts().errorFlag) << context->TakeError();
  EXPECT_EQ("<img border=\"0\" width=\"11\" height=\"6\" src=\"picts/dim_down.gif\">", tag);
  DecodedGIF base = DecodedGIF::FromFile(Picture("down.gif"));
  DecodedGIF dim = DecodedGIF::FromFile(Picture("dim_down.gif"));
  ASSERT_TRUE(base.ok());
  ASSERT_TRUE(dim.ok());
  EXPECT_EQ(base.transparent(), dim.transparent());
  ASSERT_EQ(base.colors(), dim.colors());
  for (int i = 0; i < base.colors(); i++) {
    Rgb b = base.Color(i);
    Rgb expected = i == base.transparent()
                       ? b
                       : Rgb{255 - (255 - b.red) / 4, 255 - (255 - b.green) / 4,
                             255 - (255 - b.blue) / 4};
    EXPECT_EQ(expected, dim.Color(i)) << "entry " << i;
  }
  // Where the arrow is, its colour is the lightened one.
  EXPECT_EQ(dim.Color(base.Index(5, 2)), dim.Pixel(5, 2));
  EXPECT_NE(base.Pixel(5, 2), dim.Pixel(5, 2));

  // Once there, the dimmed file is not made again.
  WriteTestFile(Picture("dim_down.gif"), "kept");
  GenerateHTMLImageString_E(ts(), "dim_down.gif", 11, 6, false);
  EXPECT_EQ("kept", ReadTestFile(Picture("dim_down.gif")));

  // A dimmed image of a base that neither exists nor is built in.
  std::string none = GenerateHTMLImageString_E(ts(), "dim_nothing.gif", 5, 5, false).str();
  EXPECT_EQ("", none);
  ASSERT_TRUE(ts().errorFlag);
  EXPECT_NE(std::string::npos, context->TakeError().find(Picture("nothing.gif")));
}

}  // namespace
