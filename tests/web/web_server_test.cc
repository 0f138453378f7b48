// The built-in web server as a browser and a CGI host meet it: started by the
// test on a free loopback port, spoken to over raw sockets and with curl.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/process_values.h"
#include "support/program_run.h"
#include "support/test_context.h"
#include "support/web_client.h"
#include "web/password.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::string kGif = std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);

TEST(WebServer, FilesKeepAliveAndFixedReplies) {
  WebInstallation web(VENDRIX_BINARY);
  WriteTestFile(web.Data("WebServerRoot/picts/x.gif"), kGif);
  WriteTestFile(web.Data("secret.gif"), kGif);
  fs::create_symlink(web.Data("secret.gif"), web.Data("WebServerRoot/picts/out.gif"));
  web.Start();
  // No password yet: the server listens on loopback only.
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(web.port()) + "/\n",
            ReadFile(web.Data("IPC/URL")));

  // HTTP/1.0 GET and HEAD; the connection ends after the answer.
  HttpReply gif = web.Get("/picts/x.gif");
  EXPECT_EQ(200, gif.status);
  EXPECT_TRUE(gif.Has("Content-type: image/gif")) << gif.head;
  EXPECT_TRUE(gif.Has("Content-length: 14")) << gif.head;
  EXPECT_EQ(kGif, gif.body);
  HttpReply head = WebInstallation::ParseReply(web.Exchange("HEAD /picts/x.gif HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(200, head.status);
  EXPECT_EQ("", head.body);
  std::string curlHead = web.Curl({"-I", "--http1.1", "URL/picts/x.gif"});
  EXPECT_NE(std::string::npos, curlHead.find("200 OK")) << curlHead;

  // The exact not-found page, also for paths that try to leave WebServerRoot.
  struct Case {
    const char* path;
    const char* shown;
  };
  const Case kMissing[] = {
      {"/picts/none.gif", "/picts/none.gif"},
      {"/picts/../../secret.gif", "/picts/../../secret.gif"},
      {"/picts/%2f../secret.gif", "/picts/%2f../secret.gif"},
      {"/picts/out.gif", "/picts/out.gif"},
      {"/picts/<b>.gif", "/picts/&lt;b&gt;.gif"},
  };
  for (const Case& c : kMissing) {
    HttpReply reply = web.Get(c.path);
    EXPECT_EQ(404, reply.status) << c.path;
    EXPECT_EQ(std::string("<HTML><HEAD>\n<TITLE>404 Not Found</TITLE>\n</HEAD><BODY>\n"
                          "<H1>Not Found</H1>\nThe requested URL ") +
                  c.shown + " was not found on this server.<P>\n</BODY></HTML>\n",
              reply.body)
        << c.path;
  }

  // HTTP/1.1 without Host: the fixed 192-byte reply, and the connection
  // stays open for the next request; keep-alive serves two files on one
  // connection; "Connection: close" ends it.
  std::string raw = web.Exchange(
      "GET /picts/x.gif HTTP/1.1\r\n\r\n"
      "GET /picts/x.gif HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\n\r\n"
      "GET /picts/x.gif HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\n\r\n"
      "GET /picts/x.gif HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"
      "GET /picts/x.gif HTTP/1.1\r\nHost: h\r\n\r\n");
  const std::string body400 =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
      "<html><body bgcolor=\"#ffffff\">\n<h2>No Host: header received</h2>\n"
      "HTTP 1.1 requests must include the Host: header.\n</body></html>\n";
  ASSERT_EQ(192u, body400.size());
  EXPECT_NE(std::string::npos,
            raw.find("HTTP/1.1 400 Bad Request\nContent-type: text/html\nContent-Length: 192\n\n" +
                     body400));
  size_t answers = 0;
  for (size_t at = 0; (at = raw.find("HTTP/1.1 200 OK", at)) != std::string::npos; at++) answers++;
  EXPECT_EQ(3u, answers) << "two keep-alive answers and the one that closes:\n" << raw;
  EXPECT_NE(std::string::npos, raw.find("Connection: close"));

  // Bounded replies to malformed requests.
  EXPECT_EQ(400, WebInstallation::ParseReply(web.Exchange("GARBAGE\r\n\r\n")).status);
  EXPECT_EQ(400, WebInstallation::ParseReply(
                     web.Exchange("POST / HTTP/1.0\r\nContent-Length: 12x\r\n\r\n"))
                     .status);
  EXPECT_EQ(400, web.Get("/?view+%zz").status);
  EXPECT_EQ(413, WebInstallation::ParseReply(
                     web.Exchange("POST / HTTP/1.0\r\nContent-Length: 60000\r\n\r\n"))
                     .status);
  EXPECT_EQ(431, WebInstallation::ParseReply(
                     web.Exchange("GET /" + std::string(60000, 'a') + " HTTP/1.0\r\n\r\n"))
                     .status);
  web.Stop();
}

TEST(WebServer, FirstUsePasswordAndLogin) {
  WebInstallation web(VENDRIX_BINARY);
  web.Start();
  HttpReply first = web.Get("/");
  EXPECT_TRUE(first.Has("Please choose a Vendrix password")) << first.body;
  const std::string token = WebInstallation::FieldOf(first.body, "cgionly_formtoken");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ("", WebInstallation::FieldOf(first.body, "password1"));

  HttpReply mismatch = web.Post(
      "/", "cgionly_formtoken=" + token + "&i=choosepassword&password1=Sw0rdfish&password2=other");
  EXPECT_TRUE(mismatch.Has("do not match")) << mismatch.body;
  EXPECT_FALSE(fs::exists(web.Data("AdminPassword")));
  HttpReply forged = web.Post("/", "cgionly_formtoken=00&password1=Sw0rdfish&password2=Sw0rdfish");
  EXPECT_FALSE(fs::exists(web.Data("AdminPassword"))) << forged.body;

  HttpReply chosen = web.Post(
      "/",
      "cgionly_formtoken=" + token + "&i=choosepassword&password1=Sw0rdfish&password2=Sw0rdfish");
  ASSERT_TRUE(fs::exists(web.Data("AdminPassword")));
  struct stat status {};
  stat(web.Data("AdminPassword").c_str(), &status);
  EXPECT_EQ(0600u, status.st_mode & 0777);
  EXPECT_TRUE(ReadFile(web.Data("AdminPassword")).rfind("$", 0) == 0);
  const std::string adminToken = WebInstallation::CookieOf(chosen, "authpassword");
  EXPECT_EQ("default_admin", WebInstallation::CookieOf(chosen, "authusername")) << chosen.head;
  EXPECT_TRUE(chosen.Has("HttpOnly; SameSite=Strict"));

  // The password appears nowhere in the data directory.
  for (const auto& entry : fs::recursive_directory_iterator(web.Data(""))) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(std::string::npos, ReadFile(entry.path()).find("Sw0rdfish")) << entry.path();
  }

  // Log in: both cookies; the token replays; bad tokens get the login page.
  HttpReply login = web.Post("/?mainmenu",
                             "cgionly_authentication_username=default_admin&"
                             "cgionly_authentication_password=Sw0rdfish");
  const std::string loginToken = WebInstallation::CookieOf(login, "authpassword");
  ASSERT_FALSE(loginToken.empty()) << login.head;
  EXPECT_TRUE(login.Has("menuClick('logout')")) << login.body;
  auto withCookie = [&](const std::string& value) {
    return web.Get("/?mainmenu",
                   "Cookie: authusername=default_admin; authpassword=" + value + "\r\n");
  };
  EXPECT_TRUE(withCookie(loginToken).Has("menuClick('logout')"));
  EXPECT_TRUE(withCookie(adminToken).Has("menuClick('logout')"));

  TestContext context;
  SetVedEduvevuzAzavDirectory(web.Data(""));
  const std::string stored = ReadFile(web.Data("AdminPassword"));
  const std::string expired =
      MakeLoginToken_E(context.ts(), 'a', "default_admin", "", stored, 1000000, 3600).str();
  std::string tampered = loginToken;
  tampered[tampered.size() - 1] = tampered.back() == '0' ? '1' : '0';
  const std::string kBadTokens[] = {
      "none",
      expired,
      tampered,
      "0b2e4ccd8a9e3b5d1cc36f1c9d9d0f12",  // a raw digest
      ReadFile(web.Data("AdminPassword")),
  };
  for (const std::string& bad : kBadTokens) {
    HttpReply reply = withCookie(bad);
    EXPECT_TRUE(reply.Has("Please enter your username and password")) << bad;
  }

  // A wrong password: the failure row, after a second.
  auto start = std::chrono::steady_clock::now();
  HttpReply wrong = web.Post("/?mainmenu",
                             "cgionly_authentication_username=default_admin&"
                             "cgionly_authentication_password=nope");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
  EXPECT_TRUE(wrong.Has("Error: authentication failed.")) << wrong.body;
  EXPECT_EQ("", WebInstallation::CookieOf(wrong, "authpassword"));

  // A password change makes every earlier token worthless.
  web.SetAdminPassword("N3wPassword");
  EXPECT_TRUE(withCookie(loginToken).Has("Please enter your username and password"));
  web.Stop();
}

