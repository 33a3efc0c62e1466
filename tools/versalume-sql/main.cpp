// versalume-sql: a command-line MySQL client over the framework's own session
// and result sets. It runs the statements of -e or of standard input and
// prints each result in the tab-separated batch form of the standard client.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "mysql/protocol/MySqlResultSetRud.h"
#include "mysql/protocol/MySqlSessionRud.h"
#include "tools/versalume-sql/StatementReader.h"

namespace vl::tools {
namespace {

constexpr char kUsage[] =
    "Usage: versalume-sql [OPTIONS] [database]\n"
    "  -h, --host=name          server host (default: localhost, through the socket file)\n"
    "  -P, --port=#             TCP port (default 3306)\n"
    "  -u, --user=name          user name\n"
    "  -p[password], --password[=password]\n"
    "                           password; asked for on the terminal when not given\n"
    "  -D, --database=name      database to use\n"
    "  -S, --socket=path        server socket file\n"
    "  -e, --execute=sql        run these statements and quit\n"
    "  -B, --batch              tab-separated output (always the output form)\n"
    "  -N, --skip-column-names  no header line\n"
    "  -r, --raw                no escaping of special characters\n"
    "  -f, --force              go on after an error\n"
    "  -C, --compress           compressed protocol\n"
    "      --protocol=name      tcp, socket, pipe or http\n"
    "      --default-character-set=name  connection character set (default utf8)\n"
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
    "  -?, --help               this text\n";
constexpr char kErrorSeparator[] = "--------------\n";
constexpr char kUnknownSqlState[] = "HY000";
constexpr char kDefaultCharset[] = "utf8";
constexpr std::size_t kOutputFlushSize = 1 << 16;

struct TOptions {
  std::string Host, User, Database, Socket, Protocol, PublicKeyFile, Charset = kDefaultCharset;
  std::string SslCa, SslCert, SslKey, SslCipher;
  std::string HttpUrl, HttpUser, HttpPassword, ProxyHost, ProxyPort, ProxyUser, ProxyPassword;
  bool Ssl = false, SkipSsl = false, SslVerify = true;
  std::optional<std::string> Password;
  std::optional<std::string> Execute;
  bool PasswordPrompt = false;
  int Port = 0;
  bool SkipColumnNames = false;
  bool Raw = false;
  bool Force = false;
  bool Compress = false;
  bool GetServerPublicKey = false;
  bool EnableClearText = false;
};

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "versalume-sql: %s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

// Parses the standard client's option forms: -xVALUE, -x VALUE, --name=VALUE,
// --name VALUE; -p takes its value only when attached.
TOptions ParseOptions(int argc, char** argv) {
  TOptions o;
  struct TOption {
    char Short;
    const char* Long;
    std::string* Target;
  };
  const TOption valued[] = {{'h', "host", &o.Host},          {'u', "user", &o.User},
                            {'D', "database", &o.Database},  {'S', "socket", &o.Socket},
                            {0, "protocol", &o.Protocol},    {0, "default-character-set", &o.Charset},
                            {0, "server-public-key-path", &o.PublicKeyFile},
                            {0, "ssl-ca", &o.SslCa},         {0, "ssl-cert", &o.SslCert},
                            {0, "ssl-key", &o.SslKey},       {0, "ssl-cipher", &o.SslCipher},
                            {0, "http-url", &o.HttpUrl},     {0, "http-user", &o.HttpUser},
                            {0, "http-password", &o.HttpPassword}, {0, "proxy-host", &o.ProxyHost},
                            {0, "proxy-port", &o.ProxyPort}, {0, "proxy-user", &o.ProxyUser},
                            {0, "proxy-password", &o.ProxyPassword}};
  std::string port, execute;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto takeValue = [&](std::string& target, std::string attached) {
      if (!attached.empty()) {
        target = attached;
      } else if (i + 1 < argc) {
        target = argv[++i];
      } else {
        UsageError("option '" + arg + "' needs a value");
      }
    };
    if (arg.size() > 2 && arg.starts_with("--")) {
      const std::size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
      bool done = false;
      for (const TOption& opt : valued) {
        if (name == opt.Long) {
          takeValue(*opt.Target, value);
          done = true;
        }
      }
      if (done) continue;
      if (name == "port") {
        takeValue(port, value);
      } else if (name == "execute") {
        takeValue(execute, value);
        o.Execute = execute;
      } else if (name == "password") {
        if (eq == std::string::npos)
          o.PasswordPrompt = true;
        else
          o.Password = value;
      } else if (name == "batch" || name == "silent") {
      } else if (name == "skip-column-names") {
        o.SkipColumnNames = true;
      } else if (name == "raw") {
        o.Raw = true;
      } else if (name == "force") {
        o.Force = true;
      } else if (name == "compress") {
        o.Compress = true;
      } else if (name == "get-server-public-key") {
        o.GetServerPublicKey = true;
      } else if (name == "enable-cleartext-plugin") {
        o.EnableClearText = true;
      } else if (name == "ssl" || name == "skip-ssl") {
        o.Ssl = name == "ssl";
        o.SkipSsl = !o.Ssl;
      } else if (name == "ssl-verify-server-cert" || name == "skip-ssl-verify-server-cert") {
        o.SslVerify = name == "ssl-verify-server-cert";
      } else if (name == "no-defaults") {
      } else if (name == "help") {
        std::fputs(kUsage, stdout);
        std::exit(0);
      } else {
        UsageError("unknown option '" + arg + "'");
      }
      continue;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      o.Database = arg;
      continue;
    }
    // A cluster of short options; one that takes a value ends the cluster.
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const char c = arg[k];
      const std::string attached = arg.substr(k + 1);
      bool valueTaken = true;
      switch (c) {
        case 'h': takeValue(o.Host, attached); break;
        case 'u': takeValue(o.User, attached); break;
        case 'D': takeValue(o.Database, attached); break;
        case 'S': takeValue(o.Socket, attached); break;
        case 'P': takeValue(port, attached); break;
        case 'e':
          takeValue(execute, attached);
          o.Execute = execute;
          break;
        case 'p':
          if (attached.empty())
            o.PasswordPrompt = true;
          else
            o.Password = attached;
          break;
        default:
          valueTaken = false;
          switch (c) {
            case 'B':
            case 's': break;
            case 'N': o.SkipColumnNames = true; break;
            case 'r': o.Raw = true; break;
            case 'f': o.Force = true; break;
            case 'C': o.Compress = true; break;
            case '?':
              std::fputs(kUsage, stdout);
              std::exit(0);
            default: UsageError(std::string("unknown option '-") + c + "'");
          }
      }
      if (valueTaken) break;
    }
  }
  if (!port.empty()) {
    char* end = nullptr;
    const long value = std::strtol(port.c_str(), &end, 10);
    if (*end != '\0' || value < 0 || value > 65535) UsageError("invalid port '" + port + "'");
    o.Port = static_cast<int>(value);
  }
  if (!o.SslCa.empty() || !o.SslCert.empty() || !o.SslKey.empty() || !o.SslCipher.empty()) o.Ssl = true;
  if (o.SkipSsl) o.Ssl = false;
  return o;
}

