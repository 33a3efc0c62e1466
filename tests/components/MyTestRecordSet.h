// A small record set over TMySQLCommand for the component tests, until the
// provider registers its own: it streams the command's text result into the
// record set's blocks (every column as text, at most 255 bytes), so errors
// in the middle of a result go through the connection's error handler. The
// connection class below counts its server logins and logouts.
#pragma once

#include <atomic>
#include <cstring>

#include "core/CRAccess.h"
#include "mysql/protocol/MyCallRud.h"
#include "mysql/provider/MyClassesRud.h"

namespace vl::test {

constexpr std::uint16_t kTestColumnBytes = 255;

class TTestMyRecordSet : public TCRRecordSet {
 public:
  TTestMyRecordSet() { SetCommand(CreateCommand()); }
  TCRCommand* CreateCommand() override {
    auto* command = new TMySQLCommand();
    command->FRequestResultset = true;
    return command;
  }
  TMySQLCommand* Command() const { return static_cast<TMySQLCommand*>(FCommand.get()); }

  void CreateFieldDescs() override {
    TMySQLCommand* cmd = Command();
    PMYSQL_RES res = cmd->SQLResult();
    if (!res) return;
    TMySQLAPI& api = cmd->Connection()->MySQLAPI();
    const std::uint32_t n = api.mysql_num_fields(res);
    for (std::uint32_t i = 0; i < n; ++i) {
      TMYSQL_FIELD info;
      api._mysql_fetch_field_direct(res, i, info, true);
      auto* f = static_cast<TCRFieldDesc*>(CreateFieldDesc());
      f->FName = Utf8ToString(info.Name);
      f->FActualName = f->FName;
      f->SetDataType(dtString);
      f->FLength = kTestColumnBytes;
      f->FFieldNo = std::uint16_t(i + 1);
      f->FActualFieldNo = std::int32_t(i + 1);
      Fields().Add(f);
    }
  }

  void FetchBlock(PBlockHeader block, bool, std::int32_t& rowsObtained) override {
    rowsObtained = 0;
    TMySQLCommand* cmd = Command();
    PMYSQL_RES res = cmd->SQLResult();
    if (!res) {
      cmd->SetCursorState(csFetched);
      return;
    }
    TMySQLConnection* c = cmd->Connection();
    TMySQLAPI& api = c->MySQLAPI();
    while (rowsObtained < block->ItemCount) {
      PMYSQL_ROW row = api.mysql_fetch_row(res);
      if (!row) {
        cmd->SetCursorState(csFetched);
        c->Check(cmd->FComponent);  // an error instead of the end of the rows
        return;
      }
      std::uint8_t* rec = BlockMan.GetRecordPtr(BlockMan.ItemAt(block, rowsObtained));
      for (TFieldDesc* f : FFields) {
        const std::uint32_t i = std::uint32_t(f->FFieldNo - 1);
        const bool isNull = api._mysql_fetch_value_is_null(row, i);
        SetIndicator(f, rec, isNull);
        const AnsiString v = isNull ? AnsiString() : api._mysql_fetch_value_str(row, i);
        const std::size_t len = std::min<std::size_t>(v.size(), f->FLength);
        std::memcpy(rec + f->FOffset, v.data(), len);
        rec[f->FOffset + len] = 0;
      }
      ++rowsObtained;
    }
  }
};

// Logins and logouts of every TTestMyConnection, process-wide.
inline std::atomic<int> TestLogins{0};
inline std::atomic<int> TestLogouts{0};

class TTestMyConnection : public TMySQLConnection {
 public:
  TCRRecordSetClass GetRecordSetClass() const override { return &NewOf<TTestMyRecordSet, TCRRecordSet>; }
  void Connect(const String& connectString) override {
    const bool was = GetConnected();
    TMySQLConnection::Connect(connectString);
    if (!was && GetConnected()) ++TestLogins;
  }
  void Disconnect() override {
    if (GetConnected()) ++TestLogouts;
    TMySQLConnection::Disconnect();
  }
};

}  // namespace vl::test
