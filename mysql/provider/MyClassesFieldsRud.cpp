// TMySQLRecordSet (unit MyClassesRud), column description: the server's
// column definitions become TMySQLFieldDesc descriptors (data type, length
// in characters, scale, database type for the mapping rules, flags), the
// query's tables and aliases are read from its text, and the key and data
// fields of the updating table are chosen.
#include <algorithm>
#include <cassert>
#include <memory>

#include "mysql/protocol/MyCallRud.h"
#include "mysql/provider/MyClassesRud.h"
#include "mysql/provider/MyDataTypeMapRud.h"
#include "sql/MyParserRud.h"

namespace vl {

// When set, a computed VAR_STRING column of exactly 65535 bytes with no table becomes a memo (or a
// blob when binary).
bool Strings65535ToMemo = true;
// The length given to extended string fields that report length 0.
std::int32_t SizeForFieldsWithZeroLength = 20;

namespace {

constexpr std::uint32_t kComputedVarStringBytes = 65535;
constexpr std::uint32_t kUnsizedTextBytes = 1023;  // a computed text column the server cannot size
// A string longer than this many characters becomes a memo unless long strings are enabled.
constexpr std::int32_t kLongStringLimit = 256;
// Largest precision kept for an FMTBCD field.
constexpr std::int32_t kMaxFmtBcdPrecision = 64;
constexpr std::int32_t kShowLongText = 65535;
constexpr std::int32_t kDescribeTypeLength = 256;
// Length of the "type" column of EXPLAIN on servers before 5.
constexpr std::int32_t kOldExplainTypeLength = 65534;
constexpr char16_t kTypeColumn[] = u"Type";
// Any one of these flags marks a column as part of a key.
constexpr std::uint32_t kKeyFlags = PRI_KEY_FLAG | UNIQUE_KEY_FLAG | MULTIPLE_KEY_FLAG | PART_KEY_FLAG;

bool IsBlobType(TDataType t) { return t == dtBlob || t == dtMemo || t == dtWideMemo; }
bool IsStringType(TDataType t) {
  return t == dtString || t == dtExtString || t == dtWideString || t == dtExtWideString;
}
// Covers the four blob types, which lie next to each other in the MySQL type numbering.
bool IsBlobMyType(std::uint8_t t) { return t >= MYSQL_TYPE_TINY_BLOB && t <= MYSQL_TYPE_BLOB; }
bool IsDecimalMyType(std::uint8_t t) { return t == MYSQL_TYPE_DECIMAL || t == MYSQL_TYPE_NEWDECIMAL; }
bool IsDateMyType(std::uint8_t t) {
  return t == MYSQL_TYPE_TIMESTAMP || t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_TIME || t == MYSQL_TYPE_DATETIME;
}
// Blob and binary string columns are bytes only in the binary character set:
// binary collations and JSON carry BINARY with a text character set.
bool IsBinaryColumn(const TMYSQL_FIELD& f) { return (f.Flags & BINARY_FLAG) && f.CharsetNr == kBinaryCharsetNr; }

// The length of a number or date shown as text, by MySQL type (0: keep).
std::int32_t NumberTextLength(std::uint8_t myType) {
  // Widths of the longest text: TINY 4 for "-128", LONG 11 for "-2147483648", DATETIME 19 for
  // "YYYY-MM-DD HH:MM:SS".
  switch (myType) {
    case MYSQL_TYPE_TINY: return 4;
    case MYSQL_TYPE_SHORT: return 6;
    case MYSQL_TYPE_LONG: return 11;
    case MYSQL_TYPE_FLOAT: return 13;
    case MYSQL_TYPE_DOUBLE: return 23;
    case MYSQL_TYPE_TIMESTAMP: case MYSQL_TYPE_DATETIME: case MYSQL_TYPE_NEWDATE: return 19;
    case MYSQL_TYPE_LONGLONG: return 20;
    case MYSQL_TYPE_INT24: return 9;
    case MYSQL_TYPE_DATE: case MYSQL_TYPE_TIME: return 10;
    default: return 0;
  }
}

// One part of a name without its back quotes or double quotes (doubled
// quotes inside become single).
String UnQuotePart(StringView part) {
  // Only a part opened and closed by the same quote is unquoted: "`a``b`" gives "a`b". Other parts
  // come back as they are.
  if (part.size() >= 2 && (part.front() == u'`' || part.front() == u'"') && part.back() == part.front()) {
    const char16_t q = part.front();
    String out;
    for (std::size_t i = 1; i + 1 < part.size(); ++i) {
      out += part[i];
      if (part[i] == q && i + 2 < part.size() && part[i + 1] == q) ++i;
    }
    return out;
  }
  return String(part);
}

// "db"."t" → {db, t}; the dots inside quotes do not split.
std::vector<String> SplitName(StringView name) {
  std::vector<String> parts;
  std::size_t start = 0;
  char16_t quote = 0;
  // The loop runs one past the end to flush the last part. "`db`.`t.x`" gives {db, t.x}; an empty
  // name gives one empty part.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && quote != 0) {
      if (name[i] == quote) quote = 0;
      continue;
    }
    if (i < name.size() && (name[i] == u'`' || name[i] == u'"')) {
      quote = name[i];
      continue;
    }
    if (i == name.size() || name[i] == u'.') {
      parts.push_back(UnQuotePart(Trim(name.substr(start, i - start))));
      start = i + 1;
    }
  }
  return parts;
}

