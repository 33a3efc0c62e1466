// Case- and accent-insensitive LIKE: folding to the search form and matching.
#include "app/SearchFold.h"

#include "platform/Text.h"

#include <sqlite3.h>

#include <QChar>
#include <QString>
#include <array>
#include <cassert>
#include <cstring>
#include <memory>

namespace vl {
namespace {

// MatchAt makes this byte consume one whole UTF-8 character of the text, however many bytes it
// has.
constexpr char kAnyChar = '\0';  // "_" inside a compiled segment

// The folded form of every BMP character, computed once.
const std::array<char16_t, 0x10000>& FoldTable() {
  // Held through a static unique_ptr on the heap: 65536 entries of char16_t, built on first use.
  static const auto table = [] {
    auto t = std::make_unique<std::array<char16_t, 0x10000>>();
    for (std::uint32_t c = 0; c < 0x10000; ++c) {
      QChar ch(static_cast<char16_t>(c));
      // Follows the first character of each canonical decomposition down to a base letter, e.g.
      // U+01D6 → U+00FC → "u", then case-folds it.
      while (ch.decompositionTag() == QChar::Canonical) {
        const QString d = ch.decomposition();
        // Stops on an empty decomposition or one that starts with the character itself, so the
        // loop cannot run forever.
        if (d.isEmpty() || d[0] == ch) break;
        ch = d[0];
      }
      (*t)[c] = ch.toCaseFolded().unicode();
    }
    return t;
  }();
  return *table;
}

// Folded forms of the code points below U+0800 (the one- and two-byte UTF-8
// sequences), as a table the hot loop reads without decoding.
const std::array<char16_t, 0x800>& ShortFold() {
  static const auto table = [] {
    std::array<char16_t, 0x800> t{};
    // A small contiguous copy of the first 0x800 entries, indexed directly from one- and two-byte
    // sequences.
    for (std::size_t c = 0; c < t.size(); ++c) t[c] = FoldTable()[c];
    return t;
  }();
  return table;
}

// Eight ASCII bytes at once: "A".."Z" become "a".."z", nothing else changes.
std::uint64_t LowerAscii8(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  // All input bytes are below 0x80, so adding at most 0x3F cannot carry into the next byte.
  const std::uint64_t aboveA = w + (0x80 - 'A') * ones;
  const std::uint64_t aboveZ = w + (0x80 - 'Z' - 1) * ones;
  // High bits set from aboveA and clear from aboveZ mark exactly "A".."Z": 'A' (0x41) gives 0x80
  // and 0x66, so it is marked. '[' (0x5B) gives 0x80 in aboveZ, so it is not.
  const std::uint64_t upper = aboveA & ~aboveZ & (0x80 * ones);
  // Shifting 0x80 right by 2 gives 0x20, the ASCII case bit: 0x41 | 0x20 = 0x61 ('a').
  return w | (upper >> 2);
}

// Folds into `buf` (grown, never shrunk) and returns the folded text in it.
std::string_view FoldInto(std::string_view utf8, std::string& buf) {
  const auto& shortFold = ShortFold();
  const auto& table = FoldTable();
  // A character's folded form takes at most 3 bytes where it took 2.
  const std::size_t need = utf8.size() + utf8.size() / 2 + 4;
  if (buf.size() < need) buf.resize(need);
  char* o = buf.data();
  const char* const base = o;
  const char* s = utf8.data();
  std::size_t i = 0;
  const std::size_t n = utf8.size();
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      // Fast path only when all eight bytes are ASCII; any lead or continuation byte sends this
      // position to the per-character path.
      if ((w & 0x8080808080808080ULL) == 0) {
        w = LowerAscii8(w);
        std::memcpy(o, &w, 8);
        o += 8;
        i += 8;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      *o++ = static_cast<char>(shortFold[b]);
      ++i;
      continue;
    }
    char32_t f;
    // A valid two-byte sequence indexes ShortFold directly: "É" (C3 89) gives (0x03 << 6) | 0x09 =
    // 0xC9.
    if (b >= 0xC2 && b < 0xE0 && i + 1 < n && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      f = shortFold[((b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F)];
      i += 2;
    } else {
      const char32_t c = DecodeUtf8CodePoint(utf8, i);
      // Characters above the BMP are not in the table and pass through unchanged.
      f = c < 0x10000 ? table[c] : c;
    }
    if (f < 0x80) {
      *o++ = static_cast<char>(f);
    } else {
      std::string enc;
      AppendUtf8(enc, f);
      for (char e : enc) *o++ = e;
    }
  }
  // The view points into buf and is only valid until buf is next written or resized.
  return std::string_view(base, static_cast<std::size_t>(o - base));
}

std::size_t Utf8CharLength(unsigned char lead) {
  // A continuation byte or stray lead byte counts as one byte, so scanning still moves forward.
  return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Matches `seg` at byte `pos` of `text`; returns the end or npos.
std::size_t MatchAt(std::string_view seg, std::string_view text, std::size_t pos) {
  for (std::size_t k = 0; k < seg.size(); ++k) {
    if (pos >= text.size()) return std::string_view::npos;
    if (seg[k] == kAnyChar) {
      pos += Utf8CharLength(static_cast<unsigned char>(text[pos]));
      if (pos > text.size()) return std::string_view::npos;
    } else if (seg[k] != text[pos]) {
      return std::string_view::npos;
    } else {
      ++pos;
    }
  }
  return pos;
}

bool IsCharStart(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Leftmost match of `seg` at or after `pos`; returns its end or npos.
std::size_t FindFrom(std::string_view seg, std::string_view text, std::size_t pos) {
  if (seg.find(kAnyChar) == std::string_view::npos) {
    const auto at = text.find(seg, pos);
    return at == std::string_view::npos ? at : at + seg.size();
  }
  // Tries each character start, including the end of the text, and returns the end of the first
  // (leftmost) match.
  for (std::size_t start = pos; start <= text.size(); ++start) {
    if (start < text.size() && !IsCharStart(text[start])) continue;
    const auto end = MatchAt(seg, text, start);
    if (end != std::string_view::npos) return end;
  }
  return std::string_view::npos;
}

std::size_t CharCount(std::string_view seg) {
  std::size_t n = 0;
  for (char c : seg) n += c == kAnyChar || IsCharStart(c);
  return n;
}

// The byte offset where the last `chars` characters of `text` start, or npos.
std::size_t StartOfLastChars(std::string_view text, std::size_t chars) {
  // For "abç" (a b C3 A7) with chars 2, pos steps back over A7, counts C3 and 'b', and returns 1.
  std::size_t pos = text.size();
  while (chars > 0) {
    if (pos == 0) return std::string_view::npos;
    --pos;
    if (IsCharStart(text[pos])) --chars;
  }
  return pos;
}

void LikeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  for (int k = 0; k < argc; ++k)
    if (sqlite3_value_type(argv[k]) == SQLITE_NULL) return;  // NULL result: no match
  // Slot 0 caches the compiled pattern on argument 0, so SQLite can reuse it across rows while the
  // pattern stays the same.
  auto* pattern = static_cast<TLikePattern*>(sqlite3_get_auxdata(ctx, 0));
  if (pattern == nullptr) {
    char32_t escape = 0;
    if (argc == 3) {
      const auto* e = reinterpret_cast<const char*>(sqlite3_value_text(argv[2]));
      std::string_view es(e, static_cast<std::size_t>(sqlite3_value_bytes(argv[2])));
      std::size_t i = 0;
      // The escape must decode to exactly one code point; an empty escape or a longer one is an
      // error.
      if (es.empty() || (escape = DecodeUtf8CodePoint(es, i), i != es.size())) {
        sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
        return;
      }
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    pattern = new TLikePattern(std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))), escape);
    sqlite3_set_auxdata(ctx, 0, pattern, [](void* p) { delete static_cast<TLikePattern*>(p); });
    // Read back because SQLite may not have kept the pointer; null here is reported as out of
    // memory.
    pattern = static_cast<TLikePattern*>(sqlite3_get_auxdata(ctx, 0));
    if (pattern == nullptr) {
      sqlite3_result_error_nomem(ctx);
      return;
    }
  }
  const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  // One buffer per thread, reused across rows so folding the text seldom allocates.
  thread_local std::string buf;
  const auto folded = FoldInto(std::string_view(t, static_cast<std::size_t>(sqlite3_value_bytes(argv[1]))), buf);
  sqlite3_result_int(ctx, pattern->Matches(folded) ? 1 : 0);
}

}  // namespace

