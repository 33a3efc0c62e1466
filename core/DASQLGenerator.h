// Unit DASQLGenerator: the statements that write an edited record back to
// its table, re-read it, lock it, count a query's rows and list a table.
// TDASQLGenerator writes the provider-neutral forms; a provider subclass
// overrides the dialect's statements.
//
// A statement is written into six text builders and is their
// concatenation, in this order:
//
//   FHeaderSB | FFldSB | FMiddleSB | FFldParamSB | FCondSB | FFooterSB
//   "UPDATE t\r\nSET\r\n  "  "a = ?, b = ?"  "\r\nWHERE\r\n  "  ""  "id = ?"  ""
//
// Each "?" written is recorded with its builder and its builder-relative
// position, so a command learns where every placeholder stands without
// scanning the text again.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <vector>

#include "core/CRAccess.h"
#include "platform/EnumTypeInfo.h"

namespace vl {

enum _TStatementType : std::uint8_t {
  _stQuery, _stInsert, _stUpdate, _stDelete, _stLock, _stRefresh, _stCustom, _stRefreshQuick,
  _stRefreshCheckDeleted, _stBatchUpdate, _stRecCount
};
inline constexpr const char16_t* k_StatementTypeNames[] = {
    u"_stQuery",   u"_stInsert", u"_stUpdate",       u"_stDelete",
    u"_stLock",    u"_stRefresh", u"_stCustom",      u"_stRefreshQuick",
    u"_stRefreshCheckDeleted", u"_stBatchUpdate", u"_stRecCount"};
inline constexpr TEnumTypeInfo k_StatementTypeType{u"_TStatementType", k_StatementTypeNames};

inline constexpr char16_t STableInfoNameRequired[] = u"TableInfo name must be provided";
inline constexpr char16_t SBadStatementType[] = u"Bad statement type";
inline constexpr char16_t SNoSQLStatementProvided[] = u"No SQL statement provided";

// The builders of a statement, in output order.
enum TSQLBuilder : std::uint8_t { sbHeader, sbFld, sbMiddle, sbFldParam, sbCond, sbFooter };
inline constexpr std::size_t kSQLBuilderCount = 6;

// One parameter written into a statement: the field it takes its value
// from (old or new record), its name, the statement's role, and the
// position of its text inside its builder (0-based, end exclusive).
struct TGenParamInfo {
  TCRFieldDesc* FieldDesc = nullptr;
  bool Old = false;
  String ParamName;
  _TStatementType ParamType = _stQuery;
  std::int32_t StartPosition = 0;
  std::int32_t EndPosition = 0;
  TSQLBuilder Builder = sbHeader;
};

// What a generator needs of the data set it serves.
class TDAGeneratorService {
 public:
  virtual ~TDAGeneratorService() = default;
  // The record as it was (fetched or last applied) and as it is now.
  virtual std::uint8_t* OldRecBuf() = 0;
  virtual std::uint8_t* NewRecBuf() = 0;
  // The query as the user wrote it, and as it is sent (macros expanded,
  // filter added).
  virtual String BaseSQL() = 0;
  virtual String FinalSQL() = 0;
  // The data set's server-side filter condition (empty: none).
  virtual String FilterSQL() = 0;
  virtual bool CachedUpdates() = 0;
  // Whether the cached updates are being applied right now.
  virtual bool InCacheProcessing() = 0;
  // The full-refresh option, or a read-only data set.
  virtual bool FullRefresh() = 0;
  // Whether the data set knows the blob of the field as changed.
  virtual bool IsBlobModified(TCRFieldDesc* /*field*/) { return false; }
  // Raises through the data set's error path.
  [[noreturn]] virtual void RaiseError(const String& message);
};

// Invariants: FParamsInfo lists the parameters of the statement last
// generated, in text order within each builder; every entry's positions lie
// inside its builder; FOldRecBuf / FNewRecBuf are null or the service's
// buffers of the current generation.
class TDASQLGenerator : public TSQLGenerator {
 public:
  TDASQLGenerator(TDAGeneratorService& service, TCRRecordSet& recordSet);

  // The statement of the type for the current record (empty when the
  // record set has no updating table, or an update changes nothing).
  // paramsInfo, when given, receives the parameters with statement
  // positions (1-based, as the command expects). index >= 0 names a row of
  // a batch statement.
  String GenerateSQL(TDAParamsInfo* paramsInfo, _TStatementType statementType, bool modifiedFieldsOnly,
                     std::int32_t index = -1);
  // A refresh of the given fields only (empty: the updating table's).
  void SetRefreshFields(std::vector<TCRFieldDesc*> fields) { FRefreshFields = std::move(fields); }

  // ---- TSQLGenerator
  String GenerateTableSQL(const String& tableName, const String& orderFields) override;
  String GenerateRecCountSQL(bool useBaseSQL) override;
  String GenerateSelectValues(const String& valuesList) override { return u"SELECT " + valuesList; }
  String GenerateEmptyTableSQL(const String& tableName) override;
  String GenerateSmartFetchMetaInfoSQL() override;
  String GenerateSmartFetchKeyOnlySQL(const std::vector<TCRFieldDesc*>& keyFields) override;
  String GenerateSmartFetchDataByKeySQL(const TSmartFetchInfo& info, TDAParamsInfo& paramsInfo,
                                        PItemHeader firstItem, std::int32_t count) override;
  String PrepareSmartFetchDataByKeySQL(const String& sql, TSmartFetchInfo& info) override;

