// Checks the built-in log format descriptions in data/log_formats against the
// sample lines in tests/logformat/samples.
//
// The descriptions are stored in template form: snippet references such as
// {HEADER_COMMENT}, {QUOTE:...} around expressions, and %xx escapes. The
// writer expands them before a description reaches the LogFormats directory.
// Detection runs through the real writer and loader. The checks of the
// blocks (field types, indexes, filter statements, one group per field) need
// the words of each block, which the loader only checks, so for them this
// file carries a small reader that does just enough: it drops snippet
// references, copies QUOTE directives literally, decodes %xx once, splits
// the text into configuration words and walks the options and blocks.

#include <gtest/gtest.h>
#include <regex.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/config_text_fixture.h"
#include "logformat/format_regex_prefix.h"
#include "logformat/format_samples.h"
#include "logformat/log_formats.h"
#include "runtime/globals_struct.h"
#include "runtime/regex_wrapper.h"
#include "support/test_context.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = VENDRIX_SOURCE_DIR;
const fs::path kFormatDir = kSourceDir / "data" / "log_formats";
const fs::path kSampleDir = kSourceDir / "tests" / "logformat" / "samples";

// Every built-in description, with the log_data_type each must declare.
const std::map<std::string, std::string> kExpectedGroups = {
    {"CommonAccess", "http_access"},
    {"Tomcat", "http_access"},
    {"CommonAccessClaranet", "http_access"},
    {"CommonAccessWebSTAR", "http_access"},
    {"CommonAccessWithFullURLs", "http_access"},
    {"Netscape", "http_access"},
    {"ApacheCombined", "http_access"},
    {"ApacheCustom", "http_access"},
    {"ApacheCombinedSDAfterHost", "http_access"},
    {"ApacheCombinedSDBeforeHost", "http_access"},
    {"ApacheCombinedSDAfterDate", "http_access"},
    {"ApacheCombinedSDAfterSize", "http_access"},
    {"HostingCom", "http_access"},
    {"ApacheCombinedWithVisCookie", "http_access"},
    {"ApacheCombinedWithCookieLast", "http_access"},
    {"ApacheCombinedWithWTCookie", "http_access"},
    {"FastHosts", "http_access"},
    {"IceCast", "http_access"},
    {"PleskWeb", "http_access"},
    {"IISWeb", "http_access"},
    {"Welcome", "http_access"},
    {"MicrosoftMediaServer", "http_access"},
    {"QTSS", "http_access"},
    {"Filemaker", "http_access"},
    {"WebSTAR", "http_access"},
    {"RealServer", "http_access"},
    {"RealServerAlt", "http_access"},
    {"IIS", "http_access"},
    {"IISDDMMYY", "http_access"},
    {"IISDDMMYYYY", "http_access"},
    {"IISExtended", "http_access"},
    {"W3SVC64", "http_access"},
    {"AppleShareIP", "http_access"},
    {"NetPresenz", "http_access"},
    {"NetPresenzDMY", "http_access"},
    {"NetPresenzDMY24", "http_access"},
    {"Rumpus", "http_access"},
    {"ZeusExtended", "http_access"},
    {"ZeusAlt", "http_access"},
    {"OReilly", "http_access"},
    {"SiteCAM", "http_access"},
    {"GenericW3CWeb", "http_access"},
    {"CommonReferrer", "http_referrer"},
    {"ColdFusionWebServer", "http_server"},
    {"ColdFusionApplication", "http_server"},
    {"CommonError", "error"},
    {"ApacheError", "error"},
    {"DominoError", "error"},
    {"RealServerError", "error"},
    {"iPlanetError", "error"},
    {"AtomLog", "error"},
    {"SecureIIS", "error"},
    {"UnixFTP", "ftp"},
    {"ProFTP", "ftp"},
    {"WUFTP", "ftp"},
    {"WUFTPYYYYMMDDServer", "ftp"},
    {"PureFTPD", "ftp"},
    {"MacOSXFTP", "ftp"},
    {"BDSFTP", "ftp"},
    {"G6FTP", "ftp"},
    {"BulletproofFTP", "ftp"},
    {"WS_FTP", "ftp"},
    {"WebSTARFTP", "ftp"},
    {"NcFTPXfer", "ftp"},
    {"NcFTPAlt", "ftp"},
    {"ServUFTP", "ftp"},
    {"IISSMTP", "mail_server"},
    {"LSMTP", "mail_server"},
    {"UnixSendmail", "mail_server"},
    {"GroupWiseIAAYY", "mail_server"},
    {"GroupWiseIAAYYYY", "mail_server"},
    {"MicrosoftExchange", "mail_server"},
    {"MicrosoftExchange2000", "mail_server"},
    {"qmail", "mail_server"},
    {"qmailTAI64N", "mail_server"},
    {"Postfix", "mail_server"},
    {"WinRouteMail", "mail_server"},
    {"MailEssentials", "mail_server"},
    {"iMail", "mail_server"},
    {"iMailAlt", "mail_server"},
    {"NetscapeMessenger", "mail_server"},
    {"MSISAWebProxy", "firewall"},
    {"VicomsoftInternetGateway", "firewall"},
    {"3ComOfficeConnectWinSyslog", "firewall"},
    {"WinGateTraffic", "firewall"},
    {"WinGateNoTraffic", "firewall"},
    {"CommonProxy", "firewall"},
    {"CombinedProxy", "firewall"},
    {"XStop", "firewall"},
    {"Gauntlet", "firewall"},
    {"GauntletYYYYMMDD", "firewall"},
    {"DansGuardian22", "firewall"},
    {"DansGuardian24", "firewall"},
    {"ProxyPlus", "firewall"},
    {"Firewall1", "firewall"},
    {"Firewall1Alt", "firewall"},
    {"Firewall1FwLog", "firewall"},
    {"Firewall1FwLogexport", "firewall"},
    {"TinyPersonalFirewall", "firewall"},
    {"Communigate", "firewall"},
    {"CommunigatePro", "firewall"},
    {"MicrosoftProxy", "firewall"},
    {"MicrosoftProxyRBFirst", "firewall"},
    {"MicrosoftProxyDMYY", "firewall"},
    {"MicrosoftProxyDMYYYY", "firewall"},
    {"MicrosoftProxyMDYYYY", "firewall"},
    {"MicrosoftProxyPacketFiltering", "firewall"},
    {"Winproxy", "firewall"},
    {"Winproxy2DigitYears", "firewall"},
    {"WinproxyCommon", "firewall"},
    {"Raptor", "firewall"},
    {"NetScreen", "firewall"},
    {"NetworkSyslog", "firewall"},
    {"RaptorException", "firewall"},
    {"SonicWallKiwi", "firewall"},
    {"SonicWallSyslogd", "firewall"},
    {"SquidFullHeaders", "firewall"},
    {"GNATBox", "firewall"},
    {"GNATBoxLongDates", "firewall"},
    {"GNATBoxKiwi", "firewall"},
    {"ipchains", "firewall"},
    {"iptables", "firewall"},
    {"IPTraf", "firewall"},
    {"ShareWayIP", "firewall"},
    {"Software602", "firewall"},
    {"ZoneAlarm", "firewall"},
    {"GreyKiteCustom", "firewall"},
    {"WebtrendsExtended", "firewall"},
    {"GreyKiteW3C", "firewall"},
    {"GreyKiteCommon", "firewall"},
    {"GreyKiteSquid", "firewall"},
    {"GreyKite", "firewall"},
    {"GreyKiteAlt", "firewall"},
    {"Squid", "firewall"},
    {"WindowsSyslog", "network"},
    {"CiscoPIXRedcreekSysMsgViewer", "network"},
    {"CiscoPIX", "network"},
    {"CiscoPIXDoubleDates", "network"},
    {"CiscoPIXSyslogdAlt", "network"},
    {"CiscoPIXKiwi", "network"},
    {"CiscoPIXKiwiMMDDYYYYDates", "network"},
    {"CiscoPIXKiwiFullDatesAlt", "network"},
    {"CiscoPIXKiwiFullDblDatesTabs", "network"},
    {"CiscoPIXCiscoSyslogd", "network"},
    {"CiscoPIXUnknown", "network"},
    {"CiscoPIXNTSyslog", "network"},
    {"CiscoPIXNTSyslogHost", "network"},
    {"CiscoVPNConcentrator", "network"},
    {"Cisco827KiwiFullDatesTabs", "network"},
    {"CiscoIOS", "network"},
    {"CiscoIOSAlt", "network"},
    {"CiscoIOSAuditTrail", "network"},
    {"CatOSSyslog", "network"},
    {"LinkSysRouter", "network"},
    {"VICOMGateway", "network"},
    {"Snort", "network"},
    {"portsentry", "network"},
    {"IPMon", "network"},
    {"tcpdump", "network"},
    {"tcpdumpWithInterface", "network"},
    {"WindowsEventLog", "generic"},
    {"DominoAgent", "generic"},
    {"IAS", "generic"},
    {"Shoutcast16", "generic"},
    {"Shoutcast18", "generic"},
    {"WebSEALWandAudit", "generic"},
    {"WebSEALSecurityManager", "generic"},
    {"WebSEALAudit", "generic"},
    {"WebSEALWarning", "generic"},
    {"AppleFileService", "generic"},
    {"PolicyDirectorAudit", "generic"},
    {"PolicyDirectorSecAuditTrail", "generic"},
    {"BindQuery", "generic"},
    {"BindQueryWithTimestamp", "generic"},
    {"BindResponseChecks", "generic"},
    {"BindSecurity", "generic"},
    {"LISTSERV", "generic"},
    {"SIMS", "generic"},
    {"MicrosoftSQLProfiler", "generic"},
    {"INNNews", "generic"},
    {"INNNewsAlt", "generic"},
    {"FedExTracking", "generic"},
    {"MivaAccess", "generic"},
    {"JavaBeanApplicationServer", "generic"},
    {"SiteKiosk", "generic"},
    {"RadiusACT", "generic"},
    {"SteelBeltedRadiusACT", "generic"},
    {"WiproWebsecureAudit", "generic"},
    {"WiproWebsecureDebug", "generic"},
    {"WiproWebsecureAuth", "generic"},
    {"WiproWebsecureAuthAltDates", "generic"},
    {"Order", "generic"},
    {"PlanetShareInterFax", "generic"},
    {"OracleListener", "generic"},
    {"NetegritySiteMinder", "generic"},
    {"URLScan", "generic"},
    {"WebShield", "generic"},
};

