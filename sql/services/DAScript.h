// Unit DAScript: runs a script of many SQL statements (a text, a file or a
// stream) one statement at a time. TDAScriptProcessor cuts the statements
// with the provider's lexer: the current delimiter (changed by DELIMITER
// lines), a "/" alone on a line, routine bodies kept whole by the provider's
// rules; statements made only of comments are skipped. TDAScript expands the
// macros of its text ("&name") in each statement, gives it the values of the
// script's parameters and of the statement's own, executes it through a
// command of its connection or through a data set (TDAScriptDataSet: a
// statement that returns rows opens it), optionally sends several
// statements in one text (a batch), and asks its OnError handler what to do
// when a statement fails. TDAStatements lists the statements of a text
// without executing them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/CRAccess.h"
#include "sql/CRParser.h"
#include "sql/services/DAMacros.h"

namespace vl {

// ---------------------------------------------------------------- types

// What a statement is; the provider may add its own kinds.
inline constexpr int ST_UNKNOWN = 0;
inline constexpr int ST_DELIMETER = 1;         // a DELIMITER command
inline constexpr int ST_COMMENT = 2;           // only comments
inline constexpr int ST_SPECIFIC_SQL = 32768;  // a routine or trigger definition

// Where the reading of a DELIMITER command stands.
enum TDelimiterState : std::uint8_t { dsNone, dsDelimiter, dsBlank, dsValue, dsSet };

// What happens after a statement failed.
enum TErrorAction : std::uint8_t { eaAbort, eaFail, eaException, eaContinue };

inline constexpr char16_t SShouldBeOverriden[] = u"Should be overriden";

// The default delimiter and the text that separates statements in a batch.
inline constexpr char16_t kDefaultDelimiter[] = u";";
inline constexpr char16_t kBatchSeparator[] = u";\r\n";
// A batch stays below this many characters.
inline constexpr std::size_t kMaxBatchLength = 65535;

class TDAScript;
class TDAScriptProcessor;

// ---------------------------------------------------------------- statements

// One statement of a script's text. Invariant: FStartOffset <= FEndOffset,
// both 0-based character indexes into the script's text; lines count from 0.
class TDAStatement {
 public:
  explicit TDAStatement(TDAScript* script) : FScript(script) { assert(script != nullptr); }

  // The statement's text, cut from the script's text.
  String GetSQL() const;
  // Parameter markers of the statement, found on first use by the command's
  // parameter parser; values set here are copied in when it runs.
  TParamDescs& Params();
  // The parameters when Params() has created them, else null.
  TParamDescs* ParamsIfAny() const { return FParams.get(); }
  // Runs this statement alone.
  void Execute();

  bool FOmit = false;
  int FStatementType = ST_UNKNOWN;
  std::int64_t FStartLine = 0, FEndLine = 0;
  std::int64_t FStartPos = 0, FEndPos = 0;  // columns, 0-based
  std::int64_t FStartOffset = 0, FEndOffset = 0;

 private:
  TDAScript* FScript;
  std::unique_ptr<TParamDescs> FParams;
};

class TDAStatements {
 public:
  std::size_t Count() const { return FItems.size(); }
  TDAStatement& operator[](std::size_t index) { return *FItems.at(index); }
  const TDAStatement& operator[](std::size_t index) const { return *FItems.at(index); }
  TDAStatement& Add(TDAScript* script) { return *FItems.emplace_back(std::make_unique<TDAStatement>(script)); }

 private:
  std::vector<std::unique_ptr<TDAStatement>> FItems;
};

// ---------------------------------------------------------------- processor

// A statement collected by the processor, with where it stands in the text.
struct TScriptStatementPos {
  std::int64_t StartOffset = 0, EndOffset = 0;
  std::int64_t StartLine = 0, EndLine = 0;
  std::int64_t StartPos = 0, EndPos = 0;
};

// Cuts statements. Invariants: FCurrDelimiter is never empty; FParser is
// null between runs, else it reads the owner's text or stream; for a
// delimiter of several characters FStatementText always ends with FRun (the
// last characters of the plain tokens read since the last blank, comment or
// string), so a delimiter begun in an earlier token can be cut from the
// statement's end.
class TDAScriptProcessor {
 public:
  explicit TDAScriptProcessor(TDAScript* owner);
  virtual ~TDAScriptProcessor();
  TDAScriptProcessor(const TDAScriptProcessor&) = delete;
  TDAScriptProcessor& operator=(const TDAScriptProcessor&) = delete;

