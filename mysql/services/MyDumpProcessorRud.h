// Unit MyDumpProcessorRud: the MySQL dump processor. It writes the session
// settings in version comments, the CREATE statements the server gives
// (tables first, then views in dependency order, then each table's
// triggers), and the rows as INSERT statements of about 16 KB each, values
// exactly as the server sent them: numbers bare, dates quoted, text escaped
// with backslashes (the script sets its own SQL_MODE), binary values as
// hexadecimal literals whenever the script is not in the connection's 8-bit
// code page. While it reads, the session runs with SQL_MODE '' and
// TIME_ZONE '+00:00' (the script sets the same zone), and both are put
// back at the end.
#pragma once

#include <map>
#include <set>

#include "mysql/provider/MyClassesRud.h"
#include "platform/EnumTypeInfo.h"
#include "sql/services/DADump.h"

namespace vl {

inline constexpr TPropId prBackupTables = 104;
inline constexpr TPropId prBackupViews = 105;
inline constexpr TPropId prBackupData = 106;
inline constexpr TPropId prAddLock = 107;
inline constexpr TPropId prDisableKeys = 108;
inline constexpr TPropId prHexBlob = 109;
inline constexpr TPropId prUseExtSyntax = 110;
inline constexpr TPropId prUseDelayedIns = 111;
inline constexpr TPropId prCommitBatchSize = 112;
inline constexpr TPropId prInsertType = 113;
// The script creates the connection's database when it is missing and
// selects it (CREATE DATABASE IF NOT EXISTS, USE) before its objects.
inline constexpr TPropId prBackupDatabase = 115;

enum _TMyInsertType : std::uint8_t { _itInsert, _itInsertIgnore, _itReplaceInto };
inline constexpr const char16_t* kMyInsertTypeNames[] = {u"_itInsert", u"_itInsertIgnore", u"_itReplaceInto"};
inline constexpr TEnumTypeInfo kMyInsertTypeType{u"_TMyInsertType", kMyInsertTypeNames};

// An extended INSERT statement ends once it would grow past this many bytes.
inline constexpr std::int64_t kMaxExtInsertLength = 16384;

// A forward-only reader over the rows of one statement, streamed from the
// server: each value with its length, as the server sent it. Invariant:
// FResult is null while closed; FRow is the current row or null.
class TMyDumpQuery {
 public:
  explicit TMyDumpQuery(TMySQLConnection& connection) : FConnection(connection) {}
  // Never throws: a statement still open is closed quietly (an error in
  // flight, or the explicit Close and Next of the normal path, report).
  ~TMyDumpQuery();
  TMyDumpQuery(const TMyDumpQuery&) = delete;
  TMyDumpQuery& operator=(const TMyDumpQuery&) = delete;

  // noRows: the SELECT is rewritten to return its columns only.
  void Open(const String& sql, bool noRows = false);
  // Moves to the next row; false after the last, once the statement's
  // further results are read (their errors raised here).
  bool Next();
  // Raises an error of the results still unread.
  void Close();

  std::size_t FieldCount() const { return FFields.size(); }
  const TMYSQL_FIELD& Field(std::size_t i) const { return FFields.at(i); }
  String FieldName(std::size_t i) const { return FConnection.DecodeSQL(FFields.at(i).Name); }
  bool IsNull(std::size_t i) const;
  std::string_view Value(std::size_t i) const;
  // The value as text in the connection's encoding, "" for NULL.
  String Text(std::size_t i) const { return FConnection.DecodeSQL(Value(i)); }

 private:
  TMySQLConnection& FConnection;
  std::unique_ptr<TMySQLCommand> FCommand;
  PMYSQL_RES FResult = nullptr;
  PMYSQL_ROW FRow = nullptr;
  std::vector<TMYSQL_FIELD> FFields;
  std::vector<std::uint32_t> FLengths;
};

// How a column's value is written.
enum TMyDumpValueKind : std::uint8_t { dvNumber, dvDate, dvText, dvBinary };
// The kind by the column's MySQL type and character set (63: binary).
TMyDumpValueKind MyDumpValueKind(const TMYSQL_FIELD& field);

// Invariants: FEncoding is the encoding of the stream being written (UTF-16
// only when FUseUnicode); FViews holds, per database, the views found by the
// view test of the current backup; FStatusNames is empty outside a backup of
// a table list.
class TCustomMyDumpProcessor : public TDADumpProcessor {
 public:
  enum TEncoding : std::uint8_t { enAnsi, enUtf8, enUtf16 };

  using TDADumpProcessor::TDADumpProcessor;
  static std::unique_ptr<TDADumpProcessor> Create(TDADump* owner) {
    return std::make_unique<TCustomMyDumpProcessor>(owner);
  }

  void Add(const String& line) override;
  void Backup(const String& query) override;
  void AddSettings() override;
  void RestoreSettings() override;
  void BackupObjects(const String& query) override;
  const TSQLInfo& SQLInfo() override { return MySQLInfo(); }
  String QuoteName(const String& name) override;
  bool SetProp(TPropId prop, const Variant& value) override;
  bool GetProp(TPropId prop, Variant& value) override;
  // A line that already holds its text in the connection's encoding.
  void AddAnsiLine(std::string_view line);

  TEncoding Encoding() const { return FEncoding; }
  const String& Charset() const { return FCharset; }

 private:
  TMySQLConnection& MyConnection() const;
  bool BacksUpObjects() const { return FBackupTables || FBackupData || FBackupViews; }
  // The server's session settings the backup changes, and their restore.
  void EnterDumpSession(String& oldSqlMode, String& oldTimeZone);
  void LeaveDumpSession(const String& oldSqlMode, const String& oldTimeZone);
  bool IsView(const String& name);
  void BackupTable(String name, std::int32_t index, std::int32_t count, bool isView, const String& query);
  // tableOnly: the back-quoted table alone when name carries a database.
  void BackupStructure(const String& name, const String& tableOnly, bool isView, std::int32_t index,
                       std::int32_t count);
  void BackupRows(const String& name, const String& query, std::int32_t index, std::int32_t count);
  void BackupTriggers(const String& name);
  // The statement head: INSERT ... INTO name [(columns)] VALUES.
  std::string InsertHead(const String& name, const TMyDumpQuery& data, bool columnList) const;
  void AppendRow(std::string& out, const TMyDumpQuery& data) const;
  // Views ordered so that each follows the views it reads.
  std::vector<String> OrderViews(const std::vector<String>& views);

  bool FBackupTables = false;
  bool FBackupViews = false;
  bool FBackupData = true;
  bool FBackupDatabase = false;
  bool FAddLock = false;
  bool FDisableKeys = false;
  bool FHexBlob = false;
  bool FUseExtSyntax = false;
  bool FUseDelayedIns = false;
  std::int32_t FCommitBatchSize = 0;
  _TMyInsertType FInsertType = _itInsert;
  bool FFieldsAsString = false;
  bool FUseUnicode = false;
  String FCharset;
  TEncoding FEncoding = enAnsi;
  std::map<String, std::set<String>> FViews;  // database (lower case) -> view names (lower case)
  std::vector<String> FStatusNames;           // the listed names the view test asks about
};

}  // namespace vl
