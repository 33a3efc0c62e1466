// The data converters. Every named routine is
// one call of Convert(info, source type, destination type), which reads the
// source in its buffer form, converts by the pair's family rules and hands
// the result to the shared writers (text, bytes, blob, integer narrowing,
// the two decimal rules, dates).
#include "core/CRDataConverters.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/Calendar.h"
#include "platform/DateTimeText.h"
#include "platform/Guid.h"
#include "platform/NumberText.h"

namespace vl {

// Indexed directly by TConvertStatus in ConvertStatusText, so the entries must stay in the order
// of the status values, one per status up to csInvalidNumericValue. Every entry after the first
// holds exactly one "%s" for the offending value's text.
const char16_t* const ConvertStatusErrors[csInvalidNumericValue + 1] = {
    u"",
    u"Binary value is too long: %s",
    u"String value is too long: %s",
    u"Date or time value was truncated: %s",
    u"Fractional part was truncated: %s",
    u"Invalid binary value: %s",
    u"Invalid blob value: %s",
    u"Value cannot be converted: %s",
    u"%s has invalid scale",
    u"Value is too long: %s",
    u"Value is out of range: %s",
    u"%s is an invalid boolean value",
    u"%s is an invalid GUID value",
    u"%s is an invalid Interval value",
    u"%s is an invalid date or time value",
    u"%s is an invalid SQLTimeStamp value",
    u"%s is an invalid integer value",
    u"%s is an invalid numeric value",
};

// Splices valueText in place of the "%s": csValueOutOfRange with "300" gives "Value is out of
// range: 300", and csInvalidGUIDValue with "x" gives "x is an invalid GUID value".
String ConvertStatusText(TConvertStatus status, StringView valueText) {
  // Success, and any status past the table's end, gives an empty string, so the lookup below only
  // reaches entries that carry a "%s".
  if (status == csSuccess || status > csInvalidNumericValue) return String();
  StringView text = ConvertStatusErrors[status];
  const std::size_t at = text.find(u"%s");
  String out(text.substr(0, at));
  out.append(valueText);
  out.append(text.substr(at + 2));
  return out;
}

namespace {

// Messages for RaiseInternalError when the TConvertInfo or the slot does not fit the data type. A
// bad value is reported by status instead.
constexpr char16_t kNoStringHeap[] = u"Data converter: no string heap for a heap-held value";
constexpr char16_t kNoBlob[] = u"Data converter: the slot holds no blob object";
constexpr char16_t kBlobWidth[] = u"Data converter: the blob has the other character width";
// The same two words are written when a Boolean becomes text and matched by TextToBoolean when
// text becomes a Boolean.
constexpr char16_t kTrueText[] = u"True";
constexpr char16_t kFalseText[] = u"False";
// The dtBCD range: integer part of the largest 64-bit value / 10000.
constexpr std::int64_t kMaxBcdInteger = 922337203685477;
constexpr std::int32_t kSizeOfTimeStamp = static_cast<std::int32_t>(sizeof(TSQLTimeStamp));

using Int128 = __int128;

// ---------------------------------------------------------------- type families

enum TFamily { fNone, fInteger, fFloat, fBcd, fFmtBcd, fBoolean, fText, fDate, fBytes, fBlob, fMemo, fVariant, fGuid };

// Groups the types that convert by the same rules. Convert dispatches on the source's family and
// each ...To routine on the destination's, so a type missing here falls to fNone and every pair
// with it gives csInvalidDataMapping. dtCurrency sits in fFloat and is read as a double.
TFamily Family(TDataType t) {
  switch (t) {
    case dtInt8: case dtInt16: case dtInt32: case dtInt64: case dtUInt8: case dtUInt16: case dtUInt32: case dtUInt64:
      return fInteger;
    case dtSingle: case dtFloat: case dtExtended: case dtCurrency: return fFloat;
    case dtBCD: return fBcd;
    case dtFMTBCD: return fFmtBcd;
    case dtBoolean: return fBoolean;
    case dtString: case dtExtString: case dtWideString: case dtExtWideString: return fText;
    case dtDate: case dtTime: case dtDateTime: case dtSQLTimeStamp: return fDate;
    case dtBytes: case dtVarBytes: case dtExtVarBytes: return fBytes;
    case dtBlob: return fBlob;
    case dtMemo: case dtWideMemo: return fMemo;
    case dtVariant: return fVariant;
    case dtGuid: return fGuid;
    default: return fNone;
  }
}

// Bytes of a fixed-size value in its buffer form (0: not fixed-size).
std::int32_t FixedSize(TDataType t) {
  // Serves as the image size for writes into bytes (WriteImage) and as the exact size ImageToFixed
  // demands. It is also the width that BlobTo and VariantTo zero-fill, so a fixed-size type
  // missing here is treated as variable-sized.
  switch (t) {
    case dtInt8: case dtUInt8: return 1;
    case dtInt16: case dtUInt16: case dtBoolean: return 2;
    case dtInt32: case dtUInt32: case dtSingle: case dtDate: case dtTime: return 4;
    case dtInt64: case dtUInt64: case dtFloat: case dtCurrency: case dtBCD: case dtDateTime: return 8;
    case dtExtended: return 10;
    case dtFMTBCD: return SizeOfTBcd;
    case dtSQLTimeStamp: return kSizeOfTimeStamp;
    default: return 0;
  }
}

bool IsWideText(TDataType t) { return t == dtWideString || t == dtExtWideString || t == dtWideMemo; }

// Load and Store go through memcpy so record buffers can be read and written at any alignment
// without breaking type-aliasing rules.
template <typename T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// memcpy that accepts an empty range with no buffer behind it.
void CopyIn(void* dest, const void* source, std::size_t n) {
  // memcpy with a null pointer is undefined even for a count of 0, and empty Ext values have no
  // buffer behind them.
  if (n) std::memcpy(dest, source, n);
}

// The slot is the pointer cell that Ext strings, Ext var-bytes, blobs, memos and variants keep in
// the record buffer. These two read and replace that pointer.
void* Slot(const void* p) { return TData::GetRefSlot(static_cast<const std::uint8_t*>(p)); }
void SetSlot(void* p, const void* v) { TData::SetRefSlot(static_cast<std::uint8_t*>(p), v); }

// The rule every routine follows: a failing status ends the conversion unless IgnoreConvertErrors
// is set. When it is set, the routine goes on with a substitute value (a bound, zero, a cut text)
// and still returns the status.
bool Stops(const TConvertInfo& info, TConvertStatus s) { return s != csSuccess && !info.IgnoreConvertErrors; }

// The first status met in a routine.
struct TFirstStatus {
  TConvertStatus Value = csSuccess;
  // Returns s itself, so Stops(info, status.Meet(x)) decides on the new status while Value keeps
  // the first one. After Meet(csFractionTruncated) and then Meet(csValueOutOfRange), Value is
  // still csFractionTruncated.
  TConvertStatus Meet(TConvertStatus s) {
    if (Value == csSuccess) Value = s;
    return s;
  }
};

// Compares by the order of the TConvertStatus values, the same order as ConvertStatusErrors. Used
// where a parse status and a later write status are combined.
TConvertStatus Larger(TConvertStatus a, TConvertStatus b) { return std::max(a, b); }

// Only the Ext text and Ext var-bytes writers call this, so a TConvertInfo without a heap passes
// until such a destination is written.
TStringHeap& Heap(const TConvertInfo& info) {
  if (!info.StringHeap) RaiseInternalError(kNoStringHeap);
  return *info.StringHeap;
}

// ---------------------------------------------------------------- reading text

// The source text in its own width, from SourceOffset on.
struct TText {
  // Only the view selected by Wide holds the text; the other stays empty. Size counts units of
  // that width, not bytes.
  bool Wide = false;
  std::string_view A;
  std::u16string_view W;
  std::size_t Size() const { return Wide ? W.size() : A.size(); }
};

// Stops at the first zero unit or at limit, so a fixed field filled to its end with no terminator
// is not read past its end.
template <typename Ch>
std::size_t BoundedLength(const Ch* p, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && p[n]) ++n;
  return n;
}

// Inline forms are bounded by SourceLen, with a negative SourceLen treated as 0. GUID text is
// bounded by its own fixed length whatever SourceLen says.
TText ReadText(TConvertInfo& info, TDataType s) {
  TText t;
  const std::size_t limit = static_cast<std::size_t>(std::max(info.SourceLen, 0));
  switch (s) {
    case dtString: {
      const auto* p = static_cast<const char*>(info.Source);
      t.A = std::string_view(p, BoundedLength(p, limit));
      break;
    }
    case dtGuid: {
      const auto* p = static_cast<const char*>(info.Source);
      t.A = std::string_view(p, BoundedLength(p, kGuidTextLength));
      break;
    }
    // The Ext forms hold a pointer in the slot. A null pointer is an empty text, and any other
    // pointer is read up to its terminator with no bound.
    case dtExtString: {
      const auto* p = static_cast<const char*>(Slot(info.Source));
      if (p) t.A = std::string_view(p);
      break;
    }
    case dtWideString: {
      const auto* p = static_cast<const char16_t*>(info.Source);
      t.Wide = true;
      t.W = std::u16string_view(p, BoundedLength(p, limit));
      break;
    }
    default: {  // dtExtWideString
      const auto* p = static_cast<const char16_t*>(Slot(info.Source));
      t.Wide = true;
      if (p) t.W = std::u16string_view(p);
      break;
    }
  }
  // The offset is clamped to the text's size: "abcdef" with SourceOffset 2 becomes "cdef", and an
  // offset of 10 leaves it empty.
  const std::size_t offset = std::min<std::size_t>(static_cast<std::size_t>(std::max(info.SourceOffset, 0)), t.Size());
  if (t.Wide) t.W.remove_prefix(offset);
  else t.A.remove_prefix(offset);
  // SourceLen is overwritten with the units actually taken (4 in the example), and callers read it
  // back as the source length.
  info.SourceLen = static_cast<std::int32_t>(t.Size());
  return t;
}

String TextAsString(const TText& t) { return t.Wide ? String(t.W) : AnsiToString(t.A); }

// ---------------------------------------------------------------- writing text

// Where a write of `available` units lands: the offset inside the
// destination, the units copied and the status.
struct TPlacement {
  std::int32_t Offset = 0;
  std::int32_t Count = 0;
  TConvertStatus Status = csSuccess;
};

// room = capacity - offset; a longer value is cut to the room with
// `truncated` (nothing is written unless errors are ignored).
bool Place(const TConvertInfo& info, std::int32_t offset, std::int32_t capacity, std::size_t available,
           TConvertStatus truncated, TPlacement& p) {
  // Clamps the offset into 0..capacity. With capacity 10, offset 4 and 8 units available, room is
  // 6, Count is 6 and Status is truncated. It returns false (write nothing) only when that status
  // stops the conversion.
  p.Offset = std::clamp(offset, 0, std::max(capacity, 0));
  const std::int32_t room = std::max(capacity - p.Offset, 0);
  if (available > static_cast<std::size_t>(room)) {
    p.Status = truncated;
    p.Count = room;
    return !Stops(info, truncated);
  }
  p.Count = static_cast<std::int32_t>(available);
  return true;
}

// Writes into a fixed inline buffer of DestLen units. The terminator goes at index Offset + Count,
// which can equal DestLen, so the buffer needs DestLen + 1 units.
template <typename Ch>
TConvertStatus WriteInline(TConvertInfo& info, std::basic_string_view<Ch> text, TConvertStatus truncated) {
  TPlacement p;
  if (!Place(info, info.DestOffset, info.DestLen, text.size(), truncated, p)) return p.Status;
  auto* dest = static_cast<std::uint8_t*>(info.Dest) + std::size_t(p.Offset) * sizeof(Ch);
  CopyIn(dest, text.data(), std::size_t(p.Count) * sizeof(Ch));
  std::memset(dest + std::size_t(p.Count) * sizeof(Ch), 0, sizeof(Ch));
  // DestLen is left as the whole text's length, including the units before the offset.
  info.DestLen = p.Offset + p.Count;
  return p.Status;
}

// A new heap buffer holding the kept prefix of the old one and the text;
// an offset past the old text's end appends (no hole is left).
template <typename Ch>
TConvertStatus WriteHeapText(TConvertInfo& info, std::basic_string_view<Ch> text, TConvertStatus truncated) {
  TStringHeap& heap = Heap(info);
  const auto* old = static_cast<const Ch*>(Slot(info.Dest));
  const std::size_t oldLen = old ? std::char_traits<Ch>::length(old) : 0;
  // Clamping to the old length turns an offset past the old text's end into an append: with old
  // text "abc" and DestOffset 7, the write starts at 3.
  const std::int32_t offset = std::min<std::int32_t>(std::max(info.DestOffset, 0), static_cast<std::int32_t>(oldLen));
  TPlacement p;
  // The capacity is raised to at least the offset, so the room is never negative. Example: old
  // "hello", DestOffset 3, DestLen 10 and text "p!" give a new buffer "help!" and DestLen 5. Old
  // text past the write is not kept.
  if (!Place(info, offset, std::max(info.DestLen, offset), text.size(), truncated, p)) return p.Status;
  const std::size_t units = std::size_t(p.Offset) + std::size_t(p.Count);
  auto* buf = static_cast<Ch*>(heap.NewBuf(static_cast<std::int32_t>((units + 1) * sizeof(Ch))));
  // The kept prefix is copied out of the old buffer first, which is why the old buffer is disposed
  // only afterwards and the slot repointed last.
  if (p.Offset) std::memcpy(buf, old, std::size_t(p.Offset) * sizeof(Ch));
  CopyIn(buf + p.Offset, text.data(), std::size_t(p.Count) * sizeof(Ch));
  buf[units] = 0;
  if (old) heap.DisposeBuf(const_cast<Ch*>(old));
  SetSlot(info.Dest, buf);
  info.DestLen = static_cast<std::int32_t>(units);
  return p.Status;
}

// Raises when the slot is empty or when a memo type meets a blob of the other character width.
// dtBlob accepts a blob of either width.
TBlob* BlobOf(const void* slot, TDataType t) {
  auto* blob = static_cast<TBlob*>(Slot(slot));
  if (!blob) RaiseInternalError(kNoBlob);
  if ((t == dtMemo && blob->IsUnicode()) || (t == dtWideMemo && !blob->IsUnicode())) RaiseInternalError(kBlobWidth);
  return blob;
}

// Units of `unit` bytes into the destination blob: a room of 0 at offset 0
// is unlimited; offset 0 clears the blob first.
TConvertStatus WriteBlobUnits(TConvertInfo& info, TDataType d, const void* data, std::size_t units, std::size_t unit,
                              TConvertStatus truncated) {
  // Offsets and counts here are in units of `unit` bytes (2 for dtWideMemo, otherwise 1). They are
  // multiplied out to byte positions for the blob.
  TBlob* blob = BlobOf(info.Dest, d);
  TPlacement p;
  // A DestLen and DestOffset of 0 mean no limit: every unit is written, capped at the int32 range,
  // and nothing can be truncated.
  if (info.DestLen == 0 && info.DestOffset == 0) {
    p.Count = static_cast<std::int32_t>(std::min<std::size_t>(units, std::numeric_limits<std::int32_t>::max()));
  } else if (!Place(info, info.DestOffset, info.DestLen, units, truncated, p)) {
    return p.Status;
  }
  blob->EnableRollback();
  // A write at offset 0 replaces the whole content, so a shorter value leaves none of the old
  // tail. A later offset writes into the existing content; for a wide memo, offset 3 starts at
  // byte 6.
  if (p.Offset == 0) blob->Clear();
  blob->Write(static_cast<std::uint32_t>(std::size_t(p.Offset) * unit),
              static_cast<std::uint32_t>(std::size_t(p.Count) * unit), data);
  info.DestLen = p.Offset + p.Count;
  return p.Status;
}

// 8-bit text into any text destination (8-bit forms, UTF-16 forms, memos).
TConvertStatus InternalWriteAStr(TConvertInfo& info, TDataType d, std::string_view text,
                         TConvertStatus truncated = csStringTruncated);

// UTF-16 text into any text destination; turning it into 8-bit text that
// loses characters is reported (csInvalidDataMapping) before anything is
// written.
TConvertStatus WriteWide(TConvertInfo& info, TDataType d, std::u16string_view text,
                         TConvertStatus truncated = csStringTruncated) {
  // UTF-16 destinations take the text as it is. Every other destination goes through an 8-bit
  // conversion.
  switch (d) {
    case dtWideString: return WriteInline<char16_t>(info, text, truncated);
    case dtExtWideString: return WriteHeapText<char16_t>(info, text, truncated);
    case dtWideMemo: return WriteBlobUnits(info, d, text.data(), text.size(), 2, truncated);
    default: break;
  }
  const AnsiString ansi = StringToAnsi(text);
  // Characters the 8-bit form cannot hold are detected by counting '?'. More '?' after conversion
  // than before means some were replaced; "a?b" turned into "a?b" counts 1 and 1, so nothing is
  // lost.
  const auto lost = std::count(ansi.begin(), ansi.end(), '?') > std::count(text.begin(), text.end(), u'?');
  TFirstStatus status;
  // When ignoring errors the lossy text is still written. The mapping status came first, so it is
  // the one returned even if the write also truncates.
  if (lost && Stops(info, status.Meet(csInvalidDataMapping))) return status.Value;
  status.Meet(InternalWriteAStr(info, d, ansi, truncated));
  return status.Value;
}

// Mutually recursive with WriteWide. Each hands a text to the other only for a destination of the
// other width, so the chain ends after one hop.
TConvertStatus InternalWriteAStr(TConvertInfo& info, TDataType d, std::string_view text, TConvertStatus truncated) {
  switch (d) {
    case dtString: case dtGuid: return WriteInline<char>(info, text, truncated);
    case dtExtString: return WriteHeapText<char>(info, text, truncated);
    case dtMemo: return WriteBlobUnits(info, d, text.data(), text.size(), 1, truncated);
    default: return WriteWide(info, d, AnsiToString(text), truncated);
  }
}

TConvertStatus WriteText(TConvertInfo& info, TDataType d, const TText& t) {
  return t.Wide ? WriteWide(info, d, t.W) : InternalWriteAStr(info, d, t.A);
}

// ASCII text (numbers, Booleans, GUIDs, dates) into a text destination;
// too long is csValueOverflow.
TConvertStatus WriteAscii(TConvertInfo& info, TDataType d, std::u16string_view text,
                          TConvertStatus truncated = csValueOverflow) {
  // csValueOverflow is the default because a number, GUID or date cut short reads as a different
  // value.
  if (IsWideText(d)) return WriteWide(info, d, text, truncated);
  char narrow[kNumeralBufferSize];
  // Fast path: ASCII text that fits the stack buffer is narrowed unit by unit. Anything else goes
  // through StringToAnsi.
  if (text.size() <= sizeof narrow && std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; })) {
    for (std::size_t i = 0; i < text.size(); ++i) narrow[i] = static_cast<char>(text[i]);
    return InternalWriteAStr(info, d, std::string_view(narrow, text.size()), truncated);
  }
  return InternalWriteAStr(info, d, StringToAnsi(text), truncated);
}

