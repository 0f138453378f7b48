// Reading a GIF back with gd in a test: its size, palette, transparent colour
// and the colour of chosen pixels. Images are compared this way, never byte
// for byte.
#ifndef VENDRIX_TESTS_GRAPHS_GIF_TEST_UTIL_H_
#define VENDRIX_TESTS_GRAPHS_GIF_TEST_UTIL_H_

#include <gd.h>

#include <memory>
#include <string>

#include "support/test_context.h"

struct Rgb {
  int red = -1;
  int green = -1;
  int blue = -1;
  bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "(" << c.red << "," << c.green << "," << c.blue << ")";
}

class DecodedGIF {
 public:
  // Decodes the bytes; ok() is false when gd finds no GIF image in them.
  explicit DecodedGIF(const std::string& bytes) : bytes_(bytes) {
    if (!bytes.empty()) {
      image_.reset(gdImageCreateFromGifPtr(static_cast<int>(bytes.size()),
                                           const_cast<char*>(bytes.data())));
    }
  }
  static DecodedGIF FromFile(const std::string& path) { return DecodedGIF(ReadTestFile(path)); }

  bool ok() const { return image_ != nullptr; }
  int width() const { return gdImageSX(image_.get()); }
  int height() const { return gdImageSY(image_.get()); }
  int colors() const { return gdImageColorsTotal(image_.get()); }
  int transparent() const { return gdImageGetTransparent(image_.get()); }
  std::string version() const { return bytes_.substr(0, 6); }
  int Index(int x, int y) const { return gdImageGetPixel(image_.get(), x, y); }
  Rgb Color(int index) const {
    return Rgb{gdImageRed(image_.get(), index), gdImageGreen(image_.get(), index),
               gdImageBlue(image_.get(), index)};
  }
  Rgb Pixel(int x, int y) const { return Color(Index(x, y)); }
  bool IsTransparent(int x, int y) const { return Index(x, y) == transparent(); }
  gdImagePtr image() const { return image_.get(); }

 private:
  struct Destroy {
    void operator()(gdImagePtr image) const { gdImageDestroy(image); }
  };
  std::string bytes_;
  std::unique_ptr<gdImage, Destroy> image_;
};

#endif  // VENDRIX_TESTS_GRAPHS_GIF_TEST_UTIL_H_
