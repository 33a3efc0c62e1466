// VlSqlResult: statements of VlSqlDriver run through a record set of the
// core contract (see VlSqlResult.h).
#include "qt/VlSqlResult.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlRecord>

#include "components/RudProvider.h"
#include "core/CRProps.h"
#include "sql/CRParser.h"
#include "qt/VlSqlDriver.h"
#include "qt/VlSqlValues.h"

using namespace vl;
using namespace vl::qt;

namespace {

constexpr char kContext[] = "VlSqlResult";
constexpr char kUnableToExecute[] = "Unable to execute query";
constexpr char kUnableToPrepare[] = "Unable to prepare statement";
constexpr char kUnableToFetch[] = "Unable to fetch row";
constexpr char kUnableToStore[] = "Unable to store next result";
constexpr char kNotOpen[] = "Database not open";
// The marker is "#" and five state characters, six in all; the text must be longer than six, so a
// text of exactly six characters is kept whole.
constexpr qsizetype kSqlStateMarkerLength = 6;
constexpr char16_t kCallKeyword[] = u"CALL";

// Record set options of the provider that make values come as Qt expects
// them (binary columns as bytes, TINYINT(1) as a number) and keep every
// statement in the database's one session (a streamed result does not move
// to a connection of its own).
constexpr std::pair<const char16_t*, bool> kSetOptions[] = {
    {u"BinaryAsString", false}, {u"EnableBoolean", false}, {u"CreateConnection", false}};

}  // namespace

// A framework exception gives its message, and an EDAError with a nonzero number also gives that
// number as the native code. Any other std::exception gives its what() text, read as UTF-8, and no
// code.
QSqlError MakeVlSqlError(const std::exception& e, QSqlError::ErrorType type, const char* failure) {
  QString text;
  QString code;
  if (const auto* ex = dynamic_cast<const Exception*>(&e)) {
    text = ToQString(ex->Message());
    // A server's text may open with its SQL state ("#" and five characters).
    if (text.size() > kSqlStateMarkerLength && text.front() == QLatin1Char('#')) text.remove(0, kSqlStateMarkerLength);
    if (const auto* da = dynamic_cast<const EDAError*>(&e); da != nullptr && da->ErrorCode() != 0)
      code = QString::number(da->ErrorCode());
  } else {
    text = QString::fromUtf8(e.what());
  }
  return QSqlError(QStringLiteral("QVERSALUME: ") + QCoreApplication::translate(kContext, failure), text, type, code);
}

VlSqlResult::VlSqlResult(const VlSqlDriver* driver) : QSqlResult(driver) {}

VlSqlResult::~VlSqlResult() { CloseSet(); }

const VlSqlDriver* VlSqlResult::Driver() const { return static_cast<const VlSqlDriver*>(driver()); }

QVariant VlSqlResult::handle() const { return QVariant::fromValue(static_cast<void*>(FSet.get())); }

void VlSqlResult::Fail(const std::exception& e, QSqlError::ErrorType type, const char* failure) {
  setLastError(MakeVlSqlError(e, type, failure));
}

// The row state is cleared before the close, so data() and isNull() see no current row even if the
// close throws. A failed close drops FSet, and exec() then returns false until a new prepare or
// reset.
void VlSqlResult::CloseSet() {
  FRecord.reset();
  FFields.clear();
  FTypes.clear();
  FPosition = -1;
  if (FSet && FOpen) {
    try {
      // nextResult sets prOpenNext just before its own Close, so clearing it here keeps a plain
      // close from being taken as a step to a following result.
      FSet->SetProp(prOpenNext, false);
      FSet->Close();
    } catch (const std::exception&) {
      // a result that cannot close cleanly is dropped with its record set
      FSet.reset();
      FProcCall = false;
    }
  }
  FOpen = false;
}

