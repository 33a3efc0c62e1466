// versalume-sql --load TABLE FILE: the rows of a tab-separated file (the
// default form of LOAD DATA) loaded into a table through the provider's bulk
// loader, with a progress line on a terminal.
#pragma once

#include <cstdint>
#include <string>

#include "mysql/provider/MyClassesRud.h"

namespace vl::tools {

// The progress line: rows loaded, rows per second, percent of the file.
std::string LoadProgressLine(std::int64_t rows, double seconds, std::uint64_t done, std::uint64_t total);

// Connects the configured connection and loads the file into the table; 0
// on success, 1 after printing the error.
int RunLoad(TMySQLConnection& connection, const std::string& table, const std::string& file);

}  // namespace vl::tools
