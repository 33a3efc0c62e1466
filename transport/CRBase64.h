// Unit CRBase64: the Base64 encoder of the HTTP client (Basic credentials):
// the published alphabet "A-Z a-z 0-9 + /" with "=" padding.
//
//   3 bytes  aaaaaaaa bbbbbbbb cccccccc
//   4 chars  aaaaaa aabbbb bbbbcc cccccc   (a short last group is padded with "=")
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vl {

class TBase64 {
 public:
  static std::string Encode(std::span<const std::uint8_t> Data);
  static std::string Encode(std::string_view Data);
};

}  // namespace vl