// Descriptions of those groups that have no file: no public description of
// their line layout was found, or their layout is that of another built-in
// description word for word (README, "Log formats"). A file appearing for one
// of them must be taken off this list.
const std::set<std::string> kNotWritten = {
    "CommonAccessClaranet",
    "HostingCom",
    "FastHosts",
    "PleskWeb",
    "Welcome",
    "W3SVC64",
    "NetPresenz",
    "NetPresenzDMY",
    "NetPresenzDMY24",
    "Rumpus",
    "ZeusAlt",
    "SiteCAM",
    "DominoError",
    "RealServerError",
    "AtomLog",
    "SecureIIS",
    "WUFTPYYYYMMDDServer",
    "BDSFTP",
    "G6FTP",
    "BulletproofFTP",
    "ServUFTP",
    "GreyKiteCustom",
    "GreyKiteW3C",
    "GreyKiteCommon",
    "GreyKiteSquid",
    "GreyKite",
    "GreyKiteAlt",
    "MicrosoftExchange",
    "MicrosoftProxyPacketFiltering",
    "iMailAlt",
    "CiscoPIXUnknown",
    "LSMTP",
    "Communigate",
    "CommunigatePro",
    "GroupWiseIAAYY",
    "INNNewsAlt",
    "MicrosoftSQLProfiler",
    "WinRouteMail",
    "WinGateTraffic",
    "WinGateNoTraffic",
    "Gauntlet",
    "GauntletYYYYMMDD",
    "ProxyPlus",
    "Firewall1",
    "Firewall1Alt",
    "Firewall1FwLog",
    "TinyPersonalFirewall",
    "Winproxy",
    "Winproxy2DigitYears",
    "WinproxyCommon",
    "Raptor",
    "RaptorException",
    "GNATBox",
    "GNATBoxLongDates",
    "GNATBoxKiwi",
    "AppleFileService",
    "DominoAgent",
    "WebSEALWandAudit",
    "WebSEALSecurityManager",
    "WebSEALAudit",
    "WebSEALWarning",
    "PolicyDirectorAudit",
    "BindResponseChecks",
    "SIMS",
    "MailEssentials",
    "VicomsoftInternetGateway",
    "VICOMGateway",
    "XStop",
    "Software602",
    "FedExTracking",
    "MivaAccess",
    "JavaBeanApplicationServer",
    "WiproWebsecureAudit",
    "WiproWebsecureDebug",
    "WiproWebsecureAuth",
    "WiproWebsecureAuthAltDates",
    "Order",
    "PlanetShareInterFax",
    "WebShield",
    "CiscoPIXRedcreekSysMsgViewer",
    "CiscoPIXSyslogdAlt",
    "CiscoPIXCiscoSyslogd",
    "CiscoPIXNTSyslog",
    "CiscoPIXNTSyslogHost",
    "CiscoIOSAlt",
    "LinkSysRouter",
    "NetworkSyslog",
    "3ComOfficeConnectWinSyslog",
};

