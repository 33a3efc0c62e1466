// The compressor/uncompressor registry and its zlib defaults.
#include "platform/Compression.h"

#include <zlib.h>

#include <atomic>

namespace vl {

namespace {

constexpr char16_t kCompressorNotLinked[] = u"Compressor function is not linked";
constexpr char16_t kUncompressorNotLinked[] = u"Uncompressor function is not linked";
constexpr char16_t kZLibBufferTooSmall[] = u"ZLib error: target buffer may be too small";
constexpr char16_t kZLibFailed[] = u"Error";

// A zlib result: Z_BUF_ERROR means the output did not fit (or the input ended
// early); any other error is the zlib call failing.
template <typename TError>
void CheckZLibResult(int Result) {
  if (Result == Z_OK) return;
  if (Result == Z_BUF_ERROR) throw EZLibError(kZLibBufferTooSmall);
  throw TError(kZLibFailed);
}

void ZLibCompress(void* Dest, std::size_t& DestLen, const void* Source, std::size_t SourceLen) {
  uLongf len = DestLen;
  CheckZLibResult<ECompressionError>(
      compress(static_cast<Bytef*>(Dest), &len, static_cast<const Bytef*>(Source), SourceLen));
  DestLen = len;
}

void ZLibUncompress(void* Dest, std::size_t& DestLen, const void* Source, std::size_t SourceLen) {
  uLongf len = DestLen;
  CheckZLibResult<EDecompressionError>(
      uncompress(static_cast<Bytef*>(Dest), &len, static_cast<const Bytef*>(Source), SourceLen));
  DestLen = len;
}

// Registered at start-up; a program may replace them.
std::atomic<TCompressProc> CompressProc{ZLibCompress};
std::atomic<TCompressProc> UncompressProc{ZLibUncompress};

}  // namespace

void SetCompressProc(TCompressProc Proc) { CompressProc = Proc; }
void SetUncompressProc(TCompressProc Proc) { UncompressProc = Proc; }
TCompressProc GetCompressProc() { return CompressProc; }
TCompressProc GetUncompressProc() { return UncompressProc; }

void DoCompress(void* Dest, std::size_t& DestLen, const void* Source, std::size_t SourceLen) {
  TCompressProc proc = CompressProc;
  if (!proc) throw Exception(kCompressorNotLinked);
  proc(Dest, DestLen, Source, SourceLen);
}

void DoUncompress(void* Dest, std::size_t& DestLen, const void* Source, std::size_t SourceLen) {
  TCompressProc proc = UncompressProc;
  if (!proc) throw Exception(kUncompressorNotLinked);
  proc(Dest, DestLen, Source, SourceLen);
}

}  // namespace vl