// Each call starts fresh: the old set is closed and destroyed and the per-statement state is
// reset, so a failure leaves FSet null. prepare passes scanParams true so the command reads
// placeholders from the text; reset passes false, so the text runs as written.
bool VlSqlResult::NewSet(const QString& sql, bool scanParams) {
  CloseSet();
  FSet.reset();
  FProcCall = false;
  FRowsAffected = -1;
  FLastInsertId = QVariant();
  // A driver without a connection (closed) fails the statement as a connection error, and no
  // record set is made.
  TCRConnection* connection = Driver() ? Driver()->Connection() : nullptr;
  if (connection == nullptr) {
    setLastError(QSqlError(QCoreApplication::translate(kContext, kNotOpen), QString(), QSqlError::ConnectionError));
    return false;
  }
  try {
    // The connection names its record set class; calling that class makes a new set, which FSet
    // then owns.
    FSet.reset(connection->GetRecordSetClass()());
    FSet->SetConnection(connection);
    // Each option is looked up by name among the provider's data set options and set through its
    // internal index; an option the provider lacks is skipped.
    if (TOptionsList* options = Driver()->Provider()->GetDataSetOptions()) {
      for (const auto& [name, value] : kSetOptions)
        if (TOption* option = options->OptionByName(name)) FSet->SetProp(option->InternalIndex(), value);
    }
    // Forward-only results stream in blocks; scrollable ones are read whole.
    FSet->SetProp(prRudDirectional, isForwardOnly());
    FSet->SetProp(prFetchAll, !isForwardOnly());
    FSet->GetCommand()->SetProp(prScanParams, scanParams);
    FSet->SetSQL(FromQString(sql));
  } catch (const std::exception& e) {
    Fail(e, QSqlError::StatementError, kUnableToPrepare);
    FSet.reset();
    return false;
  }
  return true;
}

// The command's after-execute hook captures two locals by reference: whether the statement ran,
// and its rows processed. The hook is cleared before any return, on success and on failure alike.
bool VlSqlResult::Run(QSqlError::ErrorType errorType, const char* failure) {
  TCRCommand* command = FSet->GetCommand();
  bool executed = false;
  std::int64_t affected = -1;
  command->FAfterExecute = [&](bool succeeded) {
    executed = succeeded;
    Variant rows;
    if (succeeded && command->GetProp(prRowsProcessed, rows) && !rows.IsClear()) affected = rows.AsInt64();
  };
  bool ok = true;
  try {
    try {
      FSet->Open();
      FOpen = true;
      AfterOpen();
    } catch (const ENoRowsReturned&) {
      // ENoRowsReturned after a successful execute means a statement without a result set, such as
      // an UPDATE. The result becomes a non-select whose affected count comes from the hook. If
      // the execute itself failed, the exception goes on to the outer handler.
      if (!executed) throw;
      setSelect(false);
      FRowsAffected = affected;
    }
  } catch (const std::exception& e) {
    Fail(e, errorType, failure);
    ok = false;
  }
  command->FAfterExecute = nullptr;
  if (!ok) return false;
  Variant id;
  TCRConnection* connection = Driver()->Connection();
  // With no last insert id, or an id of "0", lastInsertId() stays invalid. Any other id's text is
  // read as an unsigned 64-bit number, so "42" gives 42.
  if (connection->GetProp(prLastInsertId, id) && !id.IsClear() && id.AsString() != u"0")
    FLastInsertId = QVariant(ToQString(id.AsString()).toULongLong());
  setActive(true);
  return true;
}

// Only visible data fields with no parent become columns, so column i of data() and record() is
// FFields[i], not the set's i-th field. RecordCount is a row count only for scrollable results,
// which fetch every row; forward-only ones report -1.
void VlSqlResult::AfterOpen() {
  setSelect(true);
  for (TFieldDesc* field : FSet->Fields()) {
    if (field->FHidden || field->HasParent() || field->FFieldDescKind != fdkData) continue;
    FFields.push_back(field);
    FTypes.push_back(FieldMetaType(*field));
  }
  FRecord.reset(FSet->AllocRecBuf());
  FPosition = -1;
  FRowsAffected = isForwardOnly() ? -1 : FSet->RecordCount();
}

bool VlSqlResult::reset(const QString& query) {
  if (!NewSet(query, false)) return false;
  return Run(QSqlError::StatementError, kUnableToExecute);
}

// Only builds the set with its placeholders scanned; the statement first runs in exec().
bool VlSqlResult::prepare(const QString& query) { return NewSet(query, true); }

