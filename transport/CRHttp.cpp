// Unit CRHttp: URL parts, the request head, the response reader and the
// request loop (proxy, redirects, retries).
#include "transport/CRHttp.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/Calendar.h"
#include "transport/CRBase64.h"
#include "transport/CRVioTcpSSL.h"

namespace vl {

namespace {

// Messages of the HttpException and SocketException raised below; their %s and %d slots take the
// FormatArg list passed with them.
constexpr char16_t kUnknownProtocol[] = u"Unknown protocol";
constexpr char16_t kInvalidVersion[] = u"Invalid version format";
constexpr char16_t kMessageInvalid[] = u"Protocol error: message is invalid";
constexpr char16_t kMessageLengthInvalid[] = u"Protocol error: message length is invalid";
constexpr char16_t kNoEnoughData[] = u"There is no enough data to read";
constexpr char16_t kHeaderNotFound[] = u"Header name is not found";
constexpr char16_t kHeaderTooLong[] = u"Protocol error: header line is too long";
constexpr char16_t kTooManyHeaders[] = u"Protocol error: too many header lines";
constexpr char16_t kSecureNotAvailable[] = u"Secure connection is not available";
constexpr char16_t kBodyWithVerb[] = u"Cannot send a content-body with the %s verb-type";
constexpr char16_t kBodyTooShort[] =
    u"You must write ContentLength bytes to the request stream before calling GetResponse";
constexpr char16_t kTooManyRedirections[] = u"Too many automatic redirections were attempted";
constexpr char16_t kBadRedirection[] = u"Invalid redirection to \"%s\"";
constexpr char16_t kRedirectedBody[] = u"Cannot redirect a request with a content-body to \"%s\"";
constexpr char16_t kInsecureRedirection[] = u"Refused redirection from a secure connection to \"%s\"";
constexpr char16_t kUseProxyRefused[] = u"The server asked for a proxy (%d %s); that request is not followed";
constexpr char16_t kBusyRetriesExhausted[] = u"The server stayed busy: %d %s";
constexpr char16_t kHttpStatusError[] = u"%d %s";
constexpr char16_t kRequestAborted[] = u"The request was aborted";
constexpr char16_t kHeaderHasProperty[] = u"The '%s' header must be modified using the appropriate property or method";
constexpr char16_t kInvalidHeader[] = u"Invalid header '%s'";
constexpr char16_t kTextBodyTooLong[] = u"Protocol error: the body is too long to read as text";
// Index 0 is Sunday, so day % 7 in HttpDate turns day number 1 into "Mon"; ParseHttpDate checks
// against the same names.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Calendar order: HttpDate indexes with Month - 1, and ParseHttpDate adds 1 to the index it finds.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Headers written from a property of the request, never as extra headers.
constexpr std::string_view kPropertyHeaders[] = {
    "Accept", "Connection", "Content-Length", "Content-Type", "Expect", "Date", "Host", "If-Modified-Since",
    "Range", "Referer", "Transfer-Encoding", "User-Agent", "Proxy-Connection", "Port", "Cache-Control", "Pragma",
    "From", "Cookie"};
// Ends each head line; one more after the last header ends the head.
constexpr char kCRLF[] = "\r\n";

// Statuses that ask for the same request again after a pause.
bool IsBusyStatus(int Status) { return Status == 502 || Status == 503 || Status == 504; }
// 300 to 303 and 307 are followed; 304, 305 and 306 are not, and GetResponse refuses 305.
bool IsRedirectStatus(int Status) { return (Status >= 300 && Status <= 303) || Status == 307; }
// "Use Proxy": a server naming the proxy would receive the tunnel and its credentials.
constexpr int kUseProxyStatus = 305;

bool SameOrigin(const TCRUrl& a, const TCRUrl& b) {
  return SameText(a.Scheme, b.Scheme) && SameText(a.Host, b.Host) && a.PortNo == b.PortNo;
}

// Drops every byte up to and including space from both ends, control bytes included.
std::string_view TrimBytes(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Equal lengths, and each pair of bytes is equal or is two letters that differ only in case; the
// 0x20 bit is ignored only for letters, so "@" and "`" stay different.
bool SameAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20) && ((x >= 'A' && x <= 'Z') || (x >= 'a' && x <= 'z') || x == y);
         });
}

