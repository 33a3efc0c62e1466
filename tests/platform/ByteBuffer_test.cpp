// ByteBuffer: little-endian fields, growth, and reads that never pass the end.
#include <gtest/gtest.h>

#include "platform/ByteBuffer.h"
#include "platform/Exception.h"

using namespace vl;

// One byte, then two, four and eight: 1 + 2 + 4 + 8 gives the 15 bytes checked below. Data()[1] is
// 0x34 because the low byte of 0x1234 is written first, right after the single 0xFE.
TEST(ByteBuffer, WritesAndReadsLittleEndian) {
  ByteBuffer b;
  b.WriteUInt8(0xFE);
  b.WriteUInt16LE(0x1234);
  b.WriteUInt32LE(0xA1B2C3D4);
  b.WriteUInt64LE(0x0102030405060708ull);
  EXPECT_EQ(b.Size(), 15u);
  EXPECT_EQ(b.Data()[1], 0x34);
  b.Seek(0);
  EXPECT_EQ(b.ReadUInt8(), 0xFE);
  EXPECT_EQ(b.ReadUInt16LE(), 0x1234);
  EXPECT_EQ(b.ReadUInt32LE(), 0xA1B2C3D4u);
  EXPECT_EQ(b.ReadUInt64LE(), 0x0102030405060708ull);
  EXPECT_EQ(b.Remaining(), 0u);
}

// At position 2 of a three-byte buffer only one byte is left, so a two-byte read throws. The
// position stays at 2, which is why the last ReadUInt8 still gets the byte 3.
TEST(ByteBuffer, ShortReadThrowsAndKeepsPosition) {
  ByteBuffer b(Bytes{1, 2, 3});
  b.Seek(2);
  EXPECT_THROW(b.ReadUInt16LE(), EReadError);
  EXPECT_EQ(b.Position(), 2u);
  // A length at the top of size_t and a seek past the end (4 > 3) must throw as well, not move the
  // position.
  EXPECT_THROW(b.ReadBytes(SIZE_MAX), EReadError);
  EXPECT_THROW(b.Seek(4), EReadError);
  EXPECT_EQ(b.ReadUInt8(), 3);
}

TEST(ByteBuffer, OverwriteInsideAndSetSize) {
  ByteBuffer b(Bytes{1, 2, 3, 4});
  b.Seek(1);
  // Writing at position 1 replaces two existing bytes and leaves the position at 3.
  b.WriteUInt16LE(0xFFFF);
  EXPECT_EQ(b.AsBytes(), (Bytes{1, 0xFF, 0xFF, 4}));
  // Shrinking to 2 below that position of 3 brings the position down to the new end. TakeBytes
  // then hands over the contents and leaves the buffer empty.
  b.SetSize(2);
  EXPECT_EQ(b.Position(), 2u);
  EXPECT_EQ(b.TakeBytes(), (Bytes{1, 0xFF}));
  EXPECT_EQ(b.Size(), 0u);
}
