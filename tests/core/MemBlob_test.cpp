// Shared objects, blob pieces, rollback, the compressed blob form and the
// text forms of blobs.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <sstream>

#include "core/MemBlob.h"
#include "platform/Compression.h"

using namespace vl;

namespace {

// Counts destructions so that a test can see exactly when the last
// reference dropped.
class TCounted : public TSharedObject {
 public:
  // Keeps a reference to the caller's counter, so the counter must outlive this object; the
  // destructor's single increment lets a test see the exact moment of destruction.
  explicit TCounted(int& destroyed) : FDestroyed(destroyed) {}

 protected:
  ~TCounted() override { ++FDestroyed; }

 private:
  int& FDestroyed;
};

Bytes Pattern(std::size_t n) {
  Bytes b(n);
  // The i / 251 term shifts the sequence by one every 251 bytes, so the data does not repeat every
  // 256 bytes; e.g. i = 1 gives 7, and i = 251 gives (1757 + 1) mod 256 = 222.
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(i * 7 + i / 251);
  return b;
}

// Bytes that deflate cannot shrink.
Bytes Noise(std::size_t n) {
  // Each byte is the top eight bits of a 32-bit state that is stepped by a multiply and an add,
  // wrapping modulo 2^32, so the output has no runs for deflate to exploit.
  Bytes b(n);
  std::uint32_t x = 12345;
  for (auto& v : b) {
    x = x * 1103515245 + 12345;
    v = std::uint8_t(x >> 24);
  }
  return b;
}

std::vector<std::uint32_t> PieceUsed(TCRBlobData* data) {
  std::vector<std::uint32_t> used;
  // Lists the Used count of each piece in chain order, so tests can check exactly how bytes were
  // spread over pieces.
  for (PPieceHeader p = data->FirstPiece(); p; p = p->Next) used.push_back(p->Used);
  return used;
}

// Owns one reference of a shared object for the test's scope.
template <typename T>
struct Ref {
  T* p;
  explicit Ref(T* obj) : p(obj) {}
  // Drops the one reference the test was given, so an object that nobody else holds is destroyed
  // when the test's scope ends.
  ~Ref() { p->Free(); }
  T* operator->() const { return p; }
};

}  // namespace

TEST(SharedObject, LastFreeDestroysExactlyOnce) {
  int destroyed = 0;
  auto* obj = new TCounted(destroyed);
  EXPECT_EQ(obj->RefCount(), 1);
  // Two AddRef calls raise the count to 3; Free and Release each take one back, which leaves 1 and
  // no destruction.
  obj->AddRef();
  obj->AddRef();
  obj->Free();
  obj->Release();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(obj->RefCount(), 1);
  EXPECT_EQ(obj->GetGCHandle(), static_cast<void*>(obj));
  obj->Free();
  EXPECT_EQ(destroyed, 1);
}

TEST(SharedObject, TravelsInAVariantWithoutACount) {
  Ref<TBlob> blob(new TBlob);
  Variant v = blob->ToVariant();
  EXPECT_EQ(v.Type(), VarType::vtSharedObject);
  // Putting the object into a Variant does not raise its count, so the Variant does not keep the
  // object alive on its own.
  EXPECT_EQ(blob->RefCount(), 1);
  EXPECT_EQ(TSharedObject::FromVariant(v), blob.p);
  // Both a null and an empty Variant give nullptr, while a Variant of another type throws instead
  // of being cast.
  EXPECT_EQ(TSharedObject::FromVariant(Variant::Null()), nullptr);
  EXPECT_EQ(TSharedObject::FromVariant(Variant()), nullptr);
  EXPECT_THROW(TSharedObject::FromVariant(Variant(std::int32_t(1))), EVariantError);
  EXPECT_THROW(v.AsString(), EVariantError);
}

TEST(BlobData, NullEmptyAndClearStates) {
  Ref<TCRBlobData> d(new TCRBlobData);
  EXPECT_TRUE(d->IsNull());
  // A zero-length write is enough to leave the null state: the blob then holds an empty value,
  // which is not the same as no value.
  d->Write(0, 0, "");
  EXPECT_FALSE(d->IsNull());
  EXPECT_TRUE(d->IsEmpty());
  d->Write(0, 3, "abc");
  d->Clear();
  EXPECT_TRUE(d->IsNull());
  EXPECT_EQ(d->FirstPiece(), nullptr);
}