// The same for text already in 8-bit ASCII (numerals).
TConvertStatus WriteAscii(TConvertInfo& info, TDataType d, std::string_view text,
                          TConvertStatus truncated = csValueOverflow) {
  if (!IsWideText(d)) return InternalWriteAStr(info, d, text, truncated);
  char16_t wide[2 * kBcdTextSize];
  // Numerals longer than the stack buffer are widened through AnsiToString instead; shorter ones
  // are widened byte by byte, which keeps ASCII digits, signs and separators unchanged.
  if (text.size() > sizeof wide / sizeof *wide) return WriteWide(info, d, AnsiToString(text), truncated);
  std::copy(text.begin(), text.end(), wide);
  return WriteWide(info, d, std::u16string_view(wide, text.size()), truncated);
}

// ---------------------------------------------------------------- bytes

struct TByteView {
  const std::uint8_t* Data = nullptr;
  std::size_t Size = 0;
};

// Reads the three byte layouts. dtBytes is SourceLen raw bytes, dtVarBytes is a 16-bit count
// followed by the bytes, and dtExtVarBytes is a slot pointer to that same count-plus-bytes layout.
TByteView ReadBytes(TConvertInfo& info, TDataType s) {
  TByteView v;
  switch (s) {
    case dtBytes:
      v.Data = static_cast<const std::uint8_t*>(info.Source);
      v.Size = static_cast<std::size_t>(std::max(info.SourceLen, 0));
      break;
    case dtVarBytes: {
      // A count beyond the field's length is cut to it.
      const auto* p = static_cast<const std::uint8_t*>(info.Source);
      v.Data = p + 2;
      v.Size = std::min<std::size_t>(Load<std::uint16_t>(p), static_cast<std::size_t>(std::max(info.SourceLen, 0)));
      break;
    }
    // The count in an Ext buffer is used as it is, with no SourceLen bound. A null slot gives no
    // bytes.
    default: {  // dtExtVarBytes
      const auto* p = static_cast<const std::uint8_t*>(Slot(info.Source));
      if (p) {
        v.Data = p + 2;
        v.Size = Load<std::uint16_t>(p);
      }
      break;
    }
  }
  const std::size_t offset = std::min<std::size_t>(static_cast<std::size_t>(std::max(info.SourceOffset, 0)), v.Size);
  v.Data += v.Size ? offset : 0;
  v.Size -= offset;
  // A dtVarBytes count of 10 with SourceOffset 4 leaves 6 bytes, starting at the fifth, and
  // SourceLen becomes 6.
  info.SourceLen = static_cast<std::int32_t>(v.Size);
  return v;
}

