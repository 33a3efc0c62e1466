// Shared objects, blob data pieces, blobs with rollback
// and the compressed blob form.
#include "core/MemBlob.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <new>
#include <ostream>

#include "platform/Compression.h"

namespace vl {

namespace {

constexpr char16_t kInvalidSharedObject[] = u"Invalid SharedObject";
constexpr char16_t kInvalidBlob[] = u"Invalid BLOB";
constexpr char16_t kBlobNotCached[] = u"Blob must be in cached mode";
constexpr char16_t kCannotChangeIsUnicode[] = u"Cannot change IsUnicode if Size > 0";
constexpr char16_t kInvalidCompressedSize[] = u"Invalid compressed blob size";
constexpr char16_t kInvalidCompressedHeader[] = u"Invalid compressed blob header";
constexpr char16_t kInvalidCompressedData[] = u"Invalid compressed blob data";
constexpr char16_t kInvalidUncompressedSize[] = u"Invalid uncompressed blob size";
constexpr char16_t kBlobNotCompressed[] = u"Blob is not compressed";
constexpr char16_t kFreeRefCount[] = u"%s.Free RefCount = %d";
constexpr char16_t kPieceNotOwned[] = u"Piece does not belong to this blob data";
constexpr char16_t kPieceLinked[] = u"Piece is already linked to a blob data";
constexpr char16_t kPieceSize[] = u"Invalid piece size %d";
constexpr char16_t kNotOnePiece[] = u"Compressed blob data is not one piece";
constexpr char16_t kInflatedSize[] = u"Compressed blob inflated to an unexpected size";

constexpr std::uint8_t kBlobValid = 221;
constexpr std::uint32_t kAssignBufferSize = 65536;
// Deflate cannot expand data by more than about 1032 to 1; a recorded size
// beyond that is damage, not something to allocate.
constexpr std::uint64_t kMaxInflateRatio = 1032;

// Reads the four bytes least significant first, whatever the host's byte order; for example bytes
// 0x10 0x27 0x00 0x00 give 10000.
std::uint32_t ReadUInt32LE(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Inverse of ReadUInt32LE; it writes the value least significant byte first into four bytes at p.
void WriteUInt32LE(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}

// Text of a blob value in either encoding, and back.
String BytesToUtf16(const Bytes& b) {
  // Copies whole two-byte units in host byte order; an odd trailing byte is dropped, so 5 bytes
  // give a string of 2 units.
  String s(b.size() / 2, u'\0');
  if (!s.empty()) std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// Each code unit becomes two bytes in host byte order, so a 3-unit string gives 6 bytes.
Bytes Utf16ToBytes(StringView s) {
  Bytes b(s.size() * 2);
  if (!b.empty()) std::memcpy(b.data(), s.data(), b.size());
  return b;
}

// Line-end conversion over code units of type C.
template <typename C>
std::basic_string<C> AddCRUnits(const std::basic_string<C>& in) {
  // Puts a CR in front of every LF that has none, so "a\nb\r\n" becomes "a\r\nb\r\n"; the reserve
  // of an extra eighth is only a sizing guess.
  std::basic_string<C> out;
  out.reserve(in.size() + in.size() / 8);
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The i == 0 test stops the look-behind from reading before the start when the text begins
    // with LF.
    if (in[i] == C('\n') && (i == 0 || in[i - 1] != C('\r'))) out.push_back(C('\r'));
    out.push_back(in[i]);
  }
  return out;
}

template <typename C>
std::basic_string<C> RemoveCRUnits(const std::basic_string<C>& in) {
  // Drops a CR only when an LF follows it, so "a\r\nb\rc" becomes "a\nb\rc"; a lone CR and a
  // trailing CR are kept.
  std::basic_string<C> out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == C('\r') && i + 1 < in.size() && in[i + 1] == C('\n')) continue;
    out.push_back(in[i]);
  }
  return out;
}

}  // namespace

void RaiseInternalError(StringView message) { throw EInternalError(String(message)); }

// ---------------------------------------------------------------- TSharedObject

TSharedObject::TSharedObject() = default;

TSharedObject::~TSharedObject() { FRefCount = 0; }

// CheckValid runs first, so a count already at zero cannot be raised again.
void TSharedObject::AddRef() {
  CheckValid();
  ++FRefCount;
}

// At count 1 the object disconnects and deletes itself, so the caller must not touch the pointer
// afterwards; a count of zero or less raises with the class name and the count.
void TSharedObject::Free() {
  if (FRefCount <= 0) throw EInternalError(kFreeRefCount, {ClassName(), FRefCount});
  if (FRefCount == 1) {
    Disconnect();
    delete this;
  } else {
    --FRefCount;
  }
}

// A cleared variant yields null; otherwise the object is looked up through the handle the variant
// carries.
TSharedObject* TSharedObject::FromVariant(const Variant& value) {
  if (value.IsClear()) return nullptr;
  return FromGCHandle(value.AsSharedObject().Handle);
}

void TSharedObject::CheckValid() const {
  if (FRefCount == 0) throw Exception(String(kInvalidSharedObject));
}

// ---------------------------------------------------------------- TCRBlobData

