// lookup3 against the reference values published with it, and the block
// boundaries where a byte-wise reader most easily goes wrong.
#include "platform/BobJenkinsHash.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vl {
namespace {

std::uint32_t Hash(std::string_view Text, std::uint32_t InitVal) {
  return BobJenkinsHash({reinterpret_cast<const std::uint8_t*>(Text.data()), Text.size()}, InitVal);
}

TEST(BobJenkinsHash, ReferenceValues) {
  EXPECT_EQ(Hash("", 0), 0xDEADBEEFu);
  EXPECT_EQ(Hash("", 0xDEADBEEF), 0xBD5B7DDEu);
  EXPECT_EQ(Hash("Four score and seven years ago", 0), 0x17770551u);
  EXPECT_EQ(Hash("Four score and seven years ago", 1), 0xCD628161u);
}

TEST(BobJenkinsHash, EveryLengthAroundABlockDiffers) {
  const std::string_view text = "abcdefghijklmnopqrstuvwxyz";
  std::uint32_t previous = Hash(text.substr(0, 0), 0);
  for (std::size_t n = 1; n <= text.size(); ++n) {
    const std::uint32_t h = Hash(text.substr(0, n), 0);
    EXPECT_NE(h, previous) << n;
    previous = h;
  }
}

}  // namespace
}  // namespace vl
