// Fuzz target for connection strings: any text (UTF-8) is read by the MySQL
// builder. Checks: a text that fails leaves every setting as it was; a text
// that reads is written back as a text that reads to the same settings and
// the same text.
#include <cstddef>
#include <cstdint>
#include <map>

#include "mysql/services/MyConnectionStringRud.h"

using namespace vl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::map<std::int32_t, Variant> values;
  TMyConnectionStringBuilder b(
      [&](std::int32_t code) {
        const auto it = values.find(code);
        return it == values.end() ? Variant() : it->second;
      },
      [&](std::int32_t code, const Variant& value) { values[code] = value; });
  b.SetConnectionString(u"Server=s;Password=\"a;b\"");
  const auto before = values;
  const String text = Utf8ToString(std::string_view(reinterpret_cast<const char*>(Data), Size));
  try {
    b.SetConnectionString(text);
  } catch (const EConnectionStringError&) {
    if (values != before) __builtin_trap();
    return 0;
  }
  const auto read = values;
  const String written = b.GetConnectionString();
  b.SetConnectionString(String());
  b.SetConnectionString(written);
  if (values != read || b.GetConnectionString() != written) __builtin_trap();
  return 0;
}
