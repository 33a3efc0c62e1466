// Value comparison for the record storage (see MemCompare.h).
#include "core/MemCompare.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/uset.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/Calendar.h"

namespace vl {

namespace {

// Printable ASCII under the locale's collation, as per-character ranks, where
// the collation allows it: every such character is one collation element
// (no expansion), no contraction or context is made of them alone, numeric
// ordering and French accent order are off. Two texts made only of such
// characters then compare as the collator compares them, level by level:
//
//   level     rank of a character (2..96)           compared
//   primary   its place ignoring accents and case   ranks in text order,
//   secondary its place ignoring case               the shorter text first
//   tertiary  its place                             on a common start
//
// A level decides only between texts equal on the levels before it (and so
// of equal length). A level is "plain" when it orders no two characters that
// the level before it holds equal; it is then skipped (for the root order of
// ASCII only the secondary level is plain).
// Invariants: when FUsable, every rank of every level is in 2..96, a
// character's rank on a level is fixed by its ranks on the later levels
// (ranks refine each other).
class TAsciiCollation {
 public:
  static constexpr char16_t kFirst = 0x20, kLast = 0x7E;
  static constexpr int kLevels = 3;

  explicit TAsciiCollation(UCollator* tertiary) { FUsable = tertiary && Build(tertiary); }

  bool Usable() const { return FUsable; }

  // Read as signed 16-bit units (a unit from 0x8000 up is negative), a text
  // is of the range when its least unit is at least kFirst and its greatest
  // at most kLast: two reductions the compiler runs several units at a time.
  static bool IsPrintableAscii(StringView s) {
    std::int16_t least = kLast, greatest = kFirst;
    for (char16_t c : s) {
      const auto v = static_cast<std::int16_t>(c);
      least = std::min(least, v);
      greatest = std::max(greatest, v);
    }
    return least >= kFirst && greatest <= kLast;
  }

  // Levels compared: primary and secondary, plus tertiary when case counts.
  int LevelCount(bool caseInsensitive) const { return caseInsensitive ? 2 : 3; }

  int Compare(StringView a, StringView b, bool caseInsensitive) const {
    for (int level = 0; level < LevelCount(caseInsensitive); ++level) {
      if (FPlain[level]) continue;
      const std::uint8_t* rank = FRank[level];
      const std::size_t n = std::min(a.size(), b.size());
      for (std::size_t i = 0; i < n; ++i)
        if (rank[a[i] - kFirst] != rank[b[i] - kFirst]) return rank[a[i] - kFirst] < rank[b[i] - kFirst] ? -1 : 1;
      if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    }
    return 0;
  }

  // The ranks of each compared level, levels parted by a 1 byte.
  void AppendKey(StringView s, bool caseInsensitive, std::string& key) const {
    bool first = true;
    for (int level = 0; level < LevelCount(caseInsensitive); ++level) {
      if (FPlain[level]) continue;
      if (!first) key.push_back('\x01');
      first = false;
      const std::uint8_t* rank = FRank[level];
      const std::size_t start = key.size();
      key.resize(start + s.size());
      char* out = key.data() + start;
      for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<char>(rank[s[i] - kFirst]);
    }
  }

 private:
  static constexpr int kCount = kLast - kFirst + 1;