char32_t FoldChar(char32_t c) { return c < 0x10000 ? FoldTable()[c] : c; }

std::string_view FoldUtf8(std::string_view utf8, std::string& buf) { return FoldInto(utf8, buf); }

std::string FoldUtf8(std::string_view utf8) {
  std::string buf;
  return std::string(FoldInto(utf8, buf));
}

TLikePattern::TLikePattern(std::string_view utf8Pattern, char32_t escape) {
  // The first segment always exists, so a pattern with no "%" compiles to one segment. "Jo_o%"
  // becomes ["jo", U+0000, "o"] and "".
  FSegments.emplace_back();
  std::size_t i = 0;
  while (i < utf8Pattern.size()) {
    char32_t c = DecodeUtf8CodePoint(utf8Pattern, i);
    if (escape != 0 && c == escape) {
      if (i >= utf8Pattern.size()) break;  // a trailing escape stands for nothing
      // The escaped character is folded and kept as a literal, so an escaped "%" or "_" joins the
      // current segment.
      AppendUtf8(FSegments.back(), FoldChar(DecodeUtf8CodePoint(utf8Pattern, i)));
    } else if (c == U'%') {
      FSegments.emplace_back();
      ++FPercentCount;
    } else if (c == U'_') {
      FSegments.back().push_back(kAnyChar);
    } else {
      AppendUtf8(FSegments.back(), FoldChar(c));
    }
  }
  assert(FSegments.size() == FPercentCount + 1);
}

