// Unit DADump: backup of a database's tables and views as an SQL script and
// its restore. TDADump is the component: connection, table names, options,
// progress events, the backup entry points (into its string list, a stream,
// a file, or the rows of one query) and the restore entry points (its list,
// a stream, a file), which run the script executor. TDADumpProcessor is the
// base of a provider's writer: header, settings, objects, rows; the generic
// processor writes plain INSERT statements for any provider.
//
// Writing to a file goes to "<name>.tmp" first and replaces the file only
// when the backup succeeded, so a failed backup leaves the last good one.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/CRAccess.h"
#include "sql/services/DAScript.h"

namespace vl {

inline constexpr char16_t SEmptySQLStatement[] = u"No SQL statement provided";
inline constexpr char16_t STableNamesForBackupQuery[] =
    u"To execute BackupQuery TableNames must have not more than one table";
inline constexpr char16_t SQueryMustContainOneTable[] = u"Query must contain one table";
inline constexpr char16_t SUnknownDumpProcessor[] = u"Unknown dump processor class %s";

class TDADump;
class TDADumpProcessor;

// Runs `body`, then `after` whether body failed or not.
template <class TBody, class TAfter>
void Finally(TBody&& body, TAfter&& after) {
  try {
    body();
  } catch (...) {
    after();
    throw;
  }
  after();
}

// The options every dump has. Invariant: FOwner is the component.
class TDADumpOptions {
 public:
  explicit TDADumpOptions(TDADump* owner) : FOwner(owner) { assert(owner != nullptr); }
  virtual ~TDADumpOptions() = default;
  void AssignTo(TDADumpOptions& dest) const;

  bool GenerateHeader() const { return FGenerateHeader; }
  void SetGenerateHeader(bool value) { FGenerateHeader = value; }
  bool AddDrop() const { return FAddDrop; }
  void SetAddDrop(bool value) { FAddDrop = value; }
  bool QuoteNames() const { return FQuoteNames; }
  void SetQuoteNames(bool value) { FQuoteNames = value; }
  bool CompleteInsert() const { return FCompleteInsert; }
  void SetCompleteInsert(bool value) { FCompleteInsert = value; }

 private:
  TDADump* FOwner;
  bool FGenerateHeader = true;
  bool FAddDrop = true;
  bool FQuoteNames = false;
  bool FCompleteInsert = false;
};

using TDABackupProgressEvent = std::function<void(TDADump& sender, const String& objectName, std::int32_t objectNum,
                                                  std::int32_t objectCount, std::int32_t percent)>;
using TDARestoreProgressEvent = std::function<void(TDADump& sender, std::int32_t percent)>;
// A processor class: its type and how to make one for a component.
using TDADumpProcessorFactory = std::unique_ptr<TDADumpProcessor> (*)(TDADump* owner);

// The processor classes by type, so that a class named by a provider's
// registration can be made. A processor unit registers its class once.
// With it goes the processor class of the scripts that restore its output.
struct TDADumpProcessorClass {
  TDADumpProcessorFactory Factory = nullptr;
  TDAScript::TProcessorClass ScriptProcessor = nullptr;
};
void RegisterDumpProcessorClass(const std::type_info& type, TDADumpProcessorClass value);
TDADumpProcessorClass DumpProcessorClass(const std::type_info& type);

// Invariants: FProcessor is null or of the class GetProcessorClass names;
// FStream is set only while a stream backup runs.
class TDADump {
 public:
  // The processor class to use (a registered class); null: the generic one.
  explicit TDADump(const std::type_info* processorClass = nullptr);
  virtual ~TDADump();
  TDADump(const TDADump&) = delete;
  TDADump& operator=(const TDADump&) = delete;

  // ---- virtual operations in slot order
  virtual const std::type_info& GetProcessorClass() const;
  virtual void SetProcessor(std::unique_ptr<TDADumpProcessor> value);
  virtual String GetTableNames() const;
  // Names separated by ";" or ","; blanks around them are dropped.
  virtual void SetTableNames(const String& value);
  virtual std::unique_ptr<TDADumpOptions> CreateOptions();
  virtual std::unique_ptr<TDAScript> CreateScript();
  // Checks the connection and opens it when it is closed.
  virtual void BeginConnection();
  // The comment lines that open a script.
  virtual String GetHeaderText() const;

