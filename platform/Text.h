// Text model of the framework: UTF-16 `String` inside, UTF-8 and the 8-bit
// code page only at the edges. All conversions between them live here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

using String = std::u16string;            // UTF-16 text, the framework's own
using StringView = std::u16string_view;
using AnsiString = std::string;           // text in the configured 8-bit code page
using Utf8String = std::string;           // UTF-8 text (files, terminal, protocol)
using Bytes = std::vector<std::uint8_t>;  // raw bytes, never text

// The 8-bit code page used for AnsiString. Supported: 1252 (Windows-1252, the
// default) and 28591 (ISO-8859-1). SetAnsiCodePage throws on any other value.
unsigned AnsiCodePage();
void SetAnsiCodePage(unsigned codePage);

// UTF-8 <-> UTF-16. Malformed UTF-8 and unpaired surrogates become U+FFFD.
String Utf8ToString(std::string_view utf8);
Utf8String StringToUtf8(StringView text);
// StringToUtf8 / StringToAnsi written at the end of `out` (no text of its own).
void AppendStringAsUtf8(Utf8String& out, StringView text);
void AppendStringAsAnsi(AnsiString& out, StringView text);

// One code point at a time, for code that works on UTF-8 directly. Decode
// reads the character at `i` and advances past it; a malformed sequence
// (truncated, overlong, a surrogate, beyond U+10FFFF) yields U+FFFD and
// advances one byte. Requires i < utf8.size().
inline char32_t DecodeUtf8CodePoint(std::string_view utf8, std::size_t& i) {
  constexpr char32_t kReplacement = 0xFFFD;
  const auto b = static_cast<unsigned char>(utf8[i]);
  if (b < 0x80) { ++i; return b; }
  const int len = b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
  if (len == 0 || i + len > utf8.size()) { ++i; return kReplacement; }
  char32_t cp = len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
  for (int k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(utf8[i + k]);
    if ((c & 0xC0) != 0x80) { ++i; return kReplacement; }
    cp = (cp << 6) | (c & 0x3F);
  }
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

// The length of the longest prefix of `bytes` that is well-formed UTF-8: the
// offset of the first malformed or truncated sequence, else bytes.size().
inline std::size_t Utf8ValidPrefix(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t at = i;
    // Only a malformed sequence decodes to U+FFFD by advancing one byte (a
    // real U+FFFD takes three).
    if (DecodeUtf8CodePoint(bytes, i) == 0xFFFD && i == at + 1) return at;
  }
  return i;
}

inline void AppendUtf8(Utf8String& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 text as little-endian bytes (files written in UTF-16).
std::string StringToUtf16LE(StringView text);

// Code page <-> UTF-16. Characters the code page cannot hold become "?".
String AnsiToString(std::string_view ansi);
AnsiString StringToAnsi(StringView text);

// ASCII-only case folding, the way protocol keywords and option names compare.
String UpperCase(StringView s);
String LowerCase(StringView s);
bool SameText(StringView a, StringView b);

// Full Unicode case folding (every letter, not only ASCII).
String AnsiUpperCase(StringView s);
String AnsiLowerCase(StringView s);
bool AnsiSameText(StringView a, StringView b);

String IntToStr(std::int64_t value);
String Trim(StringView s);
// The text on one line: each control character (C0, DEL, C1) and each
// Unicode line or paragraph separator written as an escape ("\n", "\r",
// "\t", "\xHH", "\uHHHH"); anything else as it is.
String EscapeControlChars(StringView s);

// Shorthand for literals written in UTF-8 in the sources: S("Créditos").
inline String S(std::string_view utf8) { return Utf8ToString(utf8); }

}  // namespace vl