std::string AskPassword() {
  std::FILE* tty = std::fopen("/dev/tty", "r+");
  if (tty == nullptr) return {};
  std::fputs("Enter password: ", tty);
  std::fflush(tty);
  termios saved{};
  const bool isTerminal = tcgetattr(fileno(tty), &saved) == 0;
  if (isTerminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
  }
  std::string password;
  for (int c; (c = std::fgetc(tty)) != EOF && c != '\n';) password += char(c);
  if (isTerminal) tcsetattr(fileno(tty), TCSAFLUSH, &saved);
  std::fputs("\n", tty);
  std::fclose(tty);
  return password;
}

MYSQL_PROTOCOL_TYPE ChooseProtocol(const TOptions& o) {
  std::string p;
  for (char c : o.Protocol) p += char(std::tolower(static_cast<unsigned char>(c)));
  const MYSQL_PROTOCOL_TYPE tcp = o.Ssl ? MYSQL_PROTOCOL_SSL : MYSQL_PROTOCOL_TCP;
  if (p == "tcp") return tcp;
  if (p == "socket" || p == "pipe") return MYSQL_PROTOCOL_PIPE;
  if (p == "http") return MYSQL_PROTOCOL_TCP;  // the session takes the tunnel from its HTTP options
  if (!p.empty()) UsageError("unknown protocol '" + o.Protocol + "'");
  // As the standard client: the socket file for the local host, else TCP.
  return o.Host.empty() || o.Host == "localhost" ? MYSQL_PROTOCOL_PIPE : tcp;
}

