// Value comparison for the record storage: locale-aware and ordinal string
// comparison (8-bit and UTF-16), the partial-key and partial-compare rules,
// byte strings, variant ordering and the text-to-date conversion that filters
// and sorting rely on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Text.h"
#include "platform/Variant.h"

namespace vl {

// Bit set of comparison options.
using TCompareOptions = std::uint8_t;
inline constexpr TCompareOptions coCaseInsensitive = 1;  // ignore letter case
inline constexpr TCompareOptions coPartialKey = 2;       // the value must match the start of the field
inline constexpr TCompareOptions coPartialCompare = 4;   // the value must occur anywhere in the field
inline constexpr TCompareOptions coOrdinalCompare = 8;   // code units instead of the locale's collation
inline constexpr TCompareOptions coInvertNullOrder = 16; // nulls sort last

// Sign of a comparison result: -1, 0 or 1.
template <typename T>
inline int CompareValues(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Collation of the user's default locale (taken from the environment), in
// string-sort mode: punctuation counts. Falls back to code-unit order when
// the locale's collation cannot be opened.
int LocaleCompare(StringView a, StringView b, bool caseInsensitive);
// Code-unit order.
int OrdinalCompare(StringView a, StringView b);
// Appends to `key` the bytes of `text` under LocaleCompare's collation: two
// keys compared as unsigned bytes (the shorter first on a common start)
// order as LocaleCompare orders their texts. Returns false, appending
// nothing, where LocaleCompare would fall back to code-unit order.
bool AppendLocaleSortKey(StringView text, bool caseInsensitive, std::string& key);

// As AppendLocaleSortKey, for texts of printable ASCII only, in a shorter
// form (a byte or two per character) built without the collator. Keys of
// this form order as LocaleCompare orders their texts but must not be mixed
// with AppendLocaleSortKey's. Returns false, appending nothing, for any other
// text or where the locale's collation has no such form.
bool AppendAsciiLocaleSortKey(StringView text, bool caseInsensitive, std::string& key);

// 8-bit strings in the configured code page. With coOrdinalCompare a plain
// byte comparison, otherwise the locale's collation (case ignored with
// coCaseInsensitive).
int AnsiStrComp(std::string_view a, std::string_view b, TCompareOptions options);
// As AnsiStrComp, always ignoring case unless ordinal.
int AnsiCompareText(std::string_view a, std::string_view b, TCompareOptions options);
// UTF-16 strings: ordinal with coOrdinalCompare, else the locale's collation.
int WStrComp(StringView a, StringView b, TCompareOptions options);
// As WStrComp over the first `length` characters of each text.
int WStrLComp(StringView a, StringView b, std::size_t length, TCompareOptions options);

// `value` against `fieldValue` under the partial options: with
// coPartialCompare 0 when value occurs in fieldValue, else 1; with
// coPartialKey 1 when fieldValue is shorter than value, else value against as
// many leading characters of fieldValue (an empty value compares the whole
// text); otherwise a full comparison.
int CompareStrValues(std::string_view value, std::string_view fieldValue, TCompareOptions options);
int CompareWideStrValues(StringView value, StringView fieldValue, TCompareOptions options);
// The same rules for bytes; the full comparison is byte by byte, then the
// shorter value first.
int CompareBinValues(const std::uint8_t* value, std::size_t valueLen, const std::uint8_t* fieldValue,
                     std::size_t fieldLen, TCompareOptions options);

// Whether a variant holds text.
inline bool VarIsStr(const Variant& v) { return v.Type() == VarType::vtString; }

// Orders two variants: numbers (including dates, currency and Booleans)
// numerically, texts by the locale's collation, bytes byte-wise; a text
// against a number is compared as a number when it reads as one, else both
// as text. Null and Empty sort before everything else.
int VarCompare(const Variant& a, const Variant& b);
// Variant equality: Null equals Null, Null equals no value; a value that
// cannot be compared with the other is unequal.
bool VarEquals(const Variant& a, const Variant& b);

// Reads "yyyy-mm-dd", "yyyy-mm-dd hh:nn[:ss[.zzz]]" (also with "T"),
// "hh:nn[:ss[.zzz]]" or a plain number of days as a date-time.
bool TryStrToDateTime(StringView text, DateTime& value);

}  // namespace vl
