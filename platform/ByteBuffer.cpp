// ByteBuffer: growable bytes with bounds-checked reads.
#include "platform/ByteBuffer.h"

#include <cassert>
#include <cstring>

#include "platform/Exception.h"

namespace vl {

namespace {
// The placeholders receive the requested size, the offset and the buffer length; Seek reports a
// size of 0.
constexpr char16_t kReadPastEnd[] = u"Read of %d bytes at offset %d passes the end of %d bytes";
}

ByteBuffer::ByteBuffer(const void* data, std::size_t size)
    : FData(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size) {}

void ByteBuffer::Seek(std::size_t position) {
  // Seeking to exactly the end is allowed; only a zero-size read succeeds there.
  if (position > FData.size()) throw EReadError(kReadPastEnd, {0, position, FData.size()});
  FPosition = position;
}

void ByteBuffer::SetSize(std::size_t size) {
  FData.resize(size);
  // Growing the buffer zero-fills it, and shrinking pulls the position back so it never passes the
  // end.
  if (FPosition > size) FPosition = size;
}

void ByteBuffer::Write(const void* data, std::size_t size) {
  // Returning early keeps memcpy from being handed a source for an empty write.
  if (size == 0) return;
  // A write past the end extends the buffer, while one before the end overwrites bytes in place.
  if (FPosition + size > FData.size()) FData.resize(FPosition + size);
  std::memcpy(FData.data() + FPosition, data, size);
  FPosition += size;
  assert(FPosition <= FData.size());
}

void ByteBuffer::WriteUInt16LE(std::uint16_t v) {
  std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
  Write(b, 2);
}

void ByteBuffer::WriteUInt32LE(std::uint32_t v) {
  std::uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = std::uint8_t(v >> (8 * i));
  Write(b, 4);
}

void ByteBuffer::WriteUInt64LE(std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = std::uint8_t(v >> (8 * i));
  Write(b, 8);
}

void ByteBuffer::Require(std::size_t size) const {
  // Comparing against Remaining() rather than FPosition + size avoids overflowing that sum.
  if (size > Remaining()) throw EReadError(kReadPastEnd, {size, FPosition, FData.size()});
}

void ByteBuffer::Read(void* data, std::size_t size) {
  // Require throws before any copy, so a failed read does not move the position.
  Require(size);
  if (size) std::memcpy(data, FData.data() + FPosition, size);
  FPosition += size;
}

std::uint8_t ByteBuffer::ReadUInt8() {
  std::uint8_t v;
  Read(&v, 1);
  return v;
}

std::uint16_t ByteBuffer::ReadUInt16LE() {
  std::uint8_t b[2];
  Read(b, 2);
  // Bytes 34 12 read as 0x1234, since the first byte is the low byte.
  return std::uint16_t(b[0] | (b[1] << 8));
}

std::uint32_t ByteBuffer::ReadUInt32LE() {
  std::uint8_t b[4];
  Read(b, 4);
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

std::uint64_t ByteBuffer::ReadUInt64LE() {
  // The low four bytes come first, as little-endian order requires.
  std::uint64_t lo = ReadUInt32LE();
  std::uint64_t hi = ReadUInt32LE();
  return lo | (hi << 32);
}

Bytes ByteBuffer::ReadBytes(std::size_t size) {
  Require(size);
  Bytes out(FData.begin() + static_cast<std::ptrdiff_t>(FPosition),
            FData.begin() + static_cast<std::ptrdiff_t>(FPosition + size));
  FPosition += size;
  return out;
}

}  // namespace vl
