// Unit CRHttp: a small HTTP/1.1 client for the HTTP tunnel — URL parts,
// requests with Basic credentials and a proxy (CONNECT tunnel, also for
// HTTPS), redirects, retries of busy answers, and responses with
// length-delimited, chunked or read-to-end bodies.
//
// A response on the wire, as the reader walks it:
//
//   HTTP/1.1 200 OK\r\n            status line      (ParseStatusLine)
//   Name: value\r\n  ...  \r\n     header lines     (SplitHeaderLine, at most
//                                                    MaxHeaderLines of MaxHeaderLineLength)
//   body:  Content-Length bytes | chunks "hex[;ext]\r\n" data "\r\n" ... "0\r\n"
//          trailer lines "\r\n" | everything up to the end of the stream
//
// The head and chunk-size parsers are pure functions over the line bytes, so
// they are tested and fuzzed without a network.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Variant.h"
#include "transport/CRVio.h"

namespace vl {

// The HTTP statuses by name. Some codes have two names (300, 301, 302,
// 303, 307); scUnknown stands for every code not listed.
enum THttpStatusCode : std::uint8_t {
  scAccepted, scAmbiguous, scBadGateway, scBadRequest, scConflict, scContinue, scCreated, scExpectationFailed,
  scForbidden, scFound, scGatewayTimeout, scGone, scHttpVersionNotSupported, scInternalServerError,
  scLengthRequired, scMethodNotAllowed, scMoved, scMovedPermanently, scMultipleChoices, scNoContent,
  scNonAuthoritativeInformation, scNotAcceptable, scNotFound, scNotImplemented, scNotModified, scOK,
  scPartialContent, scPaymentRequired, scPreconditionFailed, scProxyAuthenticationRequired, scRedirect,
  scRedirectKeepVerb, scRedirectMethod, scRequestedRangeNotSatisfiable, scRequestEntityTooLarge,
  scRequestTimeout, scRequestUriTooLong, scResetContent, scSeeOther, scServiceUnavailable,
  scSwitchingProtocols, scTemporaryRedirect, scUnauthorized, scUnsupportedMediaType, scUnused,
  scUpgradeRequired, scUseProxy, scUnknown
};
// The name of a code (of two names the first one listed above that is not
// an alias: scMultipleChoices, scMovedPermanently, scFound, scSeeOther,
// scTemporaryRedirect); scUnknown for any other code.
THttpStatusCode HttpStatusOf(int Code);
// The code of a name; 0 for scUnknown.
int HttpStatusValue(THttpStatusCode Status);

// An HTTP failure: a status of 400 or more, a malformed answer, a refused
// request. FStatusCode is the HTTP status, 0 when there is none.
class HttpException : public Exception {
 public:
  explicit HttpException(String Msg, int StatusCode = 0);
  HttpException(StringView Fmt, std::initializer_list<FormatArg> Args, int StatusCode = 0);
  int StatusCode() const { return FStatusCode; }
  THttpStatusCode GetStatusCode() const { return HttpStatusOf(FStatusCode); }
  String ClassName() const override { return u"HttpException"; }

