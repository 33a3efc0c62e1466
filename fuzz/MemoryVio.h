// A stream for fuzz targets: serves a fixed block of bytes as if a server had
// sent them, then reports end of stream; what the client writes is dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "transport/CRVio.h"

// Invariant: FPos <= FSize; FData is owned by the caller and outlives the stream.
class MemoryVio : public vl::TCRVio {
 public:
  MemoryVio(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}
  void Connect() override { TryConnect(); }
  int ReadNoWait(std::uint8_t* Buffer, int Offset, int Count) override {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(Count), FSize - FPos);
    std::memcpy(Buffer + Offset, FData + FPos, n);
    FPos += n;
    return static_cast<int>(n);
  }
  int WriteNoWait(const std::uint8_t*, int, int Count) override { return Count; }

 private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FPos = 0;
};
