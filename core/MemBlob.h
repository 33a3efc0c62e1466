// Reference-counted shared objects and the blob values
// that record slots of blob fields point to (a chain of separately allocated
// pieces, with rollback for cached edits and a zlib-compressed stored form).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "platform/Exception.h"
#include "platform/Text.h"
#include "platform/Variant.h"

namespace vl {

// A broken invariant inside the storage (a freed buffer used again, a piece
// handed to the wrong owner, an abstract operation reached): the operation is
// aborted and nothing is changed.
VL_DECLARE_EXCEPTION(EInternalError, Exception);
[[noreturn]] void RaiseInternalError(StringView message);

// A text position that falls inside a character.
inline constexpr char16_t SInvalidBlobPosition[] = u"Invalid BLOB position";

// Reference-counted base of every object a record slot can point to.
// Invariant: FRefCount >= 1 while the object is alive; the holder that drops
// the last reference (Free/Release) destroys it. The handle stored in record
// slots is the object's own address. Counts are plain (single-threaded use).
class TSharedObject {
 public:
  TSharedObject();
  TSharedObject(const TSharedObject&) = delete;
  TSharedObject& operator=(const TSharedObject&) = delete;

  virtual void Disconnect() {}
  virtual String ClassName() const { return u"TSharedObject"; }

  void AddRef();
  void Release() { Free(); }
  // Destroys the object when this was the last reference, else drops one.
  void Free();
  void CheckValid() const;
  void* GetGCHandle() const { return const_cast<TSharedObject*>(this); }
  static TSharedObject* FromGCHandle(void* handle) { return static_cast<TSharedObject*>(handle); }
  std::int32_t RefCount() const { return FRefCount; }
  // A variant carrying this object (no reference is added), and the object
  // of such a variant: Null or Empty give nullptr, other types raise.
  Variant ToVariant() const { return Variant(SharedObjectRef{GetGCHandle()}); }
  static TSharedObject* FromVariant(const Variant& value);

 protected:
  virtual ~TSharedObject();

 private:
  std::int32_t FRefCount = 1;
};

// What a dtVariant slot points to: one variant value.
class TVariantObject : public TSharedObject {
 public:
  String ClassName() const override { return u"TVariantObject"; }
  Variant FValue;
};

class TCRBlobData;

// Header of one blob piece, followed immediately by Size bytes of data. The
// owner and link slots are pointer-sized.
#pragma pack(push, 1)
struct TPieceHeader {
  TCRBlobData* Blob;   // owning blob data while linked, nullptr while detached
  std::uint32_t Size;  // capacity in bytes
  std::uint32_t Used;  // bytes in use (<= Size)
  TPieceHeader* Prev;
  TPieceHeader* Next;
  std::uint16_t Test;  // not used by the storage
};
#pragma pack(pop)
using PPieceHeader = TPieceHeader*;

constexpr std::uint32_t SizeOfPieceHeader = sizeof(TPieceHeader);
// One piece with its header fills a 64 KB allocation.
constexpr std::uint32_t DefaultPieceSize = 65536 - SizeOfPieceHeader;

inline std::uint8_t* PieceData(PPieceHeader piece) { return reinterpret_cast<std::uint8_t*>(piece) + SizeOfPieceHeader; }

// One blob value as a chain of pieces; the value is the concatenation of the
// used parts of the pieces in chain order.
// Invariants: every linked piece has Blob == this, Used <= Size; the chain is
// doubly linked from FFirstPiece (first->Prev == nullptr); FPieceSize > 0.
class TCRBlobData : public TSharedObject {
 public:
  TCRBlobData() = default;
  String ClassName() const override { return u"TCRBlobData"; }

  virtual std::uint32_t GetSize() const;
  virtual void SetSize(std::uint32_t value);
  virtual void Clear();
  virtual void Truncate(std::uint32_t newSize);
  // Count 0 reads to the end; returns the number of bytes copied.
  virtual std::uint32_t Read(std::uint32_t position, std::uint32_t count, void* dest);
  // Position beyond the end is clamped to the end (no hole is created).
  virtual void Write(std::uint32_t position, std::uint32_t count, const void* source);

  bool IsEmpty() const;
  bool IsNull() const { return FIsNull && IsEmpty(); }
  void Compress();
  void Defrag(std::uint32_t minPieceSize = 0);
  // Moves this value into dest for a rollback copy: dest takes the existing
  // piece chain and the null state, this keeps one new piece with the data.
  void CopyTo(TCRBlobData* dest);

