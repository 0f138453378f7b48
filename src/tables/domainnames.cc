#include "tables/domainnames.h"

#include <array>
#include <cstring>

#include "runtime/globals_struct.h"
#include "runtime/process_values.h"
#include "runtime/string_ops_imp.h"
#include "runtime/thread_struct.h"
#include "tables/tables_thread_state.h"
#include "text/language_module.h"

namespace {

struct DomainCode {
  const char* key;          // the first two letters of a code, lower case
  const char* description;  // a code of exactly two letters
  const char* longer;       // a longer code sharing the two letters; null: same
};

// Legend: a key gives its description whatever follows its two letters
// (edu, gov, mil and org are found by ed, go, mi and or), except the six keys
// with a second text for longer codes (arpa, biz, com, int/info, nato, net).
constexpr DomainCode kDomainCodes[] = {
    {"ad", "Andorra", nullptr},
    {"ae", "United Arab Emirates", nullptr},
    {"af", "Afghanistan", nullptr},
    {"ag", "Antigua and Barbuda", nullptr},
    {"ai", "Anguilla", nullptr},
    {"al", "Albania", nullptr},
    {"am", "Armenia", nullptr},
    {"an", "Netherlands Antilles", nullptr},
    {"ao", "Angola", nullptr},
    {"aq", "Antarctica", nullptr},
    {"ar", "Argentina", "Old style Arpanet"},
    {"as", "American Samoa", nullptr},
    {"at", "Austria", nullptr},
    {"au", "Australia", nullptr},
    {"aw", "Aruba", nullptr},
    {"az", "Azerbaidjan", nullptr},
    {"ba", "Bosnia-Herzegovina", nullptr},
    {"bb", "Barbados", nullptr},
    {"bd", "Bangladesh", nullptr},
    {"be", "Belgium", nullptr},
    {"bf", "Burkina Faso", nullptr},
    {"bg", "Bulgaria", nullptr},
    {"bh", "Bahrain", nullptr},
    {"bi", "Burundi", "BIZ Business"},
    {"bj", "Benin", nullptr},
    {"bm", "Bermuda", nullptr},
    {"bn", "Brunei Darussalam", nullptr},
    {"bo", "Bolivia", nullptr},
    {"br", "Brazil", nullptr},
    {"bs", "Bahamas", nullptr},
    {"bt", "Bhutan", nullptr},
    {"bv", "Bouvet Island", nullptr},
    {"bw", "Botswana", nullptr},
    {"by", "Belarus", nullptr},
    {"bz", "Belize", nullptr},
    {"ca", "Canada", nullptr},
    {"cc", "CC Domains", nullptr},
    {"cd", "Democratic Republic of Congo", nullptr},
    {"cf", "Central African Republic", nullptr},
    {"cg", "Congo", nullptr},
    {"ch", "Switzerland", nullptr},
    {"ci", "Ivory Coast (Cote D'Ivoire)", nullptr},
    {"ck", "Cook Islands", nullptr},
    {"cl", "Chile", nullptr},
    {"cm", "Cameroon", nullptr},
    {"cn", "China", nullptr},
    {"co", "Colombia", "Commercial"},
    {"cr", "Costa Rica", nullptr},
    {"cs", "Czech Republic and Slovakia", nullptr},
    {"cu", "Cuba", nullptr},
    {"cv", "Cape Verde", nullptr},
    {"cx", "Christmas Island", nullptr},
    {"cy", "Cyprus", nullptr},
    {"cz", "Czech Republic", nullptr},
    {"de", "Germany", nullptr},
    {"dj", "Djibouti", nullptr},
    {"dk", "Denmark", nullptr},
    {"dm", "Dominica", nullptr},
    {"do", "Dominican Republic", nullptr},
    {"dz", "Algeria", nullptr},
    {"ec", "Ecuador", nullptr},
    {"ed", "Educational", nullptr},
    {"ee", "Estonia", nullptr},
    {"eg", "Egypt", nullptr},
    {"eh", "Western Sahara", nullptr},
    {"er", "Eritrea", nullptr},
    {"es", "Spain", nullptr},
    {"et", "Ethiopia", nullptr},
    {"fi", "Finland", nullptr},
    {"fj", "Fiji", nullptr},
    {"fk", "Falkland Islands", nullptr},
    {"fm", "Micronesia", nullptr},
    {"fo", "Faroe Islands", nullptr},
    {"fr", "France", nullptr},
    {"fx", "France (European Territory)", nullptr},
    {"ga", "Gabon", nullptr},
    {"gb", "Great Britain", nullptr},
    {"gd", "Grenada", nullptr},
    {"ge", "Georgia", nullptr},
    {"gf", "French Guyana", nullptr},
    {"gh", "Ghana", nullptr},
    {"gi", "Gibraltar", nullptr},
    {"gl", "Greenland", nullptr},
    {"gm", "Gambia", nullptr},
    {"gn", "Guinea", nullptr},
    {"go", "Government", nullptr},
    {"gp", "Guadeloupe (French)", nullptr},
    {"gq", "Equatorial Guinea", nullptr},
    {"gr", "Greece", nullptr},
    {"gs", "S. Georgia & S. Sandwich Isls.", nullptr},
    {"gt", "Guatemala", nullptr},
    {"gu", "Guam (USA)", nullptr},
    {"gw", "Guinea Bissau", nullptr},
    {"gy", "Guyana", nullptr},
    {"hk", "Hong Kong", nullptr},
    {"hm", "Heard and McDonald Islands", nullptr},
    {"hn", "Honduras", nullptr},
    {"hr", "Croatia", nullptr},
    {"ht", "Haiti", nullptr},
    {"hu", "Hungary", nullptr},
    {"id", "Indonesia", nullptr},
    {"ie", "Ireland", nullptr},
    {"il", "Israel", nullptr},
    {"in", "India", "International"},
    {"io", "British Indian Ocean Territory", nullptr},
    {"iq", "Iraq", nullptr},
    {"ir", "Iran", nullptr},
    {"is", "Iceland", nullptr},
    {"it", "Italy", nullptr},
    {"jm", "Jamaica", nullptr},
    {"jo", "Jordan", nullptr},
    {"jp", "Japan", nullptr},
    {"ke", "Kenya", nullptr},
    {"kg", "Kyrgyzstan", nullptr},
    {"kh", "Cambodia", nullptr},
    {"ki", "Kiribati", nullptr},
    {"km", "Comoros", nullptr},
    {"kn", "Saint Kitts & Nevis Anguilla", nullptr},
    {"kp", "North Korea", nullptr},
    {"kr", "South Korea", nullptr},
    {"kw", "Kuwait", nullptr},
    {"ky", "Cayman Islands", nullptr},
    {"kz", "Kazakhstan", nullptr},
    {"la", "Laos", nullptr},
    {"lb", "Lebanon", nullptr},
    {"lc", "Saint Lucia", nullptr},
    {"li", "Liechtenstein", nullptr},
    {"lk", "Sri Lanka", nullptr},
    {"lr", "Liberia", nullptr},
    {"ls", "Lesotho", nullptr},
    {"lt", "Lithuania", nullptr},
    {"lu", "Luxembourg", nullptr},
    {"lv", "Latvia", nullptr},
    {"ly", "Libya", nullptr},
    {"ma", "Morocco", nullptr},
    {"mc", "Monaco", nullptr},
    {"md", "Moldavia", nullptr},
    {"mg", "Madagascar", nullptr},
    {"mh", "Marshall Islands", nullptr},
    {"mi", "Military", nullptr},
    {"mk", "Macedonia", nullptr},
    {"ml", "Mali", nullptr},
    {"mm", "Myanmar", nullptr},
    {"mn", "Mongolia", nullptr},
    {"mo", "Macau", nullptr},
    {"mp", "Northern Mariana Islands", nullptr},
    {"mq", "Martinique (French)", nullptr},
    {"mr", "Mauritania", nullptr},
    {"ms", "Montserrat", nullptr},
    {"mt", "Malta", nullptr},
    {"mu", "Mauritius", nullptr},
    {"mv", "Maldives", nullptr},
    {"mw", "Malawi", nullptr},
    {"mx", "Mexico", nullptr},
    {"my", "Malaysia", nullptr},
    {"mz", "Mozambique", nullptr},
    {"na", "Namibia", "NATO"},
    {"nc", "New Caledonia (French)", nullptr},
    {"ne", "Niger", "Network"},
    {"nf", "Norfolk Island", nullptr},
    {"ng", "Nigeria", nullptr},
    {"ni", "Nicaragua", nullptr},
    {"nl", "Netherlands", nullptr},
    {"no", "Norway", nullptr},
    {"np", "Nepal", nullptr},
    {"nr", "Nauru", nullptr},
    {"nt", "Neutral Zone", nullptr},
    {"nu", "Niue", nullptr},
    {"nz", "New Zealand", nullptr},
    {"om", "Oman", nullptr},
    {"or", "Non-profit", nullptr},
    {"pa", "Panama", nullptr},
    {"pe", "Peru", nullptr},
    {"pf", "Polynesia (French)", nullptr},
    {"pg", "Papua New Guinea", nullptr},
    {"ph", "Philippines", nullptr},
    {"pk", "Pakistan", nullptr},
    {"pl", "Poland", nullptr},
    {"pm", "Saint Pierre and Miquelon", nullptr},
    {"pn", "Pitcairn Island", nullptr},
    {"pr", "Puerto Rico", nullptr},
    {"pt", "Portugal", nullptr},
    {"pw", "Palau", nullptr},
    {"py", "Paraguay", nullptr},
    {"qa", "Qatar", nullptr},
    {"re", "Reunion (French)", nullptr},
    {"ro", "Romania", nullptr},
    {"ru", "Russia", nullptr},
    {"rw", "Rwanda", nullptr},
    {"sa", "Saudi Arabia", nullptr},
    {"sb", "Solomon Islands", nullptr},
    {"sc", "Seychelles", nullptr},
    {"sd", "Sudan", nullptr},
    {"se", "Sweden", nullptr},
    {"sg", "Singapore", nullptr},
    {"sh", "Saint Helena", nullptr},
    {"si", "Slovenia", nullptr},
    {"sj", "Svalbard and Jan Mayen Islands", nullptr},
    {"sk", "Slovak Republic", nullptr},
    {"sl", "Sierra Leone", nullptr},
    {"sm", "San Marino", nullptr},
    {"sn", "Senegal", nullptr},
    {"so", "Somalia", nullptr},
    {"sr", "Suriname", nullptr},
    {"st", "Saint Tome and Principe", nullptr},
    {"su", "Former USSR", nullptr},
    {"sv", "El Salvador", nullptr},
    {"sy", "Syria", nullptr},
    {"sz", "Swaziland", nullptr},
    {"tc", "Turks and Caicos Islands", nullptr},
    {"td", "Chad", nullptr},
    {"tf", "French Southern Territories", nullptr},
    {"tg", "Togo", nullptr},
    {"th", "Thailand", nullptr},
    {"tj", "Tadjikistan", nullptr},
    {"tk", "Tokelau", nullptr},
    {"tm", "Turkmenistan", nullptr},
    {"tn", "Tunisia", nullptr},
    {"to", "Tonga", nullptr},
    {"tp", "East Timor", nullptr},
    {"tr", "Turkey", nullptr},
    {"tt", "Trinidad and Tobago", nullptr},
    {"tv", "TV Domain", nullptr},
    {"tw", "Taiwan", nullptr},
    {"tz", "Tanzania", nullptr},
    {"ua", "Ukraine", nullptr},
    {"ug", "Uganda", nullptr},
    {"uk", "United Kingdom", nullptr},
    {"um", "USA Minor Outlying Islands", nullptr},
    {"us", "United States", nullptr},
    {"uy", "Uruguay", nullptr},
    {"uz", "Uzbekistan", nullptr},
    {"va", "Vatican City State", nullptr},
    {"vc", "Saint Vincent & Grenadines", nullptr},
    {"ve", "Venezuela", nullptr},
    {"vg", "Virgin Islands (British)", nullptr},
    {"vi", "Virgin Islands (USA)", nullptr},
    {"vn", "Vietnam", nullptr},
    {"vu", "Vanuatu", nullptr},
    {"wf", "Wallis and Futuna Islands", nullptr},
    {"ws", "Web Site", nullptr},
    {"ye", "Yemen", nullptr},
    {"yt", "Mayotte", nullptr},
    {"yu", "Yugoslavia", nullptr},
    {"za", "South Africa", nullptr},
    {"zm", "Zambia", nullptr},
    {"zw", "Zimbabwe", nullptr},
};

constexpr int kLetters = 26;

// The table indexed by its two letters: position in kDomainCodes, or -1.
constexpr std::array<short, kLetters * kLetters> MakeDomainIndex() {
  std::array<short, kLetters * kLetters> index{};
  for (short& slot : index) slot = -1;
  for (size_t i = 0; i < sizeof kDomainCodes / sizeof kDomainCodes[0]; i++) {
    const char* key = kDomainCodes[i].key;
    index[static_cast<size_t>((key[0] - 'a') * kLetters + (key[1] - 'a'))] = static_cast<short>(i);
  }
  return index;
}
constexpr std::array<short, kLetters* kLetters> kDomainIndex = MakeDomainIndex();

bool IsDigitsAndDots(const char* text) {
  for (; *text; text++) {
    if (!((*text >= '0' && *text <= '9') || *text == '.')) return false;
  }
  return true;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The entry of the code whose first two characters (lower-cased; '\0' past
// its end) are a and b.
const DomainCode* FindDomainCode(char a, char b) {
  if (a < 'a' || a > 'z' || b < 'a' || b > 'z') return nullptr;
  short i = kDomainIndex[static_cast<size_t>((a - 'a') * kLetters + (b - 'a'))];
  return i < 0 ? nullptr : &kDomainCodes[i];
}

const char* Failed(ThreadStruct& ts, const char* file, unsigned long line) {
  RegisterCatchErrorLocationF(ts, file, line);
  return emptyString;
}

}  // namespace

const char* GetDomainDescription_E(ThreadStruct& ts, const char* host, bool withCode,
                                   bool describeIPNumbers) {
  if (!host) return nullptr;
  const char* lastDot = std::strrchr(host, '.');
  if (!lastDot) return nullptr;
  if (IsDigitsAndDots(host)) {
    if (!describeIPNumbers) return nullptr;
    // The globals' text itself: it outlives the pool, and no caller writes
    // into a description.
    return ts.globals->ipAddressText.c_str();
  }
  // The code is read in place and lower-cased only into the result.
  const char* code = lastDot + 1;
  const size_t codeLength = std::strlen(code);
  const DomainCode* found = FindDomainCode(LowerAscii(code[0]),
                                           codeLength > 1 ? LowerAscii(code[1]) : '\0');
  if (!found) return nullptr;
  const char* description = (found->longer && codeLength > 2) ? found->longer : found->description;
  if (!withCode) {
    const char* copy = CopyToTempString_E(ts, description);
    if (ts.errorFlag) return Failed(ts, __FILE__, __LINE__);
    return copy;
  }
  size_t descriptionLength = std::strlen(description);
  char* result = GetTempString_E(ts, descriptionLength + codeLength + 4);
  if (ts.errorFlag || !result) return Failed(ts, __FILE__, __LINE__);
  char* out = result;
  std::memcpy(out, description, descriptionLength);
  out += descriptionLength;
  std::memcpy(out, " (", 2);
  out += 2;
  for (size_t i = 0; i < codeLength; i++) *out++ = LowerAscii(code[i]);
  *out++ = ')';
  *out = '\0';
  return result;
}

const char* GetReferrerDescription_E(ThreadStruct& ts, const char* referrer) {
  TablesThreadState& state = TablesThread(ts);
  if (state.noReferrerText.empty()) {
    state.noReferrerText = GetLanguageModuleVariable_E(ts, "NO_REFERRER");
    if (ts.errorFlag) return Failed(ts, __FILE__, __LINE__);
  }
  if (state.notAURLText.empty()) {
    state.notAURLText = GetLanguageModuleVariable_E(ts, "NOT_AN_URL");
    if (ts.errorFlag) return Failed(ts, __FILE__, __LINE__);
  }
  if (!referrer) referrer = "";
  const char* text = nullptr;
  const char* scheme = nullptr;
  if (referrer[0] == '(' && state.noReferrerText == referrer) {
    text = state.noReferrerText.c_str();
  } else if (!(scheme = std::strstr(referrer, "://"))) {
    text = state.notAURLText.c_str();
  }
  if (text) {
    const char* copy = CopyToTempString_E(ts, text);
    if (ts.errorFlag) return Failed(ts, __FILE__, __LINE__);
    return copy;
  }

  // The authority ends at the path, the query or the fragment; of it only
  // the host name counts: user information and a port are no part of it.
  const char* start = scheme + 3;
  char* host = CopyToTempString_E(ts, start, std::strcspn(start, "/?#"));
  if (ts.errorFlag) return Failed(ts, __FILE__, __LINE__);
  if (char* at = std::strrchr(host, '@')) host = at + 1;
  if (host[0] == '[') {
    if (char* close = std::strchr(host, ']')) close[1] = '\0';
  } else if (char* colon = std::strchr(host, ':')) {
    *colon = '\0';
  }
  // The domain description lower-cases the code itself; the rest of the
  // host does not count.
  const char* result = GetDomainDescription_E(ts, host, true, true);
  if (ts.errorFlag) return Failed(ts, __FILE__, __LINE__);
  return result;
}
