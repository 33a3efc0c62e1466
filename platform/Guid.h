// GUID text: 38 characters, the 16 bytes as hexadecimal digits in stored
// order grouped 8-4-4-4-12 inside braces.
//
//   {00010203-0405-0607-0809-0A0B0C0D0E0F}  <->  bytes 00 01 02 ... 0F
#pragma once

#include <array>
#include <cstdint>

#include "platform/Text.h"

namespace vl {

inline constexpr std::size_t kGuidTextLength = 38;
using TGuidBytes = std::array<std::uint8_t, 16>;
inline constexpr char16_t kEmptyGuidText[] = u"{00000000-0000-0000-0000-000000000000}";

// Reads the braced form (either letter case); false for anything else.
bool TryStrToGUID(StringView text, TGuidBytes& bytes);
bool IsGuidText(StringView text);
// Upper-case digits.
String GUIDToString(const TGuidBytes& bytes);

}  // namespace vl