  // Line-end conversions: AddCR turns lone LF into CR LF, RemoveCR turns
  // CR LF into LF; 8-bit and UTF-16 forms.
  void AddCRString();
  void RemoveCRString();
  void AddCRUnicode();
  void RemoveCRUnicode();
  // Positions and sizes across the two text encodings: the value read as
  // UTF-16 and measured in 8-bit code-page bytes, or the reverse.
  std::uint32_t TranslatePositionToAnsi(std::uint32_t position);
  std::uint32_t TranslatePositionToRud(std::uint32_t position);
  std::uint32_t GetSizeAnsi();
  std::uint32_t GetSizeRud();

  // Piece-level operations for providers that read straight into pieces.
  void AllocPiece(PPieceHeader& piece, std::int64_t size);
  void ReallocPiece(PPieceHeader& piece, std::int64_t size);
  void FreePiece(PPieceHeader piece);
  void AppendPiece(PPieceHeader piece);
  void DeletePiece(PPieceHeader piece);
  void CompressPiece(PPieceHeader& piece);
  PPieceHeader FirstPiece() const { return FFirstPiece; }
  std::uint32_t PieceSize() const { return FPieceSize; }
  void SetPieceSize(std::uint32_t value);
  void SetIsNull(bool value) { FIsNull = value; }

  Bytes ReadAll() { return ReadRange(0, 0); }

 protected:
  ~TCRBlobData() override;
  // The stored bytes as they are (no decompression in subclasses).
  std::uint32_t RawSize() const;
  std::uint32_t RawRead(std::uint32_t position, std::uint32_t count, void* dest) const;
  void RawWrite(std::uint32_t position, std::uint32_t count, const void* source);
  void RawTruncate(std::uint32_t newSize);
  void FreeAllPieces();
  Bytes ReadRange(std::uint32_t position, std::uint32_t count);

  bool FIsNull = true;
  PPieceHeader FFirstPiece = nullptr;
  std::uint32_t FPieceSize = DefaultPieceSize;
};

// Stored form of a compressed value: the identifier, the uncompressed size
// (32-bit little-endian), then one zlib stream.
inline constexpr std::uint8_t CCompressBlobHeaderGuid[16] = {0x39, 0x8C, 0x9D, 0xF1, 0x58, 0x55, 0x49, 0x38,
                                                             0xA6, 0x52, 0x87, 0xCE, 0xE0, 0xC6, 0xDA, 0x7E};
constexpr std::uint32_t CCompressBlobHeaderGuidSize = 16;
constexpr std::uint32_t CCompressBlobHeaderSize = 20;
constexpr std::uint32_t MIN_COMPRESS_LENGTH = 50;

// Pure helpers over the stored form. CompressBlobBuffer returns false (and
// leaves out empty) when the value is too short or does not shrink;
// UncompressBlobBuffer validates the header and the inflated size.
bool IsCompressedBlobBuffer(const std::uint8_t* data, std::size_t size);
bool CompressBlobBuffer(const std::uint8_t* data, std::size_t size, Bytes& out);
Bytes UncompressBlobBuffer(const std::uint8_t* data, std::size_t size);

// A blob value that is stored deflated when that pays off.
// Invariant: when IsCompressed(), the chain is exactly one piece holding the
// stored form above.
class TCompressedBlobData : public TCRBlobData {
 public:
  String ClassName() const override { return u"TCompressedBlobData"; }

  std::uint32_t GetSize() const override;
  void SetSize(std::uint32_t value) override;
  void Truncate(std::uint32_t newSize) override;
  std::uint32_t Read(std::uint32_t position, std::uint32_t count, void* dest) override;
  void Write(std::uint32_t position, std::uint32_t count, const void* source) override;

  bool IsCompressed() const;
  // Returns whether the stored form changed.
  bool SetCompressed(bool value);
  std::uint32_t UnCompressedSize() const { return GetSize(); }
  std::uint32_t GetCompressedSize() const;

