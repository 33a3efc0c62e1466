// The framework as a Qt SQL driver: VlSqlDriver is a QSqlDriver over a
// provider of the registry (the MySQL provider unless the "Provider" connect
// option names another), reached through the core contract only. Named
// placeholders go to the contract as they are; Qt names positional ones
// ":0", ":1", ... before they reach the driver. The
// plugin (qt/plugin/) offers it to QSqlDatabase under the key QVERSALUME; an
// application linking Versalume::qt may also hand an instance to
// QSqlDatabase::addDatabase directly. Results are VlSqlResult
// (qt/VlSqlResult.h). docs/framework/qt-driver.md lists the connect options.
//
// Invariant: FConnection is set exactly while the driver is open; FProvider
// is the provider that connection came from.
#pragma once

#include <QSqlDriver>
#include <memory>

namespace vl {
class TCRConnection;
class TRudProvider;
}  // namespace vl

class VlSqlDriver : public QSqlDriver {
 public:
  explicit VlSqlDriver(QObject* parent = nullptr);
  ~VlSqlDriver() override;

  bool hasFeature(DriverFeature feature) const override;
  bool open(const QString& db, const QString& user, const QString& password, const QString& host, int port,
            const QString& options) override;
  void close() override;
  QSqlResult* createResult() const override;
  QVariant handle() const override;

  bool beginTransaction() override;
  bool commitTransaction() override;
  bool rollbackTransaction() override;

  QStringList tables(QSql::TableType type) const override;
  QSqlIndex primaryIndex(const QString& tableName) const override;
  QSqlRecord record(const QString& tableName) const override;
  QString formatValue(const QSqlField& field, bool trimStrings = false) const override;
  QString escapeIdentifier(const QString& identifier, IdentifierType type) const override;
  bool isIdentifierEscaped(const QString& identifier, IdentifierType type) const override;

  // The open connection of the core contract (nullptr while closed).
  vl::TCRConnection* Connection() const { return FConnection.get(); }
  vl::TRudProvider* Provider() const { return FProvider; }

 private:
  // Runs a transaction statement of the contract; false with the error set.
  bool Transaction(void (*step)(vl::TCRConnection&), const char* failure);
  // The rows of a statement the driver runs itself, as text values.
  std::vector<std::vector<QVariant>> Rows(const QString& sql) const;

  vl::TRudProvider* FProvider = nullptr;
  std::unique_ptr<vl::TCRConnection> FConnection;
};
