// VlSqlDriver: a QSqlDriver over a provider of the registry (see
// VlSqlDriver.h). The connect options are read in three ways, in this
// order: the provider's connection-string keys ("Data Source", "Port",
// "Connection Timeout", "SSL CA Cert", "Http Url", ...), the provider's
// connection options ("Compress", "Protocol", "SSLCACert", "SocketFile",
// ...), and the option names Qt's MySQL driver reads (CLIENT_COMPRESS,
// UNIX_SOCKET, SSL_CA, MYSQL_OPT_CONNECT_TIMEOUT, ...) as their equivalents.
#include "qt/VlSqlDriver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtSql/private/qsqldriver_p.h>

#include "components/RudProvider.h"
#include "core/CRProps.h"
#include "qt/VlSqlResult.h"
#include "qt/VlSqlValues.h"
#include "sql/services/CRConnectionString.h"

using namespace vl;
using namespace vl::qt;

namespace {

// The translation context every message of this file is looked up under with
// QCoreApplication::translate.
constexpr char kContext[] = "VlSqlDriver";
// The provider used when the options text has no Provider key.
constexpr char16_t kDefaultProvider[] = u"MySQL";
// Matched in any letter case, and removed from the pairs before the others are applied, so it
// never reaches ApplyOption.
constexpr char kProviderKey[] = "Provider";
constexpr char kUnableToConnect[] = "Unable to connect";
constexpr char kUnknownProvider[] = "No provider \"%1\" is registered";
// %1 becomes the key as the caller wrote it, before any alias mapping.
constexpr char kUnknownOption[] = "Unknown connect option \"%1\"";
constexpr char kUnableToBegin[] = "Unable to begin transaction";
constexpr char kUnableToCommit[] = "Unable to commit transaction";
constexpr char kUnableToRollback[] = "Unable to rollback transaction";
constexpr char kUnableToRead[] = "Unable to read the database's catalog";

// The option names of Qt's MySQL driver and what they are here: a
// connection option of the provider and, for a switch without a value, the
// value it stands for.
struct TQtOptionAlias {
  // Compared with the caller's key in any letter case.
  const char* QtName;
  // The provider's connection option that receives the value, looked up by name in its options
  // list.
  const char16_t* Option;
  const char16_t* ImpliedValue;  // nullptr: the value given
};
// Consulted only for keys the provider's connection-string builder doesn't know; e.g.
// CLIENT_COMPRESS with any value sets Compress to True, while SSL_CA=/x/ca.pem sets SSLCACert to
// /x/ca.pem.
constexpr TQtOptionAlias kQtAliases[] = {
    {"CLIENT_COMPRESS", u"Compress", u"True"},
    {"CLIENT_INTERACTIVE", u"Interactive", u"True"},
    {"MYSQL_OPT_CONNECT_TIMEOUT", u"ConnectionTimeout", nullptr},
    {"SSL_KEY", u"SSLKey", nullptr},
    {"SSL_CERT", u"SSLCert", nullptr},
    {"SSL_CA", u"SSLCACert", nullptr},
    {"SSL_CIPHER", u"SSLChipherList", nullptr},
    {"UNIX_SOCKET", u"SocketFile", nullptr},
};
// Options that select a protocol besides their own value.
constexpr char16_t kPipeProtocol[] = u"mpPipe";
// Option name and the Protocol value it implies; each match overwrites the one protocol string
// open keeps, so the last such option applied wins.
constexpr std::pair<const char16_t*, const char16_t*> kImpliedProtocol[] = {
    {u"SocketFile", kPipeProtocol}, {u"SSLCACert", u"mpSSL"}, {u"SSLCert", u"mpSSL"}, {u"SSLKey", u"mpSSL"},
    {u"HttpUrl", u"mpHttp"}};

// Tags the driver's dialect as MySQL's for Qt's generic code.
class TVlSqlDriverPrivate : public QSqlDriverPrivate {
 public:
  TVlSqlDriverPrivate() : QSqlDriverPrivate(QSqlDriver::MySqlServer) {}
};

// The dialect's identifier quotes (the provider's, once connected).
std::pair<char16_t, char16_t> Quotes(TCRConnection* connection) {
  // Without a connection or its SQL info, backquotes are used.
  TSQLInfo* info = connection ? connection->GetSQLInfo() : nullptr;
  return info ? std::pair{info->LeftQuote(), info->RightQuote()} : std::pair{u'`', u'`'};
}

QSqlError DriverError(const QString& text, QSqlError::ErrorType type) {
  // Driver-made messages carry a fixed prefix; the database text stays empty.
  return QSqlError(QStringLiteral("QVERSALUME: ") + text, QString(), type);
}

// Sets a connection option of the provider by name from its text.
bool SetOption(TRudProvider& provider, TCRConnection& connection, StringView name, const String& text) {
  TOptionsList* options = provider.GetConnectionOptions();
  // An unknown name, or a provider without an options list, sets nothing and gives false, leaving
  // the caller to decide whether that is an error.
  TOption* option = options ? options->OptionByName(name) : nullptr;
  if (option == nullptr) return false;
  option->Validate(text);
  // The text is checked, converted to the option's native value and stored under the option's
  // internal index.
  connection.SetProp(option->InternalIndex(), option->GetAsNative(text));
  return true;
}

// Applies one connect option (key and text) to the connection.
void ApplyOption(TRudProvider& provider, TCRConnection& connection, TConnectionStringBuilder& keys,
                 const String& key, const String& text, String& protocol) {
  // A key the connection-string builder knows takes precedence; only keys it doesn't know fall
  // through to the alias and option lookup below.
  if (const int index = keys.FindParamByName(key); index >= 0) {
    const TConnectionStringParam& param = keys.Params(index);
    const Variant value = param.GetAsVariant(text);
    switch (param.FCode) {
      case prUsername: connection.SetUsername(value.AsString()); return;
      case prPassword: connection.SetPassword(value.AsString()); return;
      case prServer: connection.SetServer(value.AsString()); return;
      default:
        // A negative code, or a property the connection refuses, leaves the switch and reaches the
        // throw.
        if (param.FCode >= 0 && connection.SetProp(param.FCode, value)) {
          // When the property set has the internal index of an option listed in kImpliedProtocol,
          // the protocol that option implies is remembered.
          for (const auto& [option, implied] : kImpliedProtocol)
            if (const TOptionsList* list = provider.GetConnectionOptions())
              if (const TOption* o = list->OptionByName(option); o && o->InternalIndex() == param.FCode)
                protocol = implied;
          return;
        }
    }
    throw EConnectionStringError(String(SConnectParamUnknown));
  }
  // The key is tried as a Qt alias first, then as the provider's own option name.
  String option = key;
  String value = text;
  for (const TQtOptionAlias& alias : kQtAliases) {
    if (SameText(key, Utf8ToString(alias.QtName))) {
      option = alias.Option;
      if (alias.ImpliedValue != nullptr) value = alias.ImpliedValue;
    }
  }
  // An option the provider lacks aborts open with an error naming the key as given.
  if (!SetOption(provider, connection, option, value))
    throw EConnectionStringError(
        FromQString(QCoreApplication::translate(kContext, kUnknownOption).arg(ToQString(key))));
  // Matching uses the mapped name, so UNIX_SOCKET selects the pipe protocol just as SocketFile
  // does.
  for (const auto& [name, implied] : kImpliedProtocol)
    if (SameText(option, name)) protocol = implied;
}

}  // namespace