TEST(WebServer, ViewerPasswordInjectionAndAccessLog) {
  WebInstallation web(VENDRIX_BINARY);
  web.SetAdminPassword("Adm1n");
  web.AddProfile("prot", "cvsp \"s3cret\"");
  web.AddProfile("open", "");
  web.Start();
  const char* kPrompt = "This configuration requires a password";

  struct Case {
    std::string path;
    bool prompt;
  };
  const Case kCases[] = {
      {"/?view+prot", true},
      {"/?rfcf+prot+cm+vs+cvsp+", true},
      {"/?rfcf+prot+cm+vs+cvsp+x", true},
      {"/?rfcf+prot+cm+vs+clp+wrong", true},
      {"/?rfcf+prot+cm+vs+clp+s3cret", false},
      {"/?view+open", false},
  };
  for (const Case& c : kCases) {
    HttpReply reply = web.Get(c.path);
    EXPECT_EQ(c.prompt, reply.Has(kPrompt)) << c.path << "\n" << reply.body;
    EXPECT_FALSE(reply.Has("s3cret")) << c.path;
  }
  // The prompt posts back to its own request, less the password words.
  HttpReply prompt = web.Get("/?rfcf+prot+cm+vs+clp+wrong");
  EXPECT_TRUE(prompt.Has("action=\"vendrix?rfcf+prot+cm+vs\"")) << prompt.body;

  HttpReply entered = web.Post("/?view+prot", "entered_config_password=s3cret");
  EXPECT_FALSE(entered.Has(kPrompt)) << entered.body;
  const std::string viewerToken = WebInstallation::CookieOf(entered, "authpassword");
  ASSERT_FALSE(viewerToken.empty()) << entered.head;
  EXPECT_FALSE(web.Get("/?view+prot",
                       "Cookie: authusername=default_viewer; authpassword=" + viewerToken + "\r\n")
                   .Has(kPrompt));
  // The viewer's token opens that profile only.
  web.AddProfile("prot2", "cvsp \"other\"");
  EXPECT_TRUE(web.Get("/?view+prot2",
                      "Cookie: authusername=default_viewer; authpassword=" + viewerToken + "\r\n")
                  .Has(kPrompt));

  // Injection probes change no file and add no header.
  const std::string probes[] = {
      "/?ssim+t+ltwp+" + web.Data("probe1") + "+wlefp+x",
      "/?wtcf+probe2",
      "/?view+%2E%2E%2FConfigs%2Fprot",
      "/?rfcf+..%2Fprot",
      "/?ho+%7BPARAM1%7D",
  };
  for (const std::string& probe : probes) {
    HttpReply reply = web.Get(probe);
    EXPECT_NE(0, reply.status) << probe;
  }
  EXPECT_FALSE(fs::exists(web.Data("probe1")));
  EXPECT_FALSE(fs::exists(web.Data("Configs/probe2")));
  HttpReply crlf = web.Post("/?mainmenu",
                            "cgionly_authentication_username=x%0D%0ASet-Cookie:+evil=1&"
                            "cgionly_authentication_password=y");
  EXPECT_EQ(std::string::npos, crlf.head.find("evil")) << crlf.head;

  // A CGI run with a web server's environment answers as the server does
  // (once its server directory is set up, which the built-in server does
  // not need).
  {
    std::ofstream defaults(web.Data("DefaultConfig"), std::ios::app);
    defaults << "\nstatistics_server_directory \"" << web.Data("stats/")
             << "\"\nstatistics_server_url \"http://127.0.0.1/stats/\"\n";
  }
  HttpReply served = web.Get("/?view+prot");
  Child cgi(web.binary(), {},
            {{"QUERY_STRING", "view+prot"},
             {"REMOTE_ADDR", "127.0.0.1"},
             {"HTTP_HOST", "127.0.0.1"},
             {"HTTP_USER_AGENT", "webtest"},
             {"REQUEST_METHOD", "GET"}});
  RunResult cgiRun = cgi.Finish();
  HttpReply cgiReply = WebInstallation::ParseReply("HTTP/1.0 200 CGI\r\n" + cgiRun.output);
  EXPECT_EQ(served.body, cgiReply.body);
  EXPECT_TRUE(cgiReply.Has("Content-type: text/html")) << cgiRun.output;

  // One access-log line per full request, none for GIF files and progress
  // polls.
  const std::string logBefore = ReadFile(web.Data("WebServerAccessLog"));
  const size_t before = static_cast<size_t>(std::count(logBefore.begin(), logBefore.end(), '\n'));
  web.Get("/picts/none.gif");
  EXPECT_EQ(200, web.Get("/?scs+__id_1").status);
  web.Post("/?rfcf+prot+cm+vs+clp+s3cret", "a=1");
  web.Stop();
  const std::string log = ReadFile(web.Data("WebServerAccessLog"));
  EXPECT_EQ(before + 1, static_cast<size_t>(std::count(log.begin(), log.end(), '\n')));
  EXPECT_EQ(std::string::npos, log.find("s3cret"));
  const std::regex line(
      R"(127\.0\.0\.1 - - \[\d\d/[A-Z][a-z][a-z]/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] "POST /\?rfcf\+prot\+cm\+vs\+clp\+\*\*\*\* HTTP/1\.0" 200 \d+ - "webtest"\n$)");
  std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
  EXPECT_TRUE(std::regex_match(last, line)) << last;
  EXPECT_NE(std::string::npos, log.find("\"GET /?view+prot HTTP/1.0\" 200 "));
}

