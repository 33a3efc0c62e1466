// Unit BobJenkinsHash: Bob Jenkins' lookup3 hash of a byte block (the
// "hashlittle" form: the bytes read as little-endian 32-bit words), used where
// the framework needs a stable 32-bit identifier derived from a text.
#pragma once

#include <cstdint>
#include <span>

namespace vl {

// lookup3 hashlittle of Data, seeded with InitVal.
std::uint32_t BobJenkinsHash(std::span<const std::uint8_t> Data, std::uint32_t InitVal);

}  // namespace vl