TCRBlobData::~TCRBlobData() { FreeAllPieces(); }

// Next is read before each free because the header and data share one malloc block (see
// AllocPiece). FIsNull is left as it was; callers such as Clear set it themselves.
void TCRBlobData::FreeAllPieces() {
  PPieceHeader piece = FFirstPiece;
  while (piece) {
    PPieceHeader next = piece->Next;
    std::free(piece);
    piece = next;
  }
  FFirstPiece = nullptr;
}

// Zero is refused because RawWrite sizes each new piece as min(FPieceSize, remaining), and
// AllocPiece rejects a zero-byte piece.
void TCRBlobData::SetPieceSize(std::uint32_t value) {
  if (value == 0) throw EInternalError(kPieceSize, {0});
  FPieceSize = value;
}

// Sums Used, not Size, in 64 bits, then narrows to 32. Spare capacity at the end of a piece never
// counts.
std::uint32_t TCRBlobData::RawSize() const {
  std::uint64_t size = 0;
  for (PPieceHeader p = FFirstPiece; p; p = p->Next) size += p->Used;
  return static_cast<std::uint32_t>(size);
}

std::uint32_t TCRBlobData::GetSize() const { return RawSize(); }

// Looks at Used only, so a chain of empty pieces counts as empty; this says nothing about FIsNull.
bool TCRBlobData::IsEmpty() const {
  for (PPieceHeader p = FFirstPiece; p; p = p->Next)
    if (p->Used > 0) return false;
  return true;
}

// count 0 means read to the end. Example: pieces with Used 4 and 6, position 2, count 5 give end
// 7; 2 bytes come from offset 2 of the first piece and 3 from the second, and 5 is returned. A
// position at or past the end returns 0.
std::uint32_t TCRBlobData::RawRead(std::uint32_t position, std::uint32_t count, void* dest) const {
  if (!FFirstPiece) return 0;
  std::uint64_t size = RawSize();
  if (position >= size) return 0;
  std::uint64_t end = count == 0 ? size : std::min<std::uint64_t>(size, std::uint64_t(position) + count);
  auto* out = static_cast<std::uint8_t*>(dest);
  std::uint64_t pos = 0;
  std::uint64_t cur = position;
  for (PPieceHeader p = FFirstPiece; p && cur < end; p = p->Next) {
    std::uint64_t pieceEnd = pos + p->Used;
    if (cur < pieceEnd) {
      std::uint64_t off = cur - pos;
      std::uint64_t n = std::min(pieceEnd, end) - cur;
      std::memcpy(out, PieceData(p) + off, n);
      out += n;
      cur += n;
    }
    pos = pieceEnd;
  }
  return static_cast<std::uint32_t>(cur - position);
}

std::uint32_t TCRBlobData::Read(std::uint32_t position, std::uint32_t count, void* dest) {
  return RawRead(position, count, dest);
}

// The buffer is sized to what can be read, then cut to what the virtual Read really returned.
// Example: size 10, position 4, count 0 gives 6 bytes.
Bytes TCRBlobData::ReadRange(std::uint32_t position, std::uint32_t count) {
  std::uint32_t size = GetSize();
  if (position >= size) return {};
  std::uint32_t n = count == 0 ? size - position : std::min(count, size - position);
  Bytes out(n);
  out.resize(Read(position, count, out.data()));
  return out;
}

// A piece may grow past its Used only when no later piece holds data, so
// that writing into a chain with partly filled middle pieces overwrites the
// value in place instead of shifting it.
void TCRBlobData::RawWrite(std::uint32_t position, std::uint32_t count, const void* source) {
  // Even a zero-byte write marks the value non-null.
  FIsNull = false;
  std::uint64_t size = RawSize();
  // A position past the end is clamped to the end, so writing at 100 into 10 bytes appends at 10
  // without leaving a gap.
  std::uint64_t cur = std::min<std::uint64_t>(position, size);
  std::uint64_t remaining = count;
  const auto* src = static_cast<const std::uint8_t*>(source);
  // Finds the last piece holding data. Pieces before it may only be overwritten within Used; from
  // it onward a piece can fill up to Size. An all-empty chain is growable from its first piece.
  PPieceHeader lastData = nullptr;
  for (PPieceHeader p = FFirstPiece; p; p = p->Next)
    if (p->Used > 0) lastData = p;
  bool growable = lastData == nullptr;
  std::uint64_t pos = 0;
  for (PPieceHeader p = FFirstPiece; p && remaining > 0; p = p->Next) {
    if (p == lastData) growable = true;
    std::uint64_t capacity = growable ? p->Size : p->Used;
    // Example: pieces Used 4/Size 8 and Used 4/Size 8, writing 5 bytes at 6. The first piece
    // offers 4, which does not reach 6. The second, which is lastData, offers 8 from offset 2,
    // takes all 5 bytes, and its Used becomes 7, for a total of 11.
    if (cur < pos + capacity && cur >= pos) {
      std::uint64_t off = cur - pos;
      std::uint64_t n = std::min(capacity - off, remaining);
      std::memcpy(PieceData(p) + off, src, n);
      p->Used = static_cast<std::uint32_t>(std::max<std::uint64_t>(p->Used, off + n));
      src += n;
      cur += n;
      remaining -= n;
    }
    // pos advances by the Used value just updated, so later pieces are measured from the real end
    // of the data.
    pos += p->Used;
  }
  // The remainder goes into new pieces of at most FPieceSize each; with FPieceSize 4 and 10 bytes
  // left they hold 4, 4 and 2.
  while (remaining > 0) {
    PPieceHeader piece;
    std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(FPieceSize, remaining));
    AllocPiece(piece, n);
    std::memcpy(PieceData(piece), src, n);
    piece->Used = n;
    AppendPiece(piece);
    src += n;
    remaining -= n;
  }
}

