// Unit MyServicesRud: what an edited MySQL data set needs beyond its record
// set. TCustomMyDataSetService creates the SQL generator and the updater,
// counts records, moves to the next result, reads column defaults and sets
// number ranges; TCustomMyDataSetUpdater runs the generated statements with
// the record's values, reads auto-increment values back and compares lock
// values; TCustomMyFieldTypeMap answers the type of a mapped field.
//
// TMyDataSet is the thin owner those services work for: a MySQL record set
// with cached updates, its query text, filter, key fields and updating
// table, and the old and new record buffers of the record being applied.
// ApplyUpdates walks the cache (core cached updates) and OnApplyRecord runs
// the generated INSERT, UPDATE or DELETE of each record.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "mysql/provider/MyClassesRud.h"
#include "mysql/provider/MySQLGeneratorRud.h"

namespace vl {

// ---------------------------------------------------------------- properties

inline constexpr TPropId prCheckRowVersion = 101;
inline constexpr TPropId prLockRecordType = 102;
inline constexpr TPropId prAutoIncrementReadOnly = 103;
inline constexpr TPropId prSaveBlobsAsHex = 114;

// ---------------------------------------------------------------- messages

inline constexpr char16_t SOpenNextPrepared[] = u"Cannot OpenNext if statement is Prepared";
inline constexpr char16_t SOpenNextFetchAll[] = u"OpenNext is not compatible with FetchAll = True";
// An applied statement that matched no row (changed or deleted by someone
// else, or its row version moved on): the record stays pending.
inline constexpr char16_t SUpdateFailed[] = u"Update failed. Found %d records";
inline constexpr char16_t SRefreshFailed[] = u"Refresh failed. Found %d records";
// The SQL monitor's name of the record-count statement.
inline constexpr char16_t SGetRecCount[] = u"Get RecCount";

// ---------------------------------------------------------------- number ranges

// The range a numeric column's values must lie in. Min == Max == 0 switches
// the range test off.
struct TMyNumberRange {
  double Min = 0;
  double Max = 0;
  // FLOAT / DOUBLE: the precision the field takes (the column length).
  std::int32_t Precision = 0;
};

// The range of a column of the MySQL type; nothing for a type without one.
std::optional<TMyNumberRange> NumberRangeOf(const TMySQLFieldDesc& field);

// ---------------------------------------------------------------- field type map

class TCustomMyFieldTypeMap {
 public:
  // The stored type, except that a TIME column held as a date-time reports
  // dtTime.
  static TDataType GetDataType(const TFieldDesc& field);
};

class TMyDataSet;
class TCustomMyDataSetService;

// ---------------------------------------------------------------- updater

// Runs the generated statements of one data set through its update command.
// Invariants: FUpdateQuery, when set, belongs to the data set's connection
// and is not prepared.
class TCustomMyDataSetUpdater {
 public:
  explicit TCustomMyDataSetUpdater(TCustomMyDataSetService& service);
  ~TCustomMyDataSetUpdater();

  // Generates the statement of the kind for the record being applied, runs
  // it with the record's values and returns the rows it affected (-1: no
  // statement was needed, as for an UPDATE that changes nothing).
  std::int32_t PerformSQL(_TStatementType statementType);
  // Runs INSERT, reads the auto-increment value back into the new record.
  void PerformAppend();
  void PerformUpdate();
  void PerformDelete();
  // Re-reads the current record (refresh statement) into the new record.
  void PerformRefreshRecord();
  void PerformLock();
  // The connection's last insert id; empty for 0.
  Variant GetIdentityFieldValue() const;
  bool ReturnParamsAsFields() const { return true; }
  void CheckUpdateQuery();
  void SetUpdateQueryOptions();
  // Hands the generated text and the placeholder positions to the update
  // command, with one parameter per placeholder holding the record's value.
  void CheckUpdateSQL(const String& sql, TDAParamsInfo& paramsInfo);
  static bool IsRefreshQuickField(const TFieldDesc& field);
  void SaveMaxRefreshQuickValue(const TFieldDesc& field, const Variant& value);
  // Lock values compare equal when the generic comparison does, or when
  // both are date-times agreeing to the second whose milliseconds differ
  // by less than 1000.
  static bool LockCompare(const Variant& a, const Variant& b);

  TMySQLCommand& UpdateQuery();

 private:
  void ReadIdentity();
  void CopyRefreshedRow(TMySQLRecordSet& source);

  TCustomMyDataSetService& FService;
  std::unique_ptr<TMySQLCommand> FUpdateQuery;
};

// ---------------------------------------------------------------- service

// Invariants: FGenerator and FUpdater serve FDataSet once created; the
// record-count flag is set only while GetRecCount runs.
class TCustomMyDataSetService {
 public:
  explicit TCustomMyDataSetService(TMyDataSet* dataSet = nullptr);
  ~TCustomMyDataSetService();

  std::unique_ptr<TCustomMyDataSetUpdater> CreateDataSetUpdater();
  std::unique_ptr<TCustomMySQLGenerator> CreateSQLGenerator();
  bool DetectCanModify() const;
  // Auto-increment fields become read-only when the data set sets fields
  // read-only and FAutoIncrementReadOnly is on.
  void InitCursor();
  // The updating table's column defaults (metadata kind "Columns") as the
  // fields' default expressions.
  void FillFieldsDefaultValues();
  // "table.column" (alias, else name, normalised), or the column alone.
  String SetFieldOrigin(const TCRFieldDesc& field) const;
  std::int32_t GetRecCount();
  void BreakExec();
  bool Executing() const;
  // Each numeric field's range by its column type (NumberRange option).
  void SetNumberRange();
  const std::map<String, TMyNumberRange>& NumberRanges() const { return FNumberRanges; }
  bool SetProp(TPropId prop, const Variant& value);
  bool GetProp(TPropId prop, Variant& value) const;
  // Closes the data set and opens its next result; false when none follows.
  bool OpenNext();