  virtual const TSQLParserClass& GetParserClass() const;
  // Cuts and executes the next statement; false once the text is exhausted.
  virtual bool ExecuteNext();
  virtual void ExecuteStatement(const String& sql, int statementType, TParamDescs* params,
                                const TScriptStatementPos& pos, bool& breakExec, bool& omit);
  virtual TDAStatement& CreateStatement();
  virtual void BreakExec();
  // Called at the start of each statement.
  virtual void Reset() {}
  // Called before each statement is cut: the provider may adjust the lexer
  // to the session (its quoting rules can change while a script runs).
  virtual void ConfigureParser(TSQLParser& /*parser*/) {}
  // Sees every token that does not end the statement.
  virtual void CheckLexem(int code, const String& lexem, int& statementType, bool& omit);
  virtual bool GetReady(int /*code*/) { return false; }
  // Asked when a delimiter is met: true keeps it inside the statement.
  virtual bool IsSpecificSQL(int statementType) { return statementType == ST_SPECIFIC_SQL; }
  // Whether `sql` may join the statements waiting in the batch.
  virtual bool CanOptimize(const String& sql, int statementType);
  // Whether a blank ends the value of a DELIMITER command.
  virtual bool IsBlankEndsDelimeter() const { return false; }
  // Whether a "/" alone on a line ends a statement whatever the delimiter.
  virtual bool SlashIsDelimiter() const { return false; }
  virtual void DoBeforeStatementExecute(String& sql, int statementType, bool& omit);
  virtual void DoAfterStatementExecute(String& sql, int statementType);
  virtual bool SetProp(TPropId prop, const Variant& value);
  virtual bool GetProp(TPropId prop, Variant& value);

  // Provider hooks of the execution.
  // Whether an error is the silent abort of an error handler.
  virtual bool IsSilentAbort(const std::exception&) const { return false; }
  // After a batch text ran or failed: how many of its statements the server
  // completed (-1: unknown) and the rows they affected.
  virtual void GetBatchResult(TCRCommand& command, std::int32_t& done, std::int64_t& rows);
  // Called once when a run ends (the text exhausted, a break, the end of
  // Execute): undoes what the run changed on the connection.
  virtual void EndRun() {}

  const String& CurrDelimiter() const { return FCurrDelimiter; }
  void SetCurrDelimiter(const String& value);
  TDelimiterState DelimiterState() const { return FDelimiterState; }
  std::int32_t CurrentStatementIdx() const { return FCurrentStatementIdx; }
  void SetCurrentStatementIdx(std::int32_t value) { FCurrentStatementIdx = value; }
  bool StatementsPopulating() const { return FStatementsPopulating; }
  void SetStatementsPopulating(bool value) { FStatementsPopulating = value; }
  // Drops the lexer: the next ExecuteNext starts from the beginning.
  void FreeParser();
  bool HasParser() const { return FParser != nullptr; }

 protected:
  // The lexer over the owner's text or stream, set up for cutting.
  void CreateParser();
  bool ExecuteListed();
  // Reads tokens until a statement ends; false when the text is exhausted.
  // `hasText`: the statement holds more than blanks; `sql` is its text
  // (not made while the statement list is being built from a text).
  bool CutStatement(String& sql, int& statementType, bool& omit, TScriptStatementPos& pos, String& newDelimiter,
                    bool& hasText);
  bool ReadDelimiterValue(int code, const String& lexem, String& value);
  // Whether the current delimiter ends inside `lexem`, a plain token;
  // `keep` is then where it starts, counted from the token's start
  // (negative: in an earlier token of the run).
  bool FindDelimiter(const String& lexem, std::int64_t& keep);
  // Ends the statement at the delimiter found in the current token; what
  // follows it inside the token is read again.
  void CutAtDelimiter(std::int64_t keep, bool collect);
  // The code the lexer gives the first token of `text`.
  int LexemCode(const String& text) const;
  bool SlashEndsStatement(bool atLineStart);
  static bool IsPlainToken(int code, const String& lexem);

