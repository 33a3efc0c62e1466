// The Qt SQL module's MySQL driver as a peer of the record set benchmark:
// kept in its own source so that Qt's headers never meet ours.
#pragma once

#include <cstdint>
#include <string>

namespace vl::bench {

struct TQtOptions {
  std::string Host;
  int Port = 0;
  std::string User, Password, Database;
};

// Opens the driver's connection; false with the driver's text in error.
bool QtConnect(const TQtOptions& options, std::string& error);
void QtClose();
// Runs sql with a forward-only QSqlQuery, reading every value of every row
// into a QVariant; returns the rows read, -1 on failure.
std::int64_t QtReadAll(const std::string& sql);

}  // namespace vl::bench
