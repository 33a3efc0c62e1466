// A small provider for the tests of the core contract: connection, command,
// transaction and record set over TMySqlSession against the test server. It
// streams rows straight from the session into the record set's blocks, so
// mid-stream errors and cancellation are real. Columns map to dtInt64
// (integer types; unsigned BIGINT values above its range wrap) or dtString
// (everything else, at most 255 bytes).
#pragma once

#include <algorithm>
#include <cassert>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/CRAccess.h"
#include "mysql/protocol/MySqlResultSetRud.h"
#include "mysql/protocol/MySqlSessionRud.h"
#include "sql/MyParserRud.h"

namespace vl::test {

// Server error codes the provider classifies: a duplicate entry is a key violation, while a killed
// connection and a server shutdown are fatal.
constexpr std::int32_t ER_DUP_ENTRY_CODE = 1062;
constexpr std::int32_t ER_CONNECTION_KILLED_CODE = 1927;
constexpr std::int32_t ER_SERVER_SHUTDOWN_CODE = 1053;
// Cap on a string field's length; longer values are cut when a row is written.
constexpr std::uint16_t kMaxTestStringLength = 255;

// A fatal code here means the connection itself is lost, which is the test the reconnect handlers
// apply.
class TTestError : public EDAError {
 public:
  using EDAError::EDAError;
  String ClassName() const override { return u"TTestError"; }
  bool IsFatalError() const override {
    std::int32_t c = ErrorCode();
    return c == CR_SERVER_GONE_ERROR || c == CR_SERVER_LOST || c == CR_CONN_HOST_ERROR ||
           c == ER_CONNECTION_KILLED_CODE || c == ER_SERVER_SHUTDOWN_CODE;
  }
  bool IsKeyViolation() const override { return ErrorCode() == ER_DUP_ENTRY_CODE; }
};

// MySQL string literals: quotes doubled and backslashes doubled as well.
class TTestSQLInfo : public TSQLInfo {
 public:
  TTestSQLInfo() : TSQLInfo(ParserClassOf<TMyParser>) {}
  char16_t LeftQuote() const override { return u'`'; }
  char16_t RightQuote() const override { return u'`'; }
  // Example: O'Reilly becomes 'O''Reilly', and a\b becomes 'a\\b'.
  String ToStringConst(const String& value) const override {
    String out = u"'";
    for (char16_t ch : value) {
      if (ch == u'\'' || ch == u'\\') out += ch;
      out += ch;
    }
    return out + u"'";
  }
};

class TTestConnection;

// Runs its SQL with parameter literals written into the text rather than bound on the server. A
// result set stays pending on the session until Close drains it.
class TTestCommand : public TCRCommand {
 public:
  // Drops any pending result object without reading the rest from the session.
  ~TTestCommand() override { DropResult(); }
  const TSQLParserClass& GetParserClass() const override { return ParserClassOf<TMyParser>; }
  TSQLInfo* CreateSQLInfo() override { return new TTestSQLInfo(); }
  bool GetPrepared() const override { return FPrepared; }
  void Prepare() override {
    FPrepared = true;
    TCRCommand::Prepare();
  }
  // Closing first means no pending result outlives the prepared state.
  void Unprepare() override {
    Close();
    FPrepared = false;
    TCRCommand::Unprepare();
  }
  void Execute() override;
  void Close() override;
  TCursorState GetCursorState() const override { return FState; }
  void SetCursorState(TCursorState value) override { FState = value; }
  // Sends "KILL QUERY <thread>" on a second session.
  void BreakExec() override;

  TTestConnection* Connection() const;
  TMySqlResultSet* Result() const { return FResult.get(); }
  void DropResult() { FResult.reset(); }
  std::int64_t RowsAffected() const { return FRowsAffected; }
  // The native SQL with every "?" replaced by the literal of its parameter
  // (item `index` of array parameters, -1 for scalars).
  String WithLiterals(const String& sql, const TDAParamsInfo& infos, std::int32_t index);

 private:
  void Run(const String& sql);

