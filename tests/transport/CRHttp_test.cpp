// The HTTP client: URL parts, the head parsers, the request head, and whole
// exchanges with a scripted web server (chunked and unbounded bodies, busy
// retries, redirects, limits on what the server can make us hold).
#include "transport/CRHttp.h"

#include <gtest/gtest.h>

#include "platform/Calendar.h"
#include "transport/CRBase64.h"
#include "transport/FakeHttpPeer.h"
#include "transport/TlsPeer.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeHttpPeer;
using test::SeenRequest;
using test::Send;

TEST(CRBase64, EncodesWithPadding) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"user:pass", "dXNlcjpwYXNz"}, {"\xff\xfe", "//4="}};
  for (auto [in, out] : cases) EXPECT_EQ(TBase64::Encode(std::string_view(in)), out) << in;
}

TEST(CRHttpUrl, SplitsTheParts) {
  const TCRUrl a = ParseUrl(u"https://bob:secret@web.example:8443/tunnel/relay.php;x=1?a=t#frag");
  EXPECT_EQ(a.Scheme, u"https:");
  EXPECT_EQ(a.Host, u"web.example");
  EXPECT_EQ(a.PortNo, 8443);
  EXPECT_EQ(a.NetworkLocation, u"web.example:8443");
  EXPECT_EQ(a.UserName, u"bob");
  EXPECT_EQ(a.Password, u"secret");
  EXPECT_EQ(a.Path, u"/tunnel/");
  EXPECT_EQ(a.Resource, u"relay.php");
  EXPECT_EQ(a.Parameters, u";x=1");
  EXPECT_EQ(a.Query, u"?a=t");
  EXPECT_EQ(a.Fragment, u"#frag");

  const std::pair<const char16_t*, int> ports[] = {
      {u"http://h/x/", 80}, {u"https://h/", 443}, {u"ldap://h/", 389}, {u"h/x", 80}, {u"http://[::1]:81/", 81}};
  for (auto [url, port] : ports) EXPECT_EQ(ParseUrl(url).PortNo, port);
  EXPECT_EQ(ParseUrl(u"http://[::1]:81/").Host, u"::1");
  EXPECT_EQ(ParseUrl(u"http://h").Path, u"/");
}

TEST(CRHttpHead, StatusLines) {
  const THttpStatusLine s = ParseStatusLine("http/1.1 503 Service Unavailable");
  EXPECT_EQ(s.Major, 1);
  EXPECT_EQ(s.Minor, 1);
  EXPECT_EQ(s.StatusCode, 503);
  EXPECT_EQ(s.Description, u"Service Unavailable");
  EXPECT_EQ(ParseStatusLine("HTTP/1.0 abc what").StatusCode, 0);
  EXPECT_EQ(ParseStatusLine("HTTP/1.1.2.3 200 OK").StatusCode, 200);

  const std::pair<const char*, const char16_t*> bad[] = {{"ICY 200 OK", u"Unknown protocol"},
                                                          {"", u"Unknown protocol"},
                                                          {"HTTP/1 200 OK", u"Invalid version format"},
                                                          {"HTTP/1.x 200 OK", u"Invalid version format"},
                                                          {"HTTP/1.1.1.1.1 200", u"Invalid version format"},
                                                          {"HTTP/99999999999999999999.1 200", u"Invalid version format"}};
  for (auto [line, message] : bad) {
    try {
      ParseStatusLine(line);
      ADD_FAILURE() << line;
    } catch (const HttpException& e) {
      EXPECT_EQ(e.Message(), message) << line;
    }
  }
}

TEST(CRHttpHead, ChunkSizesAndHeaderLines) {
  EXPECT_EQ(ParseChunkSize("1A"), 26);
  EXPECT_EQ(ParseChunkSize("ff;name=value"), 255);
  EXPECT_EQ(ParseChunkSize("0"), 0);
  for (const char* bad : {"", "xyz", "-1", "1 2", "ffffffffffffffffff"}) EXPECT_THROW(ParseChunkSize(bad), HttpException) << bad;
  std::string_view name, value;
  ASSERT_TRUE(SplitHeaderLine("Content-Length:  12 ", name, value));
  EXPECT_EQ(name, "Content-Length");
  EXPECT_EQ(value, "12");
  EXPECT_FALSE(SplitHeaderLine("no colon here", name, value));
}

