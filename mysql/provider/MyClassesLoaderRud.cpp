// Unit MyClassesRud, the bulk loader: rows put column by column are written
// as literals by the connection's escaper and collected into multi-row
// statements that are sent as plain text.
//
//   FBuffer:  INSERT INTO t (a, b) VALUES (1, 'x'), (2, NULL), (3, 'z')
//             |<---- head (FInsHeaderLen) ---->|<- rows, ", " between ->|
//   FRowBuffer: 1, 'x'          (the value list of one row, no brackets)
//
// A statement grows to kLoaderBufferSize bytes by default; with a row count
// set it holds that many rows instead.
#include <cassert>

#include "mysql/protocol/MyCallRud.h"
#include "mysql/provider/MyClassesRud.h"

namespace vl {

namespace {

// The room kept free behind the last row of a statement.
constexpr std::size_t kStatementSlack = 10;
constexpr char16_t kBacktick = u'`';

const char16_t* HeadVerb(_TMyDuplicateKeys keys, bool delayed) {
  switch (keys) {
    case _dkIgnore: return delayed ? u"INSERT DELAYED IGNORE INTO " : u"INSERT IGNORE INTO ";
    case _dkReplace: return delayed ? u"REPLACE DELAYED INTO " : u"REPLACE INTO ";
    case _dkNone: break;
  }
  return delayed ? u"INSERT DELAYED INTO " : u"INSERT INTO ";
}

bool IsBinaryCharset(const TMYSQL_FIELD& f) { return f.CharsetNr == 63; }

// The data type a loader column is written with, from the server's column.
TDataType LoaderDataType(const TMYSQL_FIELD& f) {
  switch (f.MyType) {
    case MYSQL_TYPE_TINY: return f.LengthInBytes == 1 ? dtBoolean : dtInt32;
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR: return dtInt32;
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_BIT: return dtInt64;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE: return dtFloat;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return dtFMTBCD;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE: return dtDate;
    case MYSQL_TYPE_TIME: return dtTime;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP: return dtDateTime;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB: return IsBinaryCharset(f) ? dtBlob : dtMemo;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING: return IsBinaryCharset(f) ? dtVarBytes : dtString;
    default: return dtString;
  }
}

}  // namespace

TMySQLLoader::TMySQLLoader() {
  FBuffer.reserve(kLoaderBufferSize);
  FRowBuffer.reserve(kLoaderRowBufferSize);
}

void TMySQLLoader::CheckInvariants() const {
  assert(FInsHeader.empty() || FBuffer.size() >= FInsHeaderLen);
  assert(FInsHeader.empty() || FValues.size() == FColumns.size());
  assert(FLoadedRows <= FLastRow + 1);
}

void TMySQLLoader::SetConnection(TCRConnection* value) {
  FConnection = value;
  FMyConnection = dynamic_cast<TMySQLConnection*>(value);
}

void TMySQLLoader::FillColumn(TCRLoaderColumn& column) {
  if (column.FDataType == dtBoolean) column.FDataType = dtInt32;
}

void TMySQLLoader::CreateColumns() {
  if (FTableName.empty()) throw Exception(String(STableNameNotDefined));
  SetConnection(FConnection);
  TMySQLCommand cmd;
  cmd.SetConnection(FMyConnection);
  cmd.SetTransaction(FTransaction);
  cmd.SetSQL(u"SELECT * FROM " + FTableName + u" WHERE 1=0");
  cmd.FRequestResultset = true;
  cmd.Execute();
  FColumns.clear();
  if (PMYSQL_RES res = cmd.SQLResult()) {
    TMySQLAPI& api = FMyConnection->MySQLAPI();
    const std::uint32_t n = api.mysql_num_fields(res);
    for (std::uint32_t i = 0; i < n; ++i) {
      TMYSQL_FIELD f;
      api._mysql_fetch_field_direct(res, i, f, FMyConnection->UseUnicode());
      TCRLoaderColumn column;
      column.FActualFieldNo = std::int32_t(i);
      column.FName = FMyConnection->DecodeSQL(f.Name);
      column.FDataType = LoaderDataType(f);
      column.FSize = std::int32_t(f.LengthInBytes);
      column.FDataSize = std::int32_t(f.LengthInBytes);
      column.FScale = std::int32_t(f.Decimals);
      FillColumn(column);
      FColumns.push_back(column);
    }
  }
  cmd.Close();
}

bool TMySQLLoader::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prLock: FLock = value.AsBoolean(); return true;
    case prDelayed: FDelayed = value.AsBoolean(); return true;
    case prRowsPerQuery: FRowsPerQuery = value.AsInteger(); return true;
    case prDuplicateKeys: {
      const std::int32_t k = value.AsInteger();
      if (k < _dkNone || k > _dkReplace) throw Exception(SInvalidDuplicateKeys, {k});
      FDuplicateKeys = _TMyDuplicateKeys(k);
      return true;
    }
    default: return TCRLoader::SetProp(prop, value);
  }
}

bool TMySQLLoader::GetProp(TPropId prop, Variant& value) const {
  switch (prop) {
    case prLock: value = FLock; return true;
    case prDelayed: value = FDelayed; return true;
    case prRowsPerQuery: value = FRowsPerQuery; return true;
    case prDuplicateKeys: value = std::int32_t(FDuplicateKeys); return true;
    default: return TCRLoader::GetProp(prop, value);
  }
}

