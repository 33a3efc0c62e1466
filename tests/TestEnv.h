// The test environment: its settings read from the process environment (the
// servers' addresses and logins that scripts/test-server.sh and the other
// test-*.sh scripts export, VL_SOURCE_DIR from ctest; an unset variable reads
// as ""), waiting for a condition with a deadline, and what a test does when something it needs is missing: it skips
// on a developer's machine and fails under CI (CI=true), where test.sh has
// installed and started everything. The one helper the tests and the
// benchmarks share.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace vl::test {

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Whether the tests run under CI, where nothing they need may be missing.
inline bool UnderCi() { return Env("CI") == "true"; }

// Polls `done` until it holds or the deadline passes (instead of sleeping a
// fixed time before an assertion); whether it held.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace vl::test

// Ends the test (or the fixture's SetUp) unless `available`: a skip that
// says what is missing, a failure under CI. (For tests: expands to the
// gtest macros of the including file.)
#define VL_NEEDS(available, what)                                                \
  do {                                                                           \
    if (!(available)) {                                                          \
      if (::vl::test::UnderCi()) GTEST_FAIL() << (what) << " (required under CI)"; \
      GTEST_SKIP() << (what);                                                    \
    }                                                                            \
  } while (false)