  // Only this flag records preparation; Prepare sends nothing to the server.
  bool FPrepared = false;
  TCursorState FState = csInactive;
  // The pending result of the last statement, or null when the statement returned no rows.
  std::unique_ptr<TMySqlResultSet> FResult;
  std::int64_t FRowsAffected = 0;
};

// Keeps FActive itself and sends plain SQL through the connection. Savepoint calls leave FActive
// unchanged.
class TTestTransaction : public TCRTransaction {
 public:
  bool DetectInTransaction(bool canActivate) override;
  void StartTransaction() override {
    Exec(u"START TRANSACTION");
    FActive = true;
  }
  void Commit() override {
    Exec(u"COMMIT");
    FActive = false;
  }
  void Rollback() override {
    Exec(u"ROLLBACK");
    FActive = false;
  }
  void Savepoint(const String& name) override { Exec(u"SAVEPOINT " + name); }
  void ReleaseSavepoint(const String& name) override { Exec(u"RELEASE SAVEPOINT " + name); }
  void RollbackToSavepoint(const String& name) override { Exec(u"ROLLBACK TO SAVEPOINT " + name); }

 private:
  void Exec(const String& sql) { Connection()->ExecCommand(sql); }
};

// Fields come from the command's pending result, FetchBlock streams rows from it into block slots,
// and BreakFetch adds a server-side kill.
class TTestRecordSet : public TCRRecordSet {
 public:
  // Each record set owns its command from construction.
  TTestRecordSet() { SetCommand(CreateCommand()); }
  TCRCommand* CreateCommand() override { return new TTestCommand(); }
  void CreateFieldDescs() override;
  void FetchBlock(PBlockHeader block, bool fetchBack, std::int32_t& rowsObtained) override;
  // The base's BreakFetch runs first, then the command kills the query on the server.
  void BreakFetch() override {
    TCRRecordSet::BreakFetch();
    FCommand->BreakExec();
  }
  TTestCommand* Command() const { return static_cast<TTestCommand*>(FCommand.get()); }

 protected:
  void WriteRow(std::uint8_t* rec, const TMySqlBinds& binds);

 private:
  // Reused from block to block; rebuilt when the result's column count changes.
  std::unique_ptr<TMySqlBinds> FBinds;
};

// Scrolls its result both ways: each block is one "LIMIT first, count"
// window of the statement, run on the server when the block is fetched.
class TTestScrollRecordSet : public TTestRecordSet {
 public:
  bool CanFetchBack() const override { return true; }
  // The window starts again at the first row of the result on each open.
  void InternalOpen(bool disableInitFields) override {
    FFirst = FEnd = 0;
    TTestRecordSet::InternalOpen(disableInitFields);
  }
  void FetchBlock(PBlockHeader block, bool fetchBack, std::int32_t& rowsObtained) override;

  std::vector<String> Windows;  // the statements run

 private:
  std::int64_t FFirst = 0, FEnd = 0;  // the result rows in the block: [FFirst, FEnd)
};

// Uses the base class's metadata queries unchanged.
class TTestMetaData : public TCRMetaData {};

// Holds one TMySqlSession, and a null session means disconnected. Session() then throws the fatal
// CR_SERVER_GONE_ERROR, which feeds the reconnect logic.
class TTestConnection : public TCRConnection {
 public:
  // The internal transaction exists from construction on.
  TTestConnection() { CreateInternalTransaction(); }
  // Errors from Disconnect are swallowed here, because an exception leaving a destructor would
  // terminate the program.
  ~TTestConnection() override {
    try {
      Disconnect();
    } catch (...) {
    }
  }

  TSQLInfo* CreateSQLInfo() override { return new TTestSQLInfo(); }
  // Each factory creates the named class and returns it as its base type.
  TCRCommandClass GetCommandClass() const override { return &NewOf<TTestCommand, TCRCommand>; }
  TCRRecordSetClass GetRecordSetClass() const override { return &NewOf<TTestRecordSet, TCRRecordSet>; }
  TCRTransactionClass GetTransactionClass() const override { return &NewOf<TTestTransaction, TCRTransaction>; }
  TCRLoaderClass GetLoaderClass() const override { return &NewOf<TCRSimpleLoader, TCRLoader>; }
  TCRMetaDataClass GetMetaDataClass() const override { return &NewOf<TTestMetaData, TCRMetaData>; }

