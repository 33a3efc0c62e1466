// Plays arbitrary bytes as a hostile server to a session: greeting, login
// exchange, query replies with LOCAL INFILE requests, column definitions,
// rows and EOF packets, plain or compressed; and feeds them straight to the
// row, definition, greeting, OK, result header, error, EOF and statement
// decoders. Only the framework's own exceptions may come out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "mysql/protocol/MySqlResultSetRud.h"
#include "mysql/protocol/MySqlSessionRud.h"
#include "fuzz/MemoryVio.h"

namespace {

// The statement names a file that does not exist, so an allowed request
// exercises the file error path without reading anything.
constexpr std::string_view kQuery = "SELECT 1; LOAD DATA LOCAL INFILE '/nonexistent/vl-fuzz' INTO TABLE t";

void Decoders(std::span<const std::uint8_t> bytes) {
  vl::TMySqlBinds binds(3);
  try {
    vl::FetchFields(bytes, binds);
  } catch (const vl::Exception&) {
  }
  std::vector<vl::TMySqlFieldInfo> fields(5);
  for (std::size_t i = 0; i < fields.size() && i < bytes.size(); ++i) fields[i].MyType = bytes[i];
  vl::TMySqlBinds five(5);
  try {
    vl::FetchPreparedFields(bytes, fields, five);
  } catch (const vl::Exception&) {
  }
  for (int layout = 0; layout < 3; ++layout) {
    try {
      vl::DecodeFieldInfo(bytes, layout == 0, layout == 1);
    } catch (const vl::Exception&) {
    }
  }
  try {
    vl::ParseGreeting(bytes);
  } catch (const vl::Exception&) {
  }
  for (int layout = 0; layout < 3; ++layout) {
    try {
      vl::DecodeOkPacket(bytes, layout == 0, layout == 1);
    } catch (const vl::Exception&) {
    }
  }
  try {
    vl::DecodeResultHeader(bytes);
  } catch (const vl::Exception&) {
  }
  try {
    vl::DecodeErrorPacket(bytes);
  } catch (const vl::Exception&) {
  }
  vl::DecodeEofPacket(bytes);
  vl::LocalInfileNames({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

void Session(std::span<const std::uint8_t> bytes, bool compress) {
  vl::TMySqlSession session;
  session.protocolType = vl::MYSQL_PROTOCOL_SOCKET;  // keeps the stream set below
  session.net->SetVio(std::make_unique<MemoryVio>(bytes.data(), bytes.size()));
  try {
    session.Connect(u"fuzz", u"user", u"password", u"db", 1, u"", compress ? vl::CLIENT_COMPRESS : 0);
    session.SendQuery(kQuery);
    for (int result = 0; result < 8; ++result) {
      session.ReadQueryResult();
      if (session.status == vl::msGetResult) {
        vl::TMySqlResultSet rs(&session);
        session.status = vl::msUseResult;
        vl::TMySqlBinds binds(rs.FieldCount());
        for (int row = 0; row < 64 && rs.Fetch(&binds); ++row) {
          for (std::size_t i = 0; i < binds.Count(); ++i) (void)binds.Value(i);
        }
        rs.ClearBuffer();
      }
      if (!(session.serverStatus & vl::SERVER_MORE_RESULTS_EXISTS)) break;
    }
  } catch (const vl::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 1) return 0;
  const std::span<const std::uint8_t> bytes(Data + 1, Size - 1);
  switch (Data[0] % 3) {
    case 0: Decoders(bytes); break;
    case 1: Session(bytes, false); break;
    default: Session(bytes, true); break;
  }
  return 0;
}
