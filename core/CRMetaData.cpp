// Unit CRAccess, services over a connection: metadata record sets (the kinds,
// their columns and restrictions), the bulk loader and its row-by-row form,
// and the property channel of the event alerter.
#include <cassert>
#include <memory>

#include "core/CRAccess.h"

namespace vl {

namespace {

struct TMetaColumn {
  const char16_t* Name;
  TDataType Type;
  std::uint16_t Length;
};

constexpr std::uint16_t kNameLength = 100;
constexpr std::uint16_t kKindLength = 50;

#define VL_S(n) TMetaColumn{u##n, dtString, kNameLength}
#define VL_K(n) TMetaColumn{u##n, dtString, kKindLength}
#define VL_I(n) TMetaColumn{u##n, dtInt32, 0}

struct TMetaKind {
  const char16_t* Name;
  std::vector<TMetaColumn> Columns;
  std::vector<const char16_t*> Restrictions;
};

const std::vector<TMetaKind>& MetaKinds() {
  static const std::vector<TMetaKind> kinds = {
      {u"MetaDataKinds", {VL_K("METADATA_NAME")}, {}},
      {u"Restrictions", {VL_K("METADATA_NAME"), VL_K("RESTRICTION_NAME")}, {}},
      {u"Tables",
       {VL_S("TABLE_CATALOG"), VL_S("TABLE_SCHEMA"), VL_S("TABLE_NAME"), VL_K("TABLE_TYPE")},
       {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"TABLE_TYPE"}},
      {u"Columns",
       {VL_S("TABLE_CATALOG"), VL_S("TABLE_SCHEMA"), VL_S("TABLE_NAME"), VL_S("COLUMN_NAME"), VL_I("POSITION"),
        VL_K("DATA_TYPE"), VL_I("DATA_LENGTH"), VL_I("DATA_PRECISION"), VL_I("DATA_SCALE"), VL_I("NULLABLE"),
        TMetaColumn{u"DEFAULT_VALUE", dtMemo, 0}},
       {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"COLUMN_NAME"}},
      {u"Procedures",
       {VL_S("PROCEDURE_CATALOG"), VL_S("PROCEDURE_SCHEMA"), VL_S("PROCEDURE_NAME"), VL_K("PROCEDURE_TYPE")},
       {u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME", u"PROCEDURE_TYPE"}},
      {u"ProcedureParameters",
       {VL_S("PROCEDURE_CATALOG"), VL_S("PROCEDURE_SCHEMA"), VL_S("PROCEDURE_NAME"), VL_S("PARAMETER_NAME"),
        VL_I("POSITION"), TMetaColumn{u"DIRECTION", dtString, 10}, VL_K("DATA_TYPE"), VL_I("DATA_LENGTH"),
        VL_I("DATA_PRECISION"), VL_I("DATA_SCALE")},
       {u"PROCEDURE_CATALOG", u"PROCEDURE_SCHEMA", u"PROCEDURE_NAME", u"PARAMETER_NAME"}},
      {u"Indexes",
       {VL_S("TABLE_CATALOG"), VL_S("TABLE_SCHEMA"), VL_S("TABLE_NAME"), VL_S("INDEX_CATALOG"),
        VL_S("INDEX_SCHEMA"), VL_S("INDEX_NAME"), VL_I("UNIQUE")},
       {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"INDEX_NAME"}},
      {u"IndexColumns",
       {VL_S("TABLE_CATALOG"), VL_S("TABLE_SCHEMA"), VL_S("TABLE_NAME"), VL_S("INDEX_CATALOG"),
        VL_S("INDEX_SCHEMA"), VL_S("INDEX_NAME"), VL_S("COLUMN_NAME"), VL_I("COLUMN_POSITION"),
        TMetaColumn{u"SORT_ORDER", dtString, 4}},
       {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"INDEX_NAME"}},
      {u"Constraints",
       {VL_S("TABLE_CATALOG"), VL_S("TABLE_SCHEMA"), VL_S("TABLE_NAME"), VL_S("CONSTRAINT_NAME"),
        VL_S("CONSTRAINT_TYPE"), VL_S("INDEX_CATALOG"), VL_S("INDEX_SCHEMA"), VL_S("INDEX_NAME")},
       {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"CONSTRAINT_NAME", u"CONSTRAINT_TYPE"}},
      {u"ConstraintColumns",
       {VL_S("TABLE_CATALOG"), VL_S("TABLE_SCHEMA"), VL_S("TABLE_NAME"), VL_S("CONSTRAINT_NAME"),
        VL_S("COLUMN_NAME"), VL_I("COLUMN_POSITION")},
       {u"TABLE_CATALOG", u"TABLE_SCHEMA", u"TABLE_NAME", u"CONSTRAINT_NAME", u"COLUMN_NAME"}},
      {u"Databases", {VL_S("DATABASE_NAME")}, {u"DATABASE_NAME"}},
  };
  return kinds;
}

#undef VL_S
#undef VL_K
#undef VL_I

// The kinds the base knows of but no base reader fills.
constexpr const char16_t* kProviderOnlyKinds[] = {u"datatypes", u"users", u"roles", u"userdefinedtypes",
                                                  u"packages"};

const TMetaKind* FindKind(StringView name) {
  for (const TMetaKind& k : MetaKinds())
    if (SameText(k.Name, name)) return &k;
  return nullptr;
}

// An in-memory table with the columns of one metadata kind.
class TMetaDataTable : public TMemData {
 public:
  explicit TMetaDataTable(const TMetaKind& kind) : FKind(kind) {
    InitFields();
    Open();
  }
  void CreateFieldDescs() override {
    for (const TMetaColumn& c : FKind.Columns) {
      TFieldDesc* f = CreateFieldDesc();
      f->FName = c.Name;
      f->SetDataType(c.Type);
      f->FLength = c.Length;
      Fields().Add(f);
    }
  }

 private:
  const TMetaKind& FKind;
};

}  // namespace

// ---------------------------------------------------------------- TDataHelper

TDataHelper::TDataHelper(TMemData& data) : FData(data), FRecBuf(data.AllocRecBuf()) {}

TDataHelper::~TDataHelper() {
  FData.FreeComplexFields(FRecBuf, true);
  TData::FreeRecBuf(FRecBuf);
}

void TDataHelper::InitRecord() {
  FData.InitRecord(FRecBuf);
  FData.CreateComplexFields(FRecBuf, true);
}

void TDataHelper::AppendRecord() {
  FData.AppendRecord(FRecBuf);
  // The stored record took over the complex values.
  FData.InitRecord(FRecBuf);
  FData.CreateComplexFields(FRecBuf, true);
}

void TDataHelper::FieldValue(std::int32_t index, const Variant& value) {
  FData.PutFieldAsVariant(FData.Fields()[std::size_t(index)], FRecBuf, value);
}

// ---------------------------------------------------------------- TCRMetaData

std::vector<String> TCRMetaData::MetaDataKinds() const {
  std::vector<String> names;
  for (const TMetaKind& k : MetaKinds())
    if (!SameText(k.Name, u"Databases")) names.emplace_back(k.Name);
  return names;
}

std::unique_ptr<TMemData> TCRMetaData::GetMetaData(TCRConnection* connection, TCRTransaction* transaction,
                                                   const String& metaDataKind, const TRestrictions& restrictions) {
  FConnection = connection;
  FTransaction = transaction;
  String kind = LowerCase(Trim(metaDataKind));
  if (kind.empty()) kind = u"metadatakinds";
  for (const char16_t* k : kProviderOnlyKinds)
    if (kind == k) throw Exception(String(SUnsupportedMetaDataKind));
  const TMetaKind* found = FindKind(kind);
  if (!found) throw Exception(String(SUnsupportedMetaDataKind));
  auto data = std::make_unique<TMetaDataTable>(*found);
  FillMetaData(found->Name, *data, restrictions);
  data->SetToBegin();
  return data;
}

void TCRMetaData::FillMetaData(const String& kind, TMemData& data, const TRestrictions&) {
  TDataHelper helper(data);
  if (kind == u"MetaDataKinds") {
    for (const String& name : MetaDataKinds()) {
      helper.InitRecord();
      helper.FieldValue(0, name);
      helper.AppendRecord();
    }
  } else if (kind == u"Restrictions") {
    for (const TMetaKind& k : MetaKinds())
      for (const char16_t* r : k.Restrictions) {
        helper.InitRecord();
        helper.FieldValue(0, k.Name);
        helper.FieldValue(1, r);
        helper.AppendRecord();
      }
  }
}

String TCRMetaData::AddWhere(const String& where, const String& column, const TRestrictions& restrictions,
                             TSQLInfo& sqlInfo) const {
  String out = where;
  for (const auto& [name, value] : restrictions) {
    if (!SameText(name, column)) continue;
    if (value.empty()) continue;
    if (!out.empty()) out += u" AND ";
    out += column + u' ' + FOperator + u' ' + sqlInfo.ToStringConst(sqlInfo.NormalizeName(value, false, true));
  }
  return out;
}

// ---------------------------------------------------------------- TCRLoader

void TCRLoader::CreateColumns() {
  if (FTableName.empty()) throw Exception(String(STableNameNotDefined));
  std::unique_ptr<TCRRecordSet> rs(FConnection->GetRecordSetClass()());
  rs->SetConnection(FConnection);
  rs->SetTransaction(FTransaction);
  rs->SetSQL(u"SELECT * FROM " + FTableName + u" WHERE 1=0");
  rs->SetProp(prFetchAll, true);
  rs->Open();
  FColumns.clear();
  for (TFieldDesc* f : rs->Fields()) {
    if (FSkipReadOnlyFieldDescs && f->FReadOnly) continue;
    TCRLoaderColumn column;
    column.FActualFieldNo = f->FActualFieldNo;
    column.FName = f->FName;
    column.FDataType = f->DataType();
    column.FSubDataType = f->SubDataType();
    column.FSize = f->FLength;
    column.FDataSize = f->FSize;
    column.FPrecision = f->FLength;
    column.FScale = f->FScale;
    FColumns.push_back(column);
  }
  rs->Close();
}

void TCRLoader::Reset() {
  FLastRow = -1;
  FLoadedRows = 0;
}

void TCRLoader::PutColumnData(std::int32_t col, std::int32_t row, const Variant&) {
  if (col < 0 || std::size_t(col) >= FColumns.size()) throw Exception(String(SInvalidColumnNumber));
  if (!(row >= FLastRow + 1 && row > 0 && row <= FLastRow + 2) && row != FLastRow)
    throw Exception(String(SInvalidRowNumber));
  if (!IsPutColumnDataAllowed()) throw Exception(String(SPutDataOutsideEvent));
}

TCRLoaderColumn& TCRLoader::GetColumnByName(StringView name) {
  for (TCRLoaderColumn& c : FColumns)
    if (SameText(c.FName, name)) return c;
  throw Exception(String(SInvalidColumnName));
}

// ---------------------------------------------------------------- TCRSimpleLoader

void TCRSimpleLoader::DoLoad(const std::function<void(TCRLoader&)>& putData) {
  if (FColumns.empty()) CreateColumns();
  TSQLInfo* info = FConnection->GetSQLInfo();
  String sql = u"INSERT INTO " + FTableName + u" (";
  String values;
  for (std::size_t i = 0; i < FColumns.size(); ++i) {
    if (i) {
      sql += u", ";
      values += u", ";
    }
    sql += FQuoteNames ? info->Quote(FColumns[i].FName) : info->QuoteIfNeed(FColumns[i].FName);
    values += u":p" + IntToStr(std::int64_t(i));
  }
  FCommand.reset(FConnection->GetCommandClass()());
  FCommand->SetConnection(FConnection);
  FCommand->SetTransaction(FTransaction);
  FCommand->SetSQL(sql + u") VALUES (" + values + u")");
  Reset();
  FRow.assign(FColumns.size(), Variant::Null());
  FPutDataAllowed = true;
  try {
    putData(*this);
  } catch (...) {
    FPutDataAllowed = false;
    throw;
  }
  FPutDataAllowed = false;
  if (FLastRow > 0) FlushRow();
}

void TCRSimpleLoader::PutColumnData(std::int32_t col, std::int32_t row, const Variant& value) {
  TCRLoader::PutColumnData(col, row, value);
  if (row != FLastRow) {
    if (FLastRow > 0) FlushRow();
    FLastRow = row;
  }
  FRow[std::size_t(col)] = value;
}

void TCRSimpleLoader::FlushRow() {
  for (std::size_t i = 0; i < FRow.size(); ++i) FCommand->Params()[i]->SetValue(FRow[i]);
  FCommand->Execute();
  ++FLoadedRows;
  FRow.assign(FColumns.size(), Variant::Null());
}

// ---------------------------------------------------------------- TCRAlerter

bool TCRAlerter::SetProp(TPropId prop, const Variant&) {
  ReportUnhandledProp(prop);
  return false;
}

bool TCRAlerter::GetProp(TPropId prop, Variant&) {
  ReportUnhandledProp(prop);
  return false;
}

}  // namespace vl