VlSqlDriver::VlSqlDriver(QObject* parent) : QSqlDriver(*new TVlSqlDriverPrivate, parent) {}

// Destruction disconnects and frees any open connection through close.
VlSqlDriver::~VlSqlDriver() { close(); }

// Unlisted features, such as EventNotifications or SimpleLocking, report false.
bool VlSqlDriver::hasFeature(DriverFeature feature) const {
  switch (feature) {
    case Transactions: case QuerySize: case BLOB: case Unicode: case PreparedQueries: case PositionalPlaceholders:
    case LastInsertId: case LowPrecisionNumbers: case FinishQuery: case MultipleResultSets: case NamedPlaceholders:
      return true;
    default: return false;
  }
}

// The order is fixed: split the options text, pick the provider, build an unconnected connection,
// set host, user, password, port and database, force Unicode with utf8mb4, apply the remaining
// options, settle the protocol, then connect. Any exception leaves the driver closed with a
// connection error.
bool VlSqlDriver::open(const QString& db, const QString& user, const QString& password, const QString& host,
                       int port, const QString& options) {
  // Reopening drops the earlier connection first, so a failed open leaves the driver closed rather
  // than on the old connection.
  if (isOpen()) close();
  String providerName = kDefaultProvider;
  try {
    // The pairs of the options text, read the way connection strings are.
    TConnectionStringBuilder splitter([](std::int32_t) { return Variant(); }, [](std::int32_t, const Variant&) {});
    // The splitter's getter and setter do nothing, so parsing only yields pairs, e.g.
    // "Provider=MySQL;Compress=True" gives two.
    TConnectionStringPairs pairs = splitter.Parse(FromQString(options), false);
    // Every Provider pair is removed; if several appear, the last names the provider.
    for (auto it = pairs.begin(); it != pairs.end();) {
      if (SameText(it->first, Utf8ToString(kProviderKey))) {
        providerName = it->second;
        it = pairs.erase(it);
      } else {
        ++it;
      }
    }
    FProvider = RudProviders().GetProvider(providerName);
    if (FProvider == nullptr) {
      setLastError(DriverError(QCoreApplication::translate(kContext, kUnknownProvider).arg(ToQString(providerName)),
                               QSqlError::ConnectionError));
      setOpenError(true);
      return false;
    }
    // The unique_ptr frees the new connection if any later step throws.
    std::unique_ptr<TCRConnection> connection(FProvider->GetConnectionClass()());
    connection->SetServer(host.isEmpty() ? String(u"localhost") : FromQString(host));
    connection->SetUsername(FromQString(user));
    connection->SetPassword(FromQString(password));
    // A port of zero or below keeps the provider's default.
    if (port > 0) connection->SetProp(prPort, std::int32_t(port));
    connection->SetProp(prDatabase, FromQString(db));
    // Set before the options loop so the caller's own UseUnicode or Charset can override them; a
    // false result from SetOption is ignored here.
    SetOption(*FProvider, *connection, u"UseUnicode", u"True");
    SetOption(*FProvider, *connection, u"Charset", u"utf8mb4");
    // The provider's own connection-string class is used when it has a factory, so its keys are
    // recognised; otherwise the generic builder.
    TConnectionStringBuilderClass keysClass = FProvider->GetConnectionStringClass();
    std::unique_ptr<TConnectionStringBuilder> keys =
        keysClass.Create ? keysClass.Create([](std::int32_t) { return Variant(); }, [](std::int32_t, const Variant&) {})
                         : std::make_unique<TConnectionStringBuilder>([](std::int32_t) { return Variant(); },
                                                                      [](std::int32_t, const Variant&) {});
    // Left empty when no option implies a protocol, keeping the provider's default.
    String protocol;
    for (const auto& [key, text] : pairs) ApplyOption(*FProvider, *connection, *keys, key, text, protocol);
    // A socket file serves this machine only: with another host named the
    // connection goes over TCP, as with Qt's MySQL driver.
    const bool local = host.isEmpty() || host == QLatin1String("localhost");
    // E.g. UNIX_SOCKET with a remote host keeps the socket path but clears the protocol, so TCP is
    // used; an SSL or HTTP protocol is kept whatever the host.
    if (protocol == kPipeProtocol && !local) protocol.clear();
    if (!protocol.empty()) SetOption(*FProvider, *connection, u"Protocol", protocol);
    connection->Connect(String());
    // Only a connection that connected is kept.
    FConnection = std::move(connection);
  } catch (const std::exception& e) {
    setLastError(MakeVlSqlError(e, QSqlError::ConnectionError, kUnableToConnect));
    setOpenError(true);
    return false;
  }
  setOpen(true);
  setOpenError(false);
  return true;
}