  TDAScript* FOwner;
  std::unique_ptr<TSQLParser> FParser;
  String FCurrDelimiter = kDefaultDelimiter;
  TDelimiterState FDelimiterState = dsNone;
  String FSt;  // text of the current token where the lexer looks ahead behind it
  std::int32_t FCurrentStatementIdx = -1;
  bool FStatementsPopulating = false;
  String FStatementText;
  String FRun;
  bool FSignificantSeen = false;  // a token other than blanks and comments in this statement
};

// ---------------------------------------------------------------- data set

// A data set a script runs its statements through instead of its own
// command; the component layer's data set is one. A statement that returns
// rows opens the data set (after a run it holds the rows of the last such
// statement); any other statement is executed.
class TDAScriptDataSet {
 public:
  using TParamValues = std::vector<std::pair<String, Variant>>;
  virtual ~TDAScriptDataSet() = default;

  // Whether a connection is assigned to run on.
  virtual bool ScriptHasConnection() const = 0;
  // Its core connection, or null while it has none.
  virtual TCRConnection* ScriptIConnection() const = 0;
  // Bracket a run; `connect`: hold the connection open for the whole run.
  virtual void BeginScriptRun(bool connect) = 0;
  virtual void EndScriptRun(bool connected) = 0;
  // Runs one statement with parameter values by name (scanParams: the
  // text's ":name" markers are parameters).
  virtual void ExecuteScriptStatement(const String& sql, const TParamValues& values, bool scanParams) = 0;
  virtual std::int64_t ScriptRowsAffected() const = 0;
  // Any thread: cancels the statement running on the server.
  virtual void BreakScriptStatement() = 0;
};

// ---------------------------------------------------------------- script

// Invariants: FCommand belongs to FConnection (or is null without one);
// FBuffer holds statements only while a run with batching (never with a
// data set) is in progress; FBufferLength is the length of their joined
// text; FMacros lists the macros of FSQL.
class TDAScript {
 public:
  using TBeforeExecute = std::function<void(TDAScript& sender, String& sql, bool& omit)>;
  using TAfterExecute = std::function<void(TDAScript& sender, const String& sql)>;
  using TOnError = std::function<void(TDAScript& sender, Exception& e, const String& sql, TErrorAction& action)>;
  using TProcessorClass = std::unique_ptr<TDAScriptProcessor> (*)(TDAScript* owner);
  // The host application's exception handler, used by eaException; without
  // one the error is raised.
  static std::function<void(Exception& e)> ApplicationHandleException;

  explicit TDAScript(TProcessorClass processorClass);
  virtual ~TDAScript();
  TDAScript(const TDAScript&) = delete;
  TDAScript& operator=(const TDAScript&) = delete;

  const String& SQL() const { return FSQL; }
  // A new text: breaks a running execution, drops the statement list and
  // scans the macros again (values of macros already known are kept).
  void SetSQL(const String& value);
  // The core connection statements run on: the data set's when there is
  // one, else the one set here.
  TCRConnection* Connection() const;
  void SetConnection(TCRConnection* value);
  TCRCommand* Command() const { return FCommand.get(); }
  // With a data set the statements run through it instead of the command.
  TDAScriptDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDAScriptDataSet* value) { FDataSet = value; }

  // The macros of the text; each statement is expanded with them.
  TMacros& Macros() { return FMacros; }
  TMacro* FindMacro(StringView name) const { return FMacros.FindMacro(name); }
  TMacro& MacroByName(StringView name) const { return FMacros.MacroByName(name); }

