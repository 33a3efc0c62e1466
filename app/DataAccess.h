// The program's data-set layer: a connection opened from a connection string,
// queries with ":name" parameters bound as values, static row snapshots,
// fields by name, and data sources that bound controls follow.
#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/DatabaseFile.h"
#include "platform/Variant.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vl {

enum class TFieldType { ftUnknown, ftSmallint, ftInteger, ftFloat, ftWideString, ftWideMemo };

// A declared field: the query exposes exactly its declared fields, in order.
struct TFieldDef {
  String Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int Size = 0;
};

// A declared parameter; Value is bound when the query opens.
struct TParam {
  String Name;
  TFieldType DataType = TFieldType::ftWideString;
  int Size = 0;
  int Precision = 0;
  int NumericScale = 0;
  bool Nullable = true;
  Variant Value = Variant::Null();
};

// "key=value" pairs joined by ";"; a value may be quoted ("" is empty).
std::vector<std::pair<String, String>> ParseConnectionString(StringView text);

// One open database: the file named by the connection string's "Data Source"
// (a drive path mapped by MapDrivePath), loaded into an in-memory engine.
// Invariant: FDb != nullptr exactly while Connected().
class TSqlConnection {
 public:
  TSqlConnection() = default;
  ~TSqlConnection();
  TSqlConnection(const TSqlConnection&) = delete;
  TSqlConnection& operator=(const TSqlConnection&) = delete;

  String ConnectionString;
  bool LoginPrompt = false;
  String Mode;

  void Open();
  void Close();
  bool Connected() const { return FDb != nullptr; }
  sqlite3* Handle() const { return FDb; }
  // The file this connection reads (its mapped "Data Source").
  std::string FilePath() const;
  // Column names of a table of the open database (empty when none).
  const std::vector<std::string>& ColumnsOf(const std::string& table);
  // What the file's reader said about damage while loading ("" for nothing).
  const std::string& ReaderWarning() const { return FReaderWarning; }

 private:
  sqlite3* FDb = nullptr;
  std::string FReaderWarning;
  std::map<std::string, std::vector<std::string>> FColumns;
};

// A query with a static snapshot of its rows.
// Invariants: while closed there are no rows and FRecNo == -1; while open
// FRecNo is -1 exactly when there are no rows, else 0 <= FRecNo < RecordCount();
// every row holds FieldCount() cells.
class TRudQuery : public QObject {
  Q_OBJECT

 public:
  explicit TRudQuery(QObject* parent = nullptr);
  ~TRudQuery() override;

  TSqlConnection* Connection = nullptr;
  std::vector<TParam> Parameters;
  std::vector<TFieldDef> FieldDefs;  // empty: the result's own columns

  // The SQL text, one entry per line.
  void SetSQL(std::vector<String> lines);
  const std::vector<String>& SQL() const { return FSql; }
  String SQLText() const;

  // Runs the SQL with the current parameter values; the first row becomes
  // current. Opening an open query does nothing. On failure the query stays
  // closed and EDatabaseError is raised.
  void Open();
  // Discards the rows. Closing a closed query does nothing.
  void Close();
  bool Active() const { return FActive; }

  TParam& ParamByName(StringView name);

  int FieldCount() const { return static_cast<int>(FFieldNames.size()); }
  const String& FieldName(int field) const { return FFieldNames.at(static_cast<std::size_t>(field)); }
  int FindField(StringView name) const;  // -1 when absent; any letter case
  // The declared type of a field (ftUnknown for a query without declared fields).
  TFieldType FieldType(int field) const;
  int FieldIndex(StringView name) const;  // raises EDatabaseError when absent

  int RecordCount() const { return FRows; }
  int RecNo() const { return FRecNo; }
  void SetRecNo(int row);
  bool Next();
  bool Prior();

  Variant Value(int row, int field) const;
  // The display text of a value: NULL gives an empty text.
  QString Text(int row, int field) const;
  // The current row's value of the named field (Null when there is no row).
  Variant FieldValue(StringView name) const;

 signals:
  void DataChanged();    // opened or closed
  void RecordChanged();  // another row became current

 private:
  struct TCell {
    enum Kind : std::uint8_t { ckNull, ckInteger, ckReal, ckText } Kind = ckNull;
    std::uint32_t Length = 0;  // text bytes
    std::int64_t Data = 0;     // the integer, the double's bits or the text's offset
  };
  void Prepare();
  void BindParameters();
  void ReadRows();
  void MapFields();
  const TCell& Cell(int row, int field) const;

  std::vector<String> FSql;
  sqlite3_stmt* FStmt = nullptr;  // prepared once per SQL text
  bool FActive = false;
  std::vector<String> FFieldNames;
  std::vector<int> FFieldColumns;  // result column of each field
  int FColumns = 0;                // result columns per stored row
  std::vector<TCell> FCells;
  std::string FTextArena;
  int FRows = 0;
  int FRecNo = -1;
};

// Links one query to the controls bound to it: they follow its opening,
// closing and moves through the source's signals.
// Invariant: FDataSet != nullptr, and the source relays exactly its signals.
class TDataSource : public QObject {
  Q_OBJECT

 public:
  explicit TDataSource(TRudQuery* dataSet, QObject* parent = nullptr);
  TRudQuery* DataSet() const { return FDataSet; }
  // Links the source to another query; the bound controls show it at once.
  void SetDataSet(TRudQuery* dataSet);

 signals:
  void DataChanged();    // the query opened or closed, or another query is linked
  void RecordChanged();  // another row became current

 private:
  void Link();
  TRudQuery* FDataSet;
  QMetaObject::Connection FData, FRecord;
};

}  // namespace vl
