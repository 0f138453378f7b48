#include <iostream>
#include <regex>
#include <string>

#include "runtime/page_buffer.h"
#include "text/add_to_cgi.h"
#include "text_fixture.h"

namespace text_test {
namespace {

// A client connection of the built-in web server that records what is sent.
struct FakeClient {
  std::string sent;
  bool http11 = false;
  bool chunked = false;
};
FakeClient* client = nullptr;

void RecordWrite(ThreadStruct&, const char* text, unsigned long length) {
  client->sent.append(text, length);
}
bool IsHttp11(ThreadStruct&) { return client->http11; }
bool IsChunked(ThreadStruct&) { return client->chunked; }
void SetChunked(ThreadStruct&, bool chunked) { client->chunked = chunked; }

class PageOutputTest : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    client = &client_;
    TextServices services = GetTextServices();
    services.writeToClient_E = RecordWrite;
    services.clientIsHttp11 = IsHttp11;
    services.clientChunked = IsChunked;
    services.setClientChunked = SetChunked;
    InstallTextServices(services);
  }
  void TearDown() override {
    ts().clientSocket = nullptr;
    client = nullptr;
    TextTest::TearDown();
  }
  void UseBuiltInServer(bool http11) {
    globals().cgiMode = true;
    globals().webServerMode = true;
    client_.http11 = http11;
    // Never dereferenced by page output; it only marks that a connection exists.
    ts().clientSocket = reinterpret_cast<PISocket*>(&client_);
  }
  // The Date line varies; it is checked for its form and then replaced.
  std::string WithoutDate(const std::string& sent) {
    static const std::regex kDate(
        "Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
        "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}\r\n");
    std::string out = std::regex_replace(sent, kDate, "Date: *\r\n");
    EXPECT_NE(out, sent) << "no Date line in " << sent;
    return out;
  }
  void WritePage(const char* status, const char* type, long length, bool close) {
    StartCGIPage_E(ts(), status, type, length, close);
    AddToCGIPage_E(ts(), "<p>", "", "body</p>");
    SendCGIPage_E(ts(), false);
    CloseCGIPage_E(ts());
  }

  FakeClient client_;
};

TEST_F(PageOutputTest, CaptureBufferTakesTheBodyWithoutHeader) {
  globals().cgiMode = true;
  PageBuffer buffer(ts(), 100);
  globals().capturePageBuffer = &buffer;
  StartCGIPage_E(ts());
  AddToCGIPage_E(ts(), "<html>", "text");
  AddToCGIPageProcessed_E(ts(), " {PLATFORM}");
  EXPECT_FALSE(globals().pageStarted);
  SendCGIPage_E(ts(), false);
  globals().capturePageBuffer = nullptr;
  EXPECT_FALSE(ts().errorFlag) << TakeError();
  EXPECT_STREQ("<html>text UNIX", buffer.GetString());
  EXPECT_TRUE(globals().pageSent);
  EXPECT_EQ(1, globals().pagesSent);
}

TEST_F(PageOutputTest, CommandLineAndCgiRunsWriteToStandardOutput) {
  testing::internal::CaptureStdout();
  WritePage("200 OK", "text/html", -1, true);
  std::cout.flush();
  EXPECT_EQ("<p>body</p>", testing::internal::GetCapturedStdout());

  globals().cgiMode = true;
  testing::internal::CaptureStdout();
  StartCGIPage_E(ts());
  StartCGIPage_E(ts());  // a second start for the same page adds nothing
  AddToCGIPage_E(ts(), "<p>body</p>");
  SendCGIPage_E(ts(), false);
  std::cout.flush();
  EXPECT_EQ("Content-type: text/html\r\n\r\n<p>body</p>", testing::internal::GetCapturedStdout());

  testing::internal::CaptureStdout();
  FlushCGIPage_E(ts());
  std::cout.flush();
  EXPECT_EQ(std::string(19980, ' ') + "\n", testing::internal::GetCapturedStdout());
  EXPECT_FALSE(ts().errorFlag) << TakeError();
}