void TCRBlobData::Write(std::uint32_t position, std::uint32_t count, const void* source) {
  RawWrite(position, count, source);
}

// Zero frees every piece. Any other size only lowers Used and keeps the allocations. Example: Used
// 4 and 6 cut to 5 leaves 4 and 1, and any later pieces get 0. A larger size changes nothing.
void TCRBlobData::RawTruncate(std::uint32_t newSize) {
  if (newSize == 0) {
    FreeAllPieces();
    return;
  }
  std::uint64_t pos = 0;
  for (PPieceHeader p = FFirstPiece; p; p = p->Next) {
    if (pos + p->Used > newSize) p->Used = static_cast<std::uint32_t>(newSize > pos ? newSize - pos : 0);
    pos += p->Used;
  }
}

void TCRBlobData::Truncate(std::uint32_t newSize) { RawTruncate(newSize); }

// Growing appends one zero-filled piece of exactly the difference and marks the value non-null.
// Shrinking goes through the virtual Truncate and leaves FIsNull as it was.
void TCRBlobData::SetSize(std::uint32_t value) {
  std::uint32_t size = GetSize();
  if (value < size) {
    Truncate(value);
  } else if (value > size) {
    PPieceHeader piece;
    AllocPiece(piece, value - size);
    std::memset(PieceData(piece), 0, value - size);
    piece->Used = value - size;
    AppendPiece(piece);
    FIsNull = false;
  }
}

// Truncate is virtual, so a subclass's own truncation runs before the value is marked null.
void TCRBlobData::Clear() {
  Truncate(0);
  FIsNull = true;
}

// Shrinks each partly used piece to its Used. Next is saved first because a realloc may move the
// piece, and a piece with Used 0 is unlinked and freed by ReallocPiece.
void TCRBlobData::Compress() {
  PPieceHeader p = FFirstPiece;
  while (p) {
    PPieceHeader next = p->Next;
    if (p->Used < p->Size) CompressPiece(p);
    p = next;
  }
}

// Rebuilds the chain from one full copy of the value. Pieces hold pieceSize bytes, or the whole
// value when minPieceSize is 0 or larger than the size; 10 bytes with minimum 4 give pieces of 4,
// 4 and 2. FIsNull is not touched.
void TCRBlobData::Defrag(std::uint32_t minPieceSize) {
  std::uint32_t size = RawSize();
  if (size == 0) {
    FreeAllPieces();
    return;
  }
  std::uint32_t pieceSize = minPieceSize == 0 || minPieceSize > size ? size : minPieceSize;
  Bytes all(size);
  RawRead(0, 0, all.data());
  FreeAllPieces();
  for (std::uint32_t off = 0; off < size; off += pieceSize) {
    std::uint32_t n = std::min(pieceSize, size - off);
    PPieceHeader piece;
    AllocPiece(piece, n);
    std::memcpy(PieceData(piece), all.data() + off, n);
    piece->Used = n;
    AppendPiece(piece);
  }
}

// Hands this blob's own pieces to dest and keeps a one-piece copy for itself. dest's old pieces
// are freed first, and dest takes this blob's null flag. An empty value moves nothing and leaves
// this chain in place.
void TCRBlobData::CopyTo(TCRBlobData* dest) {
  assert(dest && dest != this);
  dest->FreeAllPieces();
  dest->FIsNull = FIsNull;
  std::uint32_t size = RawSize();
  if (size == 0) return;
  PPieceHeader copy;
  AllocPiece(copy, size);
  // The copy is read before the chain is handed over, while FFirstPiece still holds the data.
  copy->Used = RawRead(0, 0, PieceData(copy));
  dest->FFirstPiece = FFirstPiece;
  // Each moved piece must name dest as owner, or DeletePiece and ReallocPiece in dest would refuse
  // it as foreign.
  for (PPieceHeader p = FFirstPiece; p; p = p->Next) p->Blob = dest;
  FFirstPiece = nullptr;
  AppendPiece(copy);
}

// Treats each byte as one unit. An unchanged length means no LF needed a CR, so nothing is
// rewritten. The virtual Truncate and Write are used, so a subclass's storage rules apply to the
// rewrite.
void TCRBlobData::AddCRString() {
  Bytes all = ReadAll();
  std::string s(all.begin(), all.end());
  std::string t = AddCRUnits(s);
  if (t.size() == s.size()) return;
  Truncate(0);
  Write(0, static_cast<std::uint32_t>(t.size()), t.data());
}

