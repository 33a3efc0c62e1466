// Conversions between UTF-16, UTF-8 and the configured 8-bit code page, and
// case folding.
#include "platform/Text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>
#include <atomic>
#include <stdexcept>
#include <unordered_map>

namespace vl {
namespace {

// U+FFFD, written in place of a surrogate code unit that has no partner when text is encoded as
// UTF-8.
constexpr char16_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80..0x9F; 0 marks the five undefined positions, which
// map to the C1 control of the same value, as the platform's converter does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// SetAnsiCodePage allows only 1252 or 28591. Each byte conversion reads this value with relaxed
// ordering. Under 28591 every byte maps to the code unit of the same value, and the reverse holds
// up to 0xFF.
std::atomic<unsigned> gCodePage{1252};

// Only bytes 0x80..0x9F differ between the two code pages. For example, 0x80 becomes U+20AC under
// 1252, while 0x81, an undefined position, stays U+0081.
char16_t AnsiByteToChar(unsigned char b) {
  if (gCodePage.load(std::memory_order_relaxed) == 1252 && b >= 0x80 && b <= 0x9F) {
    char16_t c = kCp1252High[b - 0x80];
    return c ? c : char16_t(b);
  }
  return char16_t(b);
}

// Built once, on first use, as a function-local static. It maps each defined high character of
// 1252 back to its byte, for example U+20AC to 0x80, and skips the zero entries.
const std::unordered_map<char16_t, unsigned char>& Cp1252Reverse() {
  static const std::unordered_map<char16_t, unsigned char> table = [] {
    std::unordered_map<char16_t, unsigned char> t;
    for (unsigned i = 0; i < kCp1252High.size(); ++i)
      if (kCp1252High[i]) t[kCp1252High[i]] = static_cast<unsigned char>(0x80 + i);
    return t;
  }();
  return table;
}

// Round-trips AnsiByteToChar under 1252. A C1 code unit whose byte is undefined maps back to
// itself (U+0081 gives 0x81). A C1 code unit whose byte means another character gives '?' (U+0080
// gives '?', because 0x80 is the euro sign). 0xA0..0xFF is shared by both pages. Anything higher
// is looked up in the reverse table.
unsigned char CharToAnsiByte(char16_t c) {
  bool cp1252 = gCodePage.load(std::memory_order_relaxed) == 1252;
  if (c < 0x80) return static_cast<unsigned char>(c);
  if (cp1252) {
    if (c >= 0x80 && c <= 0x9F) {
      bool undefined = kCp1252High[c - 0x80] == 0;
      return undefined ? static_cast<unsigned char>(c) : '?';
    }
    if (c <= 0xFF) return static_cast<unsigned char>(c);
    auto it = Cp1252Reverse().find(c);
    return it == Cp1252Reverse().end() ? '?' : it->second;
  }
  return c <= 0xFF ? static_cast<unsigned char>(c) : '?';
}

// A code point above the BMP is split into a surrogate pair. For example, U+1F600 becomes 0xF600
// after the subtraction, which gives D83D (0xD800 + 0x3D) and DE00 (0xDC00 + 0x200). Callers pass
// decoded code points no higher than U+10FFFF.
void AppendCodePoint(String& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// U16_NEXT reads a surrogate pair as one code point, so supplementary letters are mapped too. Each
// code point maps to exactly one code point, so a mapping that would change the length is not
// applied.
String MapCodePoints(StringView s, UChar32 (*map)(UChar32)) {
  String out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    UChar32 c;
    U16_NEXT(s.data(), i, s.size(), c);
    AppendCodePoint(out, static_cast<char32_t>(map(c)));
  }
  return out;
}

}  // namespace

unsigned AnsiCodePage() { return gCodePage.load(); }

// When the value is rejected, the exception leaves the current code page unchanged.
void SetAnsiCodePage(unsigned codePage) {
  if (codePage != 1252 && codePage != 28591)
    throw std::invalid_argument("unsupported code page " + std::to_string(codePage));
  gCodePage.store(codePage);
}

String Utf8ToString(std::string_view in) {
  String out;
  // Each input byte yields at most one code unit, since a four-byte sequence yields two units. So
  // in.size() is an upper bound.
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) AppendCodePoint(out, DecodeUtf8CodePoint(in, i));
  return out;
}