// Bytes into a byte destination or a blob (InternalCopyToBytes, ...ToVarBytes,
// ...ToExtVarBytes, ...ToBlob).
TConvertStatus WriteBytes(TConvertInfo& info, TDataType d, const std::uint8_t* data, std::size_t size) {
  TPlacement p;
  auto* dest = static_cast<std::uint8_t*>(info.Dest);
  switch (d) {
    case dtBytes: {
      if (!Place(info, info.DestOffset, info.DestLen, size, csBinaryTruncated, p)) return p.Status;
      if (p.Count) std::memcpy(dest + p.Offset, data, std::size_t(p.Count));
      // The rest of the fixed field up to DestLen is zeroed so no bytes of an earlier value
      // remain: 3 bytes at offset 0 into a DestLen of 8 leave 5 zero bytes.
      std::memset(dest + p.Offset + p.Count, 0, std::size_t(std::max(info.DestLen, 0) - p.Offset - p.Count));
      info.DestLen = p.Offset + p.Count;
      return p.Status;
    }
    case dtVarBytes: {
      // The capacity is capped at 0xFFFF because the stored count has 16 bits.
      const std::int32_t capacity = std::min(info.DestLen, std::int32_t(0xFFFF));
      if (!Place(info, info.DestOffset, capacity, size, csBinaryTruncated, p)) return p.Status;
      if (p.Count) std::memcpy(dest + 2 + p.Offset, data, std::size_t(p.Count));
      // The stored count includes the bytes before the offset, which keep whatever the buffer
      // held.
      Store(dest, static_cast<std::uint16_t>(p.Offset + p.Count));
      info.DestLen = p.Offset + p.Count;
      return p.Status;
    }
    // Built the same way as WriteHeapText: a new heap buffer with a 2-byte count, the kept prefix
    // of the old bytes and then the new bytes. The offset is clamped to the old count, so a write
    // past its end appends.
    case dtExtVarBytes: {
      TStringHeap& heap = Heap(info);
      auto* old = static_cast<std::uint8_t*>(Slot(info.Dest));
      const std::int32_t oldCount = old ? Load<std::uint16_t>(old) : 0;
      const std::int32_t offset = std::min(std::max(info.DestOffset, 0), oldCount);
      const std::int32_t capacity = std::min(std::max(info.DestLen, offset), std::int32_t(0xFFFF));
      if (!Place(info, offset, capacity, size, csBinaryTruncated, p)) return p.Status;
      const std::int32_t count = p.Offset + p.Count;
      auto* buf = static_cast<std::uint8_t*>(heap.NewBuf(count + 2));
      Store(buf, static_cast<std::uint16_t>(count));
      if (p.Offset) std::memcpy(buf + 2, old + 2, std::size_t(p.Offset));
      if (p.Count) std::memcpy(buf + 2 + p.Offset, data, std::size_t(p.Count));
      if (old) heap.DisposeBuf(old);
      SetSlot(info.Dest, buf);
      info.DestLen = count;
      return p.Status;
    }
    // The memo types are passed as dtBlob, so BlobOf skips its width check and the bytes land
    // unchanged in a blob of either width.
    default:  // dtBlob, dtMemo, dtWideMemo: the bytes as they are
      return WriteBlobUnits(info, dtBlob, data, size, 1, csBinaryTruncated);
  }
}

// A fixed-size value's memory image into a byte destination or a blob.
TConvertStatus WriteImage(TConvertInfo& info, TDataType d, const void* image, std::size_t size) {
  // SourceLen becomes the image size and SourceOffset skips into the image: an 8-byte value read
  // from offset 6 writes its last 2 bytes.
  info.SourceLen = static_cast<std::int32_t>(size);
  const std::size_t offset = std::min<std::size_t>(static_cast<std::size_t>(std::max(info.SourceOffset, 0)), size);
  return WriteBytes(info, d, static_cast<const std::uint8_t*>(image) + offset, size - offset);
}

// ---------------------------------------------------------------- variants

// The destination slot's variant object receives the value (one is
// created for an empty slot).
TConvertStatus WriteVariant(TConvertInfo& info, Variant value) {
  // An empty slot gets a new TVariantObject stored in it. An existing object is reused and only
  // its value is replaced.
  auto* obj = static_cast<TVariantObject*>(Slot(info.Dest));
  if (!obj) {
    obj = new TVariantObject;
    SetSlot(info.Dest, obj);
  }
  obj->FValue = std::move(value);
  return csSuccess;
}

// ---------------------------------------------------------------- integers

Int128 ReadInteger(const void* p, TDataType s) {
  // Each source integer widens into Int128 without loss, so range checks against any destination,
  // dtUInt64 included, compare exact values. The default case is dtUInt64.
  switch (s) {
    case dtInt8: return Load<std::int8_t>(p);
    case dtInt16: return Load<std::int16_t>(p);
    case dtInt32: return Load<std::int32_t>(p);
    case dtInt64: return Load<std::int64_t>(p);
    case dtUInt8: return Load<std::uint8_t>(p);
    case dtUInt16: return Load<std::uint16_t>(p);
    case dtUInt32: return Load<std::uint32_t>(p);
    default: return Load<std::uint64_t>(p);
  }
}

void IntegerRange(TDataType d, Int128& lo, Int128& hi) {
  switch (d) {
    case dtInt8: lo = INT8_MIN; hi = INT8_MAX; return;
    case dtInt16: lo = INT16_MIN; hi = INT16_MAX; return;
    case dtInt32: lo = INT32_MIN; hi = INT32_MAX; return;
    case dtInt64: lo = INT64_MIN; hi = INT64_MAX; return;
    case dtUInt8: lo = 0; hi = UINT8_MAX; return;
    case dtUInt16: lo = 0; hi = UINT16_MAX; return;
    case dtUInt32: lo = 0; hi = UINT32_MAX; return;
    default: lo = 0; hi = UINT64_MAX; return;
  }
}

// Signed and unsigned types of one width share a store. Converting an in-range value to the
// unsigned type of that width keeps its two's-complement bits, so -1 into dtInt16 stores 0xFFFF.
void StoreInteger(void* p, TDataType d, Int128 v) {
  switch (d) {
    case dtInt8: case dtUInt8: Store(p, static_cast<std::uint8_t>(v)); return;
    case dtInt16: case dtUInt16: Store(p, static_cast<std::uint16_t>(v)); return;
    case dtInt32: case dtUInt32: Store(p, static_cast<std::uint32_t>(v)); return;
    default: Store(p, static_cast<std::uint64_t>(v)); return;
  }
}

// The narrowing routines (InternalInt64ToInt8 ...): out of range gives
// csValueOutOfRange and, when ignoring, the bound on the value's side.
TConvertStatus WriteInteger(TConvertInfo& info, TDataType d, Int128 v) {
  // 300 into dtInt8 gives csValueOutOfRange and, when ignoring, stores 127. -5 into dtUInt16
  // stores 0.
  Int128 lo, hi;
  IntegerRange(d, lo, hi);
  TConvertStatus status = csSuccess;
  if (v < lo || v > hi) {
    status = csValueOutOfRange;
    if (Stops(info, status)) return status;
    v = v < lo ? lo : hi;
  }
  StoreInteger(info.Dest, d, v);
  return status;
}

// ---------------------------------------------------------------- floating point

long double ReadFloating(const void* p, TDataType s) {
  switch (s) {
    case dtSingle: return Load<float>(p);
    // The 10-byte image is copied into the low bytes of a long double that starts at zero. dtFloat
    // and dtCurrency fall to the default and are read as 8-byte doubles.
    case dtExtended: {
      long double x = 0;
      std::memcpy(&x, p, 10);
      return x;
    }
    default: return Load<double>(p);
  }
}

// dtSingle keeps |v| <= MaxSingle, dtFloat and dtCurrency the double range
// (out of range gives the bound when ignoring); NaN passes as NaN.
TConvertStatus WriteFloating(TConvertInfo& info, TDataType d, long double v) {
  const long double bound = d == dtSingle ? MaxSingle : d == dtExtended ? LDBL_MAX : DBL_MAX;
  TConvertStatus status = csSuccess;
  // NaN compares false and passes unchanged. An infinity exceeds every bound and, when ignoring,
  // becomes the signed bound: -inf into dtFloat gives -DBL_MAX.
  if (std::fabs(v) > bound) {
    status = csValueOutOfRange;
    if (Stops(info, status)) return status;
    v = v < 0 ? -bound : bound;
  }
  switch (d) {
    case dtSingle: Store(info.Dest, static_cast<float>(v)); break;
    case dtExtended: std::memcpy(info.Dest, &v, 10); break;
    default: Store(info.Dest, static_cast<double>(v)); break;
  }
  return status;
}

// A floating value into an integer type: never a cast of NaN, an infinity
// or 2^63 and beyond.
TConvertStatus FloatingToInteger(TConvertInfo& info, TDataType d, long double v) {
  // The checks run before any cast, because converting NaN or an out-of-range floating value to an
  // integer type is undefined.
  TFirstStatus status;
  long double whole = 0;
  // NaN gives csInvalidNumericValue. A value outside the signed 64-bit range, or outside 0..2^64
  // for dtUInt64, gives csValueOutOfRange. In both cases whole stays 0, so 0 is written when
  // errors are ignored.
  if (std::isnan(v)) {
    status.Meet(csInvalidNumericValue);
  } else if (d == dtUInt64 ? (v < 0 || v >= 18446744073709551616.0L)
                           : (v < -9223372036854775808.0L || v >= 9223372036854775808.0L)) {
    status.Meet(csValueOutOfRange);
  } else {
    // Truncation goes toward zero: 2.7 gives 2 and -2.7 gives -2, each with csFractionTruncated.
    whole = std::trunc(v);
    if (whole != v) status.Meet(csFractionTruncated);
  }
  if (Stops(info, status.Value)) return status.Value;
  // Narrowing may add csValueOutOfRange, but the first status wins. 300.5 into dtInt8, when
  // ignoring, stores 127 and returns csFractionTruncated.
  status.Meet(WriteInteger(info, d, static_cast<Int128>(whole)));
  return status.Value;
}

// ---------------------------------------------------------------- dtBCD

// The scale rule of dtBCD; negative values are held to it like positive ones.
TConvertStatus WriteInt64AsBCD(TConvertInfo& info, std::int64_t value) {
  // value is a dtBCD quantity, the number times 10000, so 1.5 is 15000.
  TConvertStatus status = csSuccess;
  // The scale rule applies only when the destination declares a length or a positive scale, and
  // only for scales 0 to 3. That keeps the DecValue index within 0..3.
  if ((info.DestLen > 0 || info.DestScale > 0) && info.DestScale >= 0 && info.DestScale <= 3) {
    // C++ % keeps the sign of value, so subtracting the remainder moves a negative value toward
    // zero just as it does a positive one.
    const std::int64_t rest = value % DecValue[info.DestScale];
    if (rest != 0) {
      status = csInvalidValueScale;
      if (Stops(info, status)) return status;
      value -= rest;
    }
  }
  Store(info.Dest, value);
  return status;
}

// A floating value into dtBCD; `currency` tolerates up to 0.09 of a unit of the
// fourth decimal (binary noise of a currency double).
TConvertStatus InternalExtendedToBCD(TConvertInfo& info, long double v, bool currency) {
  // The checks run in the order NaN, range, fraction, and the first one that fails is the status
  // returned.
  TFirstStatus status;
  if (std::isnan(v)) {
    if (Stops(info, status.Meet(csInvalidNumericValue))) return status.Value;
    v = 0;
  }
  // The bound applies to the number before scaling, so whole * 10000 below stays within 64 bits.
  if (std::fabs(v) > kMaxBcdInteger) {
    if (Stops(info, status.Meet(csValueOutOfRange))) return status.Value;
    v = v < 0 ? -kMaxBcdInteger : kMaxBcdInteger;
  }
  const long double whole = std::trunc(v);
  // f is the fraction in units of the fourth decimal, rounded at the eighth. For 1.23456, the
  // fraction 0.23456 becomes 23456000 and f becomes 2345.6, so fourth is 2345 and rest is 0.6.
  const long double f = std::round((v - whole) * 1e8L) / 10000;
  const long double fourth = std::trunc(f);
  const long double rest = std::fabs(f - fourth);
  // A rest of 0.6 is csFractionTruncated even for currency, while a currency rest of 0.05 is
  // accepted silently. When ignoring, digits past the fourth decimal are dropped.
  if (rest != 0 && !(currency && rest <= 0.09L) && Stops(info, status.Meet(csFractionTruncated))) return status.Value;
  // Both parts truncate toward zero, so their signs agree: -1.5 gives whole -1 and fourth -5000,
  // stored as -15000. 1.23456 stores 12345.
  const auto value = static_cast<std::int64_t>(whole) * 10000 + static_cast<std::int64_t>(fourth);
  status.Meet(WriteInt64AsBCD(info, value));
  return status.Value;
}