  // The clause functions with this generator's lexer.
  String SQLGetFrom(const String& sql) const;
  String SQLGetWhere(const String& sql) const;
  String SQLAddWhere(const String& sql, const String& condition) const;
  String SQLSetOrderBy(const String& sql, const String& fields) const;

  // Quoted when quote-names is on or the name needs quotes.
  String QuoteName(const String& name) const;

  const std::vector<TGenParamInfo>& ParamsInfo() const { return FParamsInfo; }
  // A builder-relative position as a statement position.
  std::int32_t GetParamOffset(const TGenParamInfo& info) const;
  // The ";"-separated aliases of the refreshed fields that have defaults.
  const String& RefreshSQLFields() const { return FRefreshSQLFields; }
  TCRTableInfo* TableInfo() const { return FTableInfo; }

  bool FDesignMode = false;
  bool FSubstituteParamName = true;

 protected:
  // ---- generation steps
  void Clear();
  String Concat() const;
  virtual void GetKeyAndDataFields(std::vector<TCRFieldDesc*>& keyFields, std::vector<TCRFieldDesc*>& dataFields,
                                   bool forRefresh);
  void GenerateSQLforUpdTable(_TStatementType statementType, const std::vector<TCRFieldDesc*>& keyFields,
                              const std::vector<TCRFieldDesc*>& dataFields, bool modifiedFieldsOnly,
                              std::int32_t index);
  virtual void GenerateInsertSQL(const std::vector<TCRFieldDesc*>& dataFields, bool modifiedFieldsOnly,
                                 std::int32_t index);
  virtual void GenerateUpdateSQL(const std::vector<TCRFieldDesc*>& keyFields,
                                 const std::vector<TCRFieldDesc*>& dataFields, bool modifiedFieldsOnly,
                                 std::int32_t index);
  virtual void GenerateDeleteSQL(const std::vector<TCRFieldDesc*>& keyFields,
                                 const std::vector<TCRFieldDesc*>& dataFields, std::int32_t index);
  virtual void GenerateLockSQL(const std::vector<TCRFieldDesc*>& keyFields,
                               const std::vector<TCRFieldDesc*>& dataFields, std::int32_t index);
  virtual void GenerateRefreshSQL(const std::vector<TCRFieldDesc*>& keyFields,
                                  const std::vector<TCRFieldDesc*>& dataFields);
  virtual void GenerateRefreshQuickSQL(const std::vector<TCRFieldDesc*>& keyFields,
                                       const std::vector<TCRFieldDesc*>& dataFields);
  virtual void GenerateRefreshCheckDeletedSQL(const std::vector<TCRFieldDesc*>& keyFields);
  // The WHERE terms of the statement into FCondSB.
  virtual void GenerateConditions(_TStatementType statementType, const std::vector<TCRFieldDesc*>& keyFields,
                                  const std::vector<TCRFieldDesc*>& dataFields, std::int32_t index);
  virtual void AddFieldToCondition(TCRFieldDesc* field, _TStatementType statementType, std::int32_t index);
  // Writes the parameter text into the builder and records it.
  void AddParam(TSQLBuilder sb, TCRFieldDesc* field, _TStatementType statementType, bool old, std::int32_t index);
  // Whether the statement takes the field's old value (else the current).
  bool UsesOldValue(_TStatementType statementType) const;
  bool FieldIsNull(TCRFieldDesc* field, bool old);
  bool FieldModified(TCRFieldDesc* field);
  // The column as it stands in the statement (with the table's alias or
  // name in front where needed).
  String FieldName(TCRFieldDesc* field, _TStatementType statementType) const;
  String FieldName(TCRFieldDesc* field, bool withTable) const;
  bool NeedTablePrefix(_TStatementType statementType) const;
  // The updating table's full name, normalised.
  String TableNameNormalized() const;
  bool IsFullRefresh() const { return FService.FullRefresh(); }
  bool QuoteNames() const { return FICommand->FQuoteNames; }
  const TSQLInfo& SQLInfo() const { return *FICommand->GetSQLInfo(); }
  const TSQLParserClass& ParserClass() const { return SQLInfo().ParserClass(); }
  // A key value of smart fetch's data-by-key statement as a literal.
  virtual String KeyLiteral(TCRFieldDesc* field, const Variant& value) const;
  // The record set's identity field, else null.
  TCRFieldDesc* IdentityField() const;
  void RaiseError(const String& message) const { FService.RaiseError(message); }
  String& SB(TSQLBuilder sb) { return FBuilders[sb]; }

  TDAGeneratorService& FService;
  TCRRecordSet* FIRecordSet;
  TCRCommand* FICommand;
  TCRTableInfo* FTableInfo = nullptr;
  std::array<String, kSQLBuilderCount> FBuilders;
  std::vector<TGenParamInfo> FParamsInfo;
  std::uint8_t* FOldRecBuf = nullptr;
  std::uint8_t* FNewRecBuf = nullptr;
  String FRefreshSQLFields;
  std::vector<TCRFieldDesc*> FRefreshFields;
};

// A provider's generator class: makes its generator for a data set and the
// data set's record set.
using TSQLGeneratorClass = std::unique_ptr<TDASQLGenerator> (*)(TDAGeneratorService& service,
                                                                TCRRecordSet& recordSet);

}  // namespace vl