TEST(BlobData, WritesSplitIntoPiecesAndReadAcrossThem) {
  Ref<TCRBlobData> d(new TCRBlobData);
  Bytes src = Pattern(100000);
  d->Write(0, 100000, src.data());
  // One 100000-byte write fills a first piece to DefaultPieceSize and puts the remainder in a
  // second; with the header, a full piece takes exactly 65536 bytes.
  EXPECT_EQ(PieceUsed(d.p), (std::vector<std::uint32_t>{DefaultPieceSize, 100000 - DefaultPieceSize}));
  EXPECT_EQ(d->FirstPiece()->Size, DefaultPieceSize);
  EXPECT_EQ(DefaultPieceSize + SizeOfPieceHeader, 65536u);
  EXPECT_EQ(d->ReadAll(), src);

  // A read straddling the piece boundary, one from the middle to the end, and past the end.
  Bytes part(200);
  EXPECT_EQ(d->Read(DefaultPieceSize - 100, 200, part.data()), 200u);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), src.begin() + (DefaultPieceSize - 100)));
  Bytes tail(1000);
  // A count of 0 means "to the end": starting at 99500 of 100000, the read returns the last 500
  // bytes.
  EXPECT_EQ(d->Read(99500, 0, tail.data()), 500u);
  EXPECT_EQ(d->Read(100000, 10, tail.data()), 0u);
}

TEST(BlobData, OverwritesInPlaceAndNeverLeavesAHole) {
  Ref<TCRBlobData> d(new TCRBlobData);
  d->SetPieceSize(4);
  d->Write(0, 10, "0123456789");
  // With a piece size of 4, ten bytes split as 4 + 4 + 2.
  EXPECT_EQ(PieceUsed(d.p), (std::vector<std::uint32_t>{4, 4, 2}));
  d->Write(3, 3, "abc");  // crosses the first piece boundary
  // Writing past the end does not pad with a gap: the bytes land right after the last byte, so the
  // size becomes 12, not 102.
  d->Write(100, 2, "XY");  // beyond the end: appended at the end
  Bytes all = d->ReadAll();
  EXPECT_EQ(std::string(all.begin(), all.end()), "012abc6789XY");
  EXPECT_EQ(d->GetSize(), 12u);
}

TEST(BlobData, PartlyFilledMiddlePieceIsOverwrittenNotShifted) {
  Ref<TCRBlobData> d(new TCRBlobData);
  PPieceHeader a, b;
  // Builds the chain by hand, two pieces each with capacity 10 but only 3 bytes used, to test a
  // write that meets spare room in the middle of the chain.
  d->AllocPiece(a, 10);
  std::memcpy(PieceData(a), "abc", 3);
  a->Used = 3;
  d->AppendPiece(a);
  d->AllocPiece(b, 10);
  std::memcpy(PieceData(b), "def", 3);
  b->Used = 3;
  d->AppendPiece(b);
  // Offset 2 covers the last used byte of the first piece and the first byte of the second; the
  // spare capacity of the first piece is not filled, so the result keeps six bytes.
  d->Write(2, 2, "XY");
  Bytes all = d->ReadAll();
  EXPECT_EQ(std::string(all.begin(), all.end()), "abXYef");
}

TEST(BlobData, TruncateSetSizeCompressAndDefrag) {
  Ref<TCRBlobData> d(new TCRBlobData);
  d->SetPieceSize(4);
  d->Write(0, 10, "0123456789");
  d->Truncate(6);
  // Truncate only lowers Used: the third piece stays linked with 0 used, and a later write refills
  // it.
  EXPECT_EQ(PieceUsed(d.p), (std::vector<std::uint32_t>{4, 2, 0}));  // pieces stay linked
  d->Write(6, 3, "abc");  // grows into the spare capacity again
  Bytes all = d->ReadAll();
  EXPECT_EQ(std::string(all.begin(), all.end()), "012345abc");
  // Growing with SetSize fills the new bytes with zeros: the nine bytes "012345abc" are followed
  // by two zero bytes.
  d->SetSize(11);
  EXPECT_EQ(d->GetSize(), 11u);
  all = d->ReadAll();
  EXPECT_EQ(all[9], 0);
  EXPECT_EQ(all[10], 0);
  d->Truncate(9);
  d->Compress();
  // Compress shrinks each piece's capacity to its used count, so no piece keeps spare room.
  for (PPieceHeader p = d->FirstPiece(); p; p = p->Next) EXPECT_EQ(p->Size, p->Used);
  // Defrag regroups the nine bytes into pieces of the given size (5 + 4); with 0, all bytes go
  // into one piece.
  d->Defrag(5);
  EXPECT_EQ(PieceUsed(d.p), (std::vector<std::uint32_t>{5, 4}));
  d->Defrag(0);
  EXPECT_EQ(PieceUsed(d.p), (std::vector<std::uint32_t>{9}));
  all = d->ReadAll();
  EXPECT_EQ(std::string(all.begin(), all.end()), "012345abc");
  d->Truncate(0);
  // Truncating to zero unlinks every piece instead of keeping empty ones.
  EXPECT_EQ(d->FirstPiece(), nullptr);
}

