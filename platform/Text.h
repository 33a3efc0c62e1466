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

// Shorthand for literals written in UTF-8 in the sources: S("Créditos").
inline String S(std::string_view utf8) { return Utf8ToString(utf8); }

}  // namespace vl
