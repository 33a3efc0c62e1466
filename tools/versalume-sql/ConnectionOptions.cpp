// versalume-sql's connection options read from and written as connection
// strings, through the MySQL connection-string builder over a table of
// settings kept by property code.
#include "tools/versalume-sql/ConnectionOptions.h"

#include <cctype>
#include <cstdlib>
#include <map>

#include "mysql/provider/MyClassesRud.h"
#include "mysql/services/MyConnectionStringRud.h"

namespace vl::tools {
namespace {

// Message of the exception ApplyConnectionString raises when the Protocol key of a connection
// string reads as mpMemory.
constexpr char16_t kNoMemoryProtocol[] = u"the protocol mpMemory is not available";

using TSettings = std::map<std::int32_t, Variant>;

// The builder reads and writes through the map instead of a connection; both lambdas capture it by
// reference, so the map must outlive the builder.
TMyConnectionStringBuilder SettingsBuilder(TSettings& settings) {
  return TMyConnectionStringBuilder(
      [&settings](std::int32_t code) {
        // An absent code reads as an empty Variant, not as a new map entry.
        const auto it = settings.find(code);
        return it == settings.end() ? Variant() : it->second;
      },
      [&settings](std::int32_t code, const Variant& value) { settings[code] = value; });
}

// Looks the code up without inserting it: an absent or clear value gives "", anything else its
// string form in UTF-8.
std::string Text(const TSettings& s, std::int32_t code) {
  const auto it = s.find(code);
  return it == s.end() || it->second.IsClear() ? std::string() : StringToUtf8(it->second.AsString());
}

// The protocol names of --protocol for the values of the Protocol key.
constexpr const char* kProtocolOptions[] = {"", "tcp", "socket", "memory", "tcp", "http", "http"};

}  // namespace

// The builder parses the text into an empty map, and each option is then read back from that map
// by property code. Api is changed only for embedded, and fields this function does not set keep
// their values.
void ApplyConnectionString(const std::string& text, TConnectionOptions& o) {
  TSettings s;
  SettingsBuilder(s).SetConnectionString(Utf8ToString(text));
  o.Host = Text(s, prServer);
  o.User = Text(s, prUsername);
  o.Password = Text(s, prPassword);
  o.Database = Text(s, prDatabase);
  o.Port = s[prPort].AsInteger();
  // A proxy port of 0 becomes "", the same empty value that CanonicalConnectionString writes back
  // as 0.
  o.ProxyPort = s[prProxyPort].AsInteger() == 0 ? std::string() : Text(s, prProxyPort);
  // An empty charset falls back to kDefaultCharset, so a string that omits the charset reads back
  // as utf8.
  o.Charset = Text(s, prCharset).empty() ? std::string(kDefaultCharset) : Text(s, prCharset);
  o.Compress = s[prCompress].AsBoolean();
  const std::int32_t protocol = s[prProtocol].AsInteger();
  // Refused here, before the Protocol value is used as an index into kProtocolOptions.
  if (protocol == mpMemory) throw Exception(String(kNoMemoryProtocol));
  // The table turns the Protocol value into the --protocol name; the SSL part of that value is
  // carried separately by Ssl, set next.
  o.Protocol = kProtocolOptions[protocol];
  // Ssl is set by an SSL protocol value, or by a CA or certificate file even when the protocol is
  // plain.
  o.Ssl = protocol == mpSSL || !Text(s, prSSLCA).empty() || !Text(s, prSSLCert).empty();
  // SslVerify is the inverse of trusting the server certificate.
  o.SslVerify = !s[prSSLTrustServerCertificate].AsBoolean();
  o.SslIgnoreValidity = s[prSSLIgnoreServerCertificateValidity].AsBoolean();
  o.SslCa = Text(s, prSSLCA);
  o.SslCert = Text(s, prSSLCert);
  o.SslKey = Text(s, prSSLKey);
  o.SslCipher = Text(s, prSSLCipher);
  o.HttpUrl = Text(s, prHttpUrl);
  o.HttpUser = Text(s, prHttpUsername);
  o.HttpPassword = Text(s, prHttpPassword);
  o.ProxyHost = Text(s, prProxyHostname);
  o.ProxyUser = Text(s, prProxyUsername);
  o.ProxyPassword = Text(s, prProxyPassword);
  if (s[prEmbedded].AsBoolean()) o.Api = "embedded";
}

// Works in the reverse direction from ApplyConnectionString: options go into the map by code, and
// the builder then reads the map back out as text.
std::string CanonicalConnectionString(const TConnectionOptions& o) {
  TSettings s;
  TMyConnectionStringBuilder builder = SettingsBuilder(s);
  builder.SetConnectionString(u"Port=1");  // every key gets its default
  builder.SetConnectionString(String());
  // Stores an option's UTF-8 text under its code as a String.
  auto text = [&](std::int32_t code, const std::string& value) { s[code] = Utf8ToString(value); };
  text(prServer, o.Host);
  text(prUsername, o.User);
  // An absent password is written as an empty one.
  text(prPassword, o.Password.value_or(std::string()));
  text(prDatabase, o.Database);
  s[prPort] = std::int32_t(o.Port);
  // The default charset is not written, so the key keeps the value the builder gave it above.
  if (o.Charset != kDefaultCharset) text(prCharset, o.Charset);
  s[prCompress] = o.Compress;
  // Matching ignores case, and the last matching index wins. The SSL indexes are skipped so that a
  // name listed twice resolves to its plain protocol. An empty Protocol matches the first entry,
  // and a name not in the table leaves mpDefault.
  std::int32_t protocol = mpDefault;
  for (std::int32_t i = 0; i < std::int32_t(std::size(kProtocolOptions)); ++i)
    if (i != mpSSL && i != mpSSLHttp && SameText(Utf8ToString(o.Protocol), Utf8ToString(kProtocolOptions[i])))
      protocol = i;
  // Ssl upgrades http to mpSSLHttp and any other protocol, socket included, to mpSSL.
  if (o.Ssl) protocol = protocol == mpHttp ? mpSSLHttp : mpSSL;
  s[prProtocol] = protocol;
  s[prEmbedded] = o.Api == "embedded";
  text(prSSLCA, o.SslCa);
  text(prSSLCert, o.SslCert);
  text(prSSLKey, o.SslKey);
  text(prSSLCipher, o.SslCipher);
  // These two flags are never both set: trust is written only with SSL and no verification, and
  // ignoring validity only with SSL and verification.
  s[prSSLTrustServerCertificate] = o.Ssl && !o.SslVerify;
  s[prSSLIgnoreServerCertificateValidity] = o.Ssl && o.SslVerify && o.SslIgnoreValidity;
  text(prHttpUrl, o.HttpUrl);
  text(prHttpUsername, o.HttpUser);
  text(prHttpPassword, o.HttpPassword);
  text(prProxyHostname, o.ProxyHost);
  // atoi turns "" and any text without leading digits into 0. For example, "8080x" gives 8080.
  s[prProxyPort] = std::int32_t(o.ProxyPort.empty() ? 0 : std::atoi(o.ProxyPort.c_str()));
  text(prProxyUsername, o.ProxyUser);
  text(prProxyPassword, o.ProxyPassword);
  return StringToUtf8(builder.GetConnectionString());
}

// The name is lowercased first, so "TCP" and "tcp" match alike; "pipe" is another name for socket.
// With no protocol given, an empty host or "localhost" takes the pipe. Any other host takes tcp,
// which Ssl upgrades: Host "db1" with Ssl set gives mpSSL.
TMyProtocol ChooseProtocol(const TConnectionOptions& o) {
  std::string p;
  for (char c : o.Protocol) p += char(std::tolower(static_cast<unsigned char>(c)));
  const TMyProtocol tcp = o.Ssl ? mpSSL : mpTCP;
  if (p == "tcp") return tcp;
  if (p == "socket" || p == "pipe") return mpPipe;
  if (p == "http") return mpHttp;
  // Any other name, "memory" included, is an error.
  if (!p.empty()) throw EConnectionOptionError("unknown protocol '" + o.Protocol + "'");
  return o.Host.empty() || o.Host == "localhost" ? mpPipe : tcp;
}

// Copies the options onto a connection. The password is taken from its own argument rather than
// from o.Password.
void ConfigureConnection(TMySQLConnection& c, const TConnectionOptions& o, const std::string& password) {
  // "client" clears prDirect. "direct" leaves the connection's setting as it is.
  if (o.Api == "client") c.SetProp(prDirect, false);
  if (o.Api == "embedded") {
    c.SetProp(prEmbedded, true);
    // The embedded server gets its data directory as a --datadir parameter.
    c.SetProp(prEmbParams, Utf8ToString("--datadir=" + o.DataDir));
  }
  c.SetServer(Utf8ToString(o.Host));
  c.SetUsername(Utf8ToString(o.User));
  c.SetPassword(Utf8ToString(password));
  // A port of 0 leaves the connection's own port setting in place.
  if (o.Port != 0) c.SetProp(prPort, std::int32_t(o.Port));
  c.SetProp(prDatabase, Utf8ToString(o.Database));
  c.SetProp(prCompress, o.Compress);
  // utf8 (utf8mb3) and utf8mb4 are Unicode connections; any other set is
  // the 8-bit text of the statements.
  const bool unicode = o.Charset == "utf8" || o.Charset == "utf8mb3" || o.Charset == "utf8mb4";
  c.SetProp(prUseUnicode, unicode);
  // utf8mb3 is passed on under the kDefaultCharset name.
  c.SetProp(prCharset, Utf8ToString(o.Charset == "utf8mb3" ? std::string(kDefaultCharset) : o.Charset));
  // ChooseProtocol can throw here, after the earlier properties have already been set on the
  // connection.
  c.SetProp(prProtocol, std::int32_t(ChooseProtocol(o)));
  c.SetProp(prSocketFile, Utf8ToString(o.Socket));
  c.SetProp(prServerPublicKeyFile, Utf8ToString(o.PublicKeyFile));
  c.SetProp(prGetServerPublicKey, o.GetServerPublicKey);
  c.SetProp(prEnableClearTextPlugin, o.EnableClearText);
  c.SetProp(prSSLCA, Utf8ToString(o.SslCa));
  c.SetProp(prSSLCert, Utf8ToString(o.SslCert));
  c.SetProp(prSSLKey, Utf8ToString(o.SslKey));
  c.SetProp(prSSLCipher, Utf8ToString(o.SslCipher));
  c.SetProp(prSSLTrustServerCertificate, !o.SslVerify);
  c.SetProp(prSSLIgnoreServerCertificateValidity, o.SslIgnoreValidity);
  // The HTTP and proxy settings are applied only when the Protocol text is http, in any case, and
  // they require an HTTP URL.
  if (SameText(Utf8ToString(o.Protocol), u"http")) {
    if (o.HttpUrl.empty()) throw EConnectionOptionError("--protocol=http needs --http-url");
    c.SetProp(prHttpUrl, Utf8ToString(o.HttpUrl));
    c.SetProp(prHttpUsername, Utf8ToString(o.HttpUser));
    c.SetProp(prHttpPassword, Utf8ToString(o.HttpPassword));
    c.SetProp(prHttpTrustServerCertificate, !o.SslVerify);
    c.SetProp(prProxyHostname, Utf8ToString(o.ProxyHost));
    // Same atoi rule as CanonicalConnectionString: an empty proxy port gives 0.
    c.SetProp(prProxyPort, std::int32_t(o.ProxyPort.empty() ? 0 : std::atoi(o.ProxyPort.c_str())));
    c.SetProp(prProxyUsername, Utf8ToString(o.ProxyUser));
    c.SetProp(prProxyPassword, Utf8ToString(o.ProxyPassword));
  }
}

}  // namespace vl::tools