void VlSqlDriver::close() {
  if (FConnection) {
    // Disconnect errors are swallowed, so the connection is always freed and the driver always
    // ends closed.
    try {
      FConnection->Disconnect();
    } catch (const std::exception&) {
      // closing goes on whatever the server answers
    }
    FConnection.reset();
  }
  // Closing a driver that is already closed leaves its state untouched.
  if (isOpen()) {
    setOpen(false);
    setOpenError(false);
  }
}

// The QSqlQuery or QSqlResult user that receives this takes ownership of it.
QSqlResult* VlSqlDriver::createResult() const { return new VlSqlResult(this); }

// The driver keeps ownership; the pointer is null when closed and becomes invalid after close.
QVariant VlSqlDriver::handle() const { return QVariant::fromValue(static_cast<void*>(FConnection.get())); }

// Shared body of the three transaction calls: false without a connection, and any exception
// becomes a TransactionError carrying the given failure text.
bool VlSqlDriver::Transaction(void (*step)(TCRConnection&), const char* failure) {
  if (!FConnection) return false;
  try {
    step(*FConnection);
  } catch (const std::exception& e) {
    setLastError(MakeVlSqlError(e, QSqlError::TransactionError, failure));
    return false;
  }
  return true;
}

bool VlSqlDriver::beginTransaction() {
  return Transaction([](TCRConnection& c) { c.GetInternalTransaction()->StartTransaction(); }, kUnableToBegin);
}
bool VlSqlDriver::commitTransaction() {
  return Transaction([](TCRConnection& c) { c.GetInternalTransaction()->Commit(); }, kUnableToCommit);
}
bool VlSqlDriver::rollbackTransaction() {
  return Transaction([](TCRConnection& c) { c.GetInternalTransaction()->Rollback(); }, kUnableToRollback);
}