// Same rewrite as AddCRString, but removing CRs from CR LF pairs; the value is rewritten only if
// its length changed.
void TCRBlobData::RemoveCRString() {
  Bytes all = ReadAll();
  std::string s(all.begin(), all.end());
  std::string t = RemoveCRUnits(s);
  if (t.size() == s.size()) return;
  Truncate(0);
  Write(0, static_cast<std::uint32_t>(t.size()), t.data());
}

// Works on two-byte units, and the write count is units times 2 in bytes.
void TCRBlobData::AddCRUnicode() {
  String s = BytesToUtf16(ReadAll());
  String t = AddCRUnits(s);
  if (t.size() == s.size()) return;
  Truncate(0);
  Write(0, static_cast<std::uint32_t>(t.size() * 2), t.data());
}

void TCRBlobData::RemoveCRUnicode() {
  String s = BytesToUtf16(ReadAll());
  String t = RemoveCRUnits(s);
  if (t.size() == s.size()) return;
  Truncate(0);
  Write(0, static_cast<std::uint32_t>(t.size() * 2), t.data());
}

// Maps a byte offset in UTF-16 data to the matching offset in the ANSI form: the prefix before it
// is converted and measured. An odd offset, or one that falls between the halves of a surrogate
// pair, is rejected.
std::uint32_t TCRBlobData::TranslatePositionToAnsi(std::uint32_t position) {
  if (position == 0) return 0;
  if (position % 2 != 0) throw Exception(String(SInvalidBlobPosition));
  String prefix = BytesToUtf16(ReadRange(0, position));
  if (!prefix.empty() && prefix.back() >= 0xD800 && prefix.back() <= 0xDBFF)
    throw Exception(String(SInvalidBlobPosition));
  return static_cast<std::uint32_t>(StringToAnsi(prefix).size());
}

// Maps a byte offset in ANSI data to a UTF-16 byte offset: the prefix is converted and its unit
// count doubled.
std::uint32_t TCRBlobData::TranslatePositionToRud(std::uint32_t position) {
  if (position == 0) return 0;
  Bytes prefix = ReadRange(0, position);
  return static_cast<std::uint32_t>(AnsiToString(std::string(prefix.begin(), prefix.end())).size() * 2);
}

// The size is rounded down to even first, so a stray last byte cannot trip the odd-position check.
std::uint32_t TCRBlobData::GetSizeAnsi() { return TranslatePositionToAnsi(GetSize() & ~1u); }

std::uint32_t TCRBlobData::GetSizeRud() { return TranslatePositionToRud(GetSize()); }

// Header and data share one malloc block, so the data starts SizeOfPieceHeader bytes in. Size must
// be 1 up to UINT32_MAX less the header. The new piece is unlinked (Blob null) and empty until
// AppendPiece.
void TCRBlobData::AllocPiece(PPieceHeader& piece, std::int64_t size) {
  if (size <= 0 || size > std::int64_t(UINT32_MAX) - SizeOfPieceHeader) throw EInternalError(kPieceSize, {size});
  void* mem = std::malloc(SizeOfPieceHeader + static_cast<std::size_t>(size));
  if (!mem) throw std::bad_alloc();
  piece = static_cast<PPieceHeader>(mem);
  piece->Blob = nullptr;
  piece->Size = static_cast<std::uint32_t>(size);
  piece->Used = 0;
  piece->Prev = nullptr;
  piece->Next = nullptr;
  piece->Test = 0;
}

// Size 0 frees the piece, unlinking it first if linked, and nulls the caller's pointer. A piece
// owned by another blob is refused. Because realloc may move the block, the neighbours' links and
// FFirstPiece are pointed at the new address, and Used is clamped to the new Size.
void TCRBlobData::ReallocPiece(PPieceHeader& piece, std::int64_t size) {
  if (size == 0) {
    FreePiece(piece);
    piece = nullptr;
    return;
  }
  if (size < 0 || size > std::int64_t(UINT32_MAX) - SizeOfPieceHeader) throw EInternalError(kPieceSize, {size});
  if (piece->Blob && piece->Blob != this) RaiseInternalError(kPieceNotOwned);
  void* mem = std::realloc(piece, SizeOfPieceHeader + static_cast<std::size_t>(size));
  if (!mem) throw std::bad_alloc();
  piece = static_cast<PPieceHeader>(mem);
  piece->Size = static_cast<std::uint32_t>(size);
  piece->Used = std::min(piece->Used, piece->Size);
  if (piece->Blob) {
    if (piece->Prev) piece->Prev->Next = piece;
    else FFirstPiece = piece;
    if (piece->Next) piece->Next->Prev = piece;
  }
}

// A null piece is ignored, and a linked piece is taken out of its chain before the block is freed.
void TCRBlobData::FreePiece(PPieceHeader piece) {
  if (!piece) return;
  if (piece->Blob) DeletePiece(piece);
  std::free(piece);
}

// A piece already owned by a blob is refused, so one piece can never sit in two chains. The walk
// to the tail makes each append linear in the piece count.
void TCRBlobData::AppendPiece(PPieceHeader piece) {
  if (piece->Blob) RaiseInternalError(kPieceLinked);
  piece->Blob = this;
  piece->Next = nullptr;
  if (!FFirstPiece) {
    piece->Prev = nullptr;
    FFirstPiece = piece;
    return;
  }
  PPieceHeader last = FFirstPiece;
  while (last->Next) last = last->Next;
  last->Next = piece;
  piece->Prev = last;
}

