// A one-file program over the installed framework, compiled with
// pkg-config:
//   c++ main.cpp $(pkg-config --cflags --libs versalume) -o pkgconfig-app
// It runs a statement with a named parameter and prints the value the
// server computed. The server comes from the VL_MYSQL_* variables.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include <versalume/components/RudProvider.h>
#include <versalume/core/CRAccess.h>
#include <versalume/core/CRProps.h>
#include <versalume/platform/Text.h>

int main() {
  using namespace vl;
  auto env = [](const char* name) { return std::string(std::getenv(name) ? std::getenv(name) : ""); };
  TRudProvider* provider = RudProviders().GetProvider(u"MySQL");
  if (provider == nullptr) return 1;
  try {
    std::unique_ptr<TCRConnection> connection(provider->GetConnectionClass()());
    connection->SetServer(S(env("VL_MYSQL_HOST")));
    connection->SetUsername(S(env("VL_MYSQL_USER")));
    connection->SetPassword(S(env("VL_MYSQL_PASSWORD")));
    connection->SetProp(prPort, std::int32_t(std::stoi(env("VL_MYSQL_PORT"))));
    connection->Connect(String());
    std::unique_ptr<TCRRecordSet> set(connection->GetRecordSetClass()());
    set->SetConnection(connection.get());
    set->SetSQL(u"SELECT :n * 6 AS answer");
    set->GetCommand()->Params()[0]->SetDataType(dtInteger);
    set->GetCommand()->Params()[0]->SetValue(std::int32_t(7));
    set->Open();
    std::unique_ptr<std::uint8_t[], void (*)(std::uint8_t*)> record(set->AllocRecBuf(), TMemData::FreeRecBuf);
    set->GetNextRecord(record.get());
    Variant answer;
    set->GetFieldAsVariant(set->Fields()[0], record.get(), answer);
    std::cout << "answer " << answer.AsInt64() << "\n";
    set->Close();
    return answer.AsInt64() == 42 ? 0 : 1;
  } catch (const Exception& e) {
    std::cerr << StringToUtf8(e.Message()) << "\n";
    return 1;
  }
}
