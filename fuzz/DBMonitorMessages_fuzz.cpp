// Feeds arbitrary bytes, cut into pieces as a socket would deliver them, to
// the monitor receiver's stream reader. Every message it accepts must encode
// and decode again; only the protocol error may come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "monitor/DBMonitorMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 1) return 0;
  // The first byte picks the piece size; small limits reach the limit checks.
  const std::size_t piece = 1 + Data[0] % 64;
  vl::TMessageLimits limits;
  limits.MaxText = 256;
  limits.MaxItems = 8;
  limits.MaxMessage = 4096;
  vl::TMonitorStreamReader reader(limits);
  try {
    for (std::size_t at = 1; at < Size; at += piece) {
      reader.Feed({Data + at, std::min(piece, Size - at)});
      vl::TDecodeResult result;
      while (reader.Next(result)) {
        if (!result.Message) continue;
        const vl::Bytes again = vl::EncodeMonitorMessage(*result.Message);
        if (vl::DecodeMonitorMessage(again, vl::TMessageLimits{}).Status != vl::dsComplete) std::abort();
      }
      if (reader.Buffered() > limits.MaxMessage + piece) std::abort();
    }
  } catch (const vl::EMonitorProtocolError&) {
  }
  return 0;
}