// Unlinks without freeing, so the caller owns the piece afterwards and may free it or append it
// elsewhere.
void TCRBlobData::DeletePiece(PPieceHeader piece) {
  if (piece->Blob != this) RaiseInternalError(kPieceNotOwned);
  if (piece->Prev) piece->Prev->Next = piece->Next;
  else FFirstPiece = piece->Next;
  if (piece->Next) piece->Next->Prev = piece->Prev;
  piece->Blob = nullptr;
  piece->Prev = nullptr;
  piece->Next = nullptr;
}

// The piece is passed by reference because ReallocPiece may move it, or free it and null it when
// Used is 0.
void TCRBlobData::CompressPiece(PPieceHeader& piece) {
  if (piece->Used < piece->Size) ReallocPiece(piece, piece->Used);
}

// ---------------------------------------------------------------- compressed form

bool IsCompressedBlobBuffer(const std::uint8_t* data, std::size_t size) {
  // Data of header length or less is never treated as compressed; there must be stream bytes after
  // the marker.
  return size > CCompressBlobHeaderSize &&
         std::memcmp(data, CCompressBlobHeaderGuid, CCompressBlobHeaderGuidSize) == 0;
}

// Output layout is the marker, then the uncompressed size as a 32-bit little-endian value, then
// the deflate stream. It returns false, with out empty, when the input is too short or when header
// plus stream would not be strictly smaller than the input. The size + size/5 + 32 capacity is
// headroom for incompressible data.
bool CompressBlobBuffer(const std::uint8_t* data, std::size_t size, Bytes& out) {
  out.clear();
  if (size <= MIN_COMPRESS_LENGTH) return false;
  std::size_t capacity = size + size / 5 + 32;
  Bytes buf(CCompressBlobHeaderSize + capacity);
  std::size_t compressedSize = capacity;
  DoCompress(buf.data() + CCompressBlobHeaderSize, compressedSize, data, size);
  if (compressedSize + CCompressBlobHeaderSize >= size) return false;
  std::memcpy(buf.data(), CCompressBlobHeaderGuid, CCompressBlobHeaderGuidSize);
  WriteUInt32LE(buf.data() + CCompressBlobHeaderGuidSize, static_cast<std::uint32_t>(size));
  buf.resize(CCompressBlobHeaderSize + compressedSize);
  out = std::move(buf);
  return true;
}

namespace {

// The uncompressed size a stored form records. A size the stream could not
// inflate to is damage: callers allocate by this size.
std::uint32_t RecordedSize(const std::uint8_t* data, std::size_t size) {
  // The bound is stream bytes times kMaxInflateRatio plus 64, so a 10-byte stream may record at
  // most 10384 bytes; a larger value raises before anything is allocated from it.
  std::uint32_t recorded = ReadUInt32LE(data + CCompressBlobHeaderGuidSize);
  if (recorded > (size - CCompressBlobHeaderSize) * kMaxInflateRatio + 64)
    throw Exception(String(kInvalidUncompressedSize));
  return recorded;
}

}  // namespace

// Checks run in order: length, then marker, then recorded size, before allocating. zlib errors are
// reported as bad data, and the inflated length must equal the recorded size exactly.
Bytes UncompressBlobBuffer(const std::uint8_t* data, std::size_t size) {
  if (size <= CCompressBlobHeaderSize) throw Exception(String(kInvalidCompressedSize));
  if (std::memcmp(data, CCompressBlobHeaderGuid, CCompressBlobHeaderGuidSize) != 0)
    throw Exception(String(kInvalidCompressedHeader));
  std::uint32_t expected = RecordedSize(data, size);
  std::size_t streamSize = size - CCompressBlobHeaderSize;
  Bytes out(expected);
  std::size_t outSize = expected;
  try {
    DoUncompress(out.data(), outSize, data + CCompressBlobHeaderSize, streamSize);
  } catch (const EZLibError&) {
    throw Exception(String(kInvalidCompressedData));
  }
  if (outSize != expected) throw Exception(String(kInvalidUncompressedSize));
  return out;
}

// ---------------------------------------------------------------- TCompressedBlobData

bool TCompressedBlobData::IsCompressed() const {
  return FFirstPiece && IsCompressedBlobBuffer(PieceData(FFirstPiece), FFirstPiece->Used);
}

// In compressed form the logical size is the one in the header, not the stored byte count.
std::uint32_t TCompressedBlobData::GetSize() const {
  if (IsCompressed()) return RecordedSize(PieceData(FFirstPiece), FFirstPiece->Used);
  return RawSize();
}

std::uint32_t TCompressedBlobData::GetCompressedSize() const {
  if (!IsCompressed()) throw Exception(String(kBlobNotCompressed));
  return FFirstPiece->Used;
}