// The exact decimal text of a dtBCD value.
std::size_t BCDText(std::int64_t v, char* out) {
  // Writes into out without a terminator and returns the character count. out needs room for a
  // sign, the integer digits, a point and four decimals.
  const bool negative = v < 0;
  // The magnitude is taken in unsigned arithmetic, which is well defined for INT64_MIN too.
  const std::uint64_t a = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::size_t n = 0;
  if (negative) out[n++] = '-';
  n += FormatUInt64(a / 10000, out + n);
  std::uint64_t frac = a % 10000;
  // With no decimals there is no point: 20000 gives "2". Otherwise the four decimals are built
  // with leading zeros and trailing zeros dropped, so 15000 gives "1.5" and -500 gives "-0.05".
  if (frac) {
    out[n++] = '.';
    char digits[4];
    for (int i = 3; i >= 0; --i, frac /= 10) digits[i] = static_cast<char>('0' + frac % 10);
    std::size_t keep = 4;
    while (digits[keep - 1] == '0') --keep;
    std::memcpy(out + n, digits, keep);
    n += keep;
  }
  return n;
}

// ---------------------------------------------------------------- dtFMTBCD

// The packed-decimal rule; returns the last status set.
TConvertStatus InternalBCDToFMTBCD(TConvertInfo& info, TBcd value) {
  TConvertStatus status = csSuccess;
  if (info.DestLen > 0 || info.DestScale > 0) {
    // More decimals than DestScale gives csInvalidValueScale. When ignoring, NormalizeBcd brings
    // the value to that scale before the precision check runs.
    if (info.DestScale >= 0 && info.DestScale < GetBcdScale(value)) {
      status = csInvalidValueScale;
      if (Stops(info, status)) return status;
      value = NormalizeBcd(value, info.DestScale);
    }
    // DestLen acts as the precision, and a value with more digits is csValueOutOfRange. When both
    // checks fail, this later status is the one returned.
    if (info.DestLen >= 0 && info.DestLen < GetBcdPrecision(value)) {
      status = csValueOutOfRange;
      if (Stops(info, status)) return status;
      const bool negative = BcdToDigits(value).Negative;
      // When ignoring, the largest value of that precision and scale is stored with the original
      // sign, or zero for a precision of 0.
      value = info.DestLen == 0 ? Bcd_0 : MaxBcd(info.DestLen, std::max(info.DestScale, 0), negative);
    }
  }
  Store(info.Dest, value);
  return status;
}

// A canonical numeral into dtFMTBCD; an unparsable one gives `failure`
// (zero when ignoring). The larger status is returned.
TConvertStatus NumeralToFMTBCD(TConvertInfo& info, std::string_view numeral, TConvertStatus failure) {
  // failure lets callers choose the parse status: csValueOutOfRange for numerals made from
  // numbers, csInvalidNumericValue for user text.
  TBcd value;
  TConvertStatus status = csSuccess;
  if (!TryStrToBcd(numeral, value)) {
    status = failure;
    if (Stops(info, status)) return status;
    value = Bcd_0;
  }
  return Larger(status, InternalBCDToFMTBCD(info, value));
}

// The integer part of a packed decimal (at most 39 digits fit).
bool BcdIntegerPart(const TBcdDigits& d, Int128& value) {
  // The digits are ASCII characters in d.Int. At most 38 are taken, and 38 nines still fit in
  // Int128; a longer integer part returns false and leaves value untouched.
  if (d.IntLen > 38) return false;
  value = 0;
  for (std::int32_t i = 0; i < d.IntLen; ++i) value = value * 10 + (d.Int[i] - '0');
  if (d.Negative) value = -value;
  return true;
}

// ---------------------------------------------------------------- numbers as text

// Number text (canonical) with the format record's decimal separator.
// Longer than the room: csFractionTruncated when the digits before the
// separator fit, else csValueOverflow; the cut text only when ignoring.
TConvertStatus WriteNumberText(TConvertInfo& info, TDataType d, char* numeral, std::size_t len) {
  const char16_t separator = LocalFormatSettings().DecimalSeparator;
  const std::size_t point = std::string_view(numeral, len).find('.');
  std::size_t keep = len;
  TConvertStatus status = csSuccess;
  const std::int32_t room = std::max(info.DestLen - std::max(info.DestOffset, 0), 0);
  // Only fText destinations are held to the room here; memo destinations are not checked.
  if (len > static_cast<std::size_t>(room) && Family(d) == fText) {
    // Example with "123.456" (7 characters): room 5 keeps "123.4" with csFractionTruncated, since
    // the point at index 3 fits. Room 2 keeps "12" with csValueOverflow.
    status = point != std::string_view::npos && point <= static_cast<std::size_t>(room) ? csFractionTruncated
                                                                                         : csValueOverflow;
    if (Stops(info, status)) return status;
    keep = std::size_t(room);
  }
  TConvertStatus written;
  // An ASCII separator is put into the caller's numeral buffer in place. A non-ASCII separator
  // needs UTF-16, so the numeral is widened with the separator at the point.
  if (separator < 0x80) {
    if (point != std::string_view::npos) numeral[point] = static_cast<char>(separator);
    written = WriteAscii(info, d, std::string_view(numeral, keep));
  } else {
    char16_t text[kBcdTextSize];
    for (std::size_t i = 0; i < keep; ++i) text[i] = i == point ? separator : static_cast<char16_t>(numeral[i]);
    written = WriteAscii(info, d, std::u16string_view(text, keep));
  }
  // A status found here outranks the write's own, because the text was already cut to fit.
  return status != csSuccess ? status : written;
}

TConvertStatus WriteIntegerText(TConvertInfo& info, TDataType d, Int128 v) {
  char buf[kNumeralBufferSize];
  // Negatives go through the signed formatter and the rest through the unsigned one, so the whole
  // dtUInt64 range prints.
  const std::size_t n = v < 0 ? FormatInt64(static_cast<std::int64_t>(v), buf)
                              : FormatUInt64(static_cast<std::uint64_t>(v), buf);
  return WriteAscii(info, d, std::string_view(buf, n));
}

std::size_t FloatingText(long double v, TDataType s, char* out) {
  switch (s) {
    case dtSingle: return FormatFloat(static_cast<float>(v), out);
    case dtExtended: return FormatExtended(v, out);
    default: return FormatDouble(static_cast<double>(v), out);
  }
}

TConvertStatus WriteBoolean(TConvertInfo& info, bool v) {
  // A Boolean is 16 bits: -1 for true, 0 for false. Readers take any non-zero value as true.
  Store(info.Dest, static_cast<std::int16_t>(v ? -1 : 0));
  return csSuccess;
}

TConvertStatus Convert(TConvertInfo& info, TDataType s, TDataType d);

// ---------------------------------------------------------------- from integers

TConvertStatus IntegerTo(TConvertInfo& info, TDataType s, TDataType d) {
  const Int128 v = ReadInteger(info.Source, s);
  switch (Family(d)) {
    case fInteger: return WriteInteger(info, d, v);
    case fFloat: return WriteFloating(info, d, static_cast<long double>(v));
    case fBcd: {
      TFirstStatus status;
      // Out of range clamps the number to ±kMaxBcdInteger before scaling. So 7 stores 70000, and a
      // too-large value, when ignoring, stores the bound times 10000.
      Int128 whole = v;
      if (v < -kMaxBcdInteger || v > kMaxBcdInteger) {
        if (Stops(info, status.Meet(csValueOutOfRange))) return status.Value;
        whole = v < 0 ? -kMaxBcdInteger : kMaxBcdInteger;
      }
      status.Meet(WriteInt64AsBCD(info, static_cast<std::int64_t>(whole) * 10000));
      return status.Value;
    }
    case fFmtBcd: {
      char buf[kNumeralBufferSize];
      const std::size_t n = v < 0 ? FormatInt64(static_cast<std::int64_t>(v), buf)
                                  : FormatUInt64(static_cast<std::uint64_t>(v), buf);
      return NumeralToFMTBCD(info, std::string_view(buf, n), csValueOutOfRange);
    }
    case fBoolean: return WriteBoolean(info, v != 0);
    case fText: return WriteIntegerText(info, d, v);
    case fBytes: case fBlob: return WriteImage(info, d, info.Source, std::size_t(FixedSize(s)));
    case fVariant:
      switch (s) {
        // dtUInt32 values can exceed int32, so they go into a 64-bit variant like dtInt64.
        // dtUInt64 keeps its unsigned type, and the smaller types use int32.
        case dtInt64: case dtUInt32: return WriteVariant(info, Variant(static_cast<std::int64_t>(v)));
        case dtUInt64: return WriteVariant(info, Variant(static_cast<std::uint64_t>(v)));
        default: return WriteVariant(info, Variant(static_cast<std::int32_t>(v)));
      }
    default: return csInvalidDataMapping;
  }
}

// ---------------------------------------------------------------- from floating point

TConvertStatus FloatTo(TConvertInfo& info, TDataType s, TDataType d, long double v, bool currency) {
  switch (Family(d)) {
    case fInteger: return FloatingToInteger(info, d, v);
    case fFloat: return WriteFloating(info, d, v);
    case fBcd: return InternalExtendedToBCD(info, v, currency);
    case fFmtBcd: {
      char buf[kNumeralBufferSize];
      // The packed decimal is parsed from text at the source's own precision, so a dtSingle yields
      // the digits of its float text.
      return NumeralToFMTBCD(info, std::string_view(buf, FloatingText(v, s, buf)), csValueOutOfRange);
    }
    case fBoolean: return WriteBoolean(info, v != 0);
    case fText: {
      char buf[kNumeralBufferSize];
      return WriteNumberText(info, d, buf, FloatingText(v, s, buf));
    }
    case fBytes: case fBlob: return WriteImage(info, d, info.Source, std::size_t(FixedSize(s)));
    case fVariant: return WriteVariant(info, Variant(static_cast<double>(v)));
    default: return csInvalidDataMapping;
  }
}

// ---------------------------------------------------------------- from dtBCD

