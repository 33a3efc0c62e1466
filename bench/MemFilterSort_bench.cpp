// Filtering and local sorting of one million in-memory records, keyed by an
// integer and by a 100-character text, against the peer: the same keys in an
// in-memory SQLite table, ordered and counted by SQL with every row stepped.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/MemRecordList.h"

using namespace vl;

namespace {

// Shared by the in-memory tables, the SQLite peer and the ICU floor, so all of them work on the
// same one million keys.
constexpr int kRecords = 1000000;
constexpr int kTextLength = 100;

// A single-field table whose one field, Key, takes its type and length from the constructor. The
// initialiser list sets FType and FLength before the body runs InitFields, and CreateFieldDescs
// reads both.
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

// The keys of both tables: integers 0..n-1 in random order, and random
// lower-case texts.
struct TBenchKeys {
  std::vector<std::int32_t> Ints;
  std::vector<String> Texts;
};

// Built once, on first use, as a function-local static. The fixed seed 42 gives identical keys on
// every run and for every consumer.
const TBenchKeys& Keys() {
  static const TBenchKeys keys = [] {
    TBenchKeys k;
    std::mt19937 rng(42);
    k.Ints.resize(kRecords);
    for (int i = 0; i < kRecords; ++i) k.Ints[i] = i;
    // Ints becomes a random permutation of 0 to 999,999, so each integer occurs exactly once.
    std::shuffle(k.Ints.begin(), k.Ints.end(), rng);
    String s(kTextLength, u'a');
    k.Texts.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
      // The same 100-character string is overwritten in full for each row, with one of 'a' to 'z'
      // at each position from rng() % 26.
      for (auto& c : s) c = static_cast<char16_t>(u'a' + rng() % 26);
      k.Texts.push_back(s);
    }
    return k;
  }();
  return keys;
}

std::unique_ptr<TBenchTable> MakeTable(bool text) {
  // Text tables use a 100-character dtWideString field; integer tables use dtInt32 with length 0.
  auto t = std::make_unique<TBenchTable>(text ? dtWideString : dtInt32, text ? kTextLength : 0);
  std::unique_ptr<std::uint8_t[]> buf(t->AllocRecBuf());
  for (int i = 0; i < kRecords; ++i) {
    t->InitRecord(buf.get());
    // Row i receives key i, so record order matches the order of Keys().
    t->PutFieldAsVariant(t->Fields()[0], buf.get(), text ? Variant(Keys().Texts[i]) : Variant(Keys().Ints[i]));
    t->AppendRecord(buf.get());
  }
  return t;
}

TBenchTable& IntTable() {
  // Built on first use. Filter and Sort receive the table as an argument, so the million appends
  // happen before the timed loop starts.
  static std::unique_ptr<TBenchTable> t = MakeTable(false);
  return *t;
}

TBenchTable& TextTable() {
  static std::unique_ptr<TBenchTable> t = MakeTable(true);
  return *t;
}

// The filter set in the last iteration is still active when "visible" is read; for example, "Key >
// 500000" over the permutation leaves 499,999 rows. The empty filter at the end restores every
// record for the next benchmark.
void Filter(benchmark::State& state, TBenchTable& t, const char16_t* expr) {
  for (auto _ : state) {
    t.SetFilterText(expr);  // evaluates every record and renumbers the list
    benchmark::DoNotOptimize(t.RecordCount());
  }
  state.counters["visible"] = t.RecordCount();
  state.SetItemsProcessed(state.iterations() * kRecords);
  t.SetFilterText(u"");
}