TEST(BlobData, PieceOperationsCheckOwnership) {
  Ref<TCRBlobData> d(new TCRBlobData);
  Ref<TCRBlobData> other(new TCRBlobData);
  PPieceHeader p;
  // A piece of zero bytes cannot be allocated; such a request raises an internal error.
  EXPECT_THROW(d->AllocPiece(p, 0), EInternalError);
  d->AllocPiece(p, 8);
  // A freshly allocated piece belongs to no blob and holds no data until it is appended.
  EXPECT_EQ(p->Blob, nullptr);
  EXPECT_EQ(p->Used, 0u);
  d->AppendPiece(p);
  EXPECT_EQ(p->Blob, d.p);
  // A blob refuses to delete or append a piece that another blob owns, so one piece can never sit
  // in two chains.
  EXPECT_THROW(other->DeletePiece(p), EInternalError);
  EXPECT_THROW(other->AppendPiece(p), EInternalError);
  std::memcpy(PieceData(p), "ab", 2);
  p->Used = 2;
  // CompressPiece shrinks the capacity to the 2 used bytes and the piece stays at the head of the
  // chain.
  d->CompressPiece(p);  // realloc keeps the piece linked
  EXPECT_EQ(p->Size, 2u);
  EXPECT_EQ(d->FirstPiece(), p);
  // Reallocating a piece to size 0 removes it from the chain.
  d->ReallocPiece(p, 0);
  EXPECT_EQ(d->FirstPiece(), nullptr);
}

TEST(BlobData, CopyToHandsTheChainToTheRollbackCopy) {
  Ref<TCRBlobData> d(new TCRBlobData);
  Ref<TCRBlobData> r(new TCRBlobData);
  d->SetPieceSize(4);
  d->Write(0, 10, "0123456789");
  PPieceHeader oldFirst = d->FirstPiece();
  // CopyTo hands the existing chain to the target and re-owns its pieces, while the source gets a
  // fresh copy in one 10-byte piece; both still read the same bytes.
  d->CopyTo(r.p);
  EXPECT_EQ(r->FirstPiece(), oldFirst);
  EXPECT_EQ(oldFirst->Blob, r.p);
  EXPECT_EQ(PieceUsed(d.p), (std::vector<std::uint32_t>{10}));
  EXPECT_EQ(d->ReadAll(), r->ReadAll());
}

TEST(BlobData, LineEndConversionsAcrossPieces) {
  Ref<TCRBlobData> d(new TCRBlobData);
  d->SetPieceSize(3);
  const char text[] = "a\nb\r\nc\n";
  d->Write(0, 7, text);  // the CR LF pair is split across two pieces
  // Each bare LF gets a CR before it, and an existing CR LF pair is left as it is, even when its
  // bytes come from different pieces.
  d->AddCRString();
  Bytes all = d->ReadAll();
  EXPECT_EQ(std::string(all.begin(), all.end()), "a\r\nb\r\nc\r\n");
  // Removes each CR that precedes an LF, so all three line ends become bare LF.
  d->RemoveCRString();
  all = d->ReadAll();
  EXPECT_EQ(std::string(all.begin(), all.end()), "a\nb\nc\n");

  Ref<TCRBlobData> w(new TCRBlobData);
  String ws = u"“x”\n–\r\n—";
  // The byte count is twice the number of UTF-16 units, and AddCRUnicode then works on 16-bit
  // units, so characters above Latin-1 are not touched.
  w->Write(0, std::uint32_t(ws.size() * 2), ws.data());
  w->AddCRUnicode();
  all = w->ReadAll();
  EXPECT_EQ(String(reinterpret_cast<const char16_t*>(all.data()), all.size() / 2), u"“x”\r\n–\r\n—");
}

