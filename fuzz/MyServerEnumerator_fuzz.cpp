// Feeds arbitrary bytes to the server enumeration's parsers: the greeting
// check of a probe, a server's command line and the configured server list.
// None may raise or read outside its input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "mysql/provider/MyServerEnumeratorRud.h"
#include "transport/CRNetSources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)vl::GreetingServerVersion(bytes);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vl::PortOfCommandLine(text);
  (void)vl::ParseConfiguredServers(vl::Utf8ToString(text));
  return 0;
}