 protected:
  int FStatusCode;
};

// Bounds on what a web server can make the client hold.
constexpr std::size_t MaxHeaderLineLength = 8192;
constexpr int MaxHeaderLines = 128;
// Busy answers (502, 503, 504) are retried this many times.
constexpr int MaxBusyRetries = 10;
constexpr int DefaultMaximumAutomaticRedirections = 50;
constexpr int DefaultReadWriteTimeout = 15;  // seconds
constexpr int ResponseBufferSize = 32768;
// Body reads of more bytes than this go straight into the caller's memory.
constexpr int DirectReadThreshold = 16383;
// The longest body ReadAsString takes.
constexpr std::size_t MaxTextBodyLength = 16 * 1024 * 1024;

enum TCRRequestMethod : std::uint8_t { rmGET, rmHEAD, rmOPTIONS, rmPOST, rmPUT, rmDELETE, rmTRACE, rmCONNECT };
enum TCRRequestCachePolicy : std::uint8_t { clDefault = 0, clNoCacheNoStore = 1, clReload = 2 };

// "GET", "POST", ...
const char* MethodName(TCRRequestMethod Method);
// True for the methods that send a body.
bool MethodHasBody(TCRRequestMethod Method);

// The parts of a URL, as the request line and the connection need them.
struct TCRUrl {
  String Scheme;           // "http:" when the URL names none
  String NetworkLocation;  // between "//" and the next "/", credentials removed
  String Host;
  String PortText;  // as written, empty when the scheme's default applies
  int PortNo = 80;
  String Path;  // "/" when empty
  String Resource;
  String Parameters;
  String Query;
  String Fragment;
  String UserName;
  String Password;
};
TCRUrl ParseUrl(StringView Url);
// The well-known port of a scheme ("http:" 80, "https:" 443, ...), 80 for others.
int DefaultPort(StringView Scheme);

struct THttpStatusLine {
  int Major = 0;
  int Minor = 0;
  int StatusCode = 0;  // 0 when not a number
  String Description;
};
// Raises HttpException "Unknown protocol" or "Invalid version format".
THttpStatusLine ParseStatusLine(std::string_view Line);
// Name up to the first ":", value trimmed; false when the line has no ":".
bool SplitHeaderLine(std::string_view Line, std::string_view& Name, std::string_view& Value);
// A chunk-size line: hexadecimal, anything from ";" on ignored. Raises
// "Protocol error: message is invalid" on anything else or a size past 2^62.
std::int64_t ParseChunkSize(std::string_view Line);
// "Basic " + Base64 of user ":" password in the 8-bit code page.
AnsiString BasicCredentials(StringView User, StringView Password);
// A date as HTTP heads write it: "Sun, 06 Nov 1994 08:49:37 GMT" (the time
// taken as UTC, to the second).
AnsiString HttpDate(DateTime Value);
// The date of such a text; none when Text is not one.
std::optional<DateTime> ParseHttpDate(std::string_view Text);

// The extra headers of a request, sent after its own ones in insertion
// order. They are meant for the request's origin: a redirect to another
// origin drops them, as it drops the credentials.
class TCRWebRequestHeaderCollection {
 public:
  // Raises "The '%s' header must be modified using the appropriate property
  // or method" for a header that has a property of the request, and
  // "Invalid header" for a name that is not a token or a value with a line
  // break or another control character.
  void Add(std::string_view Name, std::string_view Value);
  void Clear() { FItems.clear(); }
  const std::vector<std::pair<AnsiString, AnsiString>>& Items() const { return FItems; }

 private:
  std::vector<std::pair<AnsiString, AnsiString>> FItems;
};

struct TCRNetworkCredential {
  String UserName;
  String Password;
};

struct TCRWebProxy {
  String Address;
  int Port = 0;
  TCRNetworkCredential Credentials;
};

// One TCP (or TLS) connection of a request. Close and Abort from another
// thread are serialised with opening under FLock, so an Abort ends a blocking
// read on the connection.
// Invariant: FVio is replaced only under FLock; FIsSecure implies FVio is a
// TLS stream that finished its handshake.
class TCRTcpConnection {
 public:
  TCRTcpConnection(const String& Hostname, int Port, bool CanBeSecure, TIPVersion IPVersion, int Timeout);
  // Over an open stream (tests and fuzz targets).
  explicit TCRTcpConnection(std::unique_ptr<TCRVio> Vio);
  ~TCRTcpConnection();

  void Connect();
  // Starts TLS on the open connection, checking the server against Host and
  // the system's authorities (SSL_CERT_FILE / SSL_CERT_DIR name others)
  // unless Trust.
  void MakeSecure(bool Trust, const String& Host);
  void Abort();
  bool IsConnected();
  bool IsSecure() const { return FIsSecure; }
  // One receive; 0 at end of stream or on failure (LastError tells which).
  int ReadNoWait(std::uint8_t* Buffer, int Count);
  void WriteAll(const std::uint8_t* Buffer, int Count);
  bool WaitForData(int Timeout);
  String LastError();

 private:
  std::mutex FLock;
  String FHostname;
  std::unique_ptr<TCRVio> FVio;
  bool FIsSecure = false;
  bool FIsConnected = false;
};

class TCRHttpWebRequest;

// A response: head read at creation, body read on demand.
// Invariants: 0 <= FReadPos <= FWritePos <= ResponseBufferSize; FContentRead <=
// FContentLength when the length is known; in a chunked body FChunkLeft >= 0
// and FBodyEnded after the last chunk.
class TCRHttpWebResponse {
 public:
  TCRHttpWebResponse(std::shared_ptr<TCRTcpConnection> Connection, TCRRequestMethod Method);

  // Reads the status line and the headers.
  void RetrieveHeaders();
  // Up to Count body bytes (fewer only at the end of the body).
  int ReadBuffer(std::uint8_t* Buffer, int Offset, int Count);
  // True when body bytes are ready within Timeout seconds.
  bool WaitForData(int Timeout);
  void Abort();
  // Raises "Header name is not found" when absent.
  String GetResponseHeader(StringView Name) const;
  // The rest of the body as text: UTF-8 when the content type names that
  // charset, else the 8-bit code page. A body longer than
  // MaxTextBodyLength is refused.
  String ReadAsString();
  // Reads the rest of the body and drops it.
  void SkipAll();
  // True once the whole body was read.
  bool BodyEnded() const { return FBodyEnded; }

