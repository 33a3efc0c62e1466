// Local sorting over keys read out of the records once.
// Each record's sort-column values are extracted before sorting (integers as
// numbers, texts as views or as the collation's byte keys), so a comparison
// touches a small dense entry instead of reading two records through the
// field accessors:
//
//   entry (24 bytes, sorted)            per column, by record position
//   +--------+------+------+            +------+----------------------+
//   | prefix | pos  | rank |            | null | value: integer, text |
//   | 2 u64  | u32  | u8   |            |      | view or key offsets  |
//   +--------+------+------+            +------+----------------------+
//
// `prefix` orders by the first column (its whole value for integers, the first
// eight code units or sixteen key bytes of texts); `rank` places its nulls. Equal
// prefixes fall back to the full values, then to the list position, so the
// order is the stable order of the record comparison.
#pragma once

#include <vector>

#include "core/MemRecordList.h"

namespace vl {

// Sorts `items` (the record list in list order) by data.IndexFields() as
// data.CompareRecords orders them, ties in list order. Returns false, leaving
// `items` as they are, when a column cannot be keyed (calculated or child
// fields, floating-point and date kinds, blobs, options beyond the case and
// ordinal ones); the caller then sorts by comparing records.
bool SortItemsByKeys(TMemData& data, std::vector<PItemHeader>& items);

}  // namespace vl
