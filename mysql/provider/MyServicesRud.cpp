// Unit MyServicesRud: TCustomMyDataSetService, TCustomMyDataSetUpdater,
// TCustomMyFieldTypeMap and the thin data set TMyDataSet they serve.
#include "mysql/provider/MyServicesRud.h"

#include <cassert>
#include <cmath>

#include "mysql/protocol/MyCallRud.h"
#include "platform/FlagGuard.h"
#include "platform/NumberText.h"

namespace vl {

namespace {

// Bit mask of all three update kinds, so ApplyUpdates walks inserts, updates and deletes alike.
constexpr TUpdateRecKinds kAllKinds = (1u << ukUpdate) | (1u << ukInsert) | (1u << ukDelete);
constexpr char16_t kCurrentTimestamp[] = u"CURRENT_TIMESTAMP";
// A default of CURRENT_TIMESTAMP becomes this expression of the user layer.
constexpr char16_t kNowExpr[] = u"Now";
constexpr char16_t kColumnsKind[] = u"Columns";

// Precision 0 here: only FLOAT and DOUBLE ranges carry one.
TMyNumberRange Range(double min, double max) { return {min, max, 0}; }

// The precision of a DECIMAL column from its described length.
std::int32_t DecimalPrecision(const TMySQLFieldDesc& f) {
  const std::int32_t length = f.FDBLength + (f.FDBScale == 0 ? 1 : 0);
  // For example, FDBLength 12, scale 2, signed gives 12 - 1 - 1 = 10. FDBLength 5, scale 0, signed
  // gives 5 + 1 - 0 - 1 = 5.
  return length - (f.FDBScale > 0 ? 1 : 0) - (f.FIsUnsigned ? 0 : 1);
}

// MariaDB reports string defaults quoted ('abc', '' doubled inside) and a
// NULL default as the word NULL; older servers report the bare value.
std::optional<String> DefaultValueText(const String& columnDefault) {
  // The literal word NULL means there is no default at all.
  if (columnDefault == u"NULL") return std::nullopt;
  // Only text of at least two characters, quoted at both ends, is unquoted. For example, 'abc'
  // becomes abc.
  if (columnDefault.size() >= 2 && columnDefault.front() == u'\'' && columnDefault.back() == u'\'')
    return MySQLInfo().UnQuote(columnDefault);
  return columnDefault;
}

bool IsCurrentTimestampDefault(const String& text) {
  const String upper = UpperCase(text);
  // rfind(..., 0) == 0 is a prefix test on the upper-cased text, so current_timestamp(3) and now()
  // both match.
  return upper.rfind(kCurrentTimestamp, 0) == 0 || upper.rfind(u"NOW(", 0) == 0;
}

}  // namespace

// ---------------------------------------------------------------- number ranges

std::optional<TMyNumberRange> NumberRangeOf(const TMySQLFieldDesc& f) {
  const bool u = f.FIsUnsigned;
  switch (f.FMySQLType) {
    case MYSQL_TYPE_TINY: return u ? Range(0, 255) : Range(-128, 127);
    case MYSQL_TYPE_SHORT: return u ? Range(0, 65535) : Range(-32768, 32767);
    case MYSQL_TYPE_INT24: return u ? Range(0, 16777215) : Range(-8388608, 8388607);
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
      // A LONG or LONGLONG gets a range only when mapped to dtInt32. Unsigned gives 0..0, which
      // switches the range test off.
      if (f.DataType() != dtInt32) return std::nullopt;
      return u ? Range(0, 0) : Range(-2147483648.0, 2147483647.0);
    // The column length becomes the precision for floating types.
    case MYSQL_TYPE_FLOAT: return TMyNumberRange{-3.402823466E+38, 3.402823466E+38, f.FDBLength};
    case MYSQL_TYPE_DOUBLE: return TMyNumberRange{-1.7976931348623157E+308, 1.7976931348623157E+308, f.FDBLength};
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: {
      const std::int32_t scale = f.FDBScale;
      // With precision 10 and scale 2: 10^8 - 10^-2 = 99999999.99.
      const double max = std::pow(10.0, DecimalPrecision(f) - scale) - std::pow(10.0, -scale);
      return Range(-max, max);
    }
    // A four-digit YEAR holds the year itself: 0 (the zero year) to 2155.
    case MYSQL_TYPE_YEAR: return f.FDBLength == 2 ? Range(0, 99) : Range(0, 2155);
    default: return std::nullopt;
  }
}

TDataType TCustomMyFieldTypeMap::GetDataType(const TFieldDesc& field) {
  // A TIME column is stored as a date-time with sub-type dtTime, so the sub-type decides.
  if (field.DataType() == dtDateTime && field.SubDataType() == dtTime) return dtTime;
  return field.DataType();
}

// ---------------------------------------------------------------- updater

TCustomMyDataSetUpdater::TCustomMyDataSetUpdater(TCustomMyDataSetService& service) : FService(service) {}
TCustomMyDataSetUpdater::~TCustomMyDataSetUpdater() = default;

TMySQLCommand& TCustomMyDataSetUpdater::UpdateQuery() {
  CheckUpdateQuery();
  return *FUpdateQuery;
}

void TCustomMyDataSetUpdater::CheckUpdateQuery() {
  TMySQLConnection& c = FService.DataSet().Connection();
  // The command is reused only on the same connection. Otherwise it is replaced, which destroys
  // the old one.
  if (FUpdateQuery && FUpdateQuery->Connection() == &c) return;
  FUpdateQuery = std::make_unique<TMySQLCommand>();
  FUpdateQuery->SetConnection(&c);
  // Parameters come from the generator's placeholder list, not from scanning the text.
  FUpdateQuery->SetProp(prDisableParamScan, true);
  SetUpdateQueryOptions();
}

void TCustomMyDataSetUpdater::SetUpdateQueryOptions() {
  Variant enableBoolean;
  // The boolean setting is copied only when the record set reports one.
  if (FService.DataSet().RecordSet().GetProp(prEnableBoolean, enableBoolean))
    FUpdateQuery->SetProp(prEnableBoolean, enableBoolean);
}

void TCustomMyDataSetUpdater::CheckUpdateSQL(const String& sql, TDAParamsInfo& paramsInfo) {
  TMyDataSet& ds = FService.DataSet();
  TMySQLCommand& cmd = UpdateQuery();
  cmd.SetSQL(sql);
  cmd.ClearParams();
  for (TDAParamInfo& info : paramsInfo) {
    TParamDesc* p = cmd.AddParam();
    p->FName = info.ParamName;
    p->SetParamType(pdInput);
    p->SetDataType(info.FieldDesc->DataType());
    Variant v;
    // Placeholders marked Old, such as WHERE keys, take the value the record was read with. The
    // others take the edited value.
    ds.RecordSet().GetFieldAsVariant(info.FieldDesc, info.Old ? ds.OldRecBuf() : ds.NewRecBuf(), v);
    // A clear value is bound as SQL NULL.
    if (v.IsClear()) p->SetNull(true);
    else p->SetValue(v);
    // ParamRef ties each placeholder entry to the parameter just created.
    info.ParamRef = p;
  }
  cmd.SetParamsInfo(paramsInfo);
}

std::int32_t TCustomMyDataSetUpdater::PerformSQL(_TStatementType statementType) {
  TDAParamsInfo paramsInfo;
  const String sql = FService.SQLGenerator().GenerateSQL(&paramsInfo, statementType, true);
  // No statement is needed, so it returns -1 and runs nothing.
  if (sql.empty()) return -1;
  CheckUpdateSQL(sql, paramsInfo);
  TMySQLCommand& cmd = UpdateQuery();
  cmd.Execute();
  Variant rows;
  cmd.GetProp(prRowsProcessed, rows);
  // The affected-row count the command reports after Execute.
  return rows.AsInteger();
}

void TCustomMyDataSetUpdater::PerformAppend() {
  const std::int32_t rows = PerformSQL(_stInsert);
  // Zero rows fails. A count of -1 (nothing run) passes and still reads the identity.
  if (rows == 0) throw Exception(SUpdateFailed, {std::int64_t(rows)});
  ReadIdentity();
}

void TCustomMyDataSetUpdater::PerformUpdate() {
  const std::int32_t rows = PerformSQL(_stUpdate);
  // Exactly one row is required. -1 (no changes, nothing run) passes.
  if (rows == 0 || rows > 1) throw Exception(SUpdateFailed, {std::int64_t(rows)});
}

void TCustomMyDataSetUpdater::PerformDelete() {
  const std::int32_t rows = PerformSQL(_stDelete);
  if (rows == 0 || rows > 1) throw Exception(SUpdateFailed, {std::int64_t(rows)});
}

Variant TCustomMyDataSetUpdater::GetIdentityFieldValue() const {
  Variant id;
  FService.DataSet().Connection().GetProp(prLastInsertId, id);
  // A last insert id of 0 is treated as no generated value.
  if (id.IsClear() || id.AsInt64() == 0) return Variant();
  return Variant(id.AsInt64());
}

// The auto-increment value the server gave the new row, into the record.
void TCustomMyDataSetUpdater::ReadIdentity() {
  TMyDataSet& ds = FService.DataSet();
  const Variant id = GetIdentityFieldValue();
  if (id.IsClear()) return;
  for (TFieldDesc* f : ds.RecordSet().Fields())
    if (f->FIsAutoIncrement && ds.RecordSet().GetNull(f, ds.NewRecBuf())) {
      ds.RecordSet().PutFieldAsVariant(f, ds.NewRecBuf(), id);
      return;
    }
}

bool TCustomMyDataSetUpdater::IsRefreshQuickField(const TFieldDesc& field) {
  return static_cast<const TMySQLFieldDesc&>(field).FMySQLType == MYSQL_TYPE_TIMESTAMP;
}

void TCustomMyDataSetUpdater::SaveMaxRefreshQuickValue(const TFieldDesc& field, const Variant& value) {
  const auto& f = static_cast<const TMySQLFieldDesc&>(field);
  if (!IsRefreshQuickField(f) || f.FTableInfo == nullptr) return;
  // Only TIMESTAMP fields with table info are recorded. A clear value records 0.
  static_cast<TMyTableInfo*>(f.FTableInfo)->SaveMaxTimestamp(value.IsClear() ? 0 : value.AsDateTime().Value);
}

bool TCustomMyDataSetUpdater::LockCompare(const Variant& a, const Variant& b) {
  // Two clear values are equal. One clear and one set are unequal.
  if (a.IsClear() || b.IsClear()) return a.IsClear() == b.IsClear();
  if (a == b) return true;
  if (a.Type() != VarType::vtDate || b.Type() != VarType::vtDate) return false;
  // Date-time values are in days, so 86400000 turns them into rounded milliseconds.
  const double msA = std::round(a.AsDateTime().Value * 86400000.0);
  const double msB = std::round(b.AsDateTime().Value * 86400000.0);
  // Both must fall in the same second. For example, 12:00:00.400 and 12:00:00.900 match, but
  // 12:00:00.900 and 12:00:01.100 do not, despite a 200 ms gap.
  return std::floor(msA / 1000) == std::floor(msB / 1000) && std::fabs(msA - msB) < 1000;
}

// Runs a generated statement that returns rows into a record set of its own.
static std::unique_ptr<TMySQLRecordSet> OpenGenerated(TCustomMyDataSetService& service,
                                                      TCustomMyDataSetUpdater& updater,
                                                      _TStatementType statementType) {
  TMyDataSet& ds = service.DataSet();
  TDAParamsInfo paramsInfo;
  const String sql = service.SQLGenerator().GenerateSQL(&paramsInfo, statementType, false);
  auto rs = std::make_unique<TMySQLRecordSet>();
  rs->SetConnection(&ds.Connection());
  // All rows are fetched at open, so the caller can test RecordCount at once.
  rs->SetProp(prFetchAll, true);
  TMySQLCommand& cmd = *rs->Command();
  // Parameter scanning is turned off before the text is set, so the explicit parameters below are
  // the only ones.
  cmd.SetProp(prDisableParamScan, true);
  rs->SetSQL(sql);
  cmd.ClearParams();
  for (TDAParamInfo& info : paramsInfo) {
    TParamDesc* p = cmd.AddParam();
    p->FName = info.ParamName;
    p->SetDataType(info.FieldDesc->DataType());
    Variant v;
    ds.RecordSet().GetFieldAsVariant(info.FieldDesc, info.Old ? ds.OldRecBuf() : ds.NewRecBuf(), v);
    // A clear value is bound as NULL, as in CheckUpdateSQL.
    if (v.IsClear()) p->SetNull(true);
    else p->SetValue(v);
    info.ParamRef = p;
  }
  cmd.SetParamsInfo(paramsInfo);
  (void)updater;
  // The caller owns the returned record set and its connection use ends when it is destroyed.
  rs->Open();
  return rs;
}

void TCustomMyDataSetUpdater::CopyRefreshedRow(TMySQLRecordSet& source) {
  TMyDataSet& ds = FService.DataSet();
  TMySQLRecordSet& target = ds.RecordSet();
  std::unique_ptr<std::uint8_t[]> rec(source.AllocRecBuf());
  source.SetToBegin();
  source.GetNextRecord(rec.get());
  // Without full refresh, source columns are named _<n> after the target field index. For example,
  // _3 maps to Fields()[3]. Full refresh matches by field name.
  const bool byAlias = !ds.FullRefresh();
  for (TFieldDesc* from : source.Fields()) {
    TFieldDesc* to = nullptr;
    if (byAlias) {
      const String& alias = from->FName;
      std::int64_t index = -1;
      // Names that are not _ plus an in-range index get no target and are skipped.
      if (alias.size() > 1 && alias[0] == u'_' && TryParseInt64(StringToAnsi(alias.substr(1)), index) &&
          index >= 0 && std::size_t(index) < target.Fields().Count())
        to = target.Fields()[std::size_t(index)];
    } else {
      to = target.FindField(from->FName);
    }
    if (to == nullptr) continue;
    Variant v;
    source.GetFieldAsVariant(from, rec.get(), v);
    // The refreshed values land in the new-record buffer, not in the cache directly.
    target.PutFieldAsVariant(to, ds.NewRecBuf(), v);
  }
}

void TCustomMyDataSetUpdater::PerformRefreshRecord() {
  std::unique_ptr<TMySQLRecordSet> rs = OpenGenerated(FService, *this, _stRefresh);
  // Anything but exactly one row aborts, with the row count in the message.
  if (rs->RecordCount() != 1) throw Exception(SRefreshFailed, {std::int64_t(rs->RecordCount())});
  CopyRefreshedRow(*rs);
}

// Locks the record's row and checks that it still holds the values the
// record was read with.
void TCustomMyDataSetUpdater::PerformLock() {
  TMyDataSet& ds = FService.DataSet();
  std::unique_ptr<TMySQLRecordSet> rs = OpenGenerated(FService, *this, _stLock);
  // A missing row (0) or a duplicate aborts the lock.
  if (rs->RecordCount() != 1) throw Exception(SUpdateFailed, {std::int64_t(rs->RecordCount())});
  std::unique_ptr<std::uint8_t[]> rec(rs->AllocRecBuf());
  rs->SetToBegin();
  rs->GetNextRecord(rec.get());
  for (TFieldDesc* f : rs->Fields()) {
    TFieldDesc* mine = ds.RecordSet().FindField(f->FName);
    // Blobs and columns with no field of the same name are not compared.
    if (mine == nullptr || mine->IsBlob()) continue;
    Variant locked, old;
    rs->GetFieldAsVariant(f, rec.get(), locked);
    // The value is compared with the old buffer, meaning the value the record was read with, not
    // the edited one.
    ds.RecordSet().GetFieldAsVariant(mine, ds.OldRecBuf(), old);
    if (!LockCompare(locked, old)) throw Exception(SUpdateFailed, {std::int64_t(0)});
  }
}

// ---------------------------------------------------------------- service

TCustomMyDataSetService::TCustomMyDataSetService(TMyDataSet* dataSet) : FDataSet(dataSet) {}
TCustomMyDataSetService::~TCustomMyDataSetService() = default;

TMyDataSet& TCustomMyDataSetService::DataSet() const {
  // Every service call needs an attached data set.
  assert(FDataSet != nullptr);
  return *FDataSet;
}

void TCustomMyDataSetService::SetDataSet(TMyDataSet* value) {
  FDataSet = value;
  // The generator and updater are bound to the previous data set. They are dropped here and
  // recreated lazily for the new one.
  FGenerator.reset();
  FUpdater.reset();
}

std::unique_ptr<TCustomMyDataSetUpdater> TCustomMyDataSetService::CreateDataSetUpdater() {
  return std::make_unique<TCustomMyDataSetUpdater>(*this);
}

std::unique_ptr<TCustomMySQLGenerator> TCustomMyDataSetService::CreateSQLGenerator() {
  auto gen = std::make_unique<TCustomMySQLGenerator>(DataSet(), DataSet().RecordSet());
  // The generator starts from the settings stored so far.
  gen->FCheckRowVersion = FCheckRowVersion;
  gen->FLockRecordType = FLockRecordType;
  return gen;
}

TCustomMySQLGenerator& TCustomMyDataSetService::SQLGenerator() {
  // The generator is created on first use and kept until SetDataSet.
  if (!FGenerator) FGenerator = CreateSQLGenerator();
  return *FGenerator;
}

TCustomMyDataSetUpdater& TCustomMyDataSetService::Updater() {
  if (!FUpdater) FUpdater = CreateDataSetUpdater();
  return *FUpdater;
}

bool TCustomMyDataSetService::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prCheckRowVersion:
      FCheckRowVersion = value.AsBoolean();
      // An existing generator is updated too, so the change takes effect without recreating it.
      if (FGenerator) FGenerator->FCheckRowVersion = FCheckRowVersion;
      return true;
    case prLockRecordType:
      FLockRecordType = TLockRecordType(value.AsInteger());
      if (FGenerator) FGenerator->FLockRecordType = FLockRecordType;
      return true;
    case prAutoIncrementReadOnly: FAutoIncrementReadOnly = value.AsBoolean(); return true;
    case prSaveBlobsAsHex: FSaveBlobsAsHex = value.AsBoolean(); return true;
    // Unknown properties are reported and answer false.
    default: ReportUnhandledProp(prop); return false;
  }
}

