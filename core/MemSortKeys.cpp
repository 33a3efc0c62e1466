// Local sorting over extracted keys (see MemSortKeys.h).
#include "core/MemSortKeys.h"

#include "core/MemFieldCompare.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace vl {

namespace {

// How one column's values are held and compared.
enum class TKeyKind : std::uint8_t { Signed, Unsigned, Units, Bytes };

// The values of one sort column, by record position.
// Invariants: Null has one entry per record; Numbers (Signed/Unsigned) or
// Views (Units: UTF-16 code units; Bytes: [offset, length) into KeyBytes)
// likewise, the other empty.
struct TKeyColumn {
  TKeyKind Kind = TKeyKind::Signed;
  int Sign = 1;       // -1 for a descending column
  int NullSide = -1;  // what a null compares as against a value, before Sign
  std::vector<std::uint8_t> Null;
  std::vector<std::uint64_t> Numbers;  // signed values with the sign bit flipped
  std::vector<StringView> Units;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Views;
  std::string KeyBytes;

  std::string_view Key(std::uint32_t i) const { return {KeyBytes.data() + Views[i].first, Views[i].second}; }

  // Values i and j (not null) in ascending order.
  int CompareValues(std::uint32_t i, std::uint32_t j) const {
    switch (Kind) {
      case TKeyKind::Signed:
      case TKeyKind::Unsigned:
        return Numbers[i] < Numbers[j] ? -1 : (Numbers[j] < Numbers[i] ? 1 : 0);
      case TKeyKind::Units: {
        int c = Units[i].compare(Units[j]);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
      }
      default: {
        int c = Key(i).compare(Key(j));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
      }
    }
  }

  // Records i and j under this column, as CompareFields answers.
  int Compare(std::uint32_t i, std::uint32_t j) const {
    const bool ni = Null[i] != 0, nj = Null[j] != 0;
    int r;
    if (ni || nj) r = ni && nj ? 0 : (ni ? NullSide : -NullSide);
    else r = CompareValues(i, j);
    return r * Sign;
  }

  // Word `w` (0 or 1) of the order-keeping 128 bits of value i: the whole
  // value for numbers (word 1 is zero), else the first eight code units or
  // sixteen key bytes, big-end first, padded with zeros (a zero never occurs
  // inside a text or a key).
  std::uint64_t Prefix(std::uint32_t i, std::size_t w) const {
    if (Kind == TKeyKind::Signed || Kind == TKeyKind::Unsigned) return w == 0 ? Numbers[i] : 0;
    std::uint64_t p = 0;
    if (Kind == TKeyKind::Units) {
      const StringView u = Units[i];
      for (std::size_t k = 4 * w; k < 4 * w + 4; ++k) p = (p << 16) | (k < u.size() ? std::uint64_t(u[k]) : 0);
    } else {
      const std::string_view b = Key(i);
      for (std::size_t k = 8 * w; k < 8 * w + 8; ++k)
        p = (p << 8) | (k < b.size() ? std::uint64_t(std::uint8_t(b[k])) : 0);
    }
    return p;
  }
  bool PrefixIsWhole() const { return Kind == TKeyKind::Signed || Kind == TKeyKind::Unsigned; }
};

// One record in the array that is sorted.
struct TSortEntry {
  std::uint64_t Prefix[2];  // first column's prefix, inverted for a descending column
  std::uint32_t Pos;     // position in the list
  std::uint8_t Rank;     // first column: 0 sorts before the values (1), 2 after
};

// Reads one column of every record; false when the column cannot be keyed.
class TKeyReader {
 public:
  TKeyReader(TMemData& data, const TSortColumn& column, TKeyColumn& out)
      : FData(data), FField(column.FieldDesc), FOut(out) {
    const TCompareOptions options = data.GetSortOptions(column);
    FOptions = options;
    FType = FField->DataType();
    FTrim = FField->FFixed ? data.TrimFixedChar() : data.TrimVarChar();
    out.Sign = column.DescendingOrder ? -1 : 1;
    out.NullSide = options & coInvertNullOrder ? 1 : -1;
  }

  bool Supported() const {
    if (FField->IsCalculated() || FField->HasParent()) return false;
    if (FOptions & ~(coCaseInsensitive | coOrdinalCompare | coInvertNullOrder)) return false;
    return IsSignedInt(FType) || IsUnsignedInt(FType) || FType == dtBCD || FType == dtBoolean ||
           IsAnsiText(FType) || IsWideText(FType);
  }

  // Texts under a collation are keyed in the short form of printable ASCII
  // while every text of the column allows it, else all by the collator.
  bool Read(const std::vector<PItemHeader>& items) {
    const bool ascii = FAsciiKeys;
    if (ReadAll(items)) return true;
    return ascii && !FAsciiKeys && ReadAll(items);
  }

 private:
  bool ReadAll(const std::vector<PItemHeader>& items) {
    FOut.KeyBytes.clear();
    FOut.Kind = KindOf();
    FOut.Null.resize(items.size());
    if (FOut.Kind == TKeyKind::Signed || FOut.Kind == TKeyKind::Unsigned) FOut.Numbers.resize(items.size());
    else if (FOut.Kind == TKeyKind::Units) FOut.Units.resize(items.size());
    else FOut.Views.resize(items.size());
    for (std::uint32_t i = 0; i < items.size(); ++i) {
      std::uint8_t* rec = TBlockManager::GetRecordPtr(items[i]);
      const bool null = FData.GetNull(FField, rec);
      FOut.Null[i] = null;
      if (!Store(i, null ? nullptr : rec + FField->FOffset)) return false;
    }
    return true;
  }