  bool Build(UCollator* tertiary) {
    UErrorCode status = U_ZERO_ERROR;
    if (ucol_getAttribute(tertiary, UCOL_NUMERIC_COLLATION, &status) != UCOL_OFF ||
        ucol_getAttribute(tertiary, UCOL_FRENCH_COLLATION, &status) != UCOL_OFF ||
        ucol_getAttribute(tertiary, UCOL_CASE_LEVEL, &status) != UCOL_OFF || U_FAILURE(status))
      return false;
    if (!OneElementEach(tertiary)) return false;
    // Each character's sort key at tertiary strength: primary weights, 01,
    // secondary, 01, tertiary, 00. The ranks of a level come from the key
    // cut after that level.
    std::string keys[kCount];
    for (int i = 0; i < kCount; ++i) {
      const char16_t c = static_cast<char16_t>(kFirst + i);
      std::uint8_t buf[64];
      const int32_t n = ucol_getSortKey(tertiary, &c, 1, buf, sizeof buf);
      if (n <= 1 || n > static_cast<int32_t>(sizeof buf) || buf[0] == 1) return false;  // no primary weight
      keys[i].assign(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    for (int level = 0; level < kLevels; ++level) {
      std::string cut[kCount];
      for (int i = 0; i < kCount; ++i) cut[i] = CutAfterLevel(keys[i], level);
      RankLevel(cut, FRank[level]);
    }
    for (int level = 0; level < kLevels; ++level) {
      FPlain[level] = level > 0 && SameRanks(FRank[level - 1], FRank[level]);
      for (int i = 0; i < kCount; ++i) assert(FRank[level][i] >= 2 && FRank[level][i] <= kCount + 1);
      if (level > 0) assert(SameRanks(FRank[level], FRank[level - 1]));  // the finer level refines
    }
    return true;
  }

  // No character of the range expands to several elements, and no
  // contraction or context is made of such characters alone.
  static bool OneElementEach(UCollator* c) {
    UErrorCode status = U_ZERO_ERROR;
    USet* contractions = uset_openEmpty();
    USet* expansions = uset_openEmpty();
    USet* range = uset_open(kFirst, kLast);
    ucol_getContractionsAndExpansions(c, contractions, expansions, true, &status);
    bool ok = U_SUCCESS(status) && !uset_containsSome(expansions, range);
    for (int32_t i = 0; ok && i < uset_getItemCount(contractions); ++i) {
      UChar32 start, end;
      UChar text[64];
      UErrorCode itemStatus = U_ZERO_ERROR;
      const int32_t n = uset_getItem(contractions, i, &start, &end, text, 64, &itemStatus);
      // Only a contraction of printable characters alone can match inside
      // such a text (as "l" and a middle dot cannot).
      if (U_FAILURE(itemStatus) || (n > 0 && IsPrintableAscii(StringView(text, static_cast<std::size_t>(n)))))
        ok = false;
    }
    uset_close(contractions);
    uset_close(expansions);
    uset_close(range);
    return ok;
  }

  // The key up to the separator behind level `level` (0: primary).
  static std::string CutAfterLevel(const std::string& key, int level) {
    std::size_t end = 0;
    for (int l = 0; l <= level; ++l) {
      end = key.find('\x01', end);
      if (end == std::string::npos) return key;
      if (l < level) ++end;
    }
    return key.substr(0, end);
  }

  // Dense ranks from 2 by the order of `cut` (equal cuts share a rank).
  static void RankLevel(const std::string (&cut)[kCount], std::uint8_t (&rank)[kCount]) {
    int order[kCount];
    for (int i = 0; i < kCount; ++i) order[i] = i;
    std::sort(order, order + kCount, [&](int x, int y) { return cut[x] < cut[y]; });
    std::uint8_t r = 2;
    for (int i = 0; i < kCount; ++i) {
      if (i > 0 && cut[order[i - 1]] != cut[order[i]]) ++r;
      rank[order[i]] = r;
    }
  }

  // Whether `finer` tells apart no two characters that `coarser` holds equal.
  static bool SameRanks(const std::uint8_t (&coarser)[kCount], const std::uint8_t (&finer)[kCount]) {
    for (int i = 0; i < kCount; ++i)
      for (int j = 0; j < kCount; ++j)
        if (coarser[i] == coarser[j] && finer[i] != finer[j]) return false;
    return true;
  }

  bool FUsable = false;
  std::uint8_t FRank[kLevels][kCount] = {};
  bool FPlain[kLevels] = {};
};

// One collator per thread and strength, and the ASCII ranks taken from
// them: ICU collators must not be shared between threads while they compare.
// Invariant: each pointer is either null (the locale failed to open) or an
// open collator owned by this object.
class TLocaleCollators {
 public:
  TLocaleCollators()
      : FCaseSensitive(Open(UCOL_TERTIARY)),
        FCaseInsensitive(Open(UCOL_SECONDARY)),
        FAscii(FCaseInsensitive ? FCaseSensitive : nullptr) {}
  ~TLocaleCollators() {
    if (FCaseSensitive) ucol_close(FCaseSensitive);
    if (FCaseInsensitive) ucol_close(FCaseInsensitive);
  }
  TLocaleCollators(const TLocaleCollators&) = delete;
  TLocaleCollators& operator=(const TLocaleCollators&) = delete;

  UCollator* Get(bool caseInsensitive) const { return caseInsensitive ? FCaseInsensitive : FCaseSensitive; }
  // Usable only where both collators are open.
  const TAsciiCollation& Ascii() const { return FAscii; }

 private:
  static UCollator* Open(UCollationStrength strength) {
    UErrorCode status = U_ZERO_ERROR;
    // The C/POSIX environment has no language; its ICU stand-in orders like
    // bytes, so the language-neutral root order is used instead.
    const char* locale = uloc_getDefault();
    if (std::strcmp(locale, "en_US_POSIX") == 0) locale = "";
    UCollator* c = ucol_open(locale, &status);
    if (U_FAILURE(status)) {
      if (c) ucol_close(c);
      return nullptr;
    }
    ucol_setStrength(c, strength);
    // Punctuation and symbols take part in the order (string sort).
    ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    return c;
  }

  UCollator* FCaseSensitive = nullptr;
  UCollator* FCaseInsensitive = nullptr;
  TAsciiCollation FAscii;
};

const TLocaleCollators& Collators() {
  thread_local TLocaleCollators collators;
  return collators;
}

UCollator* Collator(bool caseInsensitive) { return Collators().Get(caseInsensitive); }


bool IsIntegral(VarType t) {
  return t == VarType::vtBoolean || t == VarType::vtInteger || t == VarType::vtInt64 || t == VarType::vtUInt64;
}

bool IsNumeric(VarType t) {
  return IsIntegral(t) || t == VarType::vtDouble || t == VarType::vtCurrency || t == VarType::vtDate;
}

// Two integral variants, exactly (an unsigned value above the signed range
// is greater than every signed one).
int CompareIntegral(const Variant& a, const Variant& b) {
  auto wide = [](const Variant& v) -> __int128 {
    if (v.Type() == VarType::vtUInt64) return static_cast<__int128>(std::stoull(StringToUtf8(v.AsString())));
    return v.AsInt64();
  };
  return CompareValues(wide(a), wide(b));
}

int CompareDoubles(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return CompareValues(std::isnan(a) ? 1 : 0, std::isnan(b) ? 1 : 0);
  return CompareValues(a, b);
}

bool TryAsDouble(const Variant& v, double& out) {
  try {
    out = v.AsDouble();
    return true;
  } catch (const EVariantError&) {
    return false;
  }
}

int CompareBytes(const Bytes& a, const Bytes& b) {
  return CompareBinValues(a.data(), a.size(), b.data(), b.size(), 0);
}

// A small cursor over ASCII date text.
struct TDateReader {
  StringView s;
  std::size_t pos = 0;

  bool AtEnd() const { return pos >= s.size(); }
  bool Take(char16_t c) {
    if (!AtEnd() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  // 1..maxDigits decimal digits.
  bool Number(int maxDigits, int& out, int* digits = nullptr) {
    int n = 0;
    out = 0;
    while (!AtEnd() && n < maxDigits && s[pos] >= u'0' && s[pos] <= u'9') {
      out = out * 10 + (s[pos] - u'0');
      ++pos;
      ++n;
    }
    if (digits) *digits = n;
    return n > 0;
  }
};

// "hh:nn[:ss[.zzz]]" as a fraction of a day.
bool ReadTime(TDateReader& r, double& fraction) {
  int h, n, sec = 0, ms = 0;
  if (!r.Number(2, h) || !r.Take(u':') || !r.Number(2, n)) return false;
  if (r.Take(u':')) {
    if (!r.Number(2, sec)) return false;
    if (r.Take(u'.')) {
      int digits;
      if (!r.Number(3, ms, &digits)) return false;
      while (digits++ < 3) ms *= 10;
    }
  }
  if (h > 23 || n > 59 || sec > 59) return false;
  fraction = ((h * 60.0 + n) * 60.0 + sec + ms / 1000.0) / 86400.0;
  return true;
}

}  // namespace

int OrdinalCompare(StringView a, StringView b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int LocaleCompare(StringView a, StringView b, bool caseInsensitive) {
  const TLocaleCollators& collators = Collators();
  UCollator* c = collators.Get(caseInsensitive);
  if (!c) return OrdinalCompare(a, b);
  const TAsciiCollation& ascii = collators.Ascii();
  if (ascii.Usable() && TAsciiCollation::IsPrintableAscii(a) && TAsciiCollation::IsPrintableAscii(b))
    return ascii.Compare(a, b, caseInsensitive);
  if (a.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) ||
      b.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
    return OrdinalCompare(a, b);
  UCollationResult r = ucol_strcoll(c, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                    static_cast<int32_t>(b.size()));
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

bool AppendLocaleSortKey(StringView text, bool caseInsensitive, std::string& key) {
  UCollator* c = Collator(caseInsensitive);
  if (!c || text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return false;
  const std::size_t start = key.size();
  const auto length = static_cast<int32_t>(text.size());
  // Usually one call: the room first offered fits most texts.
  std::size_t room = std::min<std::size_t>(text.size() * 2 + 16, std::numeric_limits<int32_t>::max());
  for (;;) {
    key.resize(start + room);
    auto* out = reinterpret_cast<std::uint8_t*>(key.data() + start);
    const int32_t need = ucol_getSortKey(c, text.data(), length, out, static_cast<int32_t>(room));
    if (need <= 0) {
      key.resize(start);
      return false;
    }
    if (static_cast<std::size_t>(need) <= room) {
      key.resize(start + static_cast<std::size_t>(need) - 1);  // without the closing zero byte
      return true;
    }
    room = static_cast<std::size_t>(need);
  }
}

bool AppendAsciiLocaleSortKey(StringView text, bool caseInsensitive, std::string& key) {
  const TAsciiCollation& ascii = Collators().Ascii();
  if (!ascii.Usable() || !TAsciiCollation::IsPrintableAscii(text)) return false;
  ascii.AppendKey(text, caseInsensitive, key);
  return true;
}

int AnsiStrComp(std::string_view a, std::string_view b, TCompareOptions options) {
  if (options & coOrdinalCompare) {
    int c = a.compare(b);  // char_traits<char> compares as unsigned bytes
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return LocaleCompare(AnsiToString(a), AnsiToString(b), options & coCaseInsensitive);
}

int AnsiCompareText(std::string_view a, std::string_view b, TCompareOptions options) {
  return AnsiStrComp(a, b, options | coCaseInsensitive);
}

int WStrComp(StringView a, StringView b, TCompareOptions options) {
  if (options & coOrdinalCompare) return OrdinalCompare(a, b);
  return LocaleCompare(a, b, options & coCaseInsensitive);
}

int WStrLComp(StringView a, StringView b, std::size_t length, TCompareOptions options) {
  return WStrComp(a.substr(0, length), b.substr(0, length), options);
}

int CompareWideStrValues(StringView value, StringView fieldValue, TCompareOptions options) {
  if (options & coPartialCompare) {
    if (options & coCaseInsensitive)
      return AnsiUpperCase(fieldValue).find(AnsiUpperCase(value)) != String::npos ? 0 : 1;
    return fieldValue.find(value) != StringView::npos ? 0 : 1;
  }
  if (options & coPartialKey) {
    if (fieldValue.size() < value.size()) return 1;
    if (value.empty()) return WStrComp(value, fieldValue, options);
    return WStrLComp(value, fieldValue, value.size(), options);
  }
  return WStrComp(value, fieldValue, options);
}

int CompareStrValues(std::string_view value, std::string_view fieldValue, TCompareOptions options) {
  if (options & coOrdinalCompare) {
    if (options & coPartialCompare) {
      if (options & coCaseInsensitive) return CompareWideStrValues(AnsiToString(value), AnsiToString(fieldValue), options);
      return fieldValue.find(value) != std::string_view::npos ? 0 : 1;
    }
    if (options & coPartialKey) {
      if (fieldValue.size() < value.size()) return 1;
      if (!value.empty()) fieldValue = fieldValue.substr(0, value.size());
    }
    return AnsiStrComp(value, fieldValue, options);
  }
  return CompareWideStrValues(AnsiToString(value), AnsiToString(fieldValue), options);
}

int CompareBinValues(const std::uint8_t* value, std::size_t valueLen, const std::uint8_t* fieldValue,
                     std::size_t fieldLen, TCompareOptions options) {
  if (options & coPartialCompare) {
    if (valueLen == 0) return 0;
    if (valueLen > fieldLen) return 1;
    return std::search(fieldValue, fieldValue + fieldLen, value, value + valueLen) != fieldValue + fieldLen ? 0 : 1;
  }
  if (options & coPartialKey) {
    if (fieldLen < valueLen) return 1;
    if (valueLen > 0) fieldLen = valueLen;
  }
  std::size_t n = std::min(valueLen, fieldLen);
  int c = n ? std::memcmp(value, fieldValue, n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return CompareValues(valueLen, fieldLen);
}

int VarCompare(const Variant& a, const Variant& b) {
  const VarType ta = a.Type(), tb = b.Type();
  if (a.IsClear() || b.IsClear()) return CompareValues(a.IsClear() ? 0 : 1, b.IsClear() ? 0 : 1);
  if (IsIntegral(ta) && IsIntegral(tb)) return CompareIntegral(a, b);
  if (IsNumeric(ta) && IsNumeric(tb)) return CompareDoubles(a.AsDouble(), b.AsDouble());
  if (ta == VarType::vtString && tb == VarType::vtString) return LocaleCompare(a.AsString(), b.AsString(), false);
  if (ta == VarType::vtBytes && tb == VarType::vtBytes) return CompareBytes(a.AsBytes(), b.AsBytes());
  // Mixed kinds: a number against a text that reads as a number (or as a
  // date, for date values) compares numerically; otherwise both as text.
  if (IsNumeric(ta) || IsNumeric(tb)) {
    const Variant& text = IsNumeric(ta) ? b : a;
    const Variant& number = IsNumeric(ta) ? a : b;
    double x;
    bool ok = TryAsDouble(text, x);
    if (!ok && number.Type() == VarType::vtDate && text.Type() == VarType::vtString) {
      DateTime dt;
      ok = TryStrToDateTime(text.AsString(), dt);
      x = dt.Value;
    }
    if (ok) {
      int c = CompareDoubles(number.AsDouble(), x);
      return IsNumeric(ta) ? c : -c;
    }
  }
  return LocaleCompare(a.AsString(), b.AsString(), false);
}

bool VarEquals(const Variant& a, const Variant& b) {
  if (a.IsClear() || b.IsClear()) return a.IsClear() && b.IsClear();
  if (a.Type() == b.Type()) return a == b;
  if (VarIsStr(a) && VarIsStr(b)) return a.AsString() == b.AsString();
  if (IsNumeric(a.Type()) || IsNumeric(b.Type())) {
    const Variant& other = IsNumeric(a.Type()) ? b : a;
    if (!IsNumeric(other.Type())) {
      double x;
      if (!TryAsDouble(other, x)) return false;
    }
  }
  return VarCompare(a, b) == 0;
}

bool TryStrToDateTime(StringView text, DateTime& value) {
  String t = Trim(text);
  TDateReader r{t};
  int y, m, d, digits;
  double fraction = 0;
  if (r.Number(4, y, &digits) && digits == 4 && r.Take(u'-')) {
    if (!r.Number(2, m) || !r.Take(u'-') || !r.Number(2, d)) return false;
    if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
    if (!r.AtEnd()) {
      if (!r.Take(u' ') && !r.Take(u'T')) return false;
      if (!ReadTime(r, fraction) || !r.AtEnd()) return false;
    }
    double days = static_cast<double>(DateToDayNumber(y, m, d) - kDateTimeOriginDay);
    value.Value = days >= 0 ? days + fraction : days - fraction;
    return true;
  }
  r.pos = 0;
  if (ReadTime(r, fraction) && r.AtEnd()) {
    value.Value = fraction;
    return true;
  }
  double days;
  if (TryAsDouble(Variant(t), days) && std::isfinite(days)) {
    value.Value = days;
    return true;
  }
  return false;
}

}  // namespace vl