// Returns whether the stored form changed. Compressing needs more than MIN_COMPRESS_LENGTH bytes
// and first defrags to a single piece. The packed bytes, being smaller, are copied into that same
// piece, which is then shrunk to fit. Decompressing replaces it with one plain piece, or no piece
// for an empty value.
bool TCompressedBlobData::SetCompressed(bool value) {
  if (value == IsCompressed()) return false;
  if (value) {
    if (RawSize() <= MIN_COMPRESS_LENGTH) return false;
    Defrag(0);
    if (!FFirstPiece || FFirstPiece->Next) RaiseInternalError(kNotOnePiece);
    Bytes packed;
    if (!CompressBlobBuffer(PieceData(FFirstPiece), FFirstPiece->Used, packed)) return false;
    std::memcpy(PieceData(FFirstPiece), packed.data(), packed.size());
    FFirstPiece->Used = static_cast<std::uint32_t>(packed.size());
    CompressPiece(FFirstPiece);
    return true;
  }
  if (FFirstPiece->Next) RaiseInternalError(kNotOnePiece);
  Bytes plain = UncompressBlobBuffer(PieceData(FFirstPiece), FFirstPiece->Used);
  FreeAllPieces();
  if (!plain.empty()) {
    PPieceHeader piece;
    AllocPiece(piece, static_cast<std::int64_t>(plain.size()));
    std::memcpy(PieceData(piece), plain.data(), plain.size());
    piece->Used = static_cast<std::uint32_t>(plain.size());
    AppendPiece(piece);
  }
  return true;
}

// A whole-value read (position 0 with count 0 or count >= size) inflates into a temporary and
// leaves the stored form compressed, so dest must hold the full size. Any partial read
// decompresses the data for good before reading.
std::uint32_t TCompressedBlobData::Read(std::uint32_t position, std::uint32_t count, void* dest) {
  if (!IsCompressed()) return RawRead(position, count, dest);
  std::uint32_t size = GetSize();
  if (position == 0 && (count == 0 || count >= size)) {
    Bytes plain = UncompressBlobBuffer(PieceData(FFirstPiece), FFirstPiece->Used);
    if (plain.size() != size) RaiseInternalError(kInflatedSize);
    if (size) std::memcpy(dest, plain.data(), size);
    return size;
  }
  SetCompressed(false);
  return RawRead(position, count, dest);
}

// Replacing the whole value (writing at 0 either exactly the current size or into an empty value)
// stores it raw and recompresses it when longer than MIN_COMPRESS_LENGTH. Any other write
// decompresses first. Example: a compressed 5000-byte value written at 0 with 10 bytes is
// inflated, and only its first 10 bytes are overwritten.
void TCompressedBlobData::Write(std::uint32_t position, std::uint32_t count, const void* source) {
  std::uint32_t size = GetSize();
  if (position == 0 && (count == size || size == 0)) {
    FreeAllPieces();
    RawWrite(0, count, source);
    if (count > MIN_COMPRESS_LENGTH) SetCompressed(true);
    return;
  }
  SetCompressed(false);
  RawWrite(position, count, source);
}

// Truncating to 0 drops the pieces without inflating; any other size needs the plain bytes, since
// RawTruncate counts raw Used bytes.
void TCompressedBlobData::Truncate(std::uint32_t newSize) {
  if (newSize != 0) SetCompressed(false);
  RawTruncate(newSize);
}

void TCompressedBlobData::SetSize(std::uint32_t value) {
  SetCompressed(false);
  TCRBlobData::SetSize(value);
}

// ---------------------------------------------------------------- TBlob

TBlob::TBlob(bool isUnicode) : TBlob(new TCRBlobData, isUnicode) {}

// The blob takes over the data object and releases it with Free in its destructor.
TBlob::TBlob(TCRBlobData* data, bool isUnicode) : FData(data), FIsUnicode(isUnicode) { assert(FData); }

// Both data objects are released: the current value and any rollback copy.
TBlob::~TBlob() {
  if (FStoredData) {
    // FData is the rollback data while it is exposed for reading.
    FStoredData->Free();
    FStoredData = nullptr;
  } else {
    FData->Free();
  }
  if (FRollback) FRollback->Free();
  // Zeroing Test makes CheckBlob reject later use of this object.
  Test = 0;
}

void TBlob::CheckBlob() const {
  if (Test != kBlobValid) throw Exception(String(kInvalidBlob));
}

// CreateClone and CreateBlobData are the factories a subclass overrides, so clones and rollback
// copies keep its data type.
TBlob* TBlob::CreateClone() const { return new TBlob(FIsUnicode); }

TCRBlobData* TBlob::CreateBlobData() const { return new TCRBlobData; }

// The current data is released before the new one is taken over; the caller's reference passes to
// the blob.
void TBlob::SetData(TCRBlobData* data) {
  FData->Free();
  FData = data;
}

// Only the first change is saved: an existing snapshot is kept. CopyTo gives the rollback object
// the original pieces and leaves FData a one-piece copy. The piece size is carried over so later
// writes split the same way.
void TBlob::SaveToRollback() {
  CheckBlob();
  if (!FNeedRollback) throw Exception(String(kBlobNotCached));
  if (FRollback) return;
  TCRBlobData* rollback = CreateBlobData();
  rollback->SetPieceSize(FData->PieceSize());
  FData->CopyTo(rollback);
  FRollback = rollback;
}

