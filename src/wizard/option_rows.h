// Option form rows: one HTML table row per option, its label with the help
// icon in the first of four columns and a control holding the option's
// current value in the others. The control is named by the option's
// shortcut, so the posted form reads back as configuration words. Rows stand
// in four-column sections (tables); the kind of the open section is kept in
// GlobalsStruct::annotationSection:
//   0  plain rows, a table is open
//   5  colour rows, a table with the red/green/blue heading is open
//   6  vector rows, a table with the x/y/z heading is open
//   1, 4, 7  no table is open (7 also at the start of a category table)
//
// Text, number, size, permission and triple rows write nothing while the
// option `interview` is empty (they appear on configuration pages only);
// the check box, the log-format menu and the matching-files list always do.
// Values are shown HTML-escaped; password rows are written empty (an empty
// password field leaves the stored password unchanged).
//
// Threads: the request's own thread.
#ifndef VENDRIX_WIZARD_OPTION_ROWS_H_
#define VENDRIX_WIZARD_OPTION_ROWS_H_

#include "runtime/sstring.h"

class PageDescriptor;
struct ThreadStruct;

// A hidden field with "f" and the check box with "t", so the form always
// sends the option; nothing when formRow is clear.
void AddCheckboxAnnotation_E(ThreadStruct& ts, const PageDescriptor& page, bool formRow,
                             const sstring& shortcut, bool value);
// A text field (a password field for "lsfp" and "cvsp"; a menu of the visible
// views for "vtsbe" and "asv" when the profile has views); the value with its
// %xx escapes decoded. A maximum length below 60 sizes the field; with
// browseButton a "Browse..." button "browsefor_" + shortcut follows, and a
// path that the file browser has just chosen for this option is shown
// instead of the value.
void AddStringAnnotation_E(ThreadStruct& ts, const PageDescriptor& page, const sstring& shortcut,
                           const sstring& value, long maxLength, bool browseButton);
void AddLongAnnotation_E(ThreadStruct& ts, const PageDescriptor& page, const sstring& shortcut,
                         long value);
// The size as " Gig", " Meg", "k" or bytes.
void AddBytesAnnotation_E(ThreadStruct& ts, const PageDescriptor& page, const sstring& shortcut,
                          double bytes);
// Octal, at least three digits.
void AddPermissionsAnnotation_E(ThreadStruct& ts, const PageDescriptor& page,
                                const sstring& shortcut, long permissions);
// A colour or vector: three fields shortcut[-number]_1_of_3 .. _3_of_3; a
// number other than 0 replaces "(number)" or "(NUMBER)" in the label.
void AddTripleAnnotation_E(ThreadStruct& ts, const PageDescriptor& page, const sstring& shortcut,
                           long number, long first, long second, long third);

void BeginFourColumnAnnotationSection_E(ThreadStruct& ts, bool headingRow, bool colourHeadings,
                                        bool openTable);
void EndFourColumnAnnotationSection_E(ThreadStruct& ts);
// Moves the section state to kind, closing and opening tables as needed
// (plain rows may stand in a colour or vector table).
void SwitchAnnotationSection_E(ThreadStruct& ts, int kind);
// Closes the open four-column table, if any; the kind stays.
void EndAnnotationSection_E(ThreadStruct& ts);

// The log-format menu "lff": the formats that detection found, in the order
// found, or every known format when there was no detection.
void AddLogFileFormatAnnotation_E(ThreadStruct& ts, const PageDescriptor& page);
// When the form asked for it ("showmatches"): the files that the profile's
// log source matches now. Opens the source (a command source runs).
void AddLogSourceExtras_E(ThreadStruct& ts);

#endif  // VENDRIX_WIZARD_OPTION_ROWS_H_
