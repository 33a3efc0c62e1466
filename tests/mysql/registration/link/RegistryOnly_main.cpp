// A program whose code references only the registry: linking
// vl_mysql_registration is enough for "MySQL" to be registered. Exit status 0
// when the registry lists exactly that provider with its 26 connection options.
#include <cstdio>
#include <vector>

#include "components/RudProvider.h"

int main() {
  std::vector<vl::String> names;
  vl::RudProviders().GetProviderNames(names);
  vl::TRudProvider* provider = vl::RudProviders().GetProvider(u"MySQL");
  const bool ok = names == std::vector<vl::String>{u"MySQL"} && provider &&
                  provider->GetConnectionOptions()->Count() == 26;
  std::printf("MySQL %s registered\n", ok ? "is" : "is not");
  return ok ? 0 : 1;
}
