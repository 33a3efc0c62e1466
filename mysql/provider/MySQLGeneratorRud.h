// Unit MySQLGeneratorRud: the MySQL forms of the update, lock, refresh,
// table, HANDLER, record-count and TRUNCATE statements. Names go through
// TMySQLInfo (back quotes, reserved words quoted); values are never written
// into the text except by the connection's escaper (the largest TIMESTAMP
// of a quick refresh, the keys of smart fetch).
#pragma once

#include <cstdint>

#include "core/DASQLGenerator.h"
#include "mysql/provider/MyClassesRud.h"
#include "platform/EnumTypeInfo.h"

namespace vl {

enum TLockRecordType : std::uint8_t { ilrImmediately, ilrDelayed };
inline constexpr const char16_t* kLockRecordTypeNames[] = {u"ilrImmediately", u"ilrDelayed"};
inline constexpr TEnumTypeInfo kLockRecordTypeType{u"TLockRecordType", kLockRecordTypeNames};

// Table lock kinds.
enum TLockType : std::uint8_t { iltRead, iltReadLocal, iltWrite, iltWriteLowPriority };
inline constexpr const char16_t* kLockTypeNames[] = {u"iltRead", u"iltReadLocal", u"iltWrite",
                                                     u"iltWriteLowPriority"};
inline constexpr TEnumTypeInfo kLockTypeType{u"TLockType", kLockTypeNames};

inline constexpr char16_t STimestampFieldRequired[] = u"Timestamp field required";

// The HANDLER row limit when none is set.
inline constexpr std::int32_t kHandlerNoLimit = 2147483647;

// Invariants: FLimit is -1 (no limit) or >= 0; FOffset >= 0; the record set
// served is a TMySQLRecordSet.
class TCustomMySQLGenerator : public TDASQLGenerator {
 public:
  TCustomMySQLGenerator(TDAGeneratorService& service, TMySQLRecordSet& recordSet);

  String GenerateTableSQL(const String& tableName, const String& orderFields) override;
  // The query's row count: "SELECT COUNT(*) FROM …" in place of the select
  // list, or the query as a derived table "q" whenever replacing the list
  // would count something else (DISTINCT, GROUP BY, HAVING, UNION, LIMIT,
  // no FROM). Empty for a text without SELECT.
  String GenerateRecCountSQL(bool useBaseSQL) override;
  // "TRUNCATE TABLE " and the normalised name.
  String GenerateEmptyTableSQL(const String& tableName) override;
  String GenerateSmartFetchMetaInfoSQL() override;

  std::int32_t FLimit = -1;
  std::int32_t FOffset = 0;
  bool FUseHandler = false;
  String FHandlerIndex;
  bool FCheckRowVersion = false;
  TLockRecordType FLockRecordType = ilrImmediately;

 protected:
  void GetKeyAndDataFields(std::vector<TCRFieldDesc*>& keyFields, std::vector<TCRFieldDesc*>& dataFields,
                           bool forRefresh) override;
  void AddFieldToCondition(TCRFieldDesc* field, _TStatementType statementType, std::int32_t index) override;
  void GenerateConditions(_TStatementType statementType, const std::vector<TCRFieldDesc*>& keyFields,
                          const std::vector<TCRFieldDesc*>& dataFields, std::int32_t index) override;
  void GenerateLockSQL(const std::vector<TCRFieldDesc*>& keyFields, const std::vector<TCRFieldDesc*>& dataFields,
                       std::int32_t index) override;
  String KeyLiteral(TCRFieldDesc* field, const Variant& value) const override;

 private:
  String HandlerSQL(const String& table) const;
  // The updating table's TIMESTAMP column among the data fields.
  TMySQLFieldDesc* TimestampField(const std::vector<TCRFieldDesc*>& dataFields) const;
  TMySQLRecordSet& RecordSet() const { return *static_cast<TMySQLRecordSet*>(FIRecordSet); }
  TMySQLConnection* Connection() const { return RecordSet().Command()->Connection(); }
  String Literal(TDataType dataType, const Variant& value) const;
};

}  // namespace vl
