// Record storage throughput and memory: one million rows of (int, 100-char
// string, double) appended into a TMemData — record by record and as fetched
// blocks — then walked front to back.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "core/MemRecordList.h"

using namespace vl;

namespace {

// Used as the append loop bound, as the divisor of every per-row counter and as the record count
// each run is checked against.
constexpr std::int32_t kRows = 1000000;
constexpr std::int32_t kStringLength = 100;
// The row's own data: 4-byte int, 100 characters, 8-byte double.
constexpr double kRawRowBytes = 4 + kStringLength + 8;
// 1,000,000 divides evenly into 1,000 blocks of 1,000 rows, so the block loop ends exactly at
// kRows; being a uint16_t, it must stay at or below 65535.
constexpr std::uint16_t kFetchRows = 1000;

// Fixes the three-field layout in the constructor, with InitFields before Open, so every table a
// run creates is open and has the same fields.
class TBenchRows : public TMemData {
 public:
  TBenchRows() {
    InitFields();
    Open();
  }
  // The field order matters: FillRow and Walk reach id, text and value as Fields()[0], [1] and
  // [2].
  void CreateFieldDescs() override {
    Add(u"id", dtInt32, 0);
    Add(u"text", dtString, kStringLength);
    Add(u"value", dtFloat, 0);
  }

 private:
  // Length is 0 for the fixed-size types and 100 for the text, and the scale is always 0.
  void Add(const char16_t* name, TDataType type, std::uint16_t length) {
    TFieldDesc* f = CreateFieldDesc();
    f->FName = name;
    f->SetDataType(type);
    f->FLength = length;
    f->FScale = 0;
    Fields().Add(f);
  }
};

// glibc's malloc statistics: in-use arena bytes plus bytes in mmapped blocks; the two mallinfo2
// calls are separate snapshots.
std::size_t HeapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

// The second number in /proc/self/statm is the resident page count; if the file can't be read,
// both stay 0 and the result is 0.
std::size_t CurrentRss() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * std::size_t(sysconf(_SC_PAGESIZE));
}

// CPU time of this thread (user and system), unaffected by other processes.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// ru_maxrss is in kilobytes on Linux. It is the process's high-water mark, so it never falls, and
// the second benchmark's figure includes the first's.
std::size_t PeakRss() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return std::size_t(usage.ru_maxrss) * 1024;
}

// The record is reset with InitRecord before any field is put. The value is half the id; for
// example, row 3 gets 1.5.
void FillRow(TData& data, std::uint8_t* rec, std::int32_t i, const std::string& text) {
  data.InitRecord(rec);
  double value = i * 0.5;
  data.PutField(data.Fields()[0], rec, &i);
  data.PutField(data.Fields()[1], rec, text.c_str());
  data.PutField(data.Fields()[2], rec, &value, false, true);
}

// Reads every row through the cursor; returns a checksum.
double Walk(TBenchRows& rows, std::uint8_t* buf) {
  // Folding every id, value and the first text byte into a checksum that is passed to
  // DoNotOptimize keeps the reads from being dropped.
  double sum = 0;
  rows.SetToBegin();
  // The next record is read before GetEOF is tested, so the read that reaches the end is not
  // counted as a row.
  for (rows.GetNextRecord(buf); !rows.GetEOF(); rows.GetNextRecord(buf)) {
    std::int32_t id;
    double value;
    bool blank;
    rows.GetField(rows.Fields()[0], buf, &id, false, blank);
    rows.GetField(rows.Fields()[2], buf, &value, false, blank);
    sum += id + value + buf[rows.Fields()[1]->FOffset];
  }
  return sum;
}

template <typename AppendAll>
void Run(benchmark::State& state, AppendAll appendAll) {
  std::string text(kStringLength, 'x');
  for (auto _ : state) {
    // The snapshots are taken before the table is constructed, so its own allocations count toward
    // the per-row figures.
    std::size_t heapBefore = HeapInUse();
    std::size_t rssBefore = CurrentRss();
    auto rows = std::make_unique<TBenchRows>();
    auto t0 = std::chrono::steady_clock::now();
    double c0 = ThreadCpuSeconds();
    appendAll(*rows, text);
    // The append span ends here; the record buffer allocated next is timed as part of the walk.
    auto t1 = std::chrono::steady_clock::now();
    double c1 = ThreadCpuSeconds();
    std::unique_ptr<std::uint8_t[]> buf(rows->AllocRecBuf());
    benchmark::DoNotOptimize(Walk(*rows, buf.get()));
    auto t2 = std::chrono::steady_clock::now();
    double c2 = ThreadCpuSeconds();
    // SkipWithError marks the run, but the counters below are still filled in.
    if (rows->RecordCount() != kRows) state.SkipWithError("wrong record count");
    double heapPerRow = double(HeapInUse() - heapBefore) / kRows;
    double rssPerRow = double(CurrentRss() - rssBefore) / kRows;
    state.counters["append_rows_per_s"] = kRows / std::chrono::duration<double>(t1 - t0).count();
    state.counters["walk_rows_per_s"] = kRows / std::chrono::duration<double>(t2 - t1).count();
    state.counters["append_rows_per_cpu_s"] = kRows / (c1 - c0);
    state.counters["walk_rows_per_cpu_s"] = kRows / (c2 - c1);
    state.counters["heap_bytes_per_row"] = heapPerRow;
    state.counters["rss_bytes_per_row"] = rssPerRow;
    // Compares against the 112 raw bytes per row; for example, 224 resident bytes per row gives
    // 2.0.
    state.counters["rss_vs_raw"] = rssPerRow / kRawRowBytes;
    state.counters["peak_rss_MB"] = double(PeakRss()) / (1024 * 1024);
    state.counters["record_size"] = rows->RecordSize();
  }
  // With Iterations(1), this reports exactly one million items.
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_AppendRecord(benchmark::State& state) {
  Run(state, [](TBenchRows& rows, const std::string& text) {
    // One record buffer is refilled for every row and passed to AppendRecord each time.
    std::unique_ptr<std::uint8_t[]> rec(rows.AllocRecBuf());
    for (std::int32_t i = 0; i < kRows; ++i) {
      FillRow(rows, rec.get(), i, text);
      rows.AppendRecord(rec.get());
    }
  });
}

void BM_AppendFetchedBlocks(benchmark::State& state) {
  Run(state, [](TBenchRows& rows, const std::string& text) {
    // Blocks of kFetchRows records are allocated from the table's block manager and filled in
    // place through GetRecordPtr(ItemAt(block, j)). CreateBlockStruct then hands each block to the
    // table; ids run i + j, from 0 to 999,999.
    TBlockManager& bm = rows.BlockManager();
    for (std::int32_t i = 0; i < kRows; i += kFetchRows) {
      PBlockHeader block;
      bm.AllocBlock(block, kFetchRows);
      for (std::int32_t j = 0; j < kFetchRows; ++j) FillRow(rows, bm.GetRecordPtr(bm.ItemAt(block, j)), i + j, text);
      rows.CreateBlockStruct(block, kFetchRows, false, false);
    }
  });
}

}  // namespace

// Each benchmark makes one fixed pass of a million rows rather than letting the library pick the
// iteration count.
BENCHMARK(BM_AppendRecord)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AppendFetchedBlocks)->Unit(benchmark::kMillisecond)->Iterations(1);
