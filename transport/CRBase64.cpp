// Unit CRBase64: Base64 encoding over byte spans.
#include "transport/CRBase64.h"

#include <algorithm>

namespace vl {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';


}  // namespace

std::string TBase64::Encode(std::span<const std::uint8_t> Data) {
  std::string out;
  // Every started group of three bytes gives four characters; for example, 4 bytes reserve (4 + 2)
  // / 3 * 4 = 8.
  out.reserve((Data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < Data.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, Data.size() - i);
    std::uint32_t group = static_cast<std::uint32_t>(Data[i]) << 16;
    if (n > 1) group |= static_cast<std::uint32_t>(Data[i + 1]) << 8;
    if (n > 2) group |= Data[i + 2];
    // A group of n bytes fills n + 1 six-bit characters and pads the rest with "=": 1 byte gives
    // two characters and "==", 2 bytes give three and "=".
    for (std::size_t k = 0; k < 4; ++k)
      out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : kPad;
  }
  return out;
}

std::string TBase64::Encode(std::string_view Data) {
  return Encode(std::span(reinterpret_cast<const std::uint8_t*>(Data.data()), Data.size()));
}

}  // namespace vl
