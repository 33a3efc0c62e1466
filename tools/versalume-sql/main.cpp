// versalume-sql: a command-line MySQL client over the framework's MySQL
// connection and command (TMySQLConnection configured through SetProp, each
// statement a TMySQLCommand). It runs the statements of -e or of standard
// input, as queries or (--ps) as prepared statements, and prints each result
// in the tab-separated batch form of the standard client, row by row as it
// arrives from the command's result through the connection's facade.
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
#include "mysql/provider/MyClassesRud.h"
#include "mysql/provider/MyServerEnumeratorRud.h"
#include "sql/MyParserRud.h"
#include "tools/versalume-sql/ResultFormats.h"
#include "tools/common/ConnectionOptions.h"
#include "tools/common/OptionParser.h"
#include "tools/versalume-sql/LoadCommand.h"
#include "tools/common/SessionMonitor.h"
#include "tools/versalume-sql/StatementReader.h"

namespace vl::tools {
namespace {

const std::string kUsage = std::string(
    "Usage: versalume-sql [OPTIONS] [database]\n"
    "  -D, --database=name      database to use\n"
    "  -e, --execute=sql        run these statements and quit\n"
    "  -B, --batch              tab-separated output (the default when not on a terminal)\n"
    "  -t, --table              boxed tables (the default on a terminal)\n"
    "  -E, --vertical           one line per column value\n"
    "  -N, --skip-column-names  no header line\n"
    "  -r, --raw                no escaping of special characters\n"
    "  -f, --force              go on after an error (statements from standard input)\n"
    "  -q, --quick              print each row as it arrives, a failing result included\n"
    "      --ps                 run each statement as a prepared statement (binary protocol;\n"
    "                           needs --api=direct)\n"
    "      --default-character-set=name  connection character set (default utf8)\n") +
    kConnectionUsage +
    "      --print-connection-string  print the connection's settings as a connection string and quit\n"
    "      --load TABLE FILE    load the tab-separated rows of FILE (LOAD DATA's default form:\n"
    "                           \\N is NULL, backslash escapes) into TABLE through multi-row\n"
    "                           INSERT statements; progress is shown on a terminal\n"
    "      --list-servers       print the machines on which a MySQL server was found and exit\n"
    "                           (localhost, VERSALUME_SERVERS, DNS-SD announcements)\n"
    "  -?, --help               this text\n";
constexpr char kErrorSeparator[] = "--------------\n";
constexpr char kUnknownSqlState[] = "HY000";
constexpr std::size_t kOutputFlushSize = 1 << 16;
constexpr std::size_t kHoldLimit = 1 << 20;  // bytes of a result held back before it streams
constexpr std::int32_t ER_UNSUPPORTED_PS = 1295;  // "not supported in the prepared statement protocol"

struct TOptions : TConnectionOptions {
  std::optional<std::string> Execute;
  bool PrintConnectionString = false;
  bool SkipColumnNames = false;
  bool Batch = false, Table = false, Vertical = false;
  bool Raw = false;
  bool Force = false;
  bool Quick = false;
  bool Prepared = false;
  std::optional<std::pair<std::string, std::string>> Load;  // table, file
  bool ListServers = false;
};

[[noreturn]] void UsageError(const std::string& message) { tools::UsageError("versalume-sql", kUsage, message); }

TOptions ParseOptions(int argc, char** argv) {
  TOptions o;
  TOptionParser parser("versalume-sql", kUsage);
  AddConnectionOptions(parser, o);
  parser.Value('D', "database", [&o](const std::string& v) { o.Database = v; });
  parser.Value('e', "execute", [&o](const std::string& v) { o.Execute = v; });
  parser.Flag('B', "batch", [&o] { o.Batch = true; });
  parser.Flag('s', "silent", [] {});
  parser.Flag('t', "table", [&o] { o.Table = true; });
  parser.Flag('E', "vertical", [&o] { o.Vertical = true; });
  parser.Flag('N', "skip-column-names", [&o] { o.SkipColumnNames = true; });
  parser.Flag('r', "raw", [&o] { o.Raw = true; });
  parser.Flag('f', "force", [&o] { o.Force = true; });
  parser.Flag('q', "quick", [&o] { o.Quick = true; });
  parser.Flag(0, "ps", [&o] { o.Prepared = true; });
  parser.Flag(0, "print-connection-string", [&o] { o.PrintConnectionString = true; });
  parser.Words("load", 2, [&o](const std::vector<std::string>& w) { o.Load.emplace(w[0], w[1]); });
  parser.Flag(0, "list-servers", [&o] { o.ListServers = true; });
  parser.Flag(0, "no-defaults", [] {});
  parser.Parse(argc, argv, [&o](const std::string& word) { o.Database = word; });
  try {
    FinishConnectionOptions(o);
  } catch (const EConnectionOptionError& e) {
    UsageError(e.what());
  }
  if (o.Prepared && o.Api != "direct") UsageError("--ps needs --api=direct");
  if (!o.Batch && !o.Vertical && !o.Table && ::isatty(STDOUT_FILENO)) o.Table = true;
  return o;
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
  virtual const TMYSQL_FIELD& Field(std::size_t column) const = 0;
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

// A result of the text protocol, owned by the command that holds it.
// Invariant: FLengths holds the value lengths of FRow while FRow is set.
class TTextRows : public TRowSource {
 public:
  TTextRows(TMySQLAPI& api, PMYSQL_CON con, PMYSQL_RES res)
      : FApi(api), FCon(con), FRes(res), FFields(api.mysql_num_fields(res)) {
    for (std::uint32_t i = 0; i < FFields.size(); ++i) FApi._mysql_fetch_field_direct(FRes, i, FFields[i], true);
  }
  std::size_t Columns() const override { return FFields.size(); }
  const AnsiString& Name(std::size_t column) const override { return FFields[column].Name; }
  const TMYSQL_FIELD& Field(std::size_t column) const override { return FFields[column]; }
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
  const TMYSQL_FIELD& Field(std::size_t column) const override { return FFields[column]; }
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

// Client errors of the protocol are numbered 2000..2999; every other code
// comes from the server, whose messages carry "#" and the SQL state first.
bool IsServerErrorCode(std::int32_t code) { return code < CR_UNKNOWN_ERROR || code >= CR_UNKNOWN_ERROR + 1000; }

TError ErrorOf(const EMyError& e) { return {std::uint32_t(e.ErrorCode()), e.Message(), IsServerErrorCode(e.ErrorCode())}; }

// The connection's settings from the options (an unusable option is a
// usage error).
void Configure(TMySQLConnection& c, const TOptions& o) {
  if (o.Api == "embedded") MySQLEmbDisableEventLog = true;
  try {
    ConfigureConnection(c, o, ConnectionPassword(o));
  } catch (const EConnectionOptionError& e) {
    UsageError(e.what());
  }
}

// Runs statements and prints their results and errors.
// Invariants: FOut holds output not yet written to standard output; it is
// written before anything goes to standard error. FHeld holds the header and
// rows of the result being read while it is still held back (not --quick,
// below kHoldLimit bytes).
class TClient {
 public:
  explicit TClient(const TOptions& options) : FOptions(options) {}
  ~TClient() { Close(); }

  // Writes what is pending and closes the connection; idempotent.
  void Close() {
    Flush();
    FConn.Disconnect();
  }

  // False after printing the error.
  bool Connect() {
    try {
      Configure(FConn, FOptions);
      FConn.Connect(String());
      return true;
    } catch (const EMyError& e) {
      PrintError(ErrorOf(e), 0);
    } catch (const Exception& e) {
      // A library that cannot be used, a refused setting.
      std::fprintf(stderr, "versalume-sql: %s\n", StringToUtf8(e.Message()).c_str());
    }
    return false;
  }

  // Runs one statement; false when it failed.
  bool Run(const TStatement& statement) {
    if (const std::optional<String> database = UseStatementDatabase(statement.Sql)) {
      try {
        FConn.SetProp(prDatabase, *database);
        return true;
      } catch (const EMyError& e) {
        Flush();
        PrintError(ErrorOf(e), statement.Line);
        return false;
      }
    }
    TMySQLCommand command;
    command.SetConnection(&FConn);
    // The text goes out as written: no ":name" parameters in it.
    command.SetProp(prDisableParamScan, true);
    command.SetSQL(FConn.DecodeSQL(statement.Sql));
    command.FRequestResultset = true;
    return FOptions.Prepared ? RunPrepared(command, statement) : RunQuery(command, statement);
  }


 private:
  // The connection's last error, as a row read reports it.
  TError ConnectionError() {
    TMySQLAPI& api = FConn.MySQLAPI();
    return TError{api.mysql_errno(FConn.MySQL()), api.mysql_error(FConn.MySQL()),
                  api.mysql_isservererror(FConn.MySQL())};
  }

  bool Fail(const std::string& sql, const TError& error, std::size_t line) {
    PrintQuery(sql);
    PrintError(error, line);
    return false;
  }

  // The first statement's error shows its text; a later result's error
  // (the command had counted the rows of the statement before it) does not.
  bool RunQuery(TMySQLCommand& command, const TStatement& statement) {
    try {
      command.Execute();
    } catch (const EMyError& e) {
      return Fail(command.RowsAffected() < 0 ? statement.Sql : std::string(), ErrorOf(e), statement.Line);
    }
    TMySQLAPI& api = FConn.MySQLAPI();
    try {
      do {
        if (PMYSQL_RES res = command.SQLResult()) {
          TTextRows rows(api, FConn.MySQL(), res);
          if (!PrintResult(rows)) return FailInResult(ConnectionError(), statement.Line);
        }
      } while (command.OpenNextResult());
    } catch (const EMyError& e) {
      return Fail(std::string(), ErrorOf(e), statement.Line);
    }
    return true;
  }

  bool RunPrepared(TMySQLCommand& command, const TStatement& statement) {
    try {
      command.Prepare();
    } catch (const EMyError& e) {
      // Statements the binary protocol does not carry run as plain queries.
      if (e.ErrorCode() == ER_UNSUPPORTED_PS) return RunQuery(command, statement);
      return Fail(statement.Sql, ErrorOf(e), statement.Line);
    }
    TMySQLAPIDirect& api = MyAPIDirect();
    try {
      command.Execute();
      for (;;) {
        if (api.mysql_stmt_result_metadata(command.Stmt()) != nullptr) {
          api._mysql_stmt_bind_result(command.Stmt(), nullptr);
          TBinaryRows rows(api, command.Stmt());
          if (!PrintResult(rows)) return FailInResult(StatementError(command), statement.Line);
        }
        const int next = api._mysql_stmt_next_result(command.Stmt());
        if (next == -1) return true;
        if (next != 0) return Fail(std::string(), StatementError(command), statement.Line);
      }
    } catch (const EMyError& e) {
      return Fail(statement.Sql, ErrorOf(e), statement.Line);
    }
  }

  TError StatementError(TMySQLCommand& command) {
    TMySQLAPI& api = FConn.MySQLAPI();
    return TError{api.mysql_stmt_errno(command.Stmt()), api.mysql_stmt_error(command.Stmt()),
                  api.mysql_stmt_isservererror(command.Stmt())};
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
    if (FOptions.Table || FOptions.Vertical) return PrintFormatted(rows);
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

  // How the standard client counts the cells of a value on a connection of
  // this character set.
  TCellCount CellCount() const {
    if (FOptions.Charset == "utf8mb4") return ccUtf8mb4;
    return FOptions.Charset == "utf8" || FOptions.Charset == "utf8mb3" ? ccUtf8mb3 : ccBytes;
  }

  // The boxed table (-t) or the vertical form (-E) of a whole result; an
  // empty result prints nothing.
  bool PrintFormatted(TRowSource& rows) {
    std::vector<TResultColumn> columns(rows.Columns());
    for (std::size_t i = 0; i < columns.size(); ++i)
      columns[i] = {rows.Name(i), rows.Field(i).MyType, (rows.Field(i).Flags & NOT_NULL_FLAG) != 0};
    std::vector<TResultRow> data;
    for (int state; (state = rows.Next()) != 0;) {
      if (state < 0) return false;
      TResultRow& row = data.emplace_back(columns.size());
      for (std::size_t i = 0; i < columns.size(); ++i)
        if (!rows.IsNull(i)) rows.AppendValue(row[i].emplace(), i, true);
    }
    if (data.empty()) return true;
    FOut += FOptions.Vertical ? FormatVertical(columns, data, !FOptions.SkipColumnNames)
                              : FormatTable(columns, data, !FOptions.SkipColumnNames, CellCount());
    Flush();
    return true;
  }

  const TOptions& FOptions;
  TMySQLConnection FConn;
  std::string FOut;
  std::string FHeld;
  bool FHolding = false;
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

int Load(const TOptions& o) {
  TMySQLConnection connection;
  Configure(connection, o);
  return RunLoad(connection, o.Load->first, o.Load->second);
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
  if (options.PrintConnectionString) {
    std::printf("%s\n", CanonicalConnectionString(options).c_str());
    return 0;
  }
  if (options.Load) return Load(options);
  if (options.ListServers) return ListServers();
  // The provider's connection and commands report to the monitor themselves.
  std::unique_ptr<TSessionMonitor> monitor;
  if (options.Monitor) {
    const std::optional<TDBMonitorOptions> target = ParseMonitorTarget(*options.Monitor);
    if (!target) UsageError("invalid monitor address '" + *options.Monitor + "'");
    monitor = std::make_unique<TSessionMonitor>(*target);
  }
  TClient client(options);
  if (!client.Connect()) return 1;
  // As the standard client: statements of -e stop at the first error and
  // fail the run; with --force, statements from standard input go on past
  // errors and the run succeeds.
  const bool goOn = options.Force && !options.Execute;
  int status = 0;
  for (const TStatement& statement : ReadInput(options)) {
    if (client.Run(statement)) continue;
    if (!goOn) {
      status = 1;
      break;
    }
  }
  client.Close();
  return status;
}

}  // namespace
}  // namespace vl::tools

int main(int argc, char** argv) { return vl::tools::Main(argc, argv); }