void TMySQLLoader::Prepare() {
  if (FTableName.empty()) throw Exception(String(STableNameNotDefined));
  SetConnection(FConnection);
  if (FMyConnection == nullptr) throw Exception(String(SConnectionNotDefined));
  if (FColumns.empty()) CreateColumns();
  Reset();
  TSQLInfo* info = FMyConnection->GetSQLInfo();
  String columns;
  for (TCRLoaderColumn& c : FColumns) {
    FillColumn(c);  // columns the caller described, too
    if (!columns.empty()) columns += u", ";
    // A column name is the name itself, never text already quoted (the
    // server's names may start and end with a backtick); MySQL names are
    // quoted with backticks whatever the shared SQL info's default quote.
    columns += FQuoteNames || info->QuotesNeeded(c.FName) ? TSQLInfo::QuoteIdentifier(c.FName, kBacktick, kBacktick)
                                                          : c.FName;
  }
  FInsHeader = HeadVerb(FDuplicateKeys, FDelayed) + FTableName + u" (" + columns + u") VALUES ";
  Clear();
  FValues.assign(FColumns.size(), Variant());
  // The lock names the table in the statement's own encoding, as the head
  // does: the same bytes name the same table.
  if (FLock) ExecSQL(FMyConnection->EncodeSQL(Format(SLockTables, {FTableName})));
  CheckInvariants();
}

void TMySQLLoader::Reset() {
  TCRLoader::Reset();
  ClearStatement();
}

void TMySQLLoader::ClearStatement() {
  FInsHeader.clear();
  FInsHeaderLen = 0;
  FBuffer.clear();
  FRowBuffer.clear();
  FValues.clear();
}

void TMySQLLoader::Clear() {
  FBuffer = FMyConnection->EncodeSQL(FInsHeader);
  FInsHeaderLen = FBuffer.size();
  if (FBuffer.capacity() < kLoaderBufferSize) FBuffer.reserve(kLoaderBufferSize);
}

void TMySQLLoader::PutColumnData(std::int32_t col, std::int32_t row, const Variant& value) {
  if (FLastRow != -1 && row > FLastRow + 1) {
    if (row != FLastRow + 2) throw Exception(String(SInvalidRowNumber));
    MoveRowToStatement(row);
  }
  if (col < 0 || std::size_t(col) >= FColumns.size()) throw Exception(String(SInvalidColumnNumber));
  if (row < FLastRow + 1 || row > FLastRow + 2 || row <= 0) throw Exception(String(SInvalidRowNumber));
  if (!IsPutColumnDataAllowed()) throw Exception(String(SPutDataOutsideEvent));
  FLastRow = row - 1;
  FValues[std::size_t(col)] = value;
  CheckInvariants();
}

// The row before `row` is finished: into the statement, which is sent when
// the size rule or the row count says so.
void TMySQLLoader::MoveRowToStatement(std::int32_t row) {
  CalculateRowBuffer();
  if (FRowsPerQuery <= 0) {
    AppendRowBySize();
  } else {
    AppendRowBufferToBuffer();
    if ((row - 1) % FRowsPerQuery == 0) Flush();
  }
}

// The statement is sent first when the row would take it past the size.
void TMySQLLoader::AppendRowBySize() {
  if (FRowBuffer.size() + FBuffer.size() + kStatementSlack > kLoaderBufferSize && FBuffer.size() > FInsHeaderLen)
    Flush();
  AppendRowBufferToBuffer();
}

void TMySQLLoader::CalculateRowBuffer() {
  FRowBuffer.clear();
  const bool unicode = FMyConnection->UseUnicode();
  for (std::size_t i = 0; i < FColumns.size(); ++i) {
    if (i) FRowBuffer += ", ";
    Variant& v = FValues[i];
    FMyConnection->AppendValueToSQL(FRowBuffer, FColumns[i].FDataType, v, v.IsClear(), unicode, false);
    // A column not put in the next row is written as NULL.
    v = Variant();
  }
}

void TMySQLLoader::AppendRowBufferToBuffer() {
  if (FBuffer.size() > FInsHeaderLen) FBuffer += ", ";
  FBuffer += '(';
  FBuffer += FRowBuffer;
  FBuffer += ')';
  ++FLoadedRows;
}

void TMySQLLoader::Flush() {
  if (FBuffer.size() <= FInsHeaderLen) return;
  ExecSQL(FBuffer);
  Clear();
}

void TMySQLLoader::ExecSQL(std::string_view text) {
  TMySQLAPI& api = FMyConnection->MySQLAPI();
  PMYSQL_CON mysql = FMyConnection->MySQL();
  api.SetTimeout(mysql, FMyConnection->ConnectionTimeout());
  FMyConnection->Check(api.mysql_real_query(mysql, text.data(), std::uint32_t(text.size())), nullptr);
  if (api.mysql_field_count(mysql) > 0)
    if (PMYSQL_RES res = api.mysql_use_result(mysql)) api.mysql_free_result(res);
}

void TMySQLLoader::SendLoad() {
  if (FInsHeader.empty()) return;
  // The last row obeys the size rule as well: a large last value must not
  // take the rows collected before it into a statement the server refuses.
  if (FLastRow >= FLoadedRows) {
    CalculateRowBuffer();
    if (FRowsPerQuery <= 0)
      AppendRowBySize();
    else
      AppendRowBufferToBuffer();
  }
  Flush();
}

void TMySQLLoader::DoLoad(const std::function<void(TCRLoader&)>& putData) {
  if (!putData) {
    SendLoad();
    return;
  }
  if (FInsHeader.empty()) Prepare();
  try {
    putData(*this);
    SendLoad();
  } catch (...) {
    // The unlock must not hide the error that stopped the load.
    try {
      Finish();
    } catch (...) {
    }
    throw;
  }
  Finish();
}

void TMySQLLoader::Finish() {
  const bool locked = FLock && !FInsHeader.empty();
  // Back to idle; the row counts stay readable until the next Prepare.
  ClearStatement();
  if (locked) ExecSQL(FMyConnection->EncodeSQL(SUnlockTables));
}

}  // namespace vl