// Formats recognised by a header line rather than by their entries: only
// sample lines that begin with the prefix must match their own expression
// (the data lines below such a header need not).
const std::map<std::string, std::string> kHeaderDetected = {
    {"IISWeb", "#Software:"},
    {"Tomcat", "#Software:"},
    {"MicrosoftMediaServer", "#Software:"},
    {"QTSS", "#Software:"},
    {"MSISAWebProxy", "#Software:"},
    {"MicrosoftExchange2000", "# Exchange System Attendant"},
    {"GenericW3CWeb", "#Fields:"},
    {"Netscape", "format="},
    {"CommonAccessWebSTAR", "!!LOG_FORMAT"},
};

// Descriptions whose fields come from a format string: nothing may match
// their expression, their own sample lines included.
const std::set<std::string> kNeverDetected = {"ApacheCustom"};

// Pairs (expression of A, sample lines of B) where A legitimately matches
// lines of B. Each entry must really occur, so the table stays honest.
struct Overlap {
  const char* matcher;
  const char* samples;
  const char* why;
};
const Overlap kOverlaps[] = {
    {"GenericW3CWeb", "IISWeb", "the #Fields: line of an IIS web log fits a web log"},
    {"GenericW3CWeb", "MicrosoftMediaServer", "the #Fields: line names the URI and the agent"},
    {"GenericW3CWeb", "QTSS", "the #Fields: line names the URI and the agent"},
    {"GenericW3CWeb", "IISSMTP", "the SMTP log's #Fields: line names the URI stem and query"},
    {"IISWeb", "IISSMTP", "the SMTP service writes the IIS #Software: line"},
    {"CommonAccess", "Netscape", "the entries below the format= line are Common Log Format"},
    {"CommonAccess", "CommonAccessWebSTAR",
     "the entries below the !!LOG_FORMAT line are Common Log Format"},
    {"ApacheCombinedWithCookieLast", "ApacheCombinedWithWTCookie",
     "a WebTrends cookie is a cookie in the last field"},
    {"ApacheCombined", "ApacheCombinedSDBeforeHost",
     "the combined expression lets the user field span the extra server-domain token"},
    {"ApacheCombined", "ApacheCombinedSDAfterHost",
     "the combined expression lets the user field span the extra server-domain token"},
    {"CommonAccess", "ApacheCustom",
     "the custom sample is Common Log Format with the virtual host in front"},
    {"WUFTP", "ProFTP", "ProFTPD writes the wu-ftpd xferlog layout; only its deletions differ"},
    {"ProFTP", "WUFTP", "wu-ftpd transfers by real and anonymous users are ProFTPD lines too"},
    {"WebSTAR", "AppleShareIP", "an AppleShare IP log is a WebSTAR log without a format line"},
    {"WebSTAR", "ShareWayIP", "ShareWay IP writes the WebSTAR log format with AFP columns"},
    {"ApacheCombined", "CombinedProxy",
     "a proxy's combined line without Squid's status is a combined line with a full URL"},
    {"CommonProxy", "CommonAccessWithFullURLs",
     "a Common Log Format line with a full URL is a proxy's line"},
    {"CommonAccessWithFullURLs", "CommonProxy",
     "a proxy's Common Log Format line without Squid's status has a full URL"},
    {"MicrosoftProxy", "MicrosoftProxyRBFirst",
     "the two byte counts cannot be told apart by their values"},
    {"MicrosoftProxyRBFirst", "MicrosoftProxy",
     "the two byte counts cannot be told apart by their values"},
    {"MicrosoftProxyDMYY", "MicrosoftProxyRBFirst",
     "days up to 12 read as months, and the byte counts alike"},
    {"MicrosoftProxyRBFirst", "MicrosoftProxyDMYY",
     "days up to 12 read as months, and the byte counts alike"},
    {"MicrosoftProxy", "MicrosoftProxyDMYY",
     "days up to 12 read as months: the date order is the locale's"},
    {"MicrosoftProxyDMYY", "MicrosoftProxy",
     "days up to 12 read as months: the date order is the locale's"},
    {"MicrosoftProxyMDYYYY", "MicrosoftProxyDMYYYY",
     "days up to 12 read as months: the date order is the locale's"},
    {"MicrosoftProxyDMYYYY", "MicrosoftProxyMDYYYY",
     "days up to 12 read as months: the date order is the locale's"},
    {"CiscoPIXKiwiMMDDYYYYDates", "CiscoPIXKiwiFullDatesAlt",
     "days up to 12 read as months: the Kiwi file has the date order it is set to"},
    {"CiscoPIXKiwiFullDatesAlt", "CiscoPIXKiwiMMDDYYYYDates",
     "days up to 12 read as months: the Kiwi file has the date order it is set to"},
};

