// The process-wide format-settings record: an immutable snapshot replaced as
// a whole by SetFormatSettings, with a generation number that tells each
// thread's cached snapshot that it is stale.
#include "platform/FormatSettings.h"

#include <atomic>
#include <mutex>

namespace vl {

namespace {

struct TShared {
  std::mutex Lock;
  std::shared_ptr<const TFormatSettings> Current = std::make_shared<const TFormatSettings>();
  std::atomic<std::uint64_t> Generation{1};
};

TShared& Shared() {
  static TShared shared;
  return shared;
}

// Invariant: Snapshot is the record of generation Generation (0: none yet).
struct TThreadCache {
  std::uint64_t Generation = 0;
  std::shared_ptr<const TFormatSettings> Snapshot;
};

}  // namespace

const TFormatSettings& FormatSettings() {
  thread_local TThreadCache cache;
  TShared& shared = Shared();
  const std::uint64_t generation = shared.Generation.load(std::memory_order_acquire);
  if (cache.Generation != generation) {
    std::lock_guard<std::mutex> guard(shared.Lock);
    cache.Snapshot = shared.Current;
    cache.Generation = shared.Generation.load(std::memory_order_relaxed);
  }
  return *cache.Snapshot;
}

void SetFormatSettings(const TFormatSettings& settings) {
  TShared& shared = Shared();
  std::lock_guard<std::mutex> guard(shared.Lock);
  shared.Current = std::make_shared<const TFormatSettings>(settings);
  shared.Generation.fetch_add(1, std::memory_order_release);
}

}  // namespace vl
