// GUID text parsing and writing.
#include "platform/Guid.h"

namespace vl {

namespace {

// The four dash positions of the 38-character text. The 32 digits sit at 1..8, 10..13, 15..18,
// 20..23 and 25..36, between '{' at 0 and '}' at 37.
constexpr bool IsGroupDash(std::size_t i) { return i == 9 || i == 14 || i == 19 || i == 24; }

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// An even nibble sets a byte's high half and clears its low half, and an odd nibble ORs in the low
// half, so bytes needs no prior zeroing. On a false return bytes may be partly written.
bool TryStrToGUID(StringView text, TGuidBytes& bytes) {
  if (text.size() != kGuidTextLength || text.front() != u'{' || text.back() != u'}') return false;
  std::size_t nibble = 0;
  for (std::size_t i = 1; i + 1 < kGuidTextLength; ++i) {
    if (IsGroupDash(i)) {
      if (text[i] != u'-') return false;
      continue;
    }
    const int v = HexValue(text[i]);
    if (v < 0) return false;
    std::uint8_t& b = bytes[nibble / 2];
    b = nibble % 2 == 0 ? static_cast<std::uint8_t>(v << 4) : static_cast<std::uint8_t>(b | v);
    ++nibble;
  }
  return true;
}

bool IsGuidText(StringView text) {
  TGuidBytes ignored;
  return TryStrToGUID(text, ignored);
}

String GUIDToString(const TGuidBytes& bytes) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  // Filled with dashes first, so the group separators need no separate step.
  String out(kGuidTextLength, u'-');
  out.front() = u'{';
  out.back() = u'}';
  std::size_t nibble = 0;
  for (std::size_t i = 1; i + 1 < kGuidTextLength; ++i) {
    if (IsGroupDash(i)) continue;
    const std::uint8_t b = bytes[nibble / 2];
    // For example, byte 0x3C gives '3' then 'C'.
    out[i] = kDigits[nibble % 2 == 0 ? b >> 4 : b & 0x0F];
    ++nibble;
  }
  return out;
}

}  // namespace vl
