#include "graphs/built_in_images.h"

#include <algorithm>

#include "runtime/config_struct.h"
#include "graphs/gd_image.h"
#include "report/annotate.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/pithreads.h"
#include "runtime/thread_struct.h"

namespace {

constexpr const char kBlankName[] = "blank.gif";

}  // namespace

const BuiltInImage* FindBuiltInImage(std::string_view name) {
  for (unsigned long i = 0; i < kBuiltInImageCount; i++) {
    if (name == std::string_view(kBuiltInImages[i].name)) return &kBuiltInImages[i];
  }
  return nullptr;
}

std::string_view BuiltInImageBytes(const BuiltInImage& image) {
  std::string_view stored(reinterpret_cast<const char*>(image.stored), image.storedSize);
  std::string_view marker(reinterpret_cast<const char*>(kImageEndMarker), sizeof kImageEndMarker);
  return stored.substr(0, std::min(stored.find(marker), stored.size()));
}

void CreateImage_E(ThreadStruct& ts, const char* name) {
  bool available = ImagesAvailable(ts);
  CATCH_AND_RETURN();
  if (!available || !name) return;
  if (std::string_view(name) == std::string_view(kBlankName)) {
    GDLockScope drawing(ts);
    BuildBlank_E(ts);
    CATCH_AND_RETURN();
    return;
  }
  const BuiltInImage* image = FindBuiltInImage(name);
  if (!image) return;
  const sstring path = ts.globals->pictsDirectory + name;
  // A file already there (ours, or one the administrator put in its place)
  // stays as it is.
  if (FileExists(ts, path.c_str())) return;
  std::string_view bytes = BuiltInImageBytes(*image);
  WriteFileAtomically_E(ts, path.c_str(), bytes.data(), bytes.size(),
                        ts.config->image_file_permissions);
  CATCH_AND_RETURN();
}

void BuildBlank_E(ThreadStruct& ts) {
  const sstring path = ts.globals->pictsDirectory + kBlankName;
  if (FileExists(ts, path.c_str())) return;
  GDLockScope drawing(ts);
  GDImage image = CreatePaletteImage_E(ts, 14, 12, kBlankName);
  CATCH_AND_RETURN();
  const int white = AllocateColor(image.get(), 255, 255, 255);
  gdImageColorTransparent(image.get(), white);
  gdImageFilledRectangle(image.get(), 0, 0, 13, 11, white);
  WriteGIFFile_E(ts, image.get(), path, ts.config->image_file_permissions);
  CATCH_AND_RETURN();
}

void WriteDimmedImage_E(ThreadStruct& ts, const sstring& basePath, const sstring& dimmedPath) {
  GDLockScope drawing(ts);
  GDImage image = ReadGIFFile_E(ts, basePath);
  CATCH_AND_RETURN();
  const int transparent = gdImageGetTransparent(image.get());
  const int colors = gdImageColorsTotal(image.get());
  for (int i = 0; i < colors; i++) {
    if (i == transparent) continue;
    image->red[i] = 255 - (255 - image->red[i]) / 4;
    image->green[i] = 255 - (255 - image->green[i]) / 4;
    image->blue[i] = 255 - (255 - image->blue[i]) / 4;
  }
  WriteGIFFile_E(ts, image.get(), dimmedPath, ts.config->default_permissions);
  CATCH_AND_RETURN();
}
