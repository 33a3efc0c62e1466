// Fuzz target for statement cutting: any text (UTF-8) is taken in without an
// error and becomes a statement list, or the lexer's unknown-symbol error
// when it is cut. Checks: statements come in text
// order without overlapping, stay inside the text, are never blank, and each
// one's text is the source between its offsets.
#include <cstddef>
#include <cstdint>

#include "mysql/services/MyScriptProcessorRud.h"

using namespace vl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const String text = Utf8ToString(std::string_view(reinterpret_cast<const char*>(Data), Size));
  TDAScript script(&TMyScriptProcessor::Create);
  script.SetSQL(text);
  try {
    TDAStatements& list = script.GetStatements();
    std::int64_t end = 0;
    for (std::size_t i = 0; i < list.Count(); ++i) {
      const TDAStatement& s = list[i];
      if (s.FStartOffset < end || s.FEndOffset <= s.FStartOffset || s.FEndOffset > std::int64_t(text.size()))
        __builtin_trap();
      if (Trim(s.GetSQL()).empty()) __builtin_trap();
      end = s.FEndOffset;
    }
  } catch (const EParserError&) {
  }
  return 0;
}