  TCustomMySQLGenerator& SQLGenerator();
  TCustomMyDataSetUpdater& Updater();
  TMyDataSet& DataSet() const;
  void SetDataSet(TMyDataSet* value);

  bool FAutoIncrementReadOnly = true;
  bool FSaveBlobsAsHex = true;

 private:
  TMyDataSet* FDataSet;
  std::unique_ptr<TCustomMySQLGenerator> FGenerator;
  std::unique_ptr<TCustomMyDataSetUpdater> FUpdater;
  std::map<String, TMyNumberRange> FNumberRanges;
  bool FInGetRecordCount = false;
  // Settings kept until the generator exists.
  bool FCheckRowVersion = false;
  TLockRecordType FLockRecordType = ilrImmediately;
};

// ---------------------------------------------------------------- data set

// Invariants: FRecordSet exists and uses FConnection; it holds cached
// updates (every edit stays pending until ApplyUpdates); FNewRecBuf and
// FOldRecBuf are the record set's record size while it is open.
class TMyDataSet : public TDAGeneratorService {
 public:
  using TValues = std::vector<std::pair<String, Variant>>;

  explicit TMyDataSet(TMySQLConnection& connection, TCustomMyDataSetService* service = nullptr);
  ~TMyDataSet() override;
  TMyDataSet(const TMyDataSet&) = delete;
  TMyDataSet& operator=(const TMyDataSet&) = delete;

  void SetSQL(const String& value) { FSQL = value; }
  const String& SQL() const { return FSQL; }
  void SetFilterSQL(const String& value) { FFilterSQL = value; }
  void SetKeyFields(const String& value);
  void SetUpdatingTable(const String& value);
  void SetFullRefresh(bool value);
  void SetReadOnly(bool value);
  void SetQuoteNames(bool value);
  void SetFetchAll(bool value);
  // Fields read-only unless of the updating table (auto-increment too,
  // with the service's setting).
  void SetFieldsReadOnly(bool value);
  // Column defaults from the server's catalogue at open.
  void SetDefaultValues(bool value) { FDefaultValues = value; }
  void SetNumberRange(bool value) { FNumberRange = value; }
  bool ReadOnly() const { return FReadOnly; }
  bool SetFieldsReadOnlyOn() const { return FSetFieldsReadOnly; }
  bool FetchAll() const { return FFetchAll; }
  // An own INSERT / UPDATE / DELETE text makes a data set modifiable.
  String FSQLInsert, FSQLUpdate, FSQLDelete;
  // The data set's own record-count statement (empty: generated).
  String FSQLRecCount;

  void Open();
  void Close();
  bool Active() const { return FRecordSet->Active(); }

  // Records are numbered from 1 in the current view.
  std::int32_t RecordCount() const { return FRecordSet->RecordCount(); }
  Variant Value(std::int32_t recNo, StringView field);
  void Edit(std::int32_t recNo, const TValues& values);
  void Append(const TValues& values);
  void Delete(std::int32_t recNo);
  // Applies the pending edits in order; a record that fails stops the walk
  // (it and the ones after it stay pending) and its error propagates.
  // Applied records are committed to the cache.
  void ApplyUpdates();
  bool UpdatesPending() const { return FRecordSet->GetUpdatesPending(); }
  // Re-reads / locks the record through the generated statement.
  void RefreshRecord(std::int32_t recNo);
  void LockRecord(std::int32_t recNo);

  // The statement the record would be written back, refreshed or locked
  // with (its placeholders not yet filled), for inspection.
  String GeneratedSQL(std::int32_t recNo, _TStatementType statementType);

  TMySQLRecordSet& RecordSet() const { return *FRecordSet; }
  TMySQLConnection& Connection() const { return FConnection; }
  TCustomMyDataSetService& Service() const { return *FService; }
  TCRFieldDesc* Field(StringView name) const;

  // ---- TDAGeneratorService
  std::uint8_t* OldRecBuf() override { return FOldRecBuf.get(); }
  std::uint8_t* NewRecBuf() override { return FNewRecBuf.get(); }
  String BaseSQL() override { return FSQL; }
  String FinalSQL() override;
  String FilterSQL() override { return FFilterSQL; }
  bool CachedUpdates() override { return true; }
  bool InCacheProcessing() override { return FInApply; }
  bool FullRefresh() override { return FFullRefresh || FReadOnly; }

 private:
  void GoTo(std::int32_t recNo);
  // The current record into both apply buffers.
  void LoadCurrent();
  void ApplyRecord(TUpdateRecKind kind, TUpdateRecAction& action);

  TMySQLConnection& FConnection;
  std::unique_ptr<TMySQLRecordSet> FRecordSet;
  std::unique_ptr<TCustomMyDataSetService> FOwnService;
  TCustomMyDataSetService* FService;
  String FSQL, FFilterSQL;
  bool FFullRefresh = false;
  bool FReadOnly = false;
  bool FSetFieldsReadOnly = true;
  bool FFetchAll = true;
  bool FDefaultValues = false;
  bool FNumberRange = false;
  bool FInApply = false;
  std::unique_ptr<std::uint8_t[]> FNewRecBuf, FOldRecBuf;
};

}  // namespace vl
