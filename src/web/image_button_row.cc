#include "web/image_button_row.h"

#include <string>

#include "report/generate_html_image.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "text/add_to_cgi.h"

void GenerateImageButtonRows_E(ThreadStruct& ts, std::initializer_list<ImageButton> buttons) {
  for (const ImageButton& button : buttons) {
    if (!button.shown) continue;
    const std::string field = std::string("cgionly_") + button.name;
    GenerateImageButtonRow_E(ts, button.name, field.c_str(), button.label);
    if (ts.errorFlag) {
      RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
      return;
    }
  }
}

void GenerateImageButtonRow_E(ThreadStruct& ts, const char* name, const char* fieldName,
                              const char* label) {
  GlobalsStruct& g = *ts.globals;
  const std::string image = std::string(name) + ".gif";
  // Only makes sure that the image file exists; the tag is written below.
  GenerateHTMLImageString_E(ts, image.c_str(), 25, 25, false);
  if (ts.errorFlag) {
    RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
    return;
  }
  const std::string source = g.pictsURL.str() + image;
  std::string linkStart;
  std::string imageTag;
  if (std::string(name) == "viewdocs") {
    linkStart = "<a href=\"" + g.programName.str() + "?ho+docs-toc\" target=\"vendrix_docs\">\n";
    imageTag = "<img width=\"25\" height=\"25\" border=\"0\" src=\"" + source + "\">\n";
  } else {
    linkStart = std::string("<a href=\"JavaScript:menuClick('") + name + "');\">";
    imageTag = std::string("<img width=\"25\" height=\"25\" border=\"0\" name=\"") + fieldName +
               "\" src=\"" + source + "\">";
  }
  std::string row = "<tr><td align=\"center\">\n" + linkStart + imageTag + "</a>" +
                    "</td><td>\n<font size=\"+2\">" + linkStart;
  AddToCGIPage_E(ts, row.c_str());
  if (!ts.errorFlag) AddToCGIPageProcessed_E(ts, label);
  if (!ts.errorFlag) AddToCGIPage_E(ts, "</a></font></td></tr>\n");
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}
