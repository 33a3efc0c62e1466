// Unit MySqlStmtRud: server-side prepared statements in direct mode — prepare
// (command 22), execute with binary parameters (command 23), binary rows,
// close (command 25, no reply).
//
// Prepare reply (first packet; parameter and column definitions follow, each
// list ended by an EOF packet):
//   +0 status 00 | +1 statement id (4) | +5 columns (2) | +7 parameters (2) | ...
//
// Execute packet:
//   17 | statement id (4) | flags 00 | iterations 01 00 00 00
//   | NULL bitmap ((n + 7) / 8 bytes, bit i%8 of byte i/8 = parameter i)
//   | new-parameters-bound byte | [type (2) per parameter, when 1]
//   | values of the non-NULL parameters, in order
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "mysql/protocol/MySqlBindRud.h"
#include "mysql/protocol/MySqlResultSetRud.h"
#include "mysql/protocol/MySqlSessionRud.h"
#include "platform/Calendar.h"
#include "platform/DataTypes.h"
#include "platform/Variant.h"

namespace vl {

// Where a statement stands.
enum TPrepStmtState : std::uint8_t { psUnknown = 0, psPrepare = 1, psExecute = 2 };

constexpr int MYSQL_NO_DATA = 100;         // a statement fetch past the last row
constexpr int MYSQL_DATA_TRUNCATED = 101;

// One parameter as the statement sends it: the provider's parameter
// description reduced to what the binary protocol needs.
struct TStmtParam {
  TDataType DataType = dtUnknown;
  bool IsResult = false;      // a function result: described but never sent
  bool IsNull = true;
  Variant Value;              // a blob arrives as its bytes (vtBytes)
  std::int32_t Size = 0;      // declared size; byte values are cut to it
};

// Core data type -> MySQL type code of an execute packet. Any other type
// raises EAssertionFailed "Invalid internal field type $%X (%d)".
std::uint8_t ConvertInternalTypeMySQLFormat(TDataType dataType);

// The text sent for a dtBCD or dtFMTBCD value, "." as decimal separator.
AnsiString BCDParamDescToStr(const TStmtParam& param);

// Appends one non-NULL parameter value as an execute packet carries it:
// integers and doubles little-endian at their type's width, texts, bytes,
// blobs and decimals length-coded, dates in the binary date forms.
void AppendParamValue(Bytes& out, const TStmtParam& param, bool unicode);
// The calendar parts of a date-time parameter, to the millisecond; raises
// EVariantError for a value outside 0001..9999.
TDateTimeParts ParamDateTimeParts(const Variant& value);

struct TPrepareReply {
  std::uint32_t StmtId = 0;
  std::uint32_t FieldCount = 0;
  std::uint32_t ParamCount = 0;
};
// Decodes the first packet of a prepare reply (status byte 0); a packet too
// short for it raises 2027.
TPrepareReply ParsePrepareReply(std::span<const std::uint8_t> packet);

// Appends the parameter block of an execute packet (bitmap, new-parameters
// byte, types, values) for paramCount parameters taken from params after
// the leading function result, if any. sentTypes is the type list of the
// last execution and is replaced when the types are sent. Nothing is
// appended when the counts differ.
void AppendExecuteParams(Bytes& out, std::span<const TStmtParam> params, std::uint32_t paramCount, bool unicode,
                         std::vector<std::uint8_t>& sentTypes);

// The text the server prints for a binary-row value of this column (the
// value's bytes as FetchPreparedFields located them). A value too short for
// its type raises 2027.
AnsiString BinaryValueToText(const TMySqlFieldInfo& field, std::string_view value);

// A prepared statement on one session.
// Invariants: in state psUnknown fstmtId is 0, no statement of this object
// is open on the server and FSendedTypes is empty; fresult, when set, holds
// the prepared definitions or the columns of the last result; FSendedTypes
// is empty until the first execution after a prepare.
class TMySqlStmt {
 public:
  explicit TMySqlStmt(TMySqlSession* session);
  TMySqlStmt(const TMySqlStmt&) = delete;
  TMySqlStmt& operator=(const TMySqlStmt&) = delete;
  ~TMySqlStmt();

  // SendPrepare then ReadPrepare; the facade builds the request under its
  // lock (TMySqlSession::SendCommand) and waits for the reply outside it.
  void Prepare(const char* query, int length);
  void SendPrepare(const char* query, int length, std::mutex* buildLock);
  void ReadPrepare();
  void Execute(std::span<const TStmtParam> Params, bool Unicode);
  // After the rows of one result: reads the next result of the execution
  // (a CALL sends several) when the server announced one; false otherwise.
  bool NextResult();
  void BindResult();
  // 0 with a row described in binds, MYSQL_NO_DATA at the end.
  int Fetch(TMySqlBinds& binds);
  void FreeResult();
  void Close();

  std::uint32_t errno_() const { return Ferrno; }
  const String& error() const { return Ferror; }
  bool IsServerError() const { return FIsServerError; }
  void SetLastError(std::uint32_t number, const String& message, bool isServerError);
  std::int64_t AffectedRows() const { return faffectedRows; }
  TMySqlSession* Session() const { return fsession; }
  TMySqlResultSet* Result() const { return fresult.get(); }
  std::uint32_t ParamCount() const { return fparamCount; }
  std::uint32_t FieldCount() const { return ffieldCount; }
  TPrepStmtState State() const { return fstate; }
  std::uint32_t StmtId() const { return fstmtId; }

 private:
  void ReadPrepareReply();
  void ClearResult();
  void TakeResult();
  void CheckInvariants() const;

  std::uint32_t Ferrno = 0;
  String Ferror;
  bool FIsServerError = false;
  TMySqlSession* fsession;
  std::unique_ptr<TMySqlResultSet> fresult;
  std::uint32_t fstmtId = 0;
  TPrepStmtState fstate = psUnknown;
  std::uint32_t fparamCount = 0;
  std::uint32_t ffieldCount = 0;
  std::int64_t faffectedRows = 0;
  std::vector<std::uint8_t> FSendedTypes;
  Bytes FParamBlock;  // reused between executions
};

}  // namespace vl