bool TCustomMyDataSetService::GetProp(TPropId prop, Variant& value) const {
  switch (prop) {
    case prCheckRowVersion: value = FCheckRowVersion; return true;
    case prLockRecordType: value = std::int32_t(FLockRecordType); return true;
    case prAutoIncrementReadOnly: value = FAutoIncrementReadOnly; return true;
    case prSaveBlobsAsHex: value = FSaveBlobsAsHex; return true;
    default: ReportUnhandledProp(prop); return false;
  }
}

bool TCustomMyDataSetService::DetectCanModify() const {
  TMyDataSet& ds = DataSet();
  // A read-only or RudDirectional record set never allows modification.
  if (ds.ReadOnly() || ds.RecordSet().RudDirectional()) return false;
  for (TFieldDesc* f : ds.RecordSet().Fields())
    if (!f->FReadOnly && !f->FHidden && !f->IsCalculated()) return true;
  // Otherwise only the data set's own INSERT, UPDATE or DELETE text makes it modifiable.
  return !ds.FSQLInsert.empty() || !ds.FSQLUpdate.empty() || !ds.FSQLDelete.empty();
}

void TCustomMyDataSetService::InitCursor() {
  TMyDataSet& ds = DataSet();
  // Auto-increment fields are locked only when both settings are on.
  if (!ds.SetFieldsReadOnlyOn() || !FAutoIncrementReadOnly) return;
  for (TFieldDesc* f : ds.RecordSet().Fields())
    if (f->FIsAutoIncrement) f->FReadOnly = true;
}

