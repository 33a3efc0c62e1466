// The test environment: its settings read from the process environment (the
// servers' addresses and logins that scripts/test-server.sh and the other
// test-*.sh scripts export, VL_SOURCE_DIR from ctest; an unset variable reads
// as ""), waiting for a condition with a deadline, a lock that makes test
// cases sharing tables take turns, and what a test does when something it needs is missing: it skips
// on a developer's machine and fails under CI (CI=true), where test.sh has
// installed and started everything. The one helper the tests and the
// benchmarks share.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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

// Holds an exclusive lock named `name` for the test server of this run
// from construction to destruction: CTest runs the cases of one program side
// by side, and cases that create and drop the same tables take turns.
class TServerLock {
 public:
  explicit TServerLock(const std::string& name)
      : FFd(::open(("/tmp/vl_" + name + "_" + Env("VL_MYSQL_PORT") + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC,
               0666)) {
    if (FFd >= 0) ::flock(FFd, LOCK_EX);
  }
  ~TServerLock() {
    if (FFd >= 0) ::close(FFd);  // closing releases the lock
  }
  TServerLock(const TServerLock&) = delete;
  TServerLock& operator=(const TServerLock&) = delete;

 private:
  int FFd;
};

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

// The same for the program's QtTest tests: QSKIP, or QFAIL under CI; `what`
// is a string literal. (Expands to the QtTest macros of the including file.)
#define VL_QT_NEEDS(available, what)                     \
  do {                                                   \
    if (!(available)) {                                  \
      if (::vl::test::UnderCi()) QFAIL(what " (required under CI)"); \
      QSKIP(what);                                       \
    }                                                    \
  } while (false)