TConvertStatus BCDTo(TConvertInfo& info, TDataType d) {
  const auto v = Load<std::int64_t>(info.Source);
  switch (Family(d)) {
    case fInteger: {
      TFirstStatus status;
      // Any non-zero fourth-decimal part is csFractionTruncated. When ignoring, the division drops
      // it toward zero: 12345 (1.2345) gives 1 and -15000 gives -1.
      if (v % 10000 != 0 && Stops(info, status.Meet(csFractionTruncated))) return status.Value;
      status.Meet(WriteInteger(info, d, v / 10000));
      return status.Value;
    }
    case fFloat: return WriteFloating(info, d, static_cast<long double>(v) / 10000);
    case fBcd: return WriteInt64AsBCD(info, v);
    case fFmtBcd: {
      char buf[kNumeralBufferSize];
      return NumeralToFMTBCD(info, std::string_view(buf, BCDText(v, buf)), csValueOutOfRange);
    }
    case fBoolean: return WriteBoolean(info, v != 0);
    case fText: {
      char buf[kNumeralBufferSize];
      return WriteNumberText(info, d, buf, BCDText(v, buf));
    }
    case fBytes: case fBlob: return WriteImage(info, d, info.Source, 8);
    case fVariant: return WriteVariant(info, Variant(Currency{v}));
    default: return csInvalidDataMapping;
  }
}

// ---------------------------------------------------------------- from dtFMTBCD

// A packed decimal into dtBCD exactly: more than four decimals is
// csFractionTruncated, beyond the dtBCD range csValueOutOfRange.
TConvertStatus FMTBCDToBCD(TConvertInfo& info, const TBcd& value) {
  // Digits past the fourth decimal are dropped, not rounded.
  TFirstStatus status;
  TBcdDigits d = BcdToDigits(value);
  if (d.FracLen > 4) {
    if (Stops(info, status.Meet(csFractionTruncated))) return status.Value;
    d.FracLen = 4;
  }
  Int128 whole;
  // An integer part of more than 38 digits, or one beyond the dtBCD range, is csValueOutOfRange.
  // When ignoring, the signed bound is used and the fraction dropped.
  if (!BcdIntegerPart(d, whole) || whole > kMaxBcdInteger || whole < -kMaxBcdInteger) {
    if (Stops(info, status.Meet(csValueOutOfRange))) return status.Value;
    whole = d.Negative ? -kMaxBcdInteger : kMaxBcdInteger;
    d.FracLen = 0;
  }
  // The magnitude is scaled and the sign restored at the end, so the decimals add with the integer
  // part's sign.
  std::int64_t scaled = static_cast<std::int64_t>(whole < 0 ? -whole : whole) * 10000;
  // Decimals weigh 1000, 100, 10 and 1 in units of the fourth decimal: 12.5 gives 120000 + 5000 =
  // 125000.
  for (std::int32_t i = 0, step = 1000; i < 4; ++i, step /= 10)
    if (i < d.FracLen) scaled += (d.Frac[i] - '0') * step;
  status.Meet(WriteInt64AsBCD(info, d.Negative ? -scaled : scaled));
  return status.Value;
}

TConvertStatus FMTBCDTo(TConvertInfo& info, TDataType d) {
  const TBcd value = Load<TBcd>(info.Source);
  char text[kBcdTextSize];
  const std::size_t len = BcdToStr(value, text);
  switch (Family(d)) {
    case fInteger: {
      TFirstStatus status;
      const TBcdDigits digits = BcdToDigits(value);
      // Any decimal gives csFractionTruncated; when ignoring, only the integer part is kept.
      if (digits.FracLen > 0 && Stops(info, status.Meet(csFractionTruncated))) return status.Value;
      Int128 whole;
      // An integer part too long for Int128 gives csValueOutOfRange, and 0 is written when
      // ignoring.
      if (!BcdIntegerPart(digits, whole)) {
        if (Stops(info, status.Meet(csValueOutOfRange))) return status.Value;
        whole = 0;
      }
      status.Meet(WriteInteger(info, d, whole));
      return status.Value;
    }
    case fFloat: {
      long double v = 0;
      TryParseExtended(std::string_view(text, len), v);
      return WriteFloating(info, d, v);
    }
    case fBcd: return FMTBCDToBCD(info, value);
    case fFmtBcd: return InternalBCDToFMTBCD(info, value);
    case fBoolean: {
      const TBcdDigits digits = BcdToDigits(value);
      // True when the digit form has any integer or fraction digits at all.
      return WriteBoolean(info, digits.IntLen + digits.FracLen > 0);
    }
    case fText: return WriteNumberText(info, d, text, len);
    case fBytes: case fBlob: return WriteImage(info, d, info.Source, SizeOfTBcd);
    case fVariant: {
      String s(text, text + len);
      std::replace(s.begin(), s.end(), u'.', LocalFormatSettings().DecimalSeparator);
      return WriteVariant(info, Variant(std::move(s)));
    }
    default: return csInvalidDataMapping;
  }
}

// ---------------------------------------------------------------- from dtBoolean

TConvertStatus BooleanTo(TConvertInfo& info, TDataType d) {
  const bool v = Load<std::int16_t>(info.Source) != 0;
  switch (Family(d)) {
    case fInteger: return WriteInteger(info, d, v ? 1 : 0);
    case fFloat: return WriteFloating(info, d, v ? 1 : 0);
    case fBcd: return WriteInt64AsBCD(info, v ? 10000 : 0);
    case fFmtBcd: return NumeralToFMTBCD(info, v ? "1" : "0", csValueOutOfRange);
    case fText: return WriteAscii(info, d, v ? kTrueText : kFalseText);
    case fBytes: case fBlob: return WriteImage(info, d, info.Source, 2);
    case fVariant: return WriteVariant(info, Variant(v));
    default: return csInvalidDataMapping;
  }
}

// ---------------------------------------------------------------- dates

// Date/time texts go through a format record derived per call, so that
// concurrent conversions never share one.
struct TDateSettings {
  const TFormatSettings* Use = nullptr;
  // Use points either at the shared local record or at Own. Because Own lives inside the struct,
  // Use stays valid only as long as this TDateSettings does.
  std::optional<TFormatSettings> Own;  // only with a rule format
};

// With a rule format: that date (or time) format, "-" as date separator
// when the format has one ("/" keeps the record's, anything else "."), and
// "." as decimal separator. Without one: the record as it is.
void DeriveDateSettings(StringView dateFormat, StringView timeFormat, bool hasFormat, TDateSettings& out) {
  const TFormatSettings& local = LocalFormatSettings();
  if (!hasFormat) {
    out.Use = &local;
    return;
  }
  // A per-call copy of the local record, which may be changed freely.
  TFormatSettings& own = out.Own.emplace(local);
  if (!dateFormat.empty()) own.ShortDateFormat = String(dateFormat);
  if (!timeFormat.empty()) own.LongTimeFormat = String(timeFormat);
  const StringView f = dateFormat.empty() ? timeFormat : dateFormat;
  // "yyyy-mm-dd" gives '-', "dd/mm/yyyy" the local record's separator, and "dd.mm.yyyy" or a
  // format with no separator gives '.'. The date part is used when present, otherwise the time
  // part.
  own.DateSeparator = f.find(u'-') != StringView::npos   ? u'-'
                      : f.find(u'/') != StringView::npos ? local.DateSeparator
                                                         : u'.';
  own.DecimalSeparator = u'.';
  out.Use = &own;
}

// ConvertStrToDateTime and its date and time forms.
bool ParseDateText(const TText& t, const TFormatSettings& fs, std::int64_t& day, std::int32_t& ms, bool& hasTime) {
  return t.Wide ? TryStrToDateTime(t.W, fs, day, ms, hasTime) : TryStrToDateTime(t.A, fs, day, ms, hasTime);
}

TSQLTimeStamp ToTimeStamp(std::int64_t day, std::int32_t ms) {
  const TDateTimeParts p = DecodeDayAndTime(day, ms);
  TSQLTimeStamp ts;
  ts.Year = static_cast<std::int16_t>(p.Year);
  ts.Month = static_cast<std::uint16_t>(p.Month);
  ts.Day = static_cast<std::uint16_t>(p.Day);
  ts.Hour = static_cast<std::uint16_t>(p.Hour);
  ts.Minute = static_cast<std::uint16_t>(p.Minute);
  ts.Second = static_cast<std::uint16_t>(p.Second);
  // Fractions holds milliseconds times 1000000; InternalReadSqlTimeStamp and TimeStampParts divide
  // by the same factor.
  ts.Fractions = static_cast<std::uint32_t>(p.Millisecond) * 1000000u;
  return ts;
}

// Writes day and time into a date destination (dtDate: the day, dtTime: the
// milliseconds, dtDateTime: both, dtSQLTimeStamp: the record).
void StoreDate(void* dest, TDataType d, std::int64_t day, std::int32_t ms) {
  switch (d) {
    case dtDate: Store(dest, static_cast<std::int32_t>(day)); return;
    case dtTime: Store(dest, ms); return;
    // A dtDateTime holds total milliseconds as a double: day 2 with 1000 ms gives 2 * kMSecsPerDay
    // + 1000.
    case dtDateTime: Store(dest, double(day) * kMSecsPerDay + ms); return;
    default: Store(dest, ToTimeStamp(day, ms)); return;
  }
}

// Day numbers run from 1 to kMaxDayNumber, and a time of day runs from 0 up to, but not including,
// one day's milliseconds.
bool ValidDay(std::int64_t day) { return day >= 1 && day <= kMaxDayNumber; }
bool ValidTime(std::int64_t ms) { return ms >= 0 && ms < kMSecsPerDay; }

TConvertStatus ConvertStrToDateTime(TConvertInfo& info, const TText& t, TDataType d) {
  const StringView format = info.Format;
  // For date-time destinations, the first blank splits the format: "yyyy-mm-dd hh:nn:ss" gives
  // "yyyy-mm-dd" and "hh:nn:ss". dtDate takes the whole format as a date format and dtTime as a
  // time format.
  const std::size_t blank = format.find(u' ');
  TDateSettings settings;
  if (d == dtDate) DeriveDateSettings(format, {}, !format.empty(), settings);
  else if (d == dtTime) DeriveDateSettings({}, format, !format.empty(), settings);
  else DeriveDateSettings(format.substr(0, blank), blank == StringView::npos ? StringView() : format.substr(blank + 1),
                          !format.empty(), settings);
  std::int64_t day;
  std::int32_t ms;
  bool hasTime;
  if (!ParseDateText(t, *settings.Use, day, ms, hasTime)) {
    if (Stops(info, csInvalidDateTimeValue)) return csInvalidDateTimeValue;
    // When ignoring, an unparsable text stores the origin day with no time.
    StoreDate(info.Dest, d, kDateTimeOriginDay, 0);
    return csInvalidDateTimeValue;
  }
  StoreDate(info.Dest, d, day, ms);
  // A date destination keeps only the day. The value is stored, and csDataTruncated is returned
  // when the text had a time, whether or not errors are ignored.
  return d == dtDate && ms != 0 ? csDataTruncated : csSuccess;
}

// CheckDateTimeFormat: a format longer than the room loses a trailing
// "AM/PM", "AMPM" or "A/P", else trailing "z"s while still too long and
// then one trailing "."; the result is trimmed.
String CheckDateTimeFormat(StringView format, std::int32_t destLen) {
  String f(format);
  if (f.size() <= static_cast<std::size_t>(std::max(destLen, 0))) return f;
  auto endsWith = [&](std::u16string_view tail) {
    return f.size() >= tail.size() && SameText(StringView(f).substr(f.size() - tail.size()), tail);
  };
  // Only one AM/PM marker is removed and nothing else is tried afterwards, even if the format is
  // still too long.
  if (endsWith(u"AM/PM")) f.resize(f.size() - 5);
  else if (endsWith(u"AMPM")) f.resize(f.size() - 4);
  else if (endsWith(u"A/P")) f.resize(f.size() - 3);
  else {
    // "dd.mm.yyyy hh:nn:ss.zzz" (23 characters) with room 19 loses "zzz" and then the ".", leaving
    // "dd.mm.yyyy hh:nn:ss".
    while (f.size() > static_cast<std::size_t>(std::max(destLen, 0)) && !f.empty() &&
           (f.back() == u'z' || f.back() == u'Z'))
      f.pop_back();
    if (!f.empty() && f.back() == u'.') f.pop_back();
  }
  return Trim(f);
}