const std::set<std::string> kSnippets = {
    "HEADER_COMMENT",
    "LFARE_COMMENT",
    "LFFRE_COMMENT",
    "LFF_COMMENT",
    "NOTSUPPORTED_COMMENT",
    "PARSE_ONLY_WITH_FILTERS_TRUE",
    "DATETIME_COMMENT",
    "LFI_COMMENT",
    "LFI_FIELDS_COMMENT",
    "DFI_COMMENT",
    "DFI_FIELDS_COMMENT",
    "LOG_FILTERS_COMMENT",
    "LOG_PARSING_FILTERS_COMMENT",
    "HOST_TO_VISITORID_FILTER",
    "SOURCE_IP_TO_VISITORID_FILTER",
    "REFERRER_FILTERS",
    "USER_FILTER",
    "PAGE_PARAMETERS_FILTER",
    "PAGE_PARAMETERS_IIS_FILTER",
    "PAGE_NONPAGE_FILTER",
    "PAGE_WORM_FILTER",
    "GREYKITE_URL_FILTERS",
    "GREYKITE_XREFS",
    "URL_PARAMETERS_FILTER",
    "URL_NONPAGE_FILTER",
    "ARG_NONPAGE_FILTER",
    "XREFS_COMMENT",
    "PIX_PARSING_FILTERS",
    "PIX_LOG_FILTERS",
    "GNATBOX_PARSING_FILTERS",
    "GREYKITE_VIEW_INFO",
    "PRODUCT_NAME",
};

const std::set<std::string> kFieldTypes = {
    "flat", "host", "size",     "date",  "time",         "date/time",
    "page", "URL",  "response", "agent", "hierarchical", "integer",
};

// Log fields that the program derives from the parsed ones; a database field
// may name them without a log field of that name.
const std::set<std::string> kDerivedFields = {
    "date/time",
    "day of week",
    "hour of day",
    "file type",
    "worm",
    "screen dimensions",
    "screen depth",
    "domain description",
    "referrer description",
    "search engine",
    "search phrase",
    "web browser",
    "operating system",
    "spider",
    "visitor id",
};

const std::set<std::string> kDateFormats = {
    "mm/dd/yy",
    "mm/dd/yyyy",
    "m/d/yyyy",
    "d/m/yyyy",
    "dd/mm/yy",
    "dd/mm/yyyy",
    "ddmmmyy",
    "dd/mmm/yy",
    "dmmmyyyy",
    "ddmmmyyyy",
    "mmm/dd/yyyy",
    "dd/mmm/yyyy",
    "m/d/yy",
    "m/d/y",
    "d/m/yy",
    "d/m/y",
    "mmdd",
    "mm/dd",
    "dd/mmm/yyyy:hh:mm:ss",
    "mm/dd/yyyy:hh:mm:ss",
    "www mmm dd hh:mm:ss GMT-hh:mm yyyy",
    "yyyy-mm-dd",
    "yyyy/m/d",
    "yyyy/mm/dd",
    "yyyymmdd",
    "mmm dd hh:mm:ss yyyy",
    "mmm dd",
    "mmm/dd",
    "mmm dd yyyy",
    "yyyy/mmm/dd",
    "yyyymmddhhmmss",
    "yymmdd-hhmmss",
    "seconds_since_jan1_1970",
    "TAI64N",
};
const std::set<std::string> kTimeFormats = {
    "dd/mmm/yyyy:hh:mm:ss",
    "mm/dd/yyyy:hh:mm:ss",
    "www mmm dd hh:mm:ss GMT-hh:mm yyyy",
    "hh:mm:ss",
    "h:mm:ss GMT",
    "hhmmss",
    "h:mm:ss",
    "h:m:s",
    "hhmm",
    "h:mm:ss AM/PM",
    "h:mm AM/PM",
    "h:mm",
    "mmm dd hh:mm:ss yyyy",
    "yyyymmddhhmmss",
    "yymmdd-hhmmss",
    "seconds_since_jan1_1970",
    "TAI64N",
};

