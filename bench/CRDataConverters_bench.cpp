// Data converters against the standard library's number conversions on the
// same values: ten million conversions each of Int32 <-> text, Float <->
// text, text -> Date and FMTBCD <-> text, ours and the peer's (std::to_chars
// / std::from_chars) measured in the same run by thread CPU time. Counters:
// ns per value of both, the ratio ours / peer, and heap allocations per
// value on our side (a counting operator new).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "core/CRDataConverters.h"
#include "platform/Bcd.h"

namespace {

// Counts every call of the replacement operator new below, from any code in the program; Compare
// reads its change across our loop only, and the counter is a plain variable, not an atomic.
std::size_t gAllocations = 0;

}  // namespace

// Asks malloc for one byte when size is zero, so a zero-size request still gets its own pointer,
// and throws std::bad_alloc when malloc returns null.
void* operator new(std::size_t size) {
  ++gAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// g++ 12 reports free() here as mismatched with operator new although the
// replacement operator new above allocates with malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The sized form also calls free, so every delete releases the malloc'd block that operator new
// returned.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace vl;

namespace {

// Each side runs this many conversions per benchmark iteration.
constexpr std::int64_t kConversions = 10000000;
// Conversions index the values by i % kValues, e.g. conversion 5000 uses value 904.
constexpr std::size_t kValues = 4096;  // cycled through

// CPU time of the calling thread alone, in nanoseconds, so time spent in other threads is not
// counted for either side.
double ThreadCpuNs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// Runs `ours` and `peer` kConversions times each and reports both.
template <typename Ours, typename Peer>
void Compare(benchmark::State& state, Ours&& ours, Peer&& peer) {
  // Both loops run inside one iteration; the counters are overwritten each time, so the last
  // iteration's figures are reported.
  for (auto _ : state) {
    // The allocation count is taken around our loop only; the peer's allocations are not counted.
    const std::size_t allocsBefore = gAllocations;
    const double t0 = ThreadCpuNs();
    for (std::int64_t i = 0; i < kConversions; ++i) ours(std::size_t(i) % kValues);
    const double t1 = ThreadCpuNs();
    const std::size_t allocs = gAllocations - allocsBefore;
    for (std::int64_t i = 0; i < kConversions; ++i) peer(std::size_t(i) % kValues);
    const double t2 = ThreadCpuNs();
    state.counters["ours_ns"] = (t1 - t0) / kConversions;
    state.counters["peer_ns"] = (t2 - t1) / kConversions;
    // Above 1 means ours is slower, e.g. 300 ms ours against 150 ms peer gives 2.
    state.counters["ratio"] = (t1 - t0) / (t2 - t1);
    state.counters["allocs_per_value"] = double(allocs) / kConversions;
  }
}

// A linear congruential generator with a fixed seed gives the same 4096 values every run; the
// unsigned arithmetic wraps modulo 2^32, and the cast to int32 also yields negative values.
std::vector<std::int32_t> Ints() {
  std::vector<std::int32_t> v(kValues);
  std::uint32_t x = 12345;
  for (auto& i : v) i = static_cast<std::int32_t>(x = x * 1103515245u + 12345u);
  return v;
}

// The same generator with seed 777, scaled to about -2,000,000 up to 2,294,967.295.
std::vector<double> Doubles() {
  std::vector<double> v(kValues);
  std::uint32_t x = 777;
  for (auto& d : v) d = double(x = x * 1103515245u + 12345u) / 1000.0 - 2e6;
  return v;
}

// Fixed-width 8-bit text slots (32 characters each) holding `texts`.
struct TTextSlots {
  std::vector<char> Data;
  std::vector<std::int32_t> Length;
  // Slot i starts at byte i * 32; the rest of the slot after its text is zero bytes.
  const char* At(std::size_t i) const { return Data.data() + i * 32; }
};

// Each text must be at most 32 bytes, since memcpy copies all of it into a 32-byte slot.
TTextSlots Slots(const std::vector<std::string>& texts) {
  TTextSlots s;
  s.Data.assign(texts.size() * 32, 0);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::memcpy(s.Data.data() + i * 32, texts[i].data(), texts[i].size());
    s.Length.push_back(static_cast<std::int32_t>(texts[i].size()));
  }
  return s;
}

// Only the destination is set here; each lambda sets Source (and SourceLen or DestLen where it
// uses them) before every call.
TConvertInfo Info(void* dest, std::int32_t destLen) {
  TConvertInfo info;
  info.Dest = dest;
  info.DestLen = destLen;
  return info;
}

void BM_Int32ToText(benchmark::State& state) {
  const auto values = Ints();
  char out[32];
  TConvertInfo info = Info(out, 20);
  Compare(state,
          [&](std::size_t i) {
            info.Source = &values[i];
            // DestLen is set again before every call, so each conversion gets the same 20-byte
            // limit whatever an earlier call left there.
            info.DestLen = 20;
            TDataConverters::Int32ToAStr(info);
            benchmark::DoNotOptimize(out[0]);
          },
          [&](std::size_t i) {
            *std::to_chars(out, out + 20, values[i]).ptr = 0;
            benchmark::DoNotOptimize(out[0]);
          });
}

void BM_TextToInt32(benchmark::State& state) {
  std::vector<std::string> texts;
  for (std::int32_t v : Ints()) texts.push_back(std::to_string(v));
  const TTextSlots slots = Slots(texts);
  std::int32_t out;
  TConvertInfo info = Info(&out, 0);
  Compare(state,
          [&](std::size_t i) {
            info.Source = slots.At(i);
            // Ours is given the whole 32-byte slot, trailing zero bytes included, while the peer
            // below reads only the text's exact length.
            info.SourceLen = 32;
            TDataConverters::AStrToInt32(info);
            benchmark::DoNotOptimize(out);
          },
          [&](std::size_t i) {
            // from_chars takes the exact length from Length[i] and writes straight into out.
            std::from_chars(slots.At(i), slots.At(i) + slots.Length[i], out);
            benchmark::DoNotOptimize(out);
          });
}

void BM_FloatToText(benchmark::State& state) {
  const auto values = Doubles();
  char out[64];
  TConvertInfo info = Info(out, 30);
  Compare(state,
          [&](std::size_t i) {
            info.Source = &values[i];
            info.DestLen = 30;
            TDataConverters::FloatToAStr(info);
            benchmark::DoNotOptimize(out[0]);
          },
          [&](std::size_t i) {
            *std::to_chars(out, out + 30, values[i]).ptr = 0;
            benchmark::DoNotOptimize(out[0]);
          });
}

void BM_TextToFloat(benchmark::State& state) {
  std::vector<std::string> texts;
  for (double d : Doubles()) {
    char b[32];
    // to_chars gives the shortest text that reads back to the same double, which fits the 32-byte
    // buffer.
    texts.emplace_back(b, std::to_chars(b, b + 32, d).ptr);
  }
  const TTextSlots slots = Slots(texts);
  double out;
  TConvertInfo info = Info(&out, 0);
  Compare(state,
          [&](std::size_t i) {
            info.Source = slots.At(i);
            info.SourceLen = 32;
            TDataConverters::AStrToFloat(info);
            benchmark::DoNotOptimize(out);
          },
          [&](std::size_t i) {
            std::from_chars(slots.At(i), slots.At(i) + slots.Length[i], out);
            benchmark::DoNotOptimize(out);
          });
}

// The peer reads the three numbers of the same "yyyy-mm-dd" text.
void BM_TextToDate(benchmark::State& state) {
  TFormatSettings fs;
  fs.ShortDateFormat = u"yyyy-mm-dd";
  // The format settings are set for the whole process, so AStrToDate reads yyyy-mm-dd here, and
  // later conversions in this run see the same settings.
  SetFormatSettings(fs);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < kValues; ++i) {
    char b[16];
    // For example, i = 13 gives "1913-02-14"; days stop at 28, so every date exists in every
    // month.
    std::snprintf(b, sizeof b, "%04zu-%02zu-%02zu", 1900 + i % 200, 1 + i % 12, 1 + i % 28);
    texts.push_back(b);
  }
  const TTextSlots slots = Slots(texts);
  std::int32_t out;
  TConvertInfo info = Info(&out, 0);
  Compare(state,
          [&](std::size_t i) {
            info.Source = slots.At(i);
            info.SourceLen = 32;
            TDataConverters::AStrToDate(info);
            benchmark::DoNotOptimize(out);
          },
          [&](std::size_t i) {
            // The peer reads digits at fixed offsets 0-3, 5-6 and 8-9, which holds only because
            // every text is zero-padded to yyyy-mm-dd.
            const char* p = slots.At(i);
            int y, m, d;
            std::from_chars(p, p + 4, y);
            std::from_chars(p + 5, p + 7, m);
            std::from_chars(p + 8, p + 10, d);
            // Packs the three numbers as y*10000 + m*100 + d, e.g. 19130214.
            out = y * 10000 + m * 100 + d;
            benchmark::DoNotOptimize(out);
          });
}

