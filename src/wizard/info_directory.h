// Finding the data directory ("VedEduvevuzAzav"): where the program keeps its
// profiles, databases, default configuration and built-in files.
//
// Looked for, in this order (relative paths are taken from the program's own
// directory, the working directory of every run):
//   1. "VedEduvevuzAzav" beside the program, when a file can be made in it
//      ("VendrixInfo", its former name, is renamed first when only it exists);
//   2. the location file "VedEduvevuzAzavDirLoc" beside the program, then
//      "/etc/vendrix/VedEduvevuzAzavDirLoc": its text (at most 999 bytes) is
//      the path of the data directory, which is made when missing;
//   3. "/etc/vendrix/VedEduvevuzAzav";
//   4. "VedEduvevuzAzav/" made beside the program.
// The first that serves becomes the process's data directory, with
// "DefaultConfig" in it as the default configuration file. A data directory
// named on the command line ("-laid DIR") takes precedence over all of them.
//
// Threads: the request's thread, at start-up, before any other thread runs.
#ifndef VENDRIX_WIZARD_INFO_DIRECTORY_H_
#define VENDRIX_WIZARD_INFO_DIRECTORY_H_

struct ThreadStruct;

// Settles the data directory as above, once per process (the top thread
// context's infoDirectoryVerified flag). When none of the places serves, the
// data directory stays "VedEduvevuzAzav/" without a default configuration
// file name; with runInterview a web request is then answered with the
// data-directory page (which ends the request), otherwise the run goes on and
// the data directory check of the run (RequireDataDirectory_E) reports the
// problem.
void VerifyInfoDirectory_E(ThreadStruct& ts, bool runInterview);

// A CGI run under another web server needs a directory of that server for
// its images (statistics_server_directory) and the URL that serves it
// (statistics_server_url). Returns when they are known (from DefaultConfig)
// or not needed (the built-in web server, the file browser at work);
// otherwise answers with the server-directory interview, which stores the
// submitted pair in DefaultConfig and shows an image from there. Requests
// that show a page end quietly.
void VerifyServerDirectory_E(ThreadStruct& ts);

// Starts the data-directory interview ("chooseinfodir").
void StartDataDirectoryInterview_E(ThreadStruct& ts);

// Fails with a message naming the data directory (as an absolute path) and how
// to choose one, when the data directory does not exist.
void RequireDataDirectory_E(ThreadStruct& ts);

#endif  // VENDRIX_WIZARD_INFO_DIRECTORY_H_