const std::set<std::string> kFilterTypes = {"if_a_then_b_else_c", "do_b_then_c", "do_b"};
const std::set<std::string> kStatements = {
    "goto_next_filter",
    "accept_as_page_view",
    "accept_as_hit",
    "reject",
    "replace_first",
    "replace_last",
    "replace_all",
    "replace_after",
    "set_field",
    "copy_field",
    "copy_field_regexp",
    "convert_field_regexp",
    "rewrite_field_using_rules",
    "add_suffix_to_field",
    "add_prefix_to_field",
    "add_numerically_to_variable",
    "set_variable",
    "concatenate",
    "convert_to_lowercase",
    "convert_to_uppercase",
    "dns_lookup",
    "goto_filter_number",
    "collect_field_regexp",
    "collect_field_regexp2",
    "collect_multiple_fields_regexp",
    "collect_multiple_fields_regexp_listed",
    "accept_collected_entry",
    "accept_collected_entry_regexp",
    "accept_multiple_fields_regexp",
    "set_field_from_command",
    "set_fields_from_tcpip_server",
    "accept",
    "goto",
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each "%" followed by two hexadecimal digits becomes the byte they give.
std::string DecodePercent(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Template expansion as far as the stored descriptions need it. Snippet
// references become nothing; a brace that is not a known reference or a
// QUOTE directive, and a square bracket outside QUOTE, are reported.
std::string ExpandTemplate(const std::string& text, std::vector<std::string>& problems) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '{') {
      if (text.compare(i, 7, "{QUOTE:") == 0) {
        size_t end = text.find('}', i);
        if (end == std::string::npos) {
          problems.push_back("unterminated QUOTE directive");
          return out;
        }
        out += text.substr(i + 7, end - i - 7);
        i = end;
        continue;
      }
      size_t end = text.find('}', i);
      std::string name = end == std::string::npos ? "" : text.substr(i + 1, end - i - 1);
      if (kSnippets.count(name) == 0) {
        problems.push_back("unknown template reference near: " + text.substr(i, 40));
        return out;
      }
      out += '\n';
      i = end;
      continue;
    }
    if (c == '}' || c == '[' || c == ']') {
      problems.push_back(std::string("'") + c + "' outside a QUOTE directive near: " +
                         text.substr(i >= 20 ? i - 20 : 0, 40));
    }
    out += c;
  }
  return DecodePercent(out);
}

// Splits configuration text into words: blanks, tabs and line ends separate
// words, quotes group them, "#" outside quotes starts a comment, "&nnn"
// codes a byte, and each finished word is %xx-decoded.
std::vector<std::string> SplitConfigWords(const std::string& text, bool& unterminated) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  bool keep = false;
  auto finish = [&] {
    if (!word.empty() || keep) words.push_back(DecodePercent(word));
    word.clear();
    keep = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '&' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
      int n = std::atoi(text.substr(i + 1, 3).c_str());
      if (n != 0) {
        word += static_cast<char>(n & 0xff);
        i += 3;
        if (i + 1 < text.size() && text[i + 1] == ';') ++i;
        continue;
      }
    }
    if (quote) {
      if (c == quote) {
        quote = 0;
        keep = true;
        finish();
      } else {
        word += c;
      }
    } else if (c == '#') {
      finish();
      while (i + 1 < text.size() && text[i + 1] != '\n' && text[i + 1] != '\r') ++i;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      finish();
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      word += c;
    }
  }
  unterminated = quote != 0;
  finish();
  return words;
}

struct LogField {
  std::string name, type;
  long index = 0, subindex = 0;
};

struct Description {
  std::string key, title, dataType, autodetect, formatRegexp, separator, dateFormat, timeFormat;
  bool hasSeparator = false, bracketsAsQuotes = false;
  std::vector<LogField> fields;
  std::vector<std::string> databaseFields;
  // The database fields of each cross-reference group.
  std::vector<std::vector<std::string>> xrefGroups;
  std::vector<std::string> problems;
};

bool IsBool(const std::string& s) { return s == "true" || s == "false"; }

