// The Qt SQL driver plugin of the framework: QSqlDatabase::addDatabase
// ("QVERSALUME") creates a VlSqlDriver. Loading the plugin loads the
// framework's libraries, and with them the MySQL provider registers itself.
#include <QSqlDriverPlugin>

#include "qt/VlSqlDriver.h"

class VlSqlDriverPlugin : public QSqlDriverPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QSqlDriverFactoryInterface_iid FILE "VlSqlDriverPlugin.json")

 public:
  QSqlDriver* create(const QString& key) override {
    return key == QLatin1String("QVERSALUME") ? new VlSqlDriver : nullptr;
  }
};

#include "VlSqlDriverPlugin.moc"