String TCustomMyDataSetService::SetFieldOrigin(const TCRFieldDesc& field) const {
  // Without table info, the result is the bare column name.
  if (field.FTableInfo == nullptr) return field.FActualName;
  const TCRTableInfo& t = *field.FTableInfo;
  // The alias wins over the table name. For example, alias t and column id give t.id after
  // normalisation.
  return MySQLInfo().NormalizeName(t.FTableAlias.empty() ? t.FTableName : t.FTableAlias) + u"." + field.FActualName;
}

void TCustomMyDataSetService::FillFieldsDefaultValues() {
  TMyDataSet& ds = DataSet();
  TMySQLRecordSet& rs = ds.RecordSet();
  const std::int32_t idx = rs.UpdatingTableIdx();
  // Without an updating table, no defaults are read.
  if (idx < 0) return;
  String database, table;
  MySQLInfo().SplitObjectName(rs.TablesInfo()[idx]->FTableName, database, table);
  // An unqualified table uses the connection's current database.
  database = database.empty() ? ds.Connection().Database() : MySQLInfo().UnQuote(database);
  // The factory returned by GetMetaDataClass is called. The resulting object is owned here.
  std::unique_ptr<TCRMetaData> meta(ds.Connection().GetMetaDataClass()());
  std::unique_ptr<TMemData> columns =
      meta->GetMetaData(&ds.Connection(), ds.Connection().GetInternalTransaction(), kColumnsKind,
                        // Given as values, not as name=value lines: a name may hold a line break.
                        TCRMetaData::TRestrictions{{u"table_schema", database},
                                                   {u"table_name", MySQLInfo().UnQuote(table)}});
  TFieldDesc* nameField = columns->FieldByName(u"COLUMN_NAME");
  TFieldDesc* defaultField = columns->FieldByName(u"DEFAULT_VALUE");
  std::unique_ptr<std::uint8_t[]> rec(columns->AllocRecBuf());
  columns->SetToBegin();
  for (;;) {
    columns->GetNextRecord(rec.get());
    // The EOF test follows the fetch, so the last real row is processed before the loop ends.
    if (columns->GetEOF()) break;
    Variant name, value;
    columns->GetFieldAsVariant(nameField, rec.get(), name);
    columns->GetFieldAsVariant(defaultField, rec.get(), value);
    // Columns with no default, or a NULL default, leave field defaults untouched.
    if (value.IsClear()) continue;
    const std::optional<String> text = DefaultValueText(value.AsString());
    if (!text) continue;
    for (TFieldDesc* f : rs.Fields()) {
      auto* field = static_cast<TCRFieldDesc*>(f);
      // Fields must match by actual name, ignoring case, and belong to the updating table, so a
      // same-named joined column is skipped.
      if (!SameText(field->FActualName, name.AsString()) || field->FTableInfo != rs.TablesInfo()[idx]) continue;
      // A boolean default of "0" becomes False. Any other text, such as "1", becomes True.
      if (field->DataType() == dtBoolean) field->FDefaultExpr = *text == u"0" ? u"False" : u"True";
      else if (IsCurrentTimestampDefault(*text)) field->FDefaultExpr = kNowExpr;
      else field->FDefaultExpr = *text;
    }
  }
}

