// The tab-separated row reader of versalume-sql --load over arbitrary bytes:
// every row ends, no read past the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/versalume-sql/TsvReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<vl::tools::TTsvField> fields;
  std::size_t pos = 0;
  while (vl::tools::NextTsvRow(text, pos, fields))
    if (pos > text.size()) __builtin_trap();
  return 0;
}