// Authorization is sent only with both a user name and a password; proxy
// credentials go only to the proxy, in the CONNECT request.
TEST(CRHttpRequest, CredentialsInTheHead) {
  struct Case {
    const char16_t* User;
    const char16_t* Password;
    bool Sent;
  };
  const Case cases[] = {{u"bob", u"secret", true}, {u"bob", u"", false}, {u"", u"secret", false}};
  const TCRUrl url = ParseUrl(u"http://web:8080/relay.php?a=r");
  for (const Case& c : cases) {
    TCRHttpWebRequest r(u"http://web:8080/relay.php?a=r");
    r.FCredentials = {c.User, c.Password};
    const AnsiString head = r.RequestHead(url, false);
    EXPECT_EQ(head.find("\r\nAuthorization: " + BasicCredentials(c.User, c.Password) + "\r\n") != std::string::npos,
              c.Sent);
    EXPECT_EQ(head.find("Authorization"), c.Sent ? head.find("\r\nAuthorization") + 2 : std::string::npos);
  }
  EXPECT_EQ(BasicCredentials(u"bob", u"secret"), "Basic Ym9iOnNlY3JldA==");

  TCRHttpWebRequest r(u"http://web:8080/relay.php");
  r.FProxy = {u"proxy", 3128, {u"p", u"q"}};
  const AnsiString toProxy = r.RequestHead(url, true);
  const AnsiString toServer = r.RequestHead(url, false);
  EXPECT_TRUE(toProxy.starts_with("CONNECT web:8080 HTTP/1.1\r\n"));
  EXPECT_NE(toProxy.find("\r\nProxy-Authorization: Basic cDpx\r\n"), std::string::npos);
  EXPECT_EQ(toServer.find("Proxy-"), std::string::npos);
  EXPECT_TRUE(toServer.starts_with("GET /relay.php?a=r HTTP/1.1\r\nHost: web:8080\r\n"));
}

// Every header of the head, in its place; dates in the HTTP form.
TEST(CRHttpRequest, HeadCarriesEveryPropertyInOrder) {
  TCRHttpWebRequest r(u"http://web:8080/relay.php");
  r.FMethod = rmPOST;
  r.FCachePolicy = clReload;
  r.FConnection = u"close";
  r.FDate = DayAndTimeToDateTime(DateToDayNumber(1994, 11, 6), ((8 * 60 + 49) * 60 + 37) * 1000);
  r.FTransferEncoding = u"identity";
  r.FAccept = u"*/*";
  r.FCredentials = {u"bob", u"secret"};
  r.FExpect = u"100-continue";
  r.FFrom = u"ops@example.org";
  r.FIfModifiedSince = DayAndTimeToDateTime(DateToDayNumber(2024, 2, 29), 0);
  r.FReferer = u"http://web:8080/";
  r.FUserAgent = u"tunnel";
  r.FCookies = u"k=v";
  r.FContentType = u"application/octet-stream";
  r.FContentLength = 0;
  r.FHeaders.Add("X-One", "1");
  r.FHeaders.Add("X-Two", "two words");
  EXPECT_EQ(r.RequestHead(ParseUrl(u"http://web:8080/relay.php"), false),
            "POST /relay.php HTTP/1.1\r\n"
            "Host: web:8080\r\n"
            "Cache-Control: no-cache\r\n"
            "Pragma: no-cache\r\n"
            "Connection: close\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "Transfer-Encoding: identity\r\n"
            "Accept: */*\r\n"
            "Authorization: Basic Ym9iOnNlY3JldA==\r\n"
            "Expect: 100-continue\r\n"
            "From: ops@example.org\r\n"
            "If-Modified-Since: Thu, 29 Feb 2024 00:00:00 GMT\r\n"
            "Referer: http://web:8080/\r\n"
            "User-Agent: tunnel\r\n"
            "Cookie: k=v\r\n"
            "Content-Type: application/octet-stream\r\n"
            "Content-Length: 0\r\n"
            "X-One: 1\r\n"
            "X-Two: two words\r\n"
            "\r\n");
}

