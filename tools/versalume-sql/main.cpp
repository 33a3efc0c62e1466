// versalume-sql: a command-line MySQL client over the framework's MySQL API
// facade in direct mode. It runs the statements of -e or of standard input,
// as queries or (--ps) as prepared statements, and prints each result in the
// tab-separated batch form of the standard client, row by row as it arrives.
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mysql/protocol/MySqlApiDirectRud.h"
#include "mysql/protocol/MySqlApiEmbeddedRud.h"
#include "mysql/provider/MyServerEnumeratorRud.h"
#include "sql/MyParserRud.h"
#include "tools/versalume-sql/SessionMonitor.h"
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
    "  -f, --force              go on after an error (statements from standard input)\n"
    "  -q, --quick              print each row as it arrives, a failing result included\n"
    "      --ps                 run each statement as a prepared statement (binary protocol)\n"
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
    "      --api=mode           direct (the default), client (the MySQL client library) or\n"
    "                           embedded (the embedded server, no network; --ps needs direct)\n"
    "      --datadir=path       data folder of the embedded server\n"
    "      --monitor[=host:port]  report the session to an SQL monitor such as versalume-monitor\n"
    "                           (default localhost, port 1000 as root, else 31000)\n"
    "      --list-servers       print the machines on which a MySQL server was found and exit\n"
    "                           (localhost, VERSALUME_SERVERS, DNS-SD announcements)\n"
    "  -?, --help               this text\n";
constexpr char kErrorSeparator[] = "--------------\n";
constexpr char kUnknownSqlState[] = "HY000";
constexpr char kDefaultCharset[] = "utf8";
constexpr std::size_t kOutputFlushSize = 1 << 16;
constexpr std::size_t kHoldLimit = 1 << 20;  // bytes of a result held back before it streams
constexpr std::uint32_t ER_UNSUPPORTED_PS = 1295;  // "not supported in the prepared statement protocol"

