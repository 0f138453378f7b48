// The image tags of the program's GIF images (icons, triangles, check boxes):
// the tag refers to the image through the images URL (picts/ of a static
// report), or through its part of the message in an e-mailed view, and the
// image file is made first when it is missing (a built-in image, or a dimmed
// copy of one for a name beginning with "dim_").
//
// The request's thread; the drawing itself takes the drawing lock.
#ifndef VENDRIX_REPORT_GENERATE_HTML_IMAGE_H_
#define VENDRIX_REPORT_GENERATE_HTML_IMAGE_H_

#include "runtime/sstring.h"

struct ThreadStruct;

// "<img border=\"0\" width=\"W\" height=\"H\" src=\"SOURCE\">"; empty, error
// set, when the image cannot be made.
sstring GenerateHTMLImageString_E(ThreadStruct& ts, const sstring& name, long width, long height,
                                  bool shared);
// Appends that tag to the page; nothing after an error.
void GenerateHTMLImage_E(ThreadStruct& ts, const sstring& name, long width, long height,
                         bool shared);

#endif  // VENDRIX_REPORT_GENERATE_HTML_IMAGE_H_