// A header that has a property, in any letter case, is refused as an extra
// header; so is one that would break the head.
TEST(CRHttpRequest, ExtraHeadersAreChecked) {
  TCRWebRequestHeaderCollection headers;
  for (const char* name : {"Accept", "content-length", "HOST", "Cookie", "If-Modified-Since", "Range", "Port"}) {
    try {
      headers.Add(name, "x");
      ADD_FAILURE() << name;
    } catch (const HttpException& e) {
      EXPECT_EQ(e.Message(), u"The '" + AnsiToString(name) + u"' header must be modified using the appropriate "
                                                                u"property or method");
    }
  }
  const std::pair<const char*, const char*> broken[] = {
      {"X-Evil", "a\r\nHost: other"}, {"X Evil", "a"}, {"", "a"}, {"X-Evil:", "a"}};
  EXPECT_THROW(headers.Add("X-Nul", std::string_view("a\0b", 3)), HttpException);
  for (auto [name, value] : broken) EXPECT_THROW(headers.Add(name, value), HttpException) << name;
  headers.Add("X-Tab", "a\tb");
  EXPECT_EQ(headers.Items().size(), 1u);
}

TEST(CRHttpHead, HttpDates) {
  const std::pair<const char*, DateTime> good[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", DayAndTimeToDateTime(DateToDayNumber(1994, 11, 6), 31777000)},
      {"Sat, 30 Dec 1899 00:00:00 GMT", DateTime{0}},
      {"Fri, 31 Dec 9999 23:59:59 GMT", DayAndTimeToDateTime(DateToDayNumber(9999, 12, 31), 86399000)}};
  for (auto [text, value] : good) {
    EXPECT_EQ(ParseHttpDate(text), value) << text;
    EXPECT_EQ(HttpDate(value), text);
  }
  for (const char* bad : {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 31 Feb 1994 08:49:37 GMT",
                          "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:00:00 GMT",
                          "Xyz, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 19x4 08:49:37 GMT",
                          "Sunday, 06-Nov-94 08:49:37 GMT"})
    EXPECT_FALSE(ParseHttpDate(bad).has_value()) << bad;
}

TEST(CRHttpHead, StatusNames) {
  const std::pair<int, THttpStatusCode> cases[] = {
      {200, scOK},         {100, scContinue},           {300, scMultipleChoices}, {301, scMovedPermanently},
      {302, scFound},      {303, scSeeOther},           {307, scTemporaryRedirect}, {426, scUpgradeRequired},
      {505, scHttpVersionNotSupported}, {0, scUnknown}, {299, scUnknown},         {999, scUnknown}};
  for (auto [code, status] : cases) EXPECT_EQ(HttpStatusOf(code), status) << code;
  // Every name has its code; an alias names the code of its twin.
  for (int s = 0; s < scUnknown; ++s) {
    const auto status = static_cast<THttpStatusCode>(s);
    EXPECT_EQ(HttpStatusValue(HttpStatusOf(HttpStatusValue(status))), HttpStatusValue(status)) << s;
  }
  EXPECT_EQ(HttpStatusValue(scAmbiguous), 300);
  EXPECT_EQ(HttpStatusValue(scRedirectKeepVerb), 307);
  EXPECT_EQ(HttpStatusValue(scUnknown), 0);
  EXPECT_EQ(HttpException(u"x", 404).GetStatusCode(), scNotFound);
}

