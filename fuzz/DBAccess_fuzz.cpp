// Fuzz target for the macro scan and expansion. Input:
//
//   +-------+----------------------------+
//   | flags | SQL text (UTF-8) ...       |
//   +-------+----------------------------+
//   flags: bits 0-1 the lexer class (generic, MySQL, MySQL with double-quoted
//          names)
//
// Checks: scanning finishes (or the lexer refuses a character), and with
// every macro's value set to its own reference the expansion gives the text
// back (letter case of names aside): everything that is not a reference is
// copied exactly, and every reference the expansion meets was found by the
// scan.
#include <cstddef>
#include <cstdint>

#include "components/DBAccess.h"
#include "sql/MyParserRud.h"

using namespace vl;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

const TSQLParserClass& ClassOf(std::uint8_t flags) {
  static const TSQLParserClass classes[] = {ParserClassOf<TSQLParser>, ParserClassOf<TMyParser>,
                                            ParserClassOf<TMyRudParser>};
  return classes[(flags & 3) % 3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const String text = Utf8ToString(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  TMacros macros;
  macros.SetParserClass(ClassOf(data[0]));
  try {
    macros.Scan(text);
  } catch (const EParserError&) {
    return 0;
  }
  for (std::size_t i = 0; i < macros.Count(); ++i) {
    TMacro& m = macros.Items(i);
    Require(!m.Name().empty());
    m.SetValue(MacroChar + m.Name());
  }
  String expanded = text;
  macros.Expand(expanded);
  Require(AnsiUpperCase(expanded) == AnsiUpperCase(text));
  return 0;
}
