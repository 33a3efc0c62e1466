// Lists the tables of a MySQL database through the installed framework: the
// provider from the registry, a connection and a record set of the core
// contract. The server comes from VL_MYSQL_HOST, VL_MYSQL_PORT,
// VL_MYSQL_USER, VL_MYSQL_PASSWORD and VL_MYSQL_DATABASE. Exit status 0 when
// the query ran.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include <versalume/components/RudProvider.h>
#include <versalume/core/CRAccess.h>
#include <versalume/core/CRProps.h>
#include <versalume/platform/Text.h>

namespace {
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
}  // namespace

int main() {
  using namespace vl;
  TRudProvider* provider = RudProviders().GetProvider(u"MySQL");
  if (provider == nullptr) {
    std::cerr << "the MySQL provider is not registered\n";
    return 1;
  }
  try {
    std::unique_ptr<TCRConnection> connection(provider->GetConnectionClass()());
    connection->SetServer(S(Env("VL_MYSQL_HOST")));
    connection->SetUsername(S(Env("VL_MYSQL_USER")));
    connection->SetPassword(S(Env("VL_MYSQL_PASSWORD")));
    connection->SetProp(prPort, std::int32_t(std::stoi(Env("VL_MYSQL_PORT"))));
    connection->SetProp(prDatabase, S(Env("VL_MYSQL_DATABASE")));
    connection->SetProp(prUseUnicode, true);
    connection->Connect(String());
    std::unique_ptr<TCRRecordSet> tables(connection->GetRecordSetClass()());
    tables->SetConnection(connection.get());
    tables->SetSQL(u"SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() "
                   u"ORDER BY 1 LIMIT 5");
    tables->SetProp(prFetchAll, true);
    tables->Open();
    std::unique_ptr<std::uint8_t[], void (*)(std::uint8_t*)> record(tables->AllocRecBuf(), TMemData::FreeRecBuf);
    std::cout << "server " << StringToUtf8(connection->GetServerVersionFull()) << ", " << tables->RecordCount()
              << " table(s) listed\n";
    for (tables->GetNextRecord(record.get()); !tables->GetEOF(); tables->GetNextRecord(record.get())) {
      Variant name;
      tables->GetFieldAsVariant(tables->Fields()[0], record.get(), name);
      std::cout << "  " << StringToUtf8(name.AsString()) << "\n";
    }
    tables->Close();
    connection->Disconnect();
  } catch (const Exception& e) {
    std::cerr << StringToUtf8(e.Message()) << "\n";
    return 1;
  }
  return 0;
}