// Packed decimals against doubles of the same values, both ways.
std::vector<std::string> DecimalTexts() {
  std::vector<std::string> texts;
  for (double d : Doubles()) {
    char b[32];
    // Three decimals, so each decimal value carries a fixed fractional part of three digits.
    std::snprintf(b, sizeof b, "%.3f", d);
    texts.push_back(b);
  }
  return texts;
}

void BM_FMTBCDToText(benchmark::State& state) {
  const auto texts = DecimalTexts();
  std::vector<TBcd> values(kValues);
  std::vector<double> doubles(kValues);
  for (std::size_t i = 0; i < kValues; ++i) {
    // Each text is read into both a TBcd and a double, so both sides convert the same values.
    TryStrToBcd(texts[i], values[i]);
    std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), doubles[i]);
  }
  char out[64];
  TConvertInfo info = Info(out, 40);
  Compare(state,
          [&](std::size_t i) {
            info.Source = &values[i];
            info.DestLen = 40;
            TDataConverters::FMTBCDToAStr(info);
            benchmark::DoNotOptimize(out[0]);
          },
          [&](std::size_t i) {
            *std::to_chars(out, out + 40, doubles[i]).ptr = 0;
            benchmark::DoNotOptimize(out[0]);
          });
}

void BM_TextToFMTBCD(benchmark::State& state) {
  const auto texts = DecimalTexts();
  const TTextSlots slots = Slots(texts);
  TBcd out;
  double peerOut;
  TConvertInfo info = Info(&out, 0);
  Compare(state,
          [&](std::size_t i) {
            info.Source = slots.At(i);
            info.SourceLen = 32;
            // DestLen is reset to 0 before every call, as it was when info was built.
            info.DestLen = 0;
            TDataConverters::AStrToFMTBCD(info);
            benchmark::DoNotOptimize(out);
          },
          [&](std::size_t i) {
            std::from_chars(slots.At(i), slots.At(i) + slots.Length[i], peerOut);
            benchmark::DoNotOptimize(peerOut);
          });
}

// A fixed-size pair: no allocation, and the peer is a plain cast.
void BM_Int32ToInt64(benchmark::State& state) {
  // Int32 to Int64 needs no text and no buffer, so the peer is a plain widening assignment.
  const auto values = Ints();
  std::int64_t out;
  TConvertInfo info = Info(&out, 0);
  Compare(state,
          [&](std::size_t i) {
            info.Source = &values[i];
            TDataConverters::Int32ToInt64(info);
            benchmark::DoNotOptimize(out);
          },
          [&](std::size_t i) {
            out = values[i];
            benchmark::DoNotOptimize(out);
          });
}

}  // namespace

// Each benchmark runs Compare exactly once, ten million conversions per side; the reported time in
// milliseconds covers both loops together.
BENCHMARK(BM_Int32ToText)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TextToInt32)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FloatToText)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TextToFloat)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TextToDate)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FMTBCDToText)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TextToFMTBCD)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Int32ToInt64)->Unit(benchmark::kMillisecond)->Iterations(1);