// The response's header values, the body as text in the charset the
// content type names, and the rest of a body skipped so the next read
// finds its end.
TEST(CRHttpResponse, HeadersAndBodyAsText) {
  FakeHttpPeer peer([](int fd, const SeenRequest& r) {
    const bool utf8 = r.Target.find("utf8") != std::string::npos;
    const std::string body = "ol\xc3\xa1";
    Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=" + std::string(utf8 ? "UTF-8" : "windows-1252") +
                 "\r\nContent-Encoding: identity\r\nServer: fake\r\n"
                 "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  TCRHttpWebRequest utf8(AnsiToString(peer.Url("/utf8.php")));
  auto response = utf8.GetResponse();
  EXPECT_EQ(response->GetStatusCode(), scOK);
  EXPECT_EQ(utf8.GetStatusCode(), scOK);
  EXPECT_EQ(response->ContentType(), u"text/plain; charset=UTF-8");
  EXPECT_EQ(response->ContentEncoding(), u"identity");
  EXPECT_EQ(response->Server(), u"fake");
  EXPECT_EQ(response->LastModified(), ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"));
  EXPECT_EQ(response->ReadAsString(), u"ol\u00e1");
  TCRHttpWebRequest ansi(AnsiToString(peer.Url("/ansi.php")));
  EXPECT_EQ(ansi.GetResponse()->ReadAsString(), u"ol\u00c3\u00a1");

  FakeHttpPeer bare([](int fd, const SeenRequest&) {
    Send(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  });
  TCRHttpWebRequest r(AnsiToString(bare.Url()));
  auto skipped = r.GetResponse();
  EXPECT_EQ(skipped->ContentType(), u"");
  EXPECT_FALSE(skipped->LastModified().has_value());
  std::uint8_t first;
  EXPECT_EQ(skipped->ReadBuffer(&first, 0, 1), 1);
  skipped->SkipAll();
  EXPECT_TRUE(skipped->BodyEnded());
  EXPECT_EQ(skipped->ReadAsString(), u"");
}

TEST(CRHttpResponse, TextBodyIsBounded) {
  FakeHttpPeer peer([](int fd, const SeenRequest&) {
    const std::string chunk(1 << 20, 'a');
    Send(fd, "HTTP/1.0 200 OK\r\n\r\n");
    for (std::size_t sent = 0; sent <= MaxTextBodyLength; sent += chunk.size()) Send(fd, chunk);
  });
  TCRHttpWebRequest r(AnsiToString(peer.Url()));
  try {
    r.GetResponse()->ReadAsString();
    ADD_FAILURE();
  } catch (const HttpException& e) {
    EXPECT_EQ(e.Message(), u"Protocol error: the body is too long to read as text");
  }
}

TEST(CRHttpRequest, RefusesInconsistentBodies) {
  FakeHttpPeer peer([](int fd, const SeenRequest&) { Send(fd, Answer("")); });
  TCRHttpWebRequest get(AnsiToString(peer.Url()));
  get.FContentLength = 3;
  EXPECT_THROW(get.GetResponse(), HttpException);
  TCRHttpWebRequest post(AnsiToString(peer.Url()));
  post.FMethod = rmPOST;
  post.FContentLength = 3;
  post.WriteBuffer(reinterpret_cast<const std::uint8_t*>("ab"), 0, 2);
  try {
    post.GetResponse();
    ADD_FAILURE();
  } catch (const HttpException& e) {
    EXPECT_EQ(e.Message(), u"You must write ContentLength bytes to the request stream before calling GetResponse");
  }
  EXPECT_TRUE(peer.Requests().empty());
}

std::string ReadBody(TCRHttpWebResponse& r) {
  std::string body;
  std::uint8_t buf[7];
  int n;
  while ((n = r.ReadBuffer(buf, 0, sizeof buf)) > 0) body.append(reinterpret_cast<char*>(buf), n);
  return body;
}

std::string Fetch(FakeHttpPeer& Peer) {
  TCRHttpWebRequest r(AnsiToString(Peer.Url()));
  return ReadBody(*r.GetResponse());
}

TEST(CRHttpResponse, ChunkedBodyWithTrailer) {
  FakeHttpPeer peer([](int fd, const SeenRequest&) {
    Send(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext\r\nhello\r\n");
    std::this_thread::sleep_for(20ms);
    Send(fd, "0\r\nX-Trailer: yes\r\n\r\n");
    test::WaitForHangUp(fd);
  });
  TCRHttpWebRequest r(AnsiToString(peer.Url()));
  auto response = r.GetResponse();
  EXPECT_TRUE(response->Chunked());
  EXPECT_EQ(ReadBody(*response), "hello");
  EXPECT_TRUE(response->BodyEnded());
  EXPECT_EQ(response->GetResponseHeader(u"x-trailer"), u"yes");
  EXPECT_THROW(response->GetResponseHeader(u"Missing"), HttpException);
}

TEST(CRHttpResponse, MalformedChunks) {
  const std::pair<const char*, const char16_t*> cases[] = {
      {"5\r\nhelloXX0\r\n\r\n", u"Protocol error: message is invalid"},
      {"5\r\nhel", u"Protocol error: message length is invalid"},
      {"zz\r\n", u"Protocol error: message is invalid"}};
  for (auto [body, message] : cases) {
    FakeHttpPeer peer([body](int fd, const SeenRequest&) {
      Send(fd, std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + body);
    });
    try {
      Fetch(peer);
      ADD_FAILURE() << body;
    } catch (const HttpException& e) {
      EXPECT_EQ(e.Message(), message) << body;
    }
  }
}

// A body without a length is everything up to the end of the stream, even
// when it arrives in several segments with pauses between them.
TEST(CRHttpResponse, BodyWithoutLengthInSegments) {
  FakeHttpPeer peer([](int fd, const SeenRequest&) {
    Send(fd, "HTTP/1.0 200 OK\r\n\r\nfirst segment,");
    std::this_thread::sleep_for(100ms);
    Send(fd, " second segment");
  });
  EXPECT_EQ(Fetch(peer), "first segment, second segment");
}

TEST(CRHttpResponse, ShortLengthDelimitedBodyIsAnError) {
  FakeHttpPeer peer([](int fd, const SeenRequest&) { Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"); });
  EXPECT_THROW(Fetch(peer), HttpException);
}

// A hostile server cannot make the client hold unbounded head lines.
TEST(CRHttpResponse, HeadLimits) {
  const std::string longLine = "HTTP/1.1 200 OK\r\nX: " + std::string(MaxHeaderLineLength, 'a') + "\r\n\r\n";
  std::string many = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i <= MaxHeaderLines; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  const std::pair<std::string, const char16_t*> cases[] = {
      {longLine, u"Protocol error: header line is too long"},
      {many + "\r\n", u"Protocol error: too many header lines"},
      {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", u"Protocol error: message length is invalid"},
      {"HTTP/1.1 200 OK\r\nContent-Le", u"There is no enough data to read"}};
  for (const auto& [answer, message] : cases) {
    FakeHttpPeer peer([&answer](int fd, const SeenRequest&) { Send(fd, answer); });
    try {
      Fetch(peer);
      ADD_FAILURE() << StringToUtf8(message);
    } catch (const HttpException& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
}

// 503, 503, then 200: retried after 50 and 100 ms.
TEST(CRHttpRequest, BusyAnswersAreRetriedWithGrowingPauses) {
  std::atomic<int> calls{0};
  FakeHttpPeer peer([&](int fd, const SeenRequest&) {
    Send(fd, ++calls <= 2 ? Answer("busy", "503 Service Unavailable") : Answer("done"));
  });
  EXPECT_EQ(Fetch(peer), "done");
  const auto seen = peer.Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_GE(seen[1].At - seen[0].At, 50ms);
  EXPECT_GE(seen[2].At - seen[1].At, 100ms);
}

TEST(CRHttpRequest, BusyAnswersAreNotRetriedWhenRefused) {
  FakeHttpPeer peer([](int fd, const SeenRequest&) { Send(fd, Answer("", "504 Gateway Timeout")); });
  TCRHttpWebRequest r(AnsiToString(peer.Url()));
  r.FRetryBusy = false;
  try {
    r.GetResponse();
    ADD_FAILURE();
  } catch (const HttpException& e) {
    EXPECT_EQ(e.StatusCode(), 504);
  }
  EXPECT_EQ(peer.Requests().size(), 1u);
}

TEST(CRHttpRequest, ErrorStatusRaisesWithCodeAndText) {
  FakeHttpPeer peer([](int fd, const SeenRequest&) { Send(fd, Answer("", "404 Not Found")); });
  try {
    Fetch(peer);
    ADD_FAILURE();
  } catch (const HttpException& e) {
    EXPECT_EQ(e.StatusCode(), 404);
    EXPECT_EQ(e.Message(), u"404 Not Found");
  }
}

// A GET follows a relative redirect; a POST with a body does not, since the
// redirected request would lose it.
TEST(CRHttpRequest, Redirects) {
  FakeHttpPeer peer([](int fd, const SeenRequest& r) {
    if (r.Target == "/old/relay.php")
      Send(fd, "HTTP/1.1 307 Temporary Redirect\r\nLocation: new.php?x=1\r\nSet-Cookie: k=v; path=/\r\n"
               "Content-Length: 0\r\n\r\n");
    else
      Send(fd, Answer(r.Method + " " + r.Target + (r.HasHeader("Cookie: k=v") ? " cookie" : "")));
  });
  EXPECT_EQ(Fetch(peer), "GET /relay.php");  // not redirected
  TCRHttpWebRequest get(AnsiToString(peer.Url("/old/relay.php")));
  EXPECT_EQ(ReadBody(*get.GetResponse()), "GET /old/new.php?x=1 cookie");

  FakeHttpPeer loop([](int fd, const SeenRequest&) {
    Send(fd, "HTTP/1.1 302 Found\r\nLocation: /relay.php\r\nContent-Length: 0\r\n\r\n");
  });
  EXPECT_THROW(Fetch(loop), HttpException);

  TCRHttpWebRequest post(AnsiToString(peer.Url("/old/relay.php")));
  post.FMethod = rmPOST;
  post.FContentLength = 4;
  post.WriteBuffer(reinterpret_cast<const std::uint8_t*>("data"), 0, 4);
  try {
    post.GetResponse();
    ADD_FAILURE();
  } catch (const HttpException& e) {
    EXPECT_EQ(e.StatusCode(), 307);
  }
  EXPECT_EQ(peer.Requests("/old/new.php").size(), 1u);  // only the GET's
}

// The tunnel's credentials go only to the origin they were given for: a
// redirect within it keeps them, one to another port or host drops them for
// the rest of the request.
TEST(CRHttpRequest, RedirectsKeepCredentialsWithinTheOrigin) {
  const auto answerAuth = [](int fd, const SeenRequest& r) {
    Send(fd, Answer(r.HasHeaderName("Authorization") ? "with credentials" : "without credentials"));
  };
  FakeHttpPeer other(answerAuth);
  FakeHttpPeer origin([&](int fd, const SeenRequest& r) {
    if (r.Target == "/same")
      Send(fd, "HTTP/1.1 302 Found\r\nLocation: /final\r\nContent-Length: 0\r\n\r\n");
    else if (r.Target == "/away")
      Send(fd, "HTTP/1.1 302 Found\r\nLocation: " + other.Url("/final") + "\r\nContent-Length: 0\r\n\r\n");
    else
      answerAuth(fd, r);
  });
  struct Case {
    const char* Path;
    const char* Body;
  };
  const Case cases[] = {
      {"/same", "with credentials"},
      {"/away", "without credentials"},
  };
  for (const Case& c : cases) {
    TCRHttpWebRequest r(AnsiToString(origin.Url(c.Path)));
    r.FCredentials = {u"bob", u"secret"};
    EXPECT_EQ(ReadBody(*r.GetResponse()), c.Body) << c.Path;
  }
  for (const SeenRequest& seen : other.Requests()) EXPECT_FALSE(seen.HasHeaderName("Authorization"));
}

// 305 names a proxy chosen by the server: it is an error, and nothing goes to
// the named address.
TEST(CRHttpRequest, UseProxyIsAnError) {
  FakeHttpPeer proxy([](int fd, const SeenRequest&) { Send(fd, "HTTP/1.1 200 Connection established\r\n\r\n"); });
  FakeHttpPeer server([&](int fd, const SeenRequest&) {
    Send(fd, "HTTP/1.1 305 Use Proxy\r\nLocation: " + proxy.Url("/") + "\r\nContent-Length: 0\r\n\r\n");
  });
  TCRHttpWebRequest r(AnsiToString(server.Url()));
  r.FCredentials = {u"bob", u"secret"};
  try {
    r.GetResponse();
    ADD_FAILURE();
  } catch (const HttpException& e) {
    EXPECT_EQ(e.StatusCode(), 305);
  }
  EXPECT_TRUE(proxy.Requests().empty());
}

// A redirect from https to http is refused before anything is sent in clear.
TEST(CRHttpRequest, RefusesRedirectionToAnInsecureScheme) {
  const test::TestCertificates certs = test::TestCertificates::Make();
  FakeHttpPeer plain([](int fd, const SeenRequest&) { Send(fd, Answer("plain")); });
  test::LoopbackListener listener;
  std::thread secure([&] {
    const int fd = listener.Accept();
    test::TlsServerEnd end(certs.ServerCert, certs.ServerKey);
    if (end.Accept(fd)) {
      std::string head;
      char c;
      while (!head.ends_with("\r\n\r\n") && end.ReadAll(&c, 1)) head += c;
      const std::string answer =
          "HTTP/1.1 302 Found\r\nLocation: " + plain.Url() + "\r\nContent-Length: 0\r\n\r\n";
      end.Write(answer.data(), answer.size());
    }
    ::close(fd);
  });
  TCRHttpWebRequest r(u"https://127.0.0.1:" + IntToStr(listener.Port) + u"/relay.php");
  r.FTrustServerCertificate = true;
  r.FCredentials = {u"bob", u"secret"};
  try {
    r.GetResponse();
    ADD_FAILURE();
  } catch (const HttpException& e) {
    EXPECT_EQ(e.StatusCode(), 302);
    EXPECT_NE(e.Message().find(u"Refused redirection"), String::npos);
  }
  secure.join();
  certs.Remove();
  EXPECT_TRUE(plain.Requests().empty());
}

TEST(CRHttpRequest, UnreachableServer) {
  TCRHttpWebRequest r(u"http://127.0.0.1:" + IntToStr(test::ClosedPort()) + u"/relay.php");
  EXPECT_THROW(r.GetResponse(), Exception);
  TCRHttpWebRequest s(u"https://127.0.0.1:" + IntToStr(test::ClosedPort()) + u"/relay.php");
  EXPECT_THROW(s.GetResponse(), Exception);
}

// Through a proxy: CONNECT first, with the proxy's credentials; the request
// itself then goes through the tunnel without them; 407 is an error.
TEST(CRHttpRequest, ProxyTunnel) {
  FakeHttpPeer proxy([](int fd, const SeenRequest& r) {
    if (!r.HasHeader("Proxy-Authorization: Basic cDpx")) {
      Send(fd, Answer("", "407 Proxy Authentication Required"));
      return;
    }
    Send(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    const std::string inner(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    Send(fd, Answer(inner.find("Proxy-") == std::string::npos ? "clean" : "leaked"));
  });
  TCRHttpWebRequest r(u"http://web.invalid/relay.php");
  r.FProxy = {u"127.0.0.1", proxy.Port(), {u"p", u"q"}};
  EXPECT_EQ(ReadBody(*r.GetResponse()), "clean");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].Target, "web.invalid:80");

  TCRHttpWebRequest wrong(u"http://web.invalid/relay.php");
  wrong.FProxy = {u"127.0.0.1", proxy.Port(), {u"p", u"wrong"}};
  try {
    wrong.GetResponse();
    ADD_FAILURE();
  } catch (const HttpException& e) {
    EXPECT_EQ(e.StatusCode(), 407);
  }
}

}  // namespace
}  // namespace vl
