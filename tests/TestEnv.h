// Env: a setting of the test environment read from the process environment
// (the servers' addresses and logins that scripts/test-server.sh and
// scripts/test-web.sh export, VL_SOURCE_DIR from ctest); an unset variable
// reads as "". The one helper the tests and the benchmarks share.
#pragma once

#include <cstdlib>
#include <string>

namespace vl::test {

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace vl::test
