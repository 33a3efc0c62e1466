// Looks a provider up by name in a program whose code references only the
// registry. Exit status 0 when the registration is as expected
// (VL_EXPECT_REGISTERED), 1 otherwise.
#include <cstdio>
#include <vector>

#include "components/RudProvider.h"

int main() {
  vl::TRudProvider* provider = vl::RudProviders().GetProvider(u"nexusdb");
  const bool registered = provider != nullptr;
  std::vector<vl::String> lines;
  if (registered) provider->GetConnectionOptions()->ExportDefOptions(lines);
  const bool expected = VL_EXPECT_REGISTERED;
  const bool exported = !registered || (lines.size() == 1 && lines[0] == u"NexusDB.ConnectionTimeout=15");
  std::printf("provider %s registered (expected %s)\n", registered ? "is" : "is not", expected ? "yes" : "no");
  return registered == expected && exported ? 0 : 1;
}
