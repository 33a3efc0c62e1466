// Splitting and unescaping tab-separated rows (see TsvReader.h).
#include "tools/versalume-sql/TsvReader.h"

namespace vl::tools {

namespace {

char Unescaped(char c) {
  switch (c) {
    case '0': return '\0';
    case 'b': return '\b';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'Z': return '\x1A';
    default: return c;
  }
}

// The length of the longest prefix of text made of whole rows: up to the
// last line feed that no backslash escapes.
std::size_t WholeRowsLength(std::string_view text) {
  std::size_t whole = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '\n')
      whole = i + 1;
  }
  return whole;
}

}  // namespace

bool NextTsvRow(std::string_view text, std::size_t& pos, std::vector<TTsvField>& fields) {
  if (pos >= text.size()) return false;
  std::size_t count = 0;
  auto field = [&]() -> std::string& {
    if (count == fields.size()) fields.emplace_back();
    TTsvField& f = fields[count++];
    if (!f) f.emplace();
    f->clear();
    return *f;
  };
  std::string* current = &field();
  bool escapedN = false;  // the field so far is exactly "\N"
  std::size_t fieldStart = pos;
  auto endField = [&] {
    if (escapedN) fields[count - 1].reset();
  };
  while (pos < text.size()) {
    const char c = text[pos++];
    if (c == '\n') break;
    if (c == '\t') {
      endField();
      current = &field();
      escapedN = false;
      fieldStart = pos;
      continue;
    }
    if (c == '\\' && pos < text.size()) {
      const char e = text[pos++];
      escapedN = e == 'N' && pos - 2 == fieldStart;
      current->push_back(Unescaped(e));
      continue;
    }
    escapedN = false;
    current->push_back(c);
  }
  endField();
  fields.resize(count);
  return true;
}

bool TTsvStreamReader::Next(std::vector<TTsvField>& fields) {
  while (FPos >= FWhole) {
    if (FEnd || FIn.bad()) return false;
    Fill();
  }
  const std::size_t start = FPos;
  NextTsvRow(std::string_view(FBuffer).substr(0, FWhole), FPos, fields);
  FConsumed += FPos - start;
  return true;
}

// Drops the rows read, appends a chunk, and finds where its whole rows end.
void TTsvStreamReader::Fill() {
  FBuffer.erase(0, FPos);
  FPos = 0;
  const std::size_t kept = FBuffer.size();
  FBuffer.resize(kept + FChunk);
  FIn.read(FBuffer.data() + kept, static_cast<std::streamsize>(FChunk));
  FBuffer.resize(kept + static_cast<std::size_t>(FIn.gcount()));
  FEnd = !FIn;
  FWhole = FEnd ? FBuffer.size() : WholeRowsLength(FBuffer);
}

}  // namespace vl::tools