std::int32_t TCustomMyDataSetService::GetRecCount() {
  TMyDataSet& ds = DataSet();
  // The data set's own count statement takes precedence over the generated one.
  const String sql = ds.FSQLRecCount.empty() ? SQLGenerator().GenerateRecCountSQL(false) : ds.FSQLRecCount;
  if (sql.empty()) return 0;
  // The flag is set only for this scope, so BreakExec and Executing see the count while it runs.
  TFlagGuard counting(FInGetRecordCount);
  // The updater's command is shared with the update statements, so its result-set request is reset
  // on every exit.
  TMySQLCommand& cmd = Updater().UpdateQuery();
  cmd.SetSQL(sql);
  cmd.ClearParams();
  cmd.FRequestResultset = true;
  std::int32_t count = 0;
  try {
    cmd.Execute();
    TMySQLAPI& api = ds.Connection().MySQLAPI();
    if (PMYSQL_RES res = cmd.SQLResult()) {
      if (PMYSQL_ROW row = api.mysql_fetch_row(res)) {
        std::int64_t n = 0;
        // The first column of the first row is the count. Text that does not parse leaves 0.
        if (TryParseInt64(api._mysql_fetch_value_str(row, 0), n)) count = std::int32_t(n);
        // The remaining rows are drained so the result is fully read before Close.
        while (api.mysql_fetch_row(res) != nullptr) {
        }
      }
    }
  } catch (...) {
    // On failure the command is restored the same way before the error propagates.
    cmd.FRequestResultset = false;
    cmd.Close();
    throw;
  }
  cmd.FRequestResultset = false;
  cmd.Close();
  return count;
}