// A non-negative decimal number, or -1 when Text is not one (or too long).
std::int64_t ParseDecimal(std::string_view Text) {
  // At most 18 digits keep v below the int64 limit; empty text, a sign or any other byte gives -1.
  if (Text.empty() || Text.size() > 18) return -1;
  std::int64_t v = 0;
  for (char c : Text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Writes "Name: Value" and a CRLF; nothing is checked here.
void AddHeader(AnsiString& Out, std::string_view Name, const AnsiString& Value) {
  Out.append(Name).append(": ").append(Value).append(kCRLF);
}

}  // namespace

// ---- status names

namespace {

// One name of a status: Code is its number, and Alias marks a second name for the same number.
struct TStatusName {
  THttpStatusCode Status;
  int Code;
  bool Alias;  // the second name of its code
};
// HttpStatusValue reads this table by the enumerator's value, so each entry must sit at the index
// of its Status; the static_assert below checks only the count.
constexpr TStatusName kStatusNames[] = {
    {scAccepted, 202, false}, {scAmbiguous, 300, true}, {scBadGateway, 502, false}, {scBadRequest, 400, false},
    {scConflict, 409, false}, {scContinue, 100, false}, {scCreated, 201, false},
    {scExpectationFailed, 417, false}, {scForbidden, 403, false}, {scFound, 302, false},
    {scGatewayTimeout, 504, false}, {scGone, 410, false}, {scHttpVersionNotSupported, 505, false},
    {scInternalServerError, 500, false}, {scLengthRequired, 411, false}, {scMethodNotAllowed, 405, false},
    {scMoved, 301, true}, {scMovedPermanently, 301, false}, {scMultipleChoices, 300, false},
    {scNoContent, 204, false}, {scNonAuthoritativeInformation, 203, false}, {scNotAcceptable, 406, false},
    {scNotFound, 404, false}, {scNotImplemented, 501, false}, {scNotModified, 304, false}, {scOK, 200, false},
    {scPartialContent, 206, false}, {scPaymentRequired, 402, false}, {scPreconditionFailed, 412, false},
    {scProxyAuthenticationRequired, 407, false}, {scRedirect, 302, true}, {scRedirectKeepVerb, 307, true},
    {scRedirectMethod, 303, true}, {scRequestedRangeNotSatisfiable, 416, false},
    {scRequestEntityTooLarge, 413, false}, {scRequestTimeout, 408, false}, {scRequestUriTooLong, 414, false},
    {scResetContent, 205, false}, {scSeeOther, 303, false}, {scServiceUnavailable, 503, false},
    {scSwitchingProtocols, 101, false}, {scTemporaryRedirect, 307, false}, {scUnauthorized, 401, false},
    {scUnsupportedMediaType, 415, false}, {scUnused, 306, false}, {scUpgradeRequired, 426, false},
    {scUseProxy, 305, false}};
static_assert(std::size(kStatusNames) == scUnknown, "one entry per name but scUnknown");

}  // namespace

// A linear search that skips aliases, so 301 gives scMovedPermanently rather than scMoved; an
// unlisted number gives scUnknown.
THttpStatusCode HttpStatusOf(int Code) {
  for (const TStatusName& n : kStatusNames)
    if (n.Code == Code && !n.Alias) return n.Status;
  return scUnknown;
}

// scUnknown and any value past it give 0.
int HttpStatusValue(THttpStatusCode Status) {
  return Status < scUnknown ? kStatusNames[Status].Code : 0;
}

// ---- HttpException

HttpException::HttpException(String Msg, int StatusCode) : Exception(std::move(Msg)), FStatusCode(StatusCode) {}
HttpException::HttpException(StringView Fmt, std::initializer_list<FormatArg> Args, int StatusCode)
    : Exception(Fmt, Args), FStatusCode(StatusCode) {}

// ---- Pure parts

const char* MethodName(TCRRequestMethod Method) {
  // Indexed by the enumerator, so this order must follow TCRRequestMethod's.
  static constexpr const char* kNames[] = {"GET", "HEAD", "OPTIONS", "POST", "PUT", "DELETE", "TRACE", "CONNECT"};
  return kNames[Method];
}

// GET, HEAD and CONNECT carry no body; RequestHead and SendRequest write Content-Type,
// Content-Length and the body only for the other methods.
bool MethodHasBody(TCRRequestMethod Method) {
  return Method == rmOPTIONS || Method == rmPOST || Method == rmPUT || Method == rmDELETE || Method == rmTRACE;
}

int DefaultPort(StringView Scheme) {
  // Schemes are matched with their colon, as ParseUrl stores them; a scheme not in the list gets
  // 80.
  static constexpr std::pair<const char16_t*, int> kPorts[] = {
      {u"http:", 80},    {u"https:", 443},   {u"ftp:", 21},    {u"telnet:", 23}, {u"smtp:", 25},
      {u"whois:", 43},   {u"whois++:", 63},  {u"gopher:", 70}, {u"pop3:", 110},  {u"nntp:", 119},
      {u"news:", 119},   {u"imap2:", 143},   {u"irc:", 194},   {u"wais:", 210},  {u"imap3:", 220},
      {u"ldap:", 389}};
  for (const auto& [name, port] : kPorts)
    if (SameText(Scheme, name)) return port;
  return 80;
}

namespace {

// Cuts Text at the first Mark: the part from Mark on is returned and removed.
String CutFrom(String& Text, char16_t Mark) {
  // The mark stays at the front of the cut part ("#f", "?q"), so RequestHead can join the parts
  // back unchanged; with no mark the part is empty and Text stays whole.
  const auto at = Text.find(Mark);
  if (at == String::npos) return String();
  String tail = Text.substr(at);
  Text.resize(at);
  return tail;
}

// Letters, digits, "+", "-" and "." only; an empty name is not a scheme.
bool IsSchemeLetters(StringView s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' ||
           c == u'-' || c == u'.';
  });
}

void SplitNetworkLocation(TCRUrl& U) {
  // The last "@" ends the credentials, and the first ":" before it splits the user name from the
  // password; with no ":" Password is left as it was.
  const auto at = U.NetworkLocation.rfind(u'@');
  if (at != String::npos) {
    const String cred = U.NetworkLocation.substr(0, at);
    U.NetworkLocation.erase(0, at + 1);
    const auto colon = cred.find(u':');
    U.UserName = cred.substr(0, colon);
    if (colon != String::npos) U.Password = cred.substr(colon + 1);
  }
  U.Host = U.NetworkLocation;
  const auto bracket = U.Host.rfind(u']');
  const auto colon = U.Host.rfind(u':');
  // Only a colon after any "]" starts the port, so "[::1]:8080" gives "[::1]" and "8080", while a
  // bare "[::1]" keeps its colons.
  if (colon != String::npos && (bracket == String::npos || colon > bracket)) {
    U.PortText = U.Host.substr(colon + 1);
    U.Host.resize(colon);
  }
  // IPv6 brackets are removed from Host but stay in NetworkLocation, which RequestHead writes as
  // the Host header.
  if (U.Host.size() >= 2 && U.Host.front() == u'[' && U.Host.back() == u']') U.Host = U.Host.substr(1, U.Host.size() - 2);
  const std::int64_t port = ParseDecimal(StringToAnsi(U.PortText));
  // A missing, non-numeric, zero or over-65535 port falls back to the scheme's default; for
  // example, "https:" gives 443.
  U.PortNo = port > 0 && port <= 65535 ? static_cast<int>(port) : DefaultPort(U.Scheme);
}

}  // namespace