TEST(WebServer, TerminateAndRestart) {
  WebInstallation web(VENDRIX_BINARY);
  web.Start();
  const std::string subordinatePid = ReadFile(web.Data("pid"));
  ASSERT_FALSE(subordinatePid.empty());
  kill(std::stoi(subordinatePid), SIGSEGV);
  std::string taskLog;
  for (int i = 0; i < 200; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    taskLog = ReadFile(web.Data("TaskLog"));
    if (taskLog.find("RESTART_SERVER") != std::string::npos &&
        ReadFile(web.Data("pid")) != subordinatePid && fs::exists(web.Data("IPC/URL")) &&
        web.Get("/picts/none.gif").status == 404) {
      break;
    }
  }
  EXPECT_NE(std::string::npos, taskLog.find("RESTART_SERVER"));
  EXPECT_EQ(404, web.Get("/picts/none.gif").status);

  auto start = std::chrono::steady_clock::now();
  RunResult ended = web.Stop();
  EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(0, ended.status) << ended.output;
  EXPECT_EQ("Killed\n", ReadFile(web.Data("IPC/Killed")));
  EXPECT_EQ(0, kill(std::stoi(ReadFile(web.Data("pid"))), 0) == 0 ? 1 : 0)
      << "the subordinate still runs";
}

}  // namespace
