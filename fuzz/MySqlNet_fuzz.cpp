// Feeds arbitrary bytes to the receive side of the packet layer (plain and
// compressed framing, row ring, skipping, field readers), as a hostile server
// would send them. Only the framework's own exceptions may come out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "mysql/protocol/MySqlNetRud.h"
#include "fuzz/MemoryVio.h"

namespace {

// Reads the packet as a result-set row would: length-coded fields.
void ParseFields(vl::TMySqlNet& Net) {
  while (Net.Position() < Net.Length()) {
    std::uint64_t len;
    if (!Net.ReadFieldLength(len)) continue;
    Net.ReadString(static_cast<int>(std::min<std::uint64_t>(len, 0x7FFFFFFF)));
  }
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
        ParseFields(net);
        net.SetPosition(0);
        net.ReadString();
        if (net.ReceivedRowCount() > 0) net.Rows(net.ReceivedRowCount() - 1);
      }
    }
  } catch (const vl::Exception&) {
  }
  return 0;
}
