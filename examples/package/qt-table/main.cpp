// Shows a MariaDB table in a QTableView through the QVERSALUME driver: it
// fills a small table, shows it in a table model, waits for the first
// paint and prints what the view shows. With QT_QPA_PLATFORM=offscreen it
// runs without a display; the driver plugin is found in Qt's plugin folder
// or in QT_PLUGIN_PATH. The server comes from the VL_MYSQL_* variables.
#include <QApplication>
#include <QHeaderView>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlTableModel>
#include <QTableView>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QVERSALUME"));
  db.setHostName(qEnvironmentVariable("VL_MYSQL_HOST"));
  db.setPort(qEnvironmentVariableIntValue("VL_MYSQL_PORT"));
  db.setUserName(qEnvironmentVariable("VL_MYSQL_USER"));
  db.setPassword(qEnvironmentVariable("VL_MYSQL_PASSWORD"));
  db.setDatabaseName(qEnvironmentVariable("VL_MYSQL_DATABASE"));
  if (!db.open()) {
    std::fprintf(stderr, "%s\n", qPrintable(db.lastError().text()));
    return 1;
  }
  QSqlQuery setup(db);
  setup.exec(QStringLiteral("CREATE OR REPLACE TABLE vl_example_books (id INT PRIMARY KEY, title VARCHAR(40))"));
  setup.exec(QStringLiteral("INSERT INTO vl_example_books VALUES (1, 'Genesis'), (2, 'Exodus'), (3, 'Leviticus')"));

  QSqlTableModel model(nullptr, db);
  model.setTable(QStringLiteral("vl_example_books"));
  model.setSort(0, Qt::AscendingOrder);
  if (!model.select()) {
    std::fprintf(stderr, "%s\n", qPrintable(model.lastError().text()));
    return 1;
  }
  QTableView view;
  view.setModel(&model);
  view.resize(400, 200);
  view.show();
  int status = 1;
  QTimer::singleShot(0, &app, [&] {
    view.grab();  // the first paint
    std::printf("%d rows; header \"%s\"; row 2 \"%s\"\n", model.rowCount(),
                qPrintable(model.headerData(1, Qt::Horizontal).toString()),
                qPrintable(model.index(1, 1).data().toString()));
    status = model.rowCount() == 3 && model.index(1, 1).data().toString() == QLatin1String("Exodus") ? 0 : 1;
    app.quit();
  });
  app.exec();
  setup.exec(QStringLiteral("DROP TABLE vl_example_books"));
  return status;
}