void TCustomMyDataSetService::BreakExec() {
  // Cancelling only touches the command while a count is running.
  if (FInGetRecordCount) Updater().UpdateQuery().BreakExec();
}

bool TCustomMyDataSetService::Executing() const { return FInGetRecordCount; }

void TCustomMyDataSetService::SetNumberRange() {
  // Ranges are rebuilt from scratch on each open, keyed by field name. Fields without a range get
  // no entry.
  FNumberRanges.clear();
  for (TFieldDesc* f : DataSet().RecordSet().Fields())
    if (auto range = NumberRangeOf(*static_cast<TMySQLFieldDesc*>(f))) FNumberRanges[f->FName] = *range;
}

bool TCustomMyDataSetService::OpenNext() {
  TMyDataSet& ds = DataSet();
  if (!ds.Active()) {
    // A closed data set opens its first result, which counts as success.
    ds.Open();
    return true;
  }
  if (ds.RecordSet().Prepared()) throw Exception(String(SOpenNextPrepared));
  if (ds.FetchAll()) throw Exception(String(SOpenNextFetchAll));
  Variant canOpenNext;
  ds.RecordSet().GetProp(prIsCanOpenNext, canOpenNext);
  // With no further result, the data set is closed and the answer is false.
  if (!canOpenNext.AsBoolean()) {
    ds.Close();
    return false;
  }
  // The flag is set around the reopen so the record set moves to its next result. It is cleared on
  // both success and failure.
  ds.RecordSet().SetProp(prOpenNext, true);
  try {
    ds.Close();
    ds.Open();
  } catch (...) {
    ds.RecordSet().SetProp(prOpenNext, false);
    throw;
  }
  ds.RecordSet().SetProp(prOpenNext, false);
  return true;
}

