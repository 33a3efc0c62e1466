// The string heap: size classes, block boundaries, free-list reuse, large
// buffers, reference words, Clear and the locked mode.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/MemBlob.h"
#include "core/MemStringHeap.h"

using namespace vl;

// Sizes up to 2000 round up to a multiple of eight and larger ones keep their exact size, e.g. 100
// becomes 104 while 2001 stays 2001; a zero or negative size yields null and allocates nothing, so
// the heap is still empty.
TEST(StringHeap, SizeClassesRoundToEightAndTheLargeLimit) {
  TStringHeap heap;
  EXPECT_EQ(heap.NewBuf(0), nullptr);
  EXPECT_EQ(heap.NewBuf(-5), nullptr);
  EXPECT_TRUE(heap.Empty());
  struct Case {
    std::int32_t size, chunk;
  } cases[] = {{1, 8}, {8, 8}, {9, 16}, {100, 104}, {1999, 2000}, {2000, 2000}, {2001, 2001}, {70000, 70000}};
  for (const auto& c : cases) {
    void* b = heap.NewBuf(c.size);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(TStringHeap::BufSize(b), c.chunk) << c.size;
    EXPECT_EQ(TStringHeap::RefWord(b), RefNull);
    std::memset(b, 0xAB, std::size_t(c.size));  // the whole request is usable
    heap.DisposeBuf(b);
  }
  // Disposing every buffer still leaves the heap non-empty, because the blocks the small chunks
  // were carved from are kept.
  EXPECT_FALSE(heap.Empty());
  EXPECT_TRUE(heap.SysGetMem());  // 2001 and 70000 were separate allocations
}

// 20 and 17 both round to 24 and so share a free list, while 30 rounds to 32 and gets a chunk of
// its own.
TEST(StringHeap, FreedChunksAreReusedByTheirClass) {
  TStringHeap heap;
  void* a = heap.NewBuf(20);  // class 3
  void* b = heap.NewBuf(100);
  heap.DisposeBuf(a);
  EXPECT_EQ(TStringHeap::RefWord(a), RefFree);
  void* c = heap.NewBuf(17);  // same class: the freed chunk comes back
  EXPECT_EQ(c, a);
  EXPECT_EQ(TStringHeap::RefWord(c), RefNull);
  void* d = heap.NewBuf(30);  // class 4: a fresh chunk
  EXPECT_NE(d, a);
  for (void* p : {b, c, d}) heap.DisposeBuf(p);
}

TEST(StringHeap, BlocksFillAndTheirRemainderGoesToAFreeList) {
  TStringHeap heap;
  // 16376 data bytes per block; chunks of 2000 + 6 bytes: eight fit (16048),
  // 328 bytes remain, which become a free chunk of (328 - 6) / 8 * 8 = 320.
  std::vector<void*> bufs;
  // The ninth buffer no longer fits and goes elsewhere, so only the first eight are checked for a
  // spacing of 2006, which is 2000 data bytes plus the 6-byte chunk header.
  for (int i = 0; i < 9; ++i) bufs.push_back(heap.NewBuf(2000));
  for (int i = 0; i + 1 < 8; ++i)
    EXPECT_EQ(static_cast<std::uint8_t*>(bufs[i + 1]) - static_cast<std::uint8_t*>(bufs[i]), 2006);
  // A request of exactly 320 matches the remainder chunk, so it is served from just behind the
  // eighth 2000-byte chunk.
  void* fromRemainder = heap.NewBuf(320);
  EXPECT_EQ(static_cast<std::uint8_t*>(fromRemainder), static_cast<std::uint8_t*>(bufs[7]) + 2006);
  EXPECT_EQ(TStringHeap::BufSize(fromRemainder), 320);
  for (void* p : bufs) heap.DisposeBuf(p);
  heap.DisposeBuf(fromRemainder);
}

TEST(StringHeap, ATinyBlockEndIsAbsorbedByTheLastChunk) {
  TStringHeap heap;
  // 16376 = 8 * (2000 + 6) + 328 bytes of block data.
  std::vector<void*> bufs;
  for (int i = 0; i < 8; ++i) bufs.push_back(heap.NewBuf(2000));
  void* last = heap.NewBuf(312);  // 312 + 6 = 318 leaves 10 (< 14): 8 are absorbed
  EXPECT_EQ(TStringHeap::BufSize(last), 320);
  void* next = heap.NewBuf(8);  // starts a new block
  // Without the new block the next chunk would sit 320 + 6 bytes after the last one.
  EXPECT_NE(static_cast<std::uint8_t*>(next), static_cast<std::uint8_t*>(last) + 326);
  for (void* p : bufs) heap.DisposeBuf(p);
  heap.DisposeBuf(last);
  heap.DisposeBuf(next);
}

