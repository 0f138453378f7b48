// The web-derived log fields as operations over text: the file type of a
// page, the screen-information request and its parameters, the screen depth
// texts, and the fixed texts these fields use. The log entry's derivations
// (domain and referrer descriptions, search phrase and engine, file type,
// screen dimensions and depth, spider, worm) are built from these and from
// the recognisers of tables/.
//
// Any thread; nothing here allocates except where a function says it uses
// the temporary string pool.
#ifndef VENDRIX_LOGFORMAT_WEB_FIELDS_H_
#define VENDRIX_LOGFORMAT_WEB_FIELDS_H_

#include <cstddef>
#include <string_view>

struct GlobalsStruct;
struct ThreadStruct;

// The file type of a page: the extension of its path (before the first
// "?"), 1 to 6 letters and digits with at least one letter, upper-cased into
// type; returns its length. 0 when the page has none (type is then empty).
[[nodiscard]] size_t GetFileTypeOfPage(std::string_view page, char (&type)[8]);

// The image whose request carries the visitor's screen information.
inline constexpr std::string_view kScreenInfoImage = "/log_analysis_screen_info.gif";

enum class ScreenInfoSource {
  kNone,          // the page is not the screen-information image
  kInPage,        // parameters is the text after its "?"
  kInQueryField,  // the image without "?": the parameters are in "cs-uri-query"
};
// Finds the screen-information image anywhere in the page.
ScreenInfoSource LocateScreenInfo(std::string_view page, std::string_view& parameters);

// Screen width, height and depth from the parameter text ("width=1024&
// height=768&depth=32"), each cut to 5 characters; all three "(-)" when the
// text is null, a parameter is missing or out of order, or the width is empty.
void ParseScreenInfo(const char* parameters, char (&width)[6], char (&height)[6],
                     char (&depth)[8]);

// The screen depth value: the description of a known depth (1, 2, 4, 8, 16,
// 24, 32) from g.screenDepthTexts, else the depth text itself.
const char* ScreenDepthValue(const GlobalsStruct& g, const char* depth);

// Copies the fixed texts of the web-derived fields from the language module
// into the GlobalsStruct (done before log data is read, so that no
// derivation looks a text up per line). A failing lookup is raised in ts.
void CopyWebFieldTexts_E(ThreadStruct& ts);

#endif  // VENDRIX_LOGFORMAT_WEB_FIELDS_H_
