// The Qt SQL module's MySQL driver (QMYSQL) reading a whole result.
#include "QtSqlClient.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace vl::bench {

namespace {
// The one connection name every function here looks up: QtConnect must have added it before
// QtReadAll runs, and QtClose removes it.
constexpr char kConnectionName[] = "versalume-bench";
// QCoreApplication keeps references to argc and argv for its whole life, so they need static
// storage rather than locals.
int gArgc = 1;
char gArg0[] = "bench";
char* gArgv[] = {gArg0, nullptr};
}  // namespace

bool QtConnect(const TQtOptions& o, std::string& error) {
  // Created once on the first connect and never deleted, so a later QtConnect reuses it.
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(gArgc, gArgv);
  QSqlDatabase db = QSqlDatabase::addDatabase("QMYSQL", kConnectionName);
  db.setHostName(QString::fromStdString(o.Host));
  db.setPort(o.Port);
  db.setUserName(QString::fromStdString(o.User));
  db.setPassword(QString::fromStdString(o.Password));
  db.setDatabaseName(QString::fromStdString(o.Database));
  if (db.open()) return true;
  error = db.lastError().text().toStdString();
  return false;
}

void QtClose() {
  {
    QSqlDatabase db = QSqlDatabase::database(kConnectionName);
    db.close();
  }
  QSqlDatabase::removeDatabase(kConnectionName);
}

std::int64_t QtReadAll(const std::string& sql) {
  QSqlQuery query(QSqlDatabase::database(kConnectionName));
  query.setForwardOnly(true);
  if (!query.exec(QString::fromStdString(sql))) return -1;
  const int columns = query.record().count();
  std::int64_t rows = 0;
  QVariant v;
  while (query.next()) {
    // Each value is only loaded into v; rows are counted, never kept.
    for (int i = 0; i < columns; ++i) v = query.value(i);
    ++rows;
  }
  return rows;
}

}  // namespace vl::bench