// Only SetIndexFieldNames with the key names is timed; the reset runs with timing paused, so every
// timed sort starts from the unsorted append order.
void Sort(benchmark::State& state, TBenchTable& t, const char16_t* names) {
  for (auto _ : state) {
    t.SetIndexFieldNames(names);
    state.PauseTiming();
    t.SetIndexFieldNames(u"");  // back to the random order
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// The peer: table t(i INTEGER, s TEXT) in an in-memory database, filled with
// the same keys (the texts as UTF-8, SQLite's native encoding).
sqlite3* PeerDb() {
  // Opened once and never closed. All million inserts run inside one BEGIN/COMMIT through a single
  // prepared statement that is reset after each row.
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    if (sqlite3_open(":memory:", &d) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed");
    sqlite3_exec(d, "CREATE TABLE t(i INTEGER, s TEXT); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(d, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
    for (int i = 0; i < kRecords; ++i) {
      std::string text = StringToUtf8(Keys().Texts[i]);
      sqlite3_bind_int(ins, 1, Keys().Ints[i]);
      // SQLITE_TRANSIENT makes SQLite take its own copy, because text is destroyed at the end of
      // each loop pass.
      sqlite3_bind_text(ins, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

// Runs `sql` to its end, reading the first column of every row.
void PeerQuery(benchmark::State& state, const char* sql) {
  // The statement is prepared once, outside the timed loop; each iteration steps it to the end and
  // then resets it for the next pass.
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(PeerDb(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(PeerDb()));
    return;
  }
  std::int64_t rows = 0, last = 0;
  for (auto _ : state) {
    // rows restarts every iteration, so the counter shows the last pass's count: 1 for the
    // count(*) queries and a million for the ORDER BY ones. last keeps accumulating only to feed
    // DoNotOptimize.
    rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      last += sqlite3_column_int64(stmt, 0);
      ++rows;
    }
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(last);
  }
  sqlite3_finalize(stmt);
  state.counters["rows"] = static_cast<double>(rows);
  // Items are always one million per iteration, whatever the query returned.
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// The floor of a locale-order sort: ICU's own sort keys of the texts (the
// default locale, tertiary strength, punctuation counting, as the table's
// collation), then the keys sorted.
void BM_Floor_IcuSortKeySort(benchmark::State& state) {
  UErrorCode status = U_ZERO_ERROR;
  const char* locale = uloc_getDefault();
  // The POSIX default locale is replaced by "", which makes ucol_open use the root collation.
  if (std::strcmp(locale, "en_US_POSIX") == 0) locale = "";
  UCollator* collator = ucol_open(locale, &status);
  // With non-ignorable handling, spaces and punctuation weigh like other characters instead of
  // being skipped.
  ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  const std::vector<String>& texts = Keys().Texts;
  for (auto _ : state) {
    // The key and index vectors are rebuilt inside the loop, so generating the sort keys is timed
    // along with the sort.
    std::vector<std::string> keys(texts.size());
    std::vector<std::uint32_t> order(texts.size());
    std::uint8_t buf[1024];
    for (std::size_t i = 0; i < texts.size(); ++i) {
      int32_t n = ucol_getSortKey(collator, texts[i].data(), static_cast<int32_t>(texts[i].size()), buf, sizeof buf);
      // Each key is kept as a byte string. std::string's < compares as unsigned bytes, which is
      // the order ICU sort keys are compared in.
      keys[i].assign(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
      order[i] = static_cast<std::uint32_t>(i);
    }
    // Sorts indices by key; stable_sort keeps equal texts in their original order.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    benchmark::DoNotOptimize(order.data());
  }
  ucol_close(collator);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// Each filter has a SQL peer below with the same predicate over the same keys.
void BM_FilterInt(benchmark::State& state) { Filter(state, IntTable(), u"Key > 500000"); }
void BM_FilterIntIn(benchmark::State& state) { Filter(state, IntTable(), u"Key IN (1, 2, 3) OR Key BETWEEN 10 AND 99999"); }
void BM_FilterText(benchmark::State& state) { Filter(state, TextTable(), u"Key LIKE 'ab%'"); }
void BM_FilterTextCompare(benchmark::State& state) { Filter(state, TextTable(), u"Key > 'n'"); }
void BM_SortInt(benchmark::State& state) { Sort(state, IntTable(), u"Key"); }
void BM_SortText(benchmark::State& state) { Sort(state, TextTable(), u"Key"); }
void BM_SortTextOrdinal(benchmark::State& state) { Sort(state, TextTable(), u"Key BIN"); }
void BM_SortTextCaseInsensitive(benchmark::State& state) { Sort(state, TextTable(), u"Key CIS"); }

void BM_Peer_FilterInt(benchmark::State& state) { PeerQuery(state, "SELECT count(*) FROM t WHERE i > 500000"); }
void BM_Peer_FilterIntIn(benchmark::State& state) {
  PeerQuery(state, "SELECT count(*) FROM t WHERE i IN (1, 2, 3) OR i BETWEEN 10 AND 99999");
}
void BM_Peer_FilterText(benchmark::State& state) { PeerQuery(state, "SELECT count(*) FROM t WHERE s LIKE 'ab%'"); }
void BM_Peer_FilterTextCompare(benchmark::State& state) {
  PeerQuery(state, "SELECT count(*) FROM t WHERE s > 'n'");
}
void BM_Peer_SortInt(benchmark::State& state) { PeerQuery(state, "SELECT i FROM t ORDER BY i"); }
void BM_Peer_SortText(benchmark::State& state) { PeerQuery(state, "SELECT i FROM t ORDER BY s"); }
void BM_Peer_SortTextCaseInsensitive(benchmark::State& state) {
  PeerQuery(state, "SELECT i FROM t ORDER BY s COLLATE NOCASE");
}

}  // namespace

// Filters and integer sorts run three iterations; the text sorts run two.
BENCHMARK(BM_FilterInt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FilterIntIn)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FilterText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FilterTextCompare)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortInt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortText)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SortTextOrdinal)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SortTextCaseInsensitive)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Floor_IcuSortKeySort)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Peer_FilterInt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Peer_FilterIntIn)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Peer_FilterText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Peer_FilterTextCompare)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Peer_SortInt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Peer_SortText)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Peer_SortTextCaseInsensitive)->Unit(benchmark::kMillisecond)->Iterations(2);
