// Fuzz target for the readers of a stored routine's declaration, which come
// from the server: the parameter and returns texts cut out of a CREATE text
// (GetParamBlock) and the declarations read from them (DescribeParams), then
// the call text written from what was read. Input: the CREATE text (UTF-8).
//
// Checks: nothing but the declared errors escapes, the texts cut out lie
// inside the input, every described parameter has a name and a type, and
// the call text has a "?" for every input and every INOUT parameter.
#include <cstddef>
#include <cstdint>

#include "mysql/provider/MyClassesRud.h"

using namespace vl;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const String create = Utf8ToString(std::string_view(reinterpret_cast<const char*>(data), size));
  String params, returns;
  TMySQLConnection connection;  // not connected: only its Unicode setting and escaper are read
  TMySQLCommand command;
  command.SetConnection(&connection);
  std::vector<TParamInfo> infos;
  try {
    TMySQLCommand::GetParamBlock(create, params, returns);
    Require(params.size() <= create.size() && returns.size() <= create.size());
    if (!returns.empty()) command.DescribeParams(returns, true, &command.Params(), infos);
    command.DescribeParams(params, false, &command.Params(), infos);
  } catch (const Exception&) {
    return 0;  // a character the lexer refuses, an unknown type, a malformed declaration
  }
  Require(infos.size() == command.Params().Count());
  std::size_t inputs = 0;
  for (const TParamInfo& info : infos) {
    Require(!info.Name.empty() && !info.ParamType.empty());
    if (info.Direction == pdInput || info.Direction == pdUnknown) ++inputs;
  }
  command.CreateProcCallByParams(u"r", !returns.empty(), infos);
  std::size_t marks = 0;
  for (char16_t c : command.SQL()) marks += c == u'?';
  std::size_t inout = 0;
  for (const TParamInfo& info : infos) inout += info.Direction == pdInputOutput;
  // A name may hold a "?" of its own (inside back quotes): at least one per value.
  Require(marks >= inputs + inout);
  return 0;
}
