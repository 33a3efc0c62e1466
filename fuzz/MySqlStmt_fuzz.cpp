// Plays arbitrary bytes as a hostile server to a prepared statement: the
// prepare reply with its parameter and column definitions, the execute reply
// and binary rows; and feeds them straight to the prepare-reply parser and
// the binary value formatter of every column type. Only the framework's own
// exceptions may come out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "fuzz/MemoryVio.h"
#include "mysql/protocol/MySqlStmtRud.h"

namespace {

constexpr std::string_view kQuery = "SELECT ?, ?";

void Decoders(std::span<const std::uint8_t> bytes) {
  try {
    vl::ParsePrepareReply(bytes);
  } catch (const vl::Exception&) {
  }
  if (bytes.size() < 2) return;
  vl::TMySqlFieldInfo field;
  field.MyType = bytes[0];
  field.Flags = bytes[1] & 1 ? vl::UNSIGNED_FLAG | vl::ZEROFILL_FLAG : 0;
  field.Length = bytes[1] >> 1;
  field.Scale = bytes[1] % 32;
  try {
    vl::BinaryValueToText(field, {reinterpret_cast<const char*>(bytes.data()) + 2, bytes.size() - 2});
  } catch (const vl::Exception&) {
  }
}

void Statement(std::span<const std::uint8_t> bytes) {
  vl::TMySqlSession session;
  session.net->SetVio(std::make_unique<MemoryVio>(bytes.data(), bytes.size()));
  vl::TMySqlStmt stmt(&session);
  try {
    stmt.Prepare(kQuery.data(), static_cast<int>(kQuery.size()));
    vl::TStmtParam params[2];
    params[0].DataType = vl::dtInt32;
    params[0].IsNull = false;
    params[0].Value = std::int32_t(1);
    params[1].DataType = vl::dtString;
    for (int run = 0; run < 2; ++run) {
      stmt.Execute(params, true);
      if (stmt.Result() == nullptr) continue;
      stmt.BindResult();
      vl::TMySqlBinds& binds = stmt.Result()->Binds();
      for (int row = 0; row < 64 && stmt.Fetch(binds) == 0; ++row)
        for (std::size_t i = 0; i < binds.Count(); ++i)
          if (!binds.IsNull(i)) vl::BinaryValueToText(stmt.Result()->Fields()[i], binds.Value(i));
    }
  } catch (const vl::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 1) return 0;
  const std::span<const std::uint8_t> bytes(Data + 1, Size - 1);
  if (Data[0] % 2 == 0)
    Decoders(bytes);
  else
    Statement(bytes);
  return 0;
}