TCRUrl ParseUrl(StringView Url) {
  TCRUrl U;
  String rest(Url);
  U.Fragment = CutFrom(rest, u'#');
  U.Query = CutFrom(rest, u'?');
  const auto colon = rest.find(u':');
  // A scheme needs valid letters followed by ":" and "/"; anything else is read as a URL of the
  // "http:" scheme.
  if (colon != String::npos && colon + 1 < rest.size() && rest[colon + 1] == u'/' &&
      IsSchemeLetters(StringView(rest).substr(0, colon))) {
    U.Scheme = LowerCase(StringView(rest).substr(0, colon + 1));
    rest.erase(0, colon + 1);
  } else {
    U.Scheme = u"http:";
  }
  // Without a leading "//" there is no network location, so Host stays empty.
  if (rest.starts_with(u"//")) {
    const auto slash = rest.find(u'/', 2);
    U.NetworkLocation = rest.substr(2, slash == String::npos ? String::npos : slash - 2);
    rest.erase(0, slash == String::npos ? rest.size() : slash);
  }
  SplitNetworkLocation(U);
  U.Parameters = CutFrom(rest, u';');
  const auto lastSlash = rest.rfind(u'/');
  const String last = lastSlash == String::npos ? rest : rest.substr(lastSlash + 1);
  // A last segment that contains a dot is taken as the resource name; "/a/b" keeps Path "/a/b" and
  // gets no Resource.
  if (last.find(u'.') != String::npos) {
    U.Resource = last;
    rest.resize(rest.size() - last.size());
  }
  // An empty path becomes "/".
  U.Path = rest.empty() ? String(u"/") : rest;
  return U;
}

// Example: "HTTP/1.1 404 Not Found" gives Major 1, Minor 1, StatusCode 404 and Description "Not
// Found"; the "HTTP/" prefix compares case-insensitively.
THttpStatusLine ParseStatusLine(std::string_view Line) {
  if (Line.size() < 5 || !SameAscii(Line.substr(0, 5), "HTTP/")) throw HttpException(kUnknownProtocol);
  Line.remove_prefix(5);
  const auto space = Line.find(' ');
  const std::string_view version = Line.substr(0, space);
  THttpStatusLine r;
  // major.minor, with up to two more parts
  int parts[4] = {0, 0, 0, 0};
  int count = 0;
  std::size_t start = 0;
  // The version needs two to four dot-separated numbers, each at most 0xFFFF; "HTTP/2" has one and
  // is rejected, as is an empty part such as "1..1".
  while (true) {
    const auto dot = version.find('.', start);
    const std::int64_t v = ParseDecimal(version.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (v < 0 || v > 0xFFFF || count == 4) throw HttpException(kInvalidVersion);
    parts[count++] = static_cast<int>(v);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count < 2) throw HttpException(kInvalidVersion);
  r.Major = parts[0];
  r.Minor = parts[1];
  // A line with only a version leaves code and description as THttpStatusLine initialises them.
  if (space == std::string_view::npos) return r;
  std::string_view rest = Line.substr(space + 1);
  const auto next = rest.find(' ');
  const std::int64_t code = ParseDecimal(rest.substr(0, next));
  // A missing or non-numeric code, or one above 999, becomes 0, which ConnectThroughProxy accepts
  // like 200.
  r.StatusCode = code >= 0 && code <= 999 ? static_cast<int>(code) : 0;
  if (next != std::string_view::npos) r.Description = AnsiToString(TrimBytes(rest.substr(next + 1)));
  return r;
}

// Splits at the first colon, so a value may contain colons; both sides are trimmed, and a line
// without a colon gives false.
bool SplitHeaderLine(std::string_view Line, std::string_view& Name, std::string_view& Value) {
  const auto colon = Line.find(':');
  if (colon == std::string_view::npos) return false;
  Name = TrimBytes(Line.substr(0, colon));
  Value = TrimBytes(Line.substr(colon + 1));
  return true;
}

std::int64_t ParseChunkSize(std::string_view Line) {
  // Chunk extensions after ";" are dropped, so "1a;x=y" gives 26; at most 15 hex digits keep v
  // below the int64 limit.
  Line = TrimBytes(Line.substr(0, Line.find(';')));
  if (Line.empty() || Line.size() > 15) throw HttpException(kMessageInvalid);
  std::int64_t v = 0;
  for (char c : Line) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
      d = (c | 0x20) - 'a' + 10;
    else
      throw HttpException(kMessageInvalid);
    v = v * 16 + d;
  }
  return v;
}

// User name and password are joined by ":" and Base64-encoded; "u" and "p" give "Basic dTpw".
AnsiString BasicCredentials(StringView User, StringView Password) {
  return "Basic " + TBase64::Encode(StringToAnsi(String(User) + u":" + String(Password)));
}