bool IsNumber(const std::string& s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

Description ReadDescription(const fs::path& path) {
  Description d;
  d.key = path.filename().string();
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string expanded = ExpandTemplate(buffer.str(), d.problems);
  bool unterminated = false;
  std::vector<std::string> w = SplitConfigWords(expanded, unterminated);
  if (unterminated) d.problems.push_back("unterminated quote");
  const std::set<std::string> singleValue = {"log_file_format",
                                             "log_data_type",
                                             "log_format_autodetect_regular_expression",
                                             "log_file_format_regular_expression",
                                             "parse_only_with_filters",
                                             "treat_brackets_as_quotes",
                                             "common_log_format",
                                             "log_field_separator",
                                             "log_date_format",
                                             "log_time_format",
                                             "entry_name",
                                             "european_dates",
                                             "global_date_regular_expression",
                                             "global_date_filename_regular_expression",
                                             "max_session_duration",
                                             "$notsupported"};
  size_t i = 0;
  auto need = [&](size_t n) {
    if (i + n > w.size()) {
      d.problems.push_back("text ends inside a block or option");
      return false;
    }
    return true;
  };
  while (i < w.size()) {
    const std::string option = w[i++];
    if (singleValue.count(option)) {
      if (!need(1)) break;
      // Text options are decoded once more when the option is set.
      std::string value = DecodePercent(w[i++]);
      if (option == "log_file_format") d.title = value;
      if (option == "log_data_type") d.dataType = value;
      if (option == "log_format_autodetect_regular_expression") d.autodetect = value;
      if (option == "log_file_format_regular_expression") d.formatRegexp = value;
      if (option == "log_date_format") d.dateFormat = value;
      if (option == "log_time_format") d.timeFormat = value;
      if (option == "treat_brackets_as_quotes") d.bracketsAsQuotes = value == "true";
      if (option == "log_field_separator") {
        d.separator = value;
        d.hasSeparator = true;
      }
    } else if (option == "log_field_info" || option == "database_field_info" ||
               option == "log_filters" || option == "log_parsing_filters") {
      if (!need(1)) break;
      if (w[i++] != "standard") d.problems.push_back(option + " without the standard layout");
      const bool filters = option == "log_filters" || option == "log_parsing_filters";
      const std::string end = filters ? "filter_end" : "field_end";
      const size_t width = option == "log_field_info"        ? 9
                           : option == "database_field_info" ? 5
                                                             : 17;
      while (i < w.size() && w[i] != end) {
        if (!need(width)) break;
        const std::string* item = &w[i];
        if (option == "log_field_info") {
          LogField f{item[0], item[1], std::atol(item[2].c_str()), std::atol(item[3].c_str())};
          if (!kFieldTypes.count(f.type)) d.problems.push_back("field type " + f.type);
          if (!IsNumber(item[2]) || !IsNumber(item[3]))
            d.problems.push_back("index of field " + f.name);
          if (!IsBool(item[5]) || !IsBool(item[6]) || !IsBool(item[7]))
            d.problems.push_back("switches of field " + f.name);
          d.fields.push_back(f);
        } else if (option == "database_field_info") {
          d.databaseFields.push_back(item[0]);
          if (!IsNumber(item[1]) || !IsNumber(item[2]) || !IsBool(item[3]))
            d.problems.push_back("database field " + item[0]);
        } else {
          if (!kFilterTypes.count(item[0])) d.problems.push_back("filter type " + item[0]);
          if (!kStatements.count(item[6])) d.problems.push_back("statement " + item[6]);
          if (!kStatements.count(item[11])) d.problems.push_back("statement " + item[11]);
        }
        i += width;
      }
      if (i >= w.size()) {
        d.problems.push_back(option + " has no " + end);
        break;
      }
      ++i;
    } else if (option == "cross_reference_groups") {
      // Groups of database field names, each closed by xref_group_end, up
      // to xref_groups_end.
      std::vector<std::string> group;
      while (i < w.size() && w[i] != "xref_groups_end") {
        if (w[i] == "xref_group_end") {
          if (group.empty()) d.problems.push_back("empty cross-reference group");
          d.xrefGroups.push_back(group);
          group.clear();
        } else {
          group.push_back(w[i]);
        }
        ++i;
      }
      if (i >= w.size() || !group.empty()) {
        d.problems.push_back("cross_reference_groups has no xref_groups_end");
        break;
      }
      ++i;
    } else {
      d.problems.push_back("unexpected word " + option);
    }
  }
  return d;
}

std::vector<std::string> ReadSampleLines(const std::string& key) {
  return ReadSampleFileLines((kSampleDir / (key + ".log")).string());
}

const FormatSample* SampleRow(const std::string& key) {
  for (const FormatSample& row : kFormatSamples) {
    if (key == row.key) return &row;
  }
  return nullptr;
}

struct Regex {
  regex_t re{};
  bool ok = false;
  explicit Regex(const std::string& pattern, int flags = REG_EXTENDED | REG_NOSUB) {
    ok = regcomp(&re, pattern.c_str(), flags) == 0;
  }
  ~Regex() {
    if (ok) regfree(&re);
  }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  bool Matches(const std::string& line) const {
    return ok && regexec(&re, line.c_str(), 0, nullptr, 0) == 0;
  }
};

// A header line of a format recognised by its header lines.
bool MustMatchOwnLine(const std::string& key, const std::string& line) {
  auto header = kHeaderDetected.find(key);
  return header == kHeaderDetected.end() || line.rfind(header->second, 0) == 0;
}

class FormatData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    descriptions_ = new std::map<std::string, Description>;
    for (const auto& entry : fs::directory_iterator(kFormatDir)) {
      if (!entry.is_regular_file()) continue;
      Description d = ReadDescription(entry.path());
      (*descriptions_)[d.key] = std::move(d);
    }
  }
  static void TearDownTestSuite() {
    delete descriptions_;
    descriptions_ = nullptr;
  }
  static const std::map<std::string, Description>& All() { return *descriptions_; }

 private:
  static std::map<std::string, Description>* descriptions_;
};

std::map<std::string, Description>* FormatData::descriptions_ = nullptr;

TEST_F(FormatData, EveryFileIsAKnownDescriptionOfItsGroup) {
  ASSERT_FALSE(All().empty());
  std::set<std::string> titles;
  for (const auto& [key, d] : All()) {
    SCOPED_TRACE(key);
    auto expected = kExpectedGroups.find(key);
    ASSERT_NE(expected, kExpectedGroups.end()) << "file name is no known description key";
    EXPECT_EQ(d.dataType, expected->second);
    EXPECT_EQ(kNotWritten.count(key), 0u)
        << "written now: take it off the list of descriptions left out";
    EXPECT_FALSE(d.title.empty());
    EXPECT_TRUE(titles.insert(d.title).second) << "title used twice: " << d.title;
    EXPECT_FALSE(d.autodetect.empty());
    EXPECT_TRUE(d.problems.empty()) << ::testing::PrintToString(d.problems);
    EXPECT_TRUE(fs::exists(kSampleDir / (key + ".log"))) << "no sample lines";
  }
  for (const auto& [key, group] : kExpectedGroups) {
    EXPECT_TRUE(All().count(key) || kNotWritten.count(key)) << key << " is missing";
  }
}

TEST_F(FormatData, FieldsDatesAndExpressionsAreUsable) {
  for (const auto& [key, d] : All()) {
    SCOPED_TRACE(key);
    Regex detect(d.autodetect);
    EXPECT_TRUE(detect.ok) << "autodetect expression does not compile: " << d.autodetect;
    std::set<std::string> names;
    for (const LogField& f : d.fields) names.insert(f.name);
    EXPECT_FALSE(names.empty());
    for (const std::string& db : d.databaseFields) {
      EXPECT_TRUE(names.count(db) || kDerivedFields.count(db)) << "database field " << db;
    }
    const std::set<std::string> databaseFields(d.databaseFields.begin(), d.databaseFields.end());
    for (const std::vector<std::string>& group : d.xrefGroups) {
      for (const std::string& field : group) {
        EXPECT_TRUE(databaseFields.count(field)) << "cross-referenced field " << field;
      }
    }
    if (!d.dateFormat.empty() || !d.timeFormat.empty()) {
      EXPECT_TRUE(kDateFormats.count(d.dateFormat)) << d.dateFormat;
      EXPECT_TRUE(kTimeFormats.count(d.timeFormat)) << d.timeFormat;
    } else {
      const std::set<std::string> dateless = {
          "CommonReferrer", "BindQuery", "BindResponseChecks",
          "BindSecurity",   "SIMS",      "MicrosoftExchange2000"};
      EXPECT_TRUE(dateless.count(d.key))
          << "only logs whose entries carry no date have no date format";
    }
    if (!d.formatRegexp.empty()) {
      Regex parse(d.formatRegexp, REG_EXTENDED);
      ASSERT_TRUE(parse.ok) << d.formatRegexp;
      // Group n + 1 fills log field n, so there is one group per field.
      EXPECT_EQ(parse.re.re_nsub, d.fields.size());
    }
  }
}

