// Conversions between UTF-16, UTF-8 and the 8-bit code page; case folding.
#include <gtest/gtest.h>

#include "platform/Text.h"

using namespace vl;

TEST(Text, Utf8RoundTripAcrossPlanes) {
  const char* samples[] = {"", "abc", "Créditos", "coração", "“aspas” – —", "𝄞 clef", "日本語"};
  for (const char* s : samples) EXPECT_EQ(StringToUtf8(Utf8ToString(s)), s) << s;
  EXPECT_EQ(Utf8ToString("𝄞").size(), 2u);  // a surrogate pair
}

TEST(Text, Utf16LittleEndianBytes) {
  EXPECT_EQ(StringToUtf16LE(u"a\u00E9\U0001F600"), std::string("a\0\xE9\0\x3D\xD8\x00\xDE", 8));
  EXPECT_EQ(StringToUtf16LE(u""), "");
}

TEST(Text, MalformedUtf8BecomesReplacement) {
  struct Case { std::string in; String out; } cases[] = {
      {"\xC3", u"\uFFFD"},                 // truncated sequence
      {"a\x80" "b", u"a\uFFFDb"},          // stray continuation byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},       // overlong form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToString(c.in), c.out);
  EXPECT_EQ(StringToUtf8(String(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

// Written behind what the text already holds, cut to the bytes written.
TEST(Text, AppendersKeepTheTextBeforeThem) {
  std::string out = "ab";
  AppendStringAsUtf8(out, String(u"日𝄞") + char16_t(0xDC00) + u"x");
  EXPECT_EQ(out, "ab\xE6\x97\xA5\xF0\x9D\x84\x9E\xEF\xBF\xBDx");
  out = "ab";
  AppendStringAsAnsi(out, u"ç𝄞x");
  EXPECT_EQ(out, "ab\xE7?x");
}

TEST(Text, Cp1252MapsTheHighControlsAndReplacesTheUnmappable) {
  SetAnsiCodePage(1252);
  EXPECT_EQ(AnsiToString("\x80\x93\x94\x96\x97\xE7"), u"€“”–—ç");
  EXPECT_EQ(StringToAnsi(u"€“”–—ç"), "\x80\x93\x94\x96\x97\xE7");
  EXPECT_EQ(StringToAnsi(u"日𝄞x"), "??x");  // a surrogate pair is one character
  EXPECT_EQ(AnsiToString("\x81"), String(1, char16_t(0x81)));  // undefined slot passes through
  EXPECT_EQ(StringToAnsi(String(1, char16_t(0x80))), "?");  // U+0080 is not in the code page

  SetAnsiCodePage(28591);
  EXPECT_EQ(AnsiToString("\x80"), String(1, char16_t(0x80)));
  EXPECT_EQ(StringToAnsi(u"€"), "?");
  SetAnsiCodePage(1252);
  EXPECT_THROW(SetAnsiCodePage(437), std::invalid_argument);
}

TEST(Text, CaseFolding) {
  EXPECT_TRUE(SameText(u"Provider", u"PROVIDER"));
  EXPECT_FALSE(SameText(u"ção", u"ÇÃO"));  // ASCII-only by design
  EXPECT_TRUE(AnsiSameText(u"ção", u"ÇÃO"));
  EXPECT_EQ(AnsiUpperCase(u"coração"), u"CORAÇÃO");
  EXPECT_EQ(Trim(u"  a b \t"), u"a b");
}

TEST(Text, ControlCharactersAreEscapedOntoOneLine) {
  EXPECT_EQ(EscapeControlChars(u"x\r\nDROP\tT;#"), u"x\\r\\nDROP\\tT;#");
  EXPECT_EQ(EscapeControlChars(String(u"a\0b\x1B[2J\x7F", 8)), u"a\\x00b\\x1B[2J\\x7F");
  EXPECT_EQ(EscapeControlChars(u"\u0085\u2028\u2029ção\\"), u"\\u0085\\u2028\\u2029ção\\");
}
