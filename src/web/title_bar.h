// The coloured title bar written at the top of every administrative page.
#ifndef VENDRIX_WEB_TITLE_BAR_H_
#define VENDRIX_WEB_TITLE_BAR_H_

#include "runtime/sstring.h"

struct ThreadStruct;

// Writes the bar in administrative_bar_color with one-pixel lines in the
// colour at factors 0.8 and 0.4 above and below it; title is a template
// (expanded here), never outside text.
void GenerateTitleBar_E(ThreadStruct& ts, const sstring& title);

#endif  // VENDRIX_WEB_TITLE_BAR_H_