TEST(Blob, RollbackCancelRestoresAndCommitKeeps) {
  Ref<TBlob> b(new TBlob);
  b->SetAsAnsiString("old value");
  // Saving to rollback requires EnableRollback first; without it the blob throws.
  EXPECT_THROW(b->SaveToRollback(), Exception);
  b->EnableRollback();
  b->Write(0, 3, "new");
  // After EnableRollback the first change keeps the previous value as the rollback copy, and
  // CanRollback reports that such a copy exists.
  EXPECT_TRUE(b->CanRollback());
  EXPECT_EQ(b->AsAnsiString(), "new value");
  // While UseRollback is on, reads return the saved value instead of the current one.
  b->SetUseRollback(true);
  EXPECT_EQ(b->AsAnsiString(), "old value");
  b->SetUseRollback(false);
  // Cancel puts the saved value back and drops the copy.
  b->Cancel();
  EXPECT_EQ(b->AsAnsiString(), "old value");
  EXPECT_FALSE(b->CanRollback());

  b->Truncate(3);
  // Commit keeps the current value and drops the copy; because rollback stays enabled, the later
  // Clear takes a new copy, which Cancel restores.
  b->Commit();
  EXPECT_FALSE(b->CanRollback());
  EXPECT_EQ(b->AsAnsiString(), "old");
  b->Clear();  // a change too
  b->Cancel();
  EXPECT_EQ(b->AsAnsiString(), "old");
}

TEST(Blob, SaveToRollbackMessage) {
  Ref<TBlob> b(new TBlob);
  try {
    b->SaveToRollback();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Blob must be in cached mode");
  }
}