  // The script's parameters: a value goes to every statement with a marker
  // of its name (a listed statement's own value wins); a new text keeps them.
  TParamDescs& GetParams() { return FParams; }
  // The parameter of that name, added when there is none.
  TParamDesc& ParamByName(const String& name);

  void Execute();
  bool ExecuteNext();
  // Runs the statements of a stream: UTF-16 or UTF-8 after their byte-order
  // mark; without one, UTF-8 when the whole stream is well-formed UTF-8 (it
  // is read once to tell), else the 8-bit code page.
  void ExecuteStream(std::istream& stream);
  void ExecuteFile(const std::string& fileName);
  // Any thread: stops the run after the current statement, which is
  // cancelled on the server.
  void BreakExec();
  std::int64_t ErrorOffset() const { return FErrorOffset; }
  TDAStatements& GetStatements();

  const String& Delimiter() const { return FDelimiter; }
  void SetDelimiter(const String& value);
  bool AutoCommit() const { return FAutoCommit; }
  void SetAutoCommit(bool value);
  bool ScanParams() const { return FScanParams; }
  void SetScanParams(bool value) { FScanParams = value; }
  bool UseOptimization() const { return FUseOptimization; }
  void SetUseOptimization(bool value) { FUseOptimization = value; }
  bool NoPreconnect() const { return FNoPreconnect; }
  void SetNoPreconnect(bool value) { FNoPreconnect = value; }
  std::int64_t RowsAffected() const { return FRowsAffected; }
  TDAScriptProcessor& Processor() { return *FProcessor; }

  // Where the statement being executed stands.
  const TScriptStatementPos& StatementPos() const { return FStmtPos; }
  // The stream being executed, or null.
  std::istream* Stream() const { return FStream; }
  TParserEncoding StreamEncoding() const { return FStreamEncoding; }

  TBeforeExecute FBeforeExecute;
  TAfterExecute FAfterExecute;
  TOnError FOnError;

 private:
  friend class TDAScriptProcessor;
  friend class TDAStatement;

  struct TBufferedStatement {
    String SQL;
    std::int64_t StartOffset;
  };

  // Sends the statements waiting in the batch; false when the run must stop.
  bool Flush();
  // Runs one statement; false when the run must stop (eaAbort or a break).
  bool RunStatement(const String& sql, TParamDescs* params, std::int64_t startOffset);
  void InternalExecute(const String& sql, TParamDescs* params);
  // The values a statement runs with: the script's, then those given to
  // its own parameters.
  TDAScriptDataSet::TParamValues ParamValues(const TParamDescs* params) const;
  // The error action for a failed statement; raises for eaFail and for
  // eaException without an application handler.
  bool HandleError(Exception& e, const String& sql, std::int64_t startOffset);
  void CheckConnection() const;
  // Runs a statement the processor cut (called by ExecuteStatement).
  void ExecuteCut(String sql, int statementType, TParamDescs* params, const TScriptStatementPos& pos,
                  bool& breakExec, bool& omit);

  std::unique_ptr<TDAScriptProcessor> FProcessor;
  String FSQL;
  std::istream* FStream = nullptr;
  TParserEncoding FStreamEncoding = peDefault;
  TCRConnection* FConnection = nullptr;
  std::unique_ptr<TCRCommand> FCommand;
  TDAScriptDataSet* FDataSet = nullptr;
  TMacros FMacros;
  TParamDescs FParams;
  std::int64_t FErrorOffset = 0;
  TScriptStatementPos FStmtPos;
  String FDelimiter = kDefaultDelimiter;
  std::unique_ptr<TDAStatements> FStatements;
  bool FScanParams = true;
  bool FUseOptimization = false;
  bool FAllowOptimization = false;
  std::vector<TBufferedStatement> FBuffer;
  std::size_t FBufferLength = 0;
  bool FAutoCommit = false;
  std::atomic<bool> FBreakExecution{false};
  bool FInExecute = false;
  std::recursive_mutex FcsBreakMultiThread;
  bool FNoPreconnect = false;
  std::int64_t FRowsAffected = 0;
};

}  // namespace vl