bool VlSqlResult::PrepareProcCall() {
  // "CALL name(...)": the routine's call as the provider writes it, with its
  // OUT and INOUT values read back after the call. The name is read with
  // the provider's lexer.
  TCRCommand* command = FSet->GetCommand();
  // The lexer reads the user's text with blanks and comments skipped, so the first token must be
  // CALL and the following tokens are the name.
  std::unique_ptr<TSQLParser> parser = command->GetParserClass().CreateOverText(command->UserSQL());
  parser->SetOmitBlank(true);
  parser->SetOmitComment(true);
  if (parser->GetNextToken() == lcEnd || !SameText(parser->Lexem(), kCallKeyword)) return false;
  String name;
  // The name is every token before the opening bracket or the end, joined with nothing between
  // them.
  for (int code = parser->GetNextToken(); code != lcEnd && code != lxLeftBracket; code = parser->GetNextToken())
    name += parser->Lexem();
  command->CreateProcCall(name, true);
  FProcCall = true;
  return true;
}

// exec needs a set from prepare. It closes that set rather than rebuilding it, so the placeholders
// read once serve every exec. The statement becomes a routine call only when some bound value is
// OUT or INOUT and it is not one already; a statement that is not a CALL stays as it is.
bool VlSqlResult::exec() {
  if (!FSet) return false;
  CloseSet();
  FRowsAffected = -1;
  FLastInsertId = QVariant();
  const QList<QVariant> values = boundValues();
  TParamDescs& params = FSet->GetCommand()->Params();
  try {
    bool wantsOut = false;
    for (qsizetype i = 0; i < values.size(); ++i) wantsOut = wantsOut || (bindValueType(int(i)) & QSql::Out);
    if (wantsOut && !FProcCall) PrepareProcCall();
    // Bound values beyond the command's parameter count are ignored.
    for (qsizetype i = 0; i < values.size() && i < qsizetype(params.Count()); ++i) {
      TParamDesc* param = params[std::size_t(i)];
      TDataType dataType = dtUnknown;
      const Variant value = FromQVariant(values[i], dataType);
      param->SetDataType(dataType);
      // A routine call's parameters keep the directions the provider gave them; in other
      // statements every parameter is made an input.
      if (!FProcCall) param->SetParamType(pdInput);
      // A null or invalid QVariant converts to a clear Variant and is bound as NULL, but still
      // with the data type taken from its Qt type.
      if (value.IsClear())
        param->SetNull(true);
      else
        param->SetValue(value);
    }
  } catch (const std::exception& e) {
    Fail(e, QSqlError::StatementError, kUnableToExecute);
    return false;
  }
  if (!Run(QSqlError::StatementError, kUnableToExecute)) return false;
  // OUT and INOUT values come back into the bound values.
  for (qsizetype i = 0; i < values.size() && i < qsizetype(params.Count()); ++i) {
    const QSql::ParamType type = bindValueType(int(i));
    if (!(type & QSql::Out)) continue;
    TParamDesc* param = params[std::size_t(i)];
    // A bound value with no valid type reads back as a string. A NULL OUT value becomes a null
    // QVariant of that type.
    const QMetaType bound = values[i].metaType().isValid() ? values[i].metaType() : QMetaType(QMetaType::QString);
    bindValue(int(i), param->GetNull() ? QVariant(bound) : ToQVariant(param->GetValue(), bound, 0), type);
  }
  return true;
}

// Seek is used for scrollable results only. The set's record numbers are 1-based, so row 0 is
// record 1. An index outside 0 to RecordCount-1 fails without moving, and FPosition keeps its
// value.
bool VlSqlResult::Seek(int index) {
  if (!FOpen || index < 0 || index >= FSet->RecordCount()) return false;
  try {
    FSet->SetRecordNo(index + 1);
    FSet->GetRecord(FRecord.get());
  } catch (const std::exception& e) {
    Fail(e, QSqlError::StatementError, kUnableToFetch);
    return false;
  }
  FPosition = index;
  setAt(index);
  return true;
}

// Forward-only: steps forward until the row is reached. An index behind the current row fails at
// once, because the loop never runs and FPosition differs from the index.
bool VlSqlResult::fetch(int index) {
  if (!isForwardOnly()) return Seek(index);
  while (FPosition < index)
    if (!fetchNext()) return false;
  return FPosition == index;
}

bool VlSqlResult::fetchNext() {
  if (!isForwardOnly()) return Seek(FPosition + 1);
  if (!FOpen) return false;
  try {
    FSet->GetNextRecord(FRecord.get());
  } catch (const std::exception& e) {
    Fail(e, QSqlError::StatementError, kUnableToFetch);
    return false;
  }
  // EOF after a read means no row was read, so FPosition stays on the last row.
  if (FSet->GetEOF()) return false;
  setAt(++FPosition);
  return true;
}