// ---------------------------------------------------------------- data set

TMyDataSet::TMyDataSet(TMySQLConnection& connection, TCustomMyDataSetService* service)
    : FConnection(connection), FRecordSet(std::make_unique<TMySQLRecordSet>()) {
  if (service == nullptr) {
    // Without a given service the data set creates and owns one.
    FOwnService = std::make_unique<TCustomMyDataSetService>(this);
    service = FOwnService.get();
  }
  FService = service;
  FService->SetDataSet(this);
  FRecordSet->SetConnection(&connection);
  // Fetch-all and cached updates are on from the start. Every edit stays pending until
  // ApplyUpdates.
  FRecordSet->SetProp(prFetchAll, true);
  FRecordSet->SetProp(prSetFieldsReadOnly, true);
  FRecordSet->SetCachedUpdates(true);
  FRecordSet->SetOnApplyRecord(
      [this](TUpdateRecKind kind, TUpdateRecAction& action, bool) { ApplyRecord(kind, action); });
}

TMyDataSet::~TMyDataSet() {
  if (FRecordSet->Active()) Close();
  // An outside service is detached so it keeps no pointer to this data set. The own service is
  // destroyed with it.
  if (FService != nullptr && FOwnService == nullptr) FService->SetDataSet(nullptr);
}

