// Feeds arbitrary bytes to the receive side of the packet layer (plain and
// compressed framing, row ring, skipping) and every packet it delivers to the
// reply decoders, as a hostile server would send them. Only the framework's
// own exceptions may come out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "mysql/protocol/MySqlNetRud.h"
#include "fuzz/MemoryVio.h"

namespace {

// Takes the packet apart as every reply decoder would; each one on its own,
// so that a malformed field in one leaves the others to run.
void Decode(std::span<const std::uint8_t> packet) {
  const auto attempt = [](auto&& decode) {
    try {
      decode();
    } catch (const vl::EMySqlException&) {
    }
  };
  attempt([&] {
    for (std::size_t pos = 0; pos < packet.size();) {
      std::uint64_t len;
      if (vl::DecodeFieldLength(packet, pos, len)) pos += std::min<std::uint64_t>(len, packet.size() - pos);
    }
  });
  attempt([&] { vl::DecodeErrorPacket(packet); });
  attempt([&] { vl::DecodeOkPacket(packet, true, true); });
  attempt([&] { vl::DecodeResultHeader(packet); });
  vl::DecodeEofPacket(packet);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 1) return 0;
  std::uint8_t mode = Data[0];
  vl::TMySqlNet net;
  auto vio = std::make_unique<MemoryVio>(Data + 1, Size - 1);
  vio->Connect();
  net.SetVio(std::move(vio));
  net.SetCompress(mode & 1);
  net.NewCommand();
  net.SetRowCount(1 + ((mode >> 1) & 3));
  try {
    for (int i = 0; i < 64; ++i) {
      if ((mode & 8) && i % 2 == 1) {
        std::uint8_t first;
        net.SkipRow(first);
      } else {
        net.ReceiveRow();
        Decode(net.Packet());
        if (net.ReceivedRowCount() > 0) net.Rows(net.ReceivedRowCount() - 1);
      }
    }
  } catch (const vl::Exception&) {
  }
  return 0;
}