String JoinName(const std::vector<String>& parts) {
  String out;
  // Joined with dots and no quotes, the form kept as an entry's table name.
  for (const String& p : parts) out += (out.empty() ? u"" : u".") + p;
  return out;
}

// The parts as one name of a statement: each quoted when it needs quotes
// (a part is a name as stored, never taken for one already quoted).
String StatementName(const std::vector<String>& parts) {
  String out;
  for (const String& p : parts)
    out += (out.empty() ? u"" : u".") + (MySQLInfo().QuotesNeeded(p) ? MySQLInfo().QuoteIdentifier(p) : p);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- server version

void DecodeServerVersion(StringView version, std::int32_t& primary, std::int32_t& minor, std::int32_t& release) {
  constexpr StringView kMariaPrefix = u"5.5.5-";
  // The prefix is dropped only when more text follows it, and the real version is read from what
  // comes after.
  if (version.size() > kMariaPrefix.size() && version.substr(0, kMariaPrefix.size()) == kMariaPrefix)
    version.remove_prefix(kMariaPrefix.size());
  std::int32_t* parts[3] = {&primary, &minor, &release};
  std::size_t i = 0;
  for (std::int32_t* part : parts) {
    std::int64_t n = 0;
    while (i < version.size() && version[i] >= u'0' && version[i] <= u'9' && n < 100000) n = n * 10 + (version[i++] - u'0');
    *part = std::int32_t(n);
    while (i < version.size() && version[i] != u'.' && version[i] != u'-') ++i;
    if (i < version.size() && version[i] == u'.') ++i;
    else i = version.size();
  }
}

// ---------------------------------------------------------------- tables

std::int32_t TMySQLRecordSet::GetSQLObjectIndex(const String& objName) const {
  std::vector<String> parts = SplitName(objName);
  const TMySQLConnection* c = MyConnection();
  String key = parts.back();
  // A name qualified with the current database (compared with SameText) is looked up by the table
  // alone, any other as "db.table". Example: with database "shop", "shop.t" looks up "t" and
  // "other.t" looks up "other.t". Names are searched before aliases.
  if (parts.size() > 1 && !(c != nullptr && SameText(parts[parts.size() - 2], c->Database())))
    key = parts[parts.size() - 2] + u"." + key;
  std::int32_t idx = FTablesInfo.IndexByName(key);
  return idx >= 0 ? idx : FTablesInfo.IndexByAlias(key);
}

std::int32_t TMySQLRecordSet::AddSQLObjectIfNeed(const String& name, bool isView) {
  std::int32_t idx = GetSQLObjectIndex(name);
  if (idx >= 0) return idx;
  // A new entry keeps the dotted name without quotes; Changed() signals the list.
  TCRTableInfo* t = FTablesInfo.Add();
  t->FTableName = JoinName(SplitName(name));
  t->FIsView = isView;
  FTablesInfo.Changed();
  return t->FIndex;
}

TMySQLFieldDesc* TMySQLRecordSet::GetTimestampField() const {
  // Null when no updating table is chosen.
  if (FUpdatingTableInfoIdx < 0) return nullptr;
  return static_cast<TMyTableInfo*>(FTablesInfo[FUpdatingTableInfoIdx])->FTimestampField;
}

TDataType TMySQLRecordSet::GetCorrectedDataType(const TMySQLFieldDesc* field) const {
  // On a server of version 5 or above a float from a decimal column is reported as BCD.
  if (field->DataType() == dtFloat && IsDecimalMyType(field->FMySQLType) && FServerPrimaryVer >= 5) return dtBCD;
  return field->DataType();
}

// ---------------------------------------------------------------- describing

String TMySQLRecordSet::Decode(const AnsiString& text) const { return FIsUtf8 ? Utf8ToString(text) : AnsiToString(text); }

bool TMySQLRecordSet::TextHolds(std::initializer_list<int> codes) const {
  // Parses the whole command text, comments left out, on every call; true as soon as any of the
  // given tokens appears.
  TMyParser parser(FCommand->SQL());
  parser.SetOmitComment(true);
  for (int code = parser.GetNextToken(); code != lcEnd; code = parser.GetNextToken())
    if (std::find(codes.begin(), codes.end(), code) != codes.end()) return true;
  return false;
}

void TMySQLRecordSet::CreateFieldDescs() {
  RefreshConnectionFacts();
  FIsCanFastClose = false;
  TMySQLCommand* cmd = Command();
  // A command of unknown type is described by running it without rows; only a cursor is described
  // from its current result.
  if (cmd->FCommandType == ctUnknown) {
    DescribeWithoutRows();
  } else {
    try {
      if (cmd->FCommandType == ctCursor) InternalCreateFieldDescs();
    } catch (...) {
      // A column that cannot be described: its rows are read off so that
      // the connection stays usable.
      try {
        FreeResult(false, true);
      } catch (...) {
      }
      // The additional connection is released as failed before the error goes on.
      ReleaseAdditional(true);
      throw;
    }
    // Fast close is allowed only on an additional connection, for a text with a SELECT and no ";".
    if (cmd->SwapConnection() != nullptr) FIsCanFastClose = TextHolds({lxSELECT}) && !TextHolds({lxSemicolon});
  }
  // A statement that yields no columns frees its result and raises ENoRowsReturned.
  if (FFields.Count() == 0) {
    FreeResult(false, false);
    throw ENoRowsReturned();
  }
}

// Fields are wanted before the query is opened: the query runs with
// LIMIT 0 and its text is put back afterwards.
void TMySQLRecordSet::DescribeWithoutRows() {
  TMySQLCommand* cmd = Command();
  const String saved = cmd->UserSQL();
  const String savedNative = cmd->SQL();
  // The user text, the native text and the cut pieces are saved: SetLimit0 rewrites FSQL and
  // SetSQL clears the pieces. A stored procedure runs unchanged.
  const std::vector<String> savedPieces = cmd->FCachedSQL;
  if (!cmd->FStoredProc) cmd->SetLimit0();
  FOpenNextState = osNotChecked;
  try {
    cmd->Execute();
    // When the first statement returns no columns, the next result is taken as current.
    if (cmd->SQLResult() == nullptr) {
      FreeResult(true, true);
      cmd->UseNextResult();
    }
    if (cmd->SQLResult() != nullptr) {
      InternalCreateFieldDescs();
      FreeResult(true, true);
    }
    // The remaining results are read off so the connection is idle again.
    DrainResults();
  } catch (...) {
    // On failure only the native text is restored.
    cmd->FSQL = savedNative;
    throw;
  }
  if (!cmd->GetPrepared()) cmd->SetCursorState(csInactive);
  cmd->FCommandType = ctUnknown;
  // Parameter scanning is off while the saved text is set back, so the parameters stay as they
  // are; the native text and pieces are restored after, as SetSQL clears them.
  cmd->SetProp(prDisableParamScan, true);
  cmd->SetSQL(saved);
  cmd->SetProp(prDisableParamScan, false);
  cmd->FSQL = savedNative;
  cmd->FCachedSQL = savedPieces;
}

void TMySQLRecordSet::InternalCreateFieldDescs() {
  TMySQLCommand* cmd = Command();
  // A prepared command with fields already described is not described again.
  if (cmd->GetPrepared() && FFields.Count() > 0) return;
  FIsShow = TextHolds({lxSHOW});
  FIsExplain = FServerPrimaryVer < 5 && TextHolds({lxEXPLAIN, lxDESCRIBE, lxDESC});
  PMYSQL_RES res = cmd->SQLResult();
  TMySQLAPI& api = MyConnection()->MySQLAPI();
  const std::uint32_t count = api.mysql_num_fields(res);
  // The table list stays searchable while the columns are described (no
  // update bracket): each column must find the entry an earlier column of
  // its table made, or every column would get a table entry of its own.
  for (std::uint32_t i = 0; i < count; ++i) {
    TMYSQL_FIELD f;
    api._mysql_fetch_field_direct(res, i, f, FUseUnicode);
    std::unique_ptr<TMySQLFieldDesc> field(static_cast<TMySQLFieldDesc*>(CreateFieldDesc()));
    // FFieldNo counts from 1, FActualFieldNo from 0; the descriptor is owned by the unique_ptr
    // until the list takes it.
    field->FFieldNo = static_cast<std::uint16_t>(i + 1);
    field->FActualFieldNo = static_cast<std::int32_t>(i);
    DescribeFieldDesc(field.get(), f);
    FFields.Add(field.release());
  }
  // Tables and aliases come from the text only after every column is described, since
  // RegisterTable looks at the fields' table entries.
  FillTablesAliases();
}

void TMySQLRecordSet::AssignFieldTable(TMySQLFieldDesc* field, const String& table, const String& orgTable) {
  // The entry is found or added under the column's table as the result names it (an alias when one
  // is used); the name in the base table replaces its table name when given.
  auto* info = static_cast<TMyTableInfo*>(FTablesInfo[AddSQLObjectIfNeed(table)]);
  if (!orgTable.empty()) info->FTableName = orgTable;
  info->FTableAlias = table;
  FTablesInfo.Changed();
  field->FTableInfo = info;
}

void TMySQLRecordSet::DescribeFieldDesc(TMySQLFieldDesc* field, const TMYSQL_FIELD& f) {
  field->FName = Decode(f.Name);
  field->FActualName = Decode(f.OrgName);
  const String table = Decode(f.Table);
  if (!table.empty()) AssignFieldTable(field, table, Decode(f.OrgTable));
  const std::int32_t length = GetFieldLengthInChars(f, field->FName);
  field->FDBType = TMyConverterManager::GetDBType(f.MyType, f.LengthInBytes, f.CharsetNr, f.Flags);
  // For a decimal without decimals the database length is one less, e.g. 11 becomes 10.
  field->FDBLength = length - (IsDecimalMyType(f.MyType) && f.Decimals == 0 ? 1 : 0);
  field->FDBScale = static_cast<std::int32_t>(f.Decimals);
  TDataType dataType = dtUnknown, subDataType = dtUnknown;
  ConvertMYSQL_FIELDToInternalFormat(field, f, length, dataType, subDataType);
  field->SetDataType(dataType);
  field->SetSubDataType(subDataType);
  field->FFixed = f.MyType == MYSQL_TYPE_STRING;
  // Blobs keep no length; other lengths are clamped to 0..65535.
  if (!IsBlobType(dataType)) field->FLength = static_cast<std::uint16_t>(std::clamp(length, 0, 0xFFFF));
  field->FMySQLType = f.MyType;
  field->FIsUnsigned = (f.Flags & UNSIGNED_FLAG) != 0;
  field->FReadOnly = f.MyType == MYSQL_TYPE_NULL;
  field->FIsAutoIncrement = (f.Flags & AUTO_INCREMENT_FLAG) != 0;
  field->FRequired = (f.Flags & NOT_NULL_FLAG) && !field->FIsAutoIncrement && f.MyType != MYSQL_TYPE_TIMESTAMP;
  field->FIsBinary = (f.Flags & BINARY_FLAG) != 0;
  field->FIsKey = (f.Flags & kKeyFlags) != 0;
  field->FIsPrimaryKey = (f.Flags & PRI_KEY_FLAG) != 0;
  field->FIsCurrentTimestamp = (f.Flags & TIMESTAMP_FLAG) != 0;
  if (f.MyType == MYSQL_TYPE_TIMESTAMP && field->FTableInfo != nullptr) {
    auto* info = static_cast<TMyTableInfo*>(field->FTableInfo);
    // A table's first TIMESTAMP column becomes its timestamp field, replaced by a later one that
    // carries TIMESTAMP_FLAG.
    if (info->FTimestampField == nullptr || field->FIsCurrentTimestamp) info->FTimestampField = field;
    assert(info->FTimestampField->FTableInfo == info);
  }
  // A number or date shown as text gets the width of its longest text.
  if (FNumberFieldsAsString && IsStringType(dataType))
    if (const std::int32_t n = NumberTextLength(f.MyType)) field->FLength = static_cast<std::uint16_t>(n);
  SizeField(field, f);
}

void TMySQLRecordSet::SizeField(TMySQLFieldDesc* field, const TMYSQL_FIELD& f) {
  const TDataType dt = field->DataType();
  // An extended string with length 0 gets SizeForFieldsWithZeroLength, except a column of type
  // NULL.
  if ((dt == dtExtString || dt == dtExtWideString) && field->FLength == 0 && f.MyType != MYSQL_TYPE_NULL)
    field->FLength = static_cast<std::uint16_t>(SizeForFieldsWithZeroLength);
  if (dt == dtFloat || dt == dtBCD) field->FScale = static_cast<std::uint16_t>(f.Decimals);
  if (dt == dtFMTBCD) {
    // The record keeps one TBcd whatever the precision: a larger slot would
    // be copied whole into the caller's TBcd.
    field->FLength = static_cast<std::uint16_t>(std::min<std::int32_t>(field->FLength, kMaxFmtBcdPrecision));
    field->FScale = static_cast<std::uint16_t>(f.Decimals);
  }
  // Fractional seconds are taken from servers above 5.2, at most 6 digits.
  const bool fractions = FServerPrimaryVer > 5 || (FServerPrimaryVer == 5 && FServerMinorVer > 2);
  if ((dt == dtDate || dt == dtTime || dt == dtDateTime) && fractions)
    field->FScale = static_cast<std::uint16_t>(std::min<std::uint32_t>(f.Decimals, 6));
  field->FSize = GetBufferSize(dt, field->FLength);
}

std::int32_t TMySQLRecordSet::GetFieldLengthInChars(const TMYSQL_FIELD& f, const String& name) const {
  // Characters never count less than one byte each.
  const std::int32_t charLength = std::max<std::int32_t>(MyConnection()->DBCharLength(), 1);
  std::int32_t length = static_cast<std::int32_t>(f.LengthInBytes);
  const bool textType = f.MyType == MYSQL_TYPE_NULL || f.MyType == MYSQL_TYPE_VARCHAR || f.MyType >= MYSQL_TYPE_ENUM;
  // Byte lengths become characters for text in Unicode mode outside the binary character set and
  // SHOW statements, except a computed 1023-byte column with no table. Example: 200 bytes with 4
  // bytes a character give 50.
  if (FUseUnicode && textType && f.CharsetNr != kBinaryCharsetNr && !FIsShow &&
      (!f.OrgTable.empty() || f.LengthInBytes != kUnsizedTextBytes))
    length /= charLength;
  else if (IsDateMyType(f.MyType) && f.CharsetNr != kBinaryCharsetNr)
    length /= charLength;
  // SHOW columns are matched by name in lower case.
  if (FIsShow) length = ShowStatementLength(LowerCase(name), length);
  if (FIsExplain && name == u"type") length = kOldExplainTypeLength;
  return length;
}

// Columns of SHOW statements whose announced length is too small.
std::int32_t TMySQLRecordSet::ShowStatementLength(const String& name, std::int32_t length) const {
  // The lengths are fixed by column name and the words of the text. On 5.0 a statement with
  // ENGINES widens any result to 3·n + 1, e.g. 10 to 31.
  const bool v40 = FServerPrimaryVer == 4 && FServerMinorVer == 0;
  const bool v5 = FServerPrimaryVer >= 5;
  const bool slaveStatus = TextHolds({lxSLAVE}) && TextHolds({lxSTATUS});
  std::int32_t result = length;
  if (name == u"status" && length <= 10 && TextHolds({lxSTATUS})) result = kShowLongText;
  else if ((name == u"privilege" || name == u"context") && length < 30 && TextHolds({lxPRIVILEGES})) result = 40;
  else if ((name == u"state" || name == u"command") && TextHolds({lxPROCESSLIST})) result = 3 * length;
  else if (name == u"slave_io_state" && length < 80 && slaveStatus) result = 80;
  else if ((name == u"slave_io_running" || name == u"slave_sql_running") && length <= 2 && slaveStatus)
    result = 3 * length;
  else if ((name == u"last_error" || name == u"last_io_error" || name == u"last_sql_error") && length < 80 &&
           slaveStatus)
    result = 2048;
  else if (name == u"create table" && (v40 || v5) && TextHolds({lxCREATE})) result = kShowLongText;
  else if (name == u"create procedure" && v5 && TextHolds({lxCREATE})) result = kShowLongText;
  else if ((name == u"user" || name == u"host") &&
           (FServerPrimaryVer > 5 || (FServerPrimaryVer == 5 && FServerReleaseVer >= 52)))
    result = name == u"user" ? 16 : 60;
  if (FServerPrimaryVer == 5 && FServerMinorVer == 0 && TextHolds({lxENGINES})) result = 3 * result + 1;
  return result;
}

void TMySQLRecordSet::ConvertMYSQL_FIELDToInternalFormat(TMySQLFieldDesc* field, const TMYSQL_FIELD& f,
                                                         std::int32_t length, TDataType& dataType,
                                                         TDataType& subDataType) {
  subDataType = dtUnknown;
  // A mapping rule comes first; then all fields as strings (blobs and geometry excepted), then
  // numbers and dates as strings, then the native mapping.
  if (TFetchConverter* conv = GetMapFetchConverter(field->FName, field->FDBType, field->FDBLength, field->FDBScale)) {
    dataType = conv->FInternalDataType;
    // A TIME mapped to a datetime keeps time as its subtype.
    if (f.MyType == MYSQL_TYPE_TIME && dataType == dtDateTime) subDataType = dtTime;
  } else if (FFieldsAsString && !IsBlobMyType(f.MyType) && f.MyType != MYSQL_TYPE_GEOMETRY) {
    dataType = FUseUnicode ? dtWideString : dtString;
  } else if (FNumberFieldsAsString && (f.MyType <= MYSQL_TYPE_DOUBLE ||
                                       (f.MyType >= MYSQL_TYPE_TIMESTAMP && f.MyType <= MYSQL_TYPE_NEWDATE) ||
                                       f.MyType == MYSQL_TYPE_NEWDECIMAL)) {
    dataType = FUseUnicode ? dtWideString : dtString;
  } else {
    dataType = ConvertMySQLTypeToInternalFormat(f, length, subDataType);
    if (f.MyType == MYSQL_TYPE_VAR_STRING && f.LengthInBytes == kComputedVarStringBytes && f.Table.empty() &&
        Strings65535ToMemo)
      dataType = IsBinaryColumn(f) ? dtBlob : (FUseUnicode ? dtWideMemo : dtMemo);
  }
  // Whatever the mapping, a string longer than 256 characters becomes a memo unless long strings
  // are enabled.
  if (!FLongStrings && length > kLongStringLimit) {
    if (dataType == dtString) dataType = dtMemo;
    if (dataType == dtWideString) dataType = dtWideMemo;
  }
  // Without flat buffers, strings and byte fields of length 0 or at least FlatBufferLimit become
  // their extended types.
  if (!FFlatBuffers && !(length < FlatBufferLimit && length != 0)) {
    if (dataType == dtString) dataType = dtExtString;
    else if (dataType == dtWideString) dataType = dtExtWideString;
    else if (dataType == dtBytes || dataType == dtVarBytes) dataType = dtExtVarBytes;
  }
}

TDataType TMySQLRecordSet::ConvertMySQLTypeToInternalFormat(const TMYSQL_FIELD& f, std::int32_t length,
                                                           TDataType& subDataType) const {
  const TMySQLConnection* c = MyConnection();
  const TMySQLCommand* cmd = Command();
  const bool bcd = cmd->FEnableBCD || c->FEnableBCD;
  const bool fmtBcd = cmd->FEnableFMTBCD || c->FEnableFMTBCD;
  const bool unsignedFlag = (f.Flags & UNSIGNED_FLAG) != 0;
  TDataType dt = dtUnknown;
  switch (f.MyType) {
    case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_NEWDECIMAL: {
      // The reported length counts a sign and, with decimals, a point: DECIMAL(10,2) has length 12
      // and precision 10.
      const std::int32_t precision = length - 1 - (f.Decimals > 0 ? 1 : 0);
      // Without the precision check the enabled options alone decide; with it BCD needs precision
      // up to 14 and at most 4 decimals.
      if (!c->FCheckPrecision) dt = fmtBcd ? dtFMTBCD : bcd ? dtBCD : dtFloat;
      else if (bcd && precision <= 14 && f.Decimals <= 4) dt = dtBCD;
      else dt = fmtBcd ? dtFMTBCD : dtFloat;
      break;
    }
    case MYSQL_TYPE_TINY:
      // A one-digit TINYINT becomes a boolean when booleans are enabled.
      dt = length == 1 && FEnableBoolean ? dtBoolean : unsignedFlag ? dtUInt8 : dtInt8;
      break;
    case MYSQL_TYPE_SHORT: dt = unsignedFlag ? dtUInt16 : dtInt16; break;
    case MYSQL_TYPE_LONG: dt = unsignedFlag ? dtUInt32 : dtInt32; break;
    case MYSQL_TYPE_FLOAT: dt = dtFloat; subDataType = dtSingle; break;
    case MYSQL_TYPE_DOUBLE: dt = dtFloat; break;
    case MYSQL_TYPE_NULL: case MYSQL_TYPE_ENUM: case MYSQL_TYPE_SET: dt = dtString; break;
    case MYSQL_TYPE_TIMESTAMP: case MYSQL_TYPE_DATETIME: dt = dtDateTime; break;
    // An unsigned BIGINT keeps its whole range.
    case MYSQL_TYPE_LONGLONG:
      // A short BIGINT (length below 12) becomes Int32 when optimized.
      dt = length < 12 && FOptimizedBigInt ? dtInt32 : unsignedFlag ? dtUInt64 : dtInt64;
      break;
    case MYSQL_TYPE_INT24: dt = dtInt32; break;
    case MYSQL_TYPE_DATE: case MYSQL_TYPE_NEWDATE: dt = dtDate; break;
    case MYSQL_TYPE_TIME: dt = dtTime; break;
    case MYSQL_TYPE_YEAR: dt = dtUInt16; break;
    case MYSQL_TYPE_VARCHAR: case MYSQL_TYPE_VAR_STRING:
      dt = IsBinaryColumn(f) && !FBinaryAsString ? dtVarBytes : dtString;
      break;
    // A BIT column shorter than 32 becomes Int32 when optimized, otherwise Int64.
    case MYSQL_TYPE_BIT: dt = length < 32 && FOptimizedBigInt ? dtInt32 : dtInt64; break;
    case MYSQL_TYPE_STRING:
      dt = IsBinaryColumn(f) && !FBinaryAsString ? dtBytes : dtString;
      // The fixed-character subtype is set even when the column maps to bytes.
      subDataType = dtFixedChar;
      break;
    case MYSQL_TYPE_TINY_BLOB: case MYSQL_TYPE_MEDIUM_BLOB: case MYSQL_TYPE_LONG_BLOB: case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_GEOMETRY:
      dt = IsBinaryColumn(f) ? dtBlob : dtMemo;
      break;
    case MYSQL_TYPE_JSON: dt = dtMemo; break;
    default:
      // A type number outside this list raises an internal error that carries the number.
      RaiseInternalError(String(SUnknownMySQLDatatype) + IntToStr(f.MyType) + u")");
  }
  if (FUseUnicode && dt == dtString) dt = dtWideString;
  if (FUseUnicode && dt == dtMemo) dt = dtWideMemo;
  return dt;
}

// ---------------------------------------------------------------- tables and aliases

void TMySQLRecordSet::RegisterTable(const String& name, const String& alias, const String& written) {
  const std::vector<String> parts = SplitName(name);
  // A name whose last part is empty raises STableNameEmpty.
  if (parts.back().empty()) throw Exception(String(STableNameEmpty));
  const String tableName = parts.back();
  TMyTableInfo* info = nullptr;
  if (!alias.empty()) {
    // With an alias the entry is found or added under the alias and takes the table name and the
    // unquoted alias.
    info = static_cast<TMyTableInfo*>(FTablesInfo[AddSQLObjectIfNeed(alias)]);
    info->FTableName = tableName;
    info->FTableAlias = UnQuotePart(alias);
  } else {
    std::int32_t idx = GetSQLObjectIndex(name);
    if (idx >= 0) {
      info = static_cast<TMyTableInfo*>(FTablesInfo[idx]);
      // An existing entry whose alias differs from its name and matches this table's name is taken
      // as a view; its columns' actual names go back to their result names.
      if (info->FTableAlias != info->FTableName && SameText(info->FTableAlias, tableName)) {
        // A view used under its own name: its columns carry the base table.
        info->FIsView = true;
        info->FTableName = tableName;
        info->FTableAlias.clear();
        for (TFieldDesc* f : FFields)
          if (static_cast<TCRFieldDesc*>(f)->FTableInfo == info) f->FActualName = f->FName;
      }
    } else if (FServerPrimaryVer >= 5) {
      info = static_cast<TMyTableInfo*>(FTablesInfo[AddSQLObjectIfNeed(name, true)]);
    }
  }
  // The full name is rebuilt from the text as written, each part quoted only when needed.
  if (info != nullptr) info->FTableNameFull = StatementName(SplitName(written));
  FTablesInfo.Changed();
}

namespace {

// Token reading over the FROM list: blanks are tokens of their own.
int NextNonBlank(TParser& p) {
  int code = p.GetNextToken();
  while (code == lcBlank) code = p.GetNextToken();
  return code;
}

}  // namespace

// Reads the items of one FROM list; returns at its end with the token that
// ended it (UNION continues with the next FROM).
void TMySQLRecordSet::ReadTableList(TParser& parser) {
  int code = NextNonBlank(parser);
  for (;;) {
    if (code == lcEnd) return;
    String name, alias;
    bool derived = false;
    // A derived table in brackets is skipped whole; only its alias is read, and it is not
    // registered.
    if (code == lxLeftBracket) {
      derived = true;
      for (int depth = 1; depth > 0 && code != lcEnd;) {
        code = parser.GetNextToken();
        if (code == lxLeftBracket) ++depth;
        if (code == lxRightBracket) --depth;
      }
      code = parser.GetNextToken();
    } else {
      // The name gathers tokens until a blank or punctuation, so `db`.`t` comes through as one
      // name.
      while (code != lcEnd && code != lcBlank && code != lxComma && code != lxSemicolon && code != lxRightBracket &&
             code != lxLeftBracket) {
        name += parser.Lexem();
        code = parser.GetNextToken();
      }
    }
    if (code == lcBlank) code = NextNonBlank(parser);
    if (code == lxAS) code = NextNonBlank(parser);
    // Only an identifier token is taken as an alias.
    if (code == lcIdent) {
      alias = parser.Lexem();
      code = NextNonBlank(parser);
    }
    if (!derived) RegisterTable(name, alias, name);
    // The next item follows a comma or a JOIN; WHERE and the like end the
    // list, a UNION starts another SELECT.
    while (code != lxComma && code != lxJOIN && code != lxUNION && code != lcEnd) {
      // WHERE, HAVING, GROUP and ORDER end the list; the parser jumps to the next UNION, if any.
      if (code == lxWHERE || code == lxHAVING || code == lxGROUP || code == lxORDER) {
        code = parser.ToLexem({lxUNION});
        break;
      }
      code = parser.GetNextToken();
      // Bracketed groups, such as ON conditions, are skipped whole, so their commas do not start a
      // new item.
      if (code == lxLeftBracket) {
        for (int depth = 1; depth > 0 && code != lcEnd;) {
          code = parser.GetNextToken();
          if (code == lxLeftBracket) ++depth;
          if (code == lxRightBracket) --depth;
        }
        code = parser.GetNextToken();
      }
    }
    if (code == lxUNION) {
      // A UNION goes on with the items after its FROM; without one the reading ends.
      if (parser.ToLexem({lxFROM}) == lcEnd) return;
    } else if (code == lcEnd) {
      return;
    }
    code = NextNonBlank(parser);
  }
}

void TMySQLRecordSet::FillTablesAliases() {
  TMyParser parser(FCommand->SQL());
  parser.SetOmitBlank(false);
  parser.SetOmitComment(true);
  // The update bracket is closed on both paths.
  FTablesInfo.BeginUpdate();
  try {
    // In handler mode only the name after HANDLER is registered.
    if (FUseHandler) {
      if (parser.ToLexem(lxHANDLER) != lcEnd) {
        String name;
        for (int code = NextNonBlank(parser); code != lcEnd && code != lcBlank; code = parser.GetNextToken())
          name += parser.Lexem();
        if (!name.empty()) RegisterTable(name, String(), name);
      }
    } else if (!TextHolds({lxSELECT})) {
      // SHOW COLUMNS and DESCRIBE get a wider "Type" column, a memo unless long strings are
      // enabled, with its buffer size computed again.
      if ((TextHolds({lxSHOW}) && TextHolds({lxCOLUMNS})) || TextHolds({lxDESC, lxDESCRIBE}))
        if (TFieldDesc* type = FindField(kTypeColumn)) {
          type->FLength = kDescribeTypeLength;
          if (!FLongStrings) type->SetDataType(FUseUnicode ? dtWideMemo : dtMemo);
          type->FSize = GetBufferSize(type->DataType(), type->FLength);
        }
    } else if (parser.ToLexem(lxFROM) != lcEnd) {
      ReadTableList(parser);
    }
  } catch (...) {
    FTablesInfo.EndUpdate();
    throw;
  }
  FTablesInfo.EndUpdate();
  // Entries that no FROM item named get their full name from the table name.
  for (std::int32_t i = 0; i < FTablesInfo.Count(); ++i) {
    auto* info = static_cast<TMyTableInfo*>(FTablesInfo[i]);
    if (info->FTableNameFull.empty()) info->FTableNameFull = StatementName({info->FTableName});
  }
}

// ---------------------------------------------------------------- keys

bool TMySQLRecordSet::CanUseAllKeyFields() const { return FUpdatingTableInfoIdx < 0 || FFullRefresh; }

// Fields flagged as key in the updating table; when one of them is a
// primary-key column, only the primary-key columns.
void TMySQLRecordSet::FillKeyFieldDescs(std::vector<TCRFieldDesc*>& keyFields, bool forceUseAllKeyFields) {
  TCRRecordSet::FillKeyFieldDescs(keyFields, forceUseAllKeyFields);
  // Key fields named by the caller, or a key list fetched for the updating table, are kept as the
  // base chose them.
  if (!FKeyFields.empty() || (FGetDBKeyList && FUpdatingTableInfoIdx >= 0)) return;  // named by the caller
  auto primary = [](TCRFieldDesc* f) { return static_cast<TMySQLFieldDesc*>(f)->FIsPrimaryKey; };
  // Example: keys [id (primary), code (unique)] leave [id]; without a primary key all remain.
  if (std::any_of(keyFields.begin(), keyFields.end(), primary))
    std::erase_if(keyFields, [&](TCRFieldDesc* f) { return !primary(f); });
}

// Every other column goes to the base unchanged.
TOnDemandConverter* TMySQLRecordSet::GetMapOnDemandConverter(StringView fieldName, TDataType dataType,
                                                             std::uint16_t dbType, std::int32_t dbLength,
                                                             std::int32_t dbScale, TCRMapRule*& mapRule) {
  // A MEDIUMINT UNSIGNED is kept as dtInt32 but converts as the unsigned type.
  if (dbType == myMediumUnsigned && dataType == dtInt32) dataType = dtUInt32;
  return TCRRecordSet::GetMapOnDemandConverter(fieldName, dataType, dbType, dbLength, dbScale, mapRule);
}

}  // namespace vl