// On failure the query's error becomes the driver's lastError and an empty list is returned, which
// looks the same as a query with no rows; const_cast is there because setLastError is not const.
std::vector<std::vector<QVariant>> VlSqlDriver::Rows(const QString& sql) const {
  std::vector<std::vector<QVariant>> rows;
  QSqlQuery query(createResult());
  query.setForwardOnly(true);
  if (!query.exec(sql)) {
    const_cast<VlSqlDriver*>(this)->setLastError(query.lastError());
    return rows;
  }
  // Read once; every row gets that many values.
  const int columns = query.record().count();
  while (query.next()) {
    auto& row = rows.emplace_back();
    for (int i = 0; i < columns; ++i) row.push_back(query.value(i));
  }
  return rows;
}

// Tables and views of the current database come from one information_schema query; system tables,
// those of information_schema itself, are appended after them.
QStringList VlSqlDriver::tables(QSql::TableType type) const {
  QStringList names;
  if (!isOpen()) return names;
  QStringList kinds;
  if (type & QSql::Tables) kinds << QStringLiteral("'BASE TABLE'");
  if (type & QSql::Views) kinds << QStringLiteral("'VIEW'");
  // E.g. Tables|Views builds IN ('BASE TABLE','VIEW'); with neither flag this query is skipped.
  if (!kinds.isEmpty()) {
    for (const auto& row : Rows(QStringLiteral("SELECT table_name FROM information_schema.tables WHERE "
                                               "table_schema = DATABASE() AND table_type IN (%1)")
                                    .arg(kinds.join(QLatin1Char(',')))))
      names << row[0].toString();
  }
  if (type & QSql::SystemTables) {
    for (const auto& row : Rows(QStringLiteral("SELECT table_name FROM information_schema.tables WHERE "
                                               "table_schema = 'information_schema'")))
      names << row[0].toString();
  }
  return names;
}

