// Row value descriptors: TMySqlBind locates one column's value inside a row
// buffer held by the packet layer; TMySqlBinds holds one per column.
#pragma once

#include <cassert>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vl {

// A NULL value has IsNull set, Offset 0 and Length 0. A value of a row that was
// described by the text or binary rule always lies within the row buffer.
struct TMySqlBind {
  bool IsNull = false;
  std::uint32_t Offset = 0;
  std::uint32_t Length = 0;
};

// Invariant: Items has one entry per column, fixed at creation; after a row
// was described, every non-NULL item satisfies Offset + Length <= BufferLength.
class TMySqlBinds {
 public:
  explicit TMySqlBinds(std::size_t count) : Items(count) {}

  std::size_t Count() const { return Items.size(); }
  bool IsNull(std::size_t index) const {
    assert(index < Items.size());
    return Items[index].IsNull;
  }
  // The value's bytes in the row buffer (empty for NULL).
  std::string_view Value(std::size_t index) const {
    assert(index < Items.size());
    const TMySqlBind& item = Items[index];
    if (item.IsNull || item.Length == 0) return {};
    assert(item.Offset + std::uint64_t{item.Length} <= BufferLength);
    return {reinterpret_cast<const char*>(Buffer) + item.Offset, item.Length};
  }

  std::vector<TMySqlBind> Items;
  const std::uint8_t* Buffer = nullptr;  // the row the items describe, set on every fetch
  std::uint32_t BufferLength = 0;
};

}  // namespace vl
