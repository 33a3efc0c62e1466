// The string heap.
#include "core/MemStringHeap.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/MemBlob.h"

namespace vl {

namespace {

// Messages for RaiseInternalError: a reference word at or below RefFree marks a chunk already
// freed or not from this heap, and a small chunk whose size gives class 0 cannot go on a free
// list.
constexpr char16_t kDisposeBufFailed[] = u"DisposeBuf failed";
constexpr char16_t kSmallTabFailed[] = u"SmallTab in DisposeBuf failed";
constexpr char16_t kAddRefStrFailed[] = u"AddRefStr failed";

// Left over at the end of a block after a chunk: less than this and the
// chunk absorbs it.
constexpr std::int32_t kMinRemainder = 14;

// Chunk header fields, read and written byte-wise: buffers sit at 2-byte
// alignment only.
std::int32_t GetSizeField(const std::uint8_t* chunk) {
  std::int32_t v;
  std::memcpy(&v, chunk, 4);
  return v;
}
void SetSizeField(std::uint8_t* chunk, std::int32_t v) { std::memcpy(chunk, &v, 4); }
std::uint16_t GetRefField(const std::uint8_t* chunk) {
  std::uint16_t v;
  std::memcpy(&v, chunk + 4, 2);
  return v;
}
void SetRefField(std::uint8_t* chunk, std::uint16_t v) { std::memcpy(chunk + 4, &v, 2); }

// Steps back over the 6-byte header, so it is only meaningful for pointers returned by NewBuf or
// AllocStr.
std::uint8_t* ChunkOf(void* buf) { return static_cast<std::uint8_t*>(buf) - StrHeaderSize; }
const std::uint8_t* ChunkOf(const void* buf) { return static_cast<const std::uint8_t*>(buf) - StrHeaderSize; }

std::uint8_t* BlockData(std::uint8_t* block) { return block + sizeof(void*); }
std::uint8_t* NextBlock(std::uint8_t* block) {
  std::uint8_t* next;
  std::memcpy(&next, block, sizeof next);
  return next;
}

}  // namespace

// Holds the heap's lock in thread-safe mode, nothing otherwise.
struct TStringHeap::Lock {
  // The mutex is picked once here, so the destructor unlocks the same mutex even if
  // SetThreadSafety changes the flag meanwhile.
  explicit Lock(const TStringHeap& heap) : FMutex(heap.FThreadSafety ? heap.FThreadSafetyCS.get() : nullptr) {
    if (FMutex) FMutex->lock();
  }
  ~Lock() {
    if (FMutex) FMutex->unlock();
  }
  std::mutex* FMutex;
};

TStringHeap::TStringHeap() = default;

TStringHeap::~TStringHeap() { ClearLocked(); }

void TStringHeap::SetThreadSafety(bool value) {
  if (value == FThreadSafety) return;
  // The mutex is created on first enabling and kept when disabled, so re-enabling reuses it.
  if (value && !FThreadSafetyCS) FThreadSafetyCS = std::make_unique<std::mutex>();
  FThreadSafety = value;
}

std::int32_t TStringHeap::BufSize(const void* buf) { return GetSizeField(ChunkOf(buf)); }

std::uint16_t TStringHeap::RefWord(const void* buf) { return GetRefField(ChunkOf(buf)); }

// The old head is written into the chunk's payload, right after the header, and RefFree lets
// DisposeBuf and AddRef reject the chunk until it is handed out again.
void TStringHeap::PushFree(std::uint8_t* chunk, std::int32_t cls) {
  assert(cls >= 1 && cls <= SmallTabSize);
  SetRefField(chunk, RefFree);
  std::memcpy(chunk + StrHeaderSize, &FSmallTab[cls], sizeof(void*));
  FSmallTab[cls] = chunk;
}

// Returns null when class cls has no free chunk; the caller then carves a new chunk from the
// current block.
std::uint8_t* TStringHeap::PopFree(std::int32_t cls) {
  std::uint8_t* chunk = FSmallTab[cls];
  if (chunk) std::memcpy(&FSmallTab[cls], chunk + StrHeaderSize, sizeof(void*));
  return chunk;
}

#ifndef NDEBUG
void TStringHeap::CheckInvariants() const {
  assert(FFree >= 0 && FFree <= SizeOf_TStrData);
  std::size_t walked = 0;
  for (std::int32_t cls = 1; cls <= SmallTabSize; ++cls) {
    assert(!FEmpty || !FSmallTab[cls]);
    // The walk counter is shared by all classes, so the whole check visits at most
    // kInvariantCheckLimit chunks.
    for (const std::uint8_t* chunk = FSmallTab[cls]; chunk && walked < kInvariantCheckLimit; ++walked) {
      assert(GetRefField(chunk) == RefFree && GetSizeField(chunk) == cls * 8);
      std::memcpy(&chunk, chunk + StrHeaderSize, sizeof(void*));
    }
  }
  assert(!FEmpty || !FRoot);
}
#endif

// The unusable remainder of the current block goes to its size class and a
// new block is put in front of the chain.
void TStringHeap::StartBlock() {
  if (FRoot) {
    // The remainder must hold a header plus a multiple of 8: FFree 30 gives class 3 (24 bytes plus
    // 6 of header), FFree 20 gives class 1 and loses 6 bytes, and below 14 nothing is kept.
    std::int32_t cls = (FFree - StrHeaderSize) / 8;
    if (cls >= 1) {
      std::uint8_t* chunk = BlockData(FRoot) + (SizeOf_TStrData - FFree);
      SetSizeField(chunk, cls * 8);
      PushFree(chunk, cls);
    }
  }
  auto* block = static_cast<std::uint8_t*>(std::malloc(SizeOf_TBlock));
  if (!block) throw std::bad_alloc();
  // The new block's first word links to the previous root, so ClearLocked can free the whole chain
  // from FRoot.
  std::memcpy(block, &FRoot, sizeof(void*));
  FRoot = block;
  FFree = SizeOf_TStrData;
}

void* TStringHeap::NewBuf(std::int32_t size) {
  if (size <= 0) return nullptr;
  Lock lock(*this);
  return NewBufLocked(size);
}

void* TStringHeap::NewBufLocked(std::int32_t size) {
  FEmpty = false;
  std::uint8_t* chunk;
  if (size <= SmallSize) {
    // Sizes round up to 8-byte classes: size 13 gives class 2, a 16-byte chunk needing 22 bytes of
    // block.
    std::int32_t cls = (size + 7) / 8;
    chunk = PopFree(cls);
    if (!chunk) {
      std::int32_t need = cls * 8 + StrHeaderSize;
      if (!FRoot || FFree < need) StartBlock();
      chunk = BlockData(FRoot) + (SizeOf_TStrData - FFree);
      std::int32_t chunkSize = cls * 8;
      FFree -= need;
      // A remainder too small for a chunk of its own is absorbed when the
      // chunk stays small; either way the next buffer starts a new block.
      if (FFree < kMinRemainder) {
        // Example: a 16-byte chunk leaving FFree 10 grows to 24 and leaves 2; the next StartBlock
        // then finds class 0 and keeps nothing.
        std::int32_t absorbed = chunkSize + FFree / 8 * 8;
        if (absorbed <= SmallSize) {
          chunkSize = absorbed;
          FFree -= FFree / 8 * 8;
        }
      }
      SetSizeField(chunk, chunkSize);
    }
  } else {
    // Large buffers bypass the blocks; FSysGetMem records that at least one was made since the
    // last Clear.
    chunk = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size) + StrHeaderSize));
    if (!chunk) throw std::bad_alloc();
    SetSizeField(chunk, size);
    FSysGetMem = true;
  }
  // RefNull means exactly one holder; each AddRef raises it by one.
  SetRefField(chunk, RefNull);
  CheckInvariants();
  return chunk + StrHeaderSize;
}

