// Filtering and local sorting of one million in-memory records, keyed by an
// integer and by a 100-character text.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "core/MemRecordList.h"

using namespace vl;

namespace {

constexpr int kRecords = 1000000;
constexpr int kTextLength = 100;

class TBenchTable : public TMemData {
 public:
  TBenchTable(TDataType type, std::uint16_t length) : FType(type), FLength(length) {
    InitFields();
    Open();
  }
  void CreateFieldDescs() override {
    TFieldDesc* f = CreateFieldDesc();
    f->FName = u"Key";
    f->SetDataType(FType);
    f->FLength = FLength;
    Fields().Add(f);
  }

 private:
  TDataType FType;
  std::uint16_t FLength;
};

// Keys in random order: integers 0..n-1, or random lower-case texts.
std::unique_ptr<TBenchTable> MakeTable(bool text) {
  auto t = std::make_unique<TBenchTable>(text ? dtWideString : dtInt32, text ? kTextLength : 0);
  std::mt19937 rng(42);
  std::vector<std::int32_t> ids(kRecords);
  for (int i = 0; i < kRecords; ++i) ids[i] = i;
  std::shuffle(ids.begin(), ids.end(), rng);
  std::unique_ptr<std::uint8_t[]> buf(t->AllocRecBuf());
  String s(kTextLength, u'a');
  for (int i = 0; i < kRecords; ++i) {
    t->InitRecord(buf.get());
    if (text) {
      for (auto& c : s) c = static_cast<char16_t>(u'a' + rng() % 26);
      t->PutFieldAsVariant(t->Fields()[0], buf.get(), Variant(s));
    } else {
      t->PutFieldAsVariant(t->Fields()[0], buf.get(), Variant(ids[i]));
    }
    t->AppendRecord(buf.get());
  }
  return t;
}

TBenchTable& IntTable() {
  static std::unique_ptr<TBenchTable> t = MakeTable(false);
  return *t;
}

TBenchTable& TextTable() {
  static std::unique_ptr<TBenchTable> t = MakeTable(true);
  return *t;
}

void Filter(benchmark::State& state, TBenchTable& t, const char16_t* expr) {
  for (auto _ : state) {
    t.SetFilterText(expr);  // evaluates every record and renumbers the list
    benchmark::DoNotOptimize(t.RecordCount());
  }
  state.counters["visible"] = t.RecordCount();
  state.SetItemsProcessed(state.iterations() * kRecords);
  t.SetFilterText(u"");
}

void Sort(benchmark::State& state, TBenchTable& t, const char16_t* names) {
  for (auto _ : state) {
    t.SetIndexFieldNames(names);
    state.PauseTiming();
    t.SetIndexFieldNames(u"");  // back to the random order
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_FilterInt(benchmark::State& state) { Filter(state, IntTable(), u"Key > 500000"); }
void BM_FilterIntIn(benchmark::State& state) { Filter(state, IntTable(), u"Key IN (1, 2, 3) OR Key BETWEEN 10 AND 99999"); }
void BM_FilterText(benchmark::State& state) { Filter(state, TextTable(), u"Key LIKE 'ab%'"); }
void BM_FilterTextCompare(benchmark::State& state) { Filter(state, TextTable(), u"Key > 'n'"); }
void BM_SortInt(benchmark::State& state) { Sort(state, IntTable(), u"Key"); }
void BM_SortText(benchmark::State& state) { Sort(state, TextTable(), u"Key"); }
void BM_SortTextOrdinal(benchmark::State& state) { Sort(state, TextTable(), u"Key BIN"); }
void BM_SortTextCaseInsensitive(benchmark::State& state) { Sort(state, TextTable(), u"Key CIS"); }

}  // namespace

BENCHMARK(BM_FilterInt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FilterIntIn)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FilterText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FilterTextCompare)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortInt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortText)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SortTextOrdinal)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SortTextCaseInsensitive)->Unit(benchmark::kMillisecond)->Iterations(2);