Utf8String StringToUtf8(StringView in) {
  Utf8String out;
  AppendStringAsUtf8(out, in);
  return out;
}

// Sized once for the longest result (three bytes per code unit; a pair's
// four bytes stand for two units), written through a pointer, cut back.
void AppendStringAsUtf8(Utf8String& out, StringView in) {
  // Text already in `out` is kept; the encoded text is written after `start`.
  const std::size_t start = out.size();
  out.resize(start + 3 * in.size());
  char* p = out.data() + start;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp < 0x80) {
      *p++ = static_cast<char>(cp);
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      // The pair is combined into one code point. For example, D83D DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600, written as four bytes.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    // Only the lead byte and the middle bytes are chosen here. Every multi-byte form ends with the
    // low six bits, written just after this branch.
    if (cp < 0x800) {
      *p++ = static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (cp >> 12));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (cp >> 18));
      *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  // Cuts off the unused part of the worst-case reservation. For example, "é" reserved three bytes
  // and wrote two.
  out.resize(std::size_t(p - out.data()));
}

std::string StringToUtf16LE(StringView text) {
  // Two bytes per code unit, low byte first. Surrogates are copied as they are, without being
  // paired or replaced.
  std::string out(text.size() * 2, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    out[2 * i] = static_cast<char>(text[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return out;
}

String AnsiToString(std::string_view ansi) {
  String out(ansi.size(), u'\0');
  for (size_t i = 0; i < ansi.size(); ++i) out[i] = AnsiByteToChar(static_cast<unsigned char>(ansi[i]));
  return out;
}

AnsiString StringToAnsi(StringView text) {
  AnsiString out;
  AppendStringAsAnsi(out, text);
  return out;
}

void AppendStringAsAnsi(AnsiString& out, StringView text) {
  const std::size_t start = out.size();
  // At most one byte per code unit. A surrogate pair writes one byte for two units, so the final
  // resize can shrink the result.
  out.resize(start + text.size());
  char* p = out.data() + start;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // A surrogate pair is one character and becomes one "?".
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
    *p++ = static_cast<char>(c >= 0xD800 && c <= 0xDFFF ? '?' : CharToAnsiByte(c));
  }
  out.resize(std::size_t(p - out.data()));
}

String UpperCase(StringView s) {
  String out(s);
  for (auto& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return out;
}

String LowerCase(StringView s) {
  String out(s);
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return out;
}

// ASCII folding never changes length, so a length mismatch already proves the texts differ.
bool SameText(StringView a, StringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

String AnsiUpperCase(StringView s) { return MapCodePoints(s, u_toupper); }
String AnsiLowerCase(StringView s) { return MapCodePoints(s, u_tolower); }

bool AnsiSameText(StringView a, StringView b) {
  UErrorCode err = U_ZERO_ERROR;
  // The strings are equal only when the comparison reports 0 and ICU reports no error.
  return u_strCaseCompare(reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                          reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()),
                          U_FOLD_CASE_DEFAULT, &err) == 0 && U_SUCCESS(err);
}

String IntToStr(std::int64_t value) {
  // std::to_string of an integer gives plain ASCII digits and a sign. Each char widens to one code
  // unit.
  auto s = std::to_string(value);
  return String(s.begin(), s.end());
}

String Trim(StringView s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return String(s.substr(b, e - b));
}

String EscapeControlChars(StringView s) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  String out;
  out.reserve(s.size());
  for (const char16_t ch : s) {
    switch (ch) {
      case u'\n': out += u"\\n"; continue;
      case u'\r': out += u"\\r"; continue;
      case u'\t': out += u"\\t"; continue;
      default: break;
    }
    // Covers C0 controls other than the three named escapes, plus DEL, as two hex digits. For
    // example, 0x1B becomes "\x1B".
    if (ch < 0x20 || ch == 0x7F) {
      out += u"\\x";
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    } else if ((ch >= 0x80 && ch < 0xA0) || ch == 0x2028 || ch == 0x2029) {
      out += u"\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(ch >> shift) & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace vl