// Switches back from an exposed rollback before changing anything, then snapshots the value if
// rollback is needed and not yet taken. Every mutator calls this first.
void TBlob::PrepareChange() {
  CheckBlob();
  SetUseRollback(false);
  if (FNeedRollback && !FRollback) SaveToRollback();
}

std::uint32_t TBlob::GetSize() {
  CheckBlob();
  CheckValue();
  return FData->GetSize();
}

void TBlob::SetSize(std::uint32_t value) {
  PrepareChange();
  FData->SetSize(value);
}

// The flag can change only while the value is empty, since stored bytes would otherwise be read in
// the other encoding.
void TBlob::SetIsUnicode(bool value) {
  CheckBlob();
  if (value == FIsUnicode) return;
  if (GetSize() > 0) throw Exception(String(kCannotChangeIsUnicode));
  FIsUnicode = value;
}

// For Unicode data this is the length of the ANSI form; ANSI data is measured as it stands.
std::uint32_t TBlob::GetSizeAnsi() {
  CheckBlob();
  CheckValue();
  return FIsUnicode ? FData->GetSizeAnsi() : FData->GetSize();
}

// The length in UTF-16 bytes; ANSI data is converted to be measured.
std::uint32_t TBlob::GetSizeRud() {
  CheckBlob();
  CheckValue();
  return FIsUnicode ? FData->GetSize() : FData->GetSizeRud();
}

// The snapshot is discarded, not restored, and the value becomes null, so this change cannot be
// undone by Cancel.
void TBlob::FreeBlob() {
  CheckBlob();
  SetUseRollback(false);
  if (FRollback) {
    FRollback->Free();
    FRollback = nullptr;
  }
  FData->Clear();
}

std::uint32_t TBlob::Read(std::uint32_t position, std::uint32_t count, void* dest) {
  CheckBlob();
  CheckValue();
  return FData->Read(position, count, dest);
}

void TBlob::Write(std::uint32_t position, std::uint32_t count, const void* source) {
  PrepareChange();
  FData->Write(position, count, source);
}

// Clearing a value that is already null takes no snapshot; otherwise the snapshot is taken before
// the data is cleared.
void TBlob::Clear() {
  CheckBlob();
  SetUseRollback(false);
  if (FData->IsNull()) {
    FData->Clear();
    return;
  }
  PrepareChange();
  FData->Clear();
}

void TBlob::Truncate(std::uint32_t newSize) {
  PrepareChange();
  FData->Truncate(newSize);
}

// Defrag and Compress only change the storage layout, not the value, so they take no snapshot.
void TBlob::Defrag(std::uint32_t minPieceSize) {
  CheckBlob();
  FData->Defrag(minPieceSize);
}

void TBlob::Compress() {
  CheckBlob();
  FData->Compress();
}

bool TBlob::IsEmpty() {
  CheckBlob();
  CheckValue();
  return FData->GetSize() == 0;
}

bool TBlob::IsNull() {
  CheckBlob();
  CheckValue();
  return FData->IsNull();
}

// Reads in chunks of the piece size until the stream gives no more bytes; with piece size 4, a
// 10-byte stream is written as 4, 4 and 2. An empty stream leaves the blob cleared and null.
void TBlob::LoadFromStream(std::istream& stream) {
  Clear();
  std::uint32_t chunk = FData->PieceSize();
  Bytes buf(chunk);
  std::uint32_t pos = 0;
  while (stream) {
    stream.read(reinterpret_cast<char*>(buf.data()), chunk);
    auto n = static_cast<std::uint32_t>(stream.gcount());
    if (n == 0) break;
    Write(pos, n, buf.data());
    pos += n;
  }
}

// Writes in chunks of the piece size until Read returns 0. For compressed data held in more than
// one chunk, the first partial read leaves the data decompressed.
void TBlob::SaveToStream(std::ostream& stream) {
  CheckBlob();
  CheckValue();
  std::uint32_t chunk = FData->PieceSize();
  Bytes buf(chunk);
  std::uint32_t pos = 0;
  for (;;) {
    std::uint32_t n = Read(pos, chunk, buf.data());
    if (n == 0) break;
    stream.write(reinterpret_cast<const char*>(buf.data()), n);
    pos += n;
  }
}

// The file name is passed as UTF-8 and read in binary mode; a file that cannot be opened raises
// EReadError.
void TBlob::LoadFromFile(const String& fileName) {
  std::ifstream in(StringToUtf8(fileName), std::ios::binary);
  if (!in) throw EReadError(u"Cannot open file \"%s\"", {fileName});
  LoadFromStream(in);
}

// An existing file is truncated; if the file cannot be opened, EReadError is raised.
void TBlob::SaveToFile(const String& fileName) {
  std::ofstream out(StringToUtf8(fileName), std::ios::binary | std::ios::trunc);
  if (!out) throw EReadError(u"Cannot create file \"%s\"", {fileName});
  SaveToStream(out);
}

// Keeps the current value and discards the snapshot.
void TBlob::Commit() {
  CheckBlob();
  SetUseRollback(false);
  if (FRollback) {
    FRollback->Free();
    FRollback = nullptr;
  }
}