bool VlSqlResult::fetchPrevious() { return !isForwardOnly() && Seek(FPosition - 1); }

bool VlSqlResult::fetchFirst() {
  if (!isForwardOnly()) return Seek(0);
  // A forward-only result can give its first row only if no row has been read yet.
  return FPosition < 0 && fetchNext();
}

// Forward-only: reads until the stream ends, and the last row read stays current. If no further
// row could be read, it fails, even when the current row is the last one.
bool VlSqlResult::fetchLast() {
  if (!isForwardOnly()) return FOpen && Seek(FSet->RecordCount() - 1);
  const int before = FPosition;
  while (fetchNext()) {
  }
  if (FPosition == before) return false;
  setAt(FPosition);
  return true;
}

// A column out of range or a read before the first row gives an invalid QVariant. A read error is
// set as the last error and also gives an invalid value. The field's scale is passed so TIME text
// gets that many fraction digits.
QVariant VlSqlResult::data(int column) {
  if (column < 0 || std::size_t(column) >= FFields.size() || FPosition < 0) return QVariant();
  try {
    Variant value;
    FSet->GetFieldAsVariant(FFields[std::size_t(column)], FRecord.get(), value);
    return ToQVariant(value, FTypes[std::size_t(column)], FFields[std::size_t(column)]->FScale);
  } catch (const std::exception& e) {
    Fail(e, QSqlError::StatementError, kUnableToFetch);
    return QVariant();
  }
}

bool VlSqlResult::isNull(int column) {
  // A column out of range, or no current row, counts as NULL.
  if (column < 0 || std::size_t(column) >= FFields.size() || FPosition < 0) return true;
  return FSet->GetNull(FFields[std::size_t(column)], FRecord.get());
}

// -1 for non-selects, forward-only results and a closed set; only a fully fetched set has a row
// count.
int VlSqlResult::size() { return isSelect() && !isForwardOnly() && FOpen ? FSet->RecordCount() : -1; }

int VlSqlResult::numRowsAffected() { return int(FRowsAffected); }

QVariant VlSqlResult::lastInsertId() const { return FLastInsertId; }

QSqlRecord VlSqlResult::record() const {
  QSqlRecord record;
  for (TFieldDesc* field : FFields) {
    // Only fields of the contract's own descriptor type carry table info; other fields get an
    // empty table name.
    const auto* crField = dynamic_cast<const TCRFieldDesc*>(field);
    const QString table = crField && crField->FTableInfo ? ToQString(crField->FTableInfo->FTableName) : QString();
    record.append(ToQSqlField(*field, table));
  }
  return record;
}

// The rest of the current result is read first. If the set then says no further result follows,
// the result closes. Otherwise setting prOpenNext before Close makes the close move to the next
// result, which Run opens and reports with the store failure text.
bool VlSqlResult::nextResult() {
  if (!FSet || !FOpen) return false;
  try {
    // Whether another result follows is known once this one is read.
    while (!FSet->GetEOF()) FSet->GetNextRecord(FRecord.get());
    Variant more;
    FSet->GetProp(prIsCanOpenNext, more);
    // A clear answer is not taken as no; the set is asked again after the close.
    if (!more.IsClear() && !more.AsBoolean()) {
      CloseSet();
      return false;
    }
    FSet->SetProp(prOpenNext, true);
    FRecord.reset();
    FFields.clear();
    FTypes.clear();
    FSet->Close();
    FOpen = false;
    // After the close, a clear answer also means no further result. prOpenNext is then cleared so
    // that a later close ends the statement.
    FSet->GetProp(prIsCanOpenNext, more);
    if (more.IsClear() || !more.AsBoolean()) {
      FSet->SetProp(prOpenNext, false);
      return false;
    }
  } catch (const std::exception& e) {
    Fail(e, QSqlError::StatementError, kUnableToStore);
    return false;
  }
  setAt(QSql::BeforeFirstRow);
  return Run(QSqlError::StatementError, kUnableToStore);
}

void VlSqlResult::detachFromResultSet() {
  // A forward-only result read no further frees the connection for others.
  if (isForwardOnly()) CloseSet();
}