  bool Ordinal() const { return (FOptions & coOrdinalCompare) != 0; }

  TKeyKind KindOf() const {
    if (IsSignedInt(FType) || FType == dtBCD || FType == dtBoolean) return TKeyKind::Signed;
    if (IsUnsignedInt(FType)) return TKeyKind::Unsigned;
    if (IsWideText(FType) && Ordinal()) return TKeyKind::Units;
    return TKeyKind::Bytes;  // ordinal 8-bit texts, or any text's collation key
  }

  // Value i from its field buffer (null: `p` is null and a neutral value is kept).
  bool Store(std::uint32_t i, const std::uint8_t* p) {
    switch (FOut.Kind) {
      case TKeyKind::Signed: {
        std::int64_t v = 0;
        if (p) v = FType == dtBoolean ? (ReadAs<std::uint16_t>(p) != 0 ? 1 : 0) : ReadSigned(p, FType);
        FOut.Numbers[i] = static_cast<std::uint64_t>(v) ^ (std::uint64_t(1) << 63);
        return true;
      }
      case TKeyKind::Unsigned:
        FOut.Numbers[i] = p ? ReadUnsigned(p, FType) : 0;
        return true;
      case TKeyKind::Units:
        FOut.Units[i] = p ? Trimmed(ReadWide(p, FType)) : StringView();
        return true;
      default:
        return p ? StoreBytes(i, p) : (FOut.Views[i] = {0, 0}, true);
    }
  }

  StringView Trimmed(StringView s) const { return FTrim ? TrimRight(s) : s; }

  // An 8-bit text's bytes when ordinal, else the collation key of the text.
  bool StoreBytes(std::uint32_t i, const std::uint8_t* p) {
    const std::size_t start = FOut.KeyBytes.size();
    if (IsAnsiText(FType)) {
      std::string_view a = ReadAnsi(p, FType);
      if (FTrim) a = TrimRight(a);
      if (Ordinal()) FOut.KeyBytes.append(a);
      else if (!AppendKey(AnsiToString(a))) return false;
    } else if (!AppendKey(Trimmed(ReadWide(p, FType)))) {
      return false;
    }
    const std::size_t length = FOut.KeyBytes.size() - start;
    if (FOut.KeyBytes.size() > UINT32_MAX) return false;
    FOut.Views[i] = {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length)};
    return true;
  }

  // The collation key of a text; a text that has no short key ends the
  // short form for the column (false, FAsciiKeys cleared).
  bool AppendKey(StringView text) {
    const bool caseInsensitive = FOptions & coCaseInsensitive;
    if (!FAsciiKeys) return AppendLocaleSortKey(text, caseInsensitive, FOut.KeyBytes);
    if (AppendAsciiLocaleSortKey(text, caseInsensitive, FOut.KeyBytes)) return true;
    FAsciiKeys = false;
    return false;
  }

  TMemData& FData;
  TFieldDesc* FField;
  TKeyColumn& FOut;
  TCompareOptions FOptions = 0;
  TDataType FType = dtUnknown;
  bool FTrim = false;
  bool FAsciiKeys = true;
};

// The entries of the first column, nulls ranked by where they sort.
std::vector<TSortEntry> MakeEntries(const TKeyColumn& first, std::size_t count) {
  std::vector<TSortEntry> entries(count);
  // A null against a value compares NullSide * Sign.
  const std::uint8_t nullRank = first.NullSide * first.Sign < 0 ? 0 : 2;
  for (std::uint32_t i = 0; i < count; ++i) {
    const bool null = first.Null[i] != 0;
    std::uint64_t high = null ? 0 : first.Prefix(i, 0), low = null ? 0 : first.Prefix(i, 1);
    if (first.Sign < 0) {
      high = ~high;
      low = ~low;
    }
    entries[i] = {{high, low}, i, null ? nullRank : std::uint8_t(1)};
  }
  return entries;
}

}  // namespace

bool SortItemsByKeys(TMemData& data, std::vector<PItemHeader>& items) {
  const std::vector<TSortColumn>& columns = data.IndexFields();
  if (columns.empty() || items.size() > UINT32_MAX) return false;
  std::vector<TKeyColumn> keys(columns.size());
  for (std::size_t c = 0; c < columns.size(); ++c) {
    TKeyReader reader(data, columns[c], keys[c]);
    if (!reader.Supported()) return false;
  }
  for (std::size_t c = 0; c < columns.size(); ++c) {
    TKeyReader reader(data, columns[c], keys[c]);
    if (!reader.Read(items)) return false;
  }
  std::vector<TSortEntry> entries = MakeEntries(keys[0], items.size());
  const bool wholeFirst = keys[0].PrefixIsWhole();
  std::sort(entries.begin(), entries.end(), [&](const TSortEntry& a, const TSortEntry& b) {
    if (a.Rank != b.Rank) return a.Rank < b.Rank;
    if (a.Prefix[0] != b.Prefix[0]) return a.Prefix[0] < b.Prefix[0];
    if (a.Prefix[1] != b.Prefix[1]) return a.Prefix[1] < b.Prefix[1];
    for (std::size_t c = wholeFirst || a.Rank != 1 ? 1 : 0; c < keys.size(); ++c)
      if (int r = keys[c].Compare(a.Pos, b.Pos)) return r < 0;
    return a.Pos < b.Pos;
  });
  std::vector<PItemHeader> sorted(items.size());
  for (std::size_t i = 0; i < entries.size(); ++i) sorted[i] = items[entries[i].Pos];
  items.swap(sorted);
  return true;
}

}  // namespace vl