TEST(Blob, IsUnicodeChangesOnlyWhileEmpty) {
  Ref<TBlob> b(new TBlob);
  // The mode can still be changed because the blob is empty; once it holds data, the setter
  // throws.
  b->SetIsUnicode(true);
  EXPECT_TRUE(b->IsUnicode());
  b->SetAsString(u"x");
  try {
    b->SetIsUnicode(false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Cannot change IsUnicode if Size > 0");
  }
}

TEST(Blob, TextFormsOutsideLatin1) {
  SetAnsiCodePage(1252);
  const String text = u"“aspas” – travessão —";
  Ref<TBlob> w(new TBlob(true));
  w->SetAsString(text);
  // A wide blob stores two bytes per UTF-16 unit; in code page 1252 each of these characters
  // converts to one byte, so the ANSI size equals the unit count.
  EXPECT_EQ(w->Size(), text.size() * 2);
  EXPECT_EQ(w->AsWideString(), text);
  EXPECT_EQ(w->AsAnsiString(), StringToAnsi(text));
  EXPECT_EQ(w->GetSizeAnsi(), text.size());
  // Byte offset 4 of the UTF-16 data is character 2; an odd offset falls inside a unit and throws.
  EXPECT_EQ(w->Data()->TranslatePositionToAnsi(4), 2u);
  EXPECT_THROW(w->Data()->TranslatePositionToAnsi(3), Exception);

  Ref<TBlob> a(new TBlob(false));
  a->SetAsString(text);  // stored in the code page, read back as UTF-16
  // A non-Unicode blob stores the code-page bytes, one per character here, and GetSizeRud reports
  // the size as UTF-16, twice that.
  EXPECT_EQ(a->Size(), text.size());
  EXPECT_EQ(a->AsString(), text);
  EXPECT_EQ(a->GetSizeRud(), text.size() * 2);
}

TEST(Blob, StreamsFilesAssignAndClone) {
  Ref<TBlob> b(new TBlob);
  // A piece size of 1000 makes the 4500-byte load span several pieces, so the stream and file
  // copies are tested across piece boundaries.
  b->SetPieceSize(1000);
  Bytes src = Pattern(4500);
  std::istringstream in(std::string(src.begin(), src.end()));
  b->LoadFromStream(in);
  EXPECT_EQ(b->AsBytes(), src);
  std::ostringstream out;
  b->SaveToStream(out);
  EXPECT_EQ(out.str(), std::string(src.begin(), src.end()));

  std::string path = ::testing::TempDir() + "blob_file.bin";
  b->SaveToFile(Utf8ToString(path));
  Ref<TBlob> f(new TBlob);
  f->LoadFromFile(Utf8ToString(path));
  EXPECT_EQ(f->AsBytes(), src);

  Ref<TBlob> c(new TBlob(true));
  // Assign copies the bytes and also the source's IsUnicode setting, which overrides the true
  // passed to this blob's constructor.
  c->Assign(b.p);
  EXPECT_FALSE(c->IsUnicode());
  EXPECT_EQ(c->AsBytes(), src);

  b->EnableRollback();
  b->SetAsAnsiString("changed");
  // Clone(true) builds the copy from the rollback value, and Clone(false) from the current value.
  Ref<TBlob> fromRollback(b->Clone(true));
  EXPECT_EQ(fromRollback->AsBytes(), src);
  Ref<TBlob> current(b->Clone(false));
  EXPECT_EQ(current->AsAnsiString(), "changed");
}

TEST(CompressedBlob, ThresholdAndRoundTrip) {
  struct Case {
    std::size_t size;
    bool compressed;
  } cases[] = {{0, false}, {50, false}, {51, true}, {10000, true}};
  for (const auto& c : cases) {
    Ref<TCompressedBlob> b(new TCompressedBlob);
    Bytes value(c.size, 'z');
    b->Write(0, std::uint32_t(c.size), value.data());
    EXPECT_EQ(b->Compressed(), c.compressed) << c.size;
    // Size is read from the stored form, and a read of the whole value returns the data without
    // leaving the compressed form.
    EXPECT_EQ(b->Size(), c.size);
    EXPECT_EQ(b->AsBytes(), value);
    EXPECT_EQ(b->Compressed(), c.compressed) << "a whole read keeps the stored form";
  }
}

TEST(CompressedBlob, StoredFormLayout) {
  Ref<TCompressedBlob> b(new TCompressedBlob);
  Bytes value(10000, 'a');
  b->Write(0, 10000, value.data());
  // A compressed value occupies one piece: a 16-byte fixed header, then the uncompressed size as a
  // 4-byte integer, then the deflated stream.
  PPieceHeader p = b->FirstPiece();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Next, nullptr);
  const std::uint8_t guid[16] = {0x39, 0x8C, 0x9D, 0xF1, 0x58, 0x55, 0x49, 0x38,
                                 0xA6, 0x52, 0x87, 0xCE, 0xE0, 0xC6, 0xDA, 0x7E};
  EXPECT_EQ(std::memcmp(PieceData(p), guid, 16), 0);
  std::uint32_t size;
  std::memcpy(&size, PieceData(p) + 16, 4);
  EXPECT_EQ(size, 10000u);
  // CompressedSize is the piece's used count; 10000 repeated bytes deflate to less than 200.
  EXPECT_EQ(b->CompressedSize(), p->Used);
  EXPECT_LT(p->Used, 200u);
}

TEST(CompressedBlob, PartialReadsAndWritesUncompressFirst) {
  Ref<TCompressedBlob> b(new TCompressedBlob);
  Bytes value(10000, 'a');
  b->Write(0, 10000, value.data());
  char c;
  // A partial read cannot be served from the stream, so the blob is first expanded and stays plain
  // afterwards.
  EXPECT_EQ(b->Read(1, 1, &c), 1u);
  EXPECT_EQ(c, 'a');
  EXPECT_FALSE(b->Compressed());

  b->SetCompressed(true);
  // A partial write and a Truncate also expand the blob first; SetCompressed(true) before each one
  // packs it again.
  b->Write(5000, 1, "b");
  EXPECT_FALSE(b->Compressed());
  Bytes all = b->AsBytes();
  EXPECT_EQ(all[5000], 'b');

  b->SetCompressed(true);
  b->Truncate(100);
  EXPECT_FALSE(b->Compressed());
  EXPECT_EQ(b->Size(), 100u);

  Bytes noise = Noise(5000);  // does not shrink: stays plain
  b->Clear();
  // Data that deflate cannot shrink is kept plain even above the threshold, and CompressedSize
  // then throws.
  b->Write(0, 5000, noise.data());
  EXPECT_FALSE(b->Compressed());
  try {
    (void)b->CompressedSize();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Blob is not compressed");
  }
}

