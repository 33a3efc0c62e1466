// Message formatting as the framework's message texts use it.
#include <gtest/gtest.h>

#include "platform/Exception.h"
#include "platform/Format.h"

using namespace vl;

TEST(Format, FillsTheMessageForms) {
  struct Case { String fmt; std::initializer_list<FormatArg> args; String out; };
  const String longName(100, u'x');
  // %-.64s cuts the 100 x's to 64. 10061 in hex is 274D. −1 under %X prints its 32-bit two's
  // complement. %.3d pads 7 to "007". "%1:s" picks arguments by index. %* takes the width 4 from
  // the list. %% is a literal percent. A narrow string is read as UTF-8. %u prints the full 64-bit
  // maximum.
  Case cases[] = {
      {u"Field %s not found", {u"ID"}, u"Field ID not found"},
      {u"Unknown MySQL server host '%-.64s' (%d)", {longName, 11001},
       u"Unknown MySQL server host '" + String(64, u'x') + u"' (11001)"},
      {u"Socket Error Code: %d($%X)", {10061, 10061}, u"Socket Error Code: 10061($274D)"},
      {u"%X", {-1}, u"FFFFFFFF"},
      {u"[%5d|%-5d|%.3d]", {42, 42, 7}, u"[   42|42   |007]"},
      {u"%1:s-%0:s", {u"a", u"b"}, u"b-a"},
      {u"%*d", {4, 1}, u"   1"},
      {u"100%%", {}, u"100%"},
      {u"%.2f %d", {3.14159, -9}, u"3.14 -9"},
      {u"%s", {"coração"}, u"coração"},
      {u"%u", {std::uint64_t(18446744073709551615ull)}, u"18446744073709551615"},
  };
  for (auto& c : cases) EXPECT_EQ(Format(c.fmt, c.args), c.out) << StringToUtf8(c.fmt);
}

TEST(Format, MismatchedFormatsThrow) {
  // These fail: a missing argument, a string for %d, a number for %s, a lone %, the unknown letter
  // q, and index 5 when only index 0 exists. Each must raise EConvertError and never yield partial
  // text.
  struct Case { String fmt; std::initializer_list<FormatArg> args; } cases[] = {
      {u"%d", {}}, {u"%d", {u"text"}}, {u"%s", {5}}, {u"%", {}}, {u"%q", {1}}, {u"%5:s", {u"a"}},
  };
  for (auto& c : cases) EXPECT_THROW(Format(c.fmt, c.args), EConvertError) << StringToUtf8(c.fmt);
}

TEST(Exception, CarriesMessageAndClassName) {
  try {
    // The exception formats its message from the format and arguments on construction. what()
    // returns the same text narrowed, and ClassName reports the concrete type.
    throw EArgumentException(u"Field %s not found", {u"TEXTO"});
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Field TEXTO not found");
    EXPECT_STREQ(e.what(), "Field TEXTO not found");
    EXPECT_EQ(e.ClassName(), u"EArgumentException");
  }
}