  // Header values, empty when the answer has none.
  String ContentEncoding() const { return HeaderOrEmpty(u"Content-Encoding"); }
  String ContentType() const { return HeaderOrEmpty(u"Content-Type"); }
  String Server() const { return HeaderOrEmpty(u"Server"); }
  // None when the answer has no Last-Modified date.
  std::optional<DateTime> LastModified() const;

  int StatusCode() const { return FStatusCode; }
  THttpStatusCode GetStatusCode() const { return HttpStatusOf(FStatusCode); }
  const String& StatusDescription() const { return FStatusDescription; }
  const String& Location() const { return FLocation; }
  const String& Cookies() const { return FCookies; }
  std::int64_t ContentLength() const { return FContentLength; }
  bool Chunked() const { return FChunked; }

 private:
  std::string ReadLine();
  int FillBuffer();
  int RawRead(std::uint8_t* Buffer, int Count);
  void ReadExact(std::uint8_t* Buffer, int Count);
  int ReadChunked(std::uint8_t* Buffer, int Count);
  void StartChunk();
  void ReadHeaderLines(bool Trailer);
  void ApplyHeader(std::string_view Name, std::string_view Value);
  [[noreturn]] void RaiseNoData();
  String HeaderOrEmpty(StringView Name) const;

  std::shared_ptr<TCRTcpConnection> FTcpConnection;
  TCRRequestMethod FMethod;
  std::vector<std::pair<String, String>> FHeaders;
  String FCookies;
  String FLocation;
  int FProtocolMajor = 0;
  int FProtocolMinor = 0;
  int FStatusCode = 0;
  String FStatusDescription;
  std::int64_t FContentLength = -1;
  std::int64_t FContentRead = 0;
  bool FChunked = false;
  std::int64_t FChunkLeft = 0;
  bool FInChunk = false;
  bool FBodyEnded = false;
  std::vector<std::uint8_t> FBuffer;
  int FReadPos = 0;
  int FWritePos = 0;
};

// An HTTP request. GetResponse opens the connection (through the proxy when
// one is set), sends the request, follows redirects and retries busy answers.
// Invariants: FContentLength is -1 or >= 0; FBuffer holds the body written so
// far; FTcpConnection is the connection of the last attempt.
class TCRHttpWebRequest {
 public:
  explicit TCRHttpWebRequest(const String& URL);
  ~TCRHttpWebRequest();

  std::unique_ptr<TCRHttpWebResponse> GetResponse();
  void WriteBuffer(const std::uint8_t* Buffer, int Offset, int Count);
  // Closes the connection, also from another thread under a blocking read.
  void Abort();
  void Disconnect();
  void SetReadWriteTimeout(int Value) { FReadWriteTimeout = Value; }
  int StatusCode() const { return FStatusCode; }
  THttpStatusCode GetStatusCode() const { return HttpStatusOf(FStatusCode); }
  const String& StatusDescription() const { return FStatusDescription; }
  // The request line and the header block as sent (also for the tests).
  AnsiString RequestHead(const TCRUrl& Url, bool ToProxy) const;

  String FAccept;
  TCRRequestCachePolicy FCachePolicy = clDefault;
  String FConnection;
  std::int64_t FContentLength = -1;
  String FContentType;
  String FCookies;
  TCRNetworkCredential FCredentials;
  std::optional<DateTime> FDate;
  String FExpect;
  String FFrom;
  TCRWebRequestHeaderCollection FHeaders;
  std::optional<DateTime> FIfModifiedSince;
  bool FKeepAlive = true;
  TCRRequestMethod FMethod = rmGET;
  String FReferer;
  // Named in the head only: the body is sent as written.
  String FTransferEncoding;
  String FUserAgent;
  TCRWebProxy FProxy;
  int FReadWriteTimeout = DefaultReadWriteTimeout;
  TIPVersion FIPVersion = ivIPv4;
  // Whether 502, 503 and 504 are answered by sending the request again; only
  // for requests whose repetition cannot do harm.
  bool FRetryBusy = true;
  int FMaximumAutomaticRedirections = DefaultMaximumAutomaticRedirections;
  bool FTrustServerCertificate = false;
  // Called when the request has gone out (and also when connecting failed).
  std::function<void()> FOnConnected;

 private:
  std::unique_ptr<TCRHttpWebResponse> Attempt(const TCRUrl& Url);
  void OpenConnection(const TCRUrl& Url);
  void ConnectThroughProxy(const TCRUrl& Url);
  void SendRequest(const TCRUrl& Url);
  void FollowRedirect(const TCRUrl& Url, const TCRHttpWebResponse& Response, int& Redirections);
  void Connected();

  String FURL;
  std::vector<std::uint8_t> FBuffer;
  int FStatusCode = 0;
  String FStatusDescription;
  std::mutex FConnectionLock;  // guards FTcpConnection and FAborted against Abort
  bool FAborted = false;
  std::shared_ptr<TCRTcpConnection> FTcpConnection;
};

}  // namespace vl
