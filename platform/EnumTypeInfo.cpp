// Lookups over hand-written enumeration descriptions.
#include "platform/EnumTypeInfo.h"

namespace vl {

// Negative values and values past the last name give an empty view instead of throwing.
StringView EnumValueName(const TEnumTypeInfo& type, std::int32_t value) {
  if (value < 0 || static_cast<std::size_t>(value) >= type.ValueNames.size()) return {};
  return type.ValueNames[static_cast<std::size_t>(value)];
}

// A linear scan returns the first match, so with duplicate names the lower value wins.
std::optional<std::int32_t> EnumValueByName(const TEnumTypeInfo& type, StringView name) {
  for (std::size_t i = 0; i < type.ValueNames.size(); ++i)
    if (SameText(type.ValueNames[i], name)) return static_cast<std::int32_t>(i);
  return std::nullopt;
}

}  // namespace vl
