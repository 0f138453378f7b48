// One row of an image-button menu (the administrative main menu and the
// profile administration page): the entry's 25 by 25 image and its label,
// both links that post the page's "menuForm" with the entry's name through
// the page's own menuClick script. The documentation entry ("viewdocs")
// opens the documentation contents in its own window instead.
#ifndef VENDRIX_WEB_IMAGE_BUTTON_ROW_H_
#define VENDRIX_WEB_IMAGE_BUTTON_ROW_H_

#include <initializer_list>

struct ThreadStruct;

// name: the entry's name (letters only: it is written into a script call
// unescaped) and the stem of its image file; fieldName: the image's name
// attribute; label: a template (text-variable references), never outside
// text. Errors through ts.
void GenerateImageButtonRow_E(ThreadStruct& ts, const char* name, const char* fieldName,
                              const char* label);

// One entry of an image-button menu: its name (also "cgionly_" + name is the
// image's field name), its label template, and whether it is shown.
struct ImageButton {
  const char* name;
  const char* label;
  bool shown;
};
// The rows of the shown entries, in order.
void GenerateImageButtonRows_E(ThreadStruct& ts, std::initializer_list<ImageButton> buttons);

#endif  // VENDRIX_WEB_IMAGE_BUTTON_ROW_H_
