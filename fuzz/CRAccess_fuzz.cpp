// Fuzz target for the text the core contract reads from SQL: parameter
// markers (ParseSQL), the statement kind, the FROM list and select list of
// the dialect object, name splitting and normalising, and metadata
// restriction lines with the conditions written from them. The input is the
// SQL text (UTF-8).
// Checks: every placeholder recorded for a parameter is a "?" of the native
// text, quoting round-trips, and nothing reads outside its text.
#include <cstddef>
#include <cstdint>

#include "core/CRAccess.h"
#include "sql/MyParserRud.h"

using namespace vl;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// A command with no server: only its text handling is used.
class TFuzzCommand : public TCRCommand {
 public:
  const TSQLParserClass& GetParserClass() const override { return ParserClassOf<TMyParser>; }
  bool GetPrepared() const override { return false; }
  void Execute() override {}
  TCursorState GetCursorState() const override { return csInactive; }
  void SetCursorState(TCursorState) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  String sql = Utf8ToString({reinterpret_cast<const char*>(data), size});
  try {
    TFuzzCommand cmd;
    cmd.SetSQL(sql);
    for (const TDAParamInfo& info : cmd.ParamsInfo()) {
      Require(info.StartPosition >= 1 && std::size_t(info.StartPosition) <= cmd.SQL().size());
      Require(cmd.SQL()[std::size_t(info.StartPosition) - 1] == u'?');
    }
    cmd.ParseSQLType();
    TSQLInfo info(ParserClassOf<TMyParser>);
    Require(info.UnQuote(info.Quote(sql)) == sql || info.IsQuoted(sql));
    TCRTablesInfo tables;
    info.ParseTablesInfo(sql, tables);
    TCRColumnsInfo columns;
    info.ParseColumnsInfo(sql, columns);
    TSQLObjectInfo object;
    info.SplitObjectName(sql, object);
    info.NormalizeName(sql, false, false);
    TCRMetaData meta;
    const TCRMetaData::TRestrictions restrictions = TCRMetaData::ParseRestrictions(sql);
    for (const TCRMetaData::TRestriction& r : restrictions) {
      Require(!r.Name.empty() && (!r.AskNull || r.Value.empty()));
      meta.AddWhere(String(), r.Name, restrictions, info);
    }
  } catch (const EParserError&) {
    // a character the lexer cannot read
  }
  return 0;
}
