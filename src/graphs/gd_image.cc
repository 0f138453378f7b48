#include "graphs/gd_image.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "runtime/file_utilities.h"
#include "runtime/thread_struct.h"

namespace {

// gd keeps coordinates in int and multiplies them while it fills; beyond this
// range nothing lands on an image anyway.
constexpr double kLargestCoordinate = 1000000.0;

// GIF files read back (dimmed images) are interface images of a few
// kilobytes; anything far larger is not one of ours.
constexpr std::streamoff kLargestGIFRead = 16 * 1024 * 1024;

void RaiseOutOfMemory(ThreadStruct& ts, double bytes, const char* what, const char* file,
                      unsigned long line) {
  Raise_E(ts, "{ERROR_OUT_OF_MEMORY2}",
          {sstring(std::to_string(static_cast<long long>(bytes))), what}, file, line);
}

struct GDMemory {
  void operator()(void* data) const { gdFree(data); }
};

}  // namespace

GDImage CreatePaletteImage_E(ThreadStruct& ts, long width, long height, const char* what) {
  GDImage image;
  if (width > 0 && height > 0 && width <= 100000 && height <= 100000) {
    image.reset(gdImageCreate(static_cast<int>(width), static_cast<int>(height)));
  }
  if (!image) {
    RaiseOutOfMemory(ts, static_cast<double>(width) * static_cast<double>(height), what, __FILE__,
                     __LINE__);
  }
  return image;
}

int AllocateColor(gdImagePtr image, int red, int green, int blue) {
  int index = gdImageColorAllocate(image, red, green, blue);
  if (index < 0) index = gdImageColorClosest(image, red, green, blue);
  return index;
}

int AllocateColor(gdImagePtr image, const CCColor& color) {
  return AllocateColor(image, color.red, color.green, color.blue);
}

int PixelCoordinate(double value) {
  if (std::isnan(value)) return 0;
  if (value > kLargestCoordinate) return static_cast<int>(kLargestCoordinate);
  if (value < -kLargestCoordinate) return -static_cast<int>(kLargestCoordinate);
  return static_cast<int>(value);
}

void FillPolygon_E(ThreadStruct& ts, gdImagePtr image, const gdPoint* points, int count,
                   int color) {
  // gd keeps a scratch array of count entries for the fill; it draws nothing
  // when it cannot grow it.
  gdImageFilledPolygon(image, const_cast<gdPointPtr>(points), count, color);
  if (count >= 3 && (!image->polyInts || image->polyAllocated < count)) {
    RaiseOutOfMemory(ts, static_cast<double>(count) * sizeof(int), "polygon", __FILE__, __LINE__);
  }
}

void SetLineStyle_E(ThreadStruct& ts, gdImagePtr image, int* style, int count) {
  gdImageSetStyle(image, style, count);
  if (!image->style || image->styleLength != count) {
    RaiseOutOfMemory(ts, static_cast<double>(count) * sizeof(int), "line style", __FILE__,
                     __LINE__);
  }
}

void WriteGIFFile_E(ThreadStruct& ts, gdImagePtr image, const sstring& path, mode_t mode) {
  int size = 0;
  std::unique_ptr<void, GDMemory> data(gdImageGifPtr(image, &size));
  if (!data || size <= 0) {
    Raise_E(ts, "{ERROR_CREATE_FILE}", {Literal(path), "the image could not be encoded"}, __FILE__,
            __LINE__);
    return;
  }
  WriteFileAtomically_E(ts, path.c_str(), data.get(), static_cast<unsigned long>(size), mode);
  CATCH_AND_RETURN();
}

GDImage ReadGIFFile_E(ThreadStruct& ts, const sstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary | std::ios::ate);
  std::streamoff length = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  std::string bytes;
  if (length > 0 && length <= kLargestGIFRead) {
    bytes.resize(static_cast<size_t>(length));
    in.seekg(0);
    in.read(bytes.data(), length);
    if (!in) bytes.clear();
  }
  GDImage image;
  if (!bytes.empty()) {
    image.reset(gdImageCreateFromGifPtr(static_cast<int>(bytes.size()), bytes.data()));
  }
  if (!image) {
    Raise_E(ts, "{ERROR_READ_FILE}", {Literal(path)}, __FILE__, __LINE__);
  }
  return image;
}
