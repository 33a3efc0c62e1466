// Feeds arbitrary bytes to the value decoders of the MySQL record set: the
// date-time, date and time texts and the binary date forms of each column
// type. Only the framework's own exceptions may come out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mysql/provider/MyClassesRud.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view value(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::int32_t scale = data[0] % 8;
  double v = 0;
  auto guarded = [](auto&& f) {
    try {
      f();
    } catch (const vl::Exception&) {
    }
  };
  guarded([&] { vl::DecodeMyDateTimeText(value, scale, v); });
  guarded([&] { vl::DecodeMyDateText(value, v); });
  guarded([&] { vl::DecodeMyTimeText(value, scale, u"f", v); });
  for (std::uint8_t type : {7, 10, 11, 12, 14}) guarded([&] { vl::DecodeMyBinaryDate(value, type, v); });
  std::int32_t p = 0, m = 0, r = 0;
  vl::DecodeServerVersion(vl::Utf8ToString(value), p, m, r);
  return 0;
}
