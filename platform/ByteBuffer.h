// ByteBuffer: a growable block of bytes with a read/write position, the
// memory stream that encoders write into and decoders read from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/Text.h"

namespace vl {

// Invariant: 0 <= FPosition <= FData.size(). Reads never pass the end: a read
// that would throws EReadError and leaves the position where it was.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(Bytes data) : FData(std::move(data)) {}
  ByteBuffer(const void* data, std::size_t size);

  std::size_t Size() const { return FData.size(); }
  std::size_t Position() const { return FPosition; }
  std::size_t Remaining() const { return FData.size() - FPosition; }
  void Seek(std::size_t position);
  void SetSize(std::size_t size);  // truncates or zero-fills; clamps the position
  void Clear() { FData.clear(); FPosition = 0; }

  const std::uint8_t* Data() const { return FData.data(); }
  std::uint8_t* Data() { return FData.data(); }
  const Bytes& AsBytes() const { return FData; }
  Bytes TakeBytes() { FPosition = 0; return std::move(FData); }
  std::span<const std::uint8_t> View() const { return FData; }

  // Writes at the position, growing the buffer as needed.
  void Write(const void* data, std::size_t size);
  void Write(std::span<const std::uint8_t> data) { Write(data.data(), data.size()); }
  void WriteUInt8(std::uint8_t v) { Write(&v, 1); }
  void WriteUInt16LE(std::uint16_t v);
  void WriteUInt32LE(std::uint32_t v);
  void WriteUInt64LE(std::uint64_t v);

  void Read(void* data, std::size_t size);
  std::uint8_t ReadUInt8();
  std::uint16_t ReadUInt16LE();
  std::uint32_t ReadUInt32LE();
  std::uint64_t ReadUInt64LE();
  Bytes ReadBytes(std::size_t size);

 private:
  void Require(std::size_t size) const;

  Bytes FData;
  std::size_t FPosition = 0;
};

}  // namespace vl
