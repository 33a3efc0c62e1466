// The tools' connection options: their flags, and their reading from and
// writing as connection strings through the MySQL connection-string builder
// over a table of settings kept by property code.
#include "tools/common/ConnectionOptions.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>

#include "mysql/provider/MyClassesRud.h"
#include "mysql/services/MyConnectionStringRud.h"

namespace vl::tools {
namespace {

// Held as char16_t text because ApplyConnectionString turns it into the library's String to raise
// an Exception when a connection string names mpMemory.
constexpr char16_t kNoMemoryProtocol[] = u"the protocol mpMemory is not available";

using TSettings = std::map<std::int32_t, Variant>;

// Connects the builder to the map through two lambdas: a code with no entry reads as an empty
// Variant, and a write stores or replaces the entry. Both lambdas hold `settings` by reference, so
// the map must outlive the builder; each caller keeps both in the same scope.
TMyConnectionStringBuilder SettingsBuilder(TSettings& settings) {
  return TMyConnectionStringBuilder(
      [&settings](std::int32_t code) {
        const auto it = settings.find(code);
        return it == settings.end() ? Variant() : it->second;
      },
      [&settings](std::int32_t code, const Variant& value) { settings[code] = value; });
}

// Gives an empty string both for a code with no entry and for a cleared Variant, so callers cannot
// tell "not set" from "set to nothing". Any other value is converted to UTF-8.
std::string Text(const TSettings& s, std::int32_t code) {
  const auto it = s.find(code);
  return it == s.end() || it->second.IsClear() ? std::string() : StringToUtf8(it->second.AsString());
}

// Reads from the controlling terminal rather than stdin, so the prompt still works when stdin is
// redirected. With no terminal it returns an empty password and prints nothing.
std::string AskPassword() {
  std::FILE* tty = std::fopen("/dev/tty", "r+");
  if (tty == nullptr) return {};
  std::fputs("Enter password: ", tty);
  std::fflush(tty);
  termios saved{};
  // Echo is switched off only when the descriptor really is a terminal, and it is restored only in
  // that case. TCSAFLUSH also drops any input typed before the prompt.
  const bool isTerminal = tcgetattr(fileno(tty), &saved) == 0;
  if (isTerminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
  }
  std::string password;
  // Stops at a newline or at end of input, so Ctrl-D ends the password with what was typed. The
  // newline itself is not kept.
  for (int c; (c = std::fgetc(tty)) != EOF && c != '\n';) password += char(c);
  if (isTerminal) tcsetattr(fileno(tty), TCSAFLUSH, &saved);
  // The user's Enter was not echoed, so the line break is written here instead.
  std::fputs("\n", tty);
  std::fclose(tty);
  return password;
}

// The protocol names of --protocol for the values of the Protocol key.
constexpr const char* kProtocolOptions[] = {"", "tcp", "socket", "memory", "tcp", "http", "http"};

}  // namespace

const char kConnectionUsage[] =
    "  -h, --host=name          server host (default: localhost, through the socket file)\n"
    "  -P, --port=#             TCP port (default 3306)\n"
    "  -u, --user=name          user name\n"
    "  -p[password], --password[=password]\n"
    "                           password; asked for on the terminal when not given\n"
    "  -S, --socket=path        server socket file\n"
    "  -C, --compress           compressed protocol\n"
    "      --protocol=name      tcp, socket, pipe or http\n"
    "      --server-public-key-path=file  the server's RSA public key (PEM) for sha256 logins\n"
    "      --get-server-public-key  fetch that key from the server when it is needed\n"
    "      --enable-cleartext-plugin  allow mysql_clear_password to send the password as it is\n"
    "      --ssl                TLS over TCP (also implied by the --ssl-... options; --skip-ssl: none)\n"
    "      --ssl-ca=file        certificate authorities (PEM; default: the system's)\n"
    "      --ssl-cert=file, --ssl-key=file  client certificate and key (PEM)\n"
    "      --ssl-cipher=list    cipher list\n"
    "      --ssl-verify-server-cert  verify the server's certificate and name (the default;\n"
    "                           --skip-ssl-verify-server-cert trusts any certificate)\n"
    "      --http-url=url       relay script of the HTTP tunnel (with --protocol=http; https:// is\n"
    "                           verified against the system's authorities, SSL_CERT_FILE names others)\n"
    "      --http-user=name, --http-password=text  Basic credentials for the web server\n"
    "      --proxy-host=name, --proxy-port=n, --proxy-user=name, --proxy-password=text  HTTP proxy\n"
    "      --api=mode           direct (the default), client (the MySQL client library) or\n"
    "                           embedded (the embedded server, no network)\n"
    "      --datadir=path       data folder of the embedded server\n"
    "      --connection-string=text  the connection as \"Key=Value;...\" (Data Source, Port, User ID,\n"
    "                           Password, Database, Protocol, Character Set, SSL ..., Http ...,\n"
    "                           Proxy ...); it replaces the separate connection options\n"
    "      --monitor[=host:port]  report the session to an SQL monitor such as versalume-monitor\n"
    "                           (default localhost, port 1000 as root, else 31000)\n";

// Only stores the words as given; checking and implied settings happen later in
// FinishConnectionOptions. The handlers keep `o` by reference, so it must outlive parsing. When a
// flag is repeated, the last one wins.
void AddConnectionOptions(TOptionParser& p, TConnectionOptions& o) {
  auto into = [](std::string& target) { return [&target](const std::string& v) { target = v; }; };
  p.Value('h', "host", into(o.Host));
  // The port is kept as text so that FinishConnectionOptions can quote the word exactly as the
  // user wrote it in its error.
  p.Value('P', "port", into(o.PortText));
  p.Value('u', "user", into(o.User));
  // With a value, Password is set and the prompt is cleared. With no value, Password is emptied
  // and PasswordPrompt is set. As a short option the value must be attached: "-psecret" gives
  // "secret", while "-p secret" prompts and passes "secret" on as an argument.
  p.OptionalValue('p', "password", [&o](const std::optional<std::string>& v) {
    o.Password = v;
    o.PasswordPrompt = !v;
  });
  p.Value('S', "socket", into(o.Socket));
  p.Flag('C', "compress", [&o] { o.Compress = true; });
  p.Value(0, "protocol", into(o.Protocol));
  p.Value(0, "default-character-set", into(o.Charset));
  p.Value(0, "server-public-key-path", into(o.PublicKeyFile));
  p.Flag(0, "get-server-public-key", [&o] { o.GetServerPublicKey = true; });
  p.Flag(0, "enable-cleartext-plugin", [&o] { o.EnableClearText = true; });
  // --ssl and --skip-ssl reset each other, so the later one wins. SkipSsl is kept on its own
  // because FinishConnectionOptions applies it again after the --ssl-... options have turned Ssl
  // on.
  p.Flag(0, "ssl", [&o] {
    o.Ssl = true;
    o.SkipSsl = false;
  });
  p.Flag(0, "skip-ssl", [&o] {
    o.Ssl = false;
    o.SkipSsl = true;
  });
  p.Value(0, "ssl-ca", into(o.SslCa));
  p.Value(0, "ssl-cert", into(o.SslCert));
  p.Value(0, "ssl-key", into(o.SslKey));
  p.Value(0, "ssl-cipher", into(o.SslCipher));
  p.Flag(0, "ssl-verify-server-cert", [&o] { o.SslVerify = true; });
  p.Flag(0, "skip-ssl-verify-server-cert", [&o] { o.SslVerify = false; });
  p.Value(0, "http-url", into(o.HttpUrl));
  p.Value(0, "http-user", into(o.HttpUser));
  p.Value(0, "http-password", into(o.HttpPassword));
  p.Value(0, "proxy-host", into(o.ProxyHost));
  p.Value(0, "proxy-port", into(o.ProxyPort));
  p.Value(0, "proxy-user", into(o.ProxyUser));
  p.Value(0, "proxy-password", into(o.ProxyPassword));
  p.Value(0, "api", into(o.Api));
  p.Value(0, "datadir", into(o.DataDir));
  // Stored as an engaged optional even for "--connection-string=", so an empty text still counts
  // as given and is applied.
  p.Value(0, "connection-string", [&o](const std::string& v) { o.ConnectionString = v; });
  // A bare --monitor stores an empty string, which differs from nullopt (no monitor at all).
  p.OptionalValue(0, "monitor", [&o](const std::optional<std::string>& v) { o.Monitor = v.value_or(""); });
}

// The order matters. The connection string is applied first, and -P then overrides its Port. Next,
// any of the four --ssl-... values turns Ssl on, and --skip-ssl turns it off last. For example,
// "--ssl-ca=a --skip-ssl" ends with Ssl false.
void FinishConnectionOptions(TConnectionOptions& o) {
  if (o.ConnectionString) {
    try {
      ApplyConnectionString(*o.ConnectionString, o);
    } catch (const std::exception& e) {
      // Anything derived from std::exception is raised again as EConnectionOptionError, so callers
      // only need to catch one type.
      throw EConnectionOptionError(e.what());
    }
  }
  if (!o.PortText.empty()) {
    char* end = nullptr;
    // The *end test rejects trailing text such as "33a". An out-of-range value such as "70000", or
    // an overflow, which strtol clamps to LONG_MAX, fails the range test. strtol does skip leading
    // spaces, so " 3306" is accepted as 3306.
    const long value = std::strtol(o.PortText.c_str(), &end, 10);
    if (*end != '\0' || value < 0 || value > 65535) throw EConnectionOptionError("invalid port '" + o.PortText + "'");
    o.Port = static_cast<int>(value);
  }
  if (!o.SslCa.empty() || !o.SslCert.empty() || !o.SslKey.empty() || !o.SslCipher.empty()) o.Ssl = true;
  if (o.SkipSsl) o.Ssl = false;
  // The comparison is case-sensitive, so "Direct" is rejected.
  if (o.Api != "direct" && o.Api != "client" && o.Api != "embedded")
    throw EConnectionOptionError("unknown api '" + o.Api + "'");
  // This check also applies when Api became "embedded" through a connection string's Embedded key.
  if (o.Api == "embedded" && o.DataDir.empty()) throw EConnectionOptionError("--api=embedded needs --datadir");
}

// Asks on the terminal every time it is called, so callers should call it once and keep the
// result. A given password, even an empty one, always wins over the prompt.
std::string ConnectionPassword(const TConnectionOptions& o) {
  return o.Password ? *o.Password : o.PasswordPrompt ? AskPassword() : std::string();
}

// Every field listed below is overwritten, and a key that is absent clears its field. Socket,
// PublicKeyFile, DataDir and the public-key/cleartext flags keep their values. Password always
// becomes engaged, so ConnectionPassword no longer prompts.
void ApplyConnectionString(const std::string& text, TConnectionOptions& o) {
  TSettings s;
  SettingsBuilder(s).SetConnectionString(Utf8ToString(text));
  o.Host = Text(s, prServer);
  o.User = Text(s, prUsername);
  o.Password = Text(s, prPassword);
  o.Database = Text(s, prDatabase);
  // Using operator[] inserts an empty entry when the builder stored none for that code.
  o.Port = s[prPort].AsInteger();
  // A proxy port that reads as 0 stays empty text, which ConfigureConnection and
  // CanonicalConnectionString both treat as no proxy port.
  o.ProxyPort = s[prProxyPort].AsInteger() == 0 ? std::string() : Text(s, prProxyPort);
  // Falls back to the tool's DefaultCharset rather than kDefaultCharset, so a tool with its own
  // default keeps it.
  o.Charset = Text(s, prCharset).empty() ? o.DefaultCharset : Text(s, prCharset);
  o.Compress = s[prCompress].AsBoolean();
  const std::int32_t protocol = s[prProtocol].AsInteger();
  // mpMemory is rejected here, before the value is used as an index into kProtocolOptions.
  if (protocol == mpMemory) throw Exception(String(kNoMemoryProtocol));
  o.Protocol = kProtocolOptions[protocol];
  // Only the protocol, a CA or a certificate turns TLS on here. FinishConnectionOptions then also
  // turns it on for a key or a cipher.
  o.Ssl = protocol == mpSSL || !Text(s, prSSLCA).empty() || !Text(s, prSSLCert).empty();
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
  // A false Embedded key leaves Api as --api set it.
  if (s[prEmbedded].AsBoolean()) o.Api = "embedded";
}

std::string CanonicalConnectionString(const TConnectionOptions& o) {
  TSettings s;
  TMyConnectionStringBuilder builder = SettingsBuilder(s);
  builder.SetConnectionString(u"Port=1");  // every key gets its default
  builder.SetConnectionString(String());
  // Stores the option's UTF-8 text as the builder's String.
  auto text = [&](std::int32_t code, const std::string& value) { s[code] = Utf8ToString(value); };
  text(prServer, o.Host);
  text(prUsername, o.User);
  text(prPassword, o.Password.value_or(std::string()));
  text(prDatabase, o.Database);
  s[prPort] = std::int32_t(o.Port);
  // The charset is written only when it differs from the tool's default. ApplyConnectionString
  // falls back to that same default, so a round trip returns the same value.
  if (o.Charset != o.DefaultCharset) text(prCharset, o.Charset);
  s[prCompress] = o.Compress;
  std::int32_t protocol = mpDefault;
  // Reverse lookup by name, compared without regard to case. The SSL entries are skipped because
  // they share their names with the plain ones. For example, Protocol "HTTP" matches the plain
  // http entry. An unknown name leaves mpDefault.
  for (std::int32_t i = 0; i < std::int32_t(std::size(kProtocolOptions)); ++i)
    if (i != mpSSL && i != mpSSLHttp && SameText(Utf8ToString(o.Protocol), Utf8ToString(kProtocolOptions[i])))
      protocol = i;
  // With Ssl, http becomes mpSSLHttp and every other choice becomes mpSSL.
  if (o.Ssl) protocol = protocol == mpHttp ? mpSSLHttp : mpSSL;
  s[prProtocol] = protocol;
  s[prEmbedded] = o.Api == "embedded";
  text(prSSLCA, o.SslCa);
  text(prSSLCert, o.SslCert);
  text(prSSLKey, o.SslKey);
  text(prSSLCipher, o.SslCipher);
  // Trust is written only together with Ssl, and ignoring validity only when the certificate is
  // also verified, as the SslIgnoreValidity field describes.
  s[prSSLTrustServerCertificate] = o.Ssl && !o.SslVerify;
  s[prSSLIgnoreServerCertificateValidity] = o.Ssl && o.SslVerify && o.SslIgnoreValidity;
  text(prHttpUrl, o.HttpUrl);
  text(prHttpUsername, o.HttpUser);
  text(prHttpPassword, o.HttpPassword);
  text(prProxyHostname, o.ProxyHost);
  // atoi gives 0 for text that is not a number, and 0 means no proxy port.
  s[prProxyPort] = std::int32_t(o.ProxyPort.empty() ? 0 : std::atoi(o.ProxyPort.c_str()));
  text(prProxyUsername, o.ProxyUser);
  text(prProxyPassword, o.ProxyPassword);
  return StringToUtf8(builder.GetConnectionString());
}

TMyProtocol ChooseProtocol(const TConnectionOptions& o) {
  std::string p;
  for (char c : o.Protocol) p += char(std::tolower(static_cast<unsigned char>(c)));
  const TMyProtocol tcp = o.Ssl ? mpSSL : mpTCP;
  if (p == "tcp") return tcp;
  if (p == "socket" || p == "pipe") return mpPipe;
  if (p == "http") return mpHttp;
  // An unknown name such as "memory" is rejected here and not passed on to the connection.
  if (!p.empty()) throw EConnectionOptionError("unknown protocol '" + o.Protocol + "'");
  return o.Host.empty() || o.Host == "localhost" ? mpPipe : tcp;
}

// The password is passed in so that the prompt happens once, in the caller. ChooseProtocol may
// raise here for an unknown protocol, before the HTTP settings are checked.
void ConfigureConnection(TMySQLConnection& c, const TConnectionOptions& o, const std::string& password) {
  // "direct" sets nothing, which leaves prDirect at the provider's default.
  if (o.Api == "client") c.SetProp(prDirect, false);
  if (o.Api == "embedded") {
    c.SetProp(prEmbedded, true);
    c.SetProp(prEmbParams, Utf8ToString("--datadir=" + o.DataDir));
  }
  c.SetServer(Utf8ToString(o.Host));
  c.SetUsername(Utf8ToString(o.User));
  c.SetPassword(Utf8ToString(password));
  // A port of 0 means none was given, so the provider's own default port is kept.
  if (o.Port != 0) c.SetProp(prPort, std::int32_t(o.Port));
  c.SetProp(prDatabase, Utf8ToString(o.Database));
  c.SetProp(prCompress, o.Compress);
  // utf8 (utf8mb3) and utf8mb4 are Unicode connections; any other set is
  // the 8-bit text of the statements.
  const bool unicode = o.Charset == "utf8" || o.Charset == "utf8mb3" || o.Charset == "utf8mb4";
  c.SetProp(prUseUnicode, unicode);
  // "utf8mb3" is passed on as kDefaultCharset, while the Unicode flag above treats it like utf8.
  c.SetProp(prCharset, Utf8ToString(o.Charset == "utf8mb3" ? std::string(kDefaultCharset) : o.Charset));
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
  // This is the same case-insensitive test that ChooseProtocol uses. For any other protocol the
  // HTTP and proxy options are not passed on.
  if (SameText(Utf8ToString(o.Protocol), u"http")) {
    if (o.HttpUrl.empty()) throw EConnectionOptionError("--protocol=http needs --http-url");
    c.SetProp(prHttpUrl, Utf8ToString(o.HttpUrl));
    c.SetProp(prHttpUsername, Utf8ToString(o.HttpUser));
    c.SetProp(prHttpPassword, Utf8ToString(o.HttpPassword));
    // The tunnel's HTTPS check follows the same --ssl-verify-server-cert choice as the TLS
    // connection.
    c.SetProp(prHttpTrustServerCertificate, !o.SslVerify);
    c.SetProp(prProxyHostname, Utf8ToString(o.ProxyHost));
    c.SetProp(prProxyPort, std::int32_t(o.ProxyPort.empty() ? 0 : std::atoi(o.ProxyPort.c_str())));
    c.SetProp(prProxyUsername, Utf8ToString(o.ProxyUser));
    c.SetProp(prProxyPassword, Utf8ToString(o.ProxyPassword));
  }
}

}  // namespace vl::tools
