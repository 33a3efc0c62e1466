// Feeds arbitrary bytes to the HTTP client's answer reader as a hostile web
// server would send them (status line, headers, chunked, length-delimited or
// read-to-end bodies), and to the tunnel's test-answer and flag parsers.
// Only the framework's own exceptions may come out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "fuzz/MemoryVio.h"
#include "transport/CRHttp.h"
#include "transport/CRVioHttp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  try {
    vl::ParseTestAnswer(text.substr(0, vl::MaxTestAnswer));
  } catch (const vl::Exception&) {
  }
  if (text.size() >= 3) vl::ScriptAnswerError(text.substr(0, 3), text.substr(3, vl::MaxScriptErrorText));
  auto vio = std::make_unique<MemoryVio>(Data, Size);
  vio->Connect();
  vl::TCRHttpWebResponse response(std::make_shared<vl::TCRTcpConnection>(std::move(vio)), vl::rmGET);
  try {
    response.RetrieveHeaders();
    std::uint8_t buffer[20000];
    // Small and large reads: through the buffer and straight into ours.
    for (int i = 0; i < 64 && response.ReadBuffer(buffer, 0, i % 2 ? 17 : sizeof buffer) > 0; ++i) {
    }
  } catch (const vl::Exception&) {
  }
  return 0;
}
