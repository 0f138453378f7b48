/*
 * Checks how web log fields are derived from a requested page: the file type from its extension,
 * and the screen size and colour depth from the query of one particular image. The parsers write
 * into buffers supplied by the caller, so the cases also pin down where values are cut or refused.
 * Screen data takes two steps: the parameter string is located first, then split, and the depth
 * number is exchanged for a text held in the globals. The last test fills those texts from the
 * language module.
 */
#include "logformat/web_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "support/test_context.h"

namespace {

TEST(FileType, Cases) {
  struct Case {
    const char* page;
    const char* type;  // null: no type
  };
  // The query is dropped before the extension is sought, so logo.Gif?x=1.jpg gives GIF. Digits
  // count only alongside a letter: 1B is a type, 123 is not.
  const Case kCases[] = {
      {"/index.html", "HTML"},
      {"/a/b/logo.Gif?x=1.jpg", "GIF"},
      {"/archive.tar.gz", "GZ"},
      {"/a.abcdef", "ABCDEF"},
      {"/my-file.html", "HTML"},
      {"/mp3/song.mp3", "MP3"},
      {"/a.abcdefg", nullptr},
      {"/file.123", nullptr},
      {"/dir/", nullptr},
      {"/file.", nullptr},
      {"/x.ht-ml", nullptr},
      {"", nullptr},
      {"?a.html", nullptr},
      {".gif", nullptr},  // the only dot is the first character
      {"/noextension", nullptr},
      // Six characters back from the end is the farthest a dot may stand,
      // also when that is the second character of the page.
      {"x.abcdef", "ABCDEF"},
      {"xy.abcdefg", nullptr},
      {"/a.1b", "1B"},
      {"/a.b\xe9", nullptr},
  };
  for (const Case& c : kCases) {
    char type[8];
    const size_t length = GetFileTypeOfPage(c.page, type);
    EXPECT_EQ(c.type ? std::strlen(c.type) : 0, length) << c.page;
    // A length of 0 means no type, and the buffer's content is then left unchecked.
    if (c.type && length > 0) {
      EXPECT_STREQ(c.type, type) << c.page;
    }
  }
}

TEST(ScreenInfo, LocatesTheImage) {
  std::string_view parameters;
  EXPECT_EQ(ScreenInfoSource::kInPage,
            LocateScreenInfo("/images/log_analysis_screen_info.gif?width=800&height=600&depth=16",
                             parameters));
  EXPECT_EQ("width=800&height=600&depth=16", parameters);
  // The image without parameters of its own refers the caller to the query field; only the
  // returned source is checked here.
  EXPECT_EQ(ScreenInfoSource::kInQueryField,
            LocateScreenInfo("/log_analysis_screen_info.gif", parameters));
  EXPECT_EQ(ScreenInfoSource::kNone, LocateScreenInfo("/index.html?width=1", parameters));
}

TEST(ScreenInfo, Parameters) {
  TestContext context;
  GlobalsStruct& g = context.globals();
  // The position in this table is what links a depth to its text: 1, 2, 4, 8, 16, 24 and 32 bits
  // take indexes 0 to 6. A depth outside that set, such as 15, is shown as it came.
  const char* depths[7] = {"1 bit (black/white only; no gray)",
                           "2 bit (4 colors)",
                           "4 bit (16 colors)",
                           "8 bit (256 colors)",
                           "16 bit (near full color)",
                           "24 bit (full color)",
                           "32 bit (full color)"};
  for (int i = 0; i < 7; i++) g.screenDepthTexts[i] = depths[i];
  struct Case {
    const char* parameters;  // null: no screen information
    const char* dimensions;
    const char* depth;
  };
  const Case kCases[] = {
      {"width=1024&height=768&depth=32", "1024 x 768", "32 bit (full color)"},
      {"width=1024&height=768&depth=24", "1024 x 768", "24 bit (full color)"},
      {"width=800&height=600&depth=16", "800 x 600", "16 bit (near full color)"},
      {"width=640&height=480&depth=1", "640 x 480", "1 bit (black/white only; no gray)"},
      {"width=1024&height=768&depth=15", "1024 x 768", "15"},
      {"width=1024&height=768", "(-) x (-)", "(-)"},
      {"height=768&width=1024&depth=8", "(-) x (-)", "(-)"},
      {"width=&height=768&depth=8", "(-) x (-)", "(-)"},
      {"width=123456&height=768&depth=32&x=y", "12345 x 768", "32&x="},
      {nullptr, "(-) x (-)", "(-)"},
  };
  for (const Case& c : kCases) {
    // Five characters fit in width and height beside the terminator, so 123456 becomes 12345.
    // Depth is cut at five as well and does not stop at an ampersand, hence "32&x=". A missing,
    // empty or misplaced parameter turns all three values into (-).
    char width[6], height[6], depth[8];
    ParseScreenInfo(c.parameters, width, height, depth);
    // A std::string must not be built from a null pointer, so the null case gets a printable
    // label.
    std::string label = c.parameters ? c.parameters : "(null)";
    EXPECT_EQ(c.dimensions, std::string(width) + " x " + height) << label;
    EXPECT_STREQ(c.depth, ScreenDepthValue(g, depth)) << label;
  }
}

TEST(WebFieldTexts, CopiedFromTheLanguageModule) {
  ScopedTempDir dir;
  SetVedEduvevuzAzavDirectory(dir.path() + "/");
  {
    TestContext context;
    CopyWebFieldTexts_E(context.ts());
    ASSERT_FALSE(context.ts().errorFlag) << context.TakeError();
    GlobalsStruct& g = context.globals();
    // Wrapping the C string makes this a comparison of contents rather than of pointers.
    EXPECT_EQ("(no search engine)", std::string(g.noSearchEngineText.c_str()));
    EXPECT_EQ("(no search phrase)", std::string(g.noSearchPhraseText.c_str()));
    EXPECT_EQ("(no type)", std::string(g.noFileTypeText.c_str()));
    EXPECT_EQ("(not a spider)", std::string(g.noSpiderText.c_str()));
    EXPECT_EQ("(not a worm)", std::string(g.noWormText.c_str()));
    EXPECT_EQ("(spider)", std::string(g.spiderText.c_str()));
    EXPECT_EQ("IP Address", std::string(g.ipAddressText.c_str()));
    EXPECT_EQ("32 bit (full color)", std::string(g.screenDepthTexts[6].c_str()));
  }
  SetVedEduvevuzAzavDirectory("");
}

}  // namespace