struct TOptions {
  std::string Host, User, Database, Socket, Protocol, PublicKeyFile, Charset = kDefaultCharset;
  std::optional<std::string> Password;
  std::string SslCa, SslCert, SslKey, SslCipher;
  std::string HttpUrl, HttpUser, HttpPassword, ProxyHost, ProxyPort, ProxyUser, ProxyPassword;
  bool Ssl = false, SkipSsl = false, SslVerify = true;
  std::optional<std::string> Execute;
  std::optional<std::string> Monitor;
  std::string Api = "direct", DataDir;
  bool PasswordPrompt = false;
  int Port = 0;
  bool SkipColumnNames = false;
  bool Raw = false;
  bool Force = false;
  bool Quick = false;
  bool Prepared = false;
  bool Compress = false;
  bool GetServerPublicKey = false;
  bool EnableClearText = false;
  bool ListServers = false;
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
                            {0, "proxy-password", &o.ProxyPassword},
                            {0, "api", &o.Api},              {0, "datadir", &o.DataDir}};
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
      } else if (name == "quick") {
        o.Quick = true;
      } else if (name == "ps") {
        o.Prepared = true;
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
      } else if (name == "monitor") {
        o.Monitor = value;
      } else if (name == "list-servers") {
        o.ListServers = true;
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
            case 'q': o.Quick = true; break;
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
  if (o.Api != "direct" && o.Api != "client" && o.Api != "embedded") UsageError("unknown api '" + o.Api + "'");
  if (o.Prepared && o.Api != "direct") UsageError("--ps needs --api=direct");
  if (o.Api == "embedded" && o.DataDir.empty()) UsageError("--api=embedded needs --datadir");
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
// (Most of the client's time goes here: one table lookup per byte, and the
// runs between escapes appended whole.)
void AppendEscaped(std::string& out, std::string_view value) {
  static constexpr auto kSpecial = [] {
    std::array<bool, 256> table{};
    table['\0'] = table['\t'] = table['\n'] = table['\\'] = true;
    return table;
  }();
  const char* run = value.data();
  const char* const end = run + value.size();
  for (const char* p = run; p != end; ++p) {
    const char c = *p;
    if (!kSpecial[static_cast<unsigned char>(c)]) continue;
    out.append(run, p);
    const char escaped[2] = {'\\', c == '\0' ? '0' : c == '\t' ? 't' : c == '\n' ? 'n' : '\\'};
    out.append(escaped, 2);
    run = p + 1;
  }
  out.append(run, end);
}

// An error as a handle reports it.
struct TError {
  std::uint32_t Code = 0;
  String Message;
  bool IsServer = false;
};

void PrintError(const TError& e, std::size_t line) {
  std::string message = StringToUtf8(e.Message);
  // Messages of several lines are joined by CR LF inside the framework; the
  // standard client's lines end in a line feed alone.
  for (std::size_t at; (at = message.find("\r\n")) != std::string::npos;) message.erase(at, 1);
  std::string state = kUnknownSqlState;
  // Server errors carry "#" and the five-character SQL state first.
  if (e.IsServer && message.size() >= 6 && message[0] == '#') {
    state = message.substr(1, 5);
    message.erase(0, 6);
  }
  std::string text = "ERROR " + std::to_string(e.Code) + " (" + state + ")";
  if (line != 0) text += " at line " + std::to_string(line);
  text += ": " + message + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// The rows of one result, text or binary, one at a time.
class TRowSource {
 public:
  virtual ~TRowSource() = default;
  virtual std::size_t Columns() const = 0;
  virtual const AnsiString& Name(std::size_t column) const = 0;
  // 1 with a row, 0 at the end, -1 after an error.
  virtual int Next() = 0;
  virtual bool IsNull(std::size_t column) const = 0;
  virtual void AppendValue(std::string& out, std::size_t column, bool raw) const = 0;
};

void AppendBytes(std::string& out, std::string_view value, bool raw) {
  if (raw)
    out += value;
  else
    AppendEscaped(out, value);
}

// A result of the text protocol.
// Invariant: FLengths holds the value lengths of FRow while FRow is set.
class TTextRows : public TRowSource {
 public:
  TTextRows(TMySQLAPI& api, PMYSQL_CON con, PMYSQL_RES res)
      : FApi(api), FCon(con), FRes(res), FFields(api.mysql_num_fields(res)) {
    for (std::uint32_t i = 0; i < FFields.size(); ++i) FApi._mysql_fetch_field_direct(FRes, i, FFields[i], true);
  }
  ~TTextRows() override { FApi.mysql_free_result(FRes); }
  std::size_t Columns() const override { return FFields.size(); }
  const AnsiString& Name(std::size_t column) const override { return FFields[column].Name; }
  int Next() override {
    FRow = FApi.mysql_fetch_row(FRes);
    if (FRow == nullptr) return FApi.mysql_errno(FCon) != 0 ? -1 : 0;
    FApi._mysql_fetch_lengths(FRes, FLengths);
    return 1;
  }
  bool IsNull(std::size_t column) const override { return FApi._mysql_fetch_value_is_null(FRow, column); }
  void AppendValue(std::string& out, std::size_t column, bool raw) const override {
    AppendBytes(out, {FApi._mysql_fetch_value_ptr(FRes, FRow, column), FLengths[column]}, raw);
  }

 private:
  TMySQLAPI& FApi;
  PMYSQL_CON FCon;
  PMYSQL_RES FRes;
  PMYSQL_ROW FRow = nullptr;
  std::vector<TMYSQL_FIELD> FFields;
  std::vector<std::uint32_t> FLengths;
};

// A result of a prepared statement: binary values printed as the server
// prints their text form.
// Invariant: FLengths holds the value lengths of FRow while FRow is set.
class TBinaryRows : public TRowSource {
 public:
  TBinaryRows(TMySQLAPI& api, PMYSQL_STMT stmt) : FApi(api), FStmt(stmt) {
    PMYSQL_RES meta = FApi.mysql_stmt_result_metadata(stmt);
    FFields.resize(FApi.mysql_num_fields(meta));
    FInfo.resize(FFields.size());
    for (std::uint32_t i = 0; i < FFields.size(); ++i) {
      FApi._mysql_fetch_field_direct(meta, i, FFields[i], true);
      FInfo[i].MyType = FFields[i].MyType;
      FInfo[i].Flags = FFields[i].Flags;
      FInfo[i].Scale = FFields[i].Decimals;
      FInfo[i].Length = FFields[i].LengthInBytes;
    }
  }
  std::size_t Columns() const override { return FFields.size(); }
  const AnsiString& Name(std::size_t column) const override { return FFields[column].Name; }
  int Next() override {
    const int result = FApi._mysql_stmt_fetch(FStmt, FRow);
    if (result == MYSQL_NO_DATA) return 0;
    if (result != 0) return -1;
    FApi._mysql_stmt_fetch_lengths(FRow, FLengths);
    return 1;
  }
  bool IsNull(std::size_t column) const override { return FApi._mysql_fetch_value_is_null(FRow, column); }
  void AppendValue(std::string& out, std::size_t column, bool raw) const override {
    const std::string_view value(FApi._mysql_stmt_fetch_value_ptr(FStmt, column), FLengths[column]);
    AppendBytes(out, BinaryValueToText(FInfo[column], value), raw);
  }

 private:
  TMySQLAPI& FApi;
  PMYSQL_STMT FStmt;
  PMYSQL_ROW FRow = nullptr;
  std::vector<TMYSQL_FIELD> FFields;
  std::vector<TMySqlFieldInfo> FInfo;
  std::vector<std::uint32_t> FLengths;
};

// The database name of a plain "USE name" statement, which the standard
// client runs as its own command; nothing for any other statement.
std::optional<String> UseStatementDatabase(const std::string& sql) {
  TMyParser parser(Utf8ToString(sql));
  parser.SetQuotedString(false);
  if (parser.GetNextToken() != lxUSE) return std::nullopt;
  const int code = parser.GetNextToken();
  if (code != lcIdent && code != lcString) return std::nullopt;
  String name = parser.Lexem();
  if (name.size() >= 2 && name.front() == u'`' && name.back() == u'`') name = name.substr(1, name.size() - 2);
  const int next = parser.GetNextToken();
  if (next != lcEnd && next != lxSemicolon) return std::nullopt;
  return name;
}

// The facade of --api, its library loaded (and, embedded, its start-up
// parameters set); a library that cannot be used ends the run.
TMySQLAPI& ChooseApi(const TOptions& o) {
  if (o.Api == "direct") return MyAPIDirect();
  TMySQLAPIClient& api = o.Api == "client" ? MyAPIClient() : MyAPIEmbedded();
  if (o.Api == "embedded") {
    MySQLEmbDisableEventLog = true;
    MyAPIEmbedded().Params() = {"--datadir=" + o.DataDir};
  }
  try {
    api.CheckMySQLLib();
    // The embedded server starts with a first connection and keeps running.
    if (o.Api == "embedded") api.mysql_close(api.mysql_init(nullptr));
  } catch (const Exception& e) {
    std::fprintf(stderr, "versalume-sql: %s\n", StringToUtf8(e.Message()).c_str());
    std::exit(1);
  }
  return api;
}

// Runs statements and prints their results and errors.
// Invariants: FOut holds output not yet written to standard output; it is
// written before anything goes to standard error. FHeld holds the header and
// rows of the result being read while it is still held back (not --quick,
// below kHoldLimit bytes); FStmt is created on first use and closed with the
// connection.
class TClient {
 public:
  explicit TClient(const TOptions& options) : FOptions(options), FCon(FApi.mysql_init(nullptr)) {}
  ~TClient() { Close(); }

  // Writes what is pending and closes the connection; idempotent.
  void Close() {
    Flush();
    if (FStmt != nullptr) FApi.mysql_stmt_close(FStmt);
    FStmt = nullptr;
    if (FCon != nullptr) FApi.mysql_close(FCon);
    FCon = nullptr;
  }

  // False after printing the error.
  bool Connect() {
    const MYSQL_PROTOCOL_TYPE protocol = ChooseProtocol(FOptions);
    if (FOptions.Api == "direct")
      FApi.mysql_options(FCon, MYSQL_OPT_PROTOCOL, protocol);
    else if (FOptions.Api == "client")  // the library numbers the socket file 2 and has no TLS protocol
      FApi.mysql_options(FCon, MYSQL_OPT_PROTOCOL, protocol == MYSQL_PROTOCOL_PIPE ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP);
    const bool utf8 = FOptions.Charset == "utf8" || FOptions.Charset == "utf8mb3";
    FApi.mysql_options(FCon, MYSQL_SET_CHARSET_NAME, utf8 ? String(u"utf8") : String());
    if (auto* direct = dynamic_cast<TMySQLAPIDirect*>(&FApi)) {
      direct->SetAuthOptions(FCon, Utf8ToString(FOptions.PublicKeyFile), FOptions.GetServerPublicKey,
                             FOptions.EnableClearText);
      FSsl.FCA = Utf8ToString(FOptions.SslCa);
      FSsl.FCert = Utf8ToString(FOptions.SslCert);
      FSsl.FKey = Utf8ToString(FOptions.SslKey);
      FSsl.FCipher = Utf8ToString(FOptions.SslCipher);
      FSsl.FTrustServerCertificate = !FOptions.SslVerify;
      direct->SetOptions(FCon, HttpOptions(), &FSsl);
    }
    const std::string password = FOptions.Password       ? *FOptions.Password
                                 : FOptions.PasswordPrompt ? AskPassword()
                                                           : std::string();
    if (FApi.mysql_real_connect(FCon, Utf8ToString(FOptions.Host), Utf8ToString(FOptions.User),
                                Utf8ToString(password), Utf8ToString(FOptions.Database), FOptions.Port,
                                Utf8ToString(FOptions.Socket), FOptions.Compress ? CLIENT_COMPRESS : 0) == nullptr) {
      PrintError(ConnectionError(), 0);
      return false;
    }
    return utf8 || Run({"SET NAMES " + FOptions.Charset, 0});
  }

  // Runs one statement; false when it failed.
  bool Run(const TStatement& statement) {
    if (const std::optional<String> database = UseStatementDatabase(statement.Sql)) {
      if (FApi.mysql_select_db(FCon, *database) == 0) return true;
      Flush();
      PrintError(ConnectionError(), statement.Line);
      return false;
    }
    return FOptions.Prepared ? RunPrepared(statement) : RunQuery(statement);
  }

  // The message of the last error reported.
  const String& LastError() const { return FLastError; }

 private:
  // --protocol=http: the tunnel through the relay script, TLS to the web
  // server verified unless --skip-ssl-verify-server-cert; null otherwise.
  THttpOptions* HttpOptions() {
    if (!SameText(Utf8ToString(FOptions.Protocol), u"http")) return nullptr;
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
    return &FHttp;
  }

  TError ConnectionError() {
    return Remember({FApi.mysql_errno(FCon), FApi.mysql_error(FCon), FApi.mysql_isservererror(FCon)});
  }
  TError StatementError() {
    return Remember({FApi.mysql_stmt_errno(FStmt), FApi.mysql_stmt_error(FStmt), FApi.mysql_stmt_isservererror(FStmt)});
  }
  TError Remember(TError error) {
    FLastError = error.Message;
    return error;
  }

  bool Fail(const std::string& sql, const TError& error, std::size_t line) {
    PrintQuery(sql);
    PrintError(error, line);
    return false;
  }

  bool RunQuery(const TStatement& statement) {
    const std::string& sql = statement.Sql;
    if (FApi.mysql_real_query(FCon, sql.data(), static_cast<std::uint32_t>(sql.size())) != 0)
      return Fail(sql, ConnectionError(), statement.Line);
    for (;;) {
      if (FApi.mysql_field_count(FCon) > 0) {
        TTextRows rows(FApi, FCon, FApi.mysql_use_result(FCon));
        if (!PrintResult(rows)) return FailInResult(ConnectionError(), statement.Line);
      }
      const int next = FApi.mysql_next_result(FCon);
      if (next == -1) return true;
      if (next != 0) return Fail(std::string(), ConnectionError(), statement.Line);
    }
  }

  bool RunPrepared(const TStatement& statement) {
    const std::string& sql = statement.Sql;
    if (FStmt == nullptr) FStmt = FApi.mysql_stmt_init(FCon);
    if (FApi.mysql_stmt_prepare(FStmt, sql.data(), static_cast<std::uint32_t>(sql.size())) != 0) {
      // Statements the binary protocol does not carry run as plain queries.
      if (FApi.mysql_stmt_errno(FStmt) == ER_UNSUPPORTED_PS) return RunQuery(statement);
      return Fail(sql, StatementError(), statement.Line);
    }
    if (FApi._mysql_stmt_execute(FStmt, {}, true) != 0) return Fail(sql, StatementError(), statement.Line);
    for (;;) {
      if (FApi.mysql_stmt_result_metadata(FStmt) != nullptr) {
        FApi._mysql_stmt_bind_result(FStmt, nullptr);
        TBinaryRows rows(FApi, FStmt);
        if (!PrintResult(rows)) return FailInResult(StatementError(), statement.Line);
      }
      const int next = MyAPIDirect()._mysql_stmt_next_result(FStmt);
      if (next == -1) return true;
      if (next != 0) return Fail(std::string(), StatementError(), statement.Line);
    }
  }

  // An error while rows were read: a result still held back is dropped and
  // only the error is printed; one already printed in part is followed by
  // the error as a failing later result is.
  bool FailInResult(const TError& error, std::size_t line) {
    if (FHolding) {
      FHeld.clear();
      Flush();
      PrintError(error, line);
      return false;
    }
    return Fail(std::string(), error, line);
  }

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

  // Prints a result row by row. Without --quick a result is held back until
  // it ends or passes kHoldLimit bytes, so that a result that fails early
  // prints nothing of itself and an empty one prints no header, as in the
  // standard client's default mode; with --quick the header and every row go
  // out at once. False after an error (FHolding tells whether anything of
  // the result was printed).
  bool PrintResult(TRowSource& rows) {
    FHolding = !FOptions.Quick;
    std::string& out = FHolding ? FHeld : FOut;
    std::string* target = &out;
    if (!FOptions.SkipColumnNames) {
      for (std::size_t i = 0; i < rows.Columns(); ++i) {
        if (i > 0) *target += '\t';
        *target += rows.Name(i);
      }
      *target += '\n';
    }
    bool any = false;
    for (int state; (state = rows.Next()) != 0;) {
      if (state < 0) return false;
      any = true;
      for (std::size_t i = 0; i < rows.Columns(); ++i) {
        if (i > 0) *target += '\t';
        if (rows.IsNull(i))
          *target += "NULL";
        else
          rows.AppendValue(*target, i, FOptions.Raw);
      }
      *target += '\n';
      if (FHolding && FHeld.size() >= kHoldLimit) {
        FOut += FHeld;
        FHeld.clear();
        FHolding = false;
        target = &FOut;
      }
      if (FOut.size() >= kOutputFlushSize) Flush();
    }
    if (FHolding) {
      if (any) FOut += FHeld;
      FHeld.clear();
    }
    if (FOut.size() >= kOutputFlushSize) Flush();
    return true;
  }

  const TOptions& FOptions;
  TMySQLAPI& FApi = ChooseApi(FOptions);
  TSSLOptions FSsl;  // the session points to it
  THttpOptions FHttp;  // the session points to it
  PMYSQL_CON FCon;
  PMYSQL_STMT FStmt = nullptr;
  std::string FOut;
  std::string FHeld;
  bool FHolding = false;
  String FLastError;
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

// --list-servers: what the MySQL server enumerator finds, one name a line.
int ListServers() {
  TMyServerEnumerator enumerator;
  std::vector<String> servers;
  enumerator.GetServerList(servers);
  for (const String& server : servers) std::printf("%s\n", StringToUtf8(server).c_str());
  return 0;
}

int Main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  if (options.ListServers) return ListServers();
  std::unique_ptr<TSessionMonitor> monitor;
  if (options.Monitor) {
    const std::optional<TDBMonitorOptions> target = ParseMonitorTarget(*options.Monitor);
    if (!target) UsageError("invalid monitor address '" + *options.Monitor + "'");
    monitor = std::make_unique<TSessionMonitor>(*target, Utf8ToString(options.User),
                                                Utf8ToString(options.Host.empty() ? "localhost" : options.Host));
  }
  TClient client(options);
  if (monitor) monitor->BeforeConnect();
  if (!client.Connect()) {
    if (monitor) monitor->Failed(client.LastError());
    return 1;
  }
  if (monitor) monitor->AfterConnect();
  // As the standard client: statements of -e stop at the first error and
  // fail the run; with --force, statements from standard input go on past
  // errors and the run succeeds.
  const bool goOn = options.Force && !options.Execute;
  int status = 0;
  for (const TStatement& statement : ReadInput(options)) {
    if (monitor) monitor->BeforeExecute(statement.Sql);
    const bool ok = client.Run(statement);
    if (monitor) ok ? monitor->AfterExecute() : monitor->Failed(client.LastError());
    if (ok) continue;
    if (!goOn) {
      status = 1;
      break;
    }
  }
  if (monitor) {
    monitor->BeforeDisconnect();
    client.Close();
    monitor->AfterDisconnect();
  }
  return status;
}

}  // namespace
}  // namespace vl::tools

int main(int argc, char** argv) { return vl::tools::Main(argc, argv); }