  // ---- backup
  void Backup();
  void BackupToStream(std::ostream& stream, const String& query = String());
  // The script replaces the file only once the backup succeeded.
  void BackupToFile(const std::string& fileName, const String& query = String());
  // Calls write with a stream over a file beside fileName, which replaces
  // fileName once write returned; on an error the file is left as it was.
  static void WriteFileReplacing(const std::string& fileName, const std::function<void(std::ostream&)>& write);
  void BackupQuery(const String& query);
  // ---- restore
  void Restore();
  void RestoreFromStream(std::istream& stream);
  void RestoreFromFile(const std::string& fileName);

  TCRConnection* Connection() const { return FConnection; }
  void SetConnection(TCRConnection* value) { FConnection = value; }
  std::vector<String>& SQL() { return FSQL; }
  const std::vector<String>& SQL() const { return FSQL; }
  std::vector<String>& Tables() { return FTables; }
  TDADumpOptions& Options() { return *FOptions; }
  const TDADumpOptions& Options() const { return *FOptions; }
  std::ostream* Stream() const { return FStream; }
  TDADumpProcessor& Processor();
  bool Debug() const { return FDebug; }
  void SetDebug(bool value) { FDebug = value; }

  TDABackupProgressEvent FOnBackupProgress;
  TDARestoreProgressEvent FOnRestoreProgress;
  TDAScript::TOnError FOnError;

 protected:
  void InternalBackup(const String& query);
  void EndConnection();
  // Runs a script over the text or the stream, reporting progress.
  void RunScript(TDAScript& script, std::int64_t size, const std::function<void()>& run);

 private:
  const std::type_info* FProcessorClass;
  std::unique_ptr<TDADumpProcessor> FProcessor;
  TCRConnection* FConnection = nullptr;
  std::vector<String> FSQL;
  std::ostream* FStream = nullptr;
  std::unique_ptr<TDADumpOptions> FOptions;
  bool FDebug = false;
  std::vector<String> FTables;
  bool FConnectedHere = false;
};

// The writer of a script. Invariant: FOwner is the component that made it;
// FQuery is null until CheckQuery created it.
class TDADumpProcessor {
 public:
  explicit TDADumpProcessor(TDADump* owner) : FOwner(owner) { assert(owner != nullptr); }
  static std::unique_ptr<TDADumpProcessor> Create(TDADump* owner) { return std::make_unique<TDADumpProcessor>(owner); }

  // ---- virtual operations in slot order
  virtual void Add(const String& line);
  virtual void Backup(const String& query);
  virtual void CheckTables(bool hasQuery);
  virtual std::unique_ptr<TCRRecordSet> CreateQuery();
  virtual std::unique_ptr<TCRRecordSet> CreateDataQuery();
  virtual void AddSettings() {}
  virtual void RestoreSettings() {}
  virtual void BackupObjects(const String& query);
  virtual void BackupData(const String& tableName, const String& query, std::int32_t objectNum,
                          std::int32_t objectCount);
  // A value of the generic processor's rows as SQL text.
  virtual String GetFieldValueForDump(const TFieldDesc& field, const Variant& value);
  virtual const TSQLInfo& SQLInfo();
  // A name read from the server as it goes into the script.
  virtual String QuoteName(const String& name);
  virtual ~TDADumpProcessor();
  virtual bool SetProp(TPropId prop, const Variant& value);
  virtual bool GetProp(TPropId prop, Variant& value);

  // ---- non-virtual
  void Add(const std::vector<String>& lines);
  // Splits the text into lines and adds each.
  void AddLineToSQL(const String& text);
  // The lines of a comment block (format) naming one object: the name's
  // control characters are escaped, so it cannot end its comment line.
  void AddComment(const char16_t* format, const String& name);
  void AddHeader();
  void CheckQuery();
  void DoBackupProgress(const String& objectName, std::int32_t objectNum, std::int32_t objectCount,
                        std::int32_t percent);

  TDADump& Owner() const { return *FOwner; }
  TCRConnection* Connection() const { return FOwner->Connection(); }
  std::vector<String>& SQL() const { return FOwner->SQL(); }
  std::vector<String>& Tables() const { return FOwner->Tables(); }
  std::ostream* Stream() const { return FOwner->Stream(); }

 protected:
  // Writes bytes to the stream.
  void WriteBytes(std::string_view bytes);

  TDADump* FOwner;
  std::unique_ptr<TCRRecordSet> FQuery;
};

}  // namespace vl