// Makes the snapshot the current value again; SetData releases the changed data.
void TBlob::Cancel() {
  CheckBlob();
  SetUseRollback(false);
  if (FRollback) {
    SetData(FRollback);
    FRollback = nullptr;
  }
}

// Exposes the snapshot for reading by swapping it into FData and parking the current data in
// FStoredData. Without a snapshot this does nothing; turning it off swaps back.
void TBlob::SetUseRollback(bool value) {
  if (value == UseRollback()) return;
  if (value) {
    if (!FRollback) return;
    FStoredData = FData;
    FData = FRollback;
  } else {
    FData = FStoredData;
    FStoredData = nullptr;
  }
}

// Copies 64 KiB at a time through the virtual Read and Write, and takes the source's Unicode flag.
// The final step keeps an empty but non-null source non-null, since Clear left the value null.
void TBlob::Assign(TBlob* source) {
  CheckBlob();
  if (source == this) return;
  Clear();
  FIsUnicode = source->IsUnicode();
  Bytes buf(kAssignBufferSize);
  std::uint32_t pos = 0;
  for (;;) {
    std::uint32_t n = source->Read(pos, kAssignBufferSize, buf.data());
    if (n == 0) break;
    Write(pos, n, buf.data());
    pos += n;
  }
  if (!source->IsNull()) FData->SetIsNull(false);
}

// The clone gets a fresh data object from CreateClone and the same rollback need, but no snapshot.
// With fromRollback set and a snapshot present, the snapshot's value is copied instead of the
// current one.
TBlob* TBlob::Clone(bool fromRollback, bool cloneData) {
  CheckBlob();
  TBlob* clone = CreateClone();
  clone->FNeedRollback = FNeedRollback;
  if (cloneData) {
    TCRBlobData* src = fromRollback && FRollback ? FRollback : FData;
    Bytes all = src->ReadAll();
    if (!all.empty()) clone->FData->Write(0, static_cast<std::uint32_t>(all.size()), all.data());
    clone->FData->SetIsNull(src->IsNull());
  }
  return clone;
}

void TBlob::AddCR() {
  PrepareChange();
  if (FIsUnicode) FData->AddCRUnicode();
  else FData->AddCRString();
}

void TBlob::RemoveCR() {
  PrepareChange();
  if (FIsUnicode) FData->RemoveCRUnicode();
  else FData->RemoveCRString();
}

// The piece must not belong to any blob yet. A snapshot is taken first, and the value becomes
// non-null.
void TBlob::AppendPiece(PPieceHeader piece) {
  PrepareChange();
  FData->AppendPiece(piece);
  FData->SetIsNull(false);
}

// Unicode bytes are read as UTF-16; otherwise they are converted from ANSI.
String TBlob::AsString() {
  Bytes all = AsBytes();
  if (FIsUnicode) return BytesToUtf16(all);
  return AnsiToString(std::string(all.begin(), all.end()));
}

void TBlob::SetAsString(StringView value) {
  if (FIsUnicode) {
    SetAsBytes(Utf16ToBytes(value));
  } else {
    AnsiString a = StringToAnsi(value);
    SetAsBytes(Bytes(a.begin(), a.end()));
  }
}

AnsiString TBlob::AsAnsiString() {
  Bytes all = AsBytes();
  if (FIsUnicode) return StringToAnsi(BytesToUtf16(all));
  return AnsiString(all.begin(), all.end());
}

void TBlob::SetAsAnsiString(std::string_view value) {
  if (FIsUnicode) SetAsBytes(Utf16ToBytes(AnsiToString(value)));
  else SetAsBytes(Bytes(value.begin(), value.end()));
}

Bytes TBlob::AsBytes() {
  CheckBlob();
  CheckValue();
  return FData->ReadAll();
}

// An empty value still goes through Write, which marks the data non-null, so it ends empty but not
// null.
void TBlob::SetAsBytes(const Bytes& value) {
  Clear();
  Write(0, static_cast<std::uint32_t>(value.size()), value.data());
}

// ---------------------------------------------------------------- TCompressedBlob

TCompressedBlob::TCompressedBlob(bool isUnicode) : TBlob(new TCompressedBlobData, isUnicode) {}

// Overrides the factories so clones and rollback copies also store compressed data.
TBlob* TCompressedBlob::CreateClone() const { return new TCompressedBlob(FIsUnicode); }

TCRBlobData* TCompressedBlob::CreateBlobData() const { return new TCompressedBlobData; }

// Reports on FData, which is the snapshot while rollback is exposed.
bool TCompressedBlob::Compressed() const {
  CheckBlob();
  return static_cast<TCompressedBlobData*>(FData)->IsCompressed();
}

// Changes only the storage form, not the value, so no snapshot is taken.
void TCompressedBlob::SetCompressed(bool value) {
  CheckBlob();
  static_cast<TCompressedBlobData*>(FData)->SetCompressed(value);
}

// Raises when the data is not in compressed form.
std::uint32_t TCompressedBlob::CompressedSize() const {
  CheckBlob();
  return static_cast<TCompressedBlobData*>(FData)->GetCompressedSize();
}

}  // namespace vl