TEST(StringHeap, ReferenceWordsAndInternalErrors) {
  TStringHeap heap;
  void* b = heap.NewBuf(10);
  // Each AddRef raises the reference word by one and each DisposeBuf lowers it; disposing at
  // RefNull marks the chunk RefFree, after which a further dispose or AddRef throws.
  heap.AddRef(b);
  EXPECT_EQ(TStringHeap::RefWord(b), RefNull + 1);
  heap.DisposeBuf(b);
  EXPECT_EQ(TStringHeap::RefWord(b), RefNull);
  heap.DisposeBuf(b);
  EXPECT_EQ(TStringHeap::RefWord(b), RefFree);
  try {
    heap.DisposeBuf(b);
    FAIL();
  } catch (const EInternalError& e) {
    EXPECT_EQ(e.Message(), u"DisposeBuf failed");
  }
  try {
    heap.AddRef(b);
    FAIL();
  } catch (const EInternalError& e) {
    EXPECT_EQ(e.Message(), u"AddRefStr failed");
  }
  // A null buffer is accepted by DisposeBuf without an error.
  heap.DisposeBuf(nullptr);

  // A buffer above the 2000-byte limit counts references in the same way as a block chunk.
  void* large = heap.NewBuf(5000);
  heap.AddRef(large);
  heap.DisposeBuf(large);
  heap.DisposeBuf(large);  // released on the last reference (LeakSanitizer checks)
}

TEST(StringHeap, ClearReleasesBlocksButNotLargeBuffers) {
  TStringHeap heap;
  for (int i = 0; i < 100; ++i) heap.NewBuf(500);
  void* large = heap.NewBuf(3000);
  // Clear drops the blocks holding the 500-byte chunks, yet the 3000-byte buffer stays usable and
  // must still be disposed separately.
  heap.Clear();
  EXPECT_TRUE(heap.Empty());
  EXPECT_FALSE(heap.SysGetMem());
  std::memset(large, 1, 3000);  // still alive
  heap.DisposeBuf(large);
  void* again = heap.NewBuf(16);
  EXPECT_FALSE(heap.Empty());
  heap.DisposeBuf(again);
}

TEST(StringHeap, AllocStrTrimsAndTerminates) {
  TStringHeap heap;
  // The flag trims trailing blanks, and the length argument copies only that many characters
  // before the terminator.
  char* s = heap.AllocStr("abc  ", true);
  EXPECT_STREQ(s, "abc");
  char* t = heap.AllocStr("abcdef", false, 4);
  EXPECT_STREQ(t, "abcd");
  char16_t* w = heap.AllocWideStr(u"“x” ", true);
  EXPECT_EQ(String(w), u"“x”");
  EXPECT_EQ(TStringHeap::BufSize(w), 8);  // 2 * 3 + 2
  EXPECT_EQ(heap.AllocStr(nullptr, false), nullptr);
  heap.Clear();
}

TEST(StringHeap, LockedModeFromTwoThreads) {
  TStringHeap heap;
  // The locked mode lets both threads share one heap; each keeps about fifty live buffers and
  // frees the oldest first.
  heap.SetThreadSafety(true);
  auto work = [&heap](int seed) {
    std::vector<void*> mine;
    for (int round = 0; round < 20000; ++round) {
      // Sizes range from 1 to 2100, so both block chunks and separate large buffers are exercised.
      std::int32_t size = 1 + (round * 37 + seed) % 2100;
      void* b = heap.NewBuf(size);
      std::memset(b, seed, std::size_t(size));
      mine.push_back(b);
      if (mine.size() > 50) {
        heap.DisposeBuf(mine.front());
        mine.erase(mine.begin());
      }
    }
    for (void* b : mine) heap.DisposeBuf(b);
  };
  std::thread t1(work, 1), t2(work, 2);
  t1.join();
  t2.join();
  heap.Clear();
  EXPECT_TRUE(heap.Empty());
}
