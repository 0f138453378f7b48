// The one layer between the graphs and gd: palette images that are destroyed
// on every way out, creation and polygon filling that report a lack of
// memory, colour allocation that falls back to the closest colour once the
// 256 entries of the palette are taken, and GIF files that are encoded in
// memory and written atomically with every write checked, so that a failed
// write leaves no partial file and reports the path.
//
// gd keeps global state in its drawing routines; every call here runs while
// the calling thread holds gd_lock (GDLockScope or StartUsingGD,
// runtime/pithreads.h).
#ifndef VENDRIX_GRAPHS_GD_IMAGE_H_
#define VENDRIX_GRAPHS_GD_IMAGE_H_

#include <gd.h>
#include <sys/types.h>

#include <memory>

#include "runtime/sstring.h"
#include "runtime/utilities.h"

struct ThreadStruct;

struct GDImageDeleter {
  void operator()(gdImagePtr image) const {
    if (image) gdImageDestroy(image);
  }
};
using GDImage = std::unique_ptr<gdImage, GDImageDeleter>;

// A palette image of width x height pixels; null with "{ERROR_OUT_OF_MEMORY2}"
// (the pixel count and what) raised when gd cannot make it.
GDImage CreatePaletteImage_E(ThreadStruct& ts, long width, long height, const char* what);

// A new palette entry for the colour, or the closest colour of a full palette.
int AllocateColor(gdImagePtr image, int red, int green, int blue);
int AllocateColor(gdImagePtr image, const CCColor& color);

// A gd coordinate: the value truncated toward zero, limited to the range gd
// can draw at; not-a-number gives 0.
int PixelCoordinate(double value);

// Fills the polygon of count points; "{ERROR_OUT_OF_MEMORY2}" when gd could not
// get the memory for it.
void FillPolygon_E(ThreadStruct& ts, gdImagePtr image, const gdPoint* points, int count,
                   int color);
// Sets the line style for gdStyled lines; "{ERROR_OUT_OF_MEMORY2}" when gd
// could not keep it.
void SetLineStyle_E(ThreadStruct& ts, gdImagePtr image, int* style, int count);

// Writes the image as a GIF file at path with the given mode (no umask
// change): encoded in memory, written to a temporary file in the same
// directory, synced and renamed over path. Errors name the path.
void WriteGIFFile_E(ThreadStruct& ts, gdImagePtr image, const sstring& path, mode_t mode);

// Reads the GIF file at path (its first image); null with "{ERROR_READ_FILE}"
// (PARAM1 path) when the file cannot be read or holds no GIF image.
GDImage ReadGIFFile_E(ThreadStruct& ts, const sstring& path);

#endif  // VENDRIX_GRAPHS_GD_IMAGE_H_
