// Fuzz target for the neutral SQL formatter and the option text. Input:
//
//   +-------+----------------------------+
//   | flags | text (UTF-8) ...           |
//   +-------+----------------------------+
//   flags: bits 0-1 the lexer class (generic, MySQL, MySQL with double-quoted
//          names), bit 2 user macros (one of them recursive)
//
// Checks: Expand finishes with a result or a framework exception, leaves the
// text unchanged when it raises, and leaves a text without braces and "--"
// comments unchanged (the base formatter quotes names with double quotes);
// each line of the text splits into option parts that rebuild it.
#include <cstddef>
#include <cstdint>

#include "components/RudProvider.h"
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

class TFuzzFormatter : public TRudSqlFormatter {
 public:
  TFuzzFormatter() {
    static const TFormatterTable functions = {{u"F", u"f(%s)"},
                                              {u"G", u"g(%1:s, %0:s)"},
                                              {u"__DATE_LITERAL", u"DATE %s"},
                                              {u"__TIME_LITERAL", u"TIME %s"},
                                              {u"__DATE_TIME_LITERAL", u"TIMESTAMP %s"}};
    static const TFormatterTable macros = {{u"M", u"m"}, {u"E", u""}};
    FFunctions = &functions;
    FPredefinedMacros = &macros;
  }
};

void CheckExpand(const String& text, std::uint8_t flags) {
  static const std::vector<String> names{u"U", u"R", u"S"};
  static const std::vector<String> values{u"{fn F(u)}", u"{S}", u"{if M}{R}{endif}"};
  TFuzzFormatter f;
  f.SetParserClass(ClassOf(flags));
  if (flags & 4) f.SetUserMacros(&names, &values);
  String sql = text;
  try {
    f.Expand(sql);
  } catch (const Exception&) {
    Require(sql == text);
    return;
  }
  const bool plain = text.find(u'{') == String::npos && text.find(u"--") == String::npos;
  if (plain) Require(sql == text);
}

void CheckOptionLines(const String& text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(u'\n', start), text.size());
    const StringView line = StringView(text).substr(start, end - start);
    const TOptionLine parts = ExtractOption(line);
    if (line.find(u'=') == StringView::npos) {
      Require(parts.Name.empty() && parts.Prefix.empty() && parts.Value.empty());
    } else {
      const String rebuilt = (parts.Prefix.empty() ? String() : parts.Prefix + u".") + parts.Name + u"=" + parts.Value;
      Require(rebuilt == line || (parts.Prefix.empty() && line.starts_with(u".") && rebuilt == line.substr(1)));
    }
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const String text = Utf8ToString(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  CheckExpand(text, data[0]);
  CheckOptionLines(text);
  return 0;
}