 protected:
  ~TCompressedBlobData() override = default;
};

// The object a blob slot points to.
// Invariants: FData != nullptr and holds one reference of this blob;
// FRollback (when set) holds one reference; while UseRollback is on, FData is
// the rollback data and FStoredData the parked current data; Test == 221
// while alive.
class TBlob : public TSharedObject {
 public:
  explicit TBlob(bool isUnicode = false);
  String ClassName() const override { return u"TBlob"; }

  void Disconnect() override {}
  virtual TBlob* CreateClone() const;
  virtual TCRBlobData* CreateBlobData() const;
  // Runs before every read so that a provider may load deferred data.
  virtual void CheckValue() {}
  virtual void SaveToRollback();
  virtual std::uint32_t GetSize();
  virtual void SetSize(std::uint32_t value);
  virtual void SetIsUnicode(bool value);
  virtual std::uint32_t GetSizeAnsi();
  virtual std::uint32_t GetSizeRud();
  virtual void FreeBlob();
  virtual std::uint32_t Read(std::uint32_t position, std::uint32_t count, void* dest);
  virtual void Write(std::uint32_t position, std::uint32_t count, const void* source);
  virtual void Clear();
  virtual void Truncate(std::uint32_t newSize);
  virtual void Defrag(std::uint32_t minPieceSize = 0);
  virtual void LoadFromStream(std::istream& stream);
  virtual void SaveToStream(std::ostream& stream);
  virtual void Commit();
  virtual void Cancel();

  bool IsEmpty();
  bool IsNull();
  void Compress();
  void LoadFromFile(const String& fileName);
  void SaveToFile(const String& fileName);
  void Assign(TBlob* source);
  TBlob* Clone(bool fromRollback = false, bool cloneData = true);
  void EnableRollback() { FNeedRollback = true; }
  bool CanRollback() const { return FRollback != nullptr; }
  void AddCR();
  void RemoveCR();

  std::uint32_t Size() { return GetSize(); }
  bool IsUnicode() const { return FIsUnicode; }
  String AsString();
  void SetAsString(StringView value);
  AnsiString AsAnsiString();
  void SetAsAnsiString(std::string_view value);
  String AsWideString() { return AsString(); }
  void SetAsWideString(StringView value) { SetAsString(value); }
  Bytes AsBytes();
  void SetAsBytes(const Bytes& value);
  std::uint32_t PieceSize() const { return FData->PieceSize(); }
  void SetPieceSize(std::uint32_t value) { FData->SetPieceSize(value); }
  bool RollbackEnabled() const { return FNeedRollback; }
  void SetRollbackEnabled(bool value) { FNeedRollback = value; }
  bool UseRollback() const { return FStoredData != nullptr; }
  void SetUseRollback(bool value);

  // Piece-level access for providers.
  void AllocPiece(PPieceHeader& piece, std::int64_t size) { FData->AllocPiece(piece, size); }
  void ReallocPiece(PPieceHeader& piece, std::int64_t size) { FData->ReallocPiece(piece, size); }
  void FreePiece(PPieceHeader piece) { FData->FreePiece(piece); }
  void AppendPiece(PPieceHeader piece);
  void DeletePiece(PPieceHeader piece) { FData->DeletePiece(piece); }
  void CompressPiece(PPieceHeader& piece) { FData->CompressPiece(piece); }
  PPieceHeader FirstPiece() const { return FData->FirstPiece(); }

  TCRBlobData* Data() const { return FData; }
  TCRBlobData* RollbackData() const { return FRollback; }
  std::uint8_t Test = 221;

 protected:
  TBlob(TCRBlobData* data, bool isUnicode);
  ~TBlob() override;
  void CheckBlob() const;
  void PrepareChange();
  // Replaces the current data object (taking over the reference passed in).
  void SetData(TCRBlobData* data);

  TCRBlobData* FData;
  bool FIsUnicode;
  bool FNeedRollback = false;
  TCRBlobData* FRollback = nullptr;
  TCRBlobData* FStoredData = nullptr;
};

// The blob class created for blob fields: its data objects compress.
class TCompressedBlob : public TBlob {
 public:
  explicit TCompressedBlob(bool isUnicode = false);
  String ClassName() const override { return u"TCompressedBlob"; }
  TBlob* CreateClone() const override;
  TCRBlobData* CreateBlobData() const override;

  bool Compressed() const;
  void SetCompressed(bool value);
  std::uint32_t CompressedSize() const;

 protected:
  ~TCompressedBlob() override = default;
};

}  // namespace vl