// A date value as text: the rule's format (shortened to the room), else the
// record's form for the type (`defaultFormat`).
TConvertStatus WriteDateText(TConvertInfo& info, TDataType d, const TDateTimeParts& parts, StringView defaultFormat,
                             const TFormatSettings& fs) {
  // The room is DestLen minus the offset. An empty result, which happens when there is no rule
  // format, falls back to defaultFormat.
  String format = CheckDateTimeFormat(info.Format, info.DestLen - std::max(info.DestOffset, 0));
  if (format.empty()) format = String(defaultFormat);
  return WriteAscii(info, d, FormatDateTime(format, parts, fs));
}

// Validates and turns the record into day and
// time (an invalid one becomes date-time 0 with csInvalidSQLTimeStampValue).
TConvertStatus InternalReadSqlTimeStamp(const TSQLTimeStamp& ts, std::int64_t& day, std::int32_t& ms) {
  day = kDateTimeOriginDay;
  ms = 0;
  // An all-zero date is a bare time: it passes validation and keeps the origin day. An all-zero
  // time passes whatever Fractions holds.
  const bool zeroDate = ts.Year == 0 && ts.Month == 0 && ts.Day == 0;
  const bool zeroTime = ts.Hour == 0 && ts.Minute == 0 && ts.Second == 0;
  const bool dateValid = zeroDate || (ts.Year > 0 && ts.Month >= 1 && ts.Month <= 12 && ts.Day >= 1 &&
                                      ts.Day <= DaysInMonth(ts.Year, ts.Month));
  const bool timeValid = zeroTime || (ts.Hour <= 23 && ts.Minute <= 59 && ts.Second <= 59);
  if (!dateValid || !timeValid) return csInvalidSQLTimeStampValue;
  if (!zeroDate) day = DateToDayNumber(ts.Year, ts.Month, ts.Day);
  // Time fields plus Fractions divided by 1000000, capped at 999 ms.
  ms = ((ts.Hour * 60 + ts.Minute) * 60 + ts.Second) * 1000 + static_cast<std::int32_t>(std::min(ts.Fractions / 1000000u, 999u));
  return csSuccess;
}

TDateTimeParts TimeStampParts(const TSQLTimeStamp& ts) {
  TDateTimeParts p;
  p.Year = ts.Year;
  p.Month = ts.Month;
  p.Day = ts.Day;
  p.Hour = ts.Hour;
  p.Minute = ts.Minute;
  p.Second = ts.Second;
  p.Millisecond = static_cast<std::int32_t>(std::min(ts.Fractions / 1000000u, 999u));
  return p;
}

// Day and time of a date source with the status of reading it: dtDate
// needs a day in 0001..9999, dtTime a time of day, dtDateTime both (a
// negative part becomes 1899-12-30 / 00:00), dtSQLTimeStamp validation.
TConvertStatus ReadDateSource(const TConvertInfo& info, TDataType s, std::int64_t& day, std::int32_t& ms) {
  // Each failing path leaves the origin day and zero time in the outputs, and callers store those
  // when ignoring errors.
  day = kDateTimeOriginDay;
  ms = 0;
  switch (s) {
    case dtDate: {
      const auto v = Load<std::int32_t>(info.Source);
      if (!ValidDay(v)) return csInvalidDateTimeValue;
      day = v;
      return csSuccess;
    }
    case dtTime: {
      const auto v = Load<std::int32_t>(info.Source);
      if (!ValidTime(v)) return csInvalidDateTimeValue;
      ms = v;
      return csSuccess;
    }
    case dtDateTime: {
      const auto v = Load<double>(info.Source);
      // Non-finite values and magnitudes past the last day are rejected before llround, so the
      // result fits in 64 bits.
      if (!std::isfinite(v) || std::fabs(v) > double(kMaxDayNumber + 1) * kMSecsPerDay) return csInvalidDateTimeValue;
      // Rounded to whole milliseconds, then split by integer division: 1.5 days' worth gives day 1
      // and half a day of ms.
      const std::int64_t total = std::llround(v);
      const std::int64_t d = total / kMSecsPerDay, t = total % kMSecsPerDay;
      TConvertStatus status = csSuccess;
      // A negative part is reported as invalid and keeps its default: -1000 ms gives day 0 and
      // rejects the time.
      if (d >= 0) day = d;
      else status = csInvalidDateTimeValue;
      if (t >= 0) ms = static_cast<std::int32_t>(t);
      else status = csInvalidDateTimeValue;
      return status;
    }
    default: return InternalReadSqlTimeStamp(Load<TSQLTimeStamp>(info.Source), day, ms);
  }
}

TConvertStatus DateToText(TConvertInfo& info, TDataType s, TDataType d) {
  // Timestamps skip validation and are formatted from their raw fields with the local record.
  if (s == dtSQLTimeStamp) {
    const TSQLTimeStamp ts = Load<TSQLTimeStamp>(info.Source);
    return WriteDateText(info, d, TimeStampParts(ts), u"c", LocalFormatSettings());
  }
  std::int64_t day;
  std::int32_t ms;
  const TConvertStatus status = ReadDateSource(info, s, day, ms);
  // A dtDateTime of day 0 (a bare time) reads without error but is refused here, because text
  // needs a valid day. When ignoring, empty text is written.
  if (status != csSuccess || (s == dtDateTime && !ValidDay(day))) {
    if (Stops(info, csInvalidDateTimeValue)) return csInvalidDateTimeValue;
    WriteAscii(info, d, u"");
    return csInvalidDateTimeValue;
  }
  const TFormatSettings& fs = LocalFormatSettings();
  // dtDate uses the short date format and dtTime the long time format.
  const StringView defaultFormat = s == dtDate ? StringView(fs.ShortDateFormat)
                                   : s == dtTime ? StringView(fs.LongTimeFormat) : StringView(u"c");
  return WriteDateText(info, d, DecodeDayAndTime(day, ms), defaultFormat, fs);
}

// Between the date types.
TConvertStatus DateToDate(TConvertInfo& info, TDataType s, TDataType d) {
  std::int64_t day;
  std::int32_t ms;
  TFirstStatus status;
  // A read failure stops at once unless ignoring. If ignoring, the defaults set by ReadDateSource
  // are used.
  if (Stops(info, status.Meet(ReadDateSource(info, s, day, ms)))) return status.Value;
  // A date-time of day 0 is a bare time of day: fine for dtTime only.
  if (s == dtDateTime && !ValidDay(day) && !(d == dtTime && day == 0)) {
    if (Stops(info, status.Meet(csInvalidDateTimeValue))) return status.Value;
    day = kDateTimeOriginDay;
  }
  // Moving to dtDate drops the time and moving to dtTime drops the day; both give csDataTruncated.
  // When ignoring, StoreDate keeps only the part the destination type holds.
  if (d == dtDate && ms != 0 && Stops(info, status.Meet(csDataTruncated))) return status.Value;
  // Day 0 or the origin day counts as no date. Day 2 with 1000 ms into dtTime gives
  // csDataTruncated and stores 1000.
  if (d == dtTime && day != 0 && day != kDateTimeOriginDay && Stops(info, status.Meet(csDataTruncated)))
    return status.Value;
  StoreDate(info.Dest, d, day, ms);
  return status.Value;
}

TConvertStatus DateTo(TConvertInfo& info, TDataType s, TDataType d) {
  switch (Family(d)) {
    case fText: return DateToText(info, s, d);
    case fDate: return DateToDate(info, s, d);
    case fBytes: case fBlob: return WriteImage(info, d, info.Source, std::size_t(FixedSize(s)));
    // A read failure returns its status without writing anything, even when errors are ignored.
    case fVariant: {
      std::int64_t day;
      std::int32_t ms;
      const TConvertStatus status = ReadDateSource(info, s, day, ms);
      if (status != csSuccess) return status;
      return WriteVariant(info, Variant(DayAndTimeToDateTime(day, ms)));
    }
    default: return csInvalidDataMapping;
  }
}

// ---------------------------------------------------------------- from text

// The trimmed source text as a canonical numeral (see NumberText.h).
struct TNumeral {
  char Buf[2 * kBcdTextSize];
  std::size_t Len = 0;
  bool Valid = false;
  std::string_view View() const { return {Buf, Len}; }
};

// The text is read with the local decimal separator. CanonicalNumeral returns npos for text it
// cannot read, and this leaves Len at 0.
TNumeral ReadNumeral(const TText& t) {
  TNumeral n;
  const char16_t separator = LocalFormatSettings().DecimalSeparator;
  const std::size_t len = t.Wide ? CanonicalNumeral(t.W, separator, n.Buf, sizeof n.Buf)
                                 : CanonicalNumeral(t.A, separator, n.Buf, sizeof n.Buf);
  n.Valid = len != std::u16string_view::npos;
  n.Len = n.Valid ? len : 0;
  return n;
}

// Text into an integer type: a whole number, else a decimal numeral within
// the 64-bit range (truncated), else csInvalidIntegerValue; the larger of
// the parse and narrowing statuses is returned.
// Trimmed 8-bit text as it is: a whole number needs no separator mapping.
std::string_view TrimmedAnsi(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  // Bytes up to and including the space, control characters too, are trimmed from both ends.
  return s;
}

// Cheapest parse first: trimmed 8-bit text as a whole number, then the canonical numeral as a
// whole number, then as a long double. " 42 " gives 42, "12.7" into dtInt32 gives 12 with
// csFractionTruncated, and "abc" gives csInvalidIntegerValue.
TConvertStatus TextToInteger(TConvertInfo& info, const TText& t, TDataType d) {
  std::int64_t i;
  std::uint64_t u;
  if (!t.Wide && d != dtUInt64 && TryParseInt64(TrimmedAnsi(t.A), i)) return WriteInteger(info, d, i);
  if (!t.Wide && d == dtUInt64 && TryParseUInt64(TrimmedAnsi(t.A), u)) return WriteInteger(info, d, u);
  const TNumeral n = ReadNumeral(t);
  if (n.Valid && d != dtUInt64 && TryParseInt64(n.View(), i)) return WriteInteger(info, d, i);
  if (n.Valid && d == dtUInt64 && TryParseUInt64(n.View(), u)) return WriteInteger(info, d, u);
  long double v;
  TConvertStatus status = csSuccess;
  Int128 whole = 0;
  if (!n.Valid || !TryParseExtended(n.View(), v)) {
    status = csInvalidIntegerValue;
  } else if (d == dtUInt64 ? (v < 0 || v >= 18446744073709551616.0L)
                           : (v < -9223372036854775808.0L || v >= 9223372036854775808.0L)) {
    status = csValueOutOfRange;
  } else {
    // The range check comes first, so this cast only sees finite values within 64 bits.
    whole = static_cast<Int128>(std::trunc(v));
    if (std::trunc(v) != v) status = csFractionTruncated;
  }
  // whole is 0 for the invalid and out-of-range cases, so 0 is what gets written when ignoring.
  if (Stops(info, status)) return status;
  return Larger(status, WriteInteger(info, d, whole));
}

