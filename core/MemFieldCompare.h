// Unit MemData: comparison of field values held in record buffers, by data
// type, as local sorting, key searches and filters need it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/MemData.h"

namespace vl {

// Readers of values in the record format, shared by the comparisons and the
// sort keys.

// Kinds of stored values.
inline bool IsAnsiText(TDataType t) { return t == dtString || t == dtExtString || t == dtGuid; }
inline bool IsWideText(TDataType t) { return t == dtWideString || t == dtExtWideString; }
inline bool IsSignedInt(TDataType t) { return t == dtInt8 || t == dtInt16 || t == dtInt32 || t == dtInt64; }
inline bool IsUnsignedInt(TDataType t) { return t == dtUInt8 || t == dtUInt16 || t == dtUInt32 || t == dtUInt64; }

// A value of type T at a possibly unaligned address.
template <typename T>
inline T ReadAs(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Signed integers (dtInt64 also reads packed dtBCD) and unsigned ones.
inline std::int64_t ReadSigned(const std::uint8_t* p, TDataType t) {
  switch (t) {
    case dtInt8: return ReadAs<std::int8_t>(p);
    case dtInt16: return ReadAs<std::int16_t>(p);
    case dtInt32: return ReadAs<std::int32_t>(p);
    default: return ReadAs<std::int64_t>(p);
  }
}

inline std::uint64_t ReadUnsigned(const std::uint8_t* p, TDataType t) {
  switch (t) {
    case dtUInt8: return ReadAs<std::uint8_t>(p);
    case dtUInt16: return ReadAs<std::uint16_t>(p);
    case dtUInt32: return ReadAs<std::uint32_t>(p);
    default: return ReadAs<std::uint64_t>(p);
  }
}

// 8-bit and UTF-16 texts, inline or held outside the record (null: empty).
inline std::string_view ReadAnsi(const std::uint8_t* p, TDataType t) {
  const char* s = t == dtExtString ? static_cast<const char*>(TData::GetRefSlot(p)) : reinterpret_cast<const char*>(p);
  return s ? std::string_view(s) : std::string_view();
}

inline StringView ReadWide(const std::uint8_t* p, TDataType t) {
  if (t == dtExtWideString) {
    auto* s = static_cast<const char16_t*>(TData::GetRefSlot(p));
    return s ? StringView(s) : StringView();
  }
  // Inline wide strings may sit at an odd address inside a packed record.
  std::size_t n = 0;
  while (ReadAs<char16_t>(p + 2 * n) != 0) ++n;
  return StringView(reinterpret_cast<const char16_t*>(p), n);
}

// An inline wide text in a slot of `units` code units, up to its closing
// zero or the slot's end, looked for four units at a time inside the slot (a
// zero unit of x shows as a high bit of (x - 1 in each unit) & ~x).
inline StringView ReadWideSlot(const std::uint8_t* p, std::size_t units) {
  std::size_t n = 0;
  for (; n + 4 <= units; n += 4) {
    const std::uint64_t x = ReadAs<std::uint64_t>(p + 2 * n);
    if ((x - 0x0001000100010001u) & ~x & 0x8000800080008000u) break;
  }
  while (n < units && ReadAs<char16_t>(p + 2 * n) != 0) ++n;
  return StringView(reinterpret_cast<const char16_t*>(p), n);
}

// A text without its trailing blanks and zeros.
template <typename S>
inline S TrimRight(S s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.remove_suffix(1);
  return s;
}

// A value in the record format of `valueType` against a field value in the
// record format of `fieldType`: -1, 0 or 1 by the first value's relation to
// the second. Texts go through the container's string primitives (so a
// provider's collation applies), trimmed as the field's trim flags say.
int CompareFieldBuffers(TData& data, const std::uint8_t* value, TDataType valueType, const std::uint8_t* fieldValue,
                        TDataType fieldType, const TFieldDesc* field, TCompareOptions options);

}  // namespace vl