// Every description has a sample whose entries (as the sample table has
// them) its own format expression parses; every table row names a
// description.
TEST_F(FormatData, SampleEntriesParseWithTheirOwnDescription) {
  for (const auto& [key, d] : All()) {
    SCOPED_TRACE(key);
    const FormatSample* row = SampleRow(key);
    ASSERT_NE(row, nullptr) << "no row in format_samples.h";
    SampleEntryMatcher entries(*row);
    ASSERT_TRUE(entries.ok()) << row->entry;
    std::vector<std::string> lines = ReadSampleLines(key);
    Regex parse(d.formatRegexp.empty() ? "." : d.formatRegexp);
    long count = 0;
    for (const std::string& line : lines) {
      SCOPED_TRACE(line);
      uint64_t bytes = 0;
      if (!entries.Entry(line, &bytes)) continue;
      count++;
      EXPECT_TRUE(parse.Matches(line)) << "format expression does not match an entry";
    }
    EXPECT_GT(count, 0) << "the sample holds no entry";
  }
  for (const FormatSample& row : kFormatSamples) {
    EXPECT_TRUE(All().count(row.key)) << row.key << " has a sample row but no description";
  }
}

// Where a format expression is matched by its leading groups first, every
// sample line, and copies of it with a character dropped or a separator
// added, gets the positions the library gives for the whole expression, so
// each field is parsed as the library would parse it.
TEST_F(FormatData, SampleLinesSplitByLeadingGroupsAsByTheLibrary) {
  TestContext context;
  ThreadStruct& ts = context.ts();
  for (const auto& [key, d] : All()) {
    if (d.formatRegexp.empty()) continue;
    SCOPED_TRACE(key);
    std::unique_ptr<FormatRegexPrefix> plan = FormatRegexPrefix::Build(ts, d.formatRegexp.c_str());
    if (!plan) continue;
    CompiledRegex* whole = CompileRegex(ts, d.formatRegexp.c_str(), kRegexDefault);
    ASSERT_NE(whole, nullptr);
    const size_t count = d.fields.size() + 1;
    std::vector<RegexMatch> expected(count), actual(count);
    std::vector<std::string> lines;
    for (const std::string& line : ReadSampleLines(key)) {
      lines.push_back(line);
      for (size_t i = 0; i < line.size(); i += 3) {
        lines.push_back(std::string(line).erase(i, 1));
        lines.push_back(std::string(line).insert(i, 1, i % 2 ? ',' : ' '));
      }
    }
    for (const std::string& line : lines) {
      SCOPED_TRACE(line);
      const bool wholeMatched = MatchRegex(ts, *whole, line.c_str(), count, expected.data());
      ASSERT_EQ(plan->Match(ts, line.c_str(), count, actual.data()), wholeMatched);
      if (!wholeMatched) continue;
      for (size_t i = 0; i < count; i++) {
        EXPECT_EQ(actual[i].rm_so, expected[i].rm_so) << "position " << i;
        EXPECT_EQ(actual[i].rm_eo, expected[i].rm_eo) << "position " << i;
      }
    }
    FreeRegex(whole);
  }
}

// Detection as the program does it: the built-in descriptions written to a
// fresh data directory, read back by the description loader and matched line
// by line. Every entry of a sample must be claimed by its own format (unless
// the format is recognised by its header lines, which must be claimed), and
// no line by another format, except for the documented overlaps.
class FormatDetection : public ConfigTextTest {};

TEST_F(FormatDetection, DetectionMatchesOwnSamplesAndNoOthers) {
  fs::create_directories(dataDirectory_);
  sstring list = GetLogFileFormat_E(ts(), nullptr, false, true);
  ASSERT_EQ(TakeError(), "");
  ASSERT_TRUE(globals().logFormatInfos);
  std::map<std::string, std::string> keyOfTitle;
  std::set<std::string> keys;
  for (const LogFormatInfo& info : *globals().logFormatInfos) {
    const std::string key = fs::path(info.pathname.c_str()).filename().string();
    EXPECT_TRUE(keyOfTitle.emplace(info.name.c_str(), key).second)
        << "title used twice: " << info.name.c_str();
    keys.insert(key);
  }
  ASSERT_EQ(keys.size(), kBuiltInLogFormatCount);
  std::map<std::string, std::unique_ptr<SampleEntryMatcher>> entryOf;
  for (const std::string& key : keys) {
    const FormatSample* row = SampleRow(key);
    ASSERT_NE(row, nullptr) << key;
    entryOf[key] = std::make_unique<SampleEntryMatcher>(*row);
  }
  std::set<std::pair<std::string, std::string>> seen;
  for (const std::string& sampleKey : keys) {
    for (const std::string& line : ReadSampleLines(sampleKey)) {
      SCOPED_TRACE(sampleKey + ": " + line);
      globals().matchingLogFormats = std::make_unique<std::vector<sstring>>();
      DetectLogLineFormat(ts(), line.c_str());
      ASSERT_EQ(TakeError(), "");
      std::set<std::string> matched;
      for (const sstring& title : *globals().matchingLogFormats) {
        ASSERT_TRUE(keyOfTitle.count(title.c_str()));
        matched.insert(keyOfTitle[title.c_str()]);
      }
      uint64_t bytes = 0;
      const bool entry = entryOf.at(sampleKey)->Entry(line, &bytes);
      if (kNeverDetected.count(sampleKey)) {
        EXPECT_FALSE(matched.count(sampleKey)) << sampleKey << " must never be detected";
      } else if (kHeaderDetected.count(sampleKey) ? MustMatchOwnLine(sampleKey, line) : entry) {
        EXPECT_TRUE(matched.count(sampleKey)) << sampleKey << " does not detect its own line";
      }
      for (const std::string& key : matched) {
        if (key == sampleKey) continue;
        seen.insert({key, sampleKey});
        const bool documented = std::any_of(
            std::begin(kOverlaps), std::end(kOverlaps),
            [&](const Overlap& o) { return key == o.matcher && sampleKey == o.samples; });
        EXPECT_TRUE(documented) << key << " detects a line of " << sampleKey;
      }
    }
  }
  for (const Overlap& o : kOverlaps) {
    EXPECT_TRUE(seen.count({o.matcher, o.samples}))
        << o.matcher << " no longer matches " << o.samples << " (" << o.why << ")";
  }
}