  // FSession is assigned only after the session connects, so a failed connect leaves it null. If
  // the error callback suppresses the failure, Connect returns with FConnected false.
  void Connect(const String&) override {
    Guard([&] {
      auto session = std::make_unique<TMySqlSession>();
      session->protocolType = MYSQL_PROTOCOL_TCP;
      // The timeout is taken from prConnectionTimeout, 15 by default.
      session->connectTimeout = FConnectionTimeout;
      session->Connect(FServer, FUsername, FPassword, FDatabase, FPort, u"", 0);
      FSession = std::move(session);
    });
    FConnected = FSession != nullptr;
    FConnectionTime = std::chrono::steady_clock::now().time_since_epoch().count();
    FIsValid = true;
  }
  // The session is moved out before Close, so FSession is already null if Close throws.
  // FDisconnects counts only disconnects of a live session.
  void Disconnect() override {
    FConnected = false;
    if (!FSession) return;
    std::unique_ptr<TMySqlSession> session = std::move(FSession);
    ++FDisconnects;
    session->Close();
  }
  void Ping() override {
    Guard([&] { FSession->Ping(); });
  }
  void AssignConnect(TCRConnection*) override { throw Exception(String(SOperationNotSupported)); }
  bool CheckIsValid() override { return FSession != nullptr; }
  String GetServerVersion() const override { return FSession ? FSession->serverVersion : String(); }
  String GetServerVersionFull() const override { return GetServerVersion(); }
  String GetClientVersion() const override { return u"test"; }

  // Database, port and timeout are kept here; every other property goes to the base class.
  bool SetProp(TPropId prop, const Variant& value) override {
    switch (prop) {
      case prDatabase: FDatabase = value.AsString(); return true;
      case prPort: FPort = value.AsInteger(); return true;
      case prConnectionTimeout: FConnectionTimeout = value.AsInteger(); return true;
      default: return TCRConnection::SetProp(prop, value);
    }
  }
  bool GetProp(TPropId prop, Variant& value) override {
    if (prop == prConnectionTimeout) {
      value = FConnectionTimeout;
      return true;
    }
    return TCRConnection::GetProp(prop, value);
  }

  TMySqlSession& Session() {
    if (!FSession) throw TTestError(CR_SERVER_GONE_ERROR, GetError(CR_SERVER_GONE_ERROR));
    return *FSession;
  }
  bool HasSession() const { return FSession != nullptr; }
  std::int32_t Port() const { return FPort; }
  std::int32_t ConnectionTimeout() const { return FConnectionTimeout; }
  std::int32_t Disconnects() const { return FDisconnects; }

  // Runs body; a MySQL failure goes through DoError and is raised as a
  // TTestError unless the error callback suppresses it.
  template <class F>
  void Guard(F&& body) {
    // An EMySqlException keeps its code, and an EDAError such as TTestError passes through
    // unchanged. Any other Exception becomes CR_SERVER_LOST.
    try {
      body();
    } catch (const EMySqlException& e) {
      RaiseError(e.ErrorCode(), e.Message());
    } catch (const EDAError&) {
      throw;
    } catch (const Exception& e) {
      RaiseError(CR_SERVER_LOST, e.Message());
    }
  }
  // The error is thrown and caught so that DoError works on the live exception, and that same
  // object can be rethrown. Setting fail to false in the handler swallows it.
  void RaiseError(std::int32_t code, const String& message) {
    try {
      throw TTestError(code, message);
    } catch (TTestError& error) {
      bool fail = true;
      DoError(error, fail);
      if (fail) throw;
    }
  }