TEST_F(PageOutputTest, BuiltInServerHeaders) {
  struct HeaderCase {
    const char* name;
    bool http11;
    bool msie;
    const char* type;
    long length;
    bool close;
    const char* cookies;
    const char* expected;
  };
  const HeaderCase kCases[] = {
      {"HTTP/1.0 defaults", false, false, "text/html", -1, true, "",
       "HTTP/1.0 200 OK\r\nDate: *\r\nServer: Vendrix/6.3.11\r\n"
       "Content-type: text/html\r\n\r\n<p>body</p>"},
      {"HTTP/1.1 chunked", true, false, "text/html", -1, true, "",
       "HTTP/1.1 200 OK\r\nDate: *\r\nServer: Vendrix/6.3.11\r\nConnection: close\r\n"
       "Transfer-Encoding: chunked\r\nContent-type: text/html\r\n\r\n"
       "3\r\n<p>\r\n8\r\nbody</p>\r\n0\r\n\r\n"},
      {"HTTP/1.1 image kept alive", true, false, "image/gif", 1234, false, "",
       "HTTP/1.1 200 OK\r\nDate: *\r\nServer: Vendrix/6.3.11\r\nContent-length: 1234\r\n"
       "Keep-Alive: timeout=15, max=100\r\nConnection: Keep-Alive\r\n"
       "Content-type: image/gif\r\n\r\n<p>body</p>"},
      {"MSIE gets no html type", false, true, "text/html", -1, true, "",
       "HTTP/1.0 200 OK\r\nDate: *\r\nServer: Vendrix/6.3.11\r\n\r\n<p>body</p>"},
      {"MSIE gets csv type", false, true, "text/csv", -1, true, "",
       "HTTP/1.0 200 OK\r\nDate: *\r\nServer: Vendrix/6.3.11\r\n"
       "Content-type: text/csv\r\n\r\n<p>body</p>"},
      {"cookies after connection lines", true, false, "text/html", -1, true, "Set-Cookie: a=1\r\n",
       "HTTP/1.1 200 OK\r\nDate: *\r\nServer: Vendrix/6.3.11\r\nConnection: close\r\n"
       "Transfer-Encoding: chunked\r\nSet-Cookie: a=1\r\nContent-type: text/html\r\n\r\n"
       "3\r\n<p>\r\n8\r\nbody</p>\r\n0\r\n\r\n"},
  };
  for (const HeaderCase& c : kCases) {
    client_ = FakeClient();
    UseBuiltInServer(c.http11);
    globals().browserIsMSIE = c.msie;
    ts().extraHeaderLines = c.cookies;
    WritePage("200 OK", c.type, c.length, c.close);
    EXPECT_FALSE(ts().errorFlag) << c.name << ": " << TakeError();
    EXPECT_EQ(c.expected, WithoutDate(client_.sent)) << c.name;
  }
}

TEST_F(PageOutputTest, HeadRequestGetsTheHeaderAndEndsQuietly) {
  UseBuiltInServer(true);
  globals().requestMethod = "HEAD";
  StartCGIPage_E(ts());
  ASSERT_TRUE(ts().errorFlag);
  EXPECT_STREQ("No error -- exit", ErrorStreamText(ts()));
  ResetErrorStream(ts());
  EXPECT_EQ(
      "HTTP/1.1 200 OK\r\nDate: *\r\nServer: Vendrix/6.3.11\r\nConnection: close\r\n"
      "Transfer-Encoding: chunked\r\nContent-type: text/html\r\n\r\n",
      WithoutDate(client_.sent));
}

TEST_F(PageOutputTest, ServerPushWritesTheMultipartLineOnce) {
  globals().cgiMode = true;
  globals().serverPush = true;
  testing::internal::CaptureStdout();
  for (int part = 1; part <= 2; part++) {
    StartCGIPage_E(ts());
    AddToCGIPage_E(ts(), part == 1 ? "one" : "two");
    SendCGIPage_E(ts(), false);
  }
  std::cout.flush();
  EXPECT_EQ(
      "Content-type: Multipart/x-mixed-replace;boundary=next-section\r\n\r\n"
      "\r\n\r\n--next-section\r\nContent-type: text/html\r\n\r\none"
      "\r\n\r\n--next-section\r\nContent-type: text/html\r\n\r\ntwo",
      testing::internal::GetCapturedStdout());
  EXPECT_EQ(2, globals().pagesSent);
}

}  // namespace
}  // namespace text_test
