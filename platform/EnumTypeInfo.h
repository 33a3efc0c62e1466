// Names of enumeration values, for option texts and connection strings.
//
// C++ cannot name the values of an enumeration at run time, so each
// enumeration that users set by name gets one hand-written description next
// to its declaration:
//
//   inline constexpr char16_t const* kMyProtocolNames[] = {u"mpDefault", u"mpTCP", ...};
//   inline constexpr TEnumTypeInfo kMyProtocolType{u"TMyProtocol", kMyProtocolNames};
//
// Value i of the enumeration is ValueNames[i]; the values run from 0 without
// gaps. Names compare without regard to letter case.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/Text.h"

namespace vl {

struct TEnumTypeInfo {
  StringView TypeName;
  std::span<const char16_t* const> ValueNames;
};

// The name of `value`, or an empty view when it is out of range.
StringView EnumValueName(const TEnumTypeInfo& type, std::int32_t value);
// The value called `name` (any letter case), or nothing.
std::optional<std::int32_t> EnumValueByName(const TEnumTypeInfo& type, StringView name);

}  // namespace vl
