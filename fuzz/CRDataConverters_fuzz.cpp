// Fuzzes the data converters: the input picks one on-demand pair of the
// core converter manager and its direction, the TConvertInfo numbers
// (lengths, scale, offsets, IgnoreConvertErrors, a date format) and the raw
// bytes of the source value in its buffer form. A converter may only return
// a status: no crash, no read or write outside the buffers, no leak.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/CRDataTypeMap.h"

using namespace vl;

namespace {

constexpr std::size_t kBufferSize = 512;
// One input byte modulo the entry count picks the format, so every entry, the empty one included,
// can be reached.
const char16_t* const kFormats[] = {u"", u"yyyy-mm-dd", u"dd.mm.yyyy hh:nn:ss.zzz", u"hh:nn AM/PM", u"c", u"h a/p ampm"};

// Cursor over the fuzz input. Byte returns 0 once the input runs out, so even a short input yields
// a full set of choices instead of stopping early.
struct TInput {
  const std::uint8_t* Data;
  std::size_t Size, Pos = 0;
  std::uint8_t Byte() { return Pos < Size ? Data[Pos++] : 0; }
  std::size_t Rest() const { return Size - Pos; }
};

std::vector<const TOnDemandConverter*> Pairs(const TConverterManager& m) {
  std::vector<const TOnDemandConverter*> pairs;
  m.OnDemandConverters().ForEach([&](const TOnDemandConverter& c) { pairs.push_back(&c); });
  return pairs;
}

// The first byte picks one of seven kinds. Eight more bytes are always read big-endian into bits,
// which then serves as bool parity, a truncated int32, an int64, or the same bits copied into a
// double. For example, bits 1 gives false for kind 0. Kind 6 builds a string of up to 40
// characters, each below 0x80.
Variant VariantFrom(TInput& in) {
  const std::uint8_t kind = in.Byte() % 7;
  std::int64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | in.Byte();
  double d;
  std::memcpy(&d, &bits, sizeof d);
  switch (kind) {
    case 0: return Variant(bits % 2 == 0);
    case 1: return Variant(static_cast<std::int32_t>(bits));
    case 2: return Variant(bits);
    case 3: return Variant(d);
    case 4: return Variant(DateTime{d});
    case 5: return Variant(Currency{bits});
    default: {
      String s;
      while (in.Rest() > 0 && s.size() < 40) s.push_back(static_cast<char16_t>(in.Byte() % 0x80));
      return Variant(std::move(s));
    }
  }
}

// Puts the value of type t from the input into buf (a slot for the heap and
// object forms) and returns the source length to pass.
std::int32_t MakeSource(TDataType t, TInput& in, std::uint8_t* buf, TStringHeap& heap) {
  // Pos is not advanced here: raw is the unread rest of the input, capped at 200 bytes so that it
  // fits the 512-byte buffers.
  const std::size_t n = std::min<std::size_t>(in.Rest(), 200);
  const std::uint8_t* raw = in.Data + in.Pos;
  switch (t) {
    case dtExtString: {
      std::vector<char> s(raw, raw + n);
      s.push_back(0);
      TData::SetRefSlot(buf, heap.AllocStr(s.data(), false));
      return static_cast<std::int32_t>(n);
    }
    // For n = 7 this gives 3 characters: 6 bytes are copied, and the vector's fourth element stays
    // the terminating zero.
    case dtExtWideString: {
      std::vector<char16_t> s(n / 2 + 1, 0);
      std::memcpy(s.data(), raw, n / 2 * 2);
      TData::SetRefSlot(buf, heap.AllocWideStr(s.data(), false));
      return static_cast<std::int32_t>(n / 2);
    }
    // The heap buffer holds a 2-byte count in native order, followed by the bytes themselves.
    case dtExtVarBytes: {
      auto* h = static_cast<std::uint8_t*>(heap.NewBuf(static_cast<std::int32_t>(n + 2)));
      const auto count = static_cast<std::uint16_t>(n);
      std::memcpy(h, &count, 2);
      std::memcpy(h + 2, raw, n);
      TData::SetRefSlot(buf, h);
      return static_cast<std::int32_t>(n);
    }
    // The blob carries its own size, so the returned length is 0. A wide memo writes an even byte
    // count.
    case dtBlob: case dtMemo: case dtWideMemo: {
      auto* blob = new TBlob(t == dtWideMemo);
      blob->Write(0, static_cast<std::uint32_t>(t == dtWideMemo ? n / 2 * 2 : n), raw);
      TData::SetRefSlot(buf, blob);
      return 0;
    }
    case dtVariant: {
      auto* obj = new TVariantObject;
      obj->FValue = VariantFrom(in);
      TData::SetRefSlot(buf, obj);
      return 0;
    }
    // Fixed-size types take the raw bytes directly; a wide string's length is counted in
    // characters, not bytes.
    default:
      std::memcpy(buf, raw, n);
      return static_cast<std::int32_t>(t == dtWideString ? n / 2 : n);
  }
}

// With withOld (flag bit 16), reference slots already hold a value, so converters that replace an
// existing destination are exercised. Blobs always get a fresh empty object.
void PrepareDest(TDataType t, std::uint8_t* buf, TStringHeap& heap, bool withOld) {
  switch (t) {
    case dtExtString: TData::SetRefSlot(buf, withOld ? heap.AllocStr("old", false) : nullptr); break;
    case dtExtWideString: TData::SetRefSlot(buf, withOld ? heap.AllocWideStr(u"old", false) : nullptr); break;
    case dtExtVarBytes: {
      std::uint8_t* h = nullptr;
      if (withOld) {
        h = static_cast<std::uint8_t*>(heap.NewBuf(5));
        const std::uint8_t old[5] = {3, 0, 1, 2, 3};
        std::memcpy(h, old, 5);
      }
      TData::SetRefSlot(buf, h);
      break;
    }
    case dtBlob: case dtMemo: TData::SetRefSlot(buf, new TBlob(false)); break;
    case dtWideMemo: TData::SetRefSlot(buf, new TBlob(true)); break;
    case dtVariant: TData::SetRefSlot(buf, nullptr); break;
    default: break;
  }
}

// Heap forms go back to the heap and object forms are released. Empty slots are skipped, because a
// converter may leave a slot null.
void Release(TDataType t, std::uint8_t* buf, TStringHeap& heap) {
  switch (t) {
    case dtExtString: case dtExtWideString: case dtExtVarBytes:
      if (void* p = TData::GetRefSlot(buf)) heap.DisposeBuf(p);
      break;
    case dtBlob: case dtMemo: case dtWideMemo: case dtVariant:
      if (auto* o = static_cast<TSharedObject*>(TData::GetRefSlot(buf))) o->Release();
      break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once per process. The pair list points into the manager's own converters, so the manager
  // must outlive it.
  static TConverterManager manager;
  static const std::vector<const TOnDemandConverter*> pairs = Pairs(manager);
  TInput in{data, size};
  // Two bytes give a big-endian index. For example, 0x01 0x02 gives 258 modulo the pair count.
  const std::size_t index = (std::size_t(in.Byte()) << 8 | in.Byte()) % pairs.size();
  const TOnDemandConverter& pair = *pairs[index];
  const std::uint8_t flags = in.Byte();
  // Flag bit 1 runs the put direction, which swaps source and destination types and calls the put
  // routine.
  const bool put = flags & 1;
  const TDataType source = put ? pair.FDestDataType : pair.FSourceDataType;
  const TDataType dest = put ? pair.FSourceDataType : pair.FDestDataType;
  const TConverter routine = put ? pair.FPutDataConverter : pair.FGetDataConverter;

  TStringHeap heap;
  alignas(16) std::uint8_t src[kBufferSize] = {}, dst[kBufferSize] = {};
  TConvertInfo info;
  info.StringHeap = &heap;
  info.IgnoreConvertErrors = flags & 2;
  // DestLen ranges over 0 to 100, DestScale over -1 to 8, and each offset over 0 to 7.
  info.DestLen = in.Byte() % 101;
  info.DestScale = static_cast<std::int32_t>(in.Byte() % 10) - 1;
  info.DestOffset = (flags & 4) ? in.Byte() % 8 : 0;
  info.SourceOffset = (flags & 8) ? in.Byte() % 8 : 0;
  info.Format = kFormats[in.Byte() % (sizeof kFormats / sizeof *kFormats)];
  info.Source = src;
  info.Dest = dst;
  // This is read after every setting byte, so the source value takes whatever input remains.
  info.SourceLen = MakeSource(source, in, src, heap);
  PrepareDest(dest, dst, heap, flags & 16);
  routine(info);
  // Each buffer is freed according to its own type, before the heap is destroyed at the end of the
  // function.
  Release(source, src, heap);
  Release(dest, dst, heap);
  return 0;
}
