// versalume-sql --load TABLE FILE: the rows of a tab-separated file (the
// default form of LOAD DATA) loaded into a table through the provider's bulk
// loader, with a progress line on a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace vl::tools {

struct TLoadTarget {
  std::string Host, User, Password, Database, Socket, Charset;
  int Port = 0;
  bool UseSocket = false;
  std::string Table, File;
};

// The progress line: rows loaded, rows per second, percent of the file.
std::string LoadProgressLine(std::int64_t rows, double seconds, std::uint64_t done, std::uint64_t total);

// Loads the file; 0 on success, 1 after printing the error.
int RunLoad(const TLoadTarget& target);

}  // namespace vl::tools
