// The Jet reader's stream as the program reads it: frames cut from arbitrary
// bytes, each payload decoded as its kind says. Only EReadError may leave.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "app/JetStream.h"

using namespace vl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  std::size_t columns = 0;
  std::vector<const char*> values;
  std::vector<int> lengths;
  try {
    while (auto frame = NextJetFrame(bytes)) {
      switch (frame->Kind) {
        case TJetFrameKind::jfTable: columns = DecodeJetTable(frame->Payload).Columns.size(); break;
        case TJetFrameKind::jfRow: DecodeJetRow(frame->Payload, columns, values, lengths); break;
        case TJetFrameKind::jfError: DecodeJetText(frame->Payload); break;
        case TJetFrameKind::jfTableEnd:
        case TJetFrameKind::jfDone: break;
      }
      bytes = bytes.subspan(frame->Size);
    }
  } catch (const EReadError&) {
  }
  return 0;
}
