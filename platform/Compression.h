// The replaceable compressor and uncompressor (zlib deflate/inflate,
// registered at start-up) that blobs and the compressed protocol framing use.
#pragma once

#include <cstddef>

#include "platform/Exception.h"

namespace vl {

// A failed or incomplete zlib call. ECompressionError / EDecompressionError
// report a zlib error ("Error"); EZLibError itself reports a result that did
// not fit ("ZLib error: target buffer may be too small").
VL_DECLARE_EXCEPTION(EZLibError, Exception);
VL_DECLARE_EXCEPTION(ECompressionError, EZLibError);
VL_DECLARE_EXCEPTION(EDecompressionError, EZLibError);

// Compresses or inflates SourceLen bytes at Source into Dest in one call.
// DestLen holds Dest's capacity on entry and the bytes produced on return.
using TCompressProc = void (*)(void* Dest, std::size_t& DestLen, const void* Source, std::size_t SourceLen);

// Replaces the registered procedures; null unregisters.
void SetCompressProc(TCompressProc Proc);
void SetUncompressProc(TCompressProc Proc);
// The procedures registered now (null when none).
TCompressProc GetCompressProc();
TCompressProc GetUncompressProc();

// Run the registered procedures; without one they raise "Compressor function
// is not linked" / "Uncompressor function is not linked".
void DoCompress(void* Dest, std::size_t& DestLen, const void* Source, std::size_t SourceLen);
void DoUncompress(void* Dest, std::size_t& DestLen, const void* Source, std::size_t SourceLen);

}  // namespace vl
