// Formatted messages: fills "%s", "%d", "%-.64s", "%X", "%5.2f"-style formats
// the way the framework's message texts are written.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <variant>

#include "platform/Text.h"

namespace vl {

// One argument of Format: an integer, a floating-point number or a text.
// Narrow strings are taken as UTF-8.
class FormatArg {
 public:
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
  FormatArg(T v) : FValue(static_cast<std::int64_t>(v)) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T>, int> = 0>
  FormatArg(T v) : FValue(static_cast<std::uint64_t>(v)) {}
  FormatArg(double v) : FValue(v) {}
  FormatArg(StringView v) : FValue(String(v)) {}
  FormatArg(const String& v) : FValue(v) {}
  FormatArg(const char16_t* v) : FValue(String(v)) {}
  FormatArg(std::string_view utf8) : FValue(Utf8ToString(utf8)) {}
  FormatArg(const std::string& utf8) : FValue(Utf8ToString(utf8)) {}
  FormatArg(const char* utf8) : FValue(Utf8ToString(utf8)) {}

  const std::variant<std::int64_t, std::uint64_t, double, String>& Value() const { return FValue; }

 private:
  std::variant<std::int64_t, std::uint64_t, double, String> FValue;
};

// Format specifiers: "%" [index ":"] ["-"] [width] ["." precision] type, with
// type one of d u x X s f e g c and "%%" for a percent sign. Width and
// precision may be "*" (taken from the arguments). A format that does not
// match its arguments throws EConvertError.
String Format(StringView fmt, std::initializer_list<FormatArg> args);

}  // namespace vl