namespace {

// Only the last two decimal digits are kept: 7 gives "07", 123 gives "23".
std::string TwoDigits(int Value) { return {char('0' + Value / 10 % 10), char('0' + Value % 10)}; }

// The index of Word in Names, -1 when absent.
template <std::size_t N>
int IndexOf(const char* const (&Names)[N], std::string_view Word) {
  // An exact, case-sensitive match.
  for (std::size_t i = 0; i < N; ++i)
    if (Word == Names[i]) return static_cast<int>(i);
  return -1;
}

// The token characters a header name may use; space, ":" and control bytes are not among them.
bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

AnsiString HttpDate(DateTime Value) {
  std::int64_t day;
  std::int32_t ms;
  // A value the calendar cannot split is written as the origin day at midnight.
  if (!DateTimeToDayAndTime(Value, day, ms)) day = kDateTimeOriginDay, ms = 0;
  const TDateTimeParts p = DecodeDayAndTime(day, ms);
  // Day number 1 (0001-01-01) was a Monday.
  return std::string(kWeekdays[day % 7]) + ", " + TwoDigits(p.Day) + " " + kMonths[p.Month - 1] + " " +
         std::to_string(p.Year) + " " + TwoDigits(p.Hour) + ":" + TwoDigits(p.Minute) + ":" + TwoDigits(p.Second) +
         " GMT";
}

std::optional<DateTime> ParseHttpDate(std::string_view Text) {
  // "Www, DD Mon YYYY HH:MM:SS GMT"
  Text = TrimBytes(Text);
  // Only the fixed 29-character form, with ", " after the weekday and " GMT" at the end, is read;
  // any other form gives nothing.
  if (Text.size() != 29 || Text.substr(3, 2) != ", " || Text.substr(25) != " GMT") return std::nullopt;
  const auto number = [&](std::size_t At, std::size_t Length) { return ParseDecimal(Text.substr(At, Length)); };
  // IndexOf gives -1 for an unknown month, so month 0 marks it.
  const int month = IndexOf(kMonths, Text.substr(8, 3)) + 1;
  const std::int64_t day = number(5, 2), year = number(12, 4), hour = number(17, 2), minute = number(20, 2),
                     second = number(23, 2);
  // The weekday must be a known name but is not checked against the date, and second 60 is
  // accepted.
  if (IndexOf(kWeekdays, Text.substr(0, 3)) < 0 || month == 0 || Text[7] != ' ' || Text[11] != ' ' ||
      Text[16] != ' ' || Text[19] != ':' || Text[22] != ':' || year < 1 || hour > 23 || minute > 59 ||
      second > 60 || day < 0 || hour < 0 || minute < 0 || second < 0 ||
      !IsValidDate(static_cast<std::int32_t>(year), month, static_cast<std::int32_t>(day)))
    return std::nullopt;
  // Second 60 counts as 59, so the result stays within its minute.
  const std::int32_t ms = static_cast<std::int32_t>(((hour * 60 + minute) * 60 + std::min<std::int64_t>(second, 59)) * 1000);
  return DayAndTimeToDateTime(DateToDayNumber(year, month, static_cast<std::int32_t>(day)), ms);
}

void TCRWebRequestHeaderCollection::Add(std::string_view Name, std::string_view Value) {
  // Headers that are written from properties are refused case-insensitively, whatever their value.
  for (std::string_view own : kPropertyHeaders)
    if (SameAscii(Name, own)) throw HttpException(kHeaderHasProperty, {AnsiToString(Name)});
  const bool badName = Name.empty() || !std::all_of(Name.begin(), Name.end(), IsTokenChar);
  // Control bytes other than tab, and DEL, are refused, so a value cannot break its header line
  // with CR or LF.
  const bool badValue = std::any_of(Value.begin(), Value.end(), [](char c) {
    return (static_cast<unsigned char>(c) < ' ' && c != '\t') || c == 0x7F;
  });
  if (badName || badValue) throw HttpException(kInvalidHeader, {AnsiToString(Name)});
  FItems.emplace_back(Name, Value);
}

// ---- TCRTcpConnection

TCRTcpConnection::TCRTcpConnection(const String& Hostname, int Port, bool CanBeSecure, TIPVersion IPVersion,
                                   int Timeout)
    : FHostname(Hostname) {
  // CanBeSecure only picks a TLS-capable transport; encryption is switched on later by MakeSecure.
  if (CanBeSecure)
    FVio = std::make_unique<TCRVioTcpSSL>(Hostname, Port, String(), String(), String(), String(), String(), IPVersion);
  else
    FVio = std::make_unique<TCRVioTcp>(Hostname, Port, IPVersion);
  FVio->SetTimeout(Timeout);
}

// Wraps a transport that is already open, so it counts as connected and Abort will close it.
TCRTcpConnection::TCRTcpConnection(std::unique_ptr<TCRVio> Vio) : FVio(std::move(Vio)), FIsConnected(true) {}

TCRTcpConnection::~TCRTcpConnection() { Abort(); }

void TCRTcpConnection::Connect() {
  std::lock_guard lock(FLock);
  FVio->Connect();
  FIsConnected = true;
}

// Works only on a transport built with CanBeSecure; Trust turns off all three certificate checks,
// and Host is the name the certificate is checked against.
void TCRTcpConnection::MakeSecure(bool Trust, const String& Host) {
  auto* tls = dynamic_cast<TCRVioTcpSSL*>(FVio.get());
  if (tls == nullptr) throw HttpException(kSecureNotAvailable);
  TSSLOptions checks;
  checks.FTrustServerCertificate = Trust;
  checks.FIgnoreServerCertificateValidity = Trust;
  checks.FIgnoreServerCertificateConstraints = Trust;
  checks.FIdentityDNSName = Host;
  tls->SetServerChecks(checks);
  tls->SetisSecure(true);
  FIsSecure = true;
}

// The flag is cleared under FLock before closing, so a second Abort (the destructor's, for
// instance) does nothing; errors from Close are dropped.
void TCRTcpConnection::Abort() {
  std::lock_guard lock(FLock);
  if (FIsConnected) {
    FIsConnected = false;
    try {
      FVio->Close();
    } catch (const Exception&) {
    }
  }
}

bool TCRTcpConnection::IsConnected() {
  std::lock_guard lock(FLock);
  return FIsConnected;
}

// ReadNoWait, WriteAll and WaitForData do not take FLock; only Connect, Abort and IsConnected do.
int TCRTcpConnection::ReadNoWait(std::uint8_t* Buffer, int Count) { return FVio->ReadNoWait(Buffer, 0, Count); }

void TCRTcpConnection::WriteAll(const std::uint8_t* Buffer, int Count) {
  // A partial write counts as a failure and raises the transport's last error.
  if (FVio->Write(Buffer, 0, Count) != Count) throw SocketException(FVio->LastError());
}

bool TCRTcpConnection::WaitForData(int Timeout) { return FVio->WaitForData(Timeout); }

String TCRTcpConnection::LastError() { return FVio->LastError(); }

// ---- TCRHttpWebResponse

TCRHttpWebResponse::TCRHttpWebResponse(std::shared_ptr<TCRTcpConnection> Connection, TCRRequestMethod Method)
    : FTcpConnection(std::move(Connection)), FMethod(Method), FBuffer(ResponseBufferSize) {}

// A transport error takes precedence; with none, the data simply ran out.
void TCRHttpWebResponse::RaiseNoData() {
  const String error = FTcpConnection->LastError();
  if (!error.empty()) throw SocketException(error);
  throw HttpException(kNoEnoughData);
}

int TCRHttpWebResponse::FillBuffer() {
  // Called only when nothing is left unread, so the buffer is reset, not compacted.
  assert(FReadPos == FWritePos);
  FReadPos = FWritePos = 0;
  const int n = FTcpConnection->ReadNoWait(FBuffer.data(), ResponseBufferSize);
  // A negative result leaves the buffer empty but is returned as it is, so callers test for <= 0.
  FWritePos = std::max(n, 0);
  return n;
}

// Reads up to a line feed, then drops it and one CR before it; if the stream ends first,
// RaiseNoData raises, and a line longer than MaxHeaderLineLength bytes (line feed included) raises
// kHeaderTooLong.
std::string TCRHttpWebResponse::ReadLine() {
  std::string line;
  while (true) {
    if (FReadPos == FWritePos && FillBuffer() <= 0) RaiseNoData();
    const std::uint8_t* begin = FBuffer.data() + FReadPos;
    const std::uint8_t* end = FBuffer.data() + FWritePos;
    const std::uint8_t* lf = std::find(begin, end, '\n');
    const auto take = static_cast<std::size_t>((lf == end ? end : lf + 1) - begin);
    if (line.size() + take > MaxHeaderLineLength) throw HttpException(kHeaderTooLong);
    line.append(begin, begin + take);
    FReadPos += static_cast<int>(take);
    if (lf != end) break;
  }
  line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void TCRHttpWebResponse::ApplyHeader(std::string_view Name, std::string_view Value) {
  FHeaders.emplace_back(AnsiToString(Name), AnsiToString(Value));
  // Only the name=value before the first ";" is kept, and each Set-Cookie replaces the one before
  // it; every header also goes into FHeaders.
  if (SameAscii(Name, "Set-Cookie")) {
    FCookies = AnsiToString(Value.substr(0, Value.find(';')));
  } else if (SameAscii(Name, "Location")) {
    FLocation = AnsiToString(Value);
  } else if (SameAscii(Name, "Content-Length")) {
    // Once a Transfer-Encoding has been seen, Content-Length is ignored; in the other order, the
    // Transfer-Encoding branch overrides it.
    if (FChunked) return;
    FContentLength = ParseDecimal(Value);
    if (FContentLength < 0) throw HttpException(kMessageLengthInvalid);
  } else if (SameAscii(Name, "Transfer-Encoding")) {
    // Any Transfer-Encoding value switches to chunked reading.
    FChunked = true;
    FContentLength = 0;
  }
}

void TCRHttpWebResponse::ReadHeaderLines(bool Trailer) {
  // The limit is checked before a line is used, so MaxHeaderLines lines are read and one more
  // raises; lines without a colon are skipped but still counted.
  for (int count = 0;; ++count) {
    const std::string line = ReadLine();
    if (line.empty()) return;
    if (count == MaxHeaderLines) throw HttpException(kTooManyHeaders);
    std::string_view name, value;
    if (!SplitHeaderLine(line, name, value)) continue;
    // Trailer lines after the last chunk are only recorded; they change no length, location or
    // cookie.
    if (Trailer)
      FHeaders.emplace_back(AnsiToString(name), AnsiToString(value));
    else
      ApplyHeader(name, value);
  }
}

// Resets all reading state first; FContentLength -1 means the body runs until the stream ends.
void TCRHttpWebResponse::RetrieveHeaders() {
  FReadPos = FWritePos = 0;
  FHeaders.clear();
  FCookies.clear();
  FLocation.clear();
  FContentLength = -1;
  FContentRead = 0;
  FChunked = FInChunk = FBodyEnded = false;
  FChunkLeft = 0;
  const THttpStatusLine status = ParseStatusLine(ReadLine());
  FProtocolMajor = status.Major;
  FProtocolMinor = status.Minor;
  FStatusCode = status.StatusCode;
  FStatusDescription = status.Description;
  ReadHeaderLines(false);
  // These answers never carry a body, whatever their headers say.
  if (FMethod == rmHEAD || FMethod == rmCONNECT || FStatusCode == 204 || FStatusCode == 304 ||
      (FStatusCode >= 100 && FStatusCode < 200)) {
    FChunked = false;
    FContentLength = 0;
  }
  // A body of known length 0 is over before any read, so ReadBuffer returns 0 at once.
  FBodyEnded = !FChunked && FContentLength == 0;
}

int TCRHttpWebResponse::RawRead(std::uint8_t* Buffer, int Count) {
  if (FReadPos == FWritePos) {
    // With nothing buffered, a read larger than DirectReadThreshold goes straight into the
    // caller's memory and skips the copy; 0 means the stream gave nothing.
    if (Count > DirectReadThreshold) return std::max(FTcpConnection->ReadNoWait(Buffer, Count), 0);
    if (FillBuffer() <= 0) return 0;
  }
  // Otherwise hands out what is buffered, which may be less than Count.
  const int n = std::min(Count, FWritePos - FReadPos);
  std::memcpy(Buffer, FBuffer.data() + FReadPos, static_cast<std::size_t>(n));
  FReadPos += n;
  return n;
}

// A 0 from RawRead before Count bytes have arrived means a truncated message.
void TCRHttpWebResponse::ReadExact(std::uint8_t* Buffer, int Count) {
  while (Count > 0) {
    const int n = RawRead(Buffer, Count);
    if (n == 0) throw HttpException(kMessageLengthInvalid);
    Buffer += n;
    Count -= n;
  }
}

void TCRHttpWebResponse::StartChunk() {
  // Every chunk after the first must be preceded by the CRLF that closes the previous chunk's
  // data.
  if (FInChunk) {
    std::uint8_t crlf[2];
    ReadExact(crlf, 2);
    if (crlf[0] != '\r' || crlf[1] != '\n') throw HttpException(kMessageInvalid);
  }
  const std::int64_t size = ParseChunkSize(ReadLine());
  FInChunk = true;
  // Size 0 is the last chunk: its trailer lines are read up to the blank line and the body ends.
  if (size == 0) {
    ReadHeaderLines(true);
    FBodyEnded = true;
  } else {
    FChunkLeft = size;
  }
}

int TCRHttpWebResponse::ReadChunked(std::uint8_t* Buffer, int Count) {
  if (FChunkLeft == 0) {
    StartChunk();
    if (FBodyEnded) return 0;
  }
  // Reads no further than the current chunk, so the CRLF after it is left for StartChunk.
  const int n = RawRead(Buffer, static_cast<int>(std::min<std::int64_t>(Count, FChunkLeft)));
  if (n == 0) throw HttpException(kMessageLengthInvalid);
  FChunkLeft -= n;
  return n;
}

// Fills Count bytes at Offset unless the body ends first and returns how many it read; it returns
// 0 once the body is over.
int TCRHttpWebResponse::ReadBuffer(std::uint8_t* Buffer, int Offset, int Count) {
  int done = 0;
  while (done < Count && !FBodyEnded) {
    std::uint8_t* dst = Buffer + Offset + done;
    const int want = Count - done;
    int n;
    if (FChunked) {
      n = ReadChunked(dst, want);
    } else if (FContentLength >= 0) {
      // With a known length it never reads past it; for example, with Content-Length 10 and Count
      // 4096 only 10 bytes are asked for, and the body ends at 10.
      n = RawRead(dst, static_cast<int>(std::min<std::int64_t>(want, FContentLength - FContentRead)));
      if (n == 0) throw HttpException(kMessageLengthInvalid);
      FContentRead += n;
      FBodyEnded = FContentRead == FContentLength;
    } else {
      // No length: the body is everything up to the end of the stream,
      // however many segments it arrives in.
      n = RawRead(dst, want);
      // A 0 with a transport error raises it; a 0 without one is the normal end of a body that has
      // no length.
      if (n == 0) {
        if (!FTcpConnection->LastError().empty()) RaiseNoData();
        FBodyEnded = true;
      }
    }
    done += n;
  }
  assert(FContentLength < 0 || FChunked || FContentRead <= FContentLength);
  return done;
}

// True without touching the socket for chunked bodies, for buffered bytes, and for a known length
// with bytes left; only a body without a length waits on the transport.
bool TCRHttpWebResponse::WaitForData(int Timeout) {
  if (FBodyEnded) return false;
  if (FChunked || FReadPos < FWritePos) return true;
  if (FContentLength >= 0) return FContentRead < FContentLength;
  return FTcpConnection->WaitForData(Timeout);
}

void TCRHttpWebResponse::Abort() { FTcpConnection->Abort(); }

// Returns the first header of that name, compared case-insensitively; an absent one raises
// kHeaderNotFound, where HeaderOrEmpty gives empty text.
String TCRHttpWebResponse::GetResponseHeader(StringView Name) const {
  for (const auto& [name, value] : FHeaders)
    if (SameText(name, Name)) return value;
  throw HttpException(kHeaderNotFound);
}

String TCRHttpWebResponse::HeaderOrEmpty(StringView Name) const {
  for (const auto& [name, value] : FHeaders)
    if (SameText(name, Name)) return value;
  return String();
}

std::optional<DateTime> TCRHttpWebResponse::LastModified() const {
  // A missing or malformed date gives nothing.
  return ParseHttpDate(StringToAnsi(HeaderOrEmpty(u"Last-Modified")));
}

String TCRHttpWebResponse::ReadAsString() {
  std::string body;
  std::uint8_t chunk[4096];
  while (const int n = ReadBuffer(chunk, 0, sizeof chunk)) {
    // The limit is checked before each append, so a body past MaxTextBodyLength raises instead of
    // growing.
    if (body.size() + static_cast<std::size_t>(n) > MaxTextBodyLength) throw HttpException(kTextBodyTooLong);
    body.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
  }
  const String type = LowerCase(ContentType());
  // Decoded as UTF-8 only when the content type names that charset, quoted or not; otherwise as
  // Ansi.
  const bool utf8 = type.find(u"charset=utf-8") != String::npos || type.find(u"charset=\"utf-8\"") != String::npos;
  return utf8 ? Utf8ToString(body) : AnsiToString(body);
}

// Reads and drops the rest of the body, including the trailer of a chunked one.
void TCRHttpWebResponse::SkipAll() {
  std::uint8_t chunk[4096];
  while (ReadBuffer(chunk, 0, sizeof chunk) > 0) {
  }
}

// ---- TCRHttpWebRequest

TCRHttpWebRequest::TCRHttpWebRequest(const String& URL) : FURL(URL) {}

TCRHttpWebRequest::~TCRHttpWebRequest() = default;

// Appends to the body, so calls add up; SendRequest sends the first Content-Length bytes of it, or
// all of it.
void TCRHttpWebRequest::WriteBuffer(const std::uint8_t* Buffer, int Offset, int Count) {
  FBuffer.insert(FBuffer.end(), Buffer + Offset, Buffer + Offset + Count);
}

// Copies the connection under the lock and aborts it outside the lock, so an Abort from another
// thread closes a connect or read in progress; FAborted also stops OpenConnection from opening
// another one.
void TCRHttpWebRequest::Abort() {
  std::shared_ptr<TCRTcpConnection> connection;
  {
    std::lock_guard lock(FConnectionLock);
    FAborted = true;
    connection = FTcpConnection;
  }
  if (connection) connection->Abort();
}

// Closes and drops the current connection; a response still holding it shares the same closed
// connection.
void TCRHttpWebRequest::Disconnect() {
  std::lock_guard lock(FConnectionLock);
  if (FTcpConnection) FTcpConnection->Abort();
  FTcpConnection.reset();
}

AnsiString TCRHttpWebRequest::RequestHead(const TCRUrl& Url, bool ToProxy) const {
  const String hostPort = Url.Host + u":" + IntToStr(Url.PortNo);
  AnsiString head;
  // The CONNECT head names only the target host and port, with the proxy's credentials; no part of
  // the path goes to the proxy.
  if (ToProxy) {
    // What only the proxy is to see: the tunnel's end and its credentials.
    head = "CONNECT " + StringToAnsi(hostPort) + " HTTP/1.1\r\n";
    AddHeader(head, "Proxy-Connection", "Keep-Alive");
    AddHeader(head, "Host", StringToAnsi(hostPort));
    // Credentials are sent only when the user name and password are both non-empty; the same rule
    // holds for Authorization below.
    if (!FProxy.Credentials.UserName.empty() && !FProxy.Credentials.Password.empty())
      AddHeader(head, "Proxy-Authorization", BasicCredentials(FProxy.Credentials.UserName, FProxy.Credentials.Password));
    return head + kCRLF;
  }
  // The parts keep their marks (";", "?", "#"), so joining them rebuilds the target; spaces become
  // "+".
  AnsiString target = StringToAnsi(Url.Path + Url.Resource + Url.Parameters + Url.Query + Url.Fragment);
  std::replace(target.begin(), target.end(), ' ', '+');
  head = std::string(MethodName(FMethod)) + " " + target + " HTTP/1.1\r\n";
  const auto addText = [&head](std::string_view Name, const String& Value) {
    if (!Value.empty()) AddHeader(head, Name, StringToAnsi(Value));
  };
  // The network location as written, port included, without the credentials that
  // SplitNetworkLocation removed.
  AddHeader(head, "Host", StringToAnsi(Url.NetworkLocation));
  if (FCachePolicy == clNoCacheNoStore) AddHeader(head, "Cache-Control", "no-store,no-cache");
  if (FCachePolicy == clReload) AddHeader(head, "Cache-Control", "no-cache");
  if (FCachePolicy != clDefault) AddHeader(head, "Pragma", "no-cache");
  addText("Connection", FConnection);
  if (FDate) AddHeader(head, "Date", HttpDate(*FDate));
  addText("Transfer-Encoding", FTransferEncoding);
  addText("Accept", FAccept);
  if (!FCredentials.UserName.empty() && !FCredentials.Password.empty())
    AddHeader(head, "Authorization", BasicCredentials(FCredentials.UserName, FCredentials.Password));
  addText("Expect", FExpect);
  addText("From", FFrom);
  if (FIfModifiedSince) AddHeader(head, "If-Modified-Since", HttpDate(*FIfModifiedSince));
  addText("Referer", FReferer);
  addText("User-Agent", FUserAgent);
  addText("Cookie", FCookies);
  // Content-Length is written only when it was set (>= 0); otherwise the body goes out with no
  // length header.
  if (MethodHasBody(FMethod)) {
    addText("Content-Type", FContentType);
    if (FContentLength >= 0) AddHeader(head, "Content-Length", std::to_string(FContentLength));
  }
  // Extra headers come last, after Add has checked them against kPropertyHeaders.
  for (const auto& [name, value] : FHeaders.Items()) AddHeader(head, name, value);
  return head + kCRLF;
}

// Tells a waiting party that the request went out; GetResponse also calls it on failure.
void TCRHttpWebRequest::Connected() {
  if (FOnConnected) FOnConnected();
}

void TCRHttpWebRequest::OpenConnection(const TCRUrl& Url) {
  // With a proxy address, the TCP connection goes to the proxy and the target is reached through a
  // CONNECT tunnel.
  const bool viaProxy = !FProxy.Address.empty();
  auto connection = std::make_shared<TCRTcpConnection>(viaProxy ? FProxy.Address : Url.Host,
                                                       viaProxy ? FProxy.Port : Url.PortNo,
                                                       SameText(Url.Scheme, u"https:"), FIPVersion, FReadWriteTimeout);
  {
    // Stored before Connect, so an Abort during the connect closes it; an Abort that came earlier
    // in this call raises here.
    std::lock_guard lock(FConnectionLock);
    if (FAborted) throw SocketException(kRequestAborted);
    FTcpConnection = connection;
  }
  connection->Connect();
  if (viaProxy) ConnectThroughProxy(Url);
}

void TCRHttpWebRequest::ConnectThroughProxy(const TCRUrl& Url) {
  const AnsiString head = RequestHead(Url, true);
  FTcpConnection->WriteAll(reinterpret_cast<const std::uint8_t*>(head.data()), static_cast<int>(head.size()));
  TCRHttpWebResponse answer(FTcpConnection, rmCONNECT);
  answer.RetrieveHeaders();
  // Status 0 (no code in the line) and 200 open the tunnel; any other status is recorded as the
  // request's status and raised.
  if (answer.StatusCode() != 0 && answer.StatusCode() != 200) {
    FStatusCode = answer.StatusCode();
    FStatusDescription = answer.StatusDescription();
    throw HttpException(kHttpStatusError, {FStatusCode, FStatusDescription}, FStatusCode);
  }
}

void TCRHttpWebRequest::SendRequest(const TCRUrl& Url) {
  // GET and HEAD with a set length are refused, and so is a length larger than what WriteBuffer
  // received; head and body go out in a single write.
  if ((FMethod == rmGET || FMethod == rmHEAD) && FContentLength >= 0)
    throw HttpException(kBodyWithVerb, {MethodName(FMethod)});
  if (FContentLength > static_cast<std::int64_t>(FBuffer.size())) throw HttpException(kBodyTooShort);
  AnsiString out = RequestHead(Url, false);
  if (MethodHasBody(FMethod)) {
    // With a length set, only its first Content-Length bytes are sent; without one, the whole
    // buffer is sent.
    const std::size_t size = FContentLength >= 0 ? static_cast<std::size_t>(FContentLength) : FBuffer.size();
    out.append(reinterpret_cast<const char*>(FBuffer.data()), size);
  }
  FTcpConnection->WriteAll(reinterpret_cast<const std::uint8_t*>(out.data()), static_cast<int>(out.size()));
}

// One round: connect (and tunnel), switch on TLS for https only after that, send, notify, then
// read the status and headers; the body is left to the caller.
std::unique_ptr<TCRHttpWebResponse> TCRHttpWebRequest::Attempt(const TCRUrl& Url) {
  OpenConnection(Url);
  if (SameText(Url.Scheme, u"https:")) FTcpConnection->MakeSecure(FTrustServerCertificate, Url.Host);
  SendRequest(Url);
  Connected();
  auto response = std::make_unique<TCRHttpWebResponse>(FTcpConnection, FMethod);
  response->RetrieveHeaders();
  FStatusCode = response->StatusCode();
  FStatusDescription = response->StatusDescription();
  return response;
}

void TCRHttpWebRequest::FollowRedirect(const TCRUrl& Url, const TCRHttpWebResponse& Response, int& Redirections) {
  const int status = Response.StatusCode();
  // Counting before the check lets FMaximumAutomaticRedirections redirections through and raises
  // on the next one.
  if (++Redirections > FMaximumAutomaticRedirections) throw HttpException(kTooManyRedirections, status);
  String location = Response.Location();
  // An empty location leads nowhere, and one equal to the current URL would repeat the same
  // request.
  if (location.empty() || location == FURL) throw HttpException(kBadRedirection, {location}, status);
  // A body cannot follow: the redirected request would be a GET without it.
  if (MethodHasBody(FMethod) && !FBuffer.empty()) throw HttpException(kRedirectedBody, {location}, status);
  // Cookies from the redirecting answer replace the request's; if it has none, the old ones stay.
  if (!Response.Cookies().empty()) FCookies = Response.Cookies();
  if (location.find(u"//") == String::npos) {
    const String origin = Url.Scheme + u"//" + Url.NetworkLocation;
    location = location.starts_with(u"/") ? origin + location : origin + Url.Path + location;
  }
  const TCRUrl target = ParseUrl(location);
  // A redirection from https to any other scheme is refused.
  if (SameText(Url.Scheme, u"https:") && !SameText(target.Scheme, u"https:"))
    throw HttpException(kInsecureRedirection, {location}, status);
  // The credentials and the origin's own headers were given for this origin only.
  if (!SameOrigin(Url, target)) {
    FCredentials = {};
    FHeaders.Clear();
  }
  // The next round is a GET to the new URL with no length set, so the GET body check in
  // SendRequest passes.
  FURL = location;
  FMethod = rmGET;
  FContentLength = -1;
}

// Each call starts with FAborted cleared, so an Abort from an earlier call does not stop this one.
std::unique_ptr<TCRHttpWebResponse> TCRHttpWebRequest::GetResponse() {
  {
    std::lock_guard lock(FConnectionLock);
    FAborted = false;
  }
  FStatusCode = 0;
  FStatusDescription.clear();
  int retries = 0, redirections = 0;
  try {
    while (true) {
      const TCRUrl url = ParseUrl(FURL);
      auto response = Attempt(url);
      const int status = response->StatusCode();
      // Busy statuses are retried only with FRetryBusy; otherwise 502 to 504 fall to the >= 400
      // branch. The pause grows 50, 100, 150 ms, and going past MaxBusyRetries raises.
      if (IsBusyStatus(status) && FRetryBusy) {
        Disconnect();
        if (++retries > MaxBusyRetries)
          throw HttpException(kBusyRetriesExhausted, {status, FStatusDescription}, status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * retries));
      } else if (status == kUseProxyStatus) {
        // Refused outright rather than reconnecting to the proxy the server names.
        throw HttpException(kUseProxyRefused, {status, FStatusDescription}, status);
      } else if (status >= 400) {
        throw HttpException(kHttpStatusError, {status, FStatusDescription}, status);
      } else if (IsRedirectStatus(status)) {
        // The redirect rewrites FURL and the method; the old connection is dropped and the loop
        // parses the new URL.
        FollowRedirect(url, *response, redirections);
        Disconnect();
      } else {
        return response;
      }
    }
  } catch (const Exception& e) {
    // A failure keeps the first description: the status text if one arrived, otherwise the
    // exception's message.
    if (FStatusDescription.empty()) FStatusDescription = e.Message();
    Abort();
    Connected();  // whoever waits for the request to go out must not wait on
    // A socket or other failure after a status arrived is raised again as an HttpException
    // carrying that status; HttpExceptions pass through unchanged.
    if (FStatusCode != 0 && dynamic_cast<const HttpException*>(&e) == nullptr)
      throw HttpException(FStatusDescription, FStatusCode);
    throw;
  }
}

}  // namespace vl
