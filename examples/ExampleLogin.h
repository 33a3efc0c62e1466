// The examples' login: a connection string for the test server from its
// variables (VL_MYSQL_HOST, VL_MYSQL_PORT, VL_MYSQL_USER, VL_MYSQL_PASSWORD,
// VL_MYSQL_DATABASE). Without VL_MYSQL_HOST an example has no server and
// ends with the code CTest counts as skipped.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/Text.h"

namespace example {

inline constexpr int kSkipped = 77;

inline std::string Env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

inline bool HaveServer() { return !Env("VL_MYSQL_HOST").empty(); }

inline vl::String ConnectionString() {
  return vl::Utf8ToString("Server=" + Env("VL_MYSQL_HOST") + ";Port=" + Env("VL_MYSQL_PORT", "3306") +
                          ";Protocol=mpTCP;User ID=" + Env("VL_MYSQL_USER", "root") + ";Password=\"" +
                          Env("VL_MYSQL_PASSWORD") + "\";Database=" + Env("VL_MYSQL_DATABASE", "test"));
}

}  // namespace example