QSqlRecord VlSqlDriver::record(const QString& tableName) const {
  if (!isOpen()) return QSqlRecord();
  QSqlQuery query(createResult());
  query.setForwardOnly(true);
  // LIMIT 0 fetches no rows, only the column description, so the record has names and types but no
  // values.
  if (!query.exec(QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(escapeIdentifier(tableName, TableName)))) {
    const_cast<VlSqlDriver*>(this)->setLastError(query.lastError());
    return QSqlRecord();
  }
  return query.record();
}

// A table without a primary key yields an unnamed, empty index, and so does a failed query.
QSqlIndex VlSqlDriver::primaryIndex(const QString& tableName) const {
  QSqlIndex index(tableName);
  if (!isOpen()) return index;
  const QSqlRecord columns = record(tableName);
  // SHOW INDEX: Key_name is the third column, Column_name the fifth, in key order.
  for (const auto& row : Rows(QStringLiteral("SHOW INDEX FROM %1").arg(escapeIdentifier(tableName, TableName)))) {
    if (row.size() < 5 || row[2].toString() != QLatin1String("PRIMARY")) continue;
    // Fields come from record so they carry types; a name missing there yields an empty field.
    index.append(columns.field(row[4].toString()));
    index.setName(QStringLiteral("PRIMARY"));
  }
  return index;
}

QString VlSqlDriver::formatValue(const QSqlField& field, bool trimStrings) const {
  // Strings, byte arrays and date-times become literals from the connection's SessionLiteral;
  // nulls, a closed driver, other types and refused values use Qt's generic formatting.
  if (field.isNull() || !FConnection) return QSqlDriver::formatValue(field, trimStrings);
  const QVariant value = field.value();
  try {
    std::optional<String> literal;
    switch (field.metaType().id()) {
      case QMetaType::QString: {
        QString text = value.toString();
        // Only trailing spaces are removed, e.g. "ab  " becomes "ab".
        if (trimStrings) {
          while (text.endsWith(QLatin1Char(' '))) text.chop(1);
        }
        literal = FConnection->SessionLiteral(dtWideString, Variant(FromQString(text)));
        break;
      }
      case QMetaType::QByteArray: {
        TDataType dataType = dtBlob;
        literal = FConnection->SessionLiteral(dtBlob, FromQVariant(value, dataType));
        break;
      }
      case QMetaType::QDateTime:
        // An invalid date-time is written as NULL rather than passed to the connection.
        if (!value.toDateTime().isValid()) return QStringLiteral("NULL");
        literal = FConnection->SessionLiteral(dtDateTime, Variant(FromQDateTime(value.toDateTime())));
        break;
      default: break;
    }
    if (literal) return ToQString(*literal);
  } catch (const std::exception&) {
    // a value the escaper refuses is written the standard way
  }
  return QSqlDriver::formatValue(field, trimStrings);
}

QString VlSqlDriver::escapeIdentifier(const QString& identifier, IdentifierType type) const {
  // Empty or already quoted names come back unchanged.
  if (identifier.isEmpty() || isIdentifierEscaped(identifier, type)) return identifier;
  // Every part of a qualified name quoted on its own.
  const auto [left, right] = Quotes(FConnection.get());
  // Each dot-separated part is quoted on its own, e.g. db.t becomes `db`.`t`.
  QStringList parts = identifier.split(QLatin1Char('.'));
  for (QString& part : parts) part = ToQString(TSQLInfo::QuoteIdentifier(FromQString(part), left, right));
  return parts.join(QLatin1Char('.'));
}

bool VlSqlDriver::isIdentifierEscaped(const QString& identifier, IdentifierType) const {
  const auto [left, right] = Quotes(FConnection.get());
  // Needs more than two characters, so a bare pair of quotes counts as unescaped; only the first
  // and last characters are checked.
  return identifier.size() > 2 && identifier.front() == QChar(left) && identifier.back() == QChar(right);
}