TEST(CompressedBlob, RollbackKeepsTheCompressedOldValue) {
  Ref<TCompressedBlob> b(new TCompressedBlob);
  b->EnableRollback();
  Bytes value(3000, 'q');
  b->Write(0, 3000, value.data());
  // Commit takes a point whose value is stored compressed; Cancel after the next edit restores all
  // 3000 bytes unchanged.
  b->Commit();
  b->Write(10, 1, "x");
  b->Cancel();
  EXPECT_EQ(b->AsBytes(), value);
}

TEST(CompressedBlob, DamagedStoredFormsGiveTheirErrors) {
  Bytes packed;
  Bytes value(2000, 'r');
  ASSERT_TRUE(CompressBlobBuffer(value.data(), value.size(), packed));
  EXPECT_EQ(UncompressBlobBuffer(packed.data(), packed.size()), value);

  auto message = [](const Bytes& b) {
    try {
      UncompressBlobBuffer(b.data(), b.size());
    } catch (const Exception& e) {
      return e.Message();
    }
    return String(u"no error");
  };
  // Twenty bytes hold only the header and the size field, and the form is rejected as too short.
  Bytes shortForm(packed.begin(), packed.begin() + 20);
  EXPECT_EQ(message(shortForm), u"Invalid compressed blob size");
  Bytes badHeader = packed;
  // Flipping one bit inside the 16-byte header is enough to reject the form.
  badHeader[3] ^= 1;
  EXPECT_EQ(message(badHeader), u"Invalid compressed blob header");
  Bytes badStream = packed;
  for (std::size_t i = 22; i < badStream.size(); ++i) badStream[i] ^= 0x5A;
  EXPECT_EQ(message(badStream), u"Invalid compressed blob data");
  // Cutting four bytes off the end of the stream is reported as bad data, the same as corrupted
  // bytes.
  Bytes truncatedStream(packed.begin(), packed.end() - 4);
  EXPECT_EQ(message(truncatedStream), u"Invalid compressed blob data");
  Bytes wrongSize = packed;
  wrongSize[16] = 0xD1;  // 2001 recorded, 2000 inflated
  EXPECT_EQ(message(wrongSize), u"Invalid uncompressed blob size");
  Bytes hugeSize = packed;
  // Byte 19 is the high byte of the size field, which makes the recorded size about two billion.
  hugeSize[19] = 0x7F;  // far more than the stream could inflate to: never allocated
  EXPECT_EQ(message(hugeSize), u"Invalid uncompressed blob size");
  // Such a form read straight into a blob does not report a size to allocate.
  Ref<TCompressedBlob> huge(new TCompressedBlob);
  PPieceHeader hp;
  huge->AllocPiece(hp, std::int64_t(hugeSize.size()));
  std::memcpy(PieceData(hp), hugeSize.data(), hugeSize.size());
  hp->Used = std::uint32_t(hugeSize.size());
  huge->AppendPiece(hp);
  // The blob is taken as compressed because its only piece starts with the header, and asking for
  // its size throws instead of returning the recorded value.
  EXPECT_TRUE(huge->Compressed());
  EXPECT_THROW(huge->Size(), Exception);

  // The same damage inside a blob surfaces on reading.
  Ref<TCompressedBlob> b(new TCompressedBlob);
  b->Write(0, 2000, value.data());
  PPieceHeader p = b->FirstPiece();
  // Damage made directly in the stored piece shows up only when the value is read, not when it is
  // written.
  for (std::uint32_t i = 22; i < p->Used; ++i) PieceData(p)[i] ^= 0x5A;
  Bytes out(2000);
  EXPECT_THROW(b->Read(0, 0, out.data()), Exception);
}

TEST(CompressedBlob, MissingCompressorIsReported) {
  // The compressor is global, so the test saves it and restores it after the failure; otherwise
  // later tests could not compress.
  TCompressProc zlib = GetCompressProc();
  SetCompressProc(nullptr);
  Ref<TCompressedBlob> b(new TCompressedBlob);
  Bytes value(100, 'a');
  try {
    b->Write(0, 100, value.data());
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Compressor function is not linked");
  }
  SetCompressProc(zlib);
  // With the compressor restored, the same 100-byte write now compresses, since it is above the
  // 50-byte threshold.
  b->Write(0, 100, value.data());
  EXPECT_TRUE(b->Compressed());
}
