// Unit BobJenkinsHash: lookup3's hashlittle, read byte by byte so the result
// does not depend on the alignment or byte order of the machine.
//
//   Data:  | 12 bytes -> a b c | 12 bytes -> a b c | ... | last 0..12 bytes |
//   each full block is added as three little-endian words and mixed; the last
//   block (zero-padded) is added the same way and the state finalised; an
//   empty last block leaves c as it is.
#include "platform/BobJenkinsHash.h"

namespace vl {

namespace {

constexpr std::uint32_t kGoldenStart = 0xDEADBEEF;

constexpr std::uint32_t Rot(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

void Mix(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  a -= c; a ^= Rot(c, 4);  c += b;
  b -= a; b ^= Rot(a, 6);  a += c;
  c -= b; c ^= Rot(b, 8);  b += a;
  a -= c; a ^= Rot(c, 16); c += b;
  b -= a; b ^= Rot(a, 19); a += c;
  c -= b; c ^= Rot(b, 4);  b += a;
}

void Final(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c) {
  c ^= b; c -= Rot(b, 14);
  a ^= c; a -= Rot(c, 11);
  b ^= a; b -= Rot(a, 25);
  c ^= b; c -= Rot(b, 16);
  a ^= c; a -= Rot(c, 4);
  b ^= a; b -= Rot(a, 14);
  c ^= b; c -= Rot(b, 24);
}

// Up to four bytes as a little-endian word, missing bytes zero.
std::uint32_t Word(std::span<const std::uint8_t> Bytes, std::size_t Offset) {
  std::uint32_t w = 0;
  for (std::size_t i = 0; i < 4 && Offset + i < Bytes.size(); ++i) w |= std::uint32_t(Bytes[Offset + i]) << (8 * i);
  return w;
}

}  // namespace

std::uint32_t BobJenkinsHash(std::span<const std::uint8_t> Data, std::uint32_t InitVal) {
  std::uint32_t a, b, c;
  a = b = c = kGoldenStart + static_cast<std::uint32_t>(Data.size()) + InitVal;
  while (Data.size() > 12) {
    a += Word(Data, 0);
    b += Word(Data, 4);
    c += Word(Data, 8);
    Mix(a, b, c);
    Data = Data.subspan(12);
  }
  if (Data.empty()) return c;
  a += Word(Data, 0);
  b += Word(Data, 4);
  c += Word(Data, 8);
  Final(a, b, c);
  return c;
}

}  // namespace vl
