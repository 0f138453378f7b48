// Links from a statistics page to another one: one view of the profile (by
// its number in the view list) under one page descriptor. The link text is
// one of
//   - empty: no link (withheld by the hit cut-off, an e-mailed view without a
//     server address, or a static page that is neither written nor queued);
//   - a static page name between double quotes, "\"" + the first 20 hex
//     digits of MD5(AsString_E + "/" + view) + ".html\"", during
//     generate_html_files; the target page is queued for the report while the
//     current subview's offline depth allows it, and linked beyond that only
//     when it is already written or queued;
//   - a program link between double quotes: the program (or, for an e-mailed
//     view, running_statistics_url) + "?rfcf+%22" + profile + "%22+cm+vs",
//     then "+filters+" page text and "+asv+" view (or "+asv+overview"), the
//     extra words and "#" anchor. Every piece taken from a name, a filter or
//     an item is percent-encoded (EscapeSpaces_E), so no byte of it can end
//     the attribute or the word.
// Callers write "<a href=" + link + ">" and no anchor when the link is empty.
//
// The request's thread only.
#ifndef VENDRIX_REPORT_MAKE_LINK_H_
#define VENDRIX_REPORT_MAKE_LINK_H_

#include <string_view>

#include "runtime/sstring.h"

class PageDescriptor;
struct ThreadStruct;

// Sets link (and, for a single-field view, label: the target's limit on that
// field) for a link from `from` to `to` shown in view (-1: no view). forced
// skips the redirection of leaf items to the overview and the hit cut-off.
void MakeLabelAndLink_E(ThreadStruct& ts, const PageDescriptor& from, const PageDescriptor& to,
                        long view, const sstring& extraWords, const char* anchor,
                        const sstring& text, bool forced, sstring& label, sstring& link);
// The same, the view being the first view whose only subview shows dbField;
// no link when there is none.
void MakeLabelAndLinkDBFieldnum_E(ThreadStruct& ts, const PageDescriptor& from,
                                  const PageDescriptor& to, long dbField,
                                  const sstring& extraWords, const char* anchor,
                                  const sstring& text, bool forced, sstring& label, sstring& link);

// Narrows the page's limit on field as long as exactly one sub-item carries
// hits or bytes (never the date/time field; with force false only a limited
// field). Texts taken before the call stay valid.
void Optimize_E(ThreadStruct& ts, PageDescriptor& page, long field, bool force,
                unsigned long level);

// Whether a page may link back to the running program: interactive pages, or
// an e-mailed view with running_statistics_url.
bool DirectVendrixLinksAvailable(ThreadStruct& ts);

// The file name of the static page of (page, view): 20 hex digits + ".html".
sstring StaticPageFileName_E(ThreadStruct& ts, const PageDescriptor& page, long view);

// Whether a link target taken from logs or from outside (a referrer, a URL
// item, hidden_views_url) may become a link: its scheme is http, https or
// ftp, in any letter case. Anything else ("javascript:" among them) is shown
// as text only.
bool IsLinkableUrl(std::string_view url);

// Writes "<a href=" link ">" label "</a>" for a link from page to target in
// viewNumber, or nothing when no link is made; label is a template (null:
// the title of target).
void GeneratePageLink_E(ThreadStruct& ts, const PageDescriptor& page, const PageDescriptor& target,
                        long viewNumber, const sstring& extraWords, const char* anchor,
                        bool noCutoff, const char* label);

#endif  // VENDRIX_REPORT_MAKE_LINK_H_