TConvertStatus TextToNumber(TConvertInfo& info, const TText& t, TDataType d) {
  if (Family(d) == fInteger) return TextToInteger(info, t, d);
  const TNumeral n = ReadNumeral(t);
  // An invalid numeral is passed as "?", so NumeralToFMTBCD's own parse meets the failure and
  // applies csInvalidNumericValue.
  if (d == dtFMTBCD) return NumeralToFMTBCD(info, n.Valid ? n.View() : std::string_view("?"), csInvalidNumericValue);
  long double v = 0;
  TConvertStatus status = csSuccess;
  double narrow = 0;
  // Only dtExtended needs the wider (and much slower) parse.
  const bool parsed = n.Valid && (d == dtExtended ? TryParseExtended(n.View(), v) : TryParseDouble(n.View(), narrow));
  // Every destination except dtExtended is parsed as a double, so v holds only double precision in
  // those cases.
  if (d != dtExtended) v = narrow;
  if (!parsed) {
    status = csInvalidNumericValue;
    if (Stops(info, status)) return status;
    v = 0;
  }
  // dtBCD is held to its range and four decimals just as a floating value is.
  if (d == dtBCD) return Larger(status, InternalExtendedToBCD(info, v, false));
  return Larger(status, WriteFloating(info, d, v));
}

TConvertStatus TextToBoolean(TConvertInfo& info, const TText& t) {
  const String s = Trim(TextAsString(t));
  if (SameText(s, kTrueText)) return WriteBoolean(info, true);
  if (SameText(s, kFalseText)) return WriteBoolean(info, false);
  const TNumeral n = ReadNumeral(t);
  double v;
  // A non-zero numeral is true, so "0.0" is false and "2" is true. When ignoring an unreadable
  // text, false is written.
  if (n.Valid && TryParseDouble(n.View(), v)) return WriteBoolean(info, v != 0);
  if (Stops(info, csInvalidBooleanValue)) return csInvalidBooleanValue;
  WriteBoolean(info, false);
  return csInvalidBooleanValue;
}

// Text into dtGuid: braces added when missing, checked, written with a room
// of 38 characters (the empty GUID when ignoring a bad one).
TConvertStatus TextToGuid(TConvertInfo& info, const TText& t) {
  String s = Trim(TextAsString(t));
  // Braces are added to any text of two or more characters that lacks them: "abc" becomes "{abc}".
  // A text of 0 or 1 character is checked as it is.
  if (s.size() > 1) {
    if (s.front() != u'{') s.insert(s.begin(), u'{');
    if (s.back() != u'}') s.push_back(u'}');
  }
  TConvertStatus status = csSuccess;
  if (!IsGuidText(s)) {
    status = csInvalidGUIDValue;
    if (Stops(info, status)) return status;
    s = kEmptyGuidText;
  }
  // The room is forced to the GUID text length whatever DestLen was, and truncation reports
  // csStringTruncated.
  info.DestLen = static_cast<std::int32_t>(kGuidTextLength);
  return Larger(status, WriteAscii(info, dtGuid, s, csStringTruncated));
}

TConvertStatus TextTo(TConvertInfo& info, TDataType s, TDataType d) {
  const TText t = ReadText(info, s);
  switch (Family(d)) {
    case fText: case fMemo: return WriteText(info, d, t);
    case fInteger: case fFloat: case fBcd: case fFmtBcd: return TextToNumber(info, t, d);
    case fBoolean: return TextToBoolean(info, t);
    case fDate: return ConvertStrToDateTime(info, t, d);
    // Byte destinations get the text's memory without a terminator: two bytes per UTF-16 unit, one
    // per 8-bit character.
    case fBytes:
      return t.Wide ? WriteBytes(info, d, reinterpret_cast<const std::uint8_t*>(t.W.data()), t.W.size() * 2)
                    : WriteBytes(info, d, reinterpret_cast<const std::uint8_t*>(t.A.data()), t.A.size());
    case fVariant: return WriteVariant(info, Variant(TextAsString(t)));
    case fGuid: return TextToGuid(info, t);
    default: return csInvalidDataMapping;
  }
}

// ---------------------------------------------------------------- from bytes

// The memory image of a fixed-size value: exactly its size, else
// csInvalidBinaryValue (the first bytes when ignoring); a dtDate needs a
// valid day.
TConvertStatus ImageToFixed(TConvertInfo& info, TDataType d, const std::uint8_t* data, std::size_t size,
                            TConvertStatus wrongSize) {
  // image holds SizeOfTBcd bytes, so each type routed here must have a FixedSize no larger than
  // that.
  const auto need = static_cast<std::size_t>(FixedSize(d));
  TFirstStatus status;
  // When ignoring, a short image is padded with zeros and a long one is cut: 3 bytes into dtInt32
  // give those bytes followed by one zero byte.
  if (size != need && Stops(info, status.Meet(wrongSize))) return status.Value;
  std::uint8_t image[SizeOfTBcd] = {};
  CopyIn(image, data, std::min(size, need));
  // A date image must also hold a valid day. When ignoring, an invalid day becomes the origin day.
  if (d == dtDate && !ValidDay(Load<std::int32_t>(image))) {
    if (Stops(info, status.Meet(csInvalidDateTimeValue))) return status.Value;
    Store(image, kDateTimeOriginDay);
  }
  std::memcpy(info.Dest, image, need);
  return status.Value;
}

TConvertStatus BytesToText(TConvertInfo& info, TDataType d, const std::uint8_t* data, std::size_t size) {
  if (IsWideText(d)) {
    // An odd trailing byte is dropped, and trailing zero units are removed so a zero-padded field
    // adds no padding to the text. The 8-bit path below drops trailing zero bytes likewise.
    std::size_t units = size / 2;
    String w(units, u'\0');
    CopyIn(w.data(), data, units * 2);
    while (!w.empty() && w.back() == 0) w.pop_back();
    return WriteWide(info, d, w);
  }
  while (size > 0 && data[size - 1] == 0) --size;
  return InternalWriteAStr(info, d, std::string_view(reinterpret_cast<const char*>(data), size));
}

TConvertStatus BytesToGuid(TConvertInfo& info, const std::uint8_t* data, std::size_t size) {
  TConvertStatus status = csSuccess;
  String text = kEmptyGuidText;
  // Only exactly 16 bytes make a GUID; otherwise, when ignoring, the empty GUID text is written.
  if (size != 16) {
    status = csInvalidGUIDValue;
    if (Stops(info, status)) return status;
  } else {
    TGuidBytes b;
    std::memcpy(b.data(), data, 16);
    text = GUIDToString(b);
  }
  info.DestLen = static_cast<std::int32_t>(kGuidTextLength);
  return Larger(status, WriteAscii(info, dtGuid, text, csStringTruncated));
}

TConvertStatus ByteViewTo(TConvertInfo& info, TDataType d, const std::uint8_t* data, std::size_t size,
                          TConvertStatus wrongSize) {
  // wrongSize names the source kind: csInvalidBinaryValue for bytes and variants,
  // csInvalidBlobValue for blobs.
  switch (Family(d)) {
    case fInteger: case fFloat: case fBcd: case fFmtBcd: case fDate: case fBoolean:
      return ImageToFixed(info, d, data, size, wrongSize);
    case fText: case fMemo: return BytesToText(info, d, data, size);
    case fBytes: case fBlob: return WriteBytes(info, d, data, size);
    case fGuid: return BytesToGuid(info, data, size);
    case fVariant: return WriteVariant(info, Variant(Bytes(data, data + size)));
    default: return csInvalidDataMapping;
  }
}

TConvertStatus BytesTo(TConvertInfo& info, TDataType s, TDataType d) {
  const TByteView v = ReadBytes(info, s);
  return ByteViewTo(info, d, v.Data, v.Size, csInvalidBinaryValue);
}

// ---------------------------------------------------------------- from blobs

Bytes ReadBlobFrom(TConvertInfo& info, TBlob* blob, std::size_t unit) {
  Bytes all = blob->AsBytes();
  // SourceOffset counts units of `unit` bytes, so a wide memo offset of 3 skips 6 bytes. SourceLen
  // becomes the units left, ignoring an odd trailing byte.
  const std::size_t offset =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(info.SourceOffset, 0)) * unit, all.size());
  all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(offset));
  info.SourceLen = static_cast<std::int32_t>(all.size() / unit);
  return all;
}

TConvertStatus BlobTo(TConvertInfo& info, TDataType d) {
  // dtBlob skips the width check, so a blob of either width is accepted.
  TBlob* blob = BlobOf(info.Source, dtBlob);
  // A memo destination shares the same blob object through CopyPtr, without copying content.
  if (Family(d) == fMemo) return TDataConverters::CopyPtr(info);
  const bool fixed = FixedSize(d) > 0;
  // An empty blob gives a zero value of the fixed type with success, not csInvalidBlobValue.
  if (fixed && blob->Size() == 0) {  // an empty blob zero-fills
    std::memset(info.Dest, 0, std::size_t(FixedSize(d)));
    return csSuccess;
  }
  const Bytes all = ReadBlobFrom(info, blob, 1);
  return ByteViewTo(info, d, all.data(), all.size(), csInvalidBlobValue);
}

// A memo's text (8-bit for dtMemo, UTF-16 for dtWideMemo): into text it is
// written through the text writers, so a longer memo is reported.
TConvertStatus MemoTo(TConvertInfo& info, TDataType s, TDataType d) {
  TBlob* blob = BlobOf(info.Source, s);
  const bool wide = s == dtWideMemo;
  // A wide memo's offset and length count UTF-16 units. Byte destinations get the raw bytes; any
  // family other than text, memo or bytes gives csInvalidDataMapping.
  const Bytes all = ReadBlobFrom(info, blob, wide ? 2 : 1);
  switch (Family(d)) {
    case fText: case fMemo:
      if (wide) {
        String w(all.size() / 2, u'\0');
        CopyIn(w.data(), all.data(), w.size() * 2);
        return WriteWide(info, d, w);
      }
      return InternalWriteAStr(info, d, std::string_view(reinterpret_cast<const char*>(all.data()), all.size()));
    case fBytes: return WriteBytes(info, d, all.data(), all.size());
    default: return csInvalidDataMapping;
  }
}

// ---------------------------------------------------------------- from variants

// The raw bytes of the variant's value.
TConvertStatus InternalVariantToBytes(const Variant& v, Bytes& out) {
  // Copies x's object representation, so numbers come out in the machine's own byte order.
  auto image = [&out](const auto& x) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&x);
    out.assign(p, p + sizeof x);
  };
  switch (v.Type()) {
    case VarType::vtEmpty: case VarType::vtNull: out.clear(); return csSuccess;
    // One byte, 0xFF for true: unlike the 2-byte dtBoolean image.
    case VarType::vtBoolean: out.assign(1, v.AsBoolean() ? 0xFF : 0); return csSuccess;
    case VarType::vtInteger: image(v.AsInteger()); return csSuccess;
    // vtUInt64 goes through AsInt64, so its image is the same 8 bytes as a signed value.
    case VarType::vtInt64: case VarType::vtUInt64: image(v.AsInt64()); return csSuccess;
    case VarType::vtDouble: image(v.AsDouble()); return csSuccess;
    case VarType::vtCurrency: image(v.AsCurrency().Scaled); return csSuccess;
    case VarType::vtDate: image(v.AsDateTime().Value); return csSuccess;
    case VarType::vtString: {
      const String s = v.AsString();
      // The string is copied with its terminator: "ab" gives 6 bytes.
      out.resize((s.size() + 1) * 2);
      std::memcpy(out.data(), s.c_str(), out.size());
      return csSuccess;
    }
    case VarType::vtBytes: out = v.AsBytes(); return csSuccess;
    default: return csInvalidDataMapping;
  }
}