void TStringHeap::DisposeBuf(void* buf) {
  if (!buf) return;
  Lock lock(*this);
  DisposeBufLocked(buf);
}

void TStringHeap::DisposeBufLocked(void* buf) {
  std::uint8_t* chunk = ChunkOf(buf);
  std::uint16_t ref = GetRefField(chunk);
  if (ref <= RefFree) RaiseInternalError(kDisposeBufFailed);
  // Shared buffers only lose a reference: after one AddRef the word is 102, the first DisposeBuf
  // makes it 101 and the second releases the chunk.
  if (ref > RefNull) {
    SetRefField(chunk, ref - 1);
    return;
  }
  std::int32_t size = GetSizeField(chunk);
  if (size > SmallSize) {
    std::free(chunk);
    return;
  }
  // Small chunk sizes are multiples of 8, including absorbed ones, so this recovers the exact
  // class: size 24 gives class 3.
  std::int32_t cls = (size + 7) / 8;
  if (cls < 1) RaiseInternalError(kSmallTabFailed);
  PushFree(chunk, cls);
  CheckInvariants();
}

void TStringHeap::AddRef(void* buf) {
  if (!buf) return;
  std::uint8_t* chunk = ChunkOf(buf);
  std::uint16_t ref = GetRefField(chunk);
  if (ref <= RefFree) RaiseInternalError(kAddRefStrFailed);
  SetRefField(chunk, ref + 1);
}

void TStringHeap::Clear() {
  Lock lock(*this);
  ClearLocked();
}

void TStringHeap::ClearLocked() {
  // FEmpty is cleared by every NewBuf, large ones included, so this skips only when nothing was
  // allocated since the last clear.
  if (FEmpty) return;
  std::uint8_t* block = FRoot;
  while (block) {
    std::uint8_t* next = NextBlock(block);
    std::free(block);
    block = next;
  }
  FRoot = nullptr;
  FFree = SizeOf_TStrData;
  // The free lists point into the blocks just freed, so they must be emptied with them.
  for (auto& head : FSmallTab) head = nullptr;
  FEmpty = true;
  FSysGetMem = false;
  CheckInvariants();
}

char* TStringHeap::AllocStr(const char* str, bool trim, std::int32_t len) {
  if (!str) return nullptr;
  if (len < 0) len = static_cast<std::int32_t>(std::strlen(str));
  // Only trailing spaces are dropped: "ab  " with len -1 becomes length 2.
  if (trim)
    while (len > 0 && str[len - 1] == ' ') --len;
  // One extra byte for the terminator, so even an empty string gets a 1-byte buffer and never
  // null.
  auto* buf = static_cast<char*>(NewBuf(len + 1));
  if (len) std::memcpy(buf, str, static_cast<std::size_t>(len));
  buf[len] = '\0';
  return buf;
}

char16_t* TStringHeap::AllocWideStr(const char16_t* str, bool trim, std::int32_t len) {
  if (!str) return nullptr;
  if (len < 0) len = static_cast<std::int32_t>(std::char_traits<char16_t>::length(str));
  if (trim)
    while (len > 0 && str[len - 1] == u' ') --len;
  // Two bytes per code unit plus two for the zero terminator: len 3 asks for 8 bytes.
  auto* buf = static_cast<char16_t*>(NewBuf(2 * len + 2));
  if (len) std::memcpy(buf, str, static_cast<std::size_t>(len) * 2);
  buf[len] = u'\0';
  return buf;
}

}  // namespace vl
