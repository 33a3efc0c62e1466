// Blob storage under arbitrary input: the compressed stored form read back
// from untrusted bytes, and random sequences of writes, truncations and
// reads on a piece chain checked against a plain byte vector.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "core/MemBlob.h"

using namespace vl;

namespace {

// A stored value as a server might hand it back: must inflate or fail with
// a framework exception, never read out of bounds.
void StoredForm(const std::uint8_t* data, std::size_t size) {
  try {
    Bytes plain = UncompressBlobBuffer(data, size);
    (void)plain;
  } catch (const Exception&) {
  }
  auto* blob = new TCompressedBlob;
  try {
    if (size > 0) blob->Write(0, static_cast<std::uint32_t>(size), data);
    // Put the raw bytes in place as the only piece, as a provider would.
    blob->Clear();
    if (size > 0) {
      PPieceHeader piece;
      blob->AllocPiece(piece, static_cast<std::int64_t>(size));
      std::memcpy(PieceData(piece), data, size);
      piece->Used = static_cast<std::uint32_t>(size);
      blob->AppendPiece(piece);
    }
    Bytes whole(blob->Size());
    blob->Read(0, 0, whole.data());
    std::uint8_t one;
    blob->Read(1, 1, &one);
  } catch (const Exception&) {
  }
  blob->Free();
}

// Operations on a blob data chain against a model.
void Operations(const std::uint8_t* data, std::size_t size) {
  auto* blob = new TCRBlobData;
  Bytes model;
  std::size_t i = 0;
  auto next = [&]() -> std::uint32_t { return i < size ? data[i++] : 0; };
  blob->SetPieceSize(1 + next() % 16);
  while (i < size) {
    std::uint32_t op = next() % 5;
    std::uint32_t pos = next() * 3;
    std::uint32_t count = next() % 40;
    switch (op) {
      case 0: {
        Bytes src(count, std::uint8_t(i));
        blob->Write(pos, count, src.data());
        std::size_t at = std::min<std::size_t>(pos, model.size());
        if (model.size() < at + count) model.resize(at + count);
        if (count) std::memcpy(model.data() + at, src.data(), count);
        break;
      }
      case 1:
        blob->Truncate(pos);
        if (pos < model.size()) model.resize(pos);
        break;
      case 2:
        blob->Compress();
        break;
      case 3:
        blob->Defrag(count);
        break;
      default: {
        Bytes out(std::max<std::size_t>(count, model.size()) + 1);
        std::uint32_t n = blob->Read(pos, count, out.data());
        std::size_t expected = pos >= model.size() ? 0
                               : count == 0       ? model.size() - pos
                                                  : std::min<std::size_t>(count, model.size() - pos);
        if (n != expected || (n && std::memcmp(out.data(), model.data() + pos, n) != 0)) std::abort();
        break;
      }
    }
    if (blob->GetSize() != model.size()) std::abort();
  }
  if (blob->ReadAll() != model) std::abort();
  blob->Free();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) StoredForm(data + 1, size - 1);
  else Operations(data + 1, size - 1);
  return 0;
}
