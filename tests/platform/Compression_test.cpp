// The compression hooks: zlib registered at start-up, its failures, and the
// messages when no procedure is registered.
#include "platform/Compression.h"

#include <gtest/gtest.h>

#include <string>

namespace vl {
namespace {

TEST(Compression, ZLibIsRegisteredAtStartUp) {
  std::string text(10000, 'x');
  std::string packed(text.size() + 64, '\0');
  std::size_t packedLen = packed.size();
  DoCompress(packed.data(), packedLen, text.data(), text.size());
  EXPECT_LT(packedLen, 200u);

  std::string back(text.size(), '\0');
  std::size_t backLen = back.size();
  DoUncompress(back.data(), backLen, packed.data(), packedLen);
  EXPECT_EQ(backLen, text.size());
  EXPECT_EQ(back, text);

  // A target that is too small, and bytes that are not a zlib stream.
  std::size_t tooSmall = 100;
  try {
    DoUncompress(back.data(), tooSmall, packed.data(), packedLen);
    ADD_FAILURE();
  } catch (const EZLibError& e) {
    EXPECT_EQ(e.Message(), u"ZLib error: target buffer may be too small");
  }
  std::size_t len = back.size();
  try {
    DoUncompress(back.data(), len, "not zlib at all", 15);
    ADD_FAILURE();
  } catch (const EDecompressionError& e) {
    EXPECT_EQ(e.Message(), u"Error");
  }
}

TEST(Compression, MissingProceduresAreReported) {
  TCompressProc compress = GetCompressProc();
  TCompressProc uncompress = GetUncompressProc();
  SetCompressProc(nullptr);
  SetUncompressProc(nullptr);
  char buf[8];
  std::size_t len = sizeof buf;
  try {
    DoCompress(buf, len, "abc", 3);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Compressor function is not linked");
  }
  try {
    DoUncompress(buf, len, "abc", 3);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Uncompressor function is not linked");
  }
  SetCompressProc(compress);
  SetUncompressProc(uncompress);
}

}  // namespace
}  // namespace vl
