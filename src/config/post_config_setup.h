// The post-configuration steps: working values derived from the options after
// they have been read and copied into the typed members (post_config_copy.h).
// Each step takes the thread context, works from the current options and
// derived fields, and can be run again after options change.
//
// Steps that need subsystems not built here (the database information
// record, the configured log sources and the cross-reference pairs of a form)
// are run by those subsystems; the pages of the filters options are set up by
// the report pages (PostConfigSetupPages_E, report/parse_filters.h), and the
// log step reaches the log fields through ConfigLayerHooks::setUpLogFields_E.
//
// Threads: the request's thread; no lock.
#ifndef VENDRIX_CONFIG_POST_CONFIG_SETUP_H_
#define VENDRIX_CONFIG_POST_CONFIG_SETUP_H_

#include "runtime/sstring.h"

struct ThreadStruct;

// Directories and URLs: infoDirectory, serverDirectory and serverURL from the
// options ("/" and "WebServerRoot/" of the data directory under the built-in
// web server or when no directory is set), cgi_directory "/cgi-bin/" when
// empty, database_directory from the data directory and config_name when
// empty, server_root without its final "/" (except "http:/"), the picts
// directory and URL, and the statistics and picts directories made (no error
// reports).
void PostConfigSetupDirectories_E(ThreadStruct& ts);
// Clears the process-wide multithreading switch when use_multithreading is
// false; never sets it.
void PostConfigSetupMultithreading_E(ThreadStruct& ts);
// security_mode must be "browse_and_modify", "browse_and_modify_limited" or
// "browse_only"; else "{ERROR_SECURITY_MODE}" (PARAM1 the value). Sets
// modificationAllowed (1 for "browse_and_modify").
void PostConfigSetupSecurity_E(ThreadStruct& ts);
// The server host name from server_hostname, else the local IP number;
// web_server_port 0 under a foreign web server (HTTP_USER_AGENT set).
void PostConfigSetupNetworking_E(ThreadStruct& ts);
// The interview name and page from interview and interview_page.
void PostConfigSetupInterviews_E(ThreadStruct& ts);
// The light direction made a unit vector (a zero vector becomes -1 0 0) and
// the pie chart colour table: slice i starts with the default colour of
// slice ((i - 1) mod 20) + 1, then every pie_chart_slice_color read from text
// with an index from 1 to max_pie_chart_slices sets its slice.
void PostConfigSetupGraph_E(ThreadStruct& ts);
// Runs Directories; the log date and time format codes ("{ERROR_LOG_DATE_FORMAT}",
// "{ERROR_LOG_TIME_FORMAT}", PARAM1 the text) and FIELD_NAME_ and
// FIELD_DESCRIPTION_ locals for every log field without them (both through
// ConfigLayerHooks::setUpLogFields_E); the reject times (a text that names no
// valid moment gives 0, no limit).
void PostConfigSetupLog_E(ThreadStruct& ts);
// Runs VerifyDatabaseFieldInfo_E (when no interview page is set), Xrefs and
// Log.
void PostConfigSetupDatabase_E(ThreadStruct& ts);
// Cross-reference groups from a submitted form: done by the database's own
// set-up; nothing here.
void PostConfigSetupXrefs_E(ThreadStruct& ts);
void PostConfigSetupFilters_E(ThreadStruct& ts);
// Output returns to the run's own output stream (a temporary stream is
// deleted).
void PostConfigSetupOutput_E(ThreadStruct& ts);
// Replaces an alias of configuration_mode ("cd", "ud", "vs", ...) by its
// action name and rewrites the option; an unknown value raises
// "{ERROR_CONFIG_MODE}" (PARAM1 the value).
void PostConfigSetupConfigMode_E(ThreadStruct& ts);

#endif  // VENDRIX_CONFIG_POST_CONFIG_SETUP_H_
