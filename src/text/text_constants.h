// Settings of the build that the text subsystem writes into texts and
// headers: the version, the branding and the product's addresses.
#ifndef VENDRIX_TEXT_TEXT_CONSTANTS_H_
#define VENDRIX_TEXT_TEXT_CONSTANTS_H_

#include <sys/types.h>

inline constexpr const char* kVersionText = "6.3.11";

// Exactly one branding is built.
inline constexpr bool kBrandingIsVendrix = true;
inline constexpr bool kBrandingIsOtherFirm = false;

inline constexpr const char* kSupportEmail = "support@vendrix.example";
inline constexpr const char* kCopyrightHolder = "The Vendrix developers";
inline constexpr const char* kProductUrl = "https://www.vendrix.example/";

inline constexpr const char* kOtherFirmProductName = "Grey Kite Reporter";
inline constexpr const char* kOtherFirmExecutableDocs = "zentally";
inline constexpr const char* kOtherFirmSupportEmail = "support@greykite.example";
inline constexpr const char* kOtherFirmUrl = "https://www.greykite.example/";
inline constexpr const char* kOtherFirmCopyrightHolder = "Grey Kite";

// The Languages folder of the data directory and the files written into it.
inline constexpr mode_t kLanguagesDirectoryMode = 0750;
inline constexpr mode_t kLanguageFileMode = 0640;

#endif  // VENDRIX_TEXT_TEXT_CONSTANTS_H_