// The batch form of a value: NUL, tab, line feed and backslash escaped.
void AppendEscaped(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
}

// Runs statements and prints their results and errors.
// Invariant: FOut holds output not yet written to standard output; it is
// written before anything goes to standard error.
class TClient {
 public:
  explicit TClient(const TOptions& options) : FOptions(options) {}
  ~TClient() { Flush(); }

  void Connect() {
    FSession.protocolType = ChooseProtocol(FOptions);
    const bool utf8 = FOptions.Charset == "utf8" || FOptions.Charset == "utf8mb3";
    FSession.charset = utf8 ? u"utf8" : u"";
    FSession.serverPublicKeyFile = Utf8ToString(FOptions.PublicKeyFile);
    FSession.getServerPublicKey = FOptions.GetServerPublicKey;
    FSession.enableClearTextPlugin = FOptions.EnableClearText;
    FSsl.FCA = Utf8ToString(FOptions.SslCa);
    FSsl.FCert = Utf8ToString(FOptions.SslCert);
    FSsl.FKey = Utf8ToString(FOptions.SslKey);
    FSsl.FCipher = Utf8ToString(FOptions.SslCipher);
    FSsl.FTrustServerCertificate = !FOptions.SslVerify;
    FSession.SetSSLOptions(&FSsl);
    SetHttpOptions();
    const std::string password = FOptions.Password  ? *FOptions.Password
                                 : FOptions.PasswordPrompt ? AskPassword()
                                                           : std::string();
    FSession.Connect(Utf8ToString(FOptions.Host), Utf8ToString(FOptions.User), Utf8ToString(password),
                     Utf8ToString(FOptions.Database), FOptions.Port, Utf8ToString(FOptions.Socket),
                     FOptions.Compress ? CLIENT_COMPRESS : 0);
    if (!utf8) Run({"SET NAMES " + FOptions.Charset, 0});
  }

  void Close() { FSession.Close(); }

  // Runs one statement; false when it failed.
  bool Run(const TStatement& statement) {
    bool first = true;
    try {
      FSession.SendQuery(statement.Sql);
      for (;;) {
        try {
          FSession.ReadQueryResult();
        } catch (const EMySqlException&) {
          PrintQuery(first ? statement.Sql : std::string());
          throw;
        }
        first = false;
        if (FSession.status == msGetResult) PrintResult();
        if (!(FSession.serverStatus & SERVER_MORE_RESULTS_EXISTS)) return true;
      }
    } catch (const EMySqlException& e) {
      FSession.status = msReady;
      PrintError(e, statement.Line);
      return false;
    } catch (const Exception& e) {
      FSession.status = msReady;
      PrintError(EMySqlException(CR_MALFORMED_PACKET, {}, e.Message()), statement.Line);
      return false;
    }
  }

  static void PrintError(const EMySqlException& e, std::size_t line) {
    std::string message = StringToUtf8(e.Message());
    std::string state = kUnknownSqlState;
    // Server errors carry "#" and the five-character SQL state first.
    if (e.IsServerError() && message.size() >= 6 && message[0] == '#') {
      state = message.substr(1, 5);
      message.erase(0, 6);
    }
    std::string text = "ERROR " + std::to_string(e.ErrorCode()) + " (" + state + ")";
    if (line != 0) text += " at line " + std::to_string(line);
    text += ": " + message + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }

 private:
  void Flush() {
    std::fwrite(FOut.data(), 1, FOut.size(), stdout);
    std::fflush(stdout);
    FOut.clear();
  }

  void PrintQuery(const std::string& sql) {
    Flush();
    std::string box = std::string(kErrorSeparator) + sql + "\n" + kErrorSeparator + "\n";
    std::fputs(box.c_str(), stderr);
  }

  // Reads the whole result first, as the standard client does: a failure in
  // the middle then prints nothing of it.
  void PrintResult() {
    TMySqlResultSet rs(&FSession);
    FSession.status = msUseResult;
    TMySqlBinds binds(rs.FieldCount());
    std::string rows;
    bool any = false;
    while (rs.Fetch(&binds)) {
      any = true;
      for (std::size_t i = 0; i < binds.Count(); ++i) {
        if (i > 0) rows += '\t';
        if (binds.IsNull(i))
          rows += "NULL";
        else if (FOptions.Raw)
          rows += binds.Value(i);
        else
          AppendEscaped(rows, binds.Value(i));
      }
      rows += '\n';
    }
    if (!any) return;
    if (!FOptions.SkipColumnNames) {
      for (std::size_t i = 0; i < rs.Fields().size(); ++i) {
        if (i > 0) FOut += '\t';
        FOut += rs.Fields()[i].Name;
      }
      FOut += '\n';
    }
    FOut += rows;
    if (FOut.size() >= kOutputFlushSize) Flush();
  }

  // --protocol=http: the tunnel through the relay script, TLS to the web
  // server verified unless --skip-ssl-verify-server-cert.
  void SetHttpOptions() {
    if (!SameText(Utf8ToString(FOptions.Protocol), u"http")) return;
    if (FOptions.HttpUrl.empty()) UsageError("--protocol=http needs --http-url");
    FHttp.FEnabled = true;
    FHttp.FUrl = Utf8ToString(FOptions.HttpUrl);
    FHttp.FUsername = Utf8ToString(FOptions.HttpUser);
    FHttp.FPassword = Utf8ToString(FOptions.HttpPassword);
    FHttp.FTrustServerCertificate = !FOptions.SslVerify;
    TProxyOptions& proxy = *FHttp.FProxyOptions;
    proxy.FHostname = Utf8ToString(FOptions.ProxyHost);
    proxy.FPort = FOptions.ProxyPort.empty() ? 0 : std::atoi(FOptions.ProxyPort.c_str());
    proxy.FUsername = Utf8ToString(FOptions.ProxyUser);
    proxy.FPassword = Utf8ToString(FOptions.ProxyPassword);
    FSession.SetHttpOptions(&FHttp);
  }

  const TOptions& FOptions;
  TSSLOptions FSsl;  // the session points to it
  THttpOptions FHttp;  // the session points to it
  TMySqlSession FSession;
  std::string FOut;
};

std::vector<TStatement> ReadInput(const TOptions& o) {
  if (o.Execute) {
    // The standard client counts the whole -e text as line 1.
    std::vector<TStatement> statements = SplitStatements(*o.Execute);
    for (TStatement& s : statements) s.Line = 1;
    return statements;
  }
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  return SplitStatements(text);
}

int Main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  TClient client(options);
  try {
    client.Connect();
  } catch (const EMySqlException& e) {
    TClient::PrintError(e, 0);
    return 1;
  } catch (const Exception& e) {
    TClient::PrintError(EMySqlException(CR_UNKNOWN_ERROR, {}, e.Message()), 0);
    return 1;
  }
  int status = 0;
  for (const TStatement& statement : ReadInput(options)) {
    if (client.Run(statement)) continue;
    status = 1;
    if (!options.Force) break;
  }
  try {
    client.Close();
  } catch (const Exception&) {
  }
  return status;
}

}  // namespace
}  // namespace vl::tools

int main(int argc, char** argv) { return vl::tools::Main(argc, argv); }