// The variant's value is put in the buffer form of its own type and
// converted from there; a value that type cannot give is csInvalidDataMapping.
TConvertStatus VariantValueTo(TConvertInfo& info, const Variant& v, TDataType d) {
  // A copy, so the source can point at a local buffer with offset 0; only DestLen is passed back.
  TConvertInfo inner = info;
  inner.SourceOffset = 0;
  std::uint8_t buf[16] = {};
  String text;
  const void* textRef = nullptr;
  TDataType s;
  switch (v.Type()) {
    case VarType::vtBoolean: Store(buf, static_cast<std::int16_t>(v.AsBoolean() ? -1 : 0)); s = dtBoolean; break;
    case VarType::vtInteger: Store(buf, v.AsInteger()); s = dtInt32; break;
    case VarType::vtInt64: Store(buf, v.AsInt64()); s = dtInt64; break;
    // The unsigned value is parsed from the variant's text. std::stoull throws on text it cannot
    // read, and VariantTo catches that.
    case VarType::vtUInt64: Store(buf, static_cast<std::uint64_t>(std::stoull(StringToUtf8(v.AsString())))); s = dtUInt64; break;
    case VarType::vtDouble: Store(buf, v.AsDouble()); s = dtFloat; break;
    case VarType::vtCurrency: Store(buf, v.AsCurrency().Scaled); s = dtBCD; break;
    case VarType::vtDate: {
      std::int64_t day;
      std::int32_t ms;
      // Destinations other than dates and text take a date as its double value through the
      // floating path.
      if (Family(d) != fDate && Family(d) != fText) {
        Store(buf, v.AsDouble());
        s = dtFloat;
        break;
      }
      // Otherwise the date is split into day and time and stored in the dtDateTime form; a date
      // that cannot be split gives csInvalidDateTimeValue.
      if (!DateTimeToDayAndTime(v.AsDateTime(), day, ms)) return csInvalidDateTimeValue;
      Store(buf, double(day) * kMSecsPerDay + ms);
      s = dtDateTime;
      break;
    }
    case VarType::vtString:
      text = v.AsString();
      textRef = text.c_str();
      // The buffer now looks like an Ext slot holding a pointer to the string's text, so the
      // dtExtWideString reader finds it. text stays alive through the Convert call.
      Store(buf, textRef);
      s = dtExtWideString;
      break;
    case VarType::vtBytes: {
      const Bytes b = v.AsBytes();
      // Bytes bypass the rebuilt source and go straight to the byte rules with the caller's info.
      return ByteViewTo(info, d, b.data(), b.size(), csInvalidBinaryValue);
    }
    default: return csInvalidDataMapping;
  }
  // A number or Boolean never becomes a date, whatever its value.
  if ((Family(s) == fInteger || Family(s) == fFloat || Family(s) == fBcd || s == dtBoolean) && Family(d) == fDate)
    return csInvalidDataMapping;
  inner.Source = buf;
  inner.SourceLen = FixedSize(s);
  const TConvertStatus status = Convert(inner, s, d);
  // The writers report the written length in inner, so it is copied back to the caller.
  info.DestLen = inner.DestLen;
  return status;
}

TConvertStatus VariantTo(TConvertInfo& info, TDataType d) {
  const auto* obj = static_cast<const TVariantObject*>(Slot(info.Source));
  const Variant value = obj ? obj->FValue : Variant();
  TConvertStatus status;
  try {
    // Byte destinations take the value's raw image instead of converting it.
    if (Family(d) == fBytes) {
      Bytes raw;
      status = InternalVariantToBytes(value, raw);
      if (status == csSuccess) return WriteBytes(info, d, raw.data(), raw.size());
    } else if (value.IsClear()) {
      if (Family(d) == fText) return WriteAscii(info, d, u"");
      status = csInvalidDataMapping;
    } else {
      // Any result other than csInvalidDataMapping is final, success or not.
      status = VariantValueTo(info, value, d);
      if (status != csInvalidDataMapping) return status;
    }
  } catch (const Exception&) {
    // An exception while reading the variant, such as a failed string parse, counts as a mapping
    // failure.
    status = csInvalidDataMapping;
  } catch (const std::exception&) {
    status = csInvalidDataMapping;
  }
  // Ignoring errors: fixed-size destinations get zero bytes and text gets an empty string, while
  // other destinations are left unwritten. The status is still returned.
  if (Stops(info, status)) return status;
  // Best effort for a value the type cannot take: zero or an empty text.
  if (const std::int32_t size = FixedSize(d)) std::memset(info.Dest, 0, std::size_t(size));
  else if (Family(d) == fText) WriteAscii(info, d, u"");
  return status;
}

// ---------------------------------------------------------------- from dtGuid

// The 16 bytes of GUID text, given a room of at least 16.
TConvertStatus InternalGuidToBytes(TConvertInfo& info, const TText& t, TDataType d) {
  const std::int32_t room = std::max(info.DestLen - std::max(info.DestOffset, 0), 0);
  // A GUID needs all 16 bytes. When ignoring, the room that is there is filled with zeros and
  // csBinaryTruncated is returned.
  if (room < 16) {
    if (Stops(info, csBinaryTruncated)) return csBinaryTruncated;
    const std::uint8_t zeros[16] = {};
    return WriteBytes(info, d, zeros, std::size_t(room)) == csSuccess ? csSuccess : csBinaryTruncated;
  }
  TGuidBytes b{};
  // When ignoring a bad text, b stays all zero and is written.
  if (!TryStrToGUID(TextAsString(t), b) && Stops(info, csInvalidGUIDValue)) return csInvalidGUIDValue;
  return WriteBytes(info, d, b.data(), b.size());
}

TConvertStatus GuidTo(TConvertInfo& info, TDataType d) {
  const TText t = ReadText(info, dtGuid);
  switch (Family(d)) {
    case fText: return WriteText(info, d, t);
    case fBytes: return InternalGuidToBytes(info, t, d);
    default: return csInvalidDataMapping;
  }
}

// ---------------------------------------------------------------- dispatch

TConvertStatus Convert(TConvertInfo& info, TDataType s, TDataType d) {
  // Each source family reads its buffer form, then dispatches on the destination family. Pairs no
  // branch handles give csInvalidDataMapping.
  switch (Family(s)) {
    case fInteger: return IntegerTo(info, s, d);
    case fFloat: return FloatTo(info, s, d, ReadFloating(info.Source, s), false);
    case fBcd: return BCDTo(info, d);
    case fFmtBcd: return FMTBCDTo(info, d);
    case fBoolean: return BooleanTo(info, d);
    case fText: return TextTo(info, s, d);
    case fDate: return DateTo(info, s, d);
    case fBytes: return BytesTo(info, s, d);
    case fBlob: return BlobTo(info, d);
    case fMemo: return MemoTo(info, s, d);
    case fVariant: return VariantTo(info, d);
    case fGuid: return GuidTo(info, d);
    default: return csInvalidDataMapping;
  }
}

// The data type each routine token stands for.
constexpr TDataType kTokAStr = dtString, kTokExtAStr = dtExtString, kTokWStr = dtWideString,
                    kTokExtWStr = dtExtWideString, kTokInt8 = dtInt8, kTokInt16 = dtInt16, kTokInt32 = dtInt32,
                    kTokInt64 = dtInt64, kTokUInt8 = dtUInt8, kTokUInt16 = dtUInt16, kTokUInt32 = dtUInt32,
                    kTokUInt64 = dtUInt64, kTokSingle = dtSingle, kTokFloat = dtFloat, kTokExtended = dtExtended,
                    kTokBCD = dtBCD, kTokFMTBCD = dtFMTBCD, kTokDate = dtDate, kTokTime = dtTime,
                    kTokDateTime = dtDateTime, kTokSQLTimeStamp = dtSQLTimeStamp, kTokBool = dtBoolean,
                    kTokBytes = dtBytes, kTokVarBytes = dtVarBytes, kTokExtVarBytes = dtExtVarBytes,
                    kTokBlob = dtBlob, kTokMemo = dtMemo, kTokWideMemo = dtWideMemo, kTokVariant = dtVariant,
                    kTokGuid = dtGuid;

// Copies n bytes with no check of types or lengths; the routine's name fixes the size.
TConvertStatus CopyBytes(TConvertInfo& info, std::size_t n) {
  std::memcpy(info.Dest, info.Source, n);
  return csSuccess;
}

}  // namespace

// For each (S, D) pair listed by VL_DATA_CONVERTER_PAIRS, defines TDataConverters::SToD as one
// Convert call with the pair's data types.
#define VL_DEFINE_CONVERTER(S, D) \
  TConvertStatus TDataConverters::S##To##D(TConvertInfo& info) { return Convert(info, kTok##S, kTok##D); }
VL_DATA_CONVERTER_PAIRS(VL_DEFINE_CONVERTER)
#undef VL_DEFINE_CONVERTER

TConvertStatus TDataConverters::CurrencyToBCD(TConvertInfo& info) {
  // The same float-to-dtBCD path Convert takes, but with the currency tolerance on the fraction.
  return FloatTo(info, dtCurrency, dtBCD, ReadFloating(info.Source, dtCurrency), true);
}

TConvertStatus TDataConverters::CopyByte(TConvertInfo& info) { return CopyBytes(info, 1); }
TConvertStatus TDataConverters::CopyInt16(TConvertInfo& info) { return CopyBytes(info, 2); }
TConvertStatus TDataConverters::CopyInt32(TConvertInfo& info) { return CopyBytes(info, 4); }
TConvertStatus TDataConverters::CopyInt64(TConvertInfo& info) { return CopyBytes(info, 8); }

// Shares the source slot's object with the destination slot by reference count, without copying
// it.
TConvertStatus TDataConverters::CopyPtr(TConvertInfo& info) {
  auto* shared = static_cast<TSharedObject*>(Slot(info.Source));
  auto* replaced = static_cast<TSharedObject*>(Slot(info.Dest));
  // The same object in both slots is left alone, so its count is never dropped and raised again.
  if (shared == replaced) return csSuccess;
  // The new object gains its reference before the slot changes, and the old one loses its
  // reference only afterwards.
  if (shared) shared->AddRef();
  SetSlot(info.Dest, shared);
  if (replaced) replaced->Release();
  return csSuccess;
}

TConverter FindDataConverter(TDataType source, TDataType dest) {
  // dtCurrency on either side is looked up as dtFloat, so currency pairs get the float routines.
  if (source == dtCurrency) source = dtFloat;
  if (dest == dtCurrency) dest = dtFloat;
// Tests each listed pair in turn; a pair not listed returns nullptr.
#define VL_FIND_CONVERTER(S, D) \
  if (source == kTok##S && dest == kTok##D) return &TDataConverters::S##To##D;
  VL_DATA_CONVERTER_PAIRS(VL_FIND_CONVERTER)
#undef VL_FIND_CONVERTER
  return nullptr;
}

}  // namespace vl