 private:
  std::unique_ptr<TMySqlSession> FSession;
  String FDatabase;
  std::int32_t FPort = 0;
  std::int32_t FConnectionTimeout = 15;
  std::int32_t FDisconnects = 0;
};

// ---------------------------------------------------------------- command

inline TTestConnection* TTestCommand::Connection() const { return static_cast<TTestConnection*>(FConnection); }

// Example: "VALUES (?, ?)" with items 10 and "a" gives "VALUES (10, 'a')".
inline String TTestCommand::WithLiterals(const String& sql, const TDAParamsInfo& infos, std::int32_t index) {
  String out;
  std::size_t copied = 0;
  for (const TDAParamInfo& info : infos) {
    // StartPosition is 1-based, and copied marks how much of sql is already in out; the infos are
    // taken in text order.
    std::size_t at = std::size_t(info.StartPosition) - 1;
    out.append(sql, copied, at - copied);
    // A param info without a ParamRef is written as NULL.
    Variant v = !info.ParamRef ? Variant::Null()
                : index < 0    ? info.ParamRef->GetValue()
                               : info.ParamRef->GetItemValue(index);
    // Clear values become NULL, strings are quoted by ToStringConst, booleans become 1 or 0, and
    // anything else uses its text form.
    if (v.IsClear()) out += u"NULL";
    else if (v.Type() == VarType::vtString) out += GetSQLInfo()->ToStringConst(v.AsString());
    else if (v.Type() == VarType::vtBoolean) out += v.AsBoolean() ? u"1" : u"0";
    else out += v.AsString();
    // Steps past the one-character placeholder.
    copied = at + 1;
  }
  out.append(sql, copied, String::npos);
  return out;
}

// A statement with a result leaves it on the session in use mode, so rows are fetched one at a
// time; otherwise the affected row count is recorded.
inline void TTestCommand::Run(const String& sql) {
  TTestConnection* c = Connection();
  c->Guard([&] {
    TMySqlSession& s = c->Session();
    s.SendQuery(StringToUtf8(sql));
    s.ReadQueryResult();
    if (s.status == msGetResult) {
      FResult = std::make_unique<TMySqlResultSet>(&s);
      s.status = msUseResult;
    } else {
      FRowsAffected = s.affectedRows;
    }
  });
}

inline void TTestCommand::Execute() {
  // Drains any earlier result so the session is ready for a new query.
  Close();
  FExecuting = true;
  FState = csExecuting;
  try {
    // In a batch, the owner's params info supplies the items, and each iteration is a statement of
    // its own. Example: offset 1 with 2 iterations runs items 1 and 2.
    if (FBatchOwner) {
      for (std::int32_t i = FBatchOffset; i < FBatchOffset + FBatchIters; ++i) {
        Run(WithLiterals(FSQL, FBatchOwner->ParamsInfo(), i));
        ++FBatchOwner->FParamsProcessed;
      }
    } else {
      Run(WithLiterals(FSQL, FParamsInfo, -1));
    }
  } catch (...) {
    FExecuting = false;
    FState = csInactive;
    // When batching, the after-execute callback is left to the batch owner, so a batch reports
    // only once.
    if (FAfterExecute && !FBatchOwner) FAfterExecute(false);
    throw;
  }
  FExecuting = false;
  // The state is csExecuted only when a result set is waiting to be fetched.
  FState = FResult ? csExecuted : csInactive;
  if (FAfterExecute && !FBatchOwner) FAfterExecute(true);
}

// Reads what is left of a pending result; a server error ending it (a
// cancelled query) is dropped with it.
inline void TTestCommand::Close() {
  if (!FResult) return;
  TTestConnection* c = Connection();
  // Draining is skipped when the session is gone. If FreeQuery fails, for example on a cancelled
  // query, the session status is reset to ready and the error is dropped.
  if (!FResult->Eof() && c->HasSession()) {
    TMySqlSession& s = c->Session();
    try {
      s.FreeQuery();
    } catch (const Exception&) {
      s.status = msReady;
    }
  }
  FResult.reset();
}

// The command's own session is busy streaming rows, so the kill goes over a separate session with
// the same credentials and no database. KILL QUERY stops only the running statement, not the
// connection.
inline void TTestCommand::BreakExec() {
  TTestConnection* c = Connection();
  std::uint32_t thread = c->Session().threadId;
  TMySqlSession killer;
  killer.protocolType = MYSQL_PROTOCOL_TCP;
  killer.Connect(c->Server(), c->Username(), c->Password(), u"", c->Port(), u"", 0);
  killer.SendQuery("KILL QUERY " + std::to_string(thread));
  killer.ReadQueryResult();
  killer.Close();
}

// ---------------------------------------------------------------- transaction

inline bool TTestTransaction::DetectInTransaction(bool) {
  auto* c = static_cast<TTestConnection*>(Connection());
  // The server's in-transaction flag catches transactions begun by SQL text such as BEGIN;
  // otherwise the object's own flag decides.
  if (c && c->HasSession() && (c->Session().serverStatus & SERVER_STATUS_IN_TRANS)) return true;
  return GetInTransaction();
}

// ---------------------------------------------------------------- record set

inline void TTestRecordSet::CreateFieldDescs() {
  TMySqlResultSet* rs = Command()->Result();
  // A statement without rows has no result, so no fields are created.
  if (!rs) return;
  std::uint16_t no = 0;
  for (const TMySqlFieldInfo& info : rs->Fields()) {
    auto* f = static_cast<TCRFieldDesc*>(CreateFieldDesc());
    f->FName = Utf8ToString(info.Name);
    f->FActualName = f->FName;  // the column's own name comes from the statement (InitExtFieldsInfo)
    f->FDBType = info.MyType;
    f->FDBLength = static_cast<std::int32_t>(info.Length);
    // Only these integer column types map to dtInt64; every other type becomes dtString.
    bool integer = info.MyType == MYSQL_TYPE_TINY || info.MyType == MYSQL_TYPE_SHORT ||
                   info.MyType == MYSQL_TYPE_LONG || info.MyType == MYSQL_TYPE_INT24 ||
                   info.MyType == MYSQL_TYPE_LONGLONG;
    if (integer) {
      f->SetDataType(dtInt64);
    } else {
      f->SetDataType(dtString);
      // The length is capped, so a column reporting 65535 gets a length of 255.
      f->FLength = static_cast<std::uint16_t>(std::min<std::uint32_t>(info.Length, kMaxTestStringLength));
    }
    // Fields are numbered from 1 in result order. FActualFieldNo is set to match, and WriteRow
    // uses it to find the column.
    f->FFieldNo = ++no;
    f->FActualFieldNo = no;
    Fields().Add(f);
  }
}

// A field is written from its column of the current result (FActualFieldNo;
// smart fetch's key-only result leaves the other fields out).
inline void TTestRecordSet::WriteRow(std::uint8_t* rec, const TMySqlBinds& binds) {
  for (TFieldDesc* f : FFields) {
    // Fields beyond the current result's columns are skipped, not cleared.
    if (f->FActualFieldNo < 1 || std::size_t(f->FActualFieldNo) > binds.Count()) continue;
    std::size_t i = std::size_t(f->FActualFieldNo) - 1;
    std::uint8_t* slot = rec + f->FOffset;
    bool isNull = binds.IsNull(i);
    SetIndicator(f, rec, isNull);
    std::string_view v = binds.Value(i);
    if (f->DataType() == dtInt64) {
      std::int64_t n = 0;
      // Integers arrive as text and are parsed with from_chars. A null value or text that does not
      // parse leaves 0.
      if (!isNull) std::from_chars(v.data(), v.data() + v.size(), n);
      std::memcpy(slot, &n, sizeof n);
    } else {
      // Strings are cut to FLength bytes and end with a zero at slot[len], so the slot must leave
      // room for that byte.
      std::size_t len = isNull ? 0 : std::min<std::size_t>(v.size(), f->FLength);
      if (len) std::memcpy(slot, v.data(), len);
      slot[len] = 0;
    }
  }
}

inline void TTestRecordSet::FetchBlock(PBlockHeader block, bool, std::int32_t& rowsObtained) {
  rowsObtained = 0;
  TTestCommand* cmd = Command();
  TMySqlResultSet* rs = cmd->Result();
  // With no pending result there is nothing left to read: the cursor is marked fetched and zero
  // rows are returned.
  if (!rs) {
    cmd->SetCursorState(csFetched);
    return;
  }
  TTestConnection* c = cmd->Connection();
  if (!FBinds || FBinds->Count() != rs->FieldCount()) FBinds = std::make_unique<TMySqlBinds>(rs->FieldCount());
  while (rowsObtained < block->ItemCount) {
    bool got = false;
    // A failed fetch leaves the session mid-result. Its status is forced back to ready and the
    // result dropped before the error is raised, so later statements can run.
    try {
      got = rs->Fetch(FBinds.get());
    } catch (const Exception& e) {
      c->Session().status = msReady;
      cmd->DropResult();
      cmd->SetCursorState(csFetched);
      // When a break was requested, the failure is the killed query, and it is reported as
      // SFetchCanceled.
      if (FWaitForFetchBreak) throw Exception(String(SFetchCanceled));
      auto* my = dynamic_cast<const EMySqlException*>(&e);
      // Otherwise the error goes through the connection's error handling. If that suppresses it,
      // the block keeps the rows already written.
      c->RaiseError(my ? my->ErrorCode() : CR_SERVER_LOST, e.Message());
      return;
    }
    // The end of the result marks the cursor fetched; a partly filled block reports its row count.
    if (!got) {
      cmd->SetCursorState(csFetched);
      return;
    }
    WriteRow(BlockMan.GetRecordPtr(BlockMan.ItemAt(block, rowsObtained)), *FBinds);
    ++rowsObtained;
  }
}

// Backward, slot 0 gets the row nearest to the window (the last of the
// range read).
inline void TTestScrollRecordSet::FetchBlock(PBlockHeader block, bool fetchBack, std::int32_t& rowsObtained) {
  rowsObtained = 0;
  TTestCommand* cmd = Command();
  cmd->Close();  // the statement's own result only described the fields
  // Example with blocks of 10: going forward from FEnd 20 reads LIMIT 20, 10, and the window
  // becomes [20, 30). Going back from FFirst 5 reads LIMIT 0, 5, fills slots 4 down to 0, and the
  // window becomes [0, 5).
  const std::int64_t from = fetchBack ? std::max<std::int64_t>(0, FFirst - block->ItemCount) : FEnd;
  const std::int64_t count = fetchBack ? FFirst - from : block->ItemCount;
  std::int64_t got = 0;
  if (count > 0) {
    // Wrapping the statement as a derived table lets LIMIT apply to any SELECT.
    String sql = u"SELECT * FROM (" + cmd->SQL() + u") w LIMIT " + IntToStr(from) + u", " + IntToStr(count);
    Windows.push_back(sql);
    TTestConnection* c = cmd->Connection();
    c->Guard([&] {
      TMySqlSession& s = c->Session();
      s.SendQuery(StringToUtf8(sql));
      s.ReadQueryResult();
      TMySqlResultSet rs(&s);
      s.status = msUseResult;
      TMySqlBinds binds(rs.FieldCount());
      while (got < count && rs.Fetch(&binds)) {
        std::int32_t slot = fetchBack ? std::int32_t(count - 1 - got) : std::int32_t(got);
        WriteRow(BlockMan.GetRecordPtr(BlockMan.ItemAt(block, slot)), binds);
        ++got;
      }
      // Rows past count are read off so the session is ready for its next statement.
      while (rs.Fetch(&binds)) {
      }
    });
  }
  // A backward window lies wholly before FFirst, so all count rows exist.
  assert(!fetchBack || got == count);
  rowsObtained = std::int32_t(got);
  if (fetchBack) {
    FEnd = FFirst;
    FFirst = from;
  } else {
    // The next forward window starts where this one ended; a short read leaves FEnd at the last
    // row of the result.
    FFirst = FEnd;
    FEnd += got;
  }
}

}  // namespace vl::test