void TMyDataSet::SetKeyFields(const String& value) { FRecordSet->SetProp(prKeyFields, value); }
void TMyDataSet::SetUpdatingTable(const String& value) { FRecordSet->SetProp(prUpdatingTable, value); }
void TMyDataSet::SetFullRefresh(bool value) {
  FFullRefresh = value;
  FRecordSet->SetProp(prFullRefresh, value);
}
void TMyDataSet::SetReadOnly(bool value) {
  FReadOnly = value;
  FRecordSet->SetProp(prReadOnly, value);
}
void TMyDataSet::SetQuoteNames(bool value) { FRecordSet->GetCommand()->FQuoteNames = value; }
void TMyDataSet::SetFetchAll(bool value) {
  FFetchAll = value;
  FRecordSet->SetProp(prFetchAll, value);
}
void TMyDataSet::SetFieldsReadOnly(bool value) {
  FSetFieldsReadOnly = value;
  FRecordSet->SetProp(prSetFieldsReadOnly, value);
}

String TMyDataSet::FinalSQL() {
  // A blank filter leaves the query text unchanged.
  if (Trim(FFilterSQL).empty()) return FSQL;
  return _AddWhere(FSQL, FFilterSQL, MySQLInfo().ParserClass());
}

void TMyDataSet::Open() {
  FRecordSet->SetSQL(FinalSQL());
  FRecordSet->Open();
  // The updating table is detected only when none was set.
  if (FRecordSet->UpdatingTableIdx() < 0) FRecordSet->InitUpdatingTableIdx();
  // The buffers are sized after Open, once the record size is known, and handed to the record set
  // for applying.
  FNewRecBuf.reset(FRecordSet->AllocRecBuf());
  FOldRecBuf.reset(FRecordSet->AllocRecBuf());
  FRecordSet->SetCacheRecBuf(FNewRecBuf.get(), FOldRecBuf.get());
  // InitCursor runs first, then defaults, then ranges. Each needs the fields described by Open.
  FService->InitCursor();
  if (FDefaultValues) FService->FillFieldsDefaultValues();
  if (FNumberRange) FService->SetNumberRange();
}

void TMyDataSet::Close() {
  FRecordSet->Close();
  // The record set stops using the buffers before they are freed.
  FRecordSet->SetCacheRecBuf(nullptr, nullptr);
  FNewRecBuf.reset();
  FOldRecBuf.reset();
}

TCRFieldDesc* TMyDataSet::Field(StringView name) const {
  return static_cast<TCRFieldDesc*>(FRecordSet->FieldByName(name));
}

void TMyDataSet::GoTo(std::int32_t recNo) {
  FRecordSet->SetRecordNo(recNo);
  // If the record set could not reach recNo (for example 0, or past the count), this throws.
  if (FRecordSet->GetRecordNo() != recNo) throw Exception(SListIndexOutOfBounds, {std::int64_t(recNo)});
}