// Lines of logs that no built-in description of these groups reads. Only
// the listed format may claim each of them: a W3C log that is no web log
// (FTP, firewall) is no generic W3C web log, and a combined log with a
// response time after the agent is no Icecast log.
TEST_F(FormatDetection, LinesOfOtherLogsAreNotClaimed) {
  fs::create_directories(dataDirectory_);
  GetLogFileFormat_E(ts(), nullptr, false, true);
  ASSERT_EQ(TakeError(), "");
  std::map<std::string, std::string> keyOfTitle;
  for (const LogFormatInfo& info : *globals().logFormatInfos) {
    keyOfTitle[info.name.c_str()] = fs::path(info.pathname.c_str()).filename().string();
  }
  const struct {
    const char* line;
    const char* claimedBy;  // "" for none
  } cases[] = {
      // IIS FTP service, W3C layout (its #Software: line is that of IIS web
      // logs word for word, so the IIS web description lists it).
      {"#Software: Microsoft Internet Information Services 7.5", "IISWeb"},
      {"#Fields: date time c-ip cs-username s-ip s-port cs-method cs-uri-stem sc-status "
       "sc-win32-status sc-substatus x-session x-fullpath",
       ""},
      {"2010-09-20 14:02:11 192.0.2.4 - 10.0.0.2 21 ControlChannelOpened - - 0 0 "
       "7c3f5b2a-2b1e-4c5d-9a8b-1f2e3d4c5b6a -",
       ""},
      {"#Fields: time c-ip cs-method cs-uri-stem sc-status", ""},
      {"00:03:32 10.0.0.1 [58]USER badm 331", ""},
      // Windows Firewall and ISA Server firewall logs.
      {"#Fields: date time action protocol src-ip dst-ip src-port dst-port size tcpflags tcpsyn "
       "tcpack tcpwin icmptype icmpcode info path",
       ""},
      {"2011-03-01 10:00:00 DROP TCP 192.0.2.9 10.0.0.5 4431 445 48 S 12345678 0 65535 - - - RECEIVE",
       ""},
      {"#Fields: computer date time IP protocol source destination original client IP "
       "source network destination network action status rule",
       ""},
      // Apache combined with %D (microseconds) after the agent.
      {"192.0.2.1 - - [05/Mar/2004:10:00:00 +0100] \"GET /index.html HTTP/1.1\" 200 5120 \"-\" "
       "\"Mozilla/5.0\" 15230",
       ""},
      {"192.0.2.1 - - [05/Mar/2004:10:00:01 +0100] \"GET /logo.png HTTP/1.1\" 304 - "
       "\"http://www.example.com/\" \"Mozilla/5.0 (X11; Linux x86_64)\" 812",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    globals().matchingLogFormats = std::make_unique<std::vector<sstring>>();
    DetectLogLineFormat(ts(), c.line);
    ASSERT_EQ(TakeError(), "");
    std::set<std::string> matched;
    for (const sstring& title : *globals().matchingLogFormats)
      matched.insert(keyOfTitle[title.c_str()]);
    std::set<std::string> expected;
    if (*c.claimedBy) expected.insert(c.claimedBy);
    EXPECT_EQ(matched, expected);
  }
}

TEST_F(FormatData, EveryHeaderDetectedFormatHasAMatchingLine) {
  for (const auto& [key, prefix] : kHeaderDetected) {
    auto it = All().find(key);
    if (it == All().end()) continue;
    Regex detect(it->second.autodetect);
    std::vector<std::string> lines = ReadSampleLines(key);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind(prefix, 0) == 0 && detect.Matches(l);
    })) << key;
  }
}

// The stand-in reader must itself honour the configuration text rules that
// the expressions depend on.
TEST(FormatDataReader, SplitsWordsLikeTheConfigurationReader) {
  bool unterminated = false;
  struct Case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"a  b\tc\n", {"a", "b", "c"}},
      {"x 'say \"hi\"' \"it's\"", {"x", "say \"hi\"", "it's"}},
      {"a # comment \"x\n b", {"a", "b"}},
      {"\"\" z", {"", "z"}},
      {"&065&066; %22q%22", {"AB", "\"q\""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitConfigWords(c.text, unterminated), c.words) << c.text;
    EXPECT_FALSE(unterminated);
  }
  SplitConfigWords("a 'open", unterminated);
  EXPECT_TRUE(unterminated);
}

TEST(FormatDataReader, ExpandsQuoteDirectivesLiterally) {
  std::vector<std::string> problems;
  EXPECT_EQ(ExpandTemplate("{LFF_COMMENT}x {QUOTE:'[a-z]%22'}", problems), "\nx '[a-z]\"'");
  EXPECT_TRUE(problems.empty());
  ExpandTemplate("x [a]", problems);
  EXPECT_EQ(problems.size(), 2u);
  problems.clear();
  ExpandTemplate("{NO_SUCH_SNIPPET}", problems);
  EXPECT_EQ(problems.size(), 1u);
}

}  // namespace
