// The string heap that keeps variable-length strings
// and byte strings outside the record buffers, reference-counted, in 16 KB
// blocks with size-class free lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Text.h"

namespace vl {

constexpr std::int32_t SizeOf_TBlock = 16384;
// A heap block starts with the link to the next block (pointer-sized).
constexpr std::int32_t SizeOf_TStrData = SizeOf_TBlock - static_cast<std::int32_t>(sizeof(void*));
constexpr std::int32_t SmallSize = 2000;       // largest buffer served from the blocks
constexpr std::int32_t SmallTabSize = 250;     // size classes 1..250 of 8 bytes each
constexpr std::int32_t StrHeaderSize = 6;      // 4-byte chunk size, 2-byte reference word
constexpr std::uint16_t RefFree = 100;         // reference word of a free chunk
constexpr std::uint16_t RefNull = 101;         // reference word of a chunk with one reference
// The structural checks of the record storage (assert builds) walk at most
// this many elements, so that long lists stay cheap to change.
constexpr std::size_t kInvariantCheckLimit = 1000;

// Every buffer handed out is preceded by its chunk size (at -6) and its
// reference word (at -2). Invariants: a buffer handed out has a reference
// word > RefFree; a chunk on the free list of class c has reference word
// RefFree and size c * 8, and its first pointer-sized bytes link to the next
// free chunk of that class; FFree is the number of unused bytes at the end of
// the current block FRoot (0..SizeOf_TStrData). Large buffers (size >
// SmallSize) are separate allocations and survive Clear until disposed.
class TStringHeap {
 public:
  TStringHeap();
  ~TStringHeap();
  TStringHeap(const TStringHeap&) = delete;
  TStringHeap& operator=(const TStringHeap&) = delete;

  // Returns nullptr for size <= 0.
  void* NewBuf(std::int32_t size);
  // Copies len characters (or up to the terminating zero when len < 0),
  // minus trailing blanks when trim is set, zero-terminated.
  char* AllocStr(const char* str, bool trim, std::int32_t len = -1);
  char16_t* AllocWideStr(const char16_t* str, bool trim, std::int32_t len = -1);
  void DisposeBuf(void* buf);
  void AddRef(void* buf);
  void Clear();

  bool Empty() const { return FEmpty; }
  bool SysGetMem() const { return FSysGetMem; }
  bool ThreadSafety() const { return FThreadSafety; }
  void SetThreadSafety(bool value);

  // Asserts the invariants above; nothing with NDEBUG.
#ifdef NDEBUG
  void CheckInvariants() const {}
#else
  void CheckInvariants() const;
#endif

  // Header fields of a handed-out buffer.
  static std::int32_t BufSize(const void* buf);
  static std::uint16_t RefWord(const void* buf);

 private:
  struct Lock;
  void* NewBufLocked(std::int32_t size);
  void DisposeBufLocked(void* buf);
  void ClearLocked();
  void StartBlock();
  void PushFree(std::uint8_t* chunk, std::int32_t cls);
  std::uint8_t* PopFree(std::int32_t cls);

  std::uint8_t* FSmallTab[SmallTabSize + 1] = {};  // index = size class; 0 unused
  std::int32_t FFree = 0;
  std::uint8_t* FRoot = nullptr;
  bool FEmpty = true;
  bool FSysGetMem = false;
  bool FThreadSafety = false;
  std::unique_ptr<std::mutex> FThreadSafetyCS;
};

}  // namespace vl