Variant TMyDataSet::Value(std::int32_t recNo, StringView field) {
  GoTo(recNo);
  // A private buffer is used, so the apply buffers are untouched.
  std::unique_ptr<std::uint8_t[]> rec(FRecordSet->AllocRecBuf());
  FRecordSet->GetRecord(rec.get());
  Variant v;
  FRecordSet->GetFieldAsVariant(Field(field), rec.get(), v);
  return v;
}

void TMyDataSet::Edit(std::int32_t recNo, const TValues& values) {
  GoTo(recNo);
  std::unique_ptr<std::uint8_t[]> rec(FRecordSet->AllocRecBuf());
  FRecordSet->GetRecord(rec.get());
  FRecordSet->EditRecord(rec.get());
  for (const auto& [name, value] : values) FRecordSet->PutFieldAsVariant(Field(name), rec.get(), value);
  // Posting only caches the edit. It reaches the server at ApplyUpdates.
  FRecordSet->PostRecord(rec.get());
}

void TMyDataSet::Append(const TValues& values) {
  std::unique_ptr<std::uint8_t[]> rec(FRecordSet->AllocRecBuf());
  FRecordSet->InitRecord(rec.get());
  // Complex fields are created in the fresh buffer before any value is stored.
  FRecordSet->CreateComplexFields(rec.get(), true);
  for (const auto& [name, value] : values) FRecordSet->PutFieldAsVariant(Field(name), rec.get(), value);
  FRecordSet->AppendRecord(rec.get());
}

void TMyDataSet::Delete(std::int32_t recNo) {
  GoTo(recNo);
  FRecordSet->DeleteRecord();
}

void TMyDataSet::ApplyRecord(TUpdateRecKind kind, TUpdateRecAction& action) {
  TCustomMyDataSetUpdater& updater = FService->Updater();
  switch (kind) {
    case ukInsert: updater.PerformAppend(); break;
    case ukUpdate: updater.PerformUpdate(); break;
    case ukDelete: updater.PerformDelete(); break;
  }
  // The record is marked applied only if the statement above did not throw.
  action = urApplied;
}

void TMyDataSet::ApplyUpdates() {
  {
    TFlagGuard applying(FInApply);
    // FInApply is true only during the walk. CommitUpdates runs only when no record threw.
    FRecordSet->ApplyUpdates(kAllKinds);
  }
  FRecordSet->CommitUpdates();
}

void TMyDataSet::LoadCurrent() {
  // The edited record goes to the new buffer and the record as read goes to the old buffer,
  // matching what the generator binds.
  FRecordSet->GetRecord(FNewRecBuf.get());
  FRecordSet->GetOldRecord(FOldRecBuf.get());
}

void TMyDataSet::RefreshRecord(std::int32_t recNo) {
  GoTo(recNo);
  LoadCurrent();
  std::unique_ptr<std::uint8_t[]> rec(FRecordSet->AllocRecBuf());
  FRecordSet->GetRecord(rec.get());
  FRecordSet->EditRecord(rec.get());
  // The swap makes the edited copy the new buffer, so CopyRefreshedRow writes into it. rec now
  // holds the loaded record.
  FNewRecBuf.swap(rec);
  try {
    FService->Updater().PerformRefreshRecord();
  } catch (...) {
    // On failure the buffers are swapped back before rethrowing.
    FNewRecBuf.swap(rec);
    throw;
  }
  // After the swap back, rec holds the refreshed row, which is posted with the local-update flag
  // set and then restored to its prior value.
  FNewRecBuf.swap(rec);
  const bool local = FRecordSet->LocalUpdate();
  FRecordSet->SetLocalUpdate(true);
  FRecordSet->PostRecord(rec.get());
  FRecordSet->SetLocalUpdate(local);
}

void TMyDataSet::LockRecord(std::int32_t recNo) {
  GoTo(recNo);
  LoadCurrent();
  // The lock compares against the old buffer just loaded.
  FService->Updater().PerformLock();
}

String TMyDataSet::GeneratedSQL(std::int32_t recNo, _TStatementType statementType) {
  GoTo(recNo);
  LoadCurrent();
  // With no parameter list, the placeholders are left in the text unbound.
  return FService->SQLGenerator().GenerateSQL(nullptr, statementType, true);
}

}  // namespace vl
