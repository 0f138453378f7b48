// The interface images the program carries inside itself (icons of the file
// browser and editors, check marks, expansion arrows, help marks, the table
// bar pieces, the menu buttons, logos, the progress animation), written into
// the pictures directory the first time a page refers to one, so that a
// fresh installation needs no image files. "blank.gif", the transparent
// spacer, is drawn instead of stored.
//
// The pictures are our own, drawn at build time by
// src/graphs/generator/draw_interface_images.cc against gd and compiled in.
// Each stored image is its GIF bytes followed by the end marker D2 D2 D2 D2,
// which no image contains.
//
// Any thread; the drawing of "blank.gif" takes gd_lock.
#ifndef VENDRIX_GRAPHS_BUILT_IN_IMAGES_H_
#define VENDRIX_GRAPHS_BUILT_IN_IMAGES_H_

#include <string_view>

#include "runtime/sstring.h"

struct ThreadStruct;

struct BuiltInImage {
  const char* name;
  const unsigned char* stored;  // the GIF bytes and the end marker
  unsigned long storedSize;     // both together
};

// The generated table, in no particular order; names are unique.
extern const BuiltInImage kBuiltInImages[];
extern const unsigned long kBuiltInImageCount;

inline constexpr unsigned char kImageEndMarker[4] = {0xD2, 0xD2, 0xD2, 0xD2};

// The entry of that exact name; null for other names.
const BuiltInImage* FindBuiltInImage(std::string_view name);
// The image's GIF bytes: the stored bytes up to the end marker.
std::string_view BuiltInImageBytes(const BuiltInImage& image);

// Makes sure the image of that name exists in the pictures directory: writes
// the stored bytes (atomically, mode image_file_permissions) or draws
// "blank.gif" when the file is missing. Nothing for a name outside the
// table, nothing when images are not available, and an existing file is
// never written again. Errors name the file.
void CreateImage_E(ThreadStruct& ts, const char* name);
// Draws and writes "blank.gif" (14 x 12, all transparent white) when it is
// missing.
void BuildBlank_E(ThreadStruct& ts);

// Writes to dimmedPath a copy of the GIF at basePath whose palette colours,
// the transparent one excepted, lie three quarters of the way to white.
// "{ERROR_READ_FILE}" when the base cannot be read as a GIF; write errors
// name dimmedPath.
void WriteDimmedImage_E(ThreadStruct& ts, const sstring& basePath, const sstring& dimmedPath);

#endif  // VENDRIX_GRAPHS_BUILT_IN_IMAGES_H_
