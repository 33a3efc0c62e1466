// Unit MemData: comparison of field values held in record buffers, by data
// type, as local sorting, key searches and filters need it.
#pragma once

#include <cstdint>

#include "core/MemData.h"

namespace vl {

// A value in the record format of `valueType` against a field value in the
// record format of `fieldType`: -1, 0 or 1 by the first value's relation to
// the second. Texts go through the container's string primitives (so a
// provider's collation applies), trimmed as the field's trim flags say.
int CompareFieldBuffers(TData& data, const std::uint8_t* value, TDataType valueType, const std::uint8_t* fieldValue,
                        TDataType fieldType, const TFieldDesc* field, TCompareOptions options);

}  // namespace vl