bool TLikePattern::Matches(std::string_view text) const {
  // Without "%", the single segment must span the whole text.
  if (FPercentCount == 0) return MatchAt(FSegments[0], text, 0) == text.size();
  // The first segment is anchored at the text's start.
  std::size_t pos = MatchAt(FSegments.front(), text, 0);
  if (pos == std::string_view::npos) return false;
  for (std::size_t k = 1; k + 1 < FSegments.size(); ++k) {
    if (FSegments[k].empty()) continue;
    // Taking the leftmost end for each middle segment leaves the most room for the segments after
    // it.
    pos = FindFrom(FSegments[k], text, pos);
    if (pos == std::string_view::npos) return false;
  }
  const std::string& last = FSegments.back();
  // The last segment is anchored at the end, counted back by characters. It must start at or after
  // pos so it does not overlap the segments before it.
  const std::size_t start = StartOfLastChars(text, CharCount(last));
  if (start == std::string_view::npos || start < pos) return false;
  return MatchAt(last, text, start) == text.size();
}

std::optional<std::string_view> TLikePattern::PlainInfix() const {
  // Only the shape "", TEXT, "" with no "_" byte in TEXT qualifies.
  if (FPercentCount != 2 || !FSegments[0].empty() || !FSegments[2].empty() ||
      FSegments[1].find(kAnyChar) != std::string::npos)
    return std::nullopt;
  return std::string_view(FSegments[1]);
}

void RegisterFoldedLike(sqlite3* db) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  // Registered for two and three arguments, replacing SQLite's built-in like for both LIKE and
  // LIKE … ESCAPE.
  sqlite3_create_function(db, "like", 2, flags, nullptr, LikeFunction, nullptr, nullptr);
  sqlite3_create_function(db, "like", 3, flags, nullptr, LikeFunction, nullptr, nullptr);
}

}  // namespace vl
